// The drop payload read from a QMimeData built here: mails by data and by file, named
// streams, local files in Unicode, URLs that are not local (never fetched), and sizes above
// the limit refused before the file is read.

#include "mapi/DropPayload.h"
#include "base/FileNames.h"

#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QtEndian>
#include <QtTest>

using namespace mapi;

namespace {

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

// A FILEGROUPDESCRIPTORW with one entry.
QByteArray fileGroup(const QString &name, qint64 size)
{
    QByteArray group(4 + 592, '\0');
    auto *p = reinterpret_cast<uchar *>(group.data());
    qToLittleEndian<quint32>(1, p);
    qToLittleEndian<quint32>(0x40, p + 4);
    qToLittleEndian<quint32>(quint32(quint64(size) >> 32), p + 4 + 64);
    qToLittleEndian<quint32>(quint32(size), p + 4 + 68);
    for (int i = 0; i < name.size() && i < 259; ++i)
        qToLittleEndian<quint16>(name.at(i).unicode(), p + 4 + 72 + 2 * i);
    return group;
}

const QByteArray kMail = "From: a@b.ru\r\nSubject: x\r\n\r\nbody\r\n";

} // namespace

class TestMapiDrop : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { SetContentLimitForTests(0); }
    void filesMailsAndUrls();
    void mailData();
    void namedStreams();
    void aboveTheLimit();
    void mailFilesLater();
    void bareFileNames_data();
    void bareFileNames();
};

void TestMapiDrop::filesMailsAndUrls()
{
    QTemporaryDir dir;
    const QString first = writeFile(dir, QStringLiteral("Договор №1.pdf"), "pdf");
    const QString second = writeFile(dir, QStringLiteral("资料.txt"), "txt");
    const QString eml = writeFile(dir, QStringLiteral("Письмо.EML"), kMail);
    QVERIFY(!first.isEmpty() && !second.isEmpty() && !eml.isEmpty());

    QMimeData data;
    // A URL that is not local would hang or leak if it were fetched; it is only skipped.
    data.setUrls({QUrl::fromLocalFile(first), QUrl(QStringLiteral("http://192.0.2.1/x.pdf")),
                  QUrl::fromLocalFile(eml), QUrl::fromLocalFile(second)});
    const DropPayload payload = ReadDrop(&data);
    QCOMPARE(payload.files, QStringList({first, second}));
    QCOMPARE(payload.mails.size(), 1);
    QCOMPARE(payload.mails[0].name, QStringLiteral("Письмо.EML"));
    QCOMPARE(payload.mails[0].bytes, kMail);
    QCOMPARE(payload.mails[0].format, MailFormat::Eml);
    QVERIFY(payload.streams.isEmpty());
    QVERIFY(payload.refused.isEmpty());

    // The payload outlives what it came from.
    QVERIFY(QFile::remove(eml));
    QCOMPARE(payload.mails[0].bytes, kMail);

    QVERIFY(ReadDrop(nullptr).isEmpty());
    QMimeData onlyRemote;
    onlyRemote.setUrls({QUrl(QStringLiteral("https://example.com/a.eml"))});
    QVERIFY(ReadDrop(&onlyRemote).isEmpty());
}

void TestMapiDrop::mailData()
{
    QMimeData data;
    data.setData(kMimeRfc822, kMail);
    const QByteArray msg = QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(504, '\0');
    data.setData(kMimeOutlook, msg);
    const DropPayload payload = ReadDrop(&data);
    QCOMPARE(payload.mails.size(), 2);
    QCOMPARE(payload.mails[0].format, MailFormat::Eml);
    QCOMPARE(payload.mails[0].bytes, kMail);
    QVERIFY(payload.mails[0].name.isEmpty());
    QCOMPARE(payload.mails[1].format, MailFormat::Msg);
    QCOMPARE(payload.mails[1].bytes, msg);
}

void TestMapiDrop::namedStreams()
{
    {
        QMimeData data;
        data.setData(kMimeSuggestedName, QStringLiteral("Счёт 5.pdf").toUtf8());
        data.setData(QStringLiteral("application/pdf"), "%PDF");
        data.setText(QStringLiteral("not the content"));
        const DropPayload payload = ReadDrop(&data);
        QCOMPARE(payload.streams.size(), 1);
        QCOMPARE(payload.streams[0].name, QStringLiteral("Счёт 5.pdf"));
        QCOMPARE(payload.streams[0].bytes, QByteArray("%PDF"));
        QVERIFY(payload.files.isEmpty() && payload.mails.isEmpty());
    }
    {
        // A virtual file with folder parts in its name; a .msg virtual file is a mail.
        QMimeData data;
        data.setData(kMimeFileGroupDescriptorW, fileGroup(QStringLiteral("папка\\акт.xlsx"), 3));
        data.setData(kMimeFileContents, "xls");
        QCOMPARE(ReadDrop(&data).streams.value(0).name, QStringLiteral("акт.xlsx"));
        data.setData(kMimeFileGroupDescriptorW, fileGroup(QStringLiteral("Тема письма.msg"), 3));
        const DropPayload mail = ReadDrop(&data);
        QVERIFY(mail.streams.isEmpty());
        QCOMPARE(mail.mails.value(0).name, QStringLiteral("Тема письма.msg"));
        QCOMPARE(mail.mails.value(0).format, MailFormat::Msg);
        // A descriptor too short for one entry is no stream.
        data.setData(kMimeFileGroupDescriptorW, fileGroup(QStringLiteral("a.txt"), 3).left(100));
        QVERIFY(ReadDrop(&data).isEmpty());
    }
}

