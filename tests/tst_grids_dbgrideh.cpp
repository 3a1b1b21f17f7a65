// The data grid: two-level titles, column moves, the sort-marker cycle, chosen rows kept
// apart from the current row, the current record both ways, footers over the filtered view,
// the filter row, and the grid's model under QAbstractItemModelTester.

#include "base/Exception.h"
#include "dataset/TRxMemoryData.h"
#include "grid/TDBGridEh.h"
#include "grids/GridFilterText.h"

#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace {

// An adapter that does what the system's adapter does in spirit: sorts by the markers in
// marking order and filters by "=" conditions, recording what it was asked.
class TestFeatures : public TDatasetFeaturesEh
{
public:
    int sorts = 0, filters = 0, fills = 0, inactive = 0;
    QStringList lastSortFields;
    bool throwOnSort = false;

    void ApplySorting(TDBGridEh *grid, TDataSet *ds, bool) override
    {
        ++sorts;
        if (throwOnSort)
            throw EDatabaseError(QStringLiteral("index refused"));
        QStringList fields, desc;
        for (TColumnEh *c : grid->SortMarkedColumns()) {
            fields << c->FieldName();
            if (c->Title().SortMarker() == smUpEh)
                desc << c->FieldName();
        }
        lastSortFields = fields;
        ds->IndexDefs().Clear();
        if (fields.isEmpty()) {
            ds->SetIndexName(QString());
            return;
        }
        ds->IndexDefs().Add(QStringLiteral("SortIndexEh"), fields.join(u';'), {}, desc.join(u';'));
        ds->SetIndexName(QStringLiteral("SortIndexEh"));
    }
    void ApplyFilter(TDBGridEh *grid, TDataSet *ds, bool) override
    {
        ++filters;
        QStringList parts;
        for (int i = 0; i < grid->Columns().Count(); ++i) {
            TColumnEh *c = grid->Columns()[i];
            const TSTFilterExpressionEh &e = c->STFilter().Expression();
            if (e.ExpressionType != fetNone && e.Operator1 == fopEqual)
                parts << QStringLiteral("[%1] = '%2'").arg(c->FieldName(), e.Operand1.toString());
        }
        ds->SetFilter(parts.isEmpty() ? QStringLiteral("1=1") : parts.join(QStringLiteral(" AND ")));
        ds->SetFiltered(true);
    }
    void FillSTFilterListValues(TDBGridEh *, TColumnEh *column, TSTFilterListItemsEh &items) override
    {
        ++fills;
        // "-" is a value here, apart from the separator line.
        items << TSTFilterListItemEh{kSTFilterSeparatorItem, true} << TSTFilterListItemEh{QStringLiteral("alpha")}
              << TSTFilterListItemEh{QStringLiteral("beta")} << TSTFilterListItemEh{QStringLiteral("-")}
              << TSTFilterListItemEh{column->FieldName()};
    }
    void DataLinkInactive(TDBGridEh *) override { ++inactive; }
};

// Name (text), Amount (exact), Qty (integer); rows "r0".."r<n-1>".
void fill(TRxMemoryData &ds, int n);

// Five rows shown in a grid with a local filter row.
void showWithFilterRow(TDBGridEh &g, TRxMemoryData &ds)
{
    fill(ds, 5);
    g.resize(600, 300);
    g.SetDataSet(&ds);
    g.STFilter().Local = true;
    g.SetSTFilterVisible(true);
    g.show();
}

void fill(TRxMemoryData &ds, int n)
{
    ds.AddField(QStringLiteral("id_Row"), ftInteger);
    ds.AddField(QStringLiteral("Name"), ftString, 50);
    ds.AddField(QStringLiteral("Amount"), ftBCD);
    ds.AddField(QStringLiteral("Qty"), ftInteger);
    ds.Open();
    ds.DisableControls();
    for (int i = 0; i < n; ++i) {
        ds.Append();
        ds.Fields(0)->SetAsInteger(i + 1);
        ds.Fields(1)->SetAsString(QStringLiteral("r%1").arg(i));
        ds.Fields(2)->SetAsDecimal(Decimal::fromScaled(qint64(i) * 12500)); // i * 1.25
        if (i % 3 != 2)
            ds.Fields(3)->SetAsInteger(i % 5);
        ds.Post();
    }
    ds.EnableControls();
    ds.MergeChangeLog();
    ds.First();
}

QPoint cellCenter(TDBGridEh &g, int row, TColumnEh *c)
{
    return g.CellRect(row, c).center();
}

int rowOf(TDBGridEh &g)
{
    return g.currentIndex().row();
}

} // namespace

class TstGridsDbGridEh : public QObject
{
    Q_OBJECT

    TestFeatures *features = nullptr;

private slots:
    void init()
    {
        SetFilterTextParserEh(&ParseFilterRowText);
        auto f = std::make_unique<TestFeatures>();
        features = f.get();
        RegisterDatasetFeaturesEh(&TRxMemoryData::staticMetaObject, std::move(f));
    }
    void cleanup() { UnregisterDatasetFeaturesEh(&TRxMemoryData::staticMetaObject); }

