// The GLib-based headers come before any Qt header: GIO has members named `signals`,
// which Qt defines as a keyword.
#include <gsf/gsf.h>

#include "mapi/MsgFile.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <cerrno>

namespace mapi::msgfile {

namespace {

// Each storage (the root, a recipient, an attachment) keeps its fixed-size values in this stream
// and each variable-size value in its own stream, named by streamName.
const char kPropertiesStream[] = "__properties_version1.0";
// Both prefixes are followed by eight hexadecimal digits; numberAfter reads the number, and
// children orders the storages by it.
const char kRecipientPrefix[] = "__recip_version1.0_#";
const char kAttachmentPrefix[] = "__attach_version1.0_#";
constexpr quint32 kTagAttachDataObject = 0x3701000D; // an embedded message's storage
// Read from the top message to choose the code page that decode8 applies to PT_STRING8 values; the
// message code page is tried before the internet one.
constexpr quint32 kTagMessageCodePage = 0x3FFD0003;
constexpr quint32 kTagInternetCodePage = 0x3FDE0003;
// Used when neither code-page property names a page that iconv can open.
constexpr int kDefaultCodePage = 1251;

// Header bytes before the first entry of a property stream.
constexpr qint64 kTopMessageHeader = 32;
// Recipient and attachment property streams have a shorter header than the top message's. Each
// entry after the header is kEntrySize bytes: a four-byte tag, four bytes of flags and an
// eight-byte value.
constexpr qint64 kChildHeader = 8;
constexpr qint64 kEntrySize = 16;

// Every structural failure becomes a MapiError, with MAPI_E_CORRUPT_DATA unless another code is
// given, and its text carries one fixed prefix in front of the reason.
[[noreturn]] void fail(const QString &reason, const QString &detail = QString(), qint32 code = MAPI_E_CORRUPT_DATA)
{
    throw MapiError(code, QStringLiteral("Письмо .msg не прочитано: ") + reason, detail);
}

[[noreturn]] void tooBig(const QString &reason)
{
    fail(reason, QString(), MAPI_E_TOO_BIG);
}

// Example: tag 0x0037001F prints as 0x0037001F, zero-padded to eight upper-case digits in the same
// form as the stream-name suffix.
QString tagText(quint32 tag)
{
    return QStringLiteral("0x") + QString::number(tag, 16).rightJustified(8, u'0').toUpper();
}

// Types whose whole value fits in the entry's eight-byte field; they are kept without opening any
// stream.
bool isFixedType(quint16 type)
{
    switch (type) {
    case kTypeI2:
    case kTypeLong:
    case kTypeR4:
    case kTypeDouble:
    case kTypeCurrency:
    case kTypeAppTime:
    case kTypeError:
    case kTypeBoolean:
    case kTypeI8:
    case kTypeSysTime:
        return true;
    default:
        return false;
    }
}

// Types whose entry holds only a size; their bytes live in a separate stream named by streamName.
bool isVariableType(quint16 type)
{
    return type == kTypeString8 || type == kTypeUnicode || type == kTypeBinary || type == kTypeClsid;
}

// A child count of -1 marks a plain stream, so only an infile that reports a count is taken as a
// storage.
bool isStorage(GsfInput *input)
{
    return GSF_IS_INFILE(input) && gsf_infile_num_children(GSF_INFILE(input)) >= 0;
}

// "__attach_version1.0_#0000000A" -> 10; -1 when the name is not of that form.
qint64 numberAfter(const QByteArray &name, const char *prefix)
{
    const QByteArray p(prefix);
    if (name.size() != p.size() + 8 || !name.startsWith(p))
        return -1;
    bool ok = false;
    // The length check has already fixed eight characters; toUInt rejects any that are not hex,
    // and eight hex digits always fit in uint.
    const uint n = name.mid(p.size()).toUInt(&ok, 16);
    return ok ? qint64(n) : -1;
}

// The iconv name of a Windows code page; empty when it has none that reads 8-bit text.
QByteArray iconvName(int codePage)
{
    // Most pages map by name. The ISO-8859 range maps by subtraction, so 28595 gives ISO-8859-5,
    // and any other page from 1 to 65535 falls back to CP plus its number, which knownCodePage
    // then tests against iconv.
    switch (codePage) {
    case 65001:
        return "UTF-8";
    case 20127:
        return "ASCII";
    case 20866:
        return "KOI8-R";
    case 21866:
        return "KOI8-U";
    case 10000:
        return "MACINTOSH";
    case 10007:
        return "MAC-CYRILLIC";
    case 932:
        return "CP932";
    case 936:
        return "GBK";
    case 950:
        return "BIG5";
    case 51932:
        return "EUC-JP";
    case 51949:
        return "EUC-KR";
    case 50220:
        return "ISO-2022-JP";
    case 54936:
        return "GB18030";
    case 1200: // UTF-16 and UTF-7 do not hold 8-bit strings
    case 1201:
    case 12000:
    case 12001:
    case 65000:
        return {};
    default:
        break;
    }
    if (codePage >= 28591 && codePage <= 28599)
        return "ISO-8859-" + QByteArray::number(codePage - 28590);
    // By the same subtraction, 28603 gives ISO-8859-13 and 28605 gives ISO-8859-15.
    if (codePage == 28603 || codePage == 28605)
        return "ISO-8859-" + QByteArray::number(codePage - 28590);
    if (codePage > 0 && codePage < 65536)
        return "CP" + QByteArray::number(codePage);
    return {};
}

// Children are indexed by name once, when the storage is added, so later lookups by name do not
// walk the storage.
struct Storage
{
    GsfInfile *infile = nullptr;
    QHash<QByteArray, int> children; // name -> index
};

} // namespace

// An exact tag match is answered at once. For a string tag, the last entry of the same id in
// either string type is kept as a fallback, so PR_SUBJECT_A finds a value stored as PT_UNICODE.
const Property *Object::find(quint32 tag) const
{
    const quint16 type = quint16(tag & 0xFFFF);
    const bool string = type == kTypeString8 || type == kTypeUnicode;
    const Property *other = nullptr;
    for (const Property &p : properties) {
        if (p.tag == tag)
            return &p;
        if (string && p.id() == quint16(tag >> 16) && (p.type() == kTypeString8 || p.type() == kTypeUnicode))
            other = &p;
    }
    return other;
}

// Owns every libgsf object the file opens, namely the source and one infile per storage, and
// releases them in the destructor. It also holds the byte budget that both parsing and later reads
// draw on.
struct File::Impl
{
    GsfInput *source = nullptr;
    // The memory source reads this buffer in place, so the buffer is kept here for as long as the
    // source lives.
    QByteArray bytes; // the memory a source of bytes reads
    Limits limits;
    std::vector<Storage> storages;
    Object message;
    QList<Object> recipients;
    QList<Object> attachments;
    // Bytes of property streams and values read so far; count checks this total against
    // limits.maxTotalBytes.
    qint64 totalRead = 0;
    QSet<quint64> counted; // storage << 32 | tag of each value read
    // Chosen in parse(); decode8 without an explicit page uses it.
    int codePage = kDefaultCodePage;

