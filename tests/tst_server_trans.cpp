// The transaction bracket is the connection's own database transaction: commit keeps,
// rollback and a dropped connection undo, and the bracket's misuse is a clear error. A
// database failure reaches the client as a Russian text that tells nothing of the
// database, and the server's log gets the details.

#include "Registry.h"
#include "Schema.h"
#include "support/ServerLog.h"
#include "support/TestServer.h"

#include "base/Exception.h"

#include <QMutex>
#include <QSqlQuery>
#include <QtTest>


class TestServerTrans : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void commitKeeps();
    void rollbackUndoes();
    void droppedConnectionRollsBack();
    void bracketMisuse_data();
    void bracketMisuse();
    void secondWriterWaitsForTheFirst();
    void lostConnectionRefusesCallsUntilRollback();
    void databaseFailures_data();
    void databaseFailures();

private:
    int committedRows();
    std::unique_ptr<TestServer> m_server;
};

void TestServerTrans::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    m_server->settings().busyTimeoutMs = 300;
    m_server->addTestRows();
    // Writes and reads through the server's own statement helpers, as every handler does.
    m_server->registry().addMethod({QStringLiteral("TestWrite"), false, {},
                                    [](srv::CallContext &ctx, QVariantList &args) {
                                        QSqlQuery ins = srv::db::prepare(ctx.db, args.at(0).toString());
                                        srv::db::exec(ins);
                                        return QVariant();
                                    },
                                    1});
    m_server->registry().addProvider({QStringLiteral("dsTestRead"), false, {},
                                      [](srv::CallContext &ctx, const srv::Params &params, srv::ProviderOutput &out) {
                                          QSqlQuery q = srv::db::prepare(ctx.db, params.value(u"@sql").toString());
                                          srv::db::exec(q);
                                          out.begin({{QStringLiteral("v"), wire::FieldType::Integer, 0}});
                                      }});
    m_server->addUser(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    m_server->start();
}

void TestServerTrans::init()
{
    QSqlQuery q(m_server->db());
    QVERIFY(q.exec(QStringLiteral("DELETE FROM TestRows")));
}

void TestServerTrans::cleanupTestCase()
{
    m_server.reset();
}

// What another connection sees: only committed rows.
int TestServerTrans::committedRows()
{
    QSqlQuery q(m_server->db());
    if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM TestRows")) || !q.next())
        return -1;
    return q.value(0).toInt();
}

void TestServerTrans::commitKeeps()
{
    auto conn = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    ServerBeginTrans(*conn);
    conn->Call(QStringLiteral("TestInsert"), {1});
    conn->Call(QStringLiteral("TestInsert"), {2});
    QCOMPARE(conn->Call(QStringLiteral("TestCount")).toInt(), 2); // the connection sees its own rows
    QCOMPARE(committedRows(), 0);
    ServerCommitTrans(*conn);
    QCOMPARE(committedRows(), 2);
}

void TestServerTrans::rollbackUndoes()
{
    auto conn = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    ServerBeginTrans(conn.get());
    conn->Call(QStringLiteral("TestInsert"), {1});
    try {
        conn->Call(QStringLiteral("TestInsert"), {QVariant()}); // the save's second step fails
        QFAIL("no error");
    } catch (const EServerError &) {
        ServerRollbackTrans(conn.get());
    }
    QCOMPARE(conn->Call(QStringLiteral("TestCount")).toInt(), 0);
    QCOMPARE(committedRows(), 0);
    // Without a bracket every call stands alone.
    conn->Call(QStringLiteral("TestInsert"), {3});
    QCOMPARE(committedRows(), 1);
}

void TestServerTrans::droppedConnectionRollsBack()
{
    auto conn = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    ServerBeginTrans(*conn);
    conn->Call(QStringLiteral("TestInsert"), {1});
    conn.reset(); // the client goes away in the middle of its save
    QTRY_COMPARE_WITH_TIMEOUT(m_server->server().connectionCount(), 0, 10000);
    QCOMPARE(committedRows(), 0);
    // The write lock went with it: another client's bracket starts at once.
    auto other = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    ServerBeginTrans(*other);
    other->Call(QStringLiteral("TestInsert"), {2});
    ServerCommitTrans(*other);
    QCOMPARE(committedRows(), 1);
}

void TestServerTrans::bracketMisuse_data()
{
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("error"); // of the last call
    QTest::newRow("nested begin") << QStringList{"BeginTruns", "BeginTruns"} << QStringLiteral("Транзакция уже начата");
    QTest::newRow("commit without begin") << QStringList{"CommitTrans"} << QStringLiteral("Транзакция не начата");
    QTest::newRow("rollback without begin") << QStringList{"RollbackTrans"} << QStringLiteral("Транзакция не начата");
    QTest::newRow("commit twice") << QStringList{"BeginTruns", "CommitTrans", "CommitTrans"} << QStringLiteral("Транзакция не начата");
}

