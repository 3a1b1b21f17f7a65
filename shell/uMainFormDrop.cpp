// The drop onto the main window's "Для писем и файлов": what a drag carries is copied out of
// the drop event at once and stored after the event has returned (the choice of seller and
// buyer is a modal window, which must never open inside a drop). Every item becomes one
// record with its content, each in its own transaction, so no record is ever committed
// without its content.

#include "shell/uMainForm.h"

#include "core/uCAByEmail.h"
#include "core/uDM.h"

#include "base/Exception.h"
#include "mapi/DropPayload.h"
#include "mapi/MailOpen.h"
#include "mapi/MapiInit.h"
#include "mapi/Message.h"
#include "remote/TSocketConnection.h"
#include "remote/Wire.h"
#include "ui/Cursor.h"
#include "ui/Dialogs.h"

#include <QBuffer>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QScopeGuard>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

namespace {

const QString kSaveFailed = QStringLiteral("Ошибка при сохранении файла");
// The data module's words for a content the server did not store whole say that the record
// stays; in the drop the record is rolled back with it.
const QString kUploadNotStored = QStringLiteral("Ошибка при заливке файла. Запись в базе создана, но файл не сохранен.");
const QString kUploadRolledBack =
    QStringLiteral("Ошибка при заливке файла. Файл не сохранен, запись о нём в базе не создана.");
const QString kNoName = QStringLiteral("Перетащенный файл без имени не принят");

constexpr int kUnEditArgCount = 55;

// What the records of one drop share. The mail's values go into the mail's records only.
struct DropValues
{
    QVariant business;
    bool mail = false;
    QVariant date, from, to, subject, seller, buyer;
};

QVariant textOrNull(const QString &text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

Qt::DropAction copyOrLink(Qt::DropActions possible)
{
    return (possible & Qt::CopyAction) ? Qt::CopyAction : Qt::LinkAction;
}

// Whether the drag offers anything the drop could take, judged by its formats alone: the
// contents are read once, at the drop.
bool offersSomething(const QMimeData *data)
{
    if (!data)
        return false;
    for (const QString &format : {mapi::kMimeRfc822, mapi::kMimeOutlook, mapi::kMimeFileGroupDescriptorW,
                                  mapi::kMimeSuggestedName})
        if (data->hasFormat(format))
            return true;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.cbegin(), urls.cend(),
                       [](const QUrl &url) { return url.isLocalFile() && !url.toLocalFile().isEmpty(); });
}

// The 55 positions of VX_File_UnEdit: a new record (-1) of the business with the new-content
// flag (17) and the item's name (23); a mail's items also carry its date, sender,
// recipients, subject, seller and buyer. Position 4 is never assigned; everything else Null.
QVariantList unEditArguments(const DropValues &values, const QString &name)
{
    QVariantList args(kUnEditArgCount);
    args[0] = -1;
    if (values.mail) {
        args[1] = values.date;
        args[2] = values.from;
        args[4] = values.to;
        args[5] = values.subject;
        args[9] = values.seller;
        args[10] = values.buyer;
    }
    args[6] = values.business;
    args[16] = true;
    args[22] = name;
    return args;
}

// What one save may carry inside its bracket: the server holds its write lock meanwhile.
qint64 contentLimit()
{
    return std::min(wire::maxUploadBytes(), wire::kMaxSaveContentBytes);
}

// One item in its own bracket: the record, then its content, then the commit. Any failure
// rolls the record back and travels on; the caller counts the item only when this returns.
void storeItem(const DropValues &values, const QString &name, const QString &uploadName, const QByteArray &content)
{
    TSocketConnection *server = DM->rsCA;
    ServerBeginTrans(server); // its error travels unchanged: nothing is open to roll back
    try {
        QVariantList args = unEditArguments(values, name);
        bool ok = false;
        const int id = server->AppServer().Call(QStringLiteral("VX_File_UnEdit"), args).toInt(&ok);
        if (!ok || id <= 0)
            throw Exception(kSaveFailed);
        QBuffer buffer;
        buffer.setData(content);
        buffer.open(QIODevice::ReadOnly);
        try {
            DM->UploadFile(id, uploadName, &buffer);
        } catch (const Exception &e) {
            if (e.Message() != kUploadNotStored)
                throw;
            throw Exception(kUploadRolledBack, e.Detail());
        }
        ServerCommitTrans(server);
    } catch (...) {
        try {
            ServerRollbackTrans(server);
        } catch (...) {
            // The reason of the failure is what the user must read, not the rollback's.
        }
        throw;
    }
}

// The first mail: its values, the seller and buyer chosen for its sender (asked before any
// attachment is looked at, also when it has none), then one record per by-value attachment.
void storeMail(const mapi::DroppedMail &dropped, DropValues values, std::optional<ui::WaitCursor> &wait, int &stored)
{
    const mapi::MessagePtr msg = mapi::OpenMailBytes(dropped.bytes, dropped.name);
    const QString sender = TDM::GetMsgStringProp(*msg, mapi::PR_SENDER_EMAIL_ADDRESS);
    const QDateTime delivered = TDM::GetMsgDeliveryTime(*msg);
    values.mail = true;
    values.date = delivered.isValid() ? QVariant(delivered) : QVariant(); // never a zero date
    values.from = textOrNull(sender);
    values.to = textOrNull(TDM::GetMsgRecipients(*msg));
    values.subject = textOrNull(TDM::GetMsgStringProp(*msg, mapi::PR_SUBJECT));

    // The choice window is the user's: no wait cursor over it.
    wait.reset();
    QVariant seller, buyer;
    if (!FindCAByEmail(sender, seller, buyer)) {
        seller = QVariant();
        buyer = QVariant();
    }
    values.seller = seller;
    values.buyer = buyer;
    wait.emplace();

    DM->GetMailAttachments(*msg);
    const TAttachList attachments = DM->AttachList;
    // Nothing of the mail outlives its drop.
    const auto release = qScopeGuard([] { DM->AttachList = TAttachList(); });
    for (const TAttachEntry &entry : attachments) {
        // The copy in the temporary folder gets a safe name and stays there; the record keeps
        // the original name.
        std::unique_ptr<QIODevice> copy = DM->SaveAttachToTmpFile(
            std::static_pointer_cast<mapi::IAttachment>(entry.Attachment), entry.Name, true);
        if (!copy)
            continue;
        const QByteArray content = TDM::ReadUploadContent(entry.Name, copy.get(), contentLimit());
        copy.reset();
        storeItem(values, entry.Name, QString(), content);
        ++stored;
    }
}

void storeStreams(const QList<mapi::DroppedStream> &streams, const DropValues &values, int &stored)
{
    for (const mapi::DroppedStream &stream : streams) {
        const QString name = mapi::BareFileName(stream.name);
        if (name.isEmpty())
            throw Exception(kNoName);
        QBuffer buffer;
        buffer.setData(stream.bytes);
        buffer.open(QIODevice::ReadOnly);
        const QByteArray content = TDM::ReadUploadContent(name, &buffer, contentLimit());
        storeItem(values, name, QString(), content);
        ++stored;
    }
}

// A folder, or a file that is gone or cannot be read, stops the drop before its record is
// created: a record without its content would count as stored.
void storeFiles(const QStringList &files, const DropValues &values, int &stored)
{
    for (const QString &path : files) {
        const QFileInfo file(path);
        const QString name = file.fileName();
        const QString shown = name.isEmpty() ? file.filePath() : name;
        if (file.isDir())
            throw Exception(QStringLiteral("«%1» — папка, а не файл: загрузить её нельзя").arg(shown));
        if (!file.isFile() || !file.isReadable())
            throw Exception(QStringLiteral("Файл «%1» не найден или не читается").arg(shown));
        const QByteArray content = TDM::ReadUploadContent(path, nullptr, contentLimit());
        storeItem(values, name, path, content);
        ++stored;
    }
}

} // namespace

