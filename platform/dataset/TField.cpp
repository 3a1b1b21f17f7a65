/*
 * Converts between the wire protocol's field types and the dataset's own, turns any QVariant into
 * text or into the stored form of a field type, and implements TField. A TField holds no value of
 * its own: it reads and writes through its dataset at its field index. ConvertToFieldType is the
 * common gate for typed reads, and each As* getter fetches the raw value and converts it, giving a
 * zero value for Null instead. Display text and edit text both go through formatted and differ
 * only in the mask used and the flag passed to OnGetText. Setting a label, format or visibility
 * tells the dataset that its field layout changed.
 */
#include "TField.h"

#include "Formats.h"
#include "TDataSet.h"

#include "base/Exception.h"

#include <cmath>
#include <limits>

// A value outside the listed cases falls past the switch and becomes ftString.
TFieldType FieldTypeFromWire(wire::FieldType t)
{
    switch (t) {
    case wire::FieldType::Integer: return ftInteger;
    case wire::FieldType::SmallInt: return ftSmallint;
    case wire::FieldType::Word: return ftWord;
    case wire::FieldType::LargeInt: return ftLargeint;
    case wire::FieldType::AutoInc: return ftAutoInc;
    case wire::FieldType::Boolean: return ftBoolean;
    case wire::FieldType::Float: return ftFloat;
    case wire::FieldType::Decimal: return ftBCD;
    case wire::FieldType::String: return ftString;
    case wire::FieldType::Memo: return ftMemo;
    case wire::FieldType::DateTime: return ftDateTime;
    case wire::FieldType::Date: return ftDate;
    case wire::FieldType::Time: return ftTime;
    case wire::FieldType::Blob: return ftBlob;
    }
    return ftString;
}

// ftString and ftUnknown both map to the wire String type, so ftUnknown comes back from the wire
// as ftString.
wire::FieldType FieldTypeToWire(TFieldType t)
{
    switch (t) {
    case ftSmallint: return wire::FieldType::SmallInt;
    case ftInteger: return wire::FieldType::Integer;
    case ftWord: return wire::FieldType::Word;
    case ftBoolean: return wire::FieldType::Boolean;
    case ftFloat: return wire::FieldType::Float;
    case ftBCD: return wire::FieldType::Decimal;
    case ftDate: return wire::FieldType::Date;
    case ftTime: return wire::FieldType::Time;
    case ftDateTime: return wire::FieldType::DateTime;
    case ftBlob: return wire::FieldType::Blob;
    case ftMemo: return wire::FieldType::Memo;
    case ftAutoInc: return wire::FieldType::AutoInc;
    case ftLargeint: return wire::FieldType::LargeInt;
    case ftString:
    case ftUnknown: break;
    }
    return wire::FieldType::String;
}

QString FieldTypeName(TFieldType t)
{
    // ftUnknown would otherwise be named as the String type it maps to, so it gets its own name
    // here.
    return t == ftUnknown ? QStringLiteral("unknown") : wire::fieldTypeName(FieldTypeToWire(t));
}

