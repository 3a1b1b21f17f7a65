/*
 * Wraps libxlsxwriter to write one workbook in constant-memory mode, and turns the program's
 * display masks into spreadsheet number and date codes. Workbook creates the library workbook,
 * hands out Sheets and shares one library format per distinct CellFormat. A Sheet either streams
 * each cell straight to the library, tracking the highest row written so that an earlier row is
 * refused, or, between Hold and Flush, collects cells in a row-then-column map and writes them in
 * ascending order, registering merges once their last row is out. Close flushes every sheet and
 * then writes the file; on failure, or when Close is never called, the output file is removed.
 */
#include "excel/XlsxWriter.h"

#include "dataset/Formats.h"

#include <QDate>
#include <QFile>
#include <QTime>

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>

namespace xlsx {

namespace {

// The spreadsheet refuses longer cell texts; the rest is cut rather than the export lost.
constexpr int kMaxTextLength = 32767;
// The last 0-based row and column a worksheet has (1,048,576 rows, 16,384 columns); checkRowCol
// and SetColumnWidth test against them.
constexpr int kMaxRow = 1048575;
constexpr int kMaxCol = 16383;

// Turns a library error code into the library's own message, for the texts of EXlsxError.
QString libraryError(int error)
{
    return QString::fromUtf8(lxw_strerror(lxw_error(error)));
}

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// "_xHHHH_" (a lowercase "x", four hex digits) at i: what a reader takes for one character.
bool startsCharEscape(const QString &text, qsizetype i)
{
    // The `i + 6 < size` test keeps every index read in range, so an escape that ends exactly at
    // the end of the text (size 7 for "_x0041_" at 0) is still found.
    return i + 6 < text.size() && text[i] == u'_' && text[i + 1] == u'x' && text[i + 6] == u'_'
           && isHexDigit(text[i + 2]) && isHexDigit(text[i + 3]) && isHexDigit(text[i + 4]) && isHexDigit(text[i + 5]);
}

// A cell's text as it goes to the library. A literal "_xHHHH_" would be read back as one
// character, so the "_" that starts it is stored as "_x005F_"; the library escapes control
// characters itself and leaves "_x" alone, so this is the only escaping. The library counts
// the stored text against the cell limit, so the cut is made there (a character escaped in
// full or not at all, never half a surrogate pair).
QByteArray storedText(const QString &text)
{
    static const QString kEscapedUnderscore = QStringLiteral("_x005F_");
    // Fast path: a short text with no "_x" needs neither escaping nor cutting and goes as plain
    // UTF-8.
    if (text.size() <= kMaxTextLength && !text.contains(QLatin1String("_x")))
        return text.toUtf8();
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), kMaxTextLength));
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Example: "a_x0041_b" becomes "a_x005F_x0041_b": the "_" at 1 is replaced, then "x0041_"
        // is copied as it stands, and a reader shows "a_x0041_b" again.
        if (startsCharEscape(text, i)) {
            if (out.size() + kEscapedUnderscore.size() > kMaxTextLength)
                break;
            out += kEscapedUnderscore;
            continue;
        }
        // A high surrogate followed by a low one is copied as a unit needing two slots; when only
        // one slot is left the loop stops before it. A lone surrogate counts as one unit.
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        // The limit is counted in UTF-16 units of the stored text, escapes included.
        if (out.size() + (pair ? 2 : 1) > kMaxTextLength)
            break;
        out += text[i];
        if (pair)
            out += text[++i];
    }
    return out.toUtf8();
}

// The spreadsheet has no number for NaN or infinity (the library would write "NAN"/"INF",
// which readers repair or refuse): such a value goes as the text the program shows for it.
int writeNumber(lxw_worksheet *sheet, int row, int col, double value, lxw_format *format)
{
    if (std::isfinite(value))
        return worksheet_write_number(sheet, lxw_row_t(row), lxw_col_t(col), value, format);
    // The text is written with the cell's own format, so a number format meant for the value stays
    // on a text cell.
    const QByteArray utf8 = fmt::FloatToStr(value).toUtf8();
    return worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(col), utf8.constData(), format);
}

} // namespace

// ---- format codes -------------------------------------------------------------------------