void TestServerTrans::bracketMisuse()
{
    QFETCH(QStringList, calls);
    QFETCH(QString, error);
    auto conn = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    for (int i = 0; i < calls.size() - 1; ++i)
        conn->Call(calls[i]);
    try {
        conn->Call(calls.last());
        QFAIL("no error");
    } catch (const EServerError &e) {
        QCOMPARE(e.Message(), error);
    }
    QVERIFY(conn->Connected());
}

void TestServerTrans::secondWriterWaitsForTheFirst()
{
    auto first = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    auto second = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    ServerBeginTrans(*first);
    first->Call(QStringLiteral("TestInsert"), {1});
    // The second bracket gives up after the busy timeout instead of failing halfway through.
    try {
        ServerBeginTrans(*second);
        QFAIL("two open write transactions");
    } catch (const EServerError &e) {
        QCOMPARE(e.Message(), QStringLiteral("Не удалось начать транзакцию: база данных занята. Повторите попытку"));
    }
    ServerRollbackTrans(*second); // nothing was opened: no call, no new error
    ServerCommitTrans(*first);
    ServerBeginTrans(*second);
    second->Call(QStringLiteral("TestInsert"), {2});
    ServerCommitTrans(*second);
    QCOMPARE(committedRows(), 2);
}

void TestServerTrans::lostConnectionRefusesCallsUntilRollback()
{
    TestServer server;
    server.addUser(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    server.start();
    auto conn = server.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    ServerBeginTrans(*conn);
    server.stop(); // the server goes away mid-save and rolls back
    QVERIFY_THROWS_EXCEPTION(EConnectionError, conn->Call(QStringLiteral("FIO")));
    QVERIFY(!conn->Connected());
    // The rest of the save must not run on a fresh connection outside the transaction.
    try {
        wire::VariantRowsSink sink;
        conn->ReadProvider(QStringLiteral("dsNS"), {}, sink);
        QFAIL("read outside the lost transaction");
    } catch (const EConnectionError &e) {
        QCOMPARE(e.Message(), QStringLiteral("Связь с сервером прервалась во время сохранения, изменения не сохранены"));
    }
    ServerRollbackTrans(*conn); // the server has rolled back already: nothing to send
    // Afterwards the connection tries to open again (and finds no server).
    try {
        conn->Call(QStringLiteral("FIO"));
        QFAIL("no error");
    } catch (const EConnectionError &e) {
        QVERIFY2(e.Message().startsWith(QStringLiteral("Не удалось соединиться с сервером")), qPrintable(e.Message()));
    }
}

void TestServerTrans::databaseFailures_data()
{
    QTest::addColumn<bool>("provider");
    QTest::addColumn<bool>("locked"); // another connection holds the write lock
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("logged"); // the database's own words, in the log only
    const QString busy = QStringLiteral("База данных занята, повторите попытку");
    const QString internal = QStringLiteral("Внутренняя ошибка сервера. Подробности записаны в журнал сервера");
    const QString insert = QStringLiteral("INSERT INTO TestRows (v) VALUES (1)");
    QTest::newRow("write while locked") << false << true << insert << busy << "database is locked";
    QTest::newRow("missing table") << false << false << QStringLiteral("INSERT INTO NoSuchTable VALUES (1)")
                                   << internal << "no such table";
    QTest::newRow("constraint") << false << false << QStringLiteral("INSERT INTO TestRows (v) VALUES (NULL)")
                                << internal << "NOT NULL";
    QTest::newRow("provider, missing table") << true << false << QStringLiteral("SELECT v FROM NoSuchTable")
                                             << internal << "no such table";
}

void TestServerTrans::databaseFailures()
{
    QFETCH(bool, provider);
    QFETCH(bool, locked);
    QFETCH(QString, sql);
    QFETCH(QString, error);
    QFETCH(QString, logged);
    auto conn = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    QSqlQuery lock(m_server->db());
    if (locked)
        QVERIFY(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
    auto catcher = std::make_unique<ServerLogCatcher>();
    QString answer;
    try {
        if (provider) {
            wire::VariantRowsSink sink;
            conn->ReadProvider(QStringLiteral("dsTestRead"), {{QStringLiteral("@sql"), sql}}, sink);
        } else {
            conn->Call(QStringLiteral("TestWrite"), {sql});
        }
    } catch (const EServerError &e) {
        answer = e.Message();
    }
    const QStringList log = catcher->take();
    catcher.reset();
    if (locked)
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
    QCOMPARE(answer, error);
    QVERIFY2(log.join(u'\n').contains(logged), qPrintable(log.join(u'\n')));
    QVERIFY(conn->Connected()); // the request failed, the connection goes on
    QCOMPARE(committedRows(), 0);
}

QTEST_GUILESS_MAIN(TestServerTrans)
#include "tst_server_trans.moc"
