// TSocketConnection against real and misbehaving servers: timeouts instead of frozen
// windows, the server's text raised as it stands, closed connections reopened.

#include "ProviderFields.h"
#include "Registry.h"
#include "support/TestServer.h"

#include "base/Exception.h"
#include "dataset/TClientDataSet.h"
#include "remote/TSocketConnection.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// A server on its own thread that greets and then misbehaves at the first call.
class ScriptedServer : public QThread
{
public:
    enum Mode { CloseAtCall, GarbageAtCall, WrongIdAtCall, LargeAnswerInSlices, CloseInLargeAnswer };
    static QByteArray largePiece() { return QByteArray(3 * 1024 * 1024 + 17, 'L'); }
    explicit ScriptedServer(Mode mode) : m_mode(mode) {}
    ~ScriptedServer() override { wait(); }

    quint16 startAndGetPort()
    {
        start();
        m_ready.acquire();
        return m_port;
    }

protected:
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        m_ready.release();
        if (!server.waitForNewConnection(10000))
            return;
        QTcpSocket *s = server.nextPendingConnection();
        wire::FrameReader reader(wire::kDefaultFrameLimit);
        int frames = 0;
        while (s->state() == QAbstractSocket::ConnectedState && s->waitForReadyRead(10000)) {
            reader.append(s->readAll());
            QByteArray body;
            while (reader.next(body) == wire::FrameReader::Ready) {
                if (++frames == 1) {
                    s->write(wire::frame(wire::encodeHelloReply(wire::kProtocolVersion)));
                    s->waitForBytesWritten(5000);
                    continue;
                }
                // A large answer written in slices with pauses between: the client reads its body
                // as it comes, straight from the socket; in the other mode the server goes away
                // in the middle of it.
                auto sendSlowly = [&](const QByteArray &bytes, qint64 upTo) {
                    for (qint64 at = 0; at < upTo; at += 100 * 1024) {
                        s->write(bytes.mid(at, qMin<qint64>(100 * 1024, upTo - at)));
                        s->waitForBytesWritten(5000);
                        QThread::msleep(2);
                    }
                };
                wire::Request req;
                QString error;
                wire::decodeRequest(QByteArrayView(body), wire::Limits::afterLogin(), req, &error);
                const QByteArray large = wire::frame(wire::encodeResult(req.id, 7, {largePiece()}));
                switch (m_mode) {
                case CloseAtCall:
                    s->abort();
                    return;
                case LargeAnswerInSlices:
                    sendSlowly(large, large.size());
                    break;
                case CloseInLargeAnswer:
                    sendSlowly(large, large.size() / 3);
                    s->disconnectFromHost();
                    s->waitForDisconnected(5000);
                    return;
                case GarbageAtCall:
                    s->write(wire::frame(QByteArray("\xff\xff\xff\xff", 4)));
                    break;
                case WrongIdAtCall:
                    s->write(wire::frame(wire::encodeResult(424242, 1, {})));
                    break;
                }
                s->waitForBytesWritten(5000);
                s->waitForDisconnected(5000);
                return;
            }
        }
    }

private:
    Mode m_mode;
    QSemaphore m_ready;
    quint16 m_port = 0;
};

quint16 unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort(); // closed again when probe goes
}

} // namespace

class TestRemote : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void silentServerTimesOut_data();
    void silentServerTimesOut();
    void sessionLostLogsInAgain_data();
    void sessionLostLogsInAgain();
    void unreachableServer();
    void badSettings_data();
    void badSettings();
    void serverErrorTextRaised();
    void byReferenceArguments();
    void openOnClosedConnection();
    void brokenServerClosesConnection_data();
    void brokenServerClosesConnection();
    void largeAnswerInSlices();
    void postedAnswersAreNoClose();
    void unencodableArgumentKeepsConnection();
    void largeAnswerInSeveralFrames();
    void storedDateFormsReadAsThePortableWay();

private:
    std::unique_ptr<TestServer> m_server;
};

