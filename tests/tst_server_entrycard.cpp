// The server side of the dictionary entry card: reading an entry (cdsObjProp) and its kinds
// of activity (dsWT), the save (VX_Obj_UnEdit with its 42 arguments, VX_ObjSetWT) with the
// card's checks enforced inside it, and the checks the card asks for (VX_CheckEmail,
// VX_Obj_Check).

#include "support/TestServer.h"

#include "base/Exception.h"
#include "remote/Decimal.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

namespace {

// Refusal texts are compared verbatim with EServerError::Message(), so any change to the server's
// wording must be copied here; several slots share these texts.
const QString kNoBusiness = QStringLiteral("Нет доступа к бизнесу");
const QString kNotFound = QStringLiteral("Запись справочника не найдена");
const QString kShared = QStringLiteral("Общие записи справочников изменяет только администратор");
const QString kFileChars = QStringLiteral("Нельзя использовать символы \\/:*\"?<>| в имени файла");
const QString kBadAffiliation = QStringLiteral("Принадлежность не найдена среди принадлежностей бизнеса");
const QString kBadList = QStringLiteral("Неверное значение аргумента 2 метода VX_ObjSetWT");
const QString kUnEdit = QStringLiteral("VX_Obj_UnEdit");
const QString kSetWT = QStringLiteral("VX_ObjSetWT");

// Builds the refusal expected when the value at argument n of VX_Obj_UnEdit has the wrong type; n
// counts from 1 as in Changes, so badArg(7) matches a bad value placed at index 6 of the list.
QString badArg(int n)
{
    return QStringLiteral("Неверное значение аргумента %1 метода VX_Obj_UnEdit").arg(n);
}

using Params = QList<QPair<QString, QVariant>>;
using Changes = QList<QPair<int, QVariant>>; // argument position (from 1) -> value

// Result of a call that may be refused: on a refusal `result` is an invalid QVariant and `refusal`
// holds the server's text, so table-driven checks can compare texts instead of catching
// exceptions.
struct Outcome
{
    QVariant result;
    QString refusal; // empty: answered
};

} // namespace

// All slots share one server started in initTestCase, and rows saved by one slot stay for the next
// in declaration order, so each slot uses names, file texts and addresses that no earlier slot has
// saved.
class TestServerEntryCard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void saveRefusals();
    void argumentMap();
    void existingEntryKeepsBusiness();
    void sharedEntries();
    void emailRows();
    void workTypeLinks();
    void savesInsideAndOutsideBracket();
    void objProp();
    void workTypeList();
    void checkEmailScope();
    void objCheck();

private:
    int entry(int ext, const QString &name, const QVariant &ns, const QVariantMap &more = {});
    // The arguments of a new counterparty of business A, with `changes` applied.
    QVariantList unEdit(const Changes &changes = {}) const;
    Outcome call(TSocketConnection &c, const QString &method, QVariantList args);
    QList<QVariantList> read(TSocketConnection &c, const QString &provider, const Params &params);
    QVariant column(int id, const QString &column);
    QStringList rows(const QString &sql, const QVariantList &binds = {});
    QString digest(); // every row of the entry tables

    std::unique_ptr<TestServer> m_server;
    // ivanov reaches only business A, sidorov reaches A and B, and root is created as
    // administrator with no business list.
    std::unique_ptr<TSocketConnection> m_ivanov, m_sidorov, m_admin;
    int m_nsA = 0, m_nsB = 0;
    int m_affA = 0, m_affB = 0, m_affShared = 0, m_affDeleted = 0;
    int m_wtAudit = 0, m_wtBooks = 0, m_wtShared = 0, m_wtB = 0, m_wtDeleted = 0;
    int m_caA = 0, m_caB = 0, m_caShared = 0, m_caDeleted = 0, m_rouble = 0, m_docA = 0, m_regionA = 0, m_projectA = 0;
};

// Writes an Obj row straight into the database without the server's checks, so fixtures can hold
// states the save would refuse, such as deleted or shared entries. Column names from `more` are
// spliced into the SQL text while values are bound; both lists grow in the same loop, so they stay
// paired in the map's key order.
int TestServerEntryCard::entry(int ext, const QString &name, const QVariant &ns, const QVariantMap &more)
{
    QStringList cols{QStringLiteral("ExtID"), QStringLiteral("ObjName"), QStringLiteral("id_NS")};
    QVariantList values{ext, name, ns};
    for (auto it = more.cbegin(); it != more.cend(); ++it) {
        cols << it.key();
        values << it.value();
    }
    // One "?" per column, e.g. three base columns plus PID and FileName give "?,?,?,?,?"; the
    // returned id identifies the new row for the caller.
    const int id = m_server->exec(QStringLiteral("INSERT INTO Obj (%1) VALUES (%2)")
                                      .arg(cols.join(u','), QStringList(cols.size(), QStringLiteral("?")).join(u',')),
                                  values);
    if (more.contains(QStringLiteral("EmailList")))
        for (const QString &a : more.value(QStringLiteral("EmailList")).toString().split(u','))
            m_server->exec(QStringLiteral("INSERT INTO ObjEmail (id_Obj, Email) VALUES (?, ?)"), {id, a.trimmed().toLower()});
    return id;
}

