// The user's file buffer on the server: always the session's user, a file counts once,
// files out of reach are refused by the dispatcher.

#include "support/TestServer.h"

#include "base/Exception.h"

#include <QSqlQuery>
#include <QtTest>

namespace {

// Compared verbatim with EServerError::Message, so it has to match the server's refusal text
// character for character; it is the answer when the file belongs to a business the session's user
// has no grant for.
const QString kNoBusiness = QStringLiteral("Нет доступа к бизнесу");
// The same answer covers a missing id, a Null id, id 0 and a file marked Deleted, as refused_data
// and countsOnlyWhatTheUserReaches show.
const QString kFileNotFound = QStringLiteral("Файл не найден");

} // namespace

// One server and three logged-in sessions serve every test function; init() empties all three
// buffers, so each function starts from a count of 0 whatever the one before left behind.
class TestServerBuffer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void addCountRemoveClear();
    void eachUserHisOwnBuffer();
    void refused_data();
    void refused();
    void countsOnlyWhatTheUserReaches();
    void followsTheClientTransaction();

private:
    // Writes the Files row straight through the server's database, not through the protocol, and
    // returns the id the driver reports; qFatal stops the whole run because later checks depend on
    // these ids.
    int insertFile(int ns, bool deleted = false);
    // Accepts only an Int or LongLong answer, so a Null or text reply aborts instead of quietly
    // converting to 0 and passing a comparison with an empty buffer.
    int count(TSocketConnection &conn);
    // A flag of true puts the file in and false takes it out; a successful call must answer Null.
    void add(TSocketConnection &conn, int file, const QVariant &flag = true);

    // Declared first, so it is destroyed last; cleanupTestCase still resets the sessions before
    // the server explicitly.
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TSocketConnection> m_ivanov, m_petrov, m_admin;
    // m_nsA is granted to ivanov and petrov, m_nsB to neither; only the administrator reaches it.
    int m_nsA = 0, m_nsB = 0, m_ivanovId = 0;
    // The three files of business A, which give the counts 3, 2 and 1 used below.
    QList<int> m_filesA;
    int m_fileB = 0;
};

int TestServerBuffer::insertFile(int ns, bool deleted)
{
    QSqlQuery q(m_server->db());
    q.prepare(QStringLiteral("INSERT INTO Files (id_NS, DateCreate, Deleted) VALUES (?, '2026-01-01T00:00:00', ?)"));
    q.addBindValue(ns);
    q.addBindValue(deleted ? 1 : 0);
    if (!q.exec())
        qFatal("fixture file: %s", qPrintable(q.lastQuery()));
    return q.lastInsertId().toInt();
}

int TestServerBuffer::count(TSocketConnection &conn)
{
    const QVariant n = conn.Call(QStringLiteral("VX_BuffCnt"));
    if (n.typeId() != QMetaType::LongLong && n.typeId() != QMetaType::Int)
        qFatal("VX_BuffCnt answered a %s", n.typeName());
    return n.toInt();
}

void TestServerBuffer::add(TSocketConnection &conn, int file, const QVariant &flag)
{
    const QVariant result = conn.Call(QStringLiteral("VX_BuffAdd"), {file, flag});
    QVERIFY(result.isNull());
}

