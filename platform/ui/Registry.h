#pragma once
// The per-user registry (HKEY_CURRENT_USER): QSettings in the user's configuration folder,
// key paths kept as groups, value names matched without regard to case, values keeping
// their type (integer, floating-point, string, Boolean, date-time).

#include <QString>
#include <QStringList>
#include <QVariant>

namespace ui {

// Key paths as the system writes them ("\SOFTWARE\Norvent\Vorlix2\TMainForm"); a leading
// or doubled backslash is harmless, and paths are matched without regard to case too.
QVariant RegRead(const QString &key, const QString &name); // Null when the key or value is missing
void RegWrite(const QString &key, const QString &name, const QVariant &value); // Null deletes
bool RegValueExists(const QString &key, const QString &name);
bool RegKeyExists(const QString &key);
void RegDeleteValue(const QString &key, const QString &name);
void RegDeleteKey(const QString &key);
QStringList RegValueNames(const QString &key);
QStringList RegSubKeys(const QString &key);
void RegFlush();

} // namespace ui