void TestRemote::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    srv::Registry &r = m_server->registry();
    r.addMethod({QStringLiteral("TestFail"), false, {},
                 [](srv::CallContext &, QVariantList &) -> QVariant {
                     throw srv::ServerError(QStringLiteral("Файл «Договор №5.pdf» уже есть в архиве\r\nПовторите"));
                 },
                 0});
    // Swaps its first two arguments and doubles an amount, all by reference.
    r.addMethod({QStringLiteral("TestSwap"), false, {},
                 [](srv::CallContext &, QVariantList &args) {
                     std::swap(args[0], args[1]);
                     args[2] = QVariant::fromValue(Decimal::fromScaled(args[2].value<Decimal>().scaled * 2));
                     return QVariant(QStringLiteral("готово"));
                 },
                 3});
    // A list of several megabytes, which travels in several frames; with "@fail" the
    // server gives up after the first frames have gone out.
    r.addProvider({QStringLiteral("TestBig"), false, {},
                   [](srv::CallContext &, const srv::Params &params, srv::ProviderOutput &out) {
                       wire::RowsWriter &w = out.begin({{QStringLiteral("id"), wire::FieldType::Integer, 0},
                                                        {QStringLiteral("Name"), wire::FieldType::String, 255}});
                       const QString name = QStringLiteral("Контрагент ").repeated(8);
                       for (int i = 1; i <= 40000; ++i) {
                           if (params.value(u"@fail").toBool() && i == 30000)
                               throw srv::ServerError(QStringLiteral("Чтение прервано"));
                           w.beginRow();
                           w.intValue(i);
                           w.textValue(name + QString::number(i));
                           w.endRow();
                       }
                   }});
    const int ns = m_server->addBusiness(QStringLiteral("Торговля"));
    m_server->addUser(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"), false, {ns});
    m_server->start();
}

void TestRemote::cleanupTestCase()
{
    m_server.reset();
}

// The greeting has a bound of its own, far below a call's: a server that accepts and never
// answers is reported in seconds, not after the minute of a call. With a wait hook the wait
// runs in slices that call it, and the hook's exception (a cancel) ends it at once.
void TestRemote::silentServerTimesOut_data()
{
    QTest::addColumn<bool>("hook");
    QTest::addColumn<int>("cancelAfter"); // hook calls before it throws; 0: never
    QTest::newRow("no hook") << false << 0;
    QTest::newRow("hook") << true << 0;
    QTest::newRow("hook cancels") << true << 3;
}

void TestRemote::silentServerTimesOut()
{
    QFETCH(bool, hook);
    QFETCH(int, cancelAfter);
    // Accepts (the system completes the handshake) and never answers.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    TSocketConnection conn;
    conn.SetHost(QStringLiteral("127.0.0.1"));
    conn.SetPort(silent.serverPort());
    conn.SetCallTimeout(60000);
    conn.SetFirstAnswerTimeout(300);
    QList<TSocketConnection::WaitPhase> phases;
    if (hook)
        conn.SetWaitHook([&](TSocketConnection::WaitPhase phase) {
            phases << phase;
            if (cancelAfter > 0 && phases.size() == cancelAfter)
                throw EAbort();
        });
    QElapsedTimer t;
    t.start();
    try {
        conn.Open();
        QFAIL("no timeout");
    } catch (const EAbort &) {
        QVERIFY(cancelAfter > 0);
        QVERIFY(t.elapsed() < 300);
    } catch (const EConnectionError &e) {
        QCOMPARE(cancelAfter, 0);
        QCOMPARE(e.Message(), QStringLiteral("Сервер 127.0.0.1:%1 принял соединение, но не ответил за 0.3 с")
                                  .arg(silent.serverPort()));
        QVERIFY(t.elapsed() >= 300);
        QVERIFY(t.elapsed() < 10000);
    }
    QVERIFY(!conn.Connected());
    if (hook) {
        QVERIFY(phases.size() >= 2);
        QCOMPARE(phases.last(), TSocketConnection::WaitPhase::OpenEnded);
        QCOMPARE(phases.count(TSocketConnection::WaitPhase::OpenEnded), 1);
        QCOMPARE(phases.count(TSocketConnection::WaitPhase::Answer), 0);
    }
}

void TestRemote::unreachableServer()
{
    const quint16 port = unusedPort();
    TSocketConnection conn;
    conn.SetHost(QStringLiteral("127.0.0.1"));
    conn.SetPort(port);
    // A hook changes nothing here: a port where nothing listens is reported at once.
    int hookCalls = 0;
    conn.SetWaitHook([&](TSocketConnection::WaitPhase) { ++hookCalls; });
    QElapsedTimer t;
    t.start();
    const QString prefix = QStringLiteral("Не удалось соединиться с сервером 127.0.0.1:%1. ").arg(port);
    try {
        conn.Open();
        QFAIL("opened");
    } catch (const EConnectionError &e) {
        // Russian for the user; the system's own (English) text only for the log.
        QCOMPARE(e.Message(), prefix + QStringLiteral("Сервер не принимает соединения: он не запущен или указан не тот порт"));
        QVERIFY(!e.Detail().isEmpty());
    }
    // A call on it tries to open and says the same.
    try {
        conn.Call(QStringLiteral("GetVVVer"));
        QFAIL("called");
    } catch (const EConnectionError &e) {
        QVERIFY2(e.Message().startsWith(prefix), qPrintable(e.Message()));
    }
    QVERIFY(!conn.Connected());
    QVERIFY(t.elapsed() < 5000);
    QVERIFY(hookCalls >= 2); // at least each Open's end
}

