// The shared routines: placement, splitters and plain-grid layouts in the registry, click-to-sort,
// re-opening a list on the same record, copying records, number and text routines.

#include "core/AppPaths.h"
#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "dataset_fixture.h"

#include "base/Exception.h"
#include "grid/TDBGrid.h"
#include "ui/Registry.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSplitter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Windows that hold frames: the keys of a frame's layout are named after them. Stand-ins
// of the real windows, in a namespace of their own (keys drop the namespace).
namespace standin {

// Tests the shared routines in foMyFunc against widgets, datasets and a settings file of their
// own: registry key names, form placement, splitter positions, grid layouts with sorting by
// clicking a column title, refreshing and copying datasets, and number, text and folder helpers.
// initTestCase points the program folder and the registry into a temporary folder. init deletes
// the root key before each test, so no value written by one test reaches the next. The standin
// widgets supply the class names that the key builders and GetOwnerForm see. ListFixture backs a
// TClientDataSet with a FakeRemoteServer whose answer reads the fixture's rows each time it is
// called, so changing rows between opens makes the server's list change.
class TDataList : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// Holds the frames in the UnDict, NS and Users cases of registryKeys. Its object name, EForm_1, is
// what the NS and Users keys use.
class TEForm : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
};

} // namespace standin

namespace {

// Shares its prefix with the keys checked in registryKeys. init's deletion of REG_ROOT_KEY clears
// it between tests.
const QString kKey = QStringLiteral("\\SOFTWARE\\Norvent\\Vorlix2\\TTest");

// A client dataset over a fake provider whose rows (id, name) the test changes between opens.
struct ListFixture
{
    FakeRemoteServer server;
    TClientDataSet ds;
    // The rows the server sends on its next answer. setIds replaces all of them.
    QList<QPair<int, QString>> rows;

    ListFixture()
    {
        ds.SetRemoteServer(&server);
        ds.SetProviderName(QStringLiteral("dsList"));
        // The lambda reads rows at the moment it is called, so rows changed after construction are
        // what the next Open or refresh receives. Each row sends the id and then the name,
        // matching the two field definitions.
        server.answer = [this](wire::ProviderSink &s) {
            s.fields({{"id", wire::FieldType::Integer, 0}, {"name", wire::FieldType::String, 50}});
            for (const auto &r : rows) {
                s.beginRow();
                s.intValue(r.first);
                s.textValue(r.second.toUtf8());
                s.endRow();
            }
        };
    }
    // Names each row n<id>, so the name always follows the id; for example 3 becomes n3.
    void setIds(const QList<int> &ids)
    {
        rows.clear();
        for (int id : ids)
            rows.append({id, QStringLiteral("n%1").arg(id)});
    }
};

// Turns a text such as "1,3,4" into integers. Because of SkipEmptyParts an empty text gives an
// empty list, and the emptied-list case of refreshDataSet needs that.
QList<int> ids(const QString &text)
{
    QList<int> out;
    for (const QString &s : text.split(u',', Qt::SkipEmptyParts))
        out << s.toInt();
    return out;
}

} // namespace

class TestMyFunc : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void registryKeys();
    void ownerForm();

    void placementSavedWhileMaximized();
    void placementOfMdiChild();
    void placementErrors();

    void splitterRoundTrip_data();
    void splitterRoundTrip();
    void splitterLoadedBeforeShown();

    void sortByColumn();
    void gridLayoutRoundTrip();
    void gridLayoutTwoIndexDefs();
    void gridTitleClickAndCurrentRow();

    void refreshDataSet_data();
    void refreshDataSet();

    void copyDataSet();
    void copyFieldValues();

    void weekStart_data();
    void weekStart();
    void strToFloatSafe_data();
    void strToFloatSafe();
    void clipboardFloat_data();
    void clipboardFloat();
    void replaceAll_data();
    void replaceAll();
    void changeLines();
    void fileTimeAndIcon();
    void tmpDir();
    void controlTree();

private:
    // Holds the program folder and the registry file for the whole run; tmpDir also creates the
    // folder dl inside it.
    QTemporaryDir m_dir;
};

void TestMyFunc::initTestCase()
{
    // Test mode sends QStandardPaths locations to test folders, so the user's own files are
    // neither read nor written.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    // The program folder and the registry file are redirected before any test reads or writes
    // them.
    app::SetProgramDirForTests(m_dir.path());
    ui::SetRegistryFileForTests(m_dir.filePath(QStringLiteral("registry.ini")));
}

void TestMyFunc::init()
{
    // Everything an earlier test wrote is gone, so a value a test has not written reads as absent.
    ui::RegDeleteKey(REG_ROOT_KEY);
}

// ---- registry layout and forms ----------------------------------------------------------

void TestMyFunc::registryKeys()
{
    const QString root = QStringLiteral("\\SOFTWARE\\Norvent\\Vorlix2\\");
    QCOMPARE(regkey::MainForm(), root + "TMainForm");
    // Exact key strings are compared, so changing a key builder changes where values saved earlier
    // are looked for.
    QCOMPARE(regkey::FileProp(), root + "3TFileProp");
    QCOMPARE(regkey::ObjProp(300), root + "TObjProp300");
    // A negative number is appended as it is, with its sign.
    QCOMPARE(regkey::ObjProp(-666), root + "TObjProp-666");
    QCOMPARE(regkey::DataListGrid(), root + "TDataListdbgCA");
    QCOMPARE(regkey::DataListSplitter("spCond"), root + "TDataListspCond");

    // Frame keys follow the holding window: its class, or its component name for the
    // businesses and users frames.
    standin::TDataList list;
    // The frame sits two levels below the window, yet the key names the window's class.
    QWidget *frame = new QWidget(new QWidget(&list));
    QCOMPARE(regkey::FilesGrid(frame), root + "TDataList\\TfFiles");
    standin::TEForm eform;
    eform.setObjectName("EForm_1");
    QWidget *dict = new QWidget(&eform);
    // The number passed in goes at the end of the grid key.
    QCOMPARE(regkey::UnDictGrid(dict, 300), root + "TEForm\\TfUnDicta300");
    QCOMPARE(regkey::UnDictSplitter(dict), root + "TEForm\\TfUnDictsSplitter1");
    QCOMPARE(regkey::NSGrid(dict), root + "EForm_1\\TfNS");
    QCOMPARE(regkey::UsersGrid(dict), root + "EForm_1\\TfUsers");
}

