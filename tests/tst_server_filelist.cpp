// The file list on the server: every parameter of dsFileList against a small archive, the
// condition texts the client builds (and what must never pass as one), read marks and the
// soft delete.

#include "ExtSql.h"
#include "Registry.h"
#include "support/TestServer.h"

#include "base/Exception.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

namespace {

// Expected whenever a non-administrator asks for a business the user was not granted: a list of
// business B, or marking or deleting fB.
const QString kNoBusiness = QStringLiteral("Нет доступа к бизнесу");
// Expected when a non-administrator names another user: in "@id_User", in VX_FileSetRead's user
// argument, or inside a buffer condition built for that user.
const QString kOtherUser = QStringLiteral("Нет доступа к данным другого пользователя");
// Expected for a file id that is Null, 0, -1 or absent, and also when marking a file that is
// already soft-deleted.
const QString kFileNotFound = QStringLiteral("Файл не найден");
// Only a prefix: each refusal of "@ExtSQL" appends the parser's own reason, and any positions in
// that reason count characters from 1.
const QString kExt = QStringLiteral("Неверное условие отбора (@ExtSQL): ");
// The whole message for any malformed "@CAIDList". Unlike "@ExtSQL" refusals, it carries no
// position.
const QString kBadCAList = QStringLiteral("Неверное значение параметра @CAIDList");

using Params = QList<QPair<QString, QVariant>>;

// The condition texts as the client's builders make them, piece for piece.
QString bufferText(int user)
{
    // The user id goes in as a bare decimal. The parser reads it as a value, and the server then
    // accepts it from a non-administrator only when it is that session's own id.
    return QStringLiteral("AND id_File in (select id_File from VX_Buff where id_User=%1)").arg(user);
}

// The one value fills all five slots, so the parser can insist that the five copies are equal. The
// missing blank before each OR copies the builder's text exactly.
QString workTypeText(const QString &v)
{
    return QStringLiteral("AND (WorkTypeName1 = '%1'OR WorkTypeName2 = '%1'OR WorkTypeName3 = '%1'"
                          "OR WorkTypeName4 = '%1'OR WorkTypeName5 = '%1')")
        .arg(v);
}

// f is the counterparty field name and v is an SQL literal as written: a quoted text with inner
// quotes doubled, or a bare integer. The parser requires both halves to repeat the same field and
// the same value.
QString fieldText(const QString &f, const QString &v)
{
    return QStringLiteral("AND (id_Seller in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE %1 = %2)"
                          "OR id_Bayer in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE %1 = %2))")
        .arg(f, v);
}

// Matches files where c is buyer and a is seller, or c is seller and a is buyer. For example,
// linkText(m_beta, m_alfa) finds f1, whose seller is alfa and whose buyer is beta.
QString linkText(int c, int a)
{
    return QStringLiteral("AND ( (id_Bayer = %1 AND id_Seller in (SELECT id_Obj FROM VW_CA X1 (NOLOCK) WHERE "
                          "X1.id_Obj = %2))OR(id_Seller = %1 AND id_Bayer in (SELECT id_Obj FROM VW_CA X2 (NOLOCK) "
                          "WHERE X2.id_Obj = %2)))")
        .arg(c)
        .arg(a);
}

// arg(c) fills %1 (the counterparty) and arg(a) fills %2 (the kind of activity in all five slots),
// although %2 comes first in the text.
QString workTypeLinkText(int c, int a)
{
    return QStringLiteral("AND (id_WorkType = %2OR id_WorkType2 = %2OR id_WorkType3 = %2OR id_WorkType4 = %2"
                          "OR id_WorkType5 = %2) AND (id_Bayer = %1 OR id_Seller = %1)")
        .arg(c)
        .arg(a);
}

// Midnight of the given day, for "@DateFrom" and "@DateTo". The period rows depend on the exact
// time at the bounds.
QDateTime day(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(0, 0));
}

} // namespace

// One server and one fixture set serve every slot. QtTest runs the slots in the order they are
// declared, and several slots rely on what earlier ones left behind (read marks, the doomed file,
// m6's texts).
class TestServerFileList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void conditions_data();
    void conditions();
    void record();
    void refusedConditions_data();
    void refusedConditions();
    void access_data();
    void access();
    void setRead();
    void softDelete();
    void parserForms();
    void searchMatchesTheScan_data();
    void searchMatchesTheScan();
    void searchReadsTheIndex();
    void searchIndexFollowsWrites();
    void searchConfirmsTheWholeText_data();
    void searchConfirmsTheWholeText();

private:
    // Adds a row to Obj, which holds the counterparties, the holding and the kinds of activity,
    // and returns its new id.
    int entry(int ext, const QString &name, int ns, const QVariant &pid = {}, bool seller = false, bool buyer = false,
              bool deleted = false);
    // Adds a row to Files holding only the given columns, and records the id under key in both
    // maps.
    int file(const QString &key, const QVariantMap &columns);
    // Calls dsFileList and returns the fixture key of each answered row, in the server's order. It
    // can also hand back the raw rows and the field list.
    QStringList list(TSocketConnection &conn, const Params &params, QList<QVariantList> *rows = nullptr,
                     QList<wire::FieldDesc> *fields = nullptr);
    // The parameter set of dsFileList with everything Null except the user (ivanov) and the
    // business.
    Params base(int ns = -1) const;
    // The row count of every table, used to show that a refused call wrote nothing.
    QList<QPair<QString, int>> counts();
    // "Мегапоиск" in business C: the list's answer, the scan of every text as the search was
    // first defined, and the full-text index alone (deleted files included in the last two).
    QStringList search(TSocketConnection &conn, const QString &text);
    // Applies the reference definition of the search directly to Files in business C, deleted
    // files included.
    QStringList scanned(const QString &text);
    // Asks only the full-text table FilesFts, restricted to business C.
    QStringList indexed(const QString &text);

    // Destroyed last in cleanupTestCase, after the sessions that point at it.
    std::unique_ptr<TestServer> m_server;
    // Sessions opened once in initTestCase: two ordinary users granted only business A, and the
    // administrator.
    std::unique_ptr<TSocketConnection> m_ivanov, m_petrov, m_admin;
    int m_nsA = 0, m_nsB = 0, m_ivanovId = 0, m_petrovId = 0;
    int m_nsC = 0; // "Мегапоиск" texts; no other test lists it
    int m_nsD = 0; // texts whose trigrams are all there but not the text (searchConfirmsTheWholeText)
    // Obj ids used by the condition rows: counterparties (alfa, beta, quote, gamma) and kinds of
    // activity (audit, consult, logist).
    int m_alfa = 0, m_beta = 0, m_quote = 0, m_gamma = 0, m_audit = 0, m_consult = 0, m_logist = 0;
    QHash<int, QString> m_keys; // id_File -> fixture name
    // fixture name -> id_File, the inverse of m_keys. A reused name would overwrite its earlier id
    // here but not in m_keys.
    QHash<QString, int> m_ids;
};

int TestServerFileList::entry(int ext, const QString &name, int ns, const QVariant &pid, bool seller, bool buyer,
                              bool deleted)
{
    // Writes straight into the server's database, so fixtures need no client calls.
    QSqlQuery q(m_server->db());
    q.prepare(QStringLiteral("INSERT INTO Obj (ExtID, ObjName, id_NS, PID, isSeller, isBayer, Deleted) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?)"));
    // The order of this list must match the column list of the INSERT: ExtID, name, business,
    // parent, seller flag, buyer flag, deleted flag. An empty pid binds NULL, which means no
    // parent.
    for (const QVariant &v : {QVariant(ext), QVariant(name), QVariant(ns), pid, QVariant(seller ? 1 : 0),
                              QVariant(buyer ? 1 : 0), QVariant(deleted ? 1 : 0)})
        q.addBindValue(v);
    // A failed fixture aborts the whole run, because every later row depends on these ids.
    if (!q.exec())
        qFatal("fixture entry not inserted");
    return q.lastInsertId().toInt();
}

int TestServerFileList::file(const QString &key, const QVariantMap &columns)
{
    QStringList names, marks;
    QSqlQuery q(m_server->db());
    // QVariantMap iterates in sorted key order, and this loop and the binding loop below walk the
    // same map. Each column name therefore meets its own value.
    for (auto it = columns.cbegin(); it != columns.cend(); ++it) {
        names << it.key();
        marks << QStringLiteral("?");
    }
    // One "?" per column, so an empty map would produce an invalid INSERT with no columns.
    q.prepare(QStringLiteral("INSERT INTO Files (%1) VALUES (%2)").arg(names.join(u','), marks.join(u',')));
    for (auto it = columns.cbegin(); it != columns.cend(); ++it)
        q.addBindValue(it.value());
    if (!q.exec())
        qFatal("fixture file %s not inserted", qPrintable(key));
    // The id is the autoincrement key of the new row.
    const int id = q.lastInsertId().toInt();
    // m_keys lets list(), scanned() and indexed() turn answered ids back into names. An unknown id
    // shows as "?".
    m_keys.insert(id, key);
    m_ids.insert(key, id);
    return id;
}

