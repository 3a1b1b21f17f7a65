// The file list's quick filter ("Фильтр файлов") on a large business list: the real frame over
// the file-list dataset filled in memory with file-list rows (names with «», №, Cyrillic in
// mixed case), each key of a typed word against QSortFilterProxyModel over a plain table
// model holding the same rows and searching the same eight values the same way
// (QString::toUpper().contains), in the same run.
//
//   bench_quick_filter [rows] [runs]        (default 333000 rows, 3 runs)
//
// Per key: our time (the filter as it runs after the pause in typing, from its start until the
// list shows the result, its slices and the event loop's turns between them), the proxy's, the
// ratio proxy / ours, and the rows kept. "slice" is the longest the window's thread was held
// at a time during the pass (the pass goes on between other events); "key" what a key press
// itself costs the thread (the text changes, the filter waits).

#include "core/FileListQuery.h"
#include "archive/frFiles.h"
#include "grids/EhLibCDS.h"
#include "grid/TDBGridEh.h"

#include "base/TimeZone.h"
#include "dataset/TClientDataSet.h"
#include "remote/TCustomRemoteServer.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSortFilterProxyModel>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// The searched fields, in the frame's order.
const char *const kSearched[] = {"OrigName", "id_File", "CalcName", "EmailFrom",
                                 "EmailName", "EmailTo", "WorkTypeName", "Comment"};
constexpr int kSearchedCount = 8;

struct Rows
{
    int n = 0;
    // per searched field (id_File as its number), Null as an invalid QVariant
    std::vector<QVariant> cells; // n * kSearchedCount
    const QVariant &at(int row, int f) const { return cells[size_t(row) * kSearchedCount + size_t(f)]; }
};

QString pick(std::mt19937 &rng, const QStringList &from) { return from[int(rng() % uint(from.size()))]; }

// Company names from syllables, in «», with a form of business; fixed seed.
Rows makeRows(int n)
{
    std::mt19937 rng(20261214);
    const QStringList syl = {"ро", "ма", "шка", "аль", "фа", "бе", "та", "сиб", "ур", "ал", "тех", "нефть",
                             "газ", "строй", "мон", "таж", "лес", "пром", "торг", "снаб", "ёл", "ка", "ви", "кт"};
    const QStringList forms = {"ООО", "АО", "ПАО", "ИП", "ЗАО"};
    const QStringList docs = {"Договор поставки", "Счёт-фактура", "Акт сверки", "Товарная накладная", "Счёт",
                              "Доп. соглашение", "Письмо", "Акт выполненных работ", "Спецификация"};
    const QStringList ext = {".pdf", ".docx", ".xlsx", ".jpg", ".doc", ".tif"};
    const QStringList works = {"Оптовая торговля", "Строительство", "Услуги связи", "Аренда помещений",
                               "Транспорт", "Консалтинг", "Поставка ГСМ"};
    const QStringList people = {"Иванов И. И.", "Петрова А. С.", "Сидоров П. Н.", "Ёлкина Е. В."};
    QStringList companies;
    for (int i = 0; i < 400; ++i) {
        QString name;
        const int parts = 2 + int(rng() % 3);
        for (int k = 0; k < parts; ++k)
            name += pick(rng, syl);
        name[0] = name[0].toUpper();
        companies << QStringLiteral("%1 «%2»").arg(pick(rng, forms), name);
    }
    Rows r;
    r.n = n;
    r.cells.resize(size_t(n) * kSearchedCount);
    for (int i = 0; i < n; ++i) {
        QVariant *c = &r.cells[size_t(i) * kSearchedCount];
        const QString company = pick(rng, companies);
        const QString doc = pick(rng, docs);
        const QString num = QString::number(1 + rng() % 3000);
        const QString date = QStringLiteral("%1.%2.20%3")
                                 .arg(1 + rng() % 28, 2, 10, QLatin1Char('0'))
                                 .arg(1 + rng() % 12, 2, 10, QLatin1Char('0'))
                                 .arg(18 + rng() % 8);
        c[0] = QStringLiteral("%1 № %2 от %3%4").arg(doc, num, date, pick(rng, ext));
        c[1] = 1000000 + i;
        c[2] = QStringLiteral("%1 — %2 №%3").arg(company, doc, num);
        if (rng() % 10 < 3) {
            c[3] = QStringLiteral("buh%1@firma%2.ru").arg(rng() % 100).arg(rng() % 400);
            c[4] = pick(rng, people);
            c[5] = QStringLiteral("arhiv@nasha-firma.ru");
        }
        c[6] = pick(rng, works);
        if (rng() % 10 < 2)
            c[7] = QStringLiteral("Оплата по счёту № %1 — «срочно»").arg(rng() % 900);
    }
    return r;
}