void TestRemote::badSettings_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<QString>("error");
    QTest::newRow("no host") << QStringLiteral(" ") << 211 << QString::fromLatin1(wire::kServerName)
                             << QStringLiteral("Не задан адрес сервера");
    QTest::newRow("port out of range") << QStringLiteral("127.0.0.1") << 70000 << QString::fromLatin1(wire::kServerName)
                                       << QStringLiteral("Неверный порт сервера: 70000");
    QTest::newRow("other remote module") << QStringLiteral("127.0.0.1") << -1 << QStringLiteral("svcOther.rdmOther")
                                         << QStringLiteral("Неизвестный сервис svcOther.rdmOther");
}

void TestRemote::badSettings()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, serverName);
    QFETCH(QString, error);
    TSocketConnection conn;
    conn.SetHost(host);
    conn.SetPort(port < 0 ? m_server->port() : port);
    conn.SetServerName(serverName);
    try {
        conn.Open();
        QFAIL("opened");
    } catch (const EConnectionError &e) {
        QCOMPARE(e.Message(), error);
    }
    QVERIFY(!conn.Connected());
}

void TestRemote::serverErrorTextRaised()
{
    auto conn = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    try {
        conn->AppServer().Call(QStringLiteral("TestFail"));
        QFAIL("no error");
    } catch (const EServerError &e) {
        QCOMPARE(e.Message(), QStringLiteral("Файл «Договор №5.pdf» уже есть в архиве\r\nПовторите"));
    }
    // A server error is an answer: the connection goes on.
    QVERIFY(conn->Connected());
    QCOMPARE(conn->Call(QStringLiteral("GetVVVer")).toInt(), 81);
}

void TestRemote::byReferenceArguments()
{
    auto conn = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    const QDateTime when(QDate(2026, 3, 1), QTime(9, 30, 0, 125));
    QVariantList args{QString(QStringLiteral("")), QVariant(), QVariant::fromValue(Decimal::fromScaled(-12345678901234)), when};
    QCOMPARE(conn->Call(QStringLiteral("TestSwap"), args).toString(), QStringLiteral("готово"));
    QVERIFY(!args[0].isValid());                         // Null and "" swapped, not merged
    QCOMPARE(args[1].typeId(), QMetaType::QString);
    QVERIFY(args[1].toString().isEmpty());
    QCOMPARE(args[2].value<Decimal>(), Decimal::fromScaled(-24691357802468));
    QCOMPARE(args[3].toDateTime(), when);                // untouched arguments come back as sent

    // The by-value form leaves the caller's list alone.
    const QVariantList fixed{1, 2, QVariant::fromValue(Decimal::fromInt(1))};
    conn->Call(QStringLiteral("TestSwap"), fixed);
    QCOMPARE(fixed[0].toInt(), 1);
}

void TestRemote::openOnClosedConnection()
{
    auto conn = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    conn->Close();
    QVERIFY(!conn->Connected());
    conn->Close(); // closing twice is harmless
    // A dataset opened on a closed connection opens it first, with the logged-in session.
    wire::VariantRowsSink sink;
    conn->ReadProvider(QStringLiteral("dsNS"), {{QStringLiteral("@id_User"), conn->Call(QStringLiteral("id_User"))}}, sink);
    QVERIFY(conn->Connected());
    QCOMPARE(sink.rows.size(), 1);
    QCOMPARE(sink.rows[0][1].toString(), QStringLiteral("Торговля"));
    conn->SetConnected(false);
    conn->SetConnected(true);
    QCOMPARE(conn->Call(QStringLiteral("FIO")).toString(), QStringLiteral("ivanov Тестовый"));
}

