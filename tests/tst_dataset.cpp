// The client dataset: order, filters, Locate, local editing, cursor and bookmarks,
// parameters, opening from a provider, and control notifications.

#include "dataset_fixture.h"

#include "base/Exception.h"
#include "dataset/DataStore.h"

#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// Qt Test class whose private slots each run as one test case; a slot ending in _data fills a
// table with addColumn and newRow, and the slot of the same name without the suffix runs once per
// row and reads the columns back with QFETCH. Every test builds its own dataset, column or server
// locally, so no state passes between tests.
class TstDataSet : public QObject
{
    Q_OBJECT

private:
    // id, name, grp, amount (exact), price (float), dt, flag, "Вид деятельности"
    static void people(TDataSet &ds)
    {
        // Four moments shared by the rows: d1 and d2 fall on the same day, d1 mid-morning and d2
        // in its last second, d3 on the day before and d4 at midnight of the day after, so the
        // day, minute and date-only filters each catch a different subset.
        const QDateTime d1(QDate(2026, 12, 13), QTime(10, 5, 30));
        const QDateTime d2(QDate(2026, 12, 13), QTime(23, 59, 59));
        const QDateTime d3(QDate(2026, 12, 12), QTime(8, 0));
        const QDateTime d4(QDate(2026, 12, 14), QTime(0, 0));
        // Fourteen rows built around edge cases: id 11 has a Null name; id 5 has a Null amount,
        // price and date-time; id 4 has a Null flag; id 3 has a Null multi-value text. Ids 1 and 2
        // differ only by case, ids 9 and 10 hold digits as text, ids 1 and 7 tie on price, and
        // several amounts sit a few thousandths either side of 100 and 2.
        fillDataSet(ds,
                    {{"id", ftInteger}, {"name", ftString}, {"grp", ftInteger}, {"amount", ftBCD},
                     {"price", ftFloat}, {"dt", ftDateTime}, {"flag", ftBoolean}, {"Вид деятельности", ftString}},
                    {
                        {1, "Ель", 1, "100.0000", 2.5, d1, true, "Торговля; Услуги"},
                        {2, "ель", 2, "99.9950", -1.25, d2, false, "Услуги"},
                        {3, "Еда", 1, "2", 0.0, d3, true, QVariant()},
                        {4, "ёж", 2, "-10.5", 1e6, d4, QVariant(), "Торговля"},
                        {5, "Ёлка", 1, QVariant(), QVariant(), QVariant(), false, "Прочее"},
                        {6, "Жук", 2, "150", 3.0, d1, true, "Услуги"},
                        {7, "apple", 1, "100.005", 2.5, d3, false, "Торговля"},
                        {8, "Zebra", 2, "0", 7.0, d4, true, "Услуги"},
                        {9, "10", 1, "1.995", 2.0, d2, false, "Прочее"},
                        {10, "2", 2, "2.005", 8.0, d1, true, "Торговля"},
                        {11, QVariant(), 1, "50", 9.0, d3, false, "Услуги"},
                        {12, "O'Brien", 2, "12.3456", 10.0, d4, true, "Прочее"},
                        {13, "абв", 1, "5", 11.0, d1, false, "Торговля"},
                        {14, "xАБx", 2, "6", 12.0, d2, true, "Услуги"},
                    });
    }

private slots:
    // Each row gives a field list, the index options as an int, a list of descending fields, a
    // list of case-insensitive fields and the id order the view must show.
    void sortOrders_data()
    {
        QTest::addColumn<QString>("fields");
        QTest::addColumn<int>("options");
        QTest::addColumn<QString>("desc");
        QTest::addColumn<QString>("caseIns");
        QTest::addColumn<QString>("ids");
        // Null first; digits, Latin, then Cyrillic with Ё after Е; lower case before upper
        // only when the letters are equal.
        QTest::newRow("text, case-sensitive") << "name" << 0 << "" << ""
                                              << "11 9 10 7 12 14 8 13 3 2 1 4 5 6";
        // "Ель" stands before "ель" in the default order and keeps its place (stable).
        QTest::newRow("text, case-insensitive") << "name" << int(ixCaseInsensitive) << "" << ""
                                                << "11 9 10 7 12 14 8 13 3 1 2 4 5 6";
        // Listing the field as case-insensitive gives the same order as ixCaseInsensitive, with
        // ids 1 and 2 kept in load order.
        QTest::newRow("case-insensitive by field list") << "name" << 0 << "" << "name"
                                                        << "11 9 10 7 12 14 8 13 3 1 2 4 5 6";
        // Reversing the case-sensitive order moves id 11's Null name to the end and puts "Ель" (1)
        // before "ель" (2).
        QTest::newRow("text, descending: Null last") << "name" << int(ixDescending) << "" << ""
                                                     << "6 5 4 1 2 3 13 8 14 12 7 10 9 11";
        // The BCD amounts sort as numbers, not text: -10.5 (id 4) before 0 (id 8), 1.995 before 2
        // before 2.005, and 99.995 before 100 before 100.005.
        QTest::newRow("exact amounts, Null first") << "amount" << 0 << "" << ""
                                                   << "5 4 8 9 3 10 13 14 12 11 2 1 7 6";
        // Only grp is listed as descending, so the grp 2 rows come first while names stay
        // ascending inside each group; in grp 1 the Null name of id 11 leads.
        QTest::newRow("group descending, then name") << "grp;name" << 0 << "grp" << ""
                                                     << "10 12 14 8 2 4 6 11 9 7 13 3 1 5";
        // Ids 1 and 7 both cost 2.5 and keep their load order; id 5's Null price sorts first and
        // id 4's 1e6 sorts last.
        QTest::newRow("floats, stable on ties") << "price" << 0 << "" << ""
                                                << "5 2 3 9 1 7 6 8 10 11 12 13 14 4";
        // Descending: the d4 rows 4, 8, 12, then d2, d1 and d3, each tie in load order, and id 5's
        // Null last.
        QTest::newRow("date-times descending") << "dt" << int(ixDescending) << "" << ""
                                               << "4 8 12 2 9 14 1 6 10 13 3 7 11 5";
    }

    // Builds a fresh dataset for each row, adds one index definition from the row and selects it.
    // The whole id sequence must match, so a change in any tie-break shows.
    void sortOrders()
    {
        QFETCH(QString, fields);
        QFETCH(int, options);
        QFETCH(QString, desc);
        QFETCH(QString, caseIns);
        QFETCH(QString, ids);
        TRxMemoryData ds;
        people(ds);
        // TIndexOptions is built from the raw int, so one column can carry ixCaseInsensitive,
        // ixDescending or neither.
        ds.IndexDefs().Add("ix", fields, TIndexOptions(options), desc, caseIns);
        ds.SetIndexName("ix");
        QCOMPARE(viewColumn(ds, "id").join(u' '), ids);
    }

    // Covers switching order: the current record survives an order change, an index name and a
    // field list replace each other, bad names are refused without side effects, dropping the
    // active definition falls back to load order, and the chosen fields outlive Close and
    // CreateDataSet.
    void sortKeepsRecordAndSurvivesReopen()
    {
        TClientDataSet ds;
        people(ds);
        QVERIFY(ds.Locate("id", 7));
        ds.SetIndexFieldNames("name");
        QCOMPARE(ds.FieldByName("id")->AsInteger(), 7);
        // In name order id 7 ("apple") comes after 11, 9 and 10, so the same record is now the
        // fourth.
        QCOMPARE(ds.RecNo(), 4);
        // An index name wins over the field list and the other way round.
        ds.IndexDefs().Add("byAmount", "amount", ixDescending);
        ds.SetIndexName("byAmount");
        QCOMPARE(ds.IndexFieldNames(), QString());
        QCOMPARE(ds.FieldByName("id")->AsInteger(), 7);
        // Descending by amount, 150 (id 6) leads and 100.005 (id 7) follows, so RecNo becomes 2
        // while the record stays current.
        QCOMPARE(ds.RecNo(), 2);
        // An unknown index or field is refused and the order stays.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.SetIndexName("nope"));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.SetIndexFieldNames("nope"));
        QCOMPARE(ds.IndexName(), QString("byAmount"));
        QCOMPARE(viewColumn(ds, "id").first(), QString("6"));
        // Deleting the current index's definition returns to the default order.
        ds.IndexDefs().Delete(ds.IndexDefs().IndexOf("BYAMOUNT"));
        QCOMPARE(ds.IndexName(), QString());
        QCOMPARE(viewColumn(ds, "id").first(), QString("1"));
        // The order is kept over a close and a re-open.
        ds.SetIndexFieldNames("name");
        ds.Close();
        ds.CreateDataSet();
        for (const char *n : {"b", "a", "c"}) {
            ds.Append();
            ds.FieldByName("name")->SetAsString(n);
            ds.Post();
        }
        QCOMPARE(viewColumn(ds, "name"), QStringList({"a", "b", "c"}));
    }

