// The dictionaries window against a real server on 127.0.0.1, opened from a real main window:
// its tabs and their captions from the business's column naming rules, the lists made once per
// tab, following a business change, asking again, closing, and failures while it is built.
// The server's reads of the lists and of the naming rules are counted (and refused on demand)
// by wrapping the two providers before the server starts.

#include "support/ClientSandbox.h"
#include "support/ScriptedUi.h"
#include "support/TestServer.h"

#include "ProviderFields.h"
#include "core/AppPaths.h"
#include "core/uDM.h"
#include "dictionaries/frNS.h"
#include "dictionaries/frUnDict.h"
#include "dictionaries/frUsers.h"
#include "dictionaries/WrapTabBar.h"
#include "dictionaries/uEForm.h"
#include "core/uImageList.h"
#include "shell/uMainForm.h"

#include "dataset/TClientDataSet.h"
#include "dataset/TRxMemoryData.h"
#include "grid/TDBGridEh.h"
#include "remote/TSocketConnection.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QKeySequence>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QSet>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

const QString kLogin = QStringLiteral("anna");
const QString kPassword = QStringLiteral("пароль-1");
const QStringList kFixedTabs{"Принадлежности", "Юр. лица", "Тип документов", "Виды деятельности",
                             "Состояние документа", "Валюта"};
const QList<int> kFixedKinds{4, 3, 5, 6, 7, 2};
const QList<int> kFixedImages{IMG_OBJTYPE, IMG_COUNTERPARTY, IMG_DOCTYPE, IMG_WORKTYPE, IMG_DOCSTATE, IMG_CURRENCY};

// The server's refusals of the lists and of the naming rules, when a test asks for them.
const QString kListRefused = QStringLiteral("Список справочника недоступен");
const QString kRulesRefused = QStringLiteral("Правила именования недоступны");

QStringList tabTexts(const TfEForm *f)
{
    QStringList out;
    for (int i = 0; i < f->sPageControl2->count(); ++i)
        out << f->sPageControl2->tabText(i);
    return out;
}

// Where a tab stands in its bar (the wrapping bar places its tabs itself).
QRect tabArea(QTabBar *bar, int index)
{
    auto *wrap = qobject_cast<TWrapTabBar *>(bar);
    return wrap ? wrap->TabArea(index) : bar->tabRect(index);
}

QList<int> tabKinds(const TfEForm *f)
{
    QList<int> out;
    for (int i = 0; i < f->sPageControl2->count(); ++i)
        out << TfEForm::PageKind(f->sPageControl2->widget(i));
    return out;
}

// The entry names of a list, in its order.
QStringList names(const TfUnDict *frame)
{
    QStringList out;
    TClientDataSet *list = frame->cdsObjGetList;
    const int field = list->FieldByName(QStringLiteral("ObjName"))->Index();
    for (int row = 0; row < list->RecordCount(); ++row)
        out << list->ValueAt(row, field).toString();
    return out;
}

int exportItems(const TfUnDict *frame)
{
    int n = 0;
    if (QMenu *menu = frame->DBGridEh1->PopupMenu())
        for (QAction *a : menu->actions())
            n += a->text() == QStringLiteral("Экспорт в Excel");
    return n;
}

void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

