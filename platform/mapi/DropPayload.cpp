#include "mapi/DropPayload.h"

#include "base/FileNames.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QtEndian>

namespace mapi {

namespace {

bool tooBig(DropPayload &out, const QString &what, qint64 size)
{
    if (size <= ContentLimit())
        return false;
    out.refused << TooBigText(what, size);
    return true;
}

QString mailWhat(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("Письмо") : QStringLiteral("Письмо «%1»").arg(name);
}

void addMail(DropPayload &out, const QString &name, const QByteArray &bytes)
{
    if (tooBig(out, mailWhat(name), bytes.size()))
        return;
    out.mails.append({name, bytes, DetectMailFormat(bytes.left(8), name), QString()});
}

void readMailFile(DropPayload &out, const QString &path, MailFiles mailFiles)
{
    const QString name = QFileInfo(path).fileName();
    if (mailFiles == MailFiles::Later) {
        // Only the first bytes, which tell a compound file (.msg) from text.
        QFile file(path);
        const QByteArray head = file.open(QIODevice::ReadOnly) ? file.read(8) : QByteArray();
        out.mails.append({name, QByteArray(), DetectMailFormat(head, name), path});
        return;
    }
    try {
        addMail(out, name, ReadMailFile(path));
    } catch (const Exception &e) {
        out.refused << e.Message();
    }
}

// A named stream, or a mail when its name says it is one.
void addStream(DropPayload &out, const QString &rawName, const QByteArray &bytes)
{
    const QString name = base::FileNamePart(rawName);
    if (IsMailFileName(name)) {
        addMail(out, name, bytes);
        return;
    }
    if (tooBig(out, QStringLiteral("Файл «%1»").arg(name), bytes.size()))
        return;
    out.streams.append({name, bytes});
}

// The first file of a Windows file group descriptor (FILEGROUPDESCRIPTORW): a count, then
// entries of 592 bytes with flags at 0, the size at 64 (high) and 68 (low) and the name,
// 260 UTF-16 units, at 72. Only the first file's contents come with the drop.
bool firstDescriptor(const QByteArray &group, QString &name, qint64 &size)
{
    constexpr int kEntry = 592;
    if (group.size() < 4 + kEntry)
        return false;
    const auto *p = reinterpret_cast<const uchar *>(group.constData());
    if (qFromLittleEndian<quint32>(p) < 1)
        return false;
    const uchar *entry = p + 4;
    constexpr quint32 kHasSize = 0x40; // FD_FILESIZE
    const quint32 flags = qFromLittleEndian<quint32>(entry);
    size = (flags & kHasSize) ? qint64((quint64(qFromLittleEndian<quint32>(entry + 64)) << 32)
                                       | qFromLittleEndian<quint32>(entry + 68))
                              : -1;
    QString text;
    for (int i = 0; i < 260; ++i) {
        const char16_t unit = qFromLittleEndian<quint16>(entry + 72 + 2 * i);
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    name = text;
    return !name.isEmpty();
}

// The data of a drag that names its file beside it: the first format that is no text, URL
// or name.
QString dataFormat(const QMimeData *data)
{
    for (const QString &format : data->formats()) {
        if (format == kMimeSuggestedName || format.startsWith(QLatin1String("text/"))
            || format.startsWith(QLatin1String("application/x-qt-")) || format == kMimeRfc822
            || format == kMimeOutlook)
            continue;
        return format;
    }
    return QString();
}

} // namespace

QByteArray ReadMailFile(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw MapiError(MAPI_E_NOT_FOUND, QStringLiteral("Файл «%1» не открывается").arg(name), file.errorString());
    if (file.size() > ContentLimit())
        throw MapiError(MAPI_E_TOO_BIG, TooBigText(mailWhat(name), file.size()));
    const QByteArray bytes = file.read(file.size());
    if (file.error() != QFileDevice::NoError)
        throw MapiError(MAPI_E_CALL_FAILED, QStringLiteral("Файл «%1» не читается").arg(name), file.errorString());
    return bytes;
}

DropPayload ReadDrop(const QMimeData *data, MailFiles mailFiles)
{
    DropPayload out;
    if (!data)
        return out;

    if (data->hasFormat(kMimeRfc822))
        addMail(out, QString(), data->data(kMimeRfc822));
    if (data->hasFormat(kMimeOutlook))
        addMail(out, QString(), data->data(kMimeOutlook));

    if (data->hasUrls()) {
        for (const QUrl &url : data->urls()) {
            if (!url.isLocalFile())
                continue; // never fetched
            const QString path = url.toLocalFile();
            if (path.isEmpty())
                continue;
            if (IsMailFileName(path) && QFileInfo(path).isFile())
                readMailFile(out, path, mailFiles);
            else
                out.files << path;
        }
    }

    if (data->hasFormat(kMimeFileGroupDescriptorW)) {
        QString name;
        qint64 size = -1;
        if (firstDescriptor(data->data(kMimeFileGroupDescriptorW), name, size)) {
            // The size the source announces is checked before its contents are asked for.
            if (!tooBig(out, QStringLiteral("Файл «%1»").arg(base::FileNamePart(name)), size)
                && data->hasFormat(kMimeFileContents))
                addStream(out, name, data->data(kMimeFileContents));
        }
    } else if (data->hasFormat(kMimeSuggestedName)) {
        const QString name = QString::fromUtf8(data->data(kMimeSuggestedName)).trimmed();
        const QString format = dataFormat(data);
        if (!base::FileNamePart(name).isEmpty() && !format.isEmpty())
            addStream(out, name, data->data(format));
    }
    return out;
}

} // namespace mapi
