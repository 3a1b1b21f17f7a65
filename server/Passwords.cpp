/*
 * Hashes and verifies passwords with libsodium, refusing over-long passwords before hashing, and
 * produces random bytes. A process-wide relaxed atomic counts every verification that reaches
 * libsodium. initCrypto must succeed before any other call here, as libsodium requires.
 */
#include "Passwords.h"
#include "Registry.h"
#include "ServerSettings.h"

#include <sodium.h>

#include <atomic>

namespace srv {

namespace {
std::atomic<quint64> s_verifications{0};
} // namespace

bool initCrypto()
{
    return sodium_init() >= 0;
}

void requirePasswordLength(const QString &password, int maxLength)
{
    if (password.size() > maxLength)
        throw ServerError(QStringLiteral("Пароль длиннее %1 символов").arg(maxLength));
}

QString hashPassword(const QString &password)
{
    // Takes the limit from a default-constructed ServerSettings, not from any loaded settings
    // object.
    return hashPassword(password, ServerSettings{}.maxPasswordLength);
}

QString hashPassword(const QString &password, int maxLength)
{
    requirePasswordLength(password, maxLength);
    const QByteArray pw = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, pw.constData(), quint64(pw.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        throw ServerError(QStringLiteral("Не удалось вычислить хэш пароля"));
    // crypto_pwhash_str writes a NUL-terminated ASCII string, which fromLatin1 reads up to the
    // NUL.
    return QString::fromLatin1(out);
}

bool verifyPassword(const QString &hash, const QString &password)
{
    const QByteArray h = hash.toLatin1();
    const QByteArray pw = password.toUtf8();
    // An empty hash, or one too long to fit libsodium's buffer with its terminating NUL, gives
    // false without counting a verification.
    if (h.isEmpty() || h.size() >= crypto_pwhash_STRBYTES)
        return false;
    s_verifications.fetch_add(1, std::memory_order_relaxed);
    return crypto_pwhash_str_verify(h.constData(), pw.constData(), quint64(pw.size())) == 0;
}

quint64 passwordVerifications()
{
    return s_verifications.load(std::memory_order_relaxed);
}

const QString &dummyHash()
{
    // Built once, on first use, from 32 hex characters of fresh randomness, so the first unknown
    // login pays for one extra hash.
    static const QString h = hashPassword(QString::fromLatin1(randomToken(16).toHex()));
    return h;
}

QByteArray randomToken(int bytes)
{
    QByteArray t(bytes, Qt::Uninitialized);
    randombytes_buf(t.data(), size_t(t.size()));
    return t;
}

} // namespace srv
