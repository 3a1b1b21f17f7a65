// The demo archive, generated from word lists and a seeded generator: the same seed gives
// the same archive on every machine. One transaction, prepared statements reused, so a
// large archive for benchmarks takes seconds.

#include "Seed.h"
#include "FileName.h"
#include "Registry.h"
#include "Schema.h"
#include "Store.h"

#include "remote/Decimal.h"
#include "remote/Wire.h"

#include <QDate>
#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace srv {

namespace {

// splitmix64: small, fast and fully specified, so the archive does not depend on the
// standard library's distributions.
class Rng
{
public:
    // Two Seeders built from the same seed draw the same sequence, and that is what makes the
    // archive the same on every machine.
    explicit Rng(quint64 seed) : m_state(seed) {}
    quint64 next()
    {
        // The state moves forward by a fixed odd step on every call, and the two multiply-xorshift
        // rounds that follow mix it into the output.
        quint64 z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // The result lies in 0..n-1. When n is 0 or negative it returns 0 without calling next(), so
    // the sequence does not move forward.
    int below(int n) { return n <= 0 ? 0 : int(next() % quint64(n)); }
    // Both ends are included. For example, between(6, 12) is 6 + below(7), which gives 6..12.
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    // below(100) gives 0..99, so chance(30) is true for 30 of the 100 values. chance(0) is never
    // true and chance(100) is always true.
    bool chance(int percent) { return below(100) < percent; }
    template<typename T>
    const T &pick(const QList<T> &list) { return list.at(below(int(list.size()))); }

private:
    quint64 m_state;
};

// Every prepare and exec in this file reports failures with this context text.
const QString kSeedFailed = QStringLiteral("Ошибка при создании демонстрационного архива");

QSqlQuery prepared(QSqlDatabase &db, const QString &sql)
{
    return db::prepare(db, sql, kSeedFailed);
}

void run(QSqlQuery &q)
{
    db::exec(q, kSeedFailed);
}

// Turns a date and a time (midnight by default) into the wall-clock text that the date-time
// columns store.
QString wall(QDate d, QTime t = QTime(0, 0))
{
    return wire::wallText(wire::wallMsecs(d, t));
}

// One dictionary row the seeder has written: its id, its full name, and the short text used in
// file names and document numbers.
struct Entry
{
    int id = 0;
    QString name;
    QString fileText; // "Текст для файла"
    QStringList emails;
};

// One demo business, keeping its NS id and the ids of everything created for it. Files pick their
// dictionaries, counterparties and authors only from these lists, so a file never mixes
// businesses.
struct Business
{
    int id = 0;
    QString name;
    QString mailDomain;
    QList<Entry> affiliations, docTypes, workTypes, states, regions, projects, counterparties;
    // Ids of the users who were given this business; files draw their first and last editors from
    // them.
    QList<int> users;
};

// The texts of a new business's file-name template.
const QString kFileNameTemplate =
    QStringLiteral("№[Номер документа] от [Дата документа] [Тип документа] [Продавец]-[Покупатель] + [Тематика]");

QString fileSafe(QString s)
{
    for (QChar &c : s)
        if (QStringLiteral("\\/:*\"?<>|").contains(c))
            c = u'_';
    return s.simplified();
}

class Seeder
{
public:
    // The seed is mixed before use, so seed 0 starts from state 17 and seed 1 from 2654435778.
    // m_opt is held by reference, so the options must outlive the Seeder.
    Seeder(QSqlDatabase &db, const SeedOptions &o) : m_db(db), m_opt(o), m_rng(quint64(o.randomSeed) * 2654435761ULL + 17) {}

