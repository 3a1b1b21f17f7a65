#pragma once
// Names and storage conventions of the server's database, shared by the store, the
// providers, the methods and the demo data. docs/server.md describes the tables.
//
// Storage rules (every table):
//   ids        INTEGER PRIMARY KEY (32-bit on the wire)
//   Booleans   INTEGER 0/1
//   amounts    INTEGER scaled by 10^4 (Decimal::scaled), never REAL
//   date-times TEXT, local wall-clock 'yyyy-MM-ddTHH:mm:ss[.zzz]' (wire::wallText), so
//              text order is time order
//   Null and "" are different values and stay so.

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace srv {

// File contents are stored a row per chunk; a download hands them out chunk by chunk.
inline constexpr int kContentChunkSize = 256 * 1024;

// Dictionary codes ("@ExtId") of the entries table.
namespace dict {
inline constexpr int Currencies = 1000;
inline constexpr int Counterparties = 300;
inline constexpr int Affiliations = 250;
inline constexpr int DocTypes = 100;
inline constexpr int WorkTypes = 200;
inline constexpr int States = 600;
inline constexpr int CounterpartyExtraFirst = -110; // -101 .. -110: extra dictionaries of counterparties
inline constexpr int CounterpartyExtraLast = -101;
inline constexpr int FileExtraFirst = 5001;         // 5001 .. 5010: extra dictionaries of files
inline constexpr int FileExtraLast = 5010;
bool isKnownCode(int code);
} // namespace dict

// Display texts of the role and activity columns ("isBayerStr", "isSellerStr", "isUsedStr").
inline constexpr char16_t kYes[] = u"Да";
inline constexpr char16_t kNo[] = u"Нет";

namespace db {
// A failure of the database as a DatabaseError: the text behind `context`, busy when SQLite
// said SQLITE_BUSY or SQLITE_LOCKED (primary codes 5 and 6, extended codes included).
[[noreturn]] void fail(const QString &context, const QSqlError &error);
bool isBusyCode(int sqliteCode);

// A prepared statement, and running it; both throw DatabaseError with the database's text
// behind `context` ("Ошибка базы данных" unless a caller says what it was doing).
QSqlQuery prepare(QSqlDatabase &db, const QString &sql,
                  const QString &context = QStringLiteral("Ошибка базы данных"));
void exec(QSqlQuery &q, const QString &context = QStringLiteral("Ошибка базы данных"));

// One row from (column, value) pairs: the new row's id (refused above 2^31-1, the wire's
// ids), and an update of the row whose key column holds id. Column names are the code's own,
// never a caller's text.
using Columns = QList<QPair<QString, QVariant>>;
int insertRow(QSqlDatabase &db, const QString &table, const Columns &cols);
void updateRow(QSqlDatabase &db, const QString &table, const QString &keyColumn, int id, const Columns &cols);

// Values as the columns keep them. Null in, Null out.
QVariant dateTime(const QVariant &wallClock);   // QDateTime/QDate -> wall text
QVariant dateTimeMsecs(qint64 wallMsecs);       // -> wall text
std::optional<qint64> parseDateTime(const QString &text); // wall text -> wall msecs
QVariant amount(const QVariant &decimal);       // Decimal -> scaled integer
QVariant text(const QString &s);                // a null QString is Null, "" stays ""
} // namespace db

// The addresses of an entry's e-mail text: separated by ",", ";" or blanks, folded to lower
// case, each once, in order.
QStringList splitEmailList(const QString &emailList);
// Replaces the look-up rows of one entry's addresses (table ObjEmail).
void storeObjEmails(QSqlDatabase &db, int idObj, const QString &emailList);

} // namespace srv
