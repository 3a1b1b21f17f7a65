#pragma once
// The compound-file layer of the .msg reader: the storages of a .msg file and their property
// streams, parsed with every size and offset checked against the real stream sizes. Values
// are read on demand and bounded; nothing here knows the message interface (MsgReader maps
// it). libgsf must have been started (mapi::Initialize). Main thread only.

#include "mapi/Message.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>

#include <memory>

namespace mapi::msgfile {

// Property types as the property stream stores them.
enum : quint16 {
    kTypeI2 = 0x0002,
    kTypeLong = 0x0003,
    kTypeR4 = 0x0004,
    kTypeDouble = 0x0005,
    kTypeCurrency = 0x0006,
    kTypeAppTime = 0x0007,
    kTypeError = 0x000A,
    kTypeBoolean = 0x000B,
    kTypeObject = 0x000D,
    kTypeI8 = 0x0014,
    kTypeString8 = 0x001E,
    kTypeUnicode = 0x001F,
    kTypeSysTime = 0x0040,
    kTypeClsid = 0x0048,
    kTypeBinary = 0x0102,
    kTypeMultiValued = 0x1000,
};

// Bounds of what one file may make the reader hold; more is refused as a damaged mail.
struct Limits
{
    int maxRecipients = kMaxRecipients;
    int maxAttachments = kMaxAttachments;
    int maxProperties = 4096;           // entries of one property stream
    qint64 maxValueBytes = 64LL << 20;  // one value read whole (attachment content is streamed)
    qint64 maxTotalBytes = 512LL << 20; // property streams and distinct values read from one file
};

// One entry of a property stream.
struct Property
{
    quint32 tag = 0;   // id << 16 | type, as stored
    quint32 flags = 0;
    quint64 value = 0; // the eight value bytes of a fixed-size type, little-endian
    qint64 size = -1;  // the bytes a variable-size value holds (terminator not counted)
    quint16 id() const { return quint16(tag >> 16); }
    quint16 type() const { return quint16(tag & 0xFFFF); }
    bool isVariable() const { return size >= 0; }
};

// The message, one recipient or one attachment.
struct Object
{
    int storage = -1;     // index into the file's open storages
    quint32 number = 0;   // from the storage's name ("#0000000A" -> 10); 0 for the message
    bool embedded = false; // an attachment whose content is a storage (a message, an OLE object)
    QList<Property> properties;
    // The property of `tag`; a string tag also finds the property stored in the other string
    // type. nullptr when there is none.
    const Property *find(quint32 tag) const;
};

// The file's storages, parsed; the file stays open while the object (or a stream it handed
// out) lives.
class File : public std::enable_shared_from_this<File>
{
public:
    // Both throw MapiError with a Russian text when the input is not a readable .msg.
    static std::shared_ptr<File> fromBytes(const QByteArray &bytes, const Limits &limits = Limits());
    static std::shared_ptr<File> fromPath(const QString &path, const Limits &limits = Limits());
    ~File();
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    const Object &message() const;
    const QList<Object> &recipients() const;
    const QList<Object> &attachments() const;
    const Limits &limits() const;

    // The bytes of a variable-size property, terminator stripped; throws MapiError when the
    // stream cannot be read or the value is larger than the limits allow.
    QByteArray read(const Object &object, const Property &property);
    // The value as a read stream of property.size bytes, for attachment content; the caller
    // checks the size first. The stream keeps the file open.
    std::unique_ptr<QIODevice> openStream(const Object &object, const Property &property);

    // The code page of the message's 8-bit strings: its code-page property, else its internet
    // code page, else 1251; a code page that cannot be decoded counts as none.
    int codePage() const;
    // `bytes` decoded from the message's code page; a byte the page lacks becomes U+FFFD.
    QString decode8(const QByteArray &bytes) const;

    // The name of the property's stream, "__substg1.0_TTTTPPPP".
    static QString streamName(quint32 tag);
    // Whether a code page can be decoded here.
    static bool knownCodePage(int codePage);
    static QString decode8(const QByteArray &bytes, int codePage);

    struct Impl;

private:
    explicit File(std::unique_ptr<Impl> impl);
    static std::shared_ptr<File> open(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace mapi::msgfile
