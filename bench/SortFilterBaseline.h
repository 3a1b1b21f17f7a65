/*
 * Shared by each benchmark that includes this header, and in an anonymous namespace, so each gets
 * its own copies. makeRows builds the rows once. LocalServer streams them through a ProviderSink
 * for TClientDataSet, while PlainModel hands the same vectors to RussianProxy. Both keep
 * references, so the Rows must outlive them. ms times consecutive steps with one timer.
 */
#pragma once
// The rows and the Qt baseline that the sort-and-filter benchmarks share: one million rows
// of the shapes a list holds, a plain table model over them, and QSortFilterProxyModel
// sorting with a Russian QCollator and filtering with the same test as ours.

#include "dataset/TClientDataSet.h"
#include "remote/TCustomRemoteServer.h"

#include <QAbstractTableModel>
#include <QCollator>
#include <QElapsedTimer>
#include <QSortFilterProxyModel>

#include <cstdio>
#include <random>
#include <vector>

namespace {


// Columns indexed by row, all of length n; nameUtf8 holds the same text as name, encoded for the
// sink.
struct Rows
{
    std::vector<int> id;
    std::vector<QString> name;
    std::vector<QByteArray> nameUtf8;
    std::vector<double> sum;
    std::vector<qint64> when; // wall-clock milliseconds
};

// Cyrillic names of one to three words, with Ё and mixed case; fixed seed.
Rows makeRows(int n)
{
    static const QString lower = QStringLiteral("абвгдеёжзийклмнопрстуфхцчшщъыьэюя");
    // A fixed seed gives the same rows on every run for the same n.
    std::mt19937 rng(20261213);
    // Each name has 1 to 3 words of 3 to 9 letters, so it is 3 to 29 characters long.
    std::uniform_int_distribution<int> letter(0, int(lower.size()) - 1), len(3, 9), words(1, 3);
    std::uniform_real_distribution<double> money(0, 200);
    Rows r;
    r.id.reserve(size_t(n));
    r.name.reserve(size_t(n));
    r.nameUtf8.reserve(size_t(n));
    r.sum.reserve(size_t(n));
    r.when.reserve(size_t(n));
    const qint64 base = wire::wallMsecs(QDate(2020, 1, 1));
    for (int i = 0; i < n; ++i) {
        QString s;
        const int w = words(rng);
        for (int k = 0; k < w; ++k) {
            if (k)
                s += u' ';
            const int l = len(rng);
            for (int j = 0; j < l; ++j) {
                const QChar c = lower[letter(rng)];
                // Each word's first letter is upper-cased when the low bit of the next draw is
                // set.
                s += (j == 0 && (rng() & 1)) ? c.toUpper() : c;
            }
        }
        r.id.push_back(i + 1);
        // This must come before the move below, which empties s.
        r.nameUtf8.push_back(s.toUtf8());
        r.name.push_back(std::move(s));
        // Rounded to cents: 123.456 becomes 12345.6, then 12346, then 123.46.
        r.sum.push_back(double(qRound64(money(rng) * 100)) / 100);
        // This adds a whole number of seconds within five 365-day years of base, converted to
        // milliseconds.
        r.when.push_back(base + qint64(rng() % (5LL * 365 * 86400)) * 1000);
    }
    return r;
}

// Feeds the rows to the dataset as a provider's answer would.
class LocalServer : public TCustomRemoteServer
{
public:
    explicit LocalServer(const Rows &rows) : m_rows(rows) {}
    bool Connected() const override { return true; }
    void Open() override {}
    void ReadProvider(const QString &, const QList<QPair<QString, QVariant>> &, wire::ProviderSink &sink) override
    {
        // The order of these fields must match the order of the value calls in each row below.
        sink.fields({{"id", wire::FieldType::Integer, 0},
                     {"name", wire::FieldType::String, 100},
                     {"sum", wire::FieldType::Float, 0},
                     {"when", wire::FieldType::DateTime, 0}});
        for (size_t i = 0; i < m_rows.id.size(); ++i) {
            sink.beginRow();
            sink.intValue(m_rows.id[i]);
            sink.textValue(m_rows.nameUtf8[i]);
            sink.doubleValue(m_rows.sum[i]);
            sink.dateTimeValue(m_rows.when[i]);
            sink.endRow();
        }
    }

private:
    const Rows &m_rows;
};

class PlainModel : public QAbstractTableModel
{
public:
    explicit PlainModel(const Rows &rows) : m_rows(rows) {}
    int rowCount(const QModelIndex &p = QModelIndex()) const override { return p.isValid() ? 0 : int(m_rows.id.size()); }
    int columnCount(const QModelIndex &p = QModelIndex()) const override { return p.isValid() ? 0 : 4; }
    QVariant data(const QModelIndex &ix, int role) const override
    {
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return QVariant();
        const size_t r = size_t(ix.row());
        switch (ix.column()) {
        case 0: return m_rows.id[r];
        case 1: return m_rows.name[r];
        case 2: return m_rows.sum[r];
        // The milliseconds are converted back to a date-time on every call.
        default: return wire::fromWallMsecs(m_rows.when[r]);
        }
    }

private:
    const Rows &m_rows;
};

class RussianProxy : public QSortFilterProxyModel
{
public:
    RussianProxy() { m_collator.setCaseSensitivity(Qt::CaseSensitive); }
    bool filterOn = false;
    // invalidateFilter is protected; this public wrapper lets a change to filterOn take effect.
    void refilter() { invalidateFilter(); }

protected:
    bool lessThan(const QModelIndex &a, const QModelIndex &b) const override
    {
        // Any column is compared as text through the collator, numbers included.
        return m_collator.compare(a.data().toString(), b.data().toString()) < 0;
    }
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        if (!filterOn)
            return true;
        const QAbstractItemModel *m = sourceModel();
        // This is the same test as the dataset filter "UPPER(name) LIKE '%АБ%' AND sum > 100".
        return m->index(row, 1, parent).data().toString().toUpper().contains(QStringLiteral("АБ"))
               && m->index(row, 2, parent).data().toDouble() > 100;
    }

private:
    QCollator m_collator{QLocale(QLocale::Russian, QLocale::Russia)};
};

// Returns the milliseconds since the last start or restart and restarts the timer, so back-to-back
// calls measure back-to-back steps.
double ms(QElapsedTimer &t)
{
    const double v = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    return v;
}

} // namespace