// Defaults describe a new entry (id -1) of business A, affiliation A, dictionary 300, with name,
// file text and three false flags; all other positions stay Null. The list is indexed from 0 while
// Changes count from 1, so {5, name} writes a[4].
QVariantList TestServerEntryCard::unEdit(const Changes &changes) const
{
    QVariantList a(42);
    a[0] = -1;
    a[1] = m_nsA;
    a[2] = m_affA;
    a[3] = 300;
    a[4] = QStringLiteral("ООО Новая");
    a[5] = QStringLiteral("Новая");
    // Indexes 8 to 10 are argument positions 9 to 11, the isBayer, isSeller and isDef flags, as
    // argumentMap reads them back.
    for (int i = 8; i <= 10; ++i)
        a[i] = false;
    // Pairs are applied in order, so a later pair for the same position overrides an earlier one.
    for (const auto &c : changes)
        a[c.first - 1] = c.second;
    return a;
}

// `args` is taken by value because Call can write back into its list (argumentMap sees the new id
// land in argument 1); here that copy is discarded. Exceptions other than EServerError propagate
// and fail the test.
Outcome TestServerEntryCard::call(TSocketConnection &c, const QString &method, QVariantList args)
{
    try {
        return {c.Call(method, args), QString()};
    } catch (const EServerError &e) {
        return {QVariant(), e.Message()};
    }
}

// The @RETURN_VALUE parameter always goes first, ahead of the caller's parameters; the sink
// collects every returned row as a list of column values.
QList<QVariantList> TestServerEntryCard::read(TSocketConnection &c, const QString &provider, const Params &params)
{
    wire::VariantRowsSink sink;
    c.ReadProvider(provider, Params{{QStringLiteral("@RETURN_VALUE"), QVariant()}} + params, sink);
    return sink.rows;
}

// The column name is spliced into the SQL text, so callers pass only literal column names.
QVariant TestServerEntryCard::column(int id, const QString &column)
{
    return m_server->value(QStringLiteral("SELECT %1 FROM Obj WHERE id_Obj = ?").arg(column), {id});
}

// Each row becomes its fields joined by "|", with Null written as "NULL" so it differs from an
// empty string; dates come out as e.g. "2026-01-02T03:04:05". A failing query aborts the whole run
// through qFatal.
QStringList TestServerEntryCard::rows(const QString &sql, const QVariantList &binds)
{
    QSqlQuery q(m_server->db());
    q.prepare(sql);
    for (const QVariant &b : binds)
        q.addBindValue(b);
    if (!q.exec())
        qFatal("query failed");
    QStringList out;
    while (q.next()) {
        QStringList row;
        for (int i = 0; i < q.record().count(); ++i)
            row << (q.isNull(i) ? QStringLiteral("NULL") : q.value(i).toString());
        out << row.join(u'|');
    }
    return out;
}

// Snapshot of every row of Obj, ObjEmail and ObjWorkType in a fixed order; an equal snapshot
// before and after a call shows that the call wrote nothing to these tables.
QString TestServerEntryCard::digest()
{
    return (rows(QStringLiteral("SELECT * FROM Obj ORDER BY id_Obj"))
            + rows(QStringLiteral("SELECT * FROM ObjEmail ORDER BY 1, 2"))
            + rows(QStringLiteral("SELECT * FROM ObjWorkType ORDER BY 1")))
        .join(u'\n');
}

// Fixtures must exist before start(), and logins need a started server. The dictionaries used: 250
// affiliations, 200 kinds of activity, 300 counterparties, 1000 and 100 further dictionaries, and
// -101 and -110 for the extra references read back through id_Dic1 and id_Dic10.
void TestServerEntryCard::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    TestServer &s = *m_server;
    m_nsA = s.addBusiness(QStringLiteral("Торговля"));
    m_nsB = s.addBusiness(QStringLiteral("Строительство"));
    s.addUser(QStringLiteral("root"), QStringLiteral("root-password"), true);
    s.addUser(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"), false, {m_nsA});
    s.addUser(QStringLiteral("sidorov"), QStringLiteral("sidorov-password"), false, {m_nsA, m_nsB});

    const QVariantMap deleted{{QStringLiteral("Deleted"), 1}};
    m_affA = entry(250, QStringLiteral("Холдинг"), m_nsA);
    m_affB = entry(250, QStringLiteral("Концерн"), m_nsB);
    // A Null id_NS makes the entry shared, readable from every business.
    m_affShared = entry(250, QStringLiteral("Независимые"), QVariant());
    m_affDeleted = entry(250, QStringLiteral("Бывший холдинг"), m_nsA, deleted);
    m_wtAudit = entry(200, QStringLiteral("Аудит"), m_nsA);
    m_wtBooks = entry(200, QStringLiteral("бухгалтерия"), m_nsA);
    m_wtShared = entry(200, QStringLiteral("Логистика"), QVariant());
    m_wtB = entry(200, QStringLiteral("Реклама"), m_nsB);
    m_wtDeleted = entry(200, QStringLiteral("Аренда"), m_nsA, deleted);
    m_caA = entry(300, QStringLiteral("ООО Ромашка"), m_nsA,
                  {{QStringLiteral("PID"), m_affA}, {QStringLiteral("FileName"), QStringLiteral("Ромашка")},
                   {QStringLiteral("EmailList"), QStringLiteral("info@romashka.ru")}, {QStringLiteral("isBayer"), 1}});
    // The only pre-existing kind link, which dsWT marks with " +" for m_caA.
    s.exec(QStringLiteral("INSERT INTO ObjWorkType (id_Obj, id_WorkType) VALUES (?, ?)"), {m_caA, m_wtAudit});
    m_caB = entry(300, QStringLiteral("ООО Лютик"), m_nsB,
                  {{QStringLiteral("PID"), m_affB}, {QStringLiteral("FileName"), QStringLiteral("Лютик")},
                   {QStringLiteral("EmailList"), QStringLiteral("info@lutik.ru, common@mail.ru")}});
    m_caShared = entry(300, QStringLiteral("Банк"), QVariant(),
                       {{QStringLiteral("PID"), m_affShared}, {QStringLiteral("FileName"), QStringLiteral("Банк")},
                        {QStringLiteral("EmailList"), QStringLiteral("common@mail.ru")}});
    m_caDeleted = entry(300, QStringLiteral("ООО Старая"), m_nsA,
                        {{QStringLiteral("Deleted"), 1}, {QStringLiteral("FileName"), QStringLiteral("Старая")},
                         {QStringLiteral("EmailList"), QStringLiteral("old@romashka.ru")}});
    m_rouble = entry(1000, QStringLiteral("Рубль"), QVariant(), {{QStringLiteral("FileName"), QStringLiteral("RUB")}});
    m_docA = entry(100, QStringLiteral("Договор"), m_nsA, {{QStringLiteral("FileName"), QStringLiteral("Дог")}});
    m_regionA = entry(-101, QStringLiteral("Москва"), m_nsA);
    m_projectA = entry(-110, QStringLiteral("Склад"), m_nsA);
    s.start();
    m_ivanov = s.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    m_sidorov = s.login(QStringLiteral("sidorov"), QStringLiteral("sidorov-password"));
    m_admin = s.login(QStringLiteral("root"), QStringLiteral("root-password"));
}

