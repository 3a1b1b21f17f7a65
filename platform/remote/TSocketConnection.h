#pragma once
// The client's connection to the application server. Calls block the calling thread
// until the answer arrives or the call timeout passes; a dead server gives a clear
// EConnectionError instead of a frozen window.

#include "remote/TCustomRemoteServer.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>

class QTcpSocket;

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
    // The object that takes the late-bound calls: `conn.AppServer().Call("FIO")`.
    TSocketConnection &AppServer() { return *this; }

    void ReadProvider(const QString &providerName, const QList<QPair<QString, QVariant>> &params,
                      wire::ProviderSink &sink) override;

    // A logged-in session that a reopened connection gets back (the token is kept in
    // memory only, never the password).
    bool HasSession() const { return !m_token.isEmpty(); }
    void ForgetSession() { m_token.clear(); }

private:
    void ensureOpen();
    void send(const wire::Request &req);
    // Reads frames until the reply with `id` (0: the hello's) arrives.
    wire::Reply receive(qint64 id, wire::ProviderSink *sink, int continuationColumns = -1);
    [[noreturn]] void failConnection(const QString &text, const QString &detail = QString());
    [[noreturn]] void lostConnection(); // the socket broke: says how
    void dropSocket();
    void connectTls(); // Open's TLS part: connected and verified, or EConnectionError
    void noteCall(const QString &method);

    QString m_host;
    int m_port = 211;
    QString m_serverName;
    int m_callTimeout = 60000;
    int m_connectTimeout = 15000;
    bool m_tls = false;
    QString m_tlsCaFile;

    QTcpSocket *m_socket = nullptr;
    wire::FrameReader m_reader;
    qint64 m_nextId = 1;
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
