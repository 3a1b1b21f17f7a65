// The tests' answerer for message boxes and modal dialogs.

#include "support/ScriptedUi.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace ui;

// A login-like dialog: OK closes only with a name entered (it complains otherwise).
class TStubLogin : public QDialog
{
    Q_OBJECT
public:
    QLineEdit *user = new QLineEdit(this);
    QDialogButtonBox *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    bool shown = false;

    TStubLogin()
    {
        auto *layout = new QVBoxLayout(this);
        // Both widgets are children of the dialog, so the layout places them and the dialog owns
        // and deletes them.
        layout->addWidget(user);
        layout->addWidget(buttons);
        // With an empty name this goes through ShowMessage and the dialog stays open. In
        // dialogScripts, the answer scripted for "Не введено имя" is used up by this call.
        connect(buttons, &QDialogButtonBox::accepted, this, [this] {
            if (user->text().isEmpty())
                ShowMessage(QStringLiteral("Не введено имя пользователя"));
            else
                accept();
        });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    }

protected:
    // Records that ExecModal really showed the dialog. The dialog script checks the flag and
    // refuses to act before the dialog is shown.
    void showEvent(QShowEvent *e) override
    {
        shown = true;
        QDialog::showEvent(e);
    }
};

class TestScriptedUi : public QObject
{
    Q_OBJECT

private slots:
    void recordsAndAnswersBoxes()
    {
        ScriptedUi scripted;
        // Answers are used in call order. The text given with the first answer must match the box
        // it answers: here "Удалить" against "Удалить файл?", so no error is recorded.
        scripted.answer(mrNo, QStringLiteral("Удалить")).answer(mrRetry);
        QCOMPARE(MessageBox(QStringLiteral("Удалить файл?"), QString(), Buttons::YesNo, Icon::Question), mrNo);
        QCOMPARE(MessageBox(QStringLiteral("Нет связи"), QStringLiteral("Ошибка"), Buttons::RetryCancel, Icon::Error),
                 mrRetry);
        // Queue empty: the default button, the first one unless the box names another.
        QCOMPARE(MessageBox(QStringLiteral("Выйти?"), QString(), Buttons::YesNo), mrYes);
        QCOMPARE(MessageBox(QStringLiteral("Выйти?"), QString(), Buttons::YesNo, Icon::None, mrNo), mrNo);
        // No caption is passed here. The record still gets a caption: the title that main set with
        // SetApplicationTitle, as checked below.
        ShowMessage(QStringLiteral("Готово"));

        QCOMPARE(scripted.texts(), (QStringList{"Удалить файл?", "Нет связи", "Выйти?", "Выйти?", "Готово"}));
        const MessageRequest &second = scripted.messages().at(1);
        QCOMPARE(second.caption, QStringLiteral("Ошибка"));
        QCOMPARE(second.icon, Icon::Error);
        QCOMPARE(second.buttons, Buttons::RetryCancel);
        QCOMPARE(scripted.messages().at(4).caption, QStringLiteral("Дориплан"));
        QVERIFY(scripted.errors().isEmpty());
    }

    void reportsWhatWentAgainstTheScript()
    {
        // In Strict mode each departure from the script is stored in errors() and also fails the
        // running test. So every call that goes against the script is preceded by QEXPECT_FAIL.
        ScriptedUi scripted(ScriptedUi::Strict);
        scripted.answer(mrOk, QStringLiteral("Сохранено")).answer(mrYes);
        QEXPECT_FAIL("", "wrong text", Continue);
        // The first answer was scripted for "Сохранено" but the box says "Ошибка записи". That
        // gives the first error, which names the expected text.
        MessageBox(QStringLiteral("Ошибка записи"));
        QEXPECT_FAIL("", "not a button of the box", Continue);
        // The next answer, mrYes, is not one of the OkCancel buttons.
        MessageBox(QStringLiteral("Продолжить?"), QString(), Buttons::OkCancel);
        QEXPECT_FAIL("", "nothing scripted", Continue);
        QCOMPARE(MessageBox(QStringLiteral("Лишнее"), QString(), Buttons::OkCancel), mrOk);
        QEXPECT_FAIL("", "no script for the dialog", Continue);
        QDialog plain;
        // A dialog with no onDialog script gets mrCancel and an error naming its class, QDialog.
        QCOMPARE(ExecModal(&plain), int(mrCancel));
        // Four departures in all, stored in the order they happened.
        QCOMPARE(scripted.errors().size(), 4);
        QVERIFY(scripted.errors().at(0).contains(QStringLiteral("Сохранено")));
        QVERIFY(scripted.errors().at(3).contains(QStringLiteral("QDialog")));
    }

