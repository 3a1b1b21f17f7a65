// Sorting and filtering a large list the way a list window does it: title sort markers through
// the client-dataset adapter (SortByGridMarkers) and filter-row texts through ApplyGridFilter,
// on a grid over one million rows, against QSortFilterProxyModel over a plain table model
// holding the same rows (Russian QCollator in lessThan, the same test in filterAcceptsRow).
//
//   bench_grids_sortfilter [rows]        (default 1000000)
//
// Prints a small table; the ratio is proxy time / grid time.

#include "base/TimeZone.h"
#include "grids/EhLibCDS.h"
#include "grids/GridFilterCells.h"

#include "dataset/TClientDataSet.h"
#include "remote/TCustomRemoteServer.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCollator>
#include <QElapsedTimer>
#include <QSortFilterProxyModel>

#include <cstdio>
#include <random>
#include <vector>

#include "SortFilterBaseline.h"


int main(int argc, char **argv)
{
    base::nameLocalTimeZone(); // as the client does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int n = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    if (n <= 0) {
        std::fprintf(stderr, "usage: bench_grids_sortfilter [rows]\n");
        return 2;
    }
    const Rows rows = makeRows(n);
    QElapsedTimer t;

    // The grid's path.
    LocalServer server(rows);
    TClientDataSet ds;
    ds.SetRemoteServer(&server);
    ds.SetProviderName("list");
    ds.Open();
    TDBGridEh grid;
    grid.SetDataSet(&ds);
    for (const char *f : {"id", "name", "sum", "when"})
        grid.Columns().Add(QString::fromLatin1(f));
    SetupDBGridEh(&grid, true, true, true, QStringLiteral("### ### ##0.##"), QStringLiteral("yyyy-mm-dd"));
    TCDSDatasetFeaturesEh *cds = CDSDatasetFeatures();
    TColumnEh *name = grid.Columns().FindColumnByName("name");
    TColumnEh *sum = grid.Columns().FindColumnByName("sum");
    ds.SetRecNo(n / 2);

    t.start();
    name->Title().SetSortMarker(smDownEh);
    cds->SortByGridMarkers(&grid, &ds, true);
    const double gSort = ms(t);
    name->STFilter().SetExpressionStr(QStringLiteral("~аб"));
    sum->STFilter().SetExpressionStr(QStringLiteral(">100"));
    cds->ApplyFilter(&grid, &ds, true);
    const double gFilter = ms(t);
    const int gCount = ds.RecordCount();
    name->Title().SetSortMarker(smUpEh);
    cds->SortByGridMarkers(&grid, &ds, true);
    const double gResort = ms(t);

    // The proxy.
    PlainModel model(rows);
    RussianProxy proxy;
    proxy.setSourceModel(&model);
    t.restart();
    proxy.sort(1);
    const double pxSort = ms(t);
    proxy.filterOn = true;
    proxy.refilter();
    const double pxFilter = ms(t);
    const int pxCount = proxy.rowCount();
    proxy.sort(1, Qt::DescendingOrder);
    const double pxResort = ms(t);

    std::printf("Grid sort and filter, %d rows (kept by the filter: grid %d, proxy %d)\n", n, gCount, pxCount);
    std::printf("filter text: %s\n", qPrintable(ds.Filter()));
    std::printf("%-40s %10s %10s %8s\n", "step", "grid ms", "proxy ms", "ratio");
    std::printf("%-40s %10.1f %10.1f %7.1fx\n", "title click: sort by name", gSort, pxSort, pxSort / gSort);
    std::printf("%-40s %10.1f %10.1f %7.1fx\n", "filter row: name ~аб, sum >100", gFilter, pxFilter, pxFilter / gFilter);
    std::printf("%-40s %10.1f %10.1f %7.1fx\n", "sort + filter", gSort + gFilter, pxSort + pxFilter,
                (pxSort + pxFilter) / (gSort + gFilter));
    std::printf("%-40s %10.1f %10.1f %7.1fx\n", "second click: descending, filtered", gResort, pxResort,
                pxResort / gResort);
    return gCount == pxCount ? 0 : 1;
}
