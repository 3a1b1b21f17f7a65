/*
 * Serves the dsNS and dsDDD providers. Each handler looks up its ProviderDef, adds WHERE and ORDER
 * BY clauses to the definition's SELECT, and binds named values only for the filters it used. The
 * rows are then streamed into the output, which is begun with the definition's field descriptions.
 * When a handler's input rules out any rows, it begins the output with the same fields and writes
 * no rows, so the client still receives the column layout.
 */
#include "BusinessProviders.h"
#include "ProviderFields.h"
#include "Store.h"

#include <QSqlError>
#include <QSqlQuery>

namespace srv {

namespace {

const ProviderDef &def(QStringView name)
{
    const ProviderDef *d = providerDef(name);
    Q_ASSERT(d);
    return *d;
}

void runInto(QSqlDatabase &db, const QString &sql, const QList<QPair<QString, QVariant>> &binds,
             const ProviderDef &d, ProviderOutput &out)
{
    // The same field list describes the output header and drives the streaming, so the two cannot
    // disagree.
    const QList<wire::FieldDesc> fields = d.fieldDescs();
    streamQuery(db, sql, binds, fields, out.begin(fields));
}

void emptyAnswer(const ProviderDef &d, ProviderOutput &out)
{
    out.begin(d.fieldDescs());
}

} // namespace

void provideNS(CallContext &ctx, const Params &params, ProviderOutput &out)
{
    const ProviderDef &d = def(u"dsNS");
    // An absent @id_User falls back to the session's user.
    const int userId = paramInt(params, u"@id_User").value_or(ctx.session.userId);
    const auto user = findUserById(ctx.db, userId);
    // An unknown or deleted user yields an empty list, not an error.
    if (!user || user->deleted) {
        emptyAnswer(d, out);
        return;
    }
    // Administrators reach every business, so their list is all of them.
    QString sql = d.selectSql() + QStringLiteral("\nWHERE n.deleted = 0");
    if (!user->isAdmin)
        sql += QStringLiteral(" AND n.id_NS IN (SELECT g.id_NS FROM UserNS g WHERE g.id_User = :id_User)");
    sql += QStringLiteral("\nORDER BY n.SortID, n.NSName, n.id_NS");

    QList<QPair<QString, QVariant>> binds;
    // The bind is added under the same condition as its placeholder, so the two always match.
    if (!user->isAdmin)
        binds.append({QStringLiteral(":id_User"), user->id});
    runInto(ctx.db, sql, binds, d, out);
}

void provideDDD(CallContext &ctx, const Params &params, ProviderOutput &out)
{
    const ProviderDef &d = def(u"dsDDD");
    const auto ns = paramInt(params, u"@id_NS");
    const auto isInt = paramBool(params, u"@isInt");
    // For example, @id_NS of 0 or -3 returns the columns with no rows.
    if (!ns || *ns <= 0) {
        emptyAnswer(d, out);
        return;
    }
    QString sql = d.selectSql() + QStringLiteral("\nWHERE r.id_NS = :id_NS");
    if (isInt)
        sql += QStringLiteral(" AND r.isInt = :isInt");
    sql += QStringLiteral("\nORDER BY r.OrderID, r.id_NameRules");

    QList<QPair<QString, QVariant>> binds{{QStringLiteral(":id_NS"), *ns}};
    if (isInt)
        binds.append({QStringLiteral(":isInt"), *isInt ? 1 : 0});
    runInto(ctx.db, sql, binds, d, out);
}

void registerBusinessProviders(Registry &r)
{
    // Registered with an access check on the named parameter, which the registry applies before
    // the handler runs.
    r.addProvider(ProviderSpec{QStringLiteral("dsNS"), false,
                               {Check{-1, QStringLiteral("@id_User"), Role::UserId}}, provideNS});
    r.addProvider(ProviderSpec{QStringLiteral("dsDDD"), false,
                               {Check{-1, QStringLiteral("@id_NS"), Role::NsId}}, provideDDD});
}

} // namespace srv
