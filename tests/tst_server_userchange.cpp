// A changed user takes effect at once: after a password change or a deletion his open
// connections end and his tokens no longer resume; a demoted administrator loses his
// reach at his next request. Changes come through the database (as the command line makes
// them) and through a method that calls the server's routine for changed users, which
// acts when the change commits, never inside its bracket nor after a rollback, and spares
// the connection that made the change.

#include "Passwords.h"
#include "SessionMethods.h"
#include "SessionStore.h"
#include "Store.h"
#include "support/RawClient.h"
#include "support/TestServer.h"

#include "base/Exception.h"

#include <QSqlQuery>
#include <QtTest>

namespace {

const QString kEnded = QStringLiteral("Сеанс работы завершён. Войдите в программу заново");
const QString kNoBusiness = QStringLiteral("Нет доступа к бизнесу");

enum class Change { Password, Deletion, Demotion };

// The change as the user administration will make it: a write, then the routine.
void write(QSqlDatabase db, Change change, int userId)
{
    QSqlQuery q(db);
    switch (change) {
    case Change::Password:
        srv::setUserPassword(db, userId, srv::hashPassword(QStringLiteral("новый-пароль")));
        return;
    case Change::Deletion:
        q.prepare(QStringLiteral("UPDATE Users SET deleted = 1 WHERE id_User = ?"));
        break;
    case Change::Demotion:
        q.prepare(QStringLiteral("UPDATE Users SET isAdmin = 0 WHERE id_User = ?"));
        break;
    }
    q.addBindValue(userId);
    if (!q.exec())
        throw srv::ServerError(QStringLiteral("Запись не изменена"));
}

} // namespace

Q_DECLARE_METATYPE(Change)

class TestServerUserChange : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void openConnectionAndToken_data();
    void openConnectionAndToken();
    void demotion_data();
    void demotion();
    void onlyWhenCommitted();
    void ownChangeSpared();
    void revokedTokenEndsEveryConnection_data();
    void revokedTokenEndsEveryConnection();

private:
    int newUser(bool admin, QList<int> ns = {});
    std::unique_ptr<TSocketConnection> loginAs(int userId);
    static void expectEnded(TSocketConnection &conn);

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TSocketConnection> m_root;
    int m_rootId = 0, m_nsA = 0, m_nsB = 0, m_count = 0;
};

void TestServerUserChange::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    m_nsA = m_server->addBusiness(QStringLiteral("Торговля"));
    m_nsB = m_server->addBusiness(QStringLiteral("Строительство"));
    m_rootId = m_server->addUser(QStringLiteral("root"), QStringLiteral("root-password"), true);
    for (const auto &[name, change] : {std::pair{QStringLiteral("TestSetPassword"), Change::Password},
                                       std::pair{QStringLiteral("TestDeleteUser"), Change::Deletion},
                                       std::pair{QStringLiteral("TestDemote"), Change::Demotion}}) {
        const Change c = change;
        m_server->registry().addMethod({name, true, {{0, {}, srv::Role::UserId}},
                                        [c](srv::CallContext &ctx, QVariantList &args) {
                                            const int userId = args.at(0).toInt();
                                            write(ctx.db, c, userId);
                                            srv::userChanged(ctx, userId);
                                            return QVariant();
                                        },
                                        1});
    }
    m_server->registry().addMethod({QStringLiteral("TestNs"), false, {{0, {}, srv::Role::NsId}},
                                    [](srv::CallContext &, QVariantList &args) { return args.value(0); }, 1});
    m_server->start();
    m_root = m_server->login(QStringLiteral("root"), QStringLiteral("root-password"));
}

void TestServerUserChange::cleanupTestCase()
{
    m_root.reset();
    m_server.reset();
}

int TestServerUserChange::newUser(bool admin, QList<int> ns)
{
    const QString login = QStringLiteral("user%1").arg(++m_count);
    return m_server->addUser(login, login + QStringLiteral("-password"), admin, ns);
}

std::unique_ptr<TSocketConnection> TestServerUserChange::loginAs(int userId)
{
    const QString login = srv::findUserById(m_server->db(), userId)->login;
    return m_server->login(login, login + QStringLiteral("-password"));
}