void TestServerFileList::initTestCase()
{
    // All fixtures are written before start(), and the sessions log in after it. The d-files of
    // business D are the only fixtures added later.
    m_server = std::make_unique<TestServer>();
    TestServer &s = *m_server;
    m_nsA = s.addBusiness(QStringLiteral("Торговля"));
    m_nsB = s.addBusiness(QStringLiteral("Строительство"));
    // root is the administrator and is granted no business list. The administrator rows below
    // still reach business A and other users' data.
    s.addUser(QStringLiteral("root"), QStringLiteral("root-password"), true);
    // ivanov and petrov are both granted only business A, so any request for business B is
    // refused.
    m_ivanovId = s.addUser(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"), false, {m_nsA});
    m_petrovId = s.addUser(QStringLiteral("petrov"), QStringLiteral("petrov-password"), false, {m_nsA});

    // The holding has no roles. It becomes alfa's parent, and that is where alfa's "CAName"
    // (affiliation) and SellerCAName in record() come from.
    const int holding = entry(250, QStringLiteral("Холдинг Север"), m_nsA);
    // The role flags drive the isSellerStr/isBayerStr rows: alfa sells, beta buys, quote does
    // both, gamma does neither and is deleted. gamma is also why only f6, whose seller it is,
    // comes back for isUsedStr = 'Нет'.
    m_alfa = entry(300, QStringLiteral("ООО Альфа"), m_nsA, holding, true, false);
    m_beta = entry(300, QStringLiteral("ИП Бета"), m_nsA, {}, false, true);
    // The apostrophe in this name exercises the doubled quote in the literal of the "counterparty
    // name with a quote" row.
    m_quote = entry(300, QStringLiteral("ООО Д'Артаньян"), m_nsA, {}, true, true);
    m_gamma = entry(300, QStringLiteral("ЗАО Гамма"), m_nsA, {}, false, false, true);
    // Same name as alfa but in business B, so the name condition must not bring back fB.
    const int lutik = entry(300, QStringLiteral("ООО Альфа"), m_nsB); // same name, other business
    // These three entries are only ever used as values of the id_WorkType columns. Their names are
    // what the kind-of-activity texts match, exactly and with case.
    m_audit = entry(200, QStringLiteral("Аудит"), m_nsA);
    m_consult = entry(200, QStringLiteral("Консалтинг"), m_nsA);
    m_logist = entry(200, QStringLiteral(" Логистика"), m_nsA); // a leading blank is part of the name

    // Dates and Latin texts are written as text. The dates are ISO strings, which SQLite compares
    // in order.
    auto at = [](const char *t) { return QString::fromLatin1(t); };
    // DateCreate sets the list order, newest first. f3 and f4 share one DateCreate, so f4, which
    // has the higher id, comes first.
    file(QStringLiteral("f1"), {{"id_NS", m_nsA}, {"DateCreate", at("2026-01-01T10:00:00")}, {"id_Seller", m_alfa},
                                {"id_Bayer", m_beta}, {"DocDate", at("2026-03-15T00:00:00")}, {"id_WorkType", m_audit},
                                {"id_WorkType2", m_consult}, {"Comment", QStringLiteral("Договор поставки")}});
    file(QStringLiteral("f2"), {{"id_NS", m_nsA}, {"DateCreate", at("2026-01-02T10:00:00")}, {"id_Seller", m_quote},
                                {"id_Bayer", m_alfa}, {"DocDate", at("2026-03-31T00:00:00")},
                                {"id_WorkType3", m_audit}, {"EmailFrom", at("boss@alfa.ru")}});
    // f3 has a seller but no buyer and no DocDate. Its "A_1" and "100%" are the only fixture texts
    // holding '_' and '%'.
    file(QStringLiteral("f3"), {{"id_NS", m_nsA}, {"DateCreate", at("2026-01-03T10:00:00")}, {"id_Seller", m_alfa},
                                {"DocNum", at("A_1")}, {"Comment", QStringLiteral("Счёт, 100% предоплата")}});
    // f4 has a buyer but no seller. Its backslash Comment and quoted Subj are the only fixture
    // texts holding '\' and an apostrophe.
    file(QStringLiteral("f4"), {{"id_NS", m_nsA}, {"DateCreate", at("2026-01-03T10:00:00")}, {"id_Bayer", m_beta},
                                {"DocDate", at("2026-02-10T00:00:00")}, {"Comment", at("C:\\docs")},
                                {"Subj", QStringLiteral("Письмо 'важное'")}});
    // Deleted, so it must never appear even though it matches the buffer, audit, beta, alfa and
    // "Договор" rows.
    file(QStringLiteral("f5"), {{"id_NS", m_nsA}, {"DateCreate", at("2026-01-05T10:00:00")}, {"id_Seller", m_alfa},
                                {"id_Bayer", m_beta}, {"DocDate", at("2026-03-01T00:00:00")}, {"id_WorkType", m_audit},
                                {"Comment", QStringLiteral("Договор удалён")}, {"Deleted", 1}});
    // Its seller is the deleted gamma entry. Its fifth kind of activity is the name with a leading
    // blank, and FileInfo is in upper case for the case-insensitive search.
    file(QStringLiteral("f6"), {{"id_NS", m_nsA}, {"DateCreate", at("2026-01-06T10:00:00")}, {"id_Seller", m_gamma},
                                {"id_Bayer", m_beta}, {"DocDate", at("2026-04-01T00:00:00")},
                                {"id_WorkType5", m_logist}, {"FileInfo", QStringLiteral("Скан ПОДПИСАН")}});
    file(QStringLiteral("fB"), {{"id_NS", m_nsB}, {"DateCreate", at("2026-01-07T10:00:00")}, {"id_Seller", lutik},
                                {"Comment", QStringLiteral("Договор стройки")}});

    // Business C holds only the search fixtures m1 to m6. Every m-file carries the same DateCreate
    // because the search checks sort their keys and never look at the list order.
    m_nsC = s.addBusiness(QStringLiteral("Поиск"));
    const QString created = at("2026-02-01T10:00:00");
    file(QStringLiteral("m1"), {{"id_NS", m_nsC}, {"DateCreate", created}, {"DocNum", at("D-15/26")},
                                {"Comment", QStringLiteral("Договор ПОСТАВКИ «Север» №15")}});
    file(QStringLiteral("m2"), {{"id_NS", m_nsC}, {"DateCreate", created}, {"EmailFrom", at("Buh@Firma.RU")},
                                {"Subj", QStringLiteral("Re: счёт, 50% предоплата")}});
    file(QStringLiteral("m3"), {{"id_NS", m_nsC}, {"DateCreate", created},
                                {"CalcName", QStringLiteral("ООО \"Кавычки\" и ёлка_1")},
                                {"OrigName", at("C:\\path\\file_1.pdf")}});
    // Deleted, so the list never answers m4, but scanned() and indexed() still find it.
    file(QStringLiteral("m4"), {{"id_NS", m_nsC}, {"DateCreate", created}, {"FileInfo", QStringLiteral("ПОСТАВКА")},
                                {"Deleted", 1}});
    file(QStringLiteral("m5"), {{"id_NS", m_nsC}, {"DateCreate", created}, {"EmailName", QStringLiteral("Пётр Ёлкин")},
                                {"EmailTo", at("a_b@x.ru")}});
    // "ab" is too short for a trigram, which lets the two-character searches prove that the list
    // scans the table for them.
    file(QStringLiteral("m6"), {{"id_NS", m_nsC}, {"DateCreate", created}, {"DocNum", at("ab")}});

    QSqlQuery q(s.db());
    // The buffer holds f1, f3 and the deleted f5 for ivanov, f2 for petrov.
    QVERIFY(q.exec(QStringLiteral("INSERT INTO VX_Buff (id_User, id_File) VALUES (%1, %2), (%1, %3), (%1, %4), (%5, %6)")
                       .arg(m_ivanovId)
                       .arg(m_ids["f1"])
                       .arg(m_ids["f3"])
                       .arg(m_ids["f5"])
                       .arg(m_petrovId)
                       .arg(m_ids["f2"])));

    // Started only after the fixtures are written, so every session sees them from its first
    // request.
    s.start();
    m_ivanov = s.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    m_petrov = s.login(QStringLiteral("petrov"), QStringLiteral("petrov-password"));
    m_admin = s.login(QStringLiteral("root"), QStringLiteral("root-password"));
}

void TestServerFileList::cleanupTestCase()
{
    // Sessions close before the server they are connected to goes away.
    m_ivanov.reset();
    m_petrov.reset();
    m_admin.reset();
    m_server.reset();
}

// Every parameter Null, as a caller that fills only some of them begins.
Params TestServerFileList::base(int ns) const
{
    // The order matters: other methods index p[1] for "@id_User", p[2] for "@ID_NS", p[3] for
    // "@ExtSQL" and p[4] for "@Comment".
    Params p;
    for (const char *name : {"@RETURN_VALUE", "@id_User", "@ID_NS", "@ExtSQL", "@Comment", "@FileInfo", "@DocSumm",
                             "@id_Crn", "@DateFrom", "@DateTo", "@OnlyNAN", "@CAIDList"})
        p.append({QString::fromLatin1(name), QVariant()});
    p[1].second = m_ivanovId;
    // -1 is the default that selects business A. Other business values, including the invalid
    // ones, are set through conditions' data.
    p[2].second = ns == -1 ? m_nsA : ns;
    return p;
}

QStringList TestServerFileList::list(TSocketConnection &conn, const Params &params, QList<QVariantList> *rows,
                                     QList<wire::FieldDesc> *fields)
{
    // Collects every answered row and the field descriptions of the answer.
    wire::VariantRowsSink sink;
    conn.ReadProvider(QStringLiteral("dsFileList"), params, sink);
    QStringList keys;
    for (const QVariantList &r : sink.rows)
        keys << m_keys.value(r.at(0).toInt(), QStringLiteral("?"));
    if (rows)
        *rows = sink.rows;
    if (fields)
        *fields = sink.fieldList;
    return keys;
}

void TestServerFileList::conditions_data()
{
    QTest::addColumn<QVariantMap>("set"); // parameters over base(); "@ID_NS" may be replaced
    QTest::addColumn<QStringList>("files"); // in the order of the answer

    // f5 is absent because it is deleted, and fB because it belongs to business B.
    const QStringList all{"f6", "f4", "f3", "f2", "f1"}; // newest entry first, then the higher id
    QTest::newRow("live files of the business") << QVariantMap{} << all;
    // A missing or unknown business is not an error for the list. It simply answers nothing.
    QTest::newRow("no business: Null") << QVariantMap{{"@ID_NS", QVariant()}} << QStringList();
    QTest::newRow("no business: -666") << QVariantMap{{"@ID_NS", -666}} << QStringList();
    QTest::newRow("no business: 0") << QVariantMap{{"@ID_NS", 0}} << QStringList();
    // These three parameters are accepted and do not narrow the answer, and an empty "@ExtSQL"
    // counts as no condition.
    QTest::newRow("ignored parameters")
        << QVariantMap{{"@FileInfo", "x"}, {"@DocSumm", 12.5}, {"@id_Crn", 77}, {"@ExtSQL", ""}} << all;
    QTest::newRow("blanks only: no condition") << QVariantMap{{"@ExtSQL", "  \r\n"}} << all;

    // ivanov's buffer holds f1, f3 and f5. f5 is deleted, which leaves f3 and f1.
    QTest::newRow("buffer") << QVariantMap{{"@ExtSQL", bufferText(m_ivanovId)}} << QStringList{"f3", "f1"};
    // Audit is in slot 1 of f1 and slot 3 of f2. f5 also has it but is deleted.
    QTest::newRow("kind of activity") << QVariantMap{{"@ExtSQL", workTypeText(QStringLiteral("Аудит"))}}
                                      << QStringList{"f2", "f1"};
    QTest::newRow("kind of activity, leading blank kept")
        << QVariantMap{{"@ExtSQL", workTypeText(QStringLiteral(" Логистика"))}} << QStringList{"f6"};
    QTest::newRow("kind of activity, without the blank")
        << QVariantMap{{"@ExtSQL", workTypeText(QStringLiteral("Логистика"))}} << QStringList();
    // Kind-of-activity names compare exactly, case included, unlike the "@Comment" search below.
    QTest::newRow("kind of activity, other case") << QVariantMap{{"@ExtSQL", workTypeText(QStringLiteral("аудит"))}}
                                                  << QStringList();
    // alfa is a party of f1, f2 and f3. The entry with the same name in business B adds nothing.
    QTest::newRow("counterparty name") << QVariantMap{{"@ExtSQL", fieldText("ObjName", "'ООО Альфа'")}}
                                       << QStringList{"f3", "f2", "f1"};
    QTest::newRow("counterparty name with a quote")
        << QVariantMap{{"@ExtSQL", fieldText("ObjName", "'ООО Д''Артаньян'")}} << QStringList{"f2"};
    QTest::newRow("affiliation") << QVariantMap{{"@ExtSQL", fieldText("CAName", "'Холдинг Север'")}}
                                 << QStringList{"f3", "f2", "f1"};
    // gamma is the only deleted counterparty, and f6 is the only live file where it is a party.
    QTest::newRow("not active") << QVariantMap{{"@ExtSQL", fieldText("isUsedStr", "'Нет'")}} << QStringList{"f6"};
    // The field name matches whatever its case, while the value 'Да' is compared as given.
    QTest::newRow("seller role, field name in other case")
        << QVariantMap{{"@ExtSQL", fieldText("ISSELLERSTR", "'Да'")}} << QStringList{"f3", "f2", "f1"};
    // beta is the buyer of f1, f4 and f6, and quote, which has the buyer flag, sells f2. f3 comes
    // back for neither.
    QTest::newRow("buyer role") << QVariantMap{{"@ExtSQL", fieldText("isBayerStr", "'Да'")}}
                                << QStringList{"f6", "f4", "f2", "f1"};
    // An integer compared with a text field finds nothing and is not refused.
    QTest::newRow("integer value") << QVariantMap{{"@ExtSQL", fieldText("ObjName", "12")}} << QStringList();
    QTest::newRow("counterparty link") << QVariantMap{{"@ExtSQL", linkText(m_beta, m_alfa)}} << QStringList{"f1"};
    // The other direction of the link: alfa is the buyer and quote the seller of f2.
    QTest::newRow("counterparty link, other way") << QVariantMap{{"@ExtSQL", linkText(m_alfa, m_quote)}}
                                                  << QStringList{"f2"};
    // alfa is a party to f1 (audit in slot 1) and f2 (audit in slot 3).
    QTest::newRow("kind-of-activity link") << QVariantMap{{"@ExtSQL", workTypeLinkText(m_alfa, m_audit)}}
                                           << QStringList{"f2", "f1"};
    // consult appears only in f1, where quote is not a party.
    QTest::newRow("kind-of-activity link, other party")
        << QVariantMap{{"@ExtSQL", workTypeLinkText(m_quote, m_consult)}} << QStringList();

    // An id in the list matches either role: quote sells f2 and gamma sells f6.
    QTest::newRow("counterparty ids") << QVariantMap{{"@CAIDList", QStringLiteral("%1,%2").arg(m_quote).arg(m_gamma)}}
                                      << QStringList{"f6", "f2"};
    QTest::newRow("one counterparty id") << QVariantMap{{"@CAIDList", QString::number(m_beta)}}
                                         << QStringList{"f6", "f4", "f1"};
    // Empty text means no filter. Well-formed ids that match nothing, including a negative one,
    // give an empty answer rather than a refusal.
    QTest::newRow("counterparty ids: empty text") << QVariantMap{{"@CAIDList", ""}} << all;
    QTest::newRow("counterparty ids: unknown id") << QVariantMap{{"@CAIDList", "999999,-5"}} << QStringList();

    // f3 and f4 are the only live files missing a seller or a buyer.
    QTest::newRow("undetermined") << QVariantMap{{"@OnlyNAN", true}} << QStringList{"f4", "f3"};
    QTest::newRow("not undetermined") << QVariantMap{{"@OnlyNAN", false}} << all;
    // The lower bound is inclusive and the upper one exclusive. f6, dated exactly at DateTo, is
    // left out, while f1 and f2 fall inside. f3 has no DocDate and so never matches a bound.
    QTest::newRow("period") << QVariantMap{{"@DateFrom", day(2026, 3, 1)}, {"@DateTo", day(2026, 4, 1)}}
                            << QStringList{"f2", "f1"};
    // f2, dated exactly at DateFrom, is kept, along with the later f6.
    QTest::newRow("period from") << QVariantMap{{"@DateFrom", day(2026, 3, 31)}} << QStringList{"f6", "f2"};
    // f1, dated exactly at DateTo, is excluded, which leaves f4.
    QTest::newRow("period to") << QVariantMap{{"@DateTo", day(2026, 3, 15)}} << QStringList{"f4"};

    // The search folds Cyrillic case. Of the "Договор" comments, f5 is deleted and fB is in
    // business B, so only f1 remains.
    QTest::newRow("search, Cyrillic other case") << QVariantMap{{"@Comment", "дОГОВОР"}} << QStringList{"f1"};
    QTest::newRow("search in the file information") << QVariantMap{{"@Comment", "подписан"}} << QStringList{"f6"};
    // The search also covers the sender address, not only Comment.
    QTest::newRow("search in the sender") << QVariantMap{{"@Comment", "ALFA.RU"}} << QStringList{"f2"};
    QTest::newRow("search, Latin other case") << QVariantMap{{"@Comment", "a_1"}} << QStringList{"f3"};
    // '%' and '_' are plain characters, not wildcards. Each finds only the one file that holds it
    // literally.
    QTest::newRow("search: %") << QVariantMap{{"@Comment", "%"}} << QStringList{"f3"};
    QTest::newRow("search: _") << QVariantMap{{"@Comment", "_"}} << QStringList{"f3"};
    // An apostrophe and a backslash must reach the search as text. Only f4 holds each of them.
    QTest::newRow("search: '") << QVariantMap{{"@Comment", "'"}} << QStringList{"f4"};
    QTest::newRow("search: backslash") << QVariantMap{{"@Comment", "\\"}} << QStringList{"f4"};
    QTest::newRow("search: empty text") << QVariantMap{{"@Comment", ""}} << all;

    // The answer is the intersection of all filters: name alfa gives f1, f2 and f3; undetermined
    // gives f3 and f4; "100%" gives f3; alfa's id gives f1, f2 and f3. Only f3 is common to all.
    QTest::newRow("all together")
        << QVariantMap{{"@ExtSQL", fieldText("ObjName", "'ООО Альфа'")}, {"@OnlyNAN", true}, {"@Comment", "100%"},
                       {"@CAIDList", QString::number(m_alfa)}}
        << QStringList{"f3"};
    // The buffer gives f3 and f1. A DateFrom drops f3, which has no DocDate, and leaves f1.
    QTest::newRow("together, nothing left")
        << QVariantMap{{"@ExtSQL", bufferText(m_ivanovId)}, {"@DateFrom", day(2026, 1, 1)}} << QStringList{"f1"};
}

void TestServerFileList::conditions()
{
    QFETCH(QVariantMap, set);
    QFETCH(QStringList, files);
    Params p = base();
    // The names in the data are matched to base()'s names without regard to case.
    for (auto it = set.cbegin(); it != set.cend(); ++it) {
        bool found = false;
        for (auto &e : p)
            if (e.first.compare(it.key(), Qt::CaseInsensitive) == 0) {
                e.second = it.value();
                found = true;
            }
        // Catches a parameter name misspelled in the data instead of silently ignoring it.
        QVERIFY(found);
    }
    QCOMPARE(list(*m_ivanov, p), files);
}

void TestServerFileList::record()
{
    QList<QVariantList> rows;
    QList<wire::FieldDesc> fields;
    // The administrator sees business A through the default parameters.
    list(*m_admin, base(), &rows, &fields);
    // The count of fields the server sends, not counting a field the client appends.
    QCOMPARE(fields.size(), 93); // the client adds DC2 of its own
    QCOMPARE(rows.size(), 5);
    auto column = [&](const char *name) {
        for (qsizetype i = 0; i < fields.size(); ++i)
            if (fields[i].name == QLatin1String(name))
                return int(i);
        qFatal("no field %s", name);
    };
    // The list is ordered newest first, so the last row is the oldest fixture, f1.
    const QVariantList &f1 = rows.last();
    QCOMPARE(m_keys.value(f1.at(0).toInt()), QStringLiteral("f1"));
    // Kinds of activity are joined with ';' in slot order: slot 1 (Аудит), then slot 2
    // (Консалтинг).
    QCOMPARE(f1.at(column("WorkTypeName")).toString(), QStringLiteral("Аудит;Консалтинг"));
    QCOMPARE(f1.at(column("SellerName")).toString(), QStringLiteral("ООО Альфа"));
    QCOMPARE(f1.at(column("SellerCAName")).toString(), QStringLiteral("Холдинг Север"));
    QCOMPARE(f1.at(column("DateCreate")).toDateTime(), QDateTime(QDate(2026, 1, 1), QTime(10, 0)));
    // Row 2 in the order f6, f4, f3, f2, f1 is f3.
    QVERIFY(rows.at(2).at(column("WorkTypeName")).isNull()); // f3 has no kind of activity
    // "@id_User" Null is the session's user.
    Params p = base();
    // A Null "@id_User" makes petrov's session list his own files, which are the same five files
    // of business A.
    p[1].second = QVariant();
    QCOMPARE(list(*m_petrov, p).size(), 5);
}

void TestServerFileList::refusedConditions_data()
{
    QTest::addColumn<QString>("param");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("error");

    const QString name = fieldText("ObjName", "'ООО Альфа'");
    // The ';' is the very first character, position 1.
    QTest::newRow("drop table") << "@ExtSQL" << QVariant("; DROP TABLE Files")
                                << kExt + QStringLiteral("недопустимый символ «;» в позиции 1");
    // name.size() + 1 is the added blank, so the first '-' sits at name.size() + 2.
    QTest::newRow("comment") << "@ExtSQL" << QVariant(name + QStringLiteral(" --"))
                             << kExt + QStringLiteral("недопустимый символ «-» в позиции %1").arg(name.size() + 2);
    // After "AND " (four characters) the parser stops at position 5. It expects the first token of
    // one of its forms, which it reports as id_File.
    QTest::newRow("AND 1=1") << "@ExtSQL" << QVariant("AND 1=1")
                             << kExt + QStringLiteral("в позиции 5 ожидалось «id_File»");
    // The buffer form ends at its own length. The blank takes the next position, so the stray text
    // begins at size + 2.
    QTest::newRow("OR 1=1 after a form") << "@ExtSQL" << QVariant(bufferText(m_ivanovId) + QStringLiteral(" OR 1=1"))
                                         << kExt + QStringLiteral("лишний текст в позиции %1")
                                                       .arg(bufferText(m_ivanovId).size() + 2);
    QTest::newRow("OR 1=1 alone") << "@ExtSQL" << QVariant("OR 1=1")
                                  << kExt + QStringLiteral("в позиции 1 ожидалось «AND»");
    // Positions in the refusals count characters from 1.
    auto at = [](const QString &text, const QString &what, bool last = false) {
        // indexOf is 0-based, hence the + 1. A text that is not found would give position 0.
        return (last ? text.lastIndexOf(what) : text.indexOf(what)) + 1;
    };
    // A name that is not in the counterparty field set is refused by name, with its position.
    const QString unknown = fieldText("PasswordHash", "'x'");
    QTest::newRow("unknown column") << "@ExtSQL" << QVariant(unknown)
                                    << kExt + QStringLiteral("неизвестное поле «PasswordHash» в позиции %1")
                                                  .arg(at(unknown, "PasswordHash"));
    // WorkType is not one of the counterparty fields this form accepts, so it counts as unknown.
    const QString otherList = fieldText("WorkType", "'Аудит'");
    QTest::newRow("column of another list") << "@ExtSQL" << QVariant(otherList)
                                            << kExt + QStringLiteral("неизвестное поле «WorkType» в позиции %1")
                                                          .arg(at(otherList, "WorkType"));
    QString otherTable = name;
    // Both halves now name Users. The refusal points at the first one, where VW_CA was expected.
    otherTable.replace(QStringLiteral("VW_CA"), QStringLiteral("Users"));
    QTest::newRow("another table") << "@ExtSQL" << QVariant(otherTable)
                                   << kExt + QStringLiteral("в позиции %1 ожидалось «VW_CA»").arg(at(otherTable, "Users"));
    // The text parses, but the id check refuses it with kOtherUser rather than with a parser
    // reason.
    QTest::newRow("another user's buffer") << "@ExtSQL" << QVariant(bufferText(m_petrovId)) << kOtherUser;
    const QString unequal = kExt + QStringLiteral("значение в позиции %1 не совпадает с тем же значением в позиции %2");
    const QString halves = QStringLiteral("AND (id_Seller in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE ObjName = 'А')"
                                          "OR id_Bayer in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE ObjName = 'Б'))");
    // The message names the later, differing value first and the first value second.
    QTest::newRow("unequal halves") << "@ExtSQL" << QVariant(halves)
                                    << unequal.arg(at(halves, "'Б'")).arg(at(halves, "'А'"));
    const QString fieldsDiffer = QStringLiteral("AND (id_Seller in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE ObjName = 'А')"
                                                "OR id_Bayer in (SELECT id_Obj FROM VW_CA (NOLOCK) WHERE CAName = 'А'))");
    QTest::newRow("unequal fields") << "@ExtSQL" << QVariant(fieldsDiffer)
                                    << unequal.arg(at(fieldsDiffer, "CAName")).arg(at(fieldsDiffer, "ObjName"));
    QString fifth = workTypeText(QStringLiteral("Аудит"));
    // Only the fifth copy changes, by one Latin letter. The first quote in the text opens the
    // first copy, so it is the reference position.
    fifth.replace(fifth.lastIndexOf(QStringLiteral("Аудит")), 5, QStringLiteral("Аудиt"));
    QTest::newRow("unequal repeated value") << "@ExtSQL" << QVariant(fifth)
                                            << unequal.arg(at(fifth, "'Аудиt'")).arg(at(fifth, "'"));
    QString link = workTypeLinkText(5, 12);
    // In workTypeLinkText(5, 12) the last "= 5" belongs to id_Seller. It now says 6 while id_Bayer
    // still says 5.
    link.replace(link.lastIndexOf(QStringLiteral("= 5")), 3, QStringLiteral("= 6"));
    // The digit stands two characters after the '=' that at() finds.
    QTest::newRow("unequal link ids") << "@ExtSQL" << QVariant(link)
                                      << unequal.arg(at(link, "= 6") + 2).arg(at(link, "= 5") + 2);
    QTest::newRow("unterminated text") << "@ExtSQL" << QVariant(QStringLiteral("AND (WorkTypeName1 = 'Аудит"))
                                       << kExt + QStringLiteral("не закрыта кавычка, открытая в позиции 22");
    // The user id is the only '0' in bufferText(0), so it becomes 2147483648, one above the
    // largest 32-bit int.
    const QString big = bufferText(0).replace(u'0', QStringLiteral("2147483648"));
    QTest::newRow("integer beyond 32 bits") << "@ExtSQL" << QVariant(big)
                                            << kExt + QStringLiteral("число 2147483648 в позиции %1 вне допустимого диапазона")
                                                          .arg(at(big, "2147483648"));
    QTest::newRow("a form twice") << "@ExtSQL" << QVariant(bufferText(m_ivanovId) + bufferText(m_ivanovId))
                                  << kExt + QStringLiteral("лишний текст в позиции %1").arg(bufferText(m_ivanovId).size() + 1);
    QTest::newRow("trailing text") << "@ExtSQL" << QVariant(name + QStringLiteral(" x"))
                                   << kExt + QStringLiteral("лишний текст в позиции %1").arg(name.size() + 2);
    // Dropping the closing parenthesis makes the text end early, and the parser reports what it
    // still expected at the end.
    QTest::newRow("cut short") << "@ExtSQL" << QVariant(name.left(name.size() - 1))
                               << kExt + QStringLiteral("условие обрывается, в конце ожидалось «)»");
    // Trailing blanks count toward the limit, so a valid condition padded past 8192 characters is
    // refused.
    QTest::newRow("too long") << "@ExtSQL" << QVariant(name + QString(8192, u' '))
                              << kExt + QStringLiteral("текст длиннее 8192 символов");
    QTest::newRow("not a text") << "@ExtSQL" << QVariant(5) << QStringLiteral("Неверное значение параметра @ExtSQL");

    // An id list must be comma-separated decimal 32-bit integers, with no blanks, no empty items,
    // no '+', no fractions and no quotes. A leading '-' is allowed, as the "unknown id" row above
    // shows.
    for (const char *bad : {"1;DROP", "1 OR 1=1", "1,,2", "1,", " 1", ",1", "1 ", "+1", "2147483648", "1.5", "'1'"})
        QTest::newRow(qPrintable(QStringLiteral("id list \"%1\"").arg(QLatin1String(bad))))
            << "@CAIDList" << QVariant(QString::fromLatin1(bad)) << kBadCAList;
    QString many;
    // 100,001 ids, one over the limit, each otherwise well-formed, so only the count can cause the
    // refusal.
    for (int i = 1; i <= 100001; ++i)
        many += QString::number(i) + u',';
    many.chop(1);
    QTest::newRow("id list of 100,001") << "@CAIDList" << QVariant(many)
                                        << QStringLiteral("В параметре @CAIDList больше 100000 кодов");
    // One character over the limit. Each 'ж' is a single UTF-16 unit.
    QTest::newRow("search text too long") << "@Comment" << QVariant(QString(8193, u'ж'))
                                          << QStringLiteral("Текст поиска длиннее 8192 символов");
}

QList<QPair<QString, int>> TestServerFileList::counts()
{
    QList<QPair<QString, int>> out;
    QSqlQuery t(m_server->db());
    // Every table in sqlite_master, in name order, so two snapshots can be compared list to list.
    if (!t.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")))
        qFatal("tables not read");
    while (t.next()) {
        QSqlQuery c(m_server->db());
        // The table name is double-quoted in case it is not a plain identifier.
        if (!c.exec(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(t.value(0).toString())) || !c.next())
            qFatal("table not counted");
        out.append({t.value(0).toString(), c.value(0).toInt()});
    }
    return out;
}

void TestServerFileList::refusedConditions()
{
    QFETCH(QString, param);
    QFETCH(QVariant, value);
    QFETCH(QString, error);
    // Taken before the call, so any write by a refused call shows up as a changed count.
    const auto before = counts();
    Params p = base();
    // Unlike conditions(), the parameter name here must match exactly.
    for (auto &e : p)
        if (e.first == param)
            e.second = value;
    // A refused request must arrive as EServerError carrying the exact message. Any answer fails
    // the row.
    try {
        list(*m_ivanov, p);
        QFAIL("the list was answered");
    } catch (const EServerError &e) {
        QCOMPARE(e.Message(), error);
    }
    QCOMPARE(counts(), before);
    // The session goes on.
    QCOMPARE(list(*m_ivanov, base()).size(), 5);
}

void TestServerFileList::access_data()
{
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariantList>("args"); // a provider's: "@id_User", "@ID_NS", "@ExtSQL"
    QTest::addColumn<QString>("error");     // empty: answered

    // f1 is in business A and fB in business B, which ivanov lacks.
    const int f1 = m_ids["f1"], fB = m_ids["fB"];
    QTest::newRow("list of a business not granted")
        << "ivanov" << "dsFileList" << QVariantList{m_ivanovId, m_nsB, QVariant()} << kNoBusiness;
    QTest::newRow("list for another user") << "ivanov" << "dsFileList" << QVariantList{m_petrovId, m_nsA, QVariant()}
                                           << kOtherUser;
    // petrov's buffer holds f2, and the administrator may read it for him. access() expects
    // exactly f2.
    QTest::newRow("another user's buffer, administrator")
        << "root" << "dsFileList" << QVariantList{m_petrovId, m_nsA, bufferText(m_petrovId)} << QString();
    QTest::newRow("mark a file of a business not granted")
        << "ivanov" << "VX_FileSetRead" << QVariantList{fB, m_ivanovId} << kNoBusiness;
    QTest::newRow("mark for another user") << "ivanov" << "VX_FileSetRead" << QVariantList{f1, m_petrovId}
                                           << kOtherUser;
    QTest::newRow("delete a file of a business not granted") << "ivanov" << "FileDel" << QVariantList{fB}
                                                             << kNoBusiness;
    // Each bad id is tried both for marking and for deleting.
    for (const QVariant &id : {QVariant(), QVariant(0), QVariant(-1), QVariant(999999)}) {
        const QString n = id.isNull() ? QStringLiteral("Null") : id.toString();
        QTest::newRow(qPrintable("mark file " + n)) << "ivanov" << "VX_FileSetRead" << QVariantList{id, QVariant()}
                                                    << kFileNotFound;
        QTest::newRow(qPrintable("delete file " + n)) << "ivanov" << "FileDel" << QVariantList{id} << kFileNotFound;
    }
    QTest::newRow("mark a deleted file") << "ivanov" << "VX_FileSetRead" << QVariantList{m_ids["f5"], QVariant()}
                                         << kFileNotFound;
    // Deleting an already deleted file is not an error.
    QTest::newRow("delete a deleted file") << "ivanov" << "FileDel" << QVariantList{m_ids["f5"]} << QString();
}

void TestServerFileList::access()
{
    QFETCH(QString, who);
    QFETCH(QString, name);
    QFETCH(QVariantList, args);
    QFETCH(QString, error);
    // Every row that is not run as root uses ivanov's session.
    TSocketConnection &conn = who == QLatin1String("root") ? *m_admin : *m_ivanov;
    const auto before = counts();
    QString seen;
    try {
        if (name == QLatin1String("dsFileList")) {
            Params p = base();
            p[1].second = args.at(0);
            p[2].second = args.at(1);
            p[3].second = args.at(2);
            // The only dsFileList row expected to succeed is the administrator's petrov-buffer
            // row.
            QCOMPARE(list(conn, p), QStringList{"f2"});
        } else {
            // The arguments go positionally to the procedure, with Null standing for the session's
            // user.
            conn.Call(name, args);
        }
    } catch (const EServerError &e) {
        seen = e.Message();
    }
    QCOMPARE(seen, error);
    // Counts are compared only for refused calls, to show that nothing was written before the
    // refusal.
    if (!error.isEmpty())
        QCOMPARE(counts(), before);
}

void TestServerFileList::setRead()
{
    const int f1 = m_ids["f1"], f2 = m_ids["f2"];
    // Reads the xVers column for every file listed in business A for the given user. xVers holds 1
    // once that user has marked the file.
    auto xVers = [&](TSocketConnection &conn, int user) {
        QList<QVariantList> rows;
        QList<wire::FieldDesc> fields;
        Params p = base();
        p[1].second = user;
        list(conn, p, &rows, &fields);
        int col = -1;
        for (qsizetype i = 0; i < fields.size(); ++i)
            if (fields[i].name == QLatin1String("xVers"))
                col = int(i);
        // Keyed by fixture name. A file that is not listed reads as 0 through value().
        QMap<QString, int> marks;
        for (const QVariantList &r : rows)
            marks.insert(m_keys.value(r.at(0).toInt()), r.at(col).toInt());
        return marks;
    };
    auto readDate = [&](int file, int user) {
        QSqlQuery q(m_server->db());
        q.prepare(QStringLiteral("SELECT ReadDate FROM FileRead WHERE id_File = ? AND id_User = ?"));
        q.addBindValue(file);
        q.addBindValue(user);
        // An empty string means the user has no read row for that file.
        return q.exec() && q.next() ? q.value(0).toString() : QString();
    };

    // Assumes no earlier slot marked f1. In the access rows every VX_FileSetRead call is refused.
    QCOMPARE(xVers(*m_ivanov, m_ivanovId).value("f1"), 0);
    // A successful mark answers Null.
    QVERIFY(m_ivanov->Call(QStringLiteral("VX_FileSetRead"), {f1, m_ivanovId}).isNull());
    QCOMPARE(xVers(*m_ivanov, m_ivanovId).value("f1"), 1);
    QCOMPARE(xVers(*m_petrov, m_petrovId).value("f1"), 0);
    // Marks belong to the user, not the session: the administrator reading for petrov still sees
    // f1 unread.
    QCOMPARE(xVers(*m_admin, m_petrovId).value("f1"), 0);
    const QString first = readDate(f1, m_ivanovId);
    QVERIFY(!first.isEmpty());

    // A second mark changes nothing.
    QTest::qWait(5);
    m_ivanov->Call(QStringLiteral("VX_FileSetRead"), {f1, m_ivanovId});
    QCOMPARE(readDate(f1, m_ivanovId), first);

    // Null is the session's user; an administrator may mark for another user.
    m_petrov->Call(QStringLiteral("VX_FileSetRead"), {f2, QVariant()});
    // The administrator marks f1 on petrov's behalf.
    m_admin->Call(QStringLiteral("VX_FileSetRead"), {f1, m_petrovId});
    const auto petrov = xVers(*m_petrov, m_petrovId);
    QCOMPARE(petrov.value("f1"), 1);
    QCOMPARE(petrov.value("f2"), 1);
    // petrov's mark on f2 does not leak to ivanov.
    QCOMPARE(xVers(*m_ivanov, m_ivanovId).value("f2"), 0);
}

void TestServerFileList::softDelete()
{
    QSqlQuery q(m_server->db());
    // The file starts with petrov as id_User_L. After deletion that column should name ivanov, who
    // deletes it.
    const int f = file(QStringLiteral("doomed"), {{"id_NS", m_nsA}, {"DateCreate", QStringLiteral("2026-02-01T00:00:00")},
                                                   {"id_User_L", m_petrovId}});
    // One content chunk, to show that a soft delete keeps the content.
    QVERIFY(q.exec(QStringLiteral("INSERT INTO FileChunks (id_File, ChunkNo, Data) VALUES (%1, 0, x'0102')").arg(f)));
    m_ivanov->Call(QStringLiteral("VX_BuffAdd"), {f, true});
    m_ivanov->Call(QStringLiteral("VX_FileSetRead"), {f, QVariant()});
    // ivanov's buffer count while the file is live.
    const int inBuffer = m_ivanov->Call(QStringLiteral("VX_BuffCnt")).toInt();
    QVERIFY(list(*m_ivanov, base()).contains("doomed"));

    QVERIFY(m_ivanov->Call(QStringLiteral("FileDel"), {f}).isNull());
    // Once deleted, the file is hidden from every session, the administrator's included.
    QVERIFY(!list(*m_ivanov, base()).contains("doomed"));
    QVERIFY(!list(*m_admin, base()).contains("doomed"));
    // The count drops by one although the buffer row stays, so the count leaves deleted files out.
    QCOMPARE(m_ivanov->Call(QStringLiteral("VX_BuffCnt")).toInt(), inBuffer - 1);

    QVERIFY(q.exec(QStringLiteral("SELECT Deleted, id_User_L, LastEdit IS NOT NULL, "
                                  "(SELECT COUNT(*) FROM FileChunks c WHERE c.id_File = f.id_File), "
                                  "(SELECT COUNT(*) FROM FileRead r WHERE r.id_File = f.id_File), "
                                  "(SELECT COUNT(*) FROM VX_Buff b WHERE b.id_File = f.id_File) "
                                  "FROM Files f WHERE id_File = %1")
                       .arg(f)));
    QVERIFY(q.next());
    // Deleted is set, id_User_L is switched to the deleting user, and LastEdit is filled.
    QCOMPARE(q.value(0).toInt(), 1);
    QCOMPARE(q.value(1).toInt(), m_ivanovId);
    QCOMPARE(q.value(2).toInt(), 1);
    // None of the rows around the file are removed.
    QCOMPARE(q.value(3).toInt(), 1); // content, read mark and buffer row stay
    QCOMPARE(q.value(4).toInt(), 1);
    QCOMPARE(q.value(5).toInt(), 1);

    // Again: no error, and the record is not touched a second time.
    q.exec(QStringLiteral("SELECT LastEdit FROM Files WHERE id_File = %1").arg(f));
    q.next();
    const QString lastEdit = q.value(0).toString();
    QTest::qWait(5);
    // A repeated delete, even by the administrator, succeeds without touching LastEdit or
    // id_User_L.
    QVERIFY(m_admin->Call(QStringLiteral("FileDel"), {f}).isNull());
    q.exec(QStringLiteral("SELECT LastEdit, id_User_L FROM Files WHERE id_File = %1").arg(f));
    q.next();
    QCOMPARE(q.value(0).toString(), lastEdit);
    QCOMPARE(q.value(1).toInt(), m_ivanovId);
}

// The parser alone: every form the builders make, with values the SQL never holds.
void TestServerFileList::parserForms()
{
    using srv::extsql::Shape;
    // Each case gives a builder text, the shape parse() should recognise, and the values it should
    // lift out as binds.
    const struct {
        QString text;
        Shape shape;
        QVariantList values;
    } cases[] = {
        {bufferText(7), Shape::Buffer, {7}},
        {workTypeText(QStringLiteral("Аудит")), Shape::WorkType, {QStringLiteral("Аудит")}},
        {fieldText("ObjName", "'ООО Альфа'"), Shape::CounterpartyField, {QStringLiteral("ООО Альфа")}},
        {fieldText("isBayerStr", "1"), Shape::CounterpartyField, {1}},
        {fieldText("CAName", "'123'"), Shape::CounterpartyField, {QStringLiteral("123")}},
        {fieldText("ObjName", "'O''Brien ''x'''"), Shape::CounterpartyField, {QStringLiteral("O'Brien 'x'")}},
        {linkText(5, 9), Shape::CounterpartyLink, {5, 9}},
        {workTypeLinkText(5, 12), Shape::WorkTypeLink, {5, 12}},
        // Blanks are free between tokens, keywords and names free of case.
        {QStringLiteral("  and id_file IN(SELECT ID_FILE FROM vx_buff WHERE id_user = -3 )\n"), Shape::Buffer, {-3}},
        {QStringLiteral("AND(id_WorkType=2147483647 OR id_WorkType2=2147483647 OR id_WorkType3=2147483647 OR "
                        "id_WorkType4=2147483647 OR id_WorkType5=2147483647)AND(id_Bayer=-2147483648 OR "
                        "id_Seller=-2147483648)"),
         Shape::WorkTypeLink, {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}},
    };
    // The parsed SQL must be one of a fixed set of texts, so no value from the condition text ever
    // appears in the SQL that runs.
    const QStringList forms = srv::extsql::allSqlForms();
    for (const auto &c : cases) {
        const auto cond = srv::extsql::parse(c.text);
        QVERIFY2(cond.has_value(), qPrintable(c.text));
        QCOMPARE(cond->shape, c.shape);
        QVERIFY2(forms.contains(cond->sql), qPrintable(cond->sql));
        QVariantList values;
        // The second element of each bind pair is its value.
        for (const auto &b : cond->binds)
            values << b.second;
        QCOMPARE(values, c.values);
    }
    // An empty text yields no condition here. The list itself treats an empty or blank "@ExtSQL"
    // as no condition, as the conditions rows show.
    QVERIFY(!srv::extsql::parse(QString()));
    QVERIFY(!srv::extsql::parse(QStringLiteral("")));
}

QStringList TestServerFileList::search(TSocketConnection &conn, const QString &text)
{
    // Business C as the administrator's list would show it, with p[4], "@Comment", as the search
    // text.
    Params p = base(m_nsC);
    p[4].second = text;
    QStringList keys = list(conn, p);
    // Sorted because the search checks compare sets of files, not the list order.
    keys.sort();
    return keys;
}

QStringList TestServerFileList::scanned(const QString &text)
{
    // Builds the LIKE pattern by hand: '%', '_' and '\' are escaped with '\' so they match
    // literally. For example, "50% п" becomes "%50\% п%".
    QString pattern = QStringLiteral("%");
    for (QChar c : text) {
        if (c == u'%' || c == u'_' || c == u'\\')
            pattern += u'\\';
        pattern += c;
    }
    // The pattern is case-folded here and each column is folded by casefold() in SQL, which makes
    // the comparison independent of case.
    pattern = (pattern + u'%').toCaseFolded();
    QStringList any;
    for (const char *c : {"Comment", "DocNum", "CalcName", "OrigName", "FileInfo", "Subj", "EmailFrom", "EmailName",
                          "EmailTo"})
        any << QStringLiteral("casefold(%1) LIKE :p ESCAPE '\\'").arg(QLatin1String(c));
    QSqlQuery q(m_server->db());
    // No Deleted filter, so m4 counts as a match.
    q.prepare(QStringLiteral("SELECT id_File FROM Files WHERE id_NS = :ns AND (%1)").arg(any.join(" OR ")));
    q.bindValue(QStringLiteral(":ns"), m_nsC);
    q.bindValue(QStringLiteral(":p"), pattern);
    if (!q.exec())
        qFatal("scan: %s", qPrintable(q.lastError().text()));
    QStringList keys;
    while (q.next())
        keys << m_keys.value(q.value(0).toInt(), QStringLiteral("?"));
    keys.sort();
    return keys;
}

QStringList TestServerFileList::indexed(const QString &text)
{
    QSqlQuery q(m_server->db());
    q.prepare(QStringLiteral("SELECT rowid FROM FilesFts WHERE FilesFts MATCH ? "
                             "AND rowid IN (SELECT id_File FROM Files WHERE id_NS = ?)"));
    // Wrapping the text in double quotes, with inner quotes doubled, makes it a single FTS phrase.
    // OR, '*' and quotes in the search text then stay plain text.
    q.addBindValue(u'"' + QString(text).replace(u'"', QStringLiteral("\"\"")) + u'"');
    q.addBindValue(m_nsC);
    // An error comes back as a one-element list, so the calling comparison fails and shows the
    // message instead of aborting.
    if (!q.exec())
        return {QStringLiteral("error: ") + q.lastError().text()};
    QStringList keys;
    while (q.next())
        keys << m_keys.value(q.value(0).toInt(), QStringLiteral("?"));
    keys.sort();
    return keys;
}

void TestServerFileList::searchMatchesTheScan_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("files"); // live files of business C, sorted
    QTest::newRow("Cyrillic, mixed case") << QStringLiteral("пОСТАВКи") << QStringList{"m1"};
    // Case folding joins Ё and ё: m3's "ёлка" and m5's "Ёлкин" both match.
    QTest::newRow("ё and Ё") << QStringLiteral("ЁЛК") << QStringList{"m3", "m5"};
    QTest::newRow("guillemets") << QStringLiteral("«север»") << QStringList{"m1"};
    QTest::newRow("number sign") << QStringLiteral("№15") << QStringList{"m1"};
    QTest::newRow("percent") << QStringLiteral("50% п") << QStringList{"m2"};
    // With '%' taken literally, "5%0" is not in "50%".
    QTest::newRow("percent is no wildcard") << QStringLiteral("5%0") << QStringList();
    QTest::newRow("underscore") << QStringLiteral("A_B@") << QStringList{"m5"};
    // m5's "a_b@" does not continue with '_', so nothing matches.
    QTest::newRow("underscore is no wildcard") << QStringLiteral("a_b_") << QStringList();
    QTest::newRow("backslash") << QStringLiteral("\\path\\") << QStringList{"m3"};
    QTest::newRow("double quotes") << QStringLiteral("\"кавычки\"") << QStringList{"m3"};
    // Quotes and OR must not break out of the search text, and no file holds this text.
    QTest::newRow("quote and syntax") << QStringLiteral("\" OR \"") << QStringList();
    QTest::newRow("query syntax is text") << QStringLiteral("поставки OR счёт") << QStringList();
    QTest::newRow("prefix syntax is text") << QStringLiteral("догов*") << QStringList();
    QTest::newRow("Latin, other case") << QStringLiteral("buh@FIRMA.ru") << QStringList{"m2"};
    // "ab" is in m6's DocNum. m5's "a_b" does not match because '_' is literal.
    QTest::newRow("two characters") << QStringLiteral("AB") << QStringList{"m6"};
    QTest::newRow("two characters, underscore") << QStringLiteral("_1") << QStringList{"m3"};
    // One character matches m2's "счёт", m3's "ёлка" and m5's "Пётр Ёлкин".
    QTest::newRow("one character") << QStringLiteral("ё") << QStringList{"m2", "m3", "m5"};
    // Only m3 holds a double quote, in its CalcName.
    QTest::newRow("one quote") << QStringLiteral("\"") << QStringList{"m3"};
    QTest::newRow("three characters") << QStringLiteral("D-1") << QStringList{"m1"};
    // The text exists only in fB's Comment, which is in business B.
    QTest::newRow("other business only") << QStringLiteral("стройки") << QStringList();
}

// The index gives the rows the scan of every text gives, and the list answers them.
void TestServerFileList::searchMatchesTheScan()
{
    QFETCH(QString, text);
    QFETCH(QStringList, files);
    // The list must give exactly the live files, in sorted order.
    QCOMPARE(search(*m_admin, text), files);
    QStringList all = scanned(text);
    QStringList live = all;
    // The scan includes the deleted m4 and the list never does, so only m4 is dropped before
    // comparing.
    live.removeAll(QStringLiteral("m4"));
    QCOMPARE(live, files);
    // Length is counted in code points, not UTF-16 units. Below three the index is not compared,
    // since the list scans the table for such texts.
    if (text.toUcs4().size() >= 3) // a trigram index answers from three characters on
        QCOMPARE(indexed(text), all);
}

// From three characters on the list reads the index: a row taken out of the index alone is
// no longer found by them, and still by a shorter text.
void TestServerFileList::searchReadsTheIndex()
{
    QSqlQuery q(m_server->db());
    // The nine searched columns, in the same set scanned() reads.
    const QString cols = QStringLiteral("Comment, DocNum, CalcName, OrigName, FileInfo, Subj, EmailFrom, EmailName, EmailTo");
    const auto change = [&](const char *command) {
        // A raw insert into FilesFts: with 'delete' as the command it takes m6's current texts out
        // of the index, and with NULL it is a plain insert that puts them back.
        QVERIFY2(q.exec(QStringLiteral("INSERT INTO FilesFts (FilesFts, rowid, %1) SELECT %2, id_File, %1 FROM Files "
                                       "WHERE id_File = %3")
                            .arg(cols, QLatin1String(command))
                            .arg(m_ids["m6"])),
                 qPrintable(q.lastError().text()));
    };
    QCOMPARE(search(*m_admin, QStringLiteral("ab")), QStringList{"m6"});
    // Files changes first, so the 'delete' below removes the row with the texts the index now
    // holds for it.
    m_server->exec(QStringLiteral("UPDATE Files SET Comment = 'xyz' WHERE id_File = ?"), {m_ids["m6"]});
    change("'delete'");
    // A three-character text finds nothing once m6 is out of the index, although Files still holds
    // "xyz". The list reads the index for it.
    QCOMPARE(search(*m_admin, QStringLiteral("XYZ")), QStringList());
    // Two characters are found by the table scan, untouched by the index change.
    QCOMPARE(search(*m_admin, QStringLiteral("yz")), QStringList{"m6"});
    change("NULL"); // back in step
    QCOMPARE(search(*m_admin, QStringLiteral("XYZ")), QStringList{"m6"});
    // Clearing Comment again leaves m6 with only "ab", as the later index-against-scan checks of
    // business C expect.
    m_server->exec(QStringLiteral("UPDATE Files SET Comment = NULL WHERE id_File = ?"), {m_ids["m6"]});
    QCOMPARE(search(*m_admin, QStringLiteral("XYZ")), QStringList());
}

void TestServerFileList::searchConfirmsTheWholeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("files"); // files of business D, sorted
    // d1 holds "абв" in one column and "бвг" in another. Every trigram of "абвг" is present in the
    // row, but no single column holds the whole text.
    QTest::newRow("trigrams in two columns") << QStringLiteral("абвг") << QStringList();
    // d6 splits "12-34" between DocNum and Comment, and only d7 holds it whole.
    QTest::newRow("digits in two columns") << QStringLiteral("12-34") << QStringList{"d7"};
    QTest::newRow("digits, one column") << QStringLiteral("А12-34б") << QStringList{"d7"};
    // "аааа" is one repeated trigram. d2's "ааа" is too short to contain it, while d3's "ааааа"
    // does.
    QTest::newRow("repeated letter, one trigram") << QStringLiteral("аааа") << QStringList{"d3"};
    // Six letters are more than d3's five, so nothing matches.
    QTest::newRow("repeated letter, longer") << QStringLiteral("АААААА") << QStringList();
    QTest::newRow("three characters") << QStringLiteral("абв") << QStringList{"d1"};
    QTest::newRow("three repeated") << QStringLiteral("ааа") << QStringList{"d2", "d3"};
    // Case folding pairs Cyrillic letters, ё with Ё included.
    QTest::newRow("Cyrillic case pairs, ё") << QStringLiteral("жУРНАЛ УЧЁТА") << QStringList{"d5"};
    // е and ё are different letters, so "учета" does not find "учёта".
    QTest::newRow("е is not ё") << QStringLiteral("журнал учета") << QStringList();
    QTest::newRow("Ё in the text") << QStringLiteral("ЁЛКИ-ПАЛКИ") << QStringList{"d5"};
}

