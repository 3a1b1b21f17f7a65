// The .eml reader over mails written by the test: decoded subjects and file names, the
// sender, recipients with groups, the delivery time, which parts are attachments, and a
// table of damaged input.

#include <glib.h>

#include "mapi/EmlReader.h"
#include "mapi/MailOpen.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace mapi;

namespace {

// Each "\n" gains a "\r" in front of it, so the literals become mail with CRLF line ends; for
// example "a\nb\n" becomes "a\r\nb\r\n". The text must not already hold CRLF, or it would end up
// with "\r\r\n". The argument is taken by value, so replace works on a copy.
QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

// Asks the message for a one-column table over its attachments and returns the cell of the given
// row as text. The row must be below the number of attachment rows.
QString attachmentText(IMessage &m, int row, quint32 tag)
{
    return m.AttachmentRows({tag}).at(row).at(0).text();
}

// Turns the FILETIME held by a PT_SYSTIME value into a QDateTime, so it can be compared with the
// expected UTC times.
QDateTime utcOf(const PropValue &v)
{
    return UtcFromFileTime(v.fileTime());
}

// A mail with a body, an inline image, a file, an attached mail and alternative texts.
const QByteArray kMixed = crlf(
    "Received: from relay.example by mx.example; Tue, 02 Jan 2024 10:00:00 +0300\n"
    "Received: from client by relay.example; Tue, 02 Jan 2024 09:59:00 +0300\n"
    "Date: Tue, 02 Jan 2024 08:58:00 +0200\n"
    "From: =?utf-8?B?0J/QtdGC0YDQvtCy?= <petrov@example.ru>, second@example.ru\n"
    "Sender: robot@example.ru\n"
    "To: Ivanov <iv@example.ru>, Team: a@example.ru, \"B\" <b@example.ru>;\n"
    "Cc: c@example.ru\n"
    "Subject: =?utf-8?B?0KHRh9GR0YI=?= 5\n"
    "Message-ID: <1@example.ru>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\n"
    "\n"
    "--outer\n"
    "Content-Type: multipart/related; boundary=\"rel\"\n"
    "\n"
    "--rel\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\n"
    "\n"
    "--alt\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "body\n"
    "--alt\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<p>body</p>\n"
    "--alt--\n"
    "--rel\n"
    "Content-Type: image/png\n"
    "Content-Disposition: inline; filename=\"logo.png\"\n"
    "Content-ID: <logo>\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "iVBORw0KGgo=\n"
    "--rel--\n"
    "--outer\n"
    "Content-Type: application/pdf\n"
    "Content-Disposition: attachment; filename*=utf-8''%D0%A1%D1%87%D0%B5%D1%82%20%E2%84%961.pdf\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "JVBERi0xLjQK\n"
    "--outer\n"
    "Content-Type: message/rfc822\n"
    "Content-Disposition: attachment\n"
    "\n"
    "From: inner@example.ru\n"
    "Subject: inner\n"
    "Content-Type: multipart/mixed; boundary=\"in\"\n"
    "\n"
    "--in\n"
    "Content-Type: application/octet-stream\n"
    "Content-Disposition: attachment; filename=\"deep.bin\"\n"
    "\n"
    "deep\n"
    "--in--\n"
    "--outer\n"
    "Content-Type: application/octet-stream; name=\"=?windows-1251?B?yu7t8vDg6vI=?=.doc\"\n"
    "\n"
    "doc\n"
    "--outer--\n");

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name. initTestCase runs before all tests, cleanup after each one, and cleanupTestCase
// after the last.
class TestMapiEml : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void subjects_data();
    void subjects();
    void senderAndRecipients();
    void deliveryTime_data();
    void deliveryTime();
    void attachments();
    void fileNames_data();
    void fileNames();
    void openedByFileAndFormat();
    void damagedInput_data();
    void damagedInput();
    void truncatedBodyStillReads();
    void encodedWords_data();
    void encodedWords();
    void looseStarts_data();
    void looseStarts();
    void contentHeadersOnly();
    void truncatedBase64_data();
    void truncatedBase64();
};

void TestMapiEml::initTestCase()
{
    // A library that complains has been misused, even when its answers still look right.
    g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    // Every later test opens mail through this library, so the run stops here if Initialize does
    // not report it.
    QVERIFY(Initialize({}).gmime);
}

