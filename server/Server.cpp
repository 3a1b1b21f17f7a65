#include "Server.h"

#include "Connection.h"
#include "Database.h"
#include "Log.h"
#include "Passwords.h"
#include "Store.h"

#include <QSqlDatabase>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

namespace srv {

class Listener : public QTcpServer
{
public:
    explicit Listener(Server *server) : m_server(server) {}

protected:
    void incomingConnection(qintptr socketDescriptor) override { m_server->accept(socketDescriptor); }

private:
    Server *m_server;
};

Server::Server(ServerSettings settings, Registry registry)
    : m_shared(std::make_unique<ServerShared>(std::move(settings), std::move(registry)))
{
}

Server::~Server()
{
    stop();
}

const ServerSettings &Server::settings() const
{
    return m_shared->settings;
}

SessionStore &Server::sessions()
{
    return m_shared->sessions;
}

QHostAddress Server::address() const
{
    return m_shared->settings.listen;
}

bool Server::start(QString *error)
{
    auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (isRunning())
        return true;
    if (!initCrypto())
        return fail(QStringLiteral("Не удалось запустить библиотеку libsodium"));
    // Computed now, so the first unknown login costs the same as any other.
    dummyHash();

    // Refuse to serve a file that is not ready rather than fail every connection.
    const QString probe = uniqueConnectionName(QStringLiteral("doriplan-probe"));
    try {
        DbOptions options;
        options.busyTimeoutMs = m_shared->settings.busyTimeoutMs;
        QSqlDatabase db = openDatabase(m_shared->settings.dbPath, probe, options);
        const int version = schema::currentVersion(db);
        closeDatabase(db);
        if (version != schema::latestVersion())
            return fail(QStringLiteral("Версия схемы базы данных %1, сервер ожидает %2")
                            .arg(version)
                            .arg(schema::latestVersion()));
    } catch (const ServerError &e) {
        if (QSqlDatabase::contains(probe))
            QSqlDatabase::removeDatabase(probe);
        return fail(e.text());
    }

    m_listenerThread = new QThread;
    m_listenerThread->setObjectName(QStringLiteral("doriplan-listener"));
    m_listener = new Listener(this);
    m_listener->setMaxPendingConnections(64);
    m_listener->moveToThread(m_listenerThread);
    m_listenerThread->start();

    bool ok = false;
    QString listenError;
    const QHostAddress address = m_shared->settings.listen;
    const quint16 wanted = m_shared->settings.port;
    QMetaObject::invokeMethod(
        m_listener,
        [&] {
            ok = m_listener->listen(address, wanted);
            if (ok)
                m_port = m_listener->serverPort();
            else
                listenError = m_listener->errorString();
        },
        Qt::BlockingQueuedConnection);
    if (!ok) {
        stop();
        QString text = QStringLiteral("Не удалось открыть порт %1:%2: %3").arg(address.toString()).arg(wanted).arg(listenError);
        if (wanted > 0 && wanted < 1024)
            text += QStringLiteral(" (порты ниже 1024 требуют прав администратора системы)");
        return fail(text);
    }
    qCInfo(lcServer).noquote() << "listening on" << address.toString() + ':' + QString::number(m_port);
    return true;
}

void Server::stop()
{
    if (!m_listenerThread)
        return;
    if (m_listener) {
        QMetaObject::invokeMethod(
            m_listener,
            [this] {
                m_listener->close();
                delete m_listener;
                m_listener = nullptr;
            },
            Qt::BlockingQueuedConnection);
    }
    m_listenerThread->quit();
    m_listenerThread->wait();
    delete m_listenerThread;
    m_listenerThread = nullptr;

    QList<ConnectionThread *> threads;
    {
        QMutexLocker lock(&m_mutex);
        threads.swap(m_threads);
    }
    for (ConnectionThread *t : threads) {
        t->requestInterruption();
        t->quit();
    }
    for (ConnectionThread *t : threads) {
        t->wait();
        delete t;
    }
    m_port = 0;
}

void Server::reapLocked()
{
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        if ((*it)->isFinished()) {
            (*it)->wait();
            delete *it;
            it = m_threads.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::accept(qintptr socketDescriptor)
{
    QMutexLocker lock(&m_mutex);
    reapLocked();
    if (m_threads.size() >= m_shared->settings.maxConnections) {
        lock.unlock();
        qCWarning(lcServer) << "connection refused: already serving" << m_shared->settings.maxConnections;
        QTcpSocket socket;
        if (socket.setSocketDescriptor(socketDescriptor)) {
            socket.write(wire::frame(wire::encodeError(0, QStringLiteral("Сервер перегружен, повторите попытку позже"))));
            socket.waitForBytesWritten(200);
            socket.abort();
        } else {
            ::close(int(socketDescriptor));
        }
        return;
    }
    auto *thread = new ConnectionThread(socketDescriptor, *m_shared);
    thread->setObjectName(QStringLiteral("doriplan-connection"));
    m_threads.append(thread);
    thread->start();
}

int Server::connectionCount() const
{
    QMutexLocker lock(&m_mutex);
    int n = 0;
    for (const ConnectionThread *t : m_threads)
        if (!t->isFinished())
            ++n;
    return n;
}

} // namespace srv
