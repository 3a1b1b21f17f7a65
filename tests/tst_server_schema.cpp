// The server's schema, its look-ups, the provider catalogue, the first providers and the
// demo archive, against real SQLite files.

#include "BusinessProviders.h"
#include "Database.h"
#include "ProviderFields.h"
#include "Registry.h"
#include "Schema.h"
#include "Seed.h"
#include "Store.h"

#include "remote/Wire.h"
#include "support/TestServer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <cstring>
#include <memory>

using namespace srv;

namespace {

// A fresh SQLite file with its own connection, configured as the server configures its own.
class TempDb
{
public:
    // Each instance gets its own temporary directory and its own connection name, so several can
    // be open at once (seedDemoIsDeterministic keeps three). Non-empty initialContent is written
    // to the file before it is opened, so a file that is not a database reaches schema::migrate as
    // it is.
    explicit TempDb(const QByteArray &initialContent = QByteArray())
    {
        // The counter gives every instance a distinct connection name for QSqlDatabase, e.g.
        // tst_server_schema_1, tst_server_schema_2, … for this process.
        static int counter = 0;
        m_name = QStringLiteral("tst_server_schema_%1").arg(++counter);
        const QString path = m_dir.filePath(QStringLiteral("archive.sqlite"));
        // When the write fails, the file is simply absent and SQLite creates a fresh one on open.
        if (!initialContent.isEmpty()) {
            QFile f(path);
            if (f.open(QIODevice::WriteOnly))
                f.write(initialContent);
        }
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
        // Foreign-key enforcement is turned on only for a fresh file; a pre-filled file is left
        // exactly as written for migrate to judge.
        if (initialContent.isEmpty())
            exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    }
    // The destructor body runs before the members are destroyed, so the connection is closed and
    // unregistered while the temporary directory and its file still exist. The handle is reset
    // first because removeDatabase expects no QSqlDatabase object to be holding the connection.
    ~TempDb()
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }

    // Binds are positional: they are added in list order to match the "?" marks. Any prepare or
    // exec error aborts the whole test run through qFatal, printing the driver's message and the
    // SQL.
    QSqlQuery exec(const QString &sql, const QVariantList &binds = {})
    {
        QSqlQuery q(db);
        if (!q.prepare(sql))
            qFatal("prepare failed: %s\n%s", qPrintable(q.lastError().text()), qPrintable(sql));
        for (const QVariant &v : binds)
            q.addBindValue(v);
        if (!q.exec())
            qFatal("exec failed: %s\n%s", qPrintable(q.lastError().text()), qPrintable(sql));
        return q;
    }
    // Reads the first column of the first row as an integer; a query that returns no row gives -1,
    // which no count(*) can produce.
    qint64 scalar(const QString &sql, const QVariantList &binds = {})
    {
        QSqlQuery q = exec(sql, binds);
        return q.next() ? q.value(0).toLongLong() : -1;
    }

    // Public so that tests can hand the connection straight to schema, seed and provider
    // functions.
    QSqlDatabase db;

private:
    // Owns the directory holding archive.sqlite; it is removed with the directory when the
    // instance is destroyed.
    QTemporaryDir m_dir;
    QString m_name;
};

// A provider's answer, encoded as the server sends it and decoded as the client reads it.
class Capture : public ProviderOutput
{
public:
    // A provider calls begin once it knows its columns and then writes rows into the returned
    // writer. The writer is kept here until decode asks for its finished bytes.
    wire::RowsWriter &begin(const QList<wire::FieldDesc> &fields) override
    {
        m_writer = std::make_unique<wire::RowsWriter>(7, fields);
        return *m_writer;
    }
    // Runs the full round trip: the writer's bytes go through the same decoder and post-login
    // limits a client uses. The result is true only if decoding succeeds and the reply is a row
    // set rather than some other reply kind.
    bool decode(wire::VariantRowsSink &sink, QString *error)
    {
        // A provider that never called begin has produced no answer at all; this is reported as an
        // error instead of dereferencing a null writer.
        if (!m_writer) {
            *error = QStringLiteral("begin() was not called");
            return false;
        }
        wire::Reply reply;
        return wire::decodeReply(m_writer->finish(), wire::Limits::afterLogin(), reply, &sink, error)
            && reply.kind == wire::Reply::Rows;
    }

private:
    // Null until begin is called; a second call to begin replaces the earlier writer.
    std::unique_ptr<wire::RowsWriter> m_writer;
};

// Runs one provider function against db as the given session and returns what a client would
// decode. Parameter names are passed as written, so tests can check that providers match them
// regardless of case (e.g. "@ID_USER" against "@id_User"). An undecodable answer aborts the run,
// while a ServerError thrown by the provider passes through to the caller.
wire::VariantRowsSink callProvider(QSqlDatabase &db, const Session &session, const ProviderFn &fn,
                                   QList<QPair<QString, QVariant>> params)
{
    CallContext ctx{db, session};
    Capture out;
    fn(ctx, Params(std::move(params)), out);
    wire::VariantRowsSink sink;
    QString error;
    if (!out.decode(sink, &error))
        qFatal("provider answer does not decode: %s", qPrintable(error));
    return sink;
}

// Collects one column of every decoded row as text, in row order. A Null value becomes an empty
// string.
QStringList column(const wire::VariantRowsSink &sink, int col)
{
    QStringList out;
    for (const QVariantList &row : sink.rows)
        out << row.at(col).toString();
    return out;
}

// Two field lists match only when they have the same length and the same name, type and size at
// each position. Order matters, so a swapped pair of fields fails.
bool sameFields(const QList<wire::FieldDesc> &a, const QList<wire::FieldDesc> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].size != b[i].size)
            return false;
    return true;
}

// Hashes a query's whole result as text with SHA-256. Each value is followed by "|" and Null is
// written as "<null>", so Null and an empty string hash differently. The column count is fixed for
// the query, so row boundaries need no marker.
QByteArray digest(TempDb &t, const QString &sql)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    QSqlQuery q = t.exec(sql);
    const int n = q.record().count();
    while (q.next())
        for (int i = 0; i < n; ++i) {
            h.addData(q.isNull(i) ? QByteArray("<null>") : q.value(i).toString().toUtf8());
            h.addData(QByteArray("|"));
        }
    return h.result();
}

using FT = wire::FieldType;

} // namespace

// Each private slot is one QtTest case; a slot ending in _data supplies the rows for the slot of
// the same name without the suffix.
class TestServerSchema : public QObject
{
    Q_OBJECT

private slots:
    void migrateCreatesEverythingOnce();
    void migrateRefuses_data();
    void migrateRefuses();
    void createBusinessAddsNamingRows();
    void usersLoginsAndReach();
    void loginKeysFoldedOnUpgrade();
    void searchIndexBuiltOnUpgrade();
    void seededSearchIndexIsOneSegment();
    void catalogueSelectsAgainstSchema();
    void catalogueFieldTypes_data();
    void catalogueFieldTypes();
    void fileListReadMarkIsPerUser();
    void caInfoCountsDocuments();
    void dsNSListsReachableBusinesses();
    void dsDDDListsNamingRules();
    void seedDemoFillsAndRefusesNonEmpty();
    void seedDemoIsDeterministic();
    void counterpartySubjectsFromIndexes();
    void fileListPeriodWithCounterparties();
    void bufferListReadByKey();
    void connectionCacheAndMapping();
};

// A fresh file reports version 0, and one migrate brings it to the latest version with every
// table, both views and one ObjTypes row per dictionary code. A second migrate must leave the
// tables and the row count unchanged.
void TestServerSchema::migrateCreatesEverythingOnce()
{
    TempDb t;
    QCOMPARE(schema::currentVersion(t.db), 0);
    schema::migrate(t.db);
    QCOMPARE(schema::currentVersion(t.db), schema::latestVersion());

    const QStringList tables = t.db.tables(QSql::Tables);
    for (const char *name : {"NS", "Users", "UserNS", "ObjTypes", "Obj", "ObjEmail", "ObjWorkType", "NameRules",
                             "Files", "FileChunks", "FileRead", "VX_Buff"})
        QVERIFY2(tables.contains(QLatin1String(name)), name);
    const QStringList views = t.db.tables(QSql::Views);
    QVERIFY(views.contains(QLatin1String("VW_Obj")));
    QVERIFY(views.contains(QLatin1String("VW_CA")));

    // Every dictionary code has its dictionary.
    QList<int> codes = {1000, 300, 250, 100, 200, 600};
    // Ten codes on each side: -101…-110 and 5001…5010. Together with the six fixed codes that
    // makes 26, the exact row count expected in ObjTypes.
    for (int n = 1; n <= 10; ++n)
        codes << -100 - n << 5000 + n;
    for (int code : codes) {
        QVERIFY(dict::isKnownCode(code));
        QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM ObjTypes WHERE ExtID = ?"), {code}), 1);
    }
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM ObjTypes")), codes.size());
    // A code outside the list is not recognised, so isKnownCode is checked for what it rejects as
    // well as for what it accepts.
    QVERIFY(!dict::isKnownCode(-666));

    // A second run changes nothing.
    const QStringList before = t.db.tables(QSql::AllTables);
    // Run over an up-to-date file: the table list and the ObjTypes count must match what the first
    // run left, so no dictionary row is added twice.
    schema::migrate(t.db);
    QCOMPARE(schema::currentVersion(t.db), schema::latestVersion());
    QCOMPARE(t.db.tables(QSql::AllTables), before);
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM ObjTypes")), codes.size());
}

