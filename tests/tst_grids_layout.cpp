// Per-user grid layouts in the registry, the selection as tab-separated text, and the filter
// drop-down's value lists with their cache.

#include "core/AppPaths.h"
#include "core/uPrgForm.h"
#include "grid_fixture.h"
#include "grids/EhLibCDS.h"
#include "grids/GridFilterText.h"
#include "grids/GridLayouts.h"
#include "grids/GridSelectionText.h"

#include "dataset/TClientDataSet.h"
#include "ui/Registry.h"

#include <QApplication>
#include <QLabel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Registry key that every layout test here saves to and reads from. init() deletes it before each
// test, so no test sees values left by another.
const QString kKey = QStringLiteral("\\SOFTWARE\\Norvent\\Vorlix2\\TTestForm\\TfFiles");

// Four columns A, B, C, D, in that design order, over three rows. A and D are integers and B and C
// are strings, so each order, width and selection check starts from known positions and values.
std::unique_ptr<GridFixture> abcd()
{
    return std::make_unique<GridFixture>(
        QList<Col>{{"A", ftInteger}, {"B", ftString}, {"C", ftString}, {"D", ftInteger}},
        QList<QVariantList>{{1, "b1", "c1", 10}, {2, "b2", "c2", 20}, {3, "b3", "c3", 30}});
}

// Returns the list unchanged. The cache test passes each filled list through it before comparing.
QStringList values(const QStringList &items)
{
    return items;
}

} // namespace

class TstGridsLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void roundTripKeepsOrder();
    void widthCapOnlyWithLayout();
    void positionPastCountIgnored();
    void indexRestoredAndStaleValuesRemoved();
    void selectionText();
    void valueListEntries();
    void valueListProgress();
    void valueListCacheAndDataSetState();
    void valueListFollowsRecordFilter_data();
    void valueListFollowsRecordFilter();

private:
    // Holds the program directory and the registry file for the whole run. QTemporaryDir removes
    // it when the test object is destroyed.
    QTemporaryDir m_dir;
};

void TstGridsLayout::initTestCase()
{
    // Qt's test mode sends standard locations to test paths, so the run never touches the user's
    // real settings.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    // Both redirections must be in place before any test reads or writes a layout, which is why
    // they run once here rather than in init().
    app::SetProgramDirForTests(m_dir.path());
    ui::SetRegistryFileForTests(m_dir.filePath(QStringLiteral("registry.ini")));
}

void TstGridsLayout::init()
{
    // Runs before every test function. Each test therefore starts with no stored layout, and
    // LoadGridEhLayout treats the key as empty.
    ui::RegDeleteKey(kKey);
}

// Order, width and visibility saved from one grid come back in a fresh grid built in design order.
// Loading also turns the title buttons on.
void TstGridsLayout::roundTripKeepsOrder()
{
    auto f = abcd();
    // Moving D to 0 turns A,B,C,D into D,A,B,C; moving C to 1 then gives D,C,A,B.
    f->col("D")->SetIndex(0);
    f->col("C")->SetIndex(1);
    QCOMPARE(f->order(), QStringList({"D", "C", "A", "B"}));
    f->col("A")->SetWidth(120);
    f->col("B")->SetVisible(false);
    SaveGridEhLayout(f->grid.get(), kKey);

    auto g = abcd();
    // The fresh grid starts as A,B,C,D, so the order asserted below can only come from the stored
    // values.
    LoadGridEhLayout(g->grid.get(), kKey);
    QCOMPARE(g->order(), QStringList({"D", "C", "A", "B"}));
    QCOMPARE(g->col("A")->Width(), 120);
    QVERIFY(!g->col("B")->Visible());
    QVERIFY(g->col("C")->Visible());
    // A was never given a title button on the saved grid, so loading a layout is what switches it
    // on.
    QVERIFY(g->col("A")->Title().TitleButton());
}

