/*
 * Stores parameter values converted to their declared type, decides which parameters travel, and
 * keeps them in a list looked up by name without regard to case, so TParams::SentValues yields
 * name-value pairs in creation order.
 */
#include "TParam.h"

#include "base/Exception.h"

void TParam::SetValue(const QVariant &v)
{
    // Untyped parameters and Null keep the value as given.
    m_value = m_type == ftUnknown || !v.isValid() ? v : ConvertToFieldType(m_type, v, m_name);
}

bool TParam::IsSent() const
{
    // "@RETURN_VALUE" is held back whatever its declared type.
    return m_paramType != ptResult && m_paramType != ptOutput
           && m_name.compare(u"@RETURN_VALUE", Qt::CaseInsensitive) != 0;
}

TParam *TParams::CreateParam(TFieldType type, const QString &name, TParamType paramType)
{
    // Retyping an existing parameter leaves its value unconverted.
    if (TParam *p = FindParam(name)) {
        p->SetDataType(type);
        p->SetParamType(paramType);
        return p;
    }
    m_items.push_back(std::make_unique<TParam>(name, type, paramType));
    return m_items.back().get();
}

TParam *TParams::FindParam(const QString &name) const
{
    // Linear scan; the first case-insensitive match wins.
    for (const auto &p : m_items)
        if (p->Name().compare(name, Qt::CaseInsensitive) == 0)
            return p.get();
    return nullptr;
}

TParam *TParams::ParamByName(const QString &name) const
{
    if (TParam *p = FindParam(name))
        return p;
    throw EDatabaseError(QStringLiteral("Parameter '%1' not found").arg(name));
}

void TParams::ClearValues()
{
    for (const auto &p : m_items)
        p->Clear();
}

QList<QPair<QString, QVariant>> TParams::SentValues() const
{
    QList<QPair<QString, QVariant>> out;
    for (const auto &p : m_items)
        if (p->IsSent())
            out.append({p->Name(), p->Value()});
    return out;
}
