/*
 * Turns numbers and date-times into text by Delphi-style masks and reads such text back, always
 * with the fixed separators of Formats.h. A number mask is split into sections, the section for
 * the value's sign is picked and parsed into a NumberMask, and the value's rounded digits are laid
 * out by it. FormatFloat rounds the double's shortest decimal text, while FormatDecimal starts
 * from the Decimal's own text. FormatDateTime walks its mask once, taking quoted text, am/pm
 * markers and runs of one letter in turn. The readers drop blanks or check the digit count of
 * every part before building a QDate and QTime.
 */
#include "Formats.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

namespace fmt {

namespace {

// Month names are indexed by QDate::month() - 1.
const char16_t *const kMonthShort[12] = {u"янв", u"фев", u"мар", u"апр", u"май", u"июн",
                                         u"июл", u"авг", u"сен", u"окт", u"ноя", u"дек"};
const char16_t *const kMonthLong[12] = {u"Январь", u"Февраль", u"Март",     u"Апрель",
                                        u"Май",    u"Июнь",    u"Июль",     u"Август",
                                        u"Сентябрь", u"Октябрь", u"Ноябрь", u"Декабрь"};
const char16_t *const kMonthGenitive[12] = {u"января", u"февраля", u"марта",    u"апреля",
                                            u"мая",    u"июня",    u"июля",     u"августа",
                                            u"сентября", u"октября", u"ноября", u"декабря"};
// QDate::dayOfWeek() gives 1 for Monday, so these tables are indexed by dayOfWeek() - 1.
const char16_t *const kDayShort[7] = {u"Пн", u"Вт", u"Ср", u"Чт", u"Пт", u"Сб", u"Вс"};
const char16_t *const kDayLong[7] = {u"понедельник", u"вторник", u"среда", u"четверг",
                                     u"пятница", u"суббота", u"воскресенье"};

// Pads to two digits only: 7 gives "07", and 2024 keeps all four digits because rightJustified
// does not truncate.
QString two(int v) { return QString::number(v).rightJustified(2, u'0'); }

// What one section of a number mask asks for.
struct NumberMask
{
    // The prefix is the literal text before the first placeholder; the suffix is the literal text
    // after the last one.
    QString prefix, suffix;
    // Set by any '0' or '#'. A mask with neither writes only its literal text, whatever the value.
    bool anyDigit = false;
    bool group = false;
    int minInt = 0;  // digits written even when zero
    int minFrac = 0; // places written even when zero
    int maxFrac = 0; // places written at most
};

// Example "#,##0.00": the ',' sets group, the integer '0' gives minInt 1, and the two '0' after
// the point give minFrac 2 and maxFrac 2.
NumberMask parseNumberMask(QStringView s)
{
    NumberMask m;
    // Literal text met between two placeholders is only checked for blanks and is then dropped.
    QString pending; // literal text since the last placeholder
    bool inFrac = false;
    // From the first integer '0' on, every integer placeholder counts toward minInt, so "#0#"
    // gives minInt 2.
    bool intZeroSeen = false;
    int fracCount = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        // Quoted text joins the literal run without its quotes. An unclosed quote runs to the end
        // of the section, and the loop's ++i steps past the closing quote.
        if (c == u'\'' || c == u'"') {
            const qsizetype end = s.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? s.size() : end;
            pending += s.mid(i + 1, stop - i - 1);
            i = stop;
            continue;
        }
        if (c == u'0' || c == u'#' || c == u'.' || (c == u',' && !inFrac)) {
            // The first placeholder closes the prefix. Later runs inside the integer part only
            // decide grouping.
            if (!m.anyDigit && !inFrac) {
                m.prefix = pending;
            } else if (!inFrac && (pending.contains(u' ') || pending.contains(QChar(0xA0)))) {
                m.group = true; // "### ### ##0": blanks between digits group them
            }
            pending.clear();
            if (c == u'.') {
                inFrac = true;
            } else if (c == u',') {
                m.group = true;
            } else if (!inFrac) {
                m.anyDigit = true;
                if (c == u'0')
                    intZeroSeen = true;
                if (intZeroSeen)
                    ++m.minInt;
            } else {
                m.anyDigit = true;
                ++fracCount;
                m.maxFrac = fracCount;
                if (c == u'0')
                    m.minFrac = fracCount;
            }
            continue;
        }
        // A comma after the point is skipped outright, so it neither groups nor becomes literal
        // text.
        if (c == u',' && inFrac)
            continue; // a grouping comma after the point means nothing
        pending += c;
    }
    // With no placeholder at all, the whole text is the prefix. Otherwise the last run becomes the
    // suffix.
    if (!m.anyDigit && !inFrac)
        m.prefix = pending;
    else
        m.suffix = pending;
    return m;
}

// digits: "1234.5600" style text of the magnitude, already rounded to maxFrac places.
QString applyNumberMask(const NumberMask &m, QString digits, bool negative)
{
    // A section without placeholders, such as the zero section "'none'", replaces the number
    // entirely.
    if (!m.anyDigit)
        return m.prefix + m.suffix;
    QString intPart = digits, frac;
    const qsizetype dot = digits.indexOf(u'.');
    if (dot >= 0) {
        intPart = digits.left(dot);
        frac = digits.mid(dot + 1);
    }
    // Optional trailing places go: "1.50" under "0.##" keeps frac "5", while under "0.00" it keeps
    // "50".
    while (frac.size() > m.minFrac && frac.endsWith(u'0'))
        frac.chop(1);
    while (intPart.size() > 1 && intPart.startsWith(u'0'))
        intPart.remove(0, 1);
    // A lone integer zero is dropped when no '0' was asked for, so 0.5 under "#.##" prints ",5".
    if (intPart == u"0" && m.minInt == 0)
        intPart.clear();
    while (intPart.size() < m.minInt)
        intPart.prepend(u'0');
    // Decides whether a minus sign is written. A negative value that rounds to all zeros, like
    // -0.001 under "0.00", prints "0,00".
    bool zero = true;
    for (QChar c : intPart + frac)
        if (c != u'0')
            zero = false;
    if (m.group) {
        // Groups from the right: "1234567" becomes "1 234 567". For three digits or fewer, pos
        // starts at 0 or below and nothing is inserted.
        for (qsizetype pos = intPart.size() - 3; pos > 0; pos -= 3)
            intPart.insert(pos, kThousandSeparator);
    }
    QString out;
    if (negative && !zero)
        out += u'-';
    out += m.prefix + intPart;
    if (!frac.isEmpty())
        out += kDecimalSeparator + frac;
    return out + m.suffix;
}

// Fixed-point digits of |v| rounded half away from zero at `places`, working on the
// shortest decimal form, so 0.125 gives 0.13 and 2.675 gives 2.68 as a reader expects.
QString roundedDigits(double v, int places)
{
    // Starts from the shortest text that reads back to the same double, so the rounding below
    // works on decimal digits rather than binary ones.
    QString s = QString::number(std::fabs(v), 'f', QLocale::FloatingPointShortest);
    qsizetype dot = s.indexOf(u'.');
    if (dot < 0) {
        dot = s.size();
        s += u'.';
    }
    const qsizetype have = s.size() - dot - 1;
    // Too few places are padded with zeros: 1.5 at 3 places gives "1.500".
    if (have <= places)
        return s + QString(places - have, u'0');
    // Only the first dropped digit decides the rounding: "2.675" at 2 places looks at the '5'.
    const bool up = s[dot + 1 + places] >= u'5';
    s.truncate(dot + 1 + places);
    // The carry runs leftward over nines and skips the point: "9.99" rounded up gives "10.00" when
    // '1' is prepended.
    if (up) {
        qsizetype i = s.size() - 1;
        for (; i >= 0; --i) {
            if (s[i] == u'.')
                continue;
            if (s[i] == u'9') {
                s[i] = u'0';
                continue;
            }
            s[i] = QChar(s[i].unicode() + 1);
            break;
        }
        if (i < 0)
            s.prepend(u'1');
    }
    // With 0 places the truncation leaves a bare point, for example "3.", and that point is
    // removed here.
    if (s.endsWith(u'.'))
        s.chop(1);
    return s;
}

// Splits on ';' outside quotes only, and quotes stay in each section for parseNumberMask, so
// "'a;b'0" is one section.
QStringList splitSections(const QString &mask)
{
    QStringList out;
    QString cur;
    QChar quote;
    for (QChar c : mask) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else if (c == u';') {
            out << cur;
            cur.clear();
            continue;
        }
        cur += c;
    }
    out << cur;
    return out;
}