// Kind 0 is a file claiming a newer schema, 1 is a database holding unrelated tables, and 2 is a
// file that is not SQLite at all. Each row pairs a kind with a fragment of the expected error
// text.
void TestServerSchema::migrateRefuses_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("newer schema") << 0 << QStringLiteral("более новой версией сервера");
    QTest::newRow("foreign tables") << 1 << QStringLiteral("чужие таблицы");
    QTest::newRow("not a database") << 2 << QStringLiteral("не является базой данных");
}

void TestServerSchema::migrateRefuses()
{
    QFETCH(int, kind);
    QFETCH(QString, expected);
    // For kind 2 the file holds a 38-byte line repeated 200 times (7600 bytes), written before the
    // connection opens it.
    TempDb t(kind == 2 ? QByteArray("these are not the pages of a database\n").repeated(200) : QByteArray());
    if (kind == 0) {
        schema::migrate(t.db);
        // Raises the stored version one above what this server knows, so migrate sees a newer
        // schema.
        t.exec(QStringLiteral("UPDATE SchemaVersion SET version = ?"), {schema::latestVersion() + 1});
    } else if (kind == 1) {
        // A database holding only a table the schema never creates stands for a file that belongs
        // to something else.
        t.exec(QStringLiteral("CREATE TABLE Customers (id INTEGER PRIMARY KEY, name TEXT)"));
    }
    // The refusal must be a ServerError; returning normally fails the row, and any other exception
    // escapes the test.
    try {
        schema::migrate(t.db);
        QFAIL("migrate accepted the file");
    } catch (const ServerError &e) {
        QVERIFY2(e.text().contains(expected), qPrintable(e.text()));
    }
    // Refusing must not write anything: the newer version number stays, and the unrelated file
    // gains no tables of its own.
    if (kind == 0)
        QCOMPARE(schema::currentVersion(t.db), schema::latestVersion() + 1);
    if (kind == 1)
        QCOMPARE(t.db.tables(QSql::Tables), QStringList{QStringLiteral("Customers")});
}

// Each new business gets twenty naming rows, Obj_Str1..10 followed by Adv_Str1..10, with OrderID 1
// to 20 and every flag at 0. The name is stored trimmed, and a Null template stays distinct from
// "".
void TestServerSchema::createBusinessAddsNamingRows()
{
    TempDb t;
    schema::migrate(t.db);
    // The leading and trailing blanks are expected to be trimmed before storing; the ids are
    // expected to grow with each call.
    const int a = createBusiness(t.db, QStringLiteral(" Альфа "), QStringLiteral("[Номер документа]"));
    const int b = createBusiness(t.db, QStringLiteral("Бета"), QString());
    const int c = createBusiness(t.db, QStringLiteral("Гамма"), QStringLiteral(""));
    QVERIFY(a > 0 && b > a && c > b);

    QSqlQuery q = t.exec(QStringLiteral("SELECT ColName, ParamName, OrderID, isInt, inName, isVisible "
                                        "FROM NameRules WHERE id_NS = ? ORDER BY OrderID"), {a});
    QStringList cols;
    while (q.next()) {
        cols << q.value(0).toString();
        QVERIFY(!q.isNull(1));
        QCOMPARE(q.value(1).toString(), QString());
        // OrderID counts from 1 in row order, so after the n-th row has been appended cols.size()
        // is n and must equal that row's OrderID.
        QCOMPARE(q.value(2).toInt(), int(cols.size()));
        QCOMPARE(q.value(3).toInt(), 0);
        QCOMPARE(q.value(4).toInt(), 0);
        QCOMPARE(q.value(5).toInt(), 0);
    }
    QStringList expected;
    for (int n = 1; n <= 10; ++n)
        expected << QStringLiteral("Obj_Str%1").arg(n);
    for (int n = 1; n <= 10; ++n)
        expected << QStringLiteral("Adv_Str%1").arg(n);
    QCOMPARE(cols, expected);
    // Three businesses with twenty rows each gives 60 rows in all.
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM NameRules")), 60);

    // The name is kept trimmed; Null and "" templates stay apart.
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM NS WHERE NSName = 'Альфа'")), 1);
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM NS WHERE id_NS = ? AND FileNameRules IS NULL"), {b}), 1);
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM NS WHERE id_NS = ? AND FileNameRules = ''"), {c}), 1);

    // "Альфа" is already taken once " Альфа " has been trimmed, and a name of blanks only trims to
    // nothing. Both must throw, and neither may add a business or naming rows.
    for (const QString &bad : {QStringLiteral("Альфа"), QStringLiteral("   ")}) {
        QVERIFY_THROWS_EXCEPTION(ServerError, createBusiness(t.db, bad, QString()));
    }
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM NS")), 3);
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM NameRules")), 60);
}

// Covers how logins are stored, found and refused, how password hashes are set and cleared, which
// businesses a user may reach, and which business a file or entry belongs to.
void TestServerSchema::usersLoginsAndReach()
{
    TempDb t;
    schema::migrate(t.db);
    const int ns1 = createBusiness(t.db, QStringLiteral("Один"), QString());
    const int ns2 = createBusiness(t.db, QStringLiteral("Два"), QString());

    // The same business is listed twice; the count on UserNS further down shows that it is granted
    // only once.
    const int ivanov = createUser(t.db, QStringLiteral("Ivanov"), QStringLiteral("Иванов Иван"), false,
                                  QStringLiteral("$argon2id$v=19$fake"), {ns1, ns1});
    // An empty hash is given here; the later look-up expects an empty passwordHash back.
    const int petr = createUser(t.db, QStringLiteral("Пётр"), QStringLiteral("Пётр"), false, QString(), {});
    const int admin = createUser(t.db, QStringLiteral("root"), QStringLiteral("Админ"), true, QString(), {});

    // Logins are matched without regard to case (Cyrillic too) and surrounding blanks.
    const auto found = findUserByLogin(t.db, QStringLiteral(" IVANOV "));
    QVERIFY(found);
    QCOMPARE(found->id, ivanov);
    QCOMPARE(found->fio, QStringLiteral("Иванов Иван"));
    QCOMPARE(found->passwordHash, QStringLiteral("$argon2id$v=19$fake"));
    QVERIFY(!found->isAdmin);
    QCOMPARE(findUserByLogin(t.db, QStringLiteral("пётр"))->id, petr);
    QVERIFY(findUserByLogin(t.db, QStringLiteral("пётр"))->passwordHash.isEmpty());
    QVERIFY(!findUserByLogin(t.db, QStringLiteral("nobody")));
    QVERIFY(findUserById(t.db, admin)->isAdmin);

    // Kept so that the refused calls below can be shown to have added no user.
    const qint64 usersBefore = t.scalar(QStringLiteral("SELECT count(*) FROM Users"));
    // Each refusal must throw and leave the users table as it was. The unknown business 9999 comes
    // after a valid one, so that user must not be created half-way either.
    const QList<QPair<QString, QList<int>>> refused = {
        {QStringLiteral("ivanov"), {}},         // taken, other case
        {QStringLiteral("ПЁТР"), {}},           // taken, Cyrillic capitals
        {QStringLiteral("  "), {}},             // no login
        {QStringLiteral("new"), {ns1, 9999}},   // unknown business
    };
    for (const auto &r : refused)
        QVERIFY_THROWS_EXCEPTION(ServerError, createUser(t.db, r.first, QString(), false, QString(), r.second));
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM Users")), usersBefore);
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM UserNS WHERE id_User = ?"), {ivanov}), 1);
    try {
        createUser(t.db, QStringLiteral("IVANOV"), QString(), false, QString(), {});
    } catch (const ServerError &e) {
        QVERIFY2(e.text().contains(QStringLiteral("уже занят")), qPrintable(e.text()));
    }

    // A deleted user's login is free again; look-up prefers the live user.
    t.exec(QStringLiteral("UPDATE Users SET deleted = 1 WHERE id_User = ?"), {petr});
    // Once the old "Пётр" is marked deleted, the same login can be taken again; a look-up
    // afterwards must return the live user, not the deleted one.
    const int petr2 = createUser(t.db, QStringLiteral("пётр"), QString(), false, QString(), {});
    QCOMPARE(findUserByLogin(t.db, QStringLiteral("Пётр"))->id, petr2);

    // Passwords: set, cleared (Null), unknown user refused.
    setUserPassword(t.db, petr2, QStringLiteral("$argon2id$new"));
    QCOMPARE(findUserById(t.db, petr2)->passwordHash, QStringLiteral("$argon2id$new"));
    // Passing an empty QString stores Null rather than "", as the IS NULL count checks.
    setUserPassword(t.db, petr2, QString());
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM Users WHERE id_User = ? AND PasswordHash IS NULL"), {petr2}), 1);
    // An id with no user behind it must throw, not silently update nothing.
    QVERIFY_THROWS_EXCEPTION(ServerError, setUserPassword(t.db, 4242, QStringLiteral("x")));

    // Reach: granted businesses for users, all for administrators, never a deleted one.
    struct Case { int user; bool isAdmin; int ns; bool reaches; };
    // Runs userReachesNS for each case and names the user and business in the failure message.
    auto check = [&](const QList<Case> &cases) {
        for (const Case &c : cases)
            QVERIFY2(userReachesNS(t.db, c.user, c.isAdmin, c.ns) == c.reaches,
                     qPrintable(QStringLiteral("user %1 ns %2").arg(c.user).arg(c.ns)));
    };
    // Ivanov reaches only ns1. Ids 0 and -666 reach nothing. The administrator reaches any
    // existing business but not the unknown 9999.
    check({{ivanov, false, ns1, true}, {ivanov, false, ns2, false}, {ivanov, false, 0, false},
           {ivanov, false, -666, false}, {admin, true, ns2, true}, {admin, true, 9999, false}});
    grantBusiness(t.db, ivanov, ns2);
    // The second grant of the same pair must not throw or add a duplicate.
    grantBusiness(t.db, ivanov, ns2); // twice is harmless
    QVERIFY_THROWS_EXCEPTION(ServerError, grantBusiness(t.db, ivanov, 9999));
    QVERIFY_THROWS_EXCEPTION(ServerError, grantBusiness(t.db, 9999, ns1));
    // After ns1 is marked deleted, nobody reaches it, administrators included, while Ivanov's new
    // grant to ns2 holds.
    t.exec(QStringLiteral("UPDATE NS SET deleted = 1 WHERE id_NS = ?"), {ns1});
    check({{ivanov, false, ns2, true}, {ivanov, false, ns1, false}, {admin, true, ns1, false}});

    // The business of files and entries: missing, of no business, of a business.
    t.exec(QStringLiteral("INSERT INTO Obj (id_Obj, ExtID, id_NS, ObjName) VALUES (10, 1000, NULL, 'RUB')"));
    t.exec(QStringLiteral("INSERT INTO Obj (id_Obj, ExtID, id_NS, ObjName) VALUES (11, 300, ?, 'ООО')"), {ns2});
    t.exec(QStringLiteral("INSERT INTO Files (id_File, id_NS, DateCreate) VALUES (20, ?, '2025-01-02T03:04:05')"), {ns2});
    // objNS gives 0 for an entry that exists with Null id_NS and nullopt for an id that does not
    // exist, so a caller can tell "no business" apart from "no such entry".
    QCOMPARE(objNS(t.db, 10), std::optional<int>(0));
    QCOMPARE(objNS(t.db, 11), std::optional<int>(ns2));
    QVERIFY(!objNS(t.db, 12));
    QCOMPARE(fileNS(t.db, 20), std::optional<int>(ns2));
    QVERIFY(!fileNS(t.db, 21));
}