void TestRemote::brokenServerClosesConnection_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("error"); // the text begins so
    QTest::newRow("closes mid-call") << int(ScriptedServer::CloseAtCall) << QStringLiteral("Сервер закрыл соединение");
    QTest::newRow("answers garbage") << int(ScriptedServer::GarbageAtCall)
                                     << QStringLiteral("Неверный ответ сервера");
    QTest::newRow("answers another call") << int(ScriptedServer::WrongIdAtCall) << QStringLiteral("Сервер ответил не на тот запрос");
    QTest::newRow("closes in a large answer") << int(ScriptedServer::CloseInLargeAnswer)
                                              << QStringLiteral("Сервер закрыл соединение");
}

void TestRemote::brokenServerClosesConnection()
{
    QFETCH(int, mode);
    QFETCH(QString, error);
    ScriptedServer server{ScriptedServer::Mode(mode)};
    TSocketConnection conn;
    conn.SetHost(QStringLiteral("127.0.0.1"));
    conn.SetPort(server.startAndGetPort());
    conn.SetCallTimeout(5000);
    conn.Open();
    try {
        conn.Call(QStringLiteral("GetVVVer"));
        QFAIL("no error");
    } catch (const EConnectionError &e) {
        QVERIFY2(e.Message().startsWith(error), qPrintable(e.Message()));
    }
    QVERIFY(!conn.Connected());
}

// A large answer arriving in slices comes out whole and in order, and the connection serves on.
void TestRemote::largeAnswerInSlices()
{
    ScriptedServer server{ScriptedServer::LargeAnswerInSlices};
    TSocketConnection conn;
    conn.SetHost(QStringLiteral("127.0.0.1"));
    conn.SetPort(server.startAndGetPort());
    conn.SetCallTimeout(5000);
    conn.Open();
    QVariantList args{QVariant()};
    QCOMPARE(conn.Call(QStringLiteral("FileDLD_GetFileData"), args).toInt(), 7);
    QCOMPARE(args.at(0).toByteArray(), ScriptedServer::largePiece());
}

// Answers owed to posted calls may be waiting on the socket: the connection is no less open
// (an upload refused in the middle takes them and then closes its transfer).
void TestRemote::postedAnswersAreNoClose()
{
    auto conn = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    const qint64 first = conn->Post(QStringLiteral("GetVVVer"), {});
    const qint64 second = conn->Post(QStringLiteral("GetVVVer"), {});
    QTest::qWait(200); // both answers arrive
    QVERIFY(conn->Connected());
    QVariantList none;
    QCOMPARE(conn->Take(first, none).toInt(), 81);
    QVERIFY(conn->Connected());
    QCOMPARE(conn->Take(second, none).toInt(), 81);
    QVERIFY(conn->Connected());
}

void TestRemote::unencodableArgumentKeepsConnection()
{
    auto conn = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    QVERIFY_THROWS_EXCEPTION(Exception, conn->Call(QStringLiteral("GetVVVer"), {QVariant(QStringList{"a"})}));
    QVERIFY(conn->Connected());
    QCOMPARE(conn->Call(QStringLiteral("GetVVVer")).toInt(), 81);
}



void TestRemote::largeAnswerInSeveralFrames()
{
    auto conn = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    TClientDataSet ds;
    ds.SetRemoteServer(conn.get());
    ds.SetProviderName(QStringLiteral("TestBig"));
    ds.Params().CreateParam(ftBoolean, QStringLiteral("@fail"), ptInput)->SetValue(false);
    ds.Open();
    QCOMPARE(ds.RecordCount(), 40000);
    ds.Last();
    QCOMPARE(ds.FieldByName(QStringLiteral("id"))->AsInteger(), 40000);
    QVERIFY(ds.FieldByName(QStringLiteral("name"))->AsString().endsWith(u"Контрагент 40000"));

    // An error after part of the rows: the error reaches the caller, the dataset stays
    // closed, and the connection serves the next read.
    ds.Close();
    ds.Params().ParamByName(QStringLiteral("@FAIL"))->SetValue(true);
    try {
        ds.Open();
        QFAIL("the interrupted read was taken as complete");
    } catch (const EServerError &e) {
        QCOMPARE(e.Message(), QStringLiteral("Чтение прервано"));
    }
    QVERIFY(!ds.Active());
    ds.Params().ParamByName(QStringLiteral("@fail"))->SetValue(false);
    ds.Open();
    QCOMPARE(ds.RecordCount(), 40000);
}