    // Checks that Post places an edited or appended record under the active order and filter, that
    // the cursor follows it, and that a record which stops passing the filter leaves the view.
    void postKeepsOrderAndFilter()
    {
        TRxMemoryData ds;
        people(ds);
        ds.SetIndexFieldNames("amount");
        // amount >= 0 keeps 12 of the 14 rows: id 4 (-10.5) fails, and so does id 5's Null amount.
        ds.SetFilter("amount >= 0");
        ds.SetFiltered(true);
        QVERIFY(ds.Locate("id", 8)); // amount 0: first of the filtered view
        QCOMPARE(ds.RecNo(), 1);
        ds.Edit();
        ds.FieldByName("amount")->SetAsString("1000");
        ds.Post();
        QCOMPARE(ds.FieldByName("id")->AsInteger(), 8); // the cursor follows the record
        // 1000 is now the largest amount, so the record moves to the end of the view and RecNo
        // equals RecordCount, 12.
        QCOMPARE(ds.RecNo(), ds.RecordCount());
        ds.Edit();
        ds.FieldByName("amount")->SetValue(-1);
        ds.Post(); // no longer passes the filter: gone from the view
        QCOMPARE(ds.Locate("id", 8), false);
        // Id 8 is out, so the 12 rows become 11.
        QCOMPARE(ds.RecordCount(), 11);
        ds.Append();
        ds.FieldByName("id")->SetValue(99);
        ds.FieldByName("amount")->SetValue(3);
        ds.Post();
        QCOMPARE(ds.FieldByName("id")->AsInteger(), 99);
        // AsString shows decimals with a comma, and the appended amount 3 lands after 2.005 as the
        // fourth row of the view.
        QCOMPARE(viewColumn(ds, "amount").mid(0, 4), QStringList({"1,995", "2", "2,005", "3"}));
    }

