#include "Dispatch.h"

#include "Args.h"
#include "Log.h"
#include "SessionMethods.h"
#include "SessionStore.h"
#include "Store.h"

#include <QCryptographicHash>
#include <QSqlError>
#include <QSqlQuery>

#include <chrono>
#include <memory>
#include <utility>

namespace srv {

namespace {

const QString kLoginFirst = wire::loginFirstText();
const QString kAdminOnly = QStringLiteral("Действие доступно только администратору");
const QString kOtherUser = QStringLiteral("Нет доступа к данным другого пользователя");
const QString kNoBusiness = QStringLiteral("Нет доступа к бизнесу");
const QString kInternal = QStringLiteral("Внутренняя ошибка сервера. Подробности записаны в журнал сервера");
const QString kBusy = QStringLiteral("База данных занята, повторите попытку");
const QString kSessionEnded = wire::sessionEndedText();

// What a client reads of a failure that is not a refusal of its own: whether the database
// was busy, else that the details are in the log.
const QString &failureText(const std::exception &e)
{
    const auto *db = dynamic_cast<const DatabaseError *>(&e);
    return db && db->busy() ? kBusy : kInternal;
}


// Which password a session logged in with: the stored hash has its own salt, so any change
// of the password changes it, even to the same word.
QByteArray passwordStamp(const UserRecord &user)
{
    return QCryptographicHash::hash(user.passwordHash.toUtf8(), QCryptographicHash::Sha256).left(16);
}

bool mayLogIn(const UserRecord &user)
{
    return !user.deleted && !user.passwordHash.isEmpty();
}

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class Output : public ProviderOutput
{
public:
    Output(qint64 id, wire::RowsWriter::Flush flush) : m_id(id), m_flush(std::move(flush)) {}
    wire::RowsWriter &begin(const QList<wire::FieldDesc> &fields) override
    {
        if (writer)
            throw std::logic_error("provider began its answer twice");
        writer = std::make_unique<wire::RowsWriter>(m_id, fields, m_flush);
        return *writer;
    }
    std::unique_ptr<wire::RowsWriter> writer;

private:
    qint64 m_id;
    wire::RowsWriter::Flush m_flush;
};

} // namespace

Dispatcher::Dispatcher(const Registry &registry, SessionStore &sessions, const ServerSettings &settings,
                       QSqlDatabase db, QString peer, QString address, ContentWatch *contents,
                       WriteGate *gate)
    : m_registry(registry), m_sessions(sessions), m_settings(settings), m_db(std::move(db)),
      m_peer(std::move(peer)), m_address(std::move(address)), m_gate(gate)
{
    m_transfer.watch = contents;
}

Dispatcher::~Dispatcher()
{
    m_transfer.settle();
    if (m_inTransaction) {
        QSqlQuery q(m_db);
        if (!q.exec(QStringLiteral("ROLLBACK")))
            qCWarning(lcServer).noquote() << m_peer << "rollback of an abandoned transaction failed:" << q.lastError().text();
        else
            qCInfo(lcServer).noquote() << m_peer << "connection ended inside a transaction; rolled back";
    }
    m_turn.release();
    endHeldWrites();
}

void Dispatcher::endHeldWrites()
{
    const QList<int> files = std::exchange(m_transfer.heldWrites, {});
    if (m_transfer.watch)
        for (int fileId : files)
            m_transfer.watch->endWrite(fileId);
}

Dispatcher::Outcome Dispatcher::refuse(const QString &text)
{
    Outcome out;
    out.reply = {wire::encodeError(0, text)};
    out.close = true;
    return out;
}

qint64 Dispatcher::frameLimit() const
{
    return m_session.loggedIn ? m_settings.frameLimit : wire::kLoginFrameLimit;
}

Dispatcher::Outcome Dispatcher::handleFrame(QByteArray body)
{
    m_transfer.settle(); // a download's piece read ahead: the database is ours again
    const wire::Limits limits = m_session.loggedIn
        ? wire::Limits::afterLogin(m_settings.frameLimit, m_settings.maxRequestValues, m_settings.maxRequestBytes)
        : wire::Limits::beforeLogin();
    wire::Request req;
    QString error;
    const bool decoded = wire::decodeRequest(std::move(body), limits, req, &error);
    body = QByteArray(); // what the arguments did not take over goes now, before the handler runs
    if (!decoded) {
        qCWarning(lcServer).noquote() << m_peer << "malformed message:" << error;
        // A request refused for its cost says so; anything else is not recognised.
        return refuse(req.refusal.isEmpty() ? QStringLiteral("Сообщение не распознано сервером") : req.refusal);
    }
    if (!m_helloDone) {
        if (req.kind != wire::Request::Hello) {
            qCWarning(lcServer).noquote() << m_peer << "request before the hello";
            return refuse(QStringLiteral("Ожидалось приветствие клиента"));
        }
        return handleHello(req);
    }
    if (req.kind == wire::Request::Hello)
        return refuse(QStringLiteral("Повторное приветствие в открытом соединении"));

    if (m_session.loggedIn) {
        switch (checkSession()) {
        case SessionState::Current:
            break;
        case SessionState::Ended:
            endSession();
            return refuse(kSessionEnded);
        case SessionState::Unreadable: {
            Outcome out;
            out.reply = {wire::encodeError(req.id, m_sessionReadFailure)};
            return out;
        }
        }
    }
    m_sessions.touch(m_token);
    m_newToken.clear();
    m_delayMs = 0;
    m_closeAfter = false;
    Outcome out;
    out.reply = req.kind == wire::Request::Call ? handleCall(req) : QList<QByteArray>{handleOpen(req)};
    out.delayMs = m_delayMs;
    out.close = m_closeAfter;
    return out;
}

Dispatcher::Outcome Dispatcher::handleHello(const wire::Request &req)
{
    if (req.name != QLatin1StringView(wire::kServerName)) {
        qCWarning(lcServer).noquote() << m_peer << "hello for an unknown service" << printable(req.name);
        return refuse(QStringLiteral("Неизвестный сервис %1").arg(printable(req.name)));
    }
    if (req.version != wire::kProtocolVersion) {
        qCWarning(lcServer).noquote() << m_peer << "unsupported protocol version" << req.version;
        return refuse(QStringLiteral("Версия протокола %1 не поддерживается сервером (нужна %2)")
                          .arg(req.version)
                          .arg(wire::kProtocolVersion));
    }
    if (!req.resume.isEmpty()) {
        std::optional<int> userId;
        std::optional<UserRecord> user;
        QByteArray stamp;
        try {
            userId = m_sessions.resume(req.resume, &stamp);
            if (userId)
                user = findUserById(m_db, *userId);
        } catch (const std::exception &e) {
            qCWarning(lcServer).noquote() << m_peer << "session resume failed:" << printable(QString::fromUtf8(e.what()), 500);
            return refuse(failureText(e));
        }
        // The user may have been deleted or lost or changed his password since the login
        // (also by the command line, which cannot reach this server's memory).
        if (!user || !mayLogIn(*user) || passwordStamp(*user) != stamp) {
            if (userId) // an unknown token is not remembered: a stranger could flood the memory
                m_sessions.revoke(req.resume);
            qCInfo(lcServer).noquote() << m_peer << "resume refused: unknown or expired session";
            return refuse(kSessionEnded);
        }
        setSession(*user);
        m_token = req.resume;
        qCInfo(lcServer).noquote() << m_peer << "session resumed for user" << user->id;
    }
    m_helloDone = true;
    Outcome out;
    out.reply = {wire::encodeHelloReply(wire::kProtocolVersion)};
    return out;
}

void Dispatcher::applyCheck(Role role, QVariant &value, const QString &what)
{
    const std::optional<int> id = idArg(value, what);
    switch (role) {
    case Role::UserId:
        // No user given means the session's own user, so a handler never sees "any user".
        value = id ? *id : m_session.userId;
        if (id && *id != m_session.userId && !m_session.isAdmin)
            throw ServerError(kOtherUser);
        return;
    case Role::NsId:
        value = id ? QVariant(*id) : QVariant();
        if (id && *id > 0 && !userReachesNS(m_db, m_session.userId, m_session.isAdmin, *id))
            throw ServerError(kNoBusiness);
        return;
    case Role::FileId:
    case Role::ObjId: {
        value = id ? QVariant(*id) : QVariant();
        if (!id || *id <= 0)
            return;
        const std::optional<int> ns = role == Role::FileId ? fileNS(m_db, *id) : objNS(m_db, *id);
        if (ns && *ns > 0 && !userReachesNS(m_db, m_session.userId, m_session.isAdmin, *ns))
            throw ServerError(kNoBusiness);
        return;
    }
    }
}

QList<QByteArray> Dispatcher::handleCall(const wire::Request &req)
{
    try {
        if (!m_session.loggedIn && !isPreLoginMethod(req.name))
            throw ServerError(kLoginFirst);
        const MethodSpec *m = m_registry.method(req.name);
        if (!m)
            throw ServerError(QStringLiteral("Неизвестный метод %1").arg(printable(req.name)));
        if (m->endsTransfer)
            m_transfer.end();
        if (m->adminOnly && !m_session.isAdmin)
            throw ServerError(kAdminOnly);
        QVariantList args = req.args;
        if (args.size() < m->minArgs)
            throw ServerError(QStringLiteral("Методу %1 нужно аргументов: %2, передано: %3")
                                  .arg(m->name)
                                  .arg(m->minArgs)
                                  .arg(args.size()));
        for (const Check &c : m->checks) {
            if (c.index < 0)
                throw std::logic_error("check of method " + m->name.toStdString() + " has no argument index");
            if (c.index >= args.size())
                throw ServerError(QStringLiteral("Методу %1 нужно аргументов: %2, передано: %3")
                                      .arg(m->name)
                                      .arg(c.index + 1)
                                      .arg(args.size()));
            applyCheck(c.role, args[c.index],
                       QStringLiteral("аргумента %1 метода %2").arg(c.index + 1).arg(m->name));
        }
        CallContext ctx{m_db, m_session, this, &m_transfer, m_gate, &m_settings};
        const QVariant result = m->fn(ctx, args);
        // A byte string sent by reference (an uploaded content) goes back blanked: the
        // caller has it. One the handler put there itself is an answer and stays.
        for (qsizetype i = 0; i < args.size() && i < req.args.size(); ++i) {
            if (args[i].typeId() != QMetaType::QByteArray || req.args[i].typeId() != QMetaType::QByteArray)
                continue;
            const QByteArray now = args[i].toByteArray();
            const QByteArray sent = req.args[i].toByteArray();
            if (now.constData() == sent.constData() && now.size() == sent.size())
                args[i] = QByteArray("");
        }
        // A downloaded piece goes out as a part of its own, not copied into the body.
        return wire::encodeResultParts(req.id, result, args, m_newToken);
    } catch (const DatabaseError &e) {
        return {failureReply(req.id, QStringLiteral("method ") + printable(req.name), e)};
    } catch (const ServerError &e) {
        return {wire::encodeError(req.id, e.text())};
    } catch (const std::exception &e) {
        return {failureReply(req.id, QStringLiteral("method ") + printable(req.name), e)};
    } catch (...) {
        qCWarning(lcServer).noquote() << m_peer << "method" << printable(req.name) << "failed";
    }
    return {wire::encodeError(req.id, kInternal)};
}

QByteArray Dispatcher::handleOpen(const wire::Request &req)
{
    try {
        if (!m_session.loggedIn)
            throw ServerError(kLoginFirst);
        const ProviderSpec *p = m_registry.provider(req.name);
        if (!p)
            throw ServerError(QStringLiteral("Неизвестный провайдер %1").arg(printable(req.name)));
        if (p->adminOnly && !m_session.isAdmin)
            throw ServerError(kAdminOnly);
        QList<QPair<QString, QVariant>> list = req.params;
        for (const Check &c : p->checks) {
            if (c.param.isEmpty())
                throw std::logic_error("check of provider " + p->name.toStdString() + " names no parameter");
            // The checked value replaces every spelling of the name, so the handler reads
            // exactly what was checked.
            QVariant v = Params(list).value(c.param);
            applyCheck(c.role, v, QStringLiteral("параметра %1").arg(c.param));
            list.removeIf([&](const QPair<QString, QVariant> &e) {
                return e.first.compare(c.param, Qt::CaseInsensitive) == 0;
            });
            list.append({c.param, v});
        }
        const Params params(std::move(list));
        Output out(req.id, m_partialSender);
        CallContext ctx{m_db, m_session, this, &m_transfer, m_gate, &m_settings};
        p->fn(ctx, params, out);
        if (!out.writer)
            throw std::logic_error("provider " + p->name.toStdString() + " gave no field list");
        QByteArray body = out.writer->finish();
        if (body.size() > m_settings.frameLimit)
            throw ServerError(QStringLiteral("Список слишком велик для передачи. Уточните условия отбора"));
        return body;
    } catch (const DatabaseError &e) {
        return failureReply(req.id, QStringLiteral("provider ") + printable(req.name), e);
    } catch (const ServerError &e) {
        return wire::encodeError(req.id, e.text());
    } catch (const std::exception &e) {
        return failureReply(req.id, QStringLiteral("provider ") + printable(req.name), e);
    } catch (...) {
        qCWarning(lcServer).noquote() << m_peer << "provider" << printable(req.name) << "failed";
    }
    return wire::encodeError(req.id, kInternal);
}

QByteArray Dispatcher::failureReply(qint64 id, const QString &what, const std::exception &e)
{
    qCWarning(lcServer).noquote() << m_peer << what << "failed:" << printable(QString::fromUtf8(e.what()), 500);
    return wire::encodeError(id, failureText(e));
}

void Dispatcher::setSession(const UserRecord &user)
{
    m_session.loggedIn = true;
    m_session.userId = user.id;
    m_session.isAdmin = user.isAdmin;
    m_session.login = user.login;
    m_session.fio = user.fio;
    m_passwordStamp = passwordStamp(user);
}

void Dispatcher::endSession()
{
    if (m_inTransaction) {
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("ROLLBACK"));
        m_inTransaction = false;
        m_turn.release();
        endHeldWrites();
    }
    m_transfer.end();
    m_pendingUserChanges.clear();
    m_sessions.revoke(m_token);
    m_token.clear();
    m_passwordStamp.clear();
    m_session = Session();
}