void TestMyFunc::ownerForm()
{
    QCOMPARE(GetOwnerForm(nullptr), nullptr);
    QObject plain;
    QCOMPARE(GetOwnerForm(&plain), nullptr); // the chain ends without a form

    // A window held by an MDI child is the form, not the child window around it.
    QMdiArea area;
    auto *form = new standin::TDataList;
    QMdiSubWindow *sub = area.addSubWindow(form);
    auto *frame = new QWidget(form);
    auto *inner = new QLabel(frame);
    QCOMPARE(GetOwnerForm(inner), form);
    QCOMPARE(GetOwnerForm(form), form);
    QCOMPARE(GetOwnerForm(sub), static_cast<QWidget *>(&area)); // the area is a top-level widget here
    // The class name comes back without the standin namespace.
    QCOMPARE(ComponentClassName(form), QString("TDataList"));
}

// ---- placement --------------------------------------------------------------------------

void TestMyFunc::placementSavedWhileMaximized()
{
    QWidget w;
    w.move(40, 50);
    w.resize(300, 200);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // A normal window stores the state number 0 and a maximized one stores 2.
    SaveFormPlacement(&w, kKey);
    QCOMPARE(ui::RegRead(kKey, "WindowState"), QVariant(0));
    QCOMPARE(ui::RegRead(kKey, "Left"), QVariant(40));
    QCOMPARE(ui::RegRead(kKey, "Top"), QVariant(50));

    w.showMaximized();
    QTRY_VERIFY(w.isMaximized());
    SaveFormPlacement(&w, kKey);
    QCOMPARE(ui::RegRead(kKey, "WindowState"), QVariant(2));
    // The normal bounds of the earlier save stay.
    QCOMPARE(ui::RegRead(kKey, "Left"), QVariant(40));
    QCOMPARE(ui::RegRead(kKey, "Top"), QVariant(50));
    QCOMPARE(ui::RegRead(kKey, "Width"), QVariant(300));
    QCOMPARE(ui::RegRead(kKey, "Height"), QVariant(200));

    // Loading restores those bounds, then maximizes; restoring gives them back.
    QWidget again;
    again.move(5, 5);
    again.resize(100, 100);
    // Loading happens before show. The stored bounds are applied, and the maximized state takes
    // effect once the window is shown.
    LoadFormPlacement(&again, kKey);
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QTRY_VERIFY(again.isMaximized());
    again.showNormal();
    QTRY_VERIFY(!again.isMaximized());
    QTRY_COMPARE(again.pos(), QPoint(40, 50));
    QTRY_COMPARE(again.size(), QSize(300, 200));

    // Loading onto a window that is maximized now puts it back on its bounds first.
    SaveFormPlacement(&again, kKey); // normal: 40,50 300x200
    QWidget maxed;
    maxed.showMaximized();
    QTRY_VERIFY(maxed.isMaximized());
    LoadFormPlacement(&maxed, kKey);
    QTRY_VERIFY(!maxed.isMaximized());
    // Only the size is checked here, against the 300x200 written by the save just above.
    QTRY_COMPARE(maxed.size(), QSize(300, 200));
}

void TestMyFunc::placementOfMdiChild()
{
    QMdiArea area;
    area.resize(800, 600);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    auto *form = new standin::TDataList;
    QMdiSubWindow *sub = area.addSubWindow(form);
    sub->setGeometry(30, 20, 400, 250);
    sub->show();
    // The inner form is passed in, but the stored bounds are those of the QMdiSubWindow around it,
    // in the area's coordinates.
    SaveFormPlacement(form, kKey);
    QCOMPARE(ui::RegRead(kKey, "Left"), QVariant(30));
    QCOMPARE(ui::RegRead(kKey, "Top"), QVariant(20));
    QCOMPARE(ui::RegRead(kKey, "Width"), QVariant(400));

    sub->setGeometry(0, 0, 200, 100);
    // Loading restores the geometry of the subwindow, not that of the inner form.
    LoadFormPlacement(form, kKey);
    QCOMPARE(sub->geometry(), QRect(30, 20, 400, 250));
}

void TestMyFunc::placementErrors()
{
    // No key: nothing changes.
    QWidget w;
    w.move(7, 8);
    w.resize(120, 90);
    LoadFormPlacement(&w, kKey + "Missing");
    QCOMPARE(w.pos(), QPoint(7, 8));
    QCOMPARE(w.size(), QSize(120, 90));

    // Only some values: those are applied.
    ui::RegWrite(kKey, "Width", 333);
    // Only Width exists, so the height stays 90 and the position is unchanged.
    LoadFormPlacement(&w, kKey);
    QCOMPARE(w.size(), QSize(333, 90));

    // A value of another type is an error for the caller.
    ui::RegWrite(kKey, "Top", QStringLiteral("abc"));
    // A Top value that holds text makes LoadFormPlacement throw an Exception instead of skipping
    // the value.
    QVERIFY_THROWS_EXCEPTION(Exception, LoadFormPlacement(&w, kKey));
}

// ---- splitters --------------------------------------------------------------------------

