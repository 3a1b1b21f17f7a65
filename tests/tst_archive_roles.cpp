// The roles of a counterparty read the same in every window that shows or uses them, against a
// real server on 127.0.0.1: users tick them on the entry card, where isBayer is "Продавец" and
// isSeller "Покупатель", and the search window's grid, tree, filter frames and cell condition,
// the dictionary list and the card all follow that one meaning.

#include "support/ClientSandbox.h"
#include "support/ScriptedUi.h"
#include "support/StandInMainWindow.h"
#include "support/TestServer.h"

#include "archive/frFLT.h"
#include "archive/uDataList.h"
#include "core/uDM.h"
#include "dictionaries/frUnDict.h"
#include "dictionaries/uObjProp.h"
#include "core/uImageList.h"

#include "dataset/TClientDataSet.h"
#include "grid/TDBGridEh.h"
#include "remote/TSocketConnection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace {

// The one user the server is given, with access to the single business; initTestCase logs the
// client in with this same pair.
const QString kLogin = QStringLiteral("nina");
const QString kPassword = QStringLiteral("пароль-21");
// Created with isBayer set and isSeller clear, so every data row checks whether the role under its
// caption is set for this counterparty.
const QString kSeller = QStringLiteral("ООО Вектор"); // ticked "Продавец" only
// The mirror of kSeller, with only isSeller set; the tree and frame rows expect it listed exactly
// when kSeller is not.
const QString kBuyer = QStringLiteral("ИП Клён");     // ticked "Покупатель" only
// Text a set role shows in cells, tree nodes and combo items; rows where `has` is false expect
// "Нет" in the grid and list cells instead.
const QString kYes = QStringLiteral("Да");

// A bare parent widget for the dictionary form in the "list" row; it lives on the stack of that
// branch only.
class TTestHost : public QWidget
{
    Q_OBJECT
public:
    TTestHost() { resize(700, 500); }
};

// Returns the ObjName of every record in row order, or an empty list for a closed dataset; an
// empty list fails the tree and frame checks whatever `has` is, since one of the two names must be
// present.
QStringList names(TClientDataSet *ds)
{
    QStringList out;
    if (!ds->Active())
        return out;
    const int field = ds->FieldByName(QStringLiteral("ObjName"))->Index();
    for (int row = 0; row < ds->RecordCount(); ++row)
        out << ds->ValueAt(row, field).toString();
    return out;
}

// Linear search by the whole title, so grid captions must include their "Роли|" prefix; returns
// the first match, or nullptr, which the callers' QVERIFY turns into a failure.
TColumnEh *columnTitled(TDBGridEh *grid, const QString &title)
{
    for (int i = 0; i < grid->Columns().Count(); ++i)
        if (grid->Columns().Items(i)->Title().Caption() == title)
            return grid->Columns().Items(i);
    return nullptr;
}

// Looks only at direct children and their column 0 text; a null node yields nullptr instead of
// crashing.
QTreeWidgetItem *childNamed(QTreeWidgetItem *node, const QString &text)
{
    for (int i = 0; node && i < node->childCount(); ++i)
        if (node->child(i)->text(0) == text)
            return node->child(i);
    return nullptr;
}

} // namespace

class TestArchiveRoles : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TDM> m_dm;
    std::unique_ptr<StandInMainWindow> m_main;
    // Receiver handed to ShowObjProp by the card row; as a member it outlives every card the test
    // opens.
    QObject m_notified;
    // m_ns is the one business every row and file belongs to; m_seller is kSeller's id, which the
    // card row opens.
    int m_ns = 0, m_seller = 0;
    // Point into the server's own probes; the tree and frame rows read the parameters of the
    // latest dsCAList and dsValList requests through them.
    TestServer::Probe *m_caReads = nullptr, *m_valReads = nullptr;

    // Every counterparty goes under ExtID 300, the same value the list and card rows pass when
    // opening forms; the bools are sent as 0 or 1, and the result of exec is kept as the new row's
    // id.
    int obj(const QString &name, bool isBayer, bool isSeller)
    {
        return m_server->exec(QStringLiteral("INSERT INTO Obj (ExtID, ObjName, id_NS, isBayer, isSeller, Deleted) "
                                             "VALUES (300, ?, ?, ?, ?, 0)"),
                              {name, m_ns, int(isBayer), int(isSeller)});
    }

