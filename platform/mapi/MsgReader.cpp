#include "mapi/MsgReader.h"

#include "mapi/MsgFile.h"

#include <cstring>
#include <optional>

namespace mapi {

namespace {

using msgfile::File;
using msgfile::Object;
using msgfile::Property;

// The value of one stored property as the interface types it; a value that cannot be read
// answers an error value, as HrGetOneProp does.
PropValue valueOf(File &file, const Object &object, const Property &p, quint32 asked)
{
    const quint32 tag = p.tag;
    switch (p.type()) {
    case PT_I2:
        return PropValue::Long(tag, qint16(p.value));
    case PT_LONG:
        return PropValue::Long(tag, qint32(p.value));
    case PT_BOOLEAN:
        return PropValue::Long(tag, quint16(p.value) != 0 ? 1 : 0);
    case PT_R4: {
        const quint32 bits = quint32(p.value);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return PropValue::Double(tag, double(f));
    }
    case PT_DOUBLE:
    case PT_APPTIME: {
        double d;
        std::memcpy(&d, &p.value, sizeof d);
        return PropValue::Double(tag, d);
    }
    case PT_I8:
    case PT_CURRENCY:
        return PropValue::Int64(tag, qint64(p.value));
    case PT_SYSTIME:
        return PropValue::Time(tag, p.value);
    case PT_ERROR:
        return PropValue::Error(asked, qint32(p.value));
    default:
        break;
    }
    QByteArray bytes;
    try {
        bytes = file.read(object, p);
    } catch (const MapiError &e) {
        return PropValue::Error(asked, e.Code());
    }
    switch (p.type()) {
    case PT_STRING8:
        return PropValue::Text(tag, file.decode8(bytes));
    case PT_UNICODE:
        return PropValue::Text(tag, QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()),
                                                       bytes.size() / 2));
    default:
        return PropValue::Binary(tag, bytes);
    }
}

enum class Kind { Message, Recipient, Attachment };

