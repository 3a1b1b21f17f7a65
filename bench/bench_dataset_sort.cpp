// Sorting and filtering a large list: our dataset (its own index and filter over column
// storage) against QSortFilterProxyModel over a plain table model holding the same rows,
// sorting with a Russian QCollator and filtering with the same test in filterAcceptsRow.
//
//   bench_dataset_sort [rows]        (default 1000000)
//
// Prints a small table; the ratio is proxy time / dataset time.

#include "base/TimeZone.h"
#include "dataset/TClientDataSet.h"
#include "remote/TCustomRemoteServer.h"

#include <QAbstractTableModel>
#include <QCollator>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSortFilterProxyModel>

#include <cstdio>
#include <random>
#include <vector>

#include "SortFilterBaseline.h"


int main(int argc, char **argv)
{
    base::nameLocalTimeZone(); // as the client does
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    if (n <= 0) {
        std::fprintf(stderr, "usage: bench_dataset_sort [rows]\n");
        return 2;
    }
    const Rows rows = makeRows(n);
    const QString filter = QStringLiteral("UPPER(name) LIKE '%АБ%' AND sum > 100");
    QElapsedTimer t;

    // Ours.
    LocalServer server(rows);
    TClientDataSet ds;
    ds.SetRemoteServer(&server);
    ds.SetProviderName("list");
    t.start();
    ds.Open();
    const double dsLoad = ms(t);
    ds.SetIndexFieldNames("name");
    const double dsSort = ms(t);
    ds.SetFilter(filter);
    ds.SetFiltered(true);
    const double dsFilter = ms(t);
    const int dsCount = ds.RecordCount();
    ds.SetFiltered(false);
    ds.SetIndexFieldNames(QString());
    t.restart();
    ds.SetFiltered(true);
    ds.SetIndexFieldNames("name"); // sort while filtered: only the kept rows
    const double dsBoth = ms(t);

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
    RussianProxy proxy2;
    proxy2.filterOn = true;
    proxy2.setSourceModel(&model);
    t.restart();
    proxy2.sort(1);
    const double pxBoth = ms(t);

    std::printf("Dataset sort and filter, %d rows (kept by the filter: dataset %d, proxy %d)\n", n, dsCount, pxCount);
    std::printf("%-34s %12s %12s %8s\n", "step", "dataset ms", "proxy ms", "ratio");
    std::printf("%-34s %12.1f %12s %8s\n", "open from a provider answer", dsLoad, "-", "-");
    std::printf("%-34s %12.1f %12.1f %7.1fx\n", "sort by name (Russian collation)", dsSort, pxSort, pxSort / dsSort);
    std::printf("%-34s %12.1f %12.1f %7.1fx\n", "filter (sorted list)", dsFilter, pxFilter, pxFilter / dsFilter);
    std::printf("%-34s %12.1f %12.1f %7.1fx\n", "sort + filter", dsSort + dsFilter, pxSort + pxFilter,
                (pxSort + pxFilter) / (dsSort + dsFilter));
    std::printf("%-34s %12.1f %12.1f %7.1fx\n", "filter, then sort the kept rows", dsBoth, pxBoth, pxBoth / dsBoth);
    return dsCount == pxCount ? 0 : 1;
}
