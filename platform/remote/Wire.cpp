#include "Wire.h"

#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QIODevice>
#include <QtEndian>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

#include <cstring>

namespace wire {

// A CBOR head: major type and argument, in the shortest form. headBytes writes it into b (at
// most 9 bytes) and answers how many.
int headBytes(char *b, quint8 major, quint64 v);
void putHead(QByteArray &out, quint8 major, quint64 v);

namespace {

constexpr qint64 kMsecsPerDay = 86400000LL;
constexpr qint64 kMaxKeyBytes = 256; // a key of a message map
const qint64 kEpochJulian = QDate(1970, 1, 1).toJulianDay();

bool fail(QString *error, const QString &text)
{
    if (error && error->isEmpty())
        *error = text;
    return false;
}

// Reads a whole text or byte string (definite or chunked) into raw bytes.
bool readRawString(QCborStreamReader &r, QByteArray &out, const Limits &limits, QString *error)
{
    out.clear();
    QCborStreamReader::StringResult<qsizetype> res;
    do {
        const qsizetype len = r.currentStringChunkSize();
        if (len < 0)
            return fail(error, QStringLiteral("malformed string"));
        if (out.size() + len > limits.maxText)
            return fail(error, QStringLiteral("string too long"));
        const qsizetype old = out.size();
        out.resize(old + len);
        res = r.readStringChunk(out.data() + old, len);
        if (res.status == QCborStreamReader::Ok && res.data != len)
            out.resize(old + res.data);
    } while (res.status == QCborStreamReader::Ok);
    if (res.status == QCborStreamReader::Error)
        return fail(error, QStringLiteral("malformed string"));
    return true;
}

bool readText(QCborStreamReader &r, QString &out, const Limits &limits, QString *error)
{
    if (!r.isString())
        return fail(error, QStringLiteral("text expected"));
    QByteArray raw;
    if (!readRawString(r, raw, limits, error))
        return false;
    out = QString::fromUtf8(raw);
    return true;
}

bool readInteger(QCborStreamReader &r, qint64 &out)
{
    if (r.isUnsignedInteger()) {
        const quint64 u = r.toUnsignedInteger();
        if (u > quint64(std::numeric_limits<qint64>::max()))
            return false;
        out = qint64(u);
    } else if (r.isNegativeInteger()) {
        // Qt gives the absolute value; 0 stands for -2^64.
        const quint64 n = quint64(r.toNegativeInteger());
        if (n == 0 || n > quint64(std::numeric_limits<qint64>::max()) + 1)
            return false;
        out = n == quint64(std::numeric_limits<qint64>::max()) + 1
                  ? std::numeric_limits<qint64>::min()
                  : -qint64(n);
    } else {
        return false;
    }
    r.next();
    return true;
}

// Skips one whole item of any kind without trusting its depth. QCborStreamReader::next()
// steps over a tag's head only, which would leave the tagged item to be read as the next
// key; so tags are stepped over here, and the item under them skipped with them.
bool skipItem(QCborStreamReader &r, int depthLeft, QString *error)
{
    while (r.isTag()) {
        if (!r.next())
            return fail(error, QStringLiteral("malformed tag"));
    }
    if (r.isArray() || r.isMap()) {
        if (depthLeft <= 0)
            return fail(error, QStringLiteral("too deeply nested item"));
        if (!r.enterContainer())
            return fail(error, QStringLiteral("malformed item"));
        while (r.lastError() == QCborError::NoError && r.hasNext()) {
            if (!skipItem(r, depthLeft - 1, error))
                return false;
        }
        if (!r.leaveContainer())
            return fail(error, QStringLiteral("malformed item"));
        return true;
    }
    // A scalar or a string (skipped without being copied); an invalid item fails here.
    if (r.lastError() != QCborError::NoError || !r.hasNext() || !r.next(0))
        return fail(error, QStringLiteral("malformed item"));
    return true;
}

// Skips an unknown map value found at `depth`.
bool skipValue(QCborStreamReader &r, const Limits &limits, int depth, QString *error)
{
    return skipItem(r, qMax(0, limits.maxDepth - depth), error);
}

enum class Scalar { Null, Bool, Int, Double, Text, Bytes, DateTime, Decimal };

// One flat value, delivered to a sink-like callback set. Shared by readValue and the
// rows decoder so the two can never disagree about a value.
template <typename Emit>
bool readScalar(QCborStreamReader &r, const Limits &limits, QString *error, QByteArray &scratch,
                Emit &&out_)
{
    switch (r.type()) {
    case QCborStreamReader::UnsignedInteger:
    case QCborStreamReader::NegativeInteger: {
        qint64 v = 0;
        if (!readInteger(r, v))
            return fail(error, QStringLiteral("integer out of range"));
        out_.intValue(v);
        return true;
    }
    case QCborStreamReader::Float16:
        out_.doubleValue(double(r.toFloat16()));
        r.next();
        return true;
    case QCborStreamReader::Float:
        out_.doubleValue(double(r.toFloat()));
        r.next();
        return true;
    case QCborStreamReader::Double:
        out_.doubleValue(r.toDouble());
        r.next();
        return true;
    case QCborStreamReader::SimpleType:
        if (r.isNull() || r.isUndefined()) {
            out_.nullValue();
        } else if (r.isFalse()) {
            out_.boolValue(false);
        } else if (r.isTrue()) {
            out_.boolValue(true);
        } else {
            return fail(error, QStringLiteral("unsupported simple value"));
        }
        r.next();
        return true;
    case QCborStreamReader::String:
        if (!readRawString(r, scratch, limits, error))
            return false;
        out_.textValue(QByteArrayView(scratch));
        return true;
    case QCborStreamReader::ByteArray:
        if (!readRawString(r, scratch, limits, error))
            return false;
        out_.bytesValue(QByteArrayView(scratch));
        return true;
    case QCborStreamReader::Tag: {
        const QCborTag tag = r.toTag();
        r.next();
        if (tag == QCborTag(QCborKnownTags::DateTimeString)) {
            if (!r.isString() || !readRawString(r, scratch, limits, error))
                return fail(error, QStringLiteral("malformed date-time"));
            qint64 ms = 0;
            if (!parseWallText(QByteArrayView(scratch), ms))
                return fail(error, QStringLiteral("malformed date-time"));
            out_.dateTimeValue(ms);
            return true;
        }
        if (tag == QCborTag(QCborKnownTags::Decimal)) {
            if (!r.isArray() || !r.isLengthKnown() || r.length() != 2 || !r.enterContainer())
                return fail(error, QStringLiteral("malformed decimal"));
            qint64 e = 0, m = 0;
            if (!readInteger(r, e) || !readInteger(r, m) || r.hasNext() || !r.leaveContainer())
                return fail(error, QStringLiteral("malformed decimal"));
            const auto d = Decimal::fromFraction(m, e);
            if (!d)
                return fail(error, QStringLiteral("decimal out of range"));
            out_.decimalValue(*d);
            return true;
        }
        return fail(error, QStringLiteral("unsupported tag"));
    }
    default:
        return fail(error, QStringLiteral("unsupported value"));
    }
}

struct VariantEmit
{
    QVariant &out;
    void nullValue() { out = QVariant(); }
    void boolValue(bool v) { out = v; }
    void intValue(qint64 v)
    {
        if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
            out = int(v);
        else
            out = v;
    }
    void doubleValue(double v) { out = v; }
    void textValue(QByteArrayView s) { out = QString::fromUtf8(s); }
    void bytesValue(QByteArrayView b) { out = b.toByteArray(); }
    void dateTimeValue(qint64 ms) { out = fromWallMsecs(ms); }
    void decimalValue(Decimal d) { out = QVariant::fromValue(d); }
};

// Russian needs the noun's form for the number: 1 значение, 2 значения, 5 значений.
QString counted(qint64 n, const char16_t *one, const char16_t *few, const char16_t *many)
{
    const qint64 tens = n % 100, units = n % 10;
    const char16_t *noun = (tens >= 11 && tens <= 14) ? many
                           : units == 1                 ? one
                           : (units >= 2 && units <= 4) ? few
                                                        : many;
    return QString::number(n) + u' ' + QString::fromUtf16(noun);
}

// What a request holds once decoded, counted while it is decoded, so that a small frame
// can never grow into a large heap: each value costs its QVariant, a text two bytes per
// UTF-16 unit, strings their array header and the allocator's own bookkeeping.
constexpr qint64 kHeapBlock = 16; // malloc's overhead per block, roughly
constexpr qint64 kStringHeader = qint64(sizeof(QArrayData)) + kHeapBlock;

// A length a peer announces may be anything up to 2^64: past this it costs the same (and far
// more than any limit), so the sums below never overflow.
constexpr qint64 kCostCap = qint64(1) << 60;
qint64 textCost(qint64 units) { return kStringHeader + 2 * (qBound<qint64>(0, units, kCostCap) + 1); }
qint64 bytesCost(qint64 n) { return kStringHeader + qBound<qint64>(0, n, kCostCap) + 1; }

// UTF-16 units of valid UTF-8 without decoding it: one per lead byte, two for a 4-byte one.
qint64 utf16Units(QByteArrayView utf8)
{
    qint64 n = 0;
    for (const char c : utf8) {
        const uchar b = uchar(c);
        n += (b & 0xc0) != 0x80;
        n += b >= 0xf0;
    }
    return n;
}

class Cost
{
public:
    Cost(const Limits &limits, QString *refusal)
        : m_maxValues(limits.valuesBound()), m_maxHeld(limits.decodedBytesBound()),
          m_maxTotal(limits.decodedTotalBound()), m_refusal(refusal)
    {
    }
    qint64 values() const { return m_values; }
    qint64 bytes() const { return m_bytes; }
    bool roomForValues(qint64 n) const { return m_values + n <= m_maxValues; }
    // `n` more values; `shown` is what the refusal reports (a whole container when known).
    bool addValues(qint64 n, QString *error, qint64 shown = -1)
    {
        if (m_values + n > m_maxValues)
            return tooManyValues(shown >= 0 ? shown : m_values + n, error);
        m_values += n;
        return true;
    }
    bool tooManyValues(qint64 shown, QString *error)
    {
        return refuse(QStringLiteral("Запрос слишком велик: %1 (не больше %2)")
                          .arg(counted(shown, u"значение", u"значения", u"значений"))
                          .arg(m_maxValues),
                      error);
    }
    // `contents`: the bytes of a byte string, which only the frame limit bounds.
    bool addBytes(qint64 n, QString *error, qint64 contents = 0)
    {
        if (m_bytes - m_contents + n - contents > m_maxHeld)
            return tooManyBytes(m_bytes - m_contents + n - contents, m_maxHeld, error);
        if (m_bytes + n > m_maxTotal)
            return tooManyBytes(m_bytes + n, m_maxTotal, error);
        m_bytes += n;
        m_contents += contents;
        return true;
    }

private:
    bool tooManyBytes(qint64 n, qint64 bound, QString *error)
    {
        return refuse(QStringLiteral("Запрос слишком велик: %1 в памяти сервера (не больше %2)")
                          .arg(counted(n, u"байт", u"байта", u"байт"))
                          .arg(bound),
                      error);
    }
    bool refuse(const QString &text, QString *error)
    {
        if (m_refusal->isEmpty())
            *m_refusal = text;
        return fail(error, text);
    }

