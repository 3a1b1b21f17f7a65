// The dictionaries: an entry list (dsObjGetList), a counterparty's statistics (dsCAInfo) and
// the soft delete of an entry (ObjDel).

#include "ProviderFields.h"
#include "Registry.h"
#include "Schema.h"
#include "WriteScope.h"

#include <QSqlQuery>

namespace srv {

namespace {

const QString kEntryNotFound = QStringLiteral("Запись справочника не найдена");
const QString kSharedAdminOnly = QStringLiteral("Общие записи справочников изменяет только администратор");

const ProviderDef &def(QStringView name)
{
    const ProviderDef *d = providerDef(name);
    Q_ASSERT(d);
    return *d;
}

// "@ExtId", "@id_NS": the live entries of the dictionary in the business, and the shared
// ones. The dispatcher has checked the business; Null or not above 0 lists nothing.
void provideObjGetList(CallContext &ctx, const Params &params, ProviderOutput &out)
{
    const ProviderDef &d = def(u"dsObjGetList");
    const QList<wire::FieldDesc> fields = d.fieldDescs();
    // The code is checked first, so a wrong one is refused whatever the business.
    const std::optional<int> ext = paramInt(params, u"@ExtId");
    if (!ext)
        throw ServerError(QStringLiteral("Не указан код справочника (@ExtId)"));
    if (!dict::isKnownCode(*ext))
        throw ServerError(QStringLiteral("Справочника с кодом %1 нет").arg(*ext));
    const std::optional<int> ns = paramInt(params, u"@id_NS");
    if (!ns || *ns <= 0) {
        out.begin(fields);
        return;
    }
    const QString sql = d.selectSql()
        + QStringLiteral("\nWHERE v.ExtID = :ext AND v.Deleted = 0 AND (v.id_NS = :id_NS OR v.id_NS IS NULL)"
                         "\nORDER BY v.ObjName COLLATE russian, v.id_Obj");
    streamQuery(ctx.db, sql, {{QStringLiteral(":ext"), *ext}, {QStringLiteral(":id_NS"), *ns}}, fields,
                out.begin(fields));
}

struct EntryState
{
    bool exists = false;
    bool deleted = false;
    bool shared = false; // id_NS Null: belongs to every business
};

EntryState entryState(QSqlDatabase &db, const QVariant &id)
{
    EntryState st;
    if (!id.isValid() || id.isNull() || id.toInt() <= 0)
        return st;
    QSqlQuery q = db::prepare(db, QStringLiteral("SELECT Deleted, id_NS FROM Obj WHERE id_Obj = ?"));
    q.addBindValue(id.toInt());
    db::exec(q);
    if (q.next()) {
        st.exists = true;
        st.deleted = q.value(0).toLongLong() != 0;
        st.shared = q.value(1).isNull();
    }
    return st;
}

// "@id_Obj" (checked by the dispatcher). The lines count only files of businesses the
// session reaches: a shared entry is named by files of every business, and the lines name
// the counterparties of those files. The statistics query itself stays as written; a
// common table expression named Files stands in for the table inside this statement.
void provideCAInfo(CallContext &ctx, const Params &params, ProviderOutput &out)
{
    const ProviderDef &d = def(u"dsCAInfo");
    const QList<wire::FieldDesc> fields = d.fieldDescs();
    const std::optional<int> id = paramInt(params, u"@id_Obj");
    if (!id || !entryState(ctx.db, *id).exists) {
        out.begin(fields);
        return;
    }
    QString scope = QStringLiteral(
        "WITH Files AS NOT MATERIALIZED (SELECT * FROM main.Files WHERE id_NS IN (\n"
        "  SELECT n.id_NS FROM NS n WHERE n.deleted = 0");
    QList<QPair<QString, QVariant>> binds{{QStringLiteral(":id_Obj"), *id}};
    if (!ctx.session.isAdmin) {
        scope += QStringLiteral(" AND n.id_NS IN (SELECT g.id_NS FROM UserNS g WHERE g.id_User = :scopeUser)");
        binds.append({QStringLiteral(":scopeUser"), ctx.session.userId});
    }
    scope += QStringLiteral("))\n");
    streamQuery(ctx.db, scope + d.selectSql() + QStringLiteral("\nORDER BY q.xID"), binds, fields,
                out.begin(fields));
}

// id_Obj (checked by the dispatcher). A soft delete: files keep naming the entry.
QVariant objDel(CallContext &ctx, QVariantList &args)
{
    const EntryState entry = entryState(ctx.db, args.at(0));
    if (!entry.exists)
        throw ServerError(kEntryNotFound);
    // Access before anything else: a user is refused a shared entry even when it is gone.
    if (entry.shared && !ctx.session.isAdmin)
        throw ServerError(kSharedAdminOnly);
    if (entry.deleted)
        return 1; // deleting twice changes nothing
    WriteScope write(ctx, QStringLiteral("obj_del"));
    QSqlQuery q = db::prepare(ctx.db, QStringLiteral("UPDATE Obj SET Deleted = 1 WHERE id_Obj = ? AND Deleted = 0"));
    q.addBindValue(args.at(0).toInt());
    db::exec(q);
    write.commit();
    return 1;
}

} // namespace

void registerDictionaryProviders(Registry &r)
{
    r.addProvider(ProviderSpec{QStringLiteral("dsObjGetList"), false,
                               {Check{-1, QStringLiteral("@id_NS"), Role::NsId}}, provideObjGetList});
    r.addProvider(ProviderSpec{QStringLiteral("dsCAInfo"), false,
                               {Check{-1, QStringLiteral("@id_Obj"), Role::ObjId}}, provideCAInfo});
    r.addMethod({QStringLiteral("ObjDel"), false, {{0, {}, Role::ObjId}}, objDel, 1});
}

} // namespace srv
