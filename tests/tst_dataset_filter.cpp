// The filter parser under load: nesting beyond the limit is refused before it can
// exhaust the stack, long AND/OR chains are built with work proportional to their
// length and evaluated without deep recursion, and Null in LIKE and comparisons.

#include "dataset_fixture.h"

#include "dataset/FilterExpr.h"

#include "base/Exception.h"

#include <QTest>
#include <QThread>

#include <cmath>
#include <iterator>
#include <memory>
#include <random>

using dsimpl::FilterProgram;

class TstDataSetFilter : public QObject
{
    Q_OBJECT

private:
    static constexpr int Limit = FilterProgram::MaxNesting;

    // id 1..n, name "Имя <id>" (row 4 Null, row 5 empty), grp id % 3.
    static void numbered(TDataSet &ds, int n)
    {
        QList<QVariantList> rows;
        for (int i = 1; i <= n; ++i)
            rows << QVariantList{i, i == 4 ? QVariant() : QVariant(i == 5 ? QString("") : QString("Имя %1").arg(i)), i % 3};
        fillDataSet(ds, {{"id", ftInteger}, {"name", ftString}, {"grp", ftInteger}}, rows);
    }

    static std::unique_ptr<FilterProgram> compile(const QString &text)
    {
        static const QStringList names = {"id", "name", "grp", "sum", "dt"};
        static const std::vector<TFieldType> types = {ftInteger, ftString, ftInteger, ftFloat, ftDateTime};
        return FilterProgram::compile(
            text,
            [](QStringView n) {
                for (int i = 0; i < names.size(); ++i)
                    if (n.compare(names[i], Qt::CaseInsensitive) == 0)
                        return i;
                return -1;
            },
            types, false);
    }

