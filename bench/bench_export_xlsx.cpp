// Export of a data grid to .xlsx: our whole path (grid columns, dataset values, formats,
// header, widths, through the workbook layer) against a bare libxlsxwriter loop that writes
// the same cells from values prepared beforehand in plain arrays. Then the peak memory of
// the export as the rows grow, each size in a fresh process.
//
//   bench_export_xlsx [rows]          (default 100000; 20 columns)
//   bench_export_xlsx --memory ROWS   (one export; prints the growth of the peak RSS in KiB)

#include "base/TimeZone.h"
#include "dataset/TRxMemoryData.h"
#include "grid/TDBGridEh.h"
#include "grids/foMyFuncEhExcel.h"
#include "remote/Decimal.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// 20 columns shaped like a file list: 4 integers, 9 texts, 3 floats, 1 exact amount,
// 2 date-times, 1 flag.
struct Spec
{
    // The name is both the dataset field name and the header text the bare loop writes in row 0.
    const char *name;
    TFieldType type;
};
// The position of each entry is relied on elsewhere: index 4 gets file-name values, 5 to 7 get
// prefixed titles, 12 and up may be Null, and the bare loop gives 13 to 16 the number format.
const Spec kSpecs[20] = {
    {"id_File", ftInteger}, {"id_NS", ftInteger},   {"Num", ftInteger},     {"Pages", ftInteger},
    {"FileName", ftString}, {"Seller", ftString},   {"Buyer", ftString},    {"DocType", ftString},
    {"Kind1", ftString},    {"Kind2", ftString},    {"State", ftString},    {"Note", ftString},
    {"Author", ftString},   {"Sum1", ftFloat},      {"Sum2", ftFloat},      {"Rate", ftFloat},
    {"Amount", ftBCD},      {"DocDate", ftDateTime}, {"Created", ftDateTime}, {"Done", ftBoolean},
};

// Builds one word of 3 to 10 letters from the fixed alphabet, with the first letter upper-cased.
// All randomness comes from the caller's generator, so the data depends only on its seed.
QString word(std::mt19937 &rng)
{
    static const QString letters = QStringLiteral("абвгдеёжзийклмнопрстуфхцчшщыэюя");
    // Both bounds of uniform_int_distribution are inclusive, hence size() - 1 for the last letter
    // index.
    std::uniform_int_distribution<int> letter(0, int(letters.size()) - 1), len(3, 10);
    QString s;
    const int l = len(rng);
    for (int j = 0; j < l; ++j)
        s += j == 0 ? letters[letter(rng)].toUpper() : letters[letter(rng)];
    return s;
}

// Declares the 20 fields, sets their display formats, opens the dataset and appends the rows. The
// cursor ends on the first record.
void fill(TRxMemoryData &ds, int rows)
{
    for (const Spec &s : kSpecs)
        ds.AddField(QString::fromLatin1(s.name), s.type, s.type == ftString ? 200 : 0);
    for (const char *f : {"Sum1", "Sum2", "Rate", "Amount"})
        ds.FieldByName(QString::fromLatin1(f))->SetDisplayFormat(QStringLiteral("### ### ##0.##"));
    for (const char *f : {"DocDate", "Created"})
        ds.FieldByName(QString::fromLatin1(f))->SetDisplayFormat(QStringLiteral("yyyy-mm-dd hh:nn"));
    ds.Open();
    // A fixed seed makes every run, including each --memory child, export the same values.
    std::mt19937 rng(20261213);
    std::uniform_real_distribution<double> money(0, 1e6);
    const QDateTime base(QDate(2020, 1, 1), QTime(0, 0));
    for (int r = 0; r < rows; ++r) {
        ds.Append();
        for (int c = 0; c < 20; ++c) {
            TField *f = ds.Fields(c);
            // Only columns 12 and up can be skipped, about one cell in 17. Such a cell is never
            // given a value, so it stays Null.
            if (c >= 12 && (rng() % 17) == 0)
                continue; // some Nulls
            switch (kSpecs[c].type) {
            case ftInteger:
                f->SetValue(int(rng() % 100000));
                break;
            case ftString:
                // Column 4 gets one word plus ".pdf"; the other text columns get two words joined
                // by a space.
                f->SetValue(c == 4 ? word(rng) + QStringLiteral(".pdf") : word(rng) + u' ' + word(rng));
                break;
            case ftFloat:
                f->SetValue(money(rng));
                break;
            case ftBCD:
                f->SetValue(QVariant::fromValue(Decimal::fromScaled(qint64(rng() % 1000000000))));
                break;
            case ftDateTime:
                // Picks an offset within five years and truncates it to whole minutes, e.g. 125 s
                // becomes 125 / 60 * 60 = 120 s.
                f->SetValue(base.addSecs(qint64(rng() % (5LL * 365 * 86400)) / 60 * 60));
                break;
            case ftBoolean:
                f->SetValue(bool(rng() & 1));
                break;
            default:
                break;
            }
        }
        ds.Post();
    }
    ds.First();
}

