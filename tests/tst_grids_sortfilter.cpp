// Sorting a grid's client dataset by its title markers, and the filter row: what the user
// types, the filter text it becomes and the rows it keeps.

#include "grid_fixture.h"
#include "grids/EhLibCDS.h"
#include "grids/GridFilterCells.h"
#include "grids/GridFilterText.h"

#include "dataset/TClientDataSet.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// Date-time with second precision. Hour, minute and second default to midnight.
QDateTime dt(int y, int m, int d, int h = 0, int n = 0, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, n, s));
}

// Five documents: a name, an amount, a date-time and a ";"-list of kinds.
std::unique_ptr<GridFixture> docs()
{
    // Rows 1–4 carry names, amounts, dates and kinds. Row 5 has only an id and a zero amount, so
    // it is the case for empty, null and zero conditions.
    auto f = std::make_unique<GridFixture>(
        QList<Col>{{"id_File", ftInteger}, {"Name", ftString}, {"Summ", ftFloat}, {"DocDate", ftDateTime},
                   {"Kinds", ftString}},
        QList<QVariantList>{
            {1, QStringLiteral("Договор поставки"), 100.0, dt(2024, 3, 5, 10, 15, 30), QStringLiteral("Аренда; Поставка")},
            {2, QStringLiteral("договор аренды"), 149.99, dt(2024, 3, 5), QStringLiteral("Поставка")},
            {3, QStringLiteral("Счёт 50%"), 151.0, dt(2024, 3, 6, 9, 0), QStringLiteral("Услуги")},
            {4, QStringLiteral("O'Brien"), 200.004, dt(2024, 3, 7, 12, 0), QString()},
            {5, QVariant(), 0.0, QVariant(), QVariant()},
        });
    // The tag makes Kinds a ";"-separated list. Its conditions match single pieces, and its
    // drop-down lists the pieces.
    f->col("Kinds")->SetTag(MULTI_VALUE_TAG);
    // Amounts display with space grouping and up to two decimals, and dates display as yyyy-mm-dd.
    // Filter input is still read in its own forms.
    SetupDBGridEh(f->grid.get(), true, true, true, QStringLiteral("### ### ##0.##"), QStringLiteral("yyyy-mm-dd"));
    return f;
}

// Values that the filter-row syntax would read as something else, in every column kind.
std::unique_ptr<GridFixture> oddValues()
{
    // Name values read like syntax: "and", "or", Null, quotes, "-", ";", "%", "=", leading blanks,
    // and an empty string beside a null. Summ 100.004 and 100.001 both list as 100,00, while
    // 100.006 lists as 100,01. Amount shows 1.4 and 0.6 as "1", and 1.6 and 2.0 as "2". Dt
    // 10:15:30 and 10:15:59.999 share the minute 10:15.
    const QVariant null;
    auto f = std::make_unique<GridFixture>(
        QList<Col>{{"id_Obj", ftInteger}, {"Name", ftString}, {"Summ", ftFloat}, {"Amount", ftBCD},
                   {"Dt", ftDateTime}, {"Kinds", ftString}},
        QList<QVariantList>{
            {1, "Johnson and Johnson", 100.004, 1.4, dt(2024, 3, 5), QStringLiteral("Аренда; Поставка")},
            {2, "Johnson", 100.001, 0.6, dt(2024, 3, 5, 10, 15, 30), "Поставка and Co"},
            {3, "Null", 100.006, 1.6, QDateTime(QDate(2024, 3, 5), QTime(10, 15, 59, 999)), QStringLiteral("-; Услуги")},
            {4, null, -5.0, -1.4, dt(2024, 3, 5, 10, 16), "100%"},
            {5, "'quoted'", 1234.5, 2.0, dt(2024, 3, 6), "Null"},
            {6, "quoted", 0.0, null, null, QStringLiteral("Поставка")},
            {7, "-", 7.0, null, null, null},
            {8, "a;b", 8.0, null, null, null},
            {9, "100%", 9.0, null, null, null},
            {10, "100", 10.0, null, null, null},
            {11, "  lead", 11.0, null, null, null},
            {12, "lead", 12.0, null, null, null},
            {13, "=x", 13.0, null, null, null},
            {14, "x", 14.0, null, null, null},
            {15, "\"dq\"", 15.0, null, null, null},
            {16, "A or B", 16.0, null, null, null},
            {17, "", 17.0, null, null, null},
        });
    f->col("Kinds")->SetTag(MULTI_VALUE_TAG);
    // Numbers without a display format are listed in the list's own format.
    SetupDBGridEh(f->grid.get(), true, true, true, QString(), QStringLiteral("dd.mm.yyyy"));
    // Amount's "0" format makes its entries whole numbers, e.g. -1.4 lists as "-1".
    f->ds.FieldByName(QStringLiteral("Amount"))->SetDisplayFormat(QStringLiteral("0"));
    // Shown on screen so the filter cell's editor and its popup can be opened.
    f->grid->resize(900, 300);
    f->grid->show();
    return f;
}