// Picks the section for the value's sign; `absolute` tells whether the sign is the section's.
QString pickSection(const QString &mask, int sign, bool &absolute)
{
    // Mask "0.00;(0.00)" writes -5 as "(5,00)" with no minus sign. A one-section mask uses that
    // section and lets applyNumberMask add the '-'. The zero section is used only when a third
    // section is present and non-empty.
    const QStringList sec = splitSections(mask);
    absolute = false;
    if (sign < 0 && sec.size() >= 2 && !sec[1].isEmpty()) {
        absolute = true;
        return sec[1];
    }
    if (sign == 0 && sec.size() >= 3 && !sec[2].isEmpty())
        return sec[2];
    return sec[0];
}

QString shortDate(QDate d)
{
    return two(d.day()) + u'.' + two(d.month()) + u'.' + QString::number(d.year()).rightJustified(4, u'0');
}

QString longTime(QTime t) { return two(t.hour()) + u':' + two(t.minute()) + u':' + two(t.second()); }

// Counts equal letters without regard to case, so "Dd" is a run of 2.
int runLength(QStringView s, qsizetype i, QChar lower)
{
    int n = 0;
    while (i + n < s.size() && s[i + n].toLower() == lower)
        ++n;
    return n;
}

bool startsWithCI(QStringView s, qsizetype i, QStringView what)
{
    return s.mid(i).startsWith(what, Qt::CaseInsensitive);
}