private slots:
    void initTestCase()
    {
        // Qt test mode redirects standard locations, so the client's settings and caches stay out
        // of the real user's folders.
        QStandardPaths::setTestModeEnabled(true);
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
        m_server = std::make_unique<TestServer>();
        m_ns = m_server->addBusiness(QStringLiteral("Ромашка"));
        m_server->addUser(kLogin, kPassword, false, {m_ns});
        // One counterparty per role, so a filter on either role must pick exactly one of the two.
        m_seller = obj(kSeller, true, false);
        const int buyer = obj(kBuyer, false, true);
        // The seller on its documents, as the file card stores it.
        for (int i = 0; i < 3; ++i) {
            const int file = m_server->addFile(m_ns);
            m_server->exec(QStringLiteral("UPDATE Files SET id_Seller = ?, id_Bayer = ? WHERE id_File = ?"),
                           {m_seller, buyer, file});
        }
        // Both probes are taken before start(), so requests made by logIn and every later window
        // are recorded.
        m_caReads = &m_server->probe(QStringLiteral("dsCAList"));
        m_valReads = &m_server->probe(QStringLiteral("dsValList"));
        m_server->start();

        // The data module is created only after the server is running, because logIn needs its
        // port.
        m_dm = std::make_unique<TDM>();
        EnsureImageList();
        QVERIFY(ClientSandbox::logIn(*m_dm, m_server->port(), kLogin, kPassword));
        m_main = std::make_unique<StandInMainWindow>();
        m_main->ns = m_ns;
        m_dm->SetMainForm(m_main.get(), m_main.get());
    }

    void cleanupTestCase()
    {
        // The main form is detached before anything is destroyed, and the server and sandbox go
        // last, after the client objects that talk to them.
        m_dm->SetMainForm(nullptr, nullptr);
        m_dm->rsCA->Close();
        m_dm.reset();
        m_main.reset();
        m_server.reset();
        m_sandbox.reset();
    }

    // Every window that shows or uses a role, for the counterparty ticked "Продавец" only:
    // the caption, the field behind it, and whether the counterparty has that role.
    void oneMeaning_data()
    {
        // `where` picks the branch of oneMeaning, `caption` is what the user reads, `field` the
        // dataset field or request parameter behind it, and `has` whether kSeller holds that role.
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("has");
        const QString seller = QStringLiteral("Продавец"), buyer = QStringLiteral("Покупатель");
        const QString grid = QStringLiteral("grid"), tree = QStringLiteral("tree"), frame = QStringLiteral("frame"),
                      list = QStringLiteral("list"), card = QStringLiteral("card"), roles = QStringLiteral("Роли|");
        const QString bayerStr = QStringLiteral("isBayerStr"), sellerStr = QStringLiteral("isSellerStr");
        // The captions cross over: "Продавец" is backed by isBayerStr and "Покупатель" by
        // isSellerStr, so only the rows under "Продавец" expect kSeller to have the role.
        QTest::newRow("archive grid: Продавец") << grid << roles + seller << bayerStr << true;
        QTest::newRow("archive grid: Покупатель") << grid << roles + buyer << sellerStr << false;
        QTest::newRow("archive tree: Продавец ▸ Да") << tree << seller << bayerStr << true;
        QTest::newRow("archive tree: Покупатель ▸ Да") << tree << buyer << sellerStr << false;
        QTest::newRow("archive frame: Продавец = Да") << frame << seller << bayerStr << true;
        QTest::newRow("archive frame: Покупатель = Да") << frame << buyer << sellerStr << false;
        QTest::newRow("dictionary list: Продавец") << list << roles + seller << bayerStr << true;
        QTest::newRow("dictionary list: Покупатель") << list << roles + buyer << sellerStr << false;
        // The card binds to the raw boolean fields, not the display strings the other windows use.
        QTest::newRow("entry card: Продавец") << card << seller << QStringLiteral("isBayer") << true;
        QTest::newRow("entry card: Покупатель") << card << buyer << QStringLiteral("isSeller") << false;
    }
    void oneMeaning()
    {
        QFETCH(QString, where);
        QFETCH(QString, caption);
        QFETCH(QString, field);
        QFETCH(bool, has);
        ScriptedUi ui(ScriptedUi::Strict);
        const QString shown = has ? kYes : QStringLiteral("Нет");

        if (where == QLatin1String("grid")) {
            // The cell as the user reads it, and the condition a click on it makes.
            auto w = std::make_unique<TDataList>();
            w->BuildFilterTree();
            TColumnEh *column = columnTitled(w->dbgCA, caption);
            QVERIFY(column);
            QCOMPARE(column->FieldName(), field);
            // Moving the current record to kSeller makes CurrentRow() its row for the cell read
            // below.
            QVERIFY(w->cdsCAList->Locate(QStringLiteral("ObjName"), kSeller));
            QCOMPARE(w->dbgCA->CellText(w->dbgCA->CurrentRow(), column), shown);
            w->dbgCACellClick(column);
            // For the first row this is "Роли|Продавец: 'Да'"; for the second, "Роли|Покупатель:
            // 'Нет'".
            QCOMPARE(w->edFltFull->text(), caption + QStringLiteral(": '") + shown + QLatin1Char('\''));
        } else if (where == QLatin1String("tree")) {
            // caption ▸ Да: the parameter sent and the counterparties listed.
            auto w = std::make_unique<TDataList>();
            w->BuildFilterTree();
            QTreeWidgetItem *root = nullptr;
            // If two top-level nodes shared the caption, the last one would be used.
            for (int i = 0; i < w->fltTree->topLevelItemCount(); ++i)
                if (w->fltTree->topLevelItem(i)->text(0) == caption)
                    root = w->fltTree->topLevelItem(i);
            QVERIFY(root);
            // The expansion handler is called directly so the value nodes exist before childNamed
            // looks for "Да".
            w->fltTreeExpanding(root);
            QTreeWidgetItem *yes = childNamed(root, kYes);
            QVERIFY(yes);
            m_caReads->take();
            w->fltTree->setCurrentItem(yes);
            // The value goes out under '@' plus the field, e.g. "@isBayerStr" = "Да" for the first
            // tree row.
            const srv::Params sent = m_caReads->last();
            QCOMPARE(sent.value(QLatin1Char('@') + field), QVariant(kYes));
            QCOMPARE(w->TreeConditionText, caption + QStringLiteral(": Да"));
            // Under "Продавец ▸ Да" kSeller is listed and kBuyer is not; under "Покупатель ▸ Да"
            // it is the other way round, since kBuyer alone has isSeller set.
            QCOMPARE(names(w->cdsCAList).contains(kSeller), has);
            QCOMPARE(names(w->cdsCAList).contains(kBuyer), !has);
        } else if (where == QLatin1String("frame")) {
            auto w = std::make_unique<TDataList>();
            w->BuildFilterTree();
            // The caption must name exactly one entry in the filter list, or the double-click
            // below could act on the wrong one.
            const QList<QListWidgetItem *> items = w->lbFlt->findItems(caption, Qt::MatchExactly);
            QCOMPARE(items.size(), 1);
            w->lbFlt->setCurrentItem(items.first());
            m_valReads->take();
            w->lbFltDblClick();
            // The value list for the frame is asked for with the field as @FlDName, tying the
            // caption to its field.
            QCOMPARE(m_valReads->last().value(u"@FlDName"), QVariant(field));
            TfFlt *frame = w->pnFltControls->findChild<TfFlt *>();
            QVERIFY(frame);
            const int i = frame->cbVal->findText(kYes);
            QVERIFY(i >= 0);
            frame->cbVal->setCurrentIndex(i);
            // setCurrentIndex never emits activated, which Qt sends only on user interaction, so
            // it is emitted by hand to apply the filter.
            emit frame->cbVal->activated(i);
            QCOMPARE(m_caReads->last().value(QLatin1Char('@') + field), QVariant(kYes));
            QCOMPARE(names(w->cdsCAList).contains(kSeller), has);
            QCOMPARE(names(w->cdsCAList).contains(kBuyer), !has);
        } else if (where == QLatin1String("list")) {
            TTestHost host;
            // The form is parented to host; since f is declared after host, it is destroyed first.
            std::unique_ptr<TfUnDict> f(TfUnDict::CreateFor(&host, 300));
            TColumnEh *column = columnTitled(f->DBGridEh1, caption);
            QVERIFY(column);
            QCOMPARE(column->FieldName(), field);
            QVERIFY(f->cdsObjGetList->Locate(QStringLiteral("ObjName"), kSeller));
            QCOMPARE(f->DBGridEh1->CellText(f->DBGridEh1->CurrentRow(), column), shown);
        } else {
            std::unique_ptr<TObjProp> card(ShowObjProp(m_seller, 300, &m_notified, false));
            QVERIFY(card);
            QCheckBox *box = nullptr;
            // Both boxes are checked by their text, so the test does not depend on which box
            // carries which caption.
            for (QCheckBox *b : {card->DBCheckBox1, card->DBCheckBox2})
                if (b->text() == caption)
                    box = b;
            QVERIFY(box);
            QCOMPARE(box->isChecked(), has);
            // The stored field must agree with the box, so the caption and the data behind it
            // share one meaning.
            QCOMPARE(card->cdsObjProp->FieldByName(field)->AsBoolean(), has);
        }
    }
};

QTEST_MAIN(TestArchiveRoles)
#include "tst_archive_roles.moc"