    // Each row pairs a filter text with the ids it must leave, in load order. Rows named "grid"
    // use leading spaces, redundant parentheses and a LIKE next to an UPPER LIKE on the same
    // field.
    void filterExpressions_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("ids");
        QTest::newRow("empty grid filter") << "1=1" << "1 2 3 4 5 6 7 8 9 10 11 12 13 14";
        QTest::newRow("number") << "amount > 100" << "6 7";
        // Numbers accept a comma as the decimal point, and both bounds are inclusive: the range
        // takes 99.995 (id 2), 100 (id 1) and 100.005 (id 7).
        QTest::newRow("grid range, decimal commas") << "(amount>=99,995 AND amount<=100,005)" << "1 2 7";
        QTest::newRow("grid list of two amounts")
            << " ((amount>=99,995 AND amount<=100,005) OR (amount>=1,995 AND amount<=2,005))" << "1 2 3 7 9 10";
        QTest::newRow("negative float") << "price < -1" << "2";
        QTest::newRow("float against -0,5") << "price > -0,5 AND price < 2,1" << "3 9";
        QTest::newRow("text equality is exact") << " [name] = 'ель' " << "2";
        QTest::newRow("doubled quote") << "name = 'O''Brien'" << "12";
        // Comparing the text field with 10 matches only id 9, whose name reads "10"; id 10, named
        // "2", does not match.
        QTest::newRow("text against number") << "[name] = 10" << "9";
        // Uses the same collation as the sort: the Latin names, абв, Еда, Ель and the Ё names all
        // come before Ж, so only Жук is greater.
        QTest::newRow("text order uses the collation") << "name > 'Ж'" << "6";
        QTest::newRow("like, case as written") << "name LIKE '%АБ%'" << "14";
        QTest::newRow("upper like, Cyrillic") << "UPPER(name) LIKE '%АБ%'" << "13 14";
        QTest::newRow("grid like piece")
            << "(name LIKE '%ЕЛ%' OR name='ЕЛ' OR UPPER(name) LIKE '%ЕЛ%' OR UPPER(name)='ЕЛ')" << "1 2";
        // A Null name makes the LIKE false and NOT then makes it true, so id 11 passes. Ids 4 and
        // 5 pass as well, because Ё does not match Е.
        QTest::newRow("grid not-like keeps Null") << " NOT ((name LIKE '%Е%' OR UPPER(name) LIKE '%Е%')) "
                                                  << "4 5 6 7 8 9 10 11 12 13 14";
        // _ stands for exactly one character and the match is case-sensitive, so the second letter
        // must be a lower-case л, as in Ель, ель and Ёлка.
        QTest::newRow("like with _") << "name LIKE '_л%'" << "1 2 5";
        QTest::newRow("multi-value column") << "(UPPER([Вид деятельности]) LIKE '%УСЛУГИ%')" << "1 2 6 8 11 14";
        QTest::newRow("is null") << "name IS NULL" << "11";
        QTest::newRow("is not null, bracketed") << " [amount] IS NOT NULL  AND  [id] < 6" << "1 2 3 4";
        // <> is not true for id 4's Null flag, so only the rows whose flag is false pass.
        QTest::newRow("not equal drops Null") << " [flag] <> TRUE" << "2 5 7 9 11 13";
        QTest::newRow("Boolean field alone") << "flag AND id < 5" << "1 3";
        // NOT on the flag alone, by contrast, lets id 4's Null flag through.
        QTest::newRow("not Boolean field") << "NOT flag" << "2 4 5 7 9 11 13";
        QTest::newRow("Boolean against number") << "flag = 1 AND id > 8" << "10 12 14";
        QTest::newRow("whole day") << "(dt>='13.12.2026 00:00:00' AND dt<='13.12.2026 23:59:59')" << "1 2 6 9 10 13 14";
        QTest::newRow("whole minute") << "(dt>='13.12.2026 10:05:00' AND dt<='13.12.2026 10:05:59')" << "1 6 10 13";
        // A date without a time means midnight, so only the d3 rows, on the day before, are
        // earlier.
        QTest::newRow("date only") << "dt < '13.12.2026'" << "3 7 11";
        QTest::newRow("ISO date-time") << "dt >= '2026-12-14 00:00:00'" << "4 8 12";
        // AND binds tighter than OR: id 2 would also need grp 1, which it lacks, so only id 1
        // passes.
        QTest::newRow("precedence and parentheses") << "id = 1 OR id = 2 AND grp = 1" << "1";
        QTest::newRow("parentheses first") << "(id = 1 OR id = 2) AND grp = 2" << "2";
        QTest::newRow("keywords in any case") << "id < 4 and not (id = 2) or Id = 9" << "1 3 9";
        QTest::newRow("two grid columns") << " [grp] = 1 AND (name LIKE '%Е%' OR UPPER(name) LIKE '%Е%') " << "1 3";
        // A comparison with the NULL literal is never true, not even for id 11's Null name.
        QTest::newRow("Null literal matches nothing") << "name = NULL" << "";
    }

    void filterExpressions()
    {
        QFETCH(QString, filter);
        QFETCH(QString, ids);
        TRxMemoryData ds;
        people(ds);
        ds.SetFilter(filter);
        ds.SetFiltered(true);
        QCOMPARE(viewColumn(ds, "id").join(u' '), ids);
        // Splitting an empty string would still yield one element, so an empty expected list is
        // mapped to a count of 0 explicitly.
        QCOMPARE(ds.RecordCount(), ids.isEmpty() ? 0 : int(ids.split(u' ').size()));
    }

    // Shows foCaseInsensitive taking effect on a filter already set, OnFilterRecord applying
    // together with the text filter, and both applying only while Filtered is on.
    void filterOptionsAndOnFilterRecord()
    {
        TRxMemoryData ds;
        people(ds);
        // Text equality is case-sensitive by default, so 'ЕЛЬ' matches neither Ель nor ель.
        ds.SetFilter("name = 'ЕЛЬ'");
        ds.SetFiltered(true);
        QCOMPARE(ds.RecordCount(), 0);
        // Setting the option alone re-evaluates the view, and 'ЕЛЬ' now matches both Ель and ель.
        ds.SetFilterOptions(foCaseInsensitive);
        QCOMPARE(viewColumn(ds, "id").join(u' '), QString("1 2"));
        // Both criteria apply; the callback reads the record being filtered.
        ds.OnFilterRecord = [](TDataSet *d, bool &accept) { accept = d->FieldByName("grp")->AsInteger() == 2; };
        // Refilter re-runs both criteria after the callback has been assigned.
        ds.Refilter();
        QCOMPARE(viewColumn(ds, "id").join(u' '), QString("2"));
        ds.SetFilter(QString());
        // With an empty filter text only the callback acts: the grp 2 rows 2, 4, 6, 8, 10, 12 and
        // 14 give 7.
        QCOMPARE(ds.RecordCount(), 7);
        ds.SetFiltered(false);
        // Turning Filtered off drops the callback as well, so all 14 rows return.
        QCOMPARE(ds.RecordCount(), 14);
    }

    // Texts in and out of the quick UTF-8 path must give what QString gives.
    void textMatchingAgreesWithQString()
    {
        // Sixteen names for case folding beyond ASCII: accented Latin, Cyrillic Ё and Ї, Greek, ß
        // against SS, a historic Cyrillic letter, an empty text, an inner space, and a name
        // holding the wildcard characters _ and %.
        const QStringList names = {"Café", "CAFÉ", "ёлка", "ЁЛКА", "Їжак", "їжак", "αβγ", "ΑΒΓ", "straße",
                                   "STRASSE", "Ѣѣ", "abc", "ABC", "", "Ёж ёж", "x_y%z"};
        QList<QVariantList> rows;
        for (int i = 0; i < names.size(); ++i)
            rows << QVariantList{i, names[i]};
        TRxMemoryData ds;
        fillDataSet(ds, {{"id", ftInteger}, {"name", ftString}}, rows);
        // Every pattern is tried in all five forms and in both case modes, 14 × 5 × 2 = 140
        // filters, and each is compared with the ids QString selects.
        const QStringList patterns = {"É", "é", "ЁЛ", "ёл", "ЇЖ", "їж", "ΑΒ", "ß", "SS", "Ѣ", "ѣ", "B", "Ж ЁЖ", "Y"};
        enum Form { UpperContains, Contains, Prefix, Suffix, Equal };
        for (bool ci : {false, true}) {
            // foCaseInsensitive on the dataset and cs for the QString reference are set from the
            // same flag, so both sides use the same sensitivity.
            ds.SetFilterOptions(ci ? TFilterOptions(foCaseInsensitive) : TFilterOptions());
            const Qt::CaseSensitivity cs = ci ? Qt::CaseInsensitive : Qt::CaseSensitive;
            for (const QString &p : patterns) {
                for (Form form : {UpperContains, Contains, Prefix, Suffix, Equal}) {
                    const QString text = form == UpperContains ? QString("UPPER(name) LIKE '%%1%'")
                                         : form == Contains    ? QString("name LIKE '%%1%'")
                                         : form == Prefix      ? QString("name LIKE '%1%'")
                                         : form == Suffix      ? QString("name LIKE '%%1'")
                                                               : QString("name = '%1'");
                    QStringList expected;
                    for (int i = 0; i < names.size(); ++i) {
                        const QString &n = names[i];
                        const bool m = form == UpperContains ? n.toUpper().contains(p, cs)
                                       : form == Contains    ? n.contains(p, cs)
                                       : form == Prefix      ? n.startsWith(p, cs)
                                       : form == Suffix      ? n.endsWith(p, cs)
                                                             : n.compare(p, cs) == 0;
                        if (m)
                            expected << QString::number(i);
                    }
                    ds.SetFilter(text.arg(p));
                    ds.SetFiltered(true);
                    // The failure message gives the filter text and the case mode, so a mismatch
                    // points to the exact pattern and form.
                    QVERIFY2(viewColumn(ds, "id") == expected, qPrintable(ds.Filter() + (ci ? " (ci)" : "")));
                }
            }
        }
    }

    // Each row is a broken filter and the 1-based character position its error must cite: the
    // second = of "id == 1" is at 5 and the quote in "name IS 'x'" is at 9; when the text runs
    // out, the position is its length plus one, such as 8 for "name = ".
    void malformedFilterChangesNothing_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("position");
        QTest::newRow("missing value") << "name = " << 8;
        QTest::newRow("unterminated text") << "name = 'abc" << 8;
        QTest::newRow("missing parenthesis") << "(id = 1" << 8;
        // The unknown field is reported at its opening bracket, the twelfth character.
        QTest::newRow("unknown field") << "id = 1 AND [Nope] = 1" << 12;
        QTest::newRow("dangling AND") << "id = 1 AND" << 11;
        QTest::newRow("doubled operator") << "id == 1" << 5;
        QTest::newRow("two conditions without AND") << "id = 1 id = 2" << 8;
        QTest::newRow("not a date") << "dt > 'soon'" << 6;
        QTest::newRow("value where a condition belongs") << "amount" << 1;
        QTest::newRow("stray character") << "id = 1 ; id = 2" << 8;
        QTest::newRow("bracket not closed") << "[name = 1" << 1;
        QTest::newRow("IS without NULL") << "name IS 'x'" << 9;
    }

    // A refused SetFilter must throw EDatabaseError whose message contains "position N:". It must
    // also leave the previous filter text, its 7-row view, the cursor position and the current
    // record unchanged.
    void malformedFilterChangesNothing()
    {
        QFETCH(QString, filter);
        QFETCH(int, position);
        TRxMemoryData ds;
        people(ds);
        ds.SetFilter("grp = 2");
        ds.SetFiltered(true);
        QVERIFY(ds.Locate("id", 8));
        // Id 8 is the fourth grp 2 row; its position is kept so it can be compared after the
        // failure.
        const int recNo = ds.RecNo();
        try {
            ds.SetFilter(filter);
            QFAIL("the filter was accepted");
        } catch (const EDatabaseError &e) {
            QVERIFY2(e.Message().contains(QStringLiteral("position %1:").arg(position)), qPrintable(e.Message()));
        }
        QCOMPARE(ds.Filter(), QString("grp = 2"));
        QCOMPARE(ds.RecordCount(), 7);
        QCOMPARE(ds.RecNo(), recNo);
        QCOMPARE(ds.FieldByName("id")->AsInteger(), 8);
    }

    // Follows RecNo while the view changes: a record that stays visible stays current at its new
    // position, one that drops out hands over to the first row, and an empty view gives RecNo -1.
    void recNoFollowsFilterChanges()
    {
        TRxMemoryData ds;
        people(ds);
        ds.SetRecNo(6);
        QCOMPARE(ds.FieldByName("id")->AsInteger(), 6);
        ds.SetFilter("grp = 2");
        ds.SetFiltered(true); // the record stays current at its new place
        // Grp 2 holds ids 2, 4, 6, …, so id 6 is the third row.
        QCOMPARE(ds.RecNo(), 3);
        QCOMPARE(ds.FieldByName("id")->AsInteger(), 6);
        // Changing the filter text while Filtered is on re-filters at once, and grp 1 excludes id
        // 6.
        ds.SetFilter("grp = 1"); // filtered away: the first record of the new view
        QCOMPARE(ds.RecNo(), 1);
        QCOMPARE(ds.FieldByName("id")->AsInteger(), 1);
        ds.SetRecNo(4);
        // 99 is past the seven grp 1 rows, so the call neither moves the cursor nor throws, and
        // the fourth row, id 7, stays current.
        ds.SetRecNo(99); // outside the view: no move
        QCOMPARE(ds.RecNo(), 4);
        QCOMPARE(ds.FieldByName("id")->AsInteger(), 7);
        ds.SetFiltered(false);
        // Without the filter, id 7 is back at its load position, 7.
        QCOMPARE(ds.RecNo(), 7);
        ds.SetFilter("id > 100");
        ds.SetFiltered(true);
        QCOMPARE(ds.RecNo(), -1);
        // On an empty view Eof and Bof are both true and the fields read as Null.
        QVERIFY(ds.IsEmpty() && ds.Eof() && ds.Bof());
        QVERIFY(ds.FieldByName("id")->IsNull());
    }

    // Walks a three-row filtered view forward and then backward, using Eof and Bof as the loop
    // bounds.
    void cursorWalk()
    {
        TRxMemoryData ds;
        people(ds);
        ds.SetFilter("id <= 3");
        ds.SetFiltered(true);
        QStringList seen;
        for (ds.First(); !ds.Eof(); ds.Next())
            seen << ds.FieldByName("id")->AsString();
        QCOMPARE(seen.join(u' '), QString("1 2 3"));
        // Next past the end sets Eof but leaves the last record current, so RecNo is still 3.
        QCOMPARE(ds.RecNo(), 3);
        seen.clear();
        for (ds.Last(); !ds.Bof(); ds.Prior())
            seen << ds.FieldByName("id")->AsString();
        QCOMPARE(seen.join(u' '), QString("3 2 1"));
        // The backward loop ended on row 1; MoveBy(5) can only advance two rows, returns that
        // count and leaves Eof set.
        QCOMPARE(ds.MoveBy(5), 2);
        QVERIFY(ds.Eof());
    }

    // A bookmark marks a record, not a position: one taken on id 4 survives a re-sort, is invalid
    // while a filter hides the record, is valid again once the filter is lifted, and is invalid
    // after the record is deleted.
    void bookmarksAcrossSortAndFilter()
    {
        TClientDataSet ds;
        people(ds);
        QVERIFY(ds.Locate("id", 4));
        const TBookmark b = ds.GetBookmark();
        ds.SetIndexFieldNames("price");
        ds.First();
        QVERIFY(ds.BookmarkValid(b));
        ds.GotoBookmark(b);
        QCOMPARE(ds.FieldByName("id")->AsInteger(), 4);
        // Id 4 has the largest price, 1e6, so in price order it is the last of 14.
        QCOMPARE(ds.RecNo(), 14);
        ds.SetFilter("grp = 1");
        ds.SetFiltered(true);
        QVERIFY(!ds.BookmarkValid(b));
        // GotoBookmark on a bookmark that BookmarkValid rejects throws EDatabaseError instead of
        // moving.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.GotoBookmark(b));
        ds.SetFiltered(false);
        QVERIFY(ds.BookmarkValid(b));
        ds.GotoBookmark(b);
        ds.Delete();
        QVERIFY(!ds.BookmarkValid(b));
        // A default-constructed bookmark is never valid.
        QVERIFY(!ds.BookmarkValid(TBookmark()));
    }

    void locateAndLookup_data()
    {
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QVariant>("values");
        QTest::addColumn<int>("options");
        QTest::addColumn<int>("id"); // 0: not found
        QTest::newRow("integer") << "id" << QVariant(12) << 0 << 12;
        // Field names match regardless of case, and the text "12" is converted to the integer
        // field's type.
        QTest::newRow("integer given as text") << "ID" << QVariant("12") << int(loCaseInsensitive | loPartialKey) << 12;
        QTest::newRow("case-sensitive") << "name" << QVariant("ЁЖ") << 0 << 0;
        QTest::newRow("case-insensitive") << "name" << QVariant("ЁЖ") << int(loCaseInsensitive) << 4;
        QTest::newRow("partial key") << "name" << QVariant("Ёл") << int(loPartialKey) << 5;
        // A partial key must match from the start of the text: "лка" occurs inside Ёлка but is not
        // its prefix.
        QTest::newRow("partial needs the start") << "name" << QVariant("лка") << int(loPartialKey) << 0;
        QTest::newRow("two fields") << "grp;name" << QVariant(QVariantList{2, "ель"}) << 0 << 2;
        QTest::newRow("two fields, case-insensitive") << "grp;name" << QVariant(QVariantList{1, "ЕЛЬ"})
                                                      << int(loCaseInsensitive) << 1;
        QTest::newRow("exact decimal") << "amount" << QVariant("100.005") << 0 << 7;
        // d4 is shared by ids 4, 8 and 12; the search yields the first of them in load order.
        QTest::newRow("date-time") << "dt" << QVariant(QDateTime(QDate(2026, 12, 14), QTime(0, 0))) << 0 << 4;
        // An invalid QVariant finds the first Null in the field, id 11's name.
        QTest::newRow("Null key") << "name" << QVariant() << 0 << 11;
        // A value that cannot be converted to the field's type counts as a miss, not an error.
        QTest::newRow("not convertible") << "id" << QVariant("abc") << 0 << 0;
    }

    // Starts every row on the third record (id 3). Lookup must leave RecNo alone; Locate must move
    // only on a hit, and AfterScroll must fire exactly once when Locate lands on a different
    // record.
    void locateAndLookup()
    {
        QFETCH(QString, fields);
        QFETCH(QVariant, values);
        QFETCH(int, options);
        QFETCH(int, id);
        TRxMemoryData ds;
        people(ds);
        ds.SetRecNo(3);
        int scrolls = 0;
        ds.AfterScroll = [&](TDataSet *) { ++scrolls; };
        // Lookup takes no options, so it is only tried on rows asking for an exact match. It
        // returns the matched record's "id" or an invalid QVariant.
        if (options == 0) // Lookup matches exactly
            QCOMPARE(ds.Lookup(fields, values, "id"), id ? QVariant(id) : QVariant());
        QCOMPARE(ds.RecNo(), 3);
        QCOMPARE(ds.Locate(fields, values, TLocateOptions(options)), id != 0);
        QCOMPARE(ds.FieldByName("id")->AsInteger(), id ? id : 3); // a miss does not move
        // No row's match is id 3 itself, but the expression still expects no scroll if Locate
        // finds the record that is already current.
        QCOMPARE(scrolls, id && id != 3 ? 1 : 0);
    }

    // Logs every Before/After event in order across edit, cancel, post, insert, append and delete.
    // Along the way it checks ChangeCount, cursor placement and field values.
    void editingWithEvents()
    {
        TRxMemoryData ds;
        fillDataSet(ds, {{"id", ftInteger}, {"name", ftString}}, {{1, "a"}, {2, "b"}, {3, "c"}});
        QStringList log;
        // ev returns a handler that appends the given name to log; the name is a string literal,
        // so the captured pointer stays valid after ev returns.
        auto ev = [&log](const char *n) { return [&log, n](TDataSet *) { log << QString::fromLatin1(n); }; };
        ds.BeforeEdit = ev("BeforeEdit");
        ds.AfterEdit = ev("AfterEdit");
        ds.BeforeInsert = ev("BeforeInsert");
        ds.AfterInsert = ev("AfterInsert");
        ds.BeforePost = ev("BeforePost");
        ds.AfterPost = ev("AfterPost");
        ds.BeforeCancel = ev("BeforeCancel");
        ds.AfterCancel = ev("AfterCancel");
        ds.BeforeDelete = ev("BeforeDelete");
        ds.AfterDelete = ev("AfterDelete");
        ds.OnNewRecord = [&log](TDataSet *d) {
            log << "OnNewRecord";
            d->FieldByName("name")->SetAsString("new");
        };
        // Field names are found regardless of case, and this TField pointer stays usable through
        // all the edits below.
        TField *name = ds.FieldByName("NAME");

        QVERIFY_THROWS_EXCEPTION(EDatabaseError, name->SetAsString("x")); // not editing

        ds.SetRecNo(2);
        ds.Edit();
        QCOMPARE(ds.State(), dsEdit);
        name->SetAsString("B");
        QVERIFY(ds.Modified());
        // ValueAt takes a 0-based row, so 1 is the second record, and it already shows the
        // unposted "B" from the edit buffer.
        QCOMPARE(ds.ValueAt(1, name->Index()), QVariant("B")); // the row shows the buffer
        ds.Cancel();
        QCOMPARE(name->AsString(), QString("b"));
        // Cancel restored "b" and left no change behind.
        QCOMPARE(ds.ChangeCount(), 0);

        ds.Edit();
        name->SetAsString("B");
        ds.Post();
        QCOMPARE(name->AsString(), QString("B"));
        QCOMPARE(name->OldValue(), QVariant("b"));
        // OldValue keeps the value from before the posted edit, and that edit counts as one
        // change.
        QCOMPARE(ds.ChangeCount(), 1);

        // Insert goes before the current record, Append after the last.
        ds.Insert();
        QCOMPARE(ds.State(), dsInsert);
        // OnNewRecord ran between BeforeInsert and AfterInsert and filled in the name, so the new
        // record starts as "new".
        QCOMPARE(name->AsString(), QString("new"));
        ds.FieldByName("id")->SetAsInteger(10);
        ds.Post();
        // Insert placed id 10 before id 2, the current record, so the new record is at RecNo 2 and
        // id 2 moves to 3.
        QCOMPARE(ds.RecNo(), 2);
        ds.Append();
        ds.FieldByName("id")->SetAsInteger(11);
        ds.Post();
        // Append places id 11 after id 3, as the fifth of five rows.
        QCOMPARE(ds.RecNo(), 5);
        QCOMPARE(viewColumn(ds, "id").join(u' '), QString("1 10 2 3 11"));
        QCOMPARE(ds.ChangeCount(), 3);

        // Deleting moves to the next record, or to the new last one.
        ds.SetRecNo(2);
        ds.Delete();
        QCOMPARE(ds.FieldByName("id")->AsInteger(), 2);
        ds.Last();
        ds.Delete();
        QCOMPARE(ds.FieldByName("id")->AsInteger(), 3);
        // Deleting the two inserted records drops their changes too, leaving only the posted edit
        // of record 2.
        QCOMPARE(ds.ChangeCount(), 1); // the two additions are gone again
        QCOMPARE(log, QStringList({"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel", "BeforeEdit",
                                   "AfterEdit", "BeforePost", "AfterPost", "BeforeInsert", "OnNewRecord",
                                   "AfterInsert", "BeforePost", "AfterPost", "BeforeInsert", "OnNewRecord",
                                   "AfterInsert", "BeforePost", "AfterPost", "BeforeDelete", "AfterDelete",
                                   "BeforeDelete", "AfterDelete"}));

        // Moving away posts a modified record.
        ds.First();
        ds.Edit();
        name->SetAsString("A");
        // Calling Next while in dsEdit posts the modified record before moving.
        ds.Next();
        QCOMPARE(ds.State(), dsBrowse);
        QCOMPARE(viewColumn(ds, "name").first(), QString("A"));
    }

    // Checks that an exception from a Before handler or from OnNewRecord stops the operation and
    // leaves the state as it was: the edit stays open with its input, no row is deleted, the
    // cursor stays put, nothing is appended and the dataset stays closed.
    void beforeHandlersAbort()
    {
        TRxMemoryData ds;
        fillDataSet(ds, {{"id", ftInteger}, {"name", ftString}}, {{1, "a"}, {2, "b"}});
        ds.BeforePost = [](TDataSet *) { throw EAbort(); };
        ds.Edit();
        ds.FieldByName("name")->SetAsString("z");
        QVERIFY_THROWS_EXCEPTION(EAbort, ds.Post());
        // EAbort from BeforePost propagates out of Post, and the dataset stays in dsEdit.
        QCOMPARE(ds.State(), dsEdit); // still editing, the input kept
        QCOMPARE(ds.FieldByName("name")->AsString(), QString("z"));
        ds.Cancel();
        QCOMPARE(ds.FieldByName("name")->AsString(), QString("a"));

        ds.BeforeDelete = [](TDataSet *) { throw EAbort(); };
        QVERIFY_THROWS_EXCEPTION(EAbort, ds.Delete());
        QCOMPARE(ds.RecordCount(), 2);

        ds.BeforeScroll = [](TDataSet *) { throw EAbort(); };
        QVERIFY_THROWS_EXCEPTION(EAbort, ds.Next());
        QCOMPARE(ds.RecNo(), 1);

        // BeforeScroll is cleared so that only OnNewRecord can stop the next Append.
        ds.BeforeScroll = nullptr;
        ds.OnNewRecord = [](TDataSet *) { throw EDatabaseError("no"); };
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.Append());
        // The append is rolled back: the state is back to dsBrowse and the count is still 2.
        QCOMPARE(ds.State(), dsBrowse);
        QCOMPARE(ds.RecordCount(), 2);

        ds.BeforeOpen = [](TDataSet *) { throw EAbort(); };
        // Close is not affected by BeforeOpen; the following Open throws and the dataset stays
        // inactive.
        ds.Close();
        QVERIFY_THROWS_EXCEPTION(EAbort, ds.Open());
        QVERIFY(!ds.Active());
    }

    // Checks validation on assignment and conversion on read for a smallint, a BCD, a date and a
    // string field.
    void fieldValuesAndConversions()
    {
        TRxMemoryData ds;
        fillDataSet(ds, {{"i", ftSmallint}, {"d", ftBCD}, {"t", ftDate}, {"s", ftString}}, {});
        ds.Append();
        // 40000 is outside the smallint range of -32768 to 32767, so the assignment is refused.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.FieldByName("i")->SetAsInteger(40000));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.FieldByName("d")->SetAsString("12,3x"));
        // Text input takes a space as the group separator and a comma as the decimal point. The
        // BCD field keeps four decimals, so 1234.56789 rounds to 1234.5679, stored scaled as
        // 12345679.
        ds.FieldByName("d")->SetAsString("1 234,56789");
        ds.FieldByName("t")->SetAsString("13.12.2026 15:30");
        ds.FieldByName("s")->SetValue(QString(""));
        ds.Post();
        QCOMPARE(ds.FieldByName("d")->AsDecimal(), Decimal::fromScaled(12345679));
        QCOMPARE(ds.FieldByName("d")->AsCurrency().toString(), QString("1234.5679"));
        // A date field drops the time of day from its input and keeps midnight.
        QCOMPARE(ds.FieldByName("t")->AsDateTime(), QDateTime(QDate(2026, 12, 13), QTime(0, 0)));
        QVERIFY(ds.FieldByName("i")->IsNull());
        QVERIFY(!ds.FieldByName("s")->IsNull()); // "" is not Null
        QCOMPARE(ds.FieldByName("s")->AsString(), QString(""));
        // The smallint was never assigned, so it stays Null, and AsInteger reads it as 0.
        QCOMPARE(ds.FieldByName("i")->AsInteger(), 0);
    }

    // Checks that a calculated field is filled through OnCalcFields for the current record,
    // refuses direct assignment, and can be used as a sort key.
    void calculatedFields()
    {
        TRxMemoryData ds;
        ds.AddField("DateCreate", ftDateTime);
        // fkCalculated makes DC2 a field that only OnCalcFields fills; its TField pointer is kept
        // for the checks below.
        TField *dc2 = ds.AddField("DC2", ftDateTime, 0, fkCalculated);
        ds.OnCalcFields = [](TDataSet *d) { d->FieldByName("DC2")->SetValue(d->FieldByName("DateCreate")->Value()); };
        ds.Open();
        for (int day : {3, 1, 2}) {
            ds.Append();
            ds.FieldByName("DateCreate")->SetValue(QDateTime(QDate(2026, 1, day), QTime(9, 0)));
            // Assigning DC2 while appending throws; only OnCalcFields may write it.
            QVERIFY_THROWS_EXCEPTION(EDatabaseError, dc2->SetValue(QDateTime()));
            ds.Post();
        }
        // After the last append the current record is the one created on day 2, and its DC2 copies
        // its DateCreate.
        QCOMPARE(dc2->AsDateTime(), QDateTime(QDate(2026, 1, 2), QTime(9, 0)));
        ds.SetIndexFieldNames("DC2");
        // Sorting by DC2 puts the day-1 record first, shown as day.month.year with seconds.
        QCOMPARE(viewColumn(ds, "DC2").first(), QString("01.01.2026 09:00:00"));
    }

    // Checks TParams: names match regardless of case, a missing name gives null from FindParam and
    // an exception from ParamByName, values are converted to the declared type, SentValues leaves
    // out the result parameter, ClearValues nulls every value, and a repeated name returns the
    // existing parameter.
    void paramsByNameAndResult()
    {
        TParams p;
        p.CreateParam(ftInteger, "@RETURN_VALUE", ptResult);
        p.CreateParam(ftInteger, "@ID_User", ptInput);
        p.CreateParam(ftBoolean, "@isInt", ptInput);
        p.CreateParam(ftUnknown, "@ExtSQL", ptInput);
        QCOMPARE(p.ParamByName("@id_user"), p.FindParam("@ID_USER"));
        QVERIFY(!p.FindParam("@nope"));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, p.ParamByName("@nope"));
        p.ParamByName("@id_User")->SetValue("42");
        // "42" is converted for the ftInteger parameter and reads back as the int 42; "abc" cannot
        // be converted and throws.
        QCOMPARE(p.ParamByName("@ID_User")->Value(), QVariant(42));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, p.ParamByName("@id_user")->SetValue("abc"));
        p.ParamByName("@isint")->SetAsBoolean(true);
        p.ParamByName("@ExtSQL")->SetValue("AND x");
        p.ParamByName("@RETURN_VALUE")->SetValue(5);
        // SentValues lists the input parameters in creation order, under their declared spelling,
        // and leaves out @RETURN_VALUE.
        QCOMPARE(p.SentValues(), (QList<QPair<QString, QVariant>>{{"@ID_User", 42}, {"@isInt", true}, {"@ExtSQL", "AND x"}}));
        p.ClearValues();
        for (int i = 0; i < p.Count(); ++i)
            QVERIFY(p[i]->IsNull());
        // CreateParam with a name that already exists, in any case, returns that parameter instead
        // of adding one, so Count stays 4.
        QCOMPARE(p.CreateParam(ftString, "@id_user"), p.FindParam("@ID_User")); // one parameter
        QCOMPARE(p.Count(), 4);
    }

    // Opens a TClientDataSet through a fake server. Field definitions come from the answer, each
    // value is converted to its field's type, input parameters are sent, and a reopen reuses the
    // field objects.
    void openFromProvider()
    {
        FakeRemoteServer server;
        server.answer = [](wire::ProviderSink &s) {
            s.fields({{"id_NS", wire::FieldType::Integer, 0},
                      {"NSName", wire::FieldType::String, 255},
                      {"Summ", wire::FieldType::Decimal, 0},
                      {"Created", wire::FieldType::DateTime, 0},
                      {"Price", wire::FieldType::Float, 0}});
            s.beginRow();
            s.intValue(1);
            s.textValue("Альфа");
            s.decimalValue(Decimal::fromScaled(12345));
            s.dateTimeValue(wire::wallMsecs(QDate(2026, 12, 13), QTime(10, 5)));
            s.intValue(3); // an integer for a float field
            s.endRow();
            s.beginRow();
            s.intValue(2);
            s.textValue("");
            s.nullValue();
            s.nullValue();
            // A scaled 25000 read from the float field gives 2.5, so the scaled value carries four
            // decimal places, as 12345 does for Summ.
            s.decimalValue(Decimal::fromScaled(25000));
            s.endRow();
        };
        TClientDataSet ds;
        ds.SetRemoteServer(&server);
        ds.SetProviderName("dsNS");
        ds.Params().CreateParam(ftInteger, "@RETURN_VALUE", ptResult);
        ds.Params().CreateParam(ftInteger, "@id_User", ptInput)->SetValue(7);
        ds.Open();
        QCOMPARE(server.opens, 1); // a closed connection is opened first
        QCOMPARE(server.lastProvider, QString("dsNS"));
        // Only the input parameter is sent; @RETURN_VALUE stays behind.
        QCOMPARE(server.lastParams, (QList<QPair<QString, QVariant>>{{"@id_User", 7}}));
        QCOMPARE(ds.FieldCount(), 5);
        QCOMPARE(ds.FieldByName("nsname")->DataType(), ftString);
        QCOMPARE(ds.FieldByName("NSName")->Size(), 255);
        // A wire Decimal becomes an ftBCD field, and field names are found regardless of case.
        QCOMPARE(ds.FieldByName("summ")->DataType(), ftBCD);
        QCOMPARE(ds.RecordCount(), 2);
        QCOMPARE(ds.FieldByName("NSName")->AsString(), QString("Альфа"));
        QCOMPARE(ds.FieldByName("Summ")->AsDecimal(), Decimal::fromScaled(12345));
        QCOMPARE(ds.FieldByName("Created")->AsDateTime(), QDateTime(QDate(2026, 12, 13), QTime(10, 5)));
        QCOMPARE(ds.FieldByName("Price")->AsFloat(), 3.0);
        TField *kept = ds.FieldByName("NSName");
        ds.Next();
        QVERIFY(!ds.FieldByName("NSName")->IsNull());
        // The empty text of row 2 is not Null, while the nullValue sent for Summ is.
        QVERIFY(ds.FieldByName("Summ")->IsNull());
        QCOMPARE(ds.FieldByName("Price")->AsFloat(), 2.5);

        // A refresh is a close and an open; fields of the same name stay the same objects.
        ds.Close();
        ds.Open();
        QCOMPARE(server.reads, 2);
        QCOMPARE(ds.FieldByName("NSName"), kept);
    }

    // Checks that each failure during Open leaves the dataset inactive, without rows and without
    // AfterOpen having run. The failures are a server exception, a row of the wrong width, an
    // out-of-range value, and declared fields missing from the answer.
    void openFailuresLeaveTheDataSetClosed()
    {
        FakeRemoteServer server;
        TClientDataSet ds;
        ds.SetRemoteServer(&server);
        ds.SetProviderName("dsDDD");
        bool opened = false;
        ds.AfterOpen = [&](TDataSet *) { opened = true; };

        // The server fails half-way through its rows.
        server.answer = [](wire::ProviderSink &s) {
            s.fields({{"ColName", wire::FieldType::String, 50}});
            s.beginRow();
            s.textValue("Obj_Str1");
            s.endRow();
            // The exception comes after one full row was delivered, so that loaded row must be
            // discarded as well.
            throw EServerError("Соединение потеряно");
        };
        try {
            ds.Open();
            QFAIL("opened");
        } catch (const EServerError &e) {
            // The server's exception reaches the caller unchanged, message included.
            QCOMPARE(e.Message(), QString("Соединение потеряно"));
        }
        QVERIFY(!ds.Active());
        QVERIFY(!opened);
        QCOMPARE(ds.RecordCount(), 0);

        // A row of the wrong width.
        server.answer = [](wire::ProviderSink &s) {
            // Two fields are announced, but the row carries only one value.
            s.fields({{"a", wire::FieldType::Integer, 0}, {"b", wire::FieldType::Integer, 0}});
            s.beginRow();
            s.intValue(1);
            s.endRow();
        };
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.Open());
        QVERIFY(!ds.Active());

        // A value out of its field's range.
        server.answer = [](wire::ProviderSink &s) {
            s.fields({{"a", wire::FieldType::SmallInt, 0}});
            s.beginRow();
            // 100000 is past the smallint range, so the load fails.
            s.intValue(100000);
            s.endRow();
        };
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, ds.Open());
        QVERIFY(!ds.Active());

        // Fields defined in code must all be in the answer; others are not kept.
        server.answer = [](wire::ProviderSink &s) {
            s.fields({{"id_obj", wire::FieldType::Integer, 0}, {"ObjName", wire::FieldType::String, 255}});
            s.beginRow();
            s.intValue(5);
            s.textValue("x");
            s.endRow();
        };
        TClientDataSet typed;
        typed.SetRemoteServer(&server);
        typed.SetProviderName("dsObjGetList");
        typed.AddField("ID_OBJ", ftLargeint);
        // ID_OBJ matches id_obj regardless of case, but "Missing" has no column in the answer, so
        // Open fails with an error naming it.
        typed.AddField("Missing", ftString, 10);
        try {
            typed.Open();
            QFAIL("opened");
        } catch (const EDatabaseError &e) {
            QVERIFY(e.Message().contains("Missing"));
        }
        QVERIFY(!typed.Active());
        typed.Close();
        typed.ClearFields();
        typed.AddField("ID_OBJ", ftLargeint);
        // The calculated field needs no column in the answer; ObjName was not declared and is
        // dropped, which leaves two fields.
        typed.AddField("Extra", ftInteger, 0, fkCalculated);
        typed.Open();
        QCOMPARE(typed.FieldCount(), 2);
        // The wire integer takes the declared ftLargeint type and reads back as qint64.
        QCOMPARE(typed.FieldByName("id_obj")->Value(), QVariant(qint64(5)));
        QVERIFY(typed.FieldByName("Extra")->IsNull());

        TClientDataSet noProvider;
        noProvider.AddField("a", ftInteger);
        // Without a provider Open throws, while CreateDataSet opens an empty table from the
        // declared fields.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, noProvider.Open());
        noProvider.CreateDataSet();
        QVERIFY(noProvider.Active() && noProvider.IsEmpty());
    }

    // The guard gives the controls back however its scope is left, nested ones included.
    void controlsDisabledScope()
    {
        TRxMemoryData ds;
        people(ds);
        // The spy counts how often viewReset is emitted.
        QSignalSpy resets(&ds, &TDataSet::viewReset);
        try {
            const TControlsDisabled outer(&ds);
            {
                const TControlsDisabled inner(&ds);
                ds.SetIndexFieldNames("name");
            }
            QVERIFY(ds.ControlsDisabled());
            QCOMPARE(resets.count(), 0);
            // The exception leaves both guards' scopes; their destructors must re-enable the
            // controls and emit a single reset for the order change made while disabled.
            throw std::runtime_error("a failing step");
        } catch (const std::runtime_error &) {
        }
        QVERIFY(!ds.ControlsDisabled());
        QCOMPARE(resets.count(), 1);
    }

    // DisableControls nests by count, and no signal is emitted while any level remains. On the
    // last EnableControls the pending changes collapse into one viewReset and one currentChanged,
    // with no per-row signals.
    void disableControlsSignalsOnce()
    {
        TRxMemoryData ds;
        people(ds);
        QSignalSpy resets(&ds, &TDataSet::viewReset);
        QSignalSpy inserted(&ds, &TDataSet::rowsInserted);
        QSignalSpy changed(&ds, &TDataSet::rowChanged);
        QSignalSpy current(&ds, &TDataSet::currentChanged);
        ds.DisableControls();
        ds.DisableControls();
        ds.SetIndexFieldNames("name");
        ds.Append();
        ds.FieldByName("id")->SetAsInteger(50);
        ds.Post();
        ds.First();
        ds.Edit();
        ds.FieldByName("grp")->SetAsInteger(3);
        ds.Post();
        ds.EnableControls();
        // One EnableControls out of two leaves the controls disabled.
        QVERIFY(ds.ControlsDisabled());
        QCOMPARE(resets.count() + inserted.count() + changed.count() + current.count(), 0);
        ds.EnableControls();
        QCOMPARE(resets.count(), 1);
        QCOMPARE(current.count(), 1);
        QCOMPARE(inserted.count() + changed.count(), 0);

        // Only the cursor moved: no reset.
        ds.DisableControls();
        ds.Last();
        ds.First();
        ds.EnableControls();
        QCOMPARE(resets.count(), 1);
        // Cursor moves alone give only a currentChanged when the controls are re-enabled.
        QCOMPARE(current.count(), 2);

        ds.Edit();
        ds.FieldByName("grp")->SetAsInteger(4);
        ds.Post();
        // With controls enabled, an edit is signalled per row through rowChanged.
        QVERIFY(changed.count() >= 1);
    }

    // A loaded text seen a few rows before shares the bytes stored for it; every cell still
    // reads back its own value, and an edit changes only its own cell.
    void repeatedTextsAreStoredOnce()
    {
        // Three long names of 40 Ю, two UTF-8 bytes each, plus a digit: 81 bytes apiece. They
        // differ only in the last character, so a comparison must reach the end.
        const QString names[] = {QString(40, u'Ю') + "1", QString(40, u'Ю') + "2", QString(40, u'Ю') + "3"};
        const QByteArray longText(300, 'x'); // past the length the loader looks up
        // Row r holds Null if r is divisible by 7, an empty text if by 11, the 300-byte text if by
        // 13, a one-off text if by 17, and otherwise names[r % 3]; the tests are applied in that
        // order.
        auto expected = [&](int r) -> QVariant {
            if (r % 7 == 0)
                return QVariant();
            if (r % 11 == 0)
                return QString("");
            if (r % 13 == 0)
                return QString::fromLatin1(longText);
            if (r % 17 == 0)
                return QString("уникальное %1").arg(r);
            return names[r % 3];
        };
        const int rows = 3000;
        dsimpl::Column c(ftString);
        for (int r = 0; r < rows; ++r) {
            const QVariant v = expected(r);
            if (v.isValid())
                c.pushText(v.toString().toUtf8());
            else
                c.pushNull();
        }
        // squeeze runs between loading and reading, and every row must still read back its own
        // value afterwards.
        c.squeeze();
        for (int r = 0; r < rows; ++r)
            QCOMPARE(c.get(r), expected(r));
        // The three names once each, not once a row (81 bytes each, 2,000 of their rows).
        QVERIFY2(c.bytes() < size_t(rows) * 40, qPrintable(QString::number(c.bytes())));

        c.set(1, QString("другое")); // shares its bytes with rows 4, 10, ...
        // Row 2 becomes Null without affecting rows 5, 8 and the others that shared names[2].
        c.set(2, QVariant());
        QCOMPARE(c.get(1), QVariant(QString("другое")));
        QCOMPARE(c.get(4), QVariant(names[1]));
        QVERIFY(!c.get(2).isValid());
        QCOMPARE(c.get(5), QVariant(names[2]));
        c.set(2, names[0]);
        c.pushText(names[2].toUtf8()); // after a load and its edits: still its own value
        QCOMPARE(c.get(2), QVariant(names[0]));
        // get(rows) reads the row just pushed, at index 3000; row 5, loaded with the same text, is
        // unchanged.
        QCOMPARE(c.get(rows), QVariant(names[2]));
        QCOMPARE(c.get(5), QVariant(names[2]));
    }

    // A text column grows without copying its texts or doubling its room: while loading it
    // holds at most one block beyond its texts, whatever the count; a text longer than a
    // block, the texts after it and edits after the fit all read back.
    void textColumnGrowsByBlocks()
    {
        // 999 rows of 1100 bytes (the row number padded with "a") plus one 900 KiB text at row
        // 700.
        dsimpl::Column c(ftMemo);
        const QByteArray big(900 * 1024, 'b');
        auto expected = [&](int r) {
            return r == 700 ? big : QByteArray::number(r).rightJustified(1100, 'a');
        };
        const int rows = 1000; // about 1.9 MiB: just past a doubling of one buffer
        size_t texts = 0;
        for (int r = 0; r < rows; ++r) {
            c.pushText(expected(r));
            texts += size_t(expected(r).size());
        }
        // Allowance for bookkeeping: 18 bytes per row, 18000 for 1000 rows, plus 64 KiB, 83536
        // bytes in all. Before squeeze another 256 KiB of slack is allowed; after it, none.
        const size_t index = size_t(rows) * 9 * 2 + 64 * 1024; // offsets, lengths, nulls, blocks
        QVERIFY2(c.bytes() <= texts + 256 * 1024 + index,
                 qPrintable(QStringLiteral("%1 for %2").arg(c.bytes()).arg(texts)));
        c.squeeze();
        QVERIFY2(c.bytes() <= texts + index, qPrintable(QStringLiteral("%1 for %2").arg(c.bytes()).arg(texts)));
        // Row 3 is edited and one more row is pushed after the fit, and every other row must still
        // read back as loaded.
        c.set(3, QString("после"));
        c.pushText("последний");
        for (int r = 0; r < rows; ++r)
            if (r != 3)
                QCOMPARE(c.text(r).toByteArray(), expected(r));
        QCOMPARE(c.get(3), QVariant(QString("после")));
        QCOMPARE(c.get(rows), QVariant(QString("последний")));
    }

    // The same through a provider: a sort, a filter and an edit on shared texts.
    void sharedTextsSortFilterAndEdit()
    {
        // The 300 rows cycle through Гамма, Альфа and Бета, so each name covers 100 rows.
        FakeRemoteServer server;
        const QStringList names{"Гамма", "Альфа", "Бета"};
        server.answer = [&](wire::ProviderSink &s) {
            s.fields({{"id", wire::FieldType::Integer, 0}, {"Name", wire::FieldType::String, 255}});
            for (int r = 0; r < 300; ++r) {
                s.beginRow();
                s.intValue(r);
                s.textValue(names[r % 3].toUtf8());
                s.endRow();
            }
        };
        TClientDataSet ds;
        ds.SetRemoteServer(&server);
        ds.SetProviderName("dsNames");
        ds.Open();
        ds.SetIndexFieldNames("Name;id");
        ds.First();
        QCOMPARE(ds.FieldByName("Name")->AsString(), QString("Альфа"));
        // Sorting by Name then id puts Альфа first and, among its ids 1, 4, 7, …, id 1.
        QCOMPARE(ds.FieldByName("id")->AsInteger(), 1);
        ds.Edit();
        ds.FieldByName("Name")->SetAsString("Дельта");
        ds.Post();
        ds.SetFilter("Name = 'Альфа'");
        ds.SetFiltered(true);
        // Only id 1's name changed, so 99 Альфа rows remain; id 1 is filtered out and the first
        // remaining row, id 4, becomes current.
        QCOMPARE(ds.RecordCount(), 99);
        QCOMPARE(ds.FieldByName("id")->AsInteger(), 4);
        ds.SetFilter("Name = 'Дельта'");
        QCOMPARE(ds.RecordCount(), 1);
        QCOMPARE(ds.FieldByName("id")->AsInteger(), 1);
        // OldValue still shows the loaded text that id 1 shared with the other Альфа rows.
        QCOMPARE(ds.FieldByName("Name")->OldValue(), QVariant(QString("Альфа")));
    }

    // A loaded column keeps no loading aids, and closing gives back what the columns held,
    // texts included: a list closed and read again must not keep its old texts beside the new.
    void columnsKeepNoSpareMemory()
    {
        // A single squeezed text keeps its column under 1 KiB.
        dsimpl::Column one(ftString);
        one.pushText("Альфа");
        one.squeeze();
        QVERIFY2(one.bytes() < 1024, qPrintable(QString::number(one.bytes())));
        QCOMPARE(one.get(0), QVariant(QString("Альфа")));
        for (const TFieldType t : {ftString, ftBlob, ftInteger, ftFloat, ftBoolean}) {
            dsimpl::Column c(t);
            for (int r = 0; r < 1000; ++r)
                c.push(dsimpl::kindOf(t) == dsimpl::Kind::Text ? QVariant(QString(40, u'Ж') + QString::number(r))
                                                                : QVariant(r % 2));
            // For each type, clear brings the column down to 0 bytes and 0 rows, and the column
            // still accepts rows afterwards.
            c.clear();
            QCOMPARE(c.bytes(), size_t(0));
            QCOMPARE(c.rows(), 0);
            c.push(QVariant(1)); // still usable after
            QCOMPARE(c.rows(), 1);
        }
#if defined(__GLIBC__)
        // Available only with glibc: uordblks counts bytes in use in the main heap and hblkhd
        // bytes in mmap'd blocks, so their sum follows live allocations, large texts included.
        auto heapInUse = [] {
            const struct mallinfo2 m = mallinfo2();
            return qint64(m.uordblks + m.hblkhd);
        };
        FakeRemoteServer server;
        server.answer = [](wire::ProviderSink &s) {
            s.fields({{"id", wire::FieldType::Integer, 0}, {"Note", wire::FieldType::Memo, 0}});
            const QByteArray filler(1000, 'x'); // longer than the loader compares
            for (int r = 0; r < 4000; ++r) {
                s.beginRow();
                s.intValue(r);
                s.textValue(QByteArray::number(r) + filler);
                s.endRow();
            }
        };
        TClientDataSet ds;
        ds.SetRemoteServer(&server);
        ds.SetProviderName("dsNotes");
        const qint64 before = heapInUse();
        ds.Open();
        // 4000 notes of just over 1000 bytes must raise heap use by more than 4,000,000 bytes,
        // which shows the texts were actually loaded.
        QVERIFY(heapInUse() - before > 4000 * 1000);
        ds.Close();
        const qint64 left = heapInUse() - before;
        // After Close, less than 256 KiB of that growth may remain.
        QVERIFY2(left < 256 * 1024, qPrintable(QString::number(left)));
#endif
    }

    // Checks that EmptyTable keeps the dataset open with no rows, that Edit on an empty table
    // starts an insert, that a closed dataset refuses navigation and reads its fields as Null,
    // that a reopen finds no rows, and that fields cannot be added while open.
    void emptyTableAndClose()
    {
        TRxMemoryData md;
        people(md);
        md.EmptyTable();
        QVERIFY(md.Active() && md.IsEmpty());
        QCOMPARE(md.RecNo(), -1);
        // Delete throws when there is no current record.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, md.Delete());
        md.Edit(); // on an empty dataset: an insert
        QCOMPARE(md.State(), dsInsert);
        md.Cancel();
        md.Close();
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, md.First());
        QVERIFY(md.FieldByName("id")->IsNull());
        md.Open();
        QVERIFY(md.IsEmpty()); // closing discards the rows
        // AddField is refused while the dataset is active.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, md.AddField("late", ftInteger));
    }
};

// QTEST_GUILESS_MAIN supplies main with a QCoreApplication, so the tests need no GUI; the moc
// include that follows compiles the Q_OBJECT class defined in this .cpp.
QTEST_GUILESS_MAIN(TstDataSet)
#include "tst_dataset.moc"
