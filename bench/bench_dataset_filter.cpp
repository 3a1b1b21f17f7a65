// Long "in" lists in a filter: the grid's filter row turns a list of values into one
// piece per value joined by " OR " inside parentheses (`[name] = 'x'` for texts,
// `(id>=x-0,005 AND id<=x+0,005)` for numbers). Our dataset parses and applies such a
// chain; the yardstick is a plain loop over the same rows testing each value against a
// QSet of the listed values, which is what a hand-written filter would do.
//
//   bench_dataset_filter [rows] [values]      (default 100000 30000)
//
// Prints a small table (best of 5 runs per step); ratio = ours / plain loop. The last
// column of the parse lines compares the whole chain with a chain 30 times shorter,
// scaled by 30: about 1 when parsing grows linearly.

#include "base/TimeZone.h"
#include "dataset/TClientDataSet.h"
#include "remote/TCustomRemoteServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "SortFilterBaseline.h"

namespace {

double best(const std::function<void()> &prepare, const std::function<void()> &step)
{
    double b = 1e300;
    for (int run = 0; run < 5; ++run) {
        prepare();
        QElapsedTimer t;
        t.start();
        step();
        b = std::min(b, ms(t));
    }
    return b;
}

struct Result
{
    double parse = 0, parseShort = 0, apply = 0, plain = 0;
    int kept = 0, plainKept = 0;
};

// pieces: the whole list; plain: the yardstick, returning the rows it keeps.
Result measure(TDataSet &ds, const QStringList &pieces, const std::function<int()> &plain)
{
    const QString text = QStringLiteral(" (") + pieces.join(QStringLiteral(" OR ")) + u')';
    const QString shortText = QStringLiteral(" (") + pieces.mid(0, pieces.size() / 30).join(QStringLiteral(" OR ")) + u')';
    const auto off = [&] {
        ds.SetFiltered(false);
        ds.SetFilter(QString());
    };
    Result r;
    r.parseShort = 30 * best(off, [&] { ds.SetFilter(shortText); });
    r.parse = best(off, [&] { ds.SetFilter(text); }); // parsed against the open dataset's fields
    r.apply = best([&] { ds.SetFiltered(false); }, [&] { ds.SetFiltered(true); });
    r.kept = ds.RecordCount();
    off();
    r.plain = best([] {}, [&] { r.plainKept = plain(); });
    return r;
}

void print(const char *what, const Result &r)
{
    std::printf("%-22s %-8s %10.1f %10s %8s %10.1f %8.2fx\n", what, "parse", r.parse, "-", "-", r.parseShort,
                r.parse / r.parseShort);
    std::printf("%-22s %-8s %10.1f %10s %8s\n", "", "apply", r.apply, "-", "-");
    std::printf("%-22s %-8s %10.1f %10.1f %7.1fx   (kept %d / %d)\n", "", "total", r.parse + r.apply, r.plain,
                (r.parse + r.apply) / r.plain, r.kept, r.plainKept);
}

} // namespace

int main(int argc, char **argv)
{
    base::nameLocalTimeZone(); // as the client does
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    const int m = argc > 2 ? QByteArray(argv[2]).toInt() : 30000;
    if (n <= 0 || m < 30) {
        std::fprintf(stderr, "usage: bench_dataset_filter [rows] [values >= 30]\n");
        return 2;
    }
    const Rows rows = makeRows(n);
    LocalServer server(rows);
    TClientDataSet ds;
    ds.SetRemoteServer(&server);
    ds.SetProviderName("list");
    ds.Open();

    // Every other value is in the rows; the rest are values that no row has.
    QStringList textPieces, numberPieces;
    QSet<QString> texts;
    QSet<int> ids;
    for (int k = 0; k < m; ++k) {
        const size_t row = size_t((qint64(k) * 7919) % n);
        const QString text = k % 2 ? QStringLiteral("нет такого %1").arg(k) : rows.name[row];
        const int id = k % 2 ? -k : rows.id[row];
        textPieces << QStringLiteral("[name] = '") + text + u'\'';
        numberPieces << QStringLiteral("(id>=%1,995 AND id<=%2,005)").arg(id - 1).arg(id);
        texts.insert(text);
        ids.insert(id);
    }

    const Result byText = measure(ds, textPieces, [&] {
        const QSet<QString> set(texts); // the yardstick builds its set too
        int kept = 0;
        for (const QString &name : rows.name)
            kept += set.contains(name);
        return kept;
    });
    const Result byNumber = measure(ds, numberPieces, [&] {
        const QSet<int> set(ids);
        int kept = 0;
        for (int id : rows.id)
            kept += set.contains(id);
        return kept;
    });

    std::printf("\"in\" lists of %d values over %d rows (ms, best of 5)\n", m, n);
    std::printf("%-22s %-8s %10s %10s %8s %10s %8s\n", "list", "step", "dataset", "plain", "ratio", "1/30 x 30",
                "growth");
    print("texts [name] = '...'", byText);
    print("numbers (id>=..)", byNumber);
    return byText.kept == byText.plainKept && byNumber.kept == byNumber.plainKept ? 0 : 1;
}