// Logins are keyed by full case folding. A database of schema 2 keyed them by lower case: the
// upgrade folds every key again; of two live users whose logins now fold alike the older
// keeps the login, the younger keeps his old key when it is free, else one no login folds
// to, and the log names both.
void TestServerSchema::loginKeysFoldedOnUpgrade()
{
    // loginKey trims and applies full Unicode case folding: long s folds to s, capital sharp s to
    // "ss", and the ffi ligature to three letters. Cyrillic capitals fold to lower case.
    QCOMPARE(loginKey(QStringLiteral(" PUſER ")), QStringLiteral("puser"));
    QCOMPARE(loginKey(QStringLiteral("STRAẞE")), QStringLiteral("strasse"));
    QCOMPARE(loginKey(QStringLiteral("ﬃ")), QStringLiteral("ffi"));
    QCOMPARE(loginKey(QStringLiteral("ПЁТР")), QStringLiteral("пётр"));

    TempDb t;
    schema::migrate(t.db);
    // Pretends the file is of schema 2 so that the next migrate runs the key-folding upgrade over
    // the users inserted below.
    t.exec(QStringLiteral("UPDATE SchemaVersion SET version = 2"));
    const struct
    {
        int id;
        QString login;
        bool deleted;
        QString key; // after the upgrade; empty: one no login folds to
    } users[] = {
        {1, QStringLiteral("puſer"), false, QStringLiteral("puser")},
        {2, QStringLiteral("PUSER"), false, QString()},            // his old key is now user 1's
        {3, QStringLiteral("mass"), false, QStringLiteral("mass")},
        {4, QStringLiteral("Maß"), false, QStringLiteral("maß")},  // keeps his old key, which no login reaches
        {5, QStringLiteral("Straße"), true, QStringLiteral("strasse")}, // deleted: no clash
        {6, QStringLiteral("STRASSE"), false, QStringLiteral("strasse")},
        {7, QStringLiteral("Ivanov"), false, QStringLiteral("ivanov")},
    };
    // The keys are written as schema 2 kept them: trimmed and lower-cased only. "puſer" therefore
    // keeps its long s, and "Maß" becomes "maß".
    for (const auto &u : users)
        t.exec(QStringLiteral("INSERT INTO Users (id_User, USERNAME, LoginKey, deleted) VALUES (?, ?, ?, ?)"),
               {u.id, u.login, u.login.trimmed().toLower(), u.deleted ? 1 : 0});

    // Two clashes are expected: 1 with 2, and 3 with 4. QtTest fails the case if either warning
    // does not appear, and hides them from the output if they do.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("users 1 and 2 ")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("users 3 and 4 ")));
    schema::migrate(t.db);
    QCOMPARE(schema::currentVersion(t.db), schema::latestVersion());

    QSet<QString> liveKeys;
    for (const auto &u : users) {
        QSqlQuery q = t.exec(QStringLiteral("SELECT LoginKey FROM Users WHERE id_User = ?"), {u.id});
        QVERIFY(q.next());
        const QString stored = q.value(0).toString();
        // When no exact key is expected, the stored key must be non-empty, differ from what the
        // user's login folds to, and not be a fixed point of loginKey. Since every login's key is
        // a fixed point of loginKey, no login can fold to such a key.
        if (u.key.isEmpty()) {
            QVERIFY2(!stored.isEmpty() && stored != loginKey(u.login) && stored != loginKey(stored), qPrintable(stored));
        } else {
            QCOMPARE(stored, u.key);
        }
        // Deleted users are left out, since the unique index covers live users only; among live
        // users every stored key must be distinct.
        if (!u.deleted) {
            QVERIFY(!liveKeys.contains(stored));
            liveKeys.insert(stored);
        }
    }
    // PUSER folds to user 1's key. MAẞ folds to "mass", which user 3 holds, not user 4's "maß".
    // straße finds the live user 6, not the deleted user 5.
    QCOMPARE(findUserByLogin(t.db, QStringLiteral("PUSER"))->id, 1);
    QCOMPARE(findUserByLogin(t.db, QStringLiteral("MAẞ"))->id, 3);
    QCOMPARE(findUserByLogin(t.db, QStringLiteral("straße"))->id, 6);
    // The unique index is back.
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'ux_Users_Login' "
                                     "AND sql LIKE '%WHERE deleted = 0'")),
             1);
    // The restored unique index refuses a new login that folds onto an existing live key: Puſer
    // folds to "puser".
    QVERIFY_THROWS_EXCEPTION(ServerError, createUser(t.db, QStringLiteral("Puſer"), QString(), false, QString(), {}));
}

// A database of the schema before the full-text index: the upgrade indexes the files it holds,
// and the files written afterwards.
void TestServerSchema::searchIndexBuiltOnUpgrade()
{
    // Builds the current schema, then strips the full-text table and every trigger on Files and
    // marks the file as version 3. That gives a database whose files have never been indexed.
    TempDb t;
    schema::migrate(t.db);
    // Back to the schema before the index: the same tables without it.
    QStringList triggers;
    // Trigger names are read first and dropped in a separate loop, so the catalogue is not changed
    // while it is still being read.
    for (QSqlQuery q = t.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'Files'"));
         q.next();)
        triggers << q.value(0).toString();
    for (const QString &name : triggers)
        t.exec(QStringLiteral("DROP TRIGGER \"%1\"").arg(name));
    t.exec(QStringLiteral("DROP TABLE IF EXISTS FilesFts"));
    t.exec(QStringLiteral("UPDATE SchemaVersion SET version = 3"));

    const int ns = createBusiness(t.db, QStringLiteral("Торговля"), QString());
    // Inserts one file in the business with a single text column set, and returns the new id_File
    // from the insert.
    const auto addFile = [&](const QString &column, const QVariant &text) {
        return int(t.exec(QStringLiteral("INSERT INTO Files (id_NS, DateCreate, %1) VALUES (?, '2026-01-01T00:00:00', ?)")
                              .arg(column),
                          {ns, text})
                       .lastInsertId()
                       .toInt());
    };
    const int contract = addFile(QStringLiteral("Comment"), QStringLiteral("Договор ПОСТАВКИ"));
    const int letter = addFile(QStringLiteral("EmailTo"), QStringLiteral("Отдел поставок"));
    // A file whose only text column is Null must not disturb indexing; no search below is expected
    // to return it.
    addFile(QStringLiteral("Subj"), QVariant());

    schema::migrate(t.db);
    QCOMPARE(schema::currentVersion(t.db), schema::latestVersion());
    // Returns the rowids matching an FTS5 query in ascending order; rowid is expected to be
    // id_File, since the ids are compared against the files' ids.
    const auto found = [&](const QString &phrase) {
        QList<int> ids;
        for (QSqlQuery q = t.exec(QStringLiteral("SELECT rowid FROM FilesFts WHERE FilesFts MATCH ? ORDER BY rowid"),
                                  {phrase});
             q.next();)
            ids << q.value(0).toInt();
        return ids;
    };
    // The search is expected to match a fragment of a longer word regardless of case: "постав"
    // finds both "ПОСТАВКИ" and "поставок".
    QCOMPARE(found(QStringLiteral("\"постав\"")), (QList<int>{contract, letter}));
    QCOMPARE(found(QStringLiteral("\"ДОГОВОР\"")), QList<int>{contract});
    // The triggers are back: a new file is found, an edited one by its new text only.
    const int later = addFile(QStringLiteral("DocNum"), QStringLiteral("Поставка-7"));
    // Once edited, the contract must no longer match its old text, and must match its new text, so
    // the triggers both remove old entries and add new ones.
    t.exec(QStringLiteral("UPDATE Files SET Comment = 'Счёт' WHERE id_File = ?"), {contract});
    QCOMPARE(found(QStringLiteral("\"постав\"")), (QList<int>{letter, later}));
    QCOMPARE(found(QStringLiteral("\"счёт\"")), QList<int>{contract});
}

