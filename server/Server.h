#pragma once
// The application server: a listener on its own thread, and one thread with its own
// database connection per client connection, within the pools the open-files limit allows.

#include "Registry.h"
#include "ServerSettings.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QString>

#include <memory>

class QSslConfiguration;
class QThread;

namespace srv {

class ConnectionThread;
class Listener;
class SessionStore;
struct ServerShared;

// The certificate chain and key of the settings, ready for the server's sockets; false
// with a clear text when they cannot serve (one of the two files missing, unreadable,
// not PEM, an encrypted key, or no TLS library).
bool loadTlsConfiguration(const ServerSettings &settings, QSslConfiguration *configuration, QString *error);

class Server
{
public:
    // The database must exist and be migrated; the registry is the catalogue served.
    Server(ServerSettings settings, Registry registry);
    ~Server(); // stops
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Starts listening; false with a clear text in `error` when that is impossible.
    bool start(QString *error = nullptr);
    // Stops listening, closes every connection (open transactions roll back) and joins
    // their threads.
    void stop();
    bool isRunning() const { return m_listenerThread != nullptr; }

    quint16 port() const { return m_port; } // the bound port (settings.port 0: chosen by the system)
    QHostAddress address() const;
    int connectionCount() const; // connections still being served
    // How many connections the open-files limit allows, closing ones included.
    int connectionCapacity() const;
    // Bytes of requests admitted and not yet answered, now and at most since the start.
    qint64 requestBytesHeld() const;
    qint64 requestBytesPeak() const;
    int writersWaiting() const; // writers queued at the write gate
    const ServerSettings &settings() const;
    SessionStore &sessions();

private:
    friend class Listener;
    void accept(qintptr socketDescriptor); // on the listener thread
    void reapLocked();

    std::unique_ptr<ServerShared> m_shared;
    QThread *m_listenerThread = nullptr;
    Listener *m_listener = nullptr;
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    QList<ConnectionThread *> m_threads;
    int m_refused = 0;
    QElapsedTimer m_refusalLog;
};

} // namespace srv
