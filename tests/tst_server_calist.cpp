// The search window's counterparty list (dsCAList) and the values of one of its filter fields
// (dsValList) on a real server: the filter parameters, the buffer marker, the business and
// user checks, and the Russian order that the client's datasets sort in.

#include "ProviderFields.h"
#include "support/TestServer.h"

#include "base/Exception.h"
#include "dataset/Collation.h"

#include <QSqlQuery>
#include <QtTest>

namespace {

using Params = QList<QPair<QString, QVariant>>;

// Compared verbatim with EServerError::Message; it is the refusal when the session's user has no
// grant for @ID_NS.
const QString kNoBusiness = QStringLiteral("Нет доступа к бизнесу");
// The refusal when @id_User names a user other than the one logged in on the session.
const QString kOtherUser = QStringLiteral("Нет доступа к данным другого пользователя");
// Lists the field names dsValList accepts; the check also refuses any text carrying SQL.
const QString kUnknownField = QStringLiteral(
    "Неизвестное поле для списка значений (@FlDName). Допустимы: ObjName, CAName, isBayerStr, isSellerStr, "
    "isUsedStr, WorkType, RealWorkType");
// The answer when @FlDName is left Null.
const QString kNoField = QStringLiteral("Не указано поле для списка значений (@FlDName)");

// Builds the refusal for a parameter of the wrong type; for example, bad("@SysKey") gives the
// message ending in "@SysKey".
QString bad(const char *param)
{
    return QStringLiteral("Неверное значение параметра %1").arg(QLatin1String(param));
}

} // namespace

// Builds its fixtures once in initTestCase and reads them through two sessions, ivanov and the
// administrator; petrov never logs in, and only his id is sent, to be refused.
class TestServerCAList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void lists_data();
    void lists();
    void rowsOfTheList();
    void russianOrder();

private:
    // Inserts an Obj row with ExtID as given; ns and pid are QVariants so that a Null business (an
    // entry shared by all businesses) and a Null parent can be written.
    int obj(int ext, const QString &name, const QVariant &ns, const QVariant &pid = {}, bool buyer = false,
            bool seller = false, bool deleted = false);
    // Makes kind a member of the counterparty's kinds of activity; the list shows those kinds
    // joined with ';' in WorkType, as rowsOfTheList checks.
    void link(int counterparty, int kind);
    // A file's seller and buyer become subjects of its kind, which @RealWorkType filters on, but
    // only while the file is not deleted.
    void file(int ns, const QVariant &seller, const QVariant &buyer, int kind, bool deleted = false);
    // Every one of the 41 parameters, Null but the user, the key and the business; then `extra`.
    Params params(const QString &who, const QVariant &ns, const Params &extra) const;
    // Reads through the admin session when who is "admin" and through ivanov's for any other
    // value.
    wire::VariantRowsSink read(const QString &who, const QString &provider, const QVariant &ns, const Params &extra);
    // ObjName of each row (dsCAList) or Val (dsValList), in the answer's order.
    QStringList names(const QString &who, const QString &provider, const QVariant &ns, const Params &extra);

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TSocketConnection> m_ivanov, m_admin;
    // Petrov's id is only sent as @id_User to be refused; he has no session.
    int m_ivanovId = 0, m_petrovId = 0, m_adminId = 0;
    // Ivanov reaches A and C, petrov only B; the administrator reaches all three.
    int m_nsA = 0, m_nsB = 0, m_nsC = 0;
};

int TestServerCAList::obj(int ext, const QString &name, const QVariant &ns, const QVariant &pid, bool buyer,
                          bool seller, bool deleted)
{
    QSqlQuery q(m_server->db());
    q.prepare(QStringLiteral("INSERT INTO Obj (ExtID, ObjName, id_NS, PID, isBayer, isSeller, Deleted) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?)"));
    for (const QVariant &v : {QVariant(ext), QVariant(name), ns, pid, QVariant(int(buyer)), QVariant(int(seller)),
                              QVariant(int(deleted))})
        q.addBindValue(v);
    if (!q.exec())
        qFatal("fixture entry not inserted");
    return q.lastInsertId().toInt();
}

