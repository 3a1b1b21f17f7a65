/*
 * Streams the rows of one SQL query into a wire::RowsWriter. With an SQLite handle it prepares,
 * binds and steps the statement itself and writes each column straight from SQLite's buffers; any
 * other driver goes through QSqlQuery and writeRows(). Columns are written by the type declared in
 * `fields`, not by what SQLite stored, except that NULL is written as a null value. A date column
 * that does not parse fails the whole call.
 */
#include "Database.h"
#include "ProviderFields.h"
#include "Registry.h"
#include "Schema.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

namespace srv {

namespace {

void bind(sqlite3 *h, sqlite3_stmt *st, const QString &name, const QVariant &v)
{
    // Parameters are found by name as written in the SQL, prefix included. A name the statement
    // lacks gives index 0 and is reported rather than skipped.
    const int idx = sqlite3_bind_parameter_index(st, name.toUtf8().constData());
    if (idx == 0)
        throw DatabaseError(QStringLiteral("Ошибка базы данных: нет параметра %1").arg(name), false);
    int rc;
    // An invalid or null QVariant binds SQL NULL whatever its type.
    if (!v.isValid() || v.isNull()) {
        rc = sqlite3_bind_null(st, idx);
    } else {
        switch (v.typeId()) {
        // A bool is bound as 0 or 1, and every integer kind as a 64-bit integer.
        case QMetaType::Bool:
            rc = sqlite3_bind_int(st, idx, v.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            rc = sqlite3_bind_int64(st, idx, v.toLongLong());
            break;
        case QMetaType::Double:
            rc = sqlite3_bind_double(st, idx, v.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            rc = sqlite3_bind_blob64(st, idx, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
            break;
        }
        // Any other type, text included, is bound as its toString() text in UTF-8.
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the local buffer may end with this
        // block.
        default: {
            const QByteArray t = v.toString().toUtf8();
            rc = sqlite3_bind_text64(st, idx, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
            break;
        }
        }
    }
    // One check serves every branch; a failed bind reports the handle's error.
    if (rc != SQLITE_OK)
        sqliteFail(h);
}

// The text wallText() would give for the value parsed from `t`: a 'T' between date and time,
// and milliseconds only when there are some.
bool isWallForm(QByteArrayView t)
{
    // Nineteen characters are a date and time to the second; 23 add three digits of milliseconds.
    // wallText() omits milliseconds when they are all zero, so text ending in .000 must be
    // reformatted.
    if (t.size() == 19)
        return t[10] == 'T';
    return t.size() == 23 && t[10] == 'T' && t.sliced(20) != QByteArrayView("000");
}

struct Statement
{
    sqlite3_stmt *st = nullptr;
    // Finalizes on every exit from streamQuery(), thrown errors included; a failed prepare leaves
    // st null.
    ~Statement() { sqlite3_finalize(st); }
};

} // namespace

void streamQuery(QSqlDatabase &db, const QString &sql, const QList<QPair<QString, QVariant>> &binds,
                 const QList<wire::FieldDesc> &fields, wire::RowsWriter &out)
{
    sqlite3 *h = rawHandle(db);
    if (!h) {
        // Another driver: the portable, slower way.
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.prepare(sql))
            db::fail(QStringLiteral("Ошибка базы данных"), q.lastError());
        for (const auto &b : binds)
            q.bindValue(b.first, b.second);
        if (!q.exec())
            db::fail(QStringLiteral("Ошибка базы данных"), q.lastError());
        writeRows(q, fields, out);
        return;
    }

    Statement s;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(h, text.constData(), int(text.size()), &s.st, nullptr) != SQLITE_OK)
        sqliteFail(h);
    // Checked before any row is read: the loop indexes `fields` by column number, so both counts
    // must agree.
    if (sqlite3_column_count(s.st) != fields.size())
        throw DatabaseError(QStringLiteral("Ошибка базы данных: число колонок не совпадает с полями"), false);
    for (const auto &b : binds)
        bind(h, s.st, b.first, b.second);

    using FT = wire::FieldType;
    const int n = int(fields.size());
    for (;;) {
        const int rc = sqlite3_step(s.st);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            sqliteFail(h);
        out.beginRow();
        for (int i = 0; i < n; ++i) {
            // NULL is tested first, so the typed reads below only ever see a value.
            if (sqlite3_column_type(s.st, i) == SQLITE_NULL) {
                out.nullValue();
                continue;
            }
            switch (fields[i].type) {
            case FT::Integer:
            case FT::SmallInt:
            case FT::Word:
            case FT::LargeInt:
            case FT::AutoInc:
                out.intValue(sqlite3_column_int64(s.st, i));
                break;
            case FT::Boolean:
                out.boolValue(sqlite3_column_int64(s.st, i) != 0);
                break;
            case FT::Float:
                out.doubleValue(sqlite3_column_double(s.st, i));
                break;
            case FT::Decimal:
                // The column's 64-bit integer is handed to Decimal::fromScaled() unchanged.
                out.decimalValue(Decimal::fromScaled(sqlite3_column_int64(s.st, i)));
                break;
            case FT::String:
            case FT::Memo: {
                const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(s.st, i));
                out.textUtf8(QByteArrayView(p, sqlite3_column_bytes(s.st, i)));
                break;
            }
            case FT::DateTime:
            case FT::Date:
            case FT::Time: {
                // Read from the column's bytes: no text object per value.
                const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(s.st, i));
                const QByteArrayView t(p, sqlite3_column_bytes(s.st, i));
                qint64 ms = 0;
                // Parsing always runs to reject a bad value; its result is used only when the text
                // is not already in wire form.
                if (!wire::parseWallText(t, ms))
                    throw ServerError(QStringLiteral("Неверная дата в поле %1: %2")
                                          .arg(fields[i].name, QString::fromLatin1(t)));
                if (isWallForm(t))
                    out.dateTimeText(t); // valid and already as the wire says it: no formatting
                else
                    out.dateTimeValue(ms);
                break;
            }
            case FT::Blob: {
                const void *p = sqlite3_column_blob(s.st, i);
                out.bytesValue(QByteArrayView(static_cast<const char *>(p), sqlite3_column_bytes(s.st, i)));
                break;
            }
            }
        }
        out.endRow();
    }
}

} // namespace srv