    void unusedAnswersFailInStrictMode()
    {
        // The leftover answer is reported when the ScriptedUi is destroyed at the end of the
        // scope. So the expected failure must be declared before the object is built.
        QEXPECT_FAIL("", "one answer left", Continue);
        ScriptedUi scripted(ScriptedUi::Strict);
        scripted.answer(mrYes);
    }

    void dialogScripts()
    {
        ScriptedUi scripted(ScriptedUi::Strict);
        scripted.answer(mrOk, QStringLiteral("Не введено имя"));
        int runs = 0;
        // The script is looked up by the dialog's class name and runs on every ExecModal of that
        // dialog. Its return value becomes ExecModal's result, unless it returns FromDialog.
        scripted.onDialog(QStringLiteral("TStubLogin"), [&](QDialog *d) {
            auto *login = qobject_cast<TStubLogin *>(d);
            if (!login || !login->shown)
                return int(mrCancel); // the result check below then fails
            ++runs;
            QPushButton *ok = login->buttons->button(QDialogButtonBox::Ok);
            // First run: the click with an empty name is refused, using up the scripted answer.
            // Then the name is typed and OK accepts the dialog. FromDialog makes ExecModal return
            // the dialog's own result.
            if (runs == 1) {
                QTest::mouseClick(ok, Qt::LeftButton); // refused: the name is missing
                QTest::keyClicks(login->user, QStringLiteral("ivanov"));
                QTest::mouseClick(ok, Qt::LeftButton);
                return ScriptedUi::FromDialog;
            }
            // The second run returns mrCancel and the third returns mrYes, which the checks after
            // each ExecModal below expect.
            return runs == 2 ? int(mrCancel) : int(mrYes);
        });

        TStubLogin login;
        QCOMPARE(ExecModal(&login), int(mrOk));
        QCOMPARE(login.user->text(), QStringLiteral("ivanov"));
        QCOMPARE(scripted.texts(), QStringList{"Не введено имя пользователя"});
        QVERIFY(!login.isVisible());

        // A result from the script closes the dialog with it, emitting what closing emits.
        int rejected = 0;
        connect(&login, &QDialog::rejected, this, [&] { ++rejected; });
        // The result comes from the script, yet the dialog still emits rejected, exactly once.
        QCOMPARE(ExecModal(&login), int(mrCancel));
        QCOMPARE(rejected, 1);
        QCOMPARE(ExecModal(&login), int(mrYes));
        QCOMPARE(login.result(), int(mrYes));
        // Each ExecModal is recorded by class name, whether or not the script closed the dialog
        // itself.
        QCOMPARE(scripted.dialogs(), (QStringList{"TStubLogin", "TStubLogin", "TStubLogin"}));
        QVERIFY(scripted.errors().isEmpty());
    }

