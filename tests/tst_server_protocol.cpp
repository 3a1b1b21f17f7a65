// Hostile and broken input over a raw socket: the server answers with an error or closes
// that one connection, and a second, logged-in client keeps being served throughout.

#include "Log.h"
#include "Registry.h"
#include "support/RawClient.h"
#include "support/TestServer.h"

#include "base/Exception.h"

#include <QCborMap>
#include <QCborValue>
#include <QtEndian>
#include <QtTest>

namespace {

// Sends hand-built frames through a RawClient and checks that each bad input gets an error reply
// with id 0 followed by a close, or just a close, while a separately logged-in connection keeps
// being answered. lengthPrefix writes the 4-byte big-endian length that starts a frame, and
// helloBody and callBody encode request bodies that wire::frame wraps. initTestCase lowers the
// timeouts and request limits and registers TestSize, which returns the byte length of its first
// argument, and TestThrow, which throws. checkBystander ends each test and also waits for the
// server's connection count to settle.
QByteArray lengthPrefix(quint32 len)
{
    const quint32 be = qToBigEndian(len);
    return QByteArray(reinterpret_cast<const char *>(&be), 4);
}

// The defaults are the server's own name and version; refused_data overrides each one to draw its
// refusal.
QByteArray helloBody(const QString &name = QString::fromLatin1(wire::kServerName), int version = wire::kProtocolVersion)
{
    wire::Request r;
    r.kind = wire::Request::Hello;
    r.name = name;
    r.version = version;
    return wire::encodeRequest(r);
}

QByteArray callBody(qint64 id, const QString &method, const QVariantList &args = {})
{
    wire::Request r;
    r.kind = wire::Request::Call;
    r.id = id;
    r.name = method;
    r.args = args;
    return wire::encodeRequest(r);
}

} // namespace

class TestServerProtocol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void refused_data();
    void refused();
    void callBeforeLoginKeepsConnection();
    void unknownNamesAfterLogin();
    void pipelinedAndSplitFrames();
    void frameLimitRaisedByLogin();
    void stalledPartialFrameCloses();
    void noLoginInTimeCloses();
    void handlerFailureGivesGenericText();
    void requestCostRefusedWithItsReason();

private:
    void checkBystander(int connections = 1);
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TSocketConnection> m_bystander;
};

void TestServerProtocol::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    // The short partial-frame and login timeouts let the closing tests finish inside their
    // 15-second waits. The value and byte limits are the ones requestCostRefusedWithItsReason
    // exceeds.
    m_server->settings().partialFrameTimeoutMs = 1000;
    m_server->settings().loginTimeoutMs = 3000;
    m_server->settings().maxRequestValues = 1000;
    m_server->settings().maxRequestBytes = 1024 * 1024;
    m_server->registry().addMethod({QStringLiteral("TestSize"), false, {},
                                    [](srv::CallContext &, QVariantList &args) {
                                        return QVariant(qint64(args.at(0).toByteArray().size()));
                                    },
                                    1});
    m_server->registry().addMethod({QStringLiteral("TestThrow"), false, {},
                                    [](srv::CallContext &, QVariantList &) -> QVariant {
                                        // The text is expected in the server log through
                                        // ignoreMessage, but it must not reach the caller.
                                        throw std::runtime_error("secret detail stays in the log");
                                    },
                                    0});
    // The bystander's full name is what checkBystander expects from FIO.
    m_server->addUser(QStringLiteral("bystander"), QStringLiteral("bystander-pass"), false, {},
                      QStringLiteral("Посторонний Пользователь"));
    m_server->addUser(QStringLiteral("user"), QStringLiteral("user-password"));
    m_server->start();
    m_bystander = m_server->login(QStringLiteral("bystander"), QStringLiteral("bystander-pass"));
}

void TestServerProtocol::cleanupTestCase()
{
    m_bystander.reset();
    m_server.reset();
}

