// The drop onto the main window's "Для писем и файлов": what a drag carries is copied out of
// the drop event at once and stored after the event has returned (the choice of seller and
// buyer is a modal window, which must never open inside a drop). Every item becomes one
// record with its content, each in its own transaction, so no record is ever committed
// without its content. Every item of a drop is tried, mails, named streams and files alike;
// what could not be stored is named with its reason in the box that ends the drop.

#include "shell/uMainForm.h"

#include "core/uCAByEmail.h"
#include "core/uDM.h"

#include "base/Exception.h"
#include "base/FileNames.h"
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
#include <utility>

namespace {

const QString kSaveFailed = QStringLiteral("Ошибка при сохранении файла");
// The data module's words for a content the server did not store whole say that the record
// stays; in the drop the record is rolled back with it.
const QString kUploadNotStored = QStringLiteral("Ошибка при заливке файла. Запись в базе создана, но файл не сохранен.");
const QString kUploadRolledBack =
    QStringLiteral("Ошибка при заливке файла. Файл не сохранен, запись о нём в базе не создана.");
const QString kNoName = QStringLiteral("Перетащенный файл без имени не принят");
const QString kConnectionGone = QStringLiteral("связь с сервером прервана");
// The closing box names at most this many items; the log has every one.
constexpr int kMaxNamedItems = 20;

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

// What a drop has done so far: the records committed and a line for each item that could
// not be stored.
struct DropOutcome
{
    int stored = 0;
    QStringList notStored;