QString NumberFormatCode(const QString &displayMask, bool integerField)
{
    // Only the first section counts: the program's masks have one.
    QString mask = displayMask.section(u';', 0, 0).trimmed();
    // An empty or blank first section gives an empty code, which Workbook::Format leaves as
    // General.
    if (mask.isEmpty())
        return QString();
    int point = mask.indexOf(u'.');
    const QString intPart = point < 0 ? mask : mask.left(point);
    const QString fracPart = point < 0 ? QString() : mask.mid(point + 1);
    bool grouped = false;
    int placeholders = 0;
    bool seenPlaceholder = false;
    // A blank, comma or no-break space counts as grouping only after a digit placeholder, so a
    // leading separator does not turn grouping on.
    for (int i = 0; i < intPart.size(); ++i) {
        const QChar c = intPart.at(i);
        if (c == u'0' || c == u'#') {
            ++placeholders;
            seenPlaceholder = true;
        } else if ((c == u' ' || c == u',' || c == QChar(0x00A0)) && seenPlaceholder) {
            grouped = true;
        }
    }
    // Decimals are the run of "0" or "#" right after the point; the first other character ends it,
    // so "0.00 kg" gives 2 and "0.###" gives 3.
    int decimals = 0;
    for (QChar c : fracPart) {
        if (c == u'0' || c == u'#')
            ++decimals;
        else
            break;
    }
    if (integerField)
        decimals = 0;
    Q_UNUSED(placeholders);
    // Only two integer shapes exist: "#,##0.00" gives "#,##0.00" and, for an integer field,
    // "#,##0"; an ungrouped "0.##" gives "0.00".
    QString code = grouped ? QStringLiteral("#,##0") : QStringLiteral("0");
    if (decimals > 0)
        code += u'.' + QString(decimals, u'0');
    return code;
}

QString DateFormatCode(const QString &displayMask, bool dateOnly)
{
    const QString mask = displayMask.trimmed();
    // Example: "dd.mm.yyyy hh:nn:ss.zzz" becomes "dd.mm.yyyy hh:mm:ss.000".
    if (mask.isEmpty())
        return dateOnly ? QStringLiteral("dd.mm.yyyy") : QStringLiteral("dd.mm.yyyy hh:mm");
    QString code;
    for (int i = 0; i < mask.size(); ++i) {
        const QChar c = mask.at(i);
        if (c == u'"' || c == u'\'') {
            // Quoted text stays literal; the spreadsheet quotes with double quotes only.
            int end = mask.indexOf(c, i + 1);
            // An unclosed quote runs to the end of the mask; setting i to the end then ends the
            // loop.
            if (end < 0)
                end = mask.size();
            // Double quotes inside the literal are dropped, because they would close the
            // spreadsheet's quoted text early.
            code += u'"' + mask.mid(i + 1, end - i - 1).remove(u'"') + u'"';
            i = end;
            continue;
        }
        const QChar lower = c.toLower();
        if (lower == u'n') {
            code += u'm';
        } else if (lower == u'z') {
            // Milliseconds: the spreadsheet writes them as decimals of the seconds.
            int run = 1;
            while (i + run < mask.size() && mask.at(i + run).toLower() == u'z')
                ++run;
            // The point is added only when the mask did not already write one, so "ss.zzz" does
            // not become "ss..000".
            if (!code.endsWith(u'.'))
                code += u'.';
            // A run longer than three z's still gives three decimals.
            code += QString(run >= 3 ? 3 : run, u'0');
            i += run - 1;
        } else if (lower == u't') {
            // Delphi's short or long time: spelled out.
            int run = 1;
            while (i + run < mask.size() && mask.at(i + run).toLower() == u't')
                ++run;
            code += run >= 2 ? QStringLiteral("hh:mm:ss") : QStringLiteral("hh:mm");
            i += run - 1;
        } else if (lower == u'c') {
            code += QStringLiteral("dd.mm.yyyy hh:mm");
        } else if (lower == u'y' || lower == u'm' || lower == u'd' || lower == u'h' || lower == u's') {
            // Written lower case whatever case the mask used.
            code += lower;
        } else if (c == u'/' || c == u':' || c == u'.' || c == u'-' || c == u' ' || c == u',') {
            code += c;
        } else if (c.isLetterOrNumber()) {
            code += u'\\' + QString(c); // any other letter is shown as it stands
        } else {
            code += c;
        }
    }
    return code;
}