// Seeding writes the index a row at a time, in many segments; a search reads a term's list in
// every segment, so the seed leaves them merged into one.
void TestServerSchema::seededSearchIndexIsOneSegment()
{
    // The seed's own full-text index is checked directly through FTS5's shadow table FilesFts_idx.
    TempDb t;
    SeedOptions options;
    options.files = 3000;
    options.counterparties = 20;
    seedDemo(t.db, options);
    // Every entry of the _idx table names its segment, so exactly one distinct segid means the
    // seed left a single merged segment.
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(DISTINCT segid) FROM FilesFts_idx")), 1);
    // The merged index still holds exactly the files' texts (fails the statement otherwise).
    t.exec(QStringLiteral("INSERT INTO FilesFts (FilesFts, rank) VALUES ('integrity-check', 1)"));
}

// Every provider in the catalogue is run against a seeded archive through both the portable writer
// and the SQLite stream path. The two byte streams must be identical and must decode to the
// declared fields with at least one row.
void TestServerSchema::catalogueSelectsAgainstSchema()
{
    TempDb t;
    SeedOptions small;
    small.files = 80;
    small.counterparties = 12;
    seedDemo(t.db, small);

    QStringList names;
    for (const ProviderDef &d : providerCatalogue())
        names << d.name;
    // The catalogue order is fixed; providerDef(u"DSFILEPROP") below relies on dsFileProp being
    // entry 4.
    QCOMPARE(names, (QStringList{"dsNS", "dsDDD", "dsFileList", "dsFindCAByEmail", "dsFileProp", "dsObjGetList",
                                 "cdsObjProp", "dsWT", "dsCAInfo", "dsUsers", "dsUserProp", "dsCAList", "dsValList"}));
    // Look-up ignores case and returns a pointer into the catalogue itself, not a copy, so the
    // addresses compare equal.
    QCOMPARE(providerDef(u"DSFILEPROP"), &providerCatalogue()[4]);
    QVERIFY(!providerDef(u"dsNothing"));

    // A counterparty that appears on at least one file, so providers bound to a counterparty id
    // return rows.
    const int counterparty = int(t.scalar(QStringLiteral("SELECT id_Seller FROM Files WHERE id_Seller IS NOT NULL "
                                                         "ORDER BY id_File LIMIT 1")));
    for (const ProviderDef &d : providerCatalogue()) {
        QSet<QString> unique;
        // Field names are compared in lower case, so two names differing only in case count as a
        // duplicate.
        for (const ProviderField &f : d.fields)
            unique.insert(f.field.name.toLower());
        QVERIFY2(unique.size() == d.fields.size(), qPrintable(d.name + QStringLiteral(": duplicate field names")));

        QSqlQuery q(t.db);
        q.setForwardOnly(true);
        QVERIFY2(q.prepare(d.selectSql()), qPrintable(d.name + QStringLiteral(": ") + q.lastError().text()));
        // Named binds: the user id is always 1 and every other bind gets the counterparty id. The
        // same values are rebuilt below for streamQuery.
        for (const QString &b : d.binds)
            q.bindValue(b, b == QLatin1String(":id_User") ? 1 : counterparty);
        QVERIFY2(q.exec(), qPrintable(d.name + QStringLiteral(": ") + q.lastError().text()));
        // The SELECT must return exactly as many columns as the provider declares fields.
        QCOMPARE(q.record().count(), d.fields.size());

        // Every stored value converts to its field's type and survives the wire.
        wire::RowsWriter w(1, d.fieldDescs());
        QList<QPair<QString, QVariant>> binds;
        for (const QString &b : d.binds)
            binds.append({b, b == QLatin1String(":id_User") ? 1 : counterparty});
        wire::RowsWriter fast(1, d.fieldDescs());
        try {
            // writeRows walks the already-executed QSqlQuery; streamQuery prepares and runs the
            // same SQL itself. A ServerError from either, for example a value that does not
            // convert to its field type, fails the case under the provider's name.
            writeRows(q, d.fieldDescs(), w);
            streamQuery(t.db, d.selectSql(), binds, d.fieldDescs(), fast);
        } catch (const ServerError &e) {
            QFAIL(qPrintable(d.name + QStringLiteral(": ") + e.text()));
        }
        // The providers' own path (SQLite's statement) answers exactly as the portable one.
        QVERIFY2(fast.finish() == w.finish(), qPrintable(d.name + QStringLiteral(": the two paths differ")));
        wire::Reply reply;
        wire::VariantRowsSink sink;
        QString error;
        QVERIFY2(wire::decodeReply(w.finish(), wire::Limits::afterLogin(), reply, &sink, &error), qPrintable(error));
        QVERIFY(sameFields(sink.fieldList, d.fieldDescs()));
        QVERIFY2(!sink.rows.isEmpty(), qPrintable(d.name + QStringLiteral(": no rows from the demo archive")));
    }
    // Fixed field counts for the two widest providers, so a column added to or dropped from either
    // is noticed.
    QCOMPARE(providerDef(u"dsFileProp")->fields.size(), 102);
    QCOMPARE(providerDef(u"dsCAList")->fields.size(), 48);

    // The view that the client's condition fragments name answers their sub-selects.
    QVERIFY(t.scalar(QStringLiteral("SELECT count(*) FROM Files WHERE id_Seller IN "
                                    "(SELECT id_Obj FROM VW_CA WHERE isBayerStr = 'Да' OR isBayerStr = 'Нет')"))
            > 0);
    // Matching ignores case and returns the column's spelling as it appears in the view, e.g.
    // "isbayerstr" gives "isBayerStr"; a text that is not a known column gives no column at all.
    QCOMPARE(counterpartyFilterColumn(u"isbayerstr"), std::optional<QString>(QStringLiteral("isBayerStr")));
    QVERIFY(!counterpartyFilterColumn(u"id_Obj; DROP TABLE Files"));
}

// One row per checked field, named "provider.field"; type is stored as the int value of
// wire::FieldType.
void TestServerSchema::catalogueFieldTypes_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("size");
    auto row = [](const char *p, const char *f, FT type, int size) {
        QTest::addRow("%s.%s", p, f) << QString::fromLatin1(p) << QString::fromLatin1(f) << int(type) << size;
    };
    row("dsFileList", "DocSumm", FT::Decimal, 0);
    row("dsFileList", "FileGUID", FT::String, 50);
    row("dsFileList", "WorkTypeName", FT::String, 255);
    row("dsFileList", "LastEdit", FT::DateTime, 0);
    row("dsFileProp", "Adv_Digit10", FT::Decimal, 0);
    row("dsFileProp", "WorkTypeName5", FT::String, 255);
    row("dsObjGetList", "id_Obj", FT::AutoInc, 0);
    row("dsObjGetList", "RealWorkType", FT::String, 1000);
    row("dsObjGetList", "isUsedStr", FT::String, 10);
    row("cdsObjProp", "Obj_Digit1", FT::Decimal, 0);
    row("cdsObjProp", "id_Dic10", FT::Integer, 0);
    row("dsWT", "id_Link", FT::AutoInc, 0);
    row("dsCAInfo", "Tag", FT::String, 50);
    row("dsUserProp", "id_UADM", FT::Boolean, 0);
    row("dsCAList", "WorkType", FT::String, 1000);
    row("dsValList", "Val", FT::String, 255);
    row("dsFindCAByEmail", "id_CA", FT::Integer, 0);
}

// The field is found by exact, case-sensitive name; reaching the end of the loop means the
// provider lacks it.
void TestServerSchema::catalogueFieldTypes()
{
    QFETCH(QString, provider);
    QFETCH(QString, field);
    QFETCH(int, type);
    QFETCH(int, size);
    const ProviderDef *d = providerDef(provider);
    QVERIFY(d);
    for (const ProviderField &f : d->fields)
        if (f.field.name == field) {
            QCOMPARE(int(f.field.type), type);
            QCOMPARE(f.field.size, size);
            return;
        }
    QFAIL("field missing");
}

