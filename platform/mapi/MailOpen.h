#pragma once
// Opening a mail whatever its format: a compound file is an Outlook .msg (MsgReader),
// anything else is read as an Internet mail (EmlReader). Errors as those readers raise them.

#include "mapi/Message.h"

#include <QByteArray>
#include <QString>

namespace mapi {

enum class MailFormat { Eml, Msg };

// By content; a file named *.msg counts as a .msg even when its content is not one, so that
// it gets the .msg reader's error and not a misleading one.
MailFormat DetectMailFormat(const QByteArray &head, const QString &fileName = QString());
// True for the names that are mails when dropped: *.eml and *.msg, in any letter case.
bool IsMailFileName(const QString &fileName);

MessagePtr OpenMailFile(const QString &path);
MessagePtr OpenMailBytes(const QByteArray &bytes, const QString &fileName = QString());

} // namespace mapi