void TestMapiEml::cleanup()
{
    // The attachments and openedByFileAndFormat tests lower the content limit; resetting it here
    // keeps a small limit from carrying into the next test.
    SetContentLimitForTests(0);
}

void TestMapiEml::cleanupTestCase()
{
    // Pairs with Initialize in initTestCase and runs once, after the last test.
    Shutdown();
}

void TestMapiEml::subjects_data()
{
    // Each row holds the raw bytes of a Subject header and the text the reader must give back for
    // it, covering RFC 2047 B and Q words, bare 8-bit bytes in two charsets, and plain ASCII.
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("subject");
    QTest::newRow("RFC 2047 windows-1251") << QByteArray("=?windows-1251?B?0ffl8iDt4CDu7+vg8vM=?=")
                                          << QStringLiteral("Счет на оплату");
    QTest::newRow("RFC 2047 utf-8, quoted-printable")
        << QByteArray("=?utf-8?Q?=D0=90=D0=BA=D1=82_=E2=84=96_7_=E2=9C=93?=") << QStringLiteral("Акт № 7 ✓");
    // These bytes are not valid UTF-8, yet they must still come out as the text in the second
    // column.
    QTest::newRow("raw 8-bit windows-1251") << QByteArray("\xd1\xf7\xe5\xf2") << QStringLiteral("Счет");
    QTest::newRow("raw 8-bit utf-8") << QByteArray("Счёт") << QStringLiteral("Счёт");
    QTest::newRow("plain") << QByteArray("Invoice 12") << QStringLiteral("Invoice 12");
}

void TestMapiEml::subjects()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, subject);
    // A minimal mail: From, the Subject under test, an empty line and a body, all with CRLF ends.
    const MessagePtr m = OpenEmlBytes("From: a@b.ru\r\nSubject: " + header + "\r\n\r\nbody\r\n");
    QCOMPARE(m->GetProp(PR_SUBJECT_A).text(), subject);
    // Both the 8-bit and the wide subject property must carry the full decoded text, not a lossy
    // form.
    QCOMPARE(m->GetProp(PR_SUBJECT_W).text(), subject);
}

void TestMapiEml::senderAndRecipients()
{
    const MessagePtr m = OpenEmlBytes(kMixed);
    // The first mailbox of From; Sender is not looked at while there is a From.
    QCOMPARE(m->GetProp(PR_SENDER_EMAIL_ADDRESS_A).text(), QStringLiteral("petrov@example.ru"));
    QCOMPARE(m->GetProp(PR_SENDER_NAME_A).text(), QStringLiteral("Петров"));

    // One row per recipient, with cells in the order of the requested tags.
    const RowSet rows = m->RecipientRows({PR_DISPLAY_NAME_A, PR_EMAIL_ADDRESS_A, PR_RECIPIENT_TYPE});
    QStringList seen;
    for (const Row &row : rows)
        seen << QStringLiteral("%1|%2|%3").arg(row[0].text(), row[1].text()).arg(row[2].toLong());
    // The group "Team" is not itself a recipient; its members are listed in place. A bare address
    // doubles as its display name. Type 1 marks To and type 2 marks Cc. The Sender mailbox and the
    // second From mailbox are not recipients.
    QCOMPARE(seen, QStringList({"Ivanov|iv@example.ru|1", "a@example.ru|a@example.ru|1", "B|b@example.ru|1",
                                "c@example.ru|c@example.ru|2"}));
    // Joins only the To display names, with "; " between them; the Cc recipient is left out.
    QCOMPARE(m->GetProp(PR_DISPLAY_TO_A).text(), QStringLiteral("Ivanov; a@example.ru; B"));

    // With no From header, the Sender mailbox is taken.
    const MessagePtr onlySender = OpenEmlBytes("Sender: Робот <robot@example.ru>\r\nSubject: x\r\n\r\n");
    QCOMPARE(onlySender->GetProp(PR_SENDER_EMAIL_ADDRESS_A).text(), QStringLiteral("robot@example.ru"));
    const MessagePtr nobody = OpenEmlBytes("Subject: x\r\n\r\n");
    // With neither From nor Sender, the property is an error value rather than empty text.
    QVERIFY(nobody->GetProp(PR_SENDER_EMAIL_ADDRESS_A).isError());
    QVERIFY(nobody->RecipientRows({PR_DISPLAY_NAME_A}).isEmpty());
}

