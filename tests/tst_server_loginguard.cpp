// Failed logins counted across connections, on a clock the test sets: per login a growing
// delay then a lock-out that a right password does not pass; per address a capped delay
// and never a lock-out; old failures forgotten; another login untouched; attempts running
// together; the log's lines under a burst.

#include "LoginGuard.h"
#include "support/ServerLog.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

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
    g.finish(a, success && !a.locked, settings(), t);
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
    void parallelRightLogins();
    void floodOfNamesKeepsLockouts();
    void logUnderBurst();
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
    const auto right = attempt(h, QStringLiteral("ivanov"), QStringLiteral("10.0.1.1"), 1010, true);
    QVERIFY(!right.locked);
    QCOMPARE(right.delayMs, 400);
    QVERIFY(!h.isLocked(QStringLiteral("ivanov"), 1010));
    // Counted afresh from there.
    QCOMPARE(attempt(h, QStringLiteral("ivanov"), QStringLiteral("10.0.1.2"), 1011).delayMs, 0);
    QCOMPARE(attempt(h, QStringLiteral("ivanov"), QStringLiteral("10.0.1.3"), 1012).delayMs, 100);
}

void TestServerLoginGuard::forgetting()
{
    LoginGuard g;
    attempt(g, QStringLiteral("ivanov"), QStringLiteral("10.0.0.1"), 1000);
    attempt(g, QStringLiteral("ivanov"), QStringLiteral("10.0.0.1"), 30000);
    // The first failure is past the memory, the second is not.
    const auto a = attempt(g, QStringLiteral("ivanov"), QStringLiteral("10.0.0.1"), 61001);
    QCOMPARE(a.delayMs, 100);
    QCOMPARE(attempt(g, QStringLiteral("ivanov"), QStringLiteral("10.0.0.2"), 61002).delayMs, 200);
    // Long after, nothing is left, and the entries go at the next purge.
    const auto b = attempt(g, QStringLiteral("ivanov"), QStringLiteral("10.0.0.1"), 1000000);
    QCOMPARE(b.delayMs, 0);
}

// Attempts at one login begun together from threads of their own, each "checking" for a
// few milliseconds: how many checked, how many at once at most, how many were refused.
struct Together
{
    int checked = 0;
    int mostAtOnce = 0;
    int locked = 0;
};

Together together(LoginGuard &g, int attempts, bool right)
{
    std::atomic<int> checked{0}, running{0}, most{0}, locked{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < attempts; ++i)
        threads.emplace_back([&, i] {
            const auto a = g.begin(QStringLiteral("ivanov"), QStringLiteral("10.0.0.%1").arg(i), settings(), 1000);
            if (!a.locked) {
                ++checked;
                const int now = ++running;
                int seen = most;
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                --running;
            } else {
                ++locked;
            }
            g.finish(a, right && !a.locked, settings(), 1000);
        });
    for (auto &t : threads)
        t.join();
    return {checked.load(), most.load(), locked.load()};
}

void TestServerLoginGuard::parallelGuessesStopAtTheThreshold()
{
    // Guesses begun together: while the checks in flight and the failures reach the
    // threshold the others wait, so only four passwords are ever checked, the rest refused.
    LoginGuard g;
    const Together wrong = together(g, 24, false);
    QCOMPARE(wrong.checked, 4);
    QCOMPARE(wrong.locked, 20);
    QVERIFY(g.isLocked(QStringLiteral("ivanov"), 1001));
}

void TestServerLoginGuard::parallelRightLogins()
{
    // Right passwords together: each is checked and none counts, none is refused, at most
    // the threshold of them checked at once.
    LoginGuard g;
    const Together right = together(g, 16, true);
    QCOMPARE(right.checked, 16);
    QVERIFY(right.mostAtOnce <= 4);
    QVERIFY(!g.isLocked(QStringLiteral("ivanov"), 1001));
    QCOMPARE(attempt(g, QStringLiteral("ivanov"), QStringLiteral("10.0.0.1"), 1002).delayMs, 0);
    // After real failures below the threshold the right one still passes.
    attempt(g, QStringLiteral("ivanov"), QStringLiteral("10.0.0.1"), 1003);
    attempt(g, QStringLiteral("ivanov"), QStringLiteral("10.0.0.1"), 1004);
    QVERIFY(!attempt(g, QStringLiteral("ivanov"), QStringLiteral("10.0.0.2"), 1005, true).locked);
    QCOMPARE(attempt(g, QStringLiteral("ivanov"), QStringLiteral("10.0.0.2"), 1006).delayMs, 0);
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

void TestServerLoginGuard::logUnderBurst()
{
    ServerLogCatcher catcher;
    LoginGuard g;
    // 200 guesses at one login from five addresses, then 100 made-up logins from a sixth,
    // within the log interval: a line where an address's delay or the lock-out begins.
    for (int i = 0; i < 200; ++i)
        attempt(g, QStringLiteral("ivanov\n"), QStringLiteral("10.0.0.%1").arg(i % 5), 1000 + i * 10);
    for (int i = 0; i < 100; ++i)
        attempt(g, QStringLiteral("made-up-%1").arg(i), QStringLiteral("10.0.9.9"), 4000 + i);
    QStringList lines = catcher.take();
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines.filter(QStringLiteral("address 10.0.0.")).size(), 4);
    QVERIFY2(lines[4].startsWith(QStringLiteral("login \"ivanov?\": locked out for 10 s (until ")), qPrintable(lines[4]));
    QVERIFY2(lines[4].endsWith(QStringLiteral(") after 4 failed logins from 4 addresses")), qPrintable(lines[4]));
    QCOMPARE(lines[5], QStringLiteral("address 10.0.9.9: failed login for \"made-up-0\"; its next answers wait 100 ms"));
    // Past the interval, the next attempt anywhere brings one summary of each.
    attempt(g, QStringLiteral("petrov"), QStringLiteral("10.0.1.1"), 64000, true);
    lines = catcher.take();
    lines.sort();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("address 10.0.9.9: 99 failed logins for at least 64 logins in the last 60 s, "
                                      "answers wait 300 ms"));
    QVERIFY2(lines[1].startsWith(QStringLiteral("login \"ivanov?\": 196 failed attempts from 5 addresses in the last "
                                                "63 s, no longer locked out")), qPrintable(lines[1]));
    // Quiet afterwards: nothing more to tell.
    attempt(g, QStringLiteral("petrov"), QStringLiteral("10.0.1.1"), 200000, true);
    QCOMPARE(catcher.take(), QStringList());
}

QTEST_GUILESS_MAIN(TestServerLoginGuard)
#include "tst_server_loginguard.moc"
