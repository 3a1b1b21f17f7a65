#include "grids/foMyFuncEhExcel.h"

#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "core/uPrgForm.h"
#include "dataset/Formats.h"
#include "dataset/TDataSet.h"
#include "dataset/TField.h"
#include "excel/XlsxWriter.h"
#include "ui/SystemErrors.h"
#include "grid/TDBGridEh.h"
#include "remote/Decimal.h"
#include "ui/Cursor.h"
#include "ui/Dialogs.h"
#include "ui/Shell.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <cmath>
#include <optional>

namespace {

std::function<bool(const QString &)> g_opener;

const QString kExportCaption = QStringLiteral("Экспорт в Excel");
const QString kHeaderCaption = QStringLiteral("Создание таблицы");
const QString kTotalText = QStringLiteral("Итого");
const QString kFailedText = QStringLiteral("Произошла ошибка при выгрузке данных в Excel");
// Widths the spreadsheet's own fitting would not exceed here.
constexpr double kMaxColumnWidth = 100;
constexpr double kTitleFontSize = 14;
// The totals' format: "# ##0,00" in the reader's own separators.
const QString kTotalsFormat = QStringLiteral("#,##0.00");

// ---- header layout ----------------------------------------------------------------------

// A caption's header lines: trimmed, the first "|" is the line break, then cut at breaks.
QStringList HeaderLines(const QString &caption)
{
    QString text = caption.trimmed();
    if (text.isEmpty())
        return {};
    const int bar = text.indexOf(u'|');
    if (bar >= 0)
        text[bar] = u'\n';
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text.split(u'\n');
}

struct HeaderMerge
{
    int r1, c1, r2, c2;
    bool horizontal;
    bool covers(int r, int c) const { return r >= r1 && r <= r2 && c >= c1 && c <= c2; }
};

// The header as the spreadsheet would hold it while it is built, so that the sideways
// search reads cells as they stand: a cell inside a merge other than its first reads empty.
class HeaderLayout
{
public:
    HeaderLayout(int rows, int cols) : m_rows(rows), m_cols(cols), m_text(size_t(rows * cols)), m_set(size_t(rows * cols)) {}

