/*
 * Keeps a test message and its attachments as flat property lists in memory and answers the
 * IMessage and IAttachment calls from them, with switches that make chosen calls throw MapiError.
 * Values are stored through setProp, which keeps one value per property id, and read back through
 * FindProp, so GetProp uses the same id-and-type matching as the other back-ends. Recipients are
 * rows of values projected to the asked columns on each table read. Attachments are shared objects
 * kept in table order and numbered from a per-message counter, so the number AttachmentRows
 * reports is the one OpenAttach finds.
 */
#include "mapi/MemoryMessage.h"

#include <QBuffer>

namespace mapi {

namespace {

// Matches on the property id alone, so setting PR_SUBJECT_W replaces an earlier PR_SUBJECT_A value
// in place and keeps its position in the list; a new id is appended at the end.
void setProp(QList<PropValue> &props, const PropValue &value)
{
    for (PropValue &v : props) {
        if (PROP_ID(v.tag()) == PROP_ID(value.tag())) {
            v = value;
            return;
        }
    }
    props.append(value);
}

// Removes every value with the tag's id whatever its type, including an error value stored under
// that id.
void removeProp(QList<PropValue> &props, quint32 tag)
{
    props.removeIf([tag](const PropValue &v) { return PROP_ID(v.tag()) == PROP_ID(tag); });
}

} // namespace

void MemoryAttachment::SetProp(const PropValue &value)
{
    setProp(m_props, value);
}

void MemoryAttachment::RemoveProp(quint32 tag)
{
    removeProp(m_props, tag);
}

// The size cell is clamped to INT32_MAX because PR_ATTACH_SIZE is a PT_LONG; a content of 3 GiB
// would report 2147483647.
void MemoryAttachment::SetData(const QByteArray &bytes)
{
    SetProp(PropValue::Binary(PR_ATTACH_DATA_BIN, bytes));
    SetProp(PropValue::Long(PR_ATTACH_SIZE, qint32(qMin<qint64>(bytes.size(), INT32_MAX))));
}

PropValue MemoryAttachment::GetProp(quint32 tag) const
{
    return FindProp(m_props, tag);
}

// Checks run in this order: forced failure, missing content, then ContentLimit. A failing
// attachment therefore reports MAPI_E_CALL_FAILED even when its content is also too big. The
// QBuffer holds its own QByteArray of the content, so the stream does not need the attachment to
// stay alive.
std::unique_ptr<QIODevice> MemoryAttachment::OpenDataStream()
{
    if (m_dataFails)
        throw MapiError(MAPI_E_CALL_FAILED, QStringLiteral("Содержимое вложения не читается"));
    const PropValue data = GetProp(PR_ATTACH_DATA_BIN);
    if (data.isError())
        throw MapiError(MAPI_E_NOT_FOUND, QStringLiteral("Вложение не содержит файла"));
    const QByteArray bytes = data.binary();
    if (bytes.size() > ContentLimit())
        throw MapiError(MAPI_E_TOO_BIG, TooBigText(QStringLiteral("Вложение"), bytes.size()));
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

void MemoryMessage::SetProp(const PropValue &value)
{
    setProp(m_props, value);
}

void MemoryMessage::RemoveProp(quint32 tag)
{
    removeProp(m_props, tag);
}

// A row without PR_ROWID gets its position as the row id, so the first three recipients added this
// way read 0, 1 and 2. A row that brings its own PR_ROWID keeps it.
void MemoryMessage::AddRecipient(const QList<PropValue> &values)
{
    QList<PropValue> row = values;
    if (FindProp(row, PR_ROWID).isError())
        row.append(PropValue::Long(PR_ROWID, qint32(m_recipients.size())));
    m_recipients.append(row);
}

void MemoryMessage::AddRecipient(const QString &name, const QString &address, qint32 type)
{
    QList<PropValue> row{PropValue::Long(PR_RECIPIENT_TYPE, type)};
    if (!name.isEmpty())
        row.append(PropValue::Text(PR_DISPLAY_NAME_W, name));
    if (!address.isEmpty()) {
        row.append(PropValue::Text(PR_EMAIL_ADDRESS_W, address));
        row.append(PropValue::Text(PR_ADDRTYPE_W, QStringLiteral("SMTP")));
    }
    AddRecipient(row);
}

// PR_ATTACH_NUM comes from m_nextAttachNum, which only grows, so rows added by
// AddBrokenAttachmentRow never shift the numbers. Content is stored only for ATTACH_BY_VALUE;
// other methods leave PR_ATTACH_DATA_BIN absent, so OpenDataStream throws MAPI_E_NOT_FOUND for
// them.
std::shared_ptr<MemoryAttachment> MemoryMessage::AddAttachment(qint32 method, const QString &longName,
                                                               const QByteArray &data)
{
    auto attachment = std::make_shared<MemoryAttachment>();
    attachment->SetProp(PropValue::Long(PR_ATTACH_NUM, m_nextAttachNum++));
    attachment->SetProp(PropValue::Long(PR_ATTACH_METHOD, method));
    if (!longName.isEmpty())
        attachment->SetProp(PropValue::Text(PR_ATTACH_LONG_FILENAME_W, longName));
    if (method == ATTACH_BY_VALUE)
        attachment->SetData(data);
    m_attachments.append(attachment);
    return attachment;
}

// The row has no PR_ATTACH_NUM, so its cell reads as Error(PR_ATTACH_NUM) in AttachmentRows and
// OpenAttach can never return it.
void MemoryMessage::AddBrokenAttachmentRow()
{
    auto attachment = std::make_shared<MemoryAttachment>();
    attachment->SetProp(PropValue::Long(PR_ATTACH_METHOD, ATTACH_BY_VALUE));
    m_attachments.append(attachment);
}

PropValue MemoryMessage::GetProp(quint32 tag) const
{
    return FindProp(m_props, tag);
}

RowSet MemoryMessage::RecipientRows(const PropTagArray &columns)
{
    if (m_recipientTableFails)
        throw MapiError(MAPI_E_CALL_FAILED, QStringLiteral("Список получателей не читается"));
    RowSet rows;
    for (const QList<PropValue> &recipient : std::as_const(m_recipients))
        rows.append(SelectColumns(recipient, columns));
    return rows;
}

RowSet MemoryMessage::AttachmentRows(const PropTagArray &columns)
{
    if (m_attachmentTableFails)
        throw MapiError(MAPI_E_CALL_FAILED, QStringLiteral("Список вложений не читается"));
    RowSet rows;
    // Each cell is asked through the attachment's GetProp, so it follows the same matching and
    // error rules as a single-property read.
    for (const auto &attachment : std::as_const(m_attachments)) {
        Row row;
        for (quint32 column : columns)
            row.append(attachment->GetProp(column));
        rows.append(row);
    }
    return rows;
}

// A number given to FailOpenAttach throws even when such an attachment exists. Otherwise the first
// attachment whose PR_ATTACH_NUM equals the number is answered, and the message and the caller
// then share it.
AttachmentPtr MemoryMessage::OpenAttach(qint32 attachNum)
{
    if (!m_failedOpens.contains(attachNum)) {
        for (const auto &attachment : std::as_const(m_attachments)) {
            const PropValue num = attachment->GetProp(PR_ATTACH_NUM);
            if (!num.isError() && num.toLong() == attachNum)
                return attachment;
        }
    }
    throw MapiError(MAPI_E_NOT_FOUND, QStringLiteral("Вложение %1 не открывается").arg(attachNum));
}

} // namespace mapi