void TestMapiEml::deliveryTime_data()
{
    QTest::addColumn<QByteArray>("headers");
    // The expected time in UTC, with each zone offset already applied.
    QTest::addColumn<QDateTime>("utc"); // invalid: none
    const auto at = [](int h, int m) { return QDateTime(QDate(2024, 1, 2), QTime(h, m), Qt::UTC); };
    // The topmost Received header is the one used: 10:00 at +0300 is 07:00 UTC, not the 06:58
    // taken from Date.
    QTest::newRow("topmost Received") << kMixed << at(7, 0);
    // 08:58 at +0200 gives 06:58 UTC.
    QTest::newRow("Date when no Received") << QByteArray("Date: Tue, 02 Jan 2024 08:58:00 +0200\r\n") << at(6, 58);
    // A Received header with no date is passed over in favour of Date. 23:30 at -0500 crosses
    // midnight, giving 04:30 UTC on January 3.
    QTest::newRow("Received without a date")
        << QByteArray("Received: from x by y\r\nDate: Tue, 02 Jan 2024 23:30:00 -0500\r\n")
        << QDateTime(QDate(2024, 1, 3), QTime(4, 30), Qt::UTC);
    QTest::newRow("none") << QByteArray("X-Mailer: test\r\n") << QDateTime();
    QTest::newRow("unreadable Date") << QByteArray("Date: someday\r\n") << QDateTime();
}

void TestMapiEml::deliveryTime()
{
    QFETCH(QByteArray, headers);
    QFETCH(QDateTime, utc);
    // kMixed is already a whole mail and is the only row starting with "Received: from relay". The
    // other rows are bare headers, so a Subject, an empty line and a body are appended; the row
    // beginning "Received: from x" gets them as well.
    const QByteArray mail = headers.startsWith("Received: from relay") ? headers
                                                                       : headers + "Subject: t\r\n\r\nbody\r\n";
    const MessagePtr m = OpenEmlBytes(mail);
    const PropValue v = m->GetProp(PR_MESSAGE_DELIVERY_TIME);
    if (!utc.isValid()) {
        QVERIFY(v.isError());
        return;
    }
    QCOMPARE(v.type(), PT_SYSTIME);
    QCOMPARE(utcOf(v), utc);
}

void TestMapiEml::attachments()
{
    const MessagePtr m = OpenEmlBytes(kMixed);
    // Three columns per attachment: its number, its method and its long file name.
    const RowSet rows = m->AttachmentRows({PR_ATTACH_NUM, PR_ATTACH_METHOD, PR_ATTACH_LONG_FILENAME_A});
    QStringList seen;
    for (const Row &row : rows)
        seen << QStringLiteral("%1|%2|%3").arg(row[0].toLong()).arg(row[1].toLong()).arg(row[2].text());
    // The body texts are no attachments; the inline image with a name is; the attached mail
    // is method 5 and its own attachment is not read; a "name" stands in for "filename".
    QCOMPARE(seen, QStringList({"0|1|logo.png", "1|1|Счет №1.pdf", "2|5|", "3|1|Контракт.doc"}));

    QCOMPARE(attachmentText(*m, 0, PR_ATTACH_MIME_TAG_A), QStringLiteral("image/png"));
    // The Content-ID "<logo>" comes back without its angle brackets.
    QCOMPARE(attachmentText(*m, 0, PR_ATTACH_CONTENT_ID_A), QStringLiteral("logo"));
    // For the attached mail, the display name is the inner mail's Subject.
    QCOMPARE(attachmentText(*m, 2, PR_DISPLAY_NAME_A), QStringLiteral("inner"));

    const AttachmentPtr pdf = m->OpenAttach(1);
    // The stream gives the part's bytes after base64 decoding, not the encoded text.
    QCOMPARE(pdf->OpenDataStream()->readAll(), QByteArray("%PDF-1.4\n"));
    // An attached mail (method 5) has no data stream to open.
    QVERIFY_THROWS_EXCEPTION(MapiError, m->OpenAttach(2)->OpenDataStream());
    // There are four attachments, numbered 0 to 3, so 4 is one past the end, just as -1 is before
    // the start.
    QVERIFY_THROWS_EXCEPTION(MapiError, m->OpenAttach(4));
    QVERIFY_THROWS_EXCEPTION(MapiError, m->OpenAttach(-1));

    // An attachment outlives its message.
    const AttachmentPtr doc = m->OpenAttach(3);
    // m is const, so the cast is needed to reset it; this drops the test's hold on the message
    // before the document attachment is read.
    const_cast<MessagePtr &>(m).reset();
    // trimmed lets the check pass whether or not the line end before the next boundary is kept in
    // the part.
    QCOMPARE(doc->OpenDataStream()->readAll().trimmed(), QByteArray("doc"));

    // The content limit holds for decoded contents too.
    SetContentLimitForTests(5);
    // The stream of the PDF attachment, opened before this point, decodes to 9 bytes; a limit of 5
    // makes opening its stream throw. The limit is therefore checked when the stream is opened,
    // against decoded size.
    QVERIFY_THROWS_EXCEPTION(MapiError, pdf->OpenDataStream());
}

