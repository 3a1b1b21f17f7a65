#pragma once
// The data module's reading of a dropped mail (delivery time, texts, recipients, the
// by-value attachments and their copies in the temporary folder) and the counterparty
// search by e-mail address.

#include "core/DMBuffer.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

class QIODevice;
class TClientDataSet;
class TField;

// An attachment of the mail last read: its long file name and the opened attachment
// object (owned here until the list is rebuilt or the data module goes).
struct TAttachEntry
{
    QString Name;
    std::shared_ptr<void> Attachment;
};
using TAttachList = QList<TAttachEntry>;

namespace mapi {
class IMapiProp;
class IMessage;
class IAttachment;
}

class TDMMail : public TDMBuffer
{
public:
    TClientDataSet *cdsFindCAByEmail = nullptr; // dsFindCAByEmail; owned by the data module
    QString SearchEmail;      // the address cdsFindCAByEmail was asked for
    TAttachList AttachList;

    // PR_MESSAGE_DELIVERY_TIME as local date-time; invalid (Null) when the mail has none.
    static QDateTime GetMsgDeliveryTime(mapi::IMessage &Msg);
    // The text of PropTag (any string type, every character kept); empty when missing or
    // of another type.
    static QString GetMsgStringProp(const mapi::IMapiProp &Obj, quint32 PropTag);
    // "address (name)" per recipient, joined by "; "; empty without recipients.
    static QString GetMsgRecipients(mapi::IMessage &Msg);
    // Rebuilds AttachList: the by-value attachments, in table order.
    void GetMailAttachments(mapi::IMessage &Msg);
    void AddMailAttachment(const std::shared_ptr<mapi::IAttachment> &Attach);
    // A read stream on a copy in the temporary folder: the first entry named Name (case
    // ignored), or the entry at Index of AttachList. None when not listed or not by value;
    // none after "Ошибка, невозможно прочитать вложение..." when the copy fails.
    std::unique_ptr<QIODevice> SaveMailAttachment(const QString &Name);
    std::unique_ptr<QIODevice> SaveMailAttachment(int Index);
    // Copies the content to GetTmpDir() + the safe form of Name; raises on failure. KeepFile
    // False: the copy leaves the folder at once, the stream still reads it. savedPath: where
    // the copy was written.
    std::unique_ptr<QIODevice> SaveAttachToTmpFile(const std::shared_ptr<mapi::IAttachment> &Attach,
                                                   const QString &Name, bool KeepFile,
                                                   QString *savedPath = nullptr);
    // OnGetText of cdsFindCAByEmail's EmailFrom: SearchEmailMarkup(the value, SearchEmail).
    void cdsFindCAByEmailEmailFromGetText(TField *Sender, QString &Text, bool DisplayText);
    // The display text of a stored address value for the searched address, as rich text of
    // which only <b> is markup: value and address are HTML-escaped first. When the address
    // occurs in the value (letter case counting), every occurrence in any letter case becomes
    // "<b>" + the address + "</b>"; else a value that is part of the address is bold whole;
    // an empty value or address never matches.
    static QString SearchEmailMarkup(const QString &value, const QString &searchEmail);

protected:
    TDMMail() = default;
    ~TDMMail() = default;
};
