#pragma once
// What a drop carries, copied out of its QMimeData inside the drop event into a value that
// outlives it: the drag source may take its data back as soon as the event returns. Both
// drop places (the file card and the main window) read a drop through ReadDrop and keep their
// own order of the three kinds.

#include "mapi/MailOpen.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QMimeData;

namespace mapi {

struct DroppedMail
{
    QString name;       // the dropped file's or virtual file's name; empty for mail data
    QByteArray bytes;   // the whole mail, for OpenMailBytes; empty while `path` is not read
    MailFormat format = MailFormat::Eml;
    QString path;       // a dropped mail file left for later (MailFiles::Later): ReadMailFile
};

// A virtual file: a data drag that names its file.
struct DroppedStream
{
    QString name;       // the bare file name (folder parts removed)
    QByteArray bytes;
};

struct DropPayload
{
    QList<DroppedMail> mails;     // message/rfc822 and Outlook data, dropped .eml/.msg files
    QList<DroppedStream> streams;
    QStringList files;            // local paths of the other dropped files, in drop order
    QStringList refused;          // one Russian line for each item that was not taken
    bool isEmpty() const { return mails.isEmpty() && streams.isEmpty() && files.isEmpty(); }
};

// The MIME types and clipboard formats read.
inline const QString kMimeRfc822 = QStringLiteral("message/rfc822");
inline const QString kMimeOutlook = QStringLiteral("application/vnd.ms-outlook");
inline const QString kMimeSuggestedName = QStringLiteral("application/x-kde-suggestedfilename");
inline const QString kMimeFileGroupDescriptorW =
    QStringLiteral("application/x-qt-windows-mime;value=\"FileGroupDescriptorW\"");
inline const QString kMimeFileContents = QStringLiteral("application/x-qt-windows-mime;value=\"FileContents\"");

// What becomes of a dropped local mail file: read into the payload at once, or only named
// (its path, and its format from its first bytes) to be read by ReadMailFile when its turn
// comes, so that a drop of many mails never holds them all in memory.
enum class MailFiles { Read, Later };

// Call inside the drop event. Never fetches a URL that is not a local file, never throws
// for what the drop holds: an item that cannot be taken (above ContentLimit(), unreadable)
// is left out with a line in `refused`. A mail file's size is checked before it is read.
DropPayload ReadDrop(const QMimeData *data, MailFiles mailFiles = MailFiles::Read);

// The whole of a dropped mail file, its size checked against ContentLimit() before it is
// read. Throws MapiError with a Russian text that names the file.
QByteArray ReadMailFile(const QString &path);

} // namespace mapi
