// The data module's mail operations over in-memory mails and one .eml: recipients, the
// attachment list, saving by name and by position, the copy in the temporary folder (safe
// names, links planted under the name, KeepFile False), delivery times in a time zone set
// here, texts, and the message when an attachment cannot be read.

#include "core/uDM.h"

#include "mapi/EmlReader.h"
#include "mapi/MemoryMessage.h"
#include "support/ScriptedUi.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

using namespace mapi;

namespace {

// Checks TDM's static message readers and its attachment methods against MemoryMessage fakes and
// one message parsed by OpenEmlBytes. initTestCase fixes the process time zone and creates two
// sibling folders under one temporary root, then calls Initialize once; cleanupTestCase pairs it
// with Shutdown. init gives each test a new TDM with an emptied copy folder, and cleanup resets DM
// before that module is destroyed. GetMailAttachments must run before SaveMailAttachment, because
// saving by name or by position looks only in AttachList. kReadError is the exact text expected in
// the box shown when an attachment's data cannot be read.
const QString kReadError = QStringLiteral("Ошибка, невозможно прочитать вложение. Попробуйте залить файл вручную.");

// Keeps the Name of each entry in list order, so one comparison checks both which attachments were
// listed and the order they were listed in.
QStringList names(const TAttachList &list)
{
    QStringList out;
    for (const TAttachEntry &entry : list)
        out << entry.Name;
    return out;
}

// Hidden and system entries are counted too, so a leftover dot-file also makes the emptiness
// checks fail.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

class TestCoreMail : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void recipients();
    void recipientTexts_data();
    void recipientTexts();
    void attachmentList();
    void attachmentFallbackNames_data();
    void attachmentFallbackNames();
    void saveByNameAndPosition();
    void copyLeavesTheFolderWithoutKeepFile();
    void pathEscapes_data();
    void pathEscapes();
    void unreadableAttachmentSaysSo();
    void deliveryTime();
    void stringProps();
    void emlThroughTheDataModule();

private:
    // Owns both folders, which are removed with it when the test object is destroyed.
    QTemporaryDir m_root;
    QString m_tmp;     // the temporary folder the copies go to
    QString m_outside; // a folder beside it that nothing may touch
    // Created again by init for every test, so no attachment list or setting carries over from one
    // test to the next.
    std::unique_ptr<TDM> m_dm;
};

void TestCoreMail::initTestCase()
{
    // Before anything reads the zone: the machine's own never matters.
    qputenv("TZ", "MSK-3");
    // In POSIX notation MSK-3 means three hours east of UTC. tzset makes the C library read TZ
    // again, so the expected local times 03:00 and 08:00 hold on any machine.
    tzset();
    QVERIFY(m_root.isValid());
    m_tmp = m_root.filePath(QStringLiteral("tmp"));
    m_outside = m_root.filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(m_tmp) && QDir().mkpath(m_outside));
    // The whole run stops here if the gmime flag in Initialize's result is false.
    QVERIFY(Initialize({}).gmime);
}

void TestCoreMail::init()
{
    m_dm = std::make_unique<TDM>();
    // DM points at the new module from here until cleanup.
    DM = m_dm.get();
    m_dm->TmpFolder = m_tmp;
    // Copies left by an earlier test are deleted so every entriesOf check starts from an empty
    // folder. For a planted link, QFile::remove deletes the link itself and leaves its target
    // alone.
    for (const QString &name : entriesOf(m_tmp))
        QFile::remove(m_tmp + u'/' + name);
}

void TestCoreMail::cleanup()
{
    // DM is cleared first, so it never points at a module that has already been freed.
    DM = nullptr;
    m_dm.reset();
}

void TestCoreMail::cleanupTestCase()
{
    Shutdown();
}

