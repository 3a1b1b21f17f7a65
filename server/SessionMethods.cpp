/*
 * Registers the calls a client uses to read the service version, log in, read its session's user
 * and run a transaction. It also supplies the login check those calls rely on. Handlers reach
 * connection state through CallContext: the user getters read the session fields, and login and
 * transactions go through the control object that control() demands.
 */
#include "SessionMethods.h"

#include "Dispatch.h"
#include "Passwords.h"
#include "Registry.h"

#include <QSemaphore>

namespace srv {

namespace {

constexpr int kParallelVerifications = 4;

SessionControl &control(CallContext &ctx)
{
    if (!ctx.control)
        throw ServerError(QStringLiteral("Метод доступен только через соединение с сервером"));
    return *ctx.control;
}

} // namespace

bool isPreLoginMethod(QStringView name)
{
    // Matched case-insensitively, so any capitalisation of these two names passes the pre-login
    // gate.
    return name.compare(u"GetVVVer", Qt::CaseInsensitive) == 0
        || name.compare(u"DoLogin", Qt::CaseInsensitive) == 0;
}

std::optional<UserRecord> authenticate(QSqlDatabase &db, const QString &login, const QString &password)
{
    std::optional<UserRecord> user;
    if (!login.isEmpty())
        user = findUserByLogin(db, login);
    // A deleted user, or one without a stored hash, still goes through the verification below,
    // against dummyHash(), and then fails.
    const bool usable = user && !user->deleted && !user->passwordHash.isEmpty();
    // Each verification takes tens of megabytes: a crowd of connections trying passwords
    // queues here instead of exhausting the memory.
    static QSemaphore verifying(kParallelVerifications);
    // Taken after the lookup, so only the hash work is limited to kParallelVerifications at once.
    // The releaser gives the slot back on every exit, thrown errors included.
    verifying.acquire();
    const QSemaphoreReleaser release(verifying);
    const bool ok = verifyPassword(usable ? user->passwordHash : dummyHash(), password);
    if (usable && ok)
        return user;
    return std::nullopt;
}

void userChanged(CallContext &ctx, int userId)
{
    // The cast yields null both when ctx.control is null and when it is another kind of control;
    // nothing is done then.
    if (auto *dispatcher = dynamic_cast<Dispatcher *>(ctx.control))
        dispatcher->userChanged(userId);
}

void registerSessionMethods(Registry &r)
{
    r.addMethod({QStringLiteral("GetVVVer"), false, {},
                 [](CallContext &, QVariantList &) { return QVariant(kServiceVersion); }, 0});

    r.addMethod({QStringLiteral("DoLogin"), false, {},
                 [](CallContext &ctx, QVariantList &args) {
                     // Anything but text counts as a wrong login, answered like one.
                     const QString login = args.at(0).typeId() == QMetaType::QString ? args.at(0).toString() : QString();
                     QString password = args.at(1).typeId() == QMetaType::QString ? args.at(1).toString() : QString();
                     // The password is written back by reference: never echo it.
                     args[1] = QStringLiteral("");
                     const bool ok = control(ctx).login(login, password);
                     // Overwrites the local copy once the login has been tried, so the text does
                     // not stay in this string's buffer.
                     password.fill(QChar(u' '));
                     return QVariant(ok ? 1 : 0);
                 },
                 2});

    r.addMethod({QStringLiteral("FIO"), false, {},
                 [](CallContext &ctx, QVariantList &) { return QVariant(ctx.session.fio); }, 0});
    r.addMethod({QStringLiteral("id_User"), false, {},
                 [](CallContext &ctx, QVariantList &) { return QVariant(ctx.session.userId); }, 0});
    r.addMethod({QStringLiteral("is_Admin"), false, {},
                 [](CallContext &ctx, QVariantList &) { return QVariant(ctx.session.isAdmin); }, 0});

    r.addMethod({QStringLiteral("BeginTruns"), false, {},
                 [](CallContext &ctx, QVariantList &) {
                     // Like the two calls below, this goes through control(), so it is refused
                     // outside a connection.
                     control(ctx).beginTransaction();
                     return QVariant();
                 },
                 0});
    r.addMethod({QStringLiteral("CommitTrans"), false, {},
                 [](CallContext &ctx, QVariantList &) {
                     control(ctx).commitTransaction();
                     return QVariant();
                 },
                 0});
    r.addMethod({QStringLiteral("RollbackTrans"), false, {},
                 [](CallContext &ctx, QVariantList &) {
                     control(ctx).rollbackTransaction();
                     return QVariant();
                 },
                 0});
}

} // namespace srv