    qint64 m_maxValues;
    qint64 m_maxHeld;
    qint64 m_maxTotal;
    QString *m_refusal;
    qint64 m_values = 0;
    qint64 m_bytes = 0;
    qint64 m_contents = 0;
};

// A text of a request, counted as it will be held; the cost is judged before the
// conversion, so a text that cannot fit is never widened.
bool readCountedText(QCborStreamReader &r, QString &out, const Limits &limits, Cost &cost,
                     QString *error)
{
    if (!r.isString())
        return fail(error, QStringLiteral("text expected"));
    // Three UTF-8 bytes make at least one UTF-16 unit: refuse before copying when even
    // that cannot fit.
    if (r.isLengthKnown() && !cost.addBytes(textCost(qint64(r.length() / 3)), error))
        return false;
    const qint64 minimum = r.isLengthKnown() ? textCost(qint64(r.length() / 3)) : 0;
    QByteArray raw;
    if (!readRawString(r, raw, limits, error))
        return false;
    // Broken UTF-8 becomes a replacement character per bad byte: at most a unit a byte.
    const qint64 units = QByteArrayView(raw).isValidUtf8() ? utf16Units(raw) : raw.size();
    if (!cost.addBytes(textCost(units) - minimum, error))
        return false;
    out = QString::fromUtf8(raw);
    return true;
}

// The first large byte string of a request's arguments may keep its bytes where they are in
// the frame: the frame's buffer becomes the argument once decoding is done, so an upload is
// held once, never as the frame and a copy of it.
constexpr qint64 kShareBytesFrom = 64 * 1024;

struct ShareBytes
{
    QByteArrayView body;  // the frame body the reader reads
    bool available = false;
    qsizetype index = -1; // the argument that shares it
    qint64 offset = 0;
    qint64 length = 0;
};

// Whether the byte string at the reader's position can stay in the frame; `len`: its length.
bool sharedBytes(QCborStreamReader &r, const Limits &limits, ShareBytes *share, qint64 &len)
{
    if (!share || !share->available || !r.isByteArray() || !r.isLengthKnown()
        || r.length() < quint64(kShareBytesFrom) || r.length() > quint64(limits.maxText))
        return false;
    len = qint64(r.length());
    const qint64 at = r.currentOffset();
    // The head's own length, from its first byte: 24..27 add 1, 2, 4 or 8 bytes.
    const int info = at < share->body.size() ? (uchar(share->body[at]) & 0x1f) : 0;
    const qint64 head = info < 24 ? 1 : info <= 27 ? 1 + (qint64(1) << (info - 24)) : 0;
    share->offset = at + head;
    return head > 0 && at + head + len <= share->body.size();
}

// Steps over the byte string sharedBytes() accepted, noting where its bytes are.
bool takeShared(QCborStreamReader &r, ShareBytes &share, qint64 len, QVariant &out, QString *error)
{
    if (!r.next())
        return fail(error, QStringLiteral("malformed string"));
    share.available = false; // share.offset was set by sharedBytes()
    share.length = len;
    out = QByteArray(); // filled in once the whole message is read
    return true;
}

// Hands the shared byte string its bytes: the frame's buffer becomes the value.
void fillShared(QByteArray &body, const ShareBytes &share, QVariantList &values)
{
    if (share.index < 0 || share.index >= values.size())
        return;
    // Only now: trimming the buffer writes a terminator, which the reader must not see.
    QByteArray bytes = std::move(body);
    body = QByteArray();
    bytes.remove(0, share.offset); // moves the start, no copy
    bytes.truncate(share.length);
    values[share.index] = std::move(bytes);
}

// One value of a request (an argument or a parameter), counted.
bool readCountedValue(QCborStreamReader &r, QVariant &out, const Limits &limits, Cost &cost,
                      QString *error, ShareBytes *share = nullptr)
{
    if (!cost.addBytes(qint64(sizeof(QVariant)), error))
        return false;
    qint64 len = 0;
    if (sharedBytes(r, limits, share, len)) {
        if (!cost.addBytes(bytesCost(len), error, len))
            return false;
        return takeShared(r, *share, len, out, error);
    }
    if (r.isString()) {
        QString s;
        if (!readCountedText(r, s, limits, cost, error))
            return false;
        out = s;
        return true;
    }
    if (r.isByteArray()) {
        const qint64 declared = r.isLengthKnown() ? qint64(qMin<quint64>(r.length(), quint64(1) << 62)) : 0;
        if (declared && !cost.addBytes(bytesCost(declared), error, declared))
            return false;
        QByteArray b;
        if (!readRawString(r, b, limits, error)
            || !cost.addBytes(bytesCost(b.size()) - bytesCost(declared), error, b.size() - declared))
            return false;
        out = b; // shares the bytes: a file is held once, not twice
        return true;
    }
    return readValue(r, out, limits, error);
}

// Counts what is left of a container refused for its number of values, so the refusal
// can say how many were sent; the frame bounds the work.
qint64 remainingItems(QCborStreamReader &r, int itemsPerEntry, const Limits &limits)
{
    qint64 n = 0;
    QString ignored;
    while (r.lastError() == QCborError::NoError && r.hasNext()) {
        for (int i = 0; i < itemsPerEntry; ++i) {
            if (!skipItem(r, limits.maxDepth, &ignored))
                return n;
        }
        ++n;
    }
    return n;
}

bool readValueList(QCborStreamReader &r, QVariantList &out, const Limits &limits, int depth,
                   QString *error, Cost *cost = nullptr, ShareBytes *share = nullptr)
{
    if (!r.isArray())
        return fail(error, QStringLiteral("array expected"));
    if (depth + 1 > limits.maxDepth)
        return fail(error, QStringLiteral("nesting too deep"));
    if (cost && r.isLengthKnown() && !cost->addValues(qint64(qMin<quint64>(r.length(), quint64(1) << 62)), error))
        return false;
    if (r.isLengthKnown() && r.length() > quint64(limits.maxItems))
        return fail(error, QStringLiteral("array too long"));
    const bool counted = cost && !r.isLengthKnown();
    if (!r.enterContainer())
        return fail(error, QStringLiteral("malformed array"));
    out.clear();
    while (r.hasNext()) {
        if (out.size() >= limits.maxItems)
            return fail(error, QStringLiteral("array too long"));
        if (counted && !cost->roomForValues(1))
            return cost->tooManyValues(cost->values() + remainingItems(r, 1, limits), error);
        if (counted)
            cost->addValues(1, error);
        QVariant v;
        const bool shared = share && share->available;
        qint64 len = 0;
        if (cost) {
            if (!readCountedValue(r, v, limits, *cost, error, share))
                return false;
        } else if (sharedBytes(r, limits, share, len)) {
            if (!takeShared(r, *share, len, v, error))
                return false;
        } else if (!readValue(r, v, limits, error)) {
            return false;
        }
        if (shared && !share->available)
            share->index = out.size();
        out.append(v);
    }
    if (!r.leaveContainer())
        return fail(error, QStringLiteral("malformed array"));
    return true;
}

bool atCleanEnd(QCborStreamReader &r, QByteArrayView body, QString *error)
{
    if (r.lastError() != QCborError::NoError)
        return fail(error, QStringLiteral("malformed CBOR: %1").arg(r.lastError().toString()));
    if (r.currentOffset() != body.size())
        return fail(error, QStringLiteral("trailing data after the message"));
    return true;
}

// Iterates the entries of the top-level map, handing each key to `entry`.
template <typename Entry>
bool forEachEntry(QCborStreamReader &r, QByteArrayView body, const Limits &limits, QString *error,
                  Entry &&entry)
{
    if (!r.isMap())
        return fail(error, QStringLiteral("message must be a map"));
    if (r.isLengthKnown() && r.length() > 64)
        return fail(error, QStringLiteral("message has too many entries"));
    if (!r.enterContainer())
        return fail(error, QStringLiteral("malformed message"));
    int n = 0;
    while (r.hasNext()) {
        if (++n > 64)
            return fail(error, QStringLiteral("message has too many entries"));
        // Keys are short names: a long one would only widen into a large QString.
        Limits keyLimits = limits;
        keyLimits.maxText = kMaxKeyBytes;
        QString key;
        if (!readText(r, key, keyLimits, error))
            return fail(error, QStringLiteral("message keys must be text"));
        if (!entry(key))
            return false;
    }
    if (!r.leaveContainer())
        return fail(error, QStringLiteral("malformed message"));
    return atCleanEnd(r, body, error);
}

void writeFieldDesc(QCborStreamWriter &w, const FieldDesc &f)
{
    w.startMap(3);
    w.append(QLatin1StringView("name"));
    w.append(QStringView(f.name));
    w.append(QLatin1StringView("type"));
    w.append(QStringView(fieldTypeName(f.type)));
    w.append(QLatin1StringView("size"));
    w.append(qint64(f.size));
    w.endMap();
}

bool readFieldDescs(QCborStreamReader &r, QList<FieldDesc> &out, const Limits &limits,
                    QString *error)
{
    if (!r.isArray() || !r.enterContainer())
        return fail(error, QStringLiteral("fields must be an array"));
    while (r.hasNext()) {
        if (out.size() >= 4096)
            return fail(error, QStringLiteral("too many fields"));
        if (!r.isMap() || !r.enterContainer())
            return fail(error, QStringLiteral("field must be a map"));
        FieldDesc f;
        bool haveName = false, haveType = false;
        while (r.hasNext()) {
            QString key;
            if (!readText(r, key, limits, error))
                return false;
            if (key == u"name") {
                if (!readText(r, f.name, limits, error))
                    return false;
                haveName = true;
            } else if (key == u"type") {
                QString t;
                if (!readText(r, t, limits, error) || !fieldTypeFromName(t, f.type))
                    return fail(error, QStringLiteral("unknown field type"));
                haveType = true;
            } else if (key == u"size") {
                qint64 s = 0;
                if (!readInteger(r, s) || s < 0 || s > 1 << 30)
                    return fail(error, QStringLiteral("bad field size"));
                f.size = int(s);
            } else if (!skipValue(r, limits, 3, error)) {
                return false;
            }
        }
        if (!r.leaveContainer() || !haveName || !haveType)
            return fail(error, QStringLiteral("incomplete field"));
        out.append(f);
    }
    return r.leaveContainer() || fail(error, QStringLiteral("malformed fields"));
}

} // namespace

// ---- date-times ---------------------------------------------------------------------

qint64 wallMsecs(QDate d, QTime t)
{
    const qint64 days = d.isValid() ? d.toJulianDay() - kEpochJulian : 0;
    const qint64 ms = t.isValid() ? t.msecsSinceStartOfDay() : 0;
    return days * kMsecsPerDay + ms;
}

qint64 wallMsecs(const QDateTime &dt)
{
    return wallMsecs(dt.date(), dt.time());
}

namespace {
// Splits wall msecs into a date and a time without QDateTime, which would consult the
// machine's time zone on every value.
void splitWall(qint64 msecs, QDate &date, QTime &time)
{
    qint64 days = msecs / kMsecsPerDay;
    qint64 rest = msecs % kMsecsPerDay;
    if (rest < 0) {
        rest += kMsecsPerDay;
        --days;
    }
    date = QDate::fromJulianDay(kEpochJulian + days);
    time = QTime::fromMSecsSinceStartOfDay(int(rest));
}

void put2(char *p, int v)
{
    p[0] = char('0' + v / 10);
    p[1] = char('0' + v % 10);
}
} // namespace

QDateTime fromWallMsecs(qint64 msecs)
{
    QDate d;
    QTime t;
    splitWall(msecs, d, t);
    return QDateTime(d, t);
}

// Writes the wall text into `buf` (at least 23 bytes); its length.
static int formatWall(qint64 msecs, char *buf)
{
    QDate d;
    QTime t;
    splitWall(msecs, d, t);
    int y = 0, mo = 0, day = 0;
    d.getDate(&y, &mo, &day); // one calendar split, not one per part
    if (y < 0 || y > 9999)
        y = 0; // outside what the text form can say; such values never come from a calendar
    buf[0] = char('0' + y / 1000);
    buf[1] = char('0' + y / 100 % 10);
    buf[2] = char('0' + y / 10 % 10);
    buf[3] = char('0' + y % 10);
    buf[4] = '-';
    put2(buf + 5, mo);
    buf[7] = '-';
    put2(buf + 8, day);
    buf[10] = 'T';
    put2(buf + 11, t.hour());
    buf[13] = ':';
    put2(buf + 14, t.minute());
    buf[16] = ':';
    put2(buf + 17, t.second());
    int len = 19;
    if (const int ms = t.msec()) {
        buf[19] = '.';
        buf[20] = char('0' + ms / 100);
        buf[21] = char('0' + ms / 10 % 10);
        buf[22] = char('0' + ms % 10);
        len = 23;
    }
    return len;
}

QString wallText(qint64 msecs)
{
    char buf[24];
    const int len = formatWall(msecs, buf);
    return QString::fromLatin1(buf, len);
}

namespace {
unsigned code(QChar c) { return c.unicode(); }
unsigned code(char c) { return uchar(c); }

// For QStringView and for the bytes of a frame or a database column alike.
template <typename View>
bool parseWall(View s, qint64 &msecs)
{
    // yyyy-MM-ddTHH:mm:ss[.zzz]; a trailing zone is refused: these are wall-clock times.
    auto num = [&](qsizetype pos, int len, int &out) {
        if (pos + len > s.size())
            return false;
        int v = 0;
        for (int i = 0; i < len; ++i) {
            const unsigned c = code(s[pos + i]);
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + int(c - '0');
        }
        out = v;
        return true;
    };
    int y, mo, d, h, mi, sec, ms = 0;
    if (s.size() != 19 && s.size() != 23)
        return false;
    if (!num(0, 4, y) || s[4] != u'-' || !num(5, 2, mo) || s[7] != u'-' || !num(8, 2, d))
        return false;
    if ((s[10] != u'T' && s[10] != u' ') || !num(11, 2, h) || s[13] != u':' || !num(14, 2, mi)
        || s[16] != u':' || !num(17, 2, sec))
        return false;
    if (s.size() == 23 && (s[19] != u'.' || !num(20, 3, ms)))
        return false;
    const QDate date(y, mo, d);
    const QTime time(h, mi, sec, ms);
    if (!date.isValid() || !time.isValid())
        return false;
    msecs = wallMsecs(date, time);
    return true;
}
} // namespace

bool parseWallText(QStringView s, qint64 &msecs)
{
    return parseWall(s, msecs);
}

bool parseWallText(QByteArrayView latin1, qint64 &msecs)
{
    return parseWall(latin1, msecs);
}

// ---- values -------------------------------------------------------------------------

void writeValue(QCborStreamWriter &w, const QVariant &v)
{
    if (!v.isValid() || v.isNull()) {
        // QVariant(QString()) is not null in Qt 6, so "" survives this test.
        if (v.typeId() == QMetaType::QString) {
            w.append(QStringView(u""));
            return;
        }
        if (v.typeId() == QMetaType::QByteArray) {
            w.append(QByteArray());
            return;
        }
        w.appendNull();
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Bool:
        w.append(v.toBool());
        return;
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Long:
    case QMetaType::LongLong:
        w.append(v.toLongLong());
        return;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        w.append(quint64(v.toULongLong()));
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        w.append(v.toDouble());
        return;
    case QMetaType::QString:
        w.append(QStringView(v.toString()));
        return;
    case QMetaType::QByteArray:
        w.append(v.toByteArray());
        return;
    case QMetaType::QDateTime:
        // An empty date edit gives an invalid date-time: that is Null, not 1970-01-01.
        if (!v.toDateTime().isValid()) {
            w.appendNull();
            return;
        }
        w.append(QCborKnownTags::DateTimeString);
        w.append(QStringView(wallText(wallMsecs(v.toDateTime()))));
        return;
    case QMetaType::QDate:
        if (!v.toDate().isValid()) {
            w.appendNull();
            return;
        }
        w.append(QCborKnownTags::DateTimeString);
        w.append(QStringView(wallText(wallMsecs(v.toDate()))));
        return;
    case QMetaType::QTime:
        if (!v.toTime().isValid()) {
            w.appendNull();
            return;
        }
        w.append(QCborKnownTags::DateTimeString);
        w.append(QStringView(wallText(wallMsecs(QDate(1899, 12, 30), v.toTime()))));
        return;
    case QMetaType::Nullptr:
        w.appendNull();
        return;
    default:
        break;
    }
    if (v.typeId() == qMetaTypeId<Decimal>()) {
        const Decimal d = v.value<Decimal>();
        w.append(QCborKnownTags::Decimal);
        w.startArray(2);
        w.append(qint64(-Decimal::Scale));
        w.append(d.scaled);
        w.endArray();
        return;
    }
    throw EncodeError(std::string("value of type ") + v.typeName() + " cannot travel on the wire");
}

bool readValue(QCborStreamReader &r, QVariant &out, const Limits &limits, QString *error)
{
    QByteArray scratch;
    VariantEmit out_{out};
    return readScalar(r, limits, error, scratch, out_);
}

// ---- frames -------------------------------------------------------------------------

QByteArray frame(const QByteArray &body)
{
    QByteArray out;
    out.reserve(body.size() + 4);
    const quint32 len = qToBigEndian(quint32(body.size()));
    out.append(reinterpret_cast<const char *>(&len), 4);
    out.append(body);
    return out;
}

void FrameReader::append(const QByteArray &data)
{
    if (m_buf.isEmpty() && m_pos == 0) {
        m_buf = data;
    } else {
        m_buf.append(data);
    }
    // A large frame grows its room by doubling as it arrives: four bytes that announce a
    // gigabyte must not reserve it before anything else came.
    const qint64 avail = m_buf.size() - m_pos;
    if (avail >= 4) {
        const quint32 len = qFromBigEndian<quint32>(m_buf.constData() + m_pos);
        const qint64 need = m_pos + 4 + qint64(len);
        if (qint64(len) <= m_max && need > m_buf.capacity() && len > (1u << 20)
            && m_buf.size() >= m_buf.capacity() / 2)
            m_buf.reserve(qMin(need, qMax<qint64>(2 * m_buf.capacity(), m_buf.size() + (1 << 20))));
    }
}

void FrameReader::makeRoom(qint64 wanted, qint64 frameLength)
{
    if (wanted <= m_buf.capacity())
        return;
    // Doubling: few copies while a large frame arrives...
    qint64 room = qMax(wanted, 2 * m_buf.capacity());
    if (frameLength >= 0 && frameLength <= m_max) {
        // ...but never beyond the frame; one like those before gets its room at once.
        const qint64 need = m_pos + 4 + frameLength;
        room = qMax(wanted, frameLength <= m_recent ? need : qMin(room, need));
    }
    m_buf.reserve(room);
}

qint64 FrameReader::readFrom(QIODevice &dev)
{
    const qint64 avail = dev.bytesAvailable();
    if (avail <= 0)
        return 0;
    // The length of the frame being received, read ahead when its first bytes are still in
    // the device, so that its room is made before its body is read.
    qint64 frameLength = -1;
    const qint64 have = m_buf.size() - m_pos;
    if (have + avail >= 4) {
        char head[4];
        const qint64 own = qMin<qint64>(have, 4);
        memcpy(head, m_buf.constData() + m_pos, size_t(own));
        if (own == 4 || dev.peek(head + own, 4 - own) == 4 - own)
            frameLength = qint64(qFromBigEndian<quint32>(head));
    }
    // Only up to the end of that frame: the buffer then holds one frame and next() hands it
    // over whole, instead of copying it out and moving the next frame's start to the front.
    qint64 want = avail;
    if (frameLength >= 0 && frameLength <= m_max)
        want = qMin(avail, qMax<qint64>(0, m_pos + 4 + frameLength - m_buf.size()));
    if (want == 0)
        return 0; // the frame is whole: next() takes it first
    const qint64 old = m_buf.size();
    makeRoom(old + want, frameLength);
    m_buf.resize(old + want);
    const qint64 got = dev.read(m_buf.data() + old, want);
    m_buf.resize(old + qMax<qint64>(0, got));
    return got;
}

char *FrameReader::bodyRoom(qint64 &want)
{
    const qint64 missing = pendingFrameSize();
    want = qMin(want, missing);
    if (want <= 0)
        return nullptr;
    const qint64 old = m_buf.size();
    const qint64 frameLength = qint64(qFromBigEndian<quint32>(m_buf.constData() + m_pos));
    makeRoom(old + want, frameLength);
    m_buf.resize(old + want);
    m_room = want;
    return m_buf.data() + old;
}

void FrameReader::commit(qint64 got)
{
    m_buf.resize(m_buf.size() - m_room + qBound<qint64>(0, got, m_room));
    m_room = 0;
}

FrameReader::Status FrameReader::next(QByteArray &body)
{
    const qint64 avail = m_buf.size() - m_pos;
    if (avail < 4)
        return NeedMore;
    const quint32 len = qFromBigEndian<quint32>(m_buf.constData() + m_pos);
    if (qint64(len) > m_max)
        return TooLarge;
    if (avail < 4 + qint64(len))
        return NeedMore;
    if (m_pos == 0 && avail == 4 + qint64(len)) {
        // The usual case, and the one that matters for a large answer: hand the buffer
        // over instead of copying it.
        body = std::move(m_buf);
        body.remove(0, 4);
        m_buf = QByteArray();
        m_recent = qMax<qint64>(m_recent, len);
        return Ready;
    }
    body = m_buf.mid(m_pos + 4, len);
    m_pos += 4 + len;
    m_recent = qMax<qint64>(m_recent, len);
    // Compact once the consumed part dominates, so a long-lived connection stays small.
    if (m_pos == m_buf.size()) {
        m_buf.clear();
        m_pos = 0;
    } else if (m_pos > 1 << 20 && m_pos * 2 > m_buf.size()) {
        m_buf.remove(0, m_pos);
        m_pos = 0;
    }
    return Ready;
}

qint64 FrameReader::pendingFrameSize() const
{
    const qint64 avail = m_buf.size() - m_pos;
    if (avail < 4)
        return 0;
    const quint32 len = qFromBigEndian<quint32>(m_buf.constData() + m_pos);
    return qMax<qint64>(0, 4 + qint64(len) - avail);
}

// ---- field types --------------------------------------------------------------------

namespace {
struct TypeName
{
    FieldType type;
    const char16_t *name;
};
constexpr TypeName kTypeNames[] = {
    {FieldType::Integer, u"integer"}, {FieldType::SmallInt, u"smallint"},
    {FieldType::Word, u"word"},       {FieldType::LargeInt, u"largeint"},
    {FieldType::AutoInc, u"autoinc"}, {FieldType::Boolean, u"boolean"},
    {FieldType::Float, u"float"},     {FieldType::Decimal, u"decimal"},
    {FieldType::String, u"string"},   {FieldType::Memo, u"memo"},
    {FieldType::DateTime, u"datetime"}, {FieldType::Date, u"date"},
    {FieldType::Time, u"time"},       {FieldType::Blob, u"blob"},
};
} // namespace

QString fieldTypeName(FieldType t)
{
    for (const auto &tn : kTypeNames)
        if (tn.type == t)
            return QString::fromUtf16(tn.name);
    return QStringLiteral("string");
}

bool fieldTypeFromName(QStringView name, FieldType &t)
{
    for (const auto &tn : kTypeNames) {
        if (name == QStringView(tn.name)) {
            t = tn.type;
            return true;
        }
    }
    return false;
}

// ---- messages -----------------------------------------------------------------------

QByteArray encodeRequest(const Request &req)
{
    QByteArray body;
    QCborStreamWriter w(&body);
    switch (req.kind) {
    case Request::Hello:
        w.startMap(req.resume.isEmpty() ? 2 : 3);
        w.append(QLatin1StringView("hello"));
        w.append(QStringView(req.name));
        w.append(QLatin1StringView("version"));
        w.append(qint64(req.version));
        if (!req.resume.isEmpty()) {
            w.append(QLatin1StringView("resume"));
            w.append(req.resume);
        }
        w.endMap();
        break;
    case Request::Call:
        w.startMap(3);
        w.append(QLatin1StringView("id"));
        w.append(req.id);
        w.append(QLatin1StringView("call"));
        w.append(QStringView(req.name));
        w.append(QLatin1StringView("args"));
        w.startArray(quint64(req.args.size()));
        for (const QVariant &a : req.args)
            writeValue(w, a);
        w.endArray();
        w.endMap();
        break;
    case Request::Open:
        w.startMap(3);
        w.append(QLatin1StringView("id"));
        w.append(req.id);
        w.append(QLatin1StringView("open"));
        w.append(QStringView(req.name));
        w.append(QLatin1StringView("params"));
        w.startMap(quint64(req.params.size()));
        for (const auto &p : req.params) {
            w.append(QStringView(p.first));
            writeValue(w, p.second);
        }
        w.endMap();
        w.endMap();
        break;
    }
    return body;
}

namespace {

// A writer on a byte array writes from its start: every run of items gets its own.
template <typename Write>
QByteArray items(Write &&write)
{
    QByteArray out;
    QCborStreamWriter w(&out);
    write(w);
    return out;
}

// The first byte string argument large enough to travel as a piece of its own; -1: none.
qsizetype largeBytesArg(const QVariantList &args)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QVariant &a = args.at(i);
        if (a.typeId() == QMetaType::QByteArray && a.toByteArray().size() >= kShareBytesFrom)
            return i;
    }
    return -1;
}

} // namespace

