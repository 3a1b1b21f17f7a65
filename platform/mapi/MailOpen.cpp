/*
 * Picks the .msg or .eml reader for a file or a byte buffer and returns what that reader opens.
 * DetectMailFormat decides from the first eight bytes and the file name, and OpenMailFile and
 * OpenMailBytes both go through it.
 */
#include "mapi/MailOpen.h"

#include "mapi/EmlReader.h"
#include "mapi/MsgReader.h"

#include <QFile>
#include <QFileInfo>

namespace mapi {

MailFormat DetectMailFormat(const QByteArray &head, const QString &fileName)
{
    // The name can only add .msg: content that LooksLikeMsg accepts is read as .msg even under an
    // .eml name.
    if (LooksLikeMsg(head) || fileName.endsWith(QLatin1String(".msg"), Qt::CaseInsensitive))
        return MailFormat::Msg;
    return MailFormat::Eml;
}

bool IsMailFileName(const QString &fileName)
{
    return fileName.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive)
        || fileName.endsWith(QLatin1String(".msg"), Qt::CaseInsensitive);
}

MessagePtr OpenMailFile(const QString &path)
{
    QFile file(path);
    QByteArray head;
    // When the file does not open, head stays empty and the name alone decides the reader.
    if (file.open(QIODevice::ReadOnly))
        head = file.read(8);
    file.close();
    // A file that does not open is left to the reader, which says so in its own words.
    return DetectMailFormat(head, QFileInfo(path).fileName()) == MailFormat::Msg ? OpenMsgFile(path)
                                                                                 : OpenEmlFile(path);
}

MessagePtr OpenMailBytes(const QByteArray &bytes, const QString &fileName)
{
    return DetectMailFormat(bytes.left(8), fileName) == MailFormat::Msg ? OpenMsgBytes(bytes) : OpenEmlBytes(bytes);
}

} // namespace mapi