void TestServerCAList::link(int counterparty, int kind)
{
    QSqlQuery q(m_server->db());
    q.prepare(QStringLiteral("INSERT INTO ObjWorkType (id_Obj, id_WorkType) VALUES (?, ?)"));
    q.addBindValue(counterparty);
    q.addBindValue(kind);
    if (!q.exec())
        qFatal("fixture link not inserted");
}

void TestServerCAList::file(int ns, const QVariant &seller, const QVariant &buyer, int kind, bool deleted)
{
    QSqlQuery q(m_server->db());
    q.prepare(QStringLiteral("INSERT INTO Files (id_NS, DateCreate, id_Seller, id_Bayer, id_WorkType, Deleted) "
                             "VALUES (?, '2026-01-01T00:00:00', ?, ?, ?, ?)"));
    for (const QVariant &v : {QVariant(ns), seller, buyer, QVariant(kind), QVariant(int(deleted))})
        q.addBindValue(v);
    if (!q.exec())
        qFatal("fixture file not inserted");
}

void TestServerCAList::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    TestServer &s = *m_server;
    m_nsA = s.addBusiness(QStringLiteral("Торговля"));
    m_nsB = s.addBusiness(QStringLiteral("Строительство"));
    m_nsC = s.addBusiness(QStringLiteral("Порядок"));
    m_adminId = s.addUser(QStringLiteral("root"), QStringLiteral("root-password"), true);
    // Ivanov gets A and C, so the Russian-order checks on C run under his session.
    m_ivanovId = s.addUser(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"), false, {m_nsA, m_nsC});
    m_petrovId = s.addUser(QStringLiteral("petrov"), QStringLiteral("petrov-password"), false, {m_nsB});

    // Business A: an affiliation, kinds of activity, four counterparties (one named "-777",
    // one deleted) and a shared one; a live file and a deleted one.
    const int holding = obj(250, QStringLiteral("Холдинг"), m_nsA);
    const int audit = obj(200, QStringLiteral("Аудит"), m_nsA);
    const int audit2 = obj(200, QStringLiteral("Аудит2"), m_nsA);
    const int taxes = obj(200, QStringLiteral("Налоги"), m_nsA);
    const int supply = obj(200, QStringLiteral("Поставки"), m_nsA);
    // Alfa is a buyer with the holding as its parent, and beta is a seller; these values drive the
    // role and affiliation rows.
    const int alfa = obj(300, QStringLiteral("ООО Альфа"), m_nsA, holding, true, false);
    const int beta = obj(300, QStringLiteral("ООО Бета"), m_nsA, {}, false, true);
    obj(300, QStringLiteral("-777"), m_nsA);
    obj(300, QStringLiteral("ООО Старое"), m_nsA, {}, false, false, true);
    // A counterparty with no business is shared, so it appears in the lists of A, B and C alike.
    const int bank = obj(300, QStringLiteral("Банк"), QVariant(), {}, false, true);
    link(alfa, audit);
    link(alfa, taxes);
    link(beta, audit2);
    // A live file with seller alfa, buyer bank and subject supply, which makes "Поставки" select
    // both of them.
    file(m_nsA, alfa, bank, supply);
    file(m_nsA, beta, {}, audit, true); // deleted: names no subject
    // Business B: one counterparty of its own.
    obj(300, QStringLiteral("ООО Гамма"), m_nsB);
    // Business C: names for the order (one name twice) and kinds of activity for the members.
    QHash<QString, int> c;
    // "ель" is inserted twice; the hash keeps only the last id, but both rows are in Obj and both
    // appear in the list.
    for (const char *name : {"Яма", "ёж", "Жук", "Zebra", "Ёлка", "apple", "Ель", "ель", "ель"})
        c.insert(QString::fromUtf8(name), obj(300, QString::fromUtf8(name), m_nsC));
    QHash<QString, int> k;
    // "Аудит" and "аудит" differ only in case; the order checks depend on both of them.
    for (const char *name : {"Аудит", "аудит", "Есть", "Ёмкости", "IT"})
        k.insert(QString::fromUtf8(name), obj(200, QString::fromUtf8(name), m_nsC));
    // Every one of the five kinds in C is linked to some counterparty, so all five appear among
    // the WorkType values.
    link(c.value(QStringLiteral("ёж")), k.value(QStringLiteral("аудит")));
    link(c.value(QStringLiteral("Жук")), k.value(QStringLiteral("Аудит")));
    link(c.value(QStringLiteral("Жук")), k.value(QStringLiteral("Есть")));
    link(c.value(QStringLiteral("Яма")), k.value(QStringLiteral("Ёмкости")));
    link(c.value(QStringLiteral("Яма")), k.value(QStringLiteral("IT")));

    // Started only after every fixture row is written.
    s.start();
    m_ivanov = s.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    m_admin = s.login(QStringLiteral("root"), QStringLiteral("root-password"));
}

