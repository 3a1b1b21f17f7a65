#include "DataStore.h"

#include "base/Exception.h"

namespace dsimpl {

Kind kindOf(TFieldType t)
{
    switch (t) {
    case ftFloat:
        return Kind::Float;
    case ftBoolean:
        return Kind::Bool;
    case ftString:
    case ftMemo:
    case ftBlob:
    case ftUnknown:
        return Kind::Text;
    default:
        return Kind::Int;
    }
}

Column::Column(TFieldType t) : m_type(t), m_kind(kindOf(t)) {}

void Column::grow(bool null)
{
    const size_t r = size_t(m_rows);
    if ((r & 63) == 0)
        m_nulls.push_back(0);
    if (null)
        m_nulls[r >> 6] |= uint64_t(1) << (r & 63);
    ++m_rows;
}

void Column::pushNull()
{
    switch (m_kind) {
    case Kind::Int: m_ints.push_back(0); break;
    case Kind::Float: m_floats.push_back(0); break;
    case Kind::Bool: m_bools.push_back(0); break;
    case Kind::Text:
        m_off.push_back(0);
        m_len.push_back(0);
        break;
    }
    grow(true);
}

void Column::pushInt(int64_t v)
{
    m_ints.push_back(v);
    grow(false);
}

void Column::pushFloat(double v)
{
    m_floats.push_back(v);
    grow(false);
}

void Column::pushBool(bool v)
{
    m_bools.push_back(v ? 1 : 0);
    grow(false);
}

void Column::pushText(QByteArrayView utf8)
{
    if (utf8.size() > qsizetype(UINT32_MAX))
        throw EDatabaseError(QStringLiteral("Value too long"));
    m_off.push_back(m_arena.size());
    m_len.push_back(uint32_t(utf8.size()));
    m_arena.append(utf8.data(), size_t(utf8.size()));
    grow(false);
}

void Column::push(const QVariant &v)
{
    pushNull();
    if (v.isValid())
        set(m_rows - 1, v);
}

QVariant Column::get(int r) const
{
    if (isNull(r))
        return QVariant();
    switch (m_type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
        return int(i(r));
    case ftLargeint:
        return qint64(i(r));
    case ftBoolean:
        return b(r);
    case ftFloat:
        return f(r);
    case ftBCD:
        return QVariant::fromValue(Decimal::fromScaled(i(r)));
    case ftDate:
    case ftTime:
    case ftDateTime:
        return wire::fromWallMsecs(i(r));
    case ftBlob:
        return text(r).toByteArray();
    case ftString:
    case ftMemo:
    case ftUnknown:
        return QString::fromUtf8(text(r));
    }
    return QVariant();
}

void Column::set(int r, const QVariant &v)
{
    const size_t k = size_t(r);
    const uint64_t bit = uint64_t(1) << (r & 63);
    if (!v.isValid()) {
        m_nulls[k >> 6] |= bit;
        return;
    }
    m_nulls[k >> 6] &= ~bit;
    switch (m_type) {
    case ftBoolean:
        m_bools[k] = v.toBool() ? 1 : 0;
        break;
    case ftFloat:
        m_floats[k] = v.toDouble();
        break;
    case ftBCD:
        m_ints[k] = v.value<Decimal>().scaled;
        break;
    case ftDate:
    case ftTime:
    case ftDateTime:
        m_ints[k] = wire::wallMsecs(v.toDateTime());
        break;
    case ftBlob:
    case ftString:
    case ftMemo:
    case ftUnknown: {
        // The old bytes stay in the arena: edits are few, and a reload starts afresh.
        const QByteArray bytes = v.typeId() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8();
        m_off[k] = m_arena.size();
        m_len[k] = uint32_t(bytes.size());
        m_arena.append(bytes.constData(), size_t(bytes.size()));
        break;
    }
    default:
        m_ints[k] = v.toLongLong();
        break;
    }
}

void Column::clear()
{
    *this = Column(m_type);
}

void Column::squeeze()
{
    auto fit = [](auto &vec) {
        if (vec.capacity() > vec.size() + vec.size() / 8)
            vec.shrink_to_fit();
    };
    fit(m_nulls);
    fit(m_ints);
    fit(m_floats);
    fit(m_bools);
    fit(m_off);
    fit(m_len);
    fit(m_arena);
}

} // namespace dsimpl
