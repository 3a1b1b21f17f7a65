// The GLib-based headers come before any Qt header: GIO has members named `signals`,
// which Qt defines as a keyword.
#include <gmime/gmime.h>

#include "mapi/EmlReader.h"
#include "mapi/EncodedWords.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstring>

namespace mapi {

namespace {

const QString kDamaged = QStringLiteral("Письмо не читается: ");

// The parsed mail and the options its headers were decoded with; attachments share it, so
// an attachment stays readable after its message object is gone.
struct EmlDocument
{
    GMimeParserOptions *options = nullptr;
    GMimeMessage *message = nullptr;
    ~EmlDocument()
    {
        if (message)
            g_object_unref(message);
        if (options)
            g_mime_parser_options_free(options);
    }
};
using DocumentPtr = std::shared_ptr<EmlDocument>;

QString fromUtf8(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// A GDateTime (with its offset) as the file time of its UTC instant.
quint64 fileTimeOf(GDateTime *date)
{
    if (!date)
        return 0;
    const gint64 seconds = g_date_time_to_unix(date);
    constexpr gint64 kEpochSeconds = gint64(kFileTimeUnixEpoch / 10000000);
    if (seconds < -kEpochSeconds || seconds > gint64(253402300799)) // 9999-12-31 23:59:59
        return 0;
    return quint64(seconds + kEpochSeconds) * 10000000;
}

// The date of the topmost "Received" header: the text after its last ';'.
quint64 receivedTime(GMimeMessage *message)
{
    GMimeHeaderList *headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    const int count = g_mime_header_list_get_count(headers);
    for (int i = 0; i < count; ++i) {
        GMimeHeader *header = g_mime_header_list_get_header_at(headers, i);
        if (g_ascii_strcasecmp(g_mime_header_get_name(header), "Received") != 0)
            continue;
        const char *raw = g_mime_header_get_raw_value(header);
        const char *semicolon = raw ? std::strrchr(raw, ';') : nullptr;
        if (!semicolon)
            return 0;
        char *unfolded = g_mime_utils_header_unfold(semicolon + 1);
        GDateTime *date = g_mime_utils_header_decode_date(unfolded);
        g_free(unfolded);
        const quint64 time = fileTimeOf(date);
        if (date)
            g_date_time_unref(date);
        return time;
    }
    return 0;
}

// The raw value of the last header of that name: the one GMime itself goes by.
const char *rawHeader(GMimeObject *object, const char *name)
{
    GMimeHeaderList *headers = g_mime_object_get_header_list(object);
    for (int i = g_mime_header_list_get_count(headers) - 1; i >= 0; --i) {
        GMimeHeader *header = g_mime_header_list_get_header_at(headers, i);
        if (g_ascii_strcasecmp(g_mime_header_get_name(header), name) == 0)
            return g_mime_header_get_raw_value(header);
    }
    return nullptr;
}

// An unfolded header text, decoded by GMime once the adjacent encoded words are joined:
// GMime's own joining loses everything after a word that ends in base64 padding.
QString decodeText(GMimeParserOptions *options, const QByteArray &unfolded)
{
    const QByteArray joined = eml::JoinEncodedWords(unfolded);
    char *decoded = g_mime_utils_header_decode_text(options, joined.constData());
    const QString text = fromUtf8(decoded);
    g_free(decoded);
    return text;
}

QByteArray unfold(const char *raw)
{
    char *unfolded = g_mime_utils_header_unfold(raw);
    const QByteArray text(unfolded);
    g_free(unfolded);
    return text;
}

QString headerText(GMimeParserOptions *options, GMimeObject *object, const char *name)
{
    const char *raw = rawHeader(object, name);
    return raw ? decodeText(options, unfold(raw)) : QString();
}

struct Mailbox
{
    QString name;
    QString address;
};

// The mailboxes of a list in order, the members of groups in their place.
void collectMailboxes(InternetAddressList *list, QList<Mailbox> &out, int depth = 0)
{
    if (!list || depth > 2)
        return;
    const int count = internet_address_list_length(list);
    for (int i = 0; i < count && out.size() <= kMaxRecipients; ++i) {
        InternetAddress *address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            collectMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out, depth + 1);
        } else if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            out.append({fromUtf8(internet_address_get_name(address)),
                        fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)))});
        }
    }
}

