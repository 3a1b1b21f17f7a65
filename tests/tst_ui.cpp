// The user-interface seam: registry, ini file, window messages, message boxes, wait cursor,
// clipboard.

#include "remote/Decimal.h"
#include "ui/Clipboard.h"
#include "ui/Cursor.h"
#include "ui/Dialogs.h"
#include "ui/IniFile.h"
#include "ui/Registry.h"
#include "ui/WindowMessages.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <stdexcept>

using namespace ui;

namespace {
const QString kRoot = QStringLiteral("\\SOFTWARE\\Norvent\\Vorlix2");

QByteArray readAll(const QString &fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString &fileName, const QByteArray &data)
{
    QFile f(fileName);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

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
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_dir.isValid());
        SetRegistryFileForTests(m_dir.filePath(QStringLiteral("registry.ini")));
    }
    void cleanupTestCase() { SetRegistryFileForTests(QString()); }
    void init() { RegDeleteKey(QStringLiteral("\\SOFTWARE")); }

    // ---- registry ----------------------------------------------------------------------
    void registryKeepsTypes_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("int") << QVariant(42) << QVariant(42);
        QTest::newRow("negative int") << QVariant(-7) << QVariant(-7);
        QTest::newRow("64-bit") << QVariant(qlonglong(1) << 40) << QVariant(qlonglong(1) << 40);
        QTest::newRow("double") << QVariant(0.1) << QVariant(0.1);
        QTest::newRow("decimal as double") << QVariant::fromValue(Decimal::fromDouble(12.5).value())
                                           << QVariant(12.5);
        QTest::newRow("digits stay a string") << QVariant(QStringLiteral("42")) << QVariant(QStringLiteral("42"));
        QTest::newRow("tagged-looking string") << QVariant(QStringLiteral("i:5")) << QVariant(QStringLiteral("i:5"));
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
        RegWrite(kRoot, QStringLiteral("v"), value);
        QVERIFY(RegFlush());
        const QVariant back = RegRead(kRoot, QStringLiteral("v"));
        QCOMPARE(back.metaType(), expected.metaType());
        QCOMPARE(back, expected);
    }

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
        QCOMPARE(RegValueNames(kRoot), QStringList{QStringLiteral("UserID")});
        QCOMPARE(RegRead(kRoot, QStringLiteral("UserID")), QVariant(QStringLiteral("petrov")));
        QCOMPARE(RegSubKeys(kRoot), QStringList{QStringLiteral("TMainForm")});
        QVERIFY(RegKeyExists(kRoot + QStringLiteral("\\TMAINFORM")));
        QVERIFY(RegValueExists(kRoot, QStringLiteral("userId")));
    }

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

        QVERIFY(!RegRead(kRoot + QStringLiteral("\\NoSuchKey"), QStringLiteral("a")).isValid());
        RegWrite(kRoot, QStringLiteral("a"), 1);
        QVERIFY(!RegRead(kRoot, QStringLiteral("b")).isValid());
        // Deleting in a missing key creates nothing.
        RegWrite(kRoot + QStringLiteral("\\Ghost"), QStringLiteral("a"), QVariant());
        QVERIFY(!RegKeyExists(kRoot + QStringLiteral("\\Ghost")));
    }

    void registryNamesWithSeparatorsAndDeleteKey()
    {
        const QString odd = QStringLiteral("a/b\\c%2F d");
        RegWrite(kRoot + QStringLiteral("\\TDataList\\TfFiles"), odd, 3);
        QCOMPARE(RegValueNames(kRoot + QStringLiteral("\\TDataList\\TfFiles")), QStringList{odd});
        QCOMPARE(RegRead(kRoot + QStringLiteral("\\tdatalist\\tffiles"), odd), QVariant(3));
        QVERIFY(!RegValueExists(kRoot + QStringLiteral("\\TDataList\\TfFiles"), QStringLiteral("a")));

        RegWrite(kRoot + QStringLiteral("\\TDataList"), QStringLiteral("ActivePageIndex"), 1);
        RegDeleteKey(kRoot + QStringLiteral("\\TDATALIST"));
        QVERIFY(!RegKeyExists(kRoot + QStringLiteral("\\TDataList")));
        QVERIFY(!RegKeyExists(kRoot + QStringLiteral("\\TDataList\\TfFiles")));
        QVERIFY(RegFlush());
        QVERIFY(!readAll(RegistryFileName()).contains("TDataList"));
    }

    // ---- ini file ----------------------------------------------------------------------
    void iniKeepsForeignLines()
    {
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
            TIniFile ini(name);
            QCOMPARE(ini.ReadString(QStringLiteral("AppServer"), QStringLiteral("HostName"), QString()),
                     QStringLiteral("old-host"));
            ini.WriteString(QStringLiteral("AppServer"), QStringLiteral("HostName"), QStringLiteral("сервер.local"));
            ini.WriteString(QStringLiteral("AppServer"), QStringLiteral("Port"), QStringLiteral("211"));
            ini.WriteBool(QStringLiteral("AppServer"), QStringLiteral("cbSkinVal"), true);
            ini.WriteString(QStringLiteral("Skin"), QStringLiteral("SkinName"), QStringLiteral("нет"));
            QVERIFY(ini.UpdateFile());
        }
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
        const TIniFile again(name);
        QCOMPARE(again.ReadString(QStringLiteral("APPSERVER"), QStringLiteral("HOSTNAME"), QString()),
                 QStringLiteral("сервер.local"));
        QCOMPARE(again.ReadString(QStringLiteral("skin"), QStringLiteral("skinname"), QString()), QStringLiteral("нет"));
        QVERIFY(again.SectionExists(QStringLiteral("MINE")));
        QVERIFY(!again.ValueExists(QStringLiteral("Mine"), QStringLiteral("a note")));
    }

    void iniReadsValues_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("integer"); // default 7
        QTest::addColumn<int>("boolean"); // -1: the default (both defaults tried)
        QTest::newRow("1") << QByteArray("k=1") << 1 << 1;
        QTest::newRow("0") << QByteArray("k=0") << 0 << 0;
        QTest::newRow("true") << QByteArray("k=True") << 7 << 1;
        QTest::newRow("false") << QByteArray("k=FALSE") << 7 << 0;
        QTest::newRow("spaces") << QByteArray("k =  12  ") << 12 << 1;
        QTest::newRow("negative") << QByteArray("k=-3") << -3 << 1;
        QTest::newRow("hex") << QByteArray("k=$1F") << 31 << -1;
        QTest::newRow("not a number") << QByteArray("k=12abc") << 7 << -1;
        QTest::newRow("empty") << QByteArray("k=") << 7 << -1;
        QTest::newRow("missing") << QByteArray("other=1") << 7 << -1;
        QTest::newRow("commented out") << QByteArray(";k=1") << 7 << -1;
    }
    void iniReadsValues()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, integer);
        QFETCH(int, boolean);
        const QString name = m_dir.filePath(QStringLiteral("read.ini"));
        writeAll(name, "[S]\n" + line + "\n[T]\nk=99\n");
        const TIniFile ini(name);
        QCOMPARE(ini.ReadInteger(QStringLiteral("s"), QStringLiteral("K"), 7), integer);
        for (const bool def : {false, true})
            QCOMPARE(ini.ReadBool(QStringLiteral("S"), QStringLiteral("k"), def), boolean < 0 ? def : boolean == 1);
    }

    void iniNewAndUnwritableFiles()
    {
        const QString fresh = m_dir.filePath(QStringLiteral("fresh.ini"));
        TIniFile ini(fresh);
        QVERIFY(!ini.SectionExists(QStringLiteral("AppServer")));
        ini.WriteString(QStringLiteral("AppServer"), QStringLiteral("HostName"), QStringLiteral("a\nb"));
        ini.WriteInteger(QStringLiteral("AppServer"), QStringLiteral("Port"), 211);
        QVERIFY(ini.UpdateFile());
        QCOMPARE(readAll(fresh), QByteArray("[AppServer]\nHostName=a b\nPort=211\n"));

        for (const QString &bad : {m_dir.filePath(QStringLiteral("no/such/dir/x.ini")), m_dir.path()}) {
            TIniFile unwritable(bad);
            unwritable.WriteBool(QStringLiteral("A"), QStringLiteral("b"), false);
            QVERIFY2(!unwritable.UpdateFile(), qPrintable(bad));
        }
    }

    // ---- window messages ---------------------------------------------------------------
    void windowMessages()
    {
        QCOMPARE(int(WindowMessage::typeFor(WM_SETSTATUSTEXT)), QEvent::User + 1050);
        auto *receiver = new Receiver;
        QPointer<QObject> target(receiver);
        QCOMPARE(SendMessage(target, WM_SETSTATUSTEXT, 2, 3, QStringLiteral("Готово")), qintptr(5));
        PostMessage(target, WM_RECORDSAVED, 10, 0);
        QCOMPARE(receiver->msgs, QList<int>{WM_SETSTATUSTEXT}); // posting is not sending
        QCoreApplication::processEvents();
        QCOMPARE(receiver->msgs, (QList<int>{WM_SETSTATUSTEXT, WM_RECORDSAVED}));
        QCOMPARE(receiver->texts.first(), QStringLiteral("Готово"));

        // Posted, then the target goes before delivery: the message is dropped.
        PostMessage(target, WM_RECORDSAVED, 11, 0);
        delete receiver;
        QVERIFY(target.isNull());
        QCoreApplication::processEvents();
        QCOMPARE(SendMessage(target, WM_SETSTATUSTEXT, 1, 1), qintptr(0));
        PostMessage(target, WM_RECORDSAVED, 12, 0);
        QCoreApplication::processEvents();
    }

    // ---- message boxes and modal dialogs ----------------------------------------------
    void messageBoxButtons_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("defaultButton");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("defaultText");
        QTest::addColumn<QString>("escapeText");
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
        std::unique_ptr<QMessageBox> box(CreateMessageBox(request));
        QStringList shown;
        QList<int> answers;
        for (QAbstractButton *b : box->buttons()) {
            shown << b->text();
            answers << b->property("modalResult").toInt();
        }
        shown.sort();
        texts.sort();
        QCOMPARE(shown, texts);
        QList<int> expected;
        for (const ModalResult r : ButtonResults(Buttons(buttons)))
            expected << int(r);
        std::sort(answers.begin(), answers.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(answers, expected);
        QCOMPARE(box->defaultButton()->text(), defaultText);
        QCOMPARE(box->escapeButton()->text(), escapeText);
        QCOMPARE(box->windowTitle(), QStringLiteral("Дориплан"));
        QCOMPARE(box->icon(), QMessageBox::Question);
    }

    void answerersReplaceBoxesAndDialogs()
    {
        QList<MessageRequest> seen;
        SetMessageAnswerer([&](const MessageRequest &r) {
            seen << r;
            return mrNo;
        });
        QCOMPARE(MessageBox(QStringLiteral("Сохранить?"), QString(), Buttons::YesNoCancel, Icon::Question), mrNo);
        ShowMessage(QStringLiteral("Готово"));
        SetMessageAnswerer({});
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[0].caption, QStringLiteral("Дориплан"));
        QCOMPARE(seen[0].defaultButton, mrYes);
        QCOMPARE(seen[1].text, QStringLiteral("Готово"));
        QCOMPARE(seen[1].buttons, Buttons::Ok);

        QDialog dialog;
        auto *edit = new QLineEdit(&dialog);
        SetModalAnswerer([&](QDialog *d) {
            d->findChild<QLineEdit *>()->setText(QStringLiteral("ivanov"));
            return int(mrOk);
        });
        QCOMPARE(ExecModal(&dialog), int(mrOk));
        SetModalAnswerer({});
        QCOMPARE(edit->text(), QStringLiteral("ivanov"));
        QCOMPARE(ModalResultOf(QDialog::Accepted), int(mrOk));
        QCOMPARE(ModalResultOf(QDialog::Rejected), int(mrCancel));
        QCOMPARE(ModalResultOf(mrYes), int(mrYes));
    }

    // ---- wait cursor, clipboard --------------------------------------------------------
    void waitCursorRestores()
    {
        QVERIFY(!QGuiApplication::overrideCursor());
        try {
            WaitCursor outer;
            QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
            WaitCursor inner(Qt::BusyCursor);
            QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
            inner.restore();
            QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
            throw std::runtime_error("boom");
        } catch (const std::runtime_error &) {
        }
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void clipboard()
    {
        SetClipboardText(QStringLiteral("Текст"));
        QCOMPARE(ClipboardText(), QStringLiteral("Текст"));
        QVERIFY(ClipboardFiles().isEmpty());
        const QStringList files{QStringLiteral("/tmp/a b.txt"), QStringLiteral("/tmp/Отчёт.pdf")};
        SetClipboardFiles(files);
        QCOMPARE(ClipboardFiles(), files);
        const QByteArray gnome = QGuiApplication::clipboard()->mimeData()->data("x-special/gnome-copied-files");
        QVERIFY(gnome.startsWith("copy\nfile:///tmp/a%20b.txt\n"));
    }

private:
    QTemporaryDir m_dir;
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ui::SetApplicationTitle(QStringLiteral("Дориплан"));
    TestUi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ui.moc"