    ~Impl()
    {
        for (Storage &s : storages)
            g_object_unref(s.infile);
        if (source)
            g_object_unref(source);
    }

    // The bytes are added before the check, so the read that crosses maxTotalBytes is the one
    // refused.
    void count(qint64 bytes)
    {
        totalRead += bytes;
        if (totalRead > limits.maxTotalBytes)
            tooBig(QStringLiteral("в нём больше %1 байт свойств").arg(limits.maxTotalBytes));
    }

    // A storage's index is its position in storages; the root is 0 because open adds it first.
    // Children without a name stay out of the name index.
    int addStorage(GsfInfile *infile)
    {
        Storage s;
        s.infile = infile;
        const int n = gsf_infile_num_children(infile);
        for (int i = 0; i < n; ++i)
            if (const char *name = gsf_infile_name_by_index(infile, i))
                s.children.insert(QByteArray(name), i);
        storages.push_back(std::move(s));
        return int(storages.size()) - 1;
    }

    // The child of a storage by name; nullptr when there is none. A child that is listed but
    // does not open is a damaged file.
    GsfInput *child(int storage, const QByteArray &name)
    {
        // A reference into storages is valid here because nothing in this method adds a storage.
        const Storage &s = storages[size_t(storage)];
        const auto it = s.children.constFind(name);
        if (it == s.children.cend())
            return nullptr;
        GsfInput *input = gsf_infile_child_by_index(s.infile, it.value());
        if (!input)
            fail(QStringLiteral("поток %1 не открывается").arg(QString::fromLatin1(name)));
        return input;
    }