// Picks a value from the column's drop-down as the user does; false when it is not offered.
bool pickFromDropDown(TDBGridEh *g, TColumnEh *col, const QString &value)
{
    // Pending events are handled first so the grid's layout is current before the filter cell
    // editor opens.
    QCoreApplication::processEvents();
    g->EditFilterCell(col);
    // Only a combo box editor offers a drop-down. Anything else counts as "not offered".
    auto *ed = qobject_cast<QComboBox *>(g->FilterEditor());
    if (!ed)
        return false;
    // The popup is opened and closed as a user would do before the entries are searched.
    ed->showPopup();
    ed->hidePopup();
    // An empty value is looked up by the entry text the drop-down uses for empty cells.
    const QString shown = value.isEmpty() ? QStringLiteral("(пусто)") : value;
    for (int i = 0; i < ed->count(); ++i) {
        // Separator entries are marked through Qt's combo-box separator role, so a separator whose
        // text matches is skipped. Emitting activated stands in for the user's click on the entry.
        if (ed->itemText(i) == shown && ed->itemData(i, Qt::AccessibleDescriptionRole).toString() != u"separator") {
            Q_EMIT ed->activated(i);
            return true;
        }
    }
    // No match: Escape closes the editor, and the cell keeps the condition it had.
    QTest::keyClick(ed, Qt::Key_Escape);
    return false;
}

// Messages the grid would show the user.
struct GridMessages
{
    // The handler is static to TDBGridEh, so only one collector may live at a time. The destructor
    // restores an empty handler.
    QStringList messages;
    GridMessages()
    {
        TDBGridEh::SetExceptionHandler([this](QObject *, const QString &m) { messages << m; });
    }
    ~GridMessages() { TDBGridEh::SetExceptionHandler({}); }
};

} // namespace

class TstGridsSortFilter : public QObject
{
    Q_OBJECT

private slots:
    // Registration lasts for the whole process, and QtTest runs slots in declaration order. This
    // check only means something while no other test has called CDSDatasetFeatures().
    void registrationIsExplicit(); // first: nothing may have registered the adapter yet
    void sortMarkersCycleAndIndex();
    void sortTwoColumnsAndKeyField();
    void keyFieldChoice_data();
    void keyFieldChoice();
    void filterRow_data();
    void filterRow();
    void filterRowTwoColumnsAndEmpty();
    void unreadableInputKeepsFilter();
    void filterNotLocalChangesNothing();
    void setupGridAndHintTip();
    void pickedValueKeepsItsRows_data();
    void pickedValueKeepsItsRows();
    void pickInForceAndTypedText();
    void refusedConditionKeepsTheLastOne_data();
    void refusedConditionKeepsTheLastOne();
    void refusedConditionNeverBlocks();
    void dropDownOfAColumnWithACondition();
};

void TstGridsSortFilter::registrationIsExplicit()
{
    // Nothing registers the adapter or the filter-row reader behind the program's back.
    TClientDataSet cds;
    // Before registration there is no adapter for the dataset, and ">1" is left unparsed
    // (fetNone).
    QVERIFY(!GetDatasetFeaturesForDataSet(&cds));
    TDBGridEh g;
    TColumnEh *c = g.Columns().Add(QStringLiteral("X"));
    c->STFilter().SetExpressionStr(QStringLiteral(">1"));
    QCOMPARE(c->STFilter().Expression().ExpressionType, fetNone);

    TCDSDatasetFeaturesEh *a = CDSDatasetFeatures();
    QVERIFY(a);
    QCOMPARE(GetDatasetFeaturesForDataSet(&cds), a);
    // A second call returns the same adapter rather than registering another.
    QCOMPARE(CDSDatasetFeatures(), a); // once
    c->STFilter().SetExpressionStr(QStringLiteral(">1"));
    // After registration the same text is read as a "greater than" condition.
    QCOMPARE(c->STFilter().Expression().Operator1, fopGreater);
}

// Each title click cycles the marker down, up, down. All three rebuild SortIndexEh on Name with
// case-sensitive order and keep record 3 current.
void TstGridsSortFilter::sortMarkersCycleAndIndex()
{
    GridFixture f({{"id_Obj", ftInteger}, {"Name", ftString}},
                  {{1, QStringLiteral("b")}, {2, QStringLiteral("Abc")}, {3, QStringLiteral("abc")}, {4, QStringLiteral("c")}});
    CDSDatasetFeatures();
    f.ds.Locate(QStringLiteral("id_Obj"), 3);
    TColumnEh *name = f.col("Name");

    // Title clicks: down (ascending), up (descending), down again; the record stays current.
    const QStringList asc{QStringLiteral("abc"), QStringLiteral("Abc"), QStringLiteral("b"), QStringLiteral("c")};
    QStringList desc = asc;
    std::reverse(desc.begin(), desc.end());
    // Each step gives the marker expected after the click and the Name order the view must show.
    const struct { TSortMarkerEh marker; QStringList order; } steps[] = {{smDownEh, asc}, {smUpEh, desc}, {smDownEh, asc}};
    for (const auto &step : steps) {
        f.grid->ToggleSortMarker(name);
        QCOMPARE(name->Title().SortMarker(), step.marker);
        QCOMPARE(f.ds.IndexName(), QStringLiteral("SortIndexEh"));
        QCOMPARE(viewColumn(f.ds, QStringLiteral("Name")), step.order); // case-sensitive: "abc" and "Abc" apart
        QCOMPARE(f.ds.FieldByName(QStringLiteral("id_Obj"))->AsInteger(), 3);
    }
    const TIndexDef *def = f.ds.IndexDefs().Find(QStringLiteral("SortIndexEh"));
    QVERIFY(def);
    QCOMPARE(def->Fields, QStringLiteral("Name"));
    // The last click leaves a down marker, so no field is descending.
    QVERIFY(def->DescFields.isEmpty());
    QVERIFY(!def->Options.testFlag(ixCaseInsensitive));

    // No marker left: the index goes and the default order returns.
    f.grid->ClearSortMarks();
    f.sort();
    QVERIFY(f.ds.IndexName().isEmpty());
    QCOMPARE(f.ds.IndexDefs().IndexOf(QStringLiteral("SortIndexEh")), -1);
    QCOMPARE(viewColumn(f.ds, QStringLiteral("id_Obj")), QStringList({"1", "2", "3", "4"}));
    QCOMPARE(f.ds.FieldByName(QStringLiteral("id_Obj"))->AsInteger(), 3);
}

