// The dictionary picker against a real server on 127.0.0.1: OK follows the list's view, a
// double click on a row confirms, cancelling keeps the caller's entry, the exclusion list of
// a file card's kinds of activity, the counterparty picker's look, and its placement. The
// picker's modal loop is answered by the scripted answerer, which drives the real window.

#include "support/ClientSandbox.h"
#include "support/ScriptedUi.h"
#include "support/StandInMainWindow.h"
#include "support/TestServer.h"

#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "dictionaries/frUnDict.h"
#include "dictionaries/uObjProp.h"
#include "dictionaries/uUnSelector.h"
#include "core/uImageList.h"

#include "dataset/TClientDataSet.h"
#include "grid/TDBGridEh.h"
#include "remote/TSocketConnection.h"
#include "ui/Registry.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

const QString kLogin = QStringLiteral("anna");
const QString kPassword = QStringLiteral("пароль-1");

// Dictionary kinds as the file card asks for them.
constexpr quint8 kCounterparties = 3, kWorkTypes = 6, kStates = 7;

TUnSelector *picker(QDialog *d)
{
    return qobject_cast<TUnSelector *>(d);
}

// The ids the picker's list shows, in order.
QList<int> listedIds(const TUnSelector *d)
{
    const TClientDataSet *ds = d->fUnDict1->cdsObjGetList;
    QList<int> ids;
    const int idField = ds->FieldByName(QStringLiteral("id_Obj"))->Index();
    for (int row = 0; row < ds->RecordCount(); ++row)
        ids << ds->ValueAt(row, idField).toInt();
    return ids;
}

} // namespace

