// TLS between the client and the server: a TLS server speaks to nobody in the clear, a
// client logs in only to a server whose certificate verifies, and nothing changes without
// the settings.

#include "Registry.h"
#include "Server.h"
#include "SessionStore.h"
#include "support/ServerProcess.h"
#include "support/TestCerts.h"
#include "support/TestServer.h"

#include "base/Exception.h"
#include "remote/TSocketConnection.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpSocket>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

const QString kPassword = QStringLiteral("Верный-пароль-7");

// The calls these tests make, DoLogin counted: a refused client must never reach it.
srv::Registry countingRegistry(std::shared_ptr<std::atomic<int>> logins)
{
    const srv::Registry full = srv::buildRegistry();
    srv::Registry r;
    srv::MethodSpec doLogin = *full.method(u"DoLogin");
    doLogin.fn = [logins, inner = doLogin.fn](srv::CallContext &ctx, QVariantList &args) {
        ++*logins;
        return inner(ctx, args);
    };
    r.addMethod(doLogin);
    for (const auto name : {u"FIO", u"GetVVVer"})
        r.addMethod(*full.method(name));
    return r;
}

// What an Open or a call threw, or an empty text.
template <typename F>
QString failure(F &&f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.Message();
    }
    return QString();
}

} // namespace

class TestServerTls : public QObject
{
    Q_OBJECT

private:
    TestCerts m_certs;

    void useTls(TestServer &server, bool otherName = false)
    {
        server.settings().tlsCertFile = otherName ? m_certs.otherNameCert() : m_certs.serverCert();
        server.settings().tlsKeyFile = otherName ? m_certs.otherNameKey() : m_certs.serverKey();
    }