// Grp ascending, then Summ descending. Group x holds ids 1 (1.0) and 3 (3.0), giving 3, 1; group y
// holds 2 (5.0) and 4 (2.0), giving 2, 4. The result is 3, 1, 2, 4.
void TstGridsSortFilter::sortTwoColumnsAndKeyField()
{
    GridFixture f({{"id_Obj", ftInteger}, {"Grp", ftString}, {"Summ", ftFloat}},
                  {{1, "x", 1.0}, {2, "y", 5.0}, {3, "x", 3.0}, {4, "y", 2.0}});
    f.col("Grp")->Title().SetSortMarker(smDownEh);
    f.col("Summ")->Title().SetSortMarker(smUpEh);
    f.sort();
    const TIndexDef *def = f.ds.IndexDefs().Find(QStringLiteral("SortIndexEh"));
    QVERIFY(def);
    QCOMPARE(def->Fields, QStringLiteral("Grp;Summ"));
    QCOMPARE(def->DescFields, QStringLiteral("Summ"));
    QCOMPARE(viewColumn(f.ds, QStringLiteral("id_Obj")), QStringList({"3", "1", "2", "4"}));
    QCOMPARE(f.grid->KeyField(), QStringLiteral("id_Obj"));
}

void TstGridsSortFilter::keyFieldChoice_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("key");
    // The expected key skips the upper-case "ID_Other" and takes the integer field starting with
    // lower-case "id_". Without such a field the key is empty.
    QTest::newRow("ID_ passed over, later id_ taken") << QStringList{"ID_Other", "Name", "id_Obj"} << "id_Obj";
    QTest::newRow("no integer id_ field") << QStringList{"Name", "Code"} << "";
}

void TstGridsSortFilter::keyFieldChoice()
{
    QFETCH(QStringList, names);
    QFETCH(QString, key);
    // Col holds a const char*, so the UTF-8 copies are kept in utf for as long as cols is used.
    QList<QByteArray> utf;
    QList<Col> cols;
    for (const QString &n : names)
        utf << n.toUtf8();
    for (int i = 0; i < names.size(); ++i)
        cols << Col{utf[i].constData(), names[i] == u"Name" ? ftString : ftInteger};
    QVariantList row;
    for (const QString &n : names)
        row << (n == u"Name" ? QVariant(QStringLiteral("n")) : QVariant(1));
    GridFixture f(cols, {row});
    f.col("Name")->Title().SetSortMarker(smDownEh);
    f.sort();
    QCOMPARE(f.grid->KeyField(), key);
    // The key is looked up again on each sort and must come out the same.
    f.sort(); // looked for again, with the same answer
    QCOMPARE(f.grid->KeyField(), key);
}

