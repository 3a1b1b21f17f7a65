// Failed logins counted across connections, on a clock the test sets: per login a growing
// delay then a lock-out that a right password does not pass; per address a capped delay
// and never a lock-out; old failures forgotten; another login untouched.

#include "LoginGuard.h"

#include <QtTest>

using srv::LoginGuard;

namespace {

srv::ServerSettings settings()
{
    srv::ServerSettings s;
    s.loginDelayMs = 100;
    s.maxLoginDelayMs = 800;
    s.loginNameFailuresBeforeLock = 4;
    s.loginNameLockMs = 10000;
    s.loginAddressDelayMaxMs = 300;
    s.loginFailureMemoryMs = 60000;
    return s;
}

// One attempt that fails or succeeds; what the guard said before the password was checked.
LoginGuard::Attempt attempt(LoginGuard &g, const QString &name, const QString &address, qint64 t, bool success = false)
{
    const auto a = g.begin(name, address, settings(), t);
    g.finish(a, success && !a.locked);
    return a;
}

} // namespace

class TestServerLoginGuard : public QObject
{
    Q_OBJECT

private slots:
    void perName();
    void perAddress();
    void rightPasswordDuringLockout();
    void forgetting();
    void parallelGuessesStopAtTheThreshold();
    void floodOfNamesKeepsLockouts();
};

void TestServerLoginGuard::perName()
{
    // Each guess from an address of its own, as from fresh connections anywhere.
    LoginGuard g;
    QList<int> delays;
    QList<bool> locked;
    for (int i = 0; i < 6; ++i) {
        const auto a = attempt(g, QStringLiteral("ivanov"), QStringLiteral("10.0.0.%1").arg(i), 1000 + i);
        delays << a.delayMs;
        locked << a.locked;
    }
    QCOMPARE(delays, (QList<int>{0, 100, 200, 400, 800, 800}));
    QCOMPARE(locked, (QList<bool>{false, false, false, false, true, true}));
    QVERIFY(g.isLocked(QStringLiteral("ivanov"), 1010));
    // Another login is not slowed by the attack on this one.
    const auto other = attempt(g, QStringLiteral("petrov"), QStringLiteral("10.0.1.1"), 1010, true);
    QCOMPARE(other.delayMs, 0);
    QVERIFY(!other.locked);
    // The lock-out runs out and the login starts afresh.
    QVERIFY(!g.isLocked(QStringLiteral("ivanov"), 1003 + 10000));
    const auto after = attempt(g, QStringLiteral("ivanov"), QStringLiteral("10.0.2.1"), 1003 + 10000, true);
    QVERIFY(!after.locked);
    QCOMPARE(after.delayMs, 0);
}

void TestServerLoginGuard::perAddress()
{
    // Many logins from one address: the delay grows to its cap and nothing is locked.
    LoginGuard g;
    QList<int> delays;
    for (int i = 0; i < 8; ++i) {
        const auto a = attempt(g, QStringLiteral("user%1").arg(i), QStringLiteral("192.168.1.5"), 1000 + i);
        QVERIFY(!a.locked);
        delays << a.delayMs;
    }
    QCOMPARE(delays, (QList<int>{0, 100, 200, 300, 300, 300, 300, 300}));
    // A right password from that address goes through, after the capped delay, and does
    // not wipe the address's failures.
    const auto right = attempt(g, QStringLiteral("petrov"), QStringLiteral("192.168.1.5"), 2000, true);
    QVERIFY(!right.locked);
    QCOMPARE(right.delayMs, 300);
    QCOMPARE(attempt(g, QStringLiteral("petrov"), QStringLiteral("192.168.1.5"), 2001, true).delayMs, 300);
    // Another address is not slowed.
    QCOMPARE(attempt(g, QStringLiteral("user0"), QStringLiteral("192.168.1.6"), 2002).delayMs, 100);
}

void TestServerLoginGuard::rightPasswordDuringLockout()
{
    LoginGuard g;
    for (int i = 0; i < 4; ++i)
        attempt(g, QStringLiteral("ivanov"), QStringLiteral("10.0.0.1"), 1000 + i);
    // Locked: the attempt is refused before any check, so being right changes nothing.
    const auto a = g.begin(QStringLiteral("ivanov"), QStringLiteral("10.0.0.9"), settings(), 2000);
    QVERIFY(a.locked);
    // A right login before the threshold clears the name's failures.
    LoginGuard h;
    for (int i = 0; i < 3; ++i)
        attempt(h, QStringLiteral("ivanov"), QStringLiteral("10.0.0.%1").arg(i), 1000 + i);
    QCOMPARE(attempt(h, QStringLiteral("ivanov"), QStringLiteral("10.0.1.1"), 1010, true).delayMs, 400);
    const auto next = attempt(h, QStringLiteral("ivanov"), QStringLiteral("10.0.1.2"), 1011);
    QCOMPARE(next.delayMs, 0);
    QCOMPARE(next.failures, 1);
}

void TestServerLoginGuard::forgetting()
{
    LoginGuard g;
    attempt(g, QStringLiteral("ivanov"), QStringLiteral("10.0.0.1"), 1000);
    attempt(g, QStringLiteral("ivanov"), QStringLiteral("10.0.0.1"), 30000);
    // The first failure is past the memory, the second is not.
    const auto a = attempt(g, QStringLiteral("ivanov"), QStringLiteral("10.0.0.1"), 61001);
    QCOMPARE(a.delayMs, 100);
    QCOMPARE(a.failures, 2);
    // Long after, nothing is left, and the entries go at the next purge.
    const auto b = attempt(g, QStringLiteral("ivanov"), QStringLiteral("10.0.0.1"), 1000000);
    QCOMPARE(b.delayMs, 0);
}

void TestServerLoginGuard::parallelGuessesStopAtTheThreshold()
{
    // Guesses begun together (none finished yet) still meet the lock-out: each is counted
    // when it begins, so only the first four are ever checked.
    LoginGuard g;
    QList<LoginGuard::Attempt> running;
    for (int i = 0; i < 10; ++i)
        running << g.begin(QStringLiteral("ivanov"), QStringLiteral("10.0.0.%1").arg(i), settings(), 1000);
    int checked = 0;
    for (const auto &a : running)
        checked += a.locked ? 0 : 1;
    QCOMPARE(checked, 4);
    QVERIFY(running[3].lockStarted);
    for (const auto &a : running)
        g.finish(a, false);
    QVERIFY(g.isLocked(QStringLiteral("ivanov"), 1001));
}

void TestServerLoginGuard::floodOfNamesKeepsLockouts()
{
    LoginGuard g(64);
    for (int i = 0; i < 4; ++i)
        attempt(g, QStringLiteral("ivanov"), QStringLiteral("10.0.0.1"), 1000 + i);
    for (int i = 0; i < 1000; ++i)
        attempt(g, QStringLiteral("made-up-%1").arg(i), QStringLiteral("10.1.%1.%2").arg(i / 200).arg(i % 200), 2000 + i);
    QVERIFY(g.entries() <= 2 * 64 + 2);
    QVERIFY(g.isLocked(QStringLiteral("ivanov"), 3500));
}

QTEST_GUILESS_MAIN(TestServerLoginGuard)
#include "tst_server_loginguard.moc"