// Connections are closed before the server that serves them.
void TestServerEntryCard::cleanupTestCase()
{
    m_ivanov.reset();
    m_sidorov.reset();
    m_admin.reset();
    m_server.reset();
}

// Every refusal of the save, each with its text and nothing written.
void TestServerEntryCard::saveRefusals()
{
    // `what` labels a failure; `changes` alters the default new counterparty; `refusal` is the
    // exact text expected.
    struct Row
    {
        const char *what;
        Changes changes;
        QString refusal;
    };
    // 256 characters, one past the 255 limit the refusals name.
    const QString longText(256, u'Ж');
    // Rows such as "shared entry, whatever else is sent" pair a permission fault with a bad date
    // and expect the permission refusal, so permission is checked before argument types.
    QList<Row> table{
        {"blank name", {{5, QStringLiteral(" \t ")}}, QStringLiteral("Не введено название")},
        {"Null name", {{5, QVariant()}}, QStringLiteral("Не введено название")},
        {"blank file text", {{6, QStringLiteral("  ")}}, QStringLiteral("Не введено название для файла")},
        {"name over 255", {{5, longText}}, QStringLiteral("Название длиннее 255 знаков")},
        {"file text over 255", {{6, longText}}, QStringLiteral("Текст для файла длиннее 255 знаков")},
        {"addresses over 255", {{32, QString(256, u'a')}}, QStringLiteral("Список адресов e-mail длиннее 255 знаков")},
        {"counterparty without affiliation", {{3, QVariant()}}, QStringLiteral("Не введена принадлежность")},
        {"affiliation of another business", {{3, m_affB}}, kBadAffiliation},
        {"deleted affiliation", {{3, m_affDeleted}}, kBadAffiliation},
        {"a counterparty as affiliation", {{3, m_caA}}, kBadAffiliation},
        {"unknown affiliation", {{3, 999999}}, kBadAffiliation},
        {"name used, other case and blanks", {{5, QStringLiteral("  ооо РОМАШКА ")}},
         QStringLiteral("Название   ооо РОМАШКА  уже использовано.")},
        {"file text used, other case", {{6, QStringLiteral("РОМАШКА")}},
         QStringLiteral("Текст для файла РОМАШКА уже использован.")},
        {"name of a shared entry", {{4, 1000}, {3, QVariant()}, {5, QStringLiteral("рубль")}, {6, QStringLiteral("руб")}},
         QStringLiteral("Название рубль уже использовано.")},
        {"address used", {{32, QStringLiteral("new@x.ru, INFO@Romashka.ru")}},
         QStringLiteral("Указанные адреса уже использованы\ninfo@romashka.ru - ООО Ромашка")},
        {"address of a shared entry", {{32, QStringLiteral("common@mail.ru")}},
         QStringLiteral("Указанные адреса уже использованы\ncommon@mail.ru - Банк")},
        {"new entry without business", {{2, QVariant()}}, QStringLiteral("Не указан бизнес новой записи справочника")},
        {"new entry in an unreachable business", {{2, m_nsB}}, kNoBusiness},
        {"unknown dictionary", {{4, 77}}, QStringLiteral("Справочника с кодом 77 нет")},
        {"entry of an unreachable business", {{1, m_caB}}, kNoBusiness},
        {"shared entry", {{1, m_caShared}}, kShared},
        {"unknown entry", {{1, 999999}}, kNotFound},
        {"deleted entry", {{1, m_caDeleted}}, QStringLiteral("Запись справочника удалена, её нельзя изменить")},
        {"a date that is none", {{7, QStringLiteral("вчера")}}, badArg(7)},
        {"a flag that is none", {{9, 2}}, badArg(9)},
        {"a number for the name", {{5, 12}}, badArg(5)},
        {"an amount that is none", {{21, QStringLiteral("12,5 руб")}}, badArg(21)},
        {"shared entry, whatever else is sent", {{1, m_caShared}, {7, QStringLiteral("вчера")}}, kShared},
        {"an extra entry of another business", {{33, m_caB}}, badArg(33)},
    };
    // One row per forbidden file-name character, nine in all, each placed inside an otherwise
    // valid file text.
    for (QChar c : QStringView(u"\\/:*\"?<>|"))
        table.append({"character of file names", {{6, QStringLiteral("Но") + c + QStringLiteral("вая")}}, kFileChars});

    // Taken once: since every row must leave the tables unchanged, a refusal that wrote partially
    // fails the row that caused it.
    const QString before = digest();
    for (const Row &r : table) {
        const Outcome o = call(*m_ivanov, kUnEdit, unEdit(r.changes));
        // On failure the message shows the row's label and the refusal actually received.
        QVERIFY2(o.refusal == r.refusal, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(r.what), o.refusal)));
        QVERIFY2(digest() == before, r.what);
    }
    // The argument count is checked too: 41 arguments give a refusal naming 42 and 41.
    QCOMPARE(call(*m_ivanov, kUnEdit, unEdit().mid(0, 41)).refusal,
             QStringLiteral("Методу VX_Obj_UnEdit нужно аргументов: 42, передано: 41"));

    // A dot and a blank are file-name characters; an affiliation of no business is any business's.
    const Outcome ok = call(*m_ivanov, kUnEdit, unEdit({{6, QStringLiteral("Нов. ая")}, {3, m_affShared}}));
    QVERIFY2(ok.refusal.isEmpty(), qPrintable(ok.refusal));
    // The save answers the new entry's id, used here to read the stored file text.
    QCOMPARE(column(ok.result.toInt(), QStringLiteral("FileName")).toString(), QStringLiteral("Нов. ая"));
    // A document type needs no affiliation; a file text longer than the card's 10 typed
    // characters (a suggestion inserts it) is stored whole.
    const QString longFileText = QStringLiteral("Акт выполненных работ по договору поставки");
    // Position 4 set to 100 with a Null affiliation, and a file text far longer than 10
    // characters, yet under 255.
    const Outcome doc = call(*m_ivanov, kUnEdit,
                             unEdit({{3, QVariant()}, {4, 100}, {5, QStringLiteral("Акт")}, {6, longFileText}}));
    QVERIFY2(doc.refusal.isEmpty(), qPrintable(doc.refusal));
    QCOMPARE(column(doc.result.toInt(), QStringLiteral("FileName")).toString(), longFileText);
}