// Two users share one business; only u1 has read file 5. The read mark xVers must reflect the
// bound user, and empty amounts and empty kinds of activity must stay Null.
void TestServerSchema::fileListReadMarkIsPerUser()
{
    TempDb t;
    schema::migrate(t.db);
    const int ns = createBusiness(t.db, QStringLiteral("Один"), QString());
    const int u1 = createUser(t.db, QStringLiteral("u1"), QString(), false, QString(), {ns});
    const int u2 = createUser(t.db, QStringLiteral("u2"), QString(), false, QString(), {ns});
    t.exec(QStringLiteral("INSERT INTO Obj (id_Obj, ExtID, id_NS, ObjName) VALUES (1, 200, ?, 'Аудит'), "
                          "(2, 200, ?, 'Аренда')"), {ns, ns});
    // File 5 holds an amount and two kinds of activity, in the first and third slots; file 6 holds
    // none.
    t.exec(QStringLiteral("INSERT INTO Files (id_File, id_NS, DateCreate, DocSumm, id_WorkType, id_WorkType3) "
                          "VALUES (5, ?, '2025-03-01T10:00:00', 1234567, 2, 1), (6, ?, '2025-03-02T10:00:00', NULL, NULL, NULL)"),
           {ns, ns});
    t.exec(QStringLiteral("INSERT INTO FileRead (id_User, id_File, ReadDate) VALUES (?, 5, '2025-03-03T00:00:00')"), {u1});

    const ProviderDef *d = providerDef(u"dsFileList");
    // Runs the file list for one user, ordered by id_File so that rows can be addressed by
    // position, and decodes it as a client would. Errors are not checked here; the comparisons
    // below fail instead.
    auto rows = [&](int user) {
        QSqlQuery q(t.db);
        q.prepare(d->selectSql() + QStringLiteral(" ORDER BY f.id_File"));
        q.bindValue(QStringLiteral(":id_User"), user);
        q.exec();
        wire::RowsWriter w(1, d->fieldDescs());
        writeRows(q, d->fieldDescs(), w);
        wire::Reply reply;
        wire::VariantRowsSink sink;
        QString error;
        wire::decodeReply(w.finish(), wire::Limits::afterLogin(), reply, &sink, &error);
        return sink;
    };
    // Position of a field in the provider's declared list, or -1 if absent; the decoded rows
    // follow the same order.
    auto index = [&](const char *name) {
        for (int i = 0; i < d->fields.size(); ++i)
            if (d->fields[i].field.name == QLatin1String(name))
                return i;
        return -1;
    };
    const wire::VariantRowsSink r1 = rows(u1), r2 = rows(u2);
    QCOMPARE(r1.rows.size(), 2);
    const int xVers = index("xVers"), summ = index("DocSumm"), wt = index("WorkTypeName");
    // Only u1 read file 5, so only u1's first row carries 1; file 6 and all of u2's rows carry 0.
    QCOMPARE(r1.rows[0][xVers].toInt(), 1);
    QCOMPARE(r1.rows[1][xVers].toInt(), 0);
    QCOMPARE(r2.rows[0][xVers].toInt(), 0);
    // Amounts stay exact; kinds of activity read as one ";" list; none gives Null, not "".
    QCOMPARE(r1.rows[0][summ].value<Decimal>(), Decimal::fromScaled(1234567));
    QVERIFY(!r1.rows[1][summ].isValid());
    QCOMPARE(r1.rows[0][wt].toString(), QStringLiteral("Аренда;Аудит"));
    QVERIFY(!r1.rows[1][wt].isValid());
}

void TestServerSchema::caInfoCountsDocuments()
{
    TempDb t;
    SeedOptions small;
    small.files = 120;
    small.counterparties = 6;
    seedDemo(t.db, small);
    // The counterparty of the first file, assumed non-Null in the seeded data, so it has at least
    // one document.
    const int ca = int(t.scalar(QStringLiteral("SELECT id_Seller FROM Files ORDER BY id_File LIMIT 1")));
    const qint64 total = t.scalar(QStringLiteral("SELECT count(*) FROM Files WHERE id_Seller = ? OR id_Bayer = ?"), {ca, ca});
    const qint64 asSeller = t.scalar(QStringLiteral("SELECT count(*) FROM Files WHERE id_Seller = ?"), {ca});

    const ProviderDef *d = providerDef(u"dsCAInfo");
    QSqlQuery q(t.db);
    // Rows are ordered by xID so that lines[0] and lines[1] are the first two lines.
    QVERIFY(q.prepare(d->selectSql() + QStringLiteral(" ORDER BY q.xID")));
    q.bindValue(QStringLiteral(":id_Obj"), ca);
    QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
    QList<QVariantList> lines;
    while (q.next())
        lines << QVariantList{q.value(0), q.value(1), q.value(2), q.value(3), q.value(4)};
    QVERIFY(lines.size() > 6);
    QCOMPARE(lines[0][1].toString(), QStringLiteral("Документов всего"));
    QCOMPARE(lines[0][3].toLongLong(), total);
    QCOMPARE(lines[1][3].toLongLong(), asSeller);
    // Lines that name a counterparty begin with a blank and count the documents between the two.
    qint64 partnerSum = 0;
    for (const QVariantList &l : lines) {
        // Line n must carry xID n, counting from 1.
        QCOMPARE(l[0].toInt(), lines.indexOf(l) + 1); // xID numbers the lines
        if (l[4].toString() == QLatin1String("id_CA")) {
            QVERIFY(l[1].toString().startsWith(u' '));
            QVERIFY(!l[2].isNull());
            partnerSum += l[3].toLongLong();
        }
    }
    // The per-partner counts must add up to the counterparty's total, which means each of its
    // documents is counted under exactly one other party.
    QCOMPARE(partnerSum, total);
}

// Admins see every live business, users only their live grants, and a Null user parameter falls
// back to the session's user. Businesses sort by SortID before name. The registry applies one
// user-id check to dsNS and one business-id check to dsDDD.
void TestServerSchema::dsNSListsReachableBusinesses()
{
    TempDb t;
    schema::migrate(t.db);
    const int beta = createBusiness(t.db, QStringLiteral("Бета"), QStringLiteral("[Номер документа]"));
    const int alfa = createBusiness(t.db, QStringLiteral("Альфа"), QString());
    const int gone = createBusiness(t.db, QStringLiteral("Гамма"), QString());
    const int admin = createUser(t.db, QStringLiteral("admin"), QString(), true, QString(), {});
    const int user = createUser(t.db, QStringLiteral("user"), QString(), false, QString(), {beta, gone});
    // Gamma is granted to user before being marked deleted, so leaving it out of user's list is
    // due to the deleted flag, not to a missing grant.
    t.exec(QStringLiteral("UPDATE NS SET deleted = 1 WHERE id_NS = ?"), {gone});
    const int lonely = createUser(t.db, QStringLiteral("lonely"), QString(), false, QString(), {});

    Session adminSession{true, admin, true, QStringLiteral("admin"), QString()};
    Session userSession{true, user, false, QStringLiteral("user"), QString()};

    const wire::VariantRowsSink all = callProvider(t.db, adminSession, provideNS, {{QStringLiteral("@id_User"), admin}});
    QVERIFY(sameFields(all.fieldList, {{QStringLiteral("id_NS"), FT::AutoInc, 0},
                                       {QStringLiteral("NSName"), FT::String, 255},
                                       {QStringLiteral("deleted"), FT::Boolean, 0},
                                       {QStringLiteral("SortID"), FT::Integer, 0},
                                       {QStringLiteral("FileNameRules"), FT::String, 200}}));
    // Gamma is deleted, so only two businesses remain, ordered by name while both have the same
    // SortID.
    QCOMPARE(column(all, 1), (QStringList{QStringLiteral("Альфа"), QStringLiteral("Бета")}));
    QCOMPARE(all.rows[0][0].toInt(), alfa);
    QCOMPARE(all.rows[1][0].toInt(), beta);
    QCOMPARE(all.rows[1][2], QVariant(false));
    QCOMPARE(all.rows[1][4].toString(), QStringLiteral("[Номер документа]"));
    // Alfa was created with a Null template; it decodes as an invalid QVariant, not as an empty
    // string.
    QVERIFY(!all.rows[0][4].isValid()); // Null stays Null

    struct Case { const char *name; const Session *session; QVariant param; QStringList expected; };
    // Only the last two cases must give an empty list: a user with no grants, and the id -1 that
    // matches no user. Every case must still declare all five fields.
    const QList<Case> cases = {
        {"user: granted, deleted left out", &userSession, user, {QStringLiteral("Бета")}},
        {"Null means the session's user", &userSession, QVariant(), {QStringLiteral("Бета")}},
        {"admin reading a user's list", &adminSession, user, {QStringLiteral("Бета")}},
        {"user without businesses", &adminSession, lonely, {}},
        {"unknown user", &adminSession, -1, {}},
    };
    for (const Case &c : cases) {
        // The parameter name is upper-cased on purpose: the provider must match it regardless of
        // case.
        const wire::VariantRowsSink s = callProvider(t.db, *c.session, provideNS, {{QStringLiteral("@ID_USER"), c.param}});
        QVERIFY2(column(s, 1) == c.expected, c.name);
        QCOMPARE(s.fieldList.size(), 5);
    }
    // SortID orders before the name.
    t.exec(QStringLiteral("UPDATE NS SET SortID = -1 WHERE id_NS = ?"), {beta});
    QCOMPARE(column(callProvider(t.db, adminSession, provideNS, {{QStringLiteral("@id_User"), admin}}), 1),
             (QStringList{QStringLiteral("Бета"), QStringLiteral("Альфа")}));
    // A text that is not a number is refused as the user parameter rather than read as no user.
    QVERIFY_THROWS_EXCEPTION(ServerError,
                             callProvider(t.db, adminSession, provideNS, {{QStringLiteral("@id_User"), QStringLiteral("x")}}));

    // Registered with the access check the dispatcher applies.
    Registry r;
    registerBusinessProviders(r);
    const ProviderSpec *dsns = r.provider(u"DSNS");
    QVERIFY(dsns && !dsns->adminOnly && dsns->checks.size() == 1);
    QCOMPARE(dsns->checks[0].param, QStringLiteral("@id_User"));
    QVERIFY(dsns->checks[0].role == Role::UserId);
    const ProviderSpec *ddd = r.provider(u"dsDDD");
    QVERIFY(ddd && ddd->checks.size() == 1 && ddd->checks[0].role == Role::NsId);
}

