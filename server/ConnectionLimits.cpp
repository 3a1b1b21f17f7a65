/*
 * Keeps the connection layer within its descriptor, pool and memory bounds. Admission happens at
 * accept: admit hands out a ticket, attach links it to its Connection, promote moves it into the
 * logged-in pool, setSilentSince marks it busy or idle, and detach then release end it. Evictions
 * are picked and marked closing under the pool mutex, then queued to the victim's own thread. The
 * request budget makes frames that do not fit wait in a queue; release wakes every waiter, and
 * cancel wakes the next one in line.
 */
#include "ConnectionLimits.h"

#include "Connection.h"
#include "Log.h"

#include <QDeadlineTimer>
#include <QDir>

#include <sys/resource.h>

namespace srv {

namespace {
// Frames this small pass the queue when they fit: a waiting upload never holds up a call.
constexpr qint64 kSmallFrame = 64 * 1024;
// A hard limit of "unlimited" is taken as this many.
constexpr rlim_t kUnlimitedFiles = 1 << 20;
} // namespace

qint64 raiseOpenFilesLimit()
{
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return -1;
    // An unlimited hard limit becomes kUnlimitedFiles, so the soft limit is always set to a finite
    // number.
    const rlim_t hard = lim.rlim_max == RLIM_INFINITY ? kUnlimitedFiles : lim.rlim_max;
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur < hard) {
        rlimit raised = lim;
        raised.rlim_cur = hard;
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0)
            qCWarning(lcServer) << "cannot raise the open files limit to" << qint64(hard);
    }
    // Reads the limit again, so a failed setrlimit reports the soft limit that is still in force.
    return openFilesLimit();
}

qint64 openFilesLimit()
{
    rlimit lim{};
    // When the limit cannot be read, 1024 is assumed.
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 1024;
    return lim.rlim_cur == RLIM_INFINITY ? qint64(kUnlimitedFiles) : qint64(lim.rlim_cur);
}

int openDescriptorCount()
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    if (!fds.exists())
        return -1;
    // The listing holds one descriptor of its own while it runs.
    return qMax(0, int(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size()) - 1);
}

int connectionCapacity(qint64 limit, int inUse)
{
    // qMax(inUse, 3) leaves room for the three standard streams and absorbs the -1 from
    // openDescriptorCount. Example: limit 1024, inUse 10 gives 1024 - 10 - 24 = 990 free
    // descriptors, so 990 / 4 = 247 connections. A negative remainder still yields 1.
    const qint64 free = limit - qMax(inUse, 3) - kDescriptorReserve;
    return int(qBound(qint64(1), free / kDescriptorsPerConnection, qint64(1) << 20));
}

// ---- pools ------------------------------------------------------------------------------

void ConnectionPools::setLimits(const Limits &limits)
{
    QMutexLocker lock(&m_mutex);
    m_limits = limits;
}

ConnectionPools::Limits ConnectionPools::limits() const
{
    QMutexLocker lock(&m_mutex);
    return m_limits;
}

quint64 ConnectionPools::oldestSilentLocked(const std::function<bool(quint64, const Entry &)> &candidate) const
{
    // One busy with a request (-1) or already closing is never chosen.
    quint64 victim = 0;
    // A result of 0 means no victim; tickets start at 1, so 0 never names an entry.
    qint64 oldest = 0;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        const Entry &e = it.value();
        if (e.closing || e.silentSince < 0 || !candidate(it.key(), e))
            continue;
        // When two entries tie, the one met first in hash order is kept.
        if (!victim || e.silentSince < oldest) {
            victim = it.key();
            oldest = e.silentSince;
        }
    }
    return victim;
}

bool ConnectionPools::evictLocked(const QHostAddress *sameAddress)
{
    // The silent one that waited longest. One whose thread has not started yet counts as
    // silent since its accept.
    const quint64 victim = oldestSilentLocked([sameAddress](quint64, const Entry &e) {
        // Only anonymous entries qualify, limited to one address when sameAddress is given.
        return !e.loggedIn && (!sameAddress || e.address == *sameAddress);
    });
    if (!victim)
        return false;
    Entry &e = m_entries[victim];
    e.closing = true;
    // Queued to the connection's own thread; detach() under this mutex keeps it alive till then.
    // Not started yet: attach() passes the eviction on.
    if (e.connection)
        QMetaObject::invokeMethod(e.connection, &Connection::evict, Qt::QueuedConnection);
    return true;
}

quint64 ConnectionPools::admit(const QHostAddress &address)
{
    QMutexLocker lock(&m_mutex);
    int anonymous = 0;
    int fromAddress = 0;
    for (const Entry &e : std::as_const(m_entries)) {
        if (e.loggedIn || e.closing)
            continue;
        ++anonymous;
        if (e.address == address)
            ++fromAddress;
    }
    // The per-address share is checked first. Example: with perAddress 2 and two silent
    // connections from this address, the older of the two is evicted and admission goes on. If
    // both are busy (-1), admission fails and returns 0.
    if (fromAddress >= m_limits.perAddress) {
        if (!evictLocked(&address))
            return 0;
        --anonymous;
    } else if (anonymous >= m_limits.anonymous) {
        if (!evictLocked(nullptr))
            return 0;
    }
    // Descriptors: closing connections still hold theirs.
    if (m_entries.size() >= m_limits.capacity)
        return 0;
    const quint64 ticket = ++m_next;
    Entry e;
    e.address = address;
    // The new entry counts as silent from accept onward, so a peer that never sends anything can
    // be evicted.
    e.silentSince = QDeadlineTimer::current().deadline();
    m_entries.insert(ticket, e);
    return ticket;
}

