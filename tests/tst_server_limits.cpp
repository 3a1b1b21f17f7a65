// The connection layer's bounds: the open-files limit, the pools before and after a
// login, silence and frame deadlines, an idle transaction, and the bytes held by requests.

#include "Registry.h"
#include "Server.h"
#include "ServerSettings.h"
#include "WriteGate.h"
#include "support/RawClient.h"
#include "support/ServerProcess.h"
#include "support/ServerLog.h"
#include "support/TestServer.h"

#include "base/Exception.h"

#include <QSemaphore>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

namespace {

const QString kOverloaded = QStringLiteral("Сервер перегружен, повторите попытку позже");
const QString kLoginTimeout = QStringLiteral("Время ожидания входа в систему истекло");

// A bare socket from a chosen loopback address; writes without waiting for the peer.
class Peer
{
public:
    explicit Peer(quint16 port, const QString &from = QStringLiteral("127.0.0.1"), int receiveBuffer = 0)
    {
        if (receiveBuffer > 0) {
            m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBuffer);
            m_socket.setReadBufferSize(receiveBuffer);
        }
        m_socket.bind(QHostAddress(from));
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        m_socket.waitForConnected(5000);
    }
    void write(const QByteArray &bytes) { m_socket.write(bytes); m_socket.flush(); }
    void writeFrame(const QByteArray &body) { write(wire::frame(body)); }
    void hello()
    {
        wire::Request r;
        r.kind = wire::Request::Hello;
        r.name = QString::fromLatin1(wire::kServerName);
        r.version = wire::kProtocolVersion;
        writeFrame(wire::encodeRequest(r));
    }
    void call(qint64 id, const QString &method, const QVariantList &args = {})
    {
        wire::Request r;
        r.kind = wire::Request::Call;
        r.id = id;
        r.name = method;
        r.args = args;
        writeFrame(wire::encodeRequest(r));
    }
    void open(qint64 id, const QString &provider)
    {
        wire::Request r;
        r.kind = wire::Request::Open;
        r.id = id;
        r.name = provider;
        writeFrame(wire::encodeRequest(r));
    }
    // One step of the event loop for this socket; true once a reply is ready.
    bool pump(int ms)
    {
        if (m_socket.bytesToWrite() > 0)
            m_socket.waitForBytesWritten(ms);
        else
            m_socket.waitForReadyRead(ms);
        m_reader.append(m_socket.readAll());
        return ready();
    }
    bool ready()
    {
        if (m_pending)
            return true;
        QByteArray body;
        if (m_reader.next(body) != wire::FrameReader::Ready)
            return false;
        wire::Reply reply;
        wire::VariantRowsSink sink;
        if (wire::decodeReply(body, wire::Limits::afterLogin(), reply, &sink, nullptr))
            m_pending = reply;
        return m_pending.has_value();
    }
    std::optional<wire::Reply> take(int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!ready() && !deadline.hasExpired() && (open() || m_socket.bytesAvailable() > 0))
            pump(10);
        auto r = m_pending;
        m_pending.reset();
        return r;
    }
    bool open()
    {
        return m_socket.state() == QAbstractSocket::ConnectedState;
    }
    bool closedWithin(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (open() && !deadline.hasExpired())
            pump(10);
        return !open();
    }
    bool login(const QString &name, const QString &password)
    {
        hello();
        call(1, QStringLiteral("DoLogin"), {name, password});
        const auto h = take();
        const auto r = take();
        return h && r && r->kind == wire::Reply::Result && r->result.toInt() == 1;
    }

private:
    QTcpSocket m_socket;
    wire::FrameReader m_reader{wire::kDefaultFrameLimit};
    std::optional<wire::Reply> m_pending;
};

QString errorOf(const std::optional<wire::Reply> &r)
{
    return r && r->kind == wire::Reply::Error ? r->error : QString();
}

} // namespace

class TestServerLimits : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void descriptorFloodInAChildProcess();
    void anonymousFloodLeavesRoomForALogin_data();
    void anonymousFloodLeavesRoomForALogin();
    void silenceBeforeTheLogin_data();
    void silenceBeforeTheLogin();
    void clientReconnectsQuietlyAfterTheLoginDeadline();
    void idleLoggedInConnectionClosesAndResumes();
    void fullLoggedInPoolRefusesTheNewcomer();
    void idleTransactionRollsBack();
    void largeFrameInsideATransactionRollsBack();
    void wholeFrameDeadline_data();
    void wholeFrameDeadline();
    void requestBudgetHoldsUnderLoad();
    void writersTakeTheLockInTurn();
    void writeGateQueue();
    void stalledAnswerClosesAtItsBound();
    void unreadAnswersClose_data();
    void unreadAnswersClose();
    void perUserShareClosesHisOldestIdle();
    void perUserShareFollowsARelogin();
    void perUserShareRefusesWhenAllBusy();
    void loginInProgressIsNotEvicted();
    void tuning_data();
    void tuning();

