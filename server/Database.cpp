#include "Database.h"

#include "Registry.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

namespace srv {

namespace {

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

QString uniqueConnectionName(const QString &prefix)
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("%1-%2").arg(prefix).arg(counter.fetchAndAddRelaxed(1) + 1);
}

QSqlDatabase openDatabase(const QString &path, const QString &connectionName, const DbOptions &options)
{
    if (path.isEmpty())
        throw ServerError(QStringLiteral("Не указан файл базы данных"));
    const QFileInfo info(path);
    const QString abs = info.absoluteFilePath();
    if (!info.absoluteDir().exists())
        throw ServerError(QStringLiteral("Папка базы данных не существует: %1")
                              .arg(nativePath(info.absolutePath())));
    bool created = false;
    if (!info.exists()) {
        if (!options.create)
            throw ServerError(QStringLiteral("Файл базы данных не найден: %1").arg(nativePath(abs)));
        created = true;
    } else if (!info.isFile()) {
        throw ServerError(QStringLiteral("Это не файл базы данных: %1").arg(nativePath(abs)));
    } else if (!info.isReadable() || !info.isWritable()) {
        throw ServerError(QStringLiteral("Нет прав на чтение и запись файла базы данных: %1")
                              .arg(nativePath(abs)));
    }

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    // A URI with mode=rw never creates a file behind our back (a deleted file stays an
    // error); rwc only where creation was asked for and checked above.
    QUrl url = QUrl::fromLocalFile(abs);
    url.setQuery(created ? QStringLiteral("mode=rwc") : QStringLiteral("mode=rw"));
    db.setDatabaseName(url.toString(QUrl::FullyEncoded));
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1")
                             .arg(qMax(0, options.busyTimeoutMs)));
    auto fail = [&](const QString &text) {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
        throw ServerError(text);
    };
    if (!db.open())
        fail(QStringLiteral("Не удалось открыть базу данных %1: %2")
                 .arg(nativePath(abs), db.lastError().text()));
    {
        QSqlQuery q(db);
        // The first read of the header tells a database from any other file.
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL"))) {
            const QString err = q.lastError().text();
            q = QSqlQuery();
            db.close();
            fail(QStringLiteral("Файл %1 не является базой данных (%2)").arg(nativePath(abs), err));
        }
        if (!q.exec(QStringLiteral("PRAGMA foreign_keys=ON"))) {
            const QString err = q.lastError().text();
            q = QSqlQuery();
            db.close();
            fail(QStringLiteral("Не удалось настроить базу данных %1: %2").arg(nativePath(abs), err));
        }
    }
    return db;
}

void closeDatabase(QSqlDatabase &db)
{
    const QString name = db.connectionName();
    if (db.isOpen())
        db.close();
    db = QSqlDatabase();
    if (!name.isEmpty())
        QSqlDatabase::removeDatabase(name);
}

} // namespace srv