// Each position lands in its column; a new entry answers its id and writes it into argument 1.
void TestServerEntryCard::argumentMap()
{
    // Two distinct dates, so a swap between DateStart, DateStop, Obj_Date1 and Obj_Date10 would
    // show in the comparison.
    const QDateTime d1(QDate(2026, 1, 2), QTime(3, 4, 5)), d2(QDate(2026, 12, 31), QTime(23, 59, 59));
    QVariantList args = unEdit({{5, QStringLiteral("ЗАО Карта")},
                                {6, QStringLiteral("Карта")},
                                {7, d1},
                                {8, d2},
                                {9, true},
                                {10, false},
                                {11, true},
                                {12, QVariant::fromValue(Decimal::fromScaled(123456))},
                                {13, 7},
                                {21, QVariant::fromValue(Decimal::fromScaled(-5))},
                                {22, d2},
                                {31, d1},
                                {32, QStringLiteral("Karta@Map.ru; second@map.ru")},
                                {33, m_regionA},
                                {42, m_projectA}});
    // Called directly so a refusal throws and fails the slot; after the call args[0] holds the new
    // id.
    const QVariant id = m_ivanov->Call(kUnEdit, args);
    QVERIFY(id.toInt() > 0);
    QCOMPARE(args.at(0).toInt(), id.toInt());

    // Columns follow the SELECT below; the integer 7 sent at position 13 reads back as 70000 in
    // Obj_Digit2, the same scaled form in which Decimal::fromScaled(123456) at position 12 reads
    // back as 123456. Positions 14 and 33..42 other than 33 and 42 are Null; Obj_Date1 gets d2
    // from position 22.
    const QString expected = QStringList{QString::number(m_nsA), QString::number(m_affA), "300", "ЗАО Карта", "Карта",
                                         "2026-01-02T03:04:05", "2026-12-31T23:59:59", "1", "0", "1", "123456", "70000",
                                         "NULL", "-5", "2026-12-31T23:59:59", "NULL", "2026-01-02T03:04:05",
                                         "Karta@Map.ru; second@map.ru", QString::number(m_regionA), "NULL",
                                         QString::number(m_projectA), "0"}
                                 .join(u'|');
    QCOMPARE(rows(QStringLiteral("SELECT id_NS, PID, ExtID, ObjName, FileName, DateStart, DateStop, isBayer, isSeller,"
                                 " isDef, Obj_Digit1, Obj_Digit2, Obj_Digit3, Obj_Digit10, Obj_Date1, Obj_Date2,"
                                 " Obj_Date10, EmailList, id_Dic1, id_Dic2, id_Dic10, Deleted FROM Obj WHERE id_Obj = ?"),
                  {id}),
             QStringList{expected});

    // The card reads back what it saved, field by field.
    const QList<QVariantList> prop = read(*m_ivanov, QStringLiteral("cdsObjProp"), {{"@id_Obj", id}});
    // cdsObjProp answers exactly one row of 46 columns; the indexes checked show where the card
    // finds each saved field.
    QCOMPARE(prop.size(), 1);
    const QVariantList &r = prop.at(0);
    QCOMPARE(r.size(), 46);
    QCOMPARE(r.at(0).toString(), QStringLiteral("Холдинг")); // Pname
    QCOMPARE(r.at(3).toInt(), id.toInt());
    QCOMPARE(r.at(10).toDateTime(), d1);
    QCOMPARE(r.at(12).toBool(), true); // isBayer
    QCOMPARE(r.at(14).toBool(), true); // isDef
    QCOMPARE(r.at(15).value<Decimal>().scaled, 123456);
    QCOMPARE(r.at(25).toDateTime(), d2); // Obj_Date1
    QCOMPARE(r.at(35).toString(), QStringLiteral("Karta@Map.ru; second@map.ru"));
    QCOMPARE(r.at(36).toInt(), m_regionA);
    QCOMPARE(r.at(45).toInt(), m_projectA);

    // Saved again unchanged (the dates as they came back): the same entry, nothing new.
    QVariantList again = args;
    const QString before = digest();
    QCOMPARE(m_ivanov->Call(kUnEdit, again).toInt(), id.toInt());
    QCOMPARE(digest(), before);
}