// With nothing stored, loading changes nothing. Once any value exists under the key, every width
// is capped at 300, whether it comes from the design or from the registry, and the frozen column
// count is left alone.
void TstGridsLayout::widthCapOnlyWithLayout()
{
    auto f = abcd();
    f->col("A")->SetWidth(400);
    f->grid->SetFrozenCols(1);
    LoadGridEhLayout(f->grid.get(), kKey); // no layout saved yet: nothing changes
    QCOMPARE(f->col("A")->Width(), 400);
    QVERIFY(!f->col("A")->Title().TitleButton());
    QCOMPARE(f->grid->FrozenCols(), 1);

    // A single stored width is enough for LoadGridEhLayout to treat the key as holding a layout.
    ui::RegWrite(kKey, QStringLiteral("Column_B"), 350);
    LoadGridEhLayout(f->grid.get(), kKey);
    QCOMPARE(f->col("A")->Width(), 300); // the design's width, capped
    QCOMPARE(f->col("B")->Width(), 300); // the stored width, capped
    QCOMPARE(f->grid->FrozenCols(), 1);
}

// Stored positions are applied only when they fall within 0..3. B's 4 is skipped, so B keeps its
// place. D's 0 moves D to the front, giving D,A,B,C.
void TstGridsLayout::positionPastCountIgnored()
{
    auto f = abcd();
    ui::RegWrite(kKey, QStringLiteral("IndexColumn_B"), 4);
    ui::RegWrite(kKey, QStringLiteral("IndexColumn_D"), 0);
    LoadGridEhLayout(f->grid.get(), kKey);
    QCOMPARE(f->order(), QStringList({"D", "A", "B", "C"}));
}

// Saving writes one IndexDefs_FieldsN/IndexDefs_DescendingN pair per index definition. The three
// stale Fields values written first must disappear, because this save has only one definition.
void TstGridsLayout::indexRestoredAndStaleValuesRemoved()
{
    auto f = abcd();
    // An earlier save of three definitions.
    for (int i = 0; i < 3; ++i)
        ui::RegWrite(kKey, QStringLiteral("IndexDefs_Fields") + QString::number(i), QStringLiteral("C"));
    // An up marker sorts descending, which is why Descending0 is stored as 1 and the reloaded view
    // runs b3, b2, b1.
    f->col("B")->Title().SetSortMarker(smUpEh);
    CDSDatasetFeatures()->SortByGridMarkers(f->grid.get(), &f->ds, true);
    SaveGridEhLayout(f->grid.get(), kKey);
    QCOMPARE(ui::RegRead(kKey, QStringLiteral("IndexDefs_Fields0")).toString(), QStringLiteral("B"));
    QCOMPARE(ui::RegRead(kKey, QStringLiteral("IndexDefs_Descending0")).toInt(), 1);
    QVERIFY(!ui::RegValueExists(kKey, QStringLiteral("IndexDefs_Fields1")));
    QVERIFY(!ui::RegValueExists(kKey, QStringLiteral("IndexDefs_Fields2")));

    auto g = abcd();
    LoadGridEhLayout(g->grid.get(), kKey);
    // On load the index is named "ix" plus the stored field list: "B" becomes "ixB", and "C;A"
    // below becomes "ixC;A".
    QCOMPARE(g->ds.IndexName(), QStringLiteral("ixB"));
    QCOMPARE(viewColumn(g->ds, QStringLiteral("B")), QStringList({"b3", "b2", "b1"}));
    QCOMPARE(g->col("B")->Title().SortMarker(), smUpEh);
    QCOMPARE(g->col("C")->Title().SortMarker(), smNoneEh);

    // Without a sort nothing is stored, so nothing is restored.
    g->ds.SetIndexName(QString());
    // With the index name cleared, the save stores no definition and removes the one left from the
    // previous save.
    SaveGridEhLayout(g->grid.get(), kKey);
    QVERIFY(!ui::RegValueExists(kKey, QStringLiteral("IndexDefs_Fields0")));

    // Two fields: sorted, no marker.
    ui::RegWrite(kKey, QStringLiteral("IndexDefs_Fields0"), QStringLiteral("C;A"));
    // Hand-written two-field value: the loaded grid gets the index, but no column gets a sort
    // marker.
    auto h = abcd();
    LoadGridEhLayout(h->grid.get(), kKey);
    QCOMPARE(h->ds.IndexName(), QStringLiteral("ixC;A"));
    QCOMPARE(h->col("C")->Title().SortMarker(), smNoneEh);
}