// The index may be asked for a few of the text's trigrams; the files it names are kept only
// where one column holds the whole text.
void TestServerFileList::searchConfirmsTheWholeText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, files);
    // The business and its files are created on the first data row only, and m_nsD then stays set
    // for the rest.
    if (!m_nsD) {
        m_nsD = m_server->addBusiness(QStringLiteral("Проверка"));
        const QString created = QStringLiteral("2026-02-01T10:00:00");
        // The file is written after start(), straight into the database that the server reads.
        file(QStringLiteral("d1"), {{"id_NS", m_nsD}, {"DateCreate", created}, {"Comment", QStringLiteral("абв")},
                                    {"DocNum", QStringLiteral("бвг")}});
        file(QStringLiteral("d2"), {{"id_NS", m_nsD}, {"DateCreate", created}, {"Subj", QStringLiteral("ааа")}});
        file(QStringLiteral("d3"), {{"id_NS", m_nsD}, {"DateCreate", created}, {"CalcName", QStringLiteral("ааааа")}});
        file(QStringLiteral("d5"), {{"id_NS", m_nsD}, {"DateCreate", created},
                                    {"FileInfo", QStringLiteral("Журнал учёта, ёлки-палки")}, {"EmailTo", QStringLiteral("палки")}});
        file(QStringLiteral("d6"), {{"id_NS", m_nsD}, {"DateCreate", created}, {"DocNum", QStringLiteral("12-3")},
                                    {"Comment", QStringLiteral("2-34")}});
        file(QStringLiteral("d7"), {{"id_NS", m_nsD}, {"DateCreate", created}, {"OrigName", QStringLiteral("а12-34Б.pdf")}});
    }
    Params p = base(m_nsD);
    p[4].second = text;
    // The administrator lists business D, so no grant stands in the way.
    QStringList found = list(*m_admin, p);
    found.sort();
    QCOMPARE(found, files);
}