void TestCoreMail::recipients()
{
    MemoryMessage m;
    // A message with no recipients gives an empty string.
    QCOMPARE(TDM::GetMsgRecipients(m), QString());
    m.AddRecipient(QStringLiteral("Иванов И."), QStringLiteral("iv@x.ru"));
    m.AddRecipient(QStringLiteral("Без адреса"), QString());
    m.AddRecipient(QString(), QStringLiteral("noname@x.ru"), MAPI_CC);
    // Each recipient is written as the address with the name in parentheses after it, and
    // recipients are joined by "; ". An empty address still leaves the blank before the
    // parenthesis, which is where the double space comes from. An empty name leaves the address on
    // its own. The CC recipient is listed like the others.
    QCOMPARE(TDM::GetMsgRecipients(m),
             QStringLiteral("iv@x.ru (Иванов И.);  (Без адреса); noname@x.ru"));
    // When the recipient table cannot be read, the result is an empty string and no error is
    // raised.
    m.SetRecipientTableFails(true);
    QCOMPARE(TDM::GetMsgRecipients(m), QString());
}

// A name that says no more than the address is not repeated after it.
void TestCoreMail::recipientTexts_data()
{
    QTest::addColumn<QStringList>("rows"); // name, address, name, address, ...
    QTest::addColumn<QString>("text");
    QTest::newRow("name and address") << QStringList{"Иванов И.", "iv@x.ru"} << "iv@x.ru (Иванов И.)";
    QTest::newRow("no name") << QStringList{"", "office@severny.example.com"} << "office@severny.example.com";
    // A name made only of blanks counts as no name.
    QTest::newRow("blank name") << QStringList{"  ", "a@x.ru"} << "a@x.ru";
    // The name is trimmed and compared with the address without regard to case before it is
    // dropped.
    QTest::newRow("name is the address in other case")
        << QStringList{" Office@Severny.Example.COM ", "office@severny.example.com"} << "office@severny.example.com";
    QTest::newRow("several")
        << QStringList{"a@x.ru", "a@x.ru", "Б", "b@x.ru", "", "c@x.ru", "c@x.ru.", "c@x.ru"}
        << "a@x.ru; b@x.ru (Б); c@x.ru; c@x.ru (c@x.ru.)";
}

void TestCoreMail::recipientTexts()
{
    QFETCH(QStringList, rows);
    QFETCH(QString, text);
    MemoryMessage m;
    // Rows are read in pairs. The i + 1 bound skips a trailing entry that has no partner.
    for (qsizetype i = 0; i + 1 < rows.size(); i += 2)
        m.AddRecipient(rows.at(i), rows.at(i + 1));
    QCOMPARE(TDM::GetMsgRecipients(m), text);
}

void TestCoreMail::attachmentList()
{
    MemoryMessage m;
    m.AddAttachment(ATTACH_BY_VALUE, QStringLiteral("first.pdf"), "1");
    m.AddAttachment(ATTACH_EMBEDDED_MSG, QStringLiteral("mail.msg"));
    m.AddAttachment(ATTACH_OLE, QStringLiteral("ole.bin"));
    m.AddBrokenAttachmentRow();
    m.AddAttachment(ATTACH_BY_VALUE, QStringLiteral("fails.doc"), "x");
    m.FailOpenAttach(3);
    m.AddAttachment(ATTACH_BY_VALUE, QStringLiteral("second.xlsx"), "2");

    m_dm->GetMailAttachments(m);
    // Only the two by-value attachments that open and read reach the list, in the order they were
    // added. The embedded mail, the OLE object, the broken row and the attachment that fails to
    // open are all left out, and none of them raises an error.
    QCOMPARE(names(m_dm->AttachList), QStringList({"first.pdf", "second.xlsx"}));
    // The list holds the opened attachments themselves.
    const auto second = std::static_pointer_cast<IAttachment>(m_dm->AttachList[1].Attachment);
    // The cast assumes that the stored Attachment really is an IAttachment.
    QCOMPARE(second->OpenDataStream()->readAll(), QByteArray("2"));

    // The next mail replaces the list, also when it has no attachments or no table.
    MemoryMessage empty;
    m_dm->GetMailAttachments(empty);
    QVERIFY(m_dm->AttachList.isEmpty());
    // The list is filled again first, so the check below shows that a failing attachment table
    // clears the list instead of leaving the old entries.
    m_dm->GetMailAttachments(m);
    MemoryMessage broken;
    broken.SetAttachmentTableFails(true);
    m_dm->GetMailAttachments(broken);
    QVERIFY(m_dm->AttachList.isEmpty());
}