QList<QByteArray> encodeRequestFrame(const Request &req)
{
    const qsizetype big = req.kind == Request::Call ? largeBytesArg(req.args) : -1;
    if (big < 0)
        return {frame(encodeRequest(req))};

    // The same bytes encodeRequest() writes, with the large argument left where it is.
    const QByteArray content = req.args.at(big).toByteArray();
    QByteArray head(4, '\0');
    putHead(head, 5, 3); // the map of three entries
    head += items([&](QCborStreamWriter &w) {
        w.append(QLatin1StringView("id"));
        w.append(req.id);
        w.append(QLatin1StringView("call"));
        w.append(QStringView(req.name));
        w.append(QLatin1StringView("args"));
    });
    putHead(head, 4, quint64(req.args.size()));
    head += items([&](QCborStreamWriter &w) {
        for (qsizetype i = 0; i < big; ++i)
            writeValue(w, req.args.at(i));
    });
    putHead(head, 2, quint64(content.size()));
    const QByteArray tail = items([&](QCborStreamWriter &w) {
        for (qsizetype i = big + 1; i < req.args.size(); ++i)
            writeValue(w, req.args.at(i));
    });
    const qint64 bodySize = head.size() - 4 + content.size() + tail.size();
    qToBigEndian(quint32(bodySize), head.data());
    QList<QByteArray> pieces{head, content};
    if (!tail.isEmpty())
        pieces.append(tail);
    return pieces;
}

