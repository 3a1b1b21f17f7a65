#pragma once
// Parameters of a provider read. Names are matched without regard to case: "@ID_User"
// and "@id_User" are one parameter. A result parameter ("@RETURN_VALUE") is never sent.

#include "TField.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam
{
public:
    TParam(const QString &name, TFieldType type = ftUnknown, TParamType paramType = ptInput)
        : m_name(name), m_type(type), m_paramType(paramType) {}

    const QString &Name() const { return m_name; }
    TFieldType DataType() const { return m_type; }
    void SetDataType(TFieldType t) { m_type = t; }
    TParamType ParamType() const { return m_paramType; }
    void SetParamType(TParamType t) { m_paramType = t; }

    const QVariant &Value() const { return m_value; }
    // Converted to DataType when one is set; throws EDatabaseError when it does not convert.
    void SetValue(const QVariant &v);
    bool IsNull() const { return !m_value.isValid(); }
    void Clear() { m_value = QVariant(); }

    int AsInteger() const { return m_value.toInt(); }
    QString AsString() const { return ValueToText(m_value); }
    bool AsBoolean() const { return m_value.toBool(); }
    void SetAsInteger(int v) { SetValue(v); }
    void SetAsString(const QString &v) { SetValue(v); }
    void SetAsBoolean(bool v) { SetValue(v); }
    void SetAsFloat(double v) { SetValue(v); }
    void SetAsDateTime(const QDateTime &v) { SetValue(v); }

    // What travels: the name, and the value unless this is a result or output parameter.
    bool IsSent() const;

private:
    QString m_name;
    TFieldType m_type;
    TParamType m_paramType;
    QVariant m_value;
};

class TParams
{
public:
    // A parameter of the same name is redefined in place (its value is kept).
    TParam *CreateParam(TFieldType type, const QString &name, TParamType paramType = ptInput);
    TParam *FindParam(const QString &name) const;   // nullptr when there is none
    TParam *ParamByName(const QString &name) const; // throws EDatabaseError when there is none
    int Count() const { return int(m_items.size()); }
    TParam *Items(int i) const { return m_items.at(size_t(i)).get(); }
    TParam *operator[](int i) const { return Items(i); }
    void Clear() { m_items.clear(); }
    void ClearValues(); // every parameter Null
    QList<QPair<QString, QVariant>> SentValues() const;

private:
    std::vector<std::unique_ptr<TParam>> m_items;
};