void TestCoreMail::attachmentFallbackNames_data()
{
    QTest::addColumn<QString>("shortName");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("listed");
    // When both names are set, the short file name takes precedence over the display name.
    QTest::newRow("short name") << "REPORT~1.PDF" << "Отчёт" << "REPORT~1.PDF";
    QTest::newRow("display name") << "" << "Отчёт" << "Отчёт";
    // With neither name set, the entry gets a number. The number 2 is this attachment's position
    // counted from one, because the embedded mail added first holds position 1.
    QTest::newRow("number") << "" << "" << "Вложение_2";
}

void TestCoreMail::attachmentFallbackNames()
{
    QFETCH(QString, shortName);
    QFETCH(QString, displayName);
    QFETCH(QString, listed);
    MemoryMessage m;
    m.AddAttachment(ATTACH_EMBEDDED_MSG);
    auto a = m.AddAttachment(ATTACH_BY_VALUE, QString(), "data");
    if (!shortName.isEmpty())
        a->SetProp(PropValue::Text(PR_ATTACH_FILENAME_A, shortName));
    if (!displayName.isEmpty())
        a->SetProp(PropValue::Text(PR_DISPLAY_NAME_W, displayName));
    m_dm->GetMailAttachments(m);
    QCOMPARE(names(m_dm->AttachList), QStringList{listed});
    // A name the user can choose also saves.
    ScriptedUi ui(ScriptedUi::Strict);
    // Saving by the fallback name finds the same entry. Strict mode shows that no message box
    // appears along the way.
    const std::unique_ptr<QIODevice> stream = m_dm->SaveMailAttachment(listed);
    QVERIFY(stream);
    QCOMPARE(stream->readAll(), QByteArray("data"));
}

void TestCoreMail::saveByNameAndPosition()
{
    MemoryMessage m;
    m.AddAttachment(ATTACH_BY_VALUE, QStringLiteral("report.pdf"), "first");
    m.AddAttachment(ATTACH_BY_VALUE, QStringLiteral("REPORT.PDF"), "second");
    m_dm->GetMailAttachments(m);
    QCOMPARE(names(m_dm->AttachList), QStringList({"report.pdf", "REPORT.PDF"}));

    ScriptedUi ui(ScriptedUi::Strict); // no box may show
    // The name lookup ignores case and takes the first match, so both spellings return the first
    // attachment. Only its position reaches the second one.
    QCOMPARE(m_dm->SaveMailAttachment(QStringLiteral("Report.Pdf"))->readAll(), QByteArray("first"));
    QCOMPARE(m_dm->SaveMailAttachment(QStringLiteral("REPORT.PDF"))->readAll(), QByteArray("first"));
    QCOMPARE(m_dm->SaveMailAttachment(1)->readAll(), QByteArray("second"));
    // An unknown name, a position past the end and a negative position each give a null stream
    // without showing a box.
    QVERIFY(!m_dm->SaveMailAttachment(QStringLiteral("other.pdf")));
    QVERIFY(!m_dm->SaveMailAttachment(2));
    QVERIFY(!m_dm->SaveMailAttachment(-1));

    // Saving again while an earlier stream is still open: nothing here locks a file.
    const std::unique_ptr<QIODevice> open = m_dm->SaveMailAttachment(0);
    const std::unique_ptr<QIODevice> again = m_dm->SaveMailAttachment(0);
    QVERIFY(open && again);
    QCOMPARE(open->readAll(), QByteArray("first"));
    QCOMPARE(again->readAll(), QByteArray("first"));
    // No message text was recorded across all of the calls above.
    QVERIFY(ui.texts().isEmpty());
}

