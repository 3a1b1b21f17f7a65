// Administration: businesses (NS_NSEdit, NS_NSDel, NS_NSDelInfo), users (dsUsers, dsUserProp, USR_USER_UnEdit,
// USR_UserDel) and the names of the extra attributes (NS_NameRules_UnEdit). Every refusal is an
// error with its text, never a quiet 0: the client shows it and keeps what was typed. Deletions
// are soft (docs/server.md). A change of a user's password, administrator flag or existence
// revokes his resume tokens once it commits.

#include "Args.h"
#include "Passwords.h"
#include "ProviderFields.h"
#include "Registry.h"
#include "Schema.h"
#include "ServerSettings.h"
#include "SessionMethods.h"
#include "Store.h"
#include "WriteScope.h"

#include <QSet>
#include <QSqlQuery>

#include <optional>

namespace srv {

namespace {

constexpr int kNew = -1;
constexpr int kTextLimit = 255;     // names, rule captions (logins: kMaxLoginLength)
constexpr int kTemplateLimit = 200; // the business's file-name template
constexpr int kMinPasswordLength = 8;
// What the user card shows in its password box before anything is typed: never a password.
const QString kPasswordPlaceholder = QStringLiteral("********");

constexpr const char *kNSEdit = "NS_NSEdit";
constexpr const char *kNSDel = "NS_NSDel";
constexpr const char *kNSDelInfo = "NS_NSDelInfo";
constexpr const char *kUserEdit = "USR_USER_UnEdit";
constexpr const char *kUserDel = "USR_UserDel";
constexpr const char *kRuleEdit = "NS_NameRules_UnEdit";

void requireLength(const QString &text, const QString &what, int limit = kTextLimit)
{
    if (text.size() > limit)
        throw ServerError(QStringLiteral("%1 длиннее %2 символов").arg(what).arg(limit));
}

QSqlQuery run(QSqlDatabase &db, const QString &sql, const QVariantList &values = {})
{
    QSqlQuery q = db::prepare(db, sql);
    for (const QVariant &v : values)
        q.addBindValue(v);
    db::exec(q);
    return q;
}

int count(QSqlDatabase &db, const QString &sql, const QVariantList &values = {})
{
    QSqlQuery q = run(db, sql, values);
    return q.next() ? q.value(0).toInt() : 0;
}

const ProviderDef &def(QStringView name)
{
    const ProviderDef *d = providerDef(name);
    Q_ASSERT(d);
    return *d;
}

// ---- businesses -------------------------------------------------------------------------------

struct Business
{
    int id = 0;
    bool deleted = false;
};

std::optional<Business> readBusiness(QSqlDatabase &db, int id)
{
    QSqlQuery q = run(db, QStringLiteral("SELECT deleted FROM NS WHERE id_NS = ?"), {id});
    if (!q.next())
        return std::nullopt;
    return Business{id, q.value(0).toLongLong() != 0};
}

QString businessNotFound(int id)
{
    return QStringLiteral("Бизнес с номером %1 не найден").arg(id);
}

// Live businesses are told apart by name without regard to case (Cyrillic too); a deleted
// one leaves its name free.
void requireFreeBusinessName(QSqlDatabase &db, const QString &name, int self)
{
    const QString key = name.toCaseFolded();
    QSqlQuery q = run(db, QStringLiteral("SELECT id_NS, NSName FROM NS WHERE deleted = 0 AND id_NS <> ?"), {self});
    while (q.next())
        if (q.value(1).toString().trimmed().toCaseFolded() == key)
            throw ServerError(QStringLiteral("Бизнес %1 уже есть").arg(name));
}

// Business id (by reference: -1 for a new one), name, file-name template: creates the business
// with its 20 naming rules or renames it; answers its id and writes it into argument 1.
QVariant nsEdit(CallContext &ctx, QVariantList &args)
{
    const int given = requiredIdAt(args, 0, kNSEdit);
    const QString name = textAt(args, 1, kNSEdit).trimmed();
    const QString rules = textAt(args, 2, kNSEdit);
    if (given != kNew && given <= 0)
        badArg(0, kNSEdit);
    if (name.isEmpty())
        throw ServerError(QStringLiteral("Не введено название бизнеса"));
    requireLength(name, QStringLiteral("Название бизнеса"));
    requireLength(rules, QStringLiteral("Шаблон имени файла"), kTemplateLimit);

    WriteScope write(ctx, QStringLiteral("admin_ns"));
    int id = given;
    if (given == kNew) {
        requireFreeBusinessName(ctx.db, name, kNew);
        id = createBusiness(ctx.db, name, rules);
    } else {
        const std::optional<Business> b = readBusiness(ctx.db, given);
        if (!b)
            throw ServerError(businessNotFound(given));
        if (b->deleted)
            throw ServerError(QStringLiteral("Бизнес удалён, его нельзя изменить"));
        requireFreeBusinessName(ctx.db, name, given);
        // The template is kept as typed: Null and "" stay apart.
        run(ctx.db, QStringLiteral("UPDATE NS SET NSName = ?, FileNameRules = ? WHERE id_NS = ?"),
            {name, db::text(rules), given});
    }
    write.commit();
    args[0] = id;
    return id;
}

// Business id: a soft delete. The last live business stays, so the archive keeps one to work in.
QVariant nsDel(CallContext &ctx, QVariantList &args)
{
    const int id = requiredIdAt(args, 0, kNSDel);
    WriteScope write(ctx, QStringLiteral("admin_ns"));
    const std::optional<Business> b = id > 0 ? readBusiness(ctx.db, id) : std::nullopt;
    if (!b)
        throw ServerError(businessNotFound(id));
    if (b->deleted)
        return 1;
    if (count(ctx.db, QStringLiteral("SELECT COUNT(*) FROM NS WHERE deleted = 0 AND id_NS <> ?"), {id}) == 0)
        throw ServerError(QStringLiteral("Нельзя удалить последний бизнес: в архиве должен остаться хотя бы один"));
    run(ctx.db, QStringLiteral("UPDATE NS SET deleted = 1 WHERE id_NS = ?"), {id});
    write.commit();
    return 1;
}

// Business id, then (by reference) the users who lose their last business with it: what the
// deletion takes away, asked before it. Answers the count of its live files and writes into
// argument 2 the live plain users whose only live grant it is (administrators reach every
// business), as "ФИО (login)" lines by name; "" for none.
QVariant nsDelInfo(CallContext &ctx, QVariantList &args)
{
    const int id = requiredIdAt(args, 0, kNSDelInfo);
    const std::optional<Business> b = id > 0 ? readBusiness(ctx.db, id) : std::nullopt;
    if (!b || b->deleted)
        throw ServerError(businessNotFound(id));
    const int files = count(ctx.db, QStringLiteral("SELECT COUNT(*) FROM Files WHERE id_NS = ? AND Deleted = 0"), {id});
    QSqlQuery q = run(ctx.db,
                      QStringLiteral("SELECT u.FIO, u.USERNAME FROM Users u\n"
                                     "JOIN UserNS g ON g.id_User = u.id_User AND g.id_NS = ?\n"
                                     "WHERE u.deleted = 0 AND u.isAdmin = 0 AND NOT EXISTS (\n"
                                     "  SELECT 1 FROM UserNS o JOIN NS n ON n.id_NS = o.id_NS\n"
                                     "  WHERE o.id_User = u.id_User AND o.id_NS <> ? AND n.deleted = 0)\n"
                                     "ORDER BY u.FIO, u.id_User"),
                      {id, id});
    QStringList users;
    while (q.next()) {
        // One line per user: a line break typed into a full name must not split it.
        QString fio = q.value(0).toString();
        for (QChar &c : fio)
            if (c.category() == QChar::Other_Control)
                c = u' ';
        users << QStringLiteral("%1 (%2)").arg(fio.simplified(), q.value(1).toString());
    }
    args[1] = users.join(u'\n');
    return files;
}

// ---- users ------------------------------------------------------------------------------------

QString userNotFound(int id)
{
    return QStringLiteral("Пользователь с номером %1 не найден").arg(id);
}

int otherLiveAdmins(QSqlDatabase &db, int userId)
{
    return count(db, QStringLiteral("SELECT COUNT(*) FROM Users WHERE isAdmin <> 0 AND deleted = 0 AND id_User <> ?"),
                 {userId});
}

// "1,2,3" or "" (Null reads as ""): decimal ids joined by "," with nothing else, each a live
// business; repeated ids count once.
QList<int> readBusinessList(QSqlDatabase &db, const QVariant &v)
{
    if (v.isValid() && !v.isNull() && v.typeId() != QMetaType::QString)
        badArg(4, kUserEdit);
    const QString text = v.toString();
    QList<int> ids;
    if (text.isEmpty())
        return ids;
    for (QStringView piece : QStringView(text).split(u',')) {
        bool digits = !piece.isEmpty() && piece.size() <= 10;
        for (QChar c : piece)
            digits = digits && c >= u'0' && c <= u'9';
        bool ok = false;
        const int id = digits ? piece.toInt(&ok, 10) : 0;
        if (!ok || id <= 0)
            badArg(4, kUserEdit);
        if (!ids.contains(id))
            ids << id;
    }
    for (int id : ids) {
        const std::optional<Business> b = readBusiness(db, id);
        if (!b || b->deleted)
            throw ServerError(businessNotFound(id));
    }
    return ids;
}

// User id (by reference: -1 for a new one), full name, login, password, business ids, the
// administrator flag. A Null password keeps the stored one; the reply blanks argument 4.
QVariant userEdit(CallContext &ctx, QVariantList &args)
{
    const int given = requiredIdAt(args, 0, kUserEdit);
    if (given != kNew && given <= 0)
        badArg(0, kUserEdit);
    const QString fio = textAt(args, 1, kUserEdit);
    const QString login = textAt(args, 2, kUserEdit).trimmed();
    const QVariant &passwordArg = args.at(3);
    if (passwordArg.isValid() && !passwordArg.isNull() && passwordArg.typeId() != QMetaType::QString)
        badArg(3, kUserEdit);
    const bool newPassword = passwordArg.isValid() && !passwordArg.isNull();
    const bool isAdmin = flagAt(args, 5, kUserEdit);
    // The password leaves the reply whatever the answer.
    const QString password = newPassword ? passwordArg.toString() : QString();
    args[3] = QString(QLatin1String(""));

    if (fio.trimmed().isEmpty())
        throw ServerError(QStringLiteral("Не введено имя пользователя"));
    requireLength(fio, QStringLiteral("Имя пользователя"));
    requireUsableLogin(login);
    if (given == kNew && !newPassword)
        throw ServerError(QStringLiteral("Не введён пароль нового пользователя"));
    const int maxPasswordLength = ctx.settings ? ctx.settings->maxPasswordLength : ServerSettings{}.maxPasswordLength;
    if (newPassword) {
        if (password == kPasswordPlaceholder)
            throw ServerError(QStringLiteral("Пароль \"********\" не принимается: введите другой пароль"));
        if (password.size() < kMinPasswordLength)
            throw ServerError(QStringLiteral("Пароль короче %1 символов").arg(kMinPasswordLength));
        requirePasswordLength(password, maxPasswordLength);
    }

    std::optional<UserRecord> stored;
    if (given != kNew) {
        stored = findUserById(ctx.db, given);
        if (!stored)
            throw ServerError(userNotFound(given));
        if (stored->deleted)
            throw ServerError(QStringLiteral("Пользователь удалён, его нельзя изменить"));
        if (stored->isAdmin != isAdmin && stored->id == ctx.session.userId)
            throw ServerError(QStringLiteral("Нельзя изменить свои собственные админские права"));
    }
    // The hash takes a while: made before the write begins, so no other writer waits for it.
    const QString hash = newPassword ? hashPassword(password, maxPasswordLength) : QString();

    WriteScope write(ctx, QStringLiteral("admin_user"));
    const QList<int> nsIds = readBusinessList(ctx.db, args.at(4));
    int id = given;
    bool changed = false;
    if (given == kNew) {
        id = createUser(ctx.db, login, fio, isAdmin, hash, nsIds);
    } else {
        // Read again inside the write: another administrator may have changed him meanwhile.
        stored = findUserById(ctx.db, given);
        if (!stored || stored->deleted)
            throw ServerError(userNotFound(given));
        if (stored->isAdmin && !isAdmin && otherLiveAdmins(ctx.db, given) == 0)
            throw ServerError(QStringLiteral("Нельзя снять админские права с последнего администратора"));
        if (count(ctx.db, QStringLiteral("SELECT COUNT(*) FROM Users WHERE LoginKey = ? AND deleted = 0 AND id_User <> ?"),
                  {loginKey(login), given})
            > 0)
            throw ServerError(QStringLiteral("Логин %1 уже занят").arg(login));
        run(ctx.db, QStringLiteral("UPDATE Users SET USERNAME = ?, LoginKey = ?, FIO = ?, isAdmin = ? WHERE id_User = ?"),
            {login, loginKey(login), fio, isAdmin ? 1 : 0, given});
        if (newPassword)
            setUserPassword(ctx.db, given, hash);
        // Grants of deleted businesses stay with them (soft deletes keep everything).
        run(ctx.db, QStringLiteral("DELETE FROM UserNS WHERE id_User = ? AND id_NS IN (SELECT id_NS FROM NS WHERE deleted = 0)"),
            {given});
        for (int ns : nsIds)
            run(ctx.db, QStringLiteral("INSERT INTO UserNS (id_User, id_NS) VALUES (?, ?)"), {given, ns});
        changed = newPassword || stored->isAdmin != isAdmin;
    }
    write.commit();
    if (changed)
        userChanged(ctx, id);
    args[0] = id;
    return id;
}

// User id: a soft delete; his files keep their author and his login becomes free.
QVariant userDel(CallContext &ctx, QVariantList &args)
{
    const int id = requiredIdAt(args, 0, kUserDel);
    if (id == ctx.session.userId)
        throw ServerError(QStringLiteral("Нельзя удалить самого себя"));
    WriteScope write(ctx, QStringLiteral("admin_user"));
    const std::optional<UserRecord> user = id > 0 ? findUserById(ctx.db, id) : std::nullopt;
    if (!user)
        throw ServerError(userNotFound(id));
    if (user->deleted)
        return 1;
    if (user->isAdmin && otherLiveAdmins(ctx.db, id) == 0)
        throw ServerError(QStringLiteral("Нельзя удалить последнего администратора"));
    run(ctx.db, QStringLiteral("UPDATE Users SET deleted = 1 WHERE id_User = ?"), {id});
    write.commit();
    userChanged(ctx, id);
    return 1;
}

// @id_User is not read: the list is every live user, by name.
void provideUsers(CallContext &ctx, const Params &params, ProviderOutput &out)
{
    (void)paramInt(params, u"@id_User");
    const ProviderDef &d = def(u"dsUsers");
    const QList<wire::FieldDesc> fields = d.fieldDescs();
    streamQuery(ctx.db, d.selectSql() + QStringLiteral("\nWHERE u.deleted = 0\nORDER BY u.FIO, u.id_User"), {}, fields,
                out.begin(fields));
}

// One live user's card, never his password; empty for -1 (a new user) or a deleted one.
void provideUserProp(CallContext &ctx, const Params &params, ProviderOutput &out)
{
    const ProviderDef &d = def(u"dsUserProp");
    const std::optional<int> id = paramInt(params, u"@id_User");
    const QList<wire::FieldDesc> fields = d.fieldDescs();
    streamQuery(ctx.db, d.selectSql() + QStringLiteral("\nWHERE u.deleted = 0 AND u.id_User = :id"),
                {{QStringLiteral(":id"), id && *id > 0 ? *id : 0}}, fields, out.begin(fields));
}

// ---- extra attribute names ------------------------------------------------------------------

// Rule id, business, column, name, order, isInt, visible, inName. The rule id decides the row;
// the business (checked as reachable by the dispatcher) and the column must be the rule's own.
// Only the name (as typed) and the visibility change; answers 1.
QVariant ruleEdit(CallContext &ctx, QVariantList &args)
{
    const int ruleId = requiredIdAt(args, 0, kRuleEdit);
    const std::optional<int> ns = idAt(args, 1, kRuleEdit);
    const QString column = textAt(args, 2, kRuleEdit);
    const QString name = textAt(args, 3, kRuleEdit);
    const bool visible = flagAt(args, 6, kRuleEdit);
    requireLength(name, QStringLiteral("Название параметра"));

    WriteScope write(ctx, QStringLiteral("admin_rule"));
    QSqlQuery q = run(ctx.db, QStringLiteral("SELECT id_NS, ColName FROM NameRules WHERE id_NameRules = ?"), {ruleId});
    if (!q.next())
        throw ServerError(QStringLiteral("Параметр с номером %1 не найден").arg(ruleId));
    if (!ns || q.value(0).toInt() != *ns)
        throw ServerError(QStringLiteral("Параметр с номером %1 не принадлежит этому бизнесу").arg(ruleId));
    if (q.value(1).toString() != column)
        throw ServerError(QStringLiteral("Параметр с номером %1 относится к другой колонке").arg(ruleId));
    run(ctx.db, QStringLiteral("UPDATE NameRules SET ParamName = ?, isVisible = ? WHERE id_NameRules = ?"),
        {db::text(name), visible ? 1 : 0, ruleId});
    write.commit();
    return 1;
}

} // namespace

void registerAdminMethods(Registry &r)
{
    r.addProvider(ProviderSpec{QStringLiteral("dsUsers"), true, {}, provideUsers});
    r.addProvider(ProviderSpec{QStringLiteral("dsUserProp"), true, {}, provideUserProp});
    r.addMethod({QStringLiteral("NS_NSEdit"), true, {}, nsEdit, 3});
    r.addMethod({QStringLiteral("NS_NSDel"), true, {}, nsDel, 1});
    r.addMethod({QStringLiteral("NS_NSDelInfo"), true, {}, nsDelInfo, 2});
    r.addMethod({QStringLiteral("USR_USER_UnEdit"), true, {}, userEdit, 6});
    r.addMethod({QStringLiteral("USR_UserDel"), true, {}, userDel, 1});
    r.addMethod({QStringLiteral("NS_NameRules_UnEdit"), false, {{1, {}, Role::NsId}}, ruleEdit, 8});
}

} // namespace srv