void TstGridsSortFilter::filterRow_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("input");
    // An empty filter string skips the text comparison but still checks the rows kept.
    QTest::addColumn<QString>("filter"); // empty: not checked
    QTest::addColumn<QStringList>("kept");

    // The typed text is upper-cased and tried as LIKE and as = on both Name and UPPER(Name). This
    // lets lower-case Cyrillic input match "Договор" and "договор".
    const QString likeDogov = QStringLiteral(
        "(Name LIKE '%ДОГОВ%' OR Name='ДОГОВ' OR UPPER(Name) LIKE '%ДОГОВ%' OR UPPER(Name)='ДОГОВ') ");
    QTest::newRow("like, Cyrillic in any case") << "Name" << "~догов" << likeDogov << QStringList{"1", "2"};
    QTest::newRow("bare text is like") << "Name" << "догов" << likeDogov << QStringList{"1", "2"};
    // Record 5's null name is kept by "not like", alongside 3 and 4.
    QTest::newRow("not like keeps empty") << "Name" << "!~догов" << QString() << QStringList{"3", "4", "5"};
    // The % signs are dropped and the rest is matched as a like: only "Счёт 50%" contains 50.
    QTest::newRow("percent removed") << "Name" << "~%50%" << QString() << QStringList{"3"};
    // The quote is taken out, so the condition looks for OBrien, and no row matches.
    QTest::newRow("quote removed from =") << "Name" << "=O'Brien" << " [Name] = 'OBrien' " << QStringList{};
    // Equality on an amount is a band of ±50: =101 becomes 51..151, keeping 100, 149.99 and 151.
    // Bare 100 becomes 50..150 and keeps only the first two.
    QTest::newRow("= amount within 50") << "Summ" << "=101" << "(Summ>=51 AND Summ<=151) " << QStringList{"1", "2", "3"};
    QTest::newRow("bare amount is =") << "Summ" << "100" << "(Summ>=50 AND Summ<=150) " << QStringList{"1", "2"};
    // A list uses a band of ±0.005, written with a decimal comma. 200.004 falls in
    // 199.995..200.005 and 100 falls in 99.995..100.005, so ids 1 and 4 are kept in view order.
    QTest::newRow("in list of amounts")
        << "Summ" << "in (200;100)"
        << " ((Summ>=199,995 AND Summ<=200,005) OR (Summ>=99,995 AND Summ<=100,005)) " << QStringList{"1", "4"};
    QTest::newRow("!in excludes") << "Summ" << "!in (200; 100)" << QString() << QStringList{"2", "3", "5"};
    QTest::newRow("> compares") << "Summ" << ">150" << " [Summ] > 150 " << QStringList{"3", "4"};
    QTest::newRow("<= compares") << "Summ" << "<=100" << QString() << QStringList{"1", "5"};
    QTest::newRow("<> compares") << "Summ" << "<>0" << QString() << QStringList{"1", "2", "3", "4"};
    // Blanks are dropped and the comma is read as the decimal point, so the condition is >=150.5.
    // It keeps 151 and 200.004.
    QTest::newRow("decimal comma and blanks") << "Summ" << ">= 1 50,5" << QString() << QStringList{"3", "4"};
    QTest::newRow("and between two") << "Summ" << ">=100 AND <=151" << QString() << QStringList{"1", "2", "3"};
    // Each side of OR is rendered on its own: =0 becomes -50..50 (row 5), and >190 keeps row 4.
    QTest::newRow("or wrapped in parentheses")
        << "Summ" << "=0 or >190" << "((Summ>=-50 AND Summ<=50) OR [Summ] > 190) " << QStringList{"4", "5"};
    // A date alone covers its whole day, from 00:00:00 to 23:59:59. Row 1 (10:15:30) and row 2
    // (midnight) fall inside.
    QTest::newRow("date is its whole day")
        << "DocDate" << "=05.03.2024"
        << "(DocDate>='05.03.2024 00:00:00' AND DocDate<='05.03.2024 23:59:59') " << QStringList{"1", "2"};
    // The ISO input is read, its seconds are dropped, and it is written as dd.mm.yyyy over the
    // whole minute 10:15:00..10:15:59. Only row 1 falls inside.
    QTest::newRow("seconds at minute precision")
        << "DocDate" << "2024-03-05 10:15:30"
        << "(DocDate>='05.03.2024 10:15:00' AND DocDate<='05.03.2024 10:15:59') " << QStringList{"1"};
    // Order comparisons with a bare date work by whole days: > means after the 5th, < means before
    // the 6th, and <> means outside the day.
    QTest::newRow("> date after that day") << "DocDate" << ">05.03.2024" << QString() << QStringList{"3", "4"};
    QTest::newRow("< date before that day") << "DocDate" << "<06.03.2024" << QString() << QStringList{"1", "2"};
    QTest::newRow("<> date outside that day") << "DocDate" << "<>05.03.2024" << QString() << QStringList{"3", "4"};
    // On a multi-value column, = and <> become like and not like, so "поставка" matches any piece
    // regardless of case.
    QTest::newRow("multi-value = is like") << "Kinds" << "=поставка" << QString() << QStringList{"1", "2"};
    QTest::newRow("multi-value <> is not like") << "Kinds" << "<>поставка" << QString() << QStringList{"3", "4", "5"};
    // Text comparison follows alphabet order: only "Счёт 50%" sorts after П.
    QTest::newRow("text > in alphabet order") << "Name" << ">П" << " [Name] > 'П' " << QStringList{"3"};
    QTest::newRow("multi-value list") << "Kinds" << "in (Услуги;Аренда)" << QString() << QStringList{"1", "3"};
    QTest::newRow("multi-value !in") << "Kinds" << "!in (Поставка)" << QString() << QStringList{"3", "4", "5"};
    // On text, Null also matches the empty string. On an amount it matches only a true null, and
    // row 5's 0.0 is not null.
    QTest::newRow("empty") << "Name" << "=Null" << " ([Name] IS NULL OR [Name] = '') " << QStringList{"5"};
    QTest::newRow("not empty") << "Kinds" << "<>null" << QString() << QStringList{"1", "2", "3"};
    QTest::newRow("empty amount") << "Summ" << "=Null" << " [Summ] IS NULL " << QStringList{};
}

void TstGridsSortFilter::filterRow()
{
    QFETCH(QString, column);
    QFETCH(QString, input);
    QFETCH(QString, filter);
    QFETCH(QStringList, kept);
    auto f = docs();
    // The fixture's col() takes a const char*, hence the UTF-8 conversion of the column name.
    f->col(column.toUtf8().constData())->STFilter().SetExpressionStr(input);
    f->filter();
    // An empty hint means the text was read, so the rows are those of the condition and not of an
    // earlier one.
    QVERIFY2(FilterCellHint(f->col(column.toUtf8().constData())).isEmpty(),
             qPrintable(FilterCellHint(f->col(column.toUtf8().constData()))));
    if (!filter.isEmpty())
        QCOMPARE(f->ds.Filter(), filter);
    QVERIFY(f->ds.Filtered());
    QCOMPARE(viewColumn(f->ds, QStringLiteral("id_File")), kept);
}

// With no conditions, a local filter still applies "1=1" and keeps all five rows.
void TstGridsSortFilter::filterRowTwoColumnsAndEmpty()
{
    auto f = docs();
    f->filter();
    QCOMPARE(f->ds.Filter(), QStringLiteral("1=1"));
    QVERIFY(f->ds.Filtered());
    QCOMPARE(f->ds.RecordCount(), 5);

    f->col("Name")->STFilter().SetExpressionStr(QStringLiteral("~догов"));
    f->col("Summ")->STFilter().SetExpressionStr(QStringLiteral(">120"));
    f->filter();
    // Two column conditions are joined by AND. "догов" keeps ids 1 and 2, and >120 leaves 2
    // (149.99).
    QVERIFY(f->ds.Filter().contains(QStringLiteral("') AND  [Summ] > 120 ")));
    QCOMPARE(viewColumn(f->ds, QStringLiteral("id_File")), QStringList{"2"});

    // The excluded column's condition is left out (the value list's pass).
    ApplyGridFilter(f->grid.get(), &f->ds, f->col("Summ"), true);
    QCOMPARE(viewColumn(f->ds, QStringLiteral("id_File")), QStringList({"1", "2"}));

    for (int i = 0; i < f->grid->Columns().Count(); ++i)
        f->grid->Columns()[i]->STFilter().SetExpressionStr(QString());
    f->filter();
    QCOMPARE(f->ds.Filter(), QStringLiteral("1=1"));
}

