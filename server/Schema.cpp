// The server's database: a version row and ordered migrations. Migration 1 creates the
// whole system's data; later changes append migrations and never edit an applied one.

#include "Schema.h"
#include "Log.h"
#include "Registry.h"
#include "Store.h"

#include "remote/Decimal.h"
#include "remote/Wire.h"

#include <QDateTime>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <functional>
#include <limits>

namespace srv {

namespace dict {
bool isKnownCode(int code)
{
    switch (code) {
    case Currencies:
    case Counterparties:
    case Affiliations:
    case DocTypes:
    case WorkTypes:
    case States:
        return true;
    default:
        return (code >= CounterpartyExtraFirst && code <= CounterpartyExtraLast)
            || (code >= FileExtraFirst && code <= FileExtraLast);
    }
}
} // namespace dict

namespace db {
QVariant dateTime(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QVariant();
    switch (v.metaType().id()) {
    case QMetaType::QDateTime:
        return wire::wallText(wire::wallMsecs(v.toDateTime()));
    case QMetaType::QDate:
        return wire::wallText(wire::wallMsecs(v.toDate()));
    case QMetaType::QString: {
        qint64 ms = 0;
        if (wire::parseWallText(v.toString(), ms))
            return wire::wallText(ms);
        break;
    }
    default:
        break;
    }
    throw ServerError(QStringLiteral("Неверное значение даты: %1").arg(v.toString()));
}

QVariant dateTimeMsecs(qint64 wallMsecs)
{
    return wire::wallText(wallMsecs);
}

bool isBusyCode(int sqliteCode)
{
    const int primary = sqliteCode & 0xff;
    return primary == 5 || primary == 6; // SQLITE_BUSY, SQLITE_LOCKED
}

void fail(const QString &context, const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    throw DatabaseError(QStringLiteral("%1: %2").arg(context, error.text()), ok && isBusyCode(code));
}

QSqlQuery prepare(QSqlDatabase &db, const QString &sql, const QString &context)
{
    QSqlQuery q(db);
    if (!q.prepare(sql))
        fail(context, q.lastError());
    return q;
}

void exec(QSqlQuery &q, const QString &context)
{
    if (!q.exec())
        fail(context, q.lastError());
}

int insertRow(QSqlDatabase &db, const QString &table, const Columns &cols)
{
    QStringList names;
    for (const auto &c : cols)
        names << c.first;
    QSqlQuery q = prepare(db, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                  .arg(table, names.join(QStringLiteral(", ")),
                                       QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", "))));
    for (const auto &c : cols)
        q.addBindValue(c.second);
    exec(q);
    const qint64 newId = q.lastInsertId().toLongLong();
    if (newId <= 0 || newId > std::numeric_limits<qint32>::max())
        throw DatabaseError(QStringLiteral("Ошибка базы данных: исчерпаны номера записей"), false);
    return int(newId);
}

void updateRow(QSqlDatabase &db, const QString &table, const QString &keyColumn, int id, const Columns &cols)
{
    QStringList sets;
    for (const auto &c : cols)
        sets << c.first + QStringLiteral(" = ?");
    QSqlQuery q = prepare(db, QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                                  .arg(table, sets.join(QStringLiteral(", ")), keyColumn));
    for (const auto &c : cols)
        q.addBindValue(c.second);
    q.addBindValue(id);
    exec(q);
}

std::optional<qint64> parseDateTime(const QString &text)
{
    qint64 ms = 0;
    if (!wire::parseWallText(text, ms))
        return std::nullopt;
    return ms;
}

QVariant amount(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QVariant();
    if (v.metaType() == QMetaType::fromType<Decimal>())
        return v.value<Decimal>().scaled;
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const qint64 whole = v.toLongLong();
        if (whole > std::numeric_limits<qint64>::max() / Decimal::Factor
            || whole < std::numeric_limits<qint64>::min() / Decimal::Factor)
            break;
        return Decimal::fromInt(whole).scaled;
    }
    case QMetaType::Double:
        if (const auto d = Decimal::fromDouble(v.toDouble()))
            return d->scaled;
        break;
    case QMetaType::QString:
        if (const auto d = Decimal::fromString(v.toString()))
            return d->scaled;
        break;
    default:
        break;
    }
    throw ServerError(QStringLiteral("Неверное значение суммы: %1").arg(v.toString()));
}

QVariant text(const QString &s)
{
    if (s.isNull())
        return QVariant();
    return s;
}
} // namespace db