private:
    // A fresh server with one user; `tune` sets its limits before it starts.
    void startServer(const std::function<void(srv::ServerSettings &)> &tune = {});
    std::unique_ptr<TestServer> m_server;
};

void TestServerLimits::init()
{
    m_server = std::make_unique<TestServer>();
    m_server->addUser(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"), false, {},
                      QStringLiteral("Иванов Иван"));
}

void TestServerLimits::cleanup()
{
    m_server.reset();
}

void TestServerLimits::startServer(const std::function<void(srv::ServerSettings &)> &tune)
{
    if (tune)
        tune(m_server->settings());
    m_server->start();
}

// Under a low open-files limit a flood of idle sockets is refused politely, the server
// lives, and users logged in before and during the flood are served.
void TestServerLimits::descriptorFloodInAChildProcess()
{
    ServerProcess child;
    child.start(m_server->dbPath(), 96);
    TSocketConnection before;
    before.SetHost(QStringLiteral("127.0.0.1"));
    before.SetPort(child.port());
    QCOMPARE(before.Call(QStringLiteral("DoLogin"), {QStringLiteral("ivanov"), QStringLiteral("ivanov-password")}).toInt(), 1);

    std::vector<std::unique_ptr<Peer>> flood;
    for (int i = 0; i < 150; ++i)
        flood.push_back(std::make_unique<Peer>(child.port()));
    int refused = 0;
    int held = 0;
    for (auto &p : flood) {
        if (errorOf(p->take(300)) == kOverloaded && p->closedWithin(2000))
            ++refused;
        else if (p->open())
            ++held;
    }
    child.log(); // keeps the child's pipe drained
    QVERIFY2(refused >= 100, qPrintable(QString::number(refused)));
    QVERIFY2(held < 30, qPrintable(QString::number(held)));

    QCOMPARE(before.Call(QStringLiteral("FIO")).toString(), QStringLiteral("Иванов Иван"));
    TSocketConnection during;
    during.SetHost(QStringLiteral("127.0.0.1"));
    during.SetPort(child.port());
    QCOMPARE(during.Call(QStringLiteral("DoLogin"), {QStringLiteral("ivanov"), QStringLiteral("ivanov-password")}).toInt(), 1);
    QVERIFY(child.running());
    QVERIFY2(!child.log().contains(QStringLiteral("Too many open files")), qPrintable(child.log().right(2000)));
}

