// The login: the same answer for an unknown login and a wrong password, the password
// never echoed, failures slowing and finally closing, guesses counted across connections,
// the session's own user answered, and a reopened connection getting its session back by
// token only. Byte strings sent by reference come back blanked.

#include "Passwords.h"
#include "SessionStore.h"
#include "support/RawClient.h"
#include "support/ServerLog.h"
#include "support/TestServer.h"

#include "base/Exception.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QtTest>

namespace {

// The slower of two password checks in this process: what one login costs here.
qint64 checkTimeMs()
{
    static const qint64 ms = [] {
        srv::initCrypto();
        const QString hash = srv::hashPassword(QStringLiteral("x"));
        qint64 worst = 1;
        for (int i = 0; i < 2; ++i) {
            QElapsedTimer t;
            t.start();
            srv::verifyPassword(hash, QStringLiteral("x"));
            worst = qMax(worst, t.elapsed());
        }
        return worst;
    }();
    return ms;
}

// Logins sent together on fresh connections from 127.0.0.1: each answer (1, 0, or -1 when
// none came) and, in *elapsedMs, the time until the last answer.
QList<int> loginsAtOnce(quint16 port, const QList<QPair<QString, QString>> &logins, qint64 *elapsedMs = nullptr)
{
    QElapsedTimer t;
    t.start();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const auto &[name, password] : logins) {
        clients.push_back(std::make_unique<RawClient>(port));
        clients.back()->sendHello();
        clients.back()->sendCall(1, QStringLiteral("DoLogin"), {name, password});
    }
    QList<int> results;
    for (auto &c : clients) {
        const auto hello = c->read(30000);
        const auto r = hello ? c->read(30000) : std::nullopt;
        results << (r && r->kind == wire::Reply::Result ? r->result.toInt() : -1);
    }
    if (elapsedMs)
        *elapsedMs = t.elapsed();
    return results;
}

} // namespace

class TestServerLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void answers_data();
    void answers();
    void sessionUser_data();
    void sessionUser();
    void foldedLogins_data();
    void foldedLogins();
    void threeWrongThenRight();
    void failuresSlowDownThenClose();
    void guessesAcrossConnections();
    void rightLoginsAtOnce_data();
    void rightLoginsAtOnce();
    void parallelGuessesBurst();
    void byReferenceBytes();
    void failedReloginEndsSession();
    void resumeAfterReconnect();
    void resumeRefused();
    void sessionExpires();

private:
    QString login(TSocketConnection &conn, const QString &name, const QString &password, int *result = nullptr);
    void setDeleted(int userId, bool deleted);

    std::unique_ptr<TestServer> m_server;
    int m_admin = 0;
    int m_user = 0;
    int m_deleted = 0;
    int m_puser = 0;
    int m_strasse = 0;
};

void TestServerLogin::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    m_admin = m_server->addUser(QStringLiteral("root"), QStringLiteral("root-password"), true, {},
                                QStringLiteral("Администратор Системы"));
    const int ns = m_server->addBusiness(QStringLiteral("Торговля"));
    m_user = m_server->addUser(QStringLiteral("ivanov"), QStringLiteral("пароль-Ивана"), false, {ns},
                               QStringLiteral("Иванов Иван Иванович"));
    m_deleted = m_server->addUser(QStringLiteral("gone"), QStringLiteral("gone-password"));
    setDeleted(m_deleted, true);
    m_server->addUser(QStringLiteral("nopass"), QString());
    m_puser = m_server->addUser(QStringLiteral("puser"), QStringLiteral("пароль-puser"));
    m_strasse = m_server->addUser(QStringLiteral("Straße"), QStringLiteral("пароль-Straße"));
    // An upload that leaves its content argument alone, and a download that writes one.
    m_server->registry().addMethod({QStringLiteral("TestUpload"), false, {},
                                    [](srv::CallContext &, QVariantList &args) {
                                        return QVariant(qint64(args.at(1).toByteArray().size()));
                                    },
                                    2});
    m_server->registry().addMethod({QStringLiteral("TestDownload"), false, {},
                                    [](srv::CallContext &, QVariantList &args) {
                                        args[1] = QByteArray("содержимое файла");
                                        return QVariant();
                                    },
                                    2});
    m_server->start();
}

