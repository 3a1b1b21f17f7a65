#pragma once
// The wire protocol shared by the client connection and the application server.
// A frame is a 4-byte big-endian length followed by one CBOR item; docs/protocol.md
// gives the exact shapes. Everything here is pure: no sockets, no threads.

#include "Decimal.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <cstring>
#include <functional>
#include <stdexcept>

class QCborStreamReader;
class QCborStreamWriter;
class QIODevice;

namespace wire {

inline constexpr char kServerName[] = "svcVorlix.rdmVorlix";
inline constexpr int kProtocolVersion = 1;

inline constexpr qint64 kLoginFrameLimit = 64 * 1024;          // before a successful login
inline constexpr qint64 kDefaultFrameLimit = 1024LL * 1024 * 1024; // a whole file fits in one upload

// Refusals a client acts on rather than only shows: the session is gone and a new login
// brings it back; a full server refuses the connection, not the session.
inline QString sessionEndedText() { return QStringLiteral("Сеанс работы завершён. Войдите в программу заново"); }
inline QString loginFirstText() { return QStringLiteral("Сначала выполните вход в систему"); }
inline QString serverFullText() { return QStringLiteral("Сервер перегружен, повторите попытку позже"); }

inline constexpr qint64 kDefaultMaxValues = 100000; // the largest real request has 59
// Room above the frame limit in the bound of decoded bytes: a file that fills a whole frame
// still fits together with the call's other arguments.
inline constexpr qint64 kDecodedAllowance = 64 * 1024;

struct Limits
{
    qint64 maxFrame = kLoginFrameLimit; // bytes of one frame body
    int maxDepth = 8;                   // nesting of arrays and maps
    qint64 maxItems = 16 * 1024 * 1024; // elements of one array or entries of one map
    qint64 maxText = kDefaultFrameLimit; // bytes of one text or byte string
    // What one decoded request may hold, so that a small frame cannot become a large heap.
    // Both apply to requests only; replies come from our own server.
    qint64 maxValues = kDefaultMaxValues; // arguments plus parameters; <= 0: the default
    qint64 maxDecodedBytes = 0;           // see decodedBytesBound(); 0: the frame limit

    // What a request holds apart from the contents of its byte strings: texts widened to
    // UTF-16 and the overhead of every value are what turn a frame into a larger heap.
    qint64 decodedBytesBound() const
    {
        return (maxDecodedBytes > 0 ? maxDecodedBytes : maxFrame) + kDecodedAllowance;
    }
    // Everything it holds. Never below the frame limit, so that one whole file still fits
    // in one upload whatever maxDecodedBytes says; byte strings take no more than the frame.
    qint64 decodedTotalBound() const { return qMax(decodedBytesBound(), maxFrame + kDecodedAllowance); }
    qint64 valuesBound() const { return maxValues > 0 ? maxValues : kDefaultMaxValues; }

