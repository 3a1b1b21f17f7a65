// The extra parameters window against a real server on 127.0.0.1 with a real main window: the
// "Параметр" display, the drawn check-box box, renaming through the dialog (an empty name
// refused, blanks kept, a refusal of the server keeping the dialog open), the list following a
// business change, and a refused read. The server's reads of the naming rules and its calls of
// NS_NameRules_UnEdit are counted (and refused on demand) by wrapping them before it starts.

#include "support/ClientSandbox.h"
#include "support/ScriptedUi.h"
#include "support/TestServer.h"

#include "ProviderFields.h"
#include "core/AppPaths.h"
#include "core/uDM.h"
#include "dictionaries/frExtData.h"
#include "dictionaries/uExtData.h"
#include "core/uImageList.h"
#include "shell/uMainForm.h"

#include "dataset/TClientDataSet.h"
#include "grid/TDBGrid.h"
#include "remote/TSocketConnection.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTest>
#include <QToolBar>

#include <memory>

namespace {

// The account init creates on the server and startClient logs in with; the password below goes
// with it.
const QString kLogin = QStringLiteral("anna");
const QString kPassword = QStringLiteral("пароль-1");
// The class name the scripted UI matches dialogs by: a handler registered with onDialog under it
// runs when the edit action opens the renaming dialog, and dialogs() lists the name once for each
// opening.
const QString kEditor = QStringLiteral("TExtDataEditor");
// The text the naming-rules probe is told to refuse with; refusedRead then checks that the shown
// message contains it.
const QString kRulesRefused = QStringLiteral("Правила именования недоступны");

// Objects waiting on deleteLater are deleted first, then the remaining events run, so a closed
// window is gone and its reference cleared before the next check; cleanup relies on this to assert
// that no window is left.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// One column of the list as the grid shows it, in the list's order.
QStringList shown(const TfExtData *frame, const QString &field)
{
    QStringList out;
    const TDBGrid *grid = frame->sDBGrid1;
    // For each grid column bound to the field, the model's column is taken from the field's place
    // in cdsDDD, not from the grid column c. The display texts are therefore the captions the
    // model gives, such as "Параметр юрлица 1" for a stored "Obj_Str1", and a field without a
    // column gives an empty list.
    for (int c = 0; c < grid->ColumnCount(); ++c) {
        if (grid->Columns(c)->FieldName() != field)
            continue;
        const int section = frame->cdsDDD->FieldByName(field)->Index();
        for (int row = 0; row < grid->model()->rowCount(); ++row)
            out << grid->model()->index(row, section).data(Qt::DisplayRole).toString();
    }
    return out;
}

// Gives the stored values straight from the dataset, row by row, as text; a bool comes out as
// "true" or "false", which the expected lists in rename rely on.
QStringList values(const TfExtData *frame, const QString &field)
{
    QStringList out;
    const int f = frame->cdsDDD->FieldByName(field)->Index();
    for (int row = 0; row < frame->cdsDDD->RecordCount(); ++row)
        out << frame->cdsDDD->ValueAt(row, f).toString();
    return out;
}

} // namespace

// Each test function gets a fresh server from init and a fresh client from startClient; cleanup
// frees the main window first, then closes the data module's connection before the server is
// freed.
class TestDictExtData : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<TestServer> m_server;
    // Counts the reads of the naming rules; tests use count(), last() for the parameters of the
    // latest read, and refuse()/serve() to switch refusals on and off.
    TestServer::Probe *m_rules = nullptr; // dsDDD
    // Counts the calls of the rename procedure; a count of zero after a dialog shows that nothing
    // was sent.
    TestServer::Probe *m_edits = nullptr; // NS_NameRules_UnEdit
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<ScriptedUi> m_ui;
    std::unique_ptr<TMainForm> m_main;
    QList<int> m_ns; // "Альфа", "Бета"

    // The order matters: the server starts only after init has wrapped its providers, and the data
    // module logs in before the main window is made. Because init removed the settings key, the
    // main window begins on the first business, which the last check confirms.
    void startClient()
    {
        m_server->start();
        m_dm = std::make_unique<TDM>();
        EnsureImageList();
        QVERIFY(ClientSandbox::logIn(*m_dm, m_server->port(), kLogin, kPassword));
        m_dm->UserFIO = QStringLiteral("Анна");
        m_dm->LoginFailed = false;
        m_main = std::make_unique<TMainForm>();
        m_main->show();
        QCOMPARE(m_main->GetSelectedNS().toInt(), m_ns.at(0));
    }

    // Asks the application for the window and returns its frame, or null when no window exists
    // after the request, so tests can QVERIFY the result.
    TfExtData *open()
    {
        ShowExtData();
        TExtData *w = ExtDataWindow();
        return w ? w->fExtData1 : nullptr;
    }

    // Reads one field of one rule straight from the server's table, so the tests see what was
    // stored rather than what the list shows; the field name is put into the query text, while the
    // business and the column are bound.
    QVariant rule(int ns, const QString &col, const QString &what)
    {
        return m_server->value(QStringLiteral("SELECT %1 FROM NameRules WHERE id_NS = ? AND ColName = ?").arg(what),
                               {ns, col});
    }

    // Moves the list to the rule of that column.
    static void select(TfExtData *f, const QString &col)
    {
        // A failed Locate marks the current test as failed, but QVERIFY inside a helper only
        // returns from the helper, so the caller goes on.
        QVERIFY(f->cdsDDD->Locate(QStringLiteral("ColName"), col));
    }