// The business of an existing entry is its own, whatever argument 2 says: for the save, the
// uniqueness and the affiliation.
void TestServerEntryCard::existingEntryKeepsBusiness()
{
    // The entry lives in business A, while `save` always sends B at position 2 through sidorov,
    // who reaches both businesses.
    const int ca = entry(300, QStringLiteral("ООО Пион"), m_nsA, {{QStringLiteral("PID"), m_affA},
                                                                 {QStringLiteral("FileName"), QStringLiteral("Пион")}});
    auto save = [&](const Changes &c) {
        return call(*m_sidorov, kUnEdit, unEdit(Changes{{1, ca}, {2, m_nsB}, {5, QStringLiteral("ООО Пион")},
                                                        {6, QStringLiteral("Пион")}} + c));
    };
    // The name of business B's entry is free in business A.
    const Outcome renamed = save({{5, QStringLiteral("ООО Лютик")}, {4, 100}});
    QVERIFY2(renamed.refusal.isEmpty(), qPrintable(renamed.refusal));
    QCOMPARE(renamed.result.toInt(), ca);
    QCOMPARE(rows(QStringLiteral("SELECT id_NS, ExtID, ObjName FROM Obj WHERE id_Obj = ?"), {ca}),
             QStringList{QStringLiteral("%1|300|ООО Лютик").arg(m_nsA)});
    // A's names stay taken; B's affiliation stays another business's.
    QCOMPARE(save({{5, QStringLiteral("ООО Ромашка")}}).refusal, QStringLiteral("Название ООО Ромашка уже использовано."));
    QCOMPARE(save({{3, m_affB}}).refusal, kBadAffiliation);
    // A stored affiliation passes unchanged, even when it has been deleted since.
    m_server->exec(QStringLiteral("UPDATE Obj SET PID = ? WHERE id_Obj = ?"), {m_affDeleted, ca});
    QCOMPARE(save({{3, m_affDeleted}, {5, QStringLiteral("ООО Пион 2")}}).refusal, QString());
    QCOMPARE(column(ca, QStringLiteral("ObjName")).toString(), QStringLiteral("ООО Пион 2"));
    // Saved under its own name and file text, in another case: passes.
    QCOMPARE(save({{3, m_affDeleted}, {5, QStringLiteral("ооо пион 2")}, {6, QStringLiteral("ПИОН")}}).refusal, QString());
}

// Shared entries change only through the administrator, and the administrator's save keeps them
// shared: id_NS stays NULL though position 2 sends business A.
void TestServerEntryCard::sharedEntries()
{
    QVariantList rouble = unEdit({{1, m_rouble}, {3, QVariant()}, {4, 1000}, {5, QStringLiteral("Рубль")},
                                  {6, QStringLiteral("RUR")}});
    QCOMPARE(call(*m_ivanov, kUnEdit, rouble).refusal, kShared);
    QCOMPARE(column(m_rouble, QStringLiteral("FileName")).toString(), QStringLiteral("RUB"));
    QCOMPARE(m_admin->Call(kUnEdit, rouble).toInt(), m_rouble);
    QCOMPARE(rows(QStringLiteral("SELECT id_NS, FileName FROM Obj WHERE id_Obj = ?"), {m_rouble}), QStringList{"NULL|RUR"});
    // A shared entry's name is compared with every business's entries of its dictionary.
    entry(1000, QStringLiteral("Юань"), m_nsB);
    // Index 4 is argument position 5, the name.
    rouble[4] = QStringLiteral("ЮАНЬ");
    QCOMPARE(call(*m_admin, kUnEdit, rouble).refusal, QStringLiteral("Название ЮАНЬ уже использовано."));
    // A shared counterparty takes only a shared affiliation.
    QCOMPARE(call(*m_admin, kUnEdit, unEdit({{1, m_caShared}, {3, m_affA}, {5, QStringLiteral("Банк")},
                                              {6, QStringLiteral("Банк")}})).refusal,
             kBadAffiliation);
    // With a garbage list the refusal is still about the shared entry, so permission is checked
    // before the list is parsed.
    QCOMPARE(call(*m_ivanov, kSetWT, {m_caShared, QString::number(m_wtShared)}).refusal, kShared);
    QCOMPARE(call(*m_ivanov, kSetWT, {m_caShared, QStringLiteral("мусор")}).refusal, kShared);
    // Even for the administrator a shared entry accepts only shared kinds of activity.
    QCOMPARE(call(*m_admin, kSetWT, {m_caShared, QString::number(m_wtAudit)}).refusal,
             QStringLiteral("Вид деятельности с кодом %1 не найден среди видов деятельности бизнеса").arg(m_wtAudit));
    QCOMPARE(call(*m_admin, kSetWT, {m_caShared, QString::number(m_wtShared)}).refusal, QString());
}