// ---- sheet --------------------------------------------------------------------------------

Sheet::Sheet(Workbook *book, lxw_worksheet *sheet) : m_book(book), m_sheet(sheet) {}

// Both limits are 0-based; the messages show row and column 1-based.
void Sheet::checkRowCol(int row, int col) const
{
    if (row < 0 || row > kMaxRow || col < 0 || col > kMaxCol)
        throw EXlsxError(QStringLiteral("Ячейка вне листа: строка %1, столбец %2").arg(row + 1).arg(col + 1));
    // The library keeps only the row in hand; rows above it are in the file already.
    if (row < m_lastRow)
        throw EXlsxError(QStringLiteral("Строка %1 листа уже записана").arg(row + 1));
}

void Sheet::check(int error, int row, int col) const
{
    if (error != LXW_NO_ERROR)
        throw EXlsxError(QStringLiteral("Ячейка строки %1, столбца %2 не записана: %3")
                             .arg(row + 1)
                             .arg(col + 1)
                             .arg(libraryError(error)));
}

// While holding, a later write to the same cell replaces the earlier one; the row check is still
// made, so even held cells cannot go to a row already written.
void Sheet::put(int row, int col, Cell cell)
{
    checkRowCol(row, col);
    if (m_holding) {
        m_held[row][col] = std::move(cell);
        return;
    }
    writeCell(row, col, cell);
}

// Writes one recorded cell and raises m_lastRow only after the library accepted it, since check
// throws first on failure.
void Sheet::writeCell(int row, int col, const Cell &cell)
{
    int error = LXW_NO_ERROR;
    switch (cell.kind) {
    case Kind::Blank:
        error = worksheet_write_blank(m_sheet, lxw_row_t(row), lxw_col_t(col), cell.format);
        break;
    case Kind::Text: {
        const QByteArray utf8 = storedText(cell.text);
        error = worksheet_write_string(m_sheet, lxw_row_t(row), lxw_col_t(col), utf8.constData(), cell.format);
        break;
    }
    case Kind::Number:
        error = writeNumber(m_sheet, row, col, cell.number, cell.format);
        break;
    case Kind::DateTime: {
        const QDate d = cell.dateTime.date();
        const QTime t = cell.dateTime.time();
        // The library takes seconds as a double, so milliseconds go as its fraction: 12:30:15.250
        // gives second 15.25.
        lxw_datetime dt{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second() + t.msec() / 1000.0};
        error = worksheet_write_datetime(m_sheet, lxw_row_t(row), lxw_col_t(col), &dt, cell.format);
        break;
    }
    }
    check(error, row, col);
    if (row > m_lastRow)
        m_lastRow = row;
}

// These CellFormat overloads look the format up through the workbook on every call; the FormatRef
// overloads below take one made beforehand.
void Sheet::WriteText(int row, int col, const QString &text, const CellFormat &format)
{
    Cell cell;
    cell.kind = Kind::Text;
    cell.text = text;
    cell.format = m_book->Format(format);
    put(row, col, std::move(cell));
}

void Sheet::WriteNumber(int row, int col, double value, const CellFormat &format)
{
    Cell cell;
    cell.kind = Kind::Number;
    cell.number = value;
    cell.format = m_book->Format(format);
    put(row, col, std::move(cell));
}

