#pragma once
// Typed fields of a dataset. A field reads and writes the dataset's current record (the
// edit buffer while editing); it holds no value of its own.

#include "remote/Decimal.h"
#include "remote/Wire.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <functional>

class TDataSet;

enum TFieldType {
    ftUnknown,
    ftString,   // QString; Size = maximum length in characters (not enforced)
    ftSmallint, // int, 16-bit range
    ftInteger,  // int
    ftWord,     // int, 0..65535
    ftBoolean,  // bool
    ftFloat,    // double
    ftBCD,      // Decimal: exact, four places
    ftDate,     // QDateTime at midnight
    ftTime,     // QDateTime on 1899-12-30
    ftDateTime, // QDateTime, local wall-clock time
    ftBlob,     // QByteArray
    ftMemo,     // QString
    ftAutoInc,  // int
    ftLargeint, // qint64
};

enum TFieldKind { fkData, fkCalculated };

TFieldType FieldTypeFromWire(wire::FieldType t);
wire::FieldType FieldTypeToWire(TFieldType t);
QString FieldTypeName(TFieldType t);

// The value in the type a field of type `t` holds (see TFieldType); Null stays Null.
// Throws EDatabaseError naming `fieldName` when the value does not convert or is out of range.
QVariant ConvertToFieldType(TFieldType t, const QVariant &value, const QString &fieldName);
// Plain text of a value with the fixed conventions of Formats.h ("" for Null).
QString ValueToText(const QVariant &value);

class TField
{
public:
    TField(const TField &) = delete;
    TField &operator=(const TField &) = delete;

    TDataSet *DataSet() const { return m_dataSet; }
    const QString &FieldName() const { return m_name; }
    TFieldType DataType() const { return m_type; }
    int Size() const { return m_size; }
    TFieldKind FieldKind() const { return m_kind; }
    int Index() const { return m_index; } // position among the dataset's fields

    QString DisplayLabel() const { return m_label.isEmpty() ? m_name : m_label; }
    void SetDisplayLabel(const QString &v);
    const QString &DisplayFormat() const { return m_displayFormat; }
    void SetDisplayFormat(const QString &v);
    const QString &EditFormat() const { return m_editFormat; }
    void SetEditFormat(const QString &v) { m_editFormat = v; }
    int Tag() const { return m_tag; }
    void SetTag(int v) { m_tag = v; }
    bool Visible() const { return m_visible; }
    void SetVisible(bool v);
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool v) { m_readOnly = v; }

    // Kinds the algorithms test for: the 32-bit integer family (integer, small, word,
    // auto-increment), every number (integers, 64-bit, float, exact), the date-time family.
    bool IsInteger() const;
    bool IsNumeric() const;
    bool IsDateTime() const;
    bool IsText() const { return m_type == ftString || m_type == ftMemo; }

    QVariant Value() const;
    QVariant AsVariant() const { return Value(); }
    bool IsNull() const { return !Value().isValid(); }
    QString AsString() const; // "" for Null
    int AsInteger() const;    // 0 for Null; throws when the value is no integer
    qint64 AsLargeInt() const;
    double AsFloat() const;
    bool AsBoolean() const;
    QDateTime AsDateTime() const; // invalid for Null
    Decimal AsDecimal() const;
    Decimal AsCurrency() const { return AsDecimal(); }
    QByteArray AsBytes() const;

    // Writes into the current record; the dataset must be in edit or insert state
    // (calculated fields are written by OnCalcFields).
    void SetValue(const QVariant &v);
    void SetAsVariant(const QVariant &v) { SetValue(v); }
    void SetAsString(const QString &v) { SetValue(v); }
    void SetAsInteger(int v) { SetValue(v); }
    void SetAsLargeInt(qint64 v) { SetValue(v); }
    void SetAsFloat(double v) { SetValue(v); }
    void SetAsBoolean(bool v) { SetValue(v); }
    void SetAsDateTime(const QDateTime &v) { SetValue(v); }
    void SetAsDecimal(Decimal v) { SetValue(QVariant::fromValue(v)); }
    void SetAsCurrency(Decimal v) { SetAsDecimal(v); }
    void Clear() { SetValue(QVariant()); }

    // The value the record had when the dataset was opened (Null for a record added
    // since), and the value now.
    QVariant OldValue() const;
    QVariant NewValue() const { return Value(); }

    // Text for display: DisplayFormat, else the plain text; OnGetText, when set, gets that
    // text and may replace it.
    QString DisplayText() const;
    // Text for editing: EditFormat, else the plain text; then OnGetText as above.
    QString Text() const;

    // Sender, Text (to fill in), DisplayText (true for display, false for editing).
    std::function<void(TField *, QString &, bool)> OnGetText;

private:
    friend class TDataSet;
    TField(TDataSet *ds, const QString &name, TFieldType type, int size, TFieldKind kind);
    QString formatted(const QVariant &v, const QString &mask) const;

    TDataSet *m_dataSet;
    QString m_name;
    TFieldType m_type;
    int m_size;
    TFieldKind m_kind;
    int m_index = -1;
    QString m_label, m_displayFormat, m_editFormat;
    int m_tag = 0;
    bool m_visible = true;
    bool m_readOnly = false;
    bool m_persistent = false; // defined in code rather than by the provider's answer
};
