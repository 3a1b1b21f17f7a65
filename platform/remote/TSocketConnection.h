#pragma once
// The client's connection to the application server. Calls block the calling thread
// until the answer arrives or the call timeout passes; a dead server gives a clear
// EConnectionError instead of a frozen window.

#include "remote/TCustomRemoteServer.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>

class QTcpSocket;
class Exception;

class TSocketConnection : public TCustomRemoteServer
{
    Q_OBJECT
public:
    explicit TSocketConnection(QObject *parent = nullptr);
    ~TSocketConnection() override;

    QString Host() const { return m_host; }
    void SetHost(const QString &host) { m_host = host; }
    int Port() const { return m_port; }
    void SetPort(int port) { m_port = port; }
    QString ServerName() const { return m_serverName; }
    void SetServerName(const QString &name) { m_serverName = name; }
    // Milliseconds without any answer after which a call fails and the connection closes.
    int CallTimeout() const { return m_callTimeout; }
    void SetCallTimeout(int ms) { m_callTimeout = ms; }
    int ConnectTimeout() const { return m_connectTimeout; }
    void SetConnectTimeout(int ms) { m_connectTimeout = ms; }
    // Milliseconds the server has to answer the greeting once the connection is made: a
    // server that accepts and never answers is reported long before a call's timeout.
    int FirstAnswerTimeout() const { return m_firstAnswerTimeout; }
    void SetFirstAnswerTimeout(int ms) { m_firstAnswerTimeout = ms; }

    // What a call is waiting for when it calls the wait hook.
    enum class WaitPhase {
        Connecting, // inside Open: the connection, the TLS handshake, the greeting
        Answer,     // a call's or read's request and answer
        OpenEnded   // Open is over, either way (the hook must not throw here)
    };
    // While set, the waits are cut into slices of about 50 ms and the hook is called between
    // them, so the caller can show progress and let the user cancel by throwing (EAbort):
    // the connection is then dropped and the exception goes on. Calls made from inside the
    // hook are refused.
    using WaitHook = std::function<void(WaitPhase)>;
    void SetWaitHook(WaitHook hook) { m_waitHook = std::move(hook); }

    // Called when a call or read is refused because the session ended (a restarted server,
    // an idle bound, a revoked token): true when the user logged in again, and the call is
    // then repeated once. Never inside a transaction bracket, for the login itself, or while
    // the handler runs.
    using SessionLostHandler = std::function<bool()>;
    void SetSessionLostHandler(SessionLostHandler handler) { m_sessionLost = std::move(handler); }
    // Whether a failure's text says the session is gone (the server's own words).
    static bool IsSessionEnd(const QString &text);
    // TLS: the server's certificate must verify against the CA file (PEM; empty: the
    // system's store) and name the host; otherwise the connection fails before a frame is
    // sent. Takes effect at the next Open.
    bool Tls() const { return m_tls; }
    void SetTls(bool on) { m_tls = on; }
    QString TlsCaFile() const { return m_tlsCaFile; }
    void SetTlsCaFile(const QString &fileName) { m_tlsCaFile = fileName; }

    bool Connected() const override;
    void SetConnected(bool on);
    // Connects and greets the server; a session of an earlier login on this object is
    // resumed. Throws EConnectionError.
    void Open() override;
    void Close();

    // Late-bound calls of the server's methods. The by-reference form writes the values
    // the server left in the arguments back into `args`. A closed connection is opened
    // first. Throws EServerError with the server's text, or EConnectionError (the
    // connection is then closed).
    QVariant Call(const QString &method, QVariantList &args);
    QVariant Call(const QString &method, const QVariantList &args = QVariantList());
    // A call in two halves, for a stream of pieces: Post sends the request at once, Take
    // reads its answer, in the order posted, so the next piece travels while the caller
    // works on this one. No new login on an ended session; a reply still owed when another
    // call runs breaks the connection, so every Post gets its Take.
    qint64 Post(const QString &method, const QVariantList &args);
    QVariant Take(qint64 id, QVariantList &args);
    // The object that takes the late-bound calls: `conn.AppServer().Call("FIO")`.
    TSocketConnection &AppServer() { return *this; }