void TestServerUserChange::expectEnded(TSocketConnection &conn)
{
    try {
        conn.Call(QStringLiteral("id_User"));
        QFAIL("the session goes on");
    } catch (const EConnectionError &e) {
        QCOMPARE(e.Message(), kEnded);
    }
}

void TestServerUserChange::openConnectionAndToken_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<bool>("routine"); // false: straight into the database, as the command line does
    QTest::newRow("password, database") << Change::Password << false;
    QTest::newRow("password, routine") << Change::Password << true;
    QTest::newRow("deletion, database") << Change::Deletion << false;
    QTest::newRow("deletion, routine") << Change::Deletion << true;
}

void TestServerUserChange::openConnectionAndToken()
{
    QFETCH(Change, change);
    QFETCH(bool, routine);
    const int victim = newUser(false, {m_nsA});
    auto open = loginAs(victim);
    auto later = loginAs(victim); // closed now, resumed by its token after the change
    later->Close();
    QCOMPARE(open->Call(QStringLiteral("id_User")).toInt(), victim);

    const int sessionsBefore = m_server->server().sessions().size();
    if (routine)
        m_root->Call(change == Change::Password ? QStringLiteral("TestSetPassword") : QStringLiteral("TestDeleteUser"),
                     {victim});
    else
        write(m_server->db(), change, victim);
    if (routine)
        QCOMPARE(m_server->server().sessions().size(), sessionsBefore - 2); // both tokens revoked at once

    expectEnded(*open);
    QVERIFY_THROWS_EXCEPTION(EConnectionError, later->Open());
    QVERIFY(!later->HasSession());
    QVERIFY(m_root->Call(QStringLiteral("is_Admin")).toBool()); // the one who changed goes on
}

void TestServerUserChange::demotion_data()
{
    QTest::addColumn<bool>("routine");
    QTest::newRow("database") << false;
    QTest::newRow("routine") << true;
}

void TestServerUserChange::demotion()
{
    QFETCH(bool, routine);
    const int boss = newUser(true, {m_nsA});
    auto conn = loginAs(boss);
    auto later = loginAs(boss);
    later->Close();
    QVERIFY(conn->Call(QStringLiteral("is_Admin")).toBool());
    QCOMPARE(conn->Call(QStringLiteral("TestNs"), {m_nsB}).toInt(), m_nsB);

    if (routine)
        m_root->Call(QStringLiteral("TestDemote"), {boss});
    else
        write(m_server->db(), Change::Demotion, boss);

    // Downgraded on the open connection, not ended.
    QCOMPARE(conn->Call(QStringLiteral("is_Admin")).toBool(), false);
    try {
        conn->Call(QStringLiteral("TestNs"), {m_nsB});
        QFAIL("a demoted administrator still reaches every business");
    } catch (const EServerError &e) {
        QCOMPARE(e.Message(), kNoBusiness);
    }
    QCOMPARE(conn->Call(QStringLiteral("TestNs"), {m_nsA}).toInt(), m_nsA);
    if (routine) {
        QVERIFY_THROWS_EXCEPTION(EConnectionError, later->Open()); // his tokens are revoked
    } else {
        QCOMPARE(later->Call(QStringLiteral("is_Admin")).toBool(), false); // resumed, as a user
    }
}

void TestServerUserChange::onlyWhenCommitted()
{
    const int victim = newUser(false);
    auto open = loginAs(victim);
    auto later = loginAs(victim);
    later->Close();
    auto admin = m_server->login(QStringLiteral("root"), QStringLiteral("root-password"));

    // Rolled back: nothing happened, so nothing is revoked.
    ServerBeginTrans(*admin);
    admin->Call(QStringLiteral("TestSetPassword"), {victim});
    QCOMPARE(open->Call(QStringLiteral("id_User")).toInt(), victim); // inside the bracket: still on
    ServerRollbackTrans(*admin);
    QCOMPARE(open->Call(QStringLiteral("id_User")).toInt(), victim);
    later->Open();
    QCOMPARE(later->Call(QStringLiteral("id_User")).toInt(), victim);
    later->Close();

    // Committed: the token of the old password is refused and the open connection ends.
    ServerBeginTrans(*admin);
    admin->Call(QStringLiteral("TestDeleteUser"), {victim});
    QCOMPARE(open->Call(QStringLiteral("id_User")).toInt(), victim);
    ServerCommitTrans(*admin);
    expectEnded(*open);
    QVERIFY_THROWS_EXCEPTION(EConnectionError, later->Open());
}

