// Display texts of fields: number and date masks with the fixed Russian conventions,
// whatever the machine's locale, and OnGetText.

#include "dataset_fixture.h"

#include "dataset/Collation.h"
#include "dataset/Formats.h"

#include <QLocale>
#include <QTest>

class TstDataSetFormat : public QObject
{
    Q_OBJECT

private slots:
    // initTestCase runs once before every other slot, so all expected texts below are checked with
    // the default locale set to US English, whose comma grouping and dot decimal are the opposite
    // of the blank grouping and comma decimal each row expects.
    void initTestCase()
    {
        // A locale with the opposite conventions must change nothing.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // Each row gives a mask, a double and the exact expected text; the mask's "," and "." mark
    // grouping and the decimal place, but the output always uses a blank and a comma.
    void numberMasks_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("grouped, two places") << "#,##0.00" << 1234567.891 << "1 234 567,89";
        QTest::newRow("two places") << "0.00" << 12.5 << "12,50";
        // 0.125 is exact in binary, so this is a true tie: rounding half away from zero gives
        // 0,13, where rounding half to even would give 0,12.
        QTest::newRow("half away from zero") << "0.00" << 0.125 << "0,13";
        // The double nearest 2.675 lies slightly below it, so the expected 2,68 requires rounding
        // the decimal as written rather than the stored binary value.
        QTest::newRow("decimal tie as written") << "0.00" << 2.675 << "2,68";
        // -0.001 rounds to zero at two places, and the expected text carries no minus sign.
        QTest::newRow("negative zero") << "0.00" << -0.001 << "0,00";
        QTest::newRow("negative") << "#,##0.00" << -1234.5 << "-1 234,50";
        // Blanks between the '#' signs act as group positions, and the '#' places after the point
        // are optional, so 1234.5 gives "1 234,5" with the trailing zero dropped.
        QTest::newRow("blanks group") << "### ### ##0.##" << 1234.5 << "1 234,5";
        QTest::newRow("optional places dropped") << "### ### ##0.##" << 7.0 << "7";
        QTest::newRow("zero keeps its digit") << "### ### ##0.##" << 0.0 << "0";
        // This value is at least 1e12, so the FormatDecimal comparison in numberMasks is skipped
        // for this row and only FormatFloat is checked.
        QTest::newRow("value list format") << "### ### ### ### ##0.00" << 1234567890123.456 << "1 234 567 890 123,46";
        // Rounding 999.96 to one place gives 1000.0, which gains a fourth digit and therefore a
        // group blank: "1 000,0".
        QTest::newRow("carry into a new digit") << "#,##0.0" << 999.96 << "1 000,0";
        // The section after ';' applies to negative values and prints no sign of its own, so the
        // parentheses are the only mark: -5 gives "(5,00)".
        QTest::newRow("negative section") << "0.00;(0.00)" << -5.0 << "(5,00)";
        // A third section applies to zero; its quoted text is printed in place of any digits.
        QTest::newRow("zero section") << "0.00;-0.00;'нет'" << 0.0 << "нет";
        QTest::newRow("literal suffix") << "#,##0.00 'руб.'" << 10.0 << "10,00 руб.";
        QTest::newRow("leading zeros") << "000" << 7.0 << "007";
        // An empty mask gives the shortest plain form: 0.1 prints as "0,1", not as its longer
        // binary expansion.
        QTest::newRow("no mask") << "" << 0.1 << "0,1";
    }

    void numberMasks()
    {
        QFETCH(QString, mask);
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(fmt::FormatFloat(mask, value), text);
        // The second comparison runs only when fromDouble yields a value and the magnitude is
        // below 1e12; for those rows, exact Decimal amounts must format exactly as the double
        // does.
        if (const auto d = Decimal::fromDouble(value); d && std::abs(value) < 1e12)
            QCOMPARE(fmt::FormatDecimal(mask, *d), text); // exact amounts format alike
    }

