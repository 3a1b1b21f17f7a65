/*
 * Wraps the application clipboard for plain text and for lists of local files. Each call first
 * checks that a GUI application exists, and otherwise does nothing or returns an empty result.
 * Files are put on the clipboard in three forms at once and read back from the URL list, falling
 * back to the desktop copied-files format.
 */
#include "ui/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace ui {

namespace {
const QString kGnomeFiles = QStringLiteral("x-special/gnome-copied-files");

QClipboard *clipboard()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return nullptr;
    return QGuiApplication::clipboard();
}
} // namespace

void SetClipboardText(const QString &text)
{
    if (QClipboard *cb = clipboard())
        cb->setText(text);
}

QString ClipboardText()
{
    QClipboard *cb = clipboard();
    return cb ? cb->text() : QString();
}

void SetClipboardFiles(const QStringList &paths)
{
    QClipboard *cb = clipboard();
    if (!cb)
        return;
    QList<QUrl> urls;
    QByteArray gnome("copy");
    for (const QString &path : paths) {
        const QUrl url = QUrl::fromLocalFile(path);
        urls.append(url);
        gnome += '\n' + url.toEncoded();
    }
    auto *data = new QMimeData;
    data->setUrls(urls);
    data->setText(paths.join(u'\n'));
    data->setData(kGnomeFiles, gnome);
    cb->setMimeData(data); // the clipboard owns it
}

QStringList ClipboardFiles()
{
    QStringList files;
    QClipboard *cb = clipboard();
    if (!cb)
        return files;
    const QMimeData *data = cb->mimeData();
    if (!data)
        return files;
    QList<QUrl> urls = data->urls();
    // The fallback is used only when there is no URL list. Its lines are trimmed, and blank ones
    // are skipped.
    if (urls.isEmpty() && data->hasFormat(kGnomeFiles)) {
        const QList<QByteArray> lines = data->data(kGnomeFiles).split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) // the first line is "copy" or "cut"
            if (!lines[i].trimmed().isEmpty())
                urls.append(QUrl::fromEncoded(lines[i].trimmed()));
    }
    // Non-local URLs are dropped.
    for (const QUrl &url : urls)
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    return files;
}

} // namespace ui
