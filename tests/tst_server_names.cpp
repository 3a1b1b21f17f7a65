// The one form a file's original name is stored in: no folder, no control or direction
// characters, never "." or "..", at most 255 characters with the extension kept. The routine
// itself, and the upload that stores the name it was opened with.

#include "support/TestServer.h"

#include "base/Exception.h"
#include "base/StoredName.h"

#include <QtTest>

namespace {

// Tests base::storedFileName directly and through the upload path, with both slots driven by one
// data table. storedName calls the routine with id 7. uploadStoresTheCleanedName opens an upload
// on a fresh file record with the sent name, writes seven bytes, closes it and reads OrigName
// back. A stored value containing "%1" is filled with the id used, for names that reduce to
// nothing and so get a generated name.
const QString kPassword = QStringLiteral("ivanov-password");

// One name of 100,004 characters, and what it keeps: 255 characters ending in its extension.
QString longName()
{
    return QString(100000, u'ж') + QStringLiteral(".pdf");
}

} // namespace

class TestServerNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void storedName_data();
    void storedName();
    // Reuses the same rows, so the routine and the upload are held to identical expectations.
    void uploadStoresTheCleanedName_data() { storedName_data(); }
    void uploadStoresTheCleanedName();

private:
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TSocketConnection> m_conn;
    int m_ns = 0;
};

void TestServerNames::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    m_ns = m_server->addBusiness(QStringLiteral("Торговля"));
    m_server->addUser(QStringLiteral("ivanov"), kPassword, false, {m_ns});
    m_server->start();
    m_conn = m_server->login(QStringLiteral("ivanov"), kPassword);
}

void TestServerNames::cleanupTestCase()
{
    m_conn.reset();
    m_server.reset();
}

void TestServerNames::storedName_data()
{
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("stored"); // "%1" stands for the record's id

    QTest::newRow("plain") << QStringLiteral("Счёт № 42.pdf") << QStringLiteral("Счёт № 42.pdf");
    QTest::newRow("unix path up") << QStringLiteral("../../../../etc/passwd") << QStringLiteral("passwd");
    QTest::newRow("windows path up") << QStringLiteral("..\\..\\Windows\\system32\\evil.dll") << QStringLiteral("evil.dll");
    QTest::newRow("absolute") << QStringLiteral("/etc/cron.d/x") << QStringLiteral("x");
    QTest::newRow("drive") << QStringLiteral("C:evil.txt") << QStringLiteral("evil.txt");
    // Each control character becomes one underscore: the newline, the escape and the bell give
    // three, and the printable text between them is kept.
    QTest::newRow("controls") << QStringLiteral("evil\n\x1b[31mred\x07.txt") << QStringLiteral("evil__[31mred_.txt");
    QTest::newRow("right-to-left override") << QStringLiteral("invoice\u202Egpj.exe") << QStringLiteral("invoice_gpj.exe");
    QTest::newRow("marks and isolates")
        << QStringLiteral("a\u200Eb\u200Fc\u202Ad\u2066e\u2069f\u200Bg") << QStringLiteral("a_b_c_d_e_f_g");
    // An unpaired high surrogate is replaced the same way as a control character.
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + QStringLiteral(".txt") << QStringLiteral("_.txt");
    QTest::newRow("pair kept") << QStringLiteral("смайл \U0001F600.png") << QStringLiteral("смайл \U0001F600.png");
    QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("Файл_%1");
    QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("Файл_%1");
    QTest::newRow("folder only") << QStringLiteral("C:\\docs\\") << QStringLiteral("Файл_%1");
    // Only exactly "." and ".." are replaced by a generated name; three dots are an ordinary name.
    QTest::newRow("three dots stay") << QStringLiteral("...") << QStringLiteral("...");
    // 100,000 letters plus ".pdf" are cut to 251 letters, so that the result with the extension is
    // 255 characters.
    QTest::newRow("long, extension kept") << longName() << QString(251, u'ж') + QStringLiteral(".pdf");
    QTest::newRow("long, no extension") << QString(300, u'a') << QString(255, u'a');
    // A dot plus 100 letters is too long to keep as an extension, so the name is simply cut at
    // 255: 200 + 1 + 54.
    QTest::newRow("long, extension too long to be one")
        << QString(200, u'a') + u'.' + QString(100, u'b') << QString(200, u'a') + u'.' + QString(54, u'b');
    // 254 letters followed by two surrogate pairs: cutting at 255 would split the first pair, so
    // the whole pair is dropped and 254 remain.
    QTest::newRow("long, not cut inside a pair")
        << QString(254, u'a') + QStringLiteral("\U0001F600\U0001F600") << QString(254, u'a');
}

void TestServerNames::storedName()
{
    QFETCH(QString, sent);
    QFETCH(QString, stored);
    // 7 matches the id passed to the routine below.
    const QString expected = stored.contains(QLatin1String("%1")) ? stored.arg(7) : stored;
    const QString got = base::storedFileName(sent, 7);
    QCOMPARE(got, expected);
    QVERIFY(got.size() <= base::kStoredNameLimit);
    // The result must already be clean, so a second pass leaves it unchanged.
    QCOMPARE(base::storedFileName(got, 7), got); // once clean, it stays as it is
    QVERIFY(base::storedFileName(QString(), 7).isNull());
}

void TestServerNames::uploadStoresTheCleanedName()
{
    QFETCH(QString, sent);
    QFETCH(QString, stored);
    // This row cannot be sent at all, so only the direct check covers it.
    if (QByteArrayView(QTest::currentDataTag()) == "lone surrogate")
        QSKIP("UTF-8 on the wire cannot carry a lone surrogate");
    const int id = m_server->addFile(m_ns);
    QVariantList open{id, sent};
    m_conn->Call(QStringLiteral("FileUpl_OpenFile"), open);
    QVariantList data{QByteArray("content")};
    // The call returns 7, the byte count of "content".
    QCOMPARE(m_conn->Call(QStringLiteral("FileUpl_SetFileData"), data).toInt(), 7);
    m_conn->Call(QStringLiteral("FileDLD_CloseFile"));
    // Here "%1" becomes the id of the record just created.
    const QString expected = stored.contains(QLatin1String("%1")) ? stored.arg(id) : stored;
    QCOMPARE(m_server->value(QStringLiteral("SELECT OrigName FROM Files WHERE id_File = ?"), {id}).toString(), expected);
}

QTEST_MAIN(TestServerNames)
#include "tst_server_names.moc"