void TestMyFunc::splitterRoundTrip_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("align");
    QTest::addColumn<int>("pane");     // index of the pane that is stored, -1 none
    // Without any alignment set, a vertical splitter behaves as top-aligned and the first pane is
    // stored.
    QTest::addRow("default vertical is top") << int(Qt::Vertical) << -1 << 0;
    QTest::addRow("top") << int(Qt::Vertical) << int(alTop) << 0;
    // Bottom stores the last of the three panes, index 2; Right does the same on a horizontal
    // splitter.
    QTest::addRow("bottom") << int(Qt::Vertical) << int(alBottom) << 2;
    QTest::addRow("default horizontal is left") << int(Qt::Horizontal) << -1 << 0;
    QTest::addRow("right") << int(Qt::Horizontal) << int(alRight) << 2;
    // Client alignment, or an alignment that does not fit the orientation, picks no pane, so
    // nothing is stored and FindSplitterControl gives null.
    QTest::addRow("client stores nothing") << int(Qt::Vertical) << int(alClient) << -1;
    QTest::addRow("left on a vertical splitter") << int(Qt::Vertical) << int(alLeft) << -1;
}

void TestMyFunc::splitterRoundTrip()
{
    QFETCH(int, orientation);
    QFETCH(int, align);
    QFETCH(int, pane);

    QWidget w;
    auto *layout = new QVBoxLayout(&w);
    auto *sp = new QSplitter(Qt::Orientation(orientation));
    sp->setObjectName("spCA");
    for (int i = 0; i < 3; ++i)
        sp->addWidget(new QLabel(QString::number(i)));
    layout->addWidget(sp);
    // An align of -1 means SetSplitterAlign is not called, so the default applies.
    if (align >= 0)
        SetSplitterAlign(sp, TAlign(align));
    w.resize(600, 600);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The sizes are set after show so the layout has real space. saved keeps the sizes the
    // splitter actually gave, which can differ from those requested.
    sp->setSizes({150, 200, 200});
    const QList<int> saved = sp->sizes();

    SaveSplitterPos(sp, kKey);
    // The value is named after the splitter's object name with _Val2 added.
    const QVariant v = ui::RegRead(kKey, "spCA_Val2");
    if (pane < 0) {
        QVERIFY(!v.isValid());
        QCOMPARE(FindSplitterControl(sp), nullptr);
        return;
    }
    QCOMPARE(FindSplitterControl(sp), sp->widget(pane));
    // The stored number is the chosen pane's size along the splitter's orientation.
    QCOMPARE(v, QVariant(saved[pane]));

    // Other sizes are set first, so loading has to move the chosen pane back to its saved size.
    sp->setSizes({250, 150, 150});
    LoadSplitterPos(sp, kKey);
    QCOMPARE(sp->sizes()[pane], saved[pane]);

    // A hidden pane is no control to resize.
    sp->widget(pane)->hide();
    QCOMPARE(FindSplitterControl(sp), nullptr);
}

void TestMyFunc::splitterLoadedBeforeShown()
{
    ui::RegWrite(kKey, "spFlt_Val2", 120);
    QWidget w;
    auto *layout = new QVBoxLayout(&w);
    auto *sp = new QSplitter(Qt::Vertical);
    sp->setObjectName("spFlt");
    sp->addWidget(new QLabel("a"));
    sp->addWidget(new QLabel("b"));
    layout->addWidget(sp);
    w.resize(400, 400);
    LoadSplitterPos(sp, kKey); // a frame loads while its window is being built

    // Saved before ever shown: the loaded value, not an unlaid-out size.
    ui::RegDeleteValue(kKey, "spFlt_Val2");
    SaveSplitterPos(sp, kKey);
    QCOMPARE(ui::RegRead(kKey, "spFlt_Val2"), QVariant(120));

    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // After show, the first pane gets the 120 that was loaded before the window was laid out.
    QCOMPARE(sp->sizes()[0], 120);
}

// ---- plain grids ------------------------------------------------------------------------

void TestMyFunc::sortByColumn()
{
    TClientDataSet ds;
    ds.AddField("id", ftInteger);
    ds.AddField("name", ftString, 20);
    // The calculated field is used at the end to remove the sort order.
    ds.AddField("calc", ftString, 20, fkCalculated);
    ds.OnCalcFields = [](TDataSet *d) { d->FieldByName("calc")->SetValue(d->FieldByName("name")->Value()); };
    ds.CreateDataSet();
    // The rows are added with ids 2, 1, 3 and names b, C, a. This insertion order is what the
    // dataset returns to once the sort is removed.
    for (const auto &r : QList<QPair<int, QString>>{{2, "b"}, {1, "C"}, {3, "a"}}) {
        ds.Append();
        ds.FieldByName("id")->SetValue(r.first);
        ds.FieldByName("name")->SetValue(r.second);
        ds.Post();
    }
    TField *name = ds.FieldByName("name");
    TField *id = ds.FieldByName("id");

    struct Step
    {
        TField *field;
        const char *order;
        int nameState;
    };
    // nameState is GetColumnSortState(name) after each step: 2 when sorted ascending by name, 1
    // when descending, and 0 when another field holds the sort.
    const QList<Step> steps = {
        {name, "a,b,C", 2}, // ascending first, without regard to case
        {name, "C,b,a", 1}, // then descending
        {name, "a,b,C", 2}, // then ascending again
        {id, "C,b,a", 0},   // another field starts ascending: ids 1,2,3
        {name, "a,b,C", 2},
    };
    for (const Step &s : steps) {
        SortByColumn(s.field);
        QCOMPARE(viewColumn(ds, "name").join(u','), QString(s.order));
        QCOMPARE(GetColumnSortState(name), s.nameState);
        // There is only one index definition at a time. It is named ix followed by the field name
        // and replaces any earlier one.
        QCOMPARE(ds.IndexDefs().Count(), 1);
        QCOMPARE(ds.IndexName(), "ix" + s.field->FieldName());
    }
    QCOMPARE(GetColumnSortState(id), 0);

    // A calculated column removes the sort order: the server's order again.
    SortByColumn(ds.FieldByName("calc"));
    QCOMPARE(viewColumn(ds, "id").join(u','), QString("2,1,3"));
    QCOMPARE(ds.IndexName(), QString());
    QCOMPARE(ds.IndexDefs().Count(), 0);
    QCOMPARE(GetColumnSortState(name), 0);
    // A null field reports 0, and SortByColumn(nullptr) does nothing.
    QCOMPARE(GetColumnSortState(nullptr), 0);
    SortByColumn(nullptr); // nothing to do
}

