// The safe file name: whatever a server, a mail or a drop calls a file, the name joined to a
// folder of ours stays inside it.

#include "base/FileNames.h"
#include "ui/SafeFileName.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

class TestUiSafeName : public QObject
{
    Q_OBJECT

private slots:
    void safeName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        // The fallback name that SafeFileName gives when nothing usable is left; every row passes
        // 42 as the id, so the fallback is "Файл_42".
        const QString byId = QStringLiteral("Файл_42");
        QTest::newRow("plain") << "Договор №5.pdf" << "Договор №5.pdf";
        // Only the last path component survives: parent steps, drives and leading slashes are
        // dropped, not resolved.
        QTest::newRow("up and out") << "../../x" << "x";
        QTest::newRow("drive and backslashes") << "C:\\d\\f.txt" << "f.txt";
        QTest::newRow("drive-relative") << "C:отчёт.docx" << "отчёт.docx";
        QTest::newRow("absolute") << "/etc/passwd" << "passwd";
        // A name of dots only, or one ending in a folder or in dots, leaves no usable component
        // and falls back to byId.
        QTest::newRow("dot") << "." << byId;
        QTest::newRow("dot dot") << ".." << byId;
        QTest::newRow("dots") << "..." << byId;
        QTest::newRow("dots after a folder") << "a/.." << byId;
        QTest::newRow("empty") << "" << byId;
        QTest::newRow("folder only") << "dir/" << byId;
        QTest::newRow("blanks around") << "  счёт.xls \t" << "счёт.xls";
        // Every control character in this row is removed, not replaced, so the remaining letters
        // join up.
        QTest::newRow("control characters") << QStringLiteral("a\u0001b\nc\u007f\u0085.pdf") << "abc.pdf";
        // A direction override is removed, so the name reads in the order it is stored.
        QTest::newRow("direction override") << QStringLiteral("x\u202Egpj.exe") << "xgpj.exe";
        QTest::newRow("only controls") << QStringLiteral("\r\n\t") << byId;
        // A leading dot alone does not make a name unsafe.
        QTest::newRow("hidden name kept") << ".profile" << ".profile";
    }
    void safeName()
    {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        // The id 42 appears in the result only when the name falls back.
        QCOMPARE(ui::SafeFileName(name, 42), safe);
    }

    // The parts every window reads of a name, whatever system it came from.
    void nameParts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("part");
        QTest::addColumn<QString>("extension");
        QTest::newRow("plain") << "Отчет.pdf" << "Отчет.pdf" << ".pdf";
        QTest::newRow("case kept") << "СКАН.JPG" << "СКАН.JPG" << ".JPG";
        QTest::newRow("last point") << "a.tar.gz" << "a.tar.gz" << ".gz";
        QTest::newRow("no point") << "Акт" << "Акт" << "";
        QTest::newRow("closing point") << "a." << "a." << "";
        // Slashes, backslashes and a drive colon all end a folder, so a point inside a folder name
        // never yields an extension.
        QTest::newRow("point in a folder only") << "C:\\акты.2024\\скан" << "скан" << "";
        QTest::newRow("every separator") << "x:/a\\b:c/d.txt" << "d.txt" << ".txt";
        QTest::newRow("drive-relative") << "C:отчёт.docx" << "отчёт.docx" << ".docx";
        QTest::newRow("folder only") << "dir/" << "" << "";
        // A name whose only point comes first is all extension.
        QTest::newRow("hidden name") << ".profile" << ".profile" << ".profile";
    }
    void nameParts()
    {
        QFETCH(QString, name);
        QFETCH(QString, part);
        QFETCH(QString, extension);
        QCOMPARE(base::FileNamePart(name), part);
        QCOMPARE(base::FileExtension(name), extension);
    }

    // Long names are cut in UTF-8 bytes, before the extension, never inside a character.
    void longNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("suffix");
        // 148 two-byte characters plus ".pdf" make 300 UTF-8 bytes.
        QTest::newRow("300-byte Cyrillic") << QString(148, QChar(u'ж')) + ".pdf" << ".pdf";
        // 60 one-byte and 50 four-byte characters plus ".jpeg" make 265 bytes. After reserving 5
        // bytes for ".jpeg", the cut must fall among the four-byte characters: 60 + 33 × 4 = 192,
        // so 197 bytes fit.
        QTest::newRow("four-byte characters at the cut") << QString(60, QChar(u'a')) + QString::fromUtf8("😀").repeated(50) + ".jpeg"
                                                         << ".jpeg";
        // With no extension, the suffix checked is just the repeated character; 300 × 2 = 600
        // bytes.
        QTest::newRow("no extension") << QString(300, QChar(u'я')) << QString(u'я');
        // An extension of 251 bytes cannot be kept under 200, so the name is cut from its end like
        // one without an extension and ends in "b".
        QTest::newRow("extension too long to keep") << "a." + QString(250, QChar(u'b')) << "b";
    }
    void longNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, suffix);
        // Guards the rows themselves: each must start above the 200-byte bound.
        QVERIFY(name.toUtf8().size() > 200);
        const QString safe = ui::SafeFileName(name, 1);
        const QByteArray utf8 = safe.toUtf8();
        // The window of 191 to 200 bytes rejects both an overflow and a cut that throws away far
        // more than needed.
        QVERIFY2(utf8.size() <= 200 && utf8.size() > 190, QByteArray::number(utf8.size()));
        QCOMPARE(QString::fromUtf8(utf8), safe); // no character split
        QVERIFY(safe.endsWith(suffix));
        // The kept stem is the input's own beginning: the cut drops characters only between the
        // stem and the suffix.
        QVERIFY(name.startsWith(safe.left(safe.size() - suffix.size())));
    }

    // Whatever comes in, the joined path names a file directly inside the folder.
    void staysInside()
    {
        // A POSIX folder; cleanPath of folder + '/' + safe must have exactly this folder as its
        // parent.
        const QString folder = QStringLiteral("/home/user/tmp");
        const QStringList names{"../../x", "C:\\d\\f.txt", "/etc/passwd", "..", "", "...", "a/b/../..",
                                "..\\..\\boot.ini", "x/../../y", QString(400, QChar(u'.'))};
        for (const QString &name : names) {
            const QString safe = ui::SafeFileName(name, 3);
            // No separator or colon may remain, by either system's rules, and the name is never
            // empty.
            QVERIFY2(!safe.isEmpty() && !safe.contains(u'/') && !safe.contains(u'\\') && !safe.contains(u':'),
                     qPrintable(safe));
            // cleanPath resolves any ".." left in the name, so a parent equal to folder shows that
            // the file sits directly in it.
            QCOMPARE(QFileInfo(QDir::cleanPath(folder + u'/' + safe)).path(), folder);
        }
    }
};

// No application object is needed, since only strings and paths are used.
QTEST_APPLESS_MAIN(TestUiSafeName)
#include "tst_ui_safename.moc"
