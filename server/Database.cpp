#include "Database.h"

#include "Log.h"
#include "Registry.h"
#include "Schema.h"

#include "dataset/Collation.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include <sqlite3.h>

#include <sys/stat.h>

namespace srv {

namespace {

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// casefold(text): SQLite's LIKE folds only ASCII letters, so a search that ignores case
// folds both sides with Qt's case folding, Cyrillic included. Null stays Null.
void casefold(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const int size = sqlite3_value_bytes(argv[0]);
    const QByteArray folded = QString::fromUtf8(text, size).toCaseFolded().toUtf8();
    sqlite3_result_text64(ctx, folded.constData(), sqlite3_uint64(folded.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// COLLATE russian: the order the client's datasets sort texts in, so a list arrives in the
// order the client would give it. Case-sensitive, so that texts differing only in case
// still have a fixed order (lower case first), which the case-insensitive sort keeps.
int russianOrder(void *, int sizeA, const void *a, int sizeB, const void *b)
{
    return collation::compare(QByteArrayView(static_cast<const char *>(a), sizeA),
                              QByteArrayView(static_cast<const char *>(b), sizeB), false);
}

bool registerFunctions(QSqlDatabase &db)
{
    sqlite3 *h = rawHandle(db);
    return h
        && sqlite3_create_function_v2(h, "casefold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, casefold,
                                      nullptr, nullptr, nullptr) == SQLITE_OK
        && sqlite3_create_collation_v2(h, "russian", SQLITE_UTF8, nullptr, russianOrder, nullptr) == SQLITE_OK;
}

// A sort gathers its rows in one block by default, doubling up to the connection's cache
// size (64 MiB): each doubling copies the rows so far, and the largest block, above the heap's
// mmap threshold, comes fresh from the system at every large sort. One block per row instead
// re-uses the heap's memory; the sort still spills to a temporary file at the cache size.
// Takes effect only before SQLite starts, so before the first connection of the process.
void allocateSortRowsApart()
{
    static const bool done = [] {
        if (sqlite3_config(SQLITE_CONFIG_SMALL_MALLOC, 1) != SQLITE_OK)
            qCInfo(lcServer) << "SQLite started before the server set it up: sorts keep one growing block";
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace

sqlite3 *rawHandle(QSqlDatabase &db)
{
    const QVariant v = db.driver() ? db.driver()->handle() : QVariant();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(v.constData());
}

void sqliteFail(sqlite3 *h)
{
    throw DatabaseError(QStringLiteral("Ошибка базы данных: %1").arg(QString::fromUtf8(sqlite3_errmsg(h))),
                        db::isBusyCode(sqlite3_extended_errcode(h)));
}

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

    allocateSortRowsApart();
    // Process-wide: past it every connection's cache reuses its own pages instead of growing,
    // so many connections with large caches stay within one bound.
    sqlite3_soft_heap_limit64(qint64(qMax(0, options.heapLimitMiB)) << 20);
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
        // A read of many pages goes through the mapping rather than one pread per page, and
        // a larger cache keeps what the mapping cannot (pages still in the WAL, sorts).
        const QString pragmas[] = {
            QStringLiteral("PRAGMA foreign_keys=ON"),
            QStringLiteral("PRAGMA cache_size=%1").arg(-qint64(qMax(1, options.cacheMiB)) * 1024),
            QStringLiteral("PRAGMA mmap_size=%1").arg(qint64(qMax(0, options.mmapMiB)) << 20),
        };
        for (const QString &pragma : pragmas) {
            if (!q.exec(pragma)) {
                const QString err = q.lastError().text();
                q = QSqlQuery();
                db.close();
                fail(QStringLiteral("Не удалось настроить базу данных %1: %2").arg(nativePath(abs), err));
            }
        }
    }
    if (!registerFunctions(db)) {
        db.close();
        fail(QStringLiteral("Не удалось настроить базу данных %1: функции поиска и сортировки не зарегистрированы")
                 .arg(nativePath(abs)));
    }
    return db;
}

void warnIfOpenToOthers(const QString &path)
{
    // SQLite follows a link to the database, and keeps -wal and -shm beside the real file.
    const QFileInfo info(path);
    const QString file = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    struct stat st = {};
    for (const QString &name : {file, file + QStringLiteral("-wal"), file + QStringLiteral("-shm")}) {
        if (::stat(QFile::encodeName(name).constData(), &st) == 0 && (st.st_mode & 077) != 0)
            qCWarning(lcServer).noquote()
                << QStringLiteral("database file %1 is open to others (mode %2): it holds the password hashes "
                                  "and every document; chmod 600 it")
                       .arg(name)
                       .arg(st.st_mode & 07777, 0, 8);
    }
    const QString folder = QFileInfo(file).absolutePath();
    if (::stat(QFile::encodeName(folder).constData(), &st) == 0 && (st.st_mode & 022) != 0)
        qCWarning(lcServer).noquote()
            << QStringLiteral("database folder %1 is writable by others (mode %2): they could put files of "
                              "their own in place of the database's; chmod go-w it")
                   .arg(folder)
                   .arg(st.st_mode & 07777, 0, 8);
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