// The mailboxes of every header of that name, in order (as GMime joins them), with the
// names decoded after their encoded words are joined.
void collectMailboxes(GMimeParserOptions *options, GMimeObject *object, const char *name, QList<Mailbox> &out)
{
    GMimeHeaderList *headers = g_mime_object_get_header_list(object);
    const int count = g_mime_header_list_get_count(headers);
    for (int i = 0; i < count && out.size() <= kMaxRecipients; ++i) {
        GMimeHeader *header = g_mime_header_list_get_header_at(headers, i);
        const char *raw = g_mime_header_get_raw_value(header);
        if (!raw || g_ascii_strcasecmp(g_mime_header_get_name(header), name) != 0)
            continue;
        const QByteArray joined = eml::JoinEncodedWords(unfold(raw));
        InternetAddressList *list = internet_address_list_parse(options, joined.constData());
        if (list) {
            collectMailboxes(list, out);
            g_object_unref(list);
        }
    }
}

// A parameter of a Content-* header, RFC 2231 sections joined and RFC 2047 decoded.
QString parameterText(GMimeParserOptions *options, GMimeObject *object, const char *header, const char *name)
{
    const char *raw = rawHeader(object, header);
    if (!raw)
        return QString();
    QByteArray value;
    QByteArray charset;
    if (!eml::ParameterValue(unfold(raw), name, value, charset))
        return QString();
    static const QRegularExpression kCharsetName(QStringLiteral("^[A-Za-z0-9._:+-]{1,64}$"));
    if (kCharsetName.match(QString::fromLatin1(charset)).hasMatch()) {
        // GMime converts the charset (and knows what to do with one it lacks) when the bytes
        // are handed over as one encoded word; the text may hold encoded words of its own.
        value = decodeText(options, "=?" + charset + "?B?" + value.toBase64() + "?=").toUtf8();
    }
    return decodeText(options, value);
}

// The "filename" parameter of Content-Disposition, else the "name" of Content-Type.
QString fileNameOf(GMimeParserOptions *options, GMimeObject *object)
{
    const QString name = parameterText(options, object, "Content-Disposition", "filename");
    return name.isEmpty() ? parameterText(options, object, "Content-Type", "name") : name;
}

QString mimeTypeOf(GMimeObject *object)
{
    GMimeContentType *type = g_mime_object_get_content_type(object);
    if (!type)
        return QString();
    char *text = g_mime_content_type_get_mime_type(type);
    const QString result = fromUtf8(text);
    g_free(text);
    return result;
}

bool isAttachmentDisposition(GMimeObject *object)
{
    GMimeContentDisposition *disposition = g_mime_object_get_content_disposition(object);
    return disposition && g_mime_content_disposition_is_attachment(disposition);
}

class EmlAttachment : public IAttachment
{
public:
    EmlAttachment(DocumentPtr document, GMimeObject *part, QList<PropValue> props)
        : m_document(std::move(document)), m_part(part), m_props(std::move(props))
    {
    }

    PropValue GetProp(quint32 tag) const override { return FindProp(m_props, tag); }

    std::unique_ptr<QIODevice> OpenDataStream() override
    {
        if (!GMIME_IS_PART(m_part))
            throw MapiError(MAPI_E_NO_SUPPORT, QStringLiteral("Вложение не является файлом"));
        GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(m_part));
        auto buffer = std::make_unique<QBuffer>();
        if (content && g_mime_data_wrapper_get_encoding(content) == GMIME_CONTENT_ENCODING_BASE64) {
            // Decoded here: GMime's decoder drops the bytes of a last group cut short.
            buffer->setData(decodeBase64(g_mime_data_wrapper_get_stream(content)));
        } else if (content) {
            GMimeStream *sink = g_mime_stream_mem_new();
            const ssize_t written = g_mime_data_wrapper_write_to_stream(content, sink);
            GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink));
            QByteArray data;
            if (written >= 0 && bytes && qint64(bytes->len) <= ContentLimit())
                data = QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
            const qint64 size = bytes ? qint64(bytes->len) : 0;
            g_object_unref(sink);
            if (written < 0)
                throw MapiError(MAPI_E_CORRUPT_DATA, QStringLiteral("Содержимое вложения не раскодировано"));
            if (size > ContentLimit())
                throw MapiError(MAPI_E_TOO_BIG, TooBigText(QStringLiteral("Вложение"), size));
            buffer->setData(data);
        }
        buffer->open(QIODevice::ReadOnly);
        return buffer;
    }