void TestServerLogin::cleanupTestCase()
{
    m_server.reset();
}

void TestServerLogin::setDeleted(int userId, bool deleted)
{
    QSqlQuery q(m_server->db());
    q.prepare(QStringLiteral("UPDATE Users SET deleted = ? WHERE id_User = ?"));
    q.addBindValue(deleted ? 1 : 0);
    q.addBindValue(userId);
    QVERIFY(q.exec());
}

// Logs in by reference as the client does; returns what came back in the password argument.
QString TestServerLogin::login(TSocketConnection &conn, const QString &name, const QString &password, int *result)
{
    QVariantList args{name, password};
    const QVariant r = conn.Call(QStringLiteral("DoLogin"), args);
    if (result)
        *result = r.toInt();
    return args.value(1).toString() + (args.value(0).toString() == name ? QString() : QStringLiteral("<login changed>"));
}

void TestServerLogin::answers_data()
{
    QTest::addColumn<QVariant>("name");
    QTest::addColumn<QVariant>("password");
    QTest::addColumn<int>("expected");

    QTest::newRow("right") << QVariant(QStringLiteral("ivanov")) << QVariant(QStringLiteral("пароль-Ивана")) << 1;
    QTest::newRow("login in other case") << QVariant(QStringLiteral("IVANOV")) << QVariant(QStringLiteral("пароль-Ивана")) << 1;
    QTest::newRow("wrong password") << QVariant(QStringLiteral("ivanov")) << QVariant(QStringLiteral("пароль-ивана")) << 0;
    QTest::newRow("unknown login") << QVariant(QStringLiteral("nobody")) << QVariant(QStringLiteral("пароль-Ивана")) << 0;
    QTest::newRow("deleted user") << QVariant(QStringLiteral("gone")) << QVariant(QStringLiteral("gone-password")) << 0;
    QTest::newRow("user without password") << QVariant(QStringLiteral("nopass")) << QVariant(QStringLiteral("")) << 0;
    QTest::newRow("empty login") << QVariant(QStringLiteral("")) << QVariant(QStringLiteral("")) << 0;
    QTest::newRow("null arguments") << QVariant() << QVariant() << 0;
    QTest::newRow("numbers") << QVariant(5) << QVariant(7) << 0;
}

void TestServerLogin::answers()
{
    QFETCH(QVariant, name);
    QFETCH(QVariant, password);
    QFETCH(int, expected);

    auto conn = m_server->connection();
    QVariantList args{name, password};
    const QVariant result = conn->Call(QStringLiteral("DoLogin"), args);
    QCOMPARE(result.typeId(), QMetaType::Int);
    QCOMPARE(result.toInt(), expected);
    // The login comes back as sent; the password never does.
    QCOMPARE(args.size(), 2);
    QVERIFY(args[0] == name || (!args[0].isValid() && !name.isValid()));
    QCOMPARE(args[1].typeId(), QMetaType::QString);
    QCOMPARE(args[1].toString(), QString());
    QCOMPARE(conn->HasSession(), expected == 1);
    if (expected == 1) {
        QCOMPARE(conn->Call(QStringLiteral("id_User")).toInt(), m_user);
    } else {
        QVERIFY_THROWS_EXCEPTION(EServerError, conn->Call(QStringLiteral("FIO")));
    }
}

void TestServerLogin::sessionUser_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("fio");
    QTest::addColumn<bool>("admin");
    QTest::newRow("administrator") << QStringLiteral("root") << QStringLiteral("root-password")
                                   << QStringLiteral("Администратор Системы") << true;
    QTest::newRow("user") << QStringLiteral("ivanov") << QStringLiteral("пароль-Ивана")
                          << QStringLiteral("Иванов Иван Иванович") << false;
}