bool TMainForm::pnOutlookDragEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(event);
        if (!m_dropRunning && (drag->possibleActions() & (Qt::CopyAction | Qt::LinkAction))
            && offersSomething(drag->mimeData())) {
            drag->setDropAction(copyOrLink(drag->possibleActions()));
            drag->accept();
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (m_dropRunning || !(drop->possibleActions() & (Qt::CopyAction | Qt::LinkAction))) {
            drop->ignore();
            return true;
        }
        // The drag source may take its data back once the event returns: read it now.
        mapi::DropPayload payload = mapi::ReadDrop(drop->mimeData());
        if (payload.isEmpty() && payload.refused.isEmpty()) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(copyOrLink(drop->possibleActions()));
        drop->accept();
        // Taken: the panel refuses another drop until this one is handled.
        m_dropRunning = true;
        QMetaObject::invokeMethod(
            this,
            [this, payload = std::move(payload)] {
                m_dropRunning = false; // dctFiles2Drop holds it from here on
                Guard(this, [&] { dctFiles2Drop(payload); });
            },
            Qt::QueuedConnection);
        return true;
    }
    default:
        return false;
    }
}

void TMainForm::dctFiles2Drop(const mapi::DropPayload &payload)
{
    if (m_dropRunning)
        return;
    m_dropRunning = true;
    const auto done = qScopeGuard([this] { m_dropRunning = false; });

    // The business first: without one GetCurrentNS has told the user and cancels.
    DropValues values;
    if (!Guard(this, [&] { values.business = DM->GetCurrentNS(); }))
        return;

    // Something of the drag could not be taken (too large, unreadable): nothing is stored, so
    // that the branch the drop takes never depends on what was left out.
    if (!payload.refused.isEmpty()) {
        ui::MessageBox(payload.refused.join(u'\n'), QString(), ui::Buttons::Ok, ui::Icon::Warning);
        return;
    }

    // A mail needs its reader: when that did not start, nothing of the drop runs.
    if (!payload.mails.isEmpty()) {
        const mapi::Backend reader =
            payload.mails.first().format == mapi::MailFormat::Msg ? mapi::Backend::Gsf : mapi::Backend::GMime;
        if (!Guard(this, [&] { mapi::RequireBackend(reader); }))
            return;
    }

    int stored = 0;
    std::exception_ptr failure;
    {
        std::optional<ui::WaitCursor> wait;
        wait.emplace();
        try {
            // The first kind present is taken, the others are not looked at; of the mails
            // only the first.
            if (!payload.mails.isEmpty())
                storeMail(payload.mails.first(), values, wait, stored);
            else if (!payload.streams.isEmpty())
                storeStreams(payload.streams, values, stored);
            else
                storeFiles(payload.files, values, stored);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // What was stored before a stop stays stored: the count first, then the error.
    ui::ShowMessage(QStringLiteral("Залито ") + QString::number(stored) + QStringLiteral(" файлов."));
    if (failure)
        Guard(this, [&] { std::rethrow_exception(failure); });
}
