// The users frame and the user card against a real server on 127.0.0.1 (two administrators,
// a plain user, three businesses): the list and its texts, the card's two captions, its
// business lists read into its own dataset, the checks of OK, the six arguments of the save
// (an untouched password box sends Null), refused saves that keep the card open with its
// input, one's own administrator box, and the delete question. Boxes and the modal card go
// through the scripted answerer.

#include "support/ClientSandbox.h"
#include "support/ScriptedUi.h"
#include "support/StandInMainWindow.h"
#include "support/TestServer.h"

#include "core/uDM.h"
#include "dictionaries/frDualList.h"
#include "dictionaries/frNS.h"
#include "dictionaries/frUsers.h"
#include "dictionaries/uUserProp.h"
#include "core/uImageList.h"

#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "grid/TDBGrid.h"
#include "remote/TSocketConnection.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMutex>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Drives the users frame and the user card through a live TestServer seeded once in initTestCase,
// checking both the widgets and what actually reaches the server. The server's USR_USER_UnEdit
// entry is wrapped so the arguments of every call land in a CallLog, which each test drains with
// take() and cleanup() empties afterwards. All tests share one frame, m_frame, and one server
// database, so they depend on running in declaration order: newUser adds the fourth row that
// checksOfOk counts, and deleteUser ends by removing the second administrator. Cards and message
// boxes are answered by ScriptedUi scripts registered before the action is triggered.
const QString kAdminLogin = QStringLiteral("admin");
const QString kAdminPassword = QStringLiteral("пароль-админа");
const QString kPlainPassword = QStringLiteral("пароль-петра");
// Prefix of the client-side missing-input message; checksOfOk shows each missing field following
// it in double quotes and ended by CRLF.
const QString kMissing = QStringLiteral("Не введена информация : ");

// The arguments USR_USER_UnEdit arrived with, kept from the server's threads.
class CallLog
{
public:
    // Called from the server's threads inside the wrapped procedure while the test thread may be
    // reading, hence the lock.
    void add(const QVariantList &args)
    {
        QMutexLocker lock(&m_mutex);
        m_calls << args;
    }
    QList<QVariantList> take()
    {
        QMutexLocker lock(&m_mutex);
        // Hands over everything logged and leaves the list empty in one locked step, so a call
        // arriving meanwhile falls into this batch or the next, never neither.
        return std::exchange(m_calls, {});
    }

private:
    QMutex m_mutex;
    QList<QVariantList> m_calls;
};

// Item texts in row order, so comparisons check the order as well as the contents.
QStringList texts(const QListWidget *list)
{
    QStringList out;
    for (int row = 0; row < list->count(); ++row)
        out << list->item(row)->text();
    return out;
}

// The Base colour is what the card changes to mark a missing field, and restores once the field is
// filled.
QColor base(const QLineEdit *edit)
{
    return edit->palette().color(QPalette::Base);
}

// What a list frame looks like, names and data aside: its bar, buttons, filter, grid, menu.
QStringList look(QWidget *frame)
{
    QStringList out;
    // Every part is found by object name, so both frames must use the same names; each line
    // records sizes, styles and flags rather than captions, so two frames compare equal only when
    // laid out alike.
    auto *bar = frame->findChild<QToolBar *>(QStringLiteral("ToolBar"));
    out << QStringLiteral("bar %1 %2 %3 %4")
               .arg(bar->iconSize().width())
               .arg(int(bar->toolButtonStyle()))
               .arg(bar->isMovable())
               .arg(bar->height());
    // One line per bar action, separators and hidden actions included, so count and order must
    // match as well.
    for (QAction *a : bar->actions()) {
        QWidget *w = bar->widgetForAction(a);
        auto *b = qobject_cast<QToolButton *>(w);
        out << QStringLiteral("item %1 %2 %3 %4")
                   .arg(a->isSeparator())
                   .arg(a->isVisible())
                   .arg(b ? b->defaultAction()->objectName() : QString())
                   .arg(b ? QStringLiteral("%1x%2").arg(b->minimumWidth()).arg(b->minimumHeight()) : QString());
    }
    auto *edit = frame->findChild<QLineEdit *>(QStringLiteral("FilterEdit"));
    // The filter's own width and the height of the row widget holding it.
    out << QStringLiteral("filter %1 %2").arg(edit->width()).arg(edit->parentWidget()->height());
    auto *grid = frame->findChild<TDBGrid *>(QStringLiteral("RxDBGrid1"));
    out << QStringLiteral("grid %1 %2 %3 %4 %5 %6")
               .arg(int(grid->selectionBehavior()))
               .arg(int(grid->selectionMode()))
               .arg(int(grid->editTriggers()))
               .arg(grid->alternatingRowColors())
               .arg(grid->showGrid())
               .arg(grid->contextMenuPolicy());
    auto *menu = frame->findChild<QMenu *>(QStringLiteral("PopupMenu1"));
    for (QAction *a : menu->actions())
        out << QStringLiteral("menu ") + a->objectName();
    return out;
}

} // namespace