// Reads at most maxDigits digits and moves i past them. It fails when fewer than minDigits were
// read, with i already moved, and callers then simply return false.
bool readInt(QStringView s, qsizetype &i, int minDigits, int maxDigits, int &out)
{
    int n = 0, v = 0;
    while (i < s.size() && n < maxDigits && s[i] >= u'0' && s[i] <= u'9') {
        v = v * 10 + (s[i].unicode() - '0');
        ++i;
        ++n;
    }
    out = v;
    return n >= minDigits;
}

} // namespace

QString FormatFloat(const QString &mask, double value)
{
    if (mask.isEmpty())
        return FloatToStr(value);
    // NaN and infinities ignore the mask and come out as "NAN", "INF" or "-INF".
    if (!std::isfinite(value))
        return FloatToStr(value);
    bool absolute = false;
    const int sign = value < 0 ? -1 : (value > 0 ? 1 : 0);
    const NumberMask m = parseNumberMask(pickSection(mask, sign, absolute));
    return applyNumberMask(m, roundedDigits(value, m.maxFrac), sign < 0 && !absolute);
}

QString FormatDecimal(const QString &mask, Decimal value)
{
    if (mask.isEmpty())
        return DecimalToStr(value);
    bool absolute = false;
    const int sign = value.scaled < 0 ? -1 : (value.scaled > 0 ? 1 : 0);
    const NumberMask m = parseNumberMask(pickSection(mask, sign, absolute));
    // The Decimal holds at most Scale places, so the text is asked for no more than that. A wider
    // mask gets plain zeros appended.
    QString digits = value.toString(qMin(m.maxFrac, Decimal::Scale));
    if (digits.startsWith(u'-'))
        digits.remove(0, 1);
    if (m.maxFrac > Decimal::Scale)
        digits += QString(m.maxFrac - Decimal::Scale, u'0');
    return applyNumberMask(m, digits, sign < 0 && !absolute);
}

