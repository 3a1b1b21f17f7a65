#pragma once
// Russian texts for the socket and file failures a user can meet. The system's own text
// (English, from the C library) is kept for the error log only (Exception::Detail).

#include <QAbstractSocket>
#include <QString>

namespace ui {

QString SocketErrorText(QAbstractSocket::SocketError error);
// Why a file could not be opened, told from what the file system shows now.
QString FileErrorText(const QString &fileName, bool forWriting);

} // namespace ui
