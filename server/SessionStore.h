#pragma once
// Logged-in sessions that outlive their connection, so that a reopened connection gets
// its user back by a random token instead of a kept password. Memory only: a restarted
// server forgets every session and the users log in again.

#include <QByteArray>
#include <QHash>
#include <QMutex>

#include <optional>

namespace srv {

class SessionStore
{
public:
    explicit SessionStore(qint64 idleMs, int maxSessions = 100000);

    // A new random token for the user; only its hash is kept.
    QByteArray issue(int userId);
    // The user of a live token, refreshing its idle time; nullopt when unknown or expired
    // (an expired token is forgotten).
    std::optional<int> resume(const QByteArray &token);
    void touch(const QByteArray &token);
    void revoke(const QByteArray &token);
    void revokeUser(int userId);
    int size() const;

private:
    struct Entry
    {
        int userId = 0;
        qint64 lastUsed = 0;
    };
    static QByteArray key(const QByteArray &token);
    static qint64 now();
    void purgeLocked(qint64 t);

    mutable QMutex m_mutex;
    QHash<QByteArray, Entry> m_entries;
    qint64 m_idleMs;
    int m_max;
};

} // namespace srv
