#pragma once
// A small layer over libxlsxwriter for writing one workbook in constant-memory mode: rows
// reach the file top to bottom and only the row being written is held in memory.
//
// Rows and columns are 0-based, as libxlsxwriter counts them. Cells may be written in any
// order while the sheet holds (Hold() ... Flush()): that is for small blocks such as a
// header with merges. Outside a hold, rows must come in ascending order; writing to a row
// that has already gone to the file is an error, never silently dropped.

#include "base/Exception.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <map>
#include <memory>
#include <vector>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace xlsx {

class EXlsxError : public Exception
{
public:
    using Exception::Exception;
};

enum class HAlign { General, Left, Center, Right };
enum class VAlign { Bottom, Top, Center };

struct CellFormat
{
    bool bold = false;
    bool border = false;       // thin continuous lines on all four sides
    bool rotateUp = false;     // text turned 90 degrees, read upward
    HAlign hAlign = HAlign::General;
    VAlign vAlign = VAlign::Bottom;
    double fontSize = 0;       // 0: the workbook's default
    QString numFormat;         // a spreadsheet number format code; empty: General

    bool operator==(const CellFormat &) const = default;
};

// Number format codes from the program's display masks. Groups written with blanks or
// commas become the spreadsheet's grouping (",", shown with the reader's own separator);
// the decimals a mask allows become fixed decimals, none for an integer field. An empty mask
// gives an empty code (General).
QString NumberFormatCode(const QString &displayMask, bool integerField);
// Date masks: "n"/"nn" (minutes) become "m"/"mm"; "z"/"zzz" become "0"/"000" after the
// seconds; quoted text and the other letters stay. An empty mask gives "dd.mm.yyyy hh:mm"
// (or "dd.mm.yyyy" when dateOnly).
QString DateFormatCode(const QString &displayMask, bool dateOnly);

// A format made by Workbook::Format, for writing many cells without looking it up each time.
using FormatRef = lxw_format *;

struct MergeRange
{
    int firstRow = 0, firstCol = 0, lastRow = 0, lastCol = 0;
    bool contains(int row, int col) const
    {
        return row >= firstRow && row <= lastRow && col >= firstCol && col <= lastCol;
    }
};

class Workbook;

class Sheet
{
public:
    Sheet(const Sheet &) = delete;
    Sheet &operator=(const Sheet &) = delete;

    // Text always as text: a value beginning with "=" stays a string, never a formula, and a
    // literal "_xHHHH_" reads back as written (its "_" is stored escaped). Texts over 32,767
    // characters, counted as stored, are cut.
    void WriteText(int row, int col, const QString &text, const CellFormat &format = {});
    // NaN and infinities have no spreadsheet number: they go as text ("NAN", "INF", "-INF").
    void WriteNumber(int row, int col, double value, const CellFormat &format = {});
    // A real date-time cell: the value as a serial date with the format's number format
    // (give a date code; an empty one is filled with DateFormatCode("", false)).
    void WriteDateTime(int row, int col, const QDateTime &value, const CellFormat &format = {});
    void WriteBlank(int row, int col, const CellFormat &format = {});
    // The same with formats made beforehand (nullptr: none). A date outside the
    // spreadsheet's years goes as text with `outOfRange`.
    void WriteText(int row, int col, const QString &text, FormatRef format);
    void WriteNumber(int row, int col, double value, FormatRef format);
    void WriteDateTime(int row, int col, const QDateTime &value, FormatRef format, FormatRef outOfRange);
    void WriteBlank(int row, int col, FormatRef format);

    // Cells between Hold() and Flush() are collected and go to the file in row order at
    // Flush(); merges are only taken while holding.
    void Hold();
    void Flush();
    bool Holding() const { return m_holding; }

    // Merges the range into one cell that shows `text`, all its cells with `format`.
    // Returns false and changes nothing when a cell of the range is already covered by an
    // earlier merge, or the range is a single cell.
    bool Merge(int firstRow, int firstCol, int lastRow, int lastCol, const QString &text,
               const CellFormat &format);
    bool IsMerged(int row, int col) const;
    const std::vector<MergeRange> &Merges() const { return m_merges; }
    // The text held for a cell while holding ("" when none or not text).
    QString HeldText(int row, int col) const;

    // Width in the spreadsheet's unit (characters of the default font); any time before Close.
    void SetColumnWidth(int col, double width);
    void SetRowHeight(int row, double height);

private:
    friend class Workbook;
    Sheet(Workbook *book, lxw_worksheet *sheet);

    enum class Kind { Blank, Text, Number, DateTime };
    struct Cell
    {
        Kind kind = Kind::Blank;
        QString text;
        double number = 0;
        QDateTime dateTime;
        lxw_format *format = nullptr;
    };

    void put(int row, int col, Cell cell);
    void writeCell(int row, int col, const Cell &cell);
    void checkRowCol(int row, int col) const;
    void check(int error, int row, int col) const;

    Workbook *m_book;
    lxw_worksheet *m_sheet;
    bool m_holding = false;
    std::map<int, std::map<int, Cell>> m_held;
    std::vector<MergeRange> m_merges;
    std::vector<std::pair<MergeRange, std::pair<QString, lxw_format *>>> m_pendingMerges;
    int m_lastRow = -1; // highest row that has reached libxlsxwriter
};

class Workbook
{
public:
    // Creates the workbook object for `fileName` (nothing is written before Close);
    // libxlsxwriter's temporary files go to tmpDir (the system's when empty).
    explicit Workbook(const QString &fileName, const QString &tmpDir = QString());
    // Without Close the workbook is abandoned: its temporary files go, the file is removed.
    ~Workbook();
    Workbook(const Workbook &) = delete;
    Workbook &operator=(const Workbook &) = delete;

    Sheet &AddSheet(const QString &name = QString());
    // Writes the file. Throws EXlsxError with the library's reason when it cannot; the
    // partial file is removed then.
    void Close();
    const QString &FileName() const { return m_fileName; }

    FormatRef Format(const CellFormat &format); // shared per distinct format; nullptr for none

private:
    QString m_fileName;
    QByteArray m_fileNameUtf8, m_tmpDirUtf8;
    lxw_workbook *m_book = nullptr;
    std::vector<std::unique_ptr<Sheet>> m_sheets;
    std::vector<std::pair<CellFormat, lxw_format *>> m_formats;
};

} // namespace xlsx