namespace {

// Marked noreturn so that callers can use it where a value would otherwise have to be returned;
// the message shows the value as ValueToText renders it.
[[noreturn]] void badValue(const QVariant &v, const char *what, const QString &field)
{
    throw EDatabaseError(QStringLiteral("'%1' is not a valid %2 value for field '%3'")
                             .arg(ValueToText(v), QLatin1String(what), field));
}

bool isIntegral(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool isDecimal(const QVariant &v) { return v.metaType() == QMetaType::fromType<Decimal>(); }

// Gives false when the value cannot be held in qint64 or cannot be parsed. Integral types are
// taken as they are, Bool gives 0 or 1, Decimal and floating values are rounded, and strings are
// parsed after trimming without rounding, so "1.5" fails.
bool toInt64(const QVariant &v, qint64 &out)
{
    if (isIntegral(v)) {
        // A ULongLong above the qint64 maximum would wrap to a negative number in toLongLong.
        if (v.typeId() == QMetaType::ULongLong && v.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return false;
        out = v.toLongLong();
        return true;
    }
    if (v.typeId() == QMetaType::Bool) {
        out = v.toBool() ? 1 : 0;
        return true;
    }
    double d = 0;
    if (isDecimal(v)) {
        const qint64 s = v.value<Decimal>().scaled;
        const qint64 q = s / Decimal::Factor, r = s % Decimal::Factor;
        // Rounds half away from zero: -2.5 gives q = -2 with a remainder of half of Factor, so out
        // is -3, while 2.4 gives 2.
        out = q + (2 * (r < 0 ? -r : r) >= Decimal::Factor ? (s < 0 ? -1 : 1) : 0);
        return true;
    }
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
        d = v.toDouble();
    else if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        out = v.toString().trimmed().toLongLong(&ok);
        return ok;
    } else
        return false;
    // 9.2e18 lies just under the qint64 maximum of about 9.22e18, so llround cannot overflow; NaN
    // and infinity are refused.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
        return false;
    out = qint64(std::llround(d));
    return true;
}

} // namespace

// Null gives an empty string; decimals, floats and date values go through the fmt helpers, and
// Bool becomes "True" or "False".
QString ValueToText(const QVariant &v)
{
    if (!v.isValid())
        return QString();
    if (isDecimal(v))
        return fmt::DecimalToStr(v.value<Decimal>());
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float:
        return fmt::FloatToStr(v.toDouble());
    case QMetaType::QDateTime:
        return fmt::DateTimeToStr(v.toDateTime());
    case QMetaType::QDate:
        // A date is shown as a date and time at midnight.
        return fmt::DateTimeToStr(QDateTime(v.toDate(), QTime(0, 0)));
    case QMetaType::QTime:
        // A time is put on the day 1899-12-30 and only its time part is formatted.
        return fmt::FormatDateTime(QStringLiteral("hh:nn:ss"), QDateTime(QDate(1899, 12, 30), v.toTime()));
    case QMetaType::QByteArray:
        return QString::fromUtf8(v.toByteArray());
    default:
        return v.toString();
    }
}

