/*
 * Turns a socket error code, or a file that could not be opened, into a Russian message for the
 * user. SocketErrorText maps the named codes and gathers every proxy failure under one text.
 * FileErrorText looks at the file and its folder as they are now.
 */
#include "ui/SystemErrors.h"

#include <QFileInfo>

namespace ui {

QString SocketErrorText(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("Сервер не принимает соединения: он не запущен или указан не тот порт");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("Сервер с таким именем не найден");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("Сервер не отвечает");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("Сервер закрыл соединение");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("Сеть недоступна");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("Нет прав на сетевое соединение");
    case QAbstractSocket::SocketResourceError:
        return QStringLiteral("Не хватает системных ресурсов для соединения");
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QStringLiteral("Ошибка прокси-сервера");
    // Any code not listed, the unknown error included, gets the general network text.
    default:
        return QStringLiteral("Ошибка сетевого соединения");
    }
}

QString FileErrorText(const QString &fileName, bool forWriting)
{
    const QFileInfo info(fileName);
    // Checks run in order: folder, then the permission for the direction asked, then a generic
    // text; writing an existing read-only file gives "Файл только для чтения…".
    if (info.exists()) {
        if (info.isDir())
            return QStringLiteral("Это папка, а не файл");
        if (!forWriting && !info.isReadable())
            return QStringLiteral("Нет прав на чтение файла");
        if (forWriting && !info.isWritable())
            return QStringLiteral("Файл только для чтения или нет прав на запись");
        return forWriting ? QStringLiteral("Не удалось записать файл") : QStringLiteral("Не удалось прочитать файл");
    }
    // A missing file that is to be written is examined through its folder, where it would be
    // created; "/nope/a.txt" gives "Папка не найдена".
    if (!forWriting)
        return QStringLiteral("Файл не найден");
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("Папка не найдена");
    if (!folder.isWritable())
        return QStringLiteral("Нет прав на запись в папку");
    return QStringLiteral("Не удалось создать файл");
}

} // namespace ui