namespace {

// "Obj_Str1 TEXT, Obj_Str2 TEXT, ..." for ten numbered columns.
QString numbered(const QString &prefix, const QString &type, int count = 10)
{
    QStringList cols;
    for (int i = 1; i <= count; ++i)
        cols << QStringLiteral("%1%2 %3").arg(prefix).arg(i).arg(type);
    return cols.join(QStringLiteral(",\n  "));
}

QString numberedNames(const QString &alias, const QString &prefix, int count = 10)
{
    QStringList cols;
    for (int i = 1; i <= count; ++i)
        cols << QStringLiteral("%1.%2%3").arg(alias, prefix).arg(i);
    return cols.join(QStringLiteral(", "));
}

const QString kBool = QStringLiteral("INTEGER NOT NULL DEFAULT 0 CHECK (%1 IN (0, 1))");
QString boolCol(const QString &name)
{
    return name + QLatin1Char(' ') + kBool.arg(name);
}

// Entries as the lists show them. WorkType: the kinds of activity linked to the entry;
// RealWorkType: those of the files the counterparty takes part in, from the given query of
// names (column n). group_concat is the one function of SQLite's own here (string_agg on a
// server database).
QString objViewSql(const QString &realWorkTypeNames)
{
    return QStringLiteral(
               "CREATE VIEW VW_Obj AS SELECT\n"
               "  o.id_Obj, o.ExtID, o.id_NS, o.PID, o.ExtID AS id_ObjType, o.ObjName, o.FileName,\n"
               "  o.Deleted, o.DateStart, o.DateStop, o.isBayer, o.isSeller, o.isDef,\n"
               "  p.ObjName AS PName, p.ObjName AS CAName,\n"
               "  CASE WHEN o.isBayer <> 0 THEN 'Да' ELSE 'Нет' END AS isBayerStr,\n"
               "  CASE WHEN o.isSeller <> 0 THEN 'Да' ELSE 'Нет' END AS isSellerStr,\n"
               "  CASE WHEN o.Deleted = 0 THEN 'Да' ELSE 'Нет' END AS isUsedStr,\n"
               "  %1,\n  %2,\n  %3,\n"
               "  o.EmailList,\n"
               "  %4,\n"
               "  (SELECT group_concat(n, ';') FROM (SELECT w.ObjName AS n FROM ObjWorkType l\n"
               "     JOIN Obj w ON w.id_Obj = l.id_WorkType WHERE l.id_Obj = o.id_Obj ORDER BY w.ObjName)) AS WorkType,\n"
               "  CASE WHEN o.ExtID = 300 THEN\n"
               "    (SELECT group_concat(n, ';') FROM (%5))\n"
               "  END AS RealWorkType\n"
               "FROM Obj o LEFT JOIN Obj p ON p.id_Obj = o.PID")
        .arg(numberedNames(QStringLiteral("o"), QStringLiteral("Obj_Str")),
             numberedNames(QStringLiteral("o"), QStringLiteral("Obj_Digit")),
             numberedNames(QStringLiteral("o"), QStringLiteral("Obj_Date")),
             numberedNames(QStringLiteral("o"), QStringLiteral("id_Dic")), realWorkTypeNames);
}

QStringList migration1()
{
    QStringList s;

    s << QStringLiteral(
        "CREATE TABLE NS (\n"
        "  id_NS INTEGER PRIMARY KEY,\n"
        "  NSName TEXT NOT NULL,\n"
        "  %1,\n"
        "  SortID INTEGER NOT NULL DEFAULT 0,\n"
        "  FileNameRules TEXT\n"
        ")").arg(boolCol(QStringLiteral("deleted")));

    // LoginKey is loginKey(USERNAME): logins are matched without regard to case (lower case
    // until migration 3, full case folding since).
    s << QStringLiteral(
        "CREATE TABLE Users (\n"
        "  id_User INTEGER PRIMARY KEY,\n"
        "  USERNAME TEXT NOT NULL,\n"
        "  LoginKey TEXT NOT NULL,\n"
        "  FIO TEXT NOT NULL DEFAULT '',\n"
        "  %1,\n"
        "  PasswordHash TEXT,\n"
        "  %2,\n"
        "  DateCreate TEXT\n"
        ")").arg(boolCol(QStringLiteral("isAdmin")), boolCol(QStringLiteral("deleted")));
    s << QStringLiteral("CREATE UNIQUE INDEX ux_Users_Login ON Users (LoginKey) WHERE deleted = 0");

    s << QStringLiteral(
        "CREATE TABLE UserNS (\n"
        "  id_User INTEGER NOT NULL REFERENCES Users (id_User),\n"
        "  id_NS INTEGER NOT NULL REFERENCES NS (id_NS),\n"
        "  PRIMARY KEY (id_User, id_NS)\n"
        ")");
    s << QStringLiteral("CREATE INDEX ix_UserNS_NS ON UserNS (id_NS)");

    // The dictionaries themselves, keyed by their code ("@ExtId").
    s << QStringLiteral(
        "CREATE TABLE ObjTypes (\n"
        "  ExtID INTEGER PRIMARY KEY,\n"
        "  ObjTypeName TEXT NOT NULL\n"
        ")");
    const QList<QPair<int, QString>> kinds = {
        {dict::Currencies, QStringLiteral("Валюта")},
        {dict::Counterparties, QStringLiteral("Юр. лица")},
        {dict::Affiliations, QStringLiteral("Принадлежности")},
        {dict::DocTypes, QStringLiteral("Тип документов")},
        {dict::WorkTypes, QStringLiteral("Виды деятельности")},
        {dict::States, QStringLiteral("Состояние документа")},
    };
    for (const auto &k : kinds)
        s << QStringLiteral("INSERT INTO ObjTypes (ExtID, ObjTypeName) VALUES (%1, '%2')").arg(k.first).arg(k.second);
    for (int n = 1; n <= 10; ++n) {
        s << QStringLiteral("INSERT INTO ObjTypes (ExtID, ObjTypeName) VALUES (%1, 'Доп. справочник юр. лиц %2')")
                 .arg(-100 - n)
                 .arg(n);
        s << QStringLiteral("INSERT INTO ObjTypes (ExtID, ObjTypeName) VALUES (%1, 'Доп. справочник файлов %2')")
                 .arg(5000 + n)
                 .arg(n);
    }

    // Every dictionary entry of every kind. id_NS Null: shared by all businesses.
    // PID: the affiliation of a counterparty (the parent of other entries).
    s << QStringLiteral(
        "CREATE TABLE Obj (\n"
        "  id_Obj INTEGER PRIMARY KEY,\n"
        "  ExtID INTEGER NOT NULL REFERENCES ObjTypes (ExtID),\n"
        "  id_NS INTEGER REFERENCES NS (id_NS),\n"
        "  PID INTEGER REFERENCES Obj (id_Obj),\n"
        "  ObjName TEXT NOT NULL,\n"
        "  FileName TEXT,\n"
        "  %1,\n"
        "  DateStart TEXT,\n"
        "  DateStop TEXT,\n"
        "  %2,\n"
        "  %3,\n"
        "  %4,\n"
        "  %5,\n"
        "  %6,\n"
        "  %7,\n"
        "  EmailList TEXT,\n"
        "  %8\n"
        ")")
             .arg(boolCol(QStringLiteral("Deleted")), boolCol(QStringLiteral("isBayer")),
                  boolCol(QStringLiteral("isSeller")), boolCol(QStringLiteral("isDef")),
                  numbered(QStringLiteral("Obj_Str"), QStringLiteral("TEXT")),
                  numbered(QStringLiteral("Obj_Digit"), QStringLiteral("INTEGER")),
                  numbered(QStringLiteral("Obj_Date"), QStringLiteral("TEXT")),
                  numbered(QStringLiteral("id_Dic"), QStringLiteral("INTEGER REFERENCES Obj (id_Obj)")));
    s << QStringLiteral("CREATE INDEX ix_Obj_Kind ON Obj (ExtID, id_NS, ObjName)");
    s << QStringLiteral("CREATE INDEX ix_Obj_PID ON Obj (PID)");

    // One row per address of an entry's EmailList, folded to lower case, for the look-up
    // of counterparties by a sender's address.
    s << QStringLiteral(
        "CREATE TABLE ObjEmail (\n"
        "  id_Obj INTEGER NOT NULL REFERENCES Obj (id_Obj),\n"
        "  Email TEXT NOT NULL,\n"
        "  PRIMARY KEY (id_Obj, Email)\n"
        ")");
    s << QStringLiteral("CREATE INDEX ix_ObjEmail_Email ON ObjEmail (Email)");

    // Kinds of activity of a counterparty.
    s << QStringLiteral(
        "CREATE TABLE ObjWorkType (\n"
        "  id_Link INTEGER PRIMARY KEY,\n"
        "  id_Obj INTEGER NOT NULL REFERENCES Obj (id_Obj),\n"
        "  id_WorkType INTEGER NOT NULL REFERENCES Obj (id_Obj),\n"
        "  UNIQUE (id_Obj, id_WorkType)\n"
        ")");
    s << QStringLiteral("CREATE INDEX ix_ObjWorkType_WT ON ObjWorkType (id_WorkType)");

    // Column naming rules: 20 rows per business.
    s << QStringLiteral(
        "CREATE TABLE NameRules (\n"
        "  id_NameRules INTEGER PRIMARY KEY,\n"
        "  id_NS INTEGER NOT NULL REFERENCES NS (id_NS),\n"
        "  ColName TEXT NOT NULL,\n"
        "  ParamName TEXT,\n"
        "  OrderID INTEGER,\n"
        "  %1,\n"
        "  inName INTEGER NOT NULL DEFAULT 0,\n"
        "  %2,\n"
        "  UNIQUE (id_NS, ColName)\n"
        ")").arg(boolCol(QStringLiteral("isInt")), boolCol(QStringLiteral("isVisible")));

    s << QStringLiteral(
        "CREATE TABLE Files (\n"
        "  id_File INTEGER PRIMARY KEY,\n"
        "  FileGUID TEXT,\n"
        "  %1,\n"
        "  id_NS INTEGER NOT NULL REFERENCES NS (id_NS),\n"
        "  xID_NS INTEGER,\n"
        "  id_DocType INTEGER REFERENCES Obj (id_Obj),\n"
        "  id_WorkType INTEGER REFERENCES Obj (id_Obj),\n"
        "  id_WorkType2 INTEGER REFERENCES Obj (id_Obj),\n"
        "  id_WorkType3 INTEGER REFERENCES Obj (id_Obj),\n"
        "  id_WorkType4 INTEGER REFERENCES Obj (id_Obj),\n"
        "  id_WorkType5 INTEGER REFERENCES Obj (id_Obj),\n"
        "  id_Seller INTEGER REFERENCES Obj (id_Obj),\n"
        "  id_Bayer INTEGER REFERENCES Obj (id_Obj),\n"
        "  id_Org3 INTEGER REFERENCES Obj (id_Obj),\n"
        "  id_Org4 INTEGER REFERENCES Obj (id_Obj),\n"
        "  DocNum TEXT,\n"
        "  DocDate TEXT,\n"
        "  DocDateStop TEXT,\n"
        "  DateCreate TEXT NOT NULL,\n"
        "  %2,\n"
        "  DocSumm INTEGER,\n"
        "  id_Crn INTEGER REFERENCES Obj (id_Obj),\n"
        "  id_State INTEGER REFERENCES Obj (id_Obj),\n"
        "  Comment TEXT,\n"
        "  CalcName TEXT,\n"
        "  OrigName TEXT,\n"
        "  FileInfo TEXT,\n"
        "  FileSize INTEGER,\n"
        "  %3,\n"
        "  %4,\n"
        "  %5,\n"
        "  %6,\n"
        "  id_email INTEGER,\n"
        "  EmailDateCreate TEXT,\n"
        "  EmailDate TEXT,\n"
        "  EmailFrom TEXT,\n"
        "  EmailName TEXT,\n"
        "  EmailTo TEXT,\n"
        "  Subj TEXT,\n"
        "  id_User_F INTEGER REFERENCES Users (id_User),\n"
        "  id_User_L INTEGER REFERENCES Users (id_User),\n"
        "  LastEdit TEXT,\n"
        "  CheckDate TEXT,\n"
        "  CheckResult INTEGER\n"
        ")")
             .arg(boolCol(QStringLiteral("Deleted")), boolCol(QStringLiteral("isAutoLong")),
                  numbered(QStringLiteral("Adv_Digit"), QStringLiteral("INTEGER")),
                  numbered(QStringLiteral("Adv_Date"), QStringLiteral("TEXT")),
                  numbered(QStringLiteral("Adv_Str"), QStringLiteral("TEXT")),
                  numbered(QStringLiteral("id_DicFile"), QStringLiteral("INTEGER REFERENCES Obj (id_Obj)")));
    s << QStringLiteral("CREATE INDEX ix_Files_NS_DocDate ON Files (id_NS, DocDate)");
    s << QStringLiteral("CREATE INDEX ix_Files_NS_DateCreate ON Files (id_NS, DateCreate)");
    s << QStringLiteral("CREATE INDEX ix_Files_Seller ON Files (id_Seller)");
    s << QStringLiteral("CREATE INDEX ix_Files_Bayer ON Files (id_Bayer)");

    // Contents: a row per chunk of kContentChunkSize bytes, numbered from 0.
    s << QStringLiteral(
        "CREATE TABLE FileChunks (\n"
        "  id_File INTEGER NOT NULL REFERENCES Files (id_File),\n"
        "  ChunkNo INTEGER NOT NULL,\n"
        "  Data BLOB NOT NULL,\n"
        "  PRIMARY KEY (id_File, ChunkNo)\n"
        ")");

    // Read marks, per user.
    s << QStringLiteral(
        "CREATE TABLE FileRead (\n"
        "  id_User INTEGER NOT NULL REFERENCES Users (id_User),\n"
        "  id_File INTEGER NOT NULL REFERENCES Files (id_File),\n"
        "  ReadDate TEXT NOT NULL,\n"
        "  PRIMARY KEY (id_User, id_File)\n"
        ")");

    // The user's file buffer (the client's buffer fragment names it).
    s << QStringLiteral(
        "CREATE TABLE VX_Buff (\n"
        "  id_User INTEGER NOT NULL REFERENCES Users (id_User),\n"
        "  id_File INTEGER NOT NULL REFERENCES Files (id_File),\n"
        "  PRIMARY KEY (id_User, id_File)\n"
        ")");
    s << QStringLiteral("CREATE INDEX ix_VX_Buff_File ON VX_Buff (id_File)");

    // The first definition of RealWorkType: every live file of the counterparty joined with
    // its kinds of activity (migration 2 reads the same from indexes alone).
    const QString wtCols = QStringLiteral("f.id_WorkType, f.id_WorkType2, f.id_WorkType3, f.id_WorkType4, f.id_WorkType5");
    s << objViewSql(QStringLiteral(
                        "SELECT DISTINCT w.ObjName AS n FROM Files f\n"
                        "       JOIN Obj w ON w.id_Obj IN (%1)\n"
                        "       WHERE (f.id_Seller = o.id_Obj OR f.id_Bayer = o.id_Obj) AND f.Deleted = 0 ORDER BY n")
                        .arg(wtCols));
    // Counterparties: the view that the client's condition fragments name.
    s << QStringLiteral("CREATE VIEW VW_CA AS SELECT * FROM VW_Obj WHERE ExtID = 300");

    return s;
}

// The search window's reads. The business's live files go along one index that also carries
// their counterparties, so a counterparty's files are picked without reading the table; the
// seller and buyer indexes carry the kinds of activity, so RealWorkType is read from indexes
// alone (ten index-only branches instead of every file joined with five columns).
QStringList migration2()
{
    QStringList s;
    const QString kinds = QStringLiteral("id_WorkType, id_WorkType2, id_WorkType3, id_WorkType4, id_WorkType5");
    s << QStringLiteral("DROP INDEX ix_Files_NS_DateCreate");
    s << QStringLiteral("CREATE INDEX ix_Files_NS_Live ON Files (id_NS, Deleted, DateCreate, id_File, id_Seller, id_Bayer)");
    s << QStringLiteral("DROP INDEX ix_Files_Seller");
    s << QStringLiteral("CREATE INDEX ix_Files_Seller ON Files (id_Seller, Deleted, %1)").arg(kinds);
    s << QStringLiteral("DROP INDEX ix_Files_Bayer");
    s << QStringLiteral("CREATE INDEX ix_Files_Bayer ON Files (id_Bayer, Deleted, %1)").arg(kinds);
    QStringList branches;
    for (const char *role : {"id_Seller", "id_Bayer"})
        for (const QString &kind : kinds.split(QStringLiteral(", ")))
            branches << QStringLiteral("SELECT f.%1 FROM Files f WHERE f.%2 = o.id_Obj AND f.Deleted = 0")
                            .arg(kind, QString::fromLatin1(role));
    s << QStringLiteral("DROP VIEW VW_CA");
    s << QStringLiteral("DROP VIEW VW_Obj");
    s << objViewSql(QStringLiteral("SELECT DISTINCT w.ObjName AS n FROM Obj w WHERE w.id_Obj IN (\n       ")
                    + branches.join(QStringLiteral("\n       UNION ")) + QStringLiteral(") ORDER BY n"));
    s << QStringLiteral("CREATE VIEW VW_CA AS SELECT * FROM VW_Obj WHERE ExtID = 300");
    return s;
}

// "Мегапоиск": a full-text index of trigrams over the nine texts it searches, so a text of three
// characters or more is looked up instead of folded and scanned in every file of the business.
// External content on Files: the index holds no copy of the texts, 'rebuild' fills it from the
// table, and triggers keep it in step inside the writer's own transaction. The tokenizer folds
// case itself (Cyrillic too), so no function of ours is needed where Files is written. Run on a
// file that has the index already, it only rebuilds it.
const char *const kSearchColumns[] = {"Comment", "DocNum", "CalcName", "OrigName", "FileInfo",
                                      "Subj", "EmailFrom", "EmailName", "EmailTo"};

QStringList migration4()
{
    QStringList cols, oldValues, newValues, changed;
    for (const char *c : kSearchColumns) {
        const QString name = QLatin1String(c);
        cols << name;
        oldValues << QStringLiteral("OLD.") + name;
        newValues << QStringLiteral("NEW.") + name;
        changed << QStringLiteral("OLD.%1 IS NOT NEW.%1").arg(name);
    }
    const QString list = cols.join(QStringLiteral(", "));
    const QString insertNew = QStringLiteral("INSERT INTO FilesFts (rowid, %1) VALUES (NEW.id_File, %2);")
                                  .arg(list, newValues.join(QStringLiteral(", ")));
    // External content: a row leaves the index by the values it was indexed with.
    const QString deleteOld = QStringLiteral("INSERT INTO FilesFts (FilesFts, rowid, %1) VALUES ('delete', OLD.id_File, %2);")
                                  .arg(list, oldValues.join(QStringLiteral(", ")));
    QStringList s;
    s << QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS FilesFts USING fts5(%1, content='Files', content_rowid='id_File', "
                        "tokenize='trigram case_sensitive 0')")
             .arg(list);
    s << QStringLiteral("INSERT INTO FilesFts (FilesFts) VALUES ('rebuild')");
    // 'rebuild' flushes a segment whenever its buffer fills; one segment reads fastest.
    s << QStringLiteral("INSERT INTO FilesFts (FilesFts) VALUES ('optimize')");
    s << QStringLiteral("CREATE TRIGGER IF NOT EXISTS tr_Files_Search_Insert AFTER INSERT ON Files BEGIN\n  %1\nEND").arg(insertNew);
    s << QStringLiteral("CREATE TRIGGER IF NOT EXISTS tr_Files_Search_Delete AFTER DELETE ON Files BEGIN\n  %1\nEND").arg(deleteOld);
    // Saves rewrite every column; only a changed text costs a new index row.
    s << QStringLiteral("CREATE TRIGGER IF NOT EXISTS tr_Files_Search_Update AFTER UPDATE OF id_File, %1 ON Files\n"
                        "WHEN OLD.id_File IS NOT NEW.id_File OR %2 BEGIN\n  %3\n  %4\nEND")
             .arg(list, changed.join(QStringLiteral(" OR ")), deleteOld, insertNew);
    return s;
}

// The kinds of activity of each counterparty's live files, kept by triggers: a counterparty
// list (RealWorkType) then reads a few rows per counterparty instead of walking every file it
// takes part in (at a million files, 0.4 s per list on an idle server and seconds under load).
// n counts the (role, kind column) places of live files that name the pair, so a file naming
// it twice leaves it once it names it no more.
QStringList migration5()
{
    const QStringList kinds{QStringLiteral("id_WorkType"), QStringLiteral("id_WorkType2"), QStringLiteral("id_WorkType3"),
                            QStringLiteral("id_WorkType4"), QStringLiteral("id_WorkType5")};
    // The pairs a row of Files gives, with their multiplicity, over that row's values (NEW or OLD).
    const auto pairs = [&](const QString &row) {
        QStringList k;
        for (const QString &c : kinds)
            k << QStringLiteral("SELECT %1.%2 AS w").arg(row, c);
        return QStringLiteral("SELECT r.o, k.w, count(*) AS c\n"
                              "    FROM (SELECT %1.id_Seller AS o UNION ALL SELECT %1.id_Bayer) r, (%2) k\n"
                              "    WHERE r.o IS NOT NULL AND k.w IS NOT NULL GROUP BY 1, 2")
            .arg(row, k.join(QStringLiteral(" UNION ALL ")));
    };
    const QString add = QStringLiteral("INSERT INTO CAWorkType (id_Obj, id_WorkType, n)\n    SELECT o, w, c FROM (%1) WHERE true\n"
                                       "    ON CONFLICT (id_Obj, id_WorkType) DO UPDATE SET n = n + excluded.n;")
                            .arg(pairs(QStringLiteral("NEW")));
    const QString remove = QStringLiteral("UPDATE CAWorkType SET n = n - p.c FROM (%1) p\n"
                                          "    WHERE CAWorkType.id_Obj = p.o AND CAWorkType.id_WorkType = p.w;\n"
                                          "  DELETE FROM CAWorkType WHERE id_Obj IN (OLD.id_Seller, OLD.id_Bayer) AND n <= 0;")
                               .arg(pairs(QStringLiteral("OLD")));
    const QString watched = QStringLiteral("Deleted, id_Seller, id_Bayer, ") + kinds.join(QStringLiteral(", "));
    QStringList changed;
    for (const QString &c : watched.split(QStringLiteral(", ")))
        changed << QStringLiteral("OLD.%1 IS NOT NEW.%1").arg(c);

    QStringList s;
    // Written to run again over a half-built state (as migration 4), so the fill starts empty.
    s << QStringLiteral("CREATE TABLE IF NOT EXISTS CAWorkType (\n"
                        "  id_Obj INTEGER NOT NULL,\n"
                        "  id_WorkType INTEGER NOT NULL,\n"
                        "  n INTEGER NOT NULL,\n"
                        "  PRIMARY KEY (id_Obj, id_WorkType)\n"
                        ") WITHOUT ROWID");
    s << QStringLiteral("DELETE FROM CAWorkType");
    QStringList branches;
    for (const char *role : {"id_Seller", "id_Bayer"})
        for (const QString &kind : kinds)
            branches << QStringLiteral("SELECT f.%1 AS o, f.%2 AS w FROM Files f WHERE f.Deleted = 0 AND f.%1 IS NOT NULL "
                                       "AND f.%2 IS NOT NULL")
                            .arg(QString::fromLatin1(role), kind);
    s << QStringLiteral("INSERT INTO CAWorkType (id_Obj, id_WorkType, n)\n  SELECT o, w, count(*) FROM (\n  %1) GROUP BY o, w")
             .arg(branches.join(QStringLiteral("\n  UNION ALL ")));
    s << QStringLiteral("CREATE TRIGGER IF NOT EXISTS tr_Files_CAWorkType_Insert AFTER INSERT ON Files WHEN NEW.Deleted = 0 BEGIN\n  %1\nEND")
             .arg(add);
    s << QStringLiteral("CREATE TRIGGER IF NOT EXISTS tr_Files_CAWorkType_Delete AFTER DELETE ON Files WHEN OLD.Deleted = 0 BEGIN\n  %1\nEND")
             .arg(remove);
    // An update is the old row's pairs out and the new row's in (each only while live).
    s << QStringLiteral("CREATE TRIGGER IF NOT EXISTS tr_Files_CAWorkType_UpdateOld AFTER UPDATE OF %1 ON Files\n"
                        "WHEN OLD.Deleted = 0 AND (%2) BEGIN\n  %3\nEND")
             .arg(watched, changed.join(QStringLiteral(" OR ")), remove);
    s << QStringLiteral("CREATE TRIGGER IF NOT EXISTS tr_Files_CAWorkType_UpdateNew AFTER UPDATE OF %1 ON Files\n"
                        "WHEN NEW.Deleted = 0 AND (%2) BEGIN\n  %3\nEND")
             .arg(watched, changed.join(QStringLiteral(" OR ")), add);
    s << QStringLiteral("DROP VIEW VW_CA");
    s << QStringLiteral("DROP VIEW VW_Obj");
    s << objViewSql(QStringLiteral("SELECT DISTINCT w.ObjName AS n FROM CAWorkType c JOIN Obj w ON w.id_Obj = c.id_WorkType\n"
                                   "       WHERE c.id_Obj = o.id_Obj ORDER BY n"));
    s << QStringLiteral("CREATE VIEW VW_CA AS SELECT * FROM VW_Obj WHERE ExtID = 300");
    return s;
}

[[noreturn]] void failed(const QSqlQuery &q)
{
    throw ServerError(QStringLiteral("Ошибка подготовки базы данных: %1").arg(q.lastError().text()));
}

void exec(QSqlQuery &q, const QString &sql)
{
    if (!q.exec(sql))
        failed(q);
}

// Logins are keyed by full case folding (loginKey) from here on; schema 2 keyed them by lower
// case, so "puſer" and "puser" could live side by side. Every key is folded again by the same
// routine. Two live users whose logins now fold alike cannot share a key: the older (the lower
// id) takes it; the younger keeps his old key when nobody holds it, else gets it followed by
// " #<id> " (loginKey never ends in a blank, so no login reaches it). Either way no typed login
// reaches him until an administrator renames him; the log names both.
void foldLoginKeys(QSqlDatabase &db)
{
    struct User
    {
        int id;
        QString oldKey;
        QString key;
        bool live;
    };
    QList<User> users;
    QSqlQuery q(db);
    exec(q, QStringLiteral("SELECT id_User, USERNAME, LoginKey, deleted FROM Users ORDER BY id_User"));
    while (q.next())
        users.append({q.value(0).toInt(), q.value(2).toString(), loginKey(q.value(1).toString()),
                      q.value(3).toLongLong() == 0});
    QHash<QString, int> holder; // a live user's key -> his id
    for (const User &u : std::as_const(users))
        if (u.live && !holder.contains(u.key))
            holder.insert(u.key, u.id);
    for (User &u : users) {
        const int older = holder.value(u.key);
        if (!u.live || older == u.id)
            continue;
        QString key = u.oldKey;
        while (holder.contains(key))
            key += QStringLiteral(" #%1 ").arg(u.id);
        holder.insert(key, u.id);
        u.key = key;
        qCWarning(lcServer).noquote() << QStringLiteral("login keys: users %1 and %2 have logins that fold alike; "
                                                        "user %2 cannot log in until an administrator renames him")
                                             .arg(older)
                                             .arg(u.id);
    }

    // The unique index would trip over a key moving onto one not yet moved away.
    exec(q, QStringLiteral("DROP INDEX ux_Users_Login"));
    QSqlQuery update(db);
    if (!update.prepare(QStringLiteral("UPDATE Users SET LoginKey = ? WHERE id_User = ?")))
        failed(update);
    for (const User &u : std::as_const(users)) {
        if (u.key == u.oldKey)
            continue;
        update.bindValue(0, u.key);
        update.bindValue(1, u.id);
        if (!update.exec())
            failed(update);
    }
    exec(q, QStringLiteral("CREATE UNIQUE INDEX ux_Users_Login ON Users (LoginKey) WHERE deleted = 0"));
}

struct Migration
{
    int version;
    std::function<QStringList()> statements;
    std::function<void(QSqlDatabase &)> code = nullptr; // after the statements, in their transaction
};

const QList<Migration> &migrations()
{
    static const QList<Migration> list = {
        {1, migration1},
        {2, migration2},
        {3, [] { return QStringList(); }, foldLoginKeys},
        {4, migration4},
        {5, migration5},
    };
    return list;
}

const QString kVersionTable = QStringLiteral("SchemaVersion");

} // namespace