qint64 maxUploadBytes(qint64 frameLimit, qint64 budgetBytes, const QString &method,
                      const QVariantList &otherArgs)
{
    if (frameLimit <= 0)
        return 0;
    const qint64 budget = budgetBytes > 0 ? budgetBytes : 2 * frameLimit;
    // The call with an empty content and the widest id; the content then adds its bytes and
    // the growth of its length head to the frame, and exactly its bytes to the decoded count.
    Request call;
    call.kind = Request::Call;
    call.id = std::numeric_limits<qint64>::max();
    call.name = method;
    call.args = otherArgs;
    call.args.append(QByteArray());
    const QByteArray body = encodeRequest(call);
    const Limits limits = Limits::afterLogin(frameLimit);
    Request decoded;
    QString error;
    if (!decodeRequest(body, limits, decoded, &error))
        return 0; // the call alone does not fit
    const qint64 decodedRoom = limits.decodedTotalBound() - decoded.decodedBytes;

    auto head = [](qint64 n) -> qint64 { return n < 24 ? 1 : n < 256 ? 2 : n < 65536 ? 3 : n <= 0xffffffffLL ? 5 : 9; };
    const qint64 frameRoom = qMin(frameLimit, budget) - (body.size() - 1); // less the empty content's head
    qint64 best = 0;
    for (const qint64 h : {1, 2, 3, 5, 9}) {
        const qint64 n = frameRoom - h;
        if (n >= 0 && head(n) <= h)
            best = qMax(best, n);
    }
    return qMax<qint64>(0, qMin(best, decodedRoom));
}