    void ReadProvider(const QString &providerName, const QList<QPair<QString, QVariant>> &params,
                      wire::ProviderSink &sink) override;

    // A logged-in session that a reopened connection gets back (the token is kept in
    // memory only, never the password).
    bool HasSession() const { return !m_token.isEmpty(); }
    void ForgetSession() { m_token.clear(); m_loggedIn = false; }

private:
    QVariant callOnce(const QString &method, QVariantList &args);
    void readOnce(const QString &providerName, const QList<QPair<QString, QVariant>> &params, wire::ProviderSink &sink);
    // Whether a call refused with this failure may be repeated after a new login.
    bool mayRelogin(const QString &method) const;
    bool sessionGone(const Exception &e) const;
    bool relogin();
    void refuseInsideHook() const;
    void openOnce();
    void ensureOpen();
    void send(const wire::Request &req);
    // Reads frames until the reply with `id` (0: the hello's) arrives; timeoutMs < 0: the
    // call timeout.
    wire::Reply receive(qint64 id, wire::ProviderSink *sink, int continuationColumns = -1, int timeoutMs = -1);
    // One slice of a wait: the socket waited on for at most `ms` (cut to a slice while a hook
    // is set), then the hook called.
    void waitForRead(int ms);
    // A large frame body's next bytes, read from the socket's descriptor straight into the
    // frame after a wait of at most `ms` (cut to a slice while a hook is set): the bytes read,
    // or -1 when the body is not read this way.
    qint64 readBodyDirect(int ms);
    bool waitForWritten(int ms);
    // Lets the socket's own events run until `done` or the time is out (Open with a hook).
    void waitForState(const std::function<bool()> &done, int ms);
    void callHook(WaitPhase phase);
    [[noreturn]] void failConnection(const QString &text, const QString &detail = QString());
    [[noreturn]] void lostConnection(); // the socket broke: says how
    void dropSocket();
    void connectTls(); // Open's TLS part: connected and verified, or EConnectionError
    void noteCall(const QString &method);
    // A call's answer: the server's refusal thrown, by-reference arguments written back into
    // `args`, the result given.
    QVariant resultOf(const wire::Reply &reply, QVariantList &args);

    QString m_host;
    int m_port = 211;
    QString m_serverName;
    int m_callTimeout = 60000;
    int m_connectTimeout = 15000;
    int m_firstAnswerTimeout = 15000;
    WaitHook m_waitHook;
    int m_inHook = 0;
    bool m_opening = false;
    SessionLostHandler m_sessionLost;
    bool m_inRelogin = false;
    bool m_loggedIn = false; // a login succeeded on this object (a refused call then means the session went)
    bool m_tls = false;
    QString m_tlsCaFile;

    QTcpSocket *m_socket = nullptr;
    wire::FrameReader m_reader;
    qint64 m_nextId = 1;
    int m_posted = 0; // requests posted whose answers were not taken yet
    QByteArray m_token;
    // The server rolls back when a connection drops; calls that would run outside the
    // transaction the caller thinks is open are refused until it rolls back.
    bool m_inTransaction = false;
    bool m_transactionLost = false;

    friend void ServerRollbackTrans(TSocketConnection &conn);
};

// The server's transaction bracket around multi-call saves.
void ServerBeginTrans(TSocketConnection &conn);
void ServerCommitTrans(TSocketConnection &conn);
// After a lost connection (the server has already rolled back) and when no transaction
// is open it does nothing, so it never hides the error that led to it.
void ServerRollbackTrans(TSocketConnection &conn);
void ServerBeginTrans(TSocketConnection *conn);
void ServerCommitTrans(TSocketConnection *conn);
void ServerRollbackTrans(TSocketConnection *conn);
