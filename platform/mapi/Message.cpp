/*
 * Implements the typed property value, the file-time conversions and the helpers that the
 * back-ends share. FindProp and SelectColumns give every back-end one matching rule, and
 * RequireBackend turns the start-up state from State() into an exception. ContentLimit and
 * TooBigText set and word the size bound. PropValue keeps its type in its tag and its payload in a
 * variant, and most accessors check the tag's type before reading the variant, falling back to a
 * neutral value when either does not match. The content limit comes from wire::maxUploadBytes()
 * once and is cached, unless a test has set a positive override.
 */
#include "mapi/Message.h"

#include "remote/Wire.h"

#include <QLocale>

#include <atomic>

namespace mapi {

// Example: 1970-01-01T00:00:00Z gives msecs 0, so the result is 11644473600000 * 10000, the epoch
// constant itself. An instant before 1601 would go negative and reads as 0, the same as an invalid
// one.
quint64 FileTimeFromUtc(const QDateTime &utc)
{
    if (!utc.isValid())
        return 0;
    const qint64 msecs = utc.toMSecsSinceEpoch();
    constexpr qint64 kEpochMsecs = qint64(kFileTimeUnixEpoch / 10000);
    if (msecs < -kEpochMsecs)
        return 0;
    return quint64(msecs + kEpochMsecs) * 10000;
}

// Dividing down to milliseconds first drops any sub-millisecond part, so a round trip through
// FileTimeFromUtc keeps whole milliseconds only. A value QDateTime cannot hold, or one past year
// 9999, answers an invalid QDateTime.
QDateTime UtcFromFileTime(quint64 fileTime)
{
    if (fileTime == 0)
        return QDateTime();
    const qint64 msecs = qint64(fileTime / 10000) - qint64(kFileTimeUnixEpoch / 10000);
    QDateTime utc = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    if (!utc.isValid() || utc.date().year() > 9999)
        return QDateTime();
    return utc;
}

// Only the type is replaced, and the asked property id is kept, so a caller can still tell which
// column an error cell belongs to.
PropValue PropValue::Error(quint32 askedTag, qint32 code)
{
    PropValue v;
    v.m_tag = CHANGE_PROP_TYPE(askedTag, PT_ERROR);
    v.m_value = code;
    return v;
}

PropValue PropValue::Long(quint32 tag, qint32 value) { return make(tag, value); }
PropValue PropValue::Int64(quint32 tag, qint64 value) { return make(tag, value); }
PropValue PropValue::Double(quint32 tag, double value) { return make(tag, value); }
PropValue PropValue::Text(quint32 tag, const QString &value) { return make(tag, value); }
PropValue PropValue::Binary(quint32 tag, const QByteArray &value) { return make(tag, value); }
PropValue PropValue::Time(quint32 tag, quint64 fileTime) { return make(tag, fileTime); }

// An error value whose payload is not a qint32 reads as MAPI_E_CALL_FAILED.
qint32 PropValue::errorCode() const
{
    if (!isError())
        return S_OK;
    const qint32 *code = std::get_if<qint32>(&m_value);
    return code ? *code : MAPI_E_CALL_FAILED;
}

QString PropValue::text() const
{
    // The tag's type is checked first, so a QString payload under a non-string tag reads as empty.
    if (!IsStringType(type()))
        return QString();
    const QString *s = std::get_if<QString>(&m_value);
    return s ? *s : QString();
}

// Both the tag's type and the payload must match. A PT_LONG tag built with Int64 reads as
// `otherwise`.
qint32 PropValue::toLong(qint32 otherwise) const
{
    const quint16 t = type();
    if (t != PT_LONG && t != PT_I2 && t != PT_BOOLEAN)
        return otherwise;
    const qint32 *n = std::get_if<qint32>(&m_value);
    return n ? *n : otherwise;
}

quint64 PropValue::fileTime() const
{
    if (type() != PT_SYSTIME)
        return 0;
    const quint64 *t = std::get_if<quint64>(&m_value);
    return t ? *t : 0;
}

QByteArray PropValue::binary() const
{
    if (type() != PT_BINARY && type() != PT_CLSID)
        return QByteArray();
    const QByteArray *b = std::get_if<QByteArray>(&m_value);
    return b ? *b : QByteArray();
}

// This checks the payload and the error type only, not the tag's type, so any non-error value
// built with Double reads back its number whatever its tag.
double PropValue::toDouble() const
{
    const double *d = std::get_if<double>(&m_value);
    return d && !isError() ? *d : 0.0;
}

qint64 PropValue::int64() const
{
    const qint64 *n = std::get_if<qint64>(&m_value);
    return n && !isError() ? *n : 0;
}

// An error value stored in the list is skipped, so a later real value of the same id can still be
// found. The string rule lets a _A tag find a PT_UNICODE value: asking PR_SUBJECT_A of a list that
// holds PR_SUBJECT_W answers the PT_UNICODE value, whose own tag tells the caller its real type.
PropValue FindProp(const QList<PropValue> &props, quint32 tag)
{
    const quint16 id = PROP_ID(tag);
    const quint16 type = PROP_TYPE(tag);
    for (const PropValue &v : props) {
        if (PROP_ID(v.tag()) != id || v.isError())
            continue;
        if (v.type() == type || (IsStringType(type) && IsStringType(v.type())))
            return v;
    }
    return PropValue::Error(tag);
}

Row SelectColumns(const QList<PropValue> &props, const PropTagArray &columns)
{
    Row row;
    row.reserve(columns.size());
    for (quint32 column : columns)
        row.append(FindProp(props, column));
    return row;
}

// Reads State() on every call, so the answer follows Initialize and Shutdown as they happen.
void RequireBackend(Backend backend)
{
    const InitResult state = State();
    const bool up = backend == Backend::GMime ? state.gmime : state.gsf;
    if (up)
        return;
    const QString why = backend == Backend::GMime ? state.gmimeError : state.gsfError;
    // Before Initialize, and after Shutdown, nothing says why: the layer is simply not up.
    if (why.isEmpty())
        throw Exception(QStringLiteral("Почтовый модуль не запущен"));
    throw Exception((backend == Backend::GMime ? QStringLiteral("GMime: ") : QStringLiteral("libgsf: ")) + why);
}

namespace {
// 0 means that no test override is set.
std::atomic<qint64> g_testLimit{0};
}

// The real limit is computed on first use and kept for the life of the process. A positive test
// value wins over it without touching that cache.
qint64 ContentLimit()
{
    const qint64 test = g_testLimit.load();
    if (test > 0)
        return test;
    static const qint64 limit = wire::maxUploadBytes();
    return limit;
}

void SetContentLimitForTests(qint64 bytes)
{
    // A negative value is stored as 0, which ContentLimit treats as no override.
    g_testLimit.store(bytes > 0 ? bytes : 0);
}

QString TooBigText(const QString &what, qint64 size)
{
    // The Russian locale groups digits, so both sizes in the message are printed with its group
    // separator.
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    return QStringLiteral("%1: размер %2 байт больше допустимого (%3 байт)")
        .arg(what, ru.toString(size), ru.toString(ContentLimit()));
}

} // namespace mapi