void TstGridsSortFilter::unreadableInputKeepsFilter()
{
    auto f = docs();
    TColumnEh *summ = f->col("Summ");
    // The good condition >150 keeps ids 3 and 4. Every bad text below must leave exactly that
    // filter text and those rows.
    summ->STFilter().SetExpressionStr(QStringLiteral(">150"));
    f->filter();
    const QString before = f->ds.Filter();

    // Each input is paired with a fragment of the reason its hint must give. The last input mixes
    // AND and OR across more than two conditions.
    const struct { const char *input; const char *why; } bad[] = {
        {"abc", "не число"},
        {">", "нет значения"},
        {"in (1;2", "скобкой"},
        {"in (1;;2)", "Пустой элемент"},
        {">1 AND <5 OR =3", "двух условий"},
    };
    for (const auto &b : bad) {
        summ->STFilter().SetExpressionStr(QString::fromUtf8(b.input));
        f->filter();
        QCOMPARE(f->ds.Filter(), before);
        QVERIFY2(FilterCellHint(summ).contains(QString::fromUtf8(b.why)), qPrintable(FilterCellHint(summ)));
        QCOMPARE(viewColumn(f->ds, QStringLiteral("id_File")), QStringList({"3", "4"}));
    }
    auto *date = f->col("DocDate");
    // 31.02.2024 has no such day, so it is refused like an unreadable number.
    date->STFilter().SetExpressionStr(QStringLiteral("=31.02.2024"));
    f->filter();
    QVERIFY(FilterCellHint(date).contains(QStringLiteral("не дата")));
    QCOMPARE(f->ds.Filter(), before);

    // A readable text again clears the hint.
    summ->STFilter().SetExpressionStr(QStringLiteral("<1"));
    f->filter();
    QVERIFY(FilterCellHint(summ).isEmpty());
    QCOMPARE(viewColumn(f->ds, QStringLiteral("id_File")), QStringList{"5"});
}

void TstGridsSortFilter::filterNotLocalChangesNothing()
{
    auto f = docs();
    // With Local off the grid applies nothing: the filter text stays empty and all five rows
    // remain.
    f->grid->STFilter().Local = false;
    f->col("Summ")->STFilter().SetExpressionStr(QStringLiteral(">150"));
    f->filter();
    QVERIFY(f->ds.Filter().isEmpty());
    QCOMPARE(f->ds.RecordCount(), 5);
}

void TstGridsSortFilter::setupGridAndHintTip()
{
    auto f = docs();
    TDBGridEh *g = f->grid.get();
    // Formats belong to the fields; the filter row is local and in the titles.
    QCOMPARE(f->ds.FieldByName(QStringLiteral("Summ"))->DisplayFormat(), QStringLiteral("### ### ##0.##"));
    QCOMPARE(f->ds.FieldByName(QStringLiteral("Summ"))->EditFormat(), QStringLiteral("0"));
    QCOMPARE(f->ds.FieldByName(QStringLiteral("DocDate"))->DisplayFormat(), QStringLiteral("yyyy-mm-dd"));
    QVERIFY(f->ds.FieldByName(QStringLiteral("Name"))->DisplayFormat().isEmpty());
    f->ds.Locate(QStringLiteral("id_File"), 4);
    // 200.004 displays as "200" under "### ### ##0.##".
    QCOMPARE(f->col("Summ")->DisplayText(), QStringLiteral("200"));
    f->ds.Locate(QStringLiteral("id_File"), 1);
    QCOMPARE(f->col("DocDate")->DisplayText(), QStringLiteral("2024-03-05"));
    QVERIFY(g->STFilter().Local && g->STFilter().Visible && g->STFilter().InstantApply);
    QCOMPARE(g->STFilter().Location, TSTFilterEh::stflInTitleFilterEh);
    QVERIFY(g->SortLocal());
    QVERIFY(g->OptionsEh().testFlag(dghAutoSortMarking));
    QVERIFY(g->Options().testFlag(dgAlwaysShowEditor) && g->Options().testFlag(dgAlwaysShowSelection));
    QVERIFY(f->col("Name")->Title().TitleButton() && f->col("Name")->EndEllipsis());
    // Calling set-up again with all flags off clears auto sort marking but leaves the local filter
    // setting as it was.
    SetupDBGridEh(g, false, false, false, QString(), QString());
    QVERIFY(!g->OptionsEh().testFlag(dghAutoSortMarking));
    QVERIFY(g->STFilter().Local); // left as it was

    // The reason of an unreadable cell is that cell's tooltip.
    g->resize(600, 300);
    g->show();
    QVERIFY(QTest::qWaitForWindowExposed(g));
    TColumnEh *summ = f->col("Summ");
    // A word where a number is expected makes the cell unreadable, and its hint gives the reason.
    summ->STFilter().SetExpressionStr(QStringLiteral("много"));
    f->filter();
    const QRect cell = g->FilterCellRect(summ);
    QVERIFY(!cell.isEmpty());
    QHeaderView *header = g->horizontalHeader();
    // The tooltip event is aimed at the filter cell's center in header coordinates. sendEvent
    // returns true only if the header viewport handles it.
    QHelpEvent tip(QEvent::ToolTip, cell.center(), header->mapToGlobal(cell.center()));
    QVERIFY(QApplication::sendEvent(header->viewport(), &tip));
    QVERIFY(FilterCellHint(summ).contains(QStringLiteral("не число")));
}