namespace {
bool decodeRequestImpl(QByteArrayView body, const Limits &limits, Request &out, QString *error,
                       ShareBytes *share)
{
    if (body.size() > limits.maxFrame)
        return fail(error, QStringLiteral("frame too large"));
    out = Request();
    Cost cost(limits, &out.refusal);
    QCborStreamReader r(body.data(), body.size());
    bool haveHello = false, haveCall = false, haveOpen = false, haveId = false;
    const bool ok = forEachEntry(r, body, limits, error, [&](const QString &key) {
        if (key == u"hello") {
            haveHello = true;
            return readCountedText(r, out.name, limits, cost, error);
        }
        if (key == u"version") {
            qint64 v = 0;
            if (!readInteger(r, v) || v < 0 || v > 1000000)
                return fail(error, QStringLiteral("bad version"));
            out.version = int(v);
            return true;
        }
        if (key == u"resume") {
            if (!r.isByteArray())
                return fail(error, QStringLiteral("bad resume token"));
            Limits small = limits;
            small.maxText = 256;
            return readRawString(r, out.resume, small, error)
                   && cost.addBytes(bytesCost(out.resume.size()), error);
        }
        if (key == u"id") {
            haveId = true;
            return readInteger(r, out.id) || fail(error, QStringLiteral("bad id"));
        }
        if (key == u"call") {
            haveCall = true;
            return readCountedText(r, out.name, limits, cost, error);
        }
        if (key == u"open") {
            haveOpen = true;
            return readCountedText(r, out.name, limits, cost, error);
        }
        if (key == u"args")
            return readValueList(r, out.args, limits, 1, error, &cost, share);
        if (key == u"params") {
            if (!r.isMap())
                return fail(error, QStringLiteral("params must be a map"));
            const bool known = r.isLengthKnown();
            if (known && !cost.addValues(qint64(qMin<quint64>(r.length(), quint64(1) << 62)), error))
                return false;
            if (known && r.length() > quint64(limits.maxItems))
                return fail(error, QStringLiteral("too many params"));
            if (!r.enterContainer())
                return fail(error, QStringLiteral("malformed params"));
            while (r.hasNext()) {
                if (out.params.size() >= limits.maxItems)
                    return fail(error, QStringLiteral("too many params"));
                if (!known && !cost.roomForValues(1))
                    return cost.tooManyValues(cost.values() + remainingItems(r, 2, limits), error);
                if (!known)
                    cost.addValues(1, error);
                QString name;
                if (!r.isString())
                    return fail(error, QStringLiteral("param names must be text"));
                if (!cost.addBytes(qint64(sizeof(QString)), error)
                    || !readCountedText(r, name, limits, cost, error))
                    return false;
                QVariant v;
                if (!readCountedValue(r, v, limits, cost, error))
                    return false;
                out.params.append({name, v});
            }
            return r.leaveContainer() || fail(error, QStringLiteral("malformed params"));
        }
        return skipValue(r, limits, 1, error);
    });
    out.decodedBytes = cost.bytes();
    if (!ok)
        return false;
    const int kinds = int(haveHello) + int(haveCall) + int(haveOpen);
    if (kinds != 1)
        return fail(error, QStringLiteral("a message is exactly one of hello, call or open"));
    if (haveHello) {
        out.kind = Request::Hello;
        return true;
    }
    if (!haveId)
        return fail(error, QStringLiteral("request without id"));
    if (haveCall) {
        out.kind = Request::Call;
        return !out.name.isEmpty() || fail(error, QStringLiteral("empty method name"));
    }
    out.kind = Request::Open;
    return !out.name.isEmpty() || fail(error, QStringLiteral("empty provider name"));
}
} // namespace

bool decodeRequest(QByteArrayView body, const Limits &limits, Request &out, QString *error)
{
    return decodeRequestImpl(body, limits, out, error, nullptr);
}

bool decodeRequest(QByteArray &&body, const Limits &limits, Request &out, QString *error)
{
    ShareBytes share;
    share.body = body;
    share.available = true;
    if (!decodeRequestImpl(body, limits, out, error, &share))
        return false;
    fillShared(body, share, out.args);
    return true;
}

QByteArray encodeHelloReply(int version)
{
    QByteArray body;
    QCborStreamWriter w(&body);
    w.startMap(2);
    w.append(QLatin1StringView("hello"));
    w.append(QLatin1StringView("ok"));
    w.append(QLatin1StringView("version"));
    w.append(qint64(version));
    w.endMap();
    return body;
}