void TestServerCAList::cleanupTestCase()
{
    m_ivanov.reset();
    m_admin.reset();
    m_server.reset();
}

Params TestServerCAList::params(const QString &who, const QVariant &ns, const Params &extra) const
{
    // @RETURN_VALUE comes first, then each name from srv::counterpartyListParams in its order, all
    // Null.
    Params p{{QStringLiteral("@RETURN_VALUE"), QVariant()}};
    for (const QString &name : srv::counterpartyListParams())
        p.append({name, QVariant()});
    // Matches names without regard to case and sets every match; an extra whose name is not in the
    // list matches nothing and is silently dropped, not sent.
    auto set = [&p](const QString &name, const QVariant &v) {
        for (auto &e : p)
            if (e.first.compare(name, Qt::CaseInsensitive) == 0)
                e.second = v;
    };
    set(QStringLiteral("@id_User"), who == QLatin1String("admin") ? m_adminId : m_ivanovId);
    set(QStringLiteral("@SysKey"), 4242);
    set(QStringLiteral("@ID_NS"), ns);
    // Extras are applied last, so they override user, key and business; for example, the "another
    // user" row replaces ivanov's id with petrov's.
    for (const auto &e : extra)
        set(e.first, e.second);
    return p;
}

wire::VariantRowsSink TestServerCAList::read(const QString &who, const QString &provider, const QVariant &ns,
                                             const Params &extra)
{
    wire::VariantRowsSink sink;
    (who == QLatin1String("admin") ? *m_admin : *m_ivanov).ReadProvider(provider, params(who, ns, extra), sink);
    return sink;
}

QStringList TestServerCAList::names(const QString &who, const QString &provider, const QVariant &ns,
                                    const Params &extra)
{
    const wire::VariantRowsSink sink = read(who, provider, ns, extra);
    // Keeps the last column with the matching name; -1 means no column matched.
    qsizetype col = -1;
    for (qsizetype i = 0; i < sink.fieldList.size(); ++i)
        if (sink.fieldList[i].name == QLatin1String(provider == QLatin1String("dsValList") ? "Val" : "ObjName"))
            col = i;
    if (col < 0)
        return {QStringLiteral("no name field")};
    QStringList out;
    for (const QVariantList &r : sink.rows)
        out << (r.at(col).isNull() ? QStringLiteral("<Null>") : r.at(col).toString());
    return out;
}