    // A short or failed read throws rather than answering fewer bytes.
    QByteArray readInput(GsfInput *input, qint64 size)
    {
        QByteArray out(size, Qt::Uninitialized);
        if (size > 0 && !gsf_input_read(input, size_t(size), reinterpret_cast<guint8 *>(out.data())))
            fail(QStringLiteral("поток %1 не читается").arg(QString::fromUtf8(gsf_input_name(input))));
        return out;
    }

    // Reads an object's property stream whole, after checking it against the entry and byte
    // limits, then keeps each usable entry. Fixed types are kept directly; variable types are kept
    // only when their value stream exists and its size agrees with the entry.
    void parseProperties(Object &object, qint64 headerSize)
    {
        GsfInput *stream = child(object.storage, kPropertiesStream);
        // A missing stream and a storage in its place both count as damage; a storage found there
        // is released before the throw.
        if (!stream || isStorage(stream)) {
            if (stream)
                g_object_unref(stream);
            fail(QStringLiteral("нет потока свойств"));
        }
        const qint64 size = gsf_input_size(stream);
        QByteArray data;
        // Any throw between here and the end of the read releases the stream before passing on.
        try {
            if (size < headerSize)
                fail(QStringLiteral("поток свойств короче своего заголовка"));
            // Some writers leave a few bytes after the last entry; other readers ignore them.
            if ((size - headerSize) / kEntrySize > limits.maxProperties)
                tooBig(QStringLiteral("в потоке свойств больше %1 записей").arg(limits.maxProperties));
            // The whole stream counts toward the total, header and any trailing bytes included.
            count(size);
            data = readInput(stream, size);
        } catch (...) {
            g_object_unref(stream);
            throw;
        }
        g_object_unref(stream);

        const uchar *p = reinterpret_cast<const uchar *>(data.constData());
        QSet<quint32> seen;
        // The loop stops at the last complete entry. Example: with a 32-byte header and a 70-byte
        // stream, entries are read at 32 and 48, and the 6 bytes after 64 are ignored.
        for (qint64 at = headerSize; at + kEntrySize <= size; at += kEntrySize) {
            Property prop;
            prop.tag = qFromLittleEndian<quint32>(p + at);
            prop.flags = qFromLittleEndian<quint32>(p + at + 4);
            prop.value = qFromLittleEndian<quint64>(p + at + 8);
            const quint16 type = prop.type();
            if (prop.tag == kTagAttachDataObject)
                continue; // the storage itself marks an embedded message
            if (type & kTypeMultiValued)
                continue; // no caller reads one
            if (seen.contains(prop.tag))
                continue; // the first entry of a tag counts
            seen.insert(prop.tag);
            if (isFixedType(type)) {
                object.properties.append(prop);
                continue;
            }
            if (!isVariableType(type))
                continue;
            // The value stream is opened here only to check its kind and size; its bytes are read
            // later by read() or openStream().
            const QByteArray name = streamName(prop.tag).toLatin1();
            GsfInput *value = child(object.storage, name);
            if (!value)
                continue; // a value without its stream reads as missing
            const bool storage = isStorage(value);
            const qint64 streamSize = gsf_input_size(value);
            g_object_unref(value);
            if (storage)
                fail(QStringLiteral("свойство %1 не поток").arg(tagText(prop.tag)));
            // For a variable type, the low 32 bits of the entry's value field hold the value's
            // size.
            const qint64 declared = qint64(quint32(prop.value));
            // The declared size of a string counts its terminator, which the stream may lack.
            const qint64 terminator = type == kTypeUnicode ? 2 : type == kTypeString8 ? 1 : 0;
            // Example: a PT_UNICODE value declared as 10 bytes over an 8-byte stream passes (8 +
            // 2), and its size becomes 8.
            if (declared > streamSize + terminator)
                fail(QStringLiteral("размер свойства %1 (%2 байт) больше его потока (%3 байт)")
                         .arg(tagText(prop.tag))
                         .arg(declared)
                         .arg(streamSize));
            prop.size = std::min(declared, streamSize);
            object.properties.append(prop);
        }
    }