// ObjEmail follows EmailList: one lower-case row per address, split at ",", ";" and blanks.
void TestServerEntryCard::emailRows()
{
    // Addresses are split at commas, semicolons and blanks and stored lower-cased.
    QVariantList args = unEdit({{5, QStringLiteral("ООО Почта")}, {6, QStringLiteral("Почта")},
                                {32, QStringLiteral("A@x.ru, b@Y.ru;c@z.ru")}});
    const int id = m_ivanov->Call(kUnEdit, args).toInt();
    auto addresses = [&] { return rows(QStringLiteral("SELECT Email FROM ObjEmail WHERE id_Obj = ? ORDER BY Email"), {id}); };
    QCOMPARE(addresses(), (QStringList{"a@x.ru", "b@y.ru", "c@z.ru"}));
    // Index 31 is position 32. A tab, an empty item and a repeat in another case give only two
    // rows, replacing the three earlier ones.
    args[31] = QStringLiteral(" b@y.ru\td@w.ru,, B@Y.RU ");
    m_ivanov->Call(kUnEdit, args);
    QCOMPARE(addresses(), (QStringList{"b@y.ru", "d@w.ru"}));
    // Separators alone leave no addresses; a Null list also stores a Null EmailList.
    args[31] = QStringLiteral(",,");
    m_ivanov->Call(kUnEdit, args);
    QCOMPARE(addresses(), QStringList());
    args[31] = QVariant();
    m_ivanov->Call(kUnEdit, args);
    QCOMPARE(addresses(), QStringList());
    QVERIFY(column(id, QStringLiteral("EmailList")).isNull());
}

// VX_ObjSetWT takes the whole list of kinds for an entry and replaces its links with it.
void TestServerEntryCard::workTypeLinks()
{
    const int ca = m_ivanov->Call(kUnEdit, unEdit({{5, QStringLiteral("ООО Связи")}, {6, QStringLiteral("Связи")}})).toInt();
    auto links = [&] {
        return rows(QStringLiteral("SELECT id_WorkType FROM ObjWorkType WHERE id_Obj = ? ORDER BY id_Link"), {ca});
    };
    auto set = [&](const QVariant &list) { return call(*m_ivanov, kSetWT, {ca, list}).refusal; };
    // The repeated id is stored once.
    QCOMPARE(set(QStringLiteral("%1,%2,%1").arg(m_wtAudit).arg(m_wtShared)), QString());
    QCOMPARE(links(), (QStringList{QString::number(m_wtAudit), QString::number(m_wtShared)}));
    const QString linkOf = QStringLiteral("SELECT id_Link FROM ObjWorkType WHERE id_Obj = ? AND id_WorkType = ?");
    // The link kept across the next call keeps its id_Link, so it now sorts before the newly added
    // kind.
    const QVariant kept = m_server->value(linkOf, {ca, m_wtShared});
    QCOMPARE(set(QStringLiteral("%1,%2").arg(m_wtBooks).arg(m_wtShared)), QString());
    QCOMPARE(links(), (QStringList{QString::number(m_wtShared), QString::number(m_wtBooks)}));
    QCOMPARE(m_server->value(linkOf, {ca, m_wtShared}), kept);

    const QString before = digest();
    const QString notFound = QStringLiteral("Вид деятельности с кодом %1 не найден среди видов деятельности бизнеса");
    // Accepted lists are decimal ids separated by single commas with nothing else, and must be
    // text; any bad item refuses the whole list, so a good id beside a deleted one is not linked
    // either.
    const QList<QPair<QVariant, QString>> refused{
        {QStringLiteral(" %1").arg(m_wtAudit), kBadList},
        {QStringLiteral("%1,,%2").arg(m_wtAudit).arg(m_wtBooks), kBadList},
        {QStringLiteral("%1,").arg(m_wtAudit), kBadList},
        {QStringLiteral("%1;%2").arg(m_wtAudit).arg(m_wtBooks), kBadList},
        {QStringLiteral("-%1").arg(m_wtAudit), kBadList},
        {QStringLiteral("%1.0").arg(m_wtAudit), kBadList},
        {QStringLiteral("99999999999"), kBadList},
        {QStringLiteral("1 OR 1=1"), kBadList},
        {m_wtAudit, kBadList}, // an integer, not the list's text
        {QVariant(), kBadList},
        {QString::number(m_wtB), notFound.arg(m_wtB)},
        {QStringLiteral("%1,%2").arg(m_wtAudit).arg(m_wtDeleted), notFound.arg(m_wtDeleted)},
        {QString::number(m_docA), notFound.arg(m_docA)},
        {QStringLiteral("999999"), notFound.arg(999999)},
    };
    for (const auto &r : refused) {
        QCOMPARE(set(r.first), r.second);
        QCOMPARE(digest(), before);
    }
    // An entry outside dictionary 300 is refused before its list is read.
    QCOMPARE(call(*m_ivanov, kSetWT, {m_docA, QString()}).refusal,
             QStringLiteral("Виды деятельности задаются только для юр. лиц"));
    QCOMPARE(call(*m_ivanov, kSetWT, {m_caB, QString()}).refusal, kNoBusiness);
    QCOMPARE(call(*m_ivanov, kSetWT, {999999, QString()}).refusal, kNotFound);
    // An empty list removes every link.
    QCOMPARE(set(QString()), QString());
    QCOMPARE(links(), QStringList());
}