void TestServerBuffer::initTestCase()
{
    // Businesses, users and files are written before start(), and the logins happen only after the
    // server runs.
    m_server = std::make_unique<TestServer>();
    m_nsA = m_server->addBusiness(QStringLiteral("Торговля"));
    m_nsB = m_server->addBusiness(QStringLiteral("Строительство"));
    // The true flag makes root the administrator, who reaches businesses without a grant, as the
    // admin's adds of m_fileB and fileC show.
    m_server->addUser(QStringLiteral("root"), QStringLiteral("root-password"), true);
    m_ivanovId = m_server->addUser(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"), false, {m_nsA});
    m_server->addUser(QStringLiteral("petrov"), QStringLiteral("petrov-password"), false, {m_nsA});
    for (int i = 0; i < 3; ++i)
        m_filesA << insertFile(m_nsA);
    m_fileB = insertFile(m_nsB);
    m_server->start();
    m_ivanov = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    m_petrov = m_server->login(QStringLiteral("petrov"), QStringLiteral("petrov-password"));
    m_admin = m_server->login(QStringLiteral("root"), QStringLiteral("root-password"));
}

void TestServerBuffer::init()
{
    // The answers are not checked here; addCountRemoveClear checks that a clear answers Null, even
    // on an empty buffer.
    for (TSocketConnection *c : {m_ivanov.get(), m_petrov.get(), m_admin.get()})
        c->Call(QStringLiteral("VX_BuffClear"));
}

void TestServerBuffer::cleanupTestCase()
{
    // The sessions go before the server they are connected to.
    m_ivanov.reset();
    m_petrov.reset();
    m_admin.reset();
    m_server.reset();
}

void TestServerBuffer::addCountRemoveClear()
{
    TSocketConnection &c = *m_ivanov;
    QCOMPARE(count(c), 0);
    for (int f : m_filesA)
        add(c, f);
    QCOMPARE(count(c), 3);
    add(c, m_filesA[1]); // twice counts once
    QCOMPARE(count(c), 3);
    add(c, m_filesA[1], false);
    QCOMPARE(count(c), 2);
    add(c, m_filesA[1], false); // taking out what is not there is no error
    QCOMPARE(count(c), 2);
    add(c, m_filesA[1], 1);     // 1 and 0 stand for the flag too
    add(c, m_filesA[2], 0);
    // Adding filesA[1] with 1 brings the count back to 3, then 0 takes filesA[2] out, leaving 2.
    QCOMPARE(count(c), 2);
    // A clear answers Null just like an add.
    QVERIFY(c.Call(QStringLiteral("VX_BuffClear")).isNull());
    QCOMPARE(count(c), 0);
    QVERIFY(c.Call(QStringLiteral("VX_BuffClear")).isNull()); // an empty buffer clears too
}

void TestServerBuffer::eachUserHisOwnBuffer()
{
    add(*m_ivanov, m_filesA[0]);
    add(*m_ivanov, m_filesA[1]);
    add(*m_petrov, m_filesA[0]);
    QCOMPARE(count(*m_ivanov), 2);
    QCOMPARE(count(*m_petrov), 1);
    // Petrov taking filesA[0] out leaves ivanov's entry for the same file, so ivanov still counts
    // 2.
    add(*m_petrov, m_filesA[0], false);
    QCOMPARE(count(*m_ivanov), 2);
    add(*m_petrov, m_filesA[2]);
    // Ivanov's clear touches only his rows: petrov keeps filesA[2], so he counts 1.
    m_ivanov->Call(QStringLiteral("VX_BuffClear"));
    QCOMPARE(count(*m_petrov), 1);
    QCOMPARE(count(*m_ivanov), 0);

    // The rows name the session's user, whatever the caller sends beside the arguments.
    m_ivanov->Call(QStringLiteral("VX_BuffAdd"), {m_filesA[0], true, 424242});
    // Exactly one row is expected for filesA[0]: petrov took his entry out, ivanov's buffer was
    // just cleared, and init() emptied the admin's.
    QSqlQuery q(m_server->db());
    QVERIFY(q.exec(QStringLiteral("SELECT id_User FROM VX_Buff WHERE id_File = %1").arg(m_filesA[0])));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), m_ivanovId);
    QVERIFY(!q.next());
}

void TestServerBuffer::refused_data()
{
    // refused() swaps the text "B" for m_fileB and the integer 1 for m_filesA[0], so the flag rows
    // name a file ivanov can reach and only the flag is at fault.
    QTest::addColumn<QVariantList>("args"); // "B" stands for the file of the other business
    QTest::addColumn<QString>("error");

    QTest::newRow("file of an unreachable business") << QVariantList{"B", true} << kNoBusiness;
    QTest::newRow("taking it out is refused too") << QVariantList{"B", false} << kNoBusiness;
    // 999999 is taken to be an id no fixture file has.
    QTest::newRow("missing file") << QVariantList{999999, true} << kFileNotFound;
    QTest::newRow("missing file, out") << QVariantList{999999, false} << kFileNotFound;
    QTest::newRow("no file") << QVariantList{QVariant(), true} << kFileNotFound;
    QTest::newRow("file id 0") << QVariantList{0, true} << kFileNotFound;
    // Text that is not a number is refused as argument 1, counted from one, before any file lookup
    // happens.
    QTest::newRow("file id as garbage") << QVariantList{"1 OR 1=1", true}
                                        << QStringLiteral("Неверное значение аргумента 1 метода VX_BuffAdd");
    QTest::newRow("flag as text") << QVariantList{1, "True"}
                                  << QStringLiteral("Неверное значение аргумента 2 метода VX_BuffAdd");
    QTest::newRow("flag missing value") << QVariantList{1, QVariant()}
                                        << QStringLiteral("Неверное значение аргумента 2 метода VX_BuffAdd");
    // Only true, false, 1 and 0 are accepted as the flag, so 2 is refused as argument 2.
    QTest::newRow("flag 2") << QVariantList{1, 2} << QStringLiteral("Неверное значение аргумента 2 метода VX_BuffAdd");
    // Too few arguments gets its own message, which states the needed count and the given count.
    QTest::newRow("flag left out") << QVariantList{1}
                                   << QStringLiteral("Методу VX_BuffAdd нужно аргументов: 2, передано: 1");
}