void TestMapiDrop::aboveTheLimit()
{
    QTemporaryDir dir;
    const QString big = writeFile(dir, QStringLiteral("big.msg"), QByteArray(200, 'x'));
    const QString plain = writeFile(dir, QStringLiteral("big.pdf"), QByteArray(200, 'x'));
    SetContentLimitForTests(100);

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(big), QUrl::fromLocalFile(plain)});
    data.setData(kMimeRfc822, QByteArray(101, 'm'));
    DropPayload payload = ReadDrop(&data);
    QVERIFY(payload.mails.isEmpty());
    // A plain file is only named here; its upload checks its size.
    QCOMPARE(payload.files, QStringList({plain}));
    QCOMPARE(payload.refused.size(), 2);
    QVERIFY2(payload.refused[1].contains(QStringLiteral("big.msg")), qPrintable(payload.refused.join('\n')));

    // The announced size is refused before the contents are asked for.
    QMimeData virtualFile;
    virtualFile.setData(kMimeFileGroupDescriptorW, fileGroup(QStringLiteral("huge.bin"), 5'000'000'000LL));
    virtualFile.setData(kMimeFileContents, "small");
    payload = ReadDrop(&virtualFile);
    QVERIFY(payload.streams.isEmpty());
    QCOMPARE(payload.refused.size(), 1);
    QVERIFY(payload.refused[0].contains(QStringLiteral("huge.bin")));
}

// Left for later, a mail file is named with its format and nothing more is read of it until
// ReadMailFile, which refuses a file above the limit, one that is gone, and reads a changed
// one as it is then.
void TestMapiDrop::mailFilesLater()
{
    QTemporaryDir dir;
    const QString eml = writeFile(dir, QStringLiteral("Письмо.eml"), kMail);
    const QByteArray compound = QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(200, '\0');
    const QString msg = writeFile(dir, QStringLiteral("named-eml-but-msg.EML"), compound);
    const QString plain = writeFile(dir, QStringLiteral("a.pdf"), "pdf");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(eml), QUrl::fromLocalFile(plain), QUrl::fromLocalFile(msg)});
    SetContentLimitForTests(100); // no size is checked in the drop event
    const DropPayload payload = ReadDrop(&data, MailFiles::Later);
    QVERIFY(payload.refused.isEmpty());
    QCOMPARE(payload.files, QStringList{plain});
    QCOMPARE(payload.mails.size(), 2);
    QCOMPARE(payload.mails[0].path, eml);
    QCOMPARE(payload.mails[0].name, QStringLiteral("Письмо.eml"));
    QVERIFY(payload.mails[0].bytes.isEmpty());
    QCOMPARE(payload.mails[0].format, MailFormat::Eml);
    QCOMPARE(payload.mails[1].format, MailFormat::Msg);
    QVERIFY(payload.mails[1].bytes.isEmpty());

    QCOMPARE(ReadMailFile(eml), kMail);
    try {
        ReadMailFile(msg);
        QFAIL("a file above the limit was read");
    } catch (const MapiError &e) {
        QCOMPARE(e.Message(), TooBigText(QStringLiteral("Письмо «named-eml-but-msg.EML»"), compound.size()));
    }
    QVERIFY(QFile::remove(eml));
    try {
        ReadMailFile(eml);
        QFAIL("a removed file was read");
    } catch (const MapiError &e) {
        QCOMPARE(e.Message(), QStringLiteral("Файл «Письмо.eml» не открывается"));
    }
    // Read in the event by default, as the file card takes it: the size is checked there.
    const DropPayload read = ReadDrop(&data);
    QVERIFY(read.mails.isEmpty());
    QCOMPARE(read.refused.size(), 1);
}

void TestMapiDrop::bareFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("bare");
    QTest::newRow("backslash") << "C:\\d\\f.txt" << "f.txt";
    QTest::newRow("slash") << "a/b" << "b";
    QTest::newRow("colon") << "disk:name.doc" << "name.doc";
    QTest::newRow("plain") << "Отчёт.docx" << "Отчёт.docx";
    QTest::newRow("folder only") << "dir\\" << "";
}

void TestMapiDrop::bareFileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, bare);
    QCOMPARE(base::FileNamePart(name), bare);
}

QTEST_GUILESS_MAIN(TestMapiDrop)
#include "tst_mapi_drop.moc"