void TestServerUserChange::ownChangeSpared()
{
    const int self = newUser(true);
    auto conn = loginAs(self);
    auto other = loginAs(self); // his second workplace
    auto later = loginAs(self);
    later->Close();

    // Inside his own bracket, then committed: this connection goes on, with a fresh token
    // that resumes; his other connection and his old token are done.
    ServerBeginTrans(*conn);
    conn->Call(QStringLiteral("TestSetPassword"), {self});
    QCOMPARE(conn->Call(QStringLiteral("id_User")).toInt(), self);
    ServerCommitTrans(*conn);
    QCOMPARE(conn->Call(QStringLiteral("id_User")).toInt(), self);
    conn->Close();
    conn->Open();
    QCOMPARE(conn->Call(QStringLiteral("id_User")).toInt(), self);
    expectEnded(*other);
    QVERIFY_THROWS_EXCEPTION(EConnectionError, later->Open());

    // Outside a bracket the same, at once.
    conn->Call(QStringLiteral("TestSetPassword"), {self});
    conn->Close();
    conn->Open();
    QVERIFY(conn->Call(QStringLiteral("is_Admin")).toBool());
}

void TestServerUserChange::revokedTokenEndsEveryConnection_data()
{
    QTest::addColumn<bool>("demotedFirst");
    QTest::newRow("token as issued") << false;
    QTest::newRow("after a demotion") << true;
}

// A token is the session: once one connection's failed login revokes it, a connection that
// resumed it is ended too. An administrator's change of the flag alone only downgrades them.
void TestServerUserChange::revokedTokenEndsEveryConnection()
{
    QFETCH(bool, demotedFirst);
    const int boss = newUser(demotedFirst);
    const QString login = srv::findUserById(m_server->db(), boss)->login;
    auto answer = [](RawClient &c, qint64 id, const QString &method, const QVariantList &args = {}) {
        c.sendCall(id, method, args);
        return c.read();
    };

    RawClient first(m_server->port());
    first.sendHello();
    QVERIFY(first.read());
    const auto loggedIn = answer(first, 1, QStringLiteral("DoLogin"), {login, login + QStringLiteral("-password")});
    QVERIFY(loggedIn && loggedIn->result.toInt() == 1 && !loggedIn->session.isEmpty());
    const QByteArray token = loggedIn->session;
    RawClient resumed(m_server->port());
    resumed.sendHello(token);
    const auto hello = resumed.read();
    QVERIFY(hello && hello->kind == wire::Reply::Hello);
    QCOMPARE(answer(resumed, 1, QStringLiteral("id_User"))->result.toInt(), boss);

    if (demotedFirst) {
        m_root->Call(QStringLiteral("TestDemote"), {boss});
        for (RawClient *c : {&first, &resumed}) {
            const auto r = answer(*c, 2, QStringLiteral("is_Admin"));
            QVERIFY(r && r->kind == wire::Reply::Result);
            QCOMPARE(r->result.toBool(), false);
        }
    }

    const auto failed = answer(first, 3, QStringLiteral("DoLogin"), {login, QStringLiteral("не тот пароль")});
    QVERIFY(failed && failed->kind == wire::Reply::Result);
    QCOMPARE(failed->result.toInt(), 0);
    const auto ended = answer(resumed, 3, QStringLiteral("id_User"));
    QVERIFY(ended);
    QCOMPARE(ended->kind, wire::Reply::Error);
    QCOMPARE(ended->id, qint64(0));
    QCOMPARE(ended->error, kEnded);
    QVERIFY(resumed.waitClosed());

    RawClient again(m_server->port());
    again.sendHello(token);
    const auto refused = again.read();
    QVERIFY(refused && refused->kind == wire::Reply::Error);
    QCOMPARE(refused->error, kEnded);
}

QTEST_GUILESS_MAIN(TestServerUserChange)
#include "tst_server_userchange.moc"