// Checks the naming-rule list: rows ordered by OrderID, filtered by isInt (boolean or 1), empty
// for a missing or Null business, and refusing an isInt that is not boolean.
void TestServerSchema::dsDDDListsNamingRules()
{
    TempDb t;
    schema::migrate(t.db);
    const int ns = createBusiness(t.db, QStringLiteral("Один"), QString());
    createBusiness(t.db, QStringLiteral("Два"), QString());
    const int user = createUser(t.db, QStringLiteral("user"), QString(), false, QString(), {ns});
    Session session{true, user, false, QStringLiteral("user"), QString()};
    // Makes Obj_Str3 the only row with isInt set, so the isInt filter gives 1 row one way and 19
    // the other.
    t.exec(QStringLiteral("UPDATE NameRules SET isInt = 1, ParamName = 'Регион', isVisible = 1 "
                          "WHERE id_NS = ? AND ColName = 'Obj_Str3'"), {ns});
    // OrderID decides the order, not the id.
    t.exec(QStringLiteral("UPDATE NameRules SET OrderID = 0 WHERE id_NS = ? AND ColName = 'Adv_Str10'"), {ns});

    // A Null isInt applies no filter, so all twenty rows of the business come back and none of the
    // second business's.
    const wire::VariantRowsSink all = callProvider(t.db, session, provideDDD,
                                                   {{QStringLiteral("@id_NS"), ns}, {QStringLiteral("@isInt"), QVariant()}});
    QVERIFY(sameFields(all.fieldList, {{QStringLiteral("id_NameRules"), FT::AutoInc, 0},
                                       {QStringLiteral("id_NS"), FT::Integer, 0},
                                       {QStringLiteral("ColName"), FT::String, 255},
                                       {QStringLiteral("ParamName"), FT::String, 255},
                                       {QStringLiteral("OrderID"), FT::Integer, 0},
                                       {QStringLiteral("isInt"), FT::Boolean, 0},
                                       {QStringLiteral("inName"), FT::Integer, 0},
                                       {QStringLiteral("isVisible"), FT::Boolean, 0}}));
    QCOMPARE(all.rows.size(), 20);
    const QStringList cols = column(all, 2);
    QCOMPARE(cols.first(), QStringLiteral("Adv_Str10"));
    QCOMPARE(cols[1], QStringLiteral("Obj_Str1"));
    QCOMPARE(cols.last(), QStringLiteral("Adv_Str9"));
    for (const QVariantList &row : all.rows)
        QCOMPARE(row[1].toInt(), ns);

    struct Case { const char *name; QVariant nsParam; QVariant isInt; int rows; };
    const QList<Case> cases = {
        {"isInt false", ns, false, 19},
        {"isInt true", ns, true, 1},
        {"isInt as 1", ns, 1, 1},
        {"no business", -1, QVariant(), 0},
        {"Null business", QVariant(), QVariant(), 0},
    };
    for (const Case &c : cases) {
        const wire::VariantRowsSink s = callProvider(t.db, session, provideDDD,
                                                     {{QStringLiteral("@ID_NS"), c.nsParam}, {QStringLiteral("@ISINT"), c.isInt}});
        QVERIFY2(s.rows.size() == c.rows, c.name);
        QCOMPARE(s.fieldList.size(), 8);
    }
    // The single isInt row is Obj_Str3, whose ParamName and isVisible were set above.
    const wire::VariantRowsSink one = callProvider(t.db, session, provideDDD,
                                                   {{QStringLiteral("@id_NS"), ns}, {QStringLiteral("@isInt"), true}});
    QCOMPARE(one.rows[0][3].toString(), QStringLiteral("Регион"));
    QCOMPARE(one.rows[0][7], QVariant(true));
    QVERIFY_THROWS_EXCEPTION(ServerError, callProvider(t.db, session, provideDDD,
                                                       {{QStringLiteral("@id_NS"), ns}, {QStringLiteral("@isInt"), QStringLiteral("может быть")}}));
}

// A default seed on a fresh file migrates it and fills it with the documented counts. A second
// seed, or a seed over any existing data, must throw and change nothing.
void TestServerSchema::seedDemoFillsAndRefusesNonEmpty()
{
    TempDb t;
    // Default options give 3 businesses, 4 users, 50 counterparties and 300 files, as the counts
    // below expect.
    seedDemo(t.db, SeedOptions{}); // migrates a fresh file itself
    QCOMPARE(schema::currentVersion(t.db), schema::latestVersion());

    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM NS WHERE deleted = 0")), 3);
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM NameRules")), 60);
    // Twenty naming rows per business: six of them across the three businesses are visible with a
    // name set.
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM NameRules WHERE isVisible = 1 AND ParamName <> ''")), 6);
    // Demo users: no administrator, no password, every one with a business.
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM Users")), 4);
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM Users WHERE isAdmin = 1 OR PasswordHash IS NOT NULL")), 0);
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM Users u WHERE NOT EXISTS "
                                     "(SELECT 1 FROM UserNS g WHERE g.id_User = u.id_User)")), 0);
    // Four entries of dictionary 1000 belong to no business, and exactly one of them, RUB, is
    // marked as default.
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM Obj WHERE ExtID = 1000 AND id_NS IS NULL")), 4);
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM Obj WHERE ExtID = 1000 AND isDef = 1 AND ObjName = 'RUB'")), 1);
    // These dictionaries are filled per business: each of the three businesses holds entries of
    // every one of them.
    for (int code : {dict::Affiliations, dict::DocTypes, dict::WorkTypes, dict::States})
        QCOMPARE(t.scalar(QStringLiteral("SELECT count(DISTINCT id_NS) FROM Obj WHERE ExtID = ?"), {code}), 3);

    // Counterparties: the asked number, each with an address on an example domain, a
    // kind of activity and at least one role.
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM Obj WHERE ExtID = 300")), 50);
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(DISTINCT ObjName) FROM Obj WHERE ExtID = 300")), 50);
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM Obj o WHERE ExtID = 300 AND ("
                                     "NOT EXISTS (SELECT 1 FROM ObjEmail e WHERE e.id_Obj = o.id_Obj) OR "
                                     "NOT EXISTS (SELECT 1 FROM ObjWorkType l WHERE l.id_Obj = o.id_Obj) OR "
                                     "isBayer + isSeller = 0)")), 0);
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM ObjEmail WHERE Email NOT LIKE '%.example.ru' "
                                     "AND Email NOT LIKE '%.example.com'")), 0);

    // Files: the asked number, dated over two years, exact amounts, contents in chunks
    // whose length is the file's size.
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM Files")), 300);
    // DocDate compares as ISO text, so the bounds cover 2024-01-01 through the last second of
    // 2025, and both years must occur.
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM Files WHERE DocDate < '2024-01-01' OR DocDate > '2025-12-31T23:59:59'")), 0);
    QVERIFY(t.scalar(QStringLiteral("SELECT count(DISTINCT substr(DocDate, 1, 4)) FROM Files")) == 2);
    // Amounts are kept as SQLite integers; typeof checks the stored class, not the Qt value.
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM Files WHERE DocSumm IS NOT NULL AND typeof(DocSumm) <> 'integer'")), 0);
    QVERIFY(t.scalar(QStringLiteral("SELECT count(*) FROM Files WHERE DocSumm IS NOT NULL")) > 150);
    // Every file has a FileSize of at least 100, equal to the total length of its chunks. A file
    // without chunks gives a Null sum and fails the "<>" comparison.
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM Files f WHERE FileSize IS NULL OR FileSize < 100 OR FileSize <> "
                                     "(SELECT sum(length(Data)) FROM FileChunks c WHERE c.id_File = f.id_File)")), 0);
    // The seller of a file belongs to the file's own business and is never also its buyer.
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM Files f JOIN Obj s ON s.id_Obj = f.id_Seller "
                                     "WHERE s.id_NS <> f.id_NS OR f.id_Seller = f.id_Bayer")), 0);
    QVERIFY(t.scalar(QStringLiteral("SELECT count(*) FROM Files WHERE EmailFrom IS NOT NULL")) > 0);
    QVERIFY(t.scalar(QStringLiteral("SELECT count(*) FROM FileRead")) > 0);
    QVERIFY(t.scalar(QStringLiteral("SELECT count(*) FROM VX_Buff")) > 0);
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM Files WHERE CalcName NOT LIKE '№%.txt'")), 0);
    QVERIFY(!t.exec(QStringLiteral("PRAGMA foreign_key_check")).next());

    // A second run refuses and leaves the archive as it was.
    try {
        seedDemo(t.db, SeedOptions{});
        QFAIL("a non-empty archive was seeded again");
    } catch (const ServerError &e) {
        QVERIFY2(e.text().contains(QStringLiteral("уже содержит данные")), qPrintable(e.text()));
    }
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM Files")), 300);
    QCOMPARE(t.scalar(QStringLiteral("SELECT count(*) FROM NS")), 3);

    // Any data at all counts: a database with only a user is not empty.
    TempDb u;
    schema::migrate(u.db);
    createUser(u.db, QStringLiteral("admin"), QString(), true, QString(), {});
    QVERIFY_THROWS_EXCEPTION(ServerError, seedDemo(u.db, SeedOptions{}));
}