// Values are given exactly as the drop-down lists them. kept holds every row that shows that
// value: trimmed "  lead" and "lead" both show as "lead", and an empty value covers null row 4 and
// empty row 17.
void TstGridsSortFilter::pickedValueKeepsItsRows_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("kept");

    QTest::newRow("text with and") << "Name" << "Johnson and Johnson" << QStringList{"1"};
    QTest::newRow("text Null") << "Name" << "Null" << QStringList{"3"};
    QTest::newRow("text in quotes") << "Name" << "'quoted'" << QStringList{"5"};
    QTest::newRow("text in double quotes") << "Name" << "\"dq\"" << QStringList{"15"};
    QTest::newRow("text -") << "Name" << "-" << QStringList{"7"};
    QTest::newRow("text with ;") << "Name" << "a;b" << QStringList{"8"};
    QTest::newRow("text with %") << "Name" << "100%" << QStringList{"9"};
    QTest::newRow("text shown trimmed") << "Name" << "lead" << QStringList{"11", "12"};
    QTest::newRow("text = at the start") << "Name" << "=x" << QStringList{"13"};
    QTest::newRow("text with or") << "Name" << "A or B" << QStringList{"16"};
    QTest::newRow("text empty") << "Name" << "" << QStringList{"4", "17"};
    // 100.004 and 100.001 both list as "100,00" and both are kept, while 100.006 rounds to
    // "100,01".
    QTest::newRow("float as listed") << "Summ" << "100,00" << QStringList{"1", "2"};
    QTest::newRow("float next cent") << "Summ" << "100,01" << QStringList{"3"};
    QTest::newRow("float negative") << "Summ" << "-5,00" << QStringList{"4"};
    QTest::newRow("float grouped") << "Summ" << "1 234,50" << QStringList{"5"};
    QTest::newRow("float zero") << "Summ" << "0,00" << QStringList{"6"};
    QTest::newRow("amount as displayed") << "Amount" << "1" << QStringList{"1", "2"};
    QTest::newRow("amount rounded up") << "Amount" << "2" << QStringList{"3", "5"};
    QTest::newRow("amount negative") << "Amount" << "-1" << QStringList{"4"};
    // Date-times are picked by the minute: row 3's 10:15:59.999 lists with row 2 under 10:15, not
    // under 10:16.
    QTest::newRow("date-time at midnight") << "Dt" << "2024-03-05 00:00" << QStringList{"1"};
    QTest::newRow("date-time minute") << "Dt" << "2024-03-05 10:15" << QStringList{"2", "3"};
    QTest::newRow("date-time next minute") << "Dt" << "2024-03-05 10:16" << QStringList{"4"};
    QTest::newRow("multi-value piece") << "Kinds" << QStringLiteral("Поставка") << QStringList{"1", "6"};
    QTest::newRow("multi-value with and") << "Kinds" << "Поставка and Co" << QStringList{"2"};
    QTest::newRow("multi-value -") << "Kinds" << "-" << QStringList{"3"};
    QTest::newRow("multi-value %") << "Kinds" << "100%" << QStringList{"4"};
    QTest::newRow("multi-value Null") << "Kinds" << "Null" << QStringList{"5"};
}

// A pick matches the rows that show the value rather than being read as filter syntax. No message
// reaches the user, and the cell shows the value marked as a pick.
void TstGridsSortFilter::pickedValueKeepsItsRows()
{
    QFETCH(QString, column);
    QFETCH(QString, value);
    QFETCH(QStringList, kept);
    auto f = oddValues();
    TColumnEh *col = f->col(column.toUtf8().constData());
    GridMessages shown;
    QVERIFY2(pickFromDropDown(f->grid.get(), col, value), "not in the drop-down");
    QCOMPARE(viewColumn(f->ds, QStringLiteral("id_Obj")), kept);
    QVERIFY2(shown.messages.isEmpty(), qPrintable(shown.messages.join(u'|')));
    // The cell shows the value; its hint says it is an exact pick.
    QCOMPARE(col->STFilter().ExpressionStr(), value);
    QVERIFY(col->STFilter().Picked());
    QVERIFY(!col->STFilter().Unreadable());
    QVERIFY2(FilterCellHint(col).contains(QStringLiteral("Выбрано из списка")), qPrintable(FilterCellHint(col)));

    // Other columns still restrict the rows, and a change of theirs brings back rows that
    // show the value.
    f->col("id_Obj")->STFilter().SetExpressionStr(QStringLiteral(">=") + kept.last());
    f->grid->ApplyFilter();
    QCOMPARE(viewColumn(f->ds, QStringLiteral("id_Obj")), QStringList{kept.last()});
    f->col("id_Obj")->STFilter().SetExpressionStr(QString());
    f->grid->ApplyFilter();
    QCOMPARE(viewColumn(f->ds, QStringLiteral("id_Obj")), kept);
}