    // One line each: a name or a server's text with a line break would shift the others.
    void fail(const QString &name, const QString &reason)
    {
        QString line = QStringLiteral("Не залито: %1 — %2").arg(name, reason);
        line.replace(u'\r', u' ').replace(u'\n', u' ');
        notStored << line;
    }
};

// The connection went away: nothing more of the drop can reach the server.
struct DropStopped
{
};

// One item (or one attachment of a mail): a failure names it with its reason, writes the log
// line the application's handler would have written and lets the drop go on with the next;
// a lost connection ends the drop. A cancel (EAbort) travels on.
template <class F>
void attempt(DropOutcome &outcome, const QString &name, F &&body)
{
    try {
        std::forward<F>(body)();
        return;
    } catch (const EAbort &) {
        throw;
    } catch (const EConnectionError &e) {
        outcome.fail(name, e.Message());
        TDM::WriteLog(LogMessage(e.Message(), e.Detail()));
        throw DropStopped();
    } catch (const Exception &e) {
        outcome.fail(name, e.Message());
        TDM::WriteLog(LogMessage(e.Message(), e.Detail()));
    } catch (const std::exception &e) {
        outcome.fail(name, kInternalErrorText);
        TDM::WriteLog(LogMessage(kInternalErrorText, QString::fromUtf8(e.what())));
    }
}

// How an item is named in the closing box: its file name; mail data has none.
QString mailShown(const mapi::DroppedMail &dropped)
{
    return dropped.name.isEmpty() ? QStringLiteral("письмо") : dropped.name;
}

QString streamShown(const mapi::DroppedStream &stream)
{
    const QString name = base::FileNamePart(stream.name);
    return name.isEmpty() ? QStringLiteral("файл без имени") : name;
}

QString fileShown(const QString &path)
{
    const QFileInfo file(path);
    return file.fileName().isEmpty() ? file.filePath() : file.fileName();
}

// An attachment in the closing box: its name and the mail it came from.
QString attachmentShown(const QString &name, const mapi::DroppedMail &dropped)
{
    return dropped.name.isEmpty() ? QStringLiteral("%1 из письма").arg(name)
                                  : QStringLiteral("%1 из письма «%2»").arg(name, dropped.name);
}

// One mail, read now (a dropped mail file only when its turn comes): its values, the seller
// and buyer chosen for its sender (asked before any attachment is looked at, also when it has
// none), then one record per by-value attachment, each tried on its own.
void storeMail(const mapi::DroppedMail &dropped, DropValues values, std::optional<ui::WaitCursor> &wait,
               DropOutcome &outcome)
{
    mapi::MessagePtr msg;
    bool read = false;
    attempt(outcome, mailShown(dropped), [&] {
        if (dropped.path.isEmpty()) {
            msg = mapi::OpenMailBytes(dropped.bytes, dropped.name);
        } else {
            // Held only while this mail is stored.
            const QByteArray bytes = mapi::ReadMailFile(dropped.path);
            msg = mapi::OpenMailBytes(bytes, dropped.name);
        }
        const QString sender = TDM::GetMsgStringProp(*msg, mapi::PR_SENDER_EMAIL_ADDRESS);
        const QDateTime delivered = TDM::GetMsgDeliveryTime(*msg);
        values.mail = true;
        values.date = delivered.isValid() ? QVariant(delivered) : QVariant(); // never a zero date
        values.from = textOrNull(sender);
        values.to = textOrNull(TDM::GetMsgRecipients(*msg));
        values.subject = textOrNull(TDM::GetMsgStringProp(*msg, mapi::PR_SUBJECT));

        // The choice window is the user's: no wait cursor over it.
        wait.reset();
        const auto waitAgain = qScopeGuard([&wait] { wait.emplace(); });
        QVariant seller, buyer;
        if (!FindCAByEmail(sender, seller, buyer)) {
            seller = QVariant();
            buyer = QVariant();
        }
        values.seller = seller;
        values.buyer = buyer;
        read = true;
    });
    if (!read)
        return; // named above

    DM->GetMailAttachments(*msg);
    const TAttachList attachments = DM->AttachList;
    // Nothing of the mail outlives its drop.
    const auto release = qScopeGuard([] { DM->AttachList = TAttachList(); });
    for (qsizetype i = 0; i < attachments.size(); ++i) {
        const TAttachEntry &entry = attachments.at(i);
        try {
            attempt(outcome, attachmentShown(entry.Name, dropped), [&] {
                // The copy in the temporary folder gets a safe name and stays there; the record
                // keeps the original name.
                std::unique_ptr<QIODevice> copy = DM->SaveAttachToTmpFile(
                    std::static_pointer_cast<mapi::IAttachment>(entry.Attachment), entry.Name, true);
                if (!copy)
                    return;
                const QByteArray content = TDM::ReadUploadContent(entry.Name, copy.get(), contentLimit());
                copy.reset();
                storeItem(values, entry.Name, QString(), content);
                ++outcome.stored;
            });
        } catch (const DropStopped &) {
            for (qsizetype rest = i + 1; rest < attachments.size(); ++rest)
                outcome.fail(attachmentShown(attachments.at(rest).Name, dropped), kConnectionGone);
            throw;
        }
    }
}

void storeStream(const mapi::DroppedStream &stream, const DropValues &values, DropOutcome &outcome)
{
    const QString name = base::FileNamePart(stream.name);
    attempt(outcome, streamShown(stream), [&] {
        if (name.isEmpty())
            throw Exception(kNoName);
        QBuffer buffer;
        buffer.setData(stream.bytes);
        buffer.open(QIODevice::ReadOnly);
        const QByteArray content = TDM::ReadUploadContent(name, &buffer, contentLimit());
        storeItem(values, name, QString(), content);
        ++outcome.stored;
    });
}

// A folder, or a file that is gone or cannot be read, is refused before its record is
// created: a record without its content would count as stored. The file is read only now.
void storeFile(const QString &path, const DropValues &values, DropOutcome &outcome)
{
    const QFileInfo file(path);
    const QString name = file.fileName();
    const QString shown = fileShown(path);
    attempt(outcome, shown, [&] {
        if (file.isDir())
            throw Exception(QStringLiteral("«%1» — папка, а не файл: загрузить её нельзя").arg(shown));
        if (!file.isFile() || !file.isReadable())
            throw Exception(QStringLiteral("Файл «%1» не найден или не читается").arg(shown));
        const QByteArray content = TDM::ReadUploadContent(path, nullptr, contentLimit());
        storeItem(values, name, path, content);
        ++outcome.stored;
    });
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
        // A dropped mail file is only named here: it is read when its turn comes.
        mapi::DropPayload payload = mapi::ReadDrop(drop->mimeData(), mapi::MailFiles::Later);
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

    // A mail needs its reader: when one a dropped mail needs did not start, nothing of the drop
    // runs (the user hears why and drops it again once the reader works).
    for (const mapi::DroppedMail &mail : payload.mails) {
        const mapi::Backend reader = mail.format == mapi::MailFormat::Msg ? mapi::Backend::Gsf : mapi::Backend::GMime;
        if (!Guard(this, [&] { mapi::RequireBackend(reader); }))
            return;
    }

    // Every item is tried in turn: the mails, the named streams, the files. What the drag
    // offered but ReadDrop could not take (too large, unreadable) is named with the rest.
    DropOutcome outcome;
    for (const QString &line : payload.refused)
        outcome.notStored << QStringLiteral("Не залито: ") + line;
    std::exception_ptr failure;
    {
        std::optional<ui::WaitCursor> wait;
        wait.emplace();
        // How each item is named when the drop stops before it.
        QStringList left;
        for (const mapi::DroppedMail &mail : payload.mails)
            left << mailShown(mail);
        for (const mapi::DroppedStream &stream : payload.streams)
            left << streamShown(stream);
        for (const QString &path : payload.files)
            left << fileShown(path);
        qsizetype next = 0;
        try {
            for (const mapi::DroppedMail &mail : payload.mails) {
                ++next;
                storeMail(mail, values, wait, outcome);
            }
            for (const mapi::DroppedStream &stream : payload.streams) {
                ++next;
                storeStream(stream, values, outcome);
            }
            for (const QString &path : payload.files) {
                ++next;
                storeFile(path, values, outcome);
            }
        } catch (const DropStopped &) {
            for (qsizetype i = next; i < left.size(); ++i)
                outcome.fail(left.at(i), kConnectionGone);
            if (next < left.size())
                TDM::WriteLog(QStringLiteral("Drop stopped, connection lost: %1 item(s) not sent").arg(left.size() - next));
        } catch (...) {
            failure = std::current_exception(); // a cancel: the count, then nothing more
        }
    }
    // The count first, then what could not be stored with its reason.
    QString text = QStringLiteral("Залито ") + QString::number(outcome.stored) + QStringLiteral(" файлов.");
    if (outcome.notStored.isEmpty()) {
        ui::ShowMessage(text);
    } else {
        const QStringList named = outcome.notStored.mid(0, kMaxNamedItems);
        text += u'\n' + named.join(u'\n');
        if (outcome.notStored.size() > named.size())
            text += QStringLiteral("\nИ ещё не залито: %1 (подробности в журнале ошибок).")
                        .arg(outcome.notStored.size() - named.size());
        ui::MessageBox(text, QString(), ui::Buttons::Ok, ui::Icon::Warning);
    }
    if (failure)
        Guard(this, [&] { std::rethrow_exception(failure); });
}
