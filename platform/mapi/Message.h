#pragma once
// The message interface of the mail layer: what the data module reads of a dropped mail.
// A message and an attachment answer a property by tag as HrGetOneProp does (a value typed
// by the property's type, an error value when it is missing); the recipient and attachment
// tables answer all rows of the asked columns in table order as HrQueryAllRows does (an
// error value in a missing cell). Everything is owned by value or by smart pointer: nothing
// is freed by hand. Back-ends: EmlReader (.eml, message/rfc822), MsgReader (.msg compound
// files), MemoryMessage (tests). docs/mail.md describes the mapping of each.
//
// Text values are kept as Unicode whatever type the back-end stores them in: a PT_STRING8
// value is decoded with the message's code page when it is read, never later, and nothing
// is reduced to an 8-bit code page on the way out.

#include "mapi/MapiInit.h"

#include "base/Exception.h"

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QList>
#include <QString>

#include <memory>
#include <variant>

namespace mapi {

// ---- property types and tags ------------------------------------------------------------

inline constexpr quint16 PT_UNSPECIFIED = 0x0000;
inline constexpr quint16 PT_NULL = 0x0001;
inline constexpr quint16 PT_I2 = 0x0002;
inline constexpr quint16 PT_LONG = 0x0003;
inline constexpr quint16 PT_R4 = 0x0004;
inline constexpr quint16 PT_DOUBLE = 0x0005;
inline constexpr quint16 PT_CURRENCY = 0x0006;
inline constexpr quint16 PT_APPTIME = 0x0007;
inline constexpr quint16 PT_ERROR = 0x000A;
inline constexpr quint16 PT_BOOLEAN = 0x000B;
inline constexpr quint16 PT_OBJECT = 0x000D;
inline constexpr quint16 PT_I8 = 0x0014;
inline constexpr quint16 PT_STRING8 = 0x001E;
inline constexpr quint16 PT_UNICODE = 0x001F;
inline constexpr quint16 PT_SYSTIME = 0x0040;
inline constexpr quint16 PT_CLSID = 0x0048;
inline constexpr quint16 PT_BINARY = 0x0102;

constexpr quint32 PROP_TAG(quint16 type, quint16 id) { return (quint32(id) << 16) | type; }
constexpr quint16 PROP_TYPE(quint32 tag) { return quint16(tag & 0xFFFF); }
constexpr quint16 PROP_ID(quint32 tag) { return quint16(tag >> 16); }
constexpr quint32 CHANGE_PROP_TYPE(quint32 tag, quint16 type) { return (tag & 0xFFFF0000u) | type; }
constexpr bool IsStringType(quint16 type) { return type == PT_STRING8 || type == PT_UNICODE; }

// A text property comes in three tags: _A (8-bit), _W (Unicode) and the plain name, which
// is the _A tag as the 8-bit programs that read these mails name it. All three read the
// same property whichever of the two string types it is stored in.
#define MAPI_TEXT_TAG(name, id)                                        \
    inline constexpr quint32 name##_A = PROP_TAG(PT_STRING8, id);      \
    inline constexpr quint32 name##_W = PROP_TAG(PT_UNICODE, id);      \
    inline constexpr quint32 name = name##_A;

// Message
MAPI_TEXT_TAG(PR_MESSAGE_CLASS, 0x001A)
MAPI_TEXT_TAG(PR_SUBJECT, 0x0037)
MAPI_TEXT_TAG(PR_SENT_REPRESENTING_NAME, 0x0042)
MAPI_TEXT_TAG(PR_SENT_REPRESENTING_EMAIL_ADDRESS, 0x0065)
MAPI_TEXT_TAG(PR_TRANSPORT_MESSAGE_HEADERS, 0x007D)
MAPI_TEXT_TAG(PR_SENDER_NAME, 0x0C1A)
MAPI_TEXT_TAG(PR_SENDER_ADDRTYPE, 0x0C1E)
MAPI_TEXT_TAG(PR_SENDER_EMAIL_ADDRESS, 0x0C1F)
MAPI_TEXT_TAG(PR_DISPLAY_BCC, 0x0E02)
MAPI_TEXT_TAG(PR_DISPLAY_CC, 0x0E03)
MAPI_TEXT_TAG(PR_DISPLAY_TO, 0x0E04)
MAPI_TEXT_TAG(PR_BODY, 0x1000)
MAPI_TEXT_TAG(PR_INTERNET_MESSAGE_ID, 0x1035)
MAPI_TEXT_TAG(PR_SENDER_SMTP_ADDRESS, 0x5D01)
MAPI_TEXT_TAG(PR_SENT_REPRESENTING_SMTP_ADDRESS, 0x5D02)
inline constexpr quint32 PR_CLIENT_SUBMIT_TIME = PROP_TAG(PT_SYSTIME, 0x0039);
inline constexpr quint32 PR_MESSAGE_DELIVERY_TIME = PROP_TAG(PT_SYSTIME, 0x0E06);
inline constexpr quint32 PR_MESSAGE_FLAGS = PROP_TAG(PT_LONG, 0x0E07);
inline constexpr quint32 PR_MESSAGE_SIZE = PROP_TAG(PT_LONG, 0x0E08);
inline constexpr quint32 PR_INTERNET_CPID = PROP_TAG(PT_LONG, 0x3FDE);
inline constexpr quint32 PR_MESSAGE_CODEPAGE = PROP_TAG(PT_LONG, 0x3FFD);

// Recipient rows
inline constexpr quint32 PR_RECIPIENT_TYPE = PROP_TAG(PT_LONG, 0x0C15);
inline constexpr quint32 PR_ROWID = PROP_TAG(PT_LONG, 0x3000);
MAPI_TEXT_TAG(PR_DISPLAY_NAME, 0x3001)
MAPI_TEXT_TAG(PR_ADDRTYPE, 0x3002)
MAPI_TEXT_TAG(PR_EMAIL_ADDRESS, 0x3003)
MAPI_TEXT_TAG(PR_SMTP_ADDRESS, 0x39FE)
inline constexpr qint32 MAPI_ORIG = 0;
inline constexpr qint32 MAPI_TO = 1;
inline constexpr qint32 MAPI_CC = 2;
inline constexpr qint32 MAPI_BCC = 3;

// Attachments
inline constexpr quint32 PR_ATTACH_SIZE = PROP_TAG(PT_LONG, 0x0E20);
inline constexpr quint32 PR_ATTACH_NUM = PROP_TAG(PT_LONG, 0x0E21);
inline constexpr quint32 PR_ATTACH_DATA_BIN = PROP_TAG(PT_BINARY, 0x3701);
inline constexpr quint32 PR_ATTACH_DATA_OBJ = PROP_TAG(PT_OBJECT, 0x3701);
MAPI_TEXT_TAG(PR_ATTACH_EXTENSION, 0x3703)
MAPI_TEXT_TAG(PR_ATTACH_FILENAME, 0x3704)
inline constexpr quint32 PR_ATTACH_METHOD = PROP_TAG(PT_LONG, 0x3705);
MAPI_TEXT_TAG(PR_ATTACH_LONG_FILENAME, 0x3707)
inline constexpr quint32 PR_RENDERING_POSITION = PROP_TAG(PT_LONG, 0x370B);
MAPI_TEXT_TAG(PR_ATTACH_MIME_TAG, 0x370E)
MAPI_TEXT_TAG(PR_ATTACH_CONTENT_ID, 0x3712)

#undef MAPI_TEXT_TAG

// PR_ATTACH_METHOD values
inline constexpr qint32 NO_ATTACHMENT = 0;
inline constexpr qint32 ATTACH_BY_VALUE = 1;
inline constexpr qint32 ATTACH_BY_REFERENCE = 2;
inline constexpr qint32 ATTACH_BY_REF_RESOLVE = 3;
inline constexpr qint32 ATTACH_BY_REF_ONLY = 4;
inline constexpr qint32 ATTACH_EMBEDDED_MSG = 5;
inline constexpr qint32 ATTACH_OLE = 6;

// Result codes carried by error values and MapiError (their standard values).
inline constexpr qint32 S_OK = 0;
inline constexpr qint32 MAPI_E_CALL_FAILED = qint32(0x80004005);
inline constexpr qint32 MAPI_E_NOT_ENOUGH_MEMORY = qint32(0x8007000E);
inline constexpr qint32 MAPI_E_INVALID_PARAMETER = qint32(0x80070057);
inline constexpr qint32 MAPI_E_NO_SUPPORT = qint32(0x80040102);
inline constexpr qint32 MAPI_E_NOT_FOUND = qint32(0x8004010F);
inline constexpr qint32 MAPI_E_CORRUPT_DATA = qint32(0x8004011B);
inline constexpr qint32 MAPI_E_TOO_BIG = qint32(0x80040305);

// 100-ns intervals since 1601-01-01 UTC, as PT_SYSTIME stores a time.
inline constexpr quint64 kFileTimeUnixEpoch = 116444736000000000ULL;
// A UTC instant as a file time; 0 for an invalid or pre-1601 one.
quint64 FileTimeFromUtc(const QDateTime &utc);
// The UTC instant of a file time; invalid for 0 or one beyond year 9999.
QDateTime UtcFromFileTime(quint64 fileTime);

// ---- values -----------------------------------------------------------------------------

// One property value, typed by its tag's property type. PROP_TYPE(tag()) is the type the
// value really has: a text asked with a _A tag may come back as PT_UNICODE (and the other
// way round); a missing property comes back as PT_ERROR with the asked property id.
class PropValue
{
public:
    PropValue() = default; // an error value: PT_ERROR, MAPI_E_NOT_FOUND, property id 0

