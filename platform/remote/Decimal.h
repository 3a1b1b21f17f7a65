#pragma once
// Exact amount: a 64-bit integer scaled by 10^4 (four places after the point).
// Amounts never pass through double on their way between the server and a window.

#include <QMetaType>
#include <QString>
#include <QStringView>
#include <compare>
#include <optional>

struct Decimal
{
    static constexpr int Scale = 4;
    static constexpr qint64 Factor = 10000;

    qint64 scaled = 0;

    static constexpr Decimal fromScaled(qint64 v) { Decimal d; d.scaled = v; return d; }
    static constexpr Decimal fromInt(qint64 v) { return fromScaled(v * Factor); }
    // Rounds half away from zero to four places; nullopt when out of range or not finite.
    static std::optional<Decimal> fromDouble(double v);
    // Accepts "-12", "12.5", "12,5", "  3.0001 "; more than four places rounds half away
    // from zero. nullopt for anything else or a value out of range.
    static std::optional<Decimal> fromString(QStringView text);
    // Mantissa * 10^exponent (CBOR decimal fraction); rounds beyond four places.
    static std::optional<Decimal> fromFraction(qint64 mantissa, qint64 exponent);

    double toDouble() const { return double(scaled) / double(Factor); }
    // Shortest exact text with '.' as separator: "12", "12.5", "-0.0001".
    QString toString() const;
    // Fixed number of places (0..4), rounding half away from zero.
    QString toString(int places) const;

    friend constexpr bool operator==(Decimal a, Decimal b) { return a.scaled == b.scaled; }
    friend constexpr auto operator<=>(Decimal a, Decimal b) { return a.scaled <=> b.scaled; }
    friend constexpr Decimal operator+(Decimal a, Decimal b) { return fromScaled(a.scaled + b.scaled); }
    friend constexpr Decimal operator-(Decimal a, Decimal b) { return fromScaled(a.scaled - b.scaled); }
    friend constexpr Decimal operator-(Decimal a) { return fromScaled(-a.scaled); }
};

Q_DECLARE_METATYPE(Decimal)