void Sheet::WriteDateTime(int row, int col, const QDateTime &value, const CellFormat &format)
{
    // An invalid date-time becomes a blank cell that still carries the format.
    if (!value.isValid()) {
        WriteBlank(row, col, format);
        return;
    }
    // Serial dates start in 1900; anything outside the spreadsheet's years goes as text.
    const int year = value.date().year();
    CellFormat f = format;
    // Example: 1899-12-31 or year 10000 go as "dd.MM.yyyy hh:mm:ss" text; the number format is
    // cleared since a date code does not apply to a string.
    if (year < 1900 || year > 9999) {
        f.numFormat.clear();
        WriteText(row, col, value.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")), f);
        return;
    }
    // A date cell with no number format would show as a bare serial number, hence the default
    // code.
    if (f.numFormat.isEmpty())
        f.numFormat = DateFormatCode(QString(), false);
    Cell cell;
    cell.kind = Kind::DateTime;
    cell.dateTime = value;
    cell.format = m_book->Format(f);
    put(row, col, std::move(cell));
}

void Sheet::WriteText(int row, int col, const QString &text, FormatRef format)
{
    // Outside a hold the cell goes to the library at once, with the same row checks as put.
    if (!m_holding) {
        // The streaming path: straight to the library, no cell record on the way.
        checkRowCol(row, col);
        const QByteArray utf8 = storedText(text);
        check(worksheet_write_string(m_sheet, lxw_row_t(row), lxw_col_t(col), utf8.constData(), format), row, col);
        m_lastRow = std::max(m_lastRow, row);
        return;
    }
    Cell cell;
    cell.kind = Kind::Text;
    cell.text = text;
    cell.format = format;
    put(row, col, std::move(cell));
}

void Sheet::WriteNumber(int row, int col, double value, FormatRef format)
{
    if (!m_holding) {
        checkRowCol(row, col);
        check(writeNumber(m_sheet, row, col, value, format), row, col);
        m_lastRow = std::max(m_lastRow, row);
        return;
    }
    Cell cell;
    cell.kind = Kind::Number;
    cell.number = value;
    cell.format = format;
    put(row, col, std::move(cell));
}

// The caller chooses both formats beforehand: `format` for the date cell or blank, `outOfRange`
// for the text form.
void Sheet::WriteDateTime(int row, int col, const QDateTime &value, FormatRef format, FormatRef outOfRange)
{
    if (!value.isValid()) {
        Cell cell;
        cell.format = format;
        put(row, col, std::move(cell));
        return;
    }
    const int year = value.date().year();
    // Same year range as the CellFormat overload; the text goes through WriteText and so streams
    // or is held like any text.
    if (year < 1900 || year > 9999) {
        WriteText(row, col, value.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")), outOfRange);
        return;
    }
    Cell cell;
    cell.kind = Kind::DateTime;
    cell.dateTime = value;
    cell.format = format;
    put(row, col, std::move(cell));
}

void Sheet::WriteBlank(int row, int col, FormatRef format)
{
    if (!m_holding) {
        checkRowCol(row, col);
        check(worksheet_write_blank(m_sheet, lxw_row_t(row), lxw_col_t(col), format), row, col);
        m_lastRow = std::max(m_lastRow, row);
        return;
    }
    Cell cell;
    cell.format = format;
    put(row, col, std::move(cell));
}

void Sheet::WriteBlank(int row, int col, const CellFormat &format)
{
    Cell cell;
    cell.format = m_book->Format(format);
    // A blank without a format is no cell at all for the library; it still marks the row.
    put(row, col, std::move(cell));
}

// A hold has no depth: a second Hold changes nothing, and the first Flush ends it.
void Sheet::Hold()
{
    m_holding = true;
}

void Sheet::Flush()
{
    if (!m_holding)
        return;
    // Holding ends before the cells are written, so writes made after Flush stream again.
    m_holding = false;
    // Both collections are moved out and cleared, leaving the sheet with nothing held even when a
    // write below throws.
    auto held = std::move(m_held);
    m_held.clear();
    auto pending = std::move(m_pendingMerges);
    m_pendingMerges.clear();
    // std::map walks rows and then columns in ascending order, the order the constant-memory
    // library needs.
    for (const auto &[row, cells] : held) {
        for (const auto &[col, cell] : cells) {
            checkRowCol(row, col);
            writeCell(row, col, cell);
        }
        // A merge is registered once its last row is written: in constant-memory mode the
        // library can only touch the row in hand, and every cell of the range is already
        // in place with the merge's format.
        for (const auto &[range, textAndFormat] : pending) {
            if (range.lastRow != row)
                continue;
            const QByteArray utf8 = storedText(textAndFormat.first);
            const int error = worksheet_merge_range(m_sheet, lxw_row_t(range.firstRow), lxw_col_t(range.firstCol),
                                                    lxw_row_t(range.lastRow), lxw_col_t(range.lastCol),
                                                    utf8.constData(), textAndFormat.second);
            check(error, range.firstRow, range.firstCol);
        }
    }
}

// Only while holding, since the merge needs every cell of its range collected before its first row
// reaches the file.
bool Sheet::Merge(int firstRow, int firstCol, int lastRow, int lastCol, const QString &text,
                  const CellFormat &format)
{
    if (!m_holding)
        throw EXlsxError(QStringLiteral("Объединение ячеек возможно только в удерживаемом блоке"));
    // Corners given in either order are normalised: (3,4)-(1,2) becomes (1,2)-(3,4).
    if (firstRow > lastRow)
        std::swap(firstRow, lastRow);
    if (firstCol > lastCol)
        std::swap(firstCol, lastCol);
    if (firstRow == lastRow && firstCol == lastCol)
        return false;
    // The range is checked against the sheet before overlap, so a range outside the sheet throws
    // rather than returning false.
    checkRowCol(firstRow, firstCol);
    checkRowCol(lastRow, lastCol);
    const MergeRange range{firstRow, firstCol, lastRow, lastCol};
    // Two ranges overlap when their rows and their columns both intersect: rows 0-1 cols 0-2 and
    // rows 1-1 cols 2-4 share (1,2), so the second is refused.
    for (const MergeRange &m : m_merges) {
        if (m.firstRow <= lastRow && firstRow <= m.lastRow && m.firstCol <= lastCol && firstCol <= m.lastCol)
            return false;
    }
    m_merges.push_back(range);
    lxw_format *f = m_book->Format(format);
    // Every cell of the range is held with the merge's format, replacing what was held there; only
    // the top-left one carries the text. This also makes sure the range's last row has a held
    // cell, which Flush needs to register the merge.
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = firstCol; c <= lastCol; ++c) {
            Cell cell;
            cell.format = f;
            if (r == firstRow && c == firstCol) {
                cell.kind = Kind::Text;
                cell.text = text;
            }
            m_held[r][c] = std::move(cell);
        }
    }
    // Text and format are kept for worksheet_merge_range at Flush.
    m_pendingMerges.push_back({range, {text, f}});
    return true;
}