// Test order matters: each slot relies on the server rows and the frame position left by the ones
// before it.
class TestDictUsers : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<StandInMainWindow> m_main;
    CallLog m_edits;
    // Server ids returned by addBusiness and addUser in initTestCase; the literal comments below
    // refer to them as A (Альфа), B (Ёлка) and C (Гамма).
    int m_nsA = 0, m_nsB = 0, m_nsC = 0;
    int m_admin = 0, m_admin2 = 0, m_plain = 0;

    // The users window as the workspace holds the frame: a form with a component name.
    std::unique_ptr<QWidget> m_window;
    // Owned by m_window as its child, so it is destroyed when m_window is reset.
    TfUsers *m_frame = nullptr;

    // Reads straight from the server database, bypassing the client's datasets, to see what was
    // really stored.
    QString fio(int id) { return m_server->value(QStringLiteral("SELECT FIO FROM Users WHERE id_User = ?"), {id}).toString(); }
    // TestServer::login throws when refused; any std::exception counts as a failed login. Used to
    // prove which password is stored.
    bool logsIn(const QString &login, const QString &password)
    {
        try {
            m_server->login(login, password);
            return true;
        } catch (const std::exception &) {
            return false;
        }
    }
    // Runs a command that opens the card; the script sees the card.
    static ScriptedUi::DialogScript cardScript(std::function<int(TUserProp *)> body)
    {
        // Adapts a body taking the card to the dialog-script signature; the int the body returns
        // becomes the dialog's result.
        return [body](QDialog *d) { return body(qobject_cast<TUserProp *>(d)); };
    }