Dispatcher::SessionState Dispatcher::checkSession()
{
    // The token is the session: ended on one connection (a failed login there), it ends on
    // every connection that resumed it.
    if (m_sessions.revoked(m_token)) {
        qCInfo(lcServer).noquote() << m_peer << "session of user" << m_session.userId
                                   << "ended: its token was revoked on another connection";
        return SessionState::Ended;
    }
    // This connection's own change waits for its commit; until then its session stands.
    if (m_pendingUserChanges.contains(m_session.userId))
        return SessionState::Current;
    std::optional<UserRecord> user;
    try {
        user = findUserById(m_db, m_session.userId);
    } catch (const std::exception &e) {
        qCWarning(lcServer).noquote() << m_peer << "reading the session's user failed:"
                                      << printable(QString::fromUtf8(e.what()), 500);
        m_sessionReadFailure = failureText(e);
        return SessionState::Unreadable;
    }
    if (!user || !mayLogIn(*user) || passwordStamp(*user) != m_passwordStamp) {
        qCInfo(lcServer).noquote() << m_peer << "session of user" << m_session.userId
                                   << "ended: the user was deleted or his password changed";
        return SessionState::Ended;
    }
    // The administrator flag and the name are taken as they are now.
    if (user->isAdmin != m_session.isAdmin)
        qCInfo(lcServer).noquote() << m_peer << "user" << user->id << "is" << (user->isAdmin ? "now" : "no longer")
                                   << "an administrator";
    setSession(*user);
    return SessionState::Current;
}