void TstGridsSortFilter::pickInForceAndTypedText()
{
    auto f = oddValues();
    TColumnEh *name = f->col("Name");
    QVERIFY(pickFromDropDown(f->grid.get(), name, QStringLiteral("Johnson and Johnson")));
    QCOMPARE(viewColumn(f->ds, QStringLiteral("id_Obj")), QStringList{"1"});

    // A text that cannot be read leaves the pick in force, and says so.
    name->STFilter().SetExpressionStr(QStringLiteral("="));
    f->grid->ApplyFilter();
    QCOMPARE(viewColumn(f->ds, QStringLiteral("id_Obj")), QStringList{"1"});
    QVERIFY(name->STFilter().Unreadable());
    const QString hint = FilterCellHint(name);
    QVERIFY2(hint.contains(QStringLiteral("нет значения")) && hint.contains(QStringLiteral("«Johnson and Johnson»"))
                 && hint.contains(QStringLiteral("выбранное из списка")),
             qPrintable(hint));

    // A typed text replaces the pick and is read as the syntax says.
    name->STFilter().SetExpressionStr(QStringLiteral("Johnson and Johnson"));
    f->grid->ApplyFilter();
    QVERIFY(!name->STFilter().Unreadable() && FilterCellHint(name).isEmpty());
    QCOMPARE(viewColumn(f->ds, QStringLiteral("id_Obj")), QStringList({"1", "2"}));

    // Picks are found again over the rows of a new opening.
    QVERIFY(pickFromDropDown(f->grid.get(), name, QStringLiteral("lead")));
    QCOMPARE(viewColumn(f->ds, QStringLiteral("id_Obj")), QStringList({"11", "12"}));
    f->ds.Close();
    f->ds.CreateDataSet();
    for (const auto &[id, text] : {std::pair{1, "lead "}, std::pair{2, "leader"}}) {
        f->ds.Append();
        f->ds.FieldByName(QStringLiteral("id_Obj"))->SetAsInteger(id);
        f->ds.FieldByName(QStringLiteral("Name"))->SetAsString(QString::fromUtf8(text));
        f->ds.Post();
    }
    // Summ is null in both new rows, so this condition keeps them both. What re-applying shows is
    // the pick acting alone: "lead " shows as "lead" and "leader" does not.
    f->col("Summ")->STFilter().SetExpressionStr(QStringLiteral("=Null"));
    f->grid->ApplyFilter();
    QCOMPARE(viewColumn(f->ds, QStringLiteral("id_Obj")), QStringList{"1"});
}

void TstGridsSortFilter::refusedConditionKeepsTheLastOne_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("good");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("why");
    QTest::addColumn<QStringList>("kept");

    // The good condition is applied first and gives kept. The refused text must leave those rows
    // in place, and its hint must name the reason and quote the good text.
    QTest::newRow("text") << "Name" << "~a" << "in (a;b" << "скобкой" << QStringList{"1"};
    QTest::newRow("integer inf") << "Qty" << ">1" << "=inf" << "не число" << QStringList{"2"};
    QTest::newRow("integer nan in a list") << "Qty" << ">1" << "in (1; nan)" << "не число" << QStringList{"2"};
    QTest::newRow("float nan") << "Summ" << "<100" << "=nan" << "не число" << QStringList{"1"};
    // 1e400 is beyond the range of a double, so it is refused like a non-number.
    QTest::newRow("float too big") << "Summ" << "<100" << ">1e400" << "не число" << QStringList{"1"};
    QTest::newRow("amount -inf") << "Amount" << "=200" << ">-inf" << "не число" << QStringList{"2"};
    QTest::newRow("date-time") << "Dt" << "=05.03.2024" << "=31.02.2024" << "не дата" << QStringList{"1"};
    // On a Boolean column an order comparison only takes True or False: >=true keeps row 1, and
    // ">1" is refused.
    QTest::newRow("Boolean order with 1") << "Flag" << ">=true" << ">1" << "True или False" << QStringList{"1"};
    // "fal" is read as false, so row 2 is kept.
    QTest::newRow("Boolean order with a word") << "Flag" << "fal" << "<=да" << "True или False" << QStringList{"2"};
    QTest::newRow("multi-value") << "Kinds" << "=x" << "!in (x;" << "скобкой" << QStringList{"1"};
}