private slots:
    void initTestCase()
    {
        // Test mode is set before the sandbox is made, so standard locations point at Qt's test
        // directories from the start.
        QStandardPaths::setTestModeEnabled(true);
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
    }

    void cleanupTestCase() { m_sandbox.reset(); }

    // Two businesses the user reaches, each with the twenty rules of a new business; a few
    // named in "Альфа", one in "Бета".
    void init()
    {
        // The log is removed so a test reads only its own lines, and the settings key so the main
        // window starts on the first business; the application's terminate state is also reset for
        // the new test.
        QFile::remove(app::LogFileName());
        ui::RegDeleteKey(REG_ROOT_KEY);
        ResetApplicationTerminateForTests();
        m_server = std::make_unique<TestServer>();
        m_ns = {m_server->addBusiness(QStringLiteral("Альфа")), m_server->addBusiness(QStringLiteral("Бета"))};
        m_server->addUser(kLogin, kPassword, false, m_ns);
        // Sets the name and visibility of an existing rule; an UPDATE that matches no row changes
        // nothing, so this depends on each new business already having its twenty rules.
        const auto name = [this](int ns, const char *col, const QString &text, int visible) {
            m_server->exec(
                QStringLiteral("UPDATE NameRules SET ParamName = ?, isVisible = ? WHERE id_NS = ? AND ColName = ?"),
                {text, visible, ns, QString::fromLatin1(col)});
        };
        // The first business has Obj_Str1 visible and Adv_Str2 hidden; the second names Obj_Str1
        // differently, so rename and businessChange can tell the two businesses apart.
        name(m_ns.at(0), "Obj_Str1", QStringLiteral("Регион"), 1);
        name(m_ns.at(0), "Adv_Str2", QStringLiteral("Проект"), 0);
        name(m_ns.at(1), "Obj_Str1", QStringLiteral("Склад"), 1);
        // The probes are taken before startClient starts the server, and each test has a new
        // server, so the counts start from zero.
        m_rules = &m_server->probe(QStringLiteral("dsDDD"));
        m_edits = &m_server->probeMethod(QStringLiteral("NS_NameRules_UnEdit"));
        m_ui = std::make_unique<ScriptedUi>();
    }

    void cleanup()
    {
        // The main window goes first, and the deferred deletes are flushed so the window it held
        // is gone, which the next check asserts; the connection is then closed before the data
        // module and the server are freed.
        m_main.reset();
        flushDeletes();
        QVERIFY(!ExtDataWindow());
        if (m_dm)
            m_dm->rsCA->Close();
        m_dm.reset();
        m_ui.reset();
        m_server.reset();
    }

    // Worked cases for the box. Height 24 is 9 more than 15, so the top moves down by 4 (20 to
    // 24). Height 18 is 3 more, so it moves down by 1. Heights of 15 or less keep the cell's top
    // and height. A width under 15 is widened to 15 from the same left. A cell of 14x30 gives
    // width 15, top 0+7 and height 15.
    void checkBoxRect_data()
    {
        QTest::addColumn<QRect>("cell");
        QTest::addColumn<QRect>("box");
        QTest::newRow("high and wide") << QRect(10, 20, 88, 24) << QRect(10, 24, 88, 15);
        QTest::newRow("odd difference rounds down") << QRect(10, 20, 88, 18) << QRect(10, 21, 88, 15);
        QTest::newRow("exactly 15 high") << QRect(10, 20, 88, 15) << QRect(10, 20, 88, 15);
        QTest::newRow("low") << QRect(10, 20, 88, 12) << QRect(10, 20, 88, 12);
        QTest::newRow("narrow") << QRect(10, 20, 9, 12) << QRect(10, 20, 15, 12);
        QTest::newRow("narrow and high") << QRect(0, 0, 14, 30) << QRect(0, 7, 15, 15);
        QTest::newRow("exactly 15 wide") << QRect(3, 4, 15, 15) << QRect(3, 4, 15, 15);
    }
    void checkBoxRect()
    {
        QFETCH(QRect, cell);
        QFETCH(QRect, box);
        QCOMPARE(ExtDataCheckBoxRect(cell), box);
    }

    // A stored Obj_StrN becomes "Параметр юрлица N" and Adv_StrN becomes "Параметр файла N", in
    // any letter case and with one or two digits; other text is shown as stored.
    void columnCaption_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("caption");
        QTest::newRow("counterparty") << "Obj_Str1" << "Параметр юрлица 1";
        QTest::newRow("file, two digits") << "Adv_Str10" << "Параметр файла 10";
        QTest::newRow("case ignored") << "obj_str3" << "Параметр юрлица 3";
        QTest::newRow("other text") << "Prim" << "Prim";
    }
    void columnCaption()
    {
        QFETCH(QString, stored);
        QFETCH(QString, caption);
        QCOMPARE(ExtDataColumnCaption(stored), caption);
    }

    // The window, its list of the current business and the one read; a second request brings
    // it back without reading again.
    void opens()
    {
        startClient();
        TfExtData *f = open();
        QVERIFY(f);
        TExtData *w = ExtDataWindow();
        QCOMPARE(w->windowTitle(), QStringLiteral("Дополнительные параметры"));
        auto *sub = qobject_cast<QMdiSubWindow *>(w->parentWidget());
        QVERIFY(sub);
        QCOMPARE(sub->mdiArea(), m_main->MdiArea);
        QVERIFY(sub->isMaximized());
        // Opening reads the rules once, for the first business and with isInt false; paramBool
        // returns an optional, so a missing parameter fails the check instead of counting as
        // false.
        QCOMPARE(m_rules->count(), 1);
        const srv::Params read = m_rules->last();
        QCOMPARE(srv::paramInt(read, u"@id_NS").value_or(0), m_ns.at(0));
        QCOMPARE(srv::paramBool(read, u"@isInt"), std::optional<bool>(false));

        // All twenty rules are listed, hidden and unnamed ones included; the grid shows captions
        // while the data keeps the stored names.
        QCOMPARE(f->cdsDDD->RecordCount(), 20);
        const QStringList cols = shown(f, QStringLiteral("ColName"));
        QVERIFY(cols.contains(QStringLiteral("Параметр юрлица 1")));
        QVERIFY(cols.contains(QStringLiteral("Параметр файла 2")));
        QVERIFY(cols.contains(QStringLiteral("Параметр юрлица 10")));
        QVERIFY(values(f, QStringLiteral("ColName")).contains(QStringLiteral("Obj_Str1")));
        QCOMPARE(f->sDBGrid1->ColumnCount(), 3);
        QCOMPARE(f->sDBGrid1->Columns(0)->TitleCaption(), QStringLiteral("Параметр"));
        QCOMPARE(f->sDBGrid1->Columns(1)->TitleCaption(), QStringLiteral("Название"));
        QCOMPARE(f->sDBGrid1->Columns(2)->TitleCaption(), QStringLiteral("Видимый"));
        QCOMPARE(f->aEdit->text(), QStringLiteral("Редактировать"));
        QCOMPARE(f->aRefr->text(), QStringLiteral("Обновить"));
        QVERIFY(f->aEdit->isEnabled());
        // The grid is painted (the check boxes too) without a failure.
        QVERIFY(!f->sDBGrid1->grab().isNull());

        // A second request returns the same window and frame and makes no new read.
        ShowExtData();
        QCOMPARE(ExtDataWindow(), w);
        QCOMPARE(w->fExtData1, f);
        QCOMPARE(m_rules->count(), 1);
        QVERIFY(m_ui->messages().isEmpty());

        // Closed, the reference goes at once; the next request makes a new window.
        w->close();
        QVERIFY(!ExtDataWindow());
        // Once the deferred deletes run, a new window is built, which reads the rules a second
        // time.
        flushDeletes();
        QVERIFY(open());
        QCOMPARE(m_rules->count(), 2);
    }

    // A rename through the dialog: the call carries the row's rule, business, stored column and
    // the dialog's values; only that row changes, locally, without a new read.
    void rename()
    {
        startClient();
        TfExtData *f = open();
        QVERIFY(f);
        select(f, QStringLiteral("Obj_Str1"));
        const QStringList namesBefore = values(f, QStringLiteral("ParamName"));
        const QStringList visibleBefore = values(f, QStringLiteral("isVisible"));
        // RecNo counts from 1, so the index into values() is one less.
        const int row = f->cdsDDD->RecNo() - 1;

        QString seenName;
        bool seenVisible = false;
        // When the dialog opens, the handler records the name and box state it was filled with
        // from the current row, types a new name, clears the box and presses OK, then returns
        // FromDialog rather than a button code.
        m_ui->onDialog(kEditor, [&](QDialog *d) {
            auto *e = static_cast<TExtDataEditor *>(d);
            seenName = e->Edit1->text();
            seenVisible = e->CheckBox1->isChecked();
            ClientSandbox::typeText(e->Edit1, QStringLiteral("Город"));
            e->CheckBox1->setChecked(false);
            e->btnOk->click();
            return ScriptedUi::FromDialog;
        });
        f->aEdit->trigger();
        QCOMPARE(m_ui->dialogs(), QStringList{kEditor});
        QVERIFY(m_ui->messages().isEmpty());
        QCOMPARE(seenName, QStringLiteral("Регион"));
        QVERIFY(seenVisible);
        // The server got one call and stored both values, and the rules were not read again.
        QCOMPARE(m_edits->count(), 1);
        QCOMPARE(rule(m_ns.at(0), QStringLiteral("Obj_Str1"), QStringLiteral("ParamName")).toString(),
                 QStringLiteral("Город"));
        QCOMPARE(rule(m_ns.at(0), QStringLiteral("Obj_Str1"), QStringLiteral("isVisible")).toInt(), 0);
        QCOMPARE(m_rules->count(), 1);

        // The expected lists are the earlier ones with only the edited row changed; the visibility
        // compares as "false" because values() turns the bool into text.
        QStringList namesAfter = namesBefore, visibleAfter = visibleBefore;
        namesAfter[row] = QStringLiteral("Город");
        visibleAfter[row] = QStringLiteral("false");
        QCOMPARE(values(f, QStringLiteral("ParamName")), namesAfter);
        QCOMPARE(values(f, QStringLiteral("isVisible")), visibleAfter);
        // The cursor stays on the edited row and the dataset is not left in edit state.
        QCOMPARE(f->cdsDDD->FieldByName(QStringLiteral("ColName"))->AsString(), QStringLiteral("Obj_Str1"));
        QCOMPARE(f->cdsDDD->State(), dsBrowse);
        // The other business's rule of the same column is untouched.
        QCOMPARE(rule(m_ns.at(1), QStringLiteral("Obj_Str1"), QStringLiteral("ParamName")).toString(),
                 QStringLiteral("Склад"));
    }

    // What the dialog does with the name: empty refused (the box, the dialog stays), blanks
    // sent as typed, Cancel sends nothing.
    void dialogName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("ok");      // OK pressed (else Cancel)
        QTest::addColumn<bool>("sent");
        // With empty, OK is refused through a message box before any call is made. With blanks,
        // three spaces count as a name and are sent unchanged. With cancel, the typed text is
        // dropped and nothing is sent.
        QTest::newRow("empty") << QString() << true << false;
        QTest::newRow("blanks") << QStringLiteral("   ") << true << true;
        QTest::newRow("cancel") << QStringLiteral("Другое") << false << false;
    }
    void dialogName()
    {
        QFETCH(QString, typed);
        QFETCH(bool, ok);
        QFETCH(bool, sent);
        startClient();
        TfExtData *f = open();
        QVERIFY(f);
        select(f, QStringLiteral("Adv_Str2"));

        bool stayedOpen = false, focusOnName = false;
        QString textAfter;
        // For Cancel the handler returns mrCancel without pressing a button. For an empty name,
        // the answer to the expected box is queued before OK is clicked. A dialog that is still
        // visible after OK has its text and focus recorded, and is then cancelled so the test can
        // end.
        m_ui->onDialog(kEditor, [&](QDialog *d) {
            auto *e = static_cast<TExtDataEditor *>(d);
            ClientSandbox::typeText(e->Edit1, typed);
            if (!ok)
                return int(ui::mrCancel);
            if (typed.isEmpty())
                m_ui->answer(ui::mrYes, QStringLiteral("Не введено название"));
            e->btnOk->click();
            if (e->isVisible()) {
                stayedOpen = true;
                textAfter = e->Edit1->text();
                focusOnName = e->focusWidget() == e->Edit1;
                return int(ui::mrCancel);
            }
            return ScriptedUi::FromDialog;
        });
        f->aEdit->trigger();
        // sent decides the call count and what both the server and the row hold: the typed text
        // when sent, otherwise the unchanged "Проект".
        QCOMPARE(m_edits->count(), sent ? 1 : 0);
        // Only an OK press that is refused leaves the dialog open.
        QCOMPARE(stayedOpen, ok && !sent);
        QCOMPARE(rule(m_ns.at(0), QStringLiteral("Adv_Str2"), QStringLiteral("ParamName")).toString(),
                 sent ? typed : QStringLiteral("Проект"));
        QCOMPARE(f->cdsDDD->FieldByName(QStringLiteral("ParamName"))->AsString(), sent ? typed : QStringLiteral("Проект"));
        // The refusal box has Yes/No/Cancel buttons and the error icon; after it the name field is
        // still empty and has the focus.
        if (ok && typed.isEmpty()) {
            QCOMPARE(m_ui->messages().size(), 1);
            const ui::MessageRequest &box = m_ui->messages().first();
            QCOMPARE(box.text, QStringLiteral("Не введено название"));
            QCOMPARE(box.caption, QStringLiteral("Не введены данные"));
            QCOMPARE(box.buttons, ui::Buttons::YesNoCancel);
            QCOMPARE(box.icon, ui::Icon::Error);
            QCOMPARE(textAfter, QString());
            QVERIFY(focusOnName);
        } else {
            QVERIFY(m_ui->messages().isEmpty());
        }
    }

    // A refusal of the server reaches the user as its text; the dialog stays open with what
    // was typed and the row keeps its values.
    void refusedRename()
    {
        const QString refusal = QStringLiteral("Параметр недоступен");
        // The refusal is set before the client starts, so the first rename call gets that text
        // back.
        m_edits->refuse(refusal);
        startClient();
        TfExtData *f = open();
        QVERIFY(f);
        select(f, QStringLiteral("Obj_Str1"));
        QString textAfter;
        bool stayedOpen = false;
        m_ui->onDialog(kEditor, [&](QDialog *d) {
            auto *e = static_cast<TExtDataEditor *>(d);
            ClientSandbox::typeText(e->Edit1, QStringLiteral("Город"));
            e->btnOk->click();
            // Visibility and text are read right after OK while the handler is still running; the
            // handler then cancels.
            stayedOpen = e->isVisible();
            textAfter = e->Edit1->text();
            return int(ui::mrCancel);
        });
        f->aEdit->trigger();
        QVERIFY(stayedOpen);
        QCOMPARE(textAfter, QStringLiteral("Город"));
        QCOMPARE(m_edits->count(), 1);
        QCOMPARE(m_ui->messages().size(), 1);
        QVERIFY(m_ui->lastText().contains(refusal));
        // Neither the row nor the stored rule changed, and the window is still open.
        QCOMPARE(f->cdsDDD->FieldByName(QStringLiteral("ParamName"))->AsString(), QStringLiteral("Регион"));
        QCOMPARE(rule(m_ns.at(0), QStringLiteral("Obj_Str1"), QStringLiteral("ParamName")).toString(),
                 QStringLiteral("Регион"));
        QVERIFY(ExtDataWindow());
    }

    // A business change makes the list anew for the other business's rules.
    void businessChange()
    {
        startClient();
        TfExtData *f = open();
        QVERIFY(f);
        select(f, QStringLiteral("Obj_Str1"));
        QCOMPARE(f->cdsDDD->FieldByName(QStringLiteral("ParamName"))->AsString(), QStringLiteral("Регион"));
        const QPointer<TfExtData> old = f;

        {
            // The signal is blocked, so the combo box changes without the main window reacting;
            // the rebuild is then called directly, and the test checks the rebuild alone.
            const QSignalBlocker block(m_main->cbNS);
            m_main->cbNS->setCurrentIndex(1);
        }
        // The rebuild destroys the old frame, as the null QPointer shows, and makes a new one
        // inside the window; the new frame reads the rules of the business now selected.
        ExtDataWindow()->RebuildExtDataFrame();
        QVERIFY(!old);
        f = ExtDataWindow()->fExtData1;
        QVERIFY(f);
        QCOMPARE(f->parentWidget(), ExtDataWindow());
        QCOMPARE(srv::paramInt(m_rules->last(), u"@id_NS").value_or(0), m_ns.at(1));
        select(f, QStringLiteral("Obj_Str1"));
        QCOMPARE(f->cdsDDD->FieldByName(QStringLiteral("ParamName"))->AsString(), QStringLiteral("Склад"));
        QVERIFY(!values(f, QStringLiteral("ParamName")).contains(QStringLiteral("Регион")));
        // Each row carries the business it belongs to.
        QCOMPARE(f->cdsDDD->FieldByName(QStringLiteral("id_NS"))->AsInteger(), m_ns.at(1));
    }

    // A business without rules: nothing listed, Edit disabled, a double click does nothing.
    void emptyList()
    {
        // With every rule of the first business deleted, the read gives no rows but the dataset
        // stays open; Edit is disabled, a direct call of the double-click handler opens no dialog,
        // and an empty grid still paints.
        m_server->exec(QStringLiteral("DELETE FROM NameRules WHERE id_NS = ?"), {m_ns.at(0)});
        startClient();
        TfExtData *f = open();
        QVERIFY(f);
        QVERIFY(f->cdsDDD->Active());
        QCOMPARE(f->cdsDDD->RecordCount(), 0);
        QVERIFY(!f->aEdit->isEnabled());
        f->RxDBGridDblClick();
        QVERIFY(m_ui->dialogs().isEmpty());
        QVERIFY(!f->sDBGrid1->grab().isNull());
    }

    // A double click on a row opens the dialog; typing into the grid changes nothing.
    void gridInput()
    {
        startClient();
        TfExtData *f = open();
        QVERIFY(f);
        // The window is given a fixed size before a cell's place is measured.
        ExtDataWindow()->resize(783, 540);
        const QStringList before = values(f, QStringLiteral("ParamName"));
        f->sDBGrid1->setFocus();
        // Letters and Space typed into the focused grid leave the data unchanged and the dataset
        // in browse state, so neither starts an edit.
        QTest::keyClicks(f->sDBGrid1, QStringLiteral("abc"));
        QTest::keyClick(f->sDBGrid1, Qt::Key_Space);
        QCOMPARE(values(f, QStringLiteral("ParamName")), before);
        QCOMPARE(f->cdsDDD->State(), dsBrowse);

        QWidget *viewport = f->sDBGrid1->viewport();
        // Takes model column 3 of the first row from the model itself; a double click there opens
        // the dialog, no handler is registered for it, and no rename call is made.
        const QRect cell = f->sDBGrid1->visualRect(f->sDBGrid1->model()->index(0, 3));
        QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, cell.center());
        QCOMPARE(m_ui->dialogs(), QStringList{kEditor});
        QCOMPARE(m_edits->count(), 0);
    }

    // A refused read is shown through the application's error handling (which also logs it
    // once the program installed it); the window stays open with an empty list.
    void refusedRead()
    {
        // The read is refused from the first request, so the window opens anyway with an empty
        // list, Edit disabled and one message that contains the refusal.
        m_rules->refuse(kRulesRefused);
        startClient();
        TfExtData *f = open();
        QVERIFY(f);
        QVERIFY(ExtDataWindow());
        QVERIFY(!f->aEdit->isEnabled());
        QCOMPARE(m_ui->messages().size(), 1);
        QVERIFY(m_ui->lastText().contains(kRulesRefused));

        // Once reads are served again, Refresh in the same window lists all twenty rules and
        // enables Edit.
        m_rules->serve();
        f->aRefr->trigger();
        QCOMPARE(f->cdsDDD->RecordCount(), 20);
        QVERIFY(f->aEdit->isEnabled());
    }
};

// QTEST_MAIN creates the application object and runs the private slots in order, calling init
// before and cleanup after each test function and each data row.
QTEST_MAIN(TestDictExtData)
#include "tst_dict_extdata.moc"