    // All rows are formatted against the same moment, 5 March 2026 07:09:04 (see dateMasks).
    void dateMasks_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("text");
        QTest::newRow("date") << "dd.mm.yyyy" << "05.03.2026";
        QTest::newRow("date and minutes") << "dd.mm.yyyy hh:nn" << "05.03.2026 07:09";
        // "mm" right after an hour reads as minutes, so this gives 09 rather than the month 03.
        QTest::newRow("m after h is minutes") << "dd.mm.yyyy hh.mm" << "05.03.2026 07.09";
        QTest::newRow("ISO-like") << "yyyy-mm-dd hh:nn" << "2026-03-05 07:09";
        // Single letters drop the zero padding: 4 seconds prints as "4" and the year as two
        // digits.
        QTest::newRow("short forms") << "d.m.yy h:n:s" << "5.3.26 7:9:4";
        // '/' in the mask stands for the date separator, which always comes out as '.'.
        QTest::newRow("date separator") << "dd/mm/yyyy" << "05.03.2026";
        // "c" gives the full date and time including seconds.
        QTest::newRow("c") << "c" << "05.03.2026 07:09:04";
        QTest::newRow("quoted text") << "'на' dd.mm" << "на 05.03";
        QTest::newRow("month name") << "d mmmm yyyy" << "5 Март 2026";
        // The hour is given in 12-hour form, and the marker follows the mask's lower-case "am/pm".
        QTest::newRow("12-hour") << "h:nn am/pm" << "7:09 am";
    }

    void dateMasks()
    {
        QFETCH(QString, mask);
        QFETCH(QString, text);
        QCOMPARE(fmt::FormatDateTime(mask, QDateTime(QDate(2026, 3, 5), QTime(7, 9, 4))), text);
    }

    void readingTexts()
    {
        QDateTime dt;
        // Leading and trailing blanks are accepted.
        QVERIFY(fmt::TextToDateTime(u" 13.12.2026 10:05:07 ", dt));
        QCOMPARE(dt, QDateTime(QDate(2026, 12, 13), QTime(10, 5, 7)));
        // An ISO form with 'T' and no seconds is accepted; seconds default to zero.
        QVERIFY(fmt::TextToDateTime(u"2026-12-13T10:05", dt));
        QCOMPARE(dt, QDateTime(QDate(2026, 12, 13), QTime(10, 5)));
        // A date alone is read as midnight, and a single-digit day or month is accepted.
        QVERIFY(fmt::TextToDateTime(u"1.2.2026", dt));
        QCOMPARE(dt, QDateTime(QDate(2026, 2, 1), QTime(0, 0)));
        // Each of these must be rejected: an impossible date, a two-digit year, hour 25, trailing
        // text and an empty string. The input is named in the failure message.
        for (const char16_t *bad : {u"31.02.2026", u"13.12.26", u"2026-12-13 25:00", u"13.12.2026 10:05:07 x", u""})
            QVERIFY2(!fmt::TextToDateTime(QStringView(bad), dt), qPrintable(QString::fromUtf16(bad)));
        double d = 0;
        // Blank grouping with a comma decimal is read, and so is a dot decimal on the next check.
        QVERIFY(fmt::TextToFloat(u"1 234,5", d));
        QCOMPARE(d, 1234.5);
        QVERIFY(fmt::TextToFloat(u"-0.25", d));
        QCOMPARE(d, -0.25);
        QVERIFY(!fmt::TextToFloat(u"12a", d));
        // 0.1 + 0.2 is not exactly 0.3 as a double, yet FloatToStr prints the shortest form "0,3".
        QCOMPARE(fmt::FloatToStr(0.1 + 0.2), QString("0,3"));
        // A midnight time is left out of the text.
        QCOMPARE(fmt::DateTimeToStr(QDateTime(QDate(2026, 1, 2), QTime(0, 0))), QString("02.01.2026"));
    }

    void collation_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("caseInsensitive");
        QTest::addColumn<int>("order");
        // Ё sorts as its own letter after Е rather than tying with it.
        QTest::newRow("Ё after Е") << "Ё" << "Е" << false << 1;
        QTest::newRow("Ё before Ж") << "ёж" << "Жа" << false << -1;
        QTest::newRow("Latin before Cyrillic") << "Zebra" << "абв" << false << -1;
        QTest::newRow("digits before Latin") << "9" << "a" << false << -1;
        // A blank sorts before letters, so "A b" comes before "Ab" and compare("Ab", "A b") is
        // positive.
        QTest::newRow("blank before letters") << "Ab" << "A b" << false << 1;
        QTest::newRow("shorter first") << "Ель" << "Ельник" << false << -1;
        // When the letters are equal, lower case comes first.
        QTest::newRow("case decides last") << "ель" << "Ель" << false << -1;
        // Letters decide before case: ь comes before я, so "Ель" sorts before "еля" despite its
        // capital.
        QTest::newRow("letters before case") << "Ель" << "еля" << false << -1;
        QTest::newRow("case-insensitive equal") << "ЁЛКА" << "ёлка" << true << 0;
        QTest::newRow("other scripts after Cyrillic") << "я" << "α" << false << -1;
        // Even when case is ignored, accented Latin sorts after z.
        QTest::newRow("accented Latin after Z") << "é" << "z" << true << 1;
    }

    void collation()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, caseInsensitive);
        QFETCH(int, order);
        // compare may return any magnitude, so only its sign is checked.
        const auto sign = [](int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); };
        QCOMPARE(sign(collation::compare(QStringView(a), QStringView(b), caseInsensitive)), order);
        // The UTF-8 byte overload must order exactly as the QStringView overload does.
        QCOMPARE(sign(collation::compare(QByteArrayView(a.toUtf8()), QByteArrayView(b.toUtf8()), caseInsensitive)), order);
        // Swapping the arguments must flip the sign; for equal rows, -0 is still 0.
        QCOMPARE(sign(collation::compare(QStringView(b), QStringView(a), caseInsensitive)), -order);
    }

    // The quick upper case takes company names whole: their quotes, numero signs and dashes
    // have no case. Whatever it takes, it gives exactly what QString::toUpper() does.
    void quickUpperCase_data()
    {
        QTest::addColumn<QString>("text");
        // "quick" says whether upperUtf8 is expected to take the text (return true) or decline it.
        QTest::addColumn<bool>("quick");
        QTest::newRow("company name") << QStringLiteral("ООО «Ромашка» № 5 — счёт “итог” „x“ – №12…") << true;
        QTest::newRow("blanks and signs") << QStringLiteral("a\u00A0b §1 €2 ±3 ™ ° ½ ← ★ 😀") << true;
        QTest::newRow("Cyrillic and Latin") << QStringLiteral("Ёлка, ёж, Zz, Ђђ, Џџ") << true;
        QTest::newRow("historic Cyrillic") << QStringLiteral("ѣ") << false;
        QTest::newRow("accented Latin") << QStringLiteral("café") << false;
        QTest::newRow("Greek") << QStringLiteral("α") << false;
        QTest::newRow("sharp s") << QStringLiteral("ß") << false;
        QTest::newRow("Kelvin sign") << QStringLiteral("\u212A") << false;
        QTest::newRow("long s") << QStringLiteral("ſ") << false;
    }

    void quickUpperCase()
    {
        QFETCH(QString, text);
        QFETCH(bool, quick);
        const QByteArray utf8 = text.toUtf8();
        std::string out;
        // The return value must match the row; output is compared only when the text is taken.
        QCOMPARE(collation::upperUtf8(utf8, out), quick);
        if (quick)
            QCOMPARE(QString::fromUtf8(out.data(), qsizetype(out.size())), text.toUpper());
    }

    // Every character of the basic plane and a sample beyond: taken only when the answer is
    // exact; broken sequences are never taken.
    void quickUpperCaseAgreesEverywhere()
    {
        std::string out;
        int taken = 0;
        // The step is 1 through the basic plane, then 7 beyond it up to U+1FFFF, which samples the
        // second plane.
        for (char32_t cp = 1; cp < 0x20000; cp += cp < 0x10000 ? 1 : 7) {
            // Surrogate code points are not characters on their own and are skipped.
            if (cp >= 0xD800 && cp <= 0xDFFF)
                continue;
            const QString s = QString::fromUcs4(&cp, 1);
            const QByteArray utf8 = s.toUtf8();
            // Declined characters are skipped; only taken ones must match toUpper().
            if (!collation::upperUtf8(utf8, out))
                continue;
            ++taken;
            if (QByteArrayView(out.data(), qsizetype(out.size())) != s.toUpper().toUtf8())
                QFAIL(qPrintable(QStringLiteral("U+%1").arg(uint(cp), 4, 16, QLatin1Char('0'))));
        }
        // This guards against a function that declines everything and so passes the loop
        // trivially.
        QVERIFY(taken > 1000);
        // ASCII runs long enough to be taken in words, every byte at every place of a word,
        // next to Cyrillic and «№» so that runs start and end anywhere.
        for (int c = 1; c < 0x80; ++c) {
            // Each ASCII byte from 1 to 0x7F is inserted at each position from 0 to 10 of the base
            // word.
            for (int at = 0; at < 11; ++at) {
                QByteArray t("aZ`{@[z9 Ab~");
                t.insert(at, char(c));
                // The word is tried alone, after a two-byte Cyrillic letter, and twice around
                // «№Я», so ASCII runs start and end at varied offsets.
                for (const QByteArray &s : {t, QByteArray("ё") + t, t + QByteArray("«№Я»") + t}) {
                    // Texts of ASCII, Cyrillic and these signs must always be taken.
                    if (!collation::upperUtf8(s, out))
                        QFAIL(s.constData());
                    QCOMPARE(QByteArray(out.data(), qsizetype(out.size())), QString::fromUtf8(s).toUpper().toUtf8());
                }
            }
        }
        // None of these byte strings is well-formed UTF-8, and each must be declined.
        for (const char *bad : {"\xC0\x80", "\xE2\x84", "\xED\xA0\x80", "\xF8\x88\x80\x80\x80", "\x80", "\xD0"})
            QVERIFY(!collation::upperUtf8(QByteArrayView(bad), out));
    }

    void fieldDisplayText()
    {
        TRxMemoryData ds;
        // There are two records: the first is filled, and every field of the second is Null.
        fillDataSet(ds,
                    {{"ColName", ftString}, {"Summ", ftBCD}, {"Price", ftFloat}, {"Dt", ftDateTime},
                     {"D", ftDate}, {"Flag", ftBoolean}, {"Blob", ftBlob}},
                    {{"Obj_Str3", "1234.5", 1234.5, QDateTime(QDate(2026, 12, 13), QTime(10, 5, 7)),
                      QDate(2026, 12, 13), true, QByteArray("\x01\x02")},
                     {QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()}});
        TField *name = ds.FieldByName("ColName");
        TField *summ = ds.FieldByName("Summ");
        TField *dt = ds.FieldByName("Dt");
        // Without a mask, the BCD value stored from "1234.5" shows with a comma and no trailing
        // zeros.
        QCOMPARE(summ->DisplayText(), QString("1234,5"));
        QCOMPARE(ds.FieldByName("Price")->DisplayText(), QString("1234,5"));
        QCOMPARE(dt->DisplayText(), QString("13.12.2026 10:05:07"));
        QCOMPARE(ds.FieldByName("D")->DisplayText(), QString("13.12.2026"));
        QCOMPARE(ds.FieldByName("D")->AsString(), QString("13.12.2026"));
        QCOMPARE(ds.FieldByName("Flag")->DisplayText(), QString("True"));
        // A blob shows a placeholder, not its bytes.
        QCOMPARE(ds.FieldByName("Blob")->DisplayText(), QString("(BLOB)"));
        // The display format drives DisplayText and the edit format drives Text, so the same value
        // gives "1 234,50" and "1234,50".
        summ->SetDisplayFormat("#,##0.00");
        summ->SetEditFormat("0.00");
        dt->SetDisplayFormat("yyyy-mm-dd hh:nn");
        QCOMPARE(summ->DisplayText(), QString("1 234,50"));
        QCOMPARE(summ->Text(), QString("1234,50"));
        QCOMPARE(dt->DisplayText(), QString("2026-12-13 10:05"));
        // OnGetText replaces the field's text. The case-insensitive replace turns "Obj_Str3" into
        // "Параметр юрлица 3"; the bool argument is unused here.
        name->OnGetText = [](TField *f, QString &text, bool) {
            text = f->AsString().replace("Obj_Str", "Параметр юрлица ", Qt::CaseInsensitive);
        };
        QCOMPARE(name->DisplayText(), QString("Параметр юрлица 3"));
        // DisplayTextAt, given a row and a field index, passes through the same handler.
        QCOMPARE(ds.DisplayTextAt(0, name->Index()), QString("Параметр юрлица 3"));
        // This moves to the second record, where every field is Null.
        ds.Next();
        // The loop starts at 1, leaving out the name field, which still carries its OnGetText
        // handler.
        for (int i = 1; i < ds.FieldCount(); ++i)
            QCOMPARE(ds.Fields(i)->DisplayText(), QString()); // Null shows nothing, whatever the format
    }
};

// This builds main() on a QCoreApplication; the .moc include is needed because a Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TstDataSetFormat)
#include "tst_dataset_format.moc"