class TestDictUnSelector : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<StandInMainWindow> m_main;
    int m_ns = 0;
    // Kinds of activity in the list's order (by name), and two counterparties.
    QList<int> m_work;
    QStringList m_workNames;
    QList<int> m_ca;

    // Runs the picker with a strict answerer: script drives the window and answers.
    static bool pick(TSelectedObj &sel, const ExclList &excl, const std::function<int(TUnSelector *)> &script)
    {
        ScriptedUi ui(ScriptedUi::Strict);
        ui.onDialog(QStringLiteral("TUnSelector"), [&](QDialog *d) { return script(picker(d)); });
        const bool result = SelectDictItem(sel, excl);
        if (ui.dialogs() != QStringList{QStringLiteral("TUnSelector")})
            QTest::qFail(qPrintable(QStringLiteral("picker not shown once: ") + ui.dialogs().join(u", ")), __FILE__,
                         __LINE__);
        return result;
    }

    static TSelectedObj selection(quint8 kind, const QVariant &id, const QString &name = QString())
    {
        TSelectedObj sel;
        sel.Kind = kind;
        sel.Id = id;
        sel.Name = name;
        return sel;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_server = std::make_unique<TestServer>();
        m_ns = m_server->addBusiness(QStringLiteral("Ромашка"));
        m_server->addUser(kLogin, kPassword, false, {m_ns});
        m_workNames = {QStringLiteral("Аудит"),     QStringLiteral("Бухучет"), QStringLiteral("Консалтинг"),
                       QStringLiteral("Логистика"), QStringLiteral("Право"),   QStringLiteral("Снабжение")};
        // Added out of their order, so that the list's order is the name's.
        for (int i : {3, 0, 5, 1, 4, 2})
            m_server->addEntry(m_ns, m_workNames.at(i), 200);
        m_ca << m_server->addEntry(m_ns, QStringLiteral("ООО Центр")) << m_server->addEntry(m_ns, QStringLiteral("Ясень"));
        m_server->start();

        m_dm = std::make_unique<TDM>();
        EnsureImageList();
        QVERIFY(ClientSandbox::logIn(*m_dm, m_server->port(), kLogin, kPassword));
        m_main = std::make_unique<StandInMainWindow>();
        m_main->ns = m_ns;
        m_dm->SetMainForm(m_main.get(), m_main.get());

        // The kinds' ids in the list's order, as the server gives them.
        TSelectedObj sel = selection(kWorkTypes, QVariant());
        pick(sel, {}, [&](TUnSelector *d) {
            m_work = listedIds(d);
            return int(ui::mrCancel);
        });
        QCOMPARE(m_work.size(), 6);
    }

    void cleanupTestCase()
    {
        m_dm->SetMainForm(nullptr, nullptr);
        m_dm->rsCA->Close();
        m_dm.reset();
        m_main.reset();
        m_server.reset();
        m_sandbox.reset();
    }

    // OK is enabled exactly while the list's view shows a row.
    void okFollowsFilter()
    {
        const QList<QPair<QString, bool>> steps{
            {QString(), true},           {QStringLiteral("ЖЖЖ"), false}, {QStringLiteral("  "), true},
            {QStringLiteral("ауд"), true}, {QStringLiteral("ЖЖЖ"), false}, {QString(), true},
        };
        QList<bool> atStart, seen;
        TSelectedObj sel = selection(kWorkTypes, QVariant());
        pick(sel, {}, [&](TUnSelector *d) {
            atStart << d->btnOk->isEnabled();
            for (const auto &step : steps) {
                d->fUnDict1->FilterEdit->setText(step.first);
                seen << d->btnOk->isEnabled();
            }
            return int(ui::mrCancel);
        });
        QCOMPARE(atStart, QList<bool>{true});
        QList<bool> expected;
        for (const auto &step : steps)
            expected << step.second;
        QCOMPARE(seen, expected);

        // An empty dictionary: nothing to choose from the start.
        TSelectedObj none = selection(kStates, QVariant());
        pick(none, {}, [&](TUnSelector *d) {
            atStart << d->btnOk->isEnabled();
            return int(ui::mrCancel);
        });
        QCOMPARE(atStart, (QList<bool>{true, false}));
    }

    // A double click on a row confirms that row; on the titles, or with nothing listed,
    // nothing happens.
    void doubleClick_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("where"); // "row", "title", "direct"
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("row") << int(kWorkTypes) << "row" << true;
        QTest::newRow("title row") << int(kWorkTypes) << "title" << false;
        QTest::newRow("empty list, rows area") << int(kStates) << "row" << false;
        QTest::newRow("empty list, handler") << int(kStates) << "direct" << false;
    }
    void doubleClick()
    {
        QFETCH(int, kind);
        QFETCH(QString, where);
        QFETCH(bool, confirmed);
        TSelectedObj sel = selection(quint8(kind), 77, QStringLiteral("прежнее"));
        bool closedByClick = false;
        const bool result = pick(sel, {}, [&](TUnSelector *d) {
            TDBGridEh *grid = d->fUnDict1->DBGridEh1;
            TColumnEh *name = grid->Columns().FindColumnByName(QStringLiteral("ObjName"));
            if (where == QLatin1String("row")) {
                const int row = grid->model()->rowCount() > 1 ? 1 : 0;
                QRect cell = grid->CellRect(row, name);
                if (cell.isEmpty()) // nothing listed: below the titles all the same
                    cell = QRect(QPoint(20, 10), QSize(10, 10));
                // As the mouse does it: a click, then the double click.
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
                QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
            } else if (where == QLatin1String("title")) {
                QWidget *titles = grid->horizontalHeader()->viewport();
                QTest::mouseClick(titles, Qt::LeftButton, {}, grid->TitleRect(name).center());
                QTest::mouseDClick(titles, Qt::LeftButton, {}, grid->TitleRect(name).center());
            } else {
                d->fGrp1OrgTreeViewDblClick();
            }
            closedByClick = !d->isVisible();
            return closedByClick ? ScriptedUi::FromDialog : int(ui::mrCancel);
        });
        QCOMPARE(closedByClick, confirmed);
        QCOMPARE(result, confirmed);
        if (confirmed) {
            QCOMPARE(sel.Id, QVariant(m_work.at(1)));
            QCOMPARE(sel.Name, m_workNames.at(1));
        } else {
            QCOMPARE(sel.Id, QVariant(77));
            QCOMPARE(sel.Name, QStringLiteral("прежнее"));
        }
    }

    // Every way out but OK leaves the caller's entry as it was; OK gives the current row.
    void endings_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("result");
        QTest::newRow("Отмена") << "cancel" << false;
        QTest::newRow("Esc") << "esc" << false;
        QTest::newRow("close box") << "close" << false;
        QTest::newRow("OK") << "ok" << true;
        QTest::newRow("Enter") << "enter" << true;
    }
    void endings()
    {
        QFETCH(QString, how);
        QFETCH(bool, result);
        TSelectedObj sel = selection(kWorkTypes, m_work.at(4), QStringLiteral("прежнее"));
        const bool got = pick(sel, {}, [&](TUnSelector *d) {
            d->fUnDict1->LocateObj(m_work.at(2)); // the user moved before leaving
            if (how == QLatin1String("cancel"))
                d->btnCancel->click();
            else if (how == QLatin1String("esc"))
                QTest::keyClick(d, Qt::Key_Escape);
            else if (how == QLatin1String("close"))
                d->close();
            else if (how == QLatin1String("ok"))
                d->btnOk->click();
            else
                QTest::keyClick(d->fUnDict1->DBGridEh1, Qt::Key_Return);
            return ScriptedUi::FromDialog;
        });
        QCOMPARE(got, result);
        QCOMPARE(sel.Id, QVariant(result ? m_work.at(2) : m_work.at(4)));
        QCOMPARE(sel.Name, result ? m_workNames.at(2) : QStringLiteral("прежнее"));
    }

    // A file card's five kinds of activity: the other slots' kinds are not offered, an empty
    // slot excludes nothing, and the list stands on the slot's own kind. Without a list the
    // picker stands on its first row whatever the caller holds.
    void exclusion_data()
    {
        QTest::addColumn<int>("selIndex");          // -1: the slot is empty (0)
        QTest::addColumn<QList<int>>("exclIndexes"); // -1: an empty slot (0)
        QTest::addColumn<QList<int>>("offered");
        QTest::addColumn<int>("current");
        QTest::newRow("five slots, one empty") << 2 << QList<int>{0, 2, -1, 3, 5} << QList<int>{1, 2, 4} << 2;
        QTest::newRow("chosen slot empty") << -1 << QList<int>{0, -1, 1, 3, 5} << QList<int>{2, 4} << 2;
        QTest::newRow("one id") << 5 << QList<int>{4} << QList<int>{0, 1, 2, 3, 5} << 5;
        QTest::newRow("no list: first row") << 3 << QList<int>{} << QList<int>{0, 1, 2, 3, 4, 5} << 0;
    }
    void exclusion()
    {
        QFETCH(int, selIndex);
        QFETCH(QList<int>, exclIndexes);
        QFETCH(QList<int>, offered);
        QFETCH(int, current);
        ExclList excl;
        for (int i : exclIndexes)
            excl << (i < 0 ? 0 : m_work.at(i));
        QList<int> expected;
        for (int i : offered)
            expected << m_work.at(i);
        TSelectedObj sel = selection(kWorkTypes, selIndex < 0 ? 0 : m_work.at(selIndex));
        QList<int> listed;
        const bool result = pick(sel, excl, [&](TUnSelector *d) {
            listed = listedIds(d);
            d->btnOk->click();
            return ScriptedUi::FromDialog;
        });
        QCOMPARE(listed, expected);
        QVERIFY(result);
        QCOMPARE(sel.Id, QVariant(m_work.at(current)));
        QCOMPARE(sel.Name, m_workNames.at(current));
    }

    // The exclusion holds after every re-read: an entry added from the picker's tool bar
    // (its card's save re-reads the list) and the refresh button bring no excluded kind back.
    void exclusionAfterReRead()
    {
        const ExclList excl{m_work.at(1), m_work.at(0), m_work.at(3)};
        TSelectedObj sel = selection(kWorkTypes, m_work.at(0));
        QList<int> afterAdd, afterRefresh;
        int current = -1;
        const bool result = pick(sel, excl, [&](TUnSelector *d) {
            TfUnDict *f = d->fUnDict1;
            f->aNewObj->trigger();
            QList<TObjProp *> cards;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *card = qobject_cast<TObjProp *>(w))
                    cards << card;
            if (cards.size() != 1)
                return int(ui::mrCancel);
            ClientSandbox::typeText(cards.first()->DBEdit1, QStringLiteral("Маркетинг"));
            ClientSandbox::typeText(cards.first()->DBEdit2, QStringLiteral("Марк"));
            cards.first()->btnOk->click();
            QCoreApplication::sendPostedEvents(f);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            afterAdd = listedIds(d);
            current = f->GetCurrentId();
            f->aRefresh->trigger();
            afterRefresh = listedIds(d);
            d->btnOk->click();
            return ScriptedUi::FromDialog;
        });
        const int added =
            m_server->value(QStringLiteral("SELECT id_Obj FROM Obj WHERE ObjName = 'Маркетинг' AND ExtID = 200")).toInt();
        QVERIFY(added > 0);
        QCOMPARE(afterAdd.size(), 5);
        QVERIFY(afterAdd.contains(added));
        QVERIFY(afterAdd.contains(m_work.at(0))); // the slot's own kind stays offered
        QVERIFY(!afterAdd.contains(m_work.at(1)));
        QVERIFY(!afterAdd.contains(m_work.at(3)));
        QCOMPARE(afterRefresh, afterAdd);
        QCOMPARE(current, added);
        QVERIFY(result);
        QCOMPARE(sel.Id, QVariant(added));
        m_server->exec(QStringLiteral("DELETE FROM Obj WHERE id_Obj = ?"), {added});
    }

    // The counterparty picker: every column, no details, a compact tool bar; the window as
    // designed, above the active window.
    void counterpartyPicker()
    {
        QWidget owner;
        owner.show();
        owner.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&owner));

        QStringList hiddenColumns, badButtons;
        bool details = true, handle = true, timer = true, iconsOnly = false;
        int barHeight = 0, columns = 0;
        QList<int> listed;
        QWidget *parent = nullptr;
        QString title, name, okText, cancelText;
        bool okDefault = false;
        // The slot's own id as exclusion list: the list moves to it while the frame still
        // shows its details, which must not leave the details' timer running.
        TSelectedObj sel = selection(kCounterparties, m_ca.at(1));
        pick(sel, {m_ca.at(1)}, [&](TUnSelector *d) {
            TfUnDict *f = d->fUnDict1;
            parent = d->parentWidget();
            title = d->windowTitle();
            name = d->objectName();
            okText = d->btnOk->text();
            okDefault = d->btnOk->isDefault();
            cancelText = d->btnCancel->text();
            listed = listedIds(d);
            const TDBGridEhColumns &cols = f->DBGridEh1->Columns();
            for (int i = 0; i < cols.Count(); ++i)
                if (!cols[i]->Visible())
                    hiddenColumns << cols[i]->FieldName();
            columns = cols.Count();
            details = f->sPanel1->isVisible() || !f->sPanel1->isHidden();
            handle = false;
            for (int i = 0; i < f->sSplitter1->count(); ++i)
                handle = handle || (i > 0 && f->sSplitter1->handle(i)->isVisible());
            timer = f->Timer1->isActive();
            iconsOnly = f->ToolBar1->toolButtonStyle() == Qt::ToolButtonIconOnly;
            barHeight = f->ToolBar1->height();
            for (QAction *a : f->ToolBar1->actions()) {
                auto *b = qobject_cast<QToolButton *>(f->ToolBar1->widgetForAction(a));
                if (b && b->isVisible() && (b->height() != 22 || b->toolButtonStyle() != Qt::ToolButtonIconOnly))
                    badButtons << a->text();
            }
            return int(ui::mrCancel);
        });
        QCOMPARE(listed, m_ca);
        QCOMPARE(columns, 9);
        QCOMPARE(hiddenColumns, QStringList());
        QVERIFY(!details);
        QVERIFY(!handle);
        QVERIFY(!timer);
        QVERIFY(iconsOnly);
        QCOMPARE(barHeight, 28);
        QCOMPARE(badButtons, QStringList());
        QCOMPARE(parent, &owner);
        QCOMPARE(name, QStringLiteral("UnSelector"));
        QCOMPARE(title, ui::ApplicationTitle());
        QCOMPARE(okText, QStringLiteral("OK"));
        QVERIFY(okDefault);
        QCOMPARE(cancelText, QStringLiteral("Отмена"));
    }

    // Stored under ...\UnSelector when the window goes, restored when it shows again.
    void placement()
    {
        const QString key = regkey::UnSelector();
        QVERIFY(key.endsWith(QStringLiteral("\\UnSelector")));
        ui::RegDeleteKey(key);
        QSize first, second;
        TSelectedObj sel = selection(kWorkTypes, QVariant());
        pick(sel, {}, [&](TUnSelector *d) {
            first = d->size();
            d->resize(700, 450);
            return int(ui::mrCancel);
        });
        QCOMPARE(first, QSize(636, 407));
        QCOMPARE(ui::RegRead(key, QStringLiteral("Width")).toInt(), 700);
        QCOMPARE(ui::RegRead(key, QStringLiteral("Height")).toInt(), 450);
        QCOMPARE(ui::RegRead(key, QStringLiteral("WindowState")).toInt(), 0);
        pick(sel, {}, [&](TUnSelector *d) {
            second = d->size();
            return int(ui::mrCancel);
        });
        QCOMPARE(second, QSize(700, 450));
    }

    // A list that cannot be read: the error reaches the caller, no window shows or stays.
    void readError()
    {
        const QString key = regkey::UnSelector();
        ui::RegDeleteKey(key);
        TSelectedObj sel = selection(9, 5, QStringLiteral("прежнее")); // a kind with no dictionary
        ScriptedUi ui(ScriptedUi::Lenient);
        bool thrown = false;
        try {
            SelectDictItem(sel, {});
        } catch (const Exception &) {
            thrown = true;
        }
        QVERIFY(thrown);
        QVERIFY(ui.dialogs().isEmpty());
        QVERIFY(ui.messages().isEmpty());
        const QWidgetList tops = QApplication::topLevelWidgets();
        QVERIFY(std::none_of(tops.begin(), tops.end(), [](QWidget *w) { return qobject_cast<TUnSelector *>(w); }));
        QCOMPARE(sel.Id, QVariant(5));
        QCOMPARE(sel.Name, QStringLiteral("прежнее"));
        QVERIFY(!ui::RegKeyExists(key)); // a window never shown stores no placement
    }
};

QTEST_MAIN(TestDictUnSelector)
#include "tst_dict_unselector.moc"