void TestMyFunc::gridLayoutRoundTrip()
{
    TClientDataSet ds;
    fillDataSet(ds, {{"id", ftInteger}, {"NSName", ftString}}, {{1, "b"}, {2, "a"}});
    TDBGrid grid;
    grid.AddColumn("id", QStringLiteral("Номер"), 50);
    grid.AddColumn("NSName", QStringLiteral("Название"), 368);
    grid.SetDataSet(&ds);
    // Two calls on the same field leave it sorted descending, and the save must record that.
    SortByColumn(ds.FieldByName("NSName"));
    SortByColumn(ds.FieldByName("NSName")); // descending
    grid.Columns(0)->SetWidth(77);

    // An earlier save with more definitions must not come back.
    ui::RegWrite(kKey, "IndexDefs_Fields1", QStringLiteral("id"));
    // Saving rewrites the index definitions. The stale Fields1 is removed and not left beside the
    // new Fields0.
    SaveGridLayout(&grid, kKey);
    // Column_<field> holds each column's width. 368 is the width given to AddColumn, untouched.
    QCOMPARE(ui::RegRead(kKey, "Column_id"), QVariant(77));
    QCOMPARE(ui::RegRead(kKey, "Column_NSName"), QVariant(368));
    QCOMPARE(ui::RegRead(kKey, "IndexDefs_Fields0"), QVariant(QStringLiteral("NSName")));
    QCOMPARE(ui::RegRead(kKey, "IndexDefs_Descending0"), QVariant(true));
    QVERIFY(!ui::RegValueExists(kKey, "IndexDefs_Fields1"));

    TClientDataSet ds2;
    fillDataSet(ds2, {{"id", ftInteger}, {"NSName", ftString}}, {{1, "b"}, {2, "a"}, {3, "c"}});
    TDBGrid grid2;
    grid2.AddColumn("id", QString(), 50);
    grid2.AddColumn("NSName", QString(), 100);
    grid2.SetDataSet(&ds2);
    // Loading onto a second grid whose dataset has three rows brings back the widths and sorts
    // NSName descending: c,b,a.
    LoadGridLayout(&grid2, kKey);
    QCOMPARE(grid2.Columns(0)->Width(), 77);
    QCOMPARE(grid2.Columns(1)->Width(), 368);
    // The view's own column width matches the column object, so both were updated.
    QCOMPARE(grid2.columnWidth(ds2.FieldByName("NSName")->Index()), 368);
    QCOMPARE(viewColumn(ds2, "NSName").join(u','), QString("c,b,a"));
    QCOMPARE(GetColumnSortState(ds2.FieldByName("NSName")), 1);

    // Widths have no upper limit; a missing key leaves everything as it is.
    ui::RegWrite(kKey, "Column_id", 5000);
    LoadGridLayout(&grid2, kKey);
    QCOMPARE(grid2.Columns(0)->Width(), 5000);
    LoadGridLayout(&grid2, kKey + "Missing");
    QCOMPARE(grid2.Columns(0)->Width(), 5000);
}

void TestMyFunc::gridLayoutTwoIndexDefs()
{
    TClientDataSet ds;
    fillDataSet(ds, {{"id", ftInteger}, {"name", ftString}}, {{2, "a"}, {1, "b"}, {3, "c"}});
    TDBGrid grid;
    grid.SetDataSet(&ds); // one column per field
    QCOMPARE(grid.ColumnCount(), 2);
    ui::RegWrite(kKey, "IndexDefs_Fields0", QStringLiteral("name"));
    ui::RegWrite(kKey, "IndexDefs_Descending0", true);
    ui::RegWrite(kKey, "IndexDefs_Fields1", QStringLiteral("id"));
    ui::RegWrite(kKey, "IndexDefs_Fields2", QStringLiteral("NoSuchField")); // ignored
    // Of the stored definitions the index taken is id, from Fields1; Fields2 names no field and is
    // skipped. Descending0 belonged to name, so id is sorted ascending: state 2 and order 1,2,3.
    LoadGridLayout(&grid, kKey);
    QCOMPARE(ds.IndexDefs().Count(), 1);
    QCOMPARE(ds.IndexName(), QString("ixid"));
    QCOMPARE(viewColumn(ds, "id").join(u','), QString("1,2,3"));
    QCOMPARE(GetColumnSortState(ds.FieldByName("id")), 2);
}