void TestMapiEml::fileNames_data()
{
    QTest::addColumn<QByteArray>("disposition");
    QTest::addColumn<QString>("name");
    QTest::newRow("RFC 2231 windows-1251 continued")
        << QByteArray("attachment; filename*0*=windows-1251''%D1%F7%E5%F2; filename*1=\".pdf\"")
        << QStringLiteral("Счет.pdf");
    QTest::newRow("RFC 2047 in a quoted filename")
        << QByteArray("attachment; filename=\"=?utf-8?B?0JDQutGCLnhsc3g=?=\"") << QStringLiteral("Акт.xlsx");
    QTest::newRow("raw 8-bit windows-1251") << QByteArray("attachment; filename=\"\xc0\xea\xf2.txt\"")
                                            << QStringLiteral("Акт.txt");
    // With no name, the cell is expected to be an error value and its text empty, as checked at
    // the end of fileNames.
    QTest::newRow("attachment without a name") << QByteArray("attachment") << QString();
    // Some mail programs cut an encoded name into RFC 2231 sections wherever the line ends.
    QTest::newRow("an encoded word cut between RFC 2231 sections")
        << QByteArray("attachment; filename*0=\"=?utf-8?B?0LDQutGCINGB0LLQtdGA0LrQuC\";\r\n filename*1=\"50eHQ=?=\"")
        << QStringLiteral("акт сверки.txt");
    QTest::newRow("encoded words in RFC 2231 sections")
        << QByteArray("attachment; filename*0=\"=?utf-8?B?0LrQvtC/0LjRjyAo0LrQvtC/0LjRjykudA==?= \"; "
                      "filename*1=\"=?utf-8?B?eHQ=?=\"")
        << QStringLiteral("копия (копия).txt");
    QTest::newRow("RFC 2047 in a quoted filename, two words")
        << QByteArray("attachment; filename=\"=?utf-8?B?0LrQvtC/0LjRjyAo0LrQvtC/0LjRjykudA==?= =?utf-8?B?eHQ=?=\"")
        << QStringLiteral("копия (копия).txt");
}

void TestMapiEml::fileNames()
{
    QFETCH(QByteArray, disposition);
    QFETCH(QString, name);
    // A text body followed by one octet-stream part whose Content-Disposition is the row's value.
    // The value is not passed through crlf, so its own "\r\n " fold stays as written.
    const MessagePtr m = OpenEmlBytes(crlf("From: a@b.ru\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                                           "Content-Type: text/plain\n\nbody\n--b\n"
                                           "Content-Type: application/octet-stream\nContent-Disposition: ")
                                      + disposition + crlf("\n\ndata\n--b--\n"));
    const RowSet rows = m->AttachmentRows({PR_ATTACH_METHOD, PR_ATTACH_LONG_FILENAME_W});
    // The text/plain body is not an attachment, so exactly one row remains.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][0].toLong(), ATTACH_BY_VALUE);
    QCOMPARE(rows[0][1].text(), name);
    // A missing name must be an error value, and a present one must not be.
    QCOMPARE(rows[0][1].isError(), name.isEmpty());
}