private:
    static QByteArray decodeBase64(GMimeStream *encoded)
    {
        if (!encoded || g_mime_stream_reset(encoded) < 0)
            throw MapiError(MAPI_E_CORRUPT_DATA, QStringLiteral("Содержимое вложения не раскодировано"));
        GMimeStream *sink = g_mime_stream_mem_new();
        const gint64 written = g_mime_stream_write_to_stream(encoded, sink);
        GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink));
        QByteArray data;
        if (written >= 0 && bytes)
            data = eml::DecodeBase64Loose(
                QByteArrayView(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len)));
        g_object_unref(sink);
        if (written < 0)
            throw MapiError(MAPI_E_CORRUPT_DATA, QStringLiteral("Содержимое вложения не раскодировано"));
        if (data.size() > ContentLimit())
            throw MapiError(MAPI_E_TOO_BIG, TooBigText(QStringLiteral("Вложение"), data.size()));
        return data;
    }

    DocumentPtr m_document;
    GMimeObject *m_part; // alive as long as m_document
    QList<PropValue> m_props;
};

struct AttachmentSlot
{
    GMimeObject *part = nullptr;
    QList<PropValue> props;
};

class EmlMessage : public IMessage
{
public:
    explicit EmlMessage(DocumentPtr document) : m_document(std::move(document)) { read(); }

    PropValue GetProp(quint32 tag) const override { return FindProp(m_props, tag); }

    RowSet RecipientRows(const PropTagArray &columns) override
    {
        RowSet rows;
        for (const QList<PropValue> &recipient : std::as_const(m_recipients))
            rows.append(SelectColumns(recipient, columns));
        return rows;
    }

    RowSet AttachmentRows(const PropTagArray &columns) override
    {
        RowSet rows;
        for (const AttachmentSlot &slot : std::as_const(m_attachments))
            rows.append(SelectColumns(slot.props, columns));
        return rows;
    }

    AttachmentPtr OpenAttach(qint32 attachNum) override
    {
        if (attachNum < 0 || attachNum >= m_attachments.size())
            throw MapiError(MAPI_E_NOT_FOUND, QStringLiteral("В письме нет вложения %1").arg(attachNum));
        const AttachmentSlot &slot = m_attachments.at(attachNum);
        return std::make_shared<EmlAttachment>(m_document, slot.part, slot.props);
    }

private:
    void read();
    void readAddresses();
    void readParts();
    void addAttachment(GMimeObject *part);

    DocumentPtr m_document;
    QList<PropValue> m_props;
    QList<QList<PropValue>> m_recipients;
    QList<AttachmentSlot> m_attachments;
};

void EmlMessage::read()
{
    GMimeMessage *message = m_document->message;
    m_props.append(PropValue::Text(PR_MESSAGE_CLASS_W, QStringLiteral("IPM.Note")));
    if (rawHeader(GMIME_OBJECT(message), "Subject"))
        m_props.append(PropValue::Text(PR_SUBJECT_W, headerText(m_document->options, GMIME_OBJECT(message), "Subject")));
    if (const char *id = g_mime_message_get_message_id(message))
        m_props.append(PropValue::Text(PR_INTERNET_MESSAGE_ID_W, QStringLiteral("<%1>").arg(QString::fromUtf8(id))));

    const quint64 sent = fileTimeOf(g_mime_message_get_date(message));
    if (sent)
        m_props.append(PropValue::Time(PR_CLIENT_SUBMIT_TIME, sent));
    const quint64 received = receivedTime(message);
    if (received || sent)
        m_props.append(PropValue::Time(PR_MESSAGE_DELIVERY_TIME, received ? received : sent));

    readAddresses();
    readParts();
}