void TestMyFunc::gridTitleClickAndCurrentRow()
{
    TClientDataSet ds;
    fillDataSet(ds, {{"id", ftInteger}, {"name", ftString}}, {{1, "b"}, {2, "c"}, {3, "a"}});
    TDBGrid grid;
    grid.AddColumn("name", QStringLiteral("Название"), 120);
    grid.AddColumn("id", QStringLiteral("Номер"), 60);
    grid.SetDataSet(&ds);
    // The grid asks this callback for the indicator state, so the header mirrors the dataset's
    // sort.
    grid.OnGetSortState = [](TColumn *c) { return GetColumnSortState(c->Field()); };
    // A title click sorts by that column's field through SortByColumn.
    connect(&grid, &TDBGrid::titleClick, &grid, [](TColumn *c) { SortByColumn(c->Field()); });
    grid.resize(400, 300);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));

    // Columns in their own order, with their own titles.
    QHeaderView *h = grid.horizontalHeader();
    // Sections are numbered by field index, while the visual order follows the order the columns
    // were added. name is field 1 but was added first, so it shows first.
    const int nameSection = ds.FieldByName("name")->Index();
    QCOMPARE(h->visualIndex(nameSection), 0);
    QCOMPARE(grid.model()->headerData(nameSection, Qt::Horizontal).toString(), QStringLiteral("Название"));

    // Clicks 5 pixels into the section, at mid-height of the header's viewport.
    const auto clickTitle = [&](int section) {
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                          QPoint(h->sectionViewportPosition(section) + 5, h->height() / 2));
    };
    clickTitle(nameSection);
    QCOMPARE(viewColumn(ds, "name").join(u','), QString("a,b,c"));
    QVERIFY(h->isSortIndicatorShown());
    QCOMPARE(h->sortIndicatorSection(), nameSection);
    QCOMPARE(h->sortIndicatorOrder(), Qt::AscendingOrder);
    clickTitle(nameSection);
    QCOMPARE(viewColumn(ds, "name").join(u','), QString("c,b,a"));
    QCOMPARE(h->sortIndicatorOrder(), Qt::DescendingOrder);
    // Column 0 is name, and its width of 120 from AddColumn survives both sorts.
    QCOMPARE(grid.Columns(0)->Width(), 120); // a re-sort keeps the widths

    // The current row follows the dataset, and the dataset follows the grid.
    ds.Locate("id", 3);
    // Grid rows count from 0 and RecNo counts from 1.
    QCOMPARE(grid.currentIndex().row(), ds.RecNo() - 1);
    // Moving the grid to row 0 puts the dataset on record 1, which after the descending sort holds
    // c.
    grid.setCurrentIndex(grid.model()->index(0, nameSection));
    QCOMPARE(ds.RecNo(), 1);
    QCOMPARE(ds.FieldByName("name")->AsString(), QString("c"));
}

// ---- datasets ---------------------------------------------------------------------------

void TestMyFunc::refreshDataSet_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("currentId"); // 0: the dataset is closed
    QTest::addColumn<int>("keyValue");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("expectedId");

    // A key of 0 means the current record's id is kept: id 3 is found again after the order
    // reverses.
    QTest::addRow("same key, moved") << "1,2,3,4" << 3 << 0 << "4,3,2,1" << 3;
    // A key that is not zero is looked up instead of the current id.
    QTest::addRow("given key wins") << "1,2,3,4" << 3 << 1 << "1,2,3,4" << 1;
    // Id 2 was record 2. When it disappears the dataset stays on record number 2, which is now id
    // 3.
    QTest::addRow("row vanished: same number") << "1,2,3,4" << 2 << 0 << "1,3,4" << 3;
    // Record 4 no longer exists in a two-row list, so the last record is taken.
    QTest::addRow("row vanished, list shorter: last") << "1,2,3,4" << 4 << 0 << "1,2" << 2;
    // A closed dataset is opened on its first record; key 2 is not in the new list.
    QTest::addRow("closed before: first") << "1,2,3" << 0 << 2 << "5,6" << 5;
    // An expectedId of -1 means the dataset must be open but empty.
    QTest::addRow("list became empty") << "1,2" << 2 << 0 << "" << -1;
}

void TestMyFunc::refreshDataSet()
{
    QFETCH(QString, before);
    QFETCH(int, currentId);
    QFETCH(int, keyValue);
    QFETCH(QString, after);
    QFETCH(int, expectedId);

    ListFixture f;
    f.setIds(ids(before));
    if (currentId > 0) {
        f.ds.Open();
        QVERIFY(f.ds.Locate("id", currentId));
    }
    // The new rows are in place before the refresh, so RefreshDataSet sees the changed list.
    f.setIds(ids(after));
    RefreshDataSet(&f.ds, "id", keyValue);
    // The dataset is open after the refresh in every case, including the one that started closed.
    QVERIFY(f.ds.Active());
    QCOMPARE(f.ds.IsEmpty() ? -1 : f.ds.FieldByName("id")->AsInteger(), expectedId);
}

void TestMyFunc::copyDataSet()
{
    TClientDataSet src;
    src.AddField("id", ftAutoInc);
    src.AddField("name", ftString, 20);
    src.AddField("dt", ftDateTime);
    src.AddField("price", ftFloat);
    src.AddField("calc", ftInteger, 0, fkCalculated);
    src.OnCalcFields = [](TDataSet *d) { d->FieldByName("calc")->SetValue(d->FieldByName("id")->AsInteger() * 10); };
    src.CreateDataSet();
    // Row 1 has a date-time with seconds and milliseconds, row 2 a Null date, and row 3 a Null
    // price.
    const QList<QVariantList> rows = {{1, "a", QDateTime(QDate(2024, 3, 5), QTime(10, 20, 33, 450)), 1.5},
                                      {2, "b", QVariant(), 2.25},
                                      {3, "c", QDateTime(QDate(2024, 3, 6), QTime(23, 59, 59)), QVariant()}};
    for (const QVariantList &r : rows) {
        src.Append();
        for (int i = 0; i < r.size(); ++i)
            src.Fields(i)->SetValue(r[i]);
        src.Post();
    }
    // The source is left on record 2 so the check below can show that it is returned there.
    src.SetRecNo(2);

    TRxMemoryData buf;
    buf.AddField("stale", ftString, 5); // the structure is rebuilt from the source
    CopyDataSet(&src, &buf, false);
    // Four fields remain: the calculated field is not copied, and stale is gone.
    QCOMPARE(buf.FieldCount(), 4);
    QVERIFY(!buf.FindField("stale"));
    QVERIFY(!buf.FindField("calc"));
    // The auto-increment id arrives as a plain integer field.
    QCOMPARE(buf.FieldByName("id")->DataType(), ftInteger);
    QCOMPARE(buf.FieldByName("dt")->DisplayFormat(), QString("dd.mm.yyyy hh.mm"));
    QCOMPARE(buf.FieldByName("price")->DisplayFormat(), QString("0.00"));
    QCOMPARE(viewColumn(buf, "name"), QStringList({"a", "b", "c"}));
    // The buffer ends on its first record.
    QCOMPARE(buf.RecNo(), 1);
    QCOMPARE(src.RecNo(), 2); // the source is back on its record
    QVERIFY(!src.ControlsDisabled());
    // Date-times cut to whole minutes; Null stays Null.
    const int dt = buf.FieldByName("dt")->Index();
    QCOMPARE(buf.ValueAt(0, dt), QVariant(QDateTime(QDate(2024, 3, 5), QTime(10, 20))));
    QVERIFY(!buf.ValueAt(1, dt).isValid());
    QCOMPARE(buf.ValueAt(2, dt), QVariant(QDateTime(QDate(2024, 3, 6), QTime(23, 59))));
    // 1.5 shows as 1,50, using the 0.00 format with a comma as the decimal separator.
    QCOMPARE(buf.FieldByName("price")->DisplayText(), QString("1,50"));

    // Only the current record.
    CopyDataSet(&src, &buf, true);
    QCOMPARE(viewColumn(buf, "name"), QStringList({"b"}));
    QCOMPARE(buf.FieldByName("id")->AsInteger(), 2);

    // A one-record source copies that record either way.
    TClientDataSet one;
    fillDataSet(one, {{"id", ftInteger}, {"name", ftString}}, {{7, "x"}});
    CopyDataSet(&one, &buf, false);
    QCOMPARE(viewColumn(buf, "id"), QStringList({"7"}));
    QCOMPARE(one.RecNo(), 1);
}