    // The order is required. Users need the business ids, counterparties need affiliations,
    // regions and work types, and files need all of these plus the currencies. Each step also
    // draws from the one generator, so reordering the steps changes the archive produced by a
    // given seed.
    void run()
    {
        prepareStatements();
        businesses();
        users();
        currencies();
        for (Business &b : m_ns)
            dictionaries(b);
        counterparties();
        files();
    }

private:
    // Each statement is prepared once and rebound for every row, which is what keeps a large
    // archive fast.
    void prepareStatements()
    {
        m_insObj = prepared(m_db, QStringLiteral(
            "INSERT INTO Obj (ExtID, id_NS, PID, ObjName, FileName, Deleted, DateStart, isBayer, isSeller, isDef, "
            "EmailList, Obj_Str1, id_Dic1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        m_insLink = prepared(m_db, QStringLiteral("INSERT INTO ObjWorkType (id_Obj, id_WorkType) VALUES (?, ?)"));
        // There are 32 columns, with Deleted fixed at 0 and 31 placeholders. files() binds them in
        // exactly this column order.
        m_insFile = prepared(m_db, QStringLiteral(
            "INSERT INTO Files (id_NS, FileGUID, Deleted, id_DocType, id_WorkType, id_WorkType2, id_Seller, id_Bayer, "
            "DocNum, DocDate, DocDateStop, DateCreate, isAutoLong, DocSumm, id_Crn, id_State, Comment, CalcName, "
            "OrigName, FileInfo, FileSize, Adv_Str1, id_DicFile1, EmailDateCreate, EmailDate, EmailFrom, EmailName, "
            "EmailTo, Subj, id_User_F, id_User_L, LastEdit) "
            "VALUES (?, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        m_insChunk = prepared(m_db, QStringLiteral("INSERT INTO FileChunks (id_File, ChunkNo, Data) VALUES (?, ?, ?)"));
        m_insRead = prepared(m_db, QStringLiteral("INSERT INTO FileRead (id_User, id_File, ReadDate) VALUES (?, ?, ?)"));
        m_insBuff = prepared(m_db, QStringLiteral("INSERT INTO VX_Buff (id_User, id_File) VALUES (?, ?)"));
    }

    void businesses()
    {
        struct Def { const char16_t *name; const char *domain; };
        static const Def defs[] = {
            {u"Торговый дом «Северный»", "severny.example.com"},
            {u"Завод «Металлист»", "metallist.example.ru"},
            {u"Логистика Восток", "vostok-log.example.ru"},
        };
        // An UPDATE that matches no NameRules row changes nothing and raises no error. So each
        // named column needs a row for its business and column.
        QSqlQuery rule = prepared(m_db, QStringLiteral(
            "UPDATE NameRules SET ParamName = ?, isVisible = ? WHERE id_NS = ? AND ColName = ?"));
        auto name = [&](int ns, const QString &col, const QString &param, bool visible) {
            rule.bindValue(0, param);
            rule.bindValue(1, visible ? 1 : 0);
            rule.bindValue(2, ns);
            rule.bindValue(3, col);
            ::srv::run(rule);
        };
        for (const Def &d : defs) {
            Business b;
            b.name = QString::fromUtf16(d.name);
            b.mailDomain = QLatin1String(d.domain);
            b.id = createBusiness(m_db, b.name, kFileNameTemplate);
            // Every business names its first counterparty and file parameters; they are
            // also the captions of the extra dictionaries -101 and 5001.
            name(b.id, QStringLiteral("Obj_Str1"), QStringLiteral("Регион"), true);
            name(b.id, QStringLiteral("Adv_Str1"), QStringLiteral("Проект"), true);
            m_ns.append(b);
        }
        // Only the first business gets a third parameter, and it is marked invisible.
        name(m_ns[0].id, QStringLiteral("Adv_Str2"), QStringLiteral("Ответственный"), false);
    }

    void users()
    {
        // No password: an administrator sets one before a demo user can log in.
        struct Def { const char *login; const char16_t *fio; QList<int> ns; };
        // The numbers are indexes into m_ns, not ids, so businesses() must already have filled
        // m_ns.
        const Def defs[] = {
            {"ivanova", u"Иванова Анна Петровна", {0, 1}},
            {"petrov", u"Петров Игорь Сергеевич", {0}},
            {"sidorova", u"Сидорова Елена Викторовна", {1, 2}},
            {"kuznetsov", u"Кузнецов Дмитрий Олегович", {2}},
        };
        for (const Def &d : defs) {
            QList<int> ids;
            for (int i : d.ns)
                ids << m_ns[i].id;
            // The business ids are given to createUser together; the loop below records the new
            // user in each of those businesses as well.
            const int id = createUser(m_db, QLatin1String(d.login), QString::fromUtf16(d.fio), false, QString(), ids);
            for (int i : d.ns)
                m_ns[i].users << id;
        }
    }

    // Binds the 13 Obj placeholders in column order and returns the new row's id. The e-mail text
    // goes through db::text, so an entry without addresses stores Null rather than "".
    int insertObj(int extId, const QVariant &ns, const QVariant &pid, const QString &name, const QString &fileText,
                  bool deleted = false, const QVariant &dateStart = QVariant(), bool isBayer = false,
                  bool isSeller = false, bool isDef = false, const QString &emails = QString(),
                  const QVariant &objStr1 = QVariant(), const QVariant &idDic1 = QVariant())
    {
        m_insObj.bindValue(0, extId);
        m_insObj.bindValue(1, ns);
        m_insObj.bindValue(2, pid);
        m_insObj.bindValue(3, name);
        m_insObj.bindValue(4, fileText);
        m_insObj.bindValue(5, deleted ? 1 : 0);
        m_insObj.bindValue(6, dateStart);
        m_insObj.bindValue(7, isBayer ? 1 : 0);
        m_insObj.bindValue(8, isSeller ? 1 : 0);
        m_insObj.bindValue(9, isDef ? 1 : 0);
        m_insObj.bindValue(10, db::text(emails));
        m_insObj.bindValue(11, objStr1);
        m_insObj.bindValue(12, idDic1);
        ::srv::run(m_insObj);
        return m_insObj.lastInsertId().toInt();
    }

    // The currencies have a Null business, and only RUB is marked as the default. files() picks
    // them by position (0 RUB, 1 USD, 2 EUR, 3 CNY), so this order must stay.
    void currencies()
    {
        // Shared by every business.
        const char *codes[] = {"RUB", "USD", "EUR", "CNY"};
        for (const char *c : codes) {
            Entry e;
            e.name = QLatin1String(c);
            e.fileText = e.name;
            e.id = insertObj(dict::Currencies, QVariant(), QVariant(), e.name, e.fileText, false, QVariant(), false,
                             false, e.name == QLatin1String("RUB"));
            m_currencies.append(e);
        }
    }

    // Writes one row per pair, in the order given. The returned list keeps that order and holds
    // the new ids.
    QList<Entry> entries(int extId, const Business &b, const QList<QPair<QString, QString>> &names)
    {
        QList<Entry> out;
        for (const auto &n : names) {
            Entry e;
            e.name = n.first;
            e.fileText = n.second;
            e.id = insertObj(extId, b.id, QVariant(), e.name, e.fileText);
            out.append(e);
        }
        return out;
    }

    void dictionaries(Business &b)
    {
        using P = QPair<QString, QString>;
        // Each call writes rows for the business and keeps the ids, so every business has its own
        // copies of these dictionaries.
        b.affiliations = entries(dict::Affiliations, b, {
            P{QStringLiteral("Группа «Альянс»"), QStringLiteral("Альянс")},
            P{QStringLiteral("Холдинг «Сибирь»"), QStringLiteral("Сибирь")},
            P{QStringLiteral("Концерн «Волга»"), QStringLiteral("Волга")},
            P{QStringLiteral("Независимые"), QStringLiteral("Независ")},
            P{QStringLiteral("Госсектор"), QStringLiteral("Госсектор")},
        });
        // "Договор" must stay first: files() treats the first document type as the contract. The
        // short texts "Пис" and "Дов" are the ones files() leaves without an amount.
        b.docTypes = entries(dict::DocTypes, b, {
            P{QStringLiteral("Договор"), QStringLiteral("Дог")},
            P{QStringLiteral("Счёт"), QStringLiteral("Сч")},
            P{QStringLiteral("Акт выполненных работ"), QStringLiteral("Акт")},
            P{QStringLiteral("Товарная накладная"), QStringLiteral("ТН")},
            P{QStringLiteral("Счёт-фактура"), QStringLiteral("СФ")},
            P{QStringLiteral("Дополнительное соглашение"), QStringLiteral("ДС")},
            P{QStringLiteral("Письмо"), QStringLiteral("Пис")},
            P{QStringLiteral("Доверенность"), QStringLiteral("Дов")},
        });
        b.workTypes = entries(dict::WorkTypes, b, {
            P{QStringLiteral("Аудит"), QStringLiteral("Аудит")},
            P{QStringLiteral("Бухгалтерия"), QStringLiteral("Бух")},
            P{QStringLiteral("Логистика"), QStringLiteral("Логист")},
            P{QStringLiteral("Поставки"), QStringLiteral("Постав")},
            P{QStringLiteral("Аренда"), QStringLiteral("Аренда")},
            P{QStringLiteral("Юридические услуги"), QStringLiteral("Юрусл")},
            P{QStringLiteral("Реклама"), QStringLiteral("Реклама")},
            P{QStringLiteral("Строительство"), QStringLiteral("Строит")},
        });
        b.states = entries(dict::States, b, {
            P{QStringLiteral("Черновик"), QStringLiteral("Черн")},
            P{QStringLiteral("На согласовании"), QStringLiteral("Согл")},
            P{QStringLiteral("Подписан"), QStringLiteral("Подп")},
            P{QStringLiteral("Исполнен"), QStringLiteral("Исп")},
            P{QStringLiteral("В архиве"), QStringLiteral("Архив")},
        });
        // Regions go into the counterparty extra dictionary -101, and projects go into the file
        // extra dictionary 5001. These match the captions "Регион" and "Проект" set in
        // businesses().
        b.regions = entries(dict::CounterpartyExtraLast, b, {
            P{QStringLiteral("Москва"), QStringLiteral("Москва")},
            P{QStringLiteral("Санкт-Петербург"), QStringLiteral("СПб")},
            P{QStringLiteral("Новосибирск"), QStringLiteral("Новосиб")},
            P{QStringLiteral("Екатеринбург"), QStringLiteral("Екб")},
            P{QStringLiteral("Казань"), QStringLiteral("Казань")},
        });
        b.projects = entries(dict::FileExtraFirst, b, {
            P{QStringLiteral("Новый склад"), QStringLiteral("Склад")},
            P{QStringLiteral("Модернизация цеха"), QStringLiteral("Цех")},
            P{QStringLiteral("Открытие филиала"), QStringLiteral("Филиал")},
            P{QStringLiteral("Обновление автопарка"), QStringLiteral("Автопарк")},
        });
    }

    // Counterparties are dealt out round-robin, so counterparty i goes to business i % 3. With
    // fewer than three counterparties, some businesses get none.
    void counterparties()
    {
        // Company names from two word lists, each with a Latin twin for its mail domain.
        static const char16_t *stems[] = {u"Альфа", u"Вектор", u"Гранит", u"Дельта", u"Енисей", u"Звезда",
                                          u"Исток", u"Кедр", u"Лидер", u"Меридиан", u"Нева", u"Орион",
                                          u"Полюс", u"Радуга", u"Сигма", u"Таврия", u"Урал", u"Факел",
                                          u"Цитадель", u"Янтарь"};
        static const char *stemsLatin[] = {"alfa", "vektor", "granit", "delta", "enisey", "zvezda", "istok",
                                           "kedr", "lider", "meridian", "neva", "orion", "polyus", "raduga",
                                           "sigma", "tavriya", "ural", "fakel", "tsitadel", "yantar"};
        static const char16_t *tails[] = {u"строй", u"снаб", u"трейд", u"сервис", u"транс",
                                          u"пром", u"лес", u"агро", u"тех", u"инвест"};
        static const char *tailsLatin[] = {"stroy", "snab", "treyd", "servis", "trans",
                                           "prom", "les", "agro", "tekh", "invest"};
        static const char16_t *forms[] = {u"ООО", u"АО", u"ЗАО", u"ПАО"};
        static const char *mailboxes[] = {"info", "office", "buh", "sales", "zakaz"};

        QSet<QString> used;
        for (int i = 0; i < m_opt.counterparties; ++i) {
            Business &b = m_ns[i % m_ns.size()];
            // The Cyrillic and Latin arrays are parallel, so one pair of indexes builds both the
            // display core and its mail-domain slug.
            const int si = m_rng.below(20), ti = m_rng.below(10);
            QString core = QString::fromUtf16(stems[si]) + QString::fromUtf16(tails[ti]);
            QString slug = QLatin1String(stemsLatin[si]) + QLatin1String(tailsLatin[ti]);
            // The used names span all businesses. For example, a second "Альфастрой" becomes
            // "Альфастрой-2" with slug "alfastroy2", a third becomes "-3", and so on.
            for (int n = 2; used.contains(core); ++n) {
                core = QString::fromUtf16(stems[si]) + QString::fromUtf16(tails[ti]) + QLatin1Char('-') + QString::number(n);
                slug = QLatin1String(stemsLatin[si]) + QLatin1String(tailsLatin[ti]) + QString::number(n);
            }
            used.insert(core);
            const QString name = QString::fromUtf16(forms[m_rng.below(4)]) + QStringLiteral(" «") + core + QStringLiteral("»");

            Entry e;
            e.name = name;
            // The file-name text is the first 10 characters of the core, so "Меридиантранс" gives
            // "Меридиантр".
            e.fileText = core.left(10);
            const QString domain = slug + (m_rng.chance(60) ? QStringLiteral(".example.ru") : QStringLiteral(".example.com"));
            // The second mailbox is (first + 1..4) % 5, so it never repeats the first. For
            // example, first 3 with a draw of 2 gives 6 % 5 = 1, which is "office".
            const int first = m_rng.below(5);
            e.emails << QLatin1String(mailboxes[first]) + QLatin1Char('@') + domain;
            if (m_rng.chance(30))
                e.emails << QLatin1String(mailboxes[(first + 1 + m_rng.below(4)) % 5]) + QLatin1Char('@') + domain;
            const QString emailList = e.emails.join(QStringLiteral(", "));

            // Values 0..3 make a buyer only, 4..6 make both roles and 7..9 make a seller only, so
            // every counterparty has at least one role.
            const int role = m_rng.below(10); // both roles, or one of them
            const bool isBayer = role < 7, isSeller = role >= 4;
            const QVariant pid = m_rng.chance(70) ? QVariant(m_rng.pick(b.affiliations).id) : QVariant();
            const Entry &region = m_rng.pick(b.regions);
            // The start date lies from 2015-01-01 through 9*365-1 days later.
            const QDate start = QDate(2015, 1, 1).addDays(m_rng.below(9 * 365));
            // The 25th, 50th and every further 25th counterparty is written as deleted.
            const bool deleted = i % 25 == 24;
            // Obj_Str1 keeps the region's name and id_Dic1 keeps its id, so the row carries both
            // the text and the link to the extra dictionary.
            e.id = insertObj(dict::Counterparties, b.id, pid, e.name, e.fileText, deleted, wall(start), isBayer,
                             isSeller, false, emailList, region.name, region.id);
            // This has to run after the insert, because the look-up rows need the new entry's id.
            storeObjEmails(m_db, e.id, emailList);

            QSet<int> linked;
            // Between one and three draws are made. A repeated work type is skipped, so a
            // counterparty may end up with fewer links than draws, but the draws are still used
            // up.
            const int links = m_rng.between(1, 3);
            for (int k = 0; k < links; ++k) {
                const Entry &wt = m_rng.pick(b.workTypes);
                if (linked.contains(wt.id))
                    continue;
                linked.insert(wt.id);
                m_insLink.bindValue(0, e.id);
                m_insLink.bindValue(1, wt.id);
                ::srv::run(m_insLink);
            }
            b.counterparties.append(e);
        }
    }

    // Builds a random brace-wrapped GUID in upper case. The third group starts with the literal
    // version digit 4, and the fourth has its top bits set to binary 10 by 0x8000 and the 14-bit
    // mask.
    QString guid()
    {
        const quint64 a = m_rng.next(), b = m_rng.next();
        // Pads the value with zeros, then keeps only the lowest `digits` hex digits. So hex(a >>
        // 16, 4) shows bits 16..31 of a.
        auto hex = [](quint64 v, int digits) { return QString::number(v, 16).rightJustified(digits, u'0').right(digits).toUpper(); };
        return QStringLiteral("{%1-%2-4%3-%4-%5}")
            .arg(hex(a >> 32, 8), hex(a >> 16, 4), hex(a, 3), hex(0x8000 | (b >> 52 & 0x3FFF), 4), hex(b, 12));
    }

    // Writes the head lines, a blank line, then random sentences of 6 to 12 words until the text
    // reaches target characters. If the head is already that long, no sentence is added. The
    // target counts UTF-16 characters, so the UTF-8 bytes of Cyrillic text come out larger.
    QByteArray content(const QStringList &head, int target)
    {
        static const char16_t *words[] = {u"поставка", u"товара", u"согласно", u"условиям", u"договора",
                                          u"оплата", u"производится", u"в течение", u"десяти", u"банковских",
                                          u"дней", u"стороны", u"подтверждают", u"исполнение", u"обязательств",
                                          u"качество", u"соответствует", u"требованиям", u"приёмка", u"услуг",
                                          u"по адресу", u"склада", u"покупателя", u"счёт", u"выставлен"};
        QString text = head.join(u'\n') + QStringLiteral("\n\n");
        while (text.size() < target) {
            QString sentence;
            const int n = m_rng.between(6, 12);
            for (int k = 0; k < n; ++k) {
                if (k)
                    sentence += u' ';
                sentence += QString::fromUtf16(words[m_rng.below(25)]);
            }
            // Only the first letter is raised. A sentence never starts with a blank, because the
            // blank is added only before the second and later words.
            sentence[0] = sentence[0].toUpper();
            text += sentence + QStringLiteral(".\n");
        }
        return text.toUtf8();
    }

    void files()
    {
        const QDate first(2024, 1, 1);
        // 2024 is a leap year, so 366 + 365 = 731 days, and below(731) reaches 2025-12-31.
        const int days = int(first.daysTo(QDate(2025, 12, 31))) + 1; // two years
        const QTime midnight(0, 0);
        for (int i = 0; i < m_opt.files; ++i) {
            // Files pick their business at random, unlike counterparties, which are dealt
            // round-robin.
            Business &b = m_ns[m_rng.below(int(m_ns.size()))];
            const Entry &docType = m_rng.pick(b.docTypes);
            const bool isContract = docType.id == b.docTypes.first().id;
            const QDate docDate = first.addDays(m_rng.below(days));
            // Example: the short text "Дог", draw 123 and a 2024 date give "Дог-123/24". The year
            // is kept as two zero-padded digits.
            const QString docNum = QStringLiteral("%1-%2/%3").arg(docType.fileText).arg(m_rng.between(1, 9999))
                                       .arg(docDate.year() % 100, 2, 10, QLatin1Char('0'));
            // Wall-clock arithmetic in milliseconds: no time zone can shift these values.
            constexpr qint64 kDay = 86400000;
            // The creation time falls 0 to 9 days after the document date, between 09:00:00 and
            // 18:59:59.
            const qint64 created = wire::wallMsecs(docDate.addDays(m_rng.below(10)),
                                                   QTime(m_rng.between(9, 18), m_rng.below(60), m_rng.below(60)));
            // Three in ten files are edited 1 to 30 days and up to 3599 seconds after creation;
            // the others keep lastEdit equal to created.
            const qint64 lastEdit = m_rng.chance(30)
                ? created + m_rng.between(1, 30) * kDay + qint64(m_rng.below(3600)) * 1000
                : created;

            const Entry *seller = nullptr, *buyer = nullptr;
            if (!b.counterparties.isEmpty()) {
                const int s = m_rng.below(int(b.counterparties.size()));
                seller = &b.counterparties[s];
                if (b.counterparties.size() > 1) {
                    // Adds 1 to n-1 to s modulo n, so the buyer is never the seller. For example,
                    // n 5, s 4 and a draw of 0 give 0. A business with a single counterparty gets
                    // no buyer, and one with none gets neither party.
                    const int k = (s + 1 + m_rng.below(int(b.counterparties.size()) - 1)) % int(b.counterparties.size());
                    buyer = &b.counterparties[k];
                }
            }
            const Entry &wt1 = m_rng.pick(b.workTypes);
            const Entry *wt2 = m_rng.chance(30) ? &m_rng.pick(b.workTypes) : nullptr;
            // A second work type equal to the first is dropped instead of being stored twice.
            if (wt2 && wt2->id == wt1.id)
                wt2 = nullptr;
            const Entry &state = m_rng.pick(b.states);

            QVariant summ, crn;
            QString summText;
            if (docType.fileText != QLatin1String("Пис") && docType.fileText != QLatin1String("Дов")) {
                // The amount is 1000.00 to 4999999.99 in kopecks; times 100 gives the 10^4 scale.
                // For example, 1234 and 56 make 123456 kopecks, which is 1234.56 and scaled
                // 12345600.
                const qint64 kopecks = qint64(m_rng.between(1000, 4999999)) * 100 + m_rng.below(100);
                const Decimal d = Decimal::fromScaled(kopecks * 100);
                summ = d.scaled;
                const int c = m_rng.below(100);
                // Draws 0..79 give RUB, 80..89 USD, 90..97 EUR and 98..99 CNY, by position in
                // m_currencies.
                const Entry &cur = m_currencies[c < 80 ? 0 : c < 90 ? 1 : c < 98 ? 2 : 3];
                crn = cur.id;
                summText = d.toString(2) + QLatin1Char(' ') + cur.name;
            }

            const Entry *project = m_rng.chance(60) ? &m_rng.pick(b.projects) : nullptr;
            static const char16_t *comments[] = {u"Поставка по заявке", u"Оказание услуг", u"Аренда помещения",
                                                 u"Оплата по счёту", u"Перевозка груза", u"Закупка материалов",
                                                 u"Рекламная кампания", u"Годовой отчёт"};
            QString comment = QString::fromUtf16(comments[m_rng.below(8)]);
            if (project)
                comment += QStringLiteral(" (") + project->name + QLatin1Char(')');

            // The system name, as every save computes it from the business's template.
            const QString orig = fileSafe(docType.name + QLatin1Char(' ') + docNum) + QStringLiteral(".txt");
            // A missing counterparty gives a null QString.
            auto text = [](const Entry *e) { return e ? entryFileText(e->fileText, e->name) : QString(); };
            const FileNameLinks links{docDate, docNum, text(&docType), text(&wt1), text(&state), text(buyer), text(seller)};
            const QString calc = calcFileName(kFileNameTemplate, links, orig);

            QStringList head;
            head << QStringLiteral("%1 № %2 от %3").arg(docType.name, docNum, docDate.toString(QStringLiteral("dd.MM.yyyy")));
            if (seller)
                head << QStringLiteral("Продавец: ") + seller->name;
            if (buyer)
                head << QStringLiteral("Покупатель: ") + buyer->name;
            if (!summText.isEmpty())
                head << QStringLiteral("Сумма: ") + summText;
            head << QStringLiteral("Основание: ") + comment;
            const QByteArray data = content(head, m_rng.between(200, 600));

            // Mail fields need a sender address, and only a seller can supply one; every
            // counterparty has at least one address.
            const bool fromMail = seller && m_rng.chance(20);
            // The mail arrives 10 minutes to 2 hours before the file is created.
            const qint64 mailTime = created - qint64(m_rng.between(600, 7200)) * 1000;
            const QVariant userF = b.users.isEmpty() ? QVariant() : QVariant(m_rng.pick(b.users));
            // A file never edited after creation keeps its first editor as its last.
            const QVariant userL = lastEdit == created ? userF : (b.users.isEmpty() ? QVariant() : QVariant(m_rng.pick(b.users)));

            // k counts placeholders from 0. The 31 binds below must follow the column order of
            // m_insFile exactly.
            int k = 0;
            auto bind = [&](const QVariant &v) { m_insFile.bindValue(k++, v); };
            bind(b.id);
            bind(guid());
            bind(docType.id);
            bind(wt1.id);
            bind(wt2 ? QVariant(wt2->id) : QVariant());
            bind(seller ? QVariant(seller->id) : QVariant());
            bind(buyer ? QVariant(buyer->id) : QVariant());
            bind(docNum);
            bind(wall(docDate, midnight));
            // Only contracts get an end date, one year after the document date.
            bind(isContract ? QVariant(wall(docDate.addYears(1), midnight)) : QVariant());
            bind(wire::wallText(created));
            // Because of the short-circuit, the generator is drawn only for contracts. Changing
            // that order changes every later value for the same seed.
            bind(isContract && m_rng.chance(20) ? 1 : 0);
            bind(summ);
            bind(crn);
            bind(state.id);
            bind(comment);
            bind(calc);
            bind(orig);
            bind(QStringLiteral("Текстовый документ"));
            bind(qint64(data.size()));
            bind(project ? QVariant(project->name) : QVariant());
            bind(project ? QVariant(project->id) : QVariant());
            // The mail's creation and receipt times are written the same.
            bind(fromMail ? QVariant(wire::wallText(mailTime)) : QVariant());
            bind(fromMail ? QVariant(wire::wallText(mailTime)) : QVariant());
            bind(fromMail ? QVariant(seller->emails.first()) : QVariant());
            bind(fromMail ? QVariant(seller->name) : QVariant());
            bind(fromMail ? QVariant(QStringLiteral("office@") + b.mailDomain) : QVariant());
            bind(fromMail ? QVariant(docType.name + QStringLiteral(" № ") + docNum) : QVariant());
            bind(userF);
            bind(userL);
            bind(wire::wallText(lastEdit));
            ::srv::run(m_insFile);
            const int fileId = m_insFile.lastInsertId().toInt();

            // The content is split into kContentChunkSize pieces numbered from 0. A 200 to 600
            // character text takes a single chunk, and empty data would write no chunk rows.
            for (qsizetype off = 0, no = 0; off < data.size(); off += kContentChunkSize, ++no) {
                m_insChunk.bindValue(0, fileId);
                m_insChunk.bindValue(1, qint64(no));
                m_insChunk.bindValue(2, data.mid(off, kContentChunkSize));
                ::srv::run(m_insChunk);
            }

            for (int user : b.users) {
                if (m_rng.chance(35)) {
                    m_insRead.bindValue(0, user);
                    m_insRead.bindValue(1, fileId);
                    // A read mark is dated one day after the last edit.
                    m_insRead.bindValue(2, wire::wallText(lastEdit + kDay));
                    ::srv::run(m_insRead);
                }
                // operator[] starts a user's counter at 0. The counter limits each user to three
                // buffered files across the whole archive, and once a user reaches three, no more
                // chance(3) draws are made for that user.
                int &inBuffer = m_buffered[user];
                if (inBuffer < 3 && m_rng.chance(3)) {
                    ++inBuffer;
                    m_insBuff.bindValue(0, user);
                    m_insBuff.bindValue(1, fileId);
                    ::srv::run(m_insBuff);
                }
            }
        }
    }

    // The connection is held by reference, and every statement runs in the transaction that
    // seedDemo opened on it.
    QSqlDatabase &m_db;
    const SeedOptions &m_opt;
    Rng m_rng;
    QList<Business> m_ns;
    QList<Entry> m_currencies;
    QHash<int, int> m_buffered;
    QSqlQuery m_insObj, m_insLink, m_insFile, m_insChunk, m_insRead, m_insBuff;
};

// Adds the row counts of four tables, so the result is true only when all of them are empty. If no
// row comes back, the archive counts as not empty.
bool isEmptyArchive(QSqlDatabase &db)
{
    QSqlQuery q = prepared(db, QStringLiteral("SELECT (SELECT count(*) FROM NS) + (SELECT count(*) FROM Users) + "
                                              "(SELECT count(*) FROM Obj) + (SELECT count(*) FROM Files)"));
    run(q);
    return q.next() && q.value(0).toLongLong() == 0;
}

} // namespace

void seedDemo(QSqlDatabase &db, const SeedOptions &options)
{
    if (options.files < 0 || options.counterparties < 0)
        throw ServerError(QStringLiteral("Число файлов и контрагентов не может быть отрицательным"));
    // The migration runs before the count, so the counted tables exist even in a fresh file.
    schema::migrate(db);
    if (!isEmptyArchive(db))
        throw ServerError(QStringLiteral("База данных уже содержит данные: демонстрационный архив "
                                         "создаётся только в пустой базе"));
    // Every insert, the index merge and the commit share this one transaction.
    if (!db.transaction())
        throw ServerError(QStringLiteral("Ошибка при создании демонстрационного архива: %1").arg(db.lastError().text()));
    // Any failure, including a failed commit thrown inside this block, lands in the catch. It
    // rolls everything back and rethrows, so no partial archive is left behind.
    try {
        Seeder(db, options).run();
        // The search index took the files a row at a time, in many segments; a search reads
        // a trigram's list in each, so merge them into one.
        QSqlQuery optimize(db);
        // This is SQLite FTS5's special 'optimize' insert, which merges the index's segments.
        if (!optimize.exec(QStringLiteral("INSERT INTO FilesFts (FilesFts) VALUES ('optimize')")))
            throw ServerError(QStringLiteral("Ошибка при создании демонстрационного архива: %1")
                                  .arg(optimize.lastError().text()));
        if (!db.commit())
            throw ServerError(QStringLiteral("Ошибка при создании демонстрационного архива: %1").arg(db.lastError().text()));
    } catch (...) {
        db.rollback();
        throw;
    }
}

} // namespace srv