    // The storages of the root named prefix + eight hex digits, in the order of their numbers.
    QList<Object> children(const char *prefix, int limit, const QString &what)
    {
        QList<std::pair<quint32, int>> found; // number, child index
        // Storages are added below: keep no reference into the list.
        const QHash<QByteArray, int> rootChildren = storages.front().children;
        GsfInfile *const rootInfile = storages.front().infile;
        for (auto it = rootChildren.cbegin(); it != rootChildren.cend(); ++it) {
            const qint64 number = numberAfter(it.key(), prefix);
            if (number < 0)
                continue;
            // The limit counts matching names before duplicates are dropped, so more names than
            // the limit throws even when some of them repeat a number.
            if (found.size() >= limit)
                tooBig(QStringLiteral("в нём больше %1 %2").arg(limit).arg(what));
            found.append({quint32(number), it.value()});
        }
        // Pairs sort by number and then by child index, which puts duplicates next to each other;
        // the check below keeps the first of each.
        std::sort(found.begin(), found.end());
        QList<Object> out;
        for (const auto &[number, index] : found) {
            if (!out.isEmpty() && out.back().number == number)
                continue;
            GsfInput *input = gsf_infile_child_by_index(rootInfile, index);
            if (!input)
                fail(QStringLiteral("хранилище %1 не открывается")
                         .arg(QString::fromUtf8(gsf_infile_name_by_index(rootInfile, index))));
            // A child of that name that is a stream rather than a storage is skipped.
            if (!isStorage(input)) {
                g_object_unref(input);
                continue;
            }
            Object object;
            object.number = number;
            // The infile's reference passes to storages, and ~Impl releases it.
            object.storage = addStorage(GSF_INFILE(input));
            out.append(std::move(object));
        }
        return out;
    }