// Every write keeps the index in step with the texts: a card's save, its edit, a dropped
// mail's record, a delete, a rolled-back bracket.
void TestServerFileList::searchIndexFollowsWrites()
{
    // Agreement gives an empty string. Otherwise the message shows all three answers, so QCOMPARE
    // prints where list, index and scan part.
    const auto inStep = [&](const QString &text, const QStringList &live) {
        const QStringList found = search(*m_admin, text);
        const QStringList all = scanned(text);
        const QStringList index = indexed(text);
        // The list must give the live files, and the index must agree with the scan, which
        // includes deleted files.
        return found == live && index == all ? QString()
                                              : QStringLiteral("%1: list %2, index %3, scan %4")
                                                    .arg(text, found.join(','), index.join(','), all.join(','));
    };
    const auto card = [&](int id, const QString &comment) {
        // Parameters are passed by position. Every slot not set here stays Null, slot 0 carries
        // the id (-1 for a new card), and slot 6 the business.
        QVariantList a(59);
        a[0] = id;
        a[6] = m_nsC;
        a[17] = QStringLiteral("Q-77");
        a[20] = false;
        a[24] = comment;
        a[25] = 0;
        a[26] = QStringLiteral("скан.pdf");
        // Returns the saved file's id. Mapping it to "card" lets every search helper name it.
        const int saved = m_admin->Call(QStringLiteral("VX_File_UnEdit_v2"), a).toInt();
        m_keys.insert(saved, QStringLiteral("card"));
        return saved;
    };

    const int id = card(-1, QStringLiteral("Отчёт Альфа-Центавра"));
    // Both the comment and "Q-77" must be found after the first save.
    QCOMPARE(inStep(QStringLiteral("альфа-ц"), {"card"}), QString());
    QCOMPARE(inStep(QStringLiteral("q-77"), {"card"}), QString());
    // Saving with the existing id edits that card. The old comment must leave the index, and the
    // new one must enter it.
    card(id, QStringLiteral("Отчёт Бетельгейзе"));
    QCOMPARE(inStep(QStringLiteral("альфа-ц"), {}), QString());
    QCOMPARE(inStep(QStringLiteral("бетельг"), {"card"}), QString());

    // One column edited by a statement of its own (the upload renames the file).
    m_server->exec(QStringLiteral("UPDATE Files SET OrigName = 'Новое имя.pdf' WHERE id_File = ?"), {id});
    QCOMPARE(inStep(QStringLiteral("НОВОЕ ИМЯ"), {"card"}), QString());

    // The mail procedure takes its own positional parameter list, with -1 for a new record.
    QVariantList mail(55);
    mail[0] = -1;
    mail[2] = QStringLiteral("info@gamma.ru");
    mail[5] = QStringLiteral("Письмо Гамма-лучи");
    mail[6] = m_nsC;
    mail[16] = true;
    mail[22] = QStringLiteral("письмо.eml");
    m_keys.insert(m_admin->Call(QStringLiteral("VX_File_UnEdit"), mail).toInt(), QStringLiteral("mail"));
    QCOMPARE(inStep(QStringLiteral("гамма-л"), {"mail"}), QString());

    // After a soft delete the list drops the card, while scan and index both still hold it,
    // because they include deleted files.
    m_admin->Call(QStringLiteral("FileDel"), {id});
    QCOMPARE(inStep(QStringLiteral("бетельг"), {}), QString());
    // Removing the row from Files must also remove it from the index.
    m_server->exec(QStringLiteral("DELETE FROM Files WHERE id_File = ?"), {id});
    QCOMPARE(inStep(QStringLiteral("бетельг"), {}), QString());
    QCOMPARE(indexed(QStringLiteral("бетельг")), QStringList());

    // The procedure names are used as the server spells them.
    m_admin->Call(QStringLiteral("BeginTruns"));
    card(-1, QStringLiteral("Откат Дельта"));
    // Inside the open transaction the new card is already searchable.
    QCOMPARE(search(*m_admin, QStringLiteral("ОТКАТ")), QStringList{"card"}); // inside the bracket
    // Rollback must undo the index entry along with the row, so neither scan nor index keeps
    // "Откат".
    m_admin->Call(QStringLiteral("RollbackTrans"));
    QCOMPARE(inStep(QStringLiteral("откат"), {}), QString());
    QCOMPARE(indexed(QStringLiteral("откат")), QStringList());

    QSqlQuery q(m_server->db());
    // FTS5's integrity-check command makes the statement fail if the index and its content
    // disagree after all these writes.
    QVERIFY2(q.exec(QStringLiteral("INSERT INTO FilesFts (FilesFts) VALUES ('integrity-check')")),
             qPrintable(q.lastError().text()));
}

// The tests need no GUI, only the Qt test loop.
QTEST_GUILESS_MAIN(TestServerFileList)
#include "tst_server_filelist.moc"
