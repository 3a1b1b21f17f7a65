/*
 * Converts doubles, mantissa-exponent pairs and text into a fixed-point value held as a 64-bit
 * integer scaled by Scale decimal places, and formats it back. Each builder computes that scaled
 * integer, answers nullopt for non-finite, malformed or overflowing input, and passes it to
 * fromScaled. Rounding is half away from zero throughout.
 */
#include "Decimal.h"

#include <cmath>
#include <limits>

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();

// Divides by 10^n rounding half away from zero.
bool divRound(qint64 v, int n, qint64 &out)
{
    // 10^19 does not fit in qint64, so the power is never built and the quotient is taken as 0.
    if (n > 18) {
        out = 0;
        return true;
    }
    qint64 p = 1;
    for (int i = 0; i < n; ++i)
        p *= 10;
    qint64 q = v / p;
    qint64 r = v % p;
    if (r < 0)
        r = -r;
    // r is below p (at most 10^18), so r*2 cannot overflow; v=-15, n=1 gives q=-1, r=5, and 10>=10
    // moves q to -2.
    if (r * 2 >= p)
        q += (v < 0 ? -1 : 1);
    out = q;
    return true;
}

bool mulPow10(qint64 v, int n, qint64 &out)
{
    for (int i = 0; i < n; ++i) {
        // Checked before multiplying, so an overflow is refused rather than wrapped.
        if (v > kMax / 10 || v < -(kMax / 10))
            return false;
        v *= 10;
    }
    out = v;
    return true;
}

} // namespace

std::optional<Decimal> Decimal::fromDouble(double v)
{
    if (!std::isfinite(v))
        return std::nullopt;
    const double s = std::round(v * double(Factor));
    // Just below the qint64 limit of about 9.22e18, so the cast below stays defined.
    if (s >= 9.2e18 || s <= -9.2e18)
        return std::nullopt;
    return fromScaled(qint64(s));
}

std::optional<Decimal> Decimal::fromFraction(qint64 mantissa, qint64 exponent)
{
    if (exponent < -40 || exponent > 40)
        return std::nullopt;
    const int shift = int(exponent) + Scale; // scaled = mantissa * 10^shift
    qint64 out = 0;
    if (shift >= 0) {
        if (!mulPow10(mantissa, shift, out))
            return std::nullopt;
    } else {
        divRound(mantissa, -shift, out);
    }
    return fromScaled(out);
}

std::optional<Decimal> Decimal::fromString(QStringView text)
{
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool neg = false;
    qsizetype i = 0;
    if (text[0] == u'-' || text[0] == u'+') {
        neg = text[0] == u'-';
        ++i;
    }
    qint64 mant = 0;
    int frac = 0;
    bool sawDigit = false, sawPoint = false;
    int roundDigit = -1; // first dropped fraction digit: half away from zero
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'.' || c == u',') {
            if (sawPoint)
                return std::nullopt;
            sawPoint = true;
            continue;
        }
        // isDigit also accepts non-ASCII digits; the second test keeps only '0' to '9'.
        if (!c.isDigit() || c.unicode() > '9')
            return std::nullopt;
        sawDigit = true;
        const int d = c.unicode() - '0';
        // Fraction digits past Scale are not accumulated; only the first is kept, to round on.
        if (sawPoint && frac >= Scale) {
            if (roundDigit < 0)
                roundDigit = d;
            continue;
        }
        if (mant > (kMax - d) / 10)
            return std::nullopt;
        mant = mant * 10 + d;
        if (sawPoint)
            ++frac;
    }
    if (!sawDigit)
        return std::nullopt;
    qint64 scaled = 0;
    if (!mulPow10(mant, Scale - frac, scaled))
        return std::nullopt;
    // Rounding the magnitude before the sign is applied makes it half away from zero.
    if (roundDigit >= 5)
        ++scaled;
    return fromScaled(neg ? -scaled : scaled);
}

QString Decimal::toString() const
{
    QString s = toString(Scale);
    // Trimming only after a point keeps "100" whole.
    if (s.contains(u'.')) {
        while (s.endsWith(u'0'))
            s.chop(1);
        if (s.endsWith(u'.'))
            s.chop(1);
    }
    return s;
}

QString Decimal::toString(int places) const
{
    if (places < 0)
        places = 0;
    if (places > Scale)
        places = Scale;
    qint64 v = 0;
    divRound(scaled, Scale - places, v);
    const bool neg = v < 0;
    // magnitude as unsigned to survive the minimum value
    quint64 mag = neg ? quint64(0) - quint64(v) : quint64(v);
    quint64 p = 1;
    for (int i = 0; i < places; ++i)
        p *= 10;
    QString s = QString::number(mag / p);
    if (places > 0)
        s += u'.' + QString::number(mag % p).rightJustified(places, u'0');
    if (neg)
        s.prepend(u'-');
    return s;
}