QByteArray encodeResult(qint64 id, const QVariant &result, const QVariantList &args,
                        const QByteArray &session)
{
    QByteArray body;
    // A downloaded piece is most of an answer: room for it at once instead of growing (and
    // copying) the body while it is written.
    qint64 bytes = 0;
    for (const QVariant &a : args)
        if (a.typeId() == QMetaType::QByteArray)
            bytes += a.toByteArray().size();
    if (bytes >= kShareBytesFrom)
        body.reserve(bytes + 1024);
    QCborStreamWriter w(&body);
    w.startMap(session.isEmpty() ? 3 : 4);
    w.append(QLatin1StringView("id"));
    w.append(id);
    w.append(QLatin1StringView("result"));
    writeValue(w, result);
    w.append(QLatin1StringView("args"));
    w.startArray(quint64(args.size()));
    for (const QVariant &a : args)
        writeValue(w, a);
    w.endArray();
    if (!session.isEmpty()) {
        w.append(QLatin1StringView("session"));
        w.append(session);
    }
    w.endMap();
    return body;
}

QList<QByteArray> encodeResultParts(qint64 id, const QVariant &result, const QVariantList &args,
                                    const QByteArray &session)
{
    const qsizetype big = largeBytesArg(args);
    if (big < 0)
        return {encodeResult(id, result, args, session)};

    // The same bytes encodeResult() writes, with the large argument left where it is.
    QByteArray head;
    putHead(head, 5, session.isEmpty() ? 3 : 4);
    head += items([&](QCborStreamWriter &w) {
        w.append(QLatin1StringView("id"));
        w.append(id);
        w.append(QLatin1StringView("result"));
        writeValue(w, result);
        w.append(QLatin1StringView("args"));
    });
    putHead(head, 4, quint64(args.size()));
    head += items([&](QCborStreamWriter &w) {
        for (qsizetype i = 0; i < big; ++i)
            writeValue(w, args.at(i));
    });
    const QByteArray content = args.at(big).toByteArray();
    putHead(head, 2, quint64(content.size()));
    const QByteArray tail = items([&](QCborStreamWriter &w) {
        for (qsizetype i = big + 1; i < args.size(); ++i)
            writeValue(w, args.at(i));
        if (!session.isEmpty()) {
            w.append(QLatin1StringView("session"));
            w.append(session);
        }
    });
    QList<QByteArray> parts{head, content};
    if (!tail.isEmpty())
        parts.append(tail);
    return parts;
}

QByteArray encodeError(qint64 id, const QString &text)
{
    QByteArray body;
    QCborStreamWriter w(&body);
    w.startMap(2);
    w.append(QLatin1StringView("id"));
    w.append(id);
    w.append(QLatin1StringView("error"));
    w.append(QStringView(text));
    w.endMap();
    return body;
}

namespace {
// The rows of a provider's answer, read by hand: every large list passes here, and the
// stream reader costs several calls per value. Only the shape our writer makes (id, fields,
// rows, more) is taken this way; any other message goes to the general decoder.
class RowsCursor
{
public:
    RowsCursor(QByteArrayView body)
        : m_p(reinterpret_cast<const uchar *>(body.data())), m_begin(m_p), m_end(m_p + body.size())
    {
    }
    qsizetype offset() const { return qsizetype(m_p - m_begin); }
    bool atEnd() const { return m_p == m_end; }
    bool atBreak() const { return m_p < m_end && *m_p == 0xff; }
    void skipBreak() { ++m_p; }
    int info() const { return m_info; } // the low five bits of the last head

    // The next item's head: its major type and argument; `indefinite` for a 31 argument.
    bool head(int &major, quint64 &arg, bool &indefinite)
    {
        if (m_p >= m_end)
            return false;
        const uchar b = *m_p++;
        major = b >> 5;
        const int info = b & 31;
        m_info = info;
        indefinite = false;
        if (info < 24) {
            arg = quint64(info);
            return true;
        }
        if (info == 31) {
            indefinite = true;
            arg = 0;
            return major >= 2 && major <= 5; // a break is not an item
        }
        if (info > 27)
            return false;
        const int n = 1 << (info - 24);
        if (m_end - m_p < n)
            return false;
        quint64 v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | m_p[i];
        m_p += n;
        arg = v;
        return true;
    }

    // A definite string's bytes.
    bool bytes(quint64 len, QByteArrayView &out)
    {
        if (len > quint64(m_end - m_p))
            return false;
        out = QByteArrayView(reinterpret_cast<const char *>(m_p), qsizetype(len));
        m_p += len;
        return true;
    }