void TestServerLimits::anonymousFloodLeavesRoomForALogin_data()
{
    QTest::addColumn<QStringList>("from"); // the flood's addresses, 20 sockets each
    QTest::addColumn<int>("maxHeld");
    QTest::newRow("another address") << QStringList{QStringLiteral("127.0.0.2")} << 3;
    QTest::newRow("the user's own address") << QStringList{QStringLiteral("127.0.0.1")} << 3;
    QTest::newRow("several addresses") << QStringList{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")} << 4;
}

void TestServerLimits::anonymousFloodLeavesRoomForALogin()
{
    QFETCH(QStringList, from);
    QFETCH(int, maxHeld);
    startServer([](srv::ServerSettings &s) {
        s.maxAnonymousConnections = 4;
        s.maxAnonymousPerAddress = 3;
    });
    std::vector<std::unique_ptr<Peer>> flood;
    for (const QString &address : from)
        for (int i = 0; i < 20; ++i)
            flood.push_back(std::make_unique<Peer>(m_server->port(), address));
    auto user = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    QCOMPARE(user->Call(QStringLiteral("FIO")).toString(), QStringLiteral("Иванов Иван"));
    int held = 0;
    for (auto &p : flood) {
        const QString error = errorOf(p->take(200));
        QVERIFY2(error.isEmpty() || error == kOverloaded, qPrintable(error));
        held += p->closedWithin(error.isEmpty() ? 0 : 2000) ? 0 : 1;
    }
    QVERIFY2(held <= maxHeld, qPrintable(QString::number(held)));
}

void TestServerLimits::silenceBeforeTheLogin_data()
{
    QTest::addColumn<bool>("hello");
    QTest::addColumn<int>("chatMs"); // GetVVVer every 100 ms for this long, then silence
    QTest::newRow("no hello") << false << 0;
    QTest::newRow("hello, then silence") << true << 0;
    QTest::newRow("frames keep it open") << true << 1200;
}

void TestServerLimits::silenceBeforeTheLogin()
{
    QFETCH(bool, hello);
    QFETCH(int, chatMs);
    startServer([](srv::ServerSettings &s) { s.loginSilenceMs = 400; });
    Peer peer(m_server->port());
    if (hello) {
        peer.hello();
        QVERIFY(peer.take());
    }
    QElapsedTimer chat;
    chat.start();
    for (qint64 id = 1; chat.elapsed() < chatMs; ++id) {
        peer.call(id, QStringLiteral("GetVVVer"));
        const auto r = peer.take();
        QVERIFY(r && r->kind == wire::Reply::Result);
        QThread::msleep(100);
    }
    QVERIFY(peer.open());
    QCOMPARE(errorOf(peer.take(3000)), kLoginTimeout);
    QVERIFY(peer.closedWithin(3000));
}

// The login dialog waited for the user past the deadline: the next attempt connects anew.
void TestServerLimits::clientReconnectsQuietlyAfterTheLoginDeadline()
{
    startServer([](srv::ServerSettings &s) { s.loginSilenceMs = 200; });
    auto conn = m_server->connection();
    conn->Open();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->server().connectionCount(), 0, 5000);
    if (!conn->Connected())
        conn->Open();
    QCOMPARE(conn->Call(QStringLiteral("DoLogin"), {QStringLiteral("ivanov"), QStringLiteral("ivanov-password")}).toInt(), 1);
}

void TestServerLimits::idleLoggedInConnectionClosesAndResumes()
{
    startServer([](srv::ServerSettings &s) { s.loggedInIdleMs = 300; });
    auto conn = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->server().connectionCount(), 0, 5000);
    QCOMPARE(conn->Call(QStringLiteral("FIO")).toString(), QStringLiteral("Иванов Иван"));
}

void TestServerLimits::fullLoggedInPoolRefusesTheNewcomer()
{
    // Three users: one alone holds at most the pool less one.
    m_server->addUser(QStringLiteral("petrov"), QStringLiteral("petrov-password"));
    m_server->addUser(QStringLiteral("sidorov"), QStringLiteral("sidorov-password"), false, {},
                      QStringLiteral("Сидоров Сидор"));
    startServer([](srv::ServerSettings &s) { s.maxConnections = 2; });
    auto a = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    auto b = m_server->login(QStringLiteral("petrov"), QStringLiteral("petrov-password"));
    // The login is answered (its session stays), then the connection is closed; a resume
    // finds the pool still full.
    auto c = m_server->login(QStringLiteral("sidorov"), QStringLiteral("sidorov-password"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            c->Call(QStringLiteral("FIO"));
            QFAIL("the third logged-in connection was served");
        } catch (const EConnectionError &e) {
            QCOMPARE(e.Message(), kOverloaded);
        }
    }
    a.reset();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->server().connectionCount(), 1, 5000);
    QCOMPARE(c->Call(QStringLiteral("FIO")).toString(), QStringLiteral("Сидоров Сидор")); // its session resumes
}

void TestServerLimits::idleTransactionRollsBack()
{
    m_server->addTestRows();
    startServer([](srv::ServerSettings &s) {
        s.idleTransactionMs = 300;
        s.busyTimeoutMs = 5000;
    });
    auto silent = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    ServerBeginTrans(*silent);
    silent->Call(QStringLiteral("TestInsert"), {1});

    auto writer = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    QElapsedTimer waited;
    waited.start();
    ServerBeginTrans(*writer); // waits for the silent one's lock, not for the busy timeout
    writer->Call(QStringLiteral("TestInsert"), {2});
    ServerCommitTrans(*writer);
    QVERIFY2(waited.elapsed() < 4000, qPrintable(QString::number(waited.elapsed())));
    QSqlQuery q(m_server->db());
    QVERIFY(q.exec(QStringLiteral("SELECT group_concat(v) FROM TestRows")) && q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("2"));

    try {
        silent->Call(QStringLiteral("TestInsert"), {3});
        QFAIL("a call after the lost bracket went through");
    } catch (const EConnectionError &e) {
        QCOMPARE(e.Message(), QStringLiteral("Связь с сервером прервалась во время сохранения, изменения не сохранены"));
    }
    ServerRollbackTrans(*silent);
    QCOMPARE(silent->Call(QStringLiteral("FIO")).toString(), QStringLiteral("Иванов Иван"));
}

