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
    void revoke(const QByteArray &token);
    // Every token of the user: after his password, deletion or administrator flag changed.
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

    mutable QMutex m_mutex;
    QHash<QByteArray, Entry> m_entries;
    qint64 m_idleMs;
    int m_max;
    LoginGuard m_loginGuard;
};

} // namespace srv
