// The user's file buffer: VX_BuffCnt, VX_BuffAdd, VX_BuffClear. Always the session's
// user; the dispatcher has already checked that the file's business is within reach.

#include "Registry.h"
#include "Schema.h"
#include "WriteScope.h"
#include "Store.h"

#include <QSqlQuery>

namespace srv {

namespace {

const QString kFileNotFound = QStringLiteral("Файл не найден");

// The add flag: a Boolean, or the integers 0 and 1 a late-bound caller may send for one.
bool flagArg(const QVariant &v, const QString &what)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: {
        const qlonglong x = v.toLongLong();
        if (x == 0 || x == 1)
            return x == 1;
        break;
    }
    default:
        break;
    }
    throw ServerError(QStringLiteral("Неверное значение %1").arg(what));
}


QVariant buffCount(CallContext &ctx, QVariantList &)
{
    // Counts what the user can still see: live files in live businesses within his reach.
    QSqlQuery q = db::prepare(ctx.db, QStringLiteral(
        "SELECT COUNT(*) FROM VX_Buff b\n"
        "  JOIN Files f ON f.id_File = b.id_File\n"
        "  JOIN NS n ON n.id_NS = f.id_NS\n"
        "WHERE b.id_User = ? AND f.Deleted = 0 AND n.deleted = 0\n"
        "  AND (? = 1 OR EXISTS (SELECT 1 FROM UserNS u WHERE u.id_User = b.id_User AND u.id_NS = f.id_NS))"));
    q.addBindValue(ctx.session.userId);
    q.addBindValue(ctx.session.isAdmin ? 1 : 0);
    db::exec(q);
    return q.next() ? QVariant(q.value(0).toInt()) : QVariant(0);
}

QVariant buffAdd(CallContext &ctx, QVariantList &args)
{
    const bool add = flagArg(args.at(1), QStringLiteral("аргумента 2 метода VX_BuffAdd"));
    // The dispatcher lets a missing file through; here it is the caller's mistake.
    const FileState file = fileState(ctx.db, args.at(0));
    // A deleted file may still be taken out, but not put in.
    if (!file.exists || (add && file.deleted))
        throw ServerError(kFileNotFound);
    const int fileId = args.at(0).toInt();
    // One statement either way; the scope gives it its turn among the writers.
    WriteScope write(ctx, QStringLiteral("buff"));
    QSqlQuery q = db::prepare(ctx.db, add
        ? QStringLiteral("INSERT INTO VX_Buff (id_User, id_File) SELECT ?, f.id_File FROM Files f\n"
                         "WHERE f.id_File = ?\n"
                         "  AND NOT EXISTS (SELECT 1 FROM VX_Buff b WHERE b.id_User = ? AND b.id_File = f.id_File)")
        : QStringLiteral("DELETE FROM VX_Buff WHERE id_User = ? AND id_File = ?"));
    q.addBindValue(ctx.session.userId);
    q.addBindValue(fileId);
    if (add)
        q.addBindValue(ctx.session.userId);
    db::exec(q);
    write.commit();
    return QVariant();
}

QVariant buffClear(CallContext &ctx, QVariantList &)
{
    WriteScope write(ctx, QStringLiteral("buff"));
    QSqlQuery q = db::prepare(ctx.db, QStringLiteral("DELETE FROM VX_Buff WHERE id_User = ?"));
    q.addBindValue(ctx.session.userId);
    db::exec(q);
    write.commit();
    return QVariant();
}

} // namespace

void registerBufferMethods(Registry &r)
{
    r.addMethod({QStringLiteral("VX_BuffCnt"), false, {}, buffCount, 0});
    r.addMethod({QStringLiteral("VX_BuffAdd"), false, {{0, {}, Role::FileId}}, buffAdd, 2});
    r.addMethod({QStringLiteral("VX_BuffClear"), false, {}, buffClear, 0});
}

} // namespace srv