// A frame above the bracket's limit is refused from its length, before its bytes travel while
// every other writer waits; the bracket's writes are gone.
void TestServerLimits::largeFrameInsideATransactionRollsBack()
{
    m_server->addTestRows();
    startServer([](srv::ServerSettings &s) { s.bracketFrameLimit = 4096; });
    auto saver = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    saver->Call(QStringLiteral("TestInsert"), {1}); // outside a bracket the frame may be larger
    saver->Call(QStringLiteral("FIO"), {QByteArray(8192, 'x')});
    ServerBeginTrans(*saver);
    saver->Call(QStringLiteral("TestInsert"), {2});
    try {
        saver->Call(QStringLiteral("FIO"), {QByteArray(8192, 'x')});
        QFAIL("a large frame inside the bracket went through");
    } catch (const Exception &e) {
        QVERIFY2(e.Message().contains(QStringLiteral("не больше 4096 байт")) ||
                     e.Message() == QStringLiteral("Связь с сервером прервалась во время сохранения, изменения не сохранены"),
                 qPrintable(e.Message()));
    }
    auto writer = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    QElapsedTimer waited;
    waited.start();
    ServerBeginTrans(*writer); // the lock is free at once
    writer->Call(QStringLiteral("TestInsert"), {3});
    ServerCommitTrans(*writer);
    QVERIFY2(waited.elapsed() < 4000, qPrintable(QString::number(waited.elapsed())));
    QCOMPARE(m_server->value(QStringLiteral("SELECT group_concat(v) FROM TestRows")).toString(), QStringLiteral("1,3"));
    ServerRollbackTrans(*saver);
    QCOMPARE(saver->Call(QStringLiteral("FIO")).toString(), QStringLiteral("Иванов Иван"));
}

void TestServerLimits::wholeFrameDeadline_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("before the login") << false;
    QTest::newRow("after the login") << true;
}