void TestServerLogin::sessionUser()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, fio);
    QFETCH(bool, admin);
    auto conn = m_server->login(name, password);
    QCOMPARE(conn->Call(QStringLiteral("GetVVVer")).toInt(), 81);
    QCOMPARE(conn->Call(QStringLiteral("FIO")).toString(), fio);
    QCOMPARE(conn->Call(QStringLiteral("id_User")).toInt(), admin ? m_admin : m_user);
    const QVariant isAdmin = conn->Call(QStringLiteral("is_Admin"));
    QCOMPARE(isAdmin.typeId(), QMetaType::Bool);
    QCOMPARE(isAdmin.toBool(), admin);
}

// Logins match by full case folding, as they are stored: the long s is an s, ß and ẞ are ss.
void TestServerLogin::foldedLogins_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("strasse"); // else puser
    const QString p = QStringLiteral("пароль-puser"), s = QStringLiteral("пароль-Straße");
    QTest::newRow("PUſER") << QStringLiteral("PUſER") << p << false;
    QTest::newRow("puſer, blanks") << QStringLiteral(" puſer ") << p << false;
    QTest::newRow("STRASSE") << QStringLiteral("STRASSE") << s << true;
    QTest::newRow("STRAẞE") << QStringLiteral("STRAẞE") << s << true;
}

void TestServerLogin::foldedLogins()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(bool, strasse);
    auto conn = m_server->connection();
    int result = -1;
    login(*conn, name, password, &result);
    QCOMPARE(result, 1);
    QCOMPARE(conn->Call(QStringLiteral("id_User")).toInt(), strasse ? m_strasse : m_puser);
}

void TestServerLogin::threeWrongThenRight()
{
    auto conn = m_server->connection();
    int result = -1;
    for (int i = 0; i < 3; ++i) {
        login(*conn, QStringLiteral("ivanov"), QStringLiteral("wrong"), &result);
        QCOMPARE(result, 0);
    }
    QCOMPARE(login(*conn, QStringLiteral("ivanov"), QStringLiteral("пароль-Ивана"), &result), QString());
    QCOMPARE(result, 1);
    QCOMPARE(conn->Call(QStringLiteral("FIO")).toString(), QStringLiteral("Иванов Иван Иванович"));
}

void TestServerLogin::failuresSlowDownThenClose()
{
    TestServer slow;
    slow.settings().loginDelayMs = 200;
    slow.settings().maxLoginDelayMs = 5000;
    slow.settings().maxLoginFailures = 4;
    slow.addUser(QStringLiteral("ivanov"), QStringLiteral("пароль-Ивана"));
    slow.start();

    auto conn = slow.connection();
    conn->Open();
    // An unknown login and a wrong password take turns: both count, both wait alike.
    const QStringList names{QStringLiteral("ivanov"), QStringLiteral("nobody"), QStringLiteral("ivanov"), QStringLiteral("nobody")};
    for (int i = 0; i < names.size(); ++i) {
        QElapsedTimer t;
        t.start();
        int result = -1;
        login(*conn, names[i], QStringLiteral("wrong"), &result);
        QCOMPARE(result, 0);
        const qint64 expectedDelay = 200LL << i;
        QVERIFY2(t.elapsed() >= expectedDelay, qPrintable(QString::number(t.elapsed())));
    }
    // The fourth failure was the last one on this connection.
    QVERIFY_THROWS_EXCEPTION(EConnectionError, conn->Call(QStringLiteral("GetVVVer")).toInt());
    // A new connection starts afresh and a right password is accepted at once.
    auto again = slow.connection();
    int result = -1;
    login(*again, QStringLiteral("ivanov"), QStringLiteral("пароль-Ивана"), &result);
    QCOMPARE(result, 1);
}