// Checks every merge taken so far, including ones already flushed.
bool Sheet::IsMerged(int row, int col) const
{
    for (const MergeRange &m : m_merges) {
        if (m.contains(row, col))
            return true;
    }
    return false;
}

// Only held cells are seen: once flushed, or for a non-text cell, the answer is empty.
QString Sheet::HeldText(int row, int col) const
{
    auto r = m_held.find(row);
    if (r == m_held.end())
        return QString();
    auto c = r->second.find(col);
    if (c == r->second.end() || c->second.kind != Kind::Text)
        return QString();
    return c->second.text;
}

void Sheet::SetColumnWidth(int col, double width)
{
    if (col < 0 || col > kMaxCol)
        throw EXlsxError(QStringLiteral("Столбец %1 вне листа").arg(col + 1));
    // The range given to the library is this one column only; no format is applied.
    const int error = worksheet_set_column(m_sheet, lxw_col_t(col), lxw_col_t(col), width, nullptr);
    // Reported as row 0, which the message shows as row 1.
    check(error, 0, col);
}

void Sheet::SetRowHeight(int row, double height)
{
    // Goes through checkRowCol, so the height of a row already written is refused.
    checkRowCol(row, 0);
    const int error = worksheet_set_row(m_sheet, lxw_row_t(row), height, nullptr);
    check(error, row, 0);
}

// ---- workbook -----------------------------------------------------------------------------

Workbook::Workbook(const QString &fileName, const QString &tmpDir)
    : m_fileName(fileName), m_fileNameUtf8(QFile::encodeName(fileName)), m_tmpDirUtf8(QFile::encodeName(tmpDir))
{
    // Constant-memory mode is what makes rows go to the file in order and only the current row
    // stay in memory.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    // A null tmpdir lets the library use the system's temporary directory.
    options.tmpdir = m_tmpDirUtf8.isEmpty() ? nullptr : m_tmpDirUtf8.data();
    options.use_zip64 = LXW_TRUE; // large exports pass 4 GiB of XML before compression
    m_book = workbook_new_opt(m_fileNameUtf8.constData(), &options);
    if (!m_book)
        throw EXlsxError(QStringLiteral("Не удалось создать книгу \"%1\"").arg(fileName));
}