private slots:
    void initTestCase()
    {
        // Test mode redirects QStandardPaths to test locations, so settings the frames save do not
        // reach the real user profile.
        QStandardPaths::setTestModeEnabled(true);
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_server = std::make_unique<TestServer>();
        m_nsA = m_server->addBusiness(QStringLiteral("Альфа"));
        m_nsB = m_server->addBusiness(QStringLiteral("Ёлка"));
        m_nsC = m_server->addBusiness(QStringLiteral("Гамма"));
        // Business lists are given in a deliberate order (B, A for the administrator, C, A for the
        // plain user), so tests can show the order sent depends on the card, not on this call.
        m_admin = m_server->addUser(kAdminLogin, kAdminPassword, true, {m_nsB, m_nsA}, QStringLiteral("Админов Олег"));
        m_admin2 = m_server->addUser(QStringLiteral("admin2"), QStringLiteral("пароль-второго"), true, {m_nsA},
                                     QStringLiteral("Борисов Иван"));
        m_plain = m_server->addUser(QStringLiteral("petr"), kPlainPassword, false, {m_nsC, m_nsA},
                                    QStringLiteral("Петров Пётр"));
        // The registry hands out a const entry; it is cast so its function can be replaced before
        // start, and the wrapper captures the previous function by value to still run the real
        // procedure after logging.
        auto *entry = const_cast<srv::MethodSpec *>(m_server->registry().method(QStringLiteral("USR_USER_UnEdit")));
        QVERIFY(entry);
        entry->fn = [log = &m_edits, inner = entry->fn](srv::CallContext &ctx, QVariantList &args) {
            log->add(args);
            return inner(ctx, args);
        };
        // Started only after the wrap, so no call to the procedure escapes the log.
        m_server->start();

        m_dm = std::make_unique<TDM>();
        EnsureImageList();
        // Logs the client in as the first administrator, so the frame's @id_User parameter and the
        // own-card rule both refer to m_admin.
        QVERIFY(ClientSandbox::logIn(*m_dm, m_server->port(), kAdminLogin, kAdminPassword));
        m_main = std::make_unique<StandInMainWindow>();
        m_main->ns = m_nsA;
        m_dm->SetMainForm(m_main.get(), m_main.get());

        m_window = std::make_unique<QWidget>();
        m_window->setObjectName(QStringLiteral("fmUsers"));
        // Parented by a widget named fmUsers, which is why GridLayoutKey ends in \fmUsers\TfUsers;
        // LoadData runs once here, before any test.
        m_frame = new TfUsers(m_window.get());
        m_frame->LoadData();
    }

    void cleanup()
    {
        // Drains calls left by a failing test so they cannot be counted by the next one.
        m_edits.take();
    }

    void cleanupTestCase()
    {
        // Torn down in reverse order of setup; the main form is detached from TDM before it is
        // destroyed so TDM keeps no pointer to it.
        m_window.reset();
        m_dm->SetMainForm(nullptr, nullptr);
        m_main.reset();
        m_dm.reset();
        m_server.reset();
    }

    // The users list is built as the businesses list is: captioned tool buttons of 84 × 36 at
    // least (deleting hidden from the bar), a read-only grid selecting one whole row, and
    // the same look of bar, filter and grid.
    void builtLikeBusinesses_data()
    {
        // Each row chooses which frame is examined; the other one is the reference for look.
        QTest::addColumn<bool>("users");
        QTest::newRow("users") << true;
        QTest::newRow("businesses") << false;
    }
    void builtLikeBusinesses()
    {
        QFETCH(bool, users);
        // A separate window holding both frames side by side, not the shared m_window, so this
        // test leaves m_frame as it was.
        QWidget window;
        window.setObjectName(QStringLiteral("fmAdmin"));
        window.resize(700, 300);
        auto *usersFrame = new TfUsers(&window);
        auto *nsFrame = new TfNS(&window);
        usersFrame->LoadData();
        nsFrame->LoadData();
        window.show();
        // Shown and exposed so visibility and button sizes reflect a real layout.
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QWidget *frame = users ? static_cast<QWidget *>(usersFrame) : nsFrame;
        QToolBar *bar = frame->findChild<QToolBar *>(QStringLiteral("ToolBar"));
        auto *grid = frame->findChild<TDBGrid *>(QStringLiteral("RxDBGrid1"));
        QVERIFY(bar && grid);
        QStringList shown;
        for (QToolButton *b : bar->findChildren<QToolButton *>()) {
            // Buttons without a named default action are not the frame's commands and are skipped.
            if (!b->defaultAction() || b->defaultAction()->objectName().isEmpty())
                continue;
            // The only command button allowed to be hidden is the delete one; any other hidden
            // button fails here.
            if (!b->isVisible()) {
                QCOMPARE(b->defaultAction()->objectName(), QStringLiteral("aDel"));
                continue;
            }
            shown << b->defaultAction()->objectName();
            QCOMPARE(b->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
            QCOMPARE(b->minimumSize(), QSize(84, 36));
            QVERIFY(b->width() >= 84 && b->height() >= 36);
        }
        // Sorted because findChildren gives no promise of bar order; look checks the order
        // separately.
        std::sort(shown.begin(), shown.end());
        QCOMPARE(shown, (QStringList{"aAdd", "aEdit", "aRefresh"}));
        QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(grid->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        // With both rows run, the comparison is made in each direction between the same two
        // frames.
        QCOMPARE(look(frame), look(users ? static_cast<QWidget *>(nsFrame) : usersFrame));
    }

    void frameTextsAndList()
    {
        TfUsers &f = *m_frame;
        QVERIFY(f.GridLayoutKey().endsWith(QStringLiteral("\\fmUsers\\TfUsers")));
        QCOMPARE(f.Label1->text(), QStringLiteral("ФИО"));
        QCOMPARE(f.RxDBGrid1->ColumnCount(), 1);
        QCOMPARE(f.RxDBGrid1->Columns(0)->TitleCaption(), QStringLiteral("ФИО"));
        // The single FIO column is expected 368 pixels wide.
        QCOMPARE(f.RxDBGrid1->Columns(0)->Width(), 368);
        QCOMPARE(f.aAdd->text(), QStringLiteral("Добавить"));
        QCOMPARE(f.aEdit->text(), QStringLiteral("Редактировать"));
        QCOMPARE(f.aDel->text(), QStringLiteral("Удалить"));
        QCOMPARE(f.aRefresh->text(), QStringLiteral("Обновить"));
        // Shown first so isVisible reports the real state of the bar's buttons.
        m_window->resize(500, 300);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Delete is hidden on the bar but still carried by ToolButton3 and reachable from the
        // popup menu.
        QCOMPARE(f.ToolButton3->defaultAction(), f.aDel);
        QVERIFY(!f.ToolButton3->isVisible());
        QVERIFY(f.PopupMenu1->actions().contains(f.aDel));
        QVERIFY(f.ToolBar->widgetForAction(f.aAdd)->isVisible());
        QVERIFY(f.ToolBar->widgetForAction(f.aRefresh)->isVisible());
        QVERIFY(f.aEdit->isEnabled());
        QVERIFY(f.aDel->isEnabled());
        // Three seeded users, read with @id_User set to the logged-in administrator.
        QCOMPARE(f.cdsUsers->RecordCount(), 3);
        QCOMPARE(f.cdsUsers->Params().ParamByName(QStringLiteral("@id_User"))->Value().toInt(), m_admin);

        // The filter: typed lower case shows upper case and matches regardless of case.
        ClientSandbox::typeText(f.FilterEdit, QStringLiteral("пётр"));
        QCOMPARE(f.FilterEdit->text(), QStringLiteral("ПЁТР"));
        QCOMPARE(f.cdsUsers->RecordCount(), 1);
        QCOMPARE(f.cdsUsers->FieldByName(QStringLiteral("FIO"))->AsString(), QStringLiteral("Петров Пётр"));
        // Blanks alone filter nothing: all three rows return.
        ClientSandbox::typeText(f.FilterEdit, QStringLiteral("   "));
        QCOMPARE(f.cdsUsers->RecordCount(), 3);
        // Cleared so later tests see the whole list.
        f.FilterEdit->clear();
    }

    // A new user: its caption, an empty password box, the logged-in user's businesses on
    // the available side; saved on OK, the list then stands on him; DM.cdsNS untouched.
    void newUser()
    {
        // Reopens DM.cdsNS for the logged-in user and moves to its last record, noting count and
        // current id, so the end of the test can show the card read businesses into its own
        // dataset without moving or reparametrising this one.
        m_dm->cdsNS->Close();
        m_dm->cdsNS->Params().ParamByName(QStringLiteral("@id_User"))->SetValue(m_dm->IdUser);
        m_dm->cdsNS->Open();
        const int nsRows = m_dm->cdsNS->RecordCount();
        m_dm->cdsNS->Last();
        const int nsCurrent = m_dm->cdsNS->FieldByName(QStringLiteral("id_NS"))->AsInteger();

        ScriptedUi ui(ScriptedUi::Strict);
        ui.onDialog(QStringLiteral("TUserProp"), cardScript([&](TUserProp *card) {
            // QCOMPARE and QVERIFY return from the function they sit in, which must return void;
            // this inner lambda lets a failure end the checks while the script still returns the
            // dialog result.
            [&] {
                QCOMPARE(card->windowTitle(), QStringLiteral("Новый пользователь"));
                QCOMPARE(card->PasswordEdit->text(), QString());
                QCOMPARE(card->PasswordEdit->maxLength(), 20);
                QCOMPARE(card->PasswordEdit->echoMode(), QLineEdit::Password);
                QCOMPARE(card->cbAdm->text(), QStringLiteral("Админские права"));
                QVERIFY(card->cbAdm->isEnabled());
                QCOMPARE(card->GroupBox1->title(), QStringLiteral("Бизнесы"));
                QCOMPARE(card->fDualList1->SrcLabel->text(), QStringLiteral("Доступные бизнесы"));
                QCOMPARE(card->fDualList1->DstLabel->text(), QStringLiteral("Выбранные бизнесы"));
                // What the server lists for the administrator: every live business.
                QCOMPARE(texts(card->fDualList1->SrcList),
                         (QStringList{QStringLiteral("Альфа"), QStringLiteral("Гамма"), QStringLiteral("Ёлка")}));
                QCOMPARE(card->fDualList1->DestCount(), 0);
                QCOMPARE(card->Label4->text(), QStringLiteral("ФИО:"));
                QCOMPARE(card->Label9->text(), QStringLiteral("Логин:"));
                QCOMPARE(card->Label10->text(), QStringLiteral("Пароль:"));
            }();
            ClientSandbox::typeText(card->edFIO, QStringLiteral("Новиков Ян"));
            ClientSandbox::typeText(card->LoginEdit, QStringLiteral("yan"));
            ClientSandbox::typeText(card->PasswordEdit, QStringLiteral("новый-пароль"));
            // Row 2 of that sorted list is Ёлка; IncBtn moves it to the chosen side, so only B is
            // sent.
            card->fDualList1->SrcList->item(2)->setSelected(true); // Ёлка
            card->fDualList1->IncBtn->click();
            card->OkButton->click();
            return ScriptedUi::FromDialog;
        }));
        m_frame->aAdd->trigger();
        QCOMPARE(ui.dialogs(), QStringList{QStringLiteral("TUserProp")});
        const QList<QVariantList> calls = m_edits.take();
        QCOMPARE(calls.size(), 1);
        // The six arguments: -1 for a new user, FIO, login, typed password, chosen business ids
        // joined as a string, administrator flag.
        QCOMPARE(calls[0], (QVariantList{-1, QStringLiteral("Новиков Ян"), QStringLiteral("yan"),
                                         QStringLiteral("новый-пароль"), QString::number(m_nsB), false}));
        // The new id is read from the server; the list then stands on him and has grown from three
        // rows to four.
        const int id = m_server->value(QStringLiteral("SELECT id_User FROM Users WHERE USERNAME = 'yan'")).toInt();
        QVERIFY(id > 0);
        QCOMPARE(m_frame->cdsUsers->FieldByName(QStringLiteral("id_User"))->AsInteger(), id);
        QCOMPARE(m_frame->cdsUsers->RecordCount(), 4);
        QVERIFY(logsIn(QStringLiteral("yan"), QStringLiteral("новый-пароль")));
        // Only B is stored for him in UserNS.
        QCOMPARE(m_server->value(QStringLiteral("SELECT group_concat(id_NS) FROM UserNS WHERE id_User = ?"), {id}).toString(),
                 QString::number(m_nsB));

        // The main window's business list is as it was.
        QVERIFY(m_dm->cdsNS->Active());
        QCOMPARE(m_dm->cdsNS->Params().ParamByName(QStringLiteral("@id_User"))->Value().toInt(), m_admin);
        QCOMPARE(m_dm->cdsNS->RecordCount(), nsRows);
        QCOMPARE(m_dm->cdsNS->FieldByName(QStringLiteral("id_NS"))->AsInteger(), nsCurrent);
    }

    // Everything empty: one message naming Имя, Логин, Пароль in this order, the three
    // edits highlighted, the focus on the name; the card stays open. Then only what is
    // still missing, and a filled edit loses its highlight.
    void checksOfOk()
    {
        // Two answers queued, one per OK click that fails the checks; both messages start with
        // kMissing.
        ScriptedUi ui(ScriptedUi::Strict);
        ui.answer(ui::mrOk, kMissing).answer(ui::mrOk, kMissing);
        ui.onDialog(QStringLiteral("TUserProp"), cardScript([&](TUserProp *card) {
            [&] {
                card->OkButton->click();
                QVERIFY(card->isVisible());
                QCOMPARE(ui.messages().size(), 1);
                const ui::MessageRequest &box = ui.messages().at(0);
                // Fields appear in the order Имя, Логин, Пароль, each quoted and ended by CRLF,
                // under the application title with no icon.
                QCOMPARE(box.text, kMissing + QStringLiteral("\"Имя\"\r\n\"Логин\"\r\n\"Пароль\"\r\n"));
                QCOMPARE(box.caption, ui::ApplicationTitle());
                QCOMPARE(box.icon, ui::Icon::None);
                QCOMPARE(box.buttons, ui::Buttons::Ok);
                QCOMPARE(card->focusWidget(), card->edFIO);
                for (QLineEdit *edit : {card->edFIO, card->LoginEdit, card->PasswordEdit})
                    QCOMPARE(base(edit), QColor(255, 255, 159));

                // A single blank counts as a filled name, so after filling the password only Логин
                // remains, and the focus moves to it.
                ClientSandbox::typeText(card->edFIO, QStringLiteral(" "));  // blanks count as text
                ClientSandbox::typeText(card->PasswordEdit, QStringLiteral("длинный-пароль"));
                card->OkButton->click();
                QCOMPARE(ui.messages().size(), 2);
                QCOMPARE(ui.lastText(), kMissing + QStringLiteral("\"Логин\"\r\n"));
                QCOMPARE(card->focusWidget(), card->LoginEdit);
                // A filled edit returns to the application's default Base colour.
                QCOMPARE(base(card->edFIO), QApplication::palette(card->edFIO).color(QPalette::Base));
                QCOMPARE(base(card->LoginEdit), QColor(255, 255, 159));
                QVERIFY(card->isVisible());
            }();
            // Forces Cancel; nothing is sent and the list still holds the four rows left by
            // newUser.
            return int(ui::mrCancel);
        }));
        m_frame->aAdd->trigger();
        QCOMPARE(m_edits.take().size(), 0);
        QCOMPARE(m_frame->cdsUsers->RecordCount(), 4);
    }

    // An existing user: the box keeps its eight asterisks and, untouched, sends Null, so the
    // stored password stays; a business the logged-in user lacks shows only as chosen.
    void editKeepsPassword()
    {
        // Positions the list on the plain user so aEdit opens his card.
        QVERIFY(m_frame->cdsUsers->Locate(QStringLiteral("id_User"), m_plain));
        ScriptedUi ui(ScriptedUi::Strict);
        ui.onDialog(QStringLiteral("TUserProp"), cardScript([&](TUserProp *card) {
            [&] {
                QCOMPARE(card->windowTitle(), QStringLiteral("Редактирование пользователя"));
                QCOMPARE(card->UserId, m_plain);
                QCOMPARE(card->edFIO->text(), QStringLiteral("Петров Пётр"));
                QCOMPARE(card->LoginEdit->text(), QStringLiteral("petr"));
                // Eight asterisks stand in the box for an existing user; they are not his stored
                // password.
                QCOMPARE(card->PasswordEdit->text(), QStringLiteral("********"));
                QVERIFY(!card->cbAdm->isChecked());
                QVERIFY(card->cbAdm->isEnabled());
                // Available side holds the administrator's businesses minus those chosen; C, which
                // the administrator lacks, shows only on the chosen side.
                QCOMPARE(texts(card->fDualList1->SrcList), QStringList{QStringLiteral("Ёлка")});
                QCOMPARE(texts(card->fDualList1->DstList), (QStringList{QStringLiteral("Альфа"), QStringLiteral("Гамма")}));
            }();
            ClientSandbox::typeText(card->edFIO, QStringLiteral("Петров Пётр Ильич"));
            card->OkButton->click();
            return ScriptedUi::FromDialog;
        }));
        m_frame->aEdit->trigger();
        const QList<QVariantList> calls = m_edits.take();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].size(), 6);
        QCOMPARE(calls[0][0].toInt(), m_plain);
        // The untouched password box sends Null; chosen businesses are sent as A then C, though
        // addUser got them as C, A.
        QVERIFY(calls[0][3].isNull());
        QCOMPARE(calls[0][4].toString(), QStringLiteral("%1,%2").arg(m_nsA).arg(m_nsC));
        QCOMPARE(fio(m_plain), QStringLiteral("Петров Пётр Ильич"));
        QCOMPARE(m_frame->cdsUsers->FieldByName(QStringLiteral("id_User"))->AsInteger(), m_plain);
        // The stored password still works and the asterisks are not accepted as one.
        QVERIFY(logsIn(QStringLiteral("petr"), kPlainPassword));
        QVERIFY(!logsIn(QStringLiteral("petr"), QStringLiteral("********")));
    }

    // Refused saves: the server's text is shown, the card stays open with what was typed,
    // nothing is stored; then no business chosen is sent as "".
    void refusedSavesKeepTheCard_data()
    {
        QTest::addColumn<QString>("login");
        // A row with an empty password leaves the box untouched, so its asterisks stay and Null is
        // sent.
        QTest::addColumn<QString>("password"); // empty: the box untouched
        QTest::addColumn<QString>("refusal");
        QTest::newRow("the eight asterisks typed") << QStringLiteral("petr") << QStringLiteral("********")
                                                   << QStringLiteral("Пароль \"********\" не принимается");
        QTest::newRow("seven characters") << QStringLiteral("petr") << QStringLiteral("1234567")
                                          << QStringLiteral("Пароль короче 8 символов");
        // "Admin2" differs only in case from the existing "admin2" and is still refused.
        QTest::newRow("a taken login") << QStringLiteral("Admin2") << QString() << QStringLiteral("Логин Admin2 уже занят");
    }

    void refusedSavesKeepTheCard()
    {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, refusal);
        // Every row starts from the plain user's card; fioBefore shows afterwards that nothing was
        // stored.
        QVERIFY(m_frame->cdsUsers->Locate(QStringLiteral("id_User"), m_plain));
        const QString fioBefore = fio(m_plain);
        ScriptedUi ui(ScriptedUi::Strict);
        ui.answer(ui::mrOk, refusal);
        ui.onDialog(QStringLiteral("TUserProp"), cardScript([&](TUserProp *card) {
            ClientSandbox::typeText(card->edFIO, QStringLiteral("Другое Имя"));
            ClientSandbox::typeText(card->LoginEdit, login);
            if (!password.isEmpty())
                ClientSandbox::typeText(card->PasswordEdit, password);
            // Emptying the chosen side makes the fifth argument an empty string.
            card->fDualList1->ExclAllBtn->click();
            card->OkButton->click();
            [&] {
                QVERIFY(card->isVisible());
                QCOMPARE(card->edFIO->text(), QStringLiteral("Другое Имя"));
                QCOMPARE(card->LoginEdit->text(), login);
                // After a refusal an untouched box still shows the asterisks; a typed password
                // stays as typed.
                QCOMPARE(card->PasswordEdit->text(), password.isEmpty() ? QStringLiteral("********") : password);
                QCOMPARE(card->fDualList1->DestCount(), 0);
                QCOMPARE(card->UserId, m_plain);
            }();
            return int(ui::mrCancel);
        }));
        m_frame->aEdit->trigger();
        QCOMPARE(ui.messages().size(), 1);
        // The server's refusal is shown with the error icon, unlike the client's missing-input
        // message, which has none.
        QCOMPARE(ui.messages().at(0).icon, ui::Icon::Error);
        const QList<QVariantList> calls = m_edits.take();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0][4].toString(), QString()); // no business chosen
        QCOMPARE(fio(m_plain), fioBefore);
        // The plain user's password is unchanged after every refused row.
        QVERIFY(logsIn(QStringLiteral("petr"), kPlainPassword));
    }

    // A refused new user keeps -1, so saving again creates him rather than editing nobody.
    void newUserWithoutPassword()
    {
        // Name and login filled, password left empty: only Пароль is reported missing.
        ScriptedUi ui(ScriptedUi::Strict);
        ui.answer(ui::mrOk, kMissing);
        ui.onDialog(QStringLiteral("TUserProp"), cardScript([&](TUserProp *card) {
            ClientSandbox::typeText(card->edFIO, QStringLiteral("Без Пароля"));
            ClientSandbox::typeText(card->LoginEdit, QStringLiteral("nopass"));
            card->OkButton->click();
            [&] {
                QVERIFY(card->isVisible());
                QCOMPARE(ui.lastText(), kMissing + QStringLiteral("\"Пароль\"\r\n"));
                QCOMPARE(card->focusWidget(), card->PasswordEdit);
                // UserId is still -1 after the refused OK, so a later OK would create the user.
                QCOMPARE(card->UserId, -1);
            }();
            return int(ui::mrCancel);
        }));
        m_frame->aAdd->trigger();
        // The client check stops the save before the server: no call logged, no row created.
        QCOMPARE(m_edits.take().size(), 0);
        QCOMPARE(m_server->value(QStringLiteral("SELECT COUNT(*) FROM Users WHERE USERNAME = 'nopass'")).toInt(), 0);
    }

    // Nobody changes his own administrator flag: the box is disabled on one's own card.
    void ownCardAdministratorBox()
    {
        // m_admin is the logged-in user: only on his own card is the box disabled, while the
        // second administrator's box stays enabled. The cards are loaded directly, never shown.
        for (const int id : {m_admin, m_admin2}) {
            TUserProp card;
            card.LoadUser(id);
            QVERIFY(card.cbAdm->isChecked());
            QCOMPARE(card.cbAdm->isEnabled(), id != m_admin);
        }
    }

    void cancelChangesNothing()
    {
        // ShowUserProp is called directly; on Cancel it returns false and leaves the id it was
        // given unchanged.
        const int rows = m_frame->cdsUsers->RecordCount();
        ScriptedUi ui(ScriptedUi::Strict);
        ui.onDialog(QStringLiteral("TUserProp"), cardScript([](TUserProp *card) {
            ClientSandbox::typeText(card->edFIO, QStringLiteral("Не сохранять"));
            card->CancelButton->click();
            return ScriptedUi::FromDialog;
        }));
        int id = m_plain;
        QVERIFY(!ShowUserProp(id));
        QCOMPARE(id, m_plain);
        QCOMPARE(m_edits.take().size(), 0);
        QCOMPARE(m_frame->cdsUsers->RecordCount(), rows);
    }

    // The question names the user; No keeps him; a refusal (oneself) still re-reads the list.
    void deleteUser()
    {
        // Answering No must leave the second administrator undeleted on the server.
        QVERIFY(m_frame->cdsUsers->Locate(QStringLiteral("id_User"), m_admin2));
        {
            ScriptedUi ui(ScriptedUi::Strict);
            ui.answer(ui::mrNo);
            m_frame->aDel->trigger();
            QCOMPARE(ui.messages().size(), 1);
            const ui::MessageRequest &ask = ui.messages().at(0);
            QCOMPARE(ask.text, QStringLiteral("Удалить пользователя Борисов Иван?"));
            QCOMPARE(ask.caption, QStringLiteral("Подтвердите удаление"));
            QCOMPARE(ask.buttons, ui::Buttons::YesNo);
            QCOMPARE(ask.icon, ui::Icon::Question);
        }
        // The deleted column stays 0, so the user was not even marked.
        QCOMPARE(m_server->value(QStringLiteral("SELECT deleted FROM Users WHERE id_User = ?"), {m_admin2}).toInt(), 0);

        // Oneself: refused, shown, and the list re-read all the same (a rename made meanwhile
        // shows).
        m_server->exec(QStringLiteral("UPDATE Users SET FIO = 'Админов Олег Петрович' WHERE id_User = ?"), {m_admin});
        QVERIFY(m_frame->cdsUsers->Locate(QStringLiteral("id_User"), m_admin));
        {
            ScriptedUi ui(ScriptedUi::Strict);
            ui.answer(ui::mrYes, QStringLiteral("Удалить пользователя Админов Олег?"))
                .answer(ui::mrOk, QStringLiteral("Нельзя удалить самого себя"));
            m_frame->aDel->trigger();
            // Two boxes: the question, then the server's refusal to delete oneself.
            QCOMPARE(ui.messages().size(), 2);
        }
        // After the re-read the list still stands on the administrator and shows the renamed FIO.
        QCOMPARE(m_frame->cdsUsers->FieldByName(QStringLiteral("FIO"))->AsString(),
                 QStringLiteral("Админов Олег Петрович"));

        // Yes on another user: gone from the list.
        QVERIFY(m_frame->cdsUsers->Locate(QStringLiteral("id_User"), m_admin2));
        // Yes on the second administrator removes one row from the list; the server no longer
        // holds him afterwards.
        const int rows = m_frame->cdsUsers->RecordCount();
        {
            ScriptedUi ui(ScriptedUi::Strict);
            ui.answer(ui::mrYes);
            m_frame->aDel->trigger();
        }
        QCOMPARE(m_frame->cdsUsers->RecordCount(), rows - 1);
        QVERIFY(!m_frame->cdsUsers->Locate(QStringLiteral("id_User"), m_admin2));
    }
};

// QTEST_MAIN supplies main with an application object; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestDictUsers)
#include "tst_dict_users.moc"