    // Steps over one whole item; false when it is malformed or nested too deeply.
    bool skip(int depthLeft)
    {
        int major;
        quint64 arg;
        bool indef;
        if (!head(major, arg, indef))
            return false;
        switch (major) {
        case 0:
        case 1:
            return true;
        case 2:
        case 3:
            if (!indef) {
                QByteArrayView b;
                return bytes(arg, b);
            }
            while (!atBreak()) {
                int m;
                bool chunkIndef;
                QByteArrayView b;
                if (!head(m, arg, chunkIndef) || m != major || chunkIndef || !bytes(arg, b))
                    return false;
            }
            skipBreak();
            return true;
        case 4:
        case 5: {
            if (depthLeft <= 0)
                return false;
            const int per = major == 5 ? 2 : 1;
            if (indef) {
                while (!atBreak())
                    for (int i = 0; i < per; ++i)
                        if (!skip(depthLeft - 1))
                            return false;
                if (atEnd())
                    return false;
                skipBreak();
                return true;
            }
            for (quint64 k = 0; k < arg; ++k)
                for (int i = 0; i < per; ++i)
                    if (!skip(depthLeft - 1))
                        return false;
            return true;
        }
        case 6:
            return skip(depthLeft);
        default: // simple values and floats: the argument was their whole content
            return arg != 31;
        }
    }

private:
    const uchar *m_p;
    const uchar *m_begin;
    const uchar *m_end;
    int m_info = 0;
};

bool toInt(int major, quint64 arg, qint64 &out)
{
    if (arg > quint64(std::numeric_limits<qint64>::max()))
        return false;
    out = major == 0 ? qint64(arg) : -1 - qint64(arg);
    return true;
}

// One string (text or bytes, definite or in chunks); `scratch` holds a chunked one.
bool readFastString(RowsCursor &c, int major, quint64 arg, bool indefinite, QByteArray &scratch,
                    const Limits &limits, QByteArrayView &out, QString *error)
{
    if (!indefinite) {
        if (qint64(qMin<quint64>(arg, quint64(std::numeric_limits<qint64>::max()))) > limits.maxText)
            return fail(error, QStringLiteral("string too long"));
        if (!c.bytes(arg, out))
            return fail(error, QStringLiteral("malformed string"));
    } else {
        scratch.clear();
        while (!c.atBreak()) {
            int m;
            bool chunkIndef;
            QByteArrayView b;
            if (!c.head(m, arg, chunkIndef) || m != major || chunkIndef)
                return fail(error, QStringLiteral("malformed string"));
            if (qint64(qMin<quint64>(arg, quint64(limits.maxText) + 1)) + scratch.size() > limits.maxText)
                return fail(error, QStringLiteral("string too long"));
            if (!c.bytes(arg, b))
                return fail(error, QStringLiteral("malformed string"));
            scratch.append(b);
        }
        if (c.atEnd())
            return fail(error, QStringLiteral("malformed string"));
        c.skipBreak();
        out = QByteArrayView(scratch);
    }
    if (major == 3 && !out.isValidUtf8())
        return fail(error, QStringLiteral("malformed string"));
    return true;
}

// One value of a row, as readScalar gives it.
bool readFastScalar(RowsCursor &c, const Limits &limits, QByteArray &scratch, ProviderSink &sink,
                    QString *error)
{
    int major;
    quint64 arg;
    bool indef;
    if (!c.head(major, arg, indef))
        return fail(error, QStringLiteral("malformed item"));
    switch (major) {
    case 0:
    case 1: {
        qint64 v;
        if (!toInt(major, arg, v))
            return fail(error, QStringLiteral("integer out of range"));
        sink.intValue(v);
        return true;
    }
    case 2:
    case 3: {
        QByteArrayView s;
        if (!readFastString(c, major, arg, indef, scratch, limits, s, error))
            return false;
        if (major == 3)
            sink.textValue(s);
        else
            sink.bytesValue(s);
        return true;
    }
    case 6: {
        if (arg == quint64(QCborKnownTags::DateTimeString)) {
            QByteArrayView s;
            if (!c.head(major, arg, indef) || major != 3
                || !readFastString(c, major, arg, indef, scratch, limits, s, error))
                return fail(error, QStringLiteral("malformed date-time"));
            qint64 ms = 0;
            if (!parseWallText(s, ms))
                return fail(error, QStringLiteral("malformed date-time"));
            sink.dateTimeValue(ms);
            return true;
        }
        if (arg == quint64(QCborKnownTags::Decimal)) {
            qint64 e = 0, m = 0;
            int me, mm;
            quint64 ae, am;
            bool ie, im;
            if (!c.head(major, arg, indef) || major != 4 || indef || arg != 2 || !c.head(me, ae, ie)
                || (me != 0 && me != 1) || !toInt(me, ae, e) || !c.head(mm, am, im) || (mm != 0 && mm != 1)
                || !toInt(mm, am, m))
                return fail(error, QStringLiteral("malformed decimal"));
            const auto d = Decimal::fromFraction(m, e);
            if (!d)
                return fail(error, QStringLiteral("decimal out of range"));
            sink.decimalValue(*d);
            return true;
        }
        return fail(error, QStringLiteral("unsupported tag"));
    }
    case 7:
        switch (c.info() < 24 ? arg : 0) {
        case 20:
            sink.boolValue(false);
            return true;
        case 21:
            sink.boolValue(true);
            return true;
        case 22:
        case 23:
            sink.nullValue();
            return true;
        default:
            break;
        }
        // A float's argument is its bits, read big-endian by head().
        switch (c.info()) {
        case 25: {
            const quint16 bits = quint16(arg);
            qfloat16 h;
            memcpy(static_cast<void *>(&h), &bits, 2); // its bits are its whole state
            sink.doubleValue(double(h));
            return true;
        }
        case 26: {
            const quint32 bits = quint32(arg);
            float f;
            memcpy(&f, &bits, 4);
            sink.doubleValue(double(f));
            return true;
        }
        case 27: {
            double d;
            memcpy(&d, &arg, 8);
            sink.doubleValue(d);
            return true;
        }
        default:
            return fail(error, QStringLiteral("unsupported simple value"));
        }
    default:
        return fail(error, QStringLiteral("unsupported value"));
    }
}

template <qsizetype N>
bool sameKey(QByteArrayView key, const char (&name)[N])
{
    return key.size() == N - 1 && memcmp(key.data(), name, N - 1) == 0;
}

bool readFastRows(RowsCursor &c, int columns, const Limits &limits, ProviderSink &sink, QString *error)
{
    QByteArray scratch;
    int major;
    quint64 count;
    bool indef;
    if (!c.head(major, count, indef) || major != 4)
        return fail(error, QStringLiteral("rows must be an array"));
    for (quint64 k = 0; indef ? !c.atBreak() : k < count; ++k) {
        quint64 width;
        bool rowIndef;
        if (!c.head(major, width, rowIndef) || major != 4)
            return fail(error, QStringLiteral("a row must be an array"));
        sink.beginRow();
        int n = 0;
        for (quint64 j = 0; rowIndef ? !c.atBreak() : j < width; ++j) {
            if (++n > columns)
                return fail(error, QStringLiteral("row longer than the field list"));
            if (!readFastScalar(c, limits, scratch, sink, error))
                return false;
        }
        if (n != columns)
            return fail(error, QStringLiteral("row shorter than the field list"));
        if (rowIndef)
            c.skipBreak();
        sink.endRow();
    }
    return true;
}

// -1: not a message of the writer's shape, for the general decoder; else whether it decoded.
// A first pass finds the entries and checks that each is whole, so that nothing reaches the
// sink from a message the general decoder would have to take over.
int decodeFastRows(QByteArrayView body, const Limits &limits, Reply &out, ProviderSink *sink, QString *error,
                   int continuationColumns)
{
    if (!sink)
        return -1;
    enum Key { Id, Fields, Rows, More };
    struct Entry
    {
        Key key;
        qsizetype begin, end;
    };
    Entry entries[64];
    int n = 0;
    bool haveRows = false;
    RowsCursor c(body);
    int major;
    quint64 count;
    bool indef;
    if (!c.head(major, count, indef) || major != 5 || (!indef && count > 64))
        return -1;
    for (quint64 k = 0; indef ? !c.atBreak() : k < count; ++k) {
        quint64 len;
        bool keyIndef;
        QByteArrayView name;
        if (n == 64 || !c.head(major, len, keyIndef) || major != 3 || keyIndef || len > 16 || !c.bytes(len, name))
            return -1;
        Key key;
        if (sameKey(name, "id"))
            key = Id;
        else if (sameKey(name, "fields"))
            key = Fields;
        else if (sameKey(name, "rows"))
            key = Rows;
        else if (sameKey(name, "more"))
            key = More;
        else
            return -1;
        const qsizetype begin = c.offset();
        if (!c.skip(limits.maxDepth - 1))
            return -1;
        entries[n++] = {key, begin, c.offset()};
        haveRows = haveRows || key == Rows;
    }
    if (indef) {
        if (c.atEnd())
            return -1;
        c.skipBreak();
    }
    if (!c.atEnd() || !haveRows)
        return -1;

    out = Reply();
    bool haveFields = false;
    int columns = 0;
    for (int i = 0; i < n; ++i) {
        const Entry &e = entries[i];
        const QByteArrayView value = body.sliced(e.begin, e.end - e.begin);
        RowsCursor v(value);
        quint64 arg;
        switch (e.key) {
        case Id:
            if (!v.head(major, arg, indef) || (major != 0 && major != 1) || !toInt(major, arg, out.id))
                return fail(error, QStringLiteral("bad id"));
            break;
        case Fields: {
            haveFields = true;
            QCborStreamReader r(value.data(), value.size());
            QList<FieldDesc> fields;
            if (!readFieldDescs(r, fields, limits, error))
                return 0;
            columns = int(fields.size());
            if (continuationColumns >= 0)
                return fail(error, QStringLiteral("fields inside a continued answer"));
            sink->fields(fields);
            break;
        }
        case Rows:
            if (!haveFields && continuationColumns >= 0)
                columns = continuationColumns;
            else if (!haveFields)
                return fail(error, QStringLiteral("rows before fields"));
            if (!readFastRows(v, columns, limits, *sink, error))
                return 0;
            break;
        case More:
            if (!v.head(major, arg, indef) || major != 7 || v.info() >= 24 || (arg != 20 && arg != 21))
                return fail(error, QStringLiteral("bad more flag"));
            out.more = arg == 21;
            break;
        }
    }
    out.kind = Reply::Rows;
    out.columns = columns;
    return 1;
}
} // namespace

namespace {
bool decodeReplyImpl(QByteArrayView body, const Limits &limits, Reply &out, ProviderSink *sink,
                     QString *error, int continuationColumns, ShareBytes *share)
{
    if (body.size() > limits.maxFrame)
        return fail(error, QStringLiteral("frame too large"));
    if (const int fast = decodeFastRows(body, limits, out, sink, error, continuationColumns); fast >= 0)
        return fast == 1;
    out = Reply();
    QCborStreamReader r(body.data(), body.size());
    bool haveHello = false, haveResult = false, haveError = false, haveFields = false,
         haveRows = false;
    int columns = 0;
    QByteArray scratch;
    const bool ok = forEachEntry(r, body, limits, error, [&](const QString &key) {
        if (key == u"id")
            return readInteger(r, out.id) || fail(error, QStringLiteral("bad id"));
        if (key == u"hello") {
            haveHello = true;
            QString s;
            return readText(r, s, limits, error);
        }
        if (key == u"version") {
            qint64 v = 0;
            if (!readInteger(r, v) || v < 0 || v > 1000000)
                return fail(error, QStringLiteral("bad version"));
            out.version = int(v);
            return true;
        }
        if (key == u"result") {
            haveResult = true;
            return readValue(r, out.result, limits, error);
        }
        if (key == u"args")
            return readValueList(r, out.args, limits, 1, error, nullptr, share);
        if (key == u"session") {
            if (!r.isByteArray())
                return fail(error, QStringLiteral("bad session token"));
            return readRawString(r, out.session, limits, error);
        }
        if (key == u"error") {
            haveError = true;
            return readText(r, out.error, limits, error);
        }
        if (key == u"fields") {
            haveFields = true;
            QList<FieldDesc> fields;
            if (!readFieldDescs(r, fields, limits, error))
                return false;
            columns = int(fields.size());
            if (continuationColumns >= 0)
                return fail(error, QStringLiteral("fields inside a continued answer"));
            if (!sink)
                return fail(error, QStringLiteral("unexpected rows"));
            sink->fields(fields);
            return true;
        }
        if (key == u"more") {
            if (!r.isBool())
                return fail(error, QStringLiteral("bad more flag"));
            out.more = r.toBool();
            r.next();
            return true;
        }
        if (key == u"rows") {
            haveRows = true;
            if (!haveFields && continuationColumns >= 0)
                columns = continuationColumns;
            else if (!haveFields || !sink)
                return fail(error, QStringLiteral("rows before fields"));
            if (!sink)
                return fail(error, QStringLiteral("unexpected rows"));
            if (!r.isArray() || !r.enterContainer())
                return fail(error, QStringLiteral("rows must be an array"));
            while (r.hasNext()) {
                if (!r.isArray() || !r.enterContainer())
                    return fail(error, QStringLiteral("a row must be an array"));
                sink->beginRow();
                int n = 0;
                while (r.hasNext()) {
                    if (++n > columns)
                        return fail(error, QStringLiteral("row longer than the field list"));
                    if (!readScalar(r, limits, error, scratch, *sink))
                        return false;
                }
                if (n != columns)
                    return fail(error, QStringLiteral("row shorter than the field list"));
                if (!r.leaveContainer())
                    return fail(error, QStringLiteral("malformed row"));
                sink->endRow();
            }
            return r.leaveContainer() || fail(error, QStringLiteral("malformed rows"));
        }
        return skipValue(r, limits, 1, error);
    });
    if (!ok)
        return false;
    if (haveError) {
        out.kind = Reply::Error;
        if (haveHello)
            out.id = 0;
        return true;
    }
    if (haveHello) {
        out.kind = Reply::Hello;
        return true;
    }
    if (haveFields || (haveRows && continuationColumns >= 0)) {
        if (!haveRows)
            return fail(error, QStringLiteral("fields without rows"));
        out.kind = Reply::Rows;
        out.columns = columns;
        return true;
    }
    if (continuationColumns >= 0)
        return fail(error, QStringLiteral("a continued answer without rows"));
    if (haveResult) {
        out.kind = Reply::Result;
        return true;
    }
    return fail(error, QStringLiteral("reply of unknown shape"));
}
} // namespace