    static Limits beforeLogin() { return Limits{}; }
    static Limits afterLogin(qint64 frameLimit = kDefaultFrameLimit, qint64 maxValues = kDefaultMaxValues,
                             qint64 maxDecodedBytes = 0)
    {
        Limits l;
        l.maxFrame = frameLimit;
        l.maxValues = maxValues;
        l.maxDecodedBytes = maxDecodedBytes;
        return l;
    }
};

// A value that cannot be written (an unsupported QVariant type): a programming error.
class EncodeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// ---- Values ---------------------------------------------------------------------------
// The value model of the whole system, as QVariant:
//   Null            QVariant() (invalid); "" is QString(""), never Null
//   Boolean         bool
//   integer         int / qint64 (and the other integral types when writing)
//   float           double
//   text            QString
//   bytes           QByteArray
//   date-time       QDateTime, a local wall-clock time with no zone (QDate and QTime are
//                   written as date-times: a date at midnight, a time on 1899-12-30)
//   exact decimal   Decimal
//
// Date-times travel as wall-clock milliseconds: no time-zone arithmetic ever happens,
// so a value reads back as it was written on any machine.
qint64 wallMsecs(const QDateTime &dt);
qint64 wallMsecs(QDate d, QTime t = QTime(0, 0));
QDateTime fromWallMsecs(qint64 msecs);
QString wallText(qint64 msecs);                    // "2026-12-13T10:05:00" or "...T10:05:00.250"
bool parseWallText(QStringView text, qint64 &msecs); // also accepts a blank for 'T'
bool parseWallText(QByteArrayView latin1, qint64 &msecs);

void writeValue(QCborStreamWriter &w, const QVariant &v); // throws EncodeError
// Reads one flat value at the reader's position (arrays and maps are refused).
bool readValue(QCborStreamReader &r, QVariant &out, const Limits &limits, QString *error);

// ---- Frames ---------------------------------------------------------------------------
QByteArray frame(const QByteArray &body); // length prefix + body

// Splits a byte stream into frame bodies.
class FrameReader
{
public:
    enum Status { NeedMore, Ready, TooLarge };
    explicit FrameReader(qint64 maxFrame = kLoginFrameLimit) : m_max(maxFrame) {}
    void setLimit(qint64 maxFrame) { m_max = maxFrame; }
    qint64 limit() const { return m_max; }
    void append(const QByteArray &data);
    // Reads what `dev` holds straight into the buffer, without a copy in between, but not past
    // the end of the frame being received (the rest stays in `dev`); the bytes read.
    qint64 readFrom(QIODevice &dev);
    // Room for the rest of the frame being received, for a read straight into the buffer:
    // `want` is cut to what the frame still misses; commit() takes the bytes the read brought.
    char *bodyRoom(qint64 &want);
    void commit(qint64 got);
    // Ready: body holds the next frame's body. TooLarge: the announced length is above
    // the limit; the stream cannot be trusted any more and the connection must close.
    Status next(QByteArray &body);
    qint64 buffered() const { return m_buf.size() - m_pos; }
    qint64 reserved() const { return m_buf.capacity(); } // bytes of room held now
    // Bytes still missing for the frame being received (0 when unknown).
    qint64 pendingFrameSize() const;

private:
    void makeRoom(qint64 wanted, qint64 frameLength); // frameLength < 0: not known yet

    QByteArray m_buf;
    qint64 m_pos = 0;
    qint64 m_max;
    // The largest frame handed over whole so far: a frame up to that size gets its room at
    // once (a download's pieces are all alike), a larger one grows by doubling as it arrives.
    qint64 m_recent = 0;
    qint64 m_room = 0; // bytes handed out by bodyRoom, not committed yet
};

// ---- Provider fields ------------------------------------------------------------------
enum class FieldType {
    Integer,   // 32-bit signed
    SmallInt,  // 16-bit signed
    Word,      // 16-bit unsigned
    LargeInt,  // 64-bit signed
    AutoInc,   // 32-bit signed, read-only key
    Boolean,
    Float,
    Decimal,   // exact, four places
    String,    // size = maximum length in characters
    Memo,
    DateTime,
    Date,
    Time,
    Blob,
};

QString fieldTypeName(FieldType t);                    // "integer", "string", ...
bool fieldTypeFromName(QStringView name, FieldType &t);

struct FieldDesc
{
    QString name;
    FieldType type = FieldType::String;
    int size = 0;
};

// Receives a provider's answer cell by cell, without a QVariant per cell.
class ProviderSink
{
public:
    virtual ~ProviderSink() = default;
    virtual void fields(const QList<FieldDesc> &fields) = 0;
    virtual void beginRow() = 0;
    virtual void nullValue() = 0;
    virtual void boolValue(bool v) = 0;
    virtual void intValue(qint64 v) = 0;
    virtual void doubleValue(double v) = 0;
    virtual void textValue(QByteArrayView utf8) = 0;
    virtual void bytesValue(QByteArrayView bytes) = 0;
    virtual void dateTimeValue(qint64 wallMsecs) = 0;
    virtual void decimalValue(Decimal v) = 0;
    virtual void endRow() = 0;
};

// A sink that keeps everything as QVariants: for tests and small lists.
class VariantRowsSink : public ProviderSink
{
public:
    QList<FieldDesc> fieldList;
    QList<QVariantList> rows;

