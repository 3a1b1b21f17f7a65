#pragma once
// Number and date-time texts with fixed Russian conventions: decimal comma, a plain
// blank between digit groups, dates as dd.mm.yyyy. Nothing here reads the machine's
// locale, so a list looks the same on every desktop.

#include "remote/Decimal.h"

#include <QDateTime>
#include <QString>

namespace fmt {

inline constexpr QChar kDecimalSeparator = u',';
inline constexpr QChar kThousandSeparator = u' ';

// Number masks: sections "positive;negative;zero"; '0' a digit that is always written,
// '#' a digit written when significant, '.' the decimal point, ',' anywhere in the integer
// part (or a blank between its placeholders) groups thousands; text in quotes and the
// characters before the first or after the last placeholder are written as they stand.
QString FormatFloat(const QString &mask, double value);
QString FormatDecimal(const QString &mask, Decimal value); // exact, no pass through double

// Delphi-style date masks: d dd ddd dddd ddddd dddddd, m mm mmm mmmm, yy yyyy, h hh,
// n nn, s ss, z zzz, t tt, c, am/pm, '/' and ':' separators, quoted text; "m" right after
// an hour means minutes. Letters are matched without regard to case.
QString FormatDateTime(const QString &mask, const QDateTime &value);

// Shortest text that reads back to the same number, with a decimal comma: "12,5", "-3".
QString FloatToStr(double value);
QString DecimalToStr(Decimal value);      // "12,5", "-0,0001"
// "dd.mm.yyyy hh:nn:ss", the time left out at midnight.
QString DateTimeToStr(const QDateTime &value);

// Reads "12,5", "12.5", "1 234,5" (blanks and non-breaking blanks dropped); false otherwise.
bool TextToFloat(QStringView text, double &out);
// Reads "dd.mm.yyyy", "dd.mm.yyyy hh:nn[:ss]", "yyyy-mm-dd", "yyyy-mm-dd hh:nn[:ss]"
// (also with 'T'); surrounding blanks are ignored.
bool TextToDateTime(QStringView text, QDateTime &out);

} // namespace fmt