// Returns v in the form stored for type t, Null for an invalid or nullptr variant, and throws
// EDatabaseError naming the field when it cannot convert.
QVariant ConvertToFieldType(TFieldType t, const QVariant &v, const QString &field)
{
    if (!v.isValid() || v.typeId() == QMetaType::Nullptr)
        return QVariant();
    switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint: {
        qint64 n = 0;
        if (!toInt64(v, n))
            badValue(v, "integer", field);
        // Integer and AutoInc take the int range, Smallint and Word narrower ones, and Largeint
        // the whole qint64 range: 70000 for an ftWord field throws, naming the range 0 to 65535.
        qint64 lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
        if (t == ftSmallint)
            lo = -32768, hi = 32767;
        else if (t == ftWord)
            lo = 0, hi = 65535;
        else if (t == ftLargeint)
            lo = std::numeric_limits<qint64>::min(), hi = std::numeric_limits<qint64>::max();
        if (n < lo || n > hi)
            throw EDatabaseError(QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is %3 to %4")
                                     .arg(n).arg(field).arg(lo).arg(hi));
        // Only Largeint stays 64-bit; the other integer types are stored as int.
        return t == ftLargeint ? QVariant(n) : QVariant(int(n));
    }
    case ftBoolean: {
        if (v.typeId() == QMetaType::Bool)
            return v.toBool();
        if (v.typeId() == QMetaType::QString) {
            const QString s = v.toString().trimmed();
            // Accepts "true" or "false" in any case, or "1" or "0"; any other text, such as "yes",
            // throws.
            if (s.compare(u"true", Qt::CaseInsensitive) == 0 || s == u"1")
                return true;
            if (s.compare(u"false", Qt::CaseInsensitive) == 0 || s == u"0")
                return false;
            badValue(v, "Boolean", field);
        }
        // Other values count as true when non-zero after rounding, so the double 0.4 rounds to 0
        // and gives false.
        qint64 n = 0;
        if (!toInt64(v, n))
            badValue(v, "Boolean", field);
        return n != 0;
    }
    case ftFloat: {
        if (isDecimal(v))
            return v.value<Decimal>().toDouble();
        if (v.typeId() == QMetaType::QString) {
            double d = 0;
            if (!fmt::TextToFloat(v.toString(), d))
                badValue(v, "floating-point", field);
            return d;
        }
        bool ok = false;
        const double d = v.toDouble(&ok);
        if (!ok || v.typeId() == QMetaType::QDateTime)
            badValue(v, "floating-point", field);
        return d;
    }
    case ftBCD: {
        if (isDecimal(v))
            return v;
        std::optional<Decimal> d;
        if (isIntegral(v) || v.typeId() == QMetaType::Bool) {
            qint64 n = 0;
            // n must still fit in qint64 once scaled by Decimal::Factor, so larger integers are
            // refused.
            if (toInt64(v, n) && n <= std::numeric_limits<qint64>::max() / Decimal::Factor
                && n >= std::numeric_limits<qint64>::min() / Decimal::Factor)
                d = Decimal::fromInt(n);
        } else if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
            d = Decimal::fromDouble(v.toDouble());
        } else if (v.typeId() == QMetaType::QString) {
            // Spaces and non-breaking spaces are removed first, so grouped text such as "1 234"
            // parses.
            d = Decimal::fromString(v.toString().remove(u' ').remove(QChar(0xA0)));
        }
        if (!d)
            badValue(v, "decimal", field);
        return QVariant::fromValue(*d);
    }
    case ftDate:
    case ftTime:
    case ftDateTime: {
        QDateTime dt;
        switch (v.typeId()) {
        case QMetaType::QDateTime: dt = v.toDateTime(); break;
        case QMetaType::QDate: dt = QDateTime(v.toDate(), QTime(0, 0)); break;
        // A bare time is placed on 1899-12-30, the same day ftTime values are moved to below.
        case QMetaType::QTime: dt = QDateTime(QDate(1899, 12, 30), v.toTime()); break;
        case QMetaType::QString:
            if (!fmt::TextToDateTime(v.toString(), dt))
                badValue(v, "date and time", field);
            break;
        default:
            badValue(v, "date and time", field);
        }
        if (!dt.isValid())
            badValue(v, "date and time", field);
        // Wall-clock time only: the zone of the value plays no part.
        QDateTime wall = wire::fromWallMsecs(wire::wallMsecs(dt.date(), dt.time()));
        // ftDate keeps the date alone and ftTime the time of day on 1899-12-30; ftDateTime keeps
        // both.
        if (t == ftDate)
            wall = wire::fromWallMsecs(wire::wallMsecs(dt.date()));
        else if (t == ftTime)
            wall = wire::fromWallMsecs(wire::wallMsecs(QDate(1899, 12, 30), dt.time()));
        return wall;
    }
    case ftBlob:
        // Anything other than bytes is stored as the UTF-8 of its text.
        return v.typeId() == QMetaType::QByteArray ? v : QVariant(ValueToText(v).toUtf8());
    case ftString:
    case ftMemo:
    case ftUnknown:
        // String types keep a string as it is; any other value becomes its ValueToText form.
        return v.typeId() == QMetaType::QString ? v : QVariant(ValueToText(v));
    }
    return v;
}

// ---- TField ----------------------------------------------------------------------------

TField::TField(TDataSet *ds, const QString &name, TFieldType type, int size, TFieldKind kind)
    : m_dataSet(ds), m_name(name), m_type(type), m_size(size), m_kind(kind)
{
}

// The label and the display format notify the dataset on every call, while visibility notifies
// only when it actually changes.
void TField::SetDisplayLabel(const QString &v)
{
    m_label = v;
    m_dataSet->fieldLayoutChanged();
}

void TField::SetDisplayFormat(const QString &v)
{
    m_displayFormat = v;
    m_dataSet->fieldLayoutChanged();
}

void TField::SetVisible(bool v)
{
    if (m_visible == v)
        return;
    m_visible = v;
    m_dataSet->fieldLayoutChanged();
}