    void set(int r, int c, const QString &text)
    {
        m_text[idx(r, c)] = text;
        m_set[idx(r, c)] = true;
    }
    bool isSet(int r, int c) const { return m_set[idx(r, c)]; }
    QString text(int r, int c) const { return m_text[idx(r, c)]; }
    QString read(int r, int c) const
    {
        if (const HeaderMerge *m = mergeAt(r, c); m && (m->r1 != r || m->c1 != c))
            return QString();
        return m_text[idx(r, c)];
    }
    const HeaderMerge *mergeAt(int r, int c) const
    {
        for (const HeaderMerge &m : m_merges) {
            if (m.covers(r, c))
                return &m;
        }
        return nullptr;
    }
    bool anyCovered(int r1, int c1, int r2, int c2, const HeaderMerge *except = nullptr) const
    {
        for (const HeaderMerge &m : m_merges) {
            if (&m != except && m.r1 <= r2 && r1 <= m.r2 && m.c1 <= c2 && c1 <= m.c2)
                return true;
        }
        return false;
    }
    // Joins (r, c1) .. (r, c2). A merge that starts at (r, c1) in that row alone grows to c2
    // (as merging over a merged area does in a spreadsheet); any other covered cell on the
    // way blocks the merge, so merges never overlap.
    void mergeAcross(int r, int c1, int c2)
    {
        for (HeaderMerge &m : m_merges) {
            if (m.horizontal && m.r1 == r && m.r2 == r && m.c1 == c1 && m.c2 < c2) {
                if (anyCovered(r, m.c2 + 1, r, c2, &m))
                    return;
                m.c2 = c2;
                return;
            }
        }
        if (anyCovered(r, c1, r, c2))
            return;
        m_merges.push_back({r, c1, r, c2, true});
    }
    void mergeDown(int r1, int r2, int c)
    {
        if (r1 >= r2 || anyCovered(r1, c, r2, c))
            return;
        m_merges.push_back({r1, c, r2, c, false});
    }
    const std::vector<HeaderMerge> &merges() const { return m_merges; }
    int rows() const { return m_rows; }
    int cols() const { return m_cols; }

private:
    size_t idx(int r, int c) const { return size_t(r * m_cols + c); }
    int m_rows, m_cols;
    std::vector<QString> m_text;
    std::vector<bool> m_set;
    std::vector<HeaderMerge> m_merges;
};

// ---- data cells -------------------------------------------------------------------------

enum class CellKind { None, Boolean, Number, Integer, Exact, BarcodeText, DateTime, Time, Text };

struct ColumnPlan
{
    TColumnEh *column = nullptr;
    int field = -1; // index among the dataset's fields
    CellKind kind = CellKind::None;
    xlsx::FormatRef format = nullptr; // borders and the number or date format
    int decimals = 0;                 // of the number format, for the width estimate
    int width = 0;                    // characters of the longest text seen
};

CellKind KindOf(const TField *field)
{
    if (!field)
        return CellKind::None;
    const bool barcode = field->FieldName().toUpper() == QLatin1String("BARCODE");
    if (field->DataType() == ftBoolean)
        return CellKind::Boolean;
    if (field->IsNumeric()) {
        if (barcode)
            return CellKind::BarcodeText;
        if (field->IsInteger() || field->DataType() == ftLargeint)
            return CellKind::Integer;
        return field->DataType() == ftBCD ? CellKind::Exact : CellKind::Number;
    }
    if (barcode)
        return CellKind::BarcodeText;
    if (field->DataType() == ftTime)
        return CellKind::Time;
    if (field->IsDateTime())
        return CellKind::DateTime;
    return CellKind::Text;
}

// Text cells: trimmed, line breaks turned into "; " so that a record stays one line.
QString OneLine(const QString &text)
{
    QString s = text.trimmed();
    if (s.contains(u'\n') || s.contains(u'\r')) {
        s.replace(QStringLiteral("\r\n"), QStringLiteral("; "));
        s.replace(u'\n', QStringLiteral("; "));
        s.replace(u'\r', QStringLiteral("; "));
    }
    return s;
}

// At most two decimals, as the grid's numbers are read: half away from zero.
double RoundTo2(double v)
{
    if (!std::isfinite(v))
        return v;
    const double r = std::round(v * 100.0) / 100.0;
    if (r == 0)
        return 0.0; // no "-0" in the sheet
    return std::isfinite(r) ? r : v;
}

double RoundTo2(Decimal d)
{
    // Exact: scaled by 10^4, so two places are a step of 100.
    qint64 s = d.scaled;
    const qint64 rest = s % 100;
    s -= rest;
    if (rest >= 50)
        s += 100;
    else if (rest <= -50)
        s -= 100;
    return Decimal::fromScaled(s).toDouble();
}

// The totals' number from the text a footer shows, only when it reads as a finite number:
// a text that does not ("NAN", "INF", a sum with a unit) must not pass for a total of 0.
std::optional<double> FooterNumber(const QString &shown)
{
    double v = 0;
    if (!TryStrToFloat(shown, v))
        return std::nullopt;
    return v;
}

// Characters a number takes when shown with grouping and `decimals` places.
int NumberWidth(double v, int decimals)
{
    double a = std::fabs(v);
    int digits = a < 10 ? 1 : int(std::floor(std::log10(a))) + 1;
    if (digits > 20)
        digits = 20;
    int w = digits + (digits - 1) / 3 + (v < 0 ? 1 : 0);
    if (decimals > 0)
        w += decimals + 1;
    return w;
}

// The file name in `folder`, reserved by creating it empty and exclusively, so that no other
// file (or a link planted in a shared folder) is written through.
QString ReserveFileName(const QString &folder)
{
    QString dir = folder;
    if (!dir.endsWith(u'/'))
        dir += u'/';
    const QString stem = QStringLiteral("Экспорт ") + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh-mm-ss"));
    QString lastError;
    QString lastName;
    for (int n = 1; n < 1000; ++n) {
        const QString name = dir + stem + (n == 1 ? QString() : QStringLiteral(" (%1)").arg(n)) + QStringLiteral(".xlsx");
        QFile f(name);
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            f.close();
            return name;
        }
        lastError = f.errorString();
        lastName = name;
        if (!QFileInfo(dir).isDir())
            break;
        if (!QFileInfo::exists(name))
            break; // not a name clash: the folder refuses
    }
    throw Exception(QStringLiteral("Не удалось создать файл в папке \"%1\": %2")
                        .arg(QDir::toNativeSeparators(dir), ui::FileErrorText(lastName, true)),
                    lastError);
}