void TestServerLogin::guessesAcrossConnections()
{
    TestServer guarded;
    guarded.settings().loginDelayMs = 10;
    guarded.settings().maxLoginDelayMs = 5000;
    guarded.settings().loginNameFailuresBeforeLock = 3;
    guarded.settings().loginNameLockMs = 60000;
    guarded.settings().loginAddressDelayMaxMs = 600;
    guarded.addUser(QStringLiteral("ivanov"), QStringLiteral("пароль-Ивана"));
    guarded.addUser(QStringLiteral("petrov"), QStringLiteral("пароль-Петра"));
    guarded.start();
    // One guess per fresh connection, as an attacker who never waits for a slow-down.
    auto guess = [&](const QString &name, const QString &password, qint64 *elapsed = nullptr) {
        auto conn = guarded.connection();
        QElapsedTimer t;
        t.start();
        int result = -1;
        login(*conn, name, password, &result);
        if (elapsed)
            *elapsed = t.elapsed();
        return result;
    };
    // The login is matched as logins are: trimmed, in any case.
    const QStringList spellings{QStringLiteral("ivanov"), QStringLiteral(" IVANOV"), QStringLiteral("Ivanov ")};
    for (const QString &name : spellings)
        QCOMPARE(guess(name, QStringLiteral("wrong")), 0);
    // Locked out: the right password is refused too, on any connection...
    QCOMPARE(guess(QStringLiteral("ivanov"), QStringLiteral("пароль-Ивана")), 0);
    // ...while another login from the same address goes through.
    QCOMPARE(guess(QStringLiteral("petrov"), QStringLiteral("пароль-Петра")), 1);

    // Guesses at many logins from one address: each waits longer, up to the cap, and the
    // address is never locked out.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(guess(QStringLiteral("nobody%1").arg(i), QStringLiteral("wrong")), 0);
    qint64 elapsed = 0;
    QCOMPARE(guess(QStringLiteral("nobody-else"), QStringLiteral("wrong"), &elapsed), 0);
    QVERIFY2(elapsed >= 600, qPrintable(QString::number(elapsed)));
    QCOMPARE(guess(QStringLiteral("petrov"), QStringLiteral("пароль-Петра"), &elapsed), 1);
    QVERIFY2(elapsed >= 600, qPrintable(QString::number(elapsed)));
}

void TestServerLogin::rightLoginsAtOnce_data()
{
    QTest::addColumn<int>("users");
    QTest::addColumn<int>("logins");
    // An office behind one address at nine o'clock.
    QTest::newRow("twelve users, one address") << 12 << 12;
    // A program that opens several connections of one user at once.
    QTest::newRow("sixteen logins of one user") << 1 << 16;
}

void TestServerLogin::rightLoginsAtOnce()
{
    QFETCH(int, users);
    QFETCH(int, logins);
    // Right passwords are no failures: none is refused, none waits for a delay. Every answer
    // comes within the checks queued before it (one after another, at worst) and a slack;
    // the delay is set above that, so an answer held by it shows.
    const qint64 bound = logins * checkTimeMs() + 1500;
    TestServer crowd;
    crowd.settings().loginDelayMs = int(bound + 1000);
    crowd.settings().maxLoginDelayMs = int(bound + 1000);
    crowd.settings().loginAddressDelayMaxMs = int(bound + 1000);
    crowd.settings().loginNameFailuresBeforeLock = 4;
    // One password hashed for all: the fixture need not pay a hash per user.
    crowd.addUser(QStringLiteral("user0"), QStringLiteral("пароль-офиса"));
    for (int i = 1; i < users; ++i)
        crowd.addUser(QStringLiteral("user%1").arg(i), QString());
    crowd.exec(QStringLiteral("UPDATE Users SET PasswordHash = (SELECT PasswordHash FROM Users WHERE LoginKey = 'user0')"));
    QList<QPair<QString, QString>> sent;
    for (int i = 0; i < logins; ++i)
        sent << qMakePair(QStringLiteral("user%1").arg(i % users), QStringLiteral("пароль-офиса"));
    crowd.start();

    qint64 elapsed = 0;
    QCOMPARE(loginsAtOnce(crowd.port(), sent, &elapsed), QList<int>(logins, 1));
    QVERIFY2(elapsed <= bound, qPrintable(QStringLiteral("%1 ms, bound %2 ms").arg(elapsed).arg(bound)));
    // Nothing is left behind for the address either.
    QCOMPARE(loginsAtOnce(crowd.port(), {sent.first()}, &elapsed), QList<int>{1});
    QVERIFY2(elapsed <= bound, qPrintable(QStringLiteral("%1 ms, bound %2 ms").arg(elapsed).arg(bound)));
}

