/*
 * Keeps live sessions in a hash keyed by the SHA-256 of their token, and revoked token keys with
 * their revocation times in a second hash; one mutex guards both. Idle time is measured on a
 * monotonic clock. A lookup refreshes its entry, or erases it once it has been idle longer than
 * m_idleMs. Both hashes are capped at m_max entries: a purge drops idle entries first, then the
 * least recently used.
 */
#include "SessionStore.h"

#include "Passwords.h"

#include <QCryptographicHash>

#include <chrono>

namespace srv {

SessionStore::SessionStore(qint64 idleMs, int maxSessions) : m_idleMs(idleMs), m_max(maxSessions) {}

QByteArray SessionStore::key(const QByteArray &token)
{
    // Hashed, so a lookup never compares secret bytes and a memory dump shows no token.
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256);
}

qint64 SessionStore::now()
{
    using namespace std::chrono;
    // steady_clock, so moving the system clock neither expires nor revives a session.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SessionStore::purgeLocked(qint64 t)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (t - it->lastUsed > m_idleMs)
            it = m_entries.erase(it);
        else
            ++it;
    }
    // Still full: drop the longest idle, so logins never fail for lack of room.
    while (m_entries.size() >= m_max && !m_entries.isEmpty()) {
        auto oldest = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->lastUsed < oldest->lastUsed)
                oldest = it;
        m_entries.erase(oldest);
    }
}

QByteArray SessionStore::issue(int userId, const QByteArray &passwordStamp)
{
    const QByteArray token = randomToken(32);
    const qint64 t = now();
    QMutexLocker lock(&m_mutex);
    // Purges when full, and also whenever the count is 255, 511, 767 and so on. Idle entries are
    // thus swept now and then without a scan on every issue.
    if (m_entries.size() >= m_max || m_entries.size() % 256 == 255)
        purgeLocked(t);
    m_entries.insert(key(token), Entry{userId, t, passwordStamp});
    return token;
}

std::optional<int> SessionStore::resume(const QByteArray &token, QByteArray *passwordStamp)
{
    if (token.isEmpty())
        return std::nullopt;
    const QByteArray k = key(token);
    const qint64 t = now();
    QMutexLocker lock(&m_mutex);
    auto it = m_entries.find(k);
    if (it == m_entries.end())
        return std::nullopt;
    // An entry past its idle time is erased on contact, so a later resume of the same token fails
    // too.
    if (t - it->lastUsed > m_idleMs) {
        m_entries.erase(it);
        return std::nullopt;
    }
    it->lastUsed = t;
    if (passwordStamp)
        *passwordStamp = it->passwordStamp;
    return it->userId;
}

void SessionStore::touch(const QByteArray &token)
{
    if (token.isEmpty())
        return;
    const QByteArray k = key(token);
    const qint64 t = now();
    QMutexLocker lock(&m_mutex);
    auto it = m_entries.find(k);
    // Unknown tokens are ignored; unlike resume(), nothing is returned.
    if (it != m_entries.end())
        it->lastUsed = t;
}

void SessionStore::purgeRevokedLocked(qint64 t)
{
    for (auto it = m_revoked.begin(); it != m_revoked.end();) {
        if (t - *it > m_idleMs)
            it = m_revoked.erase(it);
        else
            ++it;
    }
    while (m_revoked.size() >= m_max && !m_revoked.isEmpty()) {
        auto oldest = m_revoked.begin();
        for (auto it = m_revoked.begin(); it != m_revoked.end(); ++it)
            if (*it < oldest.value())
                oldest = it;
        m_revoked.erase(oldest);
    }
}

void SessionStore::revoke(const QByteArray &token)
{
    if (token.isEmpty())
        return;
    const QByteArray k = key(token);
    const qint64 t = now();
    QMutexLocker lock(&m_mutex);
    m_entries.remove(k);
    // Remembered even when the entry had expired or was dropped: a connection may still
    // be serving the session. Only tokens once issued get here (see the dispatcher), so a
    // stranger cannot push real ones out.
    if (m_revoked.size() >= m_max || m_revoked.size() % 256 == 255)
        purgeRevokedLocked(t);
    m_revoked.insert(k, t);
}

bool SessionStore::revoked(const QByteArray &token) const
{
    if (token.isEmpty())
        return false;
    const QByteArray k = key(token);
    const qint64 t = now();
    QMutexLocker lock(&m_mutex);
    const auto it = m_revoked.constFind(k);
    // An entry older than m_idleMs counts as not revoked even before a purge removes it.
    return it != m_revoked.cend() && t - *it <= m_idleMs;
}

void SessionStore::revokeUser(int userId)
{
    QMutexLocker lock(&m_mutex);
    // m_revoked is left alone, so revoked() stays false for these tokens.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->userId == userId)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

int SessionStore::size() const
{
    QMutexLocker lock(&m_mutex);
    // Counts every entry not yet purged, idle ones included.
    return int(m_entries.size());
}

} // namespace srv
