#pragma once
// The .msg back-end: an Outlook mail saved as a compound file, read with libgsf through our
// own parser of its property streams (MsgFile). docs/mail.md gives the mapping.
//
// Both openers throw Exception worded as EnsureReady() words it when libgsf did not start,
// and MapiError with a Russian text when the input is not a readable .msg (damaged,
// truncated, or holding more than the reader's bounds). The message reads its values on
// demand: it keeps the file (or the bytes) open while it, an attachment or a content stream
// lives. Main thread only.

#include "mapi/Message.h"

#include <QByteArray>
#include <QString>

namespace mapi {

MessagePtr OpenMsgFile(const QString &path);
MessagePtr OpenMsgBytes(const QByteArray &bytes);

// The first bytes of every compound file: how a .msg is told from an .eml by content.
bool LooksLikeMsg(const QByteArray &head);

} // namespace mapi