void TestServerBuffer::refused()
{
    QFETCH(QVariantList, args);
    QFETCH(QString, error);
    if (args.value(0) == QVariant(QStringLiteral("B")))
        args[0] = m_fileB;
    else if (args.value(0) == QVariant(1))
        args[0] = m_filesA[0];
    // One file goes in first, so a count of 1 at the end shows the refused call neither added nor
    // removed anything.
    add(*m_ivanov, m_filesA[1]);
    try {
        m_ivanov->Call(QStringLiteral("VX_BuffAdd"), args);
        // Reached only if the call returned instead of throwing.
        QFAIL("not refused");
    } catch (const EServerError &e) {
        QCOMPARE(e.Message(), error);
    }
    QCOMPARE(count(*m_ivanov), 1); // nothing changed
}

void TestServerBuffer::countsOnlyWhatTheUserReaches()
{
    // Files are created after start(); the server reads them from the database at call time, as
    // the counts below rely on.
    const int deleted = insertFile(m_nsA, true);
    const int nsC = m_server->addBusiness(QStringLiteral("Склад"));
    const int fileC = insertFile(nsC);
    const int goes = insertFile(m_nsA); // deleted while in the buffer; the shared files stay untouched
    // The grant is added after ivanov logged in, and the count of 2 shows his session already
    // reaches nsC.
    m_server->grant(m_ivanovId, nsC);
    add(*m_ivanov, goes);
    add(*m_ivanov, fileC);
    add(*m_admin, m_fileB);
    add(*m_admin, fileC);
    // Ivanov counts goes and fileC, and the admin counts m_fileB and fileC, so each has 2.
    QCOMPARE(count(*m_ivanov), 2);
    QCOMPARE(count(*m_admin), 2);

    // A deleted file is not put in, and leaves the count when it is deleted later.
    try {
        m_ivanov->Call(QStringLiteral("VX_BuffAdd"), {deleted, true});
        QFAIL("a deleted file was put into the buffer");
    } catch (const EServerError &e) {
        QCOMPARE(e.Message(), kFileNotFound);
    }
    QSqlQuery q(m_server->db());
    // Marking goes as deleted drops ivanov's count from 2 to 1; only fileC is still counted.
    QVERIFY(q.exec(QStringLiteral("UPDATE Files SET Deleted = 1 WHERE id_File = %1").arg(goes)));
    QCOMPARE(count(*m_ivanov), 1);
    // Unlike adding, taking a deleted file out is accepted.
    add(*m_ivanov, goes, false); // but it can still be taken out
    QVERIFY(q.exec(QStringLiteral("UPDATE Files SET Deleted = 0 WHERE id_File = %1").arg(goes)));
    // Undeleting goes does not bring it back, because it was taken out while deleted, so the count
    // stays 1.
    QCOMPARE(count(*m_ivanov), 1);

    // A withdrawn grant or a deleted business hides its files; clearing still removes them.
    QVERIFY(q.exec(QStringLiteral("DELETE FROM UserNS WHERE id_User = %1 AND id_NS = %2").arg(m_ivanovId).arg(nsC)));
    // With the grant withdrawn, fileC is hidden from ivanov's count, which falls from 1 to 0.
    QCOMPARE(count(*m_ivanov), 0);
    QVERIFY(q.exec(QStringLiteral("UPDATE NS SET deleted = 1 WHERE id_NS = %1").arg(nsC)));
    // A deleted business hides its files even from the administrator, who needs no grant: 2 falls
    // to 1 and only m_fileB is left.
    QCOMPARE(count(*m_admin), 1);
    m_ivanov->Call(QStringLiteral("VX_BuffClear"));
    // Counts rows in the table directly: the clear also removed the rows the count no longer
    // showed.
    QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM VX_Buff WHERE id_User = %1").arg(m_ivanovId)));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 0);
}

void TestServerBuffer::followsTheClientTransaction()
{
    // Added before the transaction begins, so the rollback must keep it: 3 falls back to 1.
    add(*m_ivanov, m_filesA[0]);
    ServerBeginTrans(*m_ivanov);
    add(*m_ivanov, m_filesA[1]);
    add(*m_ivanov, m_filesA[2]);
    QCOMPARE(count(*m_ivanov), 3);
    ServerRollbackTrans(*m_ivanov);
    QCOMPARE(count(*m_ivanov), 1);
    // Inside the second transaction the clear and the new add are committed together, which leaves
    // only filesA[2].
    ServerBeginTrans(*m_ivanov);
    m_ivanov->Call(QStringLiteral("VX_BuffClear"));
    add(*m_ivanov, m_filesA[2]);
    ServerCommitTrans(*m_ivanov);
    QCOMPARE(count(*m_ivanov), 1);
    add(*m_ivanov, m_filesA[2], false);
    QCOMPARE(count(*m_ivanov), 0);
}

QTEST_GUILESS_MAIN(TestServerBuffer)
#include "tst_server_buffer.moc"