void EmlMessage::readAddresses()
{
    GMimeObject *message = GMIME_OBJECT(m_document->message);
    GMimeParserOptions *options = m_document->options;
    QList<Mailbox> from;
    collectMailboxes(options, message, "From", from);
    if (from.isEmpty())
        collectMailboxes(options, message, "Sender", from);
    if (!from.isEmpty()) {
        const Mailbox &sender = from.first();
        const QString name = sender.name.isEmpty() ? sender.address : sender.name;
        m_props.append(PropValue::Text(PR_SENDER_EMAIL_ADDRESS_W, sender.address));
        m_props.append(PropValue::Text(PR_SENDER_NAME_W, name));
        m_props.append(PropValue::Text(PR_SENDER_ADDRTYPE_W, QStringLiteral("SMTP")));
        m_props.append(PropValue::Text(PR_SENT_REPRESENTING_EMAIL_ADDRESS_W, sender.address));
        m_props.append(PropValue::Text(PR_SENT_REPRESENTING_NAME_W, name));
    }

    const struct
    {
        const char *header;
        qint32 type;
        quint32 displayTag;
    } kinds[] = {{"To", MAPI_TO, PR_DISPLAY_TO_W}, {"Cc", MAPI_CC, PR_DISPLAY_CC_W}, {"Bcc", MAPI_BCC, PR_DISPLAY_BCC_W}};
    for (const auto &kind : kinds) {
        QList<Mailbox> boxes;
        collectMailboxes(options, message, kind.header, boxes);
        QStringList names;
        for (const Mailbox &box : std::as_const(boxes)) {
            if (m_recipients.size() >= kMaxRecipients)
                throw MapiError(MAPI_E_CORRUPT_DATA, kDamaged + QStringLiteral("слишком много получателей"));
            // A mailbox without a name is shown by its address, as mail programs show it.
            const QString name = box.name.isEmpty() ? box.address : box.name;
            names << name;
            m_recipients.append({PropValue::Long(PR_ROWID, qint32(m_recipients.size())),
                                 PropValue::Long(PR_RECIPIENT_TYPE, kind.type),
                                 PropValue::Text(PR_DISPLAY_NAME_W, name),
                                 PropValue::Text(PR_EMAIL_ADDRESS_W, box.address),
                                 PropValue::Text(PR_ADDRTYPE_W, QStringLiteral("SMTP")),
                                 PropValue::Text(PR_SMTP_ADDRESS_W, box.address)});
        }
        m_props.append(PropValue::Text(kind.displayTag, names.join(QStringLiteral("; "))));
    }
}

// Walks the part tree without recursion (a hostile mail may nest deeply): every leaf part
// with an attachment disposition or a file name is an attachment, and so is every embedded
// message, which is not entered.
void EmlMessage::readParts()
{
    GMimeObject *top = g_mime_message_get_mime_part(m_document->message);
    if (!top)
        return;
    QList<GMimeObject *> stack{top};
    while (!stack.isEmpty()) {
        GMimeObject *object = stack.takeLast();
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart *multipart = GMIME_MULTIPART(object);
            // Children go on the stack last-first so that they come off in document order.
            for (int i = g_mime_multipart_get_count(multipart) - 1; i >= 0; --i)
                stack.append(g_mime_multipart_get_part(multipart, i));
        } else if (GMIME_IS_MESSAGE_PART(object)) {
            addAttachment(object);
        } else if (GMIME_IS_PART(object) && object != top) {
            if (isAttachmentDisposition(object) || !fileNameOf(m_document->options, object).isEmpty())
                addAttachment(object);
        } else if (GMIME_IS_PART(object) && object == top) {
            // A mail that is nothing but a file ("Content-Disposition: attachment" on the
            // whole message) still carries that file; a plain body never counts.
            if (isAttachmentDisposition(object) || (!GMIME_IS_TEXT_PART(object) && !fileNameOf(m_document->options, object).isEmpty()))
                addAttachment(object);
        }
    }
}

void EmlMessage::addAttachment(GMimeObject *part)
{
    if (m_attachments.size() >= kMaxAttachments)
        throw MapiError(MAPI_E_CORRUPT_DATA, kDamaged + QStringLiteral("слишком много вложений"));
    const qint32 number = qint32(m_attachments.size());
    const bool embedded = GMIME_IS_MESSAGE_PART(part);
    QList<PropValue> props{PropValue::Long(PR_ATTACH_NUM, number),
                           PropValue::Long(PR_ATTACH_METHOD, embedded ? ATTACH_EMBEDDED_MSG : ATTACH_BY_VALUE),
                           PropValue::Long(PR_RENDERING_POSITION, -1)};
    QString name = fileNameOf(m_document->options, part);
    if (embedded && name.isEmpty()) {
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
        const QString subject = inner ? headerText(m_document->options, GMIME_OBJECT(inner), "Subject") : QString();
        if (!subject.isEmpty())
            props.append(PropValue::Text(PR_DISPLAY_NAME_W, subject));
    }
    if (!name.isEmpty()) {
        props.append(PropValue::Text(PR_ATTACH_LONG_FILENAME_W, name));
        props.append(PropValue::Text(PR_DISPLAY_NAME_W, name));
        const int dot = name.lastIndexOf(u'.');
        if (dot > 0)
            props.append(PropValue::Text(PR_ATTACH_EXTENSION_W, name.mid(dot)));
    }
    const QString mimeType = mimeTypeOf(part);
    if (!mimeType.isEmpty())
        props.append(PropValue::Text(PR_ATTACH_MIME_TAG_W, mimeType));
    if (const char *cid = g_mime_object_get_content_id(part))
        props.append(PropValue::Text(PR_ATTACH_CONTENT_ID_W, QString::fromUtf8(cid)));
    m_attachments.append({part, props});
}

