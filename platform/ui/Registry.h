#pragma once
// The per-user registry (HKEY_CURRENT_USER): QSettings in the user's configuration folder,
// key paths kept as groups, value names matched without regard to case, values keeping
// their type (integer, floating-point, string, Boolean, date-time; a Decimal is kept as a
// floating-point value, anything else as its text). None of these raises. A key exists while
// it holds a value or a subkey.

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
bool RegFlush(); // writes pending changes; false when the store cannot be written

// The file behind the registry: the user's configuration folder + "registry.ini" (in Qt's
// test mode that folder is a test one). Tests may point it at a file of their own.
QString RegistryFileName();
void SetRegistryFileForTests(const QString &fileName); // empty: the default again

} // namespace ui