// A session that ended (here: the server restarted and forgot its tokens) is handed to the
// handler; after a new login the call runs once more, as sent. Declined, the call fails with
// the server's words and the next call asks again. Inside a transaction bracket nothing is
// repeated: the server rolled the bracket back.
void TestRemote::sessionLostLogsInAgain_data()
{
    QTest::addColumn<bool>("logIn");
    QTest::addColumn<bool>("inBracket");
    QTest::newRow("logged in again") << true << false;
    QTest::newRow("declined") << false << false;
    QTest::newRow("in a bracket") << true << true;
}

void TestRemote::sessionLostLogsInAgain()
{
    QFETCH(bool, logIn);
    QFETCH(bool, inBracket);
    TestServer server;
    server.registry().addMethod({QStringLiteral("TestSwap"), false, {},
                                 [](srv::CallContext &, QVariantList &args) {
                                     std::swap(args[0], args[1]);
                                     return QVariant(QStringLiteral("готово"));
                                 },
                                 2});
    const int ns = server.addBusiness(QStringLiteral("Торговля"));
    server.addUser(QStringLiteral("petrov"), QStringLiteral("petrov-password"), false, {ns});
    server.start();
    const quint16 port = server.port();
    std::unique_ptr<TSocketConnection> conn = server.login(QStringLiteral("petrov"), QStringLiteral("petrov-password"));
    int asked = 0;
    conn->SetSessionLostHandler([&] {
        ++asked;
        if (!logIn)
            return false;
        QVariantList args{QStringLiteral("petrov"), QStringLiteral("petrov-password")};
        return conn->Call(QStringLiteral("DoLogin"), args).toInt() == 1;
    });
    if (inBracket)
        ServerBeginTrans(*conn);

    server.stop();
    server.settings().port = port;
    server.start();

    QVariantList args{1, 2};
    try {
        QCOMPARE(conn->Call(QStringLiteral("TestSwap"), args), QVariant(QStringLiteral("готово")));
        QVERIFY(logIn && !inBracket);
        QCOMPARE(args, (QVariantList{2, 1})); // run once, with the arguments as sent
        QCOMPARE(asked, 1);
        QVERIFY(conn->HasSession());
    } catch (const Exception &e) {
        QVERIFY(!logIn || inBracket);
        QCOMPARE(args, (QVariantList{1, 2}));
        if (inBracket) {
            QCOMPARE(asked, 0);
            ServerRollbackTrans(*conn);
            return;
        }
        QCOMPARE(e.Message(), wire::sessionEndedText());
        QCOMPARE(asked, 1);
        // Without its token the connection meets the server as a stranger: asked again.
        QVERIFY_THROWS_EXCEPTION(EServerError, conn->Call(QStringLiteral("TestSwap"), args));
        QCOMPARE(asked, 2);
    }
}

// Date-times stored already in the wire's form go out as they are; the others are written
// anew. Either way the providers' own path answers exactly as the portable one.
void TestRemote::storedDateFormsReadAsThePortableWay()
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("dateForms"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    QVERIFY(db.open());
    {
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE T (n INTEGER, d TEXT)")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO T VALUES (1, '2026-12-13T10:05:00'), (2, '2026-12-13 10:05:00'), "
                                      "(3, '2026-12-13T10:05:00.000'), (4, '2026-12-13T10:05:00.250'), "
                                      "(5, '2024-02-29 23:59:59.001'), (6, NULL), (7, '0001-01-01T00:00:00')")));
    }
    const QString sql = QStringLiteral("SELECT n, d FROM T ORDER BY n");
    const QList<wire::FieldDesc> fields{{QStringLiteral("n"), wire::FieldType::Integer, 0},
                                        {QStringLiteral("d"), wire::FieldType::DateTime, 0}};
    wire::RowsWriter portable(1, fields), own(1, fields);
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        QVERIFY(q.exec(sql));
        srv::writeRows(q, fields, portable);
        srv::streamQuery(db, sql, {}, fields, own);
    }
    QCOMPARE(own.finish(), portable.finish());
    wire::Reply reply;
    wire::VariantRowsSink sink;
    QString error;
    QVERIFY2(wire::decodeReply(own.finish(), wire::Limits::afterLogin(), reply, &sink, &error), qPrintable(error));
    QCOMPARE(sink.rows.size(), 7);
    QCOMPARE(wire::wallText(wire::wallMsecs(sink.rows[2][1].toDateTime())), QStringLiteral("2026-12-13T10:05:00"));
    QCOMPARE(wire::wallText(wire::wallMsecs(sink.rows[4][1].toDateTime())), QStringLiteral("2024-02-29T23:59:59.001"));
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("dateForms"));
}

QTEST_GUILESS_MAIN(TestRemote)
#include "tst_remote.moc"
