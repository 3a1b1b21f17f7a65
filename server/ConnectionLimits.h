#pragma once
// What bounds the connection layer: the open-files limit, the two connection pools (not
// logged in yet, logged in) and the bytes held by requests in flight. All of it is shared
// by the listener and every connection thread, behind one mutex each.

#include <QHash>

#include <functional>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QPointer>

namespace srv {

class Connection;

// ---- descriptors ------------------------------------------------------------------------

// Measured: a socket, the thread's event-loop wake-up, the database file and its WAL.
constexpr int kDescriptorsPerConnection = 4;
// Left free beyond what is open at start: the SQLite shared-memory file, a socket being
// refused at accept, a log file, the libraries' own.
constexpr int kDescriptorReserve = 24;

// Raises the soft limit of open files to the hard one; returns the soft limit now.
qint64 raiseOpenFilesLimit();
qint64 openFilesLimit();
// Descriptors open in this process; -1 when the system does not say.
int openDescriptorCount();
// How many connections fit under `limit` with `inUse` descriptors taken already.
int connectionCapacity(qint64 limit, int inUse);

// ---- connection pools -------------------------------------------------------------------

class ConnectionPools
{
public:
    struct Limits
    {
        int capacity = 1;      // every connection thread alive, closing ones included
        int anonymous = 1;     // not logged in yet
        int perAddress = 1;    // of those, from one client address
        int loggedIn = 1;
        int perUser = 1;       // of those, of one user; below loggedIn
    };
    enum class Promotion { Done, PoolFull, ShareBusy };
    void setLimits(const Limits &limits);
    Limits limits() const;

    // At accept time: a slot for a connection from `address`, or 0 when none is left. A
    // full anonymous pool (or a full share of one address) makes room by closing the
    // connection of that pool that has been silent the longest.
    quint64 admit(const QHostAddress &address);
    // The connection's object, so the pool can close it; detach before it dies.
    void attach(quint64 ticket, Connection *connection);
    void detach(quint64 ticket);
    void release(quint64 ticket); // the thread has ended and its descriptors are free

    // Logged in as `userId`, first or again as another user (0: the session ended; the
    // connection stays in the pool and counts for no one). A user at his share makes room by
    // closing his connection idle the longest, quietly (ShareBusy when all are busy); one
    // below it finds the pool full (PoolFull) when every slot is taken.
    Promotion promote(quint64 ticket, int userId);
    // A connection that is between frames since `sinceMs` (steady clock), or busy with a
    // frame (-1): a busy one is never closed to make room.
    void setSilentSince(quint64 ticket, qint64 sinceMs);
    void setClosing(quint64 ticket);

    int anonymousCount() const;
    int loggedInCount() const;

private:
    struct Entry
    {
        QHostAddress address;
        Connection *connection = nullptr;
        bool loggedIn = false;
        int userId = 0; // of a logged-in connection
        bool closing = false;
        qint64 silentSince = 0; // -1: a request is being handled
    };
    // The silent entry that waited longest among those `candidate` accepts; 0 when none.
    quint64 oldestSilentLocked(const std::function<bool(quint64, const Entry &)> &candidate) const;
    bool evictLocked(const QHostAddress *sameAddress);
    bool evictUserLocked(int userId, quint64 except);

    mutable QMutex m_mutex;
    Limits m_limits;
    QHash<quint64, Entry> m_entries;
    quint64 m_next = 0;
};

// ---- request budget ---------------------------------------------------------------------

// Bytes held by requests in flight, server-wide. A frame is admitted when its announced
// length fits; otherwise its connection queues and is woken when bytes come back.
class RequestBudget
{
public:
    void setLimit(qint64 bytes) { QMutexLocker lock(&m_mutex); m_limit = bytes; }
    qint64 limit() const { QMutexLocker lock(&m_mutex); return m_limit; }
    bool tryAcquire(qint64 bytes, Connection *waiter);
    void release(qint64 bytes);
    void cancel(Connection *waiter);
    qint64 held() const { QMutexLocker lock(&m_mutex); return m_held; }
    qint64 peak() const { QMutexLocker lock(&m_mutex); return m_peak; }

private:
    mutable QMutex m_mutex;
    qint64 m_limit = 0;
    qint64 m_held = 0;
    qint64 m_peak = 0;
    QList<Connection *> m_waiters; // first come, first admitted
};

} // namespace srv
