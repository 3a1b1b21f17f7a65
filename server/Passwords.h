#pragma once
// Argon2id password hashes (libsodium's crypto_pwhash_str). No password is ever kept
// or logged in the clear.

#include <QByteArray>
#include <QString>

namespace srv {

bool initCrypto(); // sodium_init; false when the library cannot start
QString hashPassword(const QString &password); // throws ServerError on failure
bool verifyPassword(const QString &hash, const QString &password);
// A hash of a random secret, verified against when the login is unknown, so that an
// unknown login and a wrong password cost the same time and give the same answer.
const QString &dummyHash();
QByteArray randomToken(int bytes = 32);

} // namespace srv