// The other client is served, and the broken connection's thread has ended.
void TestServerProtocol::checkBystander(int connections)
{
    QCOMPARE(m_bystander->Call(QStringLiteral("FIO")).toString(), QStringLiteral("Посторонний Пользователь"));
    // The count includes the bystander and any test connection still open: 1 after a refused
    // socket is closed, 2 while a RawClient or extra login is alive. It is polled for up to 10 s
    // because the closed connection's thread ends asynchronously.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->server().connectionCount(), connections, 10000);
}

void TestServerProtocol::refused_data()
{
    QTest::addColumn<bool>("helloFirst");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error"); // empty: no answer expected, only the close

    const QString notRecognised = QStringLiteral("Сообщение не распознано сервером");
    // Before login, a length one byte over kLoginFrameLimit is refused from the prefix alone.
    QTest::newRow("oversized length before login") << false << lengthPrefix(wire::kLoginFrameLimit + 1)
                                                   << QStringLiteral("Сообщение слишком велико");
    QTest::newRow("length of 4 GiB") << true << lengthPrefix(0xFFFFFFFFu) << QStringLiteral("Сообщение слишком велико");
    QTest::newRow("garbage CBOR") << false << wire::frame(QByteArray("\xff\x00\x13garbage", 10)) << notRecognised;
    QTest::newRow("garbage after hello") << true << wire::frame(QByteArray(100, '\xfe')) << notRecognised;
    QTest::newRow("hello name of wrong type")
        << false << wire::frame(QCborValue(QCborMap{{QStringLiteral("hello"), 5}, {QStringLiteral("version"), 1}}).toCbor())
        << notRecognised;
    QTest::newRow("argument of wrong shape")
        << true
        << wire::frame(QCborValue(QCborMap{{QStringLiteral("id"), 1}, {QStringLiteral("call"), QStringLiteral("GetVVVer")},
                                           {QStringLiteral("args"), QCborMap{{QStringLiteral("a"), 1}}}})
                           .toCbor())
        << notRecognised;
    QTest::newRow("call before hello") << false << wire::frame(callBody(1, QStringLiteral("GetVVVer")))
                                       << QStringLiteral("Ожидалось приветствие клиента");
    QTest::newRow("wrong server name") << false << wire::frame(helloBody(QStringLiteral("svcOther.rdmOther")))
                                       << QStringLiteral("Неизвестный сервис svcOther.rdmOther");
    QTest::newRow("wrong protocol version") << false << wire::frame(helloBody(QString::fromLatin1(wire::kServerName), 99))
                                            << QStringLiteral("Версия протокола 99 не поддерживается сервером (нужна 1)");
    QTest::newRow("second hello") << true << wire::frame(helloBody())
                                  << QStringLiteral("Повторное приветствие в открытом соединении");
    // 50 bytes are announced but only 10 are sent before the client closes, so there is no reply
    // to read.
    QTest::newRow("truncated frame then close") << true << lengthPrefix(50) + QByteArray(10, 'x') << QString();
}

void TestServerProtocol::refused()
{
    QFETCH(bool, helloFirst);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);

    RawClient raw(m_server->port());
    QVERIFY(raw.connected());
    if (helloFirst) {
        raw.sendHello();
        const auto hello = raw.read();
        QVERIFY(hello && hello->kind == wire::Reply::Hello);
    }
    raw.send(bytes);
    if (error.isEmpty()) {
        raw.close(); // the sender gives up halfway
    } else {
        const auto reply = raw.read();
        QVERIFY(reply);
        QCOMPARE(reply->kind, wire::Reply::Error);
        // Id 0 marks an error that belongs to no decoded request.
        QCOMPARE(reply->id, 0);
        QCOMPARE(reply->error, error);
        QVERIFY(raw.waitClosed());
    }
    checkBystander();
}