bool TField::IsInteger() const
{
    return m_type == ftInteger || m_type == ftSmallint || m_type == ftWord || m_type == ftAutoInc;
}

bool TField::IsNumeric() const
{
    return IsInteger() || m_type == ftLargeint || m_type == ftFloat || m_type == ftBCD;
}

bool TField::IsDateTime() const
{
    return m_type == ftDateTime || m_type == ftDate || m_type == ftTime;
}

// Value reads through the dataset at m_index; which record is read is up to the dataset.
QVariant TField::Value() const
{
    return m_dataSet->fieldValue(m_index);
}

QString TField::AsString() const
{
    const QVariant v = Value();
    // Dates and times use fixed patterns here and ignore DisplayFormat; other types fall back to
    // ValueToText.
    if (v.isValid() && m_type == ftDate)
        return fmt::FormatDateTime(QStringLiteral("dd.mm.yyyy"), v.toDateTime());
    if (v.isValid() && m_type == ftTime)
        return fmt::FormatDateTime(QStringLiteral("hh:nn:ss"), v.toDateTime());
    return ValueToText(v);
}

int TField::AsInteger() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return 0;
    // Null gives 0 rather than an error, but a value that will not convert throws, for example the
    // text "abc".
    return ConvertToFieldType(ftInteger, v, m_name).toInt();
}

qint64 TField::AsLargeInt() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return 0;
    return ConvertToFieldType(ftLargeint, v, m_name).toLongLong();
}

double TField::AsFloat() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return 0;
    return ConvertToFieldType(ftFloat, v, m_name).toDouble();
}

bool TField::AsBoolean() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return false;
    return ConvertToFieldType(ftBoolean, v, m_name).toBool();
}

QDateTime TField::AsDateTime() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return QDateTime();
    return ConvertToFieldType(ftDateTime, v, m_name).toDateTime();
}

Decimal TField::AsDecimal() const
{
    const QVariant v = Value();
    if (!v.isValid())
        return Decimal();
    return ConvertToFieldType(ftBCD, v, m_name).value<Decimal>();
}

// Bytes are returned as they are; any other value gives the UTF-8 of AsString.
QByteArray TField::AsBytes() const
{
    const QVariant v = Value();
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : AsString().toUtf8();
}

void TField::SetValue(const QVariant &v)
{
    m_dataSet->setFieldValue(m_index, v);
}

QVariant TField::OldValue() const
{
    return m_dataSet->oldFieldValue(m_index);
}

// A mask applies only to numeric and date types, and BCD is formatted as a decimal so the value
// does not pass through double. Other types ignore the mask, and a blob always shows "(BLOB)".
QString TField::formatted(const QVariant &v, const QString &mask) const
{
    if (!v.isValid())
        return QString();
    if (!mask.isEmpty()) {
        if (m_type == ftBCD)
            return fmt::FormatDecimal(mask, v.value<Decimal>());
        if (IsNumeric())
            return fmt::FormatFloat(mask, v.toDouble());
        if (IsDateTime())
            return fmt::FormatDateTime(mask, v.toDateTime());
    }
    switch (m_type) {
    case ftDate:
        return fmt::FormatDateTime(QStringLiteral("dd.mm.yyyy"), v.toDateTime());
    case ftTime:
        return fmt::FormatDateTime(QStringLiteral("hh:nn:ss"), v.toDateTime());
    case ftBlob:
        return QStringLiteral("(BLOB)");
    default:
        return ValueToText(v);
    }
}

QString TField::DisplayText() const
{
    QString text = formatted(Value(), m_displayFormat);
    // OnGetText may rewrite the text; the third argument is true for display text and false for
    // edit text.
    if (OnGetText)
        OnGetText(const_cast<TField *>(this), text, true);
    return text;
}

QString TField::Text() const
{
    // Editing never shows grouping: an edit format or the plain text.
    QString text = formatted(Value(), m_editFormat);
    if (OnGetText)
        OnGetText(const_cast<TField *>(this), text, false);
    return text;
}
