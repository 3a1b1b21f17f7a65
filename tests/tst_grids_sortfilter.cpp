// Sorting a grid's client dataset by its title markers, and the filter row: what the user
// types, the filter text it becomes and the rows it keeps.

#include "grid_fixture.h"
#include "grids/EhLibCDS.h"
#include "grids/foMyFuncEh.h"

#include "dataset/TClientDataSet.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QtTest>

#include <memory>

namespace {

QDateTime dt(int y, int m, int d, int h = 0, int n = 0, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, n, s));
}

// Five documents: a name, an amount, a date-time and a ";"-list of kinds.
std::unique_ptr<GridFixture> docs()
{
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
    f->col("Kinds")->SetTag(MULTI_VALUE_TAG);
    SetupDBGridEh(f->grid.get(), true, true, true, QStringLiteral("### ### ##0.##"), QStringLiteral("yyyy-mm-dd"));
    return f;
}

} // namespace

class TstGridsSortFilter : public QObject
{
    Q_OBJECT

private slots:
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
};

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
    QTest::newRow("ID_ passed over, later id_ taken") << QStringList{"ID_Other", "Name", "id_Obj"} << "id_Obj";
    QTest::newRow("no integer id_ field") << QStringList{"Name", "Code"} << "";
}

void TstGridsSortFilter::keyFieldChoice()
{
    QFETCH(QStringList, names);
    QFETCH(QString, key);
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
    f.sort(); // looked for again, with the same answer
    QCOMPARE(f.grid->KeyField(), key);
}

