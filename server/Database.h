#pragma once
// Opening the server's SQLite file: one connection per thread, WAL, a busy timeout,
// foreign keys, a page cache and memory mapping of their own sizes, the SQL function casefold(text) (Qt's case folding, for searches that
// ignore case in Cyrillic too) and the collation `russian` (the client's text order, for
// ORDER BY name) on every connection.

#include <QSqlDatabase>
#include <QString>

struct sqlite3;

namespace srv {

struct DbOptions
{
    int busyTimeoutMs = 10000;
    // As ServerSettings: the page cache of this connection, the file mapped into memory (0:
    // not mapped) and SQLite's heap in the whole process, a soft bound (0: none).
    int cacheMiB = 64;
    int mmapMiB = 1024;
    int heapLimitMiB = 1024;
    // Create the file when it is missing and its folder exists; otherwise a missing file
    // is an error, so a mistyped path never silently starts an empty archive.
    bool create = false;
};

// Throws ServerError with a clear text: missing folder or file, unreadable file, not a
// database. The caller removes the connection (QSqlDatabase::removeDatabase) when done.
QSqlDatabase openDatabase(const QString &path, const QString &connectionName,
                          const DbOptions &options = DbOptions());

// A name no other thread uses.
QString uniqueConnectionName(const QString &prefix);

// SQLite's own handle of a connection, for the statements run past Qt SQL (nullptr: not SQLite).
sqlite3 *rawHandle(QSqlDatabase &db);
// Throws the handle's last error as a DatabaseError (busy or not, as SQLite says).
[[noreturn]] void sqliteFail(sqlite3 *h);

// Closes and removes a connection opened by openDatabase; `db` is left invalid.
void closeDatabase(QSqlDatabase &db);

// Warns in the log when others can reach the archive: the database file or its -wal or -shm
// with any permission for group or others, or its folder writable by group or others (sticky
// or not: they could put a file of their own in place of a missing -wal). Serve's start only.
void warnIfOpenToOthers(const QString &path);

} // namespace srv