// Mails saved from an Exchange server give the sender and the recipients of their own
// organisation as X.500 names (address type "EX"); counterparties are found by the SMTP
// address, which most such files also hold. That one answers for the address, typed as
// stored; nothing when the address is not of type EX or the mail holds no SMTP address.
std::optional<PropValue> exchangeAddress(File &file, const Object &object, Kind kind, quint32 tag)
{
    if (!IsStringType(PROP_TYPE(tag)))
        return std::nullopt;
    quint32 typeTag = 0;
    QList<quint32> smtpTags;
    if (kind == Kind::Message && PROP_ID(tag) == PROP_ID(PR_SENDER_EMAIL_ADDRESS)) {
        typeTag = PR_SENDER_ADDRTYPE;
        smtpTags = {PR_SENDER_SMTP_ADDRESS, PR_SENT_REPRESENTING_SMTP_ADDRESS};
    } else if (kind == Kind::Recipient && PROP_ID(tag) == PROP_ID(PR_EMAIL_ADDRESS)) {
        typeTag = PR_ADDRTYPE;
        smtpTags = {PR_SMTP_ADDRESS};
    } else {
        return std::nullopt;
    }
    const Property *type = object.find(typeTag);
    if (!type || valueOf(file, object, *type, typeTag).text().trimmed().compare(u"EX", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    for (quint32 smtpTag : smtpTags) {
        const Property *p = object.find(smtpTag);
        if (!p)
            continue;
        const PropValue smtp = valueOf(file, object, *p, smtpTag);
        if (!smtp.text().isEmpty())
            return PropValue::Text(PROP_TAG(smtp.type(), PROP_ID(tag)), smtp.text());
    }
    return std::nullopt;
}

// GetProp over one object of the file. `number` stands in for PR_ROWID or PR_ATTACH_NUM.
PropValue getProp(File &file, const Object &object, Kind kind, quint32 tag)
{
    if (std::optional<PropValue> smtp = exchangeAddress(file, object, kind, tag))
        return *smtp;
    // The storage's number is the attachment number OpenAttach takes, whatever the stream
    // says: two attachments never share one.
    if (object.storage > 0 && (tag == PR_ATTACH_NUM || tag == PR_ROWID))
        return PropValue::Long(tag, qint32(object.number));
    const Property *p = object.find(tag);
    if (!p) {
        // An error stored in place of the value says why it is missing.
        for (const Property &q : object.properties)
            if (q.id() == PROP_ID(tag) && q.type() == PT_ERROR)
                return PropValue::Error(tag, qint32(q.value));
        return PropValue::Error(tag);
    }
    return valueOf(file, object, *p, tag);
}

class MsgAttachment : public IAttachment
{
public:
    MsgAttachment(std::shared_ptr<File> file, int index) : m_file(std::move(file)), m_index(index) {}

    PropValue GetProp(quint32 tag) const override { return getProp(*m_file, object(), Kind::Attachment, tag); }

    std::unique_ptr<QIODevice> OpenDataStream() override
    {
        const Object &a = object();
        const Property *data = a.find(PR_ATTACH_DATA_BIN);
        if (a.embedded || !data)
            throw MapiError(MAPI_E_NOT_FOUND, QStringLiteral("Вложение %1 не содержит файла").arg(name()));
        if (data->size > ContentLimit())
            throw MapiError(MAPI_E_TOO_BIG, TooBigText(QStringLiteral("Вложение %1").arg(name()), data->size));
        return m_file->openStream(a, *data);
    }

private:
    const Object &object() const { return m_file->attachments()[m_index]; }

    // How the messages name it: «name», or its number when it has no name.
    QString name() const
    {
        for (quint32 tag : {PR_ATTACH_LONG_FILENAME, PR_ATTACH_FILENAME, PR_DISPLAY_NAME}) {
            const QString text = GetProp(tag).text();
            if (!text.isEmpty())
                return QStringLiteral("«%1»").arg(text);
        }
        return QStringLiteral("№%1").arg(object().number);
    }

    std::shared_ptr<File> m_file;
    int m_index;
};

class MsgMessage : public IMessage
{
public:
    explicit MsgMessage(std::shared_ptr<File> file) : m_file(std::move(file)) {}

    PropValue GetProp(quint32 tag) const override
    {
        return getProp(*m_file, m_file->message(), Kind::Message, tag);
    }

    RowSet RecipientRows(const PropTagArray &columns) override
    {
        return rows(m_file->recipients(), Kind::Recipient, columns);
    }

    RowSet AttachmentRows(const PropTagArray &columns) override
    {
        return rows(m_file->attachments(), Kind::Attachment, columns);
    }

    AttachmentPtr OpenAttach(qint32 attachNum) override
    {
        const QList<Object> &list = m_file->attachments();
        for (int i = 0; i < list.size(); ++i)
            if (list[i].number == quint32(attachNum)) // the row gave it as a signed PT_LONG
                return std::make_shared<MsgAttachment>(m_file, i);
        throw MapiError(MAPI_E_NOT_FOUND, QStringLiteral("В письме нет вложения №%1").arg(attachNum));
    }

private:
    RowSet rows(const QList<Object> &objects, Kind kind, const PropTagArray &columns) const
    {
        RowSet out;
        out.reserve(objects.size());
        for (const Object &o : objects) {
            Row row;
            row.reserve(columns.size());
            for (quint32 column : columns)
                row.append(getProp(*m_file, o, kind, column));
            out.append(std::move(row));
        }
        return out;
    }

    std::shared_ptr<File> m_file;
};

} // namespace

MessagePtr OpenMsgFile(const QString &path)
{
    RequireBackend(Backend::Gsf);
    return std::make_unique<MsgMessage>(File::fromPath(path));
}

MessagePtr OpenMsgBytes(const QByteArray &bytes)
{
    RequireBackend(Backend::Gsf);
    return std::make_unique<MsgMessage>(File::fromBytes(bytes));
}

bool LooksLikeMsg(const QByteArray &head)
{
    static const char kMagic[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    return head.startsWith(QByteArray(kMagic, 8));
}

} // namespace mapi