void ConnectionPools::attach(quint64 ticket, Connection *connection)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_entries.find(ticket);
    if (it == m_entries.end())
        return;
    it->connection = connection;
    // Chosen to make room before its thread ran.
    if (it->closing)
        QMetaObject::invokeMethod(connection, &Connection::evict, Qt::QueuedConnection);
}

void ConnectionPools::detach(quint64 ticket)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_entries.find(ticket);
    if (it != m_entries.end()) {
        // From here on the entry counts in neither pool and can never be chosen as a victim. It
        // stays in the map, holding its descriptors' slot, until release.
        it->connection = nullptr;
        it->closing = true;
    }
}

void ConnectionPools::release(quint64 ticket)
{
    QMutexLocker lock(&m_mutex);
    m_entries.remove(ticket);
}

bool ConnectionPools::evictUserLocked(int userId, quint64 except)
{
    // His connection idle the longest.
    const quint64 victim = oldestSilentLocked([userId, except](quint64 ticket, const Entry &e) {
        // Only attached connections qualify. `except` skips the connection being promoted, so it
        // cannot evict itself.
        return ticket != except && e.loggedIn && e.userId == userId && e.connection;
    });
    if (!victim)
        return false;
    Entry &e = m_entries[victim];
    e.closing = true;
    QMetaObject::invokeMethod(e.connection, &Connection::evictIdle, Qt::QueuedConnection);
    return true;
}

ConnectionPools::Promotion ConnectionPools::promote(quint64 ticket, int userId)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_entries.find(ticket);
    if (it == m_entries.end())
        return Promotion::PoolFull;
    // A repeat login as the same user changes nothing. A userId of 0 or less on an anonymous entry
    // also returns Done without change. A logged-in entry given 0 stays loggedIn with userId 0.
    if (it->loggedIn ? it->userId == userId : userId <= 0)
        return Promotion::Done;
    if (userId > 0) {
        int loggedIn = 0;
        int his = 0;
        for (auto e = m_entries.cbegin(); e != m_entries.cend(); ++e) {
            if (e.key() == ticket || !e->loggedIn || e->closing)
                continue;
            ++loggedIn;
            if (e->userId == userId)
                ++his;
        }
        if (his >= m_limits.perUser) {
            if (!evictUserLocked(userId, ticket))
                return Promotion::ShareBusy;
            // The victim was counted among the logged-in connections, so its slot counts as free.
            --loggedIn;
        }
        // Only an entry new to the logged-in pool is checked against its limit; a switch of user
        // keeps its slot. Example: with loggedIn 10 and ten others logged in, an anonymous
        // connection gets PoolFull.
        if (!it->loggedIn && loggedIn >= m_limits.loggedIn)
            return Promotion::PoolFull;
    }
    it->loggedIn = true;
    it->userId = userId;
    return Promotion::Done;
}

void ConnectionPools::setSilentSince(quint64 ticket, qint64 sinceMs)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_entries.find(ticket);
    if (it != m_entries.end())
        it->silentSince = sinceMs;
}

void ConnectionPools::setClosing(quint64 ticket)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_entries.find(ticket);
    if (it != m_entries.end())
        it->closing = true;
}

int ConnectionPools::anonymousCount() const
{
    QMutexLocker lock(&m_mutex);
    int n = 0;
    for (const Entry &e : m_entries)
        if (!e.loggedIn && !e.closing)
            ++n;
    return n;
}

int ConnectionPools::loggedInCount() const
{
    QMutexLocker lock(&m_mutex);
    int n = 0;
    for (const Entry &e : m_entries)
        if (e.loggedIn && !e.closing)
            ++n;
    return n;
}

// ---- budget -----------------------------------------------------------------------------

bool RequestBudget::tryAcquire(qint64 bytes, Connection *waiter)
{
    QMutexLocker lock(&m_mutex);
    // A frame above the whole budget still goes through, alone.
    const bool fits = m_held + bytes <= m_limit || m_held == 0;
    // A frame of 64 KB or less skips the queue order but still has to fit. A larger frame must be
    // first in the queue, or find the queue empty.
    const bool itsTurn = bytes <= kSmallFrame || m_waiters.isEmpty() || m_waiters.constFirst() == waiter;
    if (fits && itsTurn) {
        m_waiters.removeOne(waiter);
        m_held += bytes;
        m_peak = qMax(m_peak, m_held);
        return true;
    }
    // A waiter is queued only once, so repeated attempts keep its place in line.
    if (!m_waiters.contains(waiter))
        m_waiters.append(waiter);
    return false;
}

void RequestBudget::release(qint64 bytes)
{
    if (bytes <= 0)
        return;
    QMutexLocker lock(&m_mutex);
    // The result is clamped at zero, so releasing more than is held cannot drive the count
    // negative.
    m_held = qMax<qint64>(0, m_held - bytes);
    // Each waiter tries again on its own thread; the queue's order decides.
    for (Connection *c : std::as_const(m_waiters))
        QMetaObject::invokeMethod(c, &Connection::budgetFreed, Qt::QueuedConnection);
}

void RequestBudget::cancel(Connection *waiter)
{
    QMutexLocker lock(&m_mutex);
    const bool wasFirst = !m_waiters.isEmpty() && m_waiters.constFirst() == waiter;
    m_waiters.removeOne(waiter);
    // A frame that fits but was held back only by order may now pass, so the new head of the queue
    // is told to try again.
    if (wasFirst && !m_waiters.isEmpty())
        QMetaObject::invokeMethod(m_waiters.constFirst(), &Connection::budgetFreed, Qt::QueuedConnection);
}

} // namespace srv