wire::FieldType wireType(TFieldType t)
{
    switch (t) {
    case ftSmallint: return wire::FieldType::SmallInt;
    case ftInteger: return wire::FieldType::Integer;
    case ftWord: return wire::FieldType::Word;
    case ftLargeint: return wire::FieldType::LargeInt;
    case ftAutoInc: return wire::FieldType::AutoInc;
    case ftBoolean: return wire::FieldType::Boolean;
    case ftFloat: return wire::FieldType::Float;
    case ftBCD: return wire::FieldType::Decimal;
    case ftMemo: return wire::FieldType::Memo;
    case ftDate: return wire::FieldType::Date;
    case ftTime: return wire::FieldType::Time;
    case ftDateTime: return wire::FieldType::DateTime;
    case ftBlob: return wire::FieldType::Blob;
    default: return wire::FieldType::String;
    }
}

// Answers the file-list read with the rows: every data field of the list, the searched ones
// filled, the rest Null.
class LocalServer : public TCustomRemoteServer
{
public:
    explicit LocalServer(const Rows &rows) : m_rows(rows) {}
    bool Connected() const override { return true; }
    void Open() override {}
    void ReadProvider(const QString &, const QList<QPair<QString, QVariant>> &, wire::ProviderSink &sink) override
    {
        QList<wire::FieldDesc> fields;
        std::vector<int> searched; // answer column -> searched index, -1
        for (const FileListFieldDef &d : FileListDataFields()) {
            fields.append({d.name, wireType(d.type), d.size});
            int s = -1;
            for (int k = 0; k < kSearchedCount; ++k)
                if (d.name == QLatin1String(kSearched[k]))
                    s = k;
            searched.push_back(s);
        }
        sink.fields(fields);
        for (int i = 0; i < m_rows.n; ++i) {
            sink.beginRow();
            for (int s : searched) {
                const QVariant v = s >= 0 ? m_rows.at(i, s) : QVariant();
                if (!v.isValid())
                    sink.nullValue();
                else if (v.typeId() == QMetaType::Int)
                    sink.intValue(v.toInt());
                else
                    sink.textValue(v.toString().toUtf8());
            }
            sink.endRow();
        }
    }

private:
    const Rows &m_rows;
};

class PlainModel : public QAbstractTableModel
{
public:
    explicit PlainModel(const Rows &rows) : m_rows(rows) {}
    int rowCount(const QModelIndex &p = QModelIndex()) const override { return p.isValid() ? 0 : m_rows.n; }
    int columnCount(const QModelIndex &p = QModelIndex()) const override { return p.isValid() ? 0 : kSearchedCount; }
    QVariant data(const QModelIndex &ix, int role) const override
    {
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return QVariant();
        return m_rows.at(ix.row(), ix.column());
    }

private:
    const Rows &m_rows;
};

// The filter row's "~text" in the system name column: contains, in any case.
class ColumnProxy : public QSortFilterProxyModel
{
public:
    QString text; // upper case
    int column = 2;
    void refilter() { invalidateFilter(); }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        return text.isEmpty() || sourceModel()->index(row, column, parent).data().toString().toUpper().contains(text);
    }
};

class QuickProxy : public QSortFilterProxyModel
{
public:
    QString text;
    void refilter() { invalidateFilter(); }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        if (text.isEmpty())
            return true;
        const QAbstractItemModel *m = sourceModel();
        for (int c = 0; c < kSearchedCount; ++c)
            if (m->index(row, c, parent).data().toString().toUpper().contains(text))
                return true;
        return false;
    }
};