void TestServerCAList::lists_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("who");
    QTest::addColumn<QVariant>("ns");
    QTest::addColumn<Params>("extra");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("refusal");

    const QString ca = QStringLiteral("dsCAList"), val = QStringLiteral("dsValList");
    const QString me = QStringLiteral("ivanov"), admin = QStringLiteral("admin");
    const QVariant a = m_nsA;
    // The ExtID 300 entries of A plus the shared Банк, with the deleted ООО Старое included, in
    // the order the server is expected to return; entries inserted with ExtID 200 or 250 never
    // appear.
    const QStringList all{"-777", "Банк", "ООО Альфа", "ООО Бета", "ООО Старое"};
    // Returns the row's QTestData by pointer so each row below fits on one line as "*row(name) <<
    // ...".
    auto row = [](const char *name) { return &QTest::newRow(name); };
    // Builds the single @FlDName parameter that selects the field for dsValList.
    auto fld = [](const char *f) { return Params{{QStringLiteral("@FlDName"), QString::fromLatin1(f)}}; };

    // The counterparty list.
    *row("no condition: the business's and the shared, deleted too") << ca << me << a << Params{} << all << "";
    *row("kind of activity: a member") << ca << me << a << Params{{"@WorkType", "Аудит"}} << QStringList{"ООО Альфа"} << "";
    *row("kind of activity: the last member") << ca << me << a << Params{{"@WorkType", "Налоги"}} << QStringList{"ООО Альфа"} << "";
    *row("kind of activity: a prefix is no member") << ca << me << a << Params{{"@WorkType", "Ауд"}} << QStringList{} << "";
    *row("kind of activity: the longer name") << ca << me << a << Params{{"@WorkType", "Аудит2"}} << QStringList{"ООО Бета"} << "";
    *row("kind of activity: two members are none") << ca << me << a << Params{{"@WorkType", "Аудит;Налоги"}} << QStringList{} << "";
    *row("subject of a live file") << ca << me << a << Params{{"@RealWorkType", "Поставки"}} << QStringList{"Банк", "ООО Альфа"} << "";
    *row("subject of a deleted file only") << ca << me << a << Params{{"@RealWorkType", "Аудит"}} << QStringList{} << "";
    *row("affiliation") << ca << me << a << Params{{"@CAName", "Холдинг"}} << QStringList{"ООО Альфа"} << "";
    *row("roles together") << ca << me << a << Params{{"@isBayerStr", "Да"}, {"@isSellerStr", "Нет"}} << QStringList{"ООО Альфа"} << "";
    *row("deleted: active Нет") << ca << me << a << Params{{"@isUsedStr", "Нет"}} << QStringList{"ООО Старое"} << "";
    *row("the text -777 is a name") << ca << me << a << Params{{"@ObjName", "-777"}} << QStringList{"-777"} << "";
    *row("the integer -777 is the buffer") << ca << me << a << Params{{"@ObjName", -777}} << QStringList{"Буфер"} << "";
    *row("the buffer whatever the other filters") << ca << me << a << Params{{"@ObjName", -777}, {"@isUsedStr", "Нет"}} << QStringList{"Буфер"} << "";
    *row("a name of another business") << ca << me << a << Params{{"@ObjName", "ООО Гамма"}} << QStringList{} << "";
    *row("Null business") << ca << me << QVariant() << Params{} << QStringList{} << "";
    *row("business 0") << ca << me << QVariant(0) << Params{} << QStringList{} << "";
    *row("business -666") << ca << me << QVariant(-666) << Params{} << QStringList{} << "";
    *row("the buffer of no business") << ca << me << QVariant() << Params{{"@ObjName", -777}} << QStringList{} << "";
    *row("ignored parameters")
        << ca << me << a
        << Params{{"@Obj_Str1", "'; DROP TABLE Obj; --"}, {"@Obj_Digit10", 5}, {"@Obj_Date3", "не дата"}, {"@FlDName", "id_Obj"}}
        << all << "";
    *row("another business, as administrator") << ca << admin << QVariant(m_nsB) << Params{} << QStringList{"Банк", "ООО Гамма"} << "";
    *row("another business") << ca << me << QVariant(m_nsB) << Params{} << QStringList{} << kNoBusiness;
    *row("another user") << ca << me << a << Params{{"@id_User", m_petrovId}} << QStringList{} << kOtherUser;
    *row("key not a number") << ca << me << a << Params{{"@SysKey", "abc"}} << QStringList{} << bad("@SysKey");
    *row("another integer as a name") << ca << me << a << Params{{"@ObjName", 5}} << QStringList{} << bad("@ObjName");
    *row("a filter not a text") << ca << me << a << Params{{"@WorkType", 1}} << QStringList{} << bad("@WorkType");

    // The values of one field.
    *row("values: names") << val << me << a << fld("ObjName") << all << "";
    *row("values: field name in any case") << val << me << a << fld("objname") << all << "";
    *row("values: active") << val << me << a << fld("isUsedStr") << QStringList{"Да", "Нет"} << "";
    *row("values: affiliation, Null left out") << val << me << a << fld("CAName") << QStringList{"Холдинг"} << "";
    *row("values: kinds of activity, as members") << val << me << a << fld("WorkType") << QStringList{"Аудит", "Аудит2", "Налоги"} << "";
    *row("values: subjects") << val << me << a << fld("RealWorkType") << QStringList{"Поставки"} << "";
    *row("values: narrowed by a filter")
        << val << me << a << (fld("WorkType") << Params{{"@isBayerStr", "Да"}}) << QStringList{"Аудит", "Налоги"} << "";
    *row("values: narrowed by a member")
        << val << me << a << (fld("ObjName") << Params{{"@WorkType", "Аудит"}}) << QStringList{"ООО Альфа"} << "";
    *row("values: the buffer's name") << val << me << a << (fld("ObjName") << Params{{"@ObjName", -777}}) << QStringList{"Буфер"} << "";
    *row("values: the buffer has no kinds") << val << me << a << (fld("WorkType") << Params{{"@ObjName", -777}}) << QStringList{} << "";
    *row("values: Null business") << val << me << QVariant() << fld("ObjName") << QStringList{} << "";
    *row("values: unknown field") << val << me << a << fld("id_Obj") << QStringList{} << kUnknownField;
    *row("values: field with SQL") << val << me << a << fld("ObjName FROM Obj --") << QStringList{} << kUnknownField;
    *row("values: unknown field, Null business") << val << me << QVariant() << fld("PID") << QStringList{} << kUnknownField;
    *row("values: no field") << val << me << a << Params{} << QStringList{} << kNoField;
    *row("values: field not a text") << val << me << a << Params{{"@FlDName", 3}} << QStringList{} << bad("@FlDName");
    *row("values: another business") << val << me << QVariant(m_nsB) << fld("ObjName") << QStringList{} << kNoBusiness;
}