    static PropValue Error(quint32 askedTag, qint32 code = MAPI_E_NOT_FOUND);
    static PropValue Long(quint32 tag, qint32 value);        // PT_LONG, PT_I2, PT_BOOLEAN
    static PropValue Int64(quint32 tag, qint64 value);       // PT_I8, PT_CURRENCY
    static PropValue Double(quint32 tag, double value);      // PT_DOUBLE, PT_R4, PT_APPTIME
    static PropValue Text(quint32 tag, const QString &value); // PT_STRING8 or PT_UNICODE
    static PropValue Binary(quint32 tag, const QByteArray &value); // PT_BINARY, PT_CLSID
    static PropValue Time(quint32 tag, quint64 fileTime);    // PT_SYSTIME

    quint32 tag() const { return m_tag; }
    quint16 type() const { return PROP_TYPE(m_tag); }
    bool isError() const { return type() == PT_ERROR; }
    // The result code of an error value; S_OK for any other.
    qint32 errorCode() const;

    // The text of a PT_STRING8 or PT_UNICODE value; empty for every other type.
    QString text() const;
    // A PT_LONG, PT_I2 or PT_BOOLEAN value; `otherwise` for every other type (-1 is how a
    // missing attachment method reads).
    qint32 toLong(qint32 otherwise = -1) const;
    // A PT_SYSTIME value; 0 for every other type.
    quint64 fileTime() const;
    // A PT_BINARY or PT_CLSID value; empty for every other type.
    QByteArray binary() const;
    // PT_DOUBLE, PT_R4, PT_APPTIME; PT_I8 and PT_CURRENCY read by int64().
    double toDouble() const;
    qint64 int64() const;

private:
    template <class T>
    static PropValue make(quint32 tag, T value)
    {
        PropValue v;
        v.m_tag = tag;
        v.m_value = std::move(value);
        return v;
    }