    static QString ids(const TDataSet &ds) { return viewColumn(ds, "id").join(u' '); }

private slots:
    void nestingBeyondTheLimitIsRefused_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("position");
        const QString open = QString("(").repeated(5000), close = QString(")").repeated(5000);
        QTest::newRow("5,000 parentheses") << open + "id = 1" + close << Limit + 1;
        QTest::newRow("one level too many") << QString("(").repeated(Limit + 1) + "id = 1" + QString(")").repeated(Limit + 1)
                                            << Limit + 1;
        QTest::newRow("100,000 NOT") << QString("NOT ").repeated(100000) + "id = 1" << 4 * Limit + 1;
        QTest::newRow("NOT and parentheses") << QString("NOT (").repeated(3000) + "id = 1" + QString(")").repeated(3000)
                                             << 5 * (Limit / 2) + 1;
        QTest::newRow("UPPER in UPPER") << QString("UPPER(").repeated(3000) + "name" + QString(")").repeated(3000) + " = 'X'"
                                        << 6 * Limit + 1;
        // Unbalanced and never closed: refused at the same place, not at the end.
        QTest::newRow("only opening parentheses") << QString("(").repeated(100000) << Limit + 1;
    }

    void nestingBeyondTheLimitIsRefused()
    {
        QFETCH(QString, filter);
        QFETCH(int, position);
        TRxMemoryData ds;
        numbered(ds, 10);
        ds.SetFilter("grp = 1");
        ds.SetFiltered(true);
        QVERIFY(ds.Locate("id", 7));
        try {
            ds.SetFilter(filter);
            QFAIL("the filter was accepted");
        } catch (const EDatabaseError &e) {
            QVERIFY2(e.Message().startsWith(QStringLiteral("Filter expression error at position %1: ").arg(position)),
                     qPrintable(e.Message()));
        }
        QCOMPARE(ds.Filter(), QString("grp = 1"));
        QCOMPARE(ids(ds), QString("1 4 7 10"));
        QCOMPARE(ds.FieldByName("id")->AsInteger(), 7);
    }

    // The deepest texts accepted still evaluate right, and their trees stay shallow
    // enough for every recursive walk (parsing, evaluation, destruction).
    void nestingUpToTheLimit_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("expected");
        const QString open = QString("(").repeated(Limit), close = QString(")").repeated(Limit);
        QTest::newRow("parentheses") << open + "id = 3" + close << "3";
        QTest::newRow("NOT, even") << QString("NOT ").repeated(Limit) + "id = 3" << "3";
        QTest::newRow("NOT, odd") << QString("NOT ").repeated(Limit - 1) + "id > 3" << "1 2 3";
        QTest::newRow("UPPER") << QString("UPPER(").repeated(Limit) + "name" + close + " = 'ИМЯ 3'" << "3";
        QTest::newRow("NOT and parentheses") << QString("NOT (").repeated(Limit / 2) + "id = 3" + QString(")").repeated(Limit / 2)
                                             << "3";
        // OR above AND at every level: the deepest tree for its nesting.
        QString alternating = "id = 9";
        for (int i = 1; i < Limit; ++i)
            alternating = QString("id = %1 OR grp = 0 AND (%2)").arg(QString::number(i % 2 ? 2 : 4), alternating);
        QTest::newRow("OR and AND alternating") << alternating << "2 9";
    }

    void nestingUpToTheLimit()
    {
        QFETCH(QString, filter);
        QFETCH(QString, expected);
        // Parsing, evaluating and freeing the deepest texts fit in 1 MiB of stack, an
        // eighth of what a thread usually gets.
        QString kept;
        int depth = 0;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            TRxMemoryData ds;
            numbered(ds, 10);
            ds.SetFilter(filter);
            ds.SetFiltered(true);
            kept = ids(ds);
            depth = compile(filter)->depth();
        }));
        thread->setStackSize(1024 * 1024);
        thread->start();
        QVERIFY(thread->wait(60000));
        QCOMPARE(kept, expected);
        // Each level adds at most an OR and an AND to the tree.
        QVERIFY2(depth <= 2 * Limit + 4, qPrintable(QString::number(depth)));
    }

    // The work of building the tree (tokens read, nodes made or visited) per element of
    // a chain stays the same from 1,000 to 30,000 elements, and the tree stays flat.
    void longChainsGrowLinearly_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<QString>("join");
        QTest::addColumn<QString>("frame");
        // The grid's "in" lists: texts, amounts as ranges, multi-value columns as like pieces.
        QTest::newRow("in, texts") << "[name] = 'Имя %1'" << " OR " << " (%1)";
        QTest::newRow("in, numbers") << "(sum>=%1,995 AND sum<=%1,005)" << " OR " << " (%1)";
        QTest::newRow("in, like pieces")
            << "(name LIKE '%%1%' OR name='%1' OR UPPER(name) LIKE '%%1%' OR UPPER(name)='%1')" << " OR " << " (%1)";
        QTest::newRow("not in") << "[name] = '%1'" << " OR " << " NOT (%1) ";
        QTest::newRow("AND chain") << "id <> %1" << " AND " << "%1";
        QTest::newRow("bare OR chain") << "id = %1" << " OR " << "%1";
    }

    void longChainsGrowLinearly()
    {
        QFETCH(QString, piece);
        QFETCH(QString, join);
        QFETCH(QString, frame);
        auto chain = [&](int n) {
            QStringList pieces;
            for (int i = 0; i < n; ++i)
                pieces << piece.arg(i);
            return frame.arg(pieces.join(join));
        };
        const auto small = compile(chain(1000)), large = compile(chain(30000));
        const double perSmall = double(small->work()) / 1000, perLarge = double(large->work()) / 30000;
        QVERIFY2(perLarge <= perSmall * 1.1, qPrintable(QString("work per element: %1 at 1,000, %2 at 30,000")
                                                             .arg(perSmall).arg(perLarge)));
        QVERIFY2(large->depth() <= 5, qPrintable(QString::number(large->depth())));
    }

    // Flattened chains, and an "in" list looked up as a whole, keep their meaning.
    void longChainsMatchAsWritten()
    {
        TRxMemoryData ds;
        numbered(ds, 3000);
        QStringList pieces, lower, expected, expectedCi, expectedAnd;
        for (int i = 1; i <= 3000; ++i) {
            if (i % 3 == 0) {
                pieces << QString("[name] = 'Имя %1'").arg(i);
                lower << QString("[name] = 'имя %1'").arg(i);
                expectedCi << QString::number(i);
            }
            if (i % 3 == 0 || i == 5 || i == 7)
                expected << QString::number(i);
            if (i % 2 && i != 5)
                expectedAnd << QString::number(i);
        }
        pieces << "[name] = 'нет такого'" << "[name] = ''" << "id = 7";
        const QString in = " (" + pieces.join(" OR ") + ")";
        ds.SetFilter(in);
        ds.SetFiltered(true);
        QCOMPARE(ids(ds), expected.join(u' '));
        // NOT of the list keeps the rest, the Null name included.
        ds.SetFilter(" NOT" + in + " AND id < 10");
        QCOMPARE(ids(ds), QString("1 2 4 8"));
        // The list in lower case: nothing without foCaseInsensitive, its values with it.
        ds.SetFilter(" (" + lower.join(" OR ") + ")");
        QCOMPARE(ids(ds), QString());
        ds.SetFilterOptions(foCaseInsensitive);
        QCOMPARE(ids(ds), expectedCi.join(u' '));
        ds.SetFilterOptions(TFilterOptions());
        // A long AND chain.
        QStringList ands{"name IS NOT NULL", "name <> ''"};
        for (int i = 2; i <= 3000; i += 2)
            ands << QString("id <> %1").arg(i);
        ds.SetFilter(ands.join(" AND "));
        QCOMPARE(ids(ds), expectedAnd.join(u' '));
    }

    // An OR of many equalities or ranges over one column is looked up as a whole; it must
    // agree with the same terms tested one by one, written NOT (NOT a AND NOT b ...).
    // Values sit on the bounds, around the limits of exact scaling, and at NaN and -0.
    void orListsAgreeWithTheirTerms()
    {
        const QDateTime d0(QDate(2026, 12, 13), QTime(0, 0)), d1(QDate(2026, 12, 13), QTime(10, 5, 30)),
            d2(QDate(2026, 12, 13), QTime(23, 59, 59)), d3(QDate(2026, 12, 14), QTime(0, 0));
        const QVariantList ints = {-3, 0, 1, 2, 3, 10, 100, QVariant()};
        const QVariantList bigs = {qint64(0), qint64(2), qint64(922337203685477), qint64(922337203685478),
                                   qint64(1000000000000000), qint64(-1000000000000000), QVariant()};
        const QVariantList amounts = {"0", "0.0001", "1.995", "2", "2.005", "-10.5", "100.005", "0.1", QVariant()};
        const QVariantList floats = {0.0, -0.0, 0.1, 1.995, 2.0, 2.005, 1e6, std::nan(""), qInf(), 922337203685478.0,
                                     QVariant()};
        const QVariantList dates = {d0, d1, d2, d3, QVariant()};
        const QVariantList names = {"a", "b", "Имя", "", QVariant()};
        std::mt19937 rng(20261213);
        auto pick = [&](const auto &list) { return list[size_t(rng() % list.size())]; };
        QList<QVariantList> rows;
        for (int i = 1; i <= 300; ++i)
            rows << QVariantList{i, pick(ints), pick(bigs), pick(amounts), pick(floats), pick(dates), pick(names)};
        TRxMemoryData ds;
        fillDataSet(ds, {{"id", ftInteger}, {"i", ftInteger}, {"big", ftLargeint}, {"amt", ftBCD}, {"f", ftFloat},
                         {"dt", ftDateTime}, {"name", ftString}},
                    rows);
        ds.SetFiltered(true);

        const QStringList numbers = {"-3",     "0",         "2",       "1,995",           "2,005",
                                     "0,1",    "0,12345",   "1e3",     "100,005",         "922337203685477",
                                     "922337203685478",     "1000000000000000",           "-1000000000000000",
                                     "99999999999999999999", "-0"};
        const QStringList tiny = {"0", "2", "3"};
        const QStringList moments = {"'13.12.2026'", "'13.12.2026 10:05:30'", "'2026-12-14'", "'13.12.2026 23:59:59'"};
        const QStringList forms = {"(%1>=%2 AND %1<=%3)", "(%1>%2 AND %1<%3)", "(%2<=%1 AND %1<%3)",
                                   "(%1<=%3 AND %1>=%2)", "%1 = %2",           "(%1>=%2 AND %1<%3)",
                                   "%2 = %1",             "(%1>=%2 AND %1>=%3)"};
        const QStringList fields = {"i", "big", "amt", "f", "dt", "name"};
        // Ranges that share a lower bound, one of them empty: only the order of included
        // bounds before excluded ones keeps the search right at 2.
        const QList<QStringList> fixed = {{"(i>=0 AND i<=1)", "(i>2 AND i<=9)", "(i>=2 AND i<2)", "(i>=5 AND i<=5)"},
                                          {"(i>=0 AND i<=1)", "(i>=2 AND i<2)", "(i>2 AND i<=9)", "(i>=5 AND i<=5)"}};
        auto check = [&](const QStringList &pieces) {
            QStringList negated;
            for (const QString &p : pieces)
                negated << "NOT (" + p + ")";
            ds.SetFilter(" (" + pieces.join(" OR ") + ")");
            const QString together = ids(ds);
            ds.SetFilter("NOT (" + negated.join(" AND ") + ")");
            return together == ids(ds);
        };
        for (const QStringList &pieces : fixed)
            QVERIFY2(check(pieces), qPrintable(ds.Filter()));
        for (int round = 0; round < 300; ++round) {
            const QString field = pick(fields);
            QStringList pieces;
            const int n = 4 + int(rng() % 30);
            for (int k = 0; k < n; ++k) {
                if (rng() % 8 == 0) { // now and then a term of another kind
                    pieces << QString("id = %1").arg(rng() % 300);
                    continue;
                }
                if (field == "name") {
                    pieces << QString("[name] = '%1'").arg(pick(names).toString());
                    continue;
                }
                // Half the lists draw from few bounds, so that ranges share them.
                const QStringList &pool = field == "dt" ? moments : round % 2 ? tiny : numbers;
                QString piece = pick(forms);
                pieces << piece.replace("%1", field).replace("%2", pick(pool)).replace("%3", pick(pool));
            }
            QVERIFY2(check(pieces), qPrintable(ds.Filter()));
        }
    }

    // An OR drops the terms that imply another of its terms (the grid's like piece keeps
    // only `UPPER(x) LIKE '%P%'`), and stored Cyrillic is upper-cased on its UTF-8. Each
    // OR must keep the rows its terms keep one by one (written NOT (NOT a AND NOT b ...),
    // which drops nothing), in both case modes, over Nulls, mixed case, Ё, letters beyond
    // the quick upper case, ß (whose upper case is two letters) and a surrogate pair.
    void impliedTermsAgreeWithTheirTerms_data()
    {
        QTest::addColumn<QStringList>("pieces");
        const QString grid = "name LIKE '%АБ%'|name='АБ'|UPPER(name) LIKE '%АБ%'|UPPER(name)='АБ'";
        QTest::newRow("the grid's like piece") << grid.split(u'|');
        QTest::newRow("lower-case pattern") << QStringList{"name LIKE '%аб%'", "UPPER(name) LIKE '%аб%'", "name = 'аб'"};
        QTest::newRow("prefix, suffix, exact") << QStringList{"name LIKE 'аб%'", "name LIKE '%аб'", "name LIKE 'АБ'",
                                                              "UPPER(name) LIKE '%АБ%'"};
        QTest::newRow("Ё") << QStringList{"UPPER(name) = 'ЁЖ'", "UPPER(name) LIKE '%Ё%'", "name LIKE '%ё%'"};
        QTest::newRow("a chain of targets") << QStringList{"name LIKE '%абв%'", "UPPER(name) LIKE '%АБ%'",
                                                           "UPPER(name) LIKE '%Б%'", "name LIKE '%Б%'"};
        QTest::newRow("the same target twice") << QStringList{"UPPER(name) LIKE '%АБ%'", "UPPER(name) LIKE '%АБ%'",
                                                              "name = 'аб'"};
        QTest::newRow("another column") << QStringList{"UPPER(other) LIKE '%АБ%'", "name LIKE '%АБ%'", "other = 'АБ'"};
        QTest::newRow("NOT LIKE") << QStringList{"name NOT LIKE '%АБ%'", "UPPER(name) LIKE '%АБ%'"};
        QTest::newRow("ß") << QStringList{"name = 'ß'", "UPPER(name) LIKE '%SS%'", "name LIKE '%ß%'",
                                          "UPPER(name) LIKE '%ß%'"};
        QTest::newRow("surrogate pair") << QStringList{"name LIKE '%😀%'", "UPPER(name) LIKE '%😀%'", "name LIKE '%😀а%'",
                                                       "UPPER(name) LIKE '%😀А%'"};
        QTest::newRow("beyond the quick upper case") << QStringList{"name LIKE '%ѣ%'", "UPPER(name) LIKE '%Ѣ%'",
                                                                    "name LIKE '%é%'", "UPPER(name) LIKE '%É%'"};
        QTest::newRow("empty pattern") << QStringList{"name = ''", "UPPER(name) LIKE '%%'", "name LIKE '%а%'"};
    }

    void impliedTermsAgreeWithTheirTerms()
    {
        QFETCH(QStringList, pieces);
        const QStringList names = {"Абв",  "xАБy",   "аБ",      "АБ",     "аб",   "ЁЖ",  "ёжик", "Іаб",
                                   "ѣаб",  "Éabé",   "ß",       "straße", "😀аб", "Ѐб",  "",     "абв ГАБ"};
        QList<QVariantList> rows;
        for (int i = 0; i < names.size() * 2; ++i) {
            const QVariant name = i == 7 ? QVariant() : QVariant(names[i % names.size()]);
            const QVariant other = i % 3 ? QVariant(names[(i * 5) % names.size()]) : QVariant();
            rows << QVariantList{i + 1, name, other, 50.0 + 10 * i};
        }
        TRxMemoryData ds;
        fillDataSet(ds, {{"id", ftInteger}, {"name", ftString}, {"other", ftString}, {"sum", ftFloat}}, rows);
        ds.SetFiltered(true);
        QStringList negated;
        for (const QString &p : pieces)
            negated << "NOT (" + p + ")";
        for (bool ci : {false, true}) {
            ds.SetFilterOptions(ci ? TFilterOptions(foCaseInsensitive) : TFilterOptions());
            for (const QString &tail : {QString(), QString(" AND [sum] > 100")}) {
                ds.SetFilter("(" + pieces.join(" OR ") + ")" + tail);
                const QString together = ids(ds);
                ds.SetFilter("NOT (" + negated.join(" AND ") + ")" + tail);
                QVERIFY2(together == ids(ds), qPrintable(ds.Filter() + (ci ? " (ci): " : ": ") + together
                                                         + " instead of " + ids(ds)));
            }
        }
        // The deciding test alone against QString's own upper case.
        ds.SetFilterOptions(TFilterOptions());
        ds.SetFilter("UPPER(name) LIKE '%АБ%'");
        QStringList expected;
        for (const QVariantList &r : rows)
            if (!r[1].isNull() && r[1].toString().toUpper().contains(u"АБ"))
                expected << r[0].toString();
        QCOMPARE(ids(ds), expected.join(u' '));
    }

    // The grid's four-way like piece is evaluated as its one deciding test.
    void gridLikePieceIsOneTest()
    {
        const auto grid = compile("(name LIKE '%АБ%' OR name='АБ' OR UPPER(name) LIKE '%АБ%' OR UPPER(name)='АБ')"
                                  " AND [sum] > 100");
        const auto alone = compile("UPPER(name) LIKE '%АБ%' AND [sum] > 100");
        QCOMPARE(grid->depth(), alone->depth());
    }

    // Two-valued logic: a comparison or LIKE with Null on either side is false,
    // whichever its operator; NOT of it is true.
    // A record filter that now keeps less asks only about the records in the view, which keep
    // their index order and come out as a full pass over every record would give them.
    void refilterWithinAsksOnlyTheView()
    {
        TRxMemoryData ds;
        numbered(ds, 40);
        ds.SetIndexFieldNames("grp;id");
        int least = 0, asked = 0;
        ds.OnFilterRecord = [&](TDataSet *d, bool &accept) {
            ++asked;
            accept = d->FieldByName("id")->AsInteger() >= least;
        };
        ds.SetFilter("grp <> 1");
        ds.SetFiltered(true);
        least = 20;
        ds.Refilter();
        const QString kept = ids(ds);
        QCOMPARE(kept, QString("21 24 27 30 33 36 39 20 23 26 29 32 35 38"));
        least = 30;
        asked = 0;
        ds.RefilterWithin();
        QCOMPARE(asked, 14); // the view only, every one of them
        const QString narrowed = ids(ds);
        ds.Refilter();
        QCOMPARE(narrowed, ids(ds));
        QCOMPARE(narrowed, QString("30 33 36 39 32 35 38"));
        // Without Filtered it is a plain Refilter: no filter applies.
        ds.SetFiltered(false);
        ds.RefilterWithin();
        QCOMPARE(ds.RecordCount(), 40);
    }

    // A pass run a few records at a time keeps exactly the records, in the order, of a full
    // pass, narrowing from the view or searching everything, sorted or not; the view stays as
    // it was until the pass is applied, and the current record stays current when kept.
    void filterPassInSlices_data()
    {
        QTest::addColumn<QString>("index");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("slice");
        QTest::newRow("narrowing, default order") << "" << QStringList{"1", "12", "123", "1234"} << 7;
        QTest::newRow("narrowing, sorted") << "grp;id" << QStringList{"Имя", "Имя 2", "Имя 29"} << 5;
        QTest::newRow("anew, sorted") << "name" << QStringList{"7", "8", "", "9"} << 64;
        QTest::newRow("wider, then narrower") << "grp" << QStringList{"33", "3", "", "0"} << 1;
        QTest::newRow("nothing kept, then back") << "" << QStringList{"x", "xy", "1"} << 100;
    }

    void filterPassInSlices()
    {
        QFETCH(QString, index);
        QFETCH(QStringList, texts);
        QFETCH(int, slice);
        const int n = 700;
        TRxMemoryData ds, reference;
        numbered(ds, n);
        numbered(reference, n);
        ds.SetIndexFieldNames(index);
        reference.SetIndexFieldNames(index);
        reference.SetFiltered(true);
        QString needle;
        ds.OnFilterRecord = [&](TDataSet *d, bool &accept) {
            accept = d->FieldByName("name")->AsString().contains(needle);
        };
        ds.SetFilter("grp <> 1");
        ds.SetFiltered(true);
        ds.Last();
        for (const QString &text : texts) {
            const bool narrower = text.contains(needle);
            needle = text;
            const QString before = ids(ds);
            const QString current = ds.FieldByName("id")->AsString();
            TDataSet::FilterPass pass(&ds, narrower ? TDataSet::FilterPass::Within : TDataSet::FilterPass::Whole);
            QCOMPARE(pass.scope(), narrower ? TDataSet::FilterPass::Within : TDataSet::FilterPass::Whole);
            const int tested = narrower ? ds.RecordCount() : n;
            int steps = 1;
            while (!pass.step(slice)) {
                ++steps;
                QCOMPARE(ids(ds), before);
                QVERIFY(!pass.apply());
            }
            QVERIFY2(steps >= tested / slice, qPrintable(QString::number(steps)));
            QCOMPARE(ids(ds), before);
            QVERIFY(pass.apply());
            QVERIFY(!pass.apply());
            // The same filter as a filter text, evaluated over every record at once.
            reference.SetFilter(needle.isEmpty() ? QString("grp <> 1")
                                                 : QString("grp <> 1 AND name LIKE '%%1%'").arg(needle));
            QVERIFY2(ids(ds) == ids(reference), qPrintable(text));
            if (ids(ds).split(u' ').contains(current))
                QCOMPARE(ds.FieldByName("id")->AsString(), current);
        }
        // The time bound alone cuts a pass as well.
        needle = "5";
        TDataSet::FilterPass timed(&ds, TDataSet::FilterPass::Whole);
        while (!timed.step(-1, 0)) {
        }
        QVERIFY(timed.apply());
        reference.SetFilter("grp <> 1 AND name LIKE '%5%'");
        QCOMPARE(ids(ds), ids(reference));
    }

    // A pass is never applied after the records, the view, the order or the filter changed
    // since it started, nor after its dataset is gone; the view stays the one shown.
    void filterPassGoesStale_data()
    {
        QTest::addColumn<int>("change");
        const char *const names[] = {"closed",         "re-read", "filter text",  "Refilter",       "record edited",
                                     "record deleted", "order",   "Filtered off", "dataset deleted"};
        for (int i = 0; i < int(std::size(names)); ++i)
            QTest::newRow(names[i]) << i;
    }

    void filterPassGoesStale()
    {
        QFETCH(int, change);
        auto ds = std::make_unique<TRxMemoryData>();
        numbered(*ds, 300);
        int least = 0;
        ds->OnFilterRecord = [&](TDataSet *d, bool &accept) { accept = d->FieldByName("id")->AsInteger() >= least; };
        ds->SetFiltered(true);
        least = 100;
        TDataSet::FilterPass pass(ds.get(), TDataSet::FilterPass::Whole);
        QVERIFY(!pass.step(50));
        QVERIFY(!pass.stale());
        switch (change) {
        case 0: ds->Close(); break;
        case 1:
            ds->Close();
            ds->Open();
            break;
        case 2: ds->SetFilter("grp = 0"); break;
        case 3: ds->Refilter(); break;
        case 4:
            ds->First();
            ds->Edit();
            ds->FieldByName("grp")->SetValue(7);
            ds->Post();
            break;
        case 5: ds->Delete(); break;
        case 6: ds->SetIndexFieldNames("grp"); break;
        case 7: ds->SetFiltered(false); break;
        case 8: ds.reset(); break;
        }
        const QString shown = ds ? ids(*ds) : QString();
        QVERIFY(pass.stale());
        QVERIFY(pass.step());
        QVERIFY(!pass.apply());
        if (ds)
            QCOMPARE(ids(*ds), shown);
    }

    void nullInLikeAndComparisons_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("expected");
        // Rows: 1 "Имя 1", 2 "Имя 2", 3 "Имя 3", 4 Null, 5 empty.
        QTest::newRow("LIKE NULL") << "name LIKE NULL" << "";
        QTest::newRow("NOT LIKE NULL") << "name NOT LIKE NULL" << "";
        QTest::newRow("UPPER LIKE NULL") << "UPPER(name) LIKE NULL" << "";
        QTest::newRow("NOT (LIKE NULL)") << "NOT (name LIKE NULL)" << "1 2 3 4 5";
        QTest::newRow("= NULL") << "name = NULL" << "";
        QTest::newRow("<> NULL") << "name <> NULL" << "";
        QTest::newRow("NOT (= NULL)") << "NOT (name = NULL)" << "1 2 3 4 5";
        QTest::newRow("Null field, LIKE") << "name LIKE '%'" << "1 2 3 5";
        QTest::newRow("Null field, NOT LIKE") << "name NOT LIKE '%1'" << "2 3 5";
        QTest::newRow("Null field, NOT LIKE, general pattern") << "name NOT LIKE '_%1'" << "2 3 5";
        QTest::newRow("Null field, NOT (LIKE)") << "NOT (name LIKE '%1')" << "2 3 4 5";
        QTest::newRow("Null field, <>") << "name <> 'Имя 1'" << "2 3 5";
        QTest::newRow("empty text, =") << "name = ''" << "5";
        QTest::newRow("IS NULL") << "name IS NULL" << "4";
    }

    void nullInLikeAndComparisons()
    {
        QFETCH(QString, filter);
        QFETCH(QString, expected);
        TRxMemoryData ds;
        numbered(ds, 5);
        ds.SetFiltered(true);
        for (bool ci : {false, true}) {
            ds.SetFilterOptions(ci ? TFilterOptions(foCaseInsensitive) : TFilterOptions());
            ds.SetFilter(filter);
            QVERIFY2(ids(ds) == expected, qPrintable(ids(ds) + (ci ? " (ci)" : "")));
        }
    }

    // A date-time as text (LIKE, or = with a text that does not read as a date) is
    // dd.mm.yyyy hh:nn:ss, the time left out at midnight, whatever the field's type and
    // display format.
    void dateTimesAsText_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("expected");
        QTest::newRow("date-time") << "dt LIKE '13.12.2026 10:05:30'" << "1";
        QTest::newRow("date-time at midnight") << "dt LIKE '14.12.2026'" << "2";
        QTest::newRow("no time at midnight") << "dt LIKE '% 00:00%'" << "";
        QTest::newRow("date field") << "d LIKE '13.12.2026'" << "1 2";
        QTest::newRow("time field") << "t LIKE '30.12.1899 10:05:30'" << "1";
        QTest::newRow("not the display format") << "dt LIKE '2026%'" << "";
        QTest::newRow("text that is no date") << "dt <> 'скоро'" << "1 2";
    }

    void dateTimesAsText()
    {
        QFETCH(QString, filter);
        QFETCH(QString, expected);
        const QDateTime d1(QDate(2026, 12, 13), QTime(10, 5, 30)), d2(QDate(2026, 12, 14), QTime(0, 0));
        TRxMemoryData ds;
        fillDataSet(ds, {{"id", ftInteger}, {"dt", ftDateTime}, {"d", ftDate}, {"t", ftTime}},
                    {{1, d1, d1, d1}, {2, d2, QDate(2026, 12, 13), QVariant()}, {3, QVariant(), QVariant(), QVariant()}});
        ds.FieldByName("dt")->SetDisplayFormat("yyyy-mm-dd hh:nn");
        ds.SetFilter(filter);
        ds.SetFiltered(true);
        QCOMPARE(ids(ds), expected);
    }
};

QTEST_GUILESS_MAIN(TstDataSetFilter)
#include "tst_dataset_filter.moc"