// Removes the file unless the export went through.
class FileGuard
{
public:
    explicit FileGuard(QString name) : m_name(std::move(name)) {}
    ~FileGuard()
    {
        if (!m_kept && !m_name.isEmpty())
            QFile::remove(m_name);
    }
    void keep() { m_kept = true; }

private:
    QString m_name;
    bool m_kept = false;
};

} // namespace

// ---- the writer -------------------------------------------------------------------------

void WriteGridEhToXlsx(TDBGridEh *grid, const QString &title, const QString &fileName,
                       const std::function<void(int, int, const QString &)> &progress)
{
    TDataSet *ds = grid ? grid->DataSet() : nullptr;
    if (!ds || !ds->Active())
        throw Exception(QStringLiteral("Таблица не связана с открытым набором данных"));

    // Progress updates let window messages run: the window may be closed meanwhile.
    const QPointer<TDataSet> dsAlive(ds);
    const QPointer<TDBGridEh> gridAlive(grid);
    const auto checkAlive = [&] {
        if (!dsAlive || !dsAlive->Active() || !gridAlive)
            throw Exception(QStringLiteral("Список закрыт во время выгрузки"));
    };
    const std::vector<TColumnEh *> visible = grid->Columns().VisibleColumns();
    const int V = int(visible.size());
    const bool hasTitle = !title.trimmed().isEmpty();
    const int F = hasTitle ? 2 : 0; // 0-based first header row

    std::vector<QStringList> lines(static_cast<size_t>(V));
    int L = 1;
    for (int i = 0; i < V; ++i) {
        lines[size_t(i)] = HeaderLines(visible[size_t(i)]->Title().Caption());
        L = std::max(L, int(lines[size_t(i)].size()));
    }

    QFileInfo info(fileName);
    xlsx::Workbook book(fileName, info.absolutePath());
    xlsx::Sheet &sheet = book.AddSheet(QStringLiteral("Лист1"));

    // Header, laid out as the sideways search of the titles sees it.
    HeaderLayout header(L, V);
    for (int i = 0; i < V; ++i) {
        if (progress) {
            progress(i + 1, V, kHeaderCaption);
            checkAlive();
        }
        const QStringList &ls = lines[size_t(i)];
        const int n = int(ls.size());
        for (int j = 0; j < n; ++j) {
            header.set(j, i, ls[j]);
            if (n >= 2 && i >= 1 && !ls[j].isEmpty()) {
                for (int k = i - 1; k >= 0; --k) {
                    const QString t = header.read(j, k);
                    if (t == ls[j]) {
                        header.mergeAcross(j, k, i);
                        break;
                    }
                    if (!t.isEmpty())
                        break;
                }
            }
        }
        // A column with fewer lines stretches its last line down to the header's last row.
        if (n >= 1 && n < L)
            header.mergeDown(n - 1, L - 1, i);
    }

    std::vector<ColumnPlan> plans(static_cast<size_t>(V));
    sheet.Hold();
    if (hasTitle) {
        xlsx::CellFormat tf;
        tf.bold = true;
        tf.fontSize = kTitleFontSize;
        sheet.WriteText(0, 0, title, tf);
    }
    for (int r = 0; r < L; ++r) {
        for (int c = 0; c < V; ++c) {
            xlsx::CellFormat hf;
            hf.bold = true;
            hf.border = true;
            hf.rotateUp = visible[size_t(c)]->Title().Orientation() == tohVertical;
            const HeaderMerge *m = header.mergeAt(r, c);
            if (m) {
                if (m->r1 != r || m->c1 != c)
                    continue; // written with its merge
                hf.rotateUp = visible[size_t(m->c1)]->Title().Orientation() == tohVertical;
                if (m->horizontal)
                    hf.hAlign = xlsx::HAlign::Center;
                else
                    hf.vAlign = xlsx::VAlign::Center;
                sheet.Merge(F + m->r1, m->c1, F + m->r2, m->c2, header.text(r, c), hf);
                continue;
            }
            if (!header.isSet(r, c))
                continue;
            sheet.WriteText(F + r, c, header.text(r, c), hf);
            if (!hf.rotateUp)
                plans[size_t(c)].width = std::max(plans[size_t(c)].width, int(header.text(r, c).size()));
        }
    }
    sheet.Flush();

    // Data: read by view row, so the dataset's cursor never moves.
    xlsx::CellFormat bordered;
    bordered.border = true;
    xlsx::FormatRef plain = book.Format(bordered);
    for (int i = 0; i < V; ++i) {
        ColumnPlan &p = plans[size_t(i)];
        p.column = visible[size_t(i)];
        TField *field = p.column->Field();
        p.field = field ? field->Index() : -1;
        p.kind = KindOf(field);
        xlsx::CellFormat f = bordered;
        switch (p.kind) {
        case CellKind::Integer:
            f.numFormat = xlsx::NumberFormatCode(field->DisplayFormat(), true);
            break;
        case CellKind::Number:
        case CellKind::Exact:
            f.numFormat = xlsx::NumberFormatCode(field->DisplayFormat(), false);
            p.decimals = f.numFormat.contains(u'.') ? int(f.numFormat.size() - f.numFormat.indexOf(u'.') - 1) : 0;
            break;
        case CellKind::DateTime:
            f.numFormat = xlsx::DateFormatCode(field->DisplayFormat(), field->DataType() == ftDate);
            break;
        case CellKind::Time:
            f.numFormat = field->DisplayFormat().isEmpty() ? QStringLiteral("hh:mm:ss")
                                                           : xlsx::DateFormatCode(field->DisplayFormat(), false);
            break;
        default:
            break;
        }
        p.format = book.Format(f);
        if (p.kind == CellKind::DateTime || p.kind == CellKind::Time)
            p.width = std::max(p.width, int(f.numFormat.size()));
    }

    const int N = ds->RecordCount();
    const int firstDataRow = F + L;
    const int step = std::max(1, N / 200);
    for (int r = 0; r < N; ++r) {
        if (progress && (r % step == 0 || r == N - 1)) {
            progress(r + 1, N, kExportCaption);
            checkAlive();
        }
        const int row = firstDataRow + r;
        for (int i = 0; i < V; ++i) {
            ColumnPlan &p = plans[size_t(i)];
            if (p.kind == CellKind::None) {
                sheet.WriteBlank(row, i, plain);
                continue;
            }
            const QVariant v = ds->ValueAt(r, p.field);
            switch (p.kind) {
            case CellKind::None:
                break;
            case CellKind::Boolean: {
                const QString s = v.isValid() && v.toBool() ? QStringLiteral("Да") : QStringLiteral("Нет");
                sheet.WriteText(row, i, s, plain);
                p.width = std::max(p.width, 3);
                break;
            }
            case CellKind::Integer:
            case CellKind::Number:
            case CellKind::Exact: {
                if (!v.isValid()) {
                    sheet.WriteBlank(row, i, p.format);
                    break;
                }
                double d;
                if (p.kind == CellKind::Exact && v.canConvert<Decimal>() && v.metaType() == QMetaType::fromType<Decimal>())
                    d = RoundTo2(v.value<Decimal>());
                else if (p.kind == CellKind::Integer)
                    d = v.toDouble();
                else
                    d = RoundTo2(v.toDouble());
                if (!std::isfinite(d)) {
                    // No such number in a spreadsheet: the text the grid shows ("NAN", "INF").
                    const QString shown = fmt::FloatToStr(d);
                    sheet.WriteText(row, i, shown, plain);
                    p.width = std::max(p.width, int(shown.size()));
                    break;
                }
                sheet.WriteNumber(row, i, d, p.format);
                p.width = std::max(p.width, NumberWidth(d, p.decimals));
                break;
            }
            case CellKind::DateTime: {
                sheet.WriteDateTime(row, i, v.toDateTime(), p.format, plain);
                break;
            }
            case CellKind::Time: {
                if (!v.isValid()) {
                    sheet.WriteBlank(row, i, plain);
                    break;
                }
                const QTime t = v.toDateTime().time();
                sheet.WriteNumber(row, i, t.msecsSinceStartOfDay() / 86400000.0, p.format);
                break;
            }
            case CellKind::BarcodeText:
            case CellKind::Text: {
                const QString s = p.kind == CellKind::Text ? OneLine(ValueToText(v)) : ValueToText(v);
                if (s.isEmpty()) {
                    sheet.WriteBlank(row, i, plain); // Null or nothing left: no empty text cell
                    break;
                }
                sheet.WriteText(row, i, s, plain);
                p.width = std::max(p.width, int(s.size()));
                break;
            }
            }
        }
    }

    checkAlive();
    // Totals: only a grid with exactly one footer row has a line the sheet can repeat.
    if (grid->FooterRowCount() == 1) {
        const int R = firstDataRow + N;
        xlsx::CellFormat bold;
        bold.bold = true;
        xlsx::CellFormat sumFormat = bold;
        sumFormat.numFormat = kTotalsFormat;
        struct Total
        {
            std::optional<double> number;
            QString text; // what the footer shows, for a total that is no number
        };
        std::map<int, Total> totals;
        const TDBGridEhColumns &all = grid->Columns();
        for (int k = 0; k < all.Count(); ++k) {
            TColumnEh *col = all.Items(k);
            if (!col->Visible() || col->Footer().ValueType() != fvtSum)
                continue;
            const auto at = std::find(visible.begin(), visible.end(), col);
            if (at == visible.end())
                continue;
            const QString shown = grid->GetFooterValue(0, col);
            totals[int(at - visible.begin())] = {FooterNumber(shown), shown.trimmed()};
        }
        // A total in the first column takes the place of "Итого"; an empty one does not.
        const auto first = totals.find(0);
        if (V > 0 && (first == totals.end() || (!first->second.number && first->second.text.isEmpty())))
            sheet.WriteText(R, 0, kTotalText, bold);
        for (const auto &[c, total] : totals) {
            int &width = plans[size_t(c)].width;
            if (total.number) {
                sheet.WriteNumber(R, c, *total.number, sumFormat);
                width = std::max(width, NumberWidth(*total.number, 2));
            } else if (!total.text.isEmpty()) {
                sheet.WriteText(R, c, total.text, bold);
                width = std::max(width, int(total.text.size()));
            }
        }
    }

    // Widths as fitting to the content gives them, capped; the title does not count.
    for (int i = 0; i < V; ++i) {
        const double width = std::min(kMaxColumnWidth, double(plans[size_t(i)].width) + 2.0);
        sheet.SetColumnWidth(i, std::max(width, 4.0));
    }

    book.Close();
}