// Covers the current-cell fallback and each selection kind: rows, rectangle, columns and all.
// Throughout, the dataset's current record stays where it was.
void TstGridsLayout::selectionText()
{
    auto f = abcd();
    TDBGridEh *g = f->grid.get();
    f->ds.Locate(QStringLiteral("A"), 2);

    // Nothing chosen: the current cell only.
    g->Selection().Clear();
    // The current record is A=2 and column index 3 is D, so the text is D's value on that record,
    // "20".
    g->SetSelectedIndex(3);
    QCOMPARE(GridSelectionToText(g), QStringLiteral("20"));

    // Chosen rows, in the order chosen; the record stays.
    f->ds.Locate(QStringLiteral("A"), 3);
    const TBookmark third = f->ds.GetBookmark();
    f->ds.First();
    const TBookmark first = f->ds.GetBookmark();
    f->ds.Locate(QStringLiteral("A"), 2);
    // Rows are written in the order they were added (third, then first), each with all four
    // columns separated by TAB and followed by CR LF.
    g->Selection().Rows().Add(third);
    g->Selection().Rows().Add(first);
    QCOMPARE(g->Selection().SelectionType(), gstRecordBookmarks);
    QCOMPARE(GridSelectionToText(g), QStringLiteral("3\tb3\tc3\t30\r\n1\tb1\tc1\t10\r\n"));
    QCOMPARE(f->ds.FieldByName(QStringLiteral("A"))->AsInteger(), 2);

    // A block whose right column is hidden: each line keeps its TAB, no CR LF at the end.
    f->col("C")->SetVisible(false);
    // Each line holds B's value, then a TAB where hidden C stands. Lines are joined by CR LF, with
    // none after the last.
    g->Selection().SelectRect({first, f->ds.GetBookmark(), 1, 2});
    QCOMPARE(g->Selection().SelectionType(), gstRectangle);
    QCOMPARE(GridSelectionToText(g), QStringLiteral("b1\t\r\nb2\t"));
    f->col("C")->SetVisible(true);

    // Columns, with a title line and two footer lines.
    g->SetFooterRowCount(2);
    // Static-text footers give the texts "A0", "A1", "D0" and "D1". They end the column
    // selection's text after the record lines.
    for (const char *n : {"A", "D"})
        for (int r = 0; r < 2; ++r) {
            f->col(n)->Footers(r).SetValueType(fvtStaticText);
            f->col(n)->Footers(r).SetValue(QStringLiteral("%1%2").arg(QString::fromUtf8(n)).arg(r));
        }
    // The columns come out in the order they were selected (D, then A): a title line, one line per
    // record, then one line per footer row.
    g->Selection().SelectColumns({f->col("D"), f->col("A")});
    QCOMPARE(g->Selection().SelectionType(), gstColumns);
    QCOMPARE(GridSelectionToText(g),
             QStringLiteral("D\tA\r\n10\t1\r\n20\t2\r\n30\t3\r\nD0\tA0\r\nD1\tA1\r\n"));

    // Everything: the visible columns left to right.
    f->col("B")->SetVisible(false);
    g->SetFooterRowCount(0);
    // Covers only the visible columns A, C and D, with a title line and every record. Afterwards
    // the current record is still A=2.
    g->Selection().SelectAll();
    QCOMPARE(g->Selection().SelectionType(), gstAll);
    QCOMPARE(GridSelectionToText(g), QStringLiteral("A\tC\tD\r\n1\tc1\t10\r\n2\tc2\t20\r\n3\tc3\t30\r\n"));
    QCOMPARE(f->ds.FieldByName(QStringLiteral("A"))->AsInteger(), 2);

    // The wide form is the same text in UTF-16, held by the returned pointer. The comparison reads
    // it back through fromUtf16.
    const auto wide = GridSelectionToWideText(g);
    QCOMPARE(QString::fromUtf16(wide.get()), GridSelectionToText(g));
}

