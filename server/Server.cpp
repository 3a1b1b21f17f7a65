#include "Server.h"

#include "Connection.h"
#include "Database.h"
#include "Log.h"
#include "Passwords.h"
#include "Store.h"

#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace srv {

namespace {

QHostAddress peerAddress(qintptr fd)
{
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(int(fd), reinterpret_cast<sockaddr *>(&sa), &len) != 0)
        return QHostAddress();
    QHostAddress address(reinterpret_cast<const sockaddr *>(&sa));
    // An IPv4 client of a dual-stack listener counts as its IPv4 address.
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : address;
}

// Refused without a thread: the answer fits in an empty send buffer, nothing waits on
// the peer, so a flood of refusals never holds up the listener.
// A TLS server sends no plain frame: the client would take it for a broken handshake,
// and the closed connection tells it as much.
void refuseSocket(qintptr fd, bool plain)
{
    static const QByteArray frame =
        wire::frame(wire::encodeError(0, wire::serverFullText()));
    const int s = int(fd);
    if (plain) {
        [[maybe_unused]] const ssize_t sent =
            ::send(s, frame.constData(), size_t(frame.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    ::shutdown(s, SHUT_WR);
    // What the peer sent already is read away, so the close does not turn into a reset
    // that could overtake the answer.
    char buf[4096];
    for (int i = 0; i < 16 && ::recv(s, buf, sizeof buf, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(s);
}

QString readFileError(QFile &file)
{
    if (!file.exists())
        return QStringLiteral("файла нет");
    return QStringLiteral("файл не открывается на чтение");
}

} // namespace

bool loadTlsConfiguration(const ServerSettings &settings, QSslConfiguration *configuration, QString *error)
{
    auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (settings.tlsCertFile.isEmpty() != settings.tlsKeyFile.isEmpty())
        return fail(QStringLiteral("Для TLS нужны и сертификат, и закрытый ключ"));
    if (!QSslSocket::supportsSsl())
        return fail(QStringLiteral("TLS недоступен: Qt Network не нашёл библиотеку OpenSSL "
                                   "(нужны модуль tls/libqopensslbackend.so из libqt6network6 и libssl3)"));

    QFile certFile(settings.tlsCertFile);
    if (!certFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Не удалось прочитать сертификат сервера «%1»: %2")
                        .arg(settings.tlsCertFile, readFileError(certFile)));
    // The server's own certificate first, then the intermediate ones that lead to the root.
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    if (chain.isEmpty() || chain.first().isNull())
        return fail(QStringLiteral("В файле «%1» нет сертификата в формате PEM").arg(settings.tlsCertFile));

    QFile keyFile(settings.tlsKeyFile);
    if (!keyFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Не удалось прочитать закрытый ключ «%1»: %2")
                        .arg(settings.tlsKeyFile, readFileError(keyFile)));
    QByteArray pem = keyFile.readAll();
    QSslKey key;
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    pem.fill('\0');
    if (key.isNull())
        return fail(QStringLiteral("В файле «%1» нет закрытого ключа RSA или EC в формате PEM без пароля")
                        .arg(settings.tlsKeyFile));
    if (key.algorithm() != chain.first().publicKey().algorithm())
        return fail(QStringLiteral("Закрытый ключ «%1» не подходит к сертификату «%2»")
                        .arg(settings.tlsKeyFile, settings.tlsCertFile));

    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (chain.first().expiryDate() < now)
        qCWarning(lcServer).noquote() << "the TLS certificate expired on"
                                      << chain.first().expiryDate().toString(Qt::ISODate)
                                      << "- clients will refuse to connect";

    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setLocalCertificateChain(chain);
    c.setPrivateKey(key);
    c.setPeerVerifyMode(QSslSocket::VerifyNone); // clients prove themselves by their password
    c.setProtocol(QSsl::TlsV1_2OrLater);
    *configuration = c;
    return true;
}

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

    m_shared->tls = false;
    if (!m_shared->settings.tlsCertFile.isEmpty() || !m_shared->settings.tlsKeyFile.isEmpty()) {
        QString tlsError;
        if (!loadTlsConfiguration(m_shared->settings, &m_shared->tlsConfiguration, &tlsError))
            return fail(tlsError);
        m_shared->tls = true;
    }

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
    qCInfo(lcServer).noquote() << "listening on" << address.toString() + ':' + QString::number(m_port)
                               << (m_shared->tls ? "(TLS)" : "(plain TCP)");
    if (!m_shared->tls && !address.isLoopback())
        qCWarning(lcServer).noquote() << "listening on" << address.toString()
                                      << "without TLS: passwords and session tokens cross the network in the clear;"
                                         " start with --tls-cert and --tls-key";

    // What the descriptors allow, measured now that the listener is open; the pools never
    // promise more than that, so the process never dies of a descriptor it cannot get.
    const ServerSettings &s = m_shared->settings;
    const qint64 files = openFilesLimit();
    ConnectionPools::Limits limits;
    limits.capacity = srv::connectionCapacity(files, openDescriptorCount());
    limits.anonymous = qBound(1, s.maxAnonymousConnections, qMax(1, limits.capacity / 4));
    limits.perAddress = qBound(1, s.maxAnonymousPerAddress, limits.anonymous);
    const int closingSlack = qMax(1, limits.capacity / 16); // connections still closing
    limits.loggedIn = qBound(1, s.maxConnections, qMax(1, limits.capacity - limits.anonymous - closingSlack));
    // One user never fills the logged-in pool: another always finds a slot.
    limits.perUser = qBound(1, s.maxConnectionsPerUser, qMax(1, limits.loggedIn - 1));
    m_shared->pools.setLimits(limits);
    m_shared->budget.setLimit(s.requestBudgetBytes > 0 ? s.requestBudgetBytes : 2 * s.frameLimit);
    qCInfo(lcServer).noquote() << QStringLiteral("open files limit %1 - at most %2 connections: %3 logged in (%4 per "
                                                 "user), %5 before a login (%6 per address)")
                                      .arg(files)
                                      .arg(limits.capacity)
                                      .arg(limits.loggedIn)
                                      .arg(limits.perUser)
                                      .arg(limits.anonymous)
                                      .arg(limits.perAddress);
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
    const quint64 ticket = m_shared->pools.admit(peerAddress(socketDescriptor));
    ConnectionThread *thread = nullptr;
    if (ticket) {
        thread = new ConnectionThread(socketDescriptor, *m_shared, ticket);
        thread->setObjectName(QStringLiteral("doriplan-connection"));
        thread->start();
        if (!thread->isRunning() && !thread->isFinished()) {
            // No thread to be had: this connection is refused, the others go on.
            delete thread;
            thread = nullptr;
            m_shared->pools.release(ticket);
        } else {
            m_threads.append(thread);
        }
    }
    if (thread)
        return;
    ++m_refused;
    // One line a second at most: a flood must not flood the log as well.
    if (!m_refusalLog.isValid() || m_refusalLog.elapsed() >= 1000) {
        qCWarning(lcServer).noquote() << "connections refused, the server is full:" << m_refused;
        m_refused = 0;
        m_refusalLog.start();
    }
    lock.unlock();
    refuseSocket(socketDescriptor, !m_shared->tls);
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

qint64 Server::requestBytesHeld() const
{
    return m_shared->budget.held();
}

qint64 Server::requestBytesPeak() const
{
    return m_shared->budget.peak();
}

int Server::writersWaiting() const
{
    return m_shared->writes.waiting();
}

int Server::connectionCapacity() const
{
    return m_shared->pools.limits().capacity;
}

} // namespace srv
