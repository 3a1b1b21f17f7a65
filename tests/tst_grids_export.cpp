// Export of a data grid to an .xlsx workbook, read back from the file: cells, merges,
// formats, the title row, the totals line, texts that stay texts, dates as dates, and a
// failed export that leaves nothing behind. Also the workbook writer's own rules.

#include "core/AppPaths.h"
#include "core/foMyFunc.h"
#include "core/uPrgForm.h"
#include "excel/XlsxWriter.h"
#include "grids/foMyFuncEhExcel.h"
#include "support/FakePrograms.h"
#include "support/ScriptedUi.h"

#include "base/Exception.h"
#include "dataset/TRxMemoryData.h"
#include "grid/TDBGridEh.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <zip.h>

#include <limits>
#include <memory>

namespace {

// ---- a small reader for the workbooks the export writes ---------------------------------

QByteArray zipEntry(const QString &file, const char *name)
{
    // Returns an empty array when the archive cannot be opened or has no such entry, so each
    // reader below then parses empty XML and simply finds nothing.
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY, &error);
    if (!zip)
        return QByteArray();
    QByteArray out;
    zip_stat_t st;
    if (zip_stat(zip, name, 0, &st) == 0) {
        if (zip_file_t *f = zip_fopen(zip, name, 0)) {
            // The buffer is sized from the entry's stated size and then shrunk to the bytes
            // actually read, and a negative read count leaves it empty.
            out.resize(qsizetype(st.size));
            const zip_int64_t got = zip_fread(f, out.data(), st.size);
            out.resize(got < 0 ? 0 : qsizetype(got));
            zip_fclose(f);
        }
    }
    // The archive was opened read-only, so closing it only releases it and writes nothing back.
    zip_close(zip);
    return out;
}

// Texts as a spreadsheet program reads them: "_xHHHH_" (a lowercase "x", four hex digits of
// either case) stands for one UTF-16 character; "_x005F_" is how a literal "_" before such a
// sequence is kept.
QString decodeXString(const QString &s)
{
    auto isHex = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        // A match needs seven characters starting at i, "_", "x", four hex digits and "_". So
        // "_X0041_" or "_x41_" are copied as they are, and "a_x0041_b" decodes to "aAb".
        if (s[i] == u'_' && i + 6 < s.size() && s[i + 1] == u'x' && s[i + 6] == u'_' && isHex(s[i + 2])
            && isHex(s[i + 3]) && isHex(s[i + 4]) && isHex(s[i + 5])) {
            // The four digits are read as one base-16 UTF-16 unit. For example, "0041" gives 'A'
            // and "005F" gives '_'.
            out += QChar(char16_t(s.mid(i + 2, 4).toUShort(nullptr, 16)));
            // Together with the loop's own ++i this skips all seven characters. So "_x005F_x0041_"
            // gives "_" and then reads "x0041_" plainly, which returns the literal text "_x0041_".
            i += 6;
            continue;
        }
        out += s[i];
    }
    return out;
}

// The style of one cellXfs entry, reduced to what the tests check. The defaults are also what
// XBook::style returns for an index it does not know.
struct XStyle
{
    bool bold = false;
    double fontSize = 11;
    bool border = false;
    int rotation = 0;
    QString hAlign, vAlign;
    QString numFmt; // "" for General
};

// One <c> element of the sheet. An empty type marks a number cell, or an empty one when no value
// followed.
struct XCell
{
    QString type;  // "", "inlineStr", "s", "str", "b"
    QString value; // <v> or the inline/shared text
    // Set once a <v> or <t> was read inside the cell. A styled cell written with no value keeps it
    // false.
    bool hasValue = false;
    // Only whether an <f> child appeared; the formula text itself is not kept.
    bool formula = false;
    // Index into XBook::styles taken from the "s" attribute. When the attribute is absent, toInt
    // gives 0.
    int style = 0;
};

// Everything the tests read back from sheet1, with cells keyed by their A1 reference such as "B2".
struct XBook
{
    QMap<QString, XCell> cells;
    // Merge ranges in the order the sheet lists them, such as "A1:B1".
    QStringList merges;
    QMap<int, double> widths; // 1-based column -> width
    std::vector<XStyle> styles;

    bool has(const QString &ref) const { return cells.contains(ref); }
    // Yields an empty string for a cell that was never written.
    QString text(const QString &ref) const { return cells.value(ref).value; }
    // Counts inline, shared and formula-string cells as text; Boolean cells ("b") are not text
    // here.
    bool isText(const QString &ref) const
    {
        const QString t = cells.value(ref).type;
        return t == QLatin1String("inlineStr") || t == QLatin1String("s") || t == QLatin1String("str");
    }
    // Needs both: no type attribute and a stored value. An empty bordered cell is therefore
    // neither number nor text.
    bool isNumber(const QString &ref) const { return cells.value(ref).type.isEmpty() && cells.value(ref).hasValue; }
    double number(const QString &ref) const { return cells.value(ref).value.toDouble(); }
    XStyle style(const QString &ref) const
    {
        const int s = cells.value(ref).style;
        // An out-of-range index gives default XStyle values instead of failing.
        return s >= 0 && s < int(styles.size()) ? styles[size_t(s)] : XStyle();
    }
};

// Maps the built-in numFmtId values the writer may use to their codes. Id 0 (General) gives an
// empty string. Any other id gives "builtin:N", which equals none of the codes the tests compare
// against.
QString builtinFormat(int id)
{
    switch (id) {
    case 0:
        return QString();
    case 1:
        return QStringLiteral("0");
    case 2:
        return QStringLiteral("0.00");
    case 3:
        return QStringLiteral("#,##0");
    case 4:
        return QStringLiteral("#,##0.00");
    case 14:
        return QStringLiteral("m/d/yyyy");
    case 22:
        return QStringLiteral("m/d/yyyy h:mm");
    default:
        return QStringLiteral("builtin:%1").arg(id);
    }
}