// A parse that found none of a mail's headers read something else.
bool looksLikeMail(GMimeMessage *message)
{
    static const char *const kHeaders[] = {"From", "Sender", "To", "Cc", "Bcc", "Subject", "Date",
                                           "Received", "Message-ID", "MIME-Version", "Return-Path",
                                           "Reply-To", "Content-Type"};
    GMimeHeaderList *headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    for (const char *name : kHeaders) {
        if (g_mime_header_list_contains(headers, name))
            return true;
    }
    // A part's headers alone (GMime keeps them on the part) make a mail without envelope.
    GMimeObject *top = g_mime_message_get_mime_part(message);
    GMimeHeaderList *partHeaders = top ? g_mime_object_get_header_list(top) : nullptr;
    const int count = partHeaders ? g_mime_header_list_get_count(partHeaders) : 0;
    for (int i = 0; i < count; ++i) {
        const char *name = g_mime_header_get_name(g_mime_header_list_get_header_at(partHeaders, i));
        if (name && g_ascii_strncasecmp(name, "Content-", 8) == 0)
            return true;
    }
    return false;
}

// Blank and white-space-only lines before the first header are skipped, and so is the white
// space a first header line starts with: mail programs that save such files read them whole.
QByteArrayView withoutLeadingBlanks(QByteArrayView bytes)
{
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = start;
        while (end < bytes.size() && (bytes[end] == ' ' || bytes[end] == '\t' || bytes[end] == '\r'))
            ++end;
        if (end < bytes.size() && bytes[end] != '\n')
            return bytes.sliced(end); // the first header, its indent dropped
        start = end + 1;
    }
    return bytes.sliced(bytes.size());
}

} // namespace

MessagePtr OpenEmlBytes(const QByteArray &bytes)
{
    RequireBackend(Backend::GMime);
    if (bytes.size() > ContentLimit())
        throw MapiError(MAPI_E_TOO_BIG, TooBigText(QStringLiteral("Письмо"), bytes.size()));
    if (bytes.trimmed().isEmpty())
        throw MapiError(MAPI_E_CORRUPT_DATA, kDamaged + QStringLiteral("оно пустое"));

    auto document = std::make_shared<EmlDocument>();
    document->options = g_mime_parser_options_new();
    // Raw 8-bit header text that is not UTF-8 is Windows-1251 in the mails read here.
    static const char *kCharsets[] = {"utf-8", "windows-1251", nullptr};
    g_mime_parser_options_set_fallback_charsets(document->options, kCharsets);
    g_mime_parser_options_set_rfc2047_compliance_mode(document->options, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_parameter_compliance_mode(document->options, GMIME_RFC_COMPLIANCE_LOOSE);
    g_mime_parser_options_set_address_compliance_mode(document->options, GMIME_RFC_COMPLIANCE_LOOSE);

    // The parsed parts keep copies of what they hold (no persistent stream), so nothing of
    // the message depends on these bytes once it is built.
    const QByteArrayView text = withoutLeadingBlanks(bytes);
    GByteArray *array = g_byte_array_new();
    g_byte_array_append(array, reinterpret_cast<const guint8 *>(text.data()), guint(text.size()));
    GMimeStream *stream = g_mime_stream_mem_new_with_byte_array(array); // takes the array
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    g_mime_parser_set_persist_stream(parser, FALSE);
    document->message = g_mime_parser_construct_message(parser, document->options);
    g_object_unref(parser);
    g_object_unref(stream);
    if (!document->message || !looksLikeMail(document->message))
        throw MapiError(MAPI_E_CORRUPT_DATA, kDamaged + QStringLiteral("это не письмо в формате .eml"));
    return std::make_unique<EmlMessage>(std::move(document));
}

MessagePtr OpenEmlFile(const QString &path)
{
    RequireBackend(Backend::GMime);
    QFile file(path);
    const QString name = QFileInfo(path).fileName();
    if (!file.open(QIODevice::ReadOnly))
        throw MapiError(MAPI_E_NOT_FOUND, QStringLiteral("Файл «%1» не открывается").arg(name), file.errorString());
    if (file.size() > ContentLimit())
        throw MapiError(MAPI_E_TOO_BIG, TooBigText(QStringLiteral("Письмо «%1»").arg(name), file.size()));
    const QByteArray bytes = file.read(file.size());
    if (file.error() != QFileDevice::NoError)
        throw MapiError(MAPI_E_CALL_FAILED, QStringLiteral("Файл «%1» не читается").arg(name), file.errorString());
    return OpenEmlBytes(bytes);
}

} // namespace mapi