void TestCoreMail::copyLeavesTheFolderWithoutKeepFile()
{
    MemoryMessage m;
    // The data is 307207 bytes with a pattern that is not uniform, so a truncated or shifted copy
    // fails the comparison.
    QByteArray big(300 * 1024 + 7, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 31);
    m.AddAttachment(ATTACH_BY_VALUE, QStringLiteral("big.bin"), big);
    const AttachmentPtr a = m.OpenAttach(0);

    QString path;
    // With KeepFile false the path is still the name inside TmpFolder, but no file is left there
    // once the call returns. The stream still delivers all of the data.
    std::unique_ptr<QIODevice> stream = m_dm->SaveAttachToTmpFile(a, QStringLiteral("big.bin"), false, &path);
    QCOMPARE(path, m_tmp + QStringLiteral("/big.bin"));
    QVERIFY(entriesOf(m_tmp).isEmpty()); // neither the copy nor a half-written file stays
    QVERIFY(stream->isReadable() && !stream->isWritable());
    QCOMPARE(stream->readAll(), big);

    // With KeepFile true the copy stays under the same name, byte for byte, and the stream reads
    // the same data.
    stream = m_dm->SaveAttachToTmpFile(a, QStringLiteral("big.bin"), true, &path);
    QCOMPARE(entriesOf(m_tmp), QStringList{"big.bin"});
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), big);
    QCOMPARE(stream->readAll(), big);

    // Not a file by value: none, and nothing written.
    m.AddAttachment(ATTACH_EMBEDDED_MSG, QStringLiteral("inner.msg"));
    // An embedded mail gives a null stream, and the folder still holds only the earlier big.bin.
    QVERIFY(!m_dm->SaveAttachToTmpFile(m.OpenAttach(1), QStringLiteral("inner.msg"), true));
    QCOMPARE(entriesOf(m_tmp), QStringList{"big.bin"});
}

void TestCoreMail::pathEscapes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("saved"); // the name the copy gets in the folder
    // Only the last path component is kept, whichever separator the name uses.
    QTest::newRow("parent folders") << "../../x" << "x";
    QTest::newRow("slash") << "a/b" << "b";
    QTest::newRow("backslash") << "a\\b" << "b";
    QTest::newRow("drive path") << "C:\\d\\f.txt" << "f.txt";
    QTest::newRow("absolute") << "/etc/passwd" << "passwd";
    // A name made only of dots, or an empty name, falls back to a numbered name ending in _1.
    QTest::newRow("dot dot") << ".." << "Файл_1";
    QTest::newRow("dot") << "." << "Файл_1";
    // Control characters are removed, not replaced with anything.
    QTest::newRow("control characters") << "a\nb\tc\x01.txt" << "abc.txt";
    QTest::newRow("empty") << "" << "Файл_1";
    // 296 letters plus .txt make 300 characters. The saved name keeps the extension and cuts the
    // stem to 98 letters, 102 characters in all.
    QTest::newRow("300 characters") << QString(296, u'я') + ".txt" << QString(98, u'я') + ".txt";
    // For this row only, pathEscapes plants a link under this name that points at the file in the
    // outside folder.
    QTest::newRow("link planted under the name") << "planted.txt" << "planted.txt";
}