void Dispatcher::userChanged(int userId)
{
    if (m_inTransaction) {
        if (!m_pendingUserChanges.contains(userId))
            m_pendingUserChanges.append(userId);
        return;
    }
    applyUserChange(userId);
}

void Dispatcher::applyUserChange(int userId)
{
    m_sessions.revokeUser(userId);
    qCInfo(lcServer).noquote() << m_peer << "sessions of user" << userId << "revoked";
    if (!m_session.loggedIn || m_session.userId != userId)
        return;
    // The connection that made the change goes on, with a token of the new state.
    m_token.clear();
    try {
        const std::optional<UserRecord> user = findUserById(m_db, userId);
        if (!user || !mayLogIn(*user))
            return; // ended at its next request
        setSession(*user);
        m_token = m_sessions.issue(userId, m_passwordStamp);
        m_newToken = m_token;
    } catch (const std::exception &e) {
        qCWarning(lcServer).noquote() << m_peer << "reading a changed user failed:" << printable(QString::fromUtf8(e.what()), 500);
    }
}

bool Dispatcher::login(const QString &login, const QString &password)
{
    // Counted across connections once the password check has failed; a locked-out login
    // is not checked at all, so a right password cannot get through the lock-out, and the
    // guard lets no more checks of a login run than failures are left before it. The
    // guard's delay holds every answer, right or wrong, so an early answer tells nothing.
    LoginGuard &guard = m_sessions.loginGuard();
    const LoginGuard::Attempt attempt = guard.begin(loginKey(login), m_address, m_settings, nowMs());
    std::optional<UserRecord> user;
    if (!attempt.locked) {
        try {
            user = authenticate(m_db, login, password);
        } catch (...) {
            guard.abandon(attempt); // no check happened: nothing counts
            throw;
        }
    }
    guard.finish(attempt, user.has_value(), m_settings, nowMs());
    m_delayMs = attempt.delayMs;
    if (user) {
        m_failures = 0;
        if (m_session.loggedIn)
            endSession();
        setSession(*user);
        m_token = m_sessions.issue(user->id, m_passwordStamp);
        m_newToken = m_token;
        qCInfo(lcServer).noquote() << m_peer << "user" << user->id << "logged in";
        return true;
    }
    ++m_failures;
    // A failed login ends whatever session the connection had.
    if (m_session.loggedIn)
        endSession();
    m_delayMs = qMax(m_delayMs, LoginGuard::delayFor(m_failures, m_settings.loginDelayMs, m_settings.maxLoginDelayMs));
    m_closeAfter = m_failures >= m_settings.maxLoginFailures;
    // No line per failure: the guard writes where a delay or lock-out begins and sums up the rest.
    return false;
}

