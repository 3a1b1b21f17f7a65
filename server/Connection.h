#pragma once
// One client connection on a thread of its own: its socket, its database connection and
// its Dispatcher. A slow, silent or hostile peer holds up only its own thread.

#include "Registry.h"
#include "ServerSettings.h"
#include "SessionStore.h"

#include <QObject>
#include <QThread>
#include <QTimer>

class QTcpSocket;

namespace srv {

class Dispatcher;

// What every connection thread shares; lives as long as the Server.
struct ServerShared
{
    ServerSettings settings;
    Registry registry; // read only while connections run
    SessionStore sessions;

    ServerShared(ServerSettings s, Registry r)
        : settings(std::move(s)), registry(std::move(r)), sessions(settings.sessionIdleMs)
    {
    }
};

class ConnectionThread : public QThread
{
    Q_OBJECT
public:
    ConnectionThread(qintptr socketDescriptor, ServerShared &shared);

protected:
    void run() override;

private:
    qintptr m_fd;
    ServerShared &m_shared;
};

// Lives on the connection thread; frames in, replies out, timers for stalled peers.
class Connection : public QObject
{
    Q_OBJECT
public:
    Connection(QTcpSocket &socket, Dispatcher &dispatcher, const ServerSettings &settings, QString peer);
    void start();

private:
    void process();
    void send(const QByteArray &body);
    void closeGracefully();
    void resumeAfterDelay();
    void updateStallTimer();

    QTcpSocket &m_socket;
    Dispatcher &m_dispatcher;
    const ServerSettings &m_settings;
    QString m_peer;
    wire::FrameReader m_reader;
    QTimer m_stallTimer;  // a partial frame or unsent output that makes no progress
    QTimer m_loginTimer;  // no login in time
    QTimer m_abortTimer;  // a peer that does not take our last words
    bool m_paused = false;
    bool m_closing = false;
    QByteArray m_delayedReply;
    bool m_delayedClose = false;
};

} // namespace srv