// ---- the export -------------------------------------------------------------------------

QString ExportNotOpenedText(const QString &fileName)
{
    return QStringLiteral("Не удалось открыть таблицу программой для электронных таблиц.\nФайл сохранён: ")
        + QDir::toNativeSeparators(fileName);
}

void SetExportOpener(std::function<bool(const QString &)> opener)
{
    g_opener = std::move(opener);
}

QString ExportGridEhToFile(TDBGridEh *grid, const QString &title, const QString &folder)
{
    TDataSet *ds = grid ? grid->DataSet() : nullptr;
    if (!ds || !ds->Active())
        return QString();

    QWidget *owner = QApplication::activeWindow();
    ui::WaitCursor cursor;
    const QPointer<TDataSet> dsAlive(ds);
    const TBookmark saved = ds->GetBookmark();
    // Back on the record it stood on, controls enabled: after success and failure alike.
    const auto restore = [&] {
        if (!dsAlive)
            return;
        if (dsAlive->Active() && dsAlive->BookmarkValid(saved) && !(dsAlive->GetBookmark() == saved))
            dsAlive->GotoBookmark(saved);
        dsAlive->EnableControls();
    };
    ds->DisableControls();
    QString fileName;
    try {
        ShowProgress(owner, 0, 0, kExportCaption);
        fileName = ReserveFileName(folder);
        FileGuard guard(fileName);
        // Progress at most a few hundred times: each update lets the window repaint.
        int lastPercent = -1;
        QString lastText;
        WriteGridEhToXlsx(grid, title, fileName, [&](int position, int maximum, const QString &text) {
            const int percent = maximum > 0 ? int(qint64(position) * 100 / maximum) : 0;
            if (percent == lastPercent && text == lastText)
                return;
            lastPercent = percent;
            lastText = text;
            ShowProgress(owner, position, maximum, text);
        });
        guard.keep();
        HideProgress();
    } catch (const std::exception &e) {
        HideProgress();
        cursor.restore();
        try {
            restore();
        } catch (...) {
        }
        // A library's own words (English) go to the log, not into the message.
        const auto *own = dynamic_cast<const Exception *>(&e);
        const QString reason = own ? own->Message() : kInternalErrorText;
        const QString detail = own ? own->Detail() : QString::fromUtf8(e.what());
        throw Exception(kFailedText + QStringLiteral("\r\n") + reason, detail);
    }
    restore();
    return fileName;
}

void ExportGridEhToExcel(TDBGridEh *grid, const QString &title)
{
    const QString fileName = ExportGridEhToFile(grid, title, GetTmpDir());
    if (fileName.isEmpty())
        return;
    const bool opened = g_opener ? g_opener(fileName) : ui::ShellOpen(fileName);
    if (!opened)
        ui::MessageBox(ExportNotOpenedText(fileName), QString(), ui::Buttons::Ok, ui::Icon::Information);
}
