#pragma once
// Reading arguments and parameters that arrive as any wire value. Handlers read through
// these, so a wrong type is a clear error and never a crash or a silent zero.

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

namespace srv {

// An id: an integer in 32 bits, an integral float or decimal, or decimal text. Null gives
// nullopt. False when the value is none of these.
bool toId(const QVariant &v, std::optional<int> &out);

// The same, throwing ServerError "Неверное значение <what>" for a value that is no id.
std::optional<int> idArg(const QVariant &v, const QString &what);

// Positional arguments of a method (index from 0); a value of the wrong kind is refused with
// "Неверное значение аргумента N метода M".
[[noreturn]] void badArg(int index, const char *method);
std::optional<int> idAt(const QVariantList &args, int i, const char *method);  // Null: nullopt
int requiredIdAt(const QVariantList &args, int i, const char *method);         // Null refused
QString textAt(const QVariantList &args, int i, const char *method);           // Null: a null QString
bool flagAt(const QVariantList &args, int i, const char *method);              // Null: False; 0/1 taken

} // namespace srv