namespace schema {

int latestVersion()
{
    return migrations().last().version;
}

int currentVersion(QSqlDatabase &db)
{
    QSqlQuery q(db);
    // A failing probe means the table is missing (or the file is no database at all,
    // which the migration reports).
    if (!q.exec(QStringLiteral("SELECT version FROM %1 WHERE id = 1").arg(kVersionTable)))
        return 0;
    return q.next() ? q.value(0).toInt() : 0;
}

void migrate(QSqlDatabase &db)
{
    if (!db.isOpen())
        throw ServerError(QStringLiteral("База данных не открыта"));
    const int current = currentVersion(db);
    const int latest = latestVersion();
    if (current > latest)
        throw ServerError(QStringLiteral("База данных создана более новой версией сервера "
                                         "(версия схемы %1, этот сервер знает версии до %2)")
                              .arg(current)
                              .arg(latest));
    if (current == latest)
        return;
    if (current == 0) {
        // Read the catalogue: a file that is no database fails here with the driver's text.
        if (db.driverName() == QLatin1String("QSQLITE")) {
            QSqlQuery probe(db);
            if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
                throw ServerError(QStringLiteral("Файл не является базой данных: %1").arg(probe.lastError().text()));
        }
        const QStringList tables = db.tables(QSql::Tables) + db.tables(QSql::Views);
        if (!tables.isEmpty() && !tables.contains(kVersionTable, Qt::CaseInsensitive))
            throw ServerError(QStringLiteral("Файл не является базой данных архива: в нём есть чужие таблицы"));
    }

    const bool sqlite = db.driverName() == QLatin1String("QSQLITE");
    for (const Migration &m : migrations()) {
        if (m.version <= current)
            continue;
        // An immediate transaction takes the write lock first, so two servers starting on
        // one file apply a migration once: the second sees the new version and skips it.
        QSqlQuery q(db);
        auto commit = [&] {
            if (sqlite)
                exec(q, QStringLiteral("COMMIT"));
            else if (!db.commit())
                throw ServerError(QStringLiteral("Ошибка подготовки базы данных: %1").arg(db.lastError().text()));
        };
        if (sqlite)
            exec(q, QStringLiteral("BEGIN IMMEDIATE"));
        else if (!db.transaction())
            throw ServerError(QStringLiteral("Ошибка подготовки базы данных: %1").arg(db.lastError().text()));
        try {
            if (currentVersion(db) >= m.version) {
                commit();
                continue;
            }
            if (m.version == 1)
                exec(q, QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY CHECK (id = 1), "
                                       "version INTEGER NOT NULL)")
                            .arg(kVersionTable));
            for (const QString &sql : m.statements())
                exec(q, sql);
            if (m.code)
                m.code(db);
            if (m.version == 1)
                exec(q, QStringLiteral("INSERT INTO %1 (id, version) VALUES (1, 1)").arg(kVersionTable));
            else
                exec(q, QStringLiteral("UPDATE %1 SET version = %2 WHERE id = 1").arg(kVersionTable).arg(m.version));
            commit();
        } catch (...) {
            if (sqlite)
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            else
                db.rollback();
            throw;
        }
    }
}

} // namespace schema
} // namespace srv