void TestServerProtocol::callBeforeLoginKeepsConnection()
{
    RawClient raw(m_server->port());
    raw.sendHello();
    QVERIFY(raw.read());
    raw.sendCall(1, QStringLiteral("FIO"));
    raw.sendOpen(2, QStringLiteral("dsNS"), {{QStringLiteral("@id_User"), 1}});
    raw.sendCall(3, QStringLiteral("NoSuchMethod")); // before a login nothing tells what exists
    raw.sendCall(4, QStringLiteral("BeginTruns"));
    // Every call, whether the name exists or not, gets the same login-required text, and the
    // replies keep their request ids 1 to 4.
    for (qint64 id = 1; id <= 4; ++id) {
        const auto reply = raw.read();
        QVERIFY(reply);
        QCOMPARE(reply->kind, wire::Reply::Error);
        QCOMPARE(reply->id, id);
        QCOMPARE(reply->error, QStringLiteral("Сначала выполните вход в систему"));
    }
    // Still open: the version and the login are served.
    raw.sendCall(5, QStringLiteral("getvvver"));
    const auto version = raw.read();
    QVERIFY(version && version->kind == wire::Reply::Result);
    QCOMPARE(version->result.toInt(), 81);
    // The wrong argument count is refused with a reply, but the connection stays open.
    raw.sendCall(6, QStringLiteral("DoLogin"), {QStringLiteral("user")});
    const auto tooFew = raw.read();
    QVERIFY(tooFew && tooFew->kind == wire::Reply::Error);
    QCOMPARE(tooFew->error, QStringLiteral("Методу DoLogin нужно аргументов: 2, передано: 1"));
    QVERIFY(raw.connected());
    checkBystander(2);
}

void TestServerProtocol::unknownNamesAfterLogin()
{
    auto conn = m_server->login(QStringLiteral("user"), QStringLiteral("user-password"));
    const struct
    {
        std::function<void()> call;
        QString error;
    } cases[] = {
        {[&] { conn->Call(QStringLiteral("NoSuchMethod"), {1, 2}); }, QStringLiteral("Неизвестный метод NoSuchMethod")},
        {[&] {
             wire::VariantRowsSink sink;
             conn->ReadProvider(QStringLiteral("dsNoSuch"), {}, sink);
         },
         QStringLiteral("Неизвестный провайдер dsNoSuch")},
        {[&] { conn->Call(QStringLiteral("Bad\nName\x01"), {}); }, QStringLiteral("Неизвестный метод Bad?Name?")},
    };
    for (const auto &c : cases) {
        try {
            c.call();
            QFAIL("no error");
        } catch (const EServerError &e) {
            QCOMPARE(e.Message(), c.error);
        }
        QVERIFY(conn->Connected());
    }
    QCOMPARE(conn->Call(QStringLiteral("FIO")).toString(), QStringLiteral("user Тестовый"));
    checkBystander(2);
}

void TestServerProtocol::pipelinedAndSplitFrames()
{
    // Several frames in one packet, and one frame spread over many packets.
    RawClient raw(m_server->port());
    // Three frames go out in one send, and the replies come back in order: the hello, then ids 1
    // and 2.
    raw.send(wire::frame(helloBody()) + wire::frame(callBody(1, QStringLiteral("GetVVVer")))
             + wire::frame(callBody(2, QStringLiteral("GetVVVer"))));
    const auto hello = raw.read();
    QVERIFY(hello && hello->kind == wire::Reply::Hello);
    for (qint64 id = 1; id <= 2; ++id) {
        const auto r = raw.read();
        QVERIFY(r && r->kind == wire::Reply::Result);
        QCOMPARE(r->id, id);
    }
    const QByteArray slow = wire::frame(callBody(3, QStringLiteral("GetVVVer")));
    // One byte per send: the server must reassemble the frame before it answers id 3.
    for (char c : slow)
        raw.send(QByteArray(1, c));
    const auto r = raw.read();
    QVERIFY(r && r->id == 3 && r->result.toInt() == 81);
    checkBystander(2);
}

void TestServerProtocol::frameLimitRaisedByLogin()
{
    const QByteArray big(1024 * 1024, 'z');
    auto conn = m_server->login(QStringLiteral("user"), QStringLiteral("user-password"));
    // After login, a 1 MiB byte string reaches TestSize whole, and the result is its length.
    QCOMPARE(conn->Call(QStringLiteral("TestSize"), {big}).toLongLong(), big.size());
    conn.reset();

    // The same frame before a login is refused as soon as its length is read.
    RawClient raw(m_server->port());
    raw.sendHello();
    QVERIFY(raw.read());
    // Only the first 100 bytes are sent: the announced length alone already exceeds the pre-login
    // limit.
    raw.send(wire::frame(callBody(1, QStringLiteral("DoLogin"), {big, big})).left(100));
    const auto reply = raw.read();
    QVERIFY(reply);
    QCOMPARE(reply->error, QStringLiteral("Сообщение слишком велико"));
    QVERIFY(raw.waitClosed());
    checkBystander();
}

