// The archive search window's counterparty list (dsCAList) and the distinct values of one of
// its filter fields (dsValList), for the filter tree and the filter frames. Both take the same
// 41 parameters (counterpartyListParams) and list the same counterparties.

#include "ProviderFields.h"
#include "Registry.h"

namespace srv {

namespace {

// "@ObjName" sent as this integer asks for the row standing for the user's file buffer.
constexpr int kBufferCaId = -777;
const QString kBufferName = QStringLiteral("Буфер");

using Binds = QList<QPair<QString, QVariant>>;

[[noreturn]] void badParam(QStringView name)
{
    throw ServerError(QStringLiteral("Неверное значение параметра %1").arg(name));
}

bool isIntegerType(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool isMultiValue(const QString &column)
{
    return column == QLatin1String("WorkType") || column == QLatin1String("RealWorkType");
}

// What both providers read from their parameters, everything checked before anything runs.
struct Selection
{
    std::optional<int> ns;
    bool buffer = false; // "@ObjName" is the integer -777
    QString where;       // conditions on VW_CA v, after the business
    Binds binds;
};

Selection readSelection(const Params &params)
{
    Selection s;
    // The dispatcher has checked "@id_User" (the session's user) and "@ID_NS" (a reachable
    // business). The key is checked and not used: every read is computed afresh.
    paramInt(params, u"@SysKey");
    s.ns = paramInt(params, u"@ID_NS");
    s.binds.append({QStringLiteral(":id_NS"), s.ns ? QVariant(*s.ns) : QVariant()});

    static const char *const filters[] = {"ObjName", "CAName", "isBayerStr", "isSellerStr",
                                          "WorkType", "RealWorkType", "isUsedStr"};
    for (const char *f : filters) {
        const QString param = QLatin1Char('@') + QLatin1String(f);
        const QVariant v = params.value(param);
        if (!v.isValid() || v.isNull())
            continue; // no condition
        if (param == QLatin1String("@ObjName") && isIntegerType(v)) {
            // Only the integer is the marker: the text "-777" is a name like any other.
            if (v.toLongLong() != kBufferCaId)
                badParam(param);
            s.buffer = true;
            continue;
        }
        if (v.typeId() != QMetaType::QString)
            badParam(param);
        // The column comes from the fixed list, the value is always bound.
        const QString column = *counterpartyFilterColumn(QString::fromLatin1(f));
        const QString bind = QStringLiteral(":f_") + column;
        if (isMultiValue(column)) {
            // One whole member of the ";"-list: "Аудит" is not a member of "Аудит2;Налоги",
            // and a text holding ";" is no single member.
            s.where += QStringLiteral("\n  AND instr(%1, ';') = 0 AND instr(';' || v.%2 || ';', ';' || %1 || ';') > 0")
                           .arg(bind, column);
        } else {
            s.where += QStringLiteral("\n  AND v.%1 = %2").arg(column, bind);
        }
        s.binds.append({bind, v.toString()});
    }
    // "@Obj_Digit1".."@Obj_Date10" and the list's "@FlDName" are accepted and not used.
    return s;
}

// The business's counterparties and the shared ones, deleted ones too (so that their files
// stay findable), with the filter conditions.
QString counterpartiesWhere(const Selection &s)
{
    return QStringLiteral("\nWHERE (v.id_NS = :id_NS OR v.id_NS IS NULL)") + s.where;
}

// The buffer row: id_Obj -777, ObjName "Буфер", id_NS the asked business, every other field Null.
QString bufferRowSql(const ProviderDef &d)
{
    QStringList cols;
    for (const ProviderField &f : d.fields) {
        const QString &name = f.field.name;
        QString expr = QStringLiteral("NULL");
        if (name == QLatin1String("id_Obj"))
            expr = QString::number(kBufferCaId);
        else if (name == QLatin1String("ObjName"))
            expr = QStringLiteral(":bufferName");
        else if (name == QLatin1String("id_NS"))
            expr = QStringLiteral(":id_NS");
        cols << QStringLiteral("%1 AS %2").arg(expr, name);
    }
    return QStringLiteral("SELECT ") + cols.join(QStringLiteral(", "));
}

void provideCAList(CallContext &ctx, const Params &params, ProviderOutput &out)
{
    const ProviderDef *d = providerDef(u"dsCAList");
    Q_ASSERT(d);
    const QList<wire::FieldDesc> fields = d->fieldDescs();
    Selection s = readSelection(params);
    if (!s.ns || *s.ns <= 0) {
        out.begin(fields);
        return;
    }
    if (s.buffer) {
        // The marker asks for the buffer row alone; the other filters do not apply to it.
        streamQuery(ctx.db, bufferRowSql(*d),
                    {{QStringLiteral(":id_NS"), *s.ns}, {QStringLiteral(":bufferName"), kBufferName}}, fields,
                    out.begin(fields));
        return;
    }
    const QString sql = d->selectSql() + counterpartiesWhere(s)
        + QStringLiteral("\nORDER BY v.ObjName COLLATE russian, v.id_Obj");
    streamQuery(ctx.db, sql, s.binds, fields, out.begin(fields));
}

void provideValList(CallContext &ctx, const Params &params, ProviderOutput &out)
{
    const ProviderDef *d = providerDef(u"dsValList");
    Q_ASSERT(d);
    const QList<wire::FieldDesc> fields = d->fieldDescs();
    // The field first, so that a wrong one is refused whatever the business.
    const QVariant field = params.value(u"@FlDName");
    if (!field.isValid() || field.isNull())
        throw ServerError(QStringLiteral("Не указано поле для списка значений (@FlDName)"));
    if (field.typeId() != QMetaType::QString)
        badParam(u"@FlDName");
    const std::optional<QString> column = counterpartyFilterColumn(field.toString());
    if (!column)
        throw ServerError(QStringLiteral("Неизвестное поле для списка значений (@FlDName). Допустимы: ObjName, "
                                         "CAName, isBayerStr, isSellerStr, isUsedStr, WorkType, RealWorkType"));
    Selection s = readSelection(params);
    if (!s.ns || *s.ns <= 0) {
        out.begin(fields);
        return;
    }
    if (s.buffer) {
        // The values of the list the same parameters give: the buffer row has a name only.
        wire::RowsWriter &w = out.begin(fields);
        if (*column == QLatin1String("ObjName")) {
            w.beginRow();
            w.textValue(kBufferName);
            w.endRow();
        }
        return;
    }
    // Distinct as stored (binary), then the Russian order; the binary order breaks the ties
    // of texts that the collation holds equal.
    QString sql;
    if (isMultiValue(*column)) {
        // Every member of the ";"-lists. A Null list stops at once (Null || ';' is Null); no
        // condition on the list itself, which would compute it a second time per row.
        sql = QStringLiteral("WITH RECURSIVE part(val, rest) AS (\n"
                             "  SELECT NULL, v.%1 || ';' FROM VW_CA v%2\n"
                             "  UNION ALL\n"
                             "  SELECT substr(rest, 1, instr(rest, ';') - 1), substr(rest, instr(rest, ';') + 1)\n"
                             "    FROM part WHERE rest <> '')\n"
                             "SELECT DISTINCT val AS Val FROM part WHERE val <> ''")
                  .arg(*column, counterpartiesWhere(s));
    } else {
        sql = QStringLiteral("SELECT DISTINCT v.%1 AS Val FROM VW_CA v%2 AND v.%1 <> ''")
                  .arg(*column, counterpartiesWhere(s));
    }
    sql += QStringLiteral("\nORDER BY Val COLLATE russian, Val");
    streamQuery(ctx.db, sql, s.binds, fields, out.begin(fields));
}

} // namespace

void registerCounterpartyListProviders(Registry &r)
{
    const QList<Check> checks{Check{-1, QStringLiteral("@id_User"), Role::UserId},
                              Check{-1, QStringLiteral("@ID_NS"), Role::NsId}};
    r.addProvider(ProviderSpec{QStringLiteral("dsCAList"), false, checks, provideCAList});
    r.addProvider(ProviderSpec{QStringLiteral("dsValList"), false, checks, provideValList});
}

} // namespace srv