void TestMyFunc::copyFieldValues()
{
    TClientDataSet src;
    fillDataSet(src, {{"id", ftInteger}, {"name", ftString}, {"Summ", ftBCD}, {"Extra", ftString}},
                {{5, "new", QVariant::fromValue(Decimal::fromScaled(12345)), "x"}});
    TRxMemoryData dst;
    fillDataSet(dst, {{"ID", ftInteger}, {"NAME", ftString}, {"Summ", ftBCD}, {"note", ftString}, {"kept", ftString}},
                {{1, "old", QVariant(), "n", "k"}});

    // The two names after the datasets are fields to leave alone. Extra has no field in the
    // destination and is ignored.
    CopyFieldValues(&src, &dst, "id", "Kept");
    // The destination is back in browse state after the copy.
    QCOMPARE(dst.State(), dsBrowse);
    QCOMPARE(dst.FieldByName("ID")->AsInteger(), 1);         // skipped, names without regard to case
    QCOMPARE(dst.FieldByName("NAME")->AsString(), QString("new"));
    QCOMPARE(dst.FieldByName("Summ")->AsDecimal(), Decimal::fromScaled(12345));
    QCOMPARE(dst.FieldByName("note")->AsString(), QString("n")); // no such source field
    QCOMPARE(dst.FieldByName("kept")->AsString(), QString("k"));

    // A value the destination cannot take: the error reaches the caller, nothing is half-written.
    TClientDataSet bad;
    fillDataSet(bad, {{"name", ftString}, {"ID", ftString}}, {{"other", "not a number"}});
    // The text in the source's ID cannot go into the integer ID. Afterwards NAME still reads new,
    // not other, so the partly edited record was not posted.
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, CopyFieldValues(&bad, &dst, "", ""));
    QCOMPARE(dst.State(), dsBrowse);
    QCOMPARE(dst.FieldByName("NAME")->AsString(), QString("new"));
}

// ---- text and numbers -------------------------------------------------------------------

void TestMyFunc::weekStart_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QDate>("monday");
    // 2024-03-04 is a Monday.
    for (int i = 0; i < 7; ++i)
        QTest::addRow("%s", qPrintable(QDate(2024, 3, 4).addDays(i).toString("dddd")))
            << QDate(2024, 3, 4).addDays(i) << QDate(2024, 3, 4);
    // Monday 4 March through Sunday 10 March 2024 all map to 4 March, so a week runs from Monday
    // to Sunday. 3 March is a Sunday, whose Monday falls in February.
    QTest::addRow("sunday across a month") << QDate(2024, 3, 3) << QDate(2024, 2, 26);
    // 1 January 2025 falls in the week that starts on 30 December 2024.
    QTest::addRow("across a year") << QDate(2025, 1, 1) << QDate(2024, 12, 30);
}

void TestMyFunc::weekStart()
{
    QFETCH(QDate, day);
    QFETCH(QDate, monday);
    const QDateTime result = WeekStart(QDateTime(day, QTime(13, 45, 10)));
    QCOMPARE(result.date(), monday);
    // Only the date moves; the time of day is kept.
    QCOMPARE(result.time(), QTime(13, 45, 10));
}

void TestMyFunc::strToFloatSafe_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    // Blanks, ordinary or non-breaking, are dropped as group separators, and the comma or point is
    // the decimal separator.
    QTest::addRow("group blank, decimal comma") << "1 234,56" << 1234.56;
    QTest::addRow("non-breaking blank") << QString("12\u00A0345.5") << 12345.5;
    QTest::addRow("surrounding blanks") << "  -7,25 " << -7.25;
    QTest::addRow("integer") << "42" << 42.0;
    // Exponent notation with a decimal comma is accepted: 1,5E3 is 1500.
    QTest::addRow("exponent") << "1,5E3" << 1500.0;
    QTest::addRow("empty") << "" << 0.0;
    QTest::addRow("blanks only") << "   " << 0.0;
    // Both separators in one text are not accepted and give 0 without an error.
    QTest::addRow("two separators") << "1.234,56" << 0.0;
    QTest::addRow("text") << "abc" << 0.0;
    // Text after the number makes the whole value 0, not 12.
    QTest::addRow("trailing text") << "12 руб" << 0.0;
}