// The first entry of each list is "-" (the separator). Names stay apart by case. Kinds is split on
// ";" and trimmed, and its empty value is not listed. Amounts are listed with two decimals, a
// comma and space grouping, in numeric order. Date-times are listed to the minute whatever the
// grid's format, so 10:15:30 and 10:15:40 share one entry.
void TstGridsLayout::valueListEntries()
{
    GridFixture f({{"id_Obj", ftInteger}, {"Name", ftString}, {"Kinds", ftString}, {"Summ", ftFloat}, {"Dt", ftDateTime}},
                  {{1, "Abc", "Аренда; Поставка", 1234.5, QDateTime(QDate(2024, 3, 5), QTime(10, 15, 30))},
                   {2, "abc", "Поставка ", 1234.5, QDateTime(QDate(2024, 3, 5), QTime(10, 15, 40))},
                   {3, "abc", "", 7.0, QDateTime(QDate(2023, 1, 2), QTime(0, 0))}});
    f.col("Kinds")->SetTag(MULTI_VALUE_TAG);
    // The three flags are all on, the number format is empty and the date format is dd.mm.yyyy.
    // The list's own date form ignores that date format.
    SetupDBGridEh(f.grid.get(), true, true, true, QString(), QStringLiteral("dd.mm.yyyy"));
    TCDSDatasetFeaturesEh *a = CDSDatasetFeatures();

    QStringList items;
    a->FillFilterValueList(f.grid.get(), f.col("Name"), items);
    QCOMPARE(items, QStringList({"-", "Abc", "abc"}));
    items.clear();
    a->FillFilterValueList(f.grid.get(), f.col("Kinds"), items);
    QCOMPARE(items, QStringList({"-", "Аренда", "Поставка"}));
    items.clear();
    a->FillFilterValueList(f.grid.get(), f.col("Summ"), items);
    QCOMPARE(items, QStringList({"-", "7,00", "1 234,50"}));
    items.clear();
    a->FillFilterValueList(f.grid.get(), f.col("Dt"), items); // whatever the display format
    QCOMPARE(items, QStringList({"-", "2023-01-02 00:00", "2024-03-05 10:15"}));
}

void TstGridsLayout::valueListProgress()
{
    // A progress form appears only when there are more than 100 rows. With 101 rows its label
    // shows at 50 and at 100; with 100 rows it never appears.
    for (const int rows : {100, 101}) {
        QList<QVariantList> data;
        for (int i = 0; i < rows; ++i)
            data << QVariantList{i, QStringLiteral("v%1").arg(i % 7)};
        GridFixture f({{"id_Obj", ftInteger}, {"Name", ftString}}, data);
        SetupDBGridEh(f.grid.get(), true, true, true, QString(), QString());
        QStringList shown;
        // The fill scans the dataset record by record. This hook samples the progress label at
        // each step and keeps each distinct text once.
        f.ds.AfterScroll = [&](TDataSet *) {
            if (TPrgForm *p = TPrgForm::Instance(); p && p->Label1 && !shown.contains(p->Label1->text()))
                shown << p->Label1->text();
        };
        QStringList items;
        CDSDatasetFeatures()->FillFilterValueList(f.grid.get(), f.col("Name"), items);
        f.ds.AfterScroll = nullptr;
        // Eight entries: the separator plus v0..v6, since i % 7 has seven values.
        QCOMPARE(items.size(), 8);
        // The progress form is gone once the fill returns, even in the 101-row pass.
        QVERIFY(!TPrgForm::Instance());
        if (rows == 100) {
            QVERIFY2(shown.isEmpty(), qPrintable(shown.join(u'|')));
        } else {
            QCOMPARE(shown, QStringList({"Идет формирование списка значений для фильтра Name 50 из 101...",
                                         "Идет формирование списка значений для фильтра Name 100 из 101..."}));
        }
    }
}