    std::unique_ptr<TSocketConnection> tlsClient(const TestServer &server, const QString &caFile) const
    {
        auto conn = server.connection();
        conn->SetTls(true);
        conn->SetTlsCaFile(caFile);
        conn->SetConnectTimeout(10000);
        return conn;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QSslSocket::supportsSsl(), "Qt Network has no TLS backend (the openssl plugin of libqt6network6)");
        QVERIFY2(m_certs.make(), qPrintable(m_certs.error()));
    }

    // The right CA logs in and works; a reopened connection resumes the session over TLS.
    void rightCertificateLogsInAndResumes()
    {
        auto logins = std::make_shared<std::atomic<int>>(0);
        TestServer server;
        server.registry() = countingRegistry(logins);
        server.addUser(QStringLiteral("anna"), kPassword, false, {}, QStringLiteral("Анна Петрова"));
        useTls(server);
        server.start();

        for (const QString &host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
            auto conn = tlsClient(server, m_certs.caFile());
            conn->SetHost(host);
            QVariantList args{QStringLiteral("anna"), kPassword};
            QCOMPARE(conn->Call(QStringLiteral("DoLogin"), args).toInt(), 1);
            QCOMPARE(conn->Call(QStringLiteral("FIO")).toString(), QStringLiteral("Анна Петрова"));
            conn->Close();
            QVERIFY(conn->HasSession());
            QCOMPARE(conn->Call(QStringLiteral("FIO")).toString(), QStringLiteral("Анна Петрова"));
        }
        QCOMPARE(logins->load(), 2); // the second FIO of each came through the resumed session
    }

    // A certificate that does not verify fails the connection before any frame: the
    // password never leaves the client.
    void unverifiedServerRefused_data()
    {
        QTest::addColumn<bool>("otherName");
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<QString>("reason");
        const QString unknownCa = QStringLiteral("сертификат выдан неизвестным центром сертификации");
        QTest::newRow("unrelated CA") << false << QStringLiteral("unrelated") << unknownCa;
        QTest::newRow("system store") << false << QString() << unknownCa;
        QTest::newRow("another name") << true << QStringLiteral("right")
                                      << QStringLiteral("сертификат выдан не на имя «127.0.0.1»");
    }
    void unverifiedServerRefused()
    {
        QFETCH(bool, otherName);
        QFETCH(QString, caFile);
        QFETCH(QString, reason);

        auto logins = std::make_shared<std::atomic<int>>(0);
        TestServer server;
        server.registry() = countingRegistry(logins);
        server.addUser(QStringLiteral("anna"), kPassword);
        useTls(server, otherName);
        server.start();

        const QString ca = caFile == QLatin1String("unrelated") ? m_certs.unrelatedCaFile()
                           : caFile.isEmpty()                   ? QString()
                                                                : m_certs.caFile();
        auto conn = tlsClient(server, ca);
        QVariantList args{QStringLiteral("anna"), kPassword};
        const QString text = failure([&] { conn->Call(QStringLiteral("DoLogin"), args); });
        QCOMPARE(text, QStringLiteral("Сертификат сервера не прошёл проверку: ") + reason);
        QVERIFY(!conn->Connected());
        QCOMPARE(logins->load(), 0);
        QCOMPARE(server.server().sessions().size(), 0);
    }

    // A TLS server serves nothing in the clear; a TLS client of a plain server fails cleanly.
    // Both servers go on serving the clients that match them.
    void mismatchedModesFailCleanly()
    {
        TestServer tlsServer;
        tlsServer.addUser(QStringLiteral("anna"), kPassword);
        useTls(tlsServer);
        tlsServer.start();
        TestServer plainServer;
        plainServer.addUser(QStringLiteral("anna"), kPassword);
        plainServer.start();

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("TLS handshake failed")));
        auto plain = tlsServer.connection();
        QVERIFY(!failure([&] { plain->Open(); }).isEmpty());
        QVERIFY(!plain->Connected());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("frame above the limit")));
        auto tls = tlsClient(plainServer, m_certs.caFile());
        const QString text = failure([&] { tls->Open(); });
        QVERIFY2(text.startsWith(QStringLiteral("Не удалось установить защищённое соединение с сервером 127.0.0.1:")),
                 qPrintable(text));

        QCOMPARE(tlsServer.server().sessions().size(), 0);
        QVERIFY(tlsClient(tlsServer, m_certs.caFile())->Call(QStringLiteral("GetVVVer")).toInt() > 0);
        QVERIFY(plainServer.connection()->Call(QStringLiteral("GetVVVer")).toInt() > 0);
    }

    // A peer that opens a connection and never finishes the handshake is closed by the
    // deadline of silence before a login, as a plain one is.
    void unfinishedHandshakeClosedBySilenceDeadline()
    {
        TestServer server;
        useTls(server);
        server.settings().loginSilenceMs = 200;
        server.start();

        QTcpSocket peer;
        peer.connectToHost(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY(peer.waitForConnected(5000));
        peer.write(QByteArray::fromHex("160301")); // the start of a handshake, never finished
        QVERIFY(peer.waitForDisconnected(10000));
        QTRY_COMPARE_WITH_TIMEOUT(server.server().connectionCount(), 0, 10000);
    }

    // Listening beyond the machine without TLS says so in the log; loopback stays quiet.
    void plainNonLoopbackWarns()
    {
        TestServer server;
        server.settings().listen = QHostAddress(QHostAddress::AnyIPv4);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("without TLS")));
        server.start();
    }

    // The serve command: both files or neither, files that load, and a working TLS server.
    void serveCommandLine_data()
    {
        QTest::addColumn<QStringList>("tlsArgs");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("text");
        const QString cert = QStringLiteral("@cert");
        const QString key = QStringLiteral("@key");
        QTest::newRow("certificate only") << QStringList{QStringLiteral("--tls-cert"), cert} << 2
                                          << QStringLiteral("--tls-cert указан без --tls-key");
        QTest::newRow("key only") << QStringList{QStringLiteral("--tls-key"), key} << 2
                                  << QStringLiteral("--tls-key указан без --tls-cert");
        QTest::newRow("no certificate file")
            << QStringList{QStringLiteral("--tls-cert"), QStringLiteral("@missing"), QStringLiteral("--tls-key"), key}
            << 1 << QStringLiteral("Не удалось прочитать сертификат сервера");
        QTest::newRow("certificate as key")
            << QStringList{QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), cert} << 1
            << QStringLiteral("нет закрытого ключа");
        QTest::newRow("key as certificate")
            << QStringList{QStringLiteral("--tls-cert"), key, QStringLiteral("--tls-key"), key} << 1
            << QStringLiteral("нет сертификата в формате PEM");
        QTest::newRow("both") << QStringList{QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key}
                              << -1 << QString();
    }
    void serveCommandLine()
    {
        QFETCH(QStringList, tlsArgs);
        QFETCH(int, exitCode);
        QFETCH(QString, text);

        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("archive.db"));
        for (QString &a : tlsArgs) {
            if (a == QLatin1String("@cert"))
                a = m_certs.serverCert();
            else if (a == QLatin1String("@key"))
                a = m_certs.serverKey();
            else if (a == QLatin1String("@missing"))
                a = dir.filePath(QStringLiteral("missing.pem"));
        }

        if (exitCode < 0) {
            ServerProcess server;
            server.start(db, 0, tlsArgs);
            QVERIFY(server.log().contains(QStringLiteral("(TLS)")));
            TSocketConnection conn;
            conn.SetHost(QStringLiteral("127.0.0.1"));
            conn.SetPort(server.port());
            conn.SetTls(true);
            conn.SetTlsCaFile(m_certs.caFile());
            QVERIFY(conn.Call(QStringLiteral("GetVVVer")).toInt() > 0);
            return;
        }
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(ServerProcess::binary(),
                QStringList{QStringLiteral("serve"), QStringLiteral("--db"), db, QStringLiteral("--port"),
                            QStringLiteral("0")}
                    + tlsArgs);
        QVERIFY(p.waitForFinished(15000));
        const QString out = QString::fromLocal8Bit(p.readAll());
        QCOMPARE(p.exitCode(), exitCode);
        QVERIFY2(out.contains(text), qPrintable(out));
        QVERIFY(!QFile::exists(db)); // refused before the database was touched
    }
};

QTEST_GUILESS_MAIN(TestServerTls)
#include "tst_server_tls.moc"