// Walks styles.xml once. `section` records which list the reader is inside, so <font>, <border>
// and <xf> are counted only in their own list. An <xf> inside cellStyleXfs is never added to
// book.styles, so style indices line up with the cells' "s" values.
void readStyles(const QByteArray &xml, XBook &book)
{
    // Custom formats by id. The standard places numFmts before cellXfs, so they are known by the
    // time an <xf> looks them up.
    QMap<int, QString> numFmts;
    struct Font
    {
        bool bold = false;
        double size = 11;
    };
    std::vector<Font> fonts;
    // One flag per <border>, true when any of its four sides carries a style attribute.
    std::vector<bool> borders;
    QXmlStreamReader r(xml);
    QString section;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            const QStringView n = r.name();
            if (n == u"numFmt") {
                numFmts[r.attributes().value(QLatin1String("numFmtId")).toInt()] = r.attributes().value(QLatin1String("formatCode")).toString();
            } else if (n == u"fonts" || n == u"borders" || n == u"cellXfs" || n == u"cellStyleXfs") {
                section = n.toString();
            } else if (n == u"font" && section == u"fonts") {
                // Each <font> adds an entry; the <b> and <sz> that follow describe the last one
                // added.
                fonts.emplace_back();
            } else if (n == u"b" && section == u"fonts" && !fonts.empty()) {
                fonts.back().bold = true;
            } else if (n == u"sz" && section == u"fonts" && !fonts.empty()) {
                fonts.back().size = r.attributes().value(QLatin1String("val")).toDouble();
            } else if (n == u"border" && section == u"borders") {
                borders.push_back(false);
            } else if ((n == u"left" || n == u"right" || n == u"top" || n == u"bottom") && section == u"borders"
                       && !borders.empty()) {
                // A side element without a style attribute draws nothing, so it leaves the flag
                // false.
                if (r.attributes().hasAttribute(QLatin1String("style")))
                    borders.back() = true;
            } else if (n == u"xf" && section == u"cellXfs") {
                XStyle s;
                const int numFmtId = r.attributes().value(QLatin1String("numFmtId")).toInt();
                // Custom codes take precedence over the built-in table for the same id.
                s.numFmt = numFmts.contains(numFmtId) ? numFmts[numFmtId] : builtinFormat(numFmtId);
                const int fontId = r.attributes().value(QLatin1String("fontId")).toInt();
                // A fontId outside the list read keeps the default of not bold and size 11.
                if (fontId >= 0 && fontId < int(fonts.size())) {
                    s.bold = fonts[size_t(fontId)].bold;
                    s.fontSize = fonts[size_t(fontId)].size;
                }
                const int borderId = r.attributes().value(QLatin1String("borderId")).toInt();
                s.border = borderId >= 0 && borderId < int(borders.size()) && borders[size_t(borderId)];
                book.styles.push_back(s);
            } else if (n == u"alignment" && section == u"cellXfs" && !book.styles.empty()) {
                book.styles.back().hAlign = r.attributes().value(QLatin1String("horizontal")).toString();
                book.styles.back().vAlign = r.attributes().value(QLatin1String("vertical")).toString();
                book.styles.back().rotation = r.attributes().value(QLatin1String("textRotation")).toInt();
            }
        } else if (r.isEndElement()) {
            const QStringView n = r.name();
            // Leaving one of the tracked lists clears the section, so a later <b>, <left> or <xf>
            // outside it is ignored.
            if (n == u"fonts" || n == u"borders" || n == u"cellXfs" || n == u"cellStyleXfs")
                section.clear();
        }
    }
}

// Reads shared strings first, because "s" cells refer to them by index. Then it reads the styles,
// then walks sheet1 for cells, merges and column widths.
XBook readBook(const QString &file)
{
    XBook book;
    QStringList shared;
    {
        QXmlStreamReader r(zipEntry(file, "xl/sharedStrings.xml"));
        QString current;
        bool inSi = false;
        while (!r.atEnd()) {
            r.readNext();
            // A shared item may hold several <t> runs; they are joined in order into one string.
            if (r.isStartElement() && r.name() == u"si") {
                inSi = true;
                current.clear();
            } else if (r.isStartElement() && r.name() == u"t" && inSi) {
                current += decodeXString(r.readElementText());
            } else if (r.isEndElement() && r.name() == u"si") {
                shared << current;
                inSi = false;
            }
        }
    }
    readStyles(zipEntry(file, "xl/styles.xml"), book);
    // Only the first worksheet is read; the export writes a single sheet.
    QXmlStreamReader r(zipEntry(file, "xl/worksheets/sheet1.xml"));
    // The reference of the <c> being read. Its later <v>, <t> and <f> children are filed under it.
    QString ref;
    while (!r.atEnd()) {
        r.readNext();
        if (!r.isStartElement())
            continue;
        const QStringView n = r.name();
        if (n == u"c") {
            ref = r.attributes().value(QLatin1String("r")).toString();
            XCell c;
            c.type = r.attributes().value(QLatin1String("t")).toString();
            c.style = r.attributes().value(QLatin1String("s")).toInt();
            // Assignment replaces any earlier cell with the same reference.
            book.cells[ref] = c;
        } else if (n == u"v") {
            XCell &c = book.cells[ref];
            c.value = r.readElementText();
            c.hasValue = true;
            // For shared-string cells the index is replaced by its text; QStringList::value gives
            // an empty string for a bad index.
            if (c.type == u"s")
                c.value = shared.value(c.value.toInt());
        } else if (n == u"t" && !ref.isEmpty()) {
            XCell &c = book.cells[ref];
            c.value += decodeXString(r.readElementText());
            c.hasValue = true;
        } else if (n == u"f") {
            book.cells[ref].formula = true;
        } else if (n == u"mergeCell") {
            book.merges << r.attributes().value(QLatin1String("ref")).toString();
        } else if (n == u"col") {
            const int min = r.attributes().value(QLatin1String("min")).toInt();
            const int max = r.attributes().value(QLatin1String("max")).toInt();
            for (int c = min; c <= max; ++c)
                book.widths[c] = r.attributes().value(QLatin1String("width")).toDouble();
        } else if (n == u"row") {
            // A new row starts with no current cell.
            ref.clear();
        }
    }
    return book;
}

// Excel's serial date of a local wall-clock time.
double serial(const QDateTime &dt)
{
    // Counting days from 1899-12-30 gives the spreadsheet's serial numbers for dates after
    // February 1900. For example, 2024-03-05 14:30 is 45356 days plus 14.5/24, about 45356.6042.
    // 1999-12-31 23:59 is 36525 plus about 0.99931.
    const QDate epoch(1899, 12, 30);
    return double(epoch.daysTo(dt.date())) + dt.time().msecsSinceStartOfDay() / 86400000.0;
}

// "A1:B2" pieces, for checking that no two merges share a cell.
struct Range
{
    // Rows and columns are both 1-based, as in the A1 reference.
    int r1, c1, r2, c2;
};
Range parseRange(const QString &ref)
{
    // Letters count in base 26 from 'A' = 1, so "AB" gives 1*26 + 2 = 28. Only uppercase letters
    // give these values.
    auto cell = [](const QString &s, int &row, int &col) {
        col = 0;
        int i = 0;
        while (i < s.size() && s[i].isLetter())
            col = col * 26 + (s[i++].unicode() - 'A' + 1);
        row = s.mid(i).toInt();
    };
    Range r{};
    const QStringList parts = ref.split(u':');
    cell(parts.value(0), r.r1, r.c1);
    // For a single-cell reference such as "C3", the end corner repeats the start.
    cell(parts.value(1, parts.value(0)), r.r2, r.c2);
    return r;
}

