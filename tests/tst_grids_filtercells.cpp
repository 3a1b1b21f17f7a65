// What the filter row's reader keeps per cell lives only as long as the cell's grid and
// column: a session that opens and closes many lists does not pile it up.

#include "grid_fixture.h"
#include "grids/GridFilterCells.h"

#include <QtTest>

namespace {

std::unique_ptr<GridFixture> names()
{
    auto f = std::make_unique<GridFixture>(QList<Col>{{"id", ftInteger}, {"Name", ftString}, {"Summ", ftFloat}},
                                           QList<QVariantList>{{1, "a", 1.0}, {2, "b", 2.0}});
    f->grid->STFilter().Local = true;
    f->grid->STFilter().Visible = true;
    return f;
}

// One typed condition, one unreadable text and one pick: every kind of cell the reader keeps.
void typeIntoCells(GridFixture &f)
{
    f.col("Name")->STFilter().SetExpressionStr(QStringLiteral("~a"));
    f.col("Summ")->STFilter().SetExpressionStr(QStringLiteral(">abc"));
    f.col("id")->STFilter().SetPickedValue(QStringLiteral("1"));
    ReadGridFilterCells(f.grid.get());
}

} // namespace

class TestGridsFilterCells : public QObject
{
    Q_OBJECT
private slots:
    void destroyedGridsLeaveNoCells()
    {
        const int before = FilterCellStateCount();
        {
            auto f = names();
            typeIntoCells(*f);
            QCOMPARE(FilterCellStateCount(), before + 3);
            QVERIFY(f->col("Summ")->STFilter().Unreadable());
        }
        for (int i = 0; i < 20; ++i) {
            auto f = names();
            typeIntoCells(*f);
        }
        QCOMPARE(FilterCellStateCount(), before);
    }

    void removedColumnsLeaveNoCells()
    {
        const int before = FilterCellStateCount();
        auto f = names();
        typeIntoCells(*f);
        f->grid->Columns().Delete(f->col("Name")->Index());
        ReadGridFilterCells(f->grid.get());
        QCOMPARE(FilterCellStateCount(), before + 2);
        // The cells that stay keep their state: the unreadable text still shows the old condition.
        QVERIFY(f->col("Summ")->STFilter().Unreadable());
        f->grid->Columns().Clear();
        ReadGridFilterCells(f->grid.get());
        QCOMPARE(FilterCellStateCount(), before);
    }
};

QTEST_MAIN(TestGridsFilterCells)
#include "tst_grids_filtercells.moc"