    quint32 m_tag = PT_ERROR;
    std::variant<qint32, qint64, double, QString, QByteArray, quint64> m_value = MAPI_E_NOT_FOUND;
};

using PropTagArray = QList<quint32>;
using Row = QList<PropValue>;  // one cell per asked column, in the asked order
using RowSet = QList<Row>;     // all rows, in table order

// A failed call: opening a table, an attachment or an attachment's content, or reading a
// mail at all. Message() is the Russian text for the user; Code() the result code.
class MapiError : public Exception
{
public:
    MapiError(qint32 code, QString message, QString detail = QString())
        : Exception(std::move(message), std::move(detail)), m_code(code)
    {
    }
    qint32 Code() const { return m_code; }

private:
    qint32 m_code;
};

// ---- objects ----------------------------------------------------------------------------

// A message or an attachment: something that answers properties.
class IMapiProp
{
public:
    virtual ~IMapiProp() = default;
    // HrGetOneProp: the property of `tag`'s id. A string tag (_A or _W) matches the
    // property stored as either string type; other tags match their exact type. A missing
    // property, or one stored with another type, answers Error(tag). Never throws.
    virtual PropValue GetProp(quint32 tag) const = 0;
};

class IAttachment : public IMapiProp
{
public:
    // PR_ATTACH_DATA_BIN as a read stream at its start, opened read-only; size() is the
    // content's size. Throws MapiError when the attachment holds no binary content (an
    // embedded message, a reference), when the content cannot be read, or when it is larger
    // than ContentLimit() (refused before it is read whole). The stream does not depend on
    // the attachment or the message object staying alive.
    virtual std::unique_ptr<QIODevice> OpenDataStream() = 0;
};

using AttachmentPtr = std::shared_ptr<IAttachment>;

class IMessage : public IMapiProp
{
public:
    // GetRecipientTable + HrQueryAllRows: every recipient, in table order, with one cell per
    // column of `columns` (a missing one holds Error(column)). The columns a recipient
    // answers include PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_RECIPIENT_TYPE and PR_ROWID.
    // Throws MapiError when the table cannot be read.
    virtual RowSet RecipientRows(const PropTagArray &columns) = 0;
    // GetAttachmentTable + HrQueryAllRows: every attachment in table order; PR_ATTACH_NUM
    // is the number OpenAttach takes. Throws MapiError when the table cannot be read.
    virtual RowSet AttachmentRows(const PropTagArray &columns) = 0;
    // OpenAttach by PR_ATTACH_NUM. Throws MapiError when there is no such attachment or it
    // cannot be opened. The attachment keeps what it needs of the message alive, so it may
    // outlive this object (AttachList holds attachments of a message long gone).
    virtual AttachmentPtr OpenAttach(qint32 attachNum) = 0;
};

using MessagePtr = std::unique_ptr<IMessage>;

// ---- helpers for back-ends ----------------------------------------------------------------

// GetProp's matching rule over a flat list of values: the first value of `tag`'s id whose
// type is `tag`'s type, or any string type when `tag` is a string tag; Error(tag) otherwise.
PropValue FindProp(const QList<PropValue> &props, quint32 tag);
// One table row: FindProp for each column, in the columns' order.
Row SelectColumns(const QList<PropValue> &props, const PropTagArray &columns);
// Throws Exception, worded as EnsureReady() words it, when `backend` did not start:
// "Почтовый модуль не запущен" before Initialize, else "GMime: " / "libgsf: " + the reason.
void RequireBackend(Backend backend);

// ---- limits -----------------------------------------------------------------------------

// The largest mail, named stream or attachment content the layer reads: one upload's
// content (wire::maxUploadBytes()). Larger ones are refused by their size, before reading.
qint64 ContentLimit();
// Tests lower it; 0 or less puts the real limit back.
void SetContentLimitForTests(qint64 bytes);
// Bounds of what one mail may list; more is refused as a damaged mail.
inline constexpr int kMaxRecipients = 10000;
inline constexpr int kMaxAttachments = 2000;

// The user's text for a content above the limit; `what` names it ("Письмо «a.eml»").
QString TooBigText(const QString &what, qint64 size);

} // namespace mapi
