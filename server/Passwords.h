#pragma once
// Argon2id password hashes (libsodium's crypto_pwhash_str). No password is ever kept
// or logged in the clear.

#include <QByteArray>
#include <QString>

namespace srv {

bool initCrypto(); // sodium_init; false when the library cannot start
// Refuses ("Пароль длиннее N символов") a password longer than maxLength: the login frame
// must be able to carry every stored password.
void requirePasswordLength(const QString &password, int maxLength);
// Throws ServerError on failure, and for a password that requirePasswordLength refuses; without
// maxLength the default of the setting maxPasswordLength (the command line has no settings).
QString hashPassword(const QString &password);
QString hashPassword(const QString &password, int maxLength);
bool verifyPassword(const QString &hash, const QString &password);
// Verifications run since the start, right or wrong: what the benchmarks and tests count.
quint64 passwordVerifications();
// A hash of a random secret, verified against when the login is unknown, so that an
// unknown login and a wrong password cost the same time and give the same answer.
const QString &dummyHash();
QByteArray randomToken(int bytes = 32);

} // namespace srv
