#pragma once
// Logged-in sessions that outlive their connection, so that a reopened connection gets
// its user back by a random token instead of a kept password. Memory only: a restarted
// server forgets every session and the users log in again.

#include "LoginGuard.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>

#include <optional>

namespace srv {

class SessionStore
{
public:
    explicit SessionStore(qint64 idleMs, int maxSessions = 100000);

    // A new random token for the user; only its hash is kept. `passwordStamp` tells which
    // password the login was made with, so a token of a changed password is refused.
    QByteArray issue(int userId, const QByteArray &passwordStamp = QByteArray());
    // The user of a live token, refreshing its idle time; nullopt when unknown or expired
    // (an expired token is forgotten). `passwordStamp` gets the stamp given at issue.
    std::optional<int> resume(const QByteArray &token, QByteArray *passwordStamp = nullptr);
    void touch(const QByteArray &token);
    // One token's end (a failed login, a refused resume, a session ended): it resumes no
    // more, and revoked() tells every connection that resumed it to end its session too.
    void revoke(const QByteArray &token);
    bool revoked(const QByteArray &token) const;
    // Every token of the user: after his password, deletion or administrator flag changed.
    // Not remembered as revoked: the connections that use them read the user afresh at
    // their next request and are ended (password, deletion) or served as he is now.
    void revokeUser(int userId);
    int size() const;

    // Failed logins of every connection. Kept here, beside the tokens, because every
    // connection already reaches this store.
    LoginGuard &loginGuard() { return m_loginGuard; }

private:
    struct Entry
    {
        int userId = 0;
        qint64 lastUsed = 0;
        QByteArray passwordStamp;
    };
    static QByteArray key(const QByteArray &token);
    static qint64 now();
    void purgeLocked(qint64 t);
    void purgeRevokedLocked(qint64 t);

    mutable QMutex m_mutex;
    QHash<QByteArray, Entry> m_entries;
    // Hashes of revoked tokens and when they were revoked; forgotten after m_idleMs. A
    // connection holding one ends at its next request; one silent that long has been
    // closed already (loggedInIdleMs is the shorter).
    QHash<QByteArray, qint64> m_revoked;
    qint64 m_idleMs;
    int m_max;
    LoginGuard m_loginGuard;
};

} // namespace srv