void TestServerCAList::lists()
{
    QFETCH(QString, provider);
    QFETCH(QString, who);
    QFETCH(QVariant, ns);
    QFETCH(Params, extra);
    QFETCH(QStringList, expected);
    QFETCH(QString, refusal);
    // An empty refusal means the call must answer and match expected. Any other refusal must throw
    // with that message, and QVERIFY2 fails the row if the call answered instead. An unexpected
    // throw compares its message with "" and fails while showing it.
    try {
        const QStringList got = names(who, provider, ns, extra);
        QVERIFY2(refusal.isEmpty(), qPrintable(QStringLiteral("answered, expected: ") + refusal));
        QCOMPARE(got, expected);
    } catch (const EServerError &e) {
        QCOMPARE(e.Message(), refusal);
    }
}

// The whole record: the deleted counterparty's "Нет", the joined kinds and the buffer row.
void TestServerCAList::rowsOfTheList()
{
    const wire::VariantRowsSink list = read(QStringLiteral("ivanov"), QStringLiteral("dsCAList"), m_nsA, {});
    // The integer -777 as @ObjName asks for the buffer's single row.
    const wire::VariantRowsSink buffer =
        read(QStringLiteral("ivanov"), QStringLiteral("dsCAList"), m_nsA, {{QStringLiteral("@ObjName"), -777}});
    // Both answers carry the same 48 columns; the buffer row fills only three of them.
    QCOMPARE(list.fieldList.size(), 48);
    QCOMPARE(buffer.fieldList.size(), 48);
    // Looks fields up in list's fieldList, so it is used only on list rows; a missing field yields
    // the text "no field", so a comparison fails visibly.
    auto at = [&list](const QVariantList &r, const char *field) {
        for (qsizetype i = 0; i < list.fieldList.size(); ++i)
            if (list.fieldList[i].name == QLatin1String(field))
                return r.at(i);
        return QVariant(QStringLiteral("no field"));
    };
    // Keyed by ObjName, which is unique among the rows of business A, so no entry overwrites
    // another.
    QHash<QString, QString> active, kinds, affiliation;
    for (const QVariantList &r : list.rows) {
        active.insert(at(r, "ObjName").toString(), at(r, "isUsedStr").toString());
        kinds.insert(at(r, "ObjName").toString(), at(r, "WorkType").toString());
        affiliation.insert(at(r, "ObjName").toString(), at(r, "CAName").toString());
    }
    QCOMPARE(active.value(QStringLiteral("ООО Старое")), QStringLiteral("Нет"));
    QCOMPARE(active.value(QStringLiteral("ООО Альфа")), QStringLiteral("Да"));
    QCOMPARE(kinds.value(QStringLiteral("ООО Альфа")), QStringLiteral("Аудит;Налоги"));
    QCOMPARE(affiliation.value(QStringLiteral("ООО Альфа")), QStringLiteral("Холдинг"));

    // The buffer answers with one row: id_Obj -777, ObjName "Буфер" and the requested business;
    // the other 45 fields must be Null.
    QCOMPARE(buffer.rows.size(), 1);
    for (qsizetype i = 0; i < buffer.fieldList.size(); ++i) {
        const QString name = buffer.fieldList[i].name;
        const QVariant v = buffer.rows[0].at(i);
        if (name == QLatin1String("id_Obj"))
            QCOMPARE(v.toInt(), -777);
        else if (name == QLatin1String("ObjName"))
            QCOMPARE(v.toString(), QStringLiteral("Буфер"));
        else if (name == QLatin1String("id_NS"))
            QCOMPARE(v.toInt(), m_nsA);
        else
            QVERIFY2(v.isNull(), qPrintable(name));
    }
}