void Dispatcher::beginTransaction()
{
    if (m_inTransaction)
        throw ServerError(QStringLiteral("Транзакция уже начата"));
    const QString busy = QStringLiteral("Не удалось начать транзакцию: база данных занята. Повторите попытку");
    // Writers are served in turn; the turn is held until the bracket ends.
    if (!m_turn.take(m_gate)) {
        qCWarning(lcServer).noquote() << m_peer << "BEGIN: no turn at the write gate within" << m_gate->timeoutMs << "ms";
        throw ServerError(busy);
    }
    QSqlQuery q(m_db);
    // IMMEDIATE takes the write lock now, so a concurrent writer waits for the busy
    // timeout instead of failing halfway through the save.
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        qCWarning(lcServer).noquote() << m_peer << "BEGIN failed:" << q.lastError().text();
        m_turn.release();
        throw ServerError(busy);
    }
    m_inTransaction = true;
}

void Dispatcher::commitTransaction()
{
    if (!m_inTransaction)
        throw ServerError(QStringLiteral("Транзакция не начата"));
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("COMMIT"))) {
        qCWarning(lcServer).noquote() << m_peer << "COMMIT failed:" << q.lastError().text();
        QSqlQuery r(m_db);
        r.exec(QStringLiteral("ROLLBACK"));
        m_inTransaction = false;
        m_turn.release();
        endHeldWrites();
        m_pendingUserChanges.clear();
        throw ServerError(QStringLiteral("Не удалось сохранить изменения, они отменены"));
    }
    m_inTransaction = false;
    m_turn.release();
    endHeldWrites();
    const QList<int> changed = std::exchange(m_pendingUserChanges, {});
    for (int userId : changed)
        applyUserChange(userId);
}

void Dispatcher::rollbackTransaction()
{
    if (!m_inTransaction)
        throw ServerError(QStringLiteral("Транзакция не начата"));
    m_inTransaction = false;
    m_pendingUserChanges.clear(); // the changes never happened
    m_transfer.settle();
    QSqlQuery q(m_db);
    // SQLite may have ended the transaction itself after an error; nothing is left to undo then.
    if (!q.exec(QStringLiteral("ROLLBACK")))
        qCInfo(lcServer).noquote() << m_peer << "ROLLBACK:" << q.lastError().text();
    m_turn.release();
    endHeldWrites();
}

} // namespace srv
