// Access is checked in the dispatcher, before any handler: another user's data, another
// business, administrator-only actions, and values that are no ids.

#include "Registry.h"
#include "support/TestServer.h"

#include "base/Exception.h"

#include <QSqlQuery>
#include <QtTest>

namespace {

// The exact text of the refusal when a caller who is not an administrator names another user's id.
// Every check compares EServerError::Message() with it character for character, so a wording
// change on the server must be made here too.
const QString kOtherUser = QStringLiteral("Нет доступа к данным другого пользователя");
// The refusal text when a business id, or a file or entry whose business is checked, lies outside
// the caller's grants.
const QString kNoBusiness = QStringLiteral("Нет доступа к бизнесу");
// The refusal text when a caller who is not an administrator calls a method registered with the
// administrator flag set, such as TestAdmin.
const QString kAdminOnly = QStringLiteral("Действие доступно только администратору");

using Params = QList<QPair<QString, QVariant>>;

// Echoes what the handler was given, so a test sees the value after the check.
QVariant echo(srv::CallContext &, QVariantList &args)
{
    // args.value(0) yields an invalid QVariant when no argument arrived, so a missing or null
    // argument comes back as null instead of failing.
    return args.value(0);
}

} // namespace

// All data rows share one server fixture that initTestCase builds once. Rows must therefore leave
// the database as they found it, and the ids stored in the fields stay valid for every row.
class TestServerAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void userParameter_data();
    void userParameter();
    void businessAndRecords_data();
    void businessAndRecords();
    void dsNS_data();
    void dsNS();

private:
    // Adds a Files row in business ns and returns its new id. A failed insert stops the whole run
    // with qFatal, because later rows take these ids for granted.
    int insertFile(int ns);
    // Takes a QVariant so that an invalid value binds SQL NULL. This gives m_objNone, an entry
    // that belongs to no business.
    int insertObj(const QVariant &ns);

    // The server lives behind a unique_ptr so that cleanupTestCase can destroy it after both
    // connections are closed.
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TSocketConnection> m_userConn;
    std::unique_ptr<TSocketConnection> m_adminConn;
    // Fixture ids. The plain user is granted m_nsA only. m_fileB and m_objB lie in m_nsB, and
    // m_objNone has a null id_NS.
    int m_admin = 0, m_user = 0, m_nsA = 0, m_nsB = 0, m_fileA = 0, m_fileB = 0, m_objB = 0, m_objNone = 0;
};

int TestServerAccess::insertFile(int ns)
{
    QSqlQuery q(m_server->db());
    // The fixed date only fills a required column; the access checks read only id_NS.
    q.prepare(QStringLiteral("INSERT INTO Files (id_NS, DateCreate) VALUES (?, '2026-01-01T00:00:00')"));
    q.addBindValue(ns);
    if (!q.exec())
        qFatal("fixture file: %s", qPrintable(q.lastQuery()));
    // lastInsertId is the id the tests later send as a method argument.
    return q.lastInsertId().toInt();
}

int TestServerAccess::insertObj(const QVariant &ns)
{
    QSqlQuery q(m_server->db());
    // Both entries share ExtID and name, so the tests tell them apart only by their ids.
    q.prepare(QStringLiteral("INSERT INTO Obj (ExtID, ObjName, id_NS) VALUES (300, 'ООО Тест', ?)"));
    q.addBindValue(ns);
    if (!q.exec())
        qFatal("fixture entry: %s", qPrintable(q.lastQuery()));
    return q.lastInsertId().toInt();
}

