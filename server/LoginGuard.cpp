#include "LoginGuard.h"

#include <algorithm>
#include <vector>

namespace srv {

namespace {
// Beyond this many remembered failures the delays are at their caps anyway.
constexpr int kMaxAddressTimes = 64;
} // namespace

LoginGuard::LoginGuard(int maxEntries) : m_max(qMax(16, maxEntries)) {}

int LoginGuard::delayFor(int failures, int baseMs, int capMs)
{
    if (failures <= 0 || baseMs <= 0 || capMs <= 0)
        return 0;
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
    const qint64 oldest = nowMs - s.loginFailureMemoryMs;
    while (!e.times.isEmpty() && e.times.constFirst() <= oldest)
        e.times.removeFirst();
}

void LoginGuard::purgeLocked(const ServerSettings &s, qint64 nowMs)
{
    for (QHash<QString, Entry> *map : {&m_names, &m_addresses}) {
        for (auto it = map->begin(); it != map->end();) {
            forgetOld(*it, s, nowMs);
            if (it->times.isEmpty() && it->lockedUntil == 0)
                it = map->erase(it);
            else
                ++it;
        }
        if (map->size() < m_max)
            continue;
        // Still full (a flood of made-up names): the older half of the entries that lock
        // nothing goes; a lock-out is never dropped to make room.
        std::vector<qint64> last;
        for (const Entry &e : std::as_const(*map))
            if (e.lockedUntil == 0 && !e.times.isEmpty())
                last.push_back(e.times.constLast());
        if (last.empty())
            continue;
        auto mid = last.begin() + qsizetype(last.size() / 2);
        std::nth_element(last.begin(), mid, last.end());
        const qint64 cut = *mid;
        for (auto it = map->begin(); it != map->end();) {
            if (it->lockedUntil == 0 && !it->times.isEmpty() && it->times.constLast() <= cut)
                it = map->erase(it);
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
    a.at = nowMs;
    QMutexLocker lock(&m_mutex);
    if (m_names.size() >= m_max || m_addresses.size() >= m_max
        || (m_names.size() + m_addresses.size()) % 256 == 255)
        purgeLocked(s, nowMs);

    Entry &ad = m_addresses[address];
    forgetOld(ad, s, nowMs);
    const int addressFailures = int(ad.times.size());
    ad.times.append(nowMs);
    if (ad.times.size() > kMaxAddressTimes)
        ad.times.removeFirst();

    int nameFailures = 0;
    if (!name.isEmpty()) {
        Entry &ne = m_names[name];
        forgetOld(ne, s, nowMs);
        nameFailures = int(ne.times.size());
        if (ne.lockedUntil > nowMs) {
            // Not counted again: the lock-out runs its time and is not stretched by guesses.
            a.locked = true;
        } else {
            ne.times.append(nowMs);
            if (s.loginNameFailuresBeforeLock > 0 && ne.times.size() >= s.loginNameFailuresBeforeLock) {
                ne.lockedUntil = nowMs + qMax(1, s.loginNameLockMs);
                a.lockStarted = true;
            }
        }
        a.failures = int(ne.times.size());
    }
    a.delayMs = qMax(delayFor(nameFailures, s.loginDelayMs, s.maxLoginDelayMs),
                     delayFor(addressFailures, s.loginDelayMs, s.loginAddressDelayMaxMs));
    return a;
}

void LoginGuard::finish(const Attempt &attempt, bool success)
{
    if (!success)
        return; // counted at begin()
    QMutexLocker lock(&m_mutex);
    if (!attempt.name.isEmpty())
        m_names.remove(attempt.name);
    auto it = m_addresses.find(attempt.address);
    if (it != m_addresses.end())
        it->times.removeOne(attempt.at);
}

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