std::unique_ptr<TDBGridEh> makeGrid(TRxMemoryData &ds)
{
    auto grid = std::make_unique<TDBGridEh>();
    grid->SetDataSet(&ds);
    for (int c = 0; c < 20; ++c) {
        const QString name = QString::fromLatin1(kSpecs[c].name);
        grid->Columns().Add(name, c >= 5 && c <= 7 ? QStringLiteral("Контрагент|") + name : name);
    }
    return grid;
}

// The same cells as plain values, prepared outside the timing.
struct Prepared
{
    int rows = 0;
    std::vector<int> kind; // per column: 0 blank, 1 text, 2 number, 3 date
    std::vector<std::string> text;
    std::vector<double> number;
    std::vector<lxw_datetime> date;
};

// Flattens the dataset row by row into arrays indexed r * 20 + c, so row 2, column 3 is cell 43.
// All four vectors are sized for every cell, even though each cell uses one of them, so the bare
// loop only indexes.
Prepared prepare(TRxMemoryData &ds)
{
    Prepared p;
    p.rows = ds.RecordCount();
    const size_t n = size_t(p.rows) * 20;
    p.kind.resize(n);
    p.text.resize(n);
    p.number.resize(n);
    p.date.resize(n);
    for (int r = 0; r < p.rows; ++r) {
        for (int c = 0; c < 20; ++c) {
            const size_t i = size_t(r) * 20 + size_t(c);
            const QVariant v = ds.ValueAt(r, c);
            // The flag is tested before validity, so a Null flag still becomes text: toBool of an
            // invalid QVariant is false.
            if (kSpecs[c].type == ftBoolean) {
                p.kind[i] = 1;
                p.text[i] = v.toBool() ? "Да" : "Нет";
            } else if (!v.isValid()) {
                p.kind[i] = 0;
            } else if (kSpecs[c].type == ftString) {
                p.kind[i] = 1;
                p.text[i] = v.toString().trimmed().toStdString();
            } else if (kSpecs[c].type == ftDateTime) {
                p.kind[i] = 3;
                const QDateTime d = v.toDateTime();
                // Seconds are written as 0; fill already truncated the times to whole minutes.
                p.date[i] = {d.date().year(), d.date().month(), d.date().day(), d.time().hour(), d.time().minute(), 0};
            } else {
                p.kind[i] = 2;
                const double d = kSpecs[c].type == ftBCD ? v.value<Decimal>().toDouble() : v.toDouble();
                // Rounds to two decimals: 1234.567 * 100 = 123456.7, which rounds to 123457 and
                // gives 1234.57.
                p.number[i] = std::round(d * 100) / 100;
            }
        }
    }
    return p;
}

// In constant_memory mode libxlsxwriter streams each row to disk as it goes, so cells must be
// written in ascending row order. The header comes first and the data rows follow. use_zip64
// allows archives past the 4 GiB zip limit.
void bareLoop(const Prepared &p, const QString &file)
{
    const QByteArray name = QFile::encodeName(file);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_TRUE;
    lxw_workbook *book = workbook_new_opt(name.constData(), &options);
    lxw_worksheet *sheet = workbook_add_worksheet(book, nullptr);
    lxw_format *head = workbook_add_format(book);
    format_set_bold(head);
    format_set_border(head, LXW_BORDER_THIN);
    lxw_format *plain = workbook_add_format(book);
    format_set_border(plain, LXW_BORDER_THIN);
    lxw_format *num = workbook_add_format(book);
    format_set_border(num, LXW_BORDER_THIN);
    format_set_num_format(num, "#,##0.00");
    lxw_format *date = workbook_add_format(book);
    format_set_border(date, LXW_BORDER_THIN);
    format_set_num_format(date, "yyyy-mm-dd hh:mm");
    // Headers fill row 0, so data row r goes to sheet row r + 1.
    for (int c = 0; c < 20; ++c)
        worksheet_write_string(sheet, 0, lxw_col_t(c), kSpecs[c].name, head);
    for (int r = 0; r < p.rows; ++r) {
        for (int c = 0; c < 20; ++c) {
            const size_t i = size_t(r) * 20 + size_t(c);
            const lxw_row_t row = lxw_row_t(r + 1);
            switch (p.kind[i]) {
            case 0:
                // A Null cell is still written as a blank with a border: columns 13 to 16 get the
                // number format, and every other column gets the date format.
                worksheet_write_blank(sheet, row, lxw_col_t(c), c >= 13 && c <= 16 ? num : date);
                break;
            case 1:
                worksheet_write_string(sheet, row, lxw_col_t(c), p.text[i].c_str(), plain);
                break;
            case 2:
                // Columns 13 and up get the "#,##0.00" format; the integer columns 0 to 3 stay
                // plain.
                worksheet_write_number(sheet, row, lxw_col_t(c), p.number[i], c >= 13 ? num : plain);
                break;
            case 3:
                // The API takes a non-const pointer, hence the const_cast on the prepared value.
                worksheet_write_datetime(sheet, row, lxw_col_t(c), const_cast<lxw_datetime *>(&p.date[i]), date);
                break;
            }
        }
    }
    for (int c = 0; c < 20; ++c)
        worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), 15, nullptr);
    // Closing writes the file. A failure is only printed, so the timing still counts.
    if (workbook_close(book) != LXW_NO_ERROR)
        std::fprintf(stderr, "bare loop: close failed\n");
}

