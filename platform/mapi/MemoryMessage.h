#pragma once
// A message held in memory, every part of it set by code: the tests' stand-in for a mail,
// including the failures a real one can show (error cells, a table that cannot be read, an
// attachment that does not open, a content that cannot be read).

#include "mapi/Message.h"

#include <QHash>
#include <QSet>

namespace mapi {

class MemoryAttachment : public IAttachment
{
public:
    // Replaces the value of the same property id (whatever its type).
    void SetProp(const PropValue &value);
    void RemoveProp(quint32 tag);
    // The content, answered by OpenDataStream (and PR_ATTACH_DATA_BIN).
    void SetData(const QByteArray &bytes);
    // OpenDataStream throws MapiError(MAPI_E_CALL_FAILED).
    void SetDataFails(bool fails) { m_dataFails = fails; }

    PropValue GetProp(quint32 tag) const override;
    std::unique_ptr<QIODevice> OpenDataStream() override;

private:
    QList<PropValue> m_props;
    bool m_dataFails = false;
};

class MemoryMessage : public IMessage
{
public:
    void SetProp(const PropValue &value);
    void RemoveProp(quint32 tag);

    // A recipient row made of these values (PR_ROWID is added when missing).
    void AddRecipient(const QList<PropValue> &values);
    // A recipient with a display name and an address; an empty one is left out of the row,
    // so its cell reads as an error value.
    void AddRecipient(const QString &name, const QString &address, qint32 type = MAPI_TO);

    // An attachment row with the next PR_ATTACH_NUM, its method, long file name (left out
    // when empty) and content; answers the attachment to set further.
    std::shared_ptr<MemoryAttachment> AddAttachment(qint32 method, const QString &longName = QString(),
                                                    const QByteArray &data = QByteArray());
    // A row whose PR_ATTACH_NUM cell is an error value.
    void AddBrokenAttachmentRow();
    // OpenAttach of this number throws.
    void FailOpenAttach(qint32 attachNum) { m_failedOpens.insert(attachNum); }
    void SetRecipientTableFails(bool fails) { m_recipientTableFails = fails; }
    void SetAttachmentTableFails(bool fails) { m_attachmentTableFails = fails; }

    PropValue GetProp(quint32 tag) const override;
    RowSet RecipientRows(const PropTagArray &columns) override;
    RowSet AttachmentRows(const PropTagArray &columns) override;
    AttachmentPtr OpenAttach(qint32 attachNum) override;

private:
    QList<PropValue> m_props;
    QList<QList<PropValue>> m_recipients;
    QList<std::shared_ptr<MemoryAttachment>> m_attachments; // table order
    QSet<qint32> m_failedOpens;
    qint32 m_nextAttachNum = 0;
    bool m_recipientTableFails = false;
    bool m_attachmentTableFails = false;
};

} // namespace mapi