// Filling a list must leave the index, the filter text and the current record as they were. A list
// made with no other condition is cached per column and served again.
void TstGridsLayout::valueListCacheAndDataSetState()
{
    GridFixture f({{"id_Obj", ftInteger}, {"Name", ftString}, {"Grp", ftString}},
                  {{1, "b", "x"}, {2, "a", "y"}, {3, "c", "x"}, {4, "a", "x"}});
    SetupDBGridEh(f.grid.get(), true, true, true, QString(), QString());
    TCDSDatasetFeaturesEh *a = CDSDatasetFeatures();
    TColumnEh *name = f.col("Name");

    // A descending title sort, and the current record.
    f.col("id_Obj")->Title().SetSortMarker(smUpEh);
    // The up marker on id_Obj gives a descending SortIndexEh, so the view runs 4, 3, 2, 1.
    a->SortByGridMarkers(f.grid.get(), &f.ds, true);
    f.ds.Locate(QStringLiteral("id_Obj"), 3);
    const QString filterBefore = f.ds.Filter();

    QStringList items;
    a->FillFilterValueList(f.grid.get(), name, items);
    QCOMPARE(values(items), QStringList({"-", "a", "b", "c"}));
    // One cached copy exists now, the Name column's.
    QCOMPARE(a->CachedValueListCount(), 1);
    // Order (with its descending field), filter and record as they were.
    QCOMPARE(f.ds.IndexName(), QStringLiteral("SortIndexEh"));
    QCOMPARE(f.ds.IndexDefs().Find(QStringLiteral("SortIndexEh"))->DescFields, QStringLiteral("id_Obj"));
    QCOMPARE(viewColumn(f.ds, QStringLiteral("id_Obj")), QStringList({"4", "3", "2", "1"}));
    QCOMPARE(f.ds.Filter(), filterBefore);
    QCOMPARE(f.ds.FieldByName(QStringLiteral("id_Obj"))->AsInteger(), 3);

    // Served from the cache: a local change does not reach the stored copy.
    f.ds.Edit();
    f.ds.FieldByName(QStringLiteral("Name"))->SetAsString(QStringLiteral("z"));
    f.ds.Post();
    items.clear();
    a->FillFilterValueList(f.grid.get(), name, items);
    QCOMPARE(values(items), QStringList({"-", "a", "b", "c"}));

    // Another column's condition: only rows passing it, and no copy stored or served.
    f.col("Grp")->STFilter().SetExpressionStr(QStringLiteral("=y"));
    a->ApplyFilter(f.grid.get(), &f.ds, false);
    items.clear();
    a->FillFilterValueList(f.grid.get(), name, items);
    QCOMPARE(values(items), QStringList({"-", "a"}));
    QCOMPARE(f.ds.RecordCount(), 1);
    f.col("Grp")->STFilter().SetExpressionStr(QString());
    a->ApplyFilter(f.grid.get(), &f.ds, false);

    // A new column over the same field never gets the old column's list.
    f.grid->Columns().Delete(name->Index());
    TColumnEh *again = f.grid->Columns().Add(QStringLiteral("Name"));
    QCOMPARE(a->FindCachedValueList(again), -1);

    // Set-up drops every copy; so does closing the dataset.
    items.clear();
    a->FillFilterValueList(f.grid.get(), again, items);
    // Built afresh from the data, so it now shows the "z" set above.
    QCOMPARE(values(items), QStringList({"-", "a", "b", "z"}));
    QVERIFY(a->CachedValueListCount() > 0);
    // Setting the grid up again empties the cache, and closing the dataset does too. Both are
    // checked after a fill has made a copy.
    SetupDBGridEh(f.grid.get(), true, true, true, QString(), QString());
    QCOMPARE(a->CachedValueListCount(), 0);
    a->FillFilterValueList(f.grid.get(), again, items);
    QVERIFY(a->CachedValueListCount() > 0);
    f.ds.Close();
    QCOMPARE(a->CachedValueListCount(), 0);
}