// Names and kinds come in the client's order: Latin before Cyrillic, Е before Ё, a text in
// lower case before the same in upper case; equal names stay apart in the list and once
// among the values.
void TestServerCAList::russianOrder()
{
    const QString me = QStringLiteral("ivanov");
    // The list has the nine C names plus the shared Банк, ten rows in all, with "ель" twice; the
    // kinds inserted with ExtID 200 do not appear.
    const QStringList list = names(me, QStringLiteral("dsCAList"), m_nsC, {});
    // Among the values "ель" appears once, while "Ель" stays apart because it differs in case,
    // which leaves 9 names.
    const QStringList values = names(me, QStringLiteral("dsValList"), m_nsC, {{QStringLiteral("@FlDName"), QStringLiteral("ObjName")}});
    const QStringList kinds = names(me, QStringLiteral("dsValList"), m_nsC, {{QStringLiteral("@FlDName"), QStringLiteral("WorkType")}});
    QCOMPARE(list, (QStringList{"apple", "Zebra", "Банк", "ель", "ель", "Ель", "ёж", "Ёлка", "Жук", "Яма"}));
    QCOMPARE(values, (QStringList{"apple", "Zebra", "Банк", "ель", "Ель", "ёж", "Ёлка", "Жук", "Яма"}));
    // Only the kinds linked to a counterparty are values; all five are linked, and "аудит" comes
    // before "Аудит".
    QCOMPARE(kinds, (QStringList{"IT", "аудит", "Аудит", "Есть", "Ёмкости"}));
    // The same order as the client's dataset sorts in, with and without regard to case.
    for (const QStringList &answer : {list, values, kinds}) {
        for (qsizetype i = 1; i < answer.size(); ++i) {
            // Every neighbouring pair must compare as less or equal under collation::compare with
            // the flag both false and true, which ties the server's order to the client's sorting.
            QVERIFY2(collation::compare(QStringView(answer[i - 1]), QStringView(answer[i]), false) <= 0,
                     qPrintable(answer[i - 1] + u' ' + answer[i]));
            QVERIFY2(collation::compare(QStringView(answer[i - 1]), QStringView(answer[i]), true) <= 0,
                     qPrintable(answer[i - 1] + u' ' + answer[i]));
        }
    }
}

QTEST_GUILESS_MAIN(TestServerCAList)
#include "tst_server_calist.moc"
