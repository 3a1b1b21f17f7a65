#include "TClientDataSet.h"

#include "base/Exception.h"

#include <functional>
#include <limits>

using namespace dsimpl;

namespace {

// Below this the pages freed by a load are few and are soon used again.
constexpr size_t kReleaseAfterBytes = size_t(8) << 20;

// Takes a provider's answer straight into typed columns. A fault is remembered rather
// than thrown, so no exception passes through the connection's decoder; the rest of the
// answer is then ignored.
class LoadSink : public wire::ProviderSink
{
public:
    using Planner = std::function<LoadState(const QList<wire::FieldDesc> &)>;
    explicit LoadSink(Planner planner) : m_planner(std::move(planner)) {}

    LoadState ls;
    QString error;
    bool gotFields = false;

    void fields(const QList<wire::FieldDesc> &f) override
    {
        if (!error.isEmpty())
            return;
        if (gotFields) {
            error = QStringLiteral("The provider's answer holds its fields twice");
            return;
        }
        gotFields = true;
        m_names.clear();
        for (const auto &d : f)
            m_names << d.name;
        try {
            ls = m_planner(f);
        } catch (const Exception &e) {
            error = e.Message();
        }
    }

    void beginRow() override
    {
        if (!gotFields && error.isEmpty())
            error = QStringLiteral("The provider's answer holds rows before its fields");
        m_col = 0;
    }

    void nullValue() override
    {
        if (Column *c = next())
            c->pushNull();
    }

    void boolValue(bool v) override
    {
        if (Column *c = next()) {
            if (c->type() == ftBoolean)
                c->pushBool(v);
            else
                slow(c, v);
        }
    }

    void intValue(qint64 v) override
    {
        if (Column *c = next()) {
            const TFieldType t = c->type();
            const bool fits32 = v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
            if (t == ftLargeint || ((t == ftInteger || t == ftAutoInc) && fits32))
                c->pushInt(v);
            else if (t == ftFloat)
                c->pushFloat(double(v));
            else
                slow(c, v);
        }
    }

    void doubleValue(double v) override
    {
        if (Column *c = next()) {
            if (c->type() == ftFloat)
                c->pushFloat(v);
            else
                slow(c, v);
        }
    }

    void textValue(QByteArrayView utf8) override
    {
        if (Column *c = next()) {
            if (c->kind() == Kind::Text)
                text(c, utf8);
            else
                slow(c, QString::fromUtf8(utf8));
        }
    }

    void bytesValue(QByteArrayView bytes) override
    {
        if (Column *c = next()) {
            if (c->kind() == Kind::Text)
                text(c, bytes);
            else
                slow(c, bytes.toByteArray());
        }
    }

    void dateTimeValue(qint64 ms) override
    {
        if (Column *c = next()) {
            if (c->type() == ftDateTime)
                c->pushInt(ms);
            else
                slow(c, wire::fromWallMsecs(ms));
        }
    }

    void decimalValue(Decimal v) override
    {
        if (Column *c = next()) {
            if (c->type() == ftBCD)
                c->pushInt(v.scaled);
            else if (c->type() == ftFloat)
                c->pushFloat(v.toDouble());
            else
                slow(c, QVariant::fromValue(v));
        }
    }

    void endRow() override
    {
        if (!error.isEmpty())
            return;
        if (m_col != m_names.size()) {
            error = QStringLiteral("Row %1 of the provider's answer holds %2 values for %3 fields")
                        .arg(ls.rows + 1).arg(m_col).arg(m_names.size());
            return;
        }
        ++ls.rows;
        for (Column &c : ls.columns) // fields that the answer does not fill
            if (c.rows() < ls.rows)
                c.pushNull();
    }

private:
    // The column of the next value, or nullptr when it is not kept (or after a fault).
    Column *next()
    {
        if (!error.isEmpty())
            return nullptr;
        if (m_col >= m_names.size()) {
            error = QStringLiteral("Row %1 of the provider's answer holds more values than fields").arg(ls.rows + 1);
            return nullptr;
        }
        const int t = ls.target[size_t(m_col++)];
        return t < 0 ? nullptr : &ls.columns[size_t(t)];
    }

    void text(Column *c, QByteArrayView bytes)
    {
        try {
            c->pushText(bytes);
        } catch (const Exception &e) {
            error = e.Message();
        }
    }

    // Values that need a conversion (or a range check) go the long way.
    void slow(Column *c, const QVariant &v)
    {
        try {
            c->push(ConvertToFieldType(c->type(), v, m_names.value(m_col - 1)));
        } catch (const Exception &e) {
            error = e.Message();
        }
    }

    Planner m_planner;
    QStringList m_names;
    int m_col = 0;
};

} // namespace

void TClientDataSet::CreateDataSet()
{
    if (Active())
        return;
    m_createEmpty = true;
    try {
        Open();
    } catch (...) {
        m_createEmpty = false;
        throw;
    }
    m_createEmpty = false;
}

LoadState TClientDataSet::doOpen()
{
    if (m_createEmpty)
        return planEmpty();
    if (!m_server || m_providerName.isEmpty())
        throw EDatabaseError(QStringLiteral("Missing data provider or data packet"));
    if (!m_server->Connected())
        m_server->Open(); // a dataset opened on a closed connection opens it first
    LoadSink sink([this](const QList<wire::FieldDesc> &f) { return planLoad(f); });
    m_server->ReadProvider(m_providerName, m_params.SentValues(), sink);
    if (!sink.error.isEmpty())
        throw EDatabaseError(QStringLiteral("%1: %2").arg(m_providerName, sink.error));
    if (!sink.gotFields)
        throw EDatabaseError(QStringLiteral("%1: the provider's answer holds no fields").arg(m_providerName));
    // A large answer leaves the decoder's frames and the columns' growth copies freed but
    // still mapped: fit the columns, then give those pages back, so holding the rows costs
    // what they take.
    size_t held = 0;
    for (Column &c : sink.ls.columns) {
        c.squeeze();
        held += c.bytes();
    }
    if (held >= kReleaseAfterBytes)
        releaseFreeMemory();
    return std::move(sink.ls);
}
