/*
 * Counts failed logins per name and per client address behind one mutex, and turns them into
 * answer delays, name lock-outs and short log lines. begin() takes a place among the name's checks
 * in flight, waiting on m_checkEnded when the limit is reached, and computes the delay. Each
 * attempt then ends with finish(), which records the outcome, or with abandon(), which only gives
 * the place back. Both begin() and finish() call sweepLocked, which summarizes pending entries
 * once their interval has passed, and begin() calls purgeLocked to drop entries that keep nothing.
 * Log lines are gathered under the lock and written after it is released.
 */
#include "LoginGuard.h"

#include "Log.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <tuple>
#include <vector>

namespace srv {

namespace {
// Beyond this many remembered failures the delays are at their caps anyway.
constexpr int kMaxAddressTimes = 64;
// Addresses (or names) told apart in one log line; beyond, the line says "at least".
constexpr int kMaxOthers = 64;
// How often the unreported attempts are looked at, at most.
constexpr qint64 kSweepMs = 1000;

QString quoted(const QString &name)
{
    return QLatin1Char('"') + printable(name) + QLatin1Char('"');
}

// "40 ms", "2.5 s", "63 s".
QString duration(qint64 ms)
{
    // Negative spans fall here and show as "0 ms". From 1000 up, 2000 gives "2 s", 2500 gives "2.5
    // s" and 12345 gives "12 s".
    if (ms < 1000)
        return QString::number(qMax<qint64>(0, ms)) + QStringLiteral(" ms");
    if (ms >= 10000 || ms % 1000 == 0)
        return QString::number(qRound64(double(ms) / 1000.0)) + QStringLiteral(" s");
    return QString::number(double(ms) / 1000.0, 'f', 1) + QStringLiteral(" s");
}

QString counted(qsizetype n, const char *one, const char *many)
{
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

// Those told apart, "at least" when there were more than the set keeps.
QString counted(const QSet<QString> &others, const char *one, const char *many)
{
    // noteOther stops inserting at kMaxOthers, so a full set means some were not told apart.
    return (others.size() >= kMaxOthers ? QStringLiteral("at least ") : QString()) + counted(others.size(), one, many);
}

// The wall-clock time when a lock-out that ends at `untilMs` (the guard's clock) runs out.
QString wallTime(qint64 untilMs, qint64 nowMs)
{
    // The guard's clock is not the wall clock, so only the remaining span is added to the current
    // time.
    return QDateTime::currentDateTime().addMSecs(untilMs - nowMs).toString(QStringLiteral("HH:mm:ss"));
}
} // namespace

LoginGuard::LoginGuard(int maxEntries) : m_max(qMax(16, maxEntries)) {}

int LoginGuard::delayFor(int failures, int baseMs, int capMs)
{
    if (failures <= 0 || baseMs <= 0 || capMs <= 0)
        return 0;
    // The shift is capped at 20 and done in 64 bits, so it cannot overflow. With baseMs 250 and 3
    // failures it gives 250 << 2 = 1000, unless capMs is lower.
    const int shift = qMin(failures - 1, 20);
    return int(qMin<qint64>(qint64(baseMs) << shift, capMs));
}

void LoginGuard::forgetOld(Entry &e, const ServerSettings &s, qint64 nowMs) const
{
    // A lock-out that has run out starts the name afresh.
    if (e.lockedUntil > 0 && nowMs >= e.lockedUntil) {
        e.lockedUntil = 0;
        e.times.clear();
    }
    // times is kept oldest first, so stale failures are removed from the front until the first one
    // within the memory.
    const qint64 oldest = nowMs - s.loginFailureMemoryMs;
    while (!e.times.isEmpty() && e.times.constFirst() <= oldest)
        e.times.removeFirst();
}

void LoginGuard::noteOther(Entry &e, const QString &other) const
{
    if (e.others.size() < kMaxOthers)
        e.others.insert(other);
}

void LoginGuard::summarize(const QString &key, Entry &e, bool isName, const ServerSettings &s, qint64 nowMs,
                           QStringList &lines) const
{
    // The reset below runs even when nothing was unreported, so the next interval is measured from
    // now.
    if (e.unreported > 0) {
        const QString span = duration(nowMs - e.lastLineAt);
        if (isName) {
            const QString state = e.lockedUntil > nowMs ? QStringLiteral("locked out until ") + wallTime(e.lockedUntil, nowMs)
                                                         : QStringLiteral("no longer locked out");
            lines << QStringLiteral("login %1: %2 from %3 in the last %4, %5")
                         .arg(quoted(key), counted(e.unreported, "failed attempt", "failed attempts"),
                              counted(e.others, "address", "addresses"), span, state);
        } else {
            const int delay = delayFor(int(e.times.size()), s.loginDelayMs, s.loginAddressDelayMaxMs);
            lines << QStringLiteral("address %1: %2 for %3 in the last %4, %5")
                         .arg(printable(key), counted(e.unreported, "failed login", "failed logins"),
                              counted(e.others, "login", "logins"), span,
                              delay > 0 ? QStringLiteral("answers wait ") + duration(delay)
                                        : QStringLiteral("answers no longer wait"));
        }
    }
    e.unreported = 0;
    e.others.clear();
    e.lastLineAt = nowMs;
}

void LoginGuard::sweepLocked(const ServerSettings &s, qint64 nowMs, QStringList &lines)
{
    if (nowMs < m_nextSweep)
        return;
    // The next sweep comes in at most one second, or sooner when the log interval is shorter, and
    // never in under 1 ms.
    m_nextSweep = nowMs + qMin<qint64>(kSweepMs, qMax(1, s.loginLogIntervalMs));
    for (auto [pending, map, isName] : {std::tuple{&m_pendingNames, &m_names, true},
                                        std::tuple{&m_pendingAddresses, &m_addresses, false}}) {
        for (auto it = pending->begin(); it != pending->end();) {
            const auto e = map->find(*it);
            // An entry removed since it was queued has nothing left to report.
            if (e == map->end()) {
                it = pending->erase(it);
                continue;
            }
            // Less than one interval has passed since the entry's last line, so it stays pending
            // for a later sweep.
            if (nowMs - e->lastLineAt < s.loginLogIntervalMs) {
                ++it;
                continue;
            }
            forgetOld(*e, s, nowMs);
            summarize(*it, *e, isName, s, nowMs, lines);
            it = pending->erase(it);
        }
    }
}

void LoginGuard::purgeLocked(const ServerSettings &s, qint64 nowMs, QStringList &lines)
{
    for (const auto &table : {std::tuple{&m_names, &m_pendingNames, true},
                              std::tuple{&m_addresses, &m_pendingAddresses, false}}) {
        // Plain variables, not a structured binding: older compilers cannot capture one.
        auto *const map = std::get<0>(table);
        auto *const pending = std::get<1>(table);
        const bool isName = std::get<2>(table);
        // Gone with what it has not told yet: the log says it first.
        auto drop = [&](QHash<QString, Entry>::iterator it) {
            if (it->unreported > 0)
                summarize(it.key(), *it, isName, s, nowMs, lines);
            pending->remove(it.key());
            return map->erase(it);
        };
        // The first pass drops every entry with no remembered failure, no lock-out and no check in
        // flight, after summarizing whatever it still had unreported.
        for (auto it = map->begin(); it != map->end();) {
            forgetOld(*it, s, nowMs);
            if (it->times.isEmpty() && it->lockedUntil == 0 && it->inFlight == 0)
                it = drop(it);
            else
                ++it;
        }
        if (map->size() < m_max)
            continue;
        // Still full (a flood of made-up names): the older half of the entries that lock
        // nothing goes; a lock-out, or a name with a check in flight, is never dropped.
        auto droppable = [](const Entry &e) { return e.lockedUntil == 0 && e.inFlight == 0 && !e.times.isEmpty(); };
        std::vector<qint64> last;
        for (const Entry &e : std::as_const(*map))
            if (droppable(e))
                last.push_back(e.times.constLast());
        if (last.empty())
            continue;
        // The cut is the median of the droppable entries' latest failures, and everything at or
        // before it goes. For latest times 10, 20, 30 and 40, mid is index 2, the cut is 30, and
        // three entries are dropped.
        auto mid = last.begin() + qsizetype(last.size() / 2);
        std::nth_element(last.begin(), mid, last.end());
        const qint64 cut = *mid;
        for (auto it = map->begin(); it != map->end();) {
            if (droppable(*it) && it->times.constLast() <= cut)
                it = drop(it);
            else
                ++it;
        }
    }
}

LoginGuard::Attempt LoginGuard::begin(const QString &name, const QString &address, const ServerSettings &s,
                                      qint64 nowMs)
{
    Attempt a;
    a.name = name;
    a.address = address;
    QStringList lines;
    {
        QMutexLocker lock(&m_mutex);
        sweepLocked(s, nowMs, lines);
        // Besides a full table, a purge also runs whenever the two tables together hold 255 modulo
        // 256 entries, so stale entries are cleared even when neither table fills.
        if (m_names.size() >= m_max || m_addresses.size() >= m_max
            || (m_names.size() + m_addresses.size()) % 256 == 255)
            purgeLocked(s, nowMs, lines);

        qint64 now = nowMs;
        int nameFailures = 0;
        if (!name.isEmpty()) {
            QElapsedTimer waited;
            waited.start();
            // The wait releases the mutex, and finish() or abandon() wakes it. Each pass then
            // rereads the clock and the name's state.
            for (;;) {
                now = nowMs + waited.elapsed();
                Entry &ne = m_names[name]; // looked up afresh: the table may change while we wait
                forgetOld(ne, s, now);
                nameFailures = int(ne.times.size());
                // A locked name takes no place in flight, so checked stays false and finish() will
                // not free one.
                if (ne.lockedUntil > now) {
                    a.locked = true;
                    break;
                }
                // A limit of zero or less disables both the bound and the lock-out. With a limit
                // of 3, two remembered failures and one check in flight, the attempt waits.
                if (s.loginNameFailuresBeforeLock <= 0 || nameFailures + ne.inFlight < s.loginNameFailuresBeforeLock) {
                    ++ne.inFlight;
                    a.checked = true;
                    break;
                }
                m_checkEnded.wait(&m_mutex);
            }
        }
        int addressFailures = 0;
        // find does not create an entry; only a failure in finish() adds an address to the table.
        const auto ad = m_addresses.find(address);
        if (ad != m_addresses.end()) {
            forgetOld(*ad, s, now);
            addressFailures = int(ad->times.size());
        }
        // Only failures remembered before this attempt delay it, never the attempts running beside it.
        a.delayMs = qMax(delayFor(nameFailures, s.loginDelayMs, s.maxLoginDelayMs),
                         delayFor(addressFailures, s.loginDelayMs, s.loginAddressDelayMaxMs));
    }
    // The lines are written after the lock is released, so logging never holds up other attempts.
    write(lines);
    return a;
}

void LoginGuard::finish(const Attempt &attempt, bool success, const ServerSettings &s, qint64 nowMs)
{
    QStringList lines;
    {
        QMutexLocker lock(&m_mutex);
        // wakeAll lets every waiter recheck, but they resume only after this method releases the
        // mutex, and by then inFlight has dropped.
        if (attempt.checked)
            m_checkEnded.wakeAll();
        Entry *ne = nullptr;
        if (!attempt.name.isEmpty()) {
            // This may create the name's entry; it is removed again below when nothing keeps it.
            ne = &m_names[attempt.name];
            if (attempt.checked)
                ne->inFlight = qMax(0, ne->inFlight - 1);
            forgetOld(*ne, s, nowMs);
        }
        // A success leaves lockedUntil and the address's failures as they are.
        if (success) {
            if (ne) {
                ne->times.clear();
                if (ne->unreported == 0)
                    ne->others.clear();
            }
        } else if (attempt.locked) {
            // Refused unchecked: the lock-out runs its time and is not stretched; the log counts it.
            if (ne) {
                ++ne->unreported;
                noteOther(*ne, attempt.address);
                m_pendingNames.insert(attempt.name);
            }
        } else {
            Entry &ad = m_addresses[attempt.address];
            forgetOld(ad, s, nowMs);
            // This is the address's first failure within the memory, with nothing unreported, so
            // it is logged at once and starts the summary interval.
            if (ad.times.isEmpty() && ad.unreported == 0) {
                // The address's delay begins: told at once, then in summaries.
                lines << QStringLiteral("address %1: failed login for %2; its next answers wait %3")
                             .arg(printable(attempt.address), quoted(attempt.name),
                                  duration(delayFor(1, s.loginDelayMs, s.loginAddressDelayMaxMs)));
                ad.lastLineAt = nowMs;
            } else {
                ++ad.unreported;
                noteOther(ad, attempt.name);
                m_pendingAddresses.insert(attempt.address);
            }
            ad.times.append(nowMs);
            // Beyond kMaxAddressTimes failures the oldest is dropped, which keeps the list
            // bounded.
            if (ad.times.size() > kMaxAddressTimes)
                ad.times.removeFirst();
            if (ne) {
                ne->times.append(nowMs);
                noteOther(*ne, attempt.address);
                // The lock-out starts once the remembered failures reach the limit, and is not
                // restarted while one is still running.
                if (s.loginNameFailuresBeforeLock > 0 && ne->times.size() >= s.loginNameFailuresBeforeLock
                    && ne->lockedUntil <= nowMs) {
                    ne->lockedUntil = nowMs + qMax(1, s.loginNameLockMs);
                    lines << QStringLiteral("login %1: locked out for %2 (until %3) after %4 from %5")
                                 .arg(quoted(attempt.name), duration(qMax(1, s.loginNameLockMs)),
                                      wallTime(ne->lockedUntil, nowMs),
                                      counted(ne->times.size(), "failed login", "failed logins"),
                                      counted(ne->others, "address", "addresses"));
                    // The lock-out line replaces a summary, so the counts restart from it.
                    ne->unreported = 0;
                    ne->others.clear();
                    ne->lastLineAt = nowMs;
                }
            }
        }
        // A name that nothing keeps goes at once, not at the next purge.
        if (ne && ne->times.isEmpty() && ne->lockedUntil == 0 && ne->inFlight == 0 && ne->unreported == 0)
            m_names.remove(attempt.name);
        // This sweep lets pending entries be summarized even when begin() is not called for a
        // while.
        sweepLocked(s, nowMs, lines);
    }
    write(lines);
}

void LoginGuard::abandon(const Attempt &attempt)
{
    // Only a check that held a place in flight has one to give back.
    if (!attempt.checked || attempt.name.isEmpty())
        return;
    QMutexLocker lock(&m_mutex);
    const auto it = m_names.find(attempt.name);
    if (it != m_names.end())
        it->inFlight = qMax(0, it->inFlight - 1);
    m_checkEnded.wakeAll();
}

void LoginGuard::write(const QStringList &lines)
{
    for (const QString &line : lines)
        qCWarning(lcServer).noquote() << line;
}

// This check only reads the table: a lock-out whose time has passed reads as unlocked, even before
// forgetOld clears it.
bool LoginGuard::isLocked(const QString &name, qint64 nowMs) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_names.constFind(name);
    return it != m_names.constEnd() && it->lockedUntil > nowMs;
}

int LoginGuard::entries() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_names.size() + m_addresses.size());
}

} // namespace srv
