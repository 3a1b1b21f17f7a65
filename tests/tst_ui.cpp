// The user-interface seam: registry, ini file, window messages, message boxes, wait cursor,
// clipboard.

#include "remote/Decimal.h"
#include "ui/Clipboard.h"
#include "ui/Cursor.h"
#include "ui/Dialogs.h"
#include "ui/IniFile.h"
#include "ui/OpenWith.h"
#include "ui/Registry.h"
#include "ui/Shell.h"
#include "ui/WindowMessages.h"

#include "support/FakePrograms.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QAbstractProxyModel>
#include <QListWidget>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <stdexcept>

namespace {
// The desktop's application folders pointed into a test folder for as long as it lives.
struct XdgSandbox
{
    // Saves each listed variable's current value, then points the four desktop lookup variables
    // into the given folder. Data lookups go to home and sys, and the user config to cfg. The
    // system config list goes to none, a folder the fixture never creates. Application entries and
    // mimeapps.list are then found only in the fixture.
    explicit XdgSandbox(const QTemporaryDir &dir)
    {
        // saved is filled in the same order as vars, which is what lets the destructor restore by
        // index.
        for (const QByteArray &v : vars)
            saved << qgetenv(v.constData());
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("home")));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(dir.filePath("sys")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("cfg")));
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(dir.filePath("none")));
    }
    // Writes every saved value back when the sandbox goes out of scope, so later tests see the
    // environment the run started with.
    ~XdgSandbox()
    {
        for (qsizetype i = 0; i < vars.size(); ++i)
            qputenv(vars[i].constData(), saved[i]);
    }
    // Declared before saved and initialised in the declaration, so it is already filled when the
    // constructor body loops over it.
    const QList<QByteArray> vars{"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"};
    QList<QByteArray> saved;
};
} // namespace

using namespace ui;