void TestMapiEml::openedByFileAndFormat()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("письмо.eml"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kMixed);
    file.close();
    // The file is found by its Unicode path, and its Subject decodes to the expected text.
    QCOMPARE(OpenMailFile(path)->GetProp(PR_SUBJECT_A).text(), QStringLiteral("Счёт 5"));
    QCOMPARE(DetectMailFormat(kMixed), MailFormat::Eml);
    // The compound file signature alone is enough to detect the format as Msg.
    QCOMPARE(DetectMailFormat(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)), MailFormat::Msg);
    // A name ending in .MSG, upper case included, decides the format even when the contents are
    // eml.
    QCOMPARE(DetectMailFormat(kMixed, QStringLiteral("A.MSG")), MailFormat::Msg);

    // Refused by the file's size, before it is read.
    SetContentLimitForTests(100);
    try {
        OpenMailFile(path);
        QFAIL("a mail above the limit was read");
    } catch (const MapiError &e) {
        QCOMPARE(e.Code(), MAPI_E_TOO_BIG);
        // The error message names the file so the user can tell which mail was refused.
        QVERIFY2(e.Message().contains(QStringLiteral("письмо.eml")), qPrintable(e.Message()));
    }
    QVERIFY_THROWS_EXCEPTION(MapiError, OpenEmlFile(dir.filePath(QStringLiteral("нет.eml"))));
}

void TestMapiEml::damagedInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // A repeatable byte pattern with no mail structure in it. Each byte is (i*7919+13) mod 251, so
    // the values stay within 0..250; for example, i=0 gives 13 and i=1 gives 151.
    QByteArray garbage(4096, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919 + 13) % 251);
    QByteArray nested = "From: a@b.ru\r\n";
    // Opens 3000 nested multipart levels, each with a fresh boundary and none of them closed, to
    // test parsing depth.
    for (int i = 0; i < 3000; ++i)
        nested += "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i) + "\r\n\r\n--b"
            + QByteArray::number(i) + "\r\n";
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("blank lines") << QByteArray("\r\n\r\n\r\n");
    QTest::newRow("garbage") << garbage;
    QTest::newRow("text without headers") << QByteArray("just some text\nand more\n");
    QTest::newRow("truncated header") << QByteArray("Fro");
    QTest::newRow("a compound file that is not a mail") << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    // Not errors, but no crash, hang or complaint either.
    QTest::newRow("deeply nested parts") << nested;
    // The explicit length keeps the embedded NUL byte in the data; without it the literal would
    // stop at that byte.
    QTest::newRow("NUL bytes in headers") << QByteArray("From: a@b.ru\r\nSubject: a\0b\r\n\r\nx", 29);
}

void TestMapiEml::damagedInput()
{
    QFETCH(QByteArray, bytes);
    try {
        // OpenMailBytes picks the reader from the contents, so the compound file row is routed
        // away from the eml reader.
        const MessagePtr m = OpenMailBytes(bytes);
        // Whatever opened answers every question without failing.
        m->GetProp(PR_SUBJECT_A);
        m->RecipientRows({PR_DISPLAY_NAME_A, PR_EMAIL_ADDRESS_A});
        for (const Row &row : m->AttachmentRows({PR_ATTACH_NUM}))
            m->OpenAttach(row[0].toLong());
        // Only the NUL and nested rows are expected to open; any other row reaching this point
        // fails.
        QVERIFY(QByteArray(QTest::currentDataTag()).contains("NUL") || QByteArray(QTest::currentDataTag()).contains("nested"));
    } catch (const MapiError &e) {
        // eml failures carry this prefix. The compound file row is expected to fail with a message
        // that mentions .msg instead.
        QVERIFY2(e.Message().startsWith(QStringLiteral("Письмо не читается: "))
                     || e.Message().contains(QStringLiteral(".msg")),
                 qPrintable(e.Message()));
    }
}

void TestMapiEml::truncatedBodyStillReads()
{
    // Cut inside the attachment: what arrived is read, the rest is simply not there.
    const int cut = kMixed.indexOf("JVBERi0x") + 4;
    const MessagePtr m = OpenEmlBytes(kMixed.left(cut));
    const RowSet rows = m->AttachmentRows({PR_ATTACH_LONG_FILENAME_A});
    // Only the image and the PDF had begun before the cut; the parts after it never arrived.
    QCOMPARE(rows.size(), 2);
    QCOMPARE(m->OpenAttach(1)->OpenDataStream()->readAll(), QByteArray("%PD"));
}