// One grid column to create: the dataset field it shows and its header caption. A "|" in the
// caption splits it into an upper and a lower header line.
struct ColSpec
{
    QString field;
    QString caption;
};

} // namespace

// Each test gets a fresh dataset from init and builds its own grid through makeGrid. Exports land
// in m_out, which cleanup empties afterwards.
class TestGridsExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cellsAndFormats();
    void headerMerges_data();
    void headerMerges();
    void titleAndTotals_data();
    void titleAndTotals();
    void progressWhileRowsAreWritten();
    void closedDatasetDoesNothing();
    void exportOpensOrTellsWhereTheFileIs();
    void exportTellsWhenTheLauncherFails();
    void failedExportLeavesNoFileAndTheRecord();
    void listClosedMidwayLeavesNoFile();
    void oddValuesReadBack_data();
    void oddValuesReadBack();

    void formatCodes_data();
    void formatCodes();
    void writerMergesNeverOverlap();
    void writerRowsOnlyDownwards();
    void writerCloseFailureLeavesNoFile();
    void writerStoresOddValuesSafely();

private:
    // A grid over a fresh dataset: fields id (integer), name (text), sum (float), amount
    // (exact), at (date-time), flag (Boolean), memo (text).
    void makeGrid(const QList<ColSpec> &columns, int footerRows = 0);
    // Returns whatever ExportGridEhToFile returns: the path of the workbook it wrote in m_out, or
    // an empty string when there was nothing to export.
    QString exportToFile(const QString &title = QString());

    // m_dir serves as the program directory for the tests. m_out receives the exported workbooks.
    QTemporaryDir m_dir;
    QTemporaryDir m_out;
    std::unique_ptr<TRxMemoryData> m_ds;
    // Declared after m_ds, so it is destroyed first; the grid points at the dataset and must not
    // outlive it.
    std::unique_ptr<TDBGridEh> m_grid;
};

void TestGridsExport::initTestCase()
{
    // Test mode sends standard locations to test folders, so the exports' temporary files stay
    // away from the user's own folders.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    QVERIFY(m_out.isValid());
    app::SetProgramDirForTests(m_dir.path());
}

void TestGridsExport::init()
{
    // Fields are added in a fixed order, and the rows below index them the same way through
    // Fields(i).
    m_ds = std::make_unique<TRxMemoryData>();
    m_ds->AddField(QStringLiteral("id"), ftInteger);
    m_ds->AddField(QStringLiteral("name"), ftString, 200);
    m_ds->AddField(QStringLiteral("sum"), ftFloat);
    m_ds->AddField(QStringLiteral("amount"), ftBCD);
    m_ds->AddField(QStringLiteral("at"), ftDateTime);
    m_ds->AddField(QStringLiteral("flag"), ftBoolean);
    m_ds->AddField(QStringLiteral("memo"), ftMemo);
    // The export derives spreadsheet format codes from these masks. The grouped mask becomes
    // "#,##0.00", and "hh:nn" becomes "hh:mm", as formatCodes checks.
    m_ds->FieldByName(QStringLiteral("sum"))->SetDisplayFormat(QStringLiteral("### ### ##0.##"));
    m_ds->FieldByName(QStringLiteral("at"))->SetDisplayFormat(QStringLiteral("yyyy-mm-dd hh:nn"));
    m_ds->Open();
    // Three records. The first has text beginning with "=", a CRLF memo and the exact 12.3456
    // (scaled 123456). The second is mostly Null, with padded text and an LF memo. The third has
    // 150 characters, -0.004, and -0.005 (scaled -50).
    const QList<QVariantList> rows = {
        {1, QStringLiteral("=SUM(A1:A9)"), 1234.5678, QVariant::fromValue(Decimal::fromScaled(123456)),
         QDateTime(QDate(2024, 3, 5), QTime(14, 30)), true, QStringLiteral("строка 1\r\nстрока 2")},
        {2, QStringLiteral("  Пробелы  "), QVariant(), QVariant(), QVariant(), QVariant(), QStringLiteral("a\nb")},
        {3, QString(QStringLiteral("x")).repeated(150), -0.004, QVariant::fromValue(Decimal::fromScaled(-50)),
         QDateTime(QDate(1999, 12, 31), QTime(23, 59)), false, QString()},
    };
    for (const QVariantList &row : rows) {
        m_ds->Append();
        for (int i = 0; i < row.size(); ++i)
            m_ds->Fields(i)->SetValue(row[i]);
        m_ds->Post();
    }
    // The cursor starts on record 1, and tests check that an export leaves it there.
    m_ds->First();
}

void TestGridsExport::cleanup()
{
    // Clears the opener hook so one test's fake opener does not carry over to the next.
    SetExportOpener({});
    // The grid goes before the dataset it refers to.
    m_grid.reset();
    m_ds.reset();
    // Empties m_out, so file counts in one test are not affected by files from earlier tests.
    QDir out(m_out.path());
    for (const QString &f : out.entryList(QDir::Files))
        out.remove(f);
}

void TestGridsExport::makeGrid(const QList<ColSpec> &columns, int footerRows)
{
    // A new grid each call; the old one, if any, is released before the dataset it used is
    // touched.
    m_grid = std::make_unique<TDBGridEh>();
    m_grid->SetDataSet(m_ds.get());
    for (const ColSpec &c : columns)
        m_grid->Columns().Add(c.field, c.caption);
    // The footer row count decides whether the export writes a totals line below the records.
    m_grid->SetFooterRowCount(footerRows);
}

QString TestGridsExport::exportToFile(const QString &title)
{
    const QString file = ExportGridEhToFile(m_grid.get(), title, m_out.path());
    return file;
}