    void fields(const QList<FieldDesc> &f) override { fieldList = f; }
    void beginRow() override { rows.append(QVariantList()); }
    void nullValue() override { rows.last().append(QVariant()); }
    void boolValue(bool v) override { rows.last().append(v); }
    void intValue(qint64 v) override { rows.last().append(v); }
    void doubleValue(double v) override { rows.last().append(v); }
    void textValue(QByteArrayView s) override { rows.last().append(QString::fromUtf8(s)); }
    void bytesValue(QByteArrayView b) override { rows.last().append(b.toByteArray()); }
    void dateTimeValue(qint64 ms) override { rows.last().append(fromWallMsecs(ms)); }
    void decimalValue(Decimal v) override { rows.last().append(QVariant::fromValue(v)); }
    void endRow() override {}
};

// ---- Messages -------------------------------------------------------------------------
struct Request
{
    enum Kind { Hello, Call, Open };
    Kind kind = Call;
    qint64 id = 0;
    QString name;        // Hello: remote data module; Call: method; Open: provider
    int version = 0;     // Hello
    QByteArray resume;   // Hello: session token to resume, may be empty
    QVariantList args;   // Call: positional arguments
    QList<QPair<QString, QVariant>> params; // Open: "@name" -> value, in the order sent

    // Bytes the decoded request holds (values, texts as UTF-16, per-value overhead), as the
    // limits count them; for the server's count of memory held by requests in flight.
    qint64 decodedBytes = 0;
    // Set when decoding refused a well-formed request for its size: a text for the peer.
    // Other decode errors are malformed input, for the log only.
    QString refusal;
};

QByteArray encodeRequest(const Request &req); // body without the length prefix
// The whole frame (length prefix and body) in pieces to be sent one after the other: a large
// byte string argument is a piece of its own that shares the caller's bytes, so an upload is
// not copied into a frame of its own. Throws EncodeError.
QList<QByteArray> encodeRequestFrame(const Request &req);
bool decodeRequest(QByteArrayView body, const Limits &limits, Request &out, QString *error);
// The same, taking the frame over: the first large byte string argument keeps its bytes in the
// frame's buffer (an upload is held once). `body` is left empty when it was taken.
bool decodeRequest(QByteArray &&body, const Limits &limits, Request &out, QString *error);

// The largest content a save may send inside its transaction bracket (the file card, the drop):
// the database's write lock is held while it travels and while it is stored, and every other
// writer waits for it at most the server's busy timeout (10 s). 100 MB over 100 Mbit/s fits
// (docs/server.md, "File card"); a larger content is refused before the bracket begins.
inline constexpr qint64 kMaxSaveContentBytes = 100LL * 1000 * 1000;
// What a frame inside a bracket may carry besides such a content (the call's other values).
inline constexpr qint64 kBracketFrameOverhead = 1024 * 1024;

// The largest content one upload call may carry: the smallest of the frame limit, the bound of
// decoded bytes and the server's in-flight budget (`budgetBytes` <= 0: 2 x the frame limit),
// less the call's own bytes (envelope, method name, `otherArgs`). The content is one byte
// string argument besides `otherArgs`. 0 when not even an empty content fits.
qint64 maxUploadBytes(qint64 frameLimit = kDefaultFrameLimit, qint64 budgetBytes = 0,
                      const QString &method = QStringLiteral("FileUpl_SetFileData"),
                      const QVariantList &otherArgs = {});

struct Reply
{
    enum Kind { Hello, Result, Error, Rows };
    Kind kind = Result;
    qint64 id = 0;
    int version = 0;      // Hello
    QVariant result;      // Result
    QVariantList args;    // Result: arguments as the server left them (by-reference write-back)
    QByteArray session;   // Result: a new session token (after a successful login)
    QString error;        // Error (also a refused Hello)
    int columns = 0;      // Rows: the width of every row
    bool more = false;    // Rows: further frames of the same answer follow
};

QByteArray encodeHelloReply(int version);
QByteArray encodeResult(qint64 id, const QVariant &result, const QVariantList &args,
                        const QByteArray &session = QByteArray());
// The same body in parts to be sent one after the other: a large byte string argument (a
// downloaded piece) is a part of its own that shares the caller's bytes instead of being
// copied into the body.
QList<QByteArray> encodeResultParts(qint64 id, const QVariant &result, const QVariantList &args,
                                    const QByteArray &session = QByteArray());
QByteArray encodeError(qint64 id, const QString &text); // id 0: not tied to a request

// Rows go to `sink` when given; a Rows reply with no sink is an error. A large answer comes
// in several frames: the first carries the fields, the others (decoded with the first
// one's `columns` as `continuationColumns`) only rows; all but the last say `more`.
bool decodeReply(QByteArrayView body, const Limits &limits, Reply &out, ProviderSink *sink,
                 QString *error, int continuationColumns = -1);
// The same, taking the frame over: the first large byte string argument keeps its bytes in the
// frame's buffer (a downloaded piece is not copied out of the frame).
bool decodeReply(QByteArray &&body, const Limits &limits, Reply &out, ProviderSink *sink,
                 QString *error, int continuationColumns = -1);

// Streams a provider's answer: fields first, then rows; finish() gives the (last) body.
// Encodes by hand straight into the body: this is the hot path of every large list.
// With a flush function, every frame that grows past chunkBytes is handed over at the end
// of a row, so a large list travels while it is still being read from the database.
class RowsWriter
{
public:
    using Flush = std::function<void(const QByteArray &body)>;
    RowsWriter(qint64 id, const QList<FieldDesc> &fields, Flush flush = {},
               qint64 chunkBytes = 1024 * 1024);
    ~RowsWriter();
    RowsWriter(const RowsWriter &) = delete;
    RowsWriter &operator=(const RowsWriter &) = delete;