void TestMapiEml::encodedWords_data()
{
    // A long text is folded into several encoded words, often cut mid-word and padded.
    QTest::addColumn<QByteArray>("words");
    QTest::addColumn<QString>("text");
    const QByteArray invoice = "=?utf-8?B?0KHRh9GR0YIg4oSWIDQyINC4INCw0LrRgiDRgdCy0LXRgNC60Lgg0Lc=?=";
    const QByteArray november = "=?utf-8?B?0LAg0L3QvtGP0LHRgNGM?=";
    // The first word ends in the middle of a word, and the two parts join with no blank added.
    QTest::newRow("split mid-word") << invoice + " " + november << QStringLiteral("Счёт № 42 и акт сверки за ноябрь");
    QTest::newRow("split after a blank") << QByteArray("=?utf-8?B?0JDQutGCIA==?= =?utf-8?B?0YHQstC10YDQutC4?=")
                                         << QStringLiteral("Акт сверки");
    // A CRLF fold between the words gives the same text as a single space.
    QTest::newRow("folded split") << invoice + "\r\n " + november << QStringLiteral("Счёт № 42 и акт сверки за ноябрь");
    QTest::newRow("two charsets side by side")
        << QByteArray("=?utf-8?B?0JDQutGCIA==?= =?utf-8?B?0YHQstC10YDQutC4IA==?= =?windows-1251?B?7e7/4fD8?=")
        << QStringLiteral("Акт сверки ноябрь");
    QTest::newRow("plain text, then words") << "Invoice " + invoice + " " + november
                                            << QStringLiteral("Invoice Счёт № 42 и акт сверки за ноябрь");
    QTest::newRow("words, then plain text") << invoice + " " + november + " 2024"
                                            << QStringLiteral("Счёт № 42 и акт сверки за ноябрь 2024");
    QTest::newRow("windows-1251") << QByteArray("=?windows-1251?B?wOryIA==?= =?windows-1251?B?8eLl8Oro?=")
                                  << QStringLiteral("Акт сверки");
    QTest::newRow("koi8-r") << QByteArray("=?koi8-r?B?4cvUIA==?= =?KOI8-R?B?09fF0svJ?=") << QStringLiteral("Акт сверки");
    // The blank between encoded words vanishes even when the words are plain ASCII.
    QTest::newRow("ASCII padding") << QByteArray("=?us-ascii?B?SGVsbG8=?= =?us-ascii?B?d29ybGQ=?=")
                                   << QStringLiteral("Helloworld");
    // One character's bytes span both words. The expected text holds only if the bytes of adjacent
    // same-charset words are joined before they are converted.
    QTest::newRow("a character split between words") << QByteArray("=?utf-8?B?0KHRh9E=?= =?utf-8?B?kdGC?=")
                                                     << QStringLiteral("Счёт");
    QTest::newRow("padded B, then Q") << QByteArray("=?utf-8?B?0KHRh9E=?= =?utf-8?Q?=91=D1=82?= =?utf-8?B?IDU=?= =?utf-8?Q?_7?=")
                                      << QStringLiteral("Счёт 5 7");
    // With a charset the reader does not know, the decoded bytes are still expected as text.
    QTest::newRow("unknown charset keeps its text")
        << QByteArray("=?x-unknown?B?SGVsbG8=?= =?x-unknown?B?d29ybGQ=?=") << QStringLiteral("Helloworld");
}

void TestMapiEml::encodedWords()
{
    // The same words as subject, display names and an attachment's name.
    QFETCH(QByteArray, words);
    QFETCH(QString, text);
    // The same words appear as the Subject, as the display names in From, To and Cc, and in the
    // attachment's name parameter.
    const MessagePtr m = OpenEmlBytes("Subject: " + words + "\r\nFrom: " + words + " <from@example.ru>\r\nTo: " + words
                                      + " <to@example.ru>, other@example.ru\r\nCc: " + words + " <cc@example.ru>\r\n"
                                      + crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\n"
                                             "Content-Type: application/octet-stream; name=\"")
                                      + words + crlf("\"\n\ndata\n--b--\n"));
    QCOMPARE(m->GetProp(PR_SUBJECT_W).text(), text);
    QCOMPARE(m->GetProp(PR_SENDER_NAME_W).text(), text);
    QCOMPARE(m->GetProp(PR_SENDER_EMAIL_ADDRESS_W).text(), QStringLiteral("from@example.ru"));
    // The To line lists the decoded name, then the bare address of the second recipient.
    QCOMPARE(m->GetProp(PR_DISPLAY_TO_W).text(), text + QStringLiteral("; other@example.ru"));
    QCOMPARE(m->GetProp(PR_DISPLAY_CC_W).text(), text);
    const RowSet rows = m->RecipientRows({PR_EMAIL_ADDRESS_W});
    // Two To recipients and one Cc; the Cc recipient is last, so To rows come before Cc rows.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[2][0].text(), QStringLiteral("cc@example.ru"));
    QCOMPARE(attachmentText(*m, 0, PR_ATTACH_LONG_FILENAME_W), text);
}