    // The root's properties are read first, then the recipients and then the attachments, each in
    // number order. The code page is chosen last, from the parsed message properties.
    void parse()
    {
        message.storage = 0;
        parseProperties(message, kTopMessageHeader);
        recipients = children(kRecipientPrefix, limits.maxRecipients, QStringLiteral("получателей"));
        for (Object &r : recipients)
            parseProperties(r, kChildHeader);
        attachments = children(kAttachmentPrefix, limits.maxAttachments, QStringLiteral("вложений"));
        for (Object &a : attachments) {
            parseProperties(a, kChildHeader);
            // An attachment is marked embedded when its data-object stream name refers to a
            // storage; parseProperties has already dropped that entry from its properties.
            if (GsfInput *object = child(a.storage, streamName(kTagAttachDataObject).toLatin1())) {
                a.embedded = isStorage(object);
                g_object_unref(object);
            }
        }
        codePage = kDefaultCodePage;
        for (const quint32 tag : {kTagMessageCodePage, kTagInternetCodePage}) {
            const Property *p = message.find(tag);
            // A page iconv cannot open is passed over, so the next property, or else the default,
            // is used.
            if (p && knownCodePage(int(quint32(p->value)))) {
                codePage = int(quint32(p->value));
                break;
            }
        }
    }
};

namespace {

// A value's stream as a read-only device; it keeps the file open.
class ValueDevice : public QIODevice
{
public:
    // The device takes over the reference to `input`, and the shared File keeps the storages
    // behind it open for as long as the device lives.
    ValueDevice(std::shared_ptr<File> file, GsfInput *input, qint64 size)
        : m_file(std::move(file)), m_input(input), m_size(size)
    {
        setOpenMode(QIODevice::ReadOnly);
    }
    ~ValueDevice() override { g_object_unref(m_input); }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // Each read seeks to pos() first, so the device allows random access, and it never reads
        // past m_size even when the stream is longer.
        const qint64 n = std::min(maxSize, m_size - pos());
        if (n <= 0)
            return 0;
        // gsf_input_seek answers TRUE on failure.
        if (gsf_input_seek(m_input, pos(), G_SEEK_SET))
            return -1;
        if (!gsf_input_read(m_input, size_t(n), reinterpret_cast<guint8 *>(data)))
            return -1;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    std::shared_ptr<File> m_file;
    GsfInput *m_input;
    qint64 m_size;
};

} // namespace

// The root infile becomes storage 0 before parse, which relies on that index. A source that is not
// a compound file fails here, with the library's message as the detail.
std::shared_ptr<File> File::open(std::unique_ptr<Impl> impl)
{
    GError *error = nullptr;
    GsfInfile *root = gsf_infile_msole_new(impl->source, &error);
    if (!root) {
        const QString detail = error ? QString::fromUtf8(error->message) : QString();
        if (error)
            g_error_free(error);
        fail(QStringLiteral("это не файл письма Outlook"), detail);
    }
    impl->addStorage(root);
    impl->parse();
    // Held by shared_ptr so that openStream can give each device a shared reference through
    // shared_from_this.
    return std::shared_ptr<File>(new File(std::move(impl)));
}

File::File(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

File::~File() = default;

std::shared_ptr<File> File::fromBytes(const QByteArray &bytes, const Limits &limits)
{
    auto impl = std::make_unique<Impl>();
    impl->limits = limits;
    impl->bytes = bytes;
    // FALSE leaves the buffer to impl->bytes, which lives as long as the source does.
    impl->source = gsf_input_memory_new(reinterpret_cast<const guint8 *>(impl->bytes.constData()),
                                        gsf_off_t(impl->bytes.size()), FALSE);
    if (!impl->source)
        fail(QStringLiteral("это не файл письма Outlook"));
    return open(std::move(impl));
}

std::shared_ptr<File> File::fromPath(const QString &path, const Limits &limits)
{
    auto impl = std::make_unique<Impl>();
    impl->limits = limits;
    GError *error = nullptr;
    // This failure uses MAPI_E_NOT_FOUND instead of corrupt data, because the file itself could
    // not be opened.
    impl->source = gsf_input_stdio_new(QFile::encodeName(path).constData(), &error);
    if (!impl->source) {
        const QString detail = error ? QString::fromUtf8(error->message) : QString();
        if (error)
            g_error_free(error);
        throw MapiError(MAPI_E_NOT_FOUND, QStringLiteral("Не удалось открыть файл письма \"%1\"").arg(path), detail);
    }
    return open(std::move(impl));
}

const Object &File::message() const
{
    return d->message;
}

const QList<Object> &File::recipients() const
{
    return d->recipients;
}

const QList<Object> &File::attachments() const
{
    return d->attachments;
}

const Limits &File::limits() const
{
    return d->limits;
}

// Answers empty for a fixed-type property or for a storage index out of range. The per-value limit
// is checked before any bytes are read, and each value counts toward the total only once per
// storage and tag.
QByteArray File::read(const Object &object, const Property &property)
{
    if (!property.isVariable() || object.storage < 0 || size_t(object.storage) >= d->storages.size())
        return {};
    if (property.size > d->limits.maxValueBytes)
        tooBig(QStringLiteral("свойство %1 больше %2 байт").arg(tagText(property.tag)).arg(d->limits.maxValueBytes));
    // A value read again is not counted again.
    const quint64 key = (quint64(quint32(object.storage)) << 32) | property.tag;
    if (!d->counted.contains(key)) {
        d->count(property.size);
        d->counted.insert(key);
    }
    GsfInput *input = d->child(object.storage, streamName(property.tag).toLatin1());
    if (!input)
        fail(QStringLiteral("нет потока свойства %1").arg(tagText(property.tag)));
    QByteArray out;
    try {
        if (gsf_input_size(input) < property.size)
            fail(QStringLiteral("поток свойства %1 короче своего размера").arg(tagText(property.tag)));
        out = d->readInput(input, property.size);
    } catch (...) {
        g_object_unref(input);
        throw;
    }
    g_object_unref(input);
    if (property.type() == kTypeUnicode) {
        // An odd trailing byte is dropped so the bytes stay whole UTF-16 units, then trailing zero
        // units are removed. Example: 'A',0,0,0,0 becomes 'A',0.
        out.truncate(out.size() & ~qsizetype(1));
        while (out.size() >= 2 && out.at(out.size() - 1) == 0 && out.at(out.size() - 2) == 0)
            out.chop(2);
    } else if (property.type() == kTypeString8) {
        // Every trailing zero byte is removed, not just one terminator.
        while (out.endsWith('\0'))
            out.chop(1);
    }
    return out;
}

// The device returned here reads at most property.size bytes, and this path adds nothing to the
// read total.
std::unique_ptr<QIODevice> File::openStream(const Object &object, const Property &property)
{
    if (!property.isVariable() || object.storage < 0 || size_t(object.storage) >= d->storages.size())
        fail(QStringLiteral("свойство %1 не поток").arg(tagText(property.tag)));
    GsfInput *input = d->child(object.storage, streamName(property.tag).toLatin1());
    if (!input)
        fail(QStringLiteral("нет потока свойства %1").arg(tagText(property.tag)));
    // The stream is released before the throw; on success the device takes over the reference.
    if (gsf_input_size(input) < property.size) {
        g_object_unref(input);
        fail(QStringLiteral("поток свойства %1 короче своего размера").arg(tagText(property.tag)));
    }
    return std::make_unique<ValueDevice>(shared_from_this(), input, property.size);
}

int File::codePage() const
{
    return d->codePage;
}

QString File::decode8(const QByteArray &bytes) const
{
    return decode8(bytes, d->codePage);
}

// Example: tag 0x0037001F gives __substg1.0_0037001F.
QString File::streamName(quint32 tag)
{
    return QStringLiteral("__substg1.0_") + QString::number(tag, 16).rightJustified(8, u'0').toUpper();
}

// Opens and then closes a converter, only to learn whether iconv supports the page.
bool File::knownCodePage(int codePage)
{
    const QByteArray name = iconvName(codePage);
    if (name.isEmpty())
        return false;
    GIConv cd = g_iconv_open("UTF-8", name.constData());
    if (cd == reinterpret_cast<GIConv>(-1))
        return false;
    g_iconv_close(cd);
    return true;
}

// Without an iconv name or a converter the bytes are read as Latin-1, so each byte still becomes
// exactly one character.
QString File::decode8(const QByteArray &bytes, int codePage)
{
    if (bytes.isEmpty())
        return {};
    const QByteArray name = iconvName(codePage);
    GIConv cd = name.isEmpty() ? reinterpret_cast<GIConv>(-1) : g_iconv_open("UTF-8", name.constData());
    if (cd == reinterpret_cast<GIConv>(-1))
        return QString::fromLatin1(bytes);
    // Up to four UTF-8 bytes a character; a byte the page lacks becomes U+FFFD and is skipped.
    QByteArray out(bytes.size() * 4 + 16, Qt::Uninitialized);
    gchar *in = const_cast<gchar *>(bytes.constData());
    gsize inLeft = gsize(bytes.size());
    gchar *to = out.data();
    gsize toLeft = gsize(out.size());
    static const char kReplacement[] = "\xEF\xBF\xBD";
    while (inLeft > 0) {
        // Any answer other than -1 means the rest of the input was converted.
        if (g_iconv(cd, &in, &inLeft, &to, &toLeft) != gsize(-1))
            break;
        // E2BIG, or too little room left for a replacement, stops the conversion and keeps what is
        // already done.
        if (errno == E2BIG || toLeft < 3)
            break;
        std::copy(kReplacement, kReplacement + 3, to);
        to += 3;
        toLeft -= 3;
        if (errno == EINVAL) // a sequence cut at the end
            break;
        // Skips the one byte that failed and resets the converter's shift state before going on.
        ++in;
        --inLeft;
        g_iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    g_iconv(cd, nullptr, nullptr, &to, &toLeft); // flush a stateful code page
    g_iconv_close(cd);
    // Keeps only the bytes that were written.
    out.truncate(to - out.data());
    return QString::fromUtf8(out);
}

} // namespace mapi::msgfile