// The same options seed identical Files, Obj, FileChunks and FileRead contents in two separate
// files. A different randomSeed must give different files.
void TestServerSchema::seedDemoIsDeterministic()
{
    SeedOptions o;
    o.files = 150;
    o.counterparties = 20;
    TempDb a, b, c;
    seedDemo(a.db, o);
    seedDemo(b.db, o);
    // Only the seed changes, so any difference in c comes from it alone.
    o.randomSeed += 1;
    seedDemo(c.db, o);
    // Each query orders by key, so the digests compare contents row by row, independent of storage
    // order.
    for (const char *sql : {"SELECT * FROM Files ORDER BY id_File", "SELECT * FROM Obj ORDER BY id_Obj",
                            "SELECT * FROM FileChunks ORDER BY id_File, ChunkNo",
                            "SELECT * FROM FileRead ORDER BY id_User, id_File"}) {
        QCOMPARE(digest(a, QLatin1String(sql)), digest(b, QLatin1String(sql)));
    }
    QVERIFY(digest(a, QStringLiteral("SELECT * FROM Files ORDER BY id_File"))
            != digest(c, QStringLiteral("SELECT * FROM Files ORDER BY id_File")));
}

// The counterparties' subjects are read from the pairs the triggers keep; they must be what the
// plain definition gives (every live file of the counterparty, five kinds each).
void TestServerSchema::counterpartySubjectsFromIndexes()
{
    // Seeds, then changes files behind the triggers' back. VW_CA.RealWorkType must still equal a
    // definition computed from every live file of each counterparty, and the view must read it
    // without touching Files.
    SeedOptions o;
    o.files = 400;
    o.counterparties = 30;
    TempDb t;
    seedDemo(t.db, o);
    // Some deleted files and some files without kinds, so both matter.
    t.exec(QStringLiteral("UPDATE Files SET Deleted = 1 WHERE id_File % 7 = 0"));
    t.exec(QStringLiteral("UPDATE Files SET id_WorkType = NULL, id_WorkType2 = id_WorkType WHERE id_File % 5 = 0"));
    // The plain definition: the distinct names of all five kind slots over the live files where
    // the counterparty is seller or buyer, sorted and joined by ";". A counterparty with no such
    // file gets Null.
    const QString plain = QStringLiteral(
        "SELECT o.id_Obj, (SELECT group_concat(n, ';') FROM (SELECT DISTINCT w.ObjName AS n FROM Files f "
        "JOIN Obj w ON w.id_Obj IN (f.id_WorkType, f.id_WorkType2, f.id_WorkType3, f.id_WorkType4, f.id_WorkType5) "
        "WHERE (f.id_Seller = o.id_Obj OR f.id_Bayer = o.id_Obj) AND f.Deleted = 0 ORDER BY n)) "
        "FROM Obj o WHERE o.ExtID = 300 ORDER BY o.id_Obj");
    QSqlQuery want = t.exec(plain);
    QSqlQuery got = t.exec(QStringLiteral("SELECT id_Obj, RealWorkType FROM VW_CA ORDER BY id_Obj"));
    int rows = 0, withSubjects = 0;
    while (want.next()) {
        QVERIFY(got.next());
        QCOMPARE(got.value(0).toInt(), want.value(0).toInt());
        QCOMPARE(got.value(1).toString(), want.value(1).toString());
        // Null and "" must agree too, since toString makes them look alike.
        QCOMPARE(got.value(1).isNull(), want.value(1).isNull());
        ++rows;
        withSubjects += want.value(1).isNull() ? 0 : 1;
    }
    // Both queries must return the same set of counterparties: 30 rows, more than 20 of them with
    // subjects.
    QVERIFY(!got.next());
    QCOMPARE(rows, 30);
    QVERIFY(withSubjects > 20);

    // A counterparty's kinds are read from the kept pairs by key; no file is read at all.
    QSqlQuery plan = t.exec(QStringLiteral("EXPLAIN QUERY PLAN SELECT RealWorkType FROM VW_CA WHERE id_Obj = 5"));
    QStringList steps;
    while (plan.next())
        steps << plan.value(3).toString();
    const QString all = steps.join(QLatin1String(" | "));
    QVERIFY2(!all.contains(QLatin1String(" f ")), qPrintable(all));
    QVERIFY2(all.contains(QLatin1String("SEARCH c USING PRIMARY KEY (id_Obj=?)")), qPrintable(all));
}

namespace {

// Gives the native sqlite3 pointer of a Qt connection, or nullptr when the driver's handle holds
// some other type.
sqlite3 *handle(QSqlDatabase &db)
{
    const QVariant v = db.driver()->handle();
    return qstrcmp(v.typeName(), "sqlite3*") == 0 ? *static_cast<sqlite3 *const *>(v.constData()) : nullptr;
}

// The last file list run on a connection: its text and its sorts, taken when it ends.
QByteArray g_fileListSql;
// Sorts counted in the last file list run; -1 until one has run.
int g_fileListSorts = -1;

// Profile callback for sqlite3_trace_v2: SQLite calls it as each statement finishes, with the
// statement as the third argument. Only a statement with the file list's ORDER BY is recorded, and
// SQLITE_STMTSTATUS_SORT gives how many sort steps it ran (0 means rows came in index order).
int profileFileList(unsigned, void *, void *stmt, void *)
{
    const char *sql = sqlite3_sql(static_cast<sqlite3_stmt *>(stmt));
    if (sql && strstr(sql, "ORDER BY f.DateCreate DESC, f.id_File DESC")) {
        g_fileListSql = sql;
        g_fileListSorts = sqlite3_stmt_status(static_cast<sqlite3_stmt *>(stmt), SQLITE_STMTSTATUS_SORT, 0);
    }
    return 0;
}

// The steps of EXPLAIN QUERY PLAN of the last file list, joined by " | ".
QString fileListPlan(sqlite3 *h)
{
    // EXPLAIN QUERY PLAN needs no bound values, so the recorded SQL with its parameters can be
    // prepared as it stands. If prepare fails, stmt stays null, sqlite3_finalize ignores it and
    // the result is "".
    sqlite3_stmt *stmt = nullptr;
    QStringList steps;
    if (sqlite3_prepare_v2(h, ("EXPLAIN QUERY PLAN " + g_fileListSql).constData(), -1, &stmt, nullptr) == SQLITE_OK)
        while (sqlite3_step(stmt) == SQLITE_ROW)
            steps << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 3)));
    sqlite3_finalize(stmt);
    return steps.join(QLatin1String(" | "));
}

} // namespace