// One byte at a time is progress for the stall timer, but not a whole frame in time.
void TestServerLimits::wholeFrameDeadline()
{
    QFETCH(bool, loggedIn);
    startServer([](srv::ServerSettings &s) {
        s.frameDeadlineFloorMs = 300;
        s.frameMinBytesPerSecond = 1000;
        s.partialFrameTimeoutMs = 10000;
    });
    Peer peer(m_server->port());
    if (loggedIn)
        QVERIFY(peer.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password")));
    quint32 len = qToBigEndian(quint32(500)); // due within 0.8 s
    peer.write(QByteArray(reinterpret_cast<const char *>(&len), 4));
    QElapsedTimer dripping;
    dripping.start();
    while (peer.open() && dripping.elapsed() < 4000) {
        peer.write(QByteArray(1, '\xa1'));
        peer.pump(100);
    }
    QVERIFY2(!peer.open(), "a frame dripping one byte at a time stayed open");
}

// Large requests at once: the bytes they hold never exceed the budget, and all complete.
void TestServerLimits::requestBudgetHoldsUnderLoad()
{
    constexpr qint64 kRequest = 1024 * 1024;
    constexpr qint64 kBudget = 3 * kRequest;
    m_server->registry().addMethod({QStringLiteral("TestHold"), false, {},
                                    [](srv::CallContext &, QVariantList &args) {
                                        QThread::msleep(100);
                                        return QVariant(qint64(args.at(0).toByteArray().size()));
                                    },
                                    1});
    startServer([](srv::ServerSettings &s) { s.requestBudgetBytes = kBudget; });
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 6; ++i) {
        peers.push_back(std::make_unique<Peer>(m_server->port()));
        QVERIFY(peers.back()->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password")));
    }
    const QByteArray payload(int(kRequest - 64), 'x');
    for (auto &p : peers)
        p->call(2, QStringLiteral("TestHold"), {payload});
    int done = 0;
    QDeadlineTimer deadline(30000);
    std::vector<bool> answered(peers.size(), false);
    while (done < int(peers.size()) && !deadline.hasExpired()) {
        for (size_t i = 0; i < peers.size(); ++i) {
            if (answered[i] || !peers[i]->pump(5))
                continue;
            const auto r = peers[i]->take();
            QVERIFY(r && r->kind == wire::Reply::Result);
            QCOMPARE(r->result.toLongLong(), payload.size());
            answered[i] = true;
            ++done;
        }
        QVERIFY(m_server->server().requestBytesHeld() <= kBudget);
    }
    QCOMPARE(done, int(peers.size()));
    const qint64 peak = m_server->server().requestBytesPeak();
    QVERIFY2(peak <= kBudget && peak > kRequest, qPrintable(QString::number(peak)));
    QTRY_COMPARE(m_server->server().requestBytesHeld(), qint64(0));
}

// Writers waiting for the write lock get it in the order they asked: SQLite's own busy wait
// lets a newer writer take the lock from an older one, which under many writers ran out
// of its busy timeout.
void TestServerLimits::writersTakeTheLockInTurn()
{
    m_server->addTestRows();
    startServer([](srv::ServerSettings &s) {
        s.busyTimeoutMs = 60000;
        s.idleTransactionMs = 60000;
    });
    auto holder = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    ServerBeginTrans(*holder);
    holder->Call(QStringLiteral("TestInsert"), {0});

    constexpr int kQueued = 3;
    std::vector<std::unique_ptr<Peer>> queued;
    for (int i = 0; i < kQueued; ++i) {
        queued.push_back(std::make_unique<Peer>(m_server->port()));
        QVERIFY(queued.back()->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password")));
        queued.back()->call(10, QStringLiteral("BeginTruns"));
        QTRY_COMPARE(m_server->server().writersWaiting(), i + 1);
    }
    // Each writer writes and commits in turn; the ones behind it still wait.
    ServerCommitTrans(*holder);
    for (int i = 0; i < kQueued; ++i) {
        Peer &p = *queued[i];
        const auto begun = p.take(10000);
        QVERIFY2(begun && begun->kind == wire::Reply::Result, qPrintable(errorOf(begun)));
        QCOMPARE(m_server->server().writersWaiting(), kQueued - 1 - i);
        for (int j = i + 1; j < kQueued; ++j)
            QVERIFY(!queued[j]->ready());
        p.call(11, QStringLiteral("TestInsert"), {i + 1});
        QCOMPARE(p.take()->kind, wire::Reply::Result);
        p.call(12, QStringLiteral("CommitTrans"));
        QCOMPARE(p.take()->kind, wire::Reply::Result);
    }
    QSqlQuery q(m_server->db());
    QVERIFY(q.exec(QStringLiteral("SELECT group_concat(v) FROM (SELECT v FROM TestRows ORDER BY rowid)")) && q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("0,1,2,3"));
}

// The gate itself: the turn passes to the oldest waiter, never to a newcomer; a waiter whose
// time runs out leaves the queue without holding up the ones behind it.
void TestServerLimits::writeGateQueue()
{
    srv::WriteGate gate;
    QVERIFY(gate.enter(0));
    QVERIFY(!gate.enter(0)); // held: no turn at once
    QCOMPARE(gate.waiting(), 0);

    QList<int> order;
    QMutex orderLock;
    std::vector<std::unique_ptr<QThread>> threads;
    const auto waiter = [&](int n, int timeoutMs) {
        threads.emplace_back(QThread::create([&, n, timeoutMs] {
            const bool turn = gate.enter(timeoutMs);
            QMutexLocker lock(&orderLock);
            order << (turn ? n : -n);
            if (turn)
                gate.leave();
        }));
        threads.back()->start();
        return threads.back().get();
    };
    waiter(1, 30000);
    QTRY_COMPARE(gate.waiting(), 1);
    QVERIFY(waiter(2, 100)->wait(10000)); // gives up while the first one waits
    QCOMPARE(gate.waiting(), 1);
    waiter(3, 30000);
    QTRY_COMPARE(gate.waiting(), 2);
    gate.leave();
    for (auto &t : threads)
        QVERIFY(t->wait(30000));
    QCOMPARE(order, (QList<int>{-2, 1, 3}));
    QVERIFY(!gate.held());
    QVERIFY(gate.enter(0));
    gate.leave();
}

// A peer that stops reading a large answer is closed once the answer has waited the stall
// time, not after a second stall time for an error queued behind what it does not read.
void TestServerLimits::stalledAnswerClosesAtItsBound()
{
    m_server->registry().addProvider({QStringLiteral("dsTestBig"), false, {},
                                      [](srv::CallContext &, const srv::Params &, srv::ProviderOutput &out) {
                                          wire::RowsWriter &w = out.begin({{QStringLiteral("t"), wire::FieldType::Memo, 0}});
                                          const QString text(1000, QLatin1Char('x'));
                                          for (int i = 0; i < 100000; ++i) {
                                              w.beginRow();
                                              w.textValue(text);
                                              w.endRow();
                                          }
                                      }});
    startServer([](srv::ServerSettings &s) {
        s.partialFrameTimeoutMs = 500;
        s.maxPendingOutput = 64 * 1024;
    });
    ServerLogCatcher catcher;
    Peer stalled(m_server->port(), QStringLiteral("127.0.0.1"), 16 * 1024);
    QVERIFY(stalled.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password")));
    stalled.open(2, QStringLiteral("dsTestBig"));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->server().connectionCount(), 0, 20000);
    const QString log = catcher.take().join(u'\n');
    QVERIFY2(log.contains(QStringLiteral("did not take an answer for 500 ms; closing")), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("no progress on a frame")), qPrintable(log));
}

// A peer that asks for large answers and reads none is closed once its answer has made no
// progress for the stall time, whether the server stopped reading at the output bound or
// at the request whose reply has not left; bytes it keeps sending are no progress. The
// budget its request held goes back, and another user is served all the while.
void TestServerLimits::unreadAnswersClose_data()
{
    QTest::addColumn<qint64>("pendingOutput"); // maxPendingOutput; the answers are 1 MiB
    QTest::addColumn<bool>("keepsSending");    // a byte every 200 ms while it reads nothing
    QTest::newRow("answers below the output bound") << qint64(4 << 20) << false;
    QTest::newRow("below the bound, the peer keeps sending") << qint64(4 << 20) << true;
    QTest::newRow("above the bound, the peer keeps sending") << qint64(64 << 10) << true;
}

void TestServerLimits::unreadAnswersClose()
{
    QFETCH(qint64, pendingOutput);
    QFETCH(bool, keepsSending);
    m_server->addUser(QStringLiteral("petrov"), QStringLiteral("petrov-password"), false, {},
                      QStringLiteral("Петров Пётр"));
    m_server->registry().addMethod({QStringLiteral("TestMiB"), false, {},
                                    [](srv::CallContext &, QVariantList &) {
                                        return QVariant(QByteArray(1 << 20, 'x'));
                                    },
                                    0});
    startServer([&](srv::ServerSettings &s) {
        s.partialFrameTimeoutMs = 1500;
        s.maxPendingOutput = pendingOutput;
    });
    ServerLogCatcher catcher;
    Peer greedy(m_server->port(), QStringLiteral("127.0.0.1"), 16 * 1024);
    QVERIFY(greedy.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password")));
    for (int i = 0; i < 32; ++i)
        greedy.call(10 + i, QStringLiteral("TestMiB"));
    auto other = m_server->login(QStringLiteral("petrov"), QStringLiteral("petrov-password"));
    wire::Request more;
    more.kind = wire::Request::Call;
    more.id = 99;
    more.name = QStringLiteral("TestMiB");
    const QByteArray drip = wire::frame(wire::encodeRequest(more));
    QElapsedTimer waited;
    waited.start();
    for (int i = 0; m_server->server().connectionCount() > 1 && waited.elapsed() < 15000; ++i) {
        if (keepsSending)
            greedy.write(drip.mid(i % drip.size(), 1));
        QCOMPARE(other->Call(QStringLiteral("FIO")).toString(), QStringLiteral("Петров Пётр"));
        QTest::qWait(200);
    }
    QVERIFY2(m_server->server().connectionCount() == 1,
             qPrintable(QStringLiteral("still open after %1 ms").arg(waited.elapsed())));
    QTRY_COMPARE(m_server->server().requestBytesHeld(), qint64(0));
    const QString log = catcher.take().join(u'\n');
    QVERIFY2(log.contains(QStringLiteral("did not take an answer for 1500 ms; closing")), qPrintable(log));
    QCOMPARE(other->Call(QStringLiteral("FIO")).toString(), QStringLiteral("Петров Пётр"));
}

// One user holds at most his share of the logged-in pool: beyond it his connection idle the
// longest closes without a word (its session resumes at its next call); other users' stay.
void TestServerLimits::perUserShareClosesHisOldestIdle()
{
    m_server->addUser(QStringLiteral("petrov"), QStringLiteral("petrov-password"), false, {},
                      QStringLiteral("Петров Пётр"));
    startServer([](srv::ServerSettings &s) {
        s.maxConnections = 4;
        s.maxConnectionsPerUser = 2;
    });
    const quint16 port = m_server->port();
    auto oldest = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    Peer second(port);
    QVERIFY(second.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password")));
    auto other = m_server->login(QStringLiteral("petrov"), QStringLiteral("petrov-password"));
    Peer third(port);
    QVERIFY(third.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password")));
    QTRY_VERIFY_WITH_TIMEOUT(!oldest->Connected(), 5000);
    QTest::qWait(20); // silence is kept in milliseconds: the second's must end later than the third's
    second.call(2, QStringLiteral("FIO"));
    const auto fio = second.take();
    QVERIFY(fio && fio->kind == wire::Reply::Result);
    QCOMPARE(other->Call(QStringLiteral("FIO")).toString(), QStringLiteral("Петров Пётр"));

    // The closed one resumes; now the third is his connection idle the longest, and goes quietly.
    QCOMPARE(oldest->Call(QStringLiteral("FIO")).toString(), QStringLiteral("Иванов Иван"));
    QVERIFY(third.closedWithin(5000));
    QVERIFY(!third.take(0)); // not a frame: no error that would end the client's session
    QVERIFY(second.open());
    QCOMPARE(other->Call(QStringLiteral("FIO")).toString(), QStringLiteral("Петров Пётр"));
    auto another = m_server->login(QStringLiteral("petrov"), QStringLiteral("petrov-password"));
    QCOMPARE(another->Call(QStringLiteral("FIO")).toString(), QStringLiteral("Петров Пётр"));
}

// A connection logged in again as another user counts for that user from then on.
void TestServerLimits::perUserShareFollowsARelogin()
{
    m_server->addUser(QStringLiteral("petrov"), QStringLiteral("petrov-password"), false, {},
                      QStringLiteral("Петров Пётр"));
    startServer([](srv::ServerSettings &s) {
        s.maxConnections = 5;
        s.maxConnectionsPerUser = 2;
    });
    const quint16 port = m_server->port();
    const auto fio = [](Peer &p) {
        p.call(7, QStringLiteral("FIO"));
        const auto r = p.take();
        return r && r->kind == wire::Reply::Result ? r->result.toString() : QString();
    };
    Peer moved(port);
    QVERIFY(moved.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password")));
    moved.call(2, QStringLiteral("DoLogin"), {QStringLiteral("petrov"), QStringLiteral("petrov-password")});
    const auto relogin = moved.take();
    QVERIFY(relogin && relogin->kind == wire::Reply::Result && relogin->result.toInt() == 1);
    std::vector<std::unique_ptr<Peer>> ivanov;
    for (int i = 0; i < 2; ++i) { // his whole share, none of it the moved one
        ivanov.push_back(std::make_unique<Peer>(port));
        QVERIFY(ivanov.back()->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password")));
    }
    QCOMPARE(fio(moved), QStringLiteral("Петров Пётр"));
    Peer petrov1(port);
    QVERIFY(petrov1.login(QStringLiteral("petrov"), QStringLiteral("petrov-password")));
    Peer petrov2(port); // beyond petrov's share: the moved one is his idle the longest
    QVERIFY(petrov2.login(QStringLiteral("petrov"), QStringLiteral("petrov-password")));
    QVERIFY(moved.closedWithin(5000));
    QVERIFY(!moved.take(0));
    for (auto &p : ivanov)
        QCOMPARE(fio(*p), QStringLiteral("Иванов Иван"));
    QCOMPARE(fio(petrov1), QStringLiteral("Петров Пётр"));
}

// When every connection of his share is busy with a request, the newcomer is refused as by a
// full pool (its login answered first); the busy ones finish their requests.
void TestServerLimits::perUserShareRefusesWhenAllBusy()
{
    auto entered = std::make_shared<QSemaphore>();
    auto release = std::make_shared<QSemaphore>();
    m_server->registry().addMethod({QStringLiteral("TestWait"), false, {},
                                    [entered, release](srv::CallContext &, QVariantList &) {
                                        entered->release();
                                        return QVariant(release->tryAcquire(1, 10000));
                                    },
                                    0});
    startServer([](srv::ServerSettings &s) {
        s.maxConnections = 4;
        s.maxConnectionsPerUser = 2;
    });
    std::vector<std::unique_ptr<Peer>> busy;
    for (int i = 0; i < 2; ++i) {
        busy.push_back(std::make_unique<Peer>(m_server->port()));
        QVERIFY(busy.back()->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password")));
        busy.back()->call(2, QStringLiteral("TestWait"));
    }
    QVERIFY(entered->tryAcquire(2, 5000));
    Peer newcomer(m_server->port());
    newcomer.hello();
    newcomer.call(1, QStringLiteral("DoLogin"), {QStringLiteral("ivanov"), QStringLiteral("ivanov-password")});
    QVERIFY(newcomer.take());
    const auto login = newcomer.take();
    QVERIFY(login && login->kind == wire::Reply::Result && login->result.toInt() == 1);
    QCOMPARE(errorOf(newcomer.take()), kOverloaded);
    QVERIFY(newcomer.closedWithin(3000));
    release->release(2);
    for (auto &p : busy) {
        const auto r = p->take();
        QVERIFY(r && r->kind == wire::Reply::Result && r->result.toBool());
        QVERIFY(p->open());
    }
}

// A login being handled (its password verification waiting its turn) is busy, not silent: a
// newcomer that needs room in the anonymous pool closes a silent connection instead.
void TestServerLimits::loginInProgressIsNotEvicted()
{
    auto entered = std::make_shared<QSemaphore>();
    auto release = std::make_shared<QSemaphore>();
    auto *login = const_cast<srv::MethodSpec *>(m_server->registry().method(QStringLiteral("DoLogin")));
    QVERIFY(login);
    login->fn = [entered, release, inner = login->fn](srv::CallContext &ctx, QVariantList &args) {
        entered->release();
        release->tryAcquire(1, 10000);
        return inner(ctx, args);
    };
    startServer([](srv::ServerSettings &s) {
        s.maxAnonymousConnections = 2;
        s.maxAnonymousPerAddress = 2;
    });
    Peer slow(m_server->port());
    slow.hello();
    QVERIFY(slow.take());
    slow.call(1, QStringLiteral("DoLogin"), {QStringLiteral("ivanov"), QStringLiteral("ivanov-password")});
    QVERIFY(entered->tryAcquire(1, 5000));
    Peer silent(m_server->port()); // silent since after the login began
    Peer newcomer(m_server->port());
    QCOMPARE(errorOf(silent.take(3000)), kOverloaded);
    release->release();
    const auto r = slow.take();
    QVERIFY(r && r->kind == wire::Reply::Result && r->result.toInt() == 1);
    slow.call(2, QStringLiteral("FIO"));
    const auto fio = slow.take();
    QVERIFY2(fio && fio->kind == wire::Reply::Result, qPrintable(errorOf(fio)));
    QVERIFY(newcomer.open());
}

// serve --tune: every name it shows can be set; a wrong name or value changes nothing.
void TestServerLimits::tuning_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("perAddress");
    QTest::addColumn<qint64>("budget");
    QTest::newRow("two") << "maxAnonymousPerAddress=80, requestBudgetBytes=268435456" << QString() << 80
                         << qint64(268435456);
    QTest::newRow("unknown") << "maxAnonymousPerAddress=80,dbPath=1" << "неизвестная настройка «dbPath»" << 32
                             << qint64(0);
    QTest::newRow("no value") << "loginDelayMs" << "неизвестная настройка «loginDelayMs»" << 32 << qint64(0);
    QTest::newRow("out of range") << "maxAnonymousPerAddress=0"
                                  << "maxAnonymousPerAddress: нужно целое число от 1 до 1000000" << 32 << qint64(0);
    QTest::newRow("not a number") << "requestBudgetBytes=1e9"
                                  << "requestBudgetBytes: нужно целое число от 0 до 2305843009213693951" << 32
                                  << qint64(0);
    QTest::newRow("empty") << " , " << "не указано ни одной настройки (имя=значение через запятую)" << 32
                           << qint64(0);
}

void TestServerLimits::tuning()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    srv::ServerSettings settings;
    QString got;
    QCOMPARE(srv::applyTuning(settings, text, &got), error.isEmpty());
    QCOMPARE(got, error);
    QFETCH(int, perAddress);
    QFETCH(qint64, budget);
    QCOMPARE(settings.maxAnonymousPerAddress, perAddress);
    QCOMPARE(settings.requestBudgetBytes, budget);
    // What tuningText shows reads back as the same settings.
    srv::ServerSettings again;
    QVERIFY(srv::applyTuning(again, srv::tuningText(settings), &got));
    QCOMPARE(srv::tuningText(again), srv::tuningText(settings));
}

QTEST_GUILESS_MAIN(TestServerLimits)
#include "tst_server_limits.moc"
