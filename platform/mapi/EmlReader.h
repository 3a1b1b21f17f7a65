#pragma once
// The .eml reader: a mail in Internet format (a dropped .eml file, message/rfc822 data)
// read with GMime and answered through the message interface. docs/mail.md gives the
// mapping of headers and parts onto properties and tables.

#include "mapi/Message.h"

#include <QByteArray>
#include <QString>

namespace mapi {

// Throws Exception when GMime did not start (worded as EnsureReady() words it), MapiError
// when the bytes are larger than ContentLimit() or are not a mail.
MessagePtr OpenEmlBytes(const QByteArray &bytes);
// The same for a file; its size is checked before it is read.
MessagePtr OpenEmlFile(const QString &path);

} // namespace mapi
