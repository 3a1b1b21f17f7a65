#pragma once
// The server's log: operator-facing lines on standard error, or appended to a file of its own
// (serve --log). Never a password or a token.

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcServer)

namespace srv {

// Outside text made safe for one log line or an error message: control characters
// replaced, length capped.
QString printable(QStringView text, int maxLength = 64);

// From now on every log line goes to `path` instead of standard error: appended, the file
// created for this account only (0600) when missing. An existing file keeps its mode, with a
// warning when others can reach it. Throws ServerError when the file cannot be opened.
void logToFile(const QString &path);
bool loggingToFile();

} // namespace srv