bool decodeReply(QByteArrayView body, const Limits &limits, Reply &out, ProviderSink *sink,
                 QString *error, int continuationColumns)
{
    return decodeReplyImpl(body, limits, out, sink, error, continuationColumns, nullptr);
}

bool decodeReply(QByteArray &&body, const Limits &limits, Reply &out, ProviderSink *sink,
                 QString *error, int continuationColumns)
{
    ShareBytes share;
    share.body = body;
    share.available = true;
    if (!decodeReplyImpl(body, limits, out, sink, error, continuationColumns, &share))
        return false;
    fillShared(body, share, out.args);
    return true;
}

// ---- rows writer --------------------------------------------------------------------

void RowsWriter::head(quint8 major, quint64 v)
{
    if (v < 24) {
        put1(char(char(major << 5) | char(v)));
        return;
    }
    char b[9];
    put(b, headBytes(b, major, v));
}

void RowsWriter::grow(qsizetype n)
{
    const qsizetype used = m_out ? qsizetype(m_out - m_body.constData()) : 0;
    m_body.resize(qMax(used + n, qMax<qsizetype>(2 * m_body.size(), 4096)));
    m_out = m_body.data() + used;
    m_end = m_body.data() + m_body.size();
}

void RowsWriter::restart()
{
    if (m_body.isEmpty()) {
        m_out = m_end = nullptr; // the first value makes room
        return;
    }
    m_out = m_body.data();
    m_end = m_out + m_body.size();
}

int headBytes(char *b, quint8 major, quint64 v)
{
    const char m = char(major << 5);
    if (v < 24) {
        b[0] = char(m | char(v));
        return 1;
    }
    if (v <= 0xff) {
        b[0] = char(m | 24);
        b[1] = char(v);
        return 2;
    }
    if (v <= 0xffff) {
        b[0] = char(m | 25);
        qToBigEndian(quint16(v), b + 1);
        return 3;
    }
    if (v <= 0xffffffffu) {
        b[0] = char(m | 26);
        qToBigEndian(quint32(v), b + 1);
        return 5;
    }
    b[0] = char(m | 27);
    qToBigEndian(quint64(v), b + 1);
    return 9;
}

void putHead(QByteArray &out, quint8 major, quint64 v)
{
    char b[9];
    out.append(b, headBytes(b, major, v));
}

void RowsWriter::putInt(qint64 v)
{
    if (v >= 0)
        head(0, quint64(v));
    else
        head(1, quint64(-1 - v));
}

void RowsWriter::key(const char *k)
{
    const qsizetype n = qsizetype(strlen(k));
    head(3, quint64(n));
    put(k, n);
}

RowsWriter::RowsWriter(qint64 id, const QList<FieldDesc> &fields, Flush flush, qint64 chunkBytes)
    : m_id(id), m_columns(int(fields.size())), m_flush(std::move(flush)), m_chunkBytes(chunkBytes)
{
    // The body is written through a cursor over its whole length and cut to what was
    // written when it is handed over: no size bookkeeping of the array per value.
    if (m_flush)
        m_body.resize(m_chunkBytes + m_chunkBytes / 4);
    restart();
    head(5, 4);
    key("id");
    putInt(id);
    key("fields");
    QByteArray desc;
    {
        QCborStreamWriter w(&desc);
        w.startArray(quint64(fields.size()));
        for (const FieldDesc &f : fields)
            writeFieldDesc(w, f);
        w.endArray();
    }
    put(desc.constData(), desc.size());
    key("rows");
    put1(char(0x9f)); // indefinite array: the row count is known only at the end
}

void RowsWriter::closeFrame(bool more)
{
    put1(char(0xff)); // end of rows
    key("more");
    put1(char(more ? 0xf5 : 0xf4));
    m_body.resize(qsizetype(m_out - m_body.constData()));
}

void RowsWriter::startContinuation()
{
    if (m_body.isDetached()) {
        m_body.resize(m_body.capacity()); // the next chunk fills the same memory
    } else {
        // The socket still holds the frame just sent: a fresh buffer of full size at once,
        // rather than one that grows (and copies) by doubling to it.
        m_body = QByteArray();
        m_body.resize(m_chunkBytes + m_chunkBytes / 4);
    }
    restart();
    head(5, 3);
    key("id");
    putInt(m_id);
    key("rows");
    put1(char(0x9f));
}

RowsWriter::~RowsWriter() = default;

void RowsWriter::beginRow()
{
    head(4, quint64(m_columns));
}

void RowsWriter::value(const QVariant &v)
{
    QByteArray one;
    {
        QCborStreamWriter w(&one);
        writeValue(w, v);
    }
    put(one.constData(), one.size());
}

void RowsWriter::nullValue() { put1(char(0xf6)); }
void RowsWriter::intValue(qint64 v) { putInt(v); }
void RowsWriter::boolValue(bool v) { put1(char(v ? 0xf5 : 0xf4)); }

void RowsWriter::doubleValue(double v)
{
    char b[9];
    b[0] = char(0xfb);
    quint64 bits;
    memcpy(&bits, &v, 8);
    qToBigEndian(bits, b + 1);
    put(b, 9);
}

void RowsWriter::textValue(QStringView v)
{
    textUtf8(v.toUtf8());
}

void RowsWriter::textUtf8(QByteArrayView utf8)
{
    head(3, quint64(utf8.size()));
    put(utf8.data(), utf8.size());
}

void RowsWriter::bytesValue(QByteArrayView b)
{
    head(2, quint64(b.size()));
    put(b.data(), b.size());
}

void RowsWriter::dateTimeValue(qint64 wallMsecs)
{
    char b[32];
    b[0] = char(0xc0); // tag 0, a date-time text
    const int len = formatWall(wallMsecs, b + 2);
    b[1] = char(0x60 | len); // a text head: 19 or 23 bytes
    put(b, len + 2);
}

void RowsWriter::dateTimeText(QByteArrayView wall)
{
    char b[2];
    b[0] = char(0xc0);
    b[1] = char(0x60 | wall.size());
    put(b, 2);
    put(wall.data(), wall.size());
}

void RowsWriter::decimalValue(Decimal v)
{
    head(6, quint64(QCborKnownTags::Decimal));
    head(4, 2);
    putInt(-Decimal::Scale);
    putInt(v.scaled);
}

void RowsWriter::endRow()
{
    ++m_rows;
    if (m_flush && size() >= m_chunkBytes) {
        closeFrame(true);
        m_flush(m_body);
        startContinuation();
    }
}

QByteArray RowsWriter::finish()
{
    if (!m_finished) {
        closeFrame(false);
        m_finished = true;
    }
    return m_body;
}

// The programs move files in pieces of a few MiB and frames of up to a GiB. By default the C
// library hands every block above 128 KiB back to the system when freed (and shrinks the heap
// above 128 KiB of free top), so each piece costs fresh pages, and page faults cost more than
// the copies. Blocks up to 64 MiB now stay in the heap for the next piece; an upload's frame
// (above that) still comes from and goes back to the system at once, and the server's
// malloc_trim after a large request still gives back what is free.
void keepLargeBuffers()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
}

void adviseLargeBuffer(char *data, qint64 size)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    constexpr quintptr kHuge = 2 * 1024 * 1024;
    if (size < qint64(8 * kHuge))
        return;
    const quintptr begin = (quintptr(data) + kHuge - 1) & ~(kHuge - 1);
    const quintptr end = (quintptr(data) + quintptr(size)) & ~(kHuge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE); // only advice
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

} // namespace wire