void TestGridsExport::cellsAndFormats()
{
    makeGrid({{QStringLiteral("id"), QStringLiteral("Номер")},
              {QStringLiteral("name"), QStringLiteral("Имя")},
              {QStringLiteral("sum"), QStringLiteral("Сумма")},
              {QStringLiteral("amount"), QStringLiteral("Точно")},
              {QStringLiteral("at"), QStringLiteral("Когда")},
              {QStringLiteral("flag"), QStringLiteral("Флаг")},
              {QStringLiteral("memo"), QStringLiteral("Текст")}});
    // Items(5) is the sixth column ("flag", sheet column F), whose title is turned vertical.
    m_grid->Columns().Items(5)->Title().SetOrientation(tohVertical);
    const QString file = exportToFile();
    QVERIFY(QFile::exists(file));
    QVERIFY(file.startsWith(m_out.path()));
    const XBook b = readBook(file);

    // Header: one row, bold, bordered; the turned title reads upward.
    QCOMPARE(b.text("A1"), QStringLiteral("Номер"));
    QVERIFY(b.style("A1").bold && b.style("A1").border);
    QCOMPARE(b.style("F1").rotation, 90);
    QVERIFY(b.merges.isEmpty());

    // Row 2: the first record.
    QVERIFY(b.isNumber("A2"));
    QCOMPARE(b.number("A2"), 1.0);
    QVERIFY(b.isText("B2"));                    // a value beginning with "=" stays text
    QVERIFY(!b.cells.value(QStringLiteral("B2")).formula);
    QCOMPARE(b.text("B2"), QStringLiteral("=SUM(A1:A9)"));
    // The mask allows two decimals, so 1234.5678 is stored rounded to 1234.57 with format
    // "#,##0.00".
    QCOMPARE(b.number("C2"), 1234.57);          // two decimals at most
    QCOMPARE(b.style("C2").numFmt, QStringLiteral("#,##0.00"));
    // Half away from zero: 12.3456 becomes 12.35, and -0.005 in row 4 becomes -0.01 rather than
    // -0.00.
    QCOMPARE(b.number("D2"), 12.35);            // exact 12.3456, rounded half away from zero
    QVERIFY(b.isNumber("E2"));                  // a real date
    QCOMPARE(b.number("E2"), serial(QDateTime(QDate(2024, 3, 5), QTime(14, 30))));
    QCOMPARE(b.style("E2").numFmt, QStringLiteral("yyyy-mm-dd hh:mm"));
    QCOMPARE(b.text("F2"), QStringLiteral("Да"));
    // Line breaks in memo texts, CRLF or LF, are joined with "; ".
    QCOMPARE(b.text("G2"), QStringLiteral("строка 1; строка 2"));
    for (const char *ref : {"A2", "B2", "C2", "E2", "G2"})
        QVERIFY2(b.style(QString::fromLatin1(ref)).border, ref);

    // Row 3: Nulls and trimming.
    QCOMPARE(b.text("B3"), QStringLiteral("Пробелы"));
    QVERIFY(b.has("C3") && !b.cells.value(QStringLiteral("C3")).hasValue); // numeric Null: an empty, bordered cell
    QVERIFY(b.style("C3").border);
    QVERIFY(!b.cells.value(QStringLiteral("E3")).hasValue);
    QCOMPARE(b.text("F3"), QStringLiteral("Нет"));     // Boolean Null
    QCOMPARE(b.text("G3"), QStringLiteral("a; b"));

    // Row 4: rounding and the width cap.
    QCOMPARE(b.number("C4"), 0.0);
    QCOMPARE(b.number("D4"), -0.01);
    QCOMPARE(b.number("E4"), serial(QDateTime(QDate(1999, 12, 31), QTime(23, 59))));
    QCOMPARE(b.text("F4"), QStringLiteral("Нет"));
    // The 150-character name is capped at a width of 100. The check allows one unit for the
    // writer's padding.
    QVERIFY(qAbs(b.widths.value(2) - 100.0) < 1); // the library adds its padding
    QVERIFY(b.widths.value(1) >= 4 && b.widths.value(1) < 20);
    QVERIFY(!b.has("A5")); // no footer rows: no totals line

    // The grid's record did not move and the controls are back.
    QCOMPARE(m_ds->RecNo(), 1);
    QVERIFY(!m_ds->ControlsDisabled());
}

// Captions split at the first "|" into two header rows. Neighbouring columns with the same upper
// text merge it across row 1. A caption without a bar spans both header rows as a vertical merge.
// Two header rows put the first record in row 3.
void TestGridsExport::headerMerges_data()
{
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QStringList>("merges");
    QTest::addColumn<QStringList>("cells"); // "A1=text" of the header
    QTest::addColumn<int>("firstDataRow");

    QTest::newRow("one level") << QStringList{"А", "Б"} << QStringList{} << QStringList{"A1=А", "B1=Б"} << 2;
    QTest::newRow("shared upper title")
        << QStringList{"Email|Тема", "Email|От кого"} << QStringList{"A1:B1"}
        << QStringList{"A1=Email", "A2=Тема", "B2=От кого"} << 3;
    // "Дата" appears twice but not side by side, so it is written twice unmerged, while "Номер"
    // fills B1:B2.
    QTest::newRow("one-line column between")
        << QStringList{"Дата|С", "Номер", "Дата|По"} << QStringList{"B1:B2"}
        << QStringList{"A1=Дата", "B1=Номер", "C1=Дата", "A2=С", "C2=По"} << 3;
    QTest::newRow("three under one title")
        << QStringList{"E|a", "E|b", "E|c"} << QStringList{"A1:C1"} << QStringList{"A1=E", "C2=c"} << 3;
    // The lower "С" would merge across "Номер"'s own merged cells: blocked, never overlapping.
    QTest::newRow("merge blocked by a covered cell")
        << QStringList{"X|С", "Номер", "X|С"} << QStringList{"B1:B2"}
        << QStringList{"A2=С", "C2=С", "C1=X"} << 3;
    // The upper "Номер" of column B is not merged with A, even though the text is equal, because A
    // is a one-line column.
    QTest::newRow("upper title equal to a one-line column")
        << QStringList{"Номер", "Номер|Код"} << QStringList{"A1:A2"} << QStringList{"A1=Номер", "B1=Номер", "B2=Код"}
        << 3;
    // Only the first bar splits, so "Низ|ещё" is kept whole as the lower caption.
    QTest::newRow("only the first bar splits")
        << QStringList{"Верх|Низ|ещё", "Верх|Другой"} << QStringList{"A1:B1"} << QStringList{"A2=Низ|ещё"} << 3;
    // A blank caption adds no header text and no vertical merge, while the other column still
    // makes the header two rows deep.
    QTest::newRow("empty caption") << QStringList{"  ", "Б|В"} << QStringList{}
                                   << QStringList{"B1=Б", "B2=В"} << 3;
}

void TestGridsExport::headerMerges()
{
    QFETCH(QStringList, captions);
    QFETCH(QStringList, merges);
    QFETCH(QStringList, cells);
    QFETCH(int, firstDataRow);
    QList<ColSpec> cols;
    for (const QString &c : captions)
        cols << ColSpec{QStringLiteral("id"), c};
    makeGrid(cols);
    const XBook b = readBook(exportToFile());

    QStringList got = b.merges;
    got.sort();
    merges.sort();
    QCOMPARE(got, merges);
    for (int i = 0; i < b.merges.size(); ++i) {
        for (int k = i + 1; k < b.merges.size(); ++k) {
            const Range x = parseRange(b.merges[i]), y = parseRange(b.merges[k]);
            // Two rectangles share a cell exactly when both their row spans and their column spans
            // intersect.
            QVERIFY2(!(x.r1 <= y.r2 && y.r1 <= x.r2 && x.c1 <= y.c2 && y.c1 <= x.c2),
                     qPrintable(b.merges[i] + " overlaps " + b.merges[k]));
        }
    }
    for (const QString &cell : cells) {
        const QString ref = cell.section(u'=', 0, 0);
        QCOMPARE(b.text(ref), cell.section(u'=', 1));
        QVERIFY2(b.style(ref).bold, qPrintable(ref));
    }
    for (const QString &m : merges) {
        const XStyle s = b.style(m.section(u':', 0, 0));
        const Range r = parseRange(m);
        // Horizontal merges (one row) are centred horizontally, and vertical ones vertically.
        QCOMPARE(s.hAlign == u"center" || s.vAlign == u"center", true);
        QVERIFY(s.border);
        if (r.r1 == r.r2)
            QCOMPARE(s.hAlign, QStringLiteral("center"));
        else
            QCOMPARE(s.vAlign, QStringLiteral("center"));
    }
    // The first record right below the header.
    QCOMPARE(b.number(QStringLiteral("A%1").arg(firstDataRow)), 1.0);
    QVERIFY(!b.has(QStringLiteral("A%1").arg(firstDataRow + 3)));
}