void TstGridsSortFilter::filterRow_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("filter"); // empty: not checked
    QTest::addColumn<QStringList>("kept");

    const QString likeDogov = QStringLiteral(
        "(Name LIKE '%ДОГОВ%' OR Name='ДОГОВ' OR UPPER(Name) LIKE '%ДОГОВ%' OR UPPER(Name)='ДОГОВ') ");
    QTest::newRow("like, Cyrillic in any case") << "Name" << "~догов" << likeDogov << QStringList{"1", "2"};
    QTest::newRow("bare text is like") << "Name" << "догов" << likeDogov << QStringList{"1", "2"};
    QTest::newRow("not like keeps empty") << "Name" << "!~догов" << QString() << QStringList{"3", "4", "5"};
    QTest::newRow("percent removed") << "Name" << "~%50%" << QString() << QStringList{"3"};
    QTest::newRow("quote removed from =") << "Name" << "=O'Brien" << " [Name] = 'OBrien' " << QStringList{};
    QTest::newRow("= amount within 50") << "Summ" << "=101" << "(Summ>=51 AND Summ<=151) " << QStringList{"1", "2", "3"};
    QTest::newRow("bare amount is =") << "Summ" << "100" << "(Summ>=50 AND Summ<=150) " << QStringList{"1", "2"};
    QTest::newRow("in list of amounts")
        << "Summ" << "in (200;100)"
        << " ((Summ>=199,995 AND Summ<=200,005) OR (Summ>=99,995 AND Summ<=100,005)) " << QStringList{"1", "4"};
    QTest::newRow("!in excludes") << "Summ" << "!in (200; 100)" << QString() << QStringList{"2", "3", "5"};
    QTest::newRow("> compares") << "Summ" << ">150" << " [Summ] > 150 " << QStringList{"3", "4"};
    QTest::newRow("<= compares") << "Summ" << "<=100" << QString() << QStringList{"1", "5"};
    QTest::newRow("<> compares") << "Summ" << "<>0" << QString() << QStringList{"1", "2", "3", "4"};
    QTest::newRow("decimal comma and blanks") << "Summ" << ">= 1 50,5" << QString() << QStringList{"3", "4"};
    QTest::newRow("and between two") << "Summ" << ">=100 AND <=151" << QString() << QStringList{"1", "2", "3"};
    QTest::newRow("or wrapped in parentheses")
        << "Summ" << "=0 or >190" << "((Summ>=-50 AND Summ<=50) OR [Summ] > 190) " << QStringList{"4", "5"};
    QTest::newRow("date is its whole day")
        << "DocDate" << "=05.03.2024"
        << "(DocDate>='05.03.2024 00:00:00' AND DocDate<='05.03.2024 23:59:59') " << QStringList{"1", "2"};
    QTest::newRow("seconds at minute precision")
        << "DocDate" << "2024-03-05 10:15:30"
        << "(DocDate>='05.03.2024 10:15:00' AND DocDate<='05.03.2024 10:15:59') " << QStringList{"1"};
    QTest::newRow("> date after that day") << "DocDate" << ">05.03.2024" << QString() << QStringList{"3", "4"};
    QTest::newRow("< date before that day") << "DocDate" << "<06.03.2024" << QString() << QStringList{"1", "2"};
    QTest::newRow("<> date outside that day") << "DocDate" << "<>05.03.2024" << QString() << QStringList{"3", "4"};
    QTest::newRow("multi-value = is like") << "Kinds" << "=поставка" << QString() << QStringList{"1", "2"};
    QTest::newRow("multi-value <> is not like") << "Kinds" << "<>поставка" << QString() << QStringList{"3", "4", "5"};
    QTest::newRow("text > in alphabet order") << "Name" << ">П" << " [Name] > 'П' " << QStringList{"3"};
    QTest::newRow("multi-value list") << "Kinds" << "in (Услуги;Аренда)" << QString() << QStringList{"1", "3"};
    QTest::newRow("multi-value !in") << "Kinds" << "!in (Поставка)" << QString() << QStringList{"3", "4", "5"};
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
    f->col(column.toUtf8().constData())->STFilter().SetExpressionStr(input);
    f->filter();
    QVERIFY2(FilterCellHint(f->col(column.toUtf8().constData())).isEmpty(),
             qPrintable(FilterCellHint(f->col(column.toUtf8().constData()))));
    if (!filter.isEmpty())
        QCOMPARE(f->ds.Filter(), filter);
    QVERIFY(f->ds.Filtered());
    QCOMPARE(viewColumn(f->ds, QStringLiteral("id_File")), kept);
}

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
    summ->STFilter().SetExpressionStr(QStringLiteral(">150"));
    f->filter();
    const QString before = f->ds.Filter();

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
    QCOMPARE(f->col("Summ")->DisplayText(), QStringLiteral("200"));
    f->ds.Locate(QStringLiteral("id_File"), 1);
    QCOMPARE(f->col("DocDate")->DisplayText(), QStringLiteral("2024-03-05"));
    QVERIFY(g->STFilter().Local && g->STFilter().Visible && g->STFilter().InstantApply);
    QCOMPARE(g->STFilter().Location, TSTFilterEh::stflInTitleFilterEh);
    QVERIFY(g->SortLocal());
    QVERIFY(g->OptionsEh().testFlag(dghAutoSortMarking));
    QVERIFY(g->Options().testFlag(dgAlwaysShowEditor) && g->Options().testFlag(dgAlwaysShowSelection));
    QVERIFY(f->col("Name")->Title().TitleButton() && f->col("Name")->EndEllipsis());
    SetupDBGridEh(g, false, false, false, QString(), QString());
    QVERIFY(!g->OptionsEh().testFlag(dghAutoSortMarking));
    QVERIFY(g->STFilter().Local); // left as it was

    // The reason of an unreadable cell is that cell's tooltip.
    g->resize(600, 300);
    g->show();
    QVERIFY(QTest::qWaitForWindowExposed(g));
    TColumnEh *summ = f->col("Summ");
    summ->STFilter().SetExpressionStr(QStringLiteral("много"));
    f->filter();
    const QRect cell = g->FilterCellRect(summ);
    QVERIFY(!cell.isEmpty());
    QHeaderView *header = g->horizontalHeader();
    QHelpEvent tip(QEvent::ToolTip, cell.center(), header->mapToGlobal(cell.center()));
    QVERIFY(QApplication::sendEvent(header->viewport(), &tip));
    QVERIFY(FilterCellHint(summ).contains(QStringLiteral("не число")));
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TstGridsSortFilter t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_grids_sortfilter.moc"