void TestCoreMail::pathEscapes()
{
    QFETCH(QString, name);
    QFETCH(QString, saved);
    // The file outside the copy folder is rewritten for every row, so a write through a planted
    // link would show as changed content.
    const QString target = m_outside + QStringLiteral("/target.txt");
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("untouched");
    }
    if (name == QLatin1String("planted.txt"))
        QVERIFY(QFile::link(target, m_tmp + QStringLiteral("/planted.txt")));
    // Listings taken before the save show that nothing new appears beside the copy folder or above
    // it.
    const QStringList outsideBefore = entriesOf(m_outside);
    const QStringList rootBefore = entriesOf(m_root.path());

    MemoryMessage m;
    m.AddAttachment(ATTACH_BY_VALUE, name, "content");
    QString path;
    const std::unique_ptr<QIODevice> stream = m_dm->SaveAttachToTmpFile(m.OpenAttach(0), name, true, &path);
    QVERIFY(stream);
    // The copy lies directly in TmpFolder, whatever the name contained.
    QCOMPARE(QFileInfo(path).absolutePath(), m_tmp);
    QCOMPARE(entriesOf(m_tmp), QStringList{saved});
    const QFileInfo copy(path);
    // The copy is a regular file and not a link, so the planted link did not stay in place.
    QVERIFY(copy.isFile() && !copy.isSymLink());
    QCOMPARE(stream->readAll(), QByteArray("content"));

    QCOMPARE(entriesOf(m_outside), outsideBefore);
    QCOMPARE(entriesOf(m_root.path()), rootBefore);
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The link's target keeps its content, so nothing was written through the link.
    QCOMPARE(f.readAll(), QByteArray("untouched"));
}

void TestCoreMail::unreadableAttachmentSaysSo()
{
    MemoryMessage m;
    auto a = m.AddAttachment(ATTACH_BY_VALUE, QStringLiteral("broken.pdf"), "x");
    // Reading the first attachment's data fails.
    a->SetDataFails(true);
    m.AddAttachment(ATTACH_BY_VALUE, QStringLiteral("big.pdf"), QByteArray(50, 'b'));
    m_dm->GetMailAttachments(m);
    QCOMPARE(m_dm->AttachList.size(), 2);

    ScriptedUi ui(ScriptedUi::Strict);
    // One answer is queued for each of the two failing saves below.
    ui.answer(ui::mrOk, kReadError).answer(ui::mrOk, kReadError);
    QVERIFY(!m_dm->SaveMailAttachment(QStringLiteral("broken.pdf")));
    // A content limit of 10 bytes makes the 50-byte attachment count as unreadable too, which
    // brings the same message. The limit is set to 0 again right after.
    SetContentLimitForTests(10);
    QVERIFY(!m_dm->SaveMailAttachment(1));
    SetContentLimitForTests(0);
    QCOMPARE(ui.texts(), QStringList({kReadError, kReadError}));
    // Neither failure leaves a file in the copy folder.
    QVERIFY(entriesOf(m_tmp).isEmpty());

    // A direct caller gets the error itself.
    QVERIFY_THROWS_EXCEPTION(MapiError, m_dm->SaveAttachToTmpFile(m.OpenAttach(0), QStringLiteral("b.pdf"), false));
}

void TestCoreMail::deliveryTime()
{
    MemoryMessage m;
    QVERIFY(TDM::GetMsgDeliveryTime(m).isNull()); // Null, never 30.12.1899
    m.SetProp(PropValue::Time(PR_MESSAGE_DELIVERY_TIME, kFileTimeUnixEpoch));
    // kFileTimeUnixEpoch is 00:00 UTC on 1 January 1970. Read in the MSK-3 zone it gives 03:00
    // local time.
    QCOMPARE(TDM::GetMsgDeliveryTime(m), QDateTime(QDate(1970, 1, 1), QTime(3, 0)));
    QCOMPARE(TDM::GetMsgDeliveryTime(m).timeSpec(), Qt::LocalTime);
    // A FILETIME of zero counts as no time and gives a null result.
    m.SetProp(PropValue::Time(PR_MESSAGE_DELIVERY_TIME, 0));
    QVERIFY(TDM::GetMsgDeliveryTime(m).isNull());
    // The same property id under a PT_LONG tag is not a time, so the result is null as well.
    m.SetProp(PropValue::Long(PROP_TAG(PT_LONG, PROP_ID(PR_MESSAGE_DELIVERY_TIME)), 5));
    QVERIFY(TDM::GetMsgDeliveryTime(m).isNull());
}