// A period with a counterparty list gives the rows of the plain definition, and is read along
// the business's index in its order: no sort of the period's files.
void TestServerSchema::fileListPeriodWithCounterparties()
{
    // Opens the archive through the server's own openDatabase rather than TempDb, so the
    // connection is set up exactly as the server sets up its own, and the trace hook sees the
    // provider's real statements.
    QTemporaryDir dir;
    DbOptions options;
    options.create = true;
    const QString name = uniqueConnectionName(QStringLiteral("tst-period"));
    QSqlDatabase db = openDatabase(dir.filePath(QStringLiteral("archive.sqlite")), name, options);
    SeedOptions o;
    o.files = 600;
    o.counterparties = 20;
    seedDemo(db, o);
    QSqlQuery q(db);
    // Deleted files and Null dates (every 7th and every 11th file) must both be handled by the
    // provider as they are in the reference query.
    QVERIFY(q.exec(QStringLiteral("UPDATE Files SET Deleted = 1 WHERE id_File % 7 = 0")));
    QVERIFY(q.exec(QStringLiteral("UPDATE Files SET DocDate = NULL WHERE id_File % 11 = 0")));
    // The busiest business and its sellers by number of files, so each counterparty list has rows
    // to return.
    QVERIFY(q.exec(QStringLiteral("SELECT id_NS FROM Files GROUP BY id_NS ORDER BY count(*) DESC LIMIT 1")) && q.next());
    const int ns = q.value(0).toInt();
    QList<int> cas;
    QVERIFY(q.exec(QStringLiteral("SELECT id_Seller FROM Files WHERE id_NS = %1 AND id_Seller IS NOT NULL "
                                  "GROUP BY id_Seller ORDER BY count(*) DESC").arg(ns)));
    while (q.next())
        cas << q.value(0).toInt();
    QVERIFY(cas.size() >= 4);
    const ProviderFn fileList = buildRegistry().provider(u"dsFileList")->fn;
    const Session session{true, 1, true, QStringLiteral("admin"), QString()};
    // From here on, every finished statement passes through profileFileList, until the hook is
    // removed at the end.
    sqlite3_trace_v2(handle(db), SQLITE_TRACE_PROFILE, profileFileList, nullptr);

    const QDateTime none;
    auto at = [](int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(0, 0)); };
    // Six periods: open, a closed year, open-ended on each side, a short span inside May 2024, and
    // one after all data. The last must give no rows.
    const QList<QPair<QDateTime, QDateTime>> periods = {
        {none, none}, {at(2024, 1, 1), at(2025, 1, 1)}, {at(2025, 3, 1), none}, {none, at(2024, 6, 1)},
        {at(2024, 5, 10), at(2024, 5, 25)}, {at(2027, 1, 1), at(2028, 1, 1)}};
    // No list, a single counterparty from the middle of the ranking, and three of them (two
    // busiest plus the least busy) written as comma-separated ids.
    const QStringList lists = {QString(), QString::number(cas.at(cas.size() / 2)),
                               QStringLiteral("%1,%2,%3").arg(cas.at(0)).arg(cas.at(1)).arg(cas.last())};
    int kept = 0;
    for (const auto &[from, to] : periods) {
        for (const QString &list : lists) {
            const QString label = QStringLiteral("%1 - %2, [%3]").arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate), list);
            QSqlQuery want(db);
            // Reference rows: live files of the business whose DocDate falls in [from, to) and
            // whose seller or buyer is in the list. The list is parsed by json_each as "[a,b,c]".
            // A Null DocDate fails any bound, so it appears only when both bounds are open.
            want.prepare(QStringLiteral(
                "SELECT id_File FROM Files WHERE id_NS = :ns AND Deleted = 0"
                " AND (:from IS NULL OR DocDate >= :from) AND (:to IS NULL OR DocDate < :to)"
                " AND (:list IS NULL OR id_Seller IN (SELECT value FROM json_each(:list))"
                " OR id_Bayer IN (SELECT value FROM json_each(:list)))"
                " ORDER BY DateCreate DESC, id_File DESC"));
            want.bindValue(QStringLiteral(":ns"), ns);
            want.bindValue(QStringLiteral(":from"), from.isValid() ? db::dateTime(from) : QVariant());
            want.bindValue(QStringLiteral(":to"), to.isValid() ? db::dateTime(to) : QVariant());
            want.bindValue(QStringLiteral(":list"), list.isEmpty() ? QVariant() : QVariant(u'[' + list + u']'));
            QVERIFY2(want.exec(), qPrintable(want.lastError().text()));
            QList<int> wanted;
            while (want.next())
                wanted << want.value(0).toInt();

            // Reset so that a sort count left by an earlier call cannot pass for this one.
            g_fileListSorts = -1;
            const wire::VariantRowsSink got = callProvider(
                db, session, fileList,
                {{QStringLiteral("@id_User"), 1}, {QStringLiteral("@ID_NS"), ns},
                 {QStringLiteral("@DateFrom"), from.isValid() ? QVariant(from) : QVariant()},
                 {QStringLiteral("@DateTo"), to.isValid() ? QVariant(to) : QVariant()},
                 {QStringLiteral("@CAIDList"), list}});
            QList<int> ids;
            for (const QVariantList &row : got.rows)
                ids << row.at(0).toInt();
            QVERIFY2(ids == wanted, qPrintable(label));
            kept += ids.size();
            // With a counterparty list the provider must produce its order without a sort step;
            // without one, sorting is allowed.
            if (!list.isEmpty())
                QVERIFY2(g_fileListSorts == 0, qPrintable(label + QStringLiteral(": sorted")));
        }
    }
    // Enough rows over all 18 calls that matching empty results alone cannot pass.
    QVERIFY(kept > 300);

    // With "Мегапоиск" too (a short text and a longer one), the period is never looked up
    // by date.
    for (const QString &text : {QStringLiteral("а"), QStringLiteral("договор")}) {
        g_fileListSql.clear();
        callProvider(db, session, fileList,
                     {{QStringLiteral("@id_User"), 1}, {QStringLiteral("@ID_NS"), ns},
                      {QStringLiteral("@DateFrom"), at(2024, 1, 1)}, {QStringLiteral("@DateTo"), at(2025, 1, 1)},
                      {QStringLiteral("@CAIDList"), QString::number(cas.first())}, {QStringLiteral("@Comment"), text}});
        const QString plan = fileListPlan(handle(db));
        // An empty plan means the file list never ran, so it is refused too.
        QVERIFY2(!plan.isEmpty() && !plan.contains(QLatin1String("DocDate")), qPrintable(plan));
    }
    // The hook is removed before closing, since the callback would otherwise stay registered on
    // the connection.
    sqlite3_trace_v2(handle(db), 0, nullptr, nullptr);
    closeDatabase(db);
}

// The buffer's list takes its few files by key, however large the business.
void TestServerSchema::bufferListReadByKey()
{
    // The server's own connection, so the file list runs its real SQL under the trace hook.
    QTemporaryDir dir;
    DbOptions options;
    options.create = true;
    QSqlDatabase db = openDatabase(dir.filePath(QStringLiteral("archive.sqlite")),
                                   uniqueConnectionName(QStringLiteral("tst-buffer")), options);
    SeedOptions o;
    o.files = 300;
    o.counterparties = 10;
    seedDemo(db, o);
    QSqlQuery q(db);
    QVERIFY(q.exec(QStringLiteral("SELECT id_NS FROM Files GROUP BY id_NS ORDER BY count(*) DESC LIMIT 1")) && q.next());
    const int ns = q.value(0).toInt();
    QVERIFY(q.exec(QStringLiteral("DELETE FROM VX_Buff")));
    // User 1's buffer holds every file whose id is 3 modulo 9, across all businesses.
    QVERIFY(q.exec(QStringLiteral("INSERT INTO VX_Buff (id_User, id_File) SELECT 1, id_File FROM Files "
                                  "WHERE id_File % 9 = 3")));
    // All three ids are 3 modulo 9 (156 = 17 × 9 + 3), so buffered files that are deleted must be
    // left out.
    QVERIFY(q.exec(QStringLiteral("UPDATE Files SET Deleted = 1 WHERE id_File IN (3, 12, 156)")));
    QList<int> wanted;
    // Reference: the buffered, live files of the chosen business, in the file list's order.
    QVERIFY(q.exec(QStringLiteral("SELECT id_File FROM Files WHERE id_NS = %1 AND Deleted = 0 AND id_File % 9 = 3 "
                                  "ORDER BY DateCreate DESC, id_File DESC").arg(ns)));
    while (q.next())
        wanted << q.value(0).toInt();
    QVERIFY(wanted.size() >= 2);

    const ProviderFn fileList = buildRegistry().provider(u"dsFileList")->fn;
    const Session session{true, 1, true, QStringLiteral("admin"), QString()};
    sqlite3_trace_v2(handle(db), SQLITE_TRACE_PROFILE, profileFileList, nullptr);
    g_fileListSql.clear();
    const wire::VariantRowsSink got = callProvider(
        db, session, fileList,
        {{QStringLiteral("@id_User"), 1}, {QStringLiteral("@ID_NS"), ns},
         {QStringLiteral("@ExtSQL"), QStringLiteral("AND id_File in (select id_File from VX_Buff where id_User=1)")}});
    QList<int> ids;
    for (const QVariantList &row : got.rows)
        ids << row.at(0).toInt();
    QCOMPARE(ids, wanted);
    const QString plan = fileListPlan(handle(db));
    // The first plan step must fetch files by id_File through the integer primary key, not scan
    // the business's files.
    QVERIFY2(plan.startsWith(QLatin1String("SEARCH f USING INTEGER PRIMARY KEY")), qPrintable(plan));
    sqlite3_trace_v2(handle(db), 0, nullptr, nullptr);
    closeDatabase(db);
}

// Each connection gets the page cache and the mapping asked for; a served connection takes
// them from the server's settings (the heap bound, process-wide, shows it).
void TestServerSchema::connectionCacheAndMapping()
{
    // Both the values passed to openDatabase and those the server takes from its settings must
    // reach SQLite.
    QTemporaryDir dir;
    DbOptions options;
    options.create = true;
    options.cacheMiB = 3;
    options.mmapMiB = 5;
    options.heapLimitMiB = 40;
    QSqlDatabase db = openDatabase(dir.filePath(QStringLiteral("a.sqlite")), uniqueConnectionName(QStringLiteral("tst")), options);
    QSqlQuery q(db);
    QVERIFY(q.exec(QStringLiteral("PRAGMA cache_size")) && q.next());
    // A negative cache_size is in KiB, so 3 MiB reads back as -3072.
    QCOMPARE(q.value(0).toLongLong(), -3 * 1024);
    QVERIFY(q.exec(QStringLiteral("PRAGMA mmap_size")) && q.next());
    // mmap_size is in bytes: 5 MiB is 5242880.
    QCOMPARE(q.value(0).toLongLong(), 5LL << 20);
    // A negative argument only reads the soft heap limit, which is process-wide; 40 MiB is
    // 41943040 bytes.
    QCOMPARE(sqlite3_soft_heap_limit64(-1), 40LL << 20);
    // The query is released before closeDatabase, so no statement is left open on the connection
    // being closed.
    q = QSqlQuery();
    closeDatabase(db);

    TestServer s;
    // Set before start, so the server's own connections are opened with it.
    s.settings().dbHeapLimitMiB = 48;
    s.addUser(QStringLiteral("reader"), QStringLiteral("reader-password"));
    s.start();
    // Logging in makes the server open a connection, and that resets the process-wide limit to 48
    // MiB (50331648 bytes).
    const auto conn = s.login(QStringLiteral("reader"), QStringLiteral("reader-password"));
    QCOMPARE(sqlite3_soft_heap_limit64(-1), 48LL << 20);
}

// Starts a QCoreApplication with no GUI and runs every private slot of TestServerSchema.
QTEST_GUILESS_MAIN(TestServerSchema)
#include "tst_server_schema.moc"