void TestGridsExport::titleAndTotals_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("footerRows");
    QTest::addColumn<bool>("sumInFirstColumn");

    // The title keeps its spaces in the sheet, but a title that is blank after trimming counts as
    // no title.
    QTest::newRow("title, one footer row") << QStringLiteral("  Отчёт за год ") << 1 << false;
    QTest::newRow("no title, one footer row") << QString() << 1 << false;
    QTest::newRow("blank title, two footer rows") << QStringLiteral("   ") << 2 << false;
    QTest::newRow("no footer") << QStringLiteral("Т") << 0 << false;
    // With the sum in the first column there is no cell left for the "Итого" label.
    QTest::newRow("sum in the first column") << QString() << 1 << true;
}

void TestGridsExport::titleAndTotals()
{
    QFETCH(QString, title);
    QFETCH(int, footerRows);
    QFETCH(bool, sumInFirstColumn);
    if (sumInFirstColumn)
        makeGrid({{QStringLiteral("sum"), QStringLiteral("Сумма")}, {QStringLiteral("name"), QStringLiteral("Имя")}},
                 footerRows);
    else
        makeGrid({{QStringLiteral("id"), QStringLiteral("Номер")}, {QStringLiteral("sum"), QStringLiteral("Сумма")},
                  {QStringLiteral("name"), QStringLiteral("Имя")}},
                 footerRows);
    TColumnEh *sumColumn = m_grid->Columns().FindColumnByName(QStringLiteral("sum"));
    // Every footer row of the sum column is set to sum. The checks below expect a totals line only
    // when there is exactly one footer row.
    for (int f = 0; f < footerRows; ++f)
        sumColumn->Footers(f).SetValueType(fvtSum);
    if (footerRows > 0) {
        // A footer on a hidden column adds nothing.
        TColumnEh *hidden = m_grid->Columns().Add(QStringLiteral("amount"), QStringLiteral("Скрыто"));
        hidden->Footer().SetValueType(fvtSum);
        hidden->SetVisible(false);
    }
    const QString file = exportToFile(title);
    const XBook b = readBook(file);

    const bool hasTitle = !title.trimmed().isEmpty();
    // With a title, row 1 holds it, row 2 stays empty and the header is row 3; without one, the
    // header is row 1.
    const int F = hasTitle ? 3 : 1;
    if (hasTitle) {
        QCOMPARE(b.text("A1"), title); // as given, untrimmed
        QVERIFY(b.style("A1").bold);
        QCOMPARE(b.style("A1").fontSize, 14.0);
        QVERIFY(!b.has("A2") && !b.has("B2"));
        QVERIFY(b.widths.value(1) < 10); // the title does not widen its column
    }
    QCOMPARE(b.text(QStringLiteral("A%1").arg(F)), sumInFirstColumn ? QStringLiteral("Сумма") : QStringLiteral("Номер"));
    // One header row plus three records puts the totals on row F + 4: row 7 with a title, row 5
    // without.
    const int R = F + 1 + 3;
    const QString sumCell = (sumInFirstColumn ? QStringLiteral("A") : QStringLiteral("B")) + QString::number(R);
    if (footerRows == 1) {
        // The grid's own footer value is the reference: 1234.5678 + Null + (-0.004) = 1234.5638.
        // The sheet must hold that number, not a rounded text.
        const double expected = StrToFloatSafe(m_grid->GetFooterValue(0, sumColumn));
        QVERIFY(qAbs(expected - 1234.5638) < 0.01);
        QVERIFY(b.isNumber(sumCell));
        QCOMPARE(b.number(sumCell), expected);
        QCOMPARE(b.style(sumCell).numFmt, QStringLiteral("#,##0.00"));
        QVERIFY(b.style(sumCell).bold);
        if (!sumInFirstColumn) {
            QCOMPARE(b.text(QStringLiteral("A%1").arg(R)), QStringLiteral("Итого"));
            QVERIFY(b.style(QStringLiteral("A%1").arg(R)).bold);
            // The totals line holds only the label and the sum; the text column stays empty.
            QVERIFY(!b.has(QStringLiteral("C%1").arg(R)));
        }
    } else {
        QVERIFY(!b.has(QStringLiteral("A%1").arg(R)));
        QVERIFY(!b.has(sumCell));
    }
}

void TestGridsExport::progressWhileRowsAreWritten()
{
    // Brings the dataset to 1000 records, so progress is reported against a maximum of 1000.
    for (int i = 0; i < 997; ++i) {
        m_ds->Append();
        m_ds->Fields(0)->SetValue(100 + i);
        m_ds->Post();
    }
    makeGrid({{QStringLiteral("id"), QStringLiteral("Номер")}, {QStringLiteral("name"), QStringLiteral("Имя")}});
    QList<std::tuple<int, int, QString>> calls;
    WriteGridEhToXlsx(m_grid.get(), QString(), m_out.filePath(QStringLiteral("p.xlsx")),
                      [&](int position, int maximum, const QString &text) { calls.append({position, maximum, text}); });
    QVERIFY(calls.size() >= 3);
    // Whatever the record count, the updates are bounded: the 1000 rows here give at most 2 + 201
    // calls.
    QVERIFY(calls.size() <= 2 + 201); // a few hundred updates at most, whatever the row count
    // The first report belongs to the table-creation stage (1 of 2), and the last one to the row
    // stage, at 1000 of 1000.
    QCOMPARE(calls.first(), std::make_tuple(1, 2, QStringLiteral("Создание таблицы")));
    QCOMPARE(calls.last(), std::make_tuple(1000, 1000, QStringLiteral("Экспорт в Excel")));
    // The whole export hides its progress window at the end.
    QVERIFY(!ExportGridEhToFile(m_grid.get(), QString(), m_out.path()).isEmpty());
    // After the complete export no progress window remains.
    QVERIFY(!TPrgForm::Instance());
}