void TestCoreMail::stringProps()
{
    MemoryMessage m;
    m.SetProp(PropValue::Text(PR_SENDER_EMAIL_ADDRESS_A, QStringLiteral("a@b.ru")));
    m.SetProp(PropValue::Text(PR_SUBJECT_W, QStringLiteral("Счёт ✓ €")));
    m.SetProp(PropValue::Long(PROP_TAG(PT_LONG, 0x0E04), 9));
    QCOMPARE(TDM::GetMsgStringProp(m, PR_SENDER_EMAIL_ADDRESS_A), QStringLiteral("a@b.ru"));
    // Asking with the _A tag finds the subject stored under the _W tag, and characters such as ✓
    // come back intact.
    QCOMPARE(TDM::GetMsgStringProp(m, PR_SUBJECT_A), QStringLiteral("Счёт ✓ €"));
    // A property that is not a string gives an empty string.
    QCOMPARE(TDM::GetMsgStringProp(m, PROP_TAG(PT_LONG, 0x0E04)), QString());
    // A property that is absent gives an empty string.
    QCOMPARE(TDM::GetMsgStringProp(m, PR_DISPLAY_TO_A), QString());
    QCOMPARE(TDM::GetMsgStringProp(m, PR_BODY_A), QString());
}

void TestCoreMail::emlThroughTheDataModule()
{
    // Date says 01:00 at -02:00, which is 03:00 UTC or 06:00 local time. The expected 08:00
    // therefore shows that the delivery time is taken from Received and not from Date.
    const MessagePtr m = OpenEmlBytes(
        "Received: by mx; Tue, 02 Jan 2024 10:00:00 +0500\r\n"
        "Date: Tue, 02 Jan 2024 01:00:00 -0200\r\n"
        "From: Петров <petrov@example.ru>\r\n"
        "To: Team: a@example.ru, Б <b@example.ru>;\r\n"
        "Subject: =?windows-1251?B?0ffl8g==?=\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
        "--b\r\nContent-Type: message/rfc822\r\n\r\nFrom: x@y\r\nSubject: inner\r\n\r\nhi\r\n"
        "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"note.txt\"\r\n\r\nnote\r\n"
        "--b--\r\n");
    // 10:00 at +05:00 is 05:00 UTC, 08:00 at +03:00.
    QCOMPARE(TDM::GetMsgDeliveryTime(*m), QDateTime(QDate(2024, 1, 2), QTime(8, 0)));
    QCOMPARE(TDM::GetMsgStringProp(*m, PR_SENDER_EMAIL_ADDRESS_A), QStringLiteral("petrov@example.ru"));
    // The windows-1251 encoded word in Subject is decoded to Unicode.
    QCOMPARE(TDM::GetMsgStringProp(*m, PR_SUBJECT_A), QStringLiteral("Счет"));
    // The group name Team is dropped. Its members are listed in order, with a display name only
    // where the header gives one.
    QCOMPARE(TDM::GetMsgRecipients(*m), QStringLiteral("a@example.ru; b@example.ru (Б)"));
    m_dm->GetMailAttachments(*m);
    QCOMPARE(names(m_dm->AttachList), QStringList{"note.txt"}); // the attached mail is left out
    ScriptedUi ui(ScriptedUi::Strict);
    // The name matches without regard to case. trimmed ignores any line ending kept with the part
    // body.
    QCOMPARE(m_dm->SaveMailAttachment(QStringLiteral("NOTE.TXT"))->readAll().trimmed(), QByteArray("note"));
}

QTEST_MAIN(TestCoreMail)
#include "tst_core_mail.moc"