    void fileDialogsAndShellRequests()
    {
        ScriptedUi scripted(ScriptedUi::Strict);
        // File answers form their own queue, used in order. The empty string is the cancelled
        // dialog that the second call expects.
        scripted.answerFile(QStringLiteral("/home/u/Отчёт.doc")).answerFile(QString()).answerFile(QStringLiteral("/srv/out"));

        FileDialogRequest open;
        open.filter = QStringLiteral("Microsoft Word (*.doc;*.docx)|*.doc;*.docx|Все файлы (*.*)|*.*");
        FileDialogRequest save;
        save.kind = FileDialogKind::Save;
        save.fileName = QStringLiteral("a.pdf");
        save.defaultExt = QStringLiteral(".pdf");
        save.filterIndex = 2;
        FileDialogRequest folder;
        folder.kind = FileDialogKind::Folder;
        folder.caption = QStringLiteral("Куда сохранить 3 файлов?");
        folder.startFolder = QStringLiteral("C:\\");
        QCOMPARE(FileDialog(open), QStringLiteral("/home/u/Отчёт.doc"));
        QCOMPARE(FileDialog(save), QString()); // cancelled
        QCOMPARE(FileDialog(folder), QStringLiteral("/srv/out"));

        // Each request is kept as passed in, with its kind, filter, file name, filter index and
        // caption.
        const QList<FileDialogRequest> &seen = scripted.fileDialogs();
        QCOMPARE(seen.size(), 3);
        QCOMPARE(seen[0].kind, FileDialogKind::Open);
        QCOMPARE(seen[0].filter, open.filter);
        QCOMPARE(seen[1].kind, FileDialogKind::Save);
        QCOMPARE(seen[1].fileName, QStringLiteral("a.pdf"));
        QCOMPARE(seen[1].filterIndex, 2);
        QCOMPARE(seen[2].kind, FileDialogKind::Folder);
        QCOMPARE(seen[2].caption, folder.caption);
        // All three file answers were used, so Strict mode reports nothing left over.
        QCOMPARE(scripted.pendingFileAnswers(), 0);

        // Nothing is opened or started: the calls are recorded and answered true.
        QVERIFY(ShellOpen(QStringLiteral("/tmp/Отчёт.doc")));
        QVERIFY(StartProcess(QStringLiteral("/nonexistent/viewer"), {QStringLiteral("a b.jpg")}, QStringLiteral("/tmp")));
        const QList<ShellRequest> &shell = scripted.shellRequests();
        QCOMPARE(shell.size(), 2);
        QCOMPARE(shell[0].kind, ShellRequest::Open);
        QCOMPARE(shell[0].path, QStringLiteral("/tmp/Отчёт.doc"));
        QCOMPARE(shell[1].kind, ShellRequest::Start);
        QCOMPARE(shell[1].program, QStringLiteral("/nonexistent/viewer"));
        QCOMPARE(shell[1].arguments, QStringList{"a b.jpg"});
        QCOMPARE(shell[1].path, QStringLiteral("/tmp"));
        // clear empties the records, with no error recorded.
        scripted.clear();
        QVERIFY(scripted.fileDialogs().isEmpty() && scripted.shellRequests().isEmpty());
        QVERIFY(scripted.errors().isEmpty());
    }

    void unscriptedFileDialogs()
    {
        FileDialogRequest save;
        save.kind = FileDialogKind::Save;
        save.caption = QStringLiteral("Сохранить файл");
        {
            ScriptedUi lenient;
            // A lenient ScriptedUi answers an unscripted file dialog with an empty path and
            // records no error.
            QCOMPARE(FileDialog(save), QString());
            QVERIFY(lenient.errors().isEmpty());
        }
        {
            ScriptedUi strict(ScriptedUi::Strict);
            QEXPECT_FAIL("", "nothing scripted", Continue);
            QCOMPARE(FileDialog(save), QString());
            QCOMPARE(strict.errors().size(), 1);
            // The error names the dialog's caption.
            QVERIFY(strict.errors().at(0).contains(QStringLiteral("Сохранить файл")));
        }
        // As with message answers, a file answer left over fails only when the ScriptedUi is
        // destroyed.
        QEXPECT_FAIL("", "one file answer left", Continue);
        ScriptedUi scripted(ScriptedUi::Strict);
        scripted.answerFile(QStringLiteral("/tmp/x.doc"));
    }

    void uninstallsItself()
    {
        {
            // A ScriptedUi that is built and destroyed without use must not disturb the answerer
            // set next.
            ScriptedUi scripted;
        }
        int calls = 0;
        // An answerer installed from outside. The ScriptedUi built below must take precedence over
        // it, so this lambda never counts a call.
        SetMessageAnswerer([&](const MessageRequest &) {
            ++calls;
            return mrOk;
        });
        {
            ScriptedUi scripted; // takes over, then leaves no answerer behind
            ShowMessage(QStringLiteral("x"));
        }
        QCOMPARE(calls, 0);
        // Clears the outside answerer, so nothing scripted remains for the StartProcess check that
        // follows.
        SetMessageAnswerer({});
        // The shell seam is the real one again: a missing program does not start.
        QVERIFY(!StartProcess(QStringLiteral("/nonexistent/viewer")));
    }
};

int main(int argc, char **argv)
{
    // A full QApplication rather than a GUI-less one, because the tests build, show and click real
    // widgets.
    QApplication app(argc, argv);
    // The caption that message records get when a call passes none, such as ShowMessage.
    ui::SetApplicationTitle(QStringLiteral("Дориплан"));
    TestScriptedUi test;
    // qExec runs the private slots of TestScriptedUi as test functions, in the order they are
    // declared.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scripted_ui.moc"