Workbook::~Workbook()
{
    // A workbook still open here was never closed: lxw_workbook_free drops it without writing,
    // then the partial file is removed.
    if (m_book) {
        // Abandoned: nothing of it should stay behind.
        lxw_workbook_free(m_book);
        m_book = nullptr;
        QFile::remove(m_fileName);
    }
}

Sheet &Workbook::AddSheet(const QString &name)
{
    if (!m_book)
        throw EXlsxError(QStringLiteral("Книга уже закрыта"));
    const QByteArray utf8 = name.toUtf8();
    // An empty name passes null, letting the library choose the sheet's name.
    lxw_worksheet *sheet = workbook_add_worksheet(m_book, name.isEmpty() ? nullptr : utf8.constData());
    if (!sheet)
        throw EXlsxError(QStringLiteral("Не удалось добавить лист \"%1\"").arg(name));
    m_sheets.push_back(std::unique_ptr<Sheet>(new Sheet(this, sheet)));
    return *m_sheets.back();
}

void Workbook::Close()
{
    // A second Close does nothing.
    if (!m_book)
        return;
    int error = LXW_NO_ERROR;
    QString reason;
    // Only this program's Exception is caught; any other error leaves m_book set, and the
    // destructor then frees it and removes the file.
    try {
        for (auto &sheet : m_sheets)
            sheet->Flush();
    } catch (const Exception &e) {
        reason = e.Message();
    }
    if (!reason.isEmpty()) {
        lxw_workbook_free(m_book);
        m_book = nullptr;
        QFile::remove(m_fileName);
        throw EXlsxError(reason);
    }
    error = workbook_close(m_book); // frees the workbook in every case
    // m_book is cleared whatever the result, so the destructor does not remove a file that was
    // written.
    m_book = nullptr;
    if (error != LXW_NO_ERROR) {
        QFile::remove(m_fileName);
        throw EXlsxError(QStringLiteral("Не удалось записать файл \"%1\": %2").arg(m_fileName, libraryError(error)));
    }
}

lxw_format *Workbook::Format(const CellFormat &format)
{
    // The default CellFormat needs no library format: null means the library's default.
    if (format == CellFormat())
        return nullptr;
    // A linear search of every format made so far; equal CellFormats share one library format.
    for (const auto &[key, f] : m_formats) {
        if (key == format)
            return f;
    }
    // A format not yet made needs the workbook still open.
    if (!m_book)
        throw EXlsxError(QStringLiteral("Книга уже закрыта"));
    lxw_format *f = workbook_add_format(m_book);
    if (!f)
        throw EXlsxError(QStringLiteral("Не удалось создать формат ячеек"));
    if (format.bold)
        format_set_bold(f);
    if (format.border)
        format_set_border(f, LXW_BORDER_THIN);
    if (format.rotateUp)
        format_set_rotation(f, 90);
    switch (format.hAlign) {
    case HAlign::General:
        break;
    case HAlign::Left:
        format_set_align(f, LXW_ALIGN_LEFT);
        break;
    case HAlign::Center:
        format_set_align(f, LXW_ALIGN_CENTER);
        break;
    case HAlign::Right:
        format_set_align(f, LXW_ALIGN_RIGHT);
        break;
    }
    switch (format.vAlign) {
    case VAlign::Bottom:
        break;
    case VAlign::Top:
        format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
        break;
    case VAlign::Center:
        format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
        break;
    }
    if (format.fontSize > 0)
        format_set_font_size(f, format.fontSize);
    if (!format.numFormat.isEmpty())
        format_set_num_format(f, format.numFormat.toUtf8().constData());
    // Stored with its key so the next equal CellFormat returns this same pointer.
    m_formats.push_back({format, f});
    return f;
}

} // namespace xlsx