void TestGridsExport::closedDatasetDoesNothing()
{
    makeGrid({{QStringLiteral("id"), QStringLiteral("Номер")}});
    // A closed dataset is the case under test: neither entry point should open anything or write a
    // file.
    m_ds->Close();
    int opened = 0;
    SetExportOpener([&](const QString &) {
        ++opened;
        return true;
    });
    ScriptedUi ui(ScriptedUi::Strict);
    ExportGridEhToExcel(m_grid.get(), QString());
    QCOMPARE(ExportGridEhToFile(m_grid.get(), QString(), m_out.path()), QString());
    QCOMPARE(opened, 0);
    QVERIFY(QDir(m_out.path()).entryList(QDir::Files).isEmpty());
}

void TestGridsExport::exportOpensOrTellsWhereTheFileIs()
{
    makeGrid({{QStringLiteral("id"), QStringLiteral("Номер")}, {QStringLiteral("name"), QStringLiteral("Имя")}});
    // The opening export writes into the program's temporary folder, not into m_out.
    const QString tmp = GetTmpDir();
    QStringList opened;
    SetExportOpener([&](const QString &file) {
        opened << file;
        return true;
    });
    {
        ScriptedUi ui(ScriptedUi::Strict);
        ExportGridEhToExcel(m_grid.get(), QString());
        // The opener returning true counts as opened, so the strict UI sees no message.
        QCOMPARE(opened.size(), 1);
        QVERIFY(opened[0].startsWith(tmp));
        QVERIFY(opened[0].endsWith(QStringLiteral(".xlsx")));
        QCOMPARE(readBook(opened[0]).text("B2"), QStringLiteral("=SUM(A1:A9)"));
    }
    // A second export never overwrites the first one's file.
    SetExportOpener([&](const QString &file) {
        opened << file;
        return false;
    });
    {
        ScriptedUi ui;
        ExportGridEhToExcel(m_grid.get(), QString());
        QCOMPARE(opened.size(), 2);
        QVERIFY(opened[1] != opened[0]);
        QCOMPARE(ui.messages().size(), 1);
        QCOMPARE(ui.lastText(), ExportNotOpenedText(opened[1]));
        // The message shows the path with the platform's native separators.
        QVERIFY(ui.lastText().contains(QDir::toNativeSeparators(opened[1])));
    }
    // These files live outside m_out, so cleanup would not remove them.
    for (const QString &f : opened) {
        QVERIFY(QFile::exists(f));
        QFile::remove(f);
    }
}

// The desktop's launcher as it really runs: missing or ending with an error, the user learns
// where the workbook is; ending well, nothing is shown.
void TestGridsExport::exportTellsWhenTheLauncherFails()
{
    makeGrid({{QStringLiteral("id"), QStringLiteral("Номер")}});
    // The message expected when the launcher fails; the file path follows it.
    const QString told = QStringLiteral("Не удалось открыть таблицу программой для электронных таблиц.\nФайл сохранён: ");
    FakePrograms fake;
    QStringList files;
    // Per the comment above, -1 stands for a missing launcher, 3 for one ending with an error and
    // 0 for a good run.
    for (const int exitCode : {-1, 3, 0}) {
        fake.add(QStringLiteral("xdg-open"), exitCode);
        ScriptedUi ui;
        // An empty shell handler leaves the real launch path in place, so the fake xdg-open is
        // what runs.
        ui::SetShellHandler({}); // the real launch
        ExportGridEhToExcel(m_grid.get(), QString());
        if (exitCode == 0) {
            QCOMPARE(ui.texts(), QStringList());
        } else {
            QCOMPARE(ui.messages().size(), 1);
            QVERIFY2(ui.lastText().startsWith(told + QDir::toNativeSeparators(GetTmpDir())), qPrintable(ui.lastText()));
            // The path is whatever follows the fixed prefix of the message.
            files << ui.lastText().mid(told.size());
            QVERIFY(QFile::exists(files.last()));
        }
        // A missing launcher records no arguments, so only real runs are checked for the one .xlsx
        // argument.
        if (exitCode >= 0) {
            const QStringList got = fake.arguments(QStringLiteral("xdg-open"));
            QCOMPARE(got.size(), 1);
            QVERIFY(got[0].endsWith(QStringLiteral(".xlsx")));
            // With a failing launcher, the file it was given is the one the message names.
            if (exitCode == 3)
                QCOMPARE(got[0], files.last());
            files << got[0];
        }
    }
    for (const QString &f : std::as_const(files))
        QFile::remove(f);
}