    void twoLevelTitlesMerge()
    {
        TRxMemoryData ds;
        fill(ds, 3);
        TDBGridEh g;
        g.resize(700, 300);
        g.SetDataSet(&ds);
        TColumnEh *id = g.Columns().Add(QStringLiteral("id_Row"), QStringLiteral("ID"), 60);
        TColumnEh *a = g.Columns().Add(QStringLiteral("Name"), QStringLiteral("Email|Тема"), 100);
        TColumnEh *hidden = g.Columns().Add(QStringLiteral("Qty"), QStringLiteral("Hidden"), 50);
        TColumnEh *b = g.Columns().Add(QStringLiteral("Amount"), QStringLiteral("Email|От кого"), 100);
        TColumnEh *num = g.Columns().Add(QStringLiteral("Qty"), QStringLiteral("Номер"), 80);
        TColumnEh *c = g.Columns().Add(QStringLiteral("Name"), QStringLiteral("Email|Кому"), 100);
        hidden->SetVisible(false);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));

        QCOMPARE(g.TitleRowCount(), 2);
        QCOMPARE(a->Title().UpperCaption(), QStringLiteral("Email"));
        QCOMPARE(b->Title().LowerCaption(), QStringLiteral("От кого"));
        QCOMPARE(id->Title().UpperCaption(), QString());
        QCOMPARE(id->Title().LowerCaption(), QStringLiteral("ID"));
        const int twoLines = g.horizontalHeader()->height();

        QHeaderView *h = g.horizontalHeader();
        const QImage img = h->viewport()->grab().toImage();
        const QRgb border = h->palette().color(QPalette::Mid).rgb();
        const int y = 2; // the upper band, above any text
        auto edgeAt = [&](TColumnEh *right) {
            const int x = g.TitleRect(right).left() - 1;
            return img.pixel(x, y) == border;
        };
        // "Тема" and "От кого" share one "Email" cell although a hidden column stands between.
        QVERIFY(!edgeAt(b));
        // "Номер" breaks the group: the "Email" over "Кому" is a cell of its own.
        QVERIFY(edgeAt(num));
        QVERIFY(edgeAt(c));
        // The lower band still separates the merged columns.
        const int lowerY = g.TitleRect(a).bottom() - 2;
        QCOMPARE(img.pixel(g.TitleRect(b).left() - 1, lowerY), border);

        // Without any "|" the titles take one line.
        for (TColumnEh *col : {a, b, c})
            col->Title().SetCaption(QStringLiteral("plain"));
        QCOMPARE(g.TitleRowCount(), 1);
        QTRY_VERIFY(g.horizontalHeader()->height() < twoLines);
        // Not splitting on "|" when multi-line titles are off.
        a->Title().SetCaption(QStringLiteral("x|y"));
        g.SetUseMultiTitle(false);
        QCOMPARE(g.TitleRowCount(), 1);
    }

    void columnIndexMoves()
    {
        TRxMemoryData ds;
        fill(ds, 3);
        TDBGridEh g;
        g.SetDataSet(&ds);
        QCOMPARE(g.Columns().Count(), 4); // default columns: one per visible field
        QVERIFY(g.Columns().DefaultColumns());
        TColumnEh *id = g.Columns().FindColumnByName(QStringLiteral("ID_ROW"));
        QVERIFY(id);
        TColumnEh *qty = g.Columns()[3];
        qty->SetVisible(false);

        qty->SetIndex(0); // hidden columns move like the others
        QCOMPARE(qty->Index(), 0);
        QCOMPARE(id->Index(), 1);
        QCOMPARE(g.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("id_Row"));
        QVERIFY(g.horizontalHeader()->isSectionHidden(0));
        QVERIFY(!g.horizontalHeader()->isSectionHidden(1));
        QCOMPARE(g.model()->index(0, 1).data().toString(), QStringLiteral("1"));

        id->SetIndex(99); // clamped to the end
        QCOMPARE(id->Index(), 3);
        QCOMPARE(g.Columns()[3], id);
        QCOMPARE(g.model()->index(2, 3).data().toString(), QStringLiteral("3"));
        QCOMPARE(g.Columns().VisibleColumns().back(), id);

        // Widths follow the column, the section follows the width.
        id->SetWidth(123);
        QCOMPARE(g.horizontalHeader()->sectionSize(3), 123);
        g.horizontalHeader()->resizeSection(3, 77);
        QCOMPARE(id->Width(), 77);

        // Column ids are never reused.
        const quint64 oldId = id->Id();
        g.Columns().Clear();
        QCOMPARE(g.Columns().Count(), 4);
        QVERIFY(g.Columns().FindColumnByName(QStringLiteral("id_Row"))->Id() > oldId);
    }

    void sortMarkerCycle()
    {
        TRxMemoryData ds;
        fill(ds, 6);
        TDBGridEh g;
        g.resize(600, 300);
        g.SetDataSet(&ds);
        g.SetOptionsEh(dghAutoSortMarking | dghMultiSortMarking);
        g.SetSTFilterVisible(true);
        TColumnEh *qty = g.Columns().FindColumnByName(QStringLiteral("Qty"));
        TColumnEh *name = g.Columns().FindColumnByName(QStringLiteral("Name"));
        TColumnEh *amount = g.Columns().FindColumnByName(QStringLiteral("Amount"));
        for (int i = 0; i < g.Columns().Count(); ++i)
            g.Columns()[i]->Title().SetTitleButton(true);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        ds.SetRecNo(4); // "r3"
        QSignalSpy marking(&g, &TDBGridEh::sortMarkingChanged);
        QSignalSpy titles(&g, &TDBGridEh::titleClick);
        QWidget *hv = g.horizontalHeader()->viewport();
        auto clickTitle = [&](TColumnEh *c, Qt::KeyboardModifiers mods = {}) {
            QTest::mouseClick(hv, Qt::LeftButton, mods, g.TitleRect(c).center());
        };

        clickTitle(qty);
        QCOMPARE(qty->Title().SortMarker(), smDownEh);
        QCOMPARE(marking.count(), 1);
        QCOMPARE(titles.count(), 1);
        QCOMPARE(features->lastSortFields, QStringList{QStringLiteral("Qty")});
        QCOMPARE(ds.FieldByName(QStringLiteral("Name"))->AsString(), QStringLiteral("r3")); // adapter kept it
        QCOMPARE(rowOf(g), ds.RecNo() - 1); // and the grid follows the record
        clickTitle(qty);
        QCOMPARE(qty->Title().SortMarker(), smUpEh);
        clickTitle(qty);
        QCOMPARE(qty->Title().SortMarker(), smDownEh);
        QCOMPARE(marking.count(), 3);

        // Ctrl adds in marking order; the markers survive the dataset's resets.
        clickTitle(name, Qt::ControlModifier);
        clickTitle(amount, Qt::ControlModifier);
        clickTitle(amount, Qt::ControlModifier);
        QCOMPARE(features->lastSortFields, (QStringList{QStringLiteral("Qty"), QStringLiteral("Name"), QStringLiteral("Amount")}));
        QCOMPARE(qty->Title().SortIndex(), 1);
        QCOMPARE(name->Title().SortIndex(), 2);
        QCOMPARE(amount->Title().SortIndex(), 3);
        QCOMPARE(amount->Title().SortMarker(), smUpEh);

        // A plain click starts over with that column alone.
        clickTitle(name);
        QCOMPARE(name->Title().SortMarker(), smUpEh); // it was smDownEh already
        QCOMPARE(qty->Title().SortMarker(), smNoneEh);
        QCOMPARE(amount->Title().SortIndex(), 0);
        QCOMPARE(g.SortMarkedColumns().size(), size_t(1));
        QCOMPARE(ds.FieldByName(QStringLiteral("Name"))->AsString(), QStringLiteral("r3"));

        // A click in the filter cell is no title click.
        const int before = marking.count();
        QTest::mouseClick(hv, Qt::LeftButton, {}, g.FilterCellRect(qty).center());
        QCOMPARE(marking.count(), before);
        QCOMPARE(titles.count(), 7);

        // Without dghAutoSortMarking the title only signals.
        g.SetOptionsEh({});
        clickTitle(qty);
        QCOMPARE(qty->Title().SortMarker(), smNoneEh);
        QCOMPARE(titles.count(), 8);

        // An adapter's error is reported, not thrown through the event loop.
        QStringList errors;
        TDBGridEh::SetExceptionHandler([&](QObject *, const QString &m) { errors << m; });
        features->throwOnSort = true;
        g.ToggleSortMarker(qty);
        TDBGridEh::SetExceptionHandler(nullptr);
        QCOMPARE(errors, QStringList{QStringLiteral("index refused")});
    }

    void selectionKinds()
    {
        TRxMemoryData ds;
        fill(ds, 20);
        TDBGridEh g;
        g.resize(600, 500);
        g.SetDataSet(&ds);
        g.SetOptions(g.Options() | dgMultiSelect | dgRowSelect);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        QSignalSpy changed(&g, &TDBGridEh::selectionChanged);
        TColumnEh *name = g.Columns()[1];
        QWidget *vp = g.viewport();
        auto bm = [&](int row) { return ds.BookmarkAt(row); };

        QTest::mouseClick(vp, Qt::LeftButton, {}, cellCenter(g, 2, name));
        QCOMPARE(ds.RecNo(), 3);
        QCOMPARE(g.Selection().SelectionType(), gstNon);

        QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, cellCenter(g, 4, name));
        QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, cellCenter(g, 1, name));
        QCOMPARE(g.Selection().SelectionType(), gstRecordBookmarks);
        QCOMPARE(g.Selection().Rows().Count(), 2);
        QCOMPARE(g.Selection().Rows()[0], bm(4)); // in the order chosen
        QCOMPARE(g.Selection().Rows()[1], bm(1));
        QCOMPARE(ds.RecNo(), 2);
        QVERIFY(g.Selection().Rows().CurrentRowSelected());
        QVERIFY(changed.count() >= 2);

        // Ctrl on a chosen row takes it out; the current row moves but is not chosen.
        QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, cellCenter(g, 4, name));
        QCOMPARE(g.Selection().Rows().Count(), 1);
        QCOMPARE(ds.RecNo(), 5);
        QVERIFY(!g.Selection().Rows().CurrentRowSelected());

        // Shift chooses the range from the last Ctrl row.
        QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, cellCenter(g, 7, name));
        QCOMPARE(g.Selection().Rows().Count(), 5); // 1 and 4..7
        for (int r : {1, 4, 5, 6, 7})
            QVERIFY(g.Selection().Rows().Contains(bm(r)));
        QVERIFY(!g.Selection().Rows().Contains(bm(3)));

        // The chosen rows are records: they survive a sort.
        const TBookmark chosen = bm(6);
        g.ToggleSortMarker(name);
        g.ToggleSortMarker(name); // descending
        QCOMPARE(ds.FieldByName(QStringLiteral("Name"))->AsString(), QStringLiteral("r7"));
        QVERIFY(g.Selection().Rows().Contains(chosen));
        QCOMPARE(g.Selection().Rows().Count(), 5);
        QCOMPARE(rowOf(g), ds.RecNo() - 1);

        // A filter drops the chosen rows it hides.
        ds.SetFilter(QStringLiteral("Name <> 'r6'"));
        ds.SetFiltered(true);
        QCOMPARE(g.Selection().Rows().Count(), 4);
        QVERIFY(!g.Selection().Rows().Contains(chosen));
        ds.SetFiltered(false);

        // A plain click clears the chosen rows and moves the current row.
        QTest::mouseClick(vp, Qt::LeftButton, {}, cellCenter(g, 0, name));
        QCOMPARE(g.Selection().SelectionType(), gstNon);
        QCOMPARE(g.Selection().Rows().Count(), 0);
        QCOMPARE(ds.RecNo(), 1);

        // Keys: Shift+Down chooses, a plain arrow clears, Ctrl+A chooses all.
        g.setFocus();
        QTest::keyClick(&g, Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(g.Selection().SelectionType(), gstRecordBookmarks);
        QCOMPARE(g.Selection().Rows().Count(), 2);
        QCOMPARE(ds.RecNo(), 2);
        QTest::keyClick(&g, Qt::Key_Down);
        QCOMPARE(g.Selection().SelectionType(), gstNon);
        QCOMPARE(ds.RecNo(), 3);
        QTest::keyClick(&g, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(g.Selection().SelectionType(), gstAll);
        QCOMPARE(ds.RecNo(), 3);

        // Without whole-row selection Shift chooses a block of cells.
        g.SetOptions(g.Options() & ~TDBGridOptions(dgRowSelect));
        TColumnEh *qty = g.Columns()[3];
        QTest::mouseClick(vp, Qt::LeftButton, {}, cellCenter(g, 5, name));
        QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, cellCenter(g, 2, qty));
        QCOMPARE(g.Selection().SelectionType(), gstRectangle);
        QCOMPARE(g.Selection().Rect().TopRow, bm(2));
        QCOMPARE(g.Selection().Rect().BottomRow, bm(5));
        QCOMPARE(g.Selection().Rect().LeftCol, 1);
        QCOMPARE(g.Selection().Rect().RightCol, 3);

        // Columns are chosen in code; a removed column leaves the selection.
        g.Selection().SelectColumns({qty, name});
        QCOMPARE(g.Selection().SelectionType(), gstColumns);
        QCOMPARE(g.Selection().Columns().front(), qty);
        g.Columns().Delete(3);
        QCOMPARE(g.Selection().Columns().size(), size_t(1));
        g.Columns().Delete(1);
        QCOMPARE(g.Selection().SelectionType(), gstNon);

        // Without dgMultiSelect Ctrl chooses nothing.
        g.SetOptions(g.Options() & ~TDBGridOptions(dgMultiSelect));
        QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, cellCenter(g, 3, g.Columns()[0]));
        QCOMPARE(g.Selection().SelectionType(), gstNon);
        QCOMPARE(ds.RecNo(), 4);
    }

    void currentRecordBothWays()
    {
        TRxMemoryData ds;
        fill(ds, 100000);
        TDBGridEh g;
        g.resize(600, 400);
        g.SetDataSet(&ds);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        QCOMPARE(g.model()->rowCount(), 100000);
        QCOMPARE(rowOf(g), 0);

        ds.SetRecNo(50000);
        QCOMPARE(rowOf(g), 49999);
        QVERIFY(g.viewport()->rect().intersects(g.CellRect(49999, g.Columns()[1])));
        ds.Last();
        QCOMPARE(rowOf(g), 99999);
        QVERIFY(ds.Locate(QStringLiteral("Name"), QStringLiteral("r123")));
        QCOMPARE(rowOf(g), 123);

        g.setFocus();
        QTest::keyClick(&g, Qt::Key_Down);
        QCOMPARE(ds.RecNo(), 125);
        QTest::mouseClick(g.viewport(), Qt::LeftButton, {}, cellCenter(g, g.rowAt(5) + 2, g.Columns()[1]));
        QCOMPARE(ds.RecNo(), g.rowAt(5) + 3);

        // Sorting 100,000 rows keeps the record and the grid on it.
        ds.SetRecNo(777);
        g.ToggleSortMarker(g.Columns()[1]);
        g.ToggleSortMarker(g.Columns()[1]);
        QCOMPARE(ds.FieldByName(QStringLiteral("Name"))->AsString(), QStringLiteral("r776"));
        QCOMPARE(rowOf(g), ds.RecNo() - 1);
        QCOMPARE(g.CellText(rowOf(g), g.Columns()[1]), QStringLiteral("r776"));

        // Closing empties the grid and tells the adapter once; detaching an open one too.
        ds.Close();
        QCOMPARE(g.model()->rowCount(), 0);
        QCOMPARE(features->inactive, 1);
        ds.Open();
        QCOMPARE(features->inactive, 1);
        g.SetDataSet(nullptr);
        QCOMPARE(features->inactive, 2);
    }

    void footersOverFilteredView()
    {
        TRxMemoryData ds;
        fill(ds, 10); // Amount 0..11.25 step 1.25 (sum 56.25); Qty null on rows 2, 5, 8
        TDBGridEh g;
        g.resize(600, 400);
        g.SetDataSet(&ds);
        g.SetFooterRowCount(2);
        TColumnEh *name = g.Columns().FindColumnByName(QStringLiteral("Name"));
        TColumnEh *amount = g.Columns().FindColumnByName(QStringLiteral("Amount"));
        TColumnEh *qty = g.Columns().FindColumnByName(QStringLiteral("Qty"));
        name->Footer().SetValueType(fvtStaticText);
        name->Footer().SetValue(QStringLiteral("Итого"));
        name->Footers(1).SetValueType(fvtCount);
        amount->Footer().SetValueType(fvtSum);
        amount->Footers(1).SetValueType(fvtAvg);
        amount->Footers(1).SetDisplayFormat(QStringLiteral("0.00"));
        qty->Footer().SetValueType(fvtSum);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        QVERIFY(g.FooterWidget()->isVisible());

        QCOMPARE(g.GetFooterValue(0, name), QStringLiteral("Итого"));
        QCOMPARE(g.GetFooterValue(1, name), QStringLiteral("10"));
        QCOMPARE(g.GetFooterValue(0, amount), QStringLiteral("56,25"));
        QCOMPARE(g.GetFooterValue(1, amount), QStringLiteral("5,63"));
        QCOMPARE(g.GetFooterValue(0, qty), QStringLiteral("15")); // 0+1+3+4+1+2+4, Nulls skipped
        amount->Footer().SetDisplayFormat(QStringLiteral("### ##0.00"));
        QCOMPARE(g.GetFooterValue(0, amount), QStringLiteral("56,25"));

        // The filtered view is what is summed.
        ds.SetFilter(QStringLiteral("Qty >= 3"));
        ds.SetFiltered(true);
        QCOMPARE(g.GetFooterValue(1, name), QStringLiteral("3"));
        QCOMPARE(g.GetFooterValue(0, amount), QStringLiteral("20,00")); // rows 3, 4, 9
        QCOMPARE(g.GetFooterValue(0, qty), QStringLiteral("11"));

        // An edit and a deletion reach the footers.
        ds.First();
        ds.Edit();
        ds.FieldByName(QStringLiteral("Amount"))->SetAsDecimal(Decimal::fromInt(100));
        ds.Post();
        QCOMPARE(g.GetFooterValue(0, amount), QStringLiteral("116,25"));
        ds.Delete();
        QCOMPARE(g.GetFooterValue(1, name), QStringLiteral("2"));
        QCOMPARE(g.GetFooterValue(0, amount), QStringLiteral("16,25"));

        // Rows outside the footer count give nothing; an empty view sums to zero.
        QCOMPARE(g.GetFooterValue(2, amount), QString());
        ds.SetFilter(QStringLiteral("Qty > 100"));
        QCOMPARE(g.GetFooterValue(0, amount), QStringLiteral("0,00"));
        g.SetFooterRowCount(0);
        QVERIFY(!g.FooterWidget()->isVisible());
    }

    void filterRowText()
    {
        TRxMemoryData ds;
        TDBGridEh g;
        showWithFilterRow(g, ds);
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        TColumnEh *name = g.Columns().FindColumnByName(QStringLiteral("Name"));
        QSignalSpy text(&g, &TDBGridEh::stFilterTextChanged);
        QSignalSpy applied(&g, &TDBGridEh::stFilterApplied);
        QWidget *hv = g.horizontalHeader()->viewport();

        QTest::mouseClick(hv, Qt::LeftButton, {}, g.FilterCellRect(name).center());
        auto *ed = qobject_cast<QComboBox *>(g.FilterEditor());
        QVERIFY(ed);
        QTest::keyClicks(ed->lineEdit(), QStringLiteral("=r2"));
        QTest::keyClick(ed->lineEdit(), Qt::Key_Return);
        QCOMPARE(text.count(), 1);
        QCOMPARE(text.at(0).at(0).value<TColumnEh *>(), name);
        QCOMPARE(applied.count(), 1);
        QCOMPARE(name->STFilter().ExpressionStr(), QStringLiteral("=r2"));
        QCOMPARE(name->STFilter().Expression().Operator1, fopEqual);
        QCOMPARE(ds.RecordCount(), 1);
        QTRY_VERIFY(!g.FilterEditor());

        // The drop-down is filled on demand; a picked value is shown as it stands and is an
        // equality that adapters knowing no picks still compare.
        QTest::mouseClick(hv, Qt::LeftButton, {}, g.FilterCellRect(name).center());
        ed = qobject_cast<QComboBox *>(g.FilterEditor());
        QVERIFY(ed);
        ed->showPopup();
        QCOMPARE(features->fills, 1);
        QCOMPARE(ed->count(), 5); // separator + four values
        QCOMPARE(ed->itemText(2), QStringLiteral("beta"));
        ed->hidePopup();
        Q_EMIT ed->activated(1);
        QCOMPARE(name->STFilter().ExpressionStr(), QStringLiteral("alpha"));
        QVERIFY(name->STFilter().Picked());
        QCOMPARE(name->STFilter().Expression().Operator1, fopEqual);
        QVERIFY(name->STFilter().Expression().Picked);
        QCOMPARE(name->STFilter().Expression().Operand1.toString(), QStringLiteral("alpha"));
        QCOMPARE(applied.count(), 2);
        QCOMPARE(ds.RecordCount(), 0);

        // A "-" value is picked like any other; the separator line picks nothing.
        QCoreApplication::processEvents(); // as between two clicks of the user
        g.EditFilterCell(name);
        ed = qobject_cast<QComboBox *>(g.FilterEditor());
        QVERIFY(ed);
        QCOMPARE(ed->lineEdit()->text(), QStringLiteral("alpha"));
        ed->showPopup();
        ed->hidePopup();
        Q_EMIT ed->activated(0);
        QCOMPARE(name->STFilter().ExpressionStr(), QStringLiteral("alpha"));
        QCOMPARE(ed->itemText(3), QStringLiteral("-"));
        Q_EMIT ed->activated(3);
        QCOMPARE(name->STFilter().ExpressionStr(), QStringLiteral("-"));
        QVERIFY(name->STFilter().Picked());
        QCOMPARE(applied.count(), 3);

        // Enter on an unchanged cell keeps the pick; a typed text that equals a value is still
        // read as typed (here a search for "beta"), never taken as a pick.
        QCoreApplication::processEvents();
        g.EditFilterCell(name);
        ed = qobject_cast<QComboBox *>(g.FilterEditor());
        QVERIFY(ed);
        QTest::keyClick(ed->lineEdit(), Qt::Key_Return);
        QVERIFY(name->STFilter().Picked());
        QCOMPARE(applied.count(), 3);
        QCoreApplication::processEvents();
        g.EditFilterCell(name);
        ed = qobject_cast<QComboBox *>(g.FilterEditor());
        QVERIFY(ed);
        ed->showPopup();
        ed->hidePopup();
        ed->lineEdit()->setText(QStringLiteral("beta"));
        QTest::keyClick(ed->lineEdit(), Qt::Key_Return);
        QCOMPARE(name->STFilter().ExpressionStr(), QStringLiteral("beta"));
        QVERIFY(!name->STFilter().Picked());
        QCOMPARE(name->STFilter().Expression().Operator1, fopLike);
        QCOMPARE(applied.count(), 4);
        name->STFilter().SetPickedValue(QStringLiteral("alpha"));
        g.ApplyFilter();

        // Escape leaves the cell as it was; the owner's callback serves lists when set.
        g.OnFillSTFilterListValues = [](TDBGridEh *, TColumnEh *, TSTFilterListItemsEh &items) {
            items << TSTFilterListItemEh{QStringLiteral("own")};
        };
        const TSTFilterListItemsEh own = g.FilterValueList(name);
        QCOMPARE(own.size(), 1);
        QCOMPARE(own[0].Text, QStringLiteral("own"));
        g.EditFilterCell(name);
        ed = qobject_cast<QComboBox *>(g.FilterEditor());
        QVERIFY(ed);
        ed->lineEdit()->setText(QStringLiteral("zzz"));
        QTest::keyClick(ed, Qt::Key_Escape);
        QCOMPARE(name->STFilter().ExpressionStr(), QStringLiteral("alpha"));
        QVERIFY(name->STFilter().Picked());
        QCOMPARE(applied.count(), 5);

        g.ClearFilter();
        QCOMPARE(name->STFilter().ExpressionStr(), QString());
        QVERIFY(!name->STFilter().Picked());
        QCOMPARE(ds.RecordCount(), 5);
        QCOMPARE(applied.count(), 6);
    }

    // As the user types: the combo box keeps the focus and hands the keys to its line edit,
    // so Enter reaches the combo box, not the line edit.
    // The filter cell under a sorted column looks like any other: the sort sign's fill must
    // not leak into it (it once painted the cell black, hiding the typed condition).
    void filterCellUnderSortedColumn_data()
    {
        QTest::addColumn<bool>("descending");
        QTest::newRow("ascending") << false;
        QTest::newRow("descending") << true;
    }
    void filterCellUnderSortedColumn()
    {
        QFETCH(bool, descending);
        TRxMemoryData ds;
        TDBGridEh g;
        showWithFilterRow(g, ds);
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        TColumnEh *name = g.Columns().FindColumnByName(QStringLiteral("Name"));
        TColumnEh *qty = g.Columns().FindColumnByName(QStringLiteral("Qty"));
        g.ToggleSortMarker(name);
        if (descending)
            g.ToggleSortMarker(name);
        QCOMPARE(name->Title().SortMarker(), descending ? smUpEh : smDownEh);
        name->STFilter().SetExpressionStr(QStringLiteral("=r2"));
        qty->STFilter().SetExpressionStr(QStringLiteral("=1"));
        g.horizontalHeader()->viewport()->update();

        const QImage img = g.horizontalHeader()->viewport()->grab().toImage();
        const QRect sorted = g.FilterCellRect(name), plain = g.FilterCellRect(qty);
        QVERIFY(!sorted.isEmpty() && !plain.isEmpty());
        // Background: right of the text, left of the drop-down sign, inside the frame.
        auto background = [&](const QRect &r) { return QColor(img.pixel(r.right() - 20, r.top() + 2)); };
        QCOMPARE(background(sorted), background(plain));
        QCOMPARE(background(sorted), g.horizontalHeader()->palette().color(QPalette::Base));
        // The condition's text shows against it.
        int inked = 0;
        const QRgb bg = background(sorted).rgb();
        for (int y = sorted.top() + 2; y < sorted.bottom() - 1; ++y)
            for (int x = sorted.left() + 3; x < sorted.left() + 30; ++x)
                inked += img.pixel(x, y) != bg;
        QVERIFY2(inked > 5, qPrintable(QString::number(inked)));
        // The sign stays in the title.
        const QRect title = g.TitleRect(name);
        int sign = 0;
        const QRgb titleBg = QColor(img.pixel(title.right() - 3, title.top() + 2)).rgb();
        for (int y = title.top() + 1; y < title.bottom(); ++y)
            for (int x = title.right() - 14; x < title.right() - 3; ++x)
                sign += img.pixel(x, y) != titleBg;
        QVERIFY(sign > 5);
    }

    void filterRowEnterOnTheFocusedEditor()
    {
        TRxMemoryData ds;
        TDBGridEh g;
        showWithFilterRow(g, ds);
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        TColumnEh *name = g.Columns().FindColumnByName(QStringLiteral("Name"));
        g.EditFilterCell(name);
        auto *ed = qobject_cast<QComboBox *>(g.FilterEditor());
        QVERIFY(ed);
        QTest::keyClicks(ed, QStringLiteral("=r2"));
        QCOMPARE(ed->lineEdit()->text(), QStringLiteral("=r2"));
        QTest::keyClick(ed, Qt::Key_Return);
        QCOMPARE(name->STFilter().ExpressionStr(), QStringLiteral("=r2"));
        QCOMPARE(ds.RecordCount(), 1);
        QTRY_VERIFY(!g.FilterEditor());

        // The drop-down shows its values whole, however narrow the column.
        const QString longValue = QStringLiteral("Торговый дом «Северный» и партнёры");
        g.OnFillSTFilterListValues = [&](TDBGridEh *, TColumnEh *, TSTFilterListItemsEh &items) {
            items << TSTFilterListItemEh{QStringLiteral("r1")} << TSTFilterListItemEh{longValue};
        };
        g.setColumnWidth(name->Index(), 40);
        QCoreApplication::processEvents();
        g.EditFilterCell(name);
        ed = qobject_cast<QComboBox *>(g.FilterEditor());
        QVERIFY(ed);
        ed->showPopup();
        QVERIFY(ed->view()->minimumWidth() > ed->view()->fontMetrics().horizontalAdvance(longValue));
        ed->hidePopup();
    }

    // The grid reads its filter cells with the reader the grid services install, and with
    // none installed a cell gives no condition.
    void filterCellsUseTheInstalledReader()
    {
        TRxMemoryData ds;
        fill(ds, 1);
        TDBGridEh g;
        g.SetDataSet(&ds);
        TColumnEh *qty = g.Columns().Add(QStringLiteral("Qty"));
        qty->STFilter().SetExpressionStr(QStringLiteral(">1 or <0"));
        QCOMPARE(qty->STFilter().Expression().ExpressionType, fetNumber);
        QCOMPARE(qty->STFilter().Expression().Operator1, fopGreater);
        QCOMPARE(qty->STFilter().Expression().Relation, frOr);
        qty->STFilter().SetExpressionStr(QStringLiteral("in (1;2"));
        QCOMPARE(qty->STFilter().Expression().ExpressionType, fetNone);

        SetFilterTextParserEh({});
        qty->STFilter().SetExpressionStr(QStringLiteral(">1"));
        QCOMPARE(qty->STFilter().Expression().ExpressionType, fetNone);
        SetFilterTextParserEh(&ParseFilterRowText);
    }

    void frozenColumns()
    {
        TRxMemoryData ds;
        fill(ds, 200);
        TDBGridEh g;
        g.resize(300, 300);
        g.SetDataSet(&ds);
        g.SetSTFilterVisible(true);
        for (int i = 0; i < g.Columns().Count(); ++i)
            g.Columns()[i]->SetWidth(150);
        g.Columns()[0]->SetVisible(false);
        g.SetFrozenCols(2); // counted over visible columns: Name and Amount
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        QTableView *fz = g.FrozenPart();
        QVERIFY(fz->isVisible());
        QCOMPARE(fz->viewport()->width(), std::min(300, g.viewport()->width()));
        QVERIFY(fz->horizontalHeader()->isSectionHidden(0));
        QVERIFY(!fz->horizontalHeader()->isSectionHidden(1));
        QVERIFY(!fz->horizontalHeader()->isSectionHidden(2));
        QVERIFY(fz->horizontalHeader()->isSectionHidden(3));

        // The other columns scroll under the frozen part; the frozen ones stay clickable.
        g.horizontalScrollBar()->setValue(g.horizontalScrollBar()->maximum());
        TColumnEh *name = g.Columns()[1];
        const QRect r = fz->visualRect(fz->model()->index(3, 1));
        QTest::mouseClick(fz->viewport(), Qt::LeftButton, {}, r.center());
        QCOMPARE(ds.RecNo(), 4);
        QCOMPARE(g.SelectedField(), name);
        g.verticalScrollBar()->setValue(100);
        QCOMPARE(fz->verticalScrollBar()->value(), 100);

        // Title and filter cells of a frozen column are those of the frozen part.
        QVERIFY(g.TitleRect(name).left() >= 0);
        QTest::mouseClick(fz->horizontalHeader()->viewport(), Qt::LeftButton, {}, g.FilterCellRect(name).center());
        QVERIFY(g.FilterEditor());
        QCOMPARE(g.FilterEditor()->geometry().left(), fz->geometry().left() + g.FilterCellRect(name).left());

        g.SetFrozenCols(0);
        QVERIFY(!fz->isVisible());
    }

    void drawingHooks()
    {
        TRxMemoryData ds;
        fill(ds, 5);
        TDBGridEh g;
        g.resize(400, 300);
        g.SetDataSet(&ds);
        TColumnEh *name = g.Columns()[1];
        QList<int> rowsAsked;
        g.OnGetCellParams = [&](TDBGridEh *grid, TColumnEh *c, TCellParamsEh &p) {
            if (c == name)
                rowsAsked << p.Row;
            QCOMPARE(p.Text, grid->CellText(p.Row, c));
            if (grid->FieldValueAt(p.Row, QStringLiteral("Name")).toString() == QStringLiteral("r2"))
                p.Background = Qt::red;
        };
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        const QImage img = g.viewport()->grab().toImage();
        QVERIFY(rowsAsked.contains(2));
        const QRect cell = g.CellRect(2, name);
        QCOMPARE(QColor(img.pixel(cell.left() + 2, cell.top() + 2)), QColor(Qt::red));
        QVERIFY(QColor(img.pixel(g.CellRect(3, name).left() + 2, g.CellRect(3, name).top() + 2)) != QColor(Qt::red));

        // An owner's drawing gets the row and the current-row state.
        QList<QPair<int, bool>> drawn;
        g.OnDrawColumnCell = [&](TDBGridEh *, QPainter *, const QRect &, TColumnEh *c, const TGridDrawStateEh &st) {
            if (c == name)
                drawn << qMakePair(st.Row, st.Current);
        };
        ds.SetRecNo(2);
        g.viewport()->grab();
        QVERIFY(drawn.contains(qMakePair(1, true)));
        QVERIFY(drawn.contains(qMakePair(0, false)));
    }

    void modelPassesTester()
    {
        TRxMemoryData ds;
        fill(ds, 30);
        TDBGridEh g;
        g.SetDataSet(&ds);
        QAbstractItemModelTester tester(g.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        g.Columns().Add(QStringLiteral("Name"), QStringLiteral("A|B"));
        g.Columns().Add(QStringLiteral("NoSuchField"));
        g.Columns().Add(QStringLiteral("Amount"));
        QCOMPARE(g.model()->columnCount(), 3);
        QCOMPARE(g.model()->index(0, 1).data().toString(), QString()); // a column without field
        QCOMPARE(g.model()->index(2, 2).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight,
                 Qt::AlignRight);
        g.Columns()[2]->SetIndex(0);
        ds.Append();
        ds.FieldByName(QStringLiteral("Name"))->SetAsString(QStringLiteral("new"));
        ds.Post();
        ds.Delete();
        ds.SetFilter(QStringLiteral("Qty = 1"));
        ds.SetFiltered(true);
        ds.Close();
        ds.Open();
        g.Columns().Delete(1);
        g.Columns().Clear();
        QCOMPARE(g.model()->columnCount(), 4);
    }
};

QTEST_MAIN(TstGridsDbGridEh)
#include "tst_grids_dbgrideh.moc"