void TestServerLogin::parallelGuessesBurst()
{
    TestServer guarded;
    guarded.settings().loginDelayMs = 10;
    guarded.settings().maxLoginDelayMs = 40;
    guarded.settings().loginAddressDelayMaxMs = 40;
    guarded.settings().loginNameFailuresBeforeLock = 3;
    guarded.settings().loginLogIntervalMs = 1000;
    guarded.settings().maxAnonymousPerAddress = 64;
    guarded.addUser(QStringLiteral("ivanov"), QStringLiteral("пароль-Ивана"));
    guarded.start();
    // Real failures below the threshold do not refuse a right password.
    QCOMPARE(loginsAtOnce(guarded.port(), {{QStringLiteral("ivanov"), QStringLiteral("не тот")}}), QList<int>{0});
    QCOMPARE(loginsAtOnce(guarded.port(), {{QStringLiteral("ivanov"), QStringLiteral("не тот")}}), QList<int>{0});
    QCOMPARE(loginsAtOnce(guarded.port(), {{QStringLiteral("ivanov"), QStringLiteral("пароль-Ивана")}}), QList<int>{1});
    ServerLogCatcher catcher;
    // 32 guesses sent together, with a control character in the login: no more passwords
    // are checked than the failures allowed before the lock-out.
    const QString name = QStringLiteral("Ivanov\x01");
    QList<QPair<QString, QString>> guesses;
    for (int i = 0; i < 32; ++i)
        guesses << qMakePair(name, QStringLiteral("угадай-%1").arg(i));
    const quint64 checksBefore = srv::passwordVerifications();
    QCOMPARE(loginsAtOnce(guarded.port(), guesses), QList<int>(32, 0));
    const quint64 checked = srv::passwordVerifications() - checksBefore;
    QCOMPARE(checked, quint64(3));

    // The log: no line per attempt, only where the delay and the lock-out begin...
    auto guardLines = [&] {
        QStringList out;
        for (const QString &line : catcher.take())
            if (!line.endsWith(QStringLiteral(" connected")) && !line.endsWith(QStringLiteral(" disconnected")))
                out << line;
        return out;
    };
    QStringList lines = guardLines();
    QString log = lines.join(u'\n');
    QVERIFY2(lines.size() <= 2, qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("\"ivanov?\"")) && log.contains(QStringLiteral("locked out")), qPrintable(log));
    // ...and, once the interval has passed, a summary of what came since.
    QTest::qWait(1100);
    QCOMPARE(loginsAtOnce(guarded.port(), {guesses.first()}), QList<int>{0});
    lines = guardLines();
    log = lines.join(u'\n');
    QVERIFY2(lines.size() <= 2, qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("29 failed attempts from 1 address")), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("угадай")), qPrintable(log));
}

void TestServerLogin::byReferenceBytes()
{
    auto conn = m_server->login(QStringLiteral("ivanov"), QStringLiteral("пароль-Ивана"));
    const QByteArray content(100000, 'x');
    QVariantList args{QStringLiteral("отчёт.pdf"), content};
    QCOMPARE(conn->Call(QStringLiteral("TestUpload"), args).toLongLong(), 100000);
    // The text comes back as sent; the content is blanked, not echoed.
    QCOMPARE(args.value(0).toString(), QStringLiteral("отчёт.pdf"));
    QCOMPARE(args.value(1).typeId(), QMetaType::QByteArray);
    QCOMPARE(args.value(1).toByteArray(), QByteArray());
    // What a handler writes into an argument is an answer and comes back.
    args = {1, QByteArray("x")};
    conn->Call(QStringLiteral("TestDownload"), args);
    QCOMPARE(args.value(1).toByteArray(), QByteArray("содержимое файла"));
}