double ms(QElapsedTimer &t)
{
    const double v = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    return v;
}

} // namespace

int main(int argc, char **argv)
{
    base::nameLocalTimeZone(); // as the client does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int n = argc > 1 ? QByteArray(argv[1]).toInt() : 333000;
    const int runs = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    // "row": only the filter row, `runs` times (to profile it alone)
    const bool rowOnly = argc > 3 && QByteArray(argv[3]) == "row";
    if (n <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: bench_quick_filter [rows] [runs] [row]\n");
        return 2;
    }
    const Rows rows = makeRows(n);
    QElapsedTimer t;
    t.start();

    QWidget window;
    TfFiles frame(&window);
    LocalServer server(rows);
    frame.cdsFileList->SetRemoteServer(&server);
    frame.RefreshList(false, QVariant(), QVariant(), true);
    std::printf("rows %d, list loaded in %.0f ms\n", frame.cdsFileList->RecordCount(), ms(t));

    PlainModel model(rows);
    QuickProxy proxy;
    proxy.setSourceModel(&model);
    proxy.rowCount();

    // The filter row of the same list: "~дог" typed into the system name's cell and applied as
    // the grid applies it, then the cell cleared; before any quick filter and after the word.
    ColumnProxy columnProxy;
    columnProxy.setSourceModel(&model);
    columnProxy.rowCount();
    TColumnEh *nameColumn = frame.dbgFileList->Columns().FindColumnByName(QStringLiteral("CalcName"));
    if (!nameColumn) {
        std::fprintf(stderr, "the list has no CalcName column\n");
        return 1;
    }
    std::vector<double> rowOurs[2], rowProxy[2];
    const auto filterRow = [&](int when) {
        t.restart();
        nameColumn->STFilter().SetExpressionStr(QStringLiteral("~дог"));
        CDSDatasetFeatures()->ApplyFilter(frame.dbgFileList, frame.cdsFileList, true);
        const double ours = ms(t);
        const int kept = frame.cdsFileList->RecordCount();
        // The proxy's first pass over the rows costs it several times its later ones (its
        // mapping made, the text tables touched): it is timed warm, as the second.
        columnProxy.text = QStringLiteral("ДОГ");
        columnProxy.refilter();
        columnProxy.rowCount();
        t.restart();
        columnProxy.refilter();
        columnProxy.rowCount();
        const double theirs = ms(t);
        nameColumn->STFilter().SetExpressionStr(QString());
        CDSDatasetFeatures()->ApplyFilter(frame.dbgFileList, frame.cdsFileList, true);
        if (columnProxy.rowCount() != kept) {
            std::fprintf(stderr, "filter row: rows differ: %d, proxy %d\n", kept, columnProxy.rowCount());
            return false;
        }
        rowOurs[when].push_back(ours);
        rowProxy[when].push_back(theirs);
        std::printf("filter row ~дог %s: %.1f ms, proxy %.1f ms, %.1fx, %d rows\n",
                    when == 0 ? "before the quick filter" : "after the quick filter", ours, theirs, theirs / ours, kept);
        return true;
    };

    if (rowOnly) {
        for (int run = 0; run < runs; ++run)
            if (!filterRow(0))
                return 1;
        std::sort(rowOurs[0].begin(), rowOurs[0].end());
        std::sort(rowProxy[0].begin(), rowProxy[0].end());
        const double o = rowOurs[0][rowOurs[0].size() / 2], p = rowProxy[0][rowProxy[0].size() / 2];
        std::printf("filter row ~дог, median of %d: %.1f ms, proxy %.1f ms, %.1fx\n", runs, o, p, p / o);
        return 0;
    }

    // A word typed key by key, then a text that finds nothing (the whole list searched anew:
    // every value of every row), then the field cleared.
    const QStringList word = {"д", "до", "дог", "дого", "догов", "догово", "договор"};
    struct Step
    {
        QString text;
        bool key; // one more key of the word
    };
    std::vector<Step> steps;
    for (const QString &w : word)
        steps.push_back({w, true});
    steps.push_back({QStringLiteral("№ 99999"), false});
    steps.push_back({QString(), false});

    // [step][run]
    std::vector<std::vector<double>> oursAll(steps.size()), proxyAll(steps.size()), sliceAll(steps.size());
    std::vector<double> blockedAll;
    for (int run = 1; run <= runs; ++run) {
        std::printf("\nrun %d\n%-10s %9s %9s %7s %8s %9s %8s\n", run, "text", "ours, ms", "proxy, ms", "ratio",
                    "rows", "slice, ms", "key, ms");
        double blocked = 0, worstRatio = 1e9;
        if (run == 1 && !filterRow(0))
            return 1;
        for (const Step &s : steps) {
            // The key press: the text changes, the filter waits for the pause.
            t.restart();
            frame.FilterEdit->setText(s.text);
            const double key = ms(t);
            // The pause is over (Enter runs it the same way): the first slice runs at once, the
            // others on the next turns of the event loop.
            QElapsedTimer whole, turn;
            whole.start();
            turn.start();
            emit frame.FilterEdit->returnPressed();
            double slice = ms(turn);
            while (frame.QuickFilterRunning()) {
                QCoreApplication::processEvents();
                slice = std::max(slice, ms(turn));
            }
            const double ours = ms(whole);
            t.restart();
            const int kept = frame.cdsFileList->RecordCount();

            proxy.text = s.text.trimmed().toUpper();
            t.restart();
            proxy.refilter();
            proxy.rowCount(); // the proxy maps its rows when first asked
            const double theirs = ms(t);
            if (proxy.rowCount() != kept) {
                std::fprintf(stderr, "rows differ for \"%s\": %d, proxy %d\n", qPrintable(s.text), kept,
                             proxy.rowCount());
                return 1;
            }
            blocked = std::max({blocked, key, slice});
            const size_t at = size_t(&s - steps.data());
            oursAll[at].push_back(ours);
            proxyAll[at].push_back(theirs);
            sliceAll[at].push_back(slice);
            if (s.key)
                worstRatio = std::min(worstRatio, theirs / ours);
            std::printf("%-10s %9.1f %9.1f %6.1fx %8d %9.1f %8.2f\n",
                        qPrintable(s.text.isEmpty() ? QStringLiteral("(empty)") : s.text), ours, theirs,
                        theirs / ours, kept, slice, key);
        }
        std::printf("least ratio over the word's keys %.1fx; longest the window's thread was held at a time %.1f ms\n",
                    worstRatio, blocked);
        if (!filterRow(1))
            return 1;
        blockedAll.push_back(blocked);
    }
    // The median of each step over the runs: a busy machine stalls single runs.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("\nmedian of %d runs\n%-10s %9s %9s %7s %9s %9s\n", runs, "text", "ours, ms", "proxy, ms", "ratio",
                "slice, ms", "max slice");
    for (size_t i = 0; i < steps.size(); ++i) {
        const double o = median(oursAll[i]), p = median(proxyAll[i]);
        const double worst = *std::max_element(sliceAll[i].begin(), sliceAll[i].end());
        std::printf("%-10s %9.1f %9.1f %6.1fx %9.1f %9.1f\n",
                    qPrintable(steps[i].text.isEmpty() ? QStringLiteral("(empty)") : steps[i].text), o, p, p / o,
                    median(sliceAll[i]), worst);
    }
    std::printf("longest hold at a time, median over the runs: %.1f ms, the longest of all: %.1f ms\n",
                median(blockedAll), *std::max_element(blockedAll.begin(), blockedAll.end()));
    std::printf("filter row ~дог before the quick filter: %.1f ms, proxy %.1f ms, %.1fx (one run)\n",
                rowOurs[0][0], rowProxy[0][0], rowProxy[0][0] / rowOurs[0][0]);
    std::printf("filter row ~дог after the quick filter, median of %d: %.1f ms, proxy %.1f ms, %.1fx\n", runs,
                median(rowOurs[1]), median(rowProxy[1]), median(rowProxy[1]) / median(rowOurs[1]));
    return 0;
}