    void beginRow();
    void value(const QVariant &v); // throws EncodeError
    void nullValue();
    void intValue(qint64 v);
    void doubleValue(double v);
    void boolValue(bool v);
    void textValue(QStringView v);
    void textUtf8(QByteArrayView utf8); // must be valid UTF-8
    void dateTimeValue(qint64 wallMsecs);
    // A wall text already in the form wallText() gives (19 or 23 bytes): written as it is.
    void dateTimeText(QByteArrayView wall);
    void decimalValue(Decimal v);
    void bytesValue(QByteArrayView b);
    void endRow();
    qint64 rowCount() const { return m_rows; }
    qint64 size() const { return m_finished || !m_out ? m_body.size() : qint64(m_out - m_body.constData()); }
    QByteArray finish();

private:
    void head(quint8 major, quint64 v);
    void putInt(qint64 v);
    void key(const char *k);
    void closeFrame(bool more);
    void startContinuation();
    void grow(qsizetype n);
    void restart();
    void put1(char c)
    {
        if (m_out == m_end)
            grow(1);
        *m_out++ = c;
    }
    void put(const char *p, qsizetype n)
    {
        if (m_end - m_out < n)
            grow(n);
        memcpy(m_out, p, size_t(n));
        m_out += n;
    }

    QByteArray m_body;
    char *m_out = nullptr; // where the next byte goes
    char *m_end = nullptr;
    qint64 m_id;
    int m_columns;
    Flush m_flush;
    qint64 m_chunkBytes;
    qint64 m_rows = 0;
    bool m_finished = false;
};

// ---- Memory ---------------------------------------------------------------------------
// Both programs call this once at start (see Wire.cpp for why).
void keepLargeBuffers();
// Asks for huge pages for a large buffer not yet written (an upload's content or frame): a
// page fault then brings 2 MiB instead of 4 KiB. Does nothing for small buffers.
void adviseLargeBuffer(char *data, qint64 size);

} // namespace wire
