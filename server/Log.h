#pragma once
// The server's log: operator-facing lines on standard error. Never a password or a token.

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcServer)

namespace srv {

// Outside text made safe for one log line or an error message: control characters
// replaced, length capped.
QString printable(QStringView text, int maxLength = 64);

} // namespace srv