void TestServerAccess::initTestCase()
{
    // The order matters: businesses and users are added to the database first, providers and
    // methods are registered before start(), and logins happen only after the server runs.
    m_server = std::make_unique<TestServer>();
    m_nsA = m_server->addBusiness(QStringLiteral("Торговля"));
    m_nsB = m_server->addBusiness(QStringLiteral("Строительство"));
    m_admin = m_server->addUser(QStringLiteral("root"), QStringLiteral("root-password"), true);
    // ivanov is granted m_nsA only. That grant is what lets "granted business" pass and makes
    // "other business" fail.
    m_user = m_server->addUser(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"), false, {m_nsA});
    m_fileA = insertFile(m_nsA);
    m_fileB = insertFile(m_nsB);
    m_objB = insertObj(m_nsB);
    // An invalid QVariant binds NULL, so this entry has no business at all.
    m_objNone = insertObj(QVariant());

    srv::Registry &r = m_server->registry();
    // The provider declares one parameter, @id_User, with the UserId role. The dispatcher
    // therefore checks it and fills it before the lambda runs. The lambda reads it back as
    // "@ID_USER", and the test "own id" sends "@id_User" and still sees the value, so parameter
    // names match regardless of case.
    r.addProvider({QStringLiteral("dsTestUser"), false, {{-1, QStringLiteral("@id_User"), srv::Role::UserId}},
                   [](srv::CallContext &, const srv::Params &params, srv::ProviderOutput &out) {
                       // One Integer column, "seen". userParameter expects it to arrive as
                       // LongLong whatever type the client sent.
                       wire::RowsWriter &w = out.begin({{QStringLiteral("seen"), wire::FieldType::Integer, 0}});
                       w.beginRow();
                       w.value(params.value(u"@ID_USER"));
                       w.endRow();
                   }});
    // Argument 0 carries the NsId role, so the dispatcher checks it against the caller's
    // businesses before echo returns it unchanged.
    r.addMethod({QStringLiteral("TestNs"), false, {{0, {}, srv::Role::NsId}}, echo, 1});
    // The same arrangement with the FileId role: the business checked is the file's own, looked up
    // through its id.
    r.addMethod({QStringLiteral("TestFile"), false, {{0, {}, srv::Role::FileId}}, echo, 1});
    // ObjId role: the business checked is the id_NS of the entry, which may be NULL.
    r.addMethod({QStringLiteral("TestObj"), false, {{0, {}, srv::Role::ObjId}}, echo, 1});
    // Here the second argument, index 1, carries the UserId role. The handler returns it so the
    // test sees the value after the dispatcher checked and rewrote it.
    r.addMethod({QStringLiteral("TestUserArg"), false, {{1, {}, srv::Role::UserId}},
                 [](srv::CallContext &, QVariantList &args) { return args.value(1); }, 2});
    // The second field is true, which makes the method administrator-only. It declares no checked
    // arguments and always answers 1.
    r.addMethod({QStringLiteral("TestAdmin"), true, {}, [](srv::CallContext &, QVariantList &) { return QVariant(1); }, 0});
    m_server->start();
    m_userConn = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    m_adminConn = m_server->login(QStringLiteral("root"), QStringLiteral("root-password"));
}

void TestServerAccess::cleanupTestCase()
{
    // Both connections are closed before the server is destroyed, so neither outlives it.
    m_userConn.reset();
    m_adminConn.reset();
    m_server.reset();
}

void TestServerAccess::userParameter_data()
{
    QTest::addColumn<bool>("admin");
    QTest::addColumn<Params>("params");
    QTest::addColumn<QVariant>("seen"); // the id the handler got; invalid: refused with `error`
    QTest::addColumn<QString>("error");

    // Ids are filled in init: -1 stands for the user, -2 for the administrator.
    QTest::newRow("own id") << false << Params{{QStringLiteral("@id_User"), -1}} << QVariant(-1) << QString();
    // -2 resolves to the administrator's id, which a plain user may not name.
    QTest::newRow("other user's id") << false << Params{{QStringLiteral("@id_User"), -2}} << QVariant() << kOtherUser;
    // The same name in upper case is checked just the same; changing the case does not get past
    // the check.
    QTest::newRow("name in other case") << false << Params{{QStringLiteral("@ID_USER"), -2}} << QVariant() << kOtherUser;
    // Two spellings of one parameter, one with the caller's own id and one with another user's,
    // are refused. Every spelling is checked, not only the first one found.
    QTest::newRow("two spellings") << false << Params{{QStringLiteral("@id_User"), -1}, {QStringLiteral("@ID_User"), -2}}
                                   << QVariant() << kOtherUser;
    // A null value and a missing parameter both resolve to the caller's own id.
    QTest::newRow("null means self") << false << Params{{QStringLiteral("@id_User"), QVariant()}} << QVariant(-1) << QString();
    QTest::newRow("absent means self") << false << Params{} << QVariant(-1) << QString();
    // Text with blanks around a number is accepted, and the handler receives an integer.
    QTest::newRow("id as text") << false << Params{{QStringLiteral("@id_User"), QStringLiteral(" -1 ")}} << QVariant(-1) << QString();
    // Text that is not an integer is refused with a message naming the parameter, before any
    // handler or SQL sees it.
    QTest::newRow("not a number") << false << Params{{QStringLiteral("@id_User"), QStringLiteral("1 OR 1=1")}} << QVariant()
                                  << QStringLiteral("Неверное значение параметра @id_User");
    // 1.5 and true are not taken as ids either, although both can be converted to a number.
    QTest::newRow("fraction") << false << Params{{QStringLiteral("@id_User"), 1.5}} << QVariant()
                              << QStringLiteral("Неверное значение параметра @id_User");
    QTest::newRow("boolean") << false << Params{{QStringLiteral("@id_User"), true}} << QVariant()
                             << QStringLiteral("Неверное значение параметра @id_User");
    // An administrator may name any user.
    QTest::newRow("administrator asks for a user") << true << Params{{QStringLiteral("@id_User"), -1}} << QVariant(-1) << QString();
}

void TestServerAccess::userParameter()
{
    QFETCH(bool, admin);
    QFETCH(Params, params);
    QFETCH(QVariant, seen);
    QFETCH(QString, error);
    // Replaces the markers with real ids. Only Int values are mapped, so true and 1.5 pass through
    // unchanged. The text " -1 " becomes the user's id with its blanks kept; for example, m_user =
    // 3 gives " 3 ".
    auto resolve = [&](const QVariant &v) {
        if (v.typeId() == QMetaType::Int && v.toInt() == -1)
            return QVariant(m_user);
        if (v.typeId() == QMetaType::Int && v.toInt() == -2)
            return QVariant(m_admin);
        if (v.typeId() == QMetaType::QString && v.toString() == QStringLiteral(" -1 "))
            return QVariant(QStringLiteral(" %1 ").arg(m_user));
        return v;
    };
    // The markers are resolved in place before sending, so the later TestUserArg call reuses the
    // resolved values.
    for (auto &p : params)
        p.second = resolve(p.second);
    TSocketConnection &conn = admin ? *m_adminConn : *m_userConn;
    wire::VariantRowsSink sink;
    try {
        conn.ReadProvider(QStringLiteral("dsTestUser"), params, sink);
        // Reached only when the server answered. A row that expects an error then fails with "not
        // refused".
        QVERIFY2(error.isEmpty(), "not refused");
    } catch (const EServerError &e) {
        // The refusal must carry exactly the expected text. The return skips the row checks, which
        // would find nothing to check.
        QCOMPARE(e.Message(), error);
        return;
    }
    QCOMPARE(sink.rows.size(), 1);
    QCOMPARE(sink.rows[0][0].typeId(), QMetaType::LongLong); // an integer, whatever was sent
    // seen is resolved too, so "null means self" expects the caller's own id, here m_user.
    QCOMPARE(sink.rows[0][0].toInt(), resolve(seen).toInt());

    // The same rule for a method argument.
    QVariantList args{QStringLiteral("x"), params.isEmpty() ? QVariant() : params.last().second};
    QCOMPARE(conn.Call(QStringLiteral("TestUserArg"), args).toInt(), sink.rows[0][0].toInt());
    QCOMPARE(args[1].toInt(), sink.rows[0][0].toInt()); // written back as checked
}

void TestServerAccess::businessAndRecords_data()
{
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QString>("method");
    // Marker names are kept as QString so they can be told apart from the raw ids and the byte
    // array below.
    QTest::addColumn<QVariant>("arg");   // names resolved in the test: "A", "B", "fileA", ...
    QTest::addColumn<QString>("error");  // empty: allowed

    QTest::newRow("granted business") << false << "TestNs" << QVariant("A") << QString();
    QTest::newRow("other business") << false << "TestNs" << QVariant("B") << kNoBusiness;
    // An id that names no business is refused with the same text as another business's id.
    QTest::newRow("missing business") << false << "TestNs" << QVariant(999999) << kNoBusiness;
    // Null, -666 and 0 all pass the business check as "no business", and the handler receives them
    // unchanged.
    QTest::newRow("no business (null)") << false << "TestNs" << QVariant() << QString();
    QTest::newRow("no business (-666)") << false << "TestNs" << QVariant(-666) << QString();
    QTest::newRow("no business (0)") << false << "TestNs" << QVariant(0) << QString();
    // A QByteArray is not an id. The refusal names argument 1, counting arguments from one.
    QTest::newRow("business as garbage") << false << "TestNs" << QVariant(QByteArray("\x01")) << QStringLiteral("Неверное значение аргумента 1 метода TestNs");
    QTest::newRow("administrator, any business") << true << "TestNs" << QVariant("B") << QString();
    QTest::newRow("file of granted business") << false << "TestFile" << QVariant("fileA") << QString();
    QTest::newRow("file of other business") << false << "TestFile" << QVariant("fileB") << kNoBusiness;
    // A file id that does not exist passes the check; what to answer is left to the handler.
    QTest::newRow("missing file: the handler answers") << false << "TestFile" << QVariant(999999) << QString();
    // -1 stands for a file not yet created and is let through.
    QTest::newRow("new file (-1)") << false << "TestFile" << QVariant(-1) << QString();
    QTest::newRow("administrator, any file") << true << "TestFile" << QVariant("fileB") << QString();
    QTest::newRow("entry of other business") << false << "TestObj" << QVariant("objB") << kNoBusiness;
    // An entry with a NULL business is reachable by every user.
    QTest::newRow("entry of no business") << false << "TestObj" << QVariant("objNone") << QString();
    // A plain user may not call TestAdmin at all, whatever the arguments.
    QTest::newRow("administrator-only method") << false << "TestAdmin" << QVariant() << kAdminOnly;
    QTest::newRow("administrator-only method, administrator") << true << "TestAdmin" << QVariant() << QString();
}

void TestServerAccess::businessAndRecords()
{
    QFETCH(bool, admin);
    QFETCH(QString, method);
    QFETCH(QVariant, arg);
    QFETCH(QString, error);
    const QHash<QString, int> ids{{QStringLiteral("A"), m_nsA},         {QStringLiteral("B"), m_nsB},
                                  {QStringLiteral("fileA"), m_fileA},   {QStringLiteral("fileB"), m_fileB},
                                  {QStringLiteral("objB"), m_objB},     {QStringLiteral("objNone"), m_objNone}};
    // Only QString values are markers. ids.value() returns 0 for an unknown name, and the
    // QByteArray row is left as it is.
    if (arg.typeId() == QMetaType::QString)
        arg = ids.value(arg.toString());
    TSocketConnection &conn = admin ? *m_adminConn : *m_userConn;
    try {
        const QVariant result = conn.Call(method, {arg});
        QVERIFY2(error.isEmpty(), "not refused");
        // TestAdmin answers 1 instead of echoing, so only the other methods must return their
        // argument unchanged.
        if (method != QLatin1String("TestAdmin"))
            QCOMPARE(result, arg);
    } catch (const EServerError &e) {
        // A refusal must carry the expected text. An empty expected text never matches, so an
        // unexpected refusal also fails here.
        QCOMPARE(e.Message(), error);
    }
}

void TestServerAccess::dsNS_data()
{
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QString>("forWhom"); // "user" or "admin"
    QTest::addColumn<int>("rows");        // -1: refused
    QTest::newRow("user, own businesses") << false << "user" << 1;
    // A plain user may not read the administrator's business list.
    QTest::newRow("user asks for the administrator's") << false << "admin" << -1;
    QTest::newRow("administrator asks for the user's") << true << "user" << 1;
    // For an administrator's own id, dsNS lists every business, here both m_nsA and m_nsB, with no
    // grants needed.
    QTest::newRow("administrator, own: every business") << true << "admin" << 2;
}

void TestServerAccess::dsNS()
{
    QFETCH(bool, admin);
    QFETCH(QString, forWhom);
    QFETCH(int, rows);
    TSocketConnection &conn = admin ? *m_adminConn : *m_userConn;
    wire::VariantRowsSink sink;
    const int id = forWhom == QLatin1String("user") ? m_user : m_admin;
    try {
        // dsNS is one of the server's own providers. @RETURN_VALUE goes as null next to the
        // @id_User being checked.
        conn.ReadProvider(QStringLiteral("dsNS"), {{QStringLiteral("@RETURN_VALUE"), QVariant()}, {QStringLiteral("@id_User"), id}}, sink);
        QVERIFY2(rows >= 0, "not refused");
    } catch (const EServerError &e) {
        QCOMPARE(rows, -1);
        QCOMPARE(e.Message(), kOtherUser);
        return;
    }
    // The first column must be named id_NS, because the rows are read from column 0.
    QCOMPARE(sink.fieldList.value(0).name, QStringLiteral("id_NS"));
    QSet<int> got;
    for (const QVariantList &row : sink.rows)
        got.insert(row.value(0).toInt());
    // Comparing sets keeps the check independent of row order and of duplicate rows.
    QCOMPARE(got, (rows == 1 ? QSet<int>{m_nsA} : QSet<int>{m_nsA, m_nsB}));
}

QTEST_GUILESS_MAIN(TestServerAccess)
#include "tst_server_access.moc"
