// The data module's reading of a dropped mail: delivery time, texts, recipients, the list of
// by-value attachments and the copy of one attachment in the temporary folder.

#include "core/DMMail.h"

#include "core/foMyFunc.h"
#include "dataset/TField.h"
#include "mapi/Message.h"
#include "ui/Dialogs.h"
#include "ui/SafeFileName.h"

#include <QFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kAttachReadError =
    QStringLiteral("Ошибка, невозможно прочитать вложение. Попробуйте залить файл вручную.");

std::shared_ptr<mapi::IAttachment> attachmentOf(const TAttachEntry &entry)
{
    return std::static_pointer_cast<mapi::IAttachment>(entry.Attachment);
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QDateTime TDMMail::GetMsgDeliveryTime(mapi::IMessage &Msg)
{
    const mapi::PropValue value = Msg.GetProp(mapi::PR_MESSAGE_DELIVERY_TIME);
    // Converted once, here, from the UTC the mail stores to local wall-clock time. No time
    // stays Null: the zero date would travel to the server as a real date.
    const QDateTime utc = mapi::UtcFromFileTime(value.fileTime());
    return utc.isValid() ? utc.toLocalTime() : QDateTime();
}

QString TDMMail::GetMsgStringProp(const mapi::IMapiProp &Obj, quint32 PropTag)
{
    return Obj.GetProp(PropTag).text();
}

QString TDMMail::GetMsgRecipients(mapi::IMessage &Msg)
{
    // Name first, address second: the row reads "address (name)"; a name that says no more
    // than the address (none, or the address itself in any letter case) is left out, since
    // readers put the address in the name of a mailbox that has none.
    static const mapi::PropTagArray kColumns{mapi::PR_DISPLAY_NAME_A, mapi::PR_EMAIL_ADDRESS_A};
    mapi::RowSet rows;
    try {
        rows = Msg.RecipientRows(kColumns);
    } catch (const Exception &) {
        return QString();
    }
    QString text;
    for (const mapi::Row &row : std::as_const(rows)) {
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        // An error value reads as empty.
        const QString name = row.isEmpty() ? QString() : row.at(0).text();
        const QString address = row.size() < 2 ? QString() : row.at(1).text();
        text += address;
        const QString shownName = name.trimmed();
        if (!shownName.isEmpty() && shownName.compare(address.trimmed(), Qt::CaseInsensitive) != 0)
            text += QStringLiteral(" (") + name + u')';
    }
    return text;
}

void TDMMail::GetMailAttachments(mapi::IMessage &Msg)
{
    AttachList = TAttachList(); // the previous mail's attachments are released here
    mapi::RowSet rows;
    try {
        rows = Msg.AttachmentRows({mapi::PR_ATTACH_NUM});
    } catch (const Exception &) {
        return;
    }
    for (const mapi::Row &row : std::as_const(rows)) {
        if (row.isEmpty() || row.first().type() != mapi::PT_LONG)
            continue;
        std::shared_ptr<mapi::IAttachment> attachment;
        try {
            attachment = Msg.OpenAttach(row.first().toLong());
        } catch (const Exception &) {
            continue;
        }
        AddMailAttachment(attachment);
    }
}

void TDMMail::AddMailAttachment(const std::shared_ptr<mapi::IAttachment> &Attach)
{
    if (!Attach || Attach->GetProp(mapi::PR_ATTACH_METHOD).toLong(-1) != mapi::ATTACH_BY_VALUE)
        return;
    // A file without a long name keeps a name the user can choose by: its short name, its
    // display name, else one made from its number.
    QString name;
    for (quint32 tag : {mapi::PR_ATTACH_LONG_FILENAME_A, mapi::PR_ATTACH_FILENAME_A, mapi::PR_DISPLAY_NAME_A}) {
        name = GetMsgStringProp(*Attach, tag);
        if (!name.trimmed().isEmpty())
            break;
    }
    if (name.trimmed().isEmpty()) {
        const qint32 number = Attach->GetProp(mapi::PR_ATTACH_NUM).toLong(-1);
        name = QStringLiteral("Вложение_%1").arg(number >= 0 ? qint64(number) + 1 : AttachList.size() + 1);
    }
    AttachList.append({name, Attach});
}

std::unique_ptr<QIODevice> TDMMail::SaveMailAttachment(const QString &Name)
{
    for (qsizetype i = 0; i < AttachList.size(); ++i) {
        if (AttachList.at(i).Name.compare(Name, Qt::CaseInsensitive) == 0)
            return SaveMailAttachment(int(i));
    }
    return nullptr;
}

std::unique_ptr<QIODevice> TDMMail::SaveMailAttachment(int Index)
{
    if (Index < 0 || Index >= AttachList.size())
        return nullptr;
    const TAttachEntry entry = AttachList.at(Index);
    try {
        return SaveAttachToTmpFile(attachmentOf(entry), entry.Name, false);
    } catch (...) {
        ui::ShowMessage(kAttachReadError);
    }
    return nullptr;
}

std::unique_ptr<QIODevice> TDMMail::SaveAttachToTmpFile(const std::shared_ptr<mapi::IAttachment> &Attach,
                                                    const QString &Name, bool KeepFile, QString *savedPath)
{
    if (!Attach || Attach->GetProp(mapi::PR_ATTACH_METHOD).toLong(-1) != mapi::ATTACH_BY_VALUE)
        return nullptr;
    const std::unique_ptr<QIODevice> content = Attach->OpenDataStream();

    // The name never chooses the folder: only its safe base name is joined to it.
    const QString folder = GetTmpDir();
    const qint32 number = Attach->GetProp(mapi::PR_ATTACH_NUM).toLong(0);
    const QString path = folder + ui::SafeFileName(Name, number >= 0 && number < INT32_MAX ? number + 1 : 1);

    // Written to a fresh file of our own first, then renamed onto the name: whatever lies
    // under the name (a link included) is replaced, never written through.
    QTemporaryFile copy(folder + QStringLiteral(".attach-XXXXXX"));
    if (!copy.open())
        throw Exception(QStringLiteral("Не удалось создать файл во временной папке «%1»").arg(folder),
                        copy.errorString());
    const qint64 limit = mapi::ContentLimit();
    qint64 total = 0;
    QByteArray chunk;
    for (;;) {
        chunk = content->read(64 * 1024);
        if (chunk.isEmpty())
            break;
        total += chunk.size();
        if (total > limit)
            throw mapi::MapiError(mapi::MAPI_E_TOO_BIG, mapi::TooBigText(QStringLiteral("Вложение"), total));
        if (copy.write(chunk) != chunk.size())
            throw Exception(QStringLiteral("Не удалось записать файл «%1»").arg(path), copy.errorString());
    }
    if (!content->atEnd() || !copy.flush())
        throw Exception(QStringLiteral("Не удалось записать файл «%1»").arg(path), copy.errorString());

    if (std::rename(QFile::encodeName(copy.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        throw Exception(QStringLiteral("Не удалось записать файл «%1»").arg(path), systemError());
    copy.setAutoRemove(false);
    // The read stream is the very file written, whatever happens to the name from now on.
    const int fd = ::dup(copy.handle());
    copy.close();
    if (fd < 0) {
        const QString why = systemError();
        QFile::remove(path);
        throw Exception(QStringLiteral("Не удалось открыть файл «%1»").arg(path), why);
    }
    if (!KeepFile)
        ::unlink(QFile::encodeName(path).constData()); // the open stream keeps the content
    ::lseek(fd, 0, SEEK_SET);
    auto stream = std::make_unique<QFile>();
    if (!stream->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw Exception(QStringLiteral("Не удалось открыть файл «%1»").arg(path), stream->errorString());
    }
    if (savedPath)
        *savedPath = path;
    return stream;
}

// ---- the address column of the counterparties found by a sender ------------------------

void TDMMail::cdsFindCAByEmailEmailFromGetText(TField *Sender, QString &Text, bool)
{
    Text = SearchEmailMarkup(Sender->AsString(), SearchEmail);
}

QString TDMMail::SearchEmailMarkup(const QString &value, const QString &searchEmail)
{
    // The grid draws this as rich text, so everything but the tags added here is escaped.
    // The occurrences are cut out of the raw value before escaping: replacing inside the
    // escaped text could match across an entity ("amp;") and break it.
    if (value.isEmpty() || searchEmail.isEmpty())
        return value.toHtmlEscaped();
    if (value.contains(searchEmail, Qt::CaseSensitive)) {
        const QString bold = QStringLiteral("<b>") + searchEmail.toHtmlEscaped() + QStringLiteral("</b>");
        QString out;
        qsizetype from = 0;
        for (qsizetype at = value.indexOf(searchEmail, 0, Qt::CaseInsensitive); at >= 0;
             at = value.indexOf(searchEmail, from, Qt::CaseInsensitive)) {
            out += value.mid(from, at - from).toHtmlEscaped() + bold;
            from = at + searchEmail.size();
        }
        return out + value.mid(from).toHtmlEscaped();
    }
    if (searchEmail.contains(value, Qt::CaseSensitive))
        return QStringLiteral("<b>") + value.toHtmlEscaped() + QStringLiteral("</b>");
    return value.toHtmlEscaped();
}