void TestServerLogin::failedReloginEndsSession()
{
    auto conn = m_server->login(QStringLiteral("ivanov"), QStringLiteral("пароль-Ивана"));
    int result = -1;
    login(*conn, QStringLiteral("root"), QStringLiteral("guess"), &result);
    QCOMPARE(result, 0);
    // The token of the ended session does not bring it back. (Asked first: a connection
    // told that its session ended forgets the token itself.)
    conn->Close();
    QVERIFY_THROWS_EXCEPTION(EConnectionError, conn->Open());
    QVERIFY(!conn->HasSession());

    auto other = m_server->login(QStringLiteral("ivanov"), QStringLiteral("пароль-Ивана"));
    login(*other, QStringLiteral("root"), QStringLiteral("guess"), &result);
    QCOMPARE(result, 0);
    QVERIFY_THROWS_EXCEPTION(EServerError, other->Call(QStringLiteral("FIO")));
    QVERIFY(!other->HasSession());
}

void TestServerLogin::resumeAfterReconnect()
{
    auto conn = m_server->login(QStringLiteral("ivanov"), QStringLiteral("пароль-Ивана"));
    QVERIFY(conn->HasSession());
    conn->Close();
    QVERIFY(!conn->Connected());
    // Opening again (as a dataset on a closed connection does) gives the same user back.
    QCOMPARE(conn->Call(QStringLiteral("id_User")).toInt(), m_user);
    QVERIFY(conn->Connected());
    conn->Close();
    conn->Open();
    QCOMPARE(conn->Call(QStringLiteral("FIO")).toString(), QStringLiteral("Иванов Иван Иванович"));
}

void TestServerLogin::resumeRefused()
{
    // A token nobody issued.
    RawClient raw(m_server->port());
    raw.sendHello(srv::randomToken(32));
    const auto reply = raw.read();
    QVERIFY(reply);
    QCOMPARE(reply->kind, wire::Reply::Error);
    QCOMPARE(reply->error, QStringLiteral("Сеанс работы завершён. Войдите в программу заново"));
    QVERIFY(raw.waitClosed());

    // A user deleted since his login cannot come back with his token.
    const int victim = m_server->addUser(QStringLiteral("leaving"), QStringLiteral("leaving-password"));
    auto conn = m_server->login(QStringLiteral("leaving"), QStringLiteral("leaving-password"));
    conn->Close();
    setDeleted(victim, true);
    try {
        conn->Open();
        QFAIL("resumed a deleted user");
    } catch (const EConnectionError &e) {
        QCOMPARE(e.Message(), QStringLiteral("Сеанс работы завершён. Войдите в программу заново"));
    }
    QVERIFY(!conn->HasSession());
    // The connection opens again without a session, ready for a new login.
    conn->Open();
    QVERIFY_THROWS_EXCEPTION(EServerError, conn->Call(QStringLiteral("FIO")));
}

void TestServerLogin::sessionExpires()
{
    TestServer shortLived;
    shortLived.settings().sessionIdleMs = 300;
    shortLived.addUser(QStringLiteral("ivanov"), QStringLiteral("пароль-Ивана"));
    shortLived.start();
    auto conn = shortLived.login(QStringLiteral("ivanov"), QStringLiteral("пароль-Ивана"));
    conn->Close();
    QTest::qWait(700);
    QVERIFY_THROWS_EXCEPTION(EConnectionError, conn->Open());
    QCOMPARE(shortLived.server().sessions().size(), 0);
}

QTEST_GUILESS_MAIN(TestServerLogin)
#include "tst_server_login.moc"