// How a list's own quick filter (the dataset's record filter hook) is put on and taken off.
enum class HookSwitch { FilteringOnThenRefilter, RefilterOnly, RefilterThenFilteringOff };

void TstGridsLayout::valueListFollowsRecordFilter_data()
{
    // Carried as int so the enum needs no metatype registration for QTest's data table.
    QTest::addColumn<int>("how_"); // a HookSwitch
    QTest::addColumn<bool>("openedBefore"); // the drop-down was opened before the quick filter
    QTest::newRow("filtering switched on, cleared by refilter") << int(HookSwitch::FilteringOnThenRefilter) << true;
    QTest::newRow("first opened under the quick filter") << int(HookSwitch::FilteringOnThenRefilter) << false;
    QTest::newRow("filter text unchanged, refilter only") << int(HookSwitch::RefilterOnly) << true;
    QTest::newRow("refilter only, first opened under it") << int(HookSwitch::RefilterOnly) << false;
    QTest::newRow("cleared by switching filtering off") << int(HookSwitch::RefilterThenFilteringOff) << true;
}

void TstGridsLayout::valueListFollowsRecordFilter()
{
    QFETCH(int, how_);
    QFETCH(bool, openedBefore);
    const auto how = HookSwitch(how_);
    GridFixture f({{"id_Obj", ftInteger}, {"Name", ftString}, {"Grp", ftString}},
                  {{1, "b", "x"}, {2, "a", "y"}, {3, "c", "x"}});
    SetupDBGridEh(f.grid.get(), true, true, true, QString(), QString());
    TCDSDatasetFeaturesEh *a = CDSDatasetFeatures();
    TColumnEh *name = f.col("Name");
    QString keep; // the quick filter: only rows of this group; empty: every row
    f.ds.OnFilterRecord = [&](TDataSet *ds, bool &accept) {
        accept = keep.isEmpty() || ds->FieldByName(QStringLiteral("Grp"))->AsString() == keep;
    };
    // For FilteringOnThenRefilter, filtering starts off and is switched on only after keep is set.
    // In the other cases it is on from the start, and the hook accepts every row while keep is
    // empty.
    const bool filteringOn = how != HookSwitch::FilteringOnThenRefilter;
    f.ds.SetFiltered(filteringOn);
    const QString filterText = f.ds.Filter();
    const auto list = [&] {
        QStringList items;
        a->FillFilterValueList(f.grid.get(), name, items);
        return items;
    };
    // onlyX holds the names of the rows in group x: ids 1 ("b") and 3 ("c").
    const QStringList all{"-", "a", "b", "c"}, onlyX{"-", "b", "c"};

    if (openedBefore)
        QCOMPARE(list(), all);
    keep = QStringLiteral("x");
    if (how == HookSwitch::FilteringOnThenRefilter)
        f.ds.SetFiltered(true);
    else
        f.ds.Refilter();
    // With keep set to "x", the hook keeps ids 1 and 3.
    QCOMPARE(f.ds.RecordCount(), 2);
    QCOMPARE(list(), onlyX);
    // The second call must come from the copy made under the quick filter, and it must match the
    // first.
    QCOMPARE(list(), onlyX); // the copy made under the quick filter serves while it stands
    keep.clear();
    if (how == HookSwitch::RefilterThenFilteringOff)
        f.ds.SetFiltered(false);
    else
        f.ds.Refilter();
    // Clearing keep, followed by a refilter or by switching filtering off, brings back all three
    // rows. The list built next must not be the onlyX copy.
    QCOMPARE(f.ds.RecordCount(), 3);
    QCOMPARE(list(), all);
    // The filter row's text never moved: only the record filter told the cache.
    QCOMPARE(f.ds.Filter(), filterText);
}

int main(int argc, char **argv)
{
    // The grids are widgets, so a QApplication must exist before any test creates one.
    QApplication app(argc, argv);
    TstGridsLayout t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_grids_layout.moc"
