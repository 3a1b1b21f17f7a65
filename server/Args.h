#pragma once
// Reading arguments and parameters that arrive as any wire value. Handlers read through
// these, so a wrong type is a clear error and never a crash or a silent zero.

#include <QString>
#include <QVariant>

#include <optional>

namespace srv {

// An id: an integer in 32 bits, an integral float or decimal, or decimal text. Null gives
// nullopt. False when the value is none of these.
bool toId(const QVariant &v, std::optional<int> &out);

// The same, throwing ServerError "Неверное значение <what>" for a value that is no id.
std::optional<int> idArg(const QVariant &v, const QString &what);

} // namespace srv
