#pragma once
// Every provider's record as data: the fields in the order the client declares them, with
// their types, and the SQL expression each one comes from. Providers build their query
// from this catalogue and stream it with writeRows, so the field list lives in one place.

#include "remote/Wire.h"

#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QVariant>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <optional>

namespace srv {

class Params;

struct ProviderField
{
    wire::FieldDesc field;
    QString sql; // expression over the provider's FROM clause
};

struct ProviderDef
{
    QString name;
    QString from;      // FROM clause with its joins and aliases
    QStringList binds; // named placeholders (":id_User") that `from` or the expressions use
    QList<ProviderField> fields;

    QList<wire::FieldDesc> fieldDescs() const;
    // "SELECT <expr> AS <name>, ... FROM <from>": the caller adds WHERE and ORDER BY.
    QString selectSql() const;
};

// dsNS, dsDDD, dsFileList, dsFindCAByEmail, dsFileProp, dsObjGetList, cdsObjProp, dsWT,
// dsCAInfo, dsUsers, dsUserProp, dsCAList, dsValList.
const QList<ProviderDef> &providerCatalogue();
// By name, without regard to case; nullptr when unknown.
const ProviderDef *providerDef(QStringView name);

// The column of VW_CA behind a counterparty filter field ("ObjName", "CAName", "isBayerStr",
// "isSellerStr", "isUsedStr", "WorkType", "RealWorkType"), matched without regard to case:
// the fixed list through which "@FlDName" and the filter parameters reach SQL.
std::optional<QString> counterpartyFilterColumn(QStringView field);

// The 41 parameters of dsCAList and dsValList in the client's order (after "@RETURN_VALUE"):
// "@id_User", "@SysKey", "@ID_NS", the seven filter parameters, "@Obj_Digit1".."@Obj_Digit10",
// "@Obj_Str1".."@Obj_Str10", "@Obj_Date1".."@Obj_Date10", "@FlDName".
const QStringList &counterpartyListParams();

// Streams every remaining row of `q`, whose columns are `fields` in order, converting the
// stored forms (0/1, scaled amounts, wall-clock text) to wire values. Throws ServerError
// on a database error or a stored value that does not fit its field.
void writeRows(QSqlQuery &q, const QList<wire::FieldDesc> &fields, wire::RowsWriter &out);

// The same for a query text with named binds (":name"), run on SQLite's own statement
// so that a large list is not converted through a QVariant per cell.
void streamQuery(QSqlDatabase &db, const QString &sql, const QList<QPair<QString, QVariant>> &binds,
                 const QList<wire::FieldDesc> &fields, wire::RowsWriter &out);

// Provider parameters: Null (or absent) gives nullopt; a value of the wrong kind is a
// clear ServerError naming the parameter.
std::optional<int> paramInt(const Params &params, QStringView name);
std::optional<bool> paramBool(const Params &params, QStringView name);

} // namespace srv
