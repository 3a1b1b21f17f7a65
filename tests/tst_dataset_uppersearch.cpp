// The filter's search of a fixed text in the upper case of a stored text, done on the stored
// bytes: it must answer as upper-casing the whole text would, for every character the text
// holds (letters that upper-case to Cyrillic ones from elsewhere, ß's two letters, characters
// beyond the basic plane, malformed bytes), and the filter row's conditions through it.

#include "dataset_fixture.h"

#include "dataset/UpperSearch.h"

#include <QTest>

#include <random>

using dsimpl::UpperSearch;

namespace {

bool reference(const QByteArray &text, const QString &fixed, UpperSearch::Shape shape)
{
    const QString up = QString::fromUtf8(text).toUpper();
    switch (shape) {
    case UpperSearch::Exact: return up == fixed;
    case UpperSearch::Prefix: return up.startsWith(fixed);
    case UpperSearch::Suffix: return up.endsWith(fixed);
    case UpperSearch::Contains: return up.contains(fixed);
    }
    return false;
}

const char *shapeName(UpperSearch::Shape s)
{
    static const char *names[] = {"exact", "prefix", "suffix", "contains"};
    return names[s];
}

} // namespace

class TstDataSetUpperSearch : public QObject
{
    Q_OBJECT

private slots:
    void agreesWithUpperCase_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("fixed");
        QTest::addColumn<int>("shape");
        QTest::addColumn<bool>("expected");
        const auto row = [](const char *name, const QByteArray &t, const char *f, UpperSearch::Shape s, bool e) {
            QTest::newRow(name) << t << QString::fromUtf8(f) << int(s) << e;
        };
        const QByteArray name = QByteArray("ООО «Ромашка» — Договор поставки №12");
        row("company name", name, "ДОГ", UpperSearch::Contains, true);
        row("lower case", "договор", "ДОГОВОР", UpperSearch::Contains, true);
        row("mixed case", "дОгОвОр", "ДОГОВОР", UpperSearch::Contains, true);
        row("not there", name, "ДОГА", UpperSearch::Contains, false);
        row("split by a blank", "до г", "ДОГ", UpperSearch::Contains, false);
        row("at the very end", "кот", "ОТ", UpperSearch::Contains, true);
        row("at the very start", "Дом", "Д", UpperSearch::Contains, true);
        row("text shorter than the fixed one", "до", "ДОГ", UpperSearch::Contains, false);
        row("empty text", "", "Д", UpperSearch::Contains, false);
        row("yo", "ёлка", "ЁЛКА", UpperSearch::Exact, true);
        row("exact with a blank more", "дог ", "ДОГ", UpperSearch::Exact, false);
        row("prefix", "Договор №1", "ДОГ", UpperSearch::Prefix, true);
        row("prefix not at the start", "Мой договор", "ДОГ", UpperSearch::Prefix, false);
        row("suffix", name, "№12", UpperSearch::Suffix, true);
        row("suffix on a longer tail", name, "№1", UpperSearch::Suffix, false);
        row("digits", "Счёт 4082 от 01.02", "408", UpperSearch::Contains, true);
        row("quotes and dash", name, "«РОМАШКА» — Д", UpperSearch::Contains, true);
        // U+1C81 upper-cases to Д: found as the whole upper case finds it.
        row("other letter to Д", "\xE1\xB2\x81ог", "ДОГ", UpperSearch::Contains, true);
        row("beyond the basic plane", "\xF0\x90\x90\xA8дог", "ДОГ", UpperSearch::Contains, true);
        row("fixed text in lower case", "дог", "дог", UpperSearch::Contains, false);
        row("lone lead byte before", "\xD0дог", "ДОГ", UpperSearch::Contains, true);
        row("lone continuation inside", "д\xBEог", "ДОГ", UpperSearch::Contains, false);
        row("cut sequence inside", "до\xE2\x82г", "ДОГ", UpperSearch::Contains, false);
        row("a continuation that is a letter's tail", "\xB4ог", "ДОГ", UpperSearch::Contains, false);
        row("truncated at the end", "дог\xD0", "ДОГ", UpperSearch::Suffix, false);
    }
    void agreesWithUpperCase()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, fixed);
        QFETCH(int, shape);
        QFETCH(bool, expected);
        const auto s = UpperSearch::make(fixed, UpperSearch::Shape(shape));
        QVERIFY(s);
        QCOMPARE(reference(text, fixed, UpperSearch::Shape(shape)), expected);
        QCOMPARE(s->matches(std::string_view(text.constData(), size_t(text.size()))), expected);
    }

    // Fixed texts whose letters also come out of a longer upper case keep the general way.
    void declinesWhatItCannotAnswer()
    {
        QVERIFY(!UpperSearch::make(u"", UpperSearch::Contains));
        QVERIFY(!UpperSearch::make(u"S", UpperSearch::Contains));   // ß gives SS
        QVERIFY(!UpperSearch::make(u"FIX", UpperSearch::Contains)); // ﬁ gives FI
        QVERIFY(!UpperSearch::make(u"A", UpperSearch::Contains));   // ẚ gives Aʾ
        QVERIFY(!UpperSearch::make(QString(QChar(0xD801)), UpperSearch::Contains));
        QVERIFY(UpperSearch::make(u"ДОГОВОР № 12 «А»", UpperSearch::Contains));
    }

    // The table of upper cases reads Qt's own: a character outside the blocks it reads is its
    // own upper case, and no character beyond the basic plane upper-cases into the plane.
    void upperCaseTableIsWhole()
    {
        for (char32_t cp = 1; cp < 0x10000; ++cp) {
            if ((cp >= 0xD800 && cp <= 0xDFFF) || UpperSearch::inCasedBlocks(cp))
                continue;
            const QString one = QString(QChar(char16_t(cp)));
            if (one.toUpper() != one)
                QFAIL(qPrintable(QStringLiteral("U+%1 upper-cases to %2 outside the blocks")
                                     .arg(uint(cp), 4, 16, QLatin1Char('0'))
                                     .arg(one.toUpper())));
        }
        for (char32_t cp = 0x10000; cp <= 0x10FFFF; ++cp)
            if (QChar::toUpper(cp) < 0x10000)
                QFAIL(qPrintable(QStringLiteral("U+%1 upper-cases into the basic plane").arg(uint(cp), 4, 16)));
    }

    // Random texts of the awkward characters against every shape and several fixed texts.
    void randomTextsAgree()
    {
        const QList<QByteArray> pieces = {
            "д", "Д", "о", "О", "г", "Г", "ог", "до", "\xE1\xB2\x81", "\xE1\xB2\x82", "ß", "«", "»", "—", "№",
            " ", "1", "2", "ё", "Ё", "c", "C", "b", "\xD0", "\xB3", "\xBE", "\xE2\x82", "\xF0\x90\x90\xA8", "т",
            "\xE1\xB2\x84", "Т"};
        const QStringList fixedTexts = {"ДОГ", "ОГ", "Д", "ДД", "Ё", "C", "«Д", "№ 1", "ОДО", "Т", "BC", "ГО"};
        std::mt19937 rng(20261214);
        int compared = 0, found = 0;
        for (const QString &fixed : fixedTexts) {
            for (int sh = 0; sh <= UpperSearch::Contains; ++sh) {
                const auto s = UpperSearch::make(fixed, UpperSearch::Shape(sh));
                QVERIFY2(s, qPrintable(fixed));
                for (int i = 0; i < 4000; ++i) {
                    QByteArray text;
                    const int len = int(rng() % 24);
                    for (int k = 0; k < len; ++k)
                        text += pieces[int(rng() % uint(pieces.size()))];
                    const bool want = reference(text, fixed, UpperSearch::Shape(sh));
                    const bool got = s->matches(std::string_view(text.constData(), size_t(text.size())));
                    if (got != want)
                        QFAIL(qPrintable(QStringLiteral("%1 \"%2\" in %3: %4 instead of %5")
                                             .arg(QLatin1String(shapeName(UpperSearch::Shape(sh))), fixed,
                                                  QLatin1String(text.toHex(' ')), got ? "true" : "false",
                                                  want ? "true" : "false")));
                    ++compared;
                    found += want;
                }
            }
        }
        QVERIFY(found > compared / 50); // the table finds enough to mean something
    }

    // The filter row's conditions on a dataset: UPPER(field) LIKE with each shape, negated,
    // and a Null, against the rows the whole upper case keeps.
    void filterConditionsAgree()
    {
        const QStringList names = {"ООО «Ромашка» — Договор №1", "ДОГОВОР", "договор", "\u1C81ог", "Дом",
                                   "до г", "Счёт 408", "", "ёлка", "АО «Дельта» — Акт"};
        QList<QVariantList> rows;
        for (int i = 0; i < names.size(); ++i)
            rows << QVariantList{i + 1, names[i]};
        rows << QVariantList{names.size() + 1, QVariant()};
        TRxMemoryData ds;
        fillDataSet(ds, {{"id", ftInteger}, {"name", ftString}}, rows);
        const struct
        {
            const char *filter;
            std::function<bool(const QString &)> keep;
        } cases[] = {
            {"UPPER(name) LIKE '%ДОГ%'", [](const QString &u) { return u.contains(u"ДОГ"); }},
            {"UPPER(name) LIKE 'ДО%'", [](const QString &u) { return u.startsWith(u"ДО"); }},
            {"UPPER(name) LIKE '%№1'", [](const QString &u) { return u.endsWith(u"№1"); }},
            {"UPPER(name) LIKE 'ДОГОВОР'", [](const QString &u) { return u == u"ДОГОВОР"; }},
            {"UPPER(name) NOT LIKE '%ДОГ%'", [](const QString &u) { return !u.contains(u"ДОГ"); }},
        };
        for (const auto &c : cases) {
            ds.SetFilter(QString::fromUtf8(c.filter));
            ds.SetFiltered(true);
            QStringList want;
            for (int i = 0; i < names.size(); ++i)
                if (c.keep(names[i].toUpper()))
                    want << QString::number(i + 1);
            QCOMPARE(viewColumn(ds, QStringLiteral("id")), want);
            ds.SetFiltered(false);
        }
    }
};

QTEST_GUILESS_MAIN(TstDataSetUpperSearch)
#include "tst_dataset_uppersearch.moc"