// The card's bracket: a refusal inside it writes nothing and leaves the bracket to roll back;
// a save commits with it. Outside a bracket each call stands alone.
void TestServerEntryCard::savesInsideAndOutsideBracket()
{
    // BeginTruns and RollbackTrans, names as the server expects them, bracket several calls on one
    // connection.
    TSocketConnection &c = *m_ivanov;
    const QString before = digest();
    c.Call(QStringLiteral("BeginTruns"));
    QVariantList args = unEdit({{5, QStringLiteral("ООО Скобка")}, {6, QStringLiteral("Скобка")}});
    const int id = c.Call(kUnEdit, args).toInt();
    QVERIFY(id > 0);
    QCOMPARE(call(c, kSetWT, {id, QString::number(m_wtB)}).refusal,
             QStringLiteral("Вид деятельности с кодом %1 не найден среди видов деятельности бизнеса").arg(m_wtB));
    // The refused call undid only itself: the entry is still there inside the bracket.
    QCOMPARE(c.Call(QStringLiteral("VX_Obj_Check"), {-1, m_nsA, 300, QStringLiteral("ООО Скобка"), QVariant()}).toInt(), 1);
    c.Call(QStringLiteral("RollbackTrans"));
    // After the rollback the tables equal the snapshot taken before the bracket.
    QCOMPARE(digest(), before);

    c.Call(QStringLiteral("BeginTruns"));
    // The earlier save wrote its rolled-back id into args[0]; left there, this save would target
    // an entry that no longer exists.
    args[0] = -1;
    const int saved = c.Call(kUnEdit, args).toInt();
    c.Call(kSetWT, {saved, QString::number(m_wtAudit)});
    c.Call(QStringLiteral("CommitTrans"));
    QCOMPARE(rows(QStringLiteral("SELECT o.ObjName, l.id_WorkType FROM Obj o JOIN ObjWorkType l ON l.id_Obj = o.id_Obj"
                                 " WHERE o.id_Obj = ?"),
                  {saved}),
             QStringList{QStringLiteral("ООО Скобка|%1").arg(m_wtAudit)});
}

void TestServerEntryCard::objProp()
{
    // For an existing entry @ExtID is not used, so garbage there passes; the first nine columns
    // are the affiliation's name, the dictionary's name and code, the id, business, affiliation,
    // code again, name and file text.
    const QList<QVariantList> ca = read(*m_ivanov, QStringLiteral("cdsObjProp"), {{"@id_Obj", m_caA}, {"@ExtID", "мусор"}});
    QCOMPARE(ca.size(), 1);
    QCOMPARE(ca.at(0).mid(0, 9), (QVariantList{QStringLiteral("Холдинг"), QStringLiteral("Юр. лица"), 300, m_caA, m_nsA,
                                                m_affA, 300, QStringLiteral("ООО Ромашка"), QStringLiteral("Ромашка")}));
    // A new entry: one row with the dictionary's code and name, everything else Null.
    const QList<QVariantList> fresh = read(*m_ivanov, QStringLiteral("cdsObjProp"), {{"@id_Obj", -1}, {"@ExtID", 1000}});
    QCOMPARE(fresh.size(), 1);
    QCOMPARE(fresh.at(0).size(), 46);
    for (int i = 0; i < fresh.at(0).size(); ++i)
        QVERIFY2(i == 1 || i == 2 ? !fresh.at(0).at(i).isNull() : fresh.at(0).at(i).isNull(), qPrintable(QString::number(i)));
    QCOMPARE(fresh.at(0).at(1).toString(), QStringLiteral("Валюта"));
    QCOMPARE(fresh.at(0).at(2).toInt(), 1000);
    // Shared entries are everybody's to read.
    QCOMPARE(read(*m_ivanov, QStringLiteral("cdsObjProp"), {{"@id_Obj", m_rouble}}).size(), 1);

    // Returns the refusal text, or an empty string when the read succeeds.
    auto refusal = [&](const Params &p) {
        try {
            read(*m_ivanov, QStringLiteral("cdsObjProp"), p);
        } catch (const EServerError &e) {
            return e.Message();
        }
        return QString();
    };
    QCOMPARE(refusal({{"@id_Obj", -1}, {"@ExtID", 77}}), QStringLiteral("Справочника с кодом 77 нет"));
    QCOMPARE(refusal({{"@id_Obj", -1}}), QStringLiteral("Не указан код справочника (@ExtID)"));
    // @ExtID must be an integer; text with extra words is refused rather than used.
    QCOMPARE(refusal({{"@id_Obj", -1}, {"@ExtID", "300 OR 1=1"}}), QStringLiteral("Неверное значение параметра @ExtID"));
    QCOMPARE(refusal({{"@id_Obj", 999999}}), kNotFound);
    // A Null id is treated as an unknown entry, not as a new one.
    QCOMPARE(refusal({{"@id_Obj", QVariant()}}), kNotFound);
    QCOMPARE(refusal({{"@id_Obj", m_caB}}), kNoBusiness);
}