void TestServerProtocol::stalledPartialFrameCloses()
{
    RawClient raw(m_server->port());
    raw.sendHello();
    QVERIFY(raw.read());
    // 100 bytes are announced and 10 sent, then the client stalls; the partial-frame timeout
    // closes it well within the 15 s wait.
    raw.send(lengthPrefix(100) + QByteArray(10, 'x'));
    // While this sender stalls, others are served.
    checkBystander();
    QVERIFY(raw.waitClosed(15000));
    checkBystander();
}

void TestServerProtocol::noLoginInTimeCloses()
{
    RawClient raw(m_server->port());
    raw.sendHello();
    QVERIFY(raw.read());
    // With no login, the error arrives after loginTimeoutMs, and then the connection closes.
    const auto reply = raw.read(15000);
    QVERIFY(reply);
    QCOMPARE(reply->error, QStringLiteral("Время ожидания входа в систему истекло"));
    QVERIFY(raw.waitClosed());
    checkBystander();
}

void TestServerProtocol::handlerFailureGivesGenericText()
{
    auto conn = m_server->login(QStringLiteral("user"), QStringLiteral("user-password"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("TestThrow.*secret detail")));
    try {
        conn->Call(QStringLiteral("TestThrow"));
        QFAIL("no error");
    } catch (const EServerError &e) {
        QCOMPARE(e.Message(), QStringLiteral("Внутренняя ошибка сервера. Подробности записаны в журнал сервера"));
    }
    // The failing handler leaves the connection usable.
    QCOMPARE(conn->Call(QStringLiteral("GetVVVer")).toInt(), 81);
    checkBystander(2);
}

QTEST_GUILESS_MAIN(TestServerProtocol)
#include "tst_server_protocol.moc"

// What a request would cost once decoded is bounded, with the reason for the caller; a whole
// file in one byte string still fits.
void TestServerProtocol::requestCostRefusedWithItsReason()
{
    // 2000 values against the limit of 1000; the expected text names both counts.
    const QVariantList manyValues(2000, QStringLiteral("x"));
    const QVariantList bigText{QString(700 * 1024, u'ж')}; // 1.4 MB once held as UTF-16
    const struct
    {
        const char *name;
        QVariantList args;
        QString text;
    } refused[] = {
        {"too many values", manyValues, QStringLiteral("Запрос слишком велик: 2000 значений (не больше 1000)")},
        {"too many bytes", bigText, QStringLiteral("Запрос слишком велик: ")},
    };
    for (const auto &c : refused) {
        RawClient raw(m_server->port());
        raw.sendHello();
        QVERIFY(raw.read());
        // Logging in first lifts the pre-login frame limit, so the refusal comes from the
        // request's decoded cost.
        raw.sendCall(1, QStringLiteral("DoLogin"), {QStringLiteral("user"), QStringLiteral("user-password")});
        const auto login = raw.read();
        QVERIFY(login && login->result.toInt() == 1);
        raw.sendCall(2, QStringLiteral("TestSize"), c.args);
        const auto reply = raw.read();
        QVERIFY2(reply, c.name);
        QVERIFY2(reply->error.startsWith(c.text), qPrintable(reply->error));
        // Each refusal closes its connection, so each case opens a new RawClient.
        QVERIFY(raw.waitClosed());
    }
    auto conn = m_server->login(QStringLiteral("user"), QStringLiteral("user-password"));
    // A 3 MiB byte string, larger than maxRequestBytes, is still answered with its length, unlike
    // the text refused above.
    const QByteArray file(3 * 1024 * 1024, 'f');
    QCOMPARE(conn->Call(QStringLiteral("TestSize"), {file}).toLongLong(), file.size());
    checkBystander(2);
}
