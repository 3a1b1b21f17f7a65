/*
 * Turns loosely typed wire values into the ids, text and flags that handlers expect. toId does the
 * conversion: it accepts integer, floating, string and Decimal variants only when they hold an
 * exact value in int range, and it reports Null as an empty id rather than a failure. The
 * positional helpers read one element of an argument list through it, or through a direct type
 * check. Every refusal goes through badArg, so the caller always gets the same message naming the
 * argument and the method.
 */
#include "Args.h"

#include "Registry.h"
#include "remote/Decimal.h"

#include <cmath>
#include <limits>

namespace srv {

namespace {

// Used for 64-bit sources, where a plain cast to int would silently wrap.
bool inIntRange(qint64 v)
{
    return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
}

} // namespace

bool toId(const QVariant &v, std::optional<int> &out)
{
    // Cleared first so that every refusal also leaves out empty.
    out.reset();
    if (!v.isValid() || v.typeId() == QMetaType::Nullptr)
        return true;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        out = v.toInt();
        return true;
    // UInt is widened to 64 bits before the check, so 3000000000 is refused rather than wrapped.
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong: {
        const qint64 x = v.toLongLong();
        if (!inIntRange(x))
            return false;
        out = int(x);
        return true;
    }
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const quint64 x = v.toULongLong();
        if (x > quint64(std::numeric_limits<int>::max()))
            return false;
        out = int(x);
        return true;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // Refuses NaN, infinities and fractions: 2.5 truncates to 2, which differs, so it fails.
        if (!std::isfinite(d) || std::trunc(d) != d || d < std::numeric_limits<int>::min()
            || d > std::numeric_limits<int>::max())
            return false;
        out = int(d);
        return true;
    }
    case QMetaType::QString: {
        bool ok = false;
        // Only decimal digits count, so " 42 " gives 42, while "0x2A" and text beyond int range
        // set ok to false.
        const int x = v.toString().trimmed().toInt(&ok, 10);
        if (!ok)
            return false;
        out = x;
        return true;
    }
    default:
        break;
    }
    // Decimal is a custom type with no fixed QMetaType case, so it is checked after the switch. 5
    // * Factor gives 5, and any remainder refuses the value.
    if (v.typeId() == qMetaTypeId<Decimal>()) {
        const Decimal d = v.value<Decimal>();
        if (d.scaled % Decimal::Factor != 0 || !inIntRange(d.scaled / Decimal::Factor))
            return false;
        out = int(d.scaled / Decimal::Factor);
        return true;
    }
    return false;
}

std::optional<int> idArg(const QVariant &v, const QString &what)
{
    std::optional<int> id;
    if (!toId(v, id))
        throw ServerError(QStringLiteral("Неверное значение %1").arg(what));
    return id;
}

void badArg(int index, const char *method)
{
    throw ServerError(QStringLiteral("Неверное значение аргумента %1 метода %2").arg(index + 1).arg(QLatin1String(method)));
}

std::optional<int> idAt(const QVariantList &args, int i, const char *method)
{
    std::optional<int> id;
    if (!toId(args.at(i), id))
        badArg(i, method);
    return id;
}

// Null passes idAt as nullopt but is refused here, with the same message.
int requiredIdAt(const QVariantList &args, int i, const char *method)
{
    const std::optional<int> id = idAt(args, i, method);
    if (!id)
        badArg(i, method);
    return *id;
}

QString textAt(const QVariantList &args, int i, const char *method)
{
    const QVariant &v = args.at(i);
    if (!v.isValid() || v.isNull())
        return QString();
    // Only real strings pass; a number is refused, not converted.
    if (v.typeId() != QMetaType::QString)
        badArg(i, method);
    return v.toString();
}

bool flagAt(const QVariantList &args, int i, const char *method)
{
    const QVariant &v = args.at(i);
    if (!v.isValid() || v.isNull())
        return false;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    std::optional<int> n;
    // Strings are excluded, so "1" is refused, while the double 1.0 gives true through toId and 2
    // is refused.
    if (v.typeId() != QMetaType::QString && toId(v, n) && n && (*n == 0 || *n == 1))
        return *n == 1;
    badArg(i, method);
}

} // namespace srv