void TestServerEntryCard::workTypeList()
{
    // Column 1 is the kind's name and column 2 is non-Null when the entry is linked to it, shown
    // as a " +" suffix.
    auto list = [&](TSocketConnection &c, const QVariant &id, const QVariant &ns) {
        QStringList out;
        for (const QVariantList &r : read(c, QStringLiteral("dsWT"), {{"@id_Obj", id}, {"@ID_NS", ns}}))
            out << r.at(1).toString() + (r.at(2).isNull() ? QString() : QStringLiteral(" +"));
        return out;
    };
    // Its own business's live kinds and the shared ones, in the Russian order (case aside).
    QCOMPARE(list(*m_ivanov, m_caA, m_nsA), (QStringList{"Аудит +", "бухгалтерия", "Логистика"}));
    // An existing entry lists its own business's kinds, whatever business the card sends.
    QCOMPARE(list(*m_sidorov, m_caA, m_nsB), (QStringList{"Аудит +", "бухгалтерия", "Логистика"}));
    // A new entry lists those of the business sent.
    QCOMPARE(list(*m_sidorov, -1, m_nsB), (QStringList{"Логистика", "Реклама"}));
    // With no business given only the shared kinds are listed.
    QCOMPARE(list(*m_ivanov, -1, QVariant()), QStringList{"Логистика"});
    // An unknown entry gives an empty list rather than a refusal, unlike cdsObjProp.
    QCOMPARE(list(*m_ivanov, 999999, m_nsA), QStringList());
    const QList<QVariantList> r = read(*m_ivanov, QStringLiteral("dsWT"), {{"@id_Obj", m_caA}, {"@ID_NS", m_nsA}});
    // Column 0 holds the kind's id, the value VX_ObjSetWT expects in its list.
    QCOMPARE(r.at(0).at(0).toInt(), m_wtAudit);
    try {
        list(*m_ivanov, m_caB, m_nsA);
        QFAIL("an entry of another business was listed");
    } catch (const EServerError &e) {
        QCOMPARE(e.Message(), kNoBusiness);
    }
}

// Only live entries other than the one given, of businesses the user reaches and shared ones.
void TestServerEntryCard::checkEmailScope()
{
    // Answers the names of the entries already using the address, joined with ", ", or an empty
    // string; the second argument is the entry to leave out.
    auto check = [&](TSocketConnection &c, const QVariant &address, const QVariant &self) {
        return c.Call(QStringLiteral("VX_CheckEmail"), {address, self});
    };
    // The address is trimmed and compared regardless of case.
    QCOMPARE(check(*m_ivanov, QStringLiteral(" INFO@romashka.ru "), -1).toString(), QStringLiteral("ООО Ромашка"));
    QCOMPARE(check(*m_ivanov, QStringLiteral("info@romashka.ru"), m_caA).toString(), QString());
    // ivanov sees only the shared owner, while the administrator also sees business B's entry,
    // names in sorted order.
    QCOMPARE(check(*m_ivanov, QStringLiteral("common@mail.ru"), -1).toString(), QStringLiteral("Банк"));
    QCOMPARE(check(*m_admin, QStringLiteral("common@mail.ru"), -1).toString(), QStringLiteral("Банк, ООО Лютик"));
    // A Null entry to leave out excludes nothing; the only owner is in business B, out of ivanov's
    // reach.
    QCOMPARE(check(*m_ivanov, QStringLiteral("info@lutik.ru"), QVariant()).toString(), QString());
    QCOMPARE(check(*m_ivanov, QStringLiteral("old@romashka.ru"), -1).toString(), QString()); // a deleted entry's
    // A blank address still answers an empty string of type QString, not Null.
    const QVariant blank = check(*m_ivanov, QStringLiteral("  "), -1);
    QCOMPARE(blank.typeId(), QMetaType::QString);
    QCOMPARE(blank.toString(), QString());
    // The save uses the same scope: an address of an unreachable business is free.
    const Outcome o = call(*m_ivanov, kUnEdit, unEdit({{5, QStringLiteral("ООО Лютик")}, {6, QStringLiteral("Лют")},
                                                       {32, QStringLiteral("info@lutik.ru")}}));
    QVERIFY2(o.refusal.isEmpty(), qPrintable(o.refusal));
    // Both entries now hold the address, seen only by the administrator, who reaches every
    // business.
    QCOMPARE(check(*m_admin, QStringLiteral("info@lutik.ru"), -1).toString(), QStringLiteral("ООО Лютик, ООО Лютик"));
}

void TestServerEntryCard::objCheck()
{
    // Answers how many live entries of the business and dictionary, besides `id`, already use the
    // name or file text given.
    auto count = [&](const QVariant &id, const QVariant &ns, const QVariant &ext, const QVariant &name,
                     const QVariant &fileText) {
        return m_ivanov->Call(QStringLiteral("VX_Obj_Check"), {id, ns, ext, name, fileText}).toInt();
    };
    // Case and a trailing blank are ignored when names are compared.
    QCOMPARE(count(-1, m_nsA, 300, QStringLiteral("ооо ромашка "), QVariant()), 1);
    QCOMPARE(count(m_caA, m_nsA, 300, QStringLiteral("ООО Ромашка"), QVariant()), 0); // itself
    QCOMPARE(count(-1, m_nsA, 300, QVariant(), QStringLiteral("ромашка")), 1);
    QCOMPARE(count(-1, m_nsA, 300, QStringLiteral("Банк"), QVariant()), 1);                // shared
    QCOMPARE(count(-1, m_nsA, 300, QStringLiteral("ООО Старая"), QVariant()), 0);          // deleted
    QCOMPARE(count(-1, m_nsA, 100, QStringLiteral("ООО Ромашка"), QVariant()), 0);         // another dictionary
    // A blank name matches nothing.
    QCOMPARE(count(-1, m_nsA, 300, QStringLiteral("   "), QVariant()), 0);
    // A business the user cannot reach and an unknown dictionary are refused instead of answering
    // 0.
    QCOMPARE(call(*m_ivanov, QStringLiteral("VX_Obj_Check"), {-1, m_nsB, 300, QStringLiteral("x"), QVariant()}).refusal,
             kNoBusiness);
    QCOMPARE(call(*m_ivanov, QStringLiteral("VX_Obj_Check"), {-1, m_nsA, 77, QStringLiteral("x"), QVariant()}).refusal,
             QStringLiteral("Справочника с кодом 77 нет"));
}

QTEST_GUILESS_MAIN(TestServerEntryCard)
#include "tst_server_entrycard.moc"
