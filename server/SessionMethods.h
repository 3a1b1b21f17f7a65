#pragma once
// The session methods' helpers that the connection uses: which calls are served before
// a login, and the password check.

#include "Registry.h"
#include "Store.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringView>

#include <optional>

namespace srv {

inline constexpr int kServiceVersion = 81;

// GetVVVer and DoLogin: the only calls served before a successful login.
bool isPreLoginMethod(QStringView name);

// The user when the login and password are right and the user may log in (not deleted,
// has a password). Always runs exactly one hash verification, against a dummy hash when
// there is no such user, so the answer and its time do not tell which part was wrong.
std::optional<UserRecord> authenticate(QSqlDatabase &db, const QString &login, const QString &password);

// A handler that changes a user's password, deletes a user or changes his administrator
// flag calls this after its write: the user's resume tokens are revoked when the change
// commits, and his other connections are ended or downgraded (Dispatcher::userChanged).
// Outside a connection (no dispatcher) there is nothing in memory to revoke: open
// connections and tokens then notice the change by reading the user at their next request.
void userChanged(CallContext &ctx, int userId);

} // namespace srv