void TstGridsSortFilter::refusedConditionKeepsTheLastOne()
{
    QFETCH(QString, column);
    QFETCH(QString, good);
    QFETCH(QString, refused);
    QFETCH(QString, why);
    QFETCH(QStringList, kept);
    GridFixture f({{"id_Obj", ftInteger}, {"Name", ftString}, {"Qty", ftInteger}, {"Summ", ftFloat}, {"Amount", ftBCD},
                   {"Dt", ftDateTime}, {"Flag", ftBoolean}, {"Kinds", ftString}},
                  {{1, "a", 1, 1.5, 10.0, dt(2024, 3, 5), true, "x; y"},
                   {2, "b", 5, 150.0, 200.0, dt(2024, 3, 6), false, "y"},
                   {3, QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()}});
    f.col("Kinds")->SetTag(MULTI_VALUE_TAG);
    SetupDBGridEh(f.grid.get(), true, true, true, QString(), QString());
    TColumnEh *col = f.col(column.toUtf8().constData());
    GridMessages shown;

    col->STFilter().SetExpressionStr(good);
    f.grid->ApplyFilter();
    QCOMPARE(viewColumn(f.ds, QStringLiteral("id_Obj")), kept);
    col->STFilter().SetExpressionStr(refused);
    f.grid->ApplyFilter();
    // Nothing reaches the user as an error; the last condition stays and the cell says so.
    QVERIFY2(shown.messages.isEmpty(), qPrintable(shown.messages.join(u'|')));
    QCOMPARE(viewColumn(f.ds, QStringLiteral("id_Obj")), kept);
    QVERIFY(col->STFilter().Unreadable());
    const QString hint = FilterCellHint(col);
    // The hint quotes the last good condition between « and ».
    QVERIFY2(hint.contains(why) && hint.contains(u'«' + good + u'»'), qPrintable(hint));

    // The other cells keep working: their drop-downs fill and their edits apply.
    QCOMPARE(f.grid->FilterValueList(f.col("id_Obj")).size(), 1 + kept.size());
    TColumnEh *id = f.col("id_Obj");
    // >=2 removes id 1 if it is in kept. The refused cell does not stop this edit from applying.
    id->STFilter().SetExpressionStr(QStringLiteral(">=2"));
    f.grid->ApplyFilter();
    QStringList both = kept;
    both.removeAll(QStringLiteral("1"));
    QCOMPARE(viewColumn(f.ds, QStringLiteral("id_Obj")), both);
    QVERIFY2(shown.messages.isEmpty(), qPrintable(shown.messages.join(u'|')));

    // Correcting the text takes it.
    col->STFilter().SetExpressionStr(QString());
    f.grid->ApplyFilter();
    QVERIFY(!col->STFilter().Unreadable());
    QCOMPARE(viewColumn(f.ds, QStringLiteral("id_Obj")), QStringList({"2", "3"}));
}

void TstGridsSortFilter::refusedConditionNeverBlocks()
{
    GridFixture f({{"id_Obj", ftInteger}, {"Flag", ftBoolean}, {"Doc Name", ftString}},
                  {{1, true, "q"}, {2, false, "w"}, {3, true, "qq"}});
    SetupDBGridEh(f.grid.get(), true, true, true, QString(), QString());
    GridMessages shown;

    // A field name that is no plain name is written so that the dataset takes it.
    TColumnEh *doc = f.col("Doc Name");
    // The field name contains a blank, yet "~q" still keeps rows 1 and 3 ("q", "qq").
    doc->STFilter().SetExpressionStr(QStringLiteral("~q"));
    f.grid->ApplyFilter();
    QCOMPARE(viewColumn(f.ds, QStringLiteral("id_Obj")), QStringList({"1", "3"}));

    // A condition set in code that the dataset refuses gives way; the others apply, and the
    // dataset's own message never reaches the user.
    TSTFilterExpressionEh e;
    e.ExpressionType = fetText;
    e.Operator1 = fopGreater;
    e.Operand1 = QStringLiteral("1");
    TColumnEh *flag = f.col("Flag");
    flag->STFilter().SetExpression(e);
    f.grid->ApplyFilter();
    QVERIFY2(shown.messages.isEmpty(), qPrintable(shown.messages.join(u'|')));
    QCOMPARE(viewColumn(f.ds, QStringLiteral("id_Obj")), QStringList({"1", "3"}));
    QVERIFY(flag->STFilter().Unreadable());
    QVERIFY2(FilterCellHint(flag).contains(QStringLiteral("не подходит")), qPrintable(FilterCellHint(flag)));
    const TSTFilterListItemsEh items = f.grid->FilterValueList(doc);
    // Flag no longer filters, so all three names are listed.
    QCOMPARE(items.size(), 4); // the separator, then "q", "qq" and "w": Flag no longer filters
    QVERIFY(items[0].Separator && !items[1].Separator);
    // Doc Name's condition still keeps two rows after Flag's condition gives way.
    QCOMPARE(f.ds.RecordCount(), 2);
}

int main(int argc, char **argv)
{
    // A QApplication must exist before the grids and their combo box editors are created.
    QApplication app(argc, argv);
    TstGridsSortFilter t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_grids_sortfilter.moc"

// Opening the drop-down of a column whose cell holds a picked value keeps the editor open:
// the line edit loses the focus to the list, and its text, equal to an entry, must not be
// taken for a new choice that closes the editor.
void TstGridsSortFilter::dropDownOfAColumnWithACondition()
{
    auto f = docs();
    f->grid->resize(600, 300);
    f->grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(f->grid.get()));
    TColumnEh *name = f->col("Name");
    // After the pick the cell holds exactly this name, and only row 1 remains.
    QVERIFY(pickFromDropDown(f->grid.get(), name, QStringLiteral("Договор поставки")));
    QCOMPARE(f->ds.RecordCount(), 1);
    QCoreApplication::processEvents();
    f->grid->EditFilterCell(name);
    auto *ed = qobject_cast<QComboBox *>(f->grid->FilterEditor());
    QVERIFY(ed);
    ed->showPopup();
    QVERIFY(ed->count() > 2);
    // The editor opens showing the picked value, which equals one of the entries.
    QCOMPARE(ed->lineEdit()->text(), QStringLiteral("Договор поставки"));
    // editingFinished is what the line edit sends when the focus moves into the list.
    Q_EMIT ed->lineEdit()->editingFinished(); // what the focus moving to the list sends
    // The editor must still be open: the matching text was not taken as a new choice.
    QCOMPARE(f->grid->FilterEditor(), ed);
    ed->hidePopup();
    QTest::keyClick(ed, Qt::Key_Escape);
    // Escape closes the editor without a choice, so the pick and its single row stay.
    QCOMPARE(f->ds.RecordCount(), 1);
    QVERIFY(name->STFilter().Picked());
}