void TestMyFunc::strToFloatSafe()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    // The same number whichever decimal separator the program reads with.
    QCOMPARE(StrToFloatSafe(text, u','), value);
    QCOMPARE(StrToFloatSafe(text, u'.'), value);
    // The default separator gives the same results.
    QCOMPARE(StrToFloatSafe(text), value);
}

void TestMyFunc::clipboardFloat_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::addRow("comma") << "12,5" << 12.5;
    QTest::addRow("point") << "12.5" << 12.5;
    QTest::addRow("blanks") << " 1 000 000,25 " << 1000000.25;
    // Points as group separators with a decimal comma give 0, as in StrToFloatSafe.
    QTest::addRow("point groups and comma") << "1.234,56" << 0.0;
    QTest::addRow("not a number") << "сумма" << 0.0;
    QTest::addRow("empty") << "" << 0.0;
}

void TestMyFunc::clipboardFloat()
{
    QFETCH(QString, text);
    QFETCH(double, value);
    // GetClipboardFloat reads the system clipboard, so the text is placed there first.
    // ClipboardTextToFloat gives the same number from the text with a point as separator.
    QGuiApplication::clipboard()->setText(text);
    QCOMPARE(GetClipboardFloat(), value);
    QCOMPARE(ClipboardTextToFloat(text, u'.'), value);
}

void TestMyFunc::replaceAll_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("patterns");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("result");
    QTest::addRow("every occurrence, any case")
        << "Файл.PDF и файл.pdf" << QStringList{".pdf"} << "" << "Файл и файл";
    QTest::addRow("in list order, each on the last result")
        << "a/b\\c" << QStringList{"/", "\\", "__"} << "_" << "a_b_c";
    // a turns ab into xb, and then xb turns into x.
    QTest::addRow("a later pattern sees earlier replacements")
        << "ab" << QStringList{"a", "xb"} << "x" << "x";
    // An empty pattern is skipped rather than matching at every position.
    QTest::addRow("empty pattern skipped") << "abc" << QStringList{""} << "-" << "abc";
    // Case is ignored for Cyrillic letters as well.
    QTest::addRow("Cyrillic without regard to case") << "ООО Ромашка" << QStringList{"ооо "} << "" << "Ромашка";
}

void TestMyFunc::replaceAll()
{
    QFETCH(QString, text);
    QFETCH(QStringList, patterns);
    QFETCH(QString, replacement);
    QFETCH(QString, result);
    QCOMPARE(ReplaceAll(text, patterns, replacement), result);
}

void TestMyFunc::changeLines()
{
    const QString q = QStringLiteral("\"");
    // Null gives a fixed text meaning unset, quoted when the second argument is true.
    QCOMPARE(VarToLogText(QVariant(), true, ""), q + "не задано" + q);
    // A string of blanks only counts as unset too.
    QCOMPARE(VarToLogText(QStringLiteral("   "), false, ""), QString("не задано"));
    QCOMPARE(VarToLogText(true, true, ""), q + "Да" + q);
    QCOMPARE(VarToLogText(false, false, ""), QString("Нет"));
    QCOMPARE(VarToLogText(12.5, true, "0.00"), QString("12,50")); // numbers never quoted
    // 7 with the format 0.## shows no decimals.
    QCOMPARE(VarToLogText(7, true, "0.##"), QString("7"));
    // Decimal values are formatted like other numbers and are not quoted.
    QCOMPARE(VarToLogText(QVariant::fromValue(Decimal::fromScaled(123000)), true, "0.00"), QString("12,30"));
    // Strings are trimmed before they are quoted.
    QCOMPARE(VarToLogText(QStringLiteral(" ООО Ромашка "), true, ""), q + "ООО Ромашка" + q);
    // A date-time at midnight shows only the date, as dd.mm.yyyy.
    QCOMPARE(VarToLogText(QDateTime(QDate(2024, 3, 5), QTime(0, 0)), true, ""), q + "05.03.2024" + q);

    QStringList lines;
    AddChangeLine(QStringLiteral("a "), QStringLiteral("a"), "название", "", true, lines); // same once trimmed
    QVERIFY(lines.isEmpty());
    // With the detail flag true, the line names the field and joins the old and new values with
    // ->; with false, only the field is named.
    AddChangeLine(QVariant(), QStringLiteral("Новое"), "название", "0.##", true, lines);
    AddChangeLine(1.5, 2, "сумма", "0.##", true, lines);
    AddChangeLine(QStringLiteral("x"), QStringLiteral("y"), "короткое название", "", false, lines);
    QCOMPARE(lines, QStringList({"изменено название: " + q + "не задано" + q + " -> " + q + "Новое" + q,
                                 "изменено сумма: 1,5 -> 2", "изменено короткое название"}));

    TClientDataSet ds;
    fillDataSet(ds, {{"id", ftInteger}, {"name", ftString}}, {{1, "old"}});
    lines.clear();
    // Nothing has been edited, so no line is added.
    LogFieldChange(&ds, "name", "название", "0.##", true, lines);
    QVERIFY(lines.isEmpty()); // nothing changed
    ds.Edit();
    ds.FieldByName("name")->SetValue(QStringLiteral("new"));
    LogFieldChange(&ds, "name", "название", "0.##", true, lines);
    LogFieldChange(&ds, "id", "номер", "0.##", true, lines);      // unchanged field
    LogFieldChange(&ds, "missing", "нет", "0.##", true, lines);   // no such field
    ds.Post();
    // After Post the change is still reported. The field name matches without regard to case, and
    // the false flag gives the short form.
    LogFieldChange(&ds, "NAME", "название", "0.##", false, lines); // posted, not yet saved
    QCOMPARE(lines, QStringList({"изменено название: " + q + "old" + q + " -> " + q + "new" + q,
                                 "изменено название"}));
}

