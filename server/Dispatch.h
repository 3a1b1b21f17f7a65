#pragma once
// One connection's protocol state: the hello, the session, access checks, the calls and
// provider reads, and the transaction bracket. Knows nothing of sockets, so every rule is
// in one place that each method and provider goes through.

#include "Registry.h"
#include "ServerSettings.h"
#include "Store.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSqlDatabase>
#include <QString>

#include <functional>

namespace srv {

class SessionStore;

class Dispatcher : public SessionControl
{
public:
    // peer: how the log names the connection; address: the client's address, by which failed
    // logins are counted.
    Dispatcher(const Registry &registry, SessionStore &sessions, const ServerSettings &settings,
               QSqlDatabase db, QString peer, QString address, ContentWatch *contents = nullptr,
               WriteGate *gate = nullptr);
    ~Dispatcher() override; // rolls back a transaction left open
    Dispatcher(const Dispatcher &) = delete;
    Dispatcher &operator=(const Dispatcher &) = delete;

    struct Outcome
    {
        QList<QByteArray> reply; // a frame body to send, in parts sent one after the other (may be empty)
        bool close = false; // close the connection after sending
        int delayMs = 0;    // send the reply only after this pause (failed logins)
    };

    // Takes the frame over: a large byte string argument keeps its bytes in the frame's buffer.
    Outcome handleFrame(QByteArray body);
    // Where the leading frames of a large provider answer go while it is being read; without
    // it the whole answer comes back as one reply.
    using PartialSender = std::function<void(const QByteArray &body)>;
    void setPartialSender(PartialSender sender) { m_partialSender = std::move(sender); }
    // An error not tied to a request (id 0), after which the connection closes.
    static Outcome refuse(const QString &text);

    qint64 frameLimit() const; // small until a login
    bool loggedIn() const { return m_session.loggedIn; }
    const Session &session() const { return m_session; }
    bool inTransaction() const override { return m_inTransaction; }

    // SessionControl
    bool login(const QString &login, const QString &password) override;
    void beginTransaction() override;
    void commitTransaction() override;
    void rollbackTransaction() override;

    // Whatever changes a user's password, deletes him or changes his administrator flag
    // calls this after its write. When the change commits (at once outside a transaction
    // bracket, at CommitTrans inside one, never after a rollback) every resume token of
    // the user is revoked; this connection keeps working with a fresh token, the user's
    // other connections are ended or downgraded at their next request (each request
    // reads the user afresh).
    void userChanged(int userId);

private:
    Outcome handleHello(const wire::Request &req);
    QList<QByteArray> handleCall(const wire::Request &req);
    QByteArray handleOpen(const wire::Request &req);
    void applyCheck(Role role, QVariant &value, const QString &what);
    void setSession(const UserRecord &user);
    void endSession();
    enum class SessionState { Current, Ended, Unreadable };
    SessionState checkSession();
    void applyUserChange(int userId);
    void endHeldWrites(); // the transaction bracket has ended: its file writes with it
    QByteArray failureReply(qint64 id, const QString &what, const std::exception &e);
    QString m_sessionReadFailure; // what the client reads when the session's user cannot be read

    PartialSender m_partialSender;
    const Registry &m_registry;
    SessionStore &m_sessions;
    const ServerSettings &m_settings;
    QSqlDatabase m_db;
    QString m_peer;
    QString m_address; // the peer's address without the port: failed logins count per address

    bool m_helloDone = false;
    Session m_session;
    QByteArray m_token; // the session's resume token (kept only to revoke or refresh it)
    QByteArray m_passwordStamp; // which password the session logged in with
    QList<int> m_pendingUserChanges; // changed inside the open transaction, applied at commit
    bool m_inTransaction = false;
    FileTransfer m_transfer; // the connection's one upload or download
    WriteGate *m_gate = nullptr; // the server's queue of writers
    GateTurn m_turn;             // held from BeginTruns to its end
    int m_failures = 0;

    // Set by login() during one request, read back by handleFrame.
    QByteArray m_newToken;
    int m_delayMs = 0;
    bool m_closeAfter = false;
};

} // namespace srv