class TestDictEForm : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<TestServer> m_server;
    TestServer::Probe *m_lists = nullptr, *m_rules = nullptr; // dsObjGetList, dsDDD
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<ScriptedUi> m_ui;
    std::unique_ptr<TMainForm> m_main;
    QList<int> m_ns; // "Альфа", "Бета"

    // The kind ("@ExtId") of every list read, in order.
    QList<int> listKinds() const
    {
        QList<int> out;
        for (const srv::Params &params : m_lists->params())
            out << srv::paramInt(params, u"@ExtId").value_or(0);
        return out;
    }

    // The main window on the first business, shown and active, as the user finds it.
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
        m_main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_main.get()));
        QCOMPARE(m_main->GetSelectedNS().toInt(), m_ns.at(0));
    }

    TEForm *open()
    {
        m_main->aDict->trigger();
        return DictionariesWindow();
    }

    static QMdiSubWindow *subOf(QWidget *w) { return qobject_cast<QMdiSubWindow *>(w->parentWidget()); }

    void chooseBusiness(int index)
    {
        m_main->cbNS->setCurrentIndex(index);
        Q_EMIT m_main->cbNS->activated(index);
    }

    // Another tool window of the main window, made the active one.
    QMdiSubWindow *otherWindow()
    {
        auto *w = new QWidget;
        w->setWindowTitle(QStringLiteral("Другое окно"));
        QMdiSubWindow *sub = m_main->MdiArea->addSubWindow(w);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->show();
        m_main->MdiArea->setActiveSubWindow(sub);
        return sub;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
    }

    void cleanupTestCase() { m_sandbox.reset(); }

    // Two businesses the user reaches, an affiliation and a counterparty in each, a shared
    // currency; the naming rules as a new business has them (nothing named, all hidden).
    void init()
    {
        QFile::remove(app::LogFileName());
        ui::RegDeleteKey(REG_ROOT_KEY); // the main window starts on the first business
        ResetApplicationTerminateForTests();
        m_server = std::make_unique<TestServer>();
        m_ns = {m_server->addBusiness(QStringLiteral("Альфа")), m_server->addBusiness(QStringLiteral("Бета"))};
        m_server->addUser(kLogin, kPassword, false, m_ns);
        m_server->addEntry(m_ns.at(0), QStringLiteral("Склад А"), 250);
        m_server->addEntry(m_ns.at(1), QStringLiteral("Склад Б"), 250);
        m_server->addEntry(m_ns.at(0), QStringLiteral("ООО Альфа"), 300);
        m_server->addEntry(m_ns.at(1), QStringLiteral("ООО Бета"), 300);
        m_server->addEntry(QVariant(), QStringLiteral("Рубль"), 1000);
        m_lists = &m_server->probe(QStringLiteral("dsObjGetList"));
        m_rules = &m_server->probe(QStringLiteral("dsDDD"));
        m_ui = std::make_unique<ScriptedUi>();
    }

    void cleanup()
    {
        m_main.reset();
        flushDeletes();
        QVERIFY(!DictionariesWindow());
        if (m_dm)
            m_dm->rsCA->Close();
        m_dm.reset();
        m_ui.reset();
        m_server.reset();
    }

    // The tabs follow the naming rules read when the window opens: fixed tabs first, then the
    // named visible counterparty parameters 1..10, then the file parameters 1..10; a rule that
    // is hidden, unnamed or missing gives no tab. The window opens on the first tab, whose
    // list alone is read.
    void tabs_data()
    {
        QTest::addColumn<QStringList>("rules"); // "ColName|ParamName|visible", "-ColName" deletes
        QTest::addColumn<QStringList>("extraTabs");
        QTest::addColumn<QList<int>>("extraKinds");
        QTest::newRow("nothing named") << QStringList() << QStringList() << QList<int>();
        QTest::newRow("named, hidden, unnamed, missing")
            << QStringList{"Adv_Str2|Проект|1", "Obj_Str10|Счета & договоры|1", "Obj_Str3|Регион|1",
                           "Obj_Str1|Скрытый|0", "Obj_Str2||1", "-Adv_Str1", "Adv_Str10|Склад|1"}
            << QStringList{"Регион", "Счета && договоры", "Проект", "Склад"} << QList<int>{13, 20, 22, 30};
    }
    void tabs()
    {
        QFETCH(QStringList, rules);
        QFETCH(QStringList, extraTabs);
        QFETCH(QList<int>, extraKinds);
        for (const QString &rule : std::as_const(rules)) {
            if (rule.startsWith(u'-')) {
                m_server->exec(QStringLiteral("DELETE FROM NameRules WHERE id_NS = ? AND ColName = ?"),
                               {m_ns.at(0), rule.mid(1)});
                continue;
            }
            const QStringList p = rule.split(u'|');
            m_server->exec(
                QStringLiteral("UPDATE NameRules SET ParamName = ?, isVisible = ? WHERE id_NS = ? AND ColName = ?"),
                {p.at(1), p.at(2).toInt(), m_ns.at(0), p.at(0)});
        }
        startClient();
        TEForm *form = open();
        QVERIFY(form);
        QVERIFY(m_ui->messages().isEmpty());
        QCOMPARE(form->windowTitle(), QStringLiteral("Справочники"));
        QMdiSubWindow *sub = subOf(form);
        QVERIFY(sub);
        QCOMPARE(sub->mdiArea(), m_main->MdiArea);
        QVERIFY(sub->isMaximized());

        TfEForm *f = form->fEForm1;
        QCOMPARE(f->KindSet, DICT_KINDS_DICTIONARIES);
        QCOMPARE(f->sPageControl2->tabPosition(), QTabWidget::West);
        QVERIFY(f->sPageControl2->tabBar()->isVisible());
        QCOMPARE(tabTexts(f), kFixedTabs + extraTabs);
        QCOMPARE(tabKinds(f), kFixedKinds + extraKinds);
        for (int i = 0; i < f->sPageControl2->count(); ++i) {
            // No caption turns a letter into a shortcut; a name's "&" shows as written.
            QVERIFY(QKeySequence::mnemonic(f->sPageControl2->tabText(i)).isEmpty());
            const QIcon icon = f->sPageControl2->tabIcon(i);
            if (i < kFixedImages.size())
                QCOMPARE(icon.cacheKey(), ImageAt(kFixedImages.at(i)).cacheKey());
            else
                QVERIFY(icon.isNull());
        }

        // On the first tab; its list alone was made and read.
        QCOMPARE(f->sPageControl2->currentIndex(), 0);
        TfUnDict *first = f->FindUnDictFrame(4);
        QVERIFY(first);
        QCOMPARE(first->objectName(), QStringLiteral("xFrame_4"));
        QCOMPARE(first->Tag(), 4);
        QCOMPARE(first->ExtID(), 250);
        QVERIFY(first->GridLayoutKey().endsWith(QStringLiteral("\\TEForm\\TfUnDicta250")));
        QCOMPARE(names(first), QStringList{"Склад А"});
        for (const int kind : kFixedKinds.mid(1) + extraKinds)
            QVERIFY(!f->FindUnDictFrame(kind));
        QCOMPARE(listKinds(), QList<int>{250});
    }

    // Asking for the open window again maximises it and brings it to the front; nothing is read.
    void askingAgain()
    {
        startClient();
        TEForm *form = open();
        QVERIFY(form);
        QMdiSubWindow *sub = subOf(form);
        sub->showNormal();
        QMdiSubWindow *other = otherWindow();
        QCOMPARE(m_main->MdiArea->activeSubWindow(), other);
        const int rulesReads = m_rules->count();
        const QList<int> kinds = listKinds();

        QCOMPARE(open(), form);
        QVERIFY(sub->isMaximized());
        QCOMPARE(m_main->MdiArea->activeSubWindow(), sub);
        QCOMPARE(m_main->MdiArea->subWindowList().size(), 2);
        QCOMPARE(m_rules->count(), rulesReads);
        QCOMPARE(listKinds(), kinds);
    }

    // Switching back and forth makes each tab's list once; a re-read keeps the frame, which is
    // found again by its kind.
    void framesMadeOnce()
    {
        startClient();
        TfEForm *f = open()->fEForm1;
        TfUnDict *affiliations = f->FindUnDictFrame(4);
        for (const int index : {1, 0, 1, 2, 0, 2, 1})
            f->sPageControl2->setCurrentIndex(index);
        TfUnDict *counterparties = f->FindUnDictFrame(3);
        TfUnDict *docTypes = f->FindUnDictFrame(5);
        QVERIFY(counterparties && docTypes);
        QCOMPARE(f->FindUnDictFrame(4), affiliations);
        QCOMPARE(f->sPageControl2->findChildren<TfUnDict *>().size(), 3);
        QCOMPARE(listKinds(), (QList<int>{250, 300, 100}));
        QCOMPARE(counterparties->parentWidget(), f->sPageControl2->widget(1));
        QCOMPARE(names(counterparties), QStringList{"ООО Альфа"});

        counterparties->aRefresh->trigger();
        QCOMPARE(listKinds().size(), 4);
        f->sPageControl2->setCurrentIndex(0);
        f->sPageControl2->setCurrentIndex(1);
        QCOMPARE(f->FindUnDictFrame(3), counterparties);
        QCOMPARE(counterparties->Tag(), 3);
        QCOMPARE(listKinds().size(), 4);
        QVERIFY(m_ui->messages().isEmpty());
    }

    // After a business change the open tab shows the new business's entries at once, before
    // the windows that follow the signal hear of it; another tab follows on its next opening.
    void businessChange()
    {
        startClient();
        TfEForm *f = open()->fEForm1;
        f->sPageControl2->setCurrentIndex(1);
        f->sPageControl2->setCurrentIndex(0);
        TfUnDict *affiliations = f->FindUnDictFrame(4);
        TfUnDict *counterparties = f->FindUnDictFrame(3);
        QCOMPARE(names(counterparties), QStringList{"ООО Альфа"});
        QStringList seenBySignal;
        connect(m_main.get(), &TMainForm::BusinessChanged, this, [&] { seenBySignal = names(affiliations); });

        chooseBusiness(1);
        QCOMPARE(seenBySignal, QStringList{"Склад Б"});
        QCOMPARE(names(affiliations), QStringList{"Склад Б"});
        QCOMPARE(names(counterparties), QStringList{"ООО Альфа"});
        f->sPageControl2->setCurrentIndex(1);
        QCOMPARE(f->FindUnDictFrame(3), counterparties);
        QCOMPARE(names(counterparties), QStringList{"ООО Бета"});
        // The tabs are those of the window's opening.
        QCOMPARE(tabTexts(f), kFixedTabs);
        QVERIFY(m_ui->messages().isEmpty());
    }

    // The main window adds its grid items to the lists made after the window was first
    // activated when the window is activated again.
    void gridMenusOnListsMadeLater()
    {
        startClient();
        TEForm *form = open();
        TfEForm *f = form->fEForm1;
        QTRY_COMPARE(form->property("Tag").toInt(), GRID_MENUS_TAG);
        QCOMPARE(exportItems(f->FindUnDictFrame(4)), 1);
        // A list made on a tab of the active window gets the items at once, once.
        f->sPageControl2->setCurrentIndex(1);
        TfUnDict *later = f->FindUnDictFrame(3);
        QCOMPARE(exportItems(later), 1);

        otherWindow();
        m_main->MdiArea->setActiveSubWindow(subOf(form));
        QTRY_COMPARE(exportItems(later), 1);
        QCOMPARE(exportItems(f->FindUnDictFrame(4)), 1);
        QCOMPARE(form->property("Tag").toInt(), GRID_MENUS_TAG);
    }

    // Closing frees the window, clears its reference and the status text its lists set
    // (while another tool window stays active, so only the window's own going clears it);
    // opening again builds everything anew.
    void closing()
    {
        startClient();
        QMdiSubWindow *other = otherWindow();
        TEForm *form = open();
        QCOMPARE(m_main->MdiArea->activeSubWindow(), subOf(form));
        const int rulesReads = m_rules->count();

        QVERIFY(subOf(form)->close());
        QVERIFY(!DictionariesWindow());
        // The text a list set; the window itself goes only now.
        SendMainFormMessage(QStringLiteral("Записей: 1"));
        QCOMPARE(m_main->StatusPanelText(2), QStringLiteral("Записей: 1"));
        flushDeletes();
        QCOMPARE(m_main->MdiArea->subWindowList(), QList<QMdiSubWindow *>{other});
        QCOMPARE(m_main->StatusPanelText(2), QString());

        TEForm *again = open();
        QVERIFY(again);
        QCOMPARE(DictionariesWindow(), again);
        QVERIFY(m_rules->count() > rulesReads);
        QCOMPARE(listKinds(), (QList<int>{250, 250}));
    }

    // A failure while the window is built shows nothing, leaves a line in "Error.log" and no
    // window; the next request builds it.
    void failureWhileBuilding_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("logged");
        QTest::newRow("naming rules refused") << "rules" << "Справочники не открыты: Правила именования недоступны";
        QTest::newRow("first list refused") << "lists" << "Справочники не открыты: Список справочника недоступен";
    }
    void failureWhileBuilding()
    {
        QFETCH(QString, what);
        QFETCH(QString, logged);
        startClient();
        if (what == u"rules")
            m_rules->refuse(kRulesRefused);
        else
            m_lists->refuse(kListRefused);

        QVERIFY(!open());
        flushDeletes();
        QVERIFY(m_ui->messages().isEmpty());
        QVERIFY(m_main->MdiArea->subWindowList().isEmpty());
        const QStringList lines = ClientSandbox::logLines();
        QVERIFY(!lines.isEmpty());
        QVERIFY2(lines.constFirst().endsWith(QStringLiteral(" - ") + logged), qPrintable(lines.constFirst()));

        m_rules->serve();
        m_lists->serve();
        TEForm *form = open();
        QVERIFY(form);
        QVERIFY(form->fEForm1->FindUnDictFrame(4));
        QCOMPARE(m_main->MdiArea->subWindowList().size(), 1);
    }

    // A tab the user opens whose list cannot be read: the application's handler shows why,
    // the tab stays without a list, and its next opening tries again.
    void tabChangeFailure()
    {
        startClient();
        TfEForm *f = open()->fEForm1;
        m_lists->refuse(kListRefused);
        f->sPageControl2->setCurrentIndex(1);
        QCOMPARE(m_ui->texts(), QStringList{"Список справочника недоступен"});
        QVERIFY(!f->FindUnDictFrame(3));

        m_lists->serve();
        f->sPageControl2->setCurrentIndex(0);
        f->sPageControl2->setCurrentIndex(1);
        QVERIFY(f->FindUnDictFrame(3));
        QCOMPARE(names(f->FindUnDictFrame(3)), QStringList{"ООО Альфа"});
        QCOMPARE(m_ui->messages().size(), 1);
    }

    // Every parameter named: the tabs outgrow a short window's edge and wrap into further
    // columns. Each tab lies whole inside the shown strip (no scroll arrows hide any), the
    // page keeps its room, and a click on the top and bottom tab of each column opens its page.
    void manyTabsWrap()
    {
        for (int n = 1; n <= 10; ++n)
            for (const QString &prefix : {QStringLiteral("Obj_Str"), QStringLiteral("Adv_Str")})
                m_server->exec(
                    QStringLiteral("UPDATE NameRules SET ParamName = ?, isVisible = 1 WHERE id_NS = ? AND ColName = ?"),
                    {QStringLiteral("Параметр ") + prefix + QString::number(n), m_ns.at(0), prefix + QString::number(n)});
        startClient();
        m_main->resize(900, 420);
        TfEForm *f = open()->fEForm1;
        QTabWidget *pages = f->sPageControl2;
        QCOMPARE(pages->count(), 26);
        QTabBar *bar = pages->tabBar();
        QVERIFY(QTest::qWaitForWindowExposed(bar));
        QVERIFY(bar->height() < 26 * 27); // the edge is too short for one column
        for (const QToolButton *arrow : bar->findChildren<QToolButton *>())
            QVERIFY(!arrow->isVisible());
        const QRect shown = bar->visibleRegion().boundingRect();
        QVERIFY(pages->rect().contains(bar->geometry()));
        QVERIFY(pages->currentWidget()->width() > pages->width() / 3);
        QSet<int> lefts;
        for (int i = 0; i < pages->count(); ++i) {
            const QRect area = tabArea(bar, i);
            QVERIFY2(shown.contains(area), qPrintable(QString::number(i)));
            lefts << area.left();
        }
        QVERIFY(lefts.size() > 1);
        // The top and bottom tab of every column (each click makes that tab's list).
        QList<int> clicked;
        for (int i = 0; i < pages->count(); ++i) {
            const QRect area = tabArea(bar, i);
            const bool top = i == 0 || tabArea(bar, i - 1).left() != area.left();
            const bool bottom = i + 1 == pages->count() || tabArea(bar, i + 1).left() != area.left();
            if (top || bottom)
                clicked.prepend(i);
        }
        QCOMPARE(clicked.size(), 2 * int(lefts.size()));
        for (const int i : std::as_const(clicked)) {
            QTest::mouseClick(bar, Qt::LeftButton, {}, tabArea(bar, i).center());
            QCOMPARE(pages->currentIndex(), i);
            QCOMPARE(TfEForm::PageKind(pages->currentWidget()), tabKinds(f).at(i));
        }
        QVERIFY(f->FindUnDictFrame(30));
        QVERIFY(m_ui->messages().isEmpty());
    }

    // A window of one tab shows no tab strip: the list fills it.
    void singleTab()
    {
        startClient();
        TEForm form;
        form.fEForm1->InitDictionaries(TSelectedObj{}, TDictKindSet(1) << 2);
        TfEForm *f = form.fEForm1;
        QCOMPARE(tabTexts(f), QStringList{"Валюта"});
        QVERIFY(f->sPageControl2->tabBar()->isHidden());
        QCOMPARE(names(f->FindUnDictFrame(2)), QStringList{"Рубль"});
    }

    // A record of a kind with a tab opens that tab with its list made and standing on the
    // record; kind 0 or a kind without a tab changes nothing.
    void showDictionaryRecord()
    {
        startClient();
        TfEForm *f = open()->fEForm1;
        const int other = m_server->addEntry(m_ns.at(0), QStringLiteral("ООО Вторая"), 300);
        TSelectedObj rec;
        rec.Kind = 3;
        rec.Id = other;
        QVERIFY(f->ShowDictionaryRecord(rec));
        QCOMPARE(f->sPageControl2->currentIndex(), 1);
        TfUnDict *counterparties = f->FindUnDictFrame(3);
        QVERIFY(counterparties);
        QCOMPARE(counterparties->GetCurrentId(), other);

        for (const quint8 kind : {quint8(0), quint8(9), quint8(15)}) {
            rec.Kind = kind;
            QVERIFY(!f->ShowDictionaryRecord(rec));
            QCOMPARE(f->sPageControl2->currentIndex(), 1);
        }
    }

    // The users and businesses windows: one tab each, its strip hidden and its list filling
    // the window, made and read once; no naming rules are read for the businesses; asking
    // again reads nothing. A record of kind 1 or 8 reads that list again.
    void adminWindows()
    {
        m_server->exec(QStringLiteral("UPDATE Users SET isAdmin = 1 WHERE USERNAME = ?"), {kLogin});
        TestServer::Probe &ns = m_server->probe(QStringLiteral("dsNS"));
        TestServer::Probe &users = m_server->probe(QStringLiteral("dsUsers"));
        startClient();
        const int rules = m_rules->count();
        const int nsReads = ns.count();

        ShowBusinessesWindow();
        TEForm *businesses = BusinessesWindow();
        QVERIFY(businesses);
        QCOMPARE(businesses->windowTitle(), QStringLiteral("Бизнесы"));
        QVERIFY(subOf(businesses)->isMaximized());
        TfEForm *b = businesses->fEForm1;
        QCOMPARE(tabKinds(b), QList<int>{1});
        QCOMPARE(tabTexts(b), QStringList{"Бизнес"});
        QVERIFY(b->sPageControl2->tabBar()->isHidden());
        QVERIFY(b->NSFrame);
        QVERIFY(!b->UsersFrame);
        QCOMPARE(b->NSFrame->parentWidget(), b->sPageControl2->widget(0));
        QCOMPARE(b->NSFrame->cdsNS->RecordCount(), 2);
        QCOMPARE(ns.count(), nsReads + 1);
        QCOMPARE(m_rules->count(), rules);
        QVERIFY(!b->FindUnDictFrame(1));

        ShowUsersWindow();
        TEForm *usersForm = UsersWindow();
        QVERIFY(usersForm);
        QVERIFY(usersForm != businesses);
        QCOMPARE(usersForm->windowTitle(), QStringLiteral("Пользователи"));
        TfEForm *u = usersForm->fEForm1;
        QCOMPARE(u->KindSet, DICT_KINDS_USERS);
        QCOMPARE(tabKinds(u), QList<int>{8});
        QCOMPARE(tabTexts(u), QStringList{"Пользователи"});
        QVERIFY(u->sPageControl2->tabBar()->isHidden());
        QVERIFY(u->UsersFrame);
        QVERIFY(!u->NSFrame);
        QCOMPARE(users.count(), 1);
        QCOMPARE(u->UsersFrame->cdsUsers->RecordCount(), 1);

        // Asking again brings the window back; nothing is read, nothing is made again.
        TfNS *nsFrame = b->NSFrame;
        ShowBusinessesWindow();
        QCOMPARE(BusinessesWindow(), businesses);
        QCOMPARE(m_main->MdiArea->activeSubWindow(), subOf(businesses));
        QCOMPARE(b->NSFrame, nsFrame);
        QCOMPARE(ns.count(), nsReads + 1);
        ShowUsersWindow();
        QCOMPARE(UsersWindow(), usersForm);
        QCOMPARE(users.count(), 1);
        QVERIFY(!DictionariesWindow());

        TSelectedObj rec;
        rec.Kind = 1;
        QVERIFY(b->ShowDictionaryRecord(rec));
        QCOMPARE(b->NSFrame, nsFrame);
        QCOMPARE(ns.count(), nsReads + 2);
        rec.Kind = 8;
        QVERIFY(u->ShowDictionaryRecord(rec));
        QCOMPARE(users.count(), 2);
        QVERIFY(!b->ShowDictionaryRecord(rec)); // no users tab in the businesses window
        QVERIFY(m_ui->messages().isEmpty());

        // Closing clears each reference on its own.
        businesses->close();
        flushDeletes();
        QVERIFY(!BusinessesWindow());
        QCOMPARE(UsersWindow(), usersForm);
        usersForm->close();
        flushDeletes();
        QVERIFY(!UsersWindow());
    }

    // A plain user's users list is refused: the window is not built, nothing is shown, the
    // reason is logged.
    void usersWindowRefused()
    {
        startClient();
        ShowUsersWindow();
        QVERIFY(!UsersWindow());
        QVERIFY(m_ui->messages().isEmpty());
        QVERIFY(m_main->MdiArea->subWindowList().isEmpty());
        QVERIFY(ClientSandbox::logLines().join(u'\n').contains(QStringLiteral("Пользователи не открыты")));
    }
};

QTEST_MAIN(TestDictEForm)
#include "tst_dict_eform.moc"