void TestMyFunc::fileTimeAndIcon()
{
    // Zero is not counted from 1601; it gives 30 December 1899 at 00:00.
    QCOMPARE(FileTimeToDateTime(0), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    // 2020-01-01 00:00:01.234 UTC, whatever the local zone.
    const QDateTime t = FileTimeToDateTime(132223104012345678ULL);
    // The result is in local time, so comparing after toUTC holds in any zone.
    QCOMPARE(t.timeSpec(), Qt::LocalTime);
    QCOMPARE(t.toUTC(), QDateTime(QDate(2020, 1, 1), QTime(0, 0, 1, 234), Qt::UTC));
    // Out of range: the current date and time.
    QVERIFY(qAbs(FileTimeToDateTime(~0ULL).secsTo(QDateTime::currentDateTime())) < 60);

    // An empty name gives a null icon, while a name with an extension gives an icon even though no
    // such file exists.
    QVERIFY(GetFileIcon(QString()).isNull());
    QVERIFY(!GetFileIcon("no such folder/report.PDF").isNull()); // the file need not exist
}

// Without a configured folder: the user's own "doriplan-<uid>" inside the system's temporary
// folder, 0700, refused (never repaired) when someone else could reach into it.
void TestMyFunc::tmpDir()
{
    QTemporaryDir base;
    QVERIFY(base.isValid());
    // TMPDIR is pointed at a new folder so the private folder is created there. The guard restores
    // TMPDIR, or unsets it, however the test ends.
    const QByteArray oldTmp = qgetenv("TMPDIR");
    const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(base.path()));
    const auto restoreTmp = qScopeGuard([&] {
        if (hadTmp)
            qputenv("TMPDIR", oldTmp);
        else
            qunsetenv("TMPDIR");
    });
    const uint uid = ::geteuid();
    // canonicalPath keeps the comparison independent of any link in the system's temporary path.
    const QString priv = QDir(base.path()).canonicalPath() + "/doriplan-" + QString::number(uid);
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

    // A strict umask does not leave the new folder unusable to its owner.
    const mode_t oldMask = ::umask(0777);
    const QString first = GetTmpDir();
    ::umask(oldMask);
    QCOMPARE(first, priv + "/");
    QCOMPARE(QFileInfo(priv).ownerId(), uid);
    // The User bits are masked out because Qt's User flags depend on who asks. What remains must
    // be exactly read, write and execute for the owner.
    QCOMPARE(QFile::permissions(priv) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), ownerOnly);
    QCOMPARE(GetTmpDir(), priv + "/"); // found again as it is

    {
        TDM dm;
        DM = &dm;
        const auto clearDm = qScopeGuard([] { DM = nullptr; });
        QVERIFY(QDir(m_dir.path()).mkpath("dl"));
        // A configured folder with doubled separators comes back cleaned, with one trailing slash.
        dm.TmpFolder = m_dir.path() + "//dl//";
        QCOMPARE(GetTmpDir(), m_dir.path() + "/dl/");
        // A configured folder that does not exist is ignored, and the private folder is used
        // instead.
        dm.TmpFolder = m_dir.path() + "/missing";
        QCOMPARE(GetTmpDir(), priv + "/");
    }

    // Returns true only when GetTmpDir throws an Exception whose message contains part; any other
    // message is logged.
    auto refused = [](const QString &part) {
        try {
            GetTmpDir();
        } catch (const Exception &e) {
            if (e.Message().contains(part))
                return true;
            qWarning() << e.Message();
        }
        return false;
    };
    const QByteArray native = QFile::encodeName(priv);

    // 0755 lets others read and enter the folder, so it is refused.
    QVERIFY(::chmod(native.constData(), 0755) == 0);
    QVERIFY(refused("открыта для других пользователей"));
    QCOMPARE(QFileInfo(priv).permissions() & QFile::ReadOther, QFile::ReadOther); // not repaired behind our back
    // 0770 gives the group access, which is refused as well.
    QVERIFY(::chmod(native.constData(), 0770) == 0);
    QVERIFY(refused("открыта для других пользователей"));
    // The folder goes back to 0700 for the checks that follow.
    QVERIFY(::chmod(native.constData(), 0700) == 0);

    if (uid == 0) { // only root can hand a folder to someone else
        // After the folder is handed to another owner the ownership check fails, and root takes it
        // back afterwards.
        QVERIFY(::chown(native.constData(), 65534, 65534) == 0);
        QVERIFY(refused("принадлежит другому пользователю"));
        QVERIFY(::chown(native.constData(), 0, 0) == 0);
    }

    // A link planted in its place is refused, even one that leads to a private folder.
    QVERIFY(QDir(priv).removeRecursively());
    QVERIFY(QDir(base.path()).mkdir("elsewhere", ownerOnly));
    QVERIFY(QFile::link(base.path() + "/elsewhere", priv));
    QVERIFY(refused("не является папкой"));
}

void TestMyFunc::controlTree()
{
    QWidget root;
    auto *panel = new QWidget(&root);
    auto *edit = new QLineEdit(panel);
    auto *combo = new QComboBox(&root);
    // edit starts out disabled on its own.
    edit->setEnabled(false);

    // The check below uses isEnabledTo the parent, so each widget's own flag has to be off, not
    // just inherited from above.
    DisableControlTree(&root);
    for (QWidget *w : {static_cast<QWidget *>(panel), static_cast<QWidget *>(edit), static_cast<QWidget *>(combo)})
        QVERIFY(!w->isEnabledTo(w->parentWidget())); // each one itself, not only through its parent

    EnableControlTree(panel);
    QVERIFY(!panel->isEnabled()); // the root still holds it
    QVERIFY(panel->isEnabledTo(&root));
    // Enabling from the root turns every widget on, including edit, which was disabled before
    // DisableControlTree ran, so the earlier state is not restored.
    EnableControlTree(&root);
    for (QWidget *w : {&root, panel, static_cast<QWidget *>(edit), static_cast<QWidget *>(combo)})
        QVERIFY(w->isEnabled());
}

QTEST_MAIN(TestMyFunc)
#include "tst_core_myfunc.moc"