QString FormatDateTime(const QString &mask, const QDateTime &value)
{
    // An invalid value gives empty text even when a mask is set.
    if (!value.isValid())
        return QString();
    const QDate d = value.date();
    const QTime t = value.time();
    if (mask.isEmpty())
        return DateTimeToStr(value);
    const QStringView s(mask);
    // An am/pm marker anywhere in the mask switches every 'h' to the 12-hour clock.
    const bool twelve = mask.contains(u"am/pm", Qt::CaseInsensitive)
                        || mask.contains(u"a/p", Qt::CaseInsensitive)
                        || mask.contains(u"ampm", Qt::CaseInsensitive);
    // Maps hours 0..23 to 12, 1..11, 12, 1..11: hour 0 shows as 12 and hour 13 as 1.
    const int hour = twelve ? (t.hour() % 12 == 0 ? 12 : t.hour() % 12) : t.hour();
    QString out;
    bool afterHour = false;
    for (qsizetype i = 0; i < s.size();) {
        const QChar c = s[i];
        const QChar lc = c.toLower();
        if (c == u'\'' || c == u'"') {
            const qsizetype end = s.indexOf(c, i + 1);
            const qsizetype stop = end < 0 ? s.size() : end;
            out += s.mid(i + 1, stop - i - 1);
            // Quoted text is copied without its quotes, and i lands past the closing quote.
            i = stop + 1;
            continue;
        }
        // The markers are tried before letter runs, so their 'm' is never taken for a month.
        if (startsWithCI(s, i, u"am/pm")) {
            out += t.hour() < 12 ? u"am" : u"pm";
            i += 5;
            continue;
        }
        if (startsWithCI(s, i, u"a/p")) {
            out += t.hour() < 12 ? u'a' : u'p';
            i += 3;
            continue;
        }
        if (startsWithCI(s, i, u"ampm")) {
            out += t.hour() < 12 ? u"AM" : u"PM";
            i += 4;
            continue;
        }
        // The letter's run length picks the form: for example "mmm" gives 3 and the short month
        // name.
        const int n = runLength(s, i, lc);
        if (lc == u'd') {
            if (n == 1)
                out += QString::number(d.day());
            else if (n == 2)
                out += two(d.day());
            else if (n == 3)
                out += QString::fromUtf16(kDayShort[d.dayOfWeek() - 1]);
            else if (n == 4)
                out += QString::fromUtf16(kDayLong[d.dayOfWeek() - 1]);
            else if (n == 5)
                out += shortDate(d);
            else
                out += QString::number(d.day()) + u' ' + QString::fromUtf16(kMonthGenitive[d.month() - 1])
                       + u' ' + QString::number(d.year()) + QStringLiteral(" г.");
            afterHour = false;
        } else if (lc == u'm') {
            // An 'm' or 'mm' right after an hour means minutes. Literal characters such as ':' do
            // not clear afterHour, so "hh:mm" works, while "mmm" after an hour still gives a month
            // name.
            if (afterHour && n <= 2)
                out += n == 1 ? QString::number(t.minute()) : two(t.minute());
            else if (n == 1)
                out += QString::number(d.month());
            else if (n == 2)
                out += two(d.month());
            else if (n == 3)
                out += QString::fromUtf16(kMonthShort[d.month() - 1]);
            else
                out += QString::fromUtf16(kMonthLong[d.month() - 1]);
            afterHour = false;
        } else if (lc == u'y') {
            // Any run of 'y' up to two gives the last two digits: 2007 gives "07".
            out += n <= 2 ? two(d.year() % 100) : QString::number(d.year()).rightJustified(4, u'0');
            afterHour = false;
        } else if (lc == u'h') {
            out += n == 1 ? QString::number(hour) : two(hour);
            afterHour = true;
        } else if (lc == u'n') {
            out += n == 1 ? QString::number(t.minute()) : two(t.minute());
            afterHour = false;
        } else if (lc == u's') {
            out += n == 1 ? QString::number(t.second()) : two(t.second());
            afterHour = false;
        } else if (lc == u'z') {
            // 'z' and 'zz' give milliseconds unpadded ("5"), and 'zzz' gives "005".
            out += n < 3 ? QString::number(t.msec()) : QString::number(t.msec()).rightJustified(3, u'0');
            afterHour = false;
        } else if (lc == u't') {
            out += n == 1 ? two(t.hour()) + u':' + two(t.minute()) : longTime(t);
            afterHour = false;
        } else if (lc == u'c') {
            out += shortDate(d);
            // The time is left out at exactly midnight, as in DateTimeToStr.
            if (t != QTime(0, 0))
                out += u' ' + longTime(t);
            afterHour = false;
        } else if (c == u'/') {
            // Each '/' becomes '.', so "dd/mm/yyyy" writes "05.03.2024"-style dates.
            out += QString(u'.').repeated(n);
        } else {
            // Any other character is copied as it stands, the whole run of it at once.
            out += s.mid(i, n);
        }
        i += n;
    }
    return out;
}