void TestMapiEml::looseStarts_data()
{
    QTest::addColumn<QByteArray>("start");
    // Each row is whitespace placed before the first header; the headers after it must still be
    // found.
    QTest::newRow("a line of blanks") << QByteArray("   \r\n");
    QTest::newRow("blank and empty lines") << QByteArray("\t \r\n\r\n");
    QTest::newRow("first header indented") << QByteArray(" ");
    QTest::newRow("both") << QByteArray(" \n\t");
}

void TestMapiEml::looseStarts()
{
    QFETCH(QByteArray, start);
    const MessagePtr m = OpenEmlBytes(start + "From: Petrov <p@example.ru>\r\nSubject: Hi\r\n\r\nbody\r\n");
    QCOMPARE(m->GetProp(PR_SENDER_EMAIL_ADDRESS_W).text(), QStringLiteral("p@example.ru"));
    QCOMPARE(m->GetProp(PR_SUBJECT_W).text(), QStringLiteral("Hi"));
}

void TestMapiEml::contentHeadersOnly()
{
    // Nothing but a part's headers is a mail without subject and sender, its parts attached.
    const MessagePtr part = OpenEmlBytes(crlf("Content-Type: application/pdf; name=\"a.pdf\"\n"
                                                      "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n"));
    // With no Subject header, the subject text is empty.
    QCOMPARE(part->GetProp(PR_SUBJECT_W).text(), QString());
    QVERIFY(part->GetProp(PR_SENDER_EMAIL_ADDRESS_W).isError());
    QCOMPARE(attachmentText(*part, 0, PR_ATTACH_LONG_FILENAME_W), QStringLiteral("a.pdf"));
    // A single non-multipart body becomes attachment 0, decoded from base64.
    QCOMPARE(part->OpenAttach(0)->OpenDataStream()->readAll(), QByteArray("%PDF-1.4\n"));
    const MessagePtr parts = OpenEmlBytes(crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\n"
                                               "Content-Disposition: attachment; filename=x.bin\n\nx\n--b--\n"));
    QCOMPARE(attachmentText(*parts, 0, PR_ATTACH_LONG_FILENAME_W), QStringLiteral("x.bin"));
}

void TestMapiEml::truncatedBase64_data()
{
    // "JVBERi0xLjQK" is "%PDF-1.4\n"; the mail ends after this many of its characters.
    QTest::addColumn<int>("chars");
    QTest::addColumn<QByteArray>("content");
    // "JVBE" is one full group giving "%PD"; the two leftover characters "Ri" still give one more
    // byte, "F".
    QTest::newRow("two of a group") << 6 << QByteArray("%PDF");
    // Three leftover characters, "Ri0", give two bytes, "F-".
    QTest::newRow("three of a group") << 7 << QByteArray("%PDF-");
    // Eleven characters are two full groups giving "%PDF-1", and the leftover "LjQ" gives ".4",
    // for 8 bytes in all.
    QTest::newRow("line cut, then two groups") << 11 << QByteArray("%PDF-1.4");
}

void TestMapiEml::truncatedBase64()
{
    QFETCH(int, chars);
    QFETCH(QByteArray, content);
    const MessagePtr m = OpenEmlBytes(kMixed.left(kMixed.indexOf("JVBERi0x") + chars));
    // Attachment 1 is the PDF, which the cut has ended partway through its base64.
    QCOMPARE(m->OpenAttach(1)->OpenDataStream()->readAll(), content);
}

// Runs the tests under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(TestMapiEml)
#include "tst_mapi_eml.moc"
