#pragma once
// One client connection on a thread of its own: its socket, its database connection and
// its Dispatcher. A slow, silent or hostile peer holds up only its own thread.

#include "ConnectionLimits.h"
#include "Registry.h"
#include "ServerSettings.h"
#include "SessionStore.h"

#include <QObject>
#include <QSqlDatabase>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>

#include <memory>

class QTcpSocket;

namespace srv {

class Dispatcher;

// What every connection thread shares; lives as long as the Server.
struct ServerShared
{
    ServerSettings settings;
    Registry registry; // read only while connections run
    SessionStore sessions;
    ConnectionPools pools;
    RequestBudget budget;
    ContentWatch contents; // file contents being written, for downloads on other connections
    WriteGate writes;      // writers take the write lock in turn
    // Set by Server::start when the settings name a certificate: every connection speaks TLS.
    bool tls = false;
    QSslConfiguration tlsConfiguration;

    ServerShared(ServerSettings s, Registry r)
        : settings(std::move(s)), registry(std::move(r)), sessions(settings.sessionIdleMs)
    {
        writes.timeoutMs = settings.busyTimeoutMs;
    }
};

class ConnectionThread : public QThread
{
    Q_OBJECT
public:
    // `ticket` is the connection's slot in the pools; the thread gives it back when it ends.
    ConnectionThread(qintptr socketDescriptor, ServerShared &shared, quint64 ticket);

protected:
    void run() override;

private:
    qintptr m_fd;
    ServerShared &m_shared;
    quint64 m_ticket;
};

// Lives on the connection thread; frames in, replies out, timers for stalled and silent
// peers. The database is opened with the first frame, so a socket that never speaks costs
// two descriptors, not four.
class Connection : public QObject
{
    Q_OBJECT
public:
    Connection(QTcpSocket &socket, ServerShared &shared, quint64 ticket, QString peer);
    ~Connection() override;
    void start();

    // Called through the pools and the budget from other threads (queued).
    void evict();       // the anonymous pool needs the room
    void evictIdle();   // the user's share needs the room: closed quietly, his session stays
    void budgetFreed(); // try again to admit the frame that waits

private:
    enum class Input { Header, Budget, Body };

    void process();
    bool dispatch(QByteArray body); // false: the connection is closing
    bool ensureDispatcher();
    void send(const QByteArray &body);
    void send(const QList<QByteArray> &body); // one frame, its body in parts
    void replied();
    void releaseHeld();
    bool replyDrained() const;
    void closeGracefully();
    bool canSpeak() const; // false while a TLS handshake has not ended
    void closeWith(const QString &text);
    void resumeAfterDelay();
    void updateStallTimer(bool progress);
    void startIdleTimer();
    void onIdle();
    qint64 frameLimit() const;

    QTcpSocket &m_socket;
    ServerShared &m_shared;
    const ServerSettings &m_settings;
    quint64 m_ticket;
    QString m_peer;
    QString m_dbName;
    QSqlDatabase m_db;
    std::unique_ptr<Dispatcher> m_dispatcher;

    Input m_input = Input::Header;
    QByteArray m_header;
    qint64 m_frameLength = 0;
    QByteArray m_body;
    qint64 m_held = 0;          // budget bytes of the request being served
    bool m_replyQueued = false; // m_held goes back once the reply has left

    QTimer m_stallTimer;  // a partial frame or unsent output that makes no progress (bytes
                          // the peer sends are no progress for an answer it does not take)
    QTimer m_frameTimer;  // a whole frame within its deadline
    QTimer m_idleTimer;   // silence between frames: before the login, idle, inside a transaction
    QTimer m_loginTimer;  // no login in time
    QTimer m_abortTimer;  // a peer that does not take our last words
    QTimer m_budgetTimer; // a frame waiting for the request budget, at most the stall timeout
    bool m_paused = false;
    bool m_closing = false;
    bool m_answerRefused = false; // a large answer's peer took nothing for the stall time
    int m_poolUser = 0;             // the user the pools count this connection for (0: none)
    bool m_closeWhenIdle = false;   // evicted for the share while a frame was under way
    qint64 m_framesHandled = 0;
    QList<QByteArray> m_delayedReply;
    bool m_delayedClose = false;
};

} // namespace srv