void TestGridsExport::failedExportLeavesNoFileAndTheRecord()
{
    makeGrid({{QStringLiteral("id"), QStringLiteral("Номер")}});
    // The cursor is moved away from the first record to check that a failed export restores it
    // too.
    m_ds->SetRecNo(3);
    // A folder that cannot hold files, whoever runs the test: a path below a plain file.
    const QString blocker = m_out.filePath(QStringLiteral("file.txt"));
    {
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    bool raised = false;
    try {
        // No folder can be created below a plain file, so writing there fails whatever the
        // permissions of the test's user.
        ExportGridEhToFile(m_grid.get(), QString(), blocker + QStringLiteral("/sub"));
    } catch (const Exception &e) {
        raised = true;
        QVERIFY2(e.Message().startsWith(QStringLiteral("Произошла ошибка при выгрузке данных в Excel\r\n")),
                 qPrintable(e.Message()));
        // Why, in Russian; the system's own words only for the log.
        QVERIFY2(e.Message().endsWith(QStringLiteral("\": Папка не найдена")), qPrintable(e.Message()));
        QVERIFY(!e.Detail().isEmpty());
    }
    QVERIFY(raised);
    // Only the blocker file is left; no partial workbook remains.
    QCOMPARE(QDir(m_out.path()).entryList(QDir::Files), QStringList{QStringLiteral("file.txt")});
    QCOMPARE(m_ds->RecNo(), 3);
    QVERIFY(!m_ds->ControlsDisabled());
}

void TestGridsExport::listClosedMidwayLeavesNoFile()
{
    makeGrid({{QStringLiteral("id"), QStringLiteral("Номер")}});
    const QString file = m_out.filePath(QStringLiteral("partial.xlsx"));
    bool raised = false;
    try {
        // The progress callback runs during the export, so closing the dataset from it interrupts
        // the row stage partway.
        WriteGridEhToXlsx(m_grid.get(), QString(), file, [&](int position, int, const QString &text) {
            // The user closes the list while the rows are written.
            if (text == QStringLiteral("Экспорт в Excel") && position >= 2)
                m_ds->Close();
        });
    } catch (const Exception &) {
        raised = true;
    }
    QVERIFY(raised);
    // The aborted export leaves no partial workbook at the target path.
    QVERIFY(!QFile::exists(file));
}

void TestGridsExport::oddValuesReadBack_data()
{
    // A text goes into "name" (sheet column A), a number into "sum" (column B, summed in the
    // footer). A QString expected means a text cell with that text, a double a number cell.
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("cell");
    QTest::addColumn<QVariant>("total");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The sum of the fixture's numbers: 1234.5678 + (-0.004).
    const QVariant sum = 1234.5638; // the fixture's own records
    auto text = [](const char *s) { return QVariant(QString::fromUtf8(s)); };

    // Not a number: the text the grid shows, never a numeric cell, never 0 in the totals.
    QTest::newRow("NaN") << QVariant(nan) << text("NAN") << text("NAN");
    QTest::newRow("+inf") << QVariant(inf) << text("INF") << text("INF");
    QTest::newRow("-inf") << QVariant(-inf) << text("-INF") << text("-INF");
    // A footer that reads as zero stays the number 0.
    QTest::newRow("totals of zero") << QVariant(-1234.5638) << QVariant(-1234.56) << QVariant(0.0);

    // Texts that look like the format's character escapes come back as they were.
    QTest::newRow("_x0041_") << text("_x0041_") << text("_x0041_") << sum;
    QTest::newRow("_x005F_") << text("_x005F_") << text("_x005F_") << sum;
    QTest::newRow("inside a word") << text("a_x0041_b") << text("a_x0041_b") << sum;
    QTest::newRow("lowercase digits") << text("_x004a_") << text("_x004a_") << sum;
    QTest::newRow("chained") << text("_x0041_x0042_") << text("_x0041_x0042_") << sum;
    QTest::newRow("capital X") << text("_X0041_") << text("_X0041_") << sum;
    QTest::newRow("two digits") << text("_x41_") << text("_x41_") << sum;
    // A control character in text must survive the round trip unchanged.
    QTest::newRow("control character") << text("a\x01" "b") << text("a\x01" "b") << sum;
}

void TestGridsExport::oddValuesReadBack()
{
    QFETCH(QVariant, value);
    QFETCH(QVariant, cell);
    QFETCH(QVariant, total);
    // A text value goes into "name" and a number into "sum", so each case fills exactly one of
    // them.
    const bool isText = value.typeId() == QMetaType::QString;
    // The new record is the fourth. Title row 1, empty row 2, header rows 3 and 4 and records from
    // row 5 put it in row 8 and the totals in row 9.
    m_ds->Append();
    m_ds->FieldByName(QStringLiteral("id"))->SetValue(4);
    m_ds->FieldByName(QStringLiteral("name"))->SetValue(isText ? value : QStringLiteral("обычный"));
    if (!isText)
        m_ds->FieldByName(QStringLiteral("sum"))->SetValue(value);
    m_ds->Post();
    // The same texts in the title and the header (a merged upper title included).
    makeGrid({{QStringLiteral("name"), QStringLiteral("_x0041_|_x005F_")},
              {QStringLiteral("sum"), QStringLiteral("_x0041_|Сумма")}},
             1);
    // Items(1) is the "sum" column, sheet column B, whose footer sums into B9.
    m_grid->Columns().Items(1)->Footer().SetValueType(fvtSum);
    const XBook b = readBook(exportToFile(QStringLiteral("_x0041_ отчёт")));

    const auto expect = [&](const QString &ref, const QVariant &want) {
        if (want.typeId() == QMetaType::QString) {
            QVERIFY2(b.isText(ref), qPrintable(ref + " is not a text cell: " + b.text(ref)));
            QCOMPARE(b.text(ref), want.toString());
        } else {
            QVERIFY2(b.isNumber(ref), qPrintable(ref + " is not a number"));
            QVERIFY2(qAbs(b.number(ref) - want.toDouble()) < 0.005, qPrintable(ref + " = " + b.text(ref)));
        }
    };
    expect(isText ? QStringLiteral("A8") : QStringLiteral("B8"), cell);
    // Stops here, so one wrong cell does not produce a chain of follow-up failures.
    if (QTest::currentTestFailed())
        return;
    expect(QStringLiteral("B9"), total);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(b.text("A9"), QStringLiteral("Итого"));
    QCOMPARE(b.text("A1"), QStringLiteral("_x0041_ отчёт"));
    // The two columns share the upper caption "_x0041_", merged across row 3.
    QCOMPARE(b.merges, QStringList{QStringLiteral("A3:B3")});
    QCOMPARE(b.text("A3"), QStringLiteral("_x0041_"));
    QCOMPARE(b.text("A4"), QStringLiteral("_x005F_"));
    QCOMPARE(b.text("B4"), QStringLiteral("Сумма"));
}

void TestGridsExport::formatCodes_data()
{
    QTest::addColumn<QString>("mask");
    // kind 0 and 1 go to NumberFormatCode (1 meaning integer field); 2 and 3 go to DateFormatCode
    // (3 meaning date only).
    QTest::addColumn<int>("kind"); // 0 number, 1 integer, 2 date-time, 3 date
    QTest::addColumn<QString>("code");

    QTest::newRow("grouped, two optional decimals") << "### ### ##0.##" << 0 << "#,##0.00";
    // The same mask on an integer field drops the decimals.
    QTest::newRow("grouped integer") << "### ### ##0.##" << 1 << "#,##0";
    QTest::newRow("fixed decimals") << "### ### ##0.00" << 0 << "#,##0.00";
    QTest::newRow("plain") << "0.##" << 0 << "0.00";
    QTest::newRow("comma grouping") << "#,##0.000" << 0 << "#,##0.000";
    QTest::newRow("no mask") << "" << 0 << "";
    QTest::newRow("date") << "yyyy-mm-dd" << 3 << "yyyy-mm-dd";
    QTest::newRow("minutes") << "yyyy-mm-dd hh:nn" << 2 << "yyyy-mm-dd hh:mm";
    QTest::newRow("dotted with seconds") << "dd.mm.yyyy hh:nn:ss" << 2 << "dd.mm.yyyy hh:mm:ss";
    QTest::newRow("default date-time") << "" << 2 << "dd.mm.yyyy hh:mm";
    QTest::newRow("default date") << "" << 3 << "dd.mm.yyyy";
    // Quoted literal text in the mask comes out in double quotes.
    QTest::newRow("quoted text") << "dd 'г.'" << 3 << "dd \"г.\"";
}

void TestGridsExport::formatCodes()
{
    QFETCH(QString, mask);
    QFETCH(int, kind);
    QFETCH(QString, code);
    if (kind <= 1)
        QCOMPARE(xlsx::NumberFormatCode(mask, kind == 1), code);
    else
        QCOMPARE(xlsx::DateFormatCode(mask, kind == 3), code);
}

void TestGridsExport::writerMergesNeverOverlap()
{
    const QString file = m_out.filePath(QStringLiteral("merges.xlsx"));
    {
        xlsx::Workbook book(file);
        xlsx::Sheet &sheet = book.AddSheet();
        xlsx::CellFormat f;
        f.border = true;
        // Merges are accepted only while the sheet holds its rows, so a Merge before Hold throws.
        QVERIFY_THROWS_EXCEPTION(xlsx::EXlsxError, sheet.Merge(0, 0, 0, 1, QStringLiteral("x"), f)); // not holding
        sheet.Hold();
        // Arguments are the first row and column, then the last row and column, zero-based:
        // (0,0)-(1,0) is A1:A2.
        QVERIFY(sheet.Merge(0, 0, 1, 0, QStringLiteral("Верх"), f));
        QVERIFY(!sheet.Merge(1, 0, 1, 2, QStringLiteral("Низ"), f)); // its first cell is covered
        // Swapped corners are put in order first: rows 0 to 3 and columns 0 to 2, which include
        // the covered A1 and A2.
        QVERIFY(!sheet.Merge(0, 2, 3, 0, QStringLiteral("Всё"), f)); // swapped corners, still covering
        // One cell is no merge, so Merge returns false.
        QVERIFY(!sheet.Merge(2, 2, 2, 2, QStringLiteral("Одна"), f)); // a single cell is no merge
        // Row 1, columns 1 to 2 (B2:C2), touches only free cells and is accepted.
        QVERIFY(sheet.Merge(1, 1, 1, 2, QStringLiteral("Рядом"), f));
        // Cells inside an accepted merge report as merged, and B1, which no merge covers, does
        // not.
        QVERIFY(sheet.IsMerged(1, 0) && sheet.IsMerged(1, 2) && !sheet.IsMerged(0, 1));
        sheet.Flush();
        // Writing resumes below the held rows after Flush, and text beginning with "=" is stored
        // as text.
        sheet.WriteText(2, 0, QStringLiteral("=1+1"));
        book.Close();
    }
    const XBook b = readBook(file);
    QCOMPARE(b.merges, (QStringList{"A1:A2", "B2:C2"}));
    QCOMPARE(b.text("A1"), QStringLiteral("Верх"));
    QCOMPARE(b.text("B2"), QStringLiteral("Рядом"));
    QVERIFY(b.isText("A3") && !b.cells.value(QStringLiteral("A3")).formula);
}

void TestGridsExport::writerRowsOnlyDownwards()
{
    const QString file = m_out.filePath(QStringLiteral("rows.xlsx"));
    xlsx::Workbook book(file);
    xlsx::Sheet &sheet = book.AddSheet();
    sheet.WriteNumber(0, 0, 1);
    // Skipping rows is allowed, and skipped rows are never written.
    sheet.WriteNumber(5, 0, 2);
    // Another cell may still be added to the current row, further right.
    sheet.WriteNumber(5, 3, 3); // the row in hand is still open
    // Going back to an earlier row, or to a negative one, throws.
    QVERIFY_THROWS_EXCEPTION(xlsx::EXlsxError, sheet.WriteNumber(4, 0, 4));
    QVERIFY_THROWS_EXCEPTION(xlsx::EXlsxError, sheet.WriteNumber(-1, 0, 4));
    book.Close();
    const XBook b = readBook(file);
    QCOMPARE(b.number("A6"), 2.0);
    QCOMPARE(b.number("D6"), 3.0);
    QVERIFY(!b.has("A5"));
}

void TestGridsExport::writerCloseFailureLeavesNoFile()
{
    // The folder does not exist, so the workbook cannot be saved.
    const QString file = m_out.filePath(QStringLiteral("missing/folder/book.xlsx"));
    xlsx::Workbook book(file);
    book.AddSheet().WriteText(0, 0, QStringLiteral("x"));
    // Close reports the failure by throwing and leaves nothing at the target path.
    QVERIFY_THROWS_EXCEPTION(xlsx::EXlsxError, book.Close());
    QVERIFY(!QFile::exists(file));

    // A workbook dropped without Close leaves no file either.
    const QString dropped = m_out.filePath(QStringLiteral("dropped.xlsx"));
    {
        // Creates a file at the path first, so the check below shows that the destroyed workbook
        // removes it.
        QFile f(dropped);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    {
        xlsx::Workbook abandoned(dropped);
        abandoned.AddSheet().WriteText(0, 0, QStringLiteral("x"));
    }
    // A workbook destroyed without Close leaves nothing at its path, not even the file that was
    // there before.
    QVERIFY(!QFile::exists(dropped));
}

void TestGridsExport::writerStoresOddValuesSafely()
{
    // Whoever calls it, the writer keeps texts as given (held, streamed and merged cells) and
    // never stores a number that the spreadsheet cannot read.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const QString escapeLike = QStringLiteral("_x0041_");
    // 4681 copies of the seven-character pattern make exactly 32,767 characters.
    const QString longText = escapeLike.repeated(32767 / 7); // 32,767 characters to the letter
    const QString file = m_out.filePath(QStringLiteral("odd.xlsx"));
    {
        xlsx::Workbook book(file);
        xlsx::Sheet &sheet = book.AddSheet();
        xlsx::CellFormat f;
        f.border = true;
        // Held rows and merges go through one write path, and the rows after Flush through
        // another; both are checked to keep the text.
        sheet.Hold();
        QVERIFY(sheet.Merge(0, 0, 0, 1, escapeLike, f));
        sheet.WriteText(1, 0, escapeLike, f);
        sheet.WriteNumber(1, 1, nan, f);
        sheet.Flush();
        // A format registered once in the workbook and reused by reference for the later cells.
        const xlsx::FormatRef ref = book.Format(f);
        sheet.WriteText(2, 0, escapeLike, ref);
        sheet.WriteNumber(2, 1, inf, ref);
        sheet.WriteNumber(2, 2, -inf);
        sheet.WriteText(3, 0, longText, ref);
        book.Close();
    }
    const XBook b = readBook(file);
    for (const char *ref : {"A1", "A2", "A3"})
        QCOMPARE(b.text(QString::fromLatin1(ref)), escapeLike);
    // Numbers the spreadsheet cannot read (NaN, +inf, -inf) are stored as text cells showing NAN,
    // INF and -INF.
    const QList<std::pair<QString, QString>> numbers = {{"B2", "NAN"}, {"B3", "INF"}, {"C3", "-INF"}};
    for (const auto &[ref, shown] : numbers) {
        QVERIFY2(b.isText(ref), qPrintable(ref));
        QCOMPARE(b.text(ref), shown);
    }
    // A number written as text keeps the cell format it was given, here the border.
    QVERIFY(b.style("B2").border && b.style("B3").border);
    // Escaping lengthens the stored text: it is cut to what the spreadsheet holds, not refused.
    const QString cut = b.text("A4");
    QVERIFY(cut.size() > 17000);
    // The kept part is a prefix of the original text, so nothing inside it was changed or
    // reordered.
    QVERIFY(longText.startsWith(cut));
}

// Creates the application object and runs every private slot above as a test.
QTEST_MAIN(TestGridsExport)
#include "tst_grids_export.moc"