QString FloatToStr(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    // Zero, including -0.0, gives "0".
    if (value == 0)
        return QStringLiteral("0");
    // Fifteen significant digits: 0.1 gives "0,1", and very large or small values come out in
    // exponent form, like "1e+20".
    QString s = QString::number(value, 'g', 15);
    s.replace(u'.', kDecimalSeparator);
    return s;
}

QString DecimalToStr(Decimal value)
{
    QString s = value.toString();
    s.replace(u'.', kDecimalSeparator);
    return s;
}

QString DateTimeToStr(const QDateTime &value)
{
    if (!value.isValid())
        return QString();
    QString s = shortDate(value.date());
    if (value.time() != QTime(0, 0))
        s += u' ' + longTime(value.time());
    return s;
}

bool TextToFloat(QStringView text, double &out)
{
    QString s;
    s.reserve(text.size());
    for (QChar c : text) {
        if (c == u' ' || c == QChar(0xA0) || c == u'\t')
            continue;
        s += c == u',' ? u'.' : c;
    }
    if (s.isEmpty())
        return false;
    bool ok = false;
    const double v = s.toDouble(&ok);
    if (ok)
        out = v;
    return ok;
}

bool TextToDateTime(QStringView text, QDateTime &out)
{
    const QStringView s = text.trimmed();
    qsizetype i = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
    // A '-' at position 4 selects the yyyy-mm-dd layout. Otherwise the text is read as dd.mm.yyyy,
    // where the year must have exactly four digits.
    if (s.size() >= 10 && s[4] == u'-') {
        if (!readInt(s, i, 4, 4, y) || s[i++] != u'-' || !readInt(s, i, 1, 2, mo) || i >= s.size()
            || s[i++] != u'-' || !readInt(s, i, 1, 2, d))
            return false;
    } else {
        if (!readInt(s, i, 1, 2, d) || i >= s.size() || s[i++] != u'.' || !readInt(s, i, 1, 2, mo)
            || i >= s.size() || s[i++] != u'.' || !readInt(s, i, 4, 4, y))
            return false;
    }
    if (i < s.size()) {
        // After the date, only a blank or 'T' may follow, and any run of them is skipped.
        if (s[i] != u' ' && s[i] != u'T')
            return false;
        while (i < s.size() && (s[i] == u' ' || s[i] == u'T'))
            ++i;
        // The hour takes one or two digits, but the minutes need exactly two: "9:05" reads, "9:5"
        // does not.
        if (!readInt(s, i, 1, 2, h) || i >= s.size() || s[i++] != u':' || !readInt(s, i, 2, 2, mi))
            return false;
        if (i < s.size()) {
            if (s[i++] != u':' || !readInt(s, i, 2, 2, sec))
                return false;
            if (i < s.size()) {
                // Seconds may carry a fraction of one to three digits, read as a count of
                // milliseconds. Nothing may follow it.
                if (s[i++] != u'.' || !readInt(s, i, 1, 3, ms) || i != s.size())
                    return false;
            }
        }
    }
    const QDate date(y, mo, d);
    const QTime time(h, mi, sec, ms);
    // QDate and QTime reject impossible values such as 30.02.2023 or 24:00, so the whole text
    // fails.
    if (!date.isValid() || !time.isValid())
        return false;
    out = QDateTime(date, time);
    return true;
}

} // namespace fmt