// Returns the kB figure of the first /proc/self/status line that starts with the key, or -1 when
// no line matches. For "VmHWM:   123456 kB", the text after the key and one more character is "
// 123456 kB", and stol skips the spaces and stops at the unit.
long statusKiB(const char *key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string k = key;
    while (std::getline(in, line)) {
        if (line.rfind(k, 0) == 0)
            return std::stol(line.substr(k.size() + 1));
    }
    return -1;
}

// The child side of the memory table. The rows are filled and the grid is built before the
// baseline, so "before" already holds them and the peak measures only the export. It prints three
// fields, the growth in KiB, the baseline in KiB and the file size in bytes, which the parent
// parses.
int memoryRun(int rows)
{
    TRxMemoryData ds;
    fill(ds, rows);
    auto grid = makeGrid(ds);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("m.xlsx"));
    // Reset the peak to what the process holds now (the rows included).
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long before = statusKiB("VmRSS:");
    WriteGridEhToXlsx(grid.get(), QString(), file);
    const long peak = statusKiB("VmHWM:");
    std::printf("%ld %ld %lld\n", peak - before, before, qint64(QFile(file).size()));
    return 0;
}

// Takes a copy so the caller's order is kept; returns the upper middle element, e.g. index 2 of 5
// runs.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    base::nameLocalTimeZone(); // as the client does
    // Falls back to the offscreen platform only when none is set, so the benchmark runs without a
    // display but a chosen platform is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The child branch is tested first, so a --memory process does a single export and nothing
    // else.
    if (args.size() >= 3 && args[1] == QLatin1String("--memory"))
        return memoryRun(args[2].toInt());
    // A missing argument gives 100000 rows; non-numeric text parses to 0 and is raised to 1.
    const int rows = args.size() >= 2 ? std::max(1, args[1].toInt()) : 100000;

    QElapsedTimer t;
    t.start();
    TRxMemoryData ds;
    fill(ds, rows);
    auto grid = makeGrid(ds);
    // The prepared copy is made before any timing, so the bare loop is timed only for writing.
    const Prepared prepared = prepare(ds);
    // This time covers the fill, the grid and the prepare together.
    std::printf("%d rows x 20 columns prepared in %lld ms\n", rows, t.elapsed());

    QTemporaryDir dir;
    std::vector<double> ours, bare;
    qint64 oursSize = 0, bareSize = 0;
    // The two paths alternate within each of the five runs. Sizes come from the last run, and each
    // file is removed after being measured.
    for (int run = 0; run < 5; ++run) {
        const QString a = dir.filePath(QStringLiteral("ours%1.xlsx").arg(run));
        const QString b = dir.filePath(QStringLiteral("bare%1.xlsx").arg(run));
        t.restart();
        WriteGridEhToXlsx(grid.get(), QString(), a);
        ours.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        bareLoop(prepared, b);
        bare.push_back(double(t.nsecsElapsed()) / 1e6);
        oursSize = QFile(a).size();
        bareSize = QFile(b).size();
        QFile::remove(a);
        QFile::remove(b);
    }
    const double o = median(ours), b = median(bare);
    std::printf("\n| path | median of 5, ms | file |\n|---|---:|---:|\n");
    std::printf("| bare libxlsxwriter loop (values prepared) | %.0f | %.1f MiB |\n", b, bareSize / 1048576.0);
    std::printf("| WriteGridEhToXlsx (grid + dataset) | %.0f | %.1f MiB |\n", o, oursSize / 1048576.0);
    // A ratio above 1 means the grid path is slower than the bare loop.
    std::printf("| **ratio** | **%.2fx** | |\n", o / b);

    std::printf("\n| rows | peak RSS growth during the export | RSS before (rows held) | file |\n|---:|---:|---:|---:|\n");
    // Each size runs in its own process, so an earlier export cannot raise the peak of a later
    // one. waitForFinished(-1) waits without a timeout.
    for (int n : {10000, 50000, 100000}) {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory"), QString::number(n)});
        p.waitForFinished(-1);
        // The KiB fields are divided by 1024 and the byte size by 1048576 to give MiB. Output that
        // does not split into exactly three fields is reported as failed.
        const QStringList parts = QString::fromLatin1(p.readAllStandardOutput()).trimmed().split(u' ');
        if (parts.size() == 3)
            std::printf("| %d | %.1f MiB | %.1f MiB | %.1f MiB |\n", n, parts[0].toDouble() / 1024,
                        parts[1].toDouble() / 1024, parts[2].toDouble() / 1048576.0);
        else
            std::printf("| %d | failed | | |\n", n);
    }
    return 0;
}
