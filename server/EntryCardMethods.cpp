// The dictionary entry card: reading one entry (cdsObjProp) and the kinds of activity it may
// be linked to (dsWT), saving it (VX_Obj_UnEdit, VX_ObjSetWT) and the card's checks
// (VX_CheckEmail, VX_Obj_Check). The save enforces every check of the card itself, inside its
// own write, so a client that skips them (or a race between two cards) cannot store what the
// card would refuse.

#include "Args.h"
#include "ProviderFields.h"
#include "Registry.h"
#include "Schema.h"
#include "Store.h"
#include "WriteScope.h"

#include <QSqlQuery>

#include <limits>
#include <optional>

namespace srv {

namespace {

const QString kEntryNotFound = QStringLiteral("Запись справочника не найдена");
const QString kEntryDeleted = QStringLiteral("Запись справочника удалена, её нельзя изменить");
const QString kSharedAdminOnly = QStringLiteral("Общие записи справочников изменяет только администратор");
const QString kNoNewBusiness = QStringLiteral("Не указан бизнес новой записи справочника");
const QString kNoName = QStringLiteral("Не введено название");
const QString kNoFileText = QStringLiteral("Не введено название для файла");
const QString kNoAffiliation = QStringLiteral("Не введена принадлежность");
const QString kBadAffiliation = QStringLiteral("Принадлежность не найдена среди принадлежностей бизнеса");
const QString kFileChars = QStringLiteral("Нельзя использовать символы \\/:*\"?<>| в имени файла");
const QString kNotCounterparty = QStringLiteral("Виды деятельности задаются только для юр. лиц");
const QString kAddressesUsed = QStringLiteral("Указанные адреса уже использованы");

// The texts of an entry are fields of 255 characters; a longer one is refused, never cut.
constexpr int kTextLimit = 255;
constexpr int kNewEntry = -1;

using Binds = QList<QPair<QString, QVariant>>;

const ProviderDef &def(QStringView name)
{
    const ProviderDef *d = providerDef(name);
    Q_ASSERT(d);
    return *d;
}

// ---- arguments ------------------------------------------------------------------------------

// A stored form through the schema's converter; its own refusal becomes the argument's.
QVariant storedAt(const QVariantList &args, int i, const char *method, QVariant (*convert)(const QVariant &))
{
    try {
        return convert(args.at(i));
    } catch (const DatabaseError &) {
        throw;
    } catch (const ServerError &) {
        badArg(i, method);
    }
}

// ---- entries --------------------------------------------------------------------------------

struct Entry
{
    int id = 0;
    int ext = 0;
    std::optional<int> ns; // nullopt: shared by all businesses
    bool deleted = false;
    QVariant pid;
    QVariantList dics; // id_Dic1..id_Dic10 as stored
};

std::optional<Entry> readEntry(QSqlDatabase &db, int id)
{
    QString sql = QStringLiteral("SELECT ExtID, id_NS, Deleted, PID");
    for (int n = 1; n <= 10; ++n)
        sql += QStringLiteral(", id_Dic%1").arg(n);
    QSqlQuery q = db::prepare(db, sql + QStringLiteral(" FROM Obj WHERE id_Obj = ?"));
    q.addBindValue(id);
    db::exec(q);
    if (!q.next())
        return std::nullopt;
    Entry e;
    e.id = id;
    e.ext = q.value(0).toInt();
    if (!q.isNull(1))
        e.ns = q.value(1).toInt();
    e.deleted = q.value(2).toLongLong() != 0;
    e.pid = q.isNull(3) ? QVariant() : QVariant(q.value(3).toInt());
    for (int n = 0; n < 10; ++n)
        e.dics << (q.isNull(4 + n) ? QVariant() : QVariant(q.value(4 + n).toInt()));
    return e;
}

// The dictionary of a new entry: given and known.
int newEntryCode(const std::optional<int> &ext)
{
    if (!ext)
        throw ServerError(QStringLiteral("Не указан код справочника"));
    if (!dict::isKnownCode(*ext))
        throw ServerError(QStringLiteral("Справочника с кодом %1 нет").arg(*ext));
    return *ext;
}

// Where an entry stands for the card's checks: its dictionary, its business, itself.
struct Scope
{
    int ext = 0;
    std::optional<int> ns; // nullopt: a shared entry, compared with every business in reach
    int self = kNewEntry;  // -1 counts no entry as itself
};

Scope scopeOf(const Entry &e)
{
    return Scope{e.ext, e.ns, e.id};
}

// A new entry takes the dictionary and the business it is sent with; an existing one keeps
// its own whatever the card sends (the user may have switched business meanwhile).
Scope scopeOf(QSqlDatabase &db, const std::optional<int> &id, const std::optional<int> &ns,
              const std::optional<int> &ext)
{
    if (id && *id == kNewEntry) {
        const int code = newEntryCode(ext);
        if (!ns || *ns <= 0)
            throw ServerError(kNoNewBusiness);
        return Scope{code, *ns, kNewEntry};
    }
    const std::optional<Entry> e = id && *id > 0 ? readEntry(db, *id) : std::nullopt;
    if (!e)
        throw ServerError(kEntryNotFound);
    return scopeOf(*e);
}

// Entries of no business, and of the live businesses the session reaches.
QString reachCondition(const QString &alias, const Session &session, Binds &binds)
{
    if (session.isAdmin)
        return QStringLiteral("(%1.id_NS IS NULL OR %1.id_NS IN (SELECT n.id_NS FROM NS n WHERE n.deleted = 0))").arg(alias);
    binds.append({QStringLiteral(":reachUser"), session.userId});
    return QStringLiteral("(%1.id_NS IS NULL OR %1.id_NS IN (SELECT g.id_NS FROM UserNS g JOIN NS n ON n.id_NS = g.id_NS"
                          " WHERE g.id_User = :reachUser AND n.deleted = 0))")
        .arg(alias);
}

QSqlQuery prepared(QSqlDatabase &db, const QString &sql, const Binds &binds)
{
    QSqlQuery q = db::prepare(db, sql);
    for (const auto &b : binds)
        q.bindValue(b.first, b.second);
    db::exec(q);
    return q;
}

// How many other live entries of the scope carry the text in `column` (ObjName or FileName),
// compared trimmed and without regard to case, Cyrillic too. SQL narrows by the folded text;
// the exact comparison (every kind of blank trimmed) is made here.
int countSameText(QSqlDatabase &db, const Session &session, const Scope &scope, const QString &column, const QString &text)
{
    const QString key = text.trimmed().toCaseFolded();
    if (key.isEmpty())
        return 0;
    Binds binds{{QStringLiteral(":ext"), scope.ext}, {QStringLiteral(":self"), scope.self}, {QStringLiteral(":key"), key}};
    QString where;
    if (scope.ns) {
        where = QStringLiteral("(o.id_NS = :ns OR o.id_NS IS NULL)");
        binds.append({QStringLiteral(":ns"), *scope.ns});
    } else {
        where = reachCondition(QStringLiteral("o"), session, binds);
    }
    QSqlQuery q = prepared(db, QStringLiteral("SELECT o.%1 FROM Obj o WHERE o.ExtID = :ext AND o.Deleted = 0"
                                              " AND o.id_Obj <> :self AND %2 AND instr(casefold(o.%1), :key) > 0")
                                   .arg(column, where),
                           binds);
    int n = 0;
    while (q.next())
        if (q.value(0).toString().trimmed().toCaseFolded() == key)
            ++n;
    return n;
}

// The names of the other live entries within the session's reach that use the address.
QStringList entriesUsingAddress(QSqlDatabase &db, const Session &session, const QString &address, int self)
{
    Binds binds{{QStringLiteral(":email"), address}, {QStringLiteral(":self"), self}};
    const QString reach = reachCondition(QStringLiteral("o"), session, binds);
    QSqlQuery q = prepared(db, QStringLiteral("SELECT o.ObjName FROM ObjEmail e JOIN Obj o ON o.id_Obj = e.id_Obj"
                                              " WHERE e.Email = :email AND o.Deleted = 0 AND o.id_Obj <> :self AND %1"
                                              " ORDER BY o.ObjName COLLATE russian, o.id_Obj")
                                   .arg(reach),
                           binds);
    QStringList names;
    while (q.next())
        names << q.value(0).toString();
    return names;
}

// A live entry of the dictionary in the business (or a shared one); a shared entry's
// references must themselves be shared.
bool liveEntryOf(QSqlDatabase &db, int id, std::optional<int> ext, const std::optional<int> &ns)
{
    QSqlQuery q = db::prepare(db, QStringLiteral("SELECT 1 FROM Obj WHERE id_Obj = ? AND Deleted = 0"
                                                 " AND (? IS NULL OR ExtID = ?) AND (id_NS IS NULL OR id_NS = ?)"));
    q.addBindValue(id);
    q.addBindValue(ext ? QVariant(*ext) : QVariant());
    q.addBindValue(ext ? QVariant(*ext) : QVariant());
    q.addBindValue(ns ? QVariant(*ns) : QVariant());
    db::exec(q);
    return q.next();
}

// ---- cdsObjProp, dsWT -----------------------------------------------------------------------

// "@id_Obj" (checked by the dispatcher): the entry, deleted or not. -1: one row of the
// dictionary "@ExtID" with its code and name and every other field Null, which the card
// captions "Новое значение " + the name.
void provideObjProp(CallContext &ctx, const Params &params, ProviderOutput &out)
{
    const ProviderDef &d = def(u"cdsObjProp");
    const QList<wire::FieldDesc> fields = d.fieldDescs();
    const std::optional<int> id = paramInt(params, u"@id_Obj");
    if (id && *id == kNewEntry) {
        const int ext = [&] {
            const std::optional<int> e = paramInt(params, u"@ExtID");
            if (!e)
                throw ServerError(QStringLiteral("Не указан код справочника (@ExtID)"));
            if (!dict::isKnownCode(*e))
                throw ServerError(QStringLiteral("Справочника с кодом %1 нет").arg(*e));
            return *e;
        }();
        QStringList cols;
        for (const ProviderField &f : d.fields) {
            const QString &name = f.field.name;
            const QString expr = name == QLatin1String("ExtID") || name == QLatin1String("ObjTypeName")
                ? QStringLiteral("t.") + name
                : QStringLiteral("NULL");
            cols << expr + QStringLiteral(" AS ") + name;
        }
        const QString sql = QStringLiteral("SELECT ") + cols.join(QStringLiteral(", "))
            + QStringLiteral(" FROM ObjTypes t WHERE t.ExtID = :ext");
        streamQuery(ctx.db, sql, {{QStringLiteral(":ext"), ext}}, fields, out.begin(fields));
        return;
    }
    if (!id || *id <= 0 || !readEntry(ctx.db, *id))
        throw ServerError(kEntryNotFound);
    streamQuery(ctx.db, d.selectSql() + QStringLiteral("\nWHERE o.id_Obj = :id"), {{QStringLiteral(":id"), *id}}, fields,
                out.begin(fields));
}

// "@id_Obj", "@ID_NS" (both checked by the dispatcher): the live kinds of activity of the
// entry's own business (of "@ID_NS" for a new entry) and the shared ones, id_Link set where
// the entry is linked. An unknown entry lists nothing; no business lists the shared ones.
void provideWorkTypes(CallContext &ctx, const Params &params, ProviderOutput &out)
{
    const ProviderDef &d = def(u"dsWT");
    const QList<wire::FieldDesc> fields = d.fieldDescs();
    const std::optional<int> id = paramInt(params, u"@id_Obj");
    const std::optional<int> given = paramInt(params, u"@ID_NS");
    QVariant ns;
    int linkedTo = kNewEntry;
    if (id && *id > 0) {
        const std::optional<Entry> e = readEntry(ctx.db, *id);
        if (!e) {
            out.begin(fields);
            return;
        }
        linkedTo = e->id;
        ns = e->ns ? QVariant(*e->ns) : QVariant();
    } else if (given && *given > 0) {
        ns = *given;
    }
    const QString sql = d.selectSql()
        + QStringLiteral("\nWHERE w.ExtID = :ext AND w.Deleted = 0 AND (w.id_NS = :ns OR w.id_NS IS NULL)"
                         "\nORDER BY w.ObjName COLLATE russian, w.id_Obj");
    streamQuery(ctx.db, sql,
                {{QStringLiteral(":id_Obj"), linkedTo}, {QStringLiteral(":ext"), dict::WorkTypes},
                 {QStringLiteral(":ns"), ns}},
                fields, out.begin(fields));
}

// ---- VX_Obj_UnEdit --------------------------------------------------------------------------

constexpr const char *kUnEdit = "VX_Obj_UnEdit";

// Positions of the 42 arguments (0-based here; the card numbers them from 1).
enum UnEditArg {
    aId = 0, aNs = 1, aPid = 2, aExt = 3, aName = 4, aFile = 5, aDateStart = 6, aDateStop = 7,
    aIsBayer = 8, aIsSeller = 9, aIsDef = 10, aDigit1 = 11, aDate1 = 21, aEmail = 31, aDic1 = 32,
    kUnEditArgs = 42
};

// The arguments, each read and checked for its kind.
struct EntryInput
{
    std::optional<int> id, ns, pid, ext;
    QString name, fileText, emails;
    QVariant dateStart, dateStop;
    bool isBayer = false, isSeller = false, isDef = false;
    QVariantList digits, dates;          // stored forms
    QList<std::optional<int>> dics;
};

EntryInput readInput(const QVariantList &args)
{
    EntryInput in;
    in.id = idAt(args, aId, kUnEdit);
    in.ns = idAt(args, aNs, kUnEdit);
    in.pid = idAt(args, aPid, kUnEdit);
    in.ext = idAt(args, aExt, kUnEdit);
    in.name = textAt(args, aName, kUnEdit);
    in.fileText = textAt(args, aFile, kUnEdit);
    in.dateStart = storedAt(args, aDateStart, kUnEdit, db::dateTime);
    in.dateStop = storedAt(args, aDateStop, kUnEdit, db::dateTime);
    in.isBayer = flagAt(args, aIsBayer, kUnEdit);
    in.isSeller = flagAt(args, aIsSeller, kUnEdit);
    in.isDef = flagAt(args, aIsDef, kUnEdit);
    for (int n = 0; n < 10; ++n) {
        in.digits << storedAt(args, aDigit1 + n, kUnEdit, db::amount);
        in.dates << storedAt(args, aDate1 + n, kUnEdit, db::dateTime);
    }
    in.emails = textAt(args, aEmail, kUnEdit);
    for (int n = 0; n < 10; ++n)
        in.dics << idAt(args, aDic1 + n, kUnEdit);
    return in;
}

void requireLength(const QString &text, const QString &what)
{
    if (text.size() > kTextLimit)
        throw ServerError(QStringLiteral("%1 длиннее %2 знаков").arg(what).arg(kTextLimit));
}

bool hasFileNameCharacter(const QString &text)
{
    for (QChar c : text)
        if (QStringView(u"\\/:*\"?<>|").contains(c))
            return true;
    return false;
}

// The card's checks in the card's order, the references it does not edit with the affiliation.
void checkInput(CallContext &ctx, const EntryInput &in, const Scope &scope, const std::optional<Entry> &stored)
{
    // References the card does not edit travel unchanged; a new value must be an entry of
    // the business (or a shared one).
    auto sameAsStored = [&](const std::optional<int> &v, const QVariant &old) {
        return stored && (v ? (!old.isNull() && old.toInt() == *v) : old.isNull());
    };
    if (scope.ext == dict::Counterparties) {
        if (!in.pid)
            throw ServerError(kNoAffiliation);
        if (!sameAsStored(in.pid, stored ? stored->pid : QVariant())
            && !liveEntryOf(ctx.db, *in.pid, dict::Affiliations, scope.ns))
            throw ServerError(kBadAffiliation);
    } else if (in.pid && !sameAsStored(in.pid, stored ? stored->pid : QVariant())
               && !liveEntryOf(ctx.db, *in.pid, std::nullopt, scope.ns)) {
        badArg(aPid, kUnEdit);
    }
    for (int n = 0; n < 10; ++n) {
        const std::optional<int> &dic = in.dics.at(n);
        if (dic && !sameAsStored(dic, stored ? stored->dics.at(n) : QVariant())
            && !liveEntryOf(ctx.db, *dic, std::nullopt, scope.ns))
            badArg(aDic1 + n, kUnEdit);
    }

    if (in.name.trimmed().isEmpty())
        throw ServerError(kNoName);
    requireLength(in.name, QStringLiteral("Название"));
    if (in.fileText.trimmed().isEmpty())
        throw ServerError(kNoFileText);
    if (hasFileNameCharacter(in.fileText))
        throw ServerError(kFileChars);
    requireLength(in.fileText, QStringLiteral("Текст для файла"));
    requireLength(in.emails, QStringLiteral("Список адресов e-mail"));

    QStringList used;
    for (const QString &address : splitEmailList(in.emails)) {
        const QStringList names = entriesUsingAddress(ctx.db, ctx.session, address, scope.self);
        if (!names.isEmpty())
            used << address + QStringLiteral(" - ") + names.join(QStringLiteral(", "));
    }
    if (!used.isEmpty())
        throw ServerError(kAddressesUsed + u'\n' + used.join(u'\n'));

    if (countSameText(ctx.db, ctx.session, scope, QStringLiteral("ObjName"), in.name) > 0)
        throw ServerError(QStringLiteral("Название %1 уже использовано.").arg(in.name));
    if (countSameText(ctx.db, ctx.session, scope, QStringLiteral("FileName"), in.fileText) > 0)
        throw ServerError(QStringLiteral("Текст для файла %1 уже использован.").arg(in.fileText));
}

QVariant optionalId(const std::optional<int> &v)
{
    return v ? QVariant(*v) : QVariant();
}

// Creates (argument 1 is -1) or updates an entry; answers its id and writes it into argument 1.
QVariant objUnEdit(CallContext &ctx, QVariantList &args)
{
    const std::optional<int> given = idAt(args, aId, kUnEdit);
    const bool isNew = given && *given == kNewEntry;
    WriteScope write(ctx, QStringLiteral("entry_card"));
    // Whose entry it is comes first: a shared entry is refused to a user whatever he sends.
    std::optional<Entry> stored;
    if (!isNew) {
        stored = given && *given > 0 ? readEntry(ctx.db, *given) : std::nullopt;
        if (!stored)
            throw ServerError(kEntryNotFound);
        if (!stored->ns && !ctx.session.isAdmin)
            throw ServerError(kSharedAdminOnly);
        if (stored->deleted)
            throw ServerError(kEntryDeleted);
    }
    const EntryInput in = readInput(args);
    const Scope scope = isNew ? scopeOf(ctx.db, in.id, in.ns, in.ext) : scopeOf(*stored);
    checkInput(ctx, in, scope, stored);

    // Everything the card sends but the entry's dictionary and business, which stay.
    QList<QPair<QString, QVariant>> cols{
        {QStringLiteral("PID"), optionalId(in.pid)},
        {QStringLiteral("ObjName"), in.name},
        {QStringLiteral("FileName"), in.fileText},
        {QStringLiteral("DateStart"), in.dateStart},
        {QStringLiteral("DateStop"), in.dateStop},
        {QStringLiteral("isBayer"), in.isBayer ? 1 : 0},
        {QStringLiteral("isSeller"), in.isSeller ? 1 : 0},
        {QStringLiteral("isDef"), in.isDef ? 1 : 0},
    };
    for (int n = 0; n < 10; ++n)
        cols.append({QStringLiteral("Obj_Digit%1").arg(n + 1), in.digits.at(n)});
    for (int n = 0; n < 10; ++n)
        cols.append({QStringLiteral("Obj_Date%1").arg(n + 1), in.dates.at(n)});
    cols.append({QStringLiteral("EmailList"), db::text(in.emails)});
    for (int n = 0; n < 10; ++n)
        cols.append({QStringLiteral("id_Dic%1").arg(n + 1), optionalId(in.dics.at(n))});

    int id = 0;
    if (isNew) {
        cols.append({QStringLiteral("ExtID"), scope.ext});
        cols.append({QStringLiteral("id_NS"), *scope.ns});
        cols.append({QStringLiteral("Deleted"), 0});
        id = db::insertRow(ctx.db, QStringLiteral("Obj"), cols);
    } else {
        id = stored->id;
        db::updateRow(ctx.db, QStringLiteral("Obj"), QStringLiteral("id_Obj"), id, cols);
    }
    // The mail's search by a sender's address reads these rows.
    storeObjEmails(ctx.db, id, in.emails);
    write.commit();
    args[aId] = id;
    return id;
}

// ---- VX_ObjSetWT ----------------------------------------------------------------------------

constexpr const char *kSetWT = "VX_ObjSetWT";

// "3,15,40" or "": decimal ids joined by "," with nothing else; each id once, in order.
QList<int> readIdList(const QVariant &v)
{
    if (v.typeId() != QMetaType::QString)
        badArg(1, kSetWT);
    const QString text = v.toString();
    QList<int> ids;
    if (text.isEmpty())
        return ids;
    for (QStringView piece : QStringView(text).split(u',')) {
        bool digits = !piece.isEmpty();
        for (QChar c : piece)
            digits = digits && c >= u'0' && c <= u'9';
        bool ok = false;
        const int id = digits ? piece.toInt(&ok, 10) : 0;
        if (!ok)
            badArg(1, kSetWT);
        if (!ids.contains(id))
            ids << id;
    }
    return ids;
}

// id_Obj (checked by the dispatcher), the list: the counterparty's links become the list.
// Links kept keep their id_Link.
QVariant objSetWT(CallContext &ctx, QVariantList &args)
{
    WriteScope write(ctx, QStringLiteral("entry_card"));
    const std::optional<int> id = idAt(args, 0, kSetWT);
    const std::optional<Entry> e = id && *id > 0 ? readEntry(ctx.db, *id) : std::nullopt;
    if (!e)
        throw ServerError(kEntryNotFound);
    if (!e->ns && !ctx.session.isAdmin)
        throw ServerError(kSharedAdminOnly);
    if (e->deleted)
        throw ServerError(kEntryDeleted);
    if (e->ext != dict::Counterparties)
        throw ServerError(kNotCounterparty);
    const QList<int> ids = readIdList(args.at(1));
    for (int kind : ids)
        if (!liveEntryOf(ctx.db, kind, dict::WorkTypes, e->ns))
            throw ServerError(
                QStringLiteral("Вид деятельности с кодом %1 не найден среди видов деятельности бизнеса").arg(kind));

    QStringList json;
    for (int kind : ids)
        json << QString::number(kind);
    const QString list = u'[' + json.join(u',') + u']';
    QSqlQuery del = db::prepare(ctx.db, QStringLiteral("DELETE FROM ObjWorkType WHERE id_Obj = ?"
                                                       " AND id_WorkType NOT IN (SELECT value FROM json_each(?))"));
    del.addBindValue(e->id);
    del.addBindValue(list);
    db::exec(del);
    QSqlQuery ins = db::prepare(ctx.db, QStringLiteral("INSERT INTO ObjWorkType (id_Obj, id_WorkType)"
                                                       " SELECT ?, j.value FROM json_each(?) j WHERE j.value NOT IN"
                                                       " (SELECT id_WorkType FROM ObjWorkType WHERE id_Obj = ?)"
                                                       " ORDER BY j.key"));
    ins.addBindValue(e->id);
    ins.addBindValue(list);
    ins.addBindValue(e->id);
    db::exec(ins);
    write.commit();
    return QVariant();
}

// ---- VX_CheckEmail, VX_Obj_Check ------------------------------------------------------------

// Address, id_Obj (checked by the dispatcher): "" or the names of the other live entries in
// reach that use the address, joined by ", ".
QVariant checkEmail(CallContext &ctx, QVariantList &args)
{
    const QString address = textAt(args, 0, "VX_CheckEmail").trimmed().toLower();
    const std::optional<int> self = idAt(args, 1, "VX_CheckEmail");
    if (address.isEmpty())
        return QStringLiteral("");
    return entriesUsingAddress(ctx.db, ctx.session, address, self.value_or(kNewEntry)).join(QStringLiteral(", "));
}

// id_Obj, business, dictionary code, name, file text (id_Obj and business checked by the
// dispatcher): how many other live entries of the entry's dictionary and business (shared
// ones included) carry the name or the file text; the card asks for one at a time.
QVariant objCheck(CallContext &ctx, QVariantList &args)
{
    constexpr const char *m = "VX_Obj_Check";
    const std::optional<int> id = idAt(args, 0, m);
    const std::optional<int> ns = idAt(args, 1, m);
    const std::optional<int> ext = idAt(args, 2, m);
    const QString name = textAt(args, 3, m);
    const QString fileText = textAt(args, 4, m);
    const Scope scope = scopeOf(ctx.db, id, ns, ext);
    return countSameText(ctx.db, ctx.session, scope, QStringLiteral("ObjName"), name)
         + countSameText(ctx.db, ctx.session, scope, QStringLiteral("FileName"), fileText);
}

} // namespace

void registerEntryCardMethods(Registry &r)
{
    r.addProvider(ProviderSpec{QStringLiteral("cdsObjProp"), false,
                               {Check{-1, QStringLiteral("@id_Obj"), Role::ObjId}}, provideObjProp});
    r.addProvider(ProviderSpec{QStringLiteral("dsWT"), false,
                               {Check{-1, QStringLiteral("@id_Obj"), Role::ObjId},
                                Check{-1, QStringLiteral("@ID_NS"), Role::NsId}},
                               provideWorkTypes});
    r.addMethod({QStringLiteral("VX_Obj_UnEdit"), false, {{aId, {}, Role::ObjId}, {aNs, {}, Role::NsId}}, objUnEdit,
                 kUnEditArgs});
    r.addMethod({QStringLiteral("VX_ObjSetWT"), false, {{0, {}, Role::ObjId}}, objSetWT, 2});
    r.addMethod({QStringLiteral("VX_CheckEmail"), false, {{1, {}, Role::ObjId}}, checkEmail, 2});
    r.addMethod({QStringLiteral("VX_Obj_Check"), false, {{0, {}, Role::ObjId}, {1, {}, Role::NsId}}, objCheck, 5});
}

} // namespace srv