namespace {
// A key with backslash separators under \SOFTWARE. init() deletes \SOFTWARE before each test, so
// nothing written here carries over from one test to the next.
const QString kRoot = QStringLiteral("\\SOFTWARE\\Norvent\\Vorlix2");
// Blanks, quotes, a dollar and a field code of its own: still one argument, taken as it is.
const QString kNastyPath = QStringLiteral("/tmp/a b/\"q\" 'x' $HOME %f.txt");

// Returns an empty array when the file cannot be opened, so a missing file reads as one that
// contains nothing.
QByteArray readAll(const QString &fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates any earlier content. A failed QVERIFY here only returns from this helper; the calling
// test carries on and fails later on the content.
void writeAll(const QString &fileName, const QByteArray &data)
{
    QFile f(fileName);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Two folders of application entries, the first the stronger, and a mimeapps.list.
void writeDesktopFixture(const QString &root)
{
    // Creates the entry's parent folders, then writes a leading comment, the main group with
    // Type=Application, the given body, and a second action group. That group's Exec must never be
    // used, so any test that launches "never" shows that the wrong group was read.
    const auto entry = [&](const QString &file, const QByteArray &body) {
        QVERIFY(QDir().mkpath(QFileInfo(root + file).path()));
        writeAll(root + file, "# written by the test\n[Desktop Entry]\nType=Application\n" + body
                                  + "\n[Desktop Action New]\nName=Other\nExec=never %f\n");
    };
    // A home entry for text/plain with a localised name.
    entry("/home/applications/editor.desktop", "Name=Editor\nName[ru]=Редактор\nExec=editor %F\nMimeType=text/plain;");
    // Two home entries for text/csv, one marked NoDisplay and one needing a terminal, so both
    // should be left out of the choices.
    entry("/home/applications/quiet.desktop", "Name=Quiet\nExec=quiet %f\nNoDisplay=true\nMimeType=text/csv;");
    entry("/home/applications/console.desktop", "Name=Console\nExec=console %f\nTerminal=true\nMimeType=text/csv;");
    // The home copy of gone.desktop is Hidden and shares its id with the system copy below, so the
    // stronger home folder hides the system entry that claims text/csv.
    entry("/home/applications/gone.desktop", "Name=Gone\nExec=gone\nHidden=true");
    entry("/sys/applications/gone.desktop", "Name=Gone\nExec=gone %f\nMimeType=text/csv;");
    entry("/sys/applications/alpha.desktop", "Name=Alpha\nExec=alpha %u\nMimeType=text/plain;");
    // An entry in a subfolder, so its id takes the folder name ("tools-table.desktop"). It has a
    // quoted program path with a blank, a dropped %i code, a working folder and two types.
    entry("/sys/applications/tools/table.desktop",
          "Name=Table\nName[ru]=Таблица\nExec=\"/opt/table app/table\" --sheet %f %i\nIcon=table\n"
          "Path=/srv/work\nMimeType=text/csv;application/x-other;");
    // A TryExec pointing at a program that does not exist, so this entry is never offered.
    entry("/sys/applications/png.desktop",
          "Name=Png\nExec=png %f\nTryExec=/nonexistent/png-viewer\nMimeType=image/png;");
    QVERIFY(QDir().mkpath(root + "/cfg"));
    // The added association names the hidden gone.desktop. The default list starts with an id that
    // has no entry, so the default taken is the first one that exists, alpha.desktop.
    writeAll(root + "/cfg/mimeapps.list",
             "[Added Associations]\ntext/plain=gone.desktop;\n[Default Applications]\ntext/csv=missing.desktop;alpha.desktop;\n");
}

// Handles only WindowMessage events, recording each message number and text. It sets the result to
// wParam + lParam, so a send with 2 and 3 returning 5 proves the handler saw both parameters.
class Receiver : public QObject
{
public:
    QList<int> msgs;
    QStringList texts;
    bool event(QEvent *e) override
    {
        if (auto *m = dynamic_cast<WindowMessage *>(e)) {
            msgs << WindowMessage::msgOf(e);
            texts << m->text();
            m->result = m->wParam() + m->lParam();
            // Marks the message as handled; every other event goes on to QObject's own handling.
            return true;
        }
        return QObject::event(e);
    }
};
} // namespace

class TestUi : public QObject
{
    Q_OBJECT

private slots:
    // Test mode sends QStandardPaths lookups to test locations. The registry file is moved into
    // the run's temporary folder, so no real settings are read or written.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        SetRegistryFileForTests(m_dir.filePath(QStringLiteral("registry.ini")));
    }
    // An empty name takes the registry back off the test file once every test has run.
    void cleanupTestCase() { SetRegistryFileForTests(QString()); }
    // Runs before every test function and every data row, so each one starts with an empty
    // registry.
    void init() { RegDeleteKey(QStringLiteral("\\SOFTWARE")); }

    // ---- registry ----------------------------------------------------------------------
    void registryKeepsTypes_data()
    {
        // value is what is written and expected is what must come back. Both the type and the
        // value are compared.
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("int") << QVariant(42) << QVariant(42);
        QTest::newRow("negative int") << QVariant(-7) << QVariant(-7);
        QTest::newRow("64-bit") << QVariant(qlonglong(1) << 40) << QVariant(qlonglong(1) << 40);
        QTest::newRow("double") << QVariant(0.1) << QVariant(0.1);
        // A Decimal is written and a double of the same amount comes back, 12.5.
        QTest::newRow("decimal as double") << QVariant::fromValue(Decimal::fromDouble(12.5).value())
                                           << QVariant(12.5);
        // These two rows show that a stored string is never read back as another type because of
        // its content, even when it looks like a number or a type tag.
        QTest::newRow("digits stay a string") << QVariant(QStringLiteral("42")) << QVariant(QStringLiteral("42"));
        QTest::newRow("tagged-looking string") << QVariant(QStringLiteral("i:5")) << QVariant(QStringLiteral("i:5"));
        // A null QString is written as a value, not as a delete, and comes back as an empty
        // QString.
        QTest::newRow("empty string") << QVariant(QString()) << QVariant(QString(""));
        QTest::newRow("cyrillic and separators")
            << QVariant(QStringLiteral("Папка \"x\"; a=b, c\\d\nвторая"))
            << QVariant(QStringLiteral("Папка \"x\"; a=b, c\\d\nвторая"));
        QTest::newRow("true") << QVariant(true) << QVariant(true);
        QTest::newRow("false") << QVariant(false) << QVariant(false);
        const QDateTime t(QDate(2024, 2, 29), QTime(23, 59, 58, 123));
        QTest::newRow("date-time") << QVariant(t) << QVariant(t);
    }
    void registryKeepsTypes()
    {
        QFETCH(QVariant, value);
        QFETCH(QVariant, expected);
        // The flush sits between write and read, so each row also covers writing the value out to
        // the registry file.
        RegWrite(kRoot, QStringLiteral("v"), value);
        QVERIFY(RegFlush());
        const QVariant back = RegRead(kRoot, QStringLiteral("v"));
        // The type is checked on its own first, so 42 coming back as the string "42" is caught
        // even where QVariant comparison might not catch it.
        QCOMPARE(back.metaType(), expected.metaType());
        QCOMPARE(back, expected);
    }

    // Key paths and value names match without regard to case. A missing leading backslash, a
    // trailing backslash and doubled separators all reach the same key.
    void registryIgnoresCase()
    {
        RegWrite(kRoot, QStringLiteral("UserID"), QStringLiteral("ivanov"));
        RegWrite(kRoot + QStringLiteral("\\TMainForm"), QStringLiteral("ID_NS"), 5);
        QCOMPARE(RegRead(QStringLiteral("software\\norvent\\VORLIX2\\"), QStringLiteral("userid")),
                 QVariant(QStringLiteral("ivanov")));
        QCOMPARE(RegRead(QStringLiteral("\\\\Software\\\\Norvent\\Vorlix2\\tmainform"), QStringLiteral("id_NS")),
                 QVariant(5));

        // Writing under another spelling overwrites in place: one value, the first spelling.
        RegWrite(QStringLiteral("\\SOFTWARE\\NORVENT\\vorlix2"), QStringLiteral("USERID"), QStringLiteral("petrov"));
        // Only one name is listed after the second write, and it keeps the spelling it was first
        // written with, "UserID".
        QCOMPARE(RegValueNames(kRoot), QStringList{QStringLiteral("UserID")});
        QCOMPARE(RegRead(kRoot, QStringLiteral("UserID")), QVariant(QStringLiteral("petrov")));
        // Subkey names also keep their first spelling, while existence checks accept any case.
        QCOMPARE(RegSubKeys(kRoot), QStringList{QStringLiteral("TMainForm")});
        QVERIFY(RegKeyExists(kRoot + QStringLiteral("\\TMAINFORM")));
        QVERIFY(RegValueExists(kRoot, QStringLiteral("userId")));
    }

    // Three ways of writing are covered. A null QVariant deletes the value under any spelling of
    // its name, a null QString stores an empty string, and a QVariant holding nullptr also
    // deletes.
    void registryNullDeletesAndMissingIsNull()
    {
        RegWrite(kRoot, QStringLiteral("tmpFilePath"), QStringLiteral("/tmp/x"));
        RegWrite(kRoot, QStringLiteral("xImgViewer"), QString());
        RegWrite(kRoot, QStringLiteral("TMPFILEPATH"), QVariant());
        QVERIFY(!RegValueExists(kRoot, QStringLiteral("tmpFilePath")));
        QVERIFY(!RegRead(kRoot, QStringLiteral("tmpFilePath")).isValid());
        QVERIFY(RegValueExists(kRoot, QStringLiteral("xImgViewer"))); // an empty string is a value
        RegWrite(kRoot, QStringLiteral("xImgViewer"), QVariant::fromValue(nullptr));
        QVERIFY(!RegValueExists(kRoot, QStringLiteral("xImgViewer")));

        // A value in a missing key and a missing value in an existing key both read as an invalid
        // QVariant.
        QVERIFY(!RegRead(kRoot + QStringLiteral("\\NoSuchKey"), QStringLiteral("a")).isValid());
        RegWrite(kRoot, QStringLiteral("a"), 1);
        QVERIFY(!RegRead(kRoot, QStringLiteral("b")).isValid());
        // Deleting in a missing key creates nothing.
        RegWrite(kRoot + QStringLiteral("\\Ghost"), QStringLiteral("a"), QVariant());
        // The delete under the missing key must not have made that key.
        QVERIFY(!RegKeyExists(kRoot + QStringLiteral("\\Ghost")));
    }

    // The value name holds a slash, a backslash, a percent sequence and a blank. It stays one name
    // in one key and is not split into subkeys, so its first letter "a" is not a value of its own.
    void registryNamesWithSeparatorsAndDeleteKey()
    {
        const QString odd = QStringLiteral("a/b\\c%2F d");
        RegWrite(kRoot + QStringLiteral("\\TDataList\\TfFiles"), odd, 3);
        QCOMPARE(RegValueNames(kRoot + QStringLiteral("\\TDataList\\TfFiles")), QStringList{odd});
        QCOMPARE(RegRead(kRoot + QStringLiteral("\\tdatalist\\tffiles"), odd), QVariant(3));
        QVERIFY(!RegValueExists(kRoot + QStringLiteral("\\TDataList\\TfFiles"), QStringLiteral("a")));

        RegWrite(kRoot + QStringLiteral("\\TDataList"), QStringLiteral("ActivePageIndex"), 1);
        // Deleting a key, in any case, removes its values and all its subkeys.
        RegDeleteKey(kRoot + QStringLiteral("\\TDATALIST"));
        QVERIFY(!RegKeyExists(kRoot + QStringLiteral("\\TDataList")));
        QVERIFY(!RegKeyExists(kRoot + QStringLiteral("\\TDataList\\TfFiles")));
        QVERIFY(RegFlush());
        // After the flush, the key's name must be gone from the file itself, not only from what
        // the registry API reports.
        QVERIFY(!readAll(RegistryFileName()).contains("TDataList"));
    }

    // ---- ini file ----------------------------------------------------------------------
    void iniKeepsForeignLines()
    {
        // The hand-written file has a comment, a section and key spelled in lower case, spaces
        // around "=", a "#" note, a foreign key, a blank line and CRLF endings.
        const QString name = m_dir.filePath(QStringLiteral("keep.ini"));
        writeAll(name, "; written by hand\r\n"
                       "[appserver]\r\n"
                       "hostname = old-host\r\n"
                       "# a note\r\n"
                       "Other=1\r\n"
                       "\r\n"
                       "[Mine]\r\n"
                       "x=y\r\n");
        {
            // The block ends the object's life before the file is read back as raw bytes.
            TIniFile ini(name);
            QCOMPARE(ini.ReadString(QStringLiteral("AppServer"), QStringLiteral("HostName"), QString()),
                     QStringLiteral("old-host"));
            ini.WriteString(QStringLiteral("AppServer"), QStringLiteral("HostName"), QStringLiteral("сервер.local"));
            ini.WriteString(QStringLiteral("AppServer"), QStringLiteral("Port"), QStringLiteral("211"));
            ini.WriteBool(QStringLiteral("AppServer"), QStringLiteral("cbSkinVal"), true);
            ini.WriteString(QStringLiteral("Skin"), QStringLiteral("SkinName"), QStringLiteral("нет"));
            QVERIFY(ini.UpdateFile());
        }
        // Traced: the changed value keeps the file's own spelling "hostname" but loses the spaces
        // around "=". New keys go after the section's last key and before its blank line. The bool
        // is written as 1. The new section comes after a blank line at the end. Everything stays
        // UTF-8 with CRLF endings.
        QCOMPARE(QString::fromUtf8(readAll(name)), QStringLiteral("; written by hand\r\n"
                                                                 "[appserver]\r\n"
                                                                 "hostname=сервер.local\r\n"
                                                                 "# a note\r\n"
                                                                 "Other=1\r\n"
                                                                 "Port=211\r\n"
                                                                 "cbSkinVal=1\r\n"
                                                                 "\r\n"
                                                                 "[Mine]\r\n"
                                                                 "x=y\r\n"
                                                                 "\r\n"
                                                                 "[Skin]\r\n"
                                                                 "SkinName=нет\r\n"));
        // A second object reads the written file, looked up with yet other spellings of the
        // section and key names.
        const TIniFile again(name);
        QCOMPARE(again.ReadString(QStringLiteral("APPSERVER"), QStringLiteral("HOSTNAME"), QString()),
                 QStringLiteral("сервер.local"));
        QCOMPARE(again.ReadString(QStringLiteral("skin"), QStringLiteral("skinname"), QString()), QStringLiteral("нет"));
        QVERIFY(again.SectionExists(QStringLiteral("MINE")));
        QVERIFY(!again.ValueExists(QStringLiteral("Mine"), QStringLiteral("a note")));
    }

    void iniReadsValues_data()
    {
        // integer is what ReadInteger returns with a default of 7. For boolean, -1 means ReadBool
        // returns whichever default it is given.
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("integer"); // default 7
        QTest::addColumn<int>("boolean"); // -1: the default (both defaults tried)
        QTest::newRow("1") << QByteArray("k=1") << 1 << 1;
        QTest::newRow("0") << QByteArray("k=0") << 0 << 0;
        QTest::newRow("true") << QByteArray("k=True") << 7 << 1;
        QTest::newRow("false") << QByteArray("k=FALSE") << 7 << 0;
        // Blanks around the key and the value are trimmed: 12 is read, and any nonzero number
        // reads as true.
        QTest::newRow("spaces") << QByteArray("k =  12  ") << 12 << 1;
        QTest::newRow("negative") << QByteArray("k=-3") << -3 << 1;
        // A "$" prefix is read as hex by ReadInteger ($1F = 31), but ReadBool does not take it and
        // gives back the default.
        QTest::newRow("hex") << QByteArray("k=$1F") << 31 << -1;
        // A value with trailing letters is not a number, so the integer default 7 comes back
        // rather than 12.
        QTest::newRow("not a number") << QByteArray("k=12abc") << 7 << -1;
        QTest::newRow("empty") << QByteArray("k=") << 7 << -1;
        QTest::newRow("missing") << QByteArray("other=1") << 7 << -1;
        // A line starting with ";" is a comment, so k does not exist in this row.
        QTest::newRow("commented out") << QByteArray(";k=1") << 7 << -1;
    }
    void iniReadsValues()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, integer);
        QFETCH(int, boolean);
        const QString name = m_dir.filePath(QStringLiteral("read.ini"));
        // A second section also holds k=99. A lookup that ran past section S would return 99
        // instead of the default.
        writeAll(name, "[S]\n" + line + "\n[T]\nk=99\n");
        const TIniFile ini(name);
        // Section and key are asked for in a different case from the file.
        QCOMPARE(ini.ReadInteger(QStringLiteral("s"), QStringLiteral("K"), 7), integer);
        // Each row is read with both defaults. A value that falls back gives false and then true,
        // while a parsed value gives the same answer both times.
        for (const bool def : {false, true})
            QCOMPARE(ini.ReadBool(QStringLiteral("S"), QStringLiteral("k"), def), boolean < 0 ? def : boolean == 1);
    }

    void iniNewAndUnwritableFiles()
    {
        // The file does not exist yet, so the object starts with no sections.
        const QString fresh = m_dir.filePath(QStringLiteral("fresh.ini"));
        TIniFile ini(fresh);
        QVERIFY(!ini.SectionExists(QStringLiteral("AppServer")));
        ini.WriteString(QStringLiteral("AppServer"), QStringLiteral("HostName"), QStringLiteral("a\nb"));
        ini.WriteInteger(QStringLiteral("AppServer"), QStringLiteral("Port"), 211);
        QVERIFY(ini.UpdateFile());
        // In the new file the newline inside the value is written as a blank ("a b"). Lines end in
        // a bare LF, and section and key keep the spelling they were given.
        QCOMPARE(readAll(fresh), QByteArray("[AppServer]\nHostName=a b\nPort=211\n"));

        // The two paths cannot be written: the first has a parent folder that does not exist, and
        // the second is a folder. UpdateFile must report false for both.
        for (const QString &bad : {m_dir.filePath(QStringLiteral("no/such/dir/x.ini")), m_dir.path()}) {
            TIniFile unwritable(bad);
            unwritable.WriteBool(QStringLiteral("A"), QStringLiteral("b"), false);
            QVERIFY2(!unwritable.UpdateFile(), qPrintable(bad));
        }
    }

    // ---- window messages ---------------------------------------------------------------
    void windowMessages()
    {
        // Pins the event type that WM_SETSTATUSTEXT is turned into.
        QCOMPARE(int(WindowMessage::typeFor(WM_SETSTATUSTEXT)), QEvent::User + 1050);
        auto *receiver = new Receiver;
        // The QPointer becomes null when the receiver is deleted, and that null target is what the
        // later calls are given.
        QPointer<QObject> target(receiver);
        // A send is delivered at once and returns the handler's result: 2 + 3 = 5.
        QCOMPARE(SendMessage(target, WM_SETSTATUSTEXT, 2, 3, QStringLiteral("Готово")), qintptr(5));
        // A post is only queued; it arrives at the next event processing.
        PostMessage(target, WM_RECORDSAVED, 10, 0);
        QCOMPARE(receiver->msgs, QList<int>{WM_SETSTATUSTEXT}); // posting is not sending
        QCoreApplication::processEvents();
        QCOMPARE(receiver->msgs, (QList<int>{WM_SETSTATUSTEXT, WM_RECORDSAVED}));
        QCOMPARE(receiver->texts.first(), QStringLiteral("Готово"));

        // Posted, then the target goes before delivery: the message is dropped.
        PostMessage(target, WM_RECORDSAVED, 11, 0);
        // Deleting the receiver while a post to it is still queued. Qt removes an object's posted
        // events when the object is destroyed, so the processEvents below must deliver nothing.
        delete receiver;
        QVERIFY(target.isNull());
        QCoreApplication::processEvents();
        // A send to a null target does nothing and returns 0. A post to it is simply dropped.
        QCOMPARE(SendMessage(target, WM_SETSTATUSTEXT, 1, 1), qintptr(0));
        PostMessage(target, WM_RECORDSAVED, 12, 0);
        QCoreApplication::processEvents();
    }

    // ---- message boxes and modal dialogs ----------------------------------------------
    void messageBoxButtons_data()
    {
        // defaultButton is the result asked for, where mrNone lets the box choose. texts are the
        // Russian button labels, and the last two columns are the labels of the expected default
        // and escape buttons.
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("defaultButton");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("defaultText");
        QTest::addColumn<QString>("escapeText");
        // The rows show the rule the box follows. With mrNone the first button is the default.
        // Escape goes to Cancel when there is one, otherwise to No, otherwise to OK.
        QTest::newRow("ok") << int(Buttons::Ok) << int(mrNone) << QStringList{"OK"} << "OK" << "OK";
        QTest::newRow("ok cancel") << int(Buttons::OkCancel) << int(mrCancel) << QStringList{"OK", "Отмена"}
                                   << "Отмена" << "Отмена";
        QTest::newRow("yes no") << int(Buttons::YesNo) << int(mrNone) << QStringList{"Да", "Нет"} << "Да" << "Нет";
        QTest::newRow("yes no cancel") << int(Buttons::YesNoCancel) << int(mrNo) << QStringList{"Да", "Нет", "Отмена"}
                                       << "Нет" << "Отмена";
        QTest::newRow("retry cancel") << int(Buttons::RetryCancel) << int(mrNone) << QStringList{"Повтор", "Отмена"}
                                      << "Повтор" << "Отмена";
    }
    void messageBoxButtons()
    {
        QFETCH(int, buttons);
        QFETCH(int, defaultButton);
        QFETCH(QStringList, texts);
        QFETCH(QString, defaultText);
        QFETCH(QString, escapeText);
        MessageRequest request;
        request.text = QStringLiteral("Удалить?");
        request.buttons = Buttons(buttons);
        request.icon = Icon::Question;
        request.defaultButton = ModalResult(defaultButton);
        // CreateMessageBox only builds the box. The unique_ptr owns it and deletes it at the end
        // without the box ever being shown.
        std::unique_ptr<QMessageBox> box(CreateMessageBox(request));
        QStringList shown;
        QList<int> answers;
        // Each button carries its result in the "modalResult" property, and that is what is
        // collected here.
        for (QAbstractButton *b : box->buttons()) {
            shown << b->text();
            answers << b->property("modalResult").toInt();
        }
        // Both lists are sorted before comparing, so only the set of labels counts and not the
        // order the box lays them out in.
        shown.sort();
        texts.sort();
        QCOMPARE(shown, texts);
        QList<int> expected;
        // The results on the buttons must be exactly the ones ButtonResults gives for this button
        // set.
        for (const ModalResult r : ButtonResults(Buttons(buttons)))
            expected << int(r);
        std::sort(answers.begin(), answers.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(answers, expected);
        QCOMPARE(box->defaultButton()->text(), defaultText);
        QCOMPARE(box->escapeButton()->text(), escapeText);
        // The request has no caption, so the title is the application title set in main.
        QCOMPARE(box->windowTitle(), QStringLiteral("Дориплан"));
        QCOMPARE(box->icon(), QMessageBox::Question);
    }

    void answerersReplaceBoxesAndDialogs()
    {
        QList<MessageRequest> seen;
        // While an answerer is set, boxes are not shown. Each request is handed to the answerer,
        // and its return value is the result.
        SetMessageAnswerer([&](const MessageRequest &r) {
            seen << r;
            return mrNo;
        });
        // MessageBox returns the answerer's mrNo, and the request it built asked for Yes as the
        // default (checked below).
        QCOMPARE(MessageBox(QStringLiteral("Сохранить?"), QString(), Buttons::YesNoCancel, Icon::Question), mrNo);
        ShowMessage(QStringLiteral("Готово"));
        // An empty function removes the answerer, so boxes are shown again from here on.
        SetMessageAnswerer({});
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[0].caption, QStringLiteral("Дориплан"));
        QCOMPARE(seen[0].defaultButton, mrYes);
        QCOMPARE(seen[1].text, QStringLiteral("Готово"));
        // ShowMessage asks with an OK button alone.
        QCOMPARE(seen[1].buttons, Buttons::Ok);

        QDialog dialog;
        auto *edit = new QLineEdit(&dialog);
        // The modal answerer gets the dialog itself, can fill its widgets, and its return value
        // becomes what ExecModal returns.
        SetModalAnswerer([&](QDialog *d) {
            d->findChild<QLineEdit *>()->setText(QStringLiteral("ivanov"));
            return int(mrOk);
        });
        QCOMPARE(ExecModal(&dialog), int(mrOk));
        SetModalAnswerer({});
        QCOMPARE(edit->text(), QStringLiteral("ivanov"));
        // ModalResultOf turns QDialog's Accepted and Rejected into mrOk and mrCancel, and passes
        // any other code through unchanged.
        QCOMPARE(ModalResultOf(QDialog::Accepted), int(mrOk));
        QCOMPARE(ModalResultOf(QDialog::Rejected), int(mrCancel));
        QCOMPARE(ModalResultOf(mrYes), int(mrYes));
    }

    // ---- file dialogs ------------------------------------------------------------------
    void fileDialogFilters_data()
    {
        // filter is a string of label and mask fields separated by "|". expected is the list of Qt
        // name filters, each a label followed by its masks in brackets, separated by blanks.
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("expected");
        // Traced: the label's own bracketed list (no *.zip) is replaced by the mask field that
        // follows it (with *.zip). ";" becomes a blank, and "*.*" becomes "*".
        QTest::newRow("load") << QStringLiteral(
            "Документы всех типов (*.rar;*.doc;*.docx;*.xls;*.xlsx;*.pdf;*.bmp;*.gif;*.jpg;*.jpeg)|"
            "*.rar;*.zip;*.doc;*.docx;*.xls;*.xlsx;*.pdf;*.bmp;*.gif;*.jpg;*.jpeg|"
            "Microsoft Word (*.doc;*.docx)|*.doc;*.docx|Архивы (*.rar;*.zip)|*.rar;*.zip|Все файлы (*.*)|*.*")
                              << QStringList{
                                     "Документы всех типов (*.rar *.zip *.doc *.docx *.xls *.xlsx *.pdf *.bmp *.gif "
                                     "*.jpg *.jpeg)",
                                     "Microsoft Word (*.doc *.docx)", "Архивы (*.rar *.zip)", "Все файлы (*)"};
        QTest::newRow("save") << QStringLiteral("Все файлы (*.*)|*.*|Microsoft Word 2007 (*.docx)|*.docx")
                              << QStringList{"Все файлы (*)", "Microsoft Word 2007 (*.docx)"};
        // A label without brackets gets the masks added in brackets. Brackets holding no masks are
        // kept as part of the label. The blank after ";" in "*.rep; *.old" is dropped.
        QTest::newRow("label without masks, brackets without masks")
            << QStringLiteral("Тексты|*.txt|Отчёты (старые)|*.rep; *.old")
            << QStringList{"Тексты (*.txt)", "Отчёты (старые) (*.rep *.old)"};
        // A label with no mask field at all is given "(*)".
        QTest::newRow("label without mask") << QStringLiteral("Все") << QStringList{"Все (*)"};
        QTest::newRow("empty") << QString() << QStringList();
    }

    void fileDialogFilters()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, expected);
        QCOMPARE(FileDialogFilters(filter), expected);
    }

    void fileDialogSetUp()
    {
        FileDialogRequest save;
        save.kind = FileDialogKind::Save;
        save.caption = QStringLiteral("Сохранить файл");
        // A drive path that means nothing here. The check below shows the dialog opening in the
        // home folder instead.
        save.startFolder = QStringLiteral("C:\\");
        save.fileName = QStringLiteral("Отчёт.docx");
        save.defaultExt = QStringLiteral(".docx");
        save.filter = QStringLiteral("Все файлы (*.*)|*.*|Microsoft Word 2007 (*.docx)|*.docx");
        // The index counts from 1, so 2 selects the second filter, the Word one.
        save.filterIndex = 2;
        QFileDialog dialog;
        ConfigureFileDialog(dialog, save);
        QCOMPARE(dialog.windowTitle(), save.caption);
        QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog.selectedNameFilter(), QStringLiteral("Microsoft Word 2007 (*.docx)"));
        // The leading dot of the default extension is dropped.
        QCOMPARE(dialog.defaultSuffix(), QStringLiteral("docx"));
        QCOMPARE(QDir(dialog.directory()).canonicalPath(), QDir(QDir::homePath()).canonicalPath());
        // Overwrite confirmation is left on for save dialogs.
        QVERIFY(!dialog.testOption(QFileDialog::DontConfirmOverwrite));

        // The kind is not set, so this is the default kind, an open dialog for one existing file.
        // With no caption, the title falls back to the application title.
        FileDialogRequest open;
        open.filter = save.filter;
        open.filterIndex = 7; // past the end: the last entry
        open.startFolder = m_dir.path();
        QFileDialog openDialog;
        ConfigureFileDialog(openDialog, open);
        QCOMPARE(openDialog.acceptMode(), QFileDialog::AcceptOpen);
        QCOMPARE(openDialog.fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(openDialog.selectedNameFilter(), QStringLiteral("Microsoft Word 2007 (*.docx)"));
        QCOMPARE(openDialog.windowTitle(), QStringLiteral("Дориплан"));
        QCOMPARE(openDialog.directory().absolutePath(), QDir(m_dir.path()).absolutePath());
        // Sizes and dates in Russian, whatever the machine's locale.
        const QString listed = m_dir.filePath(QStringLiteral("размер.txt"));
        {
            QFile f(listed);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("0123456789");
        }
        // Files are reached through the dialog's proxy model and its QFileSystemModel source, the
        // models the dialog's list shows.
        QAbstractItemModel *shown = openDialog.proxyModel();
        QVERIFY(shown);
        auto *files = qobject_cast<QFileSystemModel *>(static_cast<QAbstractProxyModel *>(shown)->sourceModel());
        QVERIFY(files);
        // QFileSystemModel fills itself in the background, so the test waits until the new file
        // has an index.
        QTRY_VERIFY(files->index(listed).isValid());
        const QModelIndex row = static_cast<QAbstractProxyModel *>(shown)->mapFromSource(files->index(listed));
        // Column 1 is the size: 10 bytes shows as "10 байт". The FileSizeText checks below show
        // units of 1024 with one decimal and a comma: 2048 gives "2,0 КБ", 1572864 gives "1,5 МБ".
        QCOMPARE(shown->index(row.row(), 1, row.parent()).data().toString(), QStringLiteral("10 байт"));
        QCOMPARE(FileSizeText(1023), QStringLiteral("1023 байт"));
        QCOMPARE(FileSizeText(2048), QStringLiteral("2,0 КБ"));
        QCOMPARE(FileSizeText(3 * 1024 * 1024 / 2), QStringLiteral("1,5 МБ"));
        // 5LL keeps the shift in 64 bits, since five times 2^30 does not fit in an int.
        QCOMPARE(FileSizeText(5LL << 30), QStringLiteral("5,0 ГБ"));
        // Column 3 is the modified time in day.month.year hours:minutes form, whatever the locale.
        QCOMPARE(shown->index(row.row(), 3, row.parent()).data().toString(),
                 QFileInfo(listed).lastModified().toString(QStringLiteral("dd.MM.yyyy HH:mm")));

        FileDialogRequest folder;
        folder.kind = FileDialogKind::Folder;
        folder.caption = QStringLiteral("Куда сохранить 3 файлов?");
        QFileDialog folderDialog;
        ConfigureFileDialog(folderDialog, folder);
        QCOMPARE(folderDialog.fileMode(), QFileDialog::Directory);
        // A folder dialog picks directories and shows only directories.
        QVERIFY(folderDialog.testOption(QFileDialog::ShowDirsOnly));
        QCOMPARE(folderDialog.windowTitle(), folder.caption);

        // Traced by the two calls: a bare drive root gives the home folder, while a longer path is
        // returned as it was given.
        QCOMPARE(FileDialogStartFolder(QStringLiteral("D:/")), QDir::homePath());
        QCOMPARE(FileDialogStartFolder(QStringLiteral("C:\\Docs")), QStringLiteral("C:\\Docs"));

        int asked = 0;
        // While this answerer is set, FileDialog asks it instead of showing a dialog and returns
        // its string. The counter shows that both calls reached it.
        SetFileDialogAnswerer([&](const FileDialogRequest &r) {
            ++asked;
            return r.kind == FileDialogKind::Folder ? QStringLiteral("/srv/out") : QString();
        });
        QCOMPARE(FileDialog(folder), QStringLiteral("/srv/out"));
        QCOMPARE(FileDialog(save), QString());
        SetFileDialogAnswerer({});
        QCOMPARE(asked, 2);
    }

    // Every word of Qt's own file dialog in Russian, also without Qt's translation: the labels,
    // the buttons and the type column ("Папка" for a folder).
    void fileDialogInRussian_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("accept");
        // Only the accept button's label depends on the kind. The other labels checked below are
        // the same for all three kinds.
        QTest::newRow("открыть") << int(FileDialogKind::Open) << QStringLiteral("&Открыть");
        QTest::newRow("сохранить") << int(FileDialogKind::Save) << QStringLiteral("&Сохранить");
        QTest::newRow("папка") << int(FileDialogKind::Folder) << QStringLiteral("&Выбрать");
    }
    void fileDialogInRussian()
    {
        QFETCH(int, kind);
        QFETCH(QString, accept);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A folder, a file with an extension and a file without one, so each branch of the type
        // text is checked.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Отчёты")));
        for (const char *name : {"книга.xlsx", "README"}) {
            QFile f(dir.filePath(QString::fromUtf8(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        FileDialogRequest request;
        request.kind = FileDialogKind(kind);
        request.startFolder = dir.path();
        QFileDialog dialog;
        ConfigureFileDialog(dialog, request);
        QCOMPARE(dialog.labelText(QFileDialog::LookIn), QStringLiteral("Папка:"));
        QCOMPARE(dialog.labelText(QFileDialog::FileName), QStringLiteral("&Имя файла:"));
        QCOMPARE(dialog.labelText(QFileDialog::FileType), QStringLiteral("&Тип файлов:"));
        QCOMPARE(dialog.labelText(QFileDialog::Accept), accept);
        QCOMPARE(dialog.labelText(QFileDialog::Reject), QStringLiteral("Отмена"));

        const QAbstractFileIconProvider *types = dialog.iconProvider();
        QVERIFY(types);
        // A folder is "Папка". A file is "Файл" followed by its extension in capitals, or "Файл"
        // alone when it has no extension. The folder's icon must not be null.
        QCOMPARE(types->type(QFileInfo(dir.filePath(QStringLiteral("Отчёты")))), QStringLiteral("Папка"));
        QCOMPARE(types->type(QFileInfo(dir.filePath(QStringLiteral("книга.xlsx")))), QStringLiteral("Файл XLSX"));
        QCOMPARE(types->type(QFileInfo(dir.filePath(QStringLiteral("README")))), QStringLiteral("Файл"));
        QVERIFY(!types->icon(QFileInfo(dir.filePath(QStringLiteral("Отчёты")))).isNull());

        // What the list's type column shows.
        auto *shown = static_cast<QAbstractProxyModel *>(dialog.proxyModel());
        auto *files = qobject_cast<QFileSystemModel *>(shown->sourceModel());
        QVERIFY(files);
        const QString folder = dir.filePath(QStringLiteral("Отчёты"));
        // Waits for the background model as above; column 2 is the list's type column.
        QTRY_VERIFY(files->index(folder).isValid());
        const QModelIndex row = shown->mapFromSource(files->index(folder));
        QTRY_COMPARE(shown->index(row.row(), 2, row.parent()).data().toString(), QStringLiteral("Папка"));
    }

    // ---- open with ---------------------------------------------------------------------
    void desktopExecArguments_data()
    {
        // Every expected list ends in kNastyPath as a single argument, so the path is never split
        // on its blanks, quotes or "$", and its own "%f" is never expanded.
        QTest::addColumn<QString>("exec");
        QTest::addColumn<QStringList>("expected");
        const QString p = kNastyPath;
        QTest::newRow("%U") << "gedit %U" << QStringList{"gedit", p};
        QTest::newRow("%f, blanks") << "viewer   --new\t%f" << QStringList{"viewer", "--new", p};
        // A field code inside an argument is replaced in place and does not start a new argument.
        QTest::newRow("%F inside an argument") << "app --open=%F" << QStringList{"app", "--open=" + p};
        // %i, %c and %k are dropped along with their whole argument, and "%%" becomes one "%".
        // Only the first file code is replaced: the trailing %u yields the single path argument.
        QTest::newRow("dropped codes, %%") << "app %i --name %c %k 100%% %u"
                                           << QStringList{"app", "--name", "100%", p};
        QTest::newRow("quoted program and arguments")
            << "\"/opt/My App/bin/app\" \"say \\\\\"hi\\\\\" \\\\\\\\ \\\\$x\" \"\" %f"
            << QStringList{"/opt/My App/bin/app", "say \"hi\" \\ $x", "", p};
        // With no file code, the path is added as the last argument.
        QTest::newRow("no file code: appended") << "app --x" << QStringList{"app", "--x", p};
        // A quote with no closing quote gives an empty list, so nothing would be started.
        QTest::newRow("unterminated quote") << "app \"oops %f" << QStringList();
        QTest::newRow("empty") << "" << QStringList();
    }

    void desktopExecArguments()
    {
        QFETCH(QString, exec);
        QFETCH(QStringList, expected);
        QCOMPARE(DesktopExecArguments(exec, kNastyPath), expected);
    }

    void desktopAppsForAType()
    {
        const QTemporaryDir dir;
        writeDesktopFixture(dir.path());
        // The home folder is listed first and therefore wins when both folders have the same id.
        const QStringList folders{dir.filePath("home/applications"), dir.filePath("sys/applications")};
        const QStringList lists{dir.filePath("cfg/mimeapps.list")};

        QStringList ids, names;
        // Traced for text/csv: missing.desktop has no entry, so alpha.desktop is first as the
        // default. Quiet, console and the hidden gone are left out of the text/csv claims, leaving
        // table. Among text/plain's claims editor remains, since alpha is already listed once.
        for (const DesktopApp &app : DesktopAppsFor(QStringLiteral("text/csv"), folders, lists)) {
            ids << app.id;
            names << app.name;
        }
        // The default first, then the type's own claims, then its parent's (text/plain), each by
        // name; the NoDisplay, terminal, Hidden-in-home, other-type and missing ones not at all.
        QCOMPARE(ids, (QStringList{"alpha.desktop", "tools-table.desktop", "editor.desktop"}));
        // The Russian names are used where the entries have them, and the plain Name where they do
        // not.
        QCOMPARE(names, (QStringList{"Alpha", "Таблица", "Редактор"}));
        // Called without a mimeapps list, the only image/png entry is dropped for its missing
        // TryExec program, so nothing is left.
        QVERIFY(DesktopAppsFor(QStringLiteral("image/png"), folders).isEmpty()); // its app has no TryExec program
    }

    void showOpenWithStartsTheChosenApp()
    {
        const QTemporaryDir dir;
        writeDesktopFixture(dir.path());
        // The file name holds blanks, double quotes and apostrophes, and it must still reach the
        // program as one argument.
        const QString file = dir.filePath(QStringLiteral("Отчёт \"1\" от 'мая'.csv"));
        writeAll(file, "a;b\n");
        // The sandbox makes ShowOpenWith find the fixture's entries and mimeapps.list through the
        // environment.
        const XdgSandbox xdg(dir);

        QList<ShellRequest> started;
        // Records each request instead of starting anything, and reports success.
        SetShellHandler([&](const ShellRequest &r) {
            started << r;
            return true;
        });
        QStringList shown;
        int pick = -1;
        // Records the chooser's title and rows. It cancels while pick is negative; otherwise it
        // selects row pick and accepts. Any other dialog is cancelled.
        SetModalAnswerer([&](QDialog *d) {
            auto *chooser = qobject_cast<TOpenWithDialog *>(d);
            if (!chooser)
                return int(mrCancel);
            shown << chooser->windowTitle();
            for (int i = 0; i < chooser->list()->count(); ++i)
                shown << chooser->list()->item(i)->text();
            if (pick < 0)
                return int(mrCancel);
            chooser->list()->setCurrentRow(pick);
            return int(mrOk);
        });
        QStringList boxes;
        SetMessageAnswerer([&](const MessageRequest &r) {
            boxes << r.text;
            return mrOk;
        });

        // The three calls in order: cancel the chooser, choose row 1 (Таблица), and a .png file
        // for which no program is offered.
        const bool cancelled = ShowOpenWith(file);
        pick = 1;
        const bool opened = ShowOpenWith(file);
        const bool none = ShowOpenWith(dir.filePath(QStringLiteral("снимок.png")));

        // All three hooks are cleared before the checks, so a failing QCOMPARE cannot leave them
        // set for later tests.
        SetShellHandler({});
        SetModalAnswerer({});
        SetMessageAnswerer({});

        QVERIFY(!cancelled);
        QVERIFY(opened);
        QVERIFY(!none);
        QCOMPARE(shown.mid(0, 4), (QStringList{"Открыть с помощью", "Alpha", "Таблица", "Редактор"}));
        QCOMPARE(started.size(), 1);
        QCOMPARE(started[0].kind, ShellRequest::Start);
        // The request follows the chosen entry's Exec: the quoted program path stays whole, %i is
        // dropped, %f becomes the file, and the entry's Path becomes the working folder.
        QCOMPARE(started[0].program, QStringLiteral("/opt/table app/table"));
        QCOMPARE(started[0].arguments, (QStringList{"--sheet", file}));
        QCOMPARE(started[0].path, QStringLiteral("/srv/work"));
        // The .png call shows this box instead of the chooser, and there is only one box because
        // nothing else went wrong.
        QCOMPARE(boxes, QStringList{"Нет программ для открытия файлов этого типа"});
    }

    // The launches as they really run: a program missing, one that ends with an error, one
    // that ends well; a viewer still running after its first moments has the file.
    void launchesTellHowTheyEnded()
    {
        FakePrograms fake;
        const QString file = QStringLiteral("/tmp/Отчёт 1.txt");
        QVERIFY(!ShellOpen(file)); // no xdg-open at all
        // xdg-open now exists but ends with exit code 3, so the open is still reported as failed.
        fake.add(QStringLiteral("xdg-open"), 3);
        QVERIFY(!ShellOpen(file));
        QCOMPARE(fake.arguments(QStringLiteral("xdg-open")), QStringList{file});
        fake.add(QStringLiteral("xdg-open"), 0);
        QVERIFY(ShellOpen(file));
        // A relative name never reads as an option of the launcher.
        QVERIFY(ShellOpen(QStringLiteral("-x.txt")));
        // The relative name was turned into an absolute path against the current folder before
        // being passed on.
        QCOMPARE(fake.arguments(QStringLiteral("xdg-open")), QStringList{QDir::current().absoluteFilePath("-x.txt")});

        // Both launch modes give the same answers for the three outcomes.
        for (const Launch launch : {Launch::Viewer, Launch::HandOver}) {
            fake.add(QStringLiteral("viewer"), -1);
            QVERIFY(!StartProcess(QStringLiteral("viewer"), {file}, QString(), launch));
            fake.add(QStringLiteral("viewer"), 3);
            QVERIFY(!StartProcess(QStringLiteral("viewer"), {file}, QString(), launch));
            QCOMPARE(fake.arguments(QStringLiteral("viewer")), QStringList{file});
            fake.add(QStringLiteral("viewer"), 0);
            // Only the exit code 0 setting is reported as started.
            QVERIFY(StartProcess(QStringLiteral("viewer"), {file}, QString(), launch));
        }
        // A program that is still asleep after its first moments. The default launch counts it as
        // started without waiting for it to end.
        writeAll(fake.path(QStringLiteral("slow")), "#!/bin/sh\nexec /bin/sleep 3\n");
        QVERIFY(QFile::setPermissions(fake.path(QStringLiteral("slow")), QFile::ReadOwner | QFile::ExeOwner));
        QVERIFY(StartProcess(QStringLiteral("slow"), {file}));
    }

    // A chosen program that is missing or ends with an error is told with the file's place;
    // one that ends well shows nothing.
    void openWithTellsWhenTheProgramFails()
    {
        const QTemporaryDir dir;
        writeDesktopFixture(dir.path());
        const QString file = dir.filePath(QStringLiteral("Отчёт.csv"));
        writeAll(file, "a;b\n");
        const XdgSandbox xdg(dir);
        FakePrograms fake;
        // Accepting without choosing a row takes the chooser's preselected first row.
        SetModalAnswerer([](QDialog *) { return int(mrOk); }); // the default, "Alpha"
        QStringList boxes;
        SetMessageAnswerer([&](const MessageRequest &r) {
            boxes << r.text;
            return mrOk;
        });
        // The text names the file, the chosen program and the file's full path.
        const QString told = QStringLiteral("Не удалось открыть файл \"Отчёт.csv\" программой \"Alpha\".\n"
                                            "Файл сохранён: ") + file;
        QList<bool> opened;
        // The same choice is made three times with the program set to each outcome in turn. Only
        // the exit code 0 run reports success, and it shows no box.
        for (const int exitCode : {-1, 3, 0}) {
            fake.add(QStringLiteral("alpha"), exitCode);
            opened << ShowOpenWith(file);
        }
        const QStringList alphaGot = fake.arguments(QStringLiteral("alpha"));
        SetModalAnswerer({});
        SetMessageAnswerer({});

        QCOMPARE(opened, (QList<bool>{false, false, true}));
        QCOMPARE(boxes, (QStringList{told, told}));
        // The alpha entry's Exec "alpha %u" passes the file's path as its only argument.
        QCOMPARE(alphaGot, QStringList{file});
    }

    // ---- wait cursor, clipboard --------------------------------------------------------
    void waitCursorRestores()
    {
        // The test starts with no override cursor, so it can show at the end that everything
        // pushed here was taken off again.
        QVERIFY(!QGuiApplication::overrideCursor());
        try {
            WaitCursor outer;
            QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
            // A nested WaitCursor pushes its own shape on top of the outer one.
            WaitCursor inner(Qt::BusyCursor);
            QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
            // restore() takes the inner cursor off early, bringing back the outer shape.
            inner.restore();
            QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
            // The throw unwinds both objects, and their destructors must leave no override cursor
            // behind.
            throw std::runtime_error("boom");
        } catch (const std::runtime_error &) {
        }
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void clipboard()
    {
        SetClipboardText(QStringLiteral("Текст"));
        QCOMPARE(ClipboardText(), QStringLiteral("Текст"));
        // Setting text leaves no file list on the clipboard.
        QVERIFY(ClipboardFiles().isEmpty());
        const QStringList files{QStringLiteral("/tmp/a b.txt"), QStringLiteral("/tmp/Отчёт.pdf")};
        // The file list reads back in the same order.
        SetClipboardFiles(files);
        QCOMPARE(ClipboardFiles(), files);
        // The same list is also offered in the format GNOME's file manager reads: "copy", then one
        // percent-encoded file URL per line, so "a b" becomes a%20b.
        const QByteArray gnome = QGuiApplication::clipboard()->mimeData()->data("x-special/gnome-copied-files");
        QVERIFY(gnome.startsWith("copy\nfile:///tmp/a%20b.txt\n"));
    }

private:
    // Lives for the whole run and holds registry.ini and the ini files. It is removed when the
    // test object is destroyed.
    QTemporaryDir m_dir;
};

int main(int argc, char **argv)
{
    // A QApplication, not a core application, is needed for the widgets, the cursor and the
    // clipboard used here.
    QApplication app(argc, argv);
    // Set before any test runs, because message boxes and dialogs without a caption take this
    // title and the tests compare against it.
    ui::SetApplicationTitle(QStringLiteral("Дориплан"));
    TestUi test;
    // qExec runs initTestCase, then each slot in the order declared (with init before each one),
    // then cleanupTestCase.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ui.moc"
