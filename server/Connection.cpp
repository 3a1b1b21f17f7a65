#include "Connection.h"

#include "Database.h"
#include "Dispatch.h"
#include "Log.h"
#include "remote/Wire.h"

#include <QDeadlineTimer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QtEndian>

#include <chrono>

#include <malloc.h>
#include <unistd.h>

namespace srv {

namespace {
constexpr int kCloseGraceMs = 5000;
constexpr qint64 kReadBufferSize = 256 * 1024;
// After a request this large the freed heap goes back to the system at once.
constexpr qint64 kTrimAfterBytes = 4 * 1024 * 1024;

const QString kOverloaded = wire::serverFullText();

qint64 nowMs()
{
    return QDeadlineTimer::current().deadline();
}
} // namespace

ConnectionThread::ConnectionThread(qintptr socketDescriptor, ServerShared &shared, quint64 ticket)
    : m_fd(socketDescriptor), m_shared(shared), m_ticket(ticket)
{
}

void ConnectionThread::run()
{
    std::unique_ptr<QTcpSocket> owned;
    QSslSocket *tls = nullptr;
    if (m_shared.tls) {
        tls = new QSslSocket;
        owned.reset(tls);
    } else {
        owned = std::make_unique<QTcpSocket>();
    }
    QTcpSocket &socket = *owned;
    if (!socket.setSocketDescriptor(m_fd)) {
        qCWarning(lcServer) << "cannot take over an accepted socket:" << socket.errorString();
        ::close(int(m_fd));
        m_shared.pools.release(m_ticket);
        return;
    }
    const QString peer = QStringLiteral("[%1:%2]").arg(socket.peerAddress().toString()).arg(socket.peerPort());
    // Qt stops reading from the kernel when this fills, so a paused connection pushes
    // back on its peer instead of growing.
    socket.setReadBufferSize(kReadBufferSize);
    // A reply goes out as its length and then its body: with Nagle's algorithm the body of a
    // mid-size reply would wait for the client's delayed acknowledgement of the length.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    qCInfo(lcServer).noquote() << peer << "connected";
    if (tls) {
        // The handshake runs on this thread's loop; until it ends no frame is read, so the
        // silence and login deadlines close a peer that never finishes it.
        tls->setSslConfiguration(m_shared.tlsConfiguration);
        QObject::connect(tls, &QSslSocket::errorOccurred, tls, [tls, peer](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::SslHandshakeFailedError && error != QAbstractSocket::SslInternalError
                && error != QAbstractSocket::SslInvalidUserDataError)
                return;
            qCWarning(lcServer).noquote() << peer << "TLS handshake failed:" << printable(tls->errorString(), 200);
            tls->abort();
            QThread::currentThread()->quit();
        });
        tls->startServerEncryption();
    }
    {
        Connection connection(socket, m_shared, m_ticket, peer);
        connection.start();
        if (!isInterruptionRequested() && socket.state() != QAbstractSocket::UnconnectedState)
            exec();
    } // an open transaction rolls back here, and the database closes
    socket.abort();
    m_shared.pools.release(m_ticket);
    qCInfo(lcServer).noquote() << peer << "disconnected";
}

Connection::Connection(QTcpSocket &socket, ServerShared &shared, quint64 ticket, QString peer)
    : m_socket(socket), m_shared(shared), m_settings(shared.settings), m_ticket(ticket), m_peer(std::move(peer))
{
    m_stallTimer.setSingleShot(true);
    m_frameTimer.setSingleShot(true);
    m_idleTimer.setSingleShot(true);
    m_loginTimer.setSingleShot(true);
    m_abortTimer.setSingleShot(true);
    m_budgetTimer.setSingleShot(true);
    m_shared.pools.attach(m_ticket, this);
}

Connection::~Connection()
{
    m_shared.pools.detach(m_ticket);
    m_shared.budget.cancel(this);
    releaseHeld();
    m_dispatcher.reset();
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    if (!m_dbName.isEmpty() && QSqlDatabase::contains(m_dbName))
        QSqlDatabase::removeDatabase(m_dbName);
}

void Connection::start()
{
    connect(&m_socket, &QTcpSocket::readyRead, this, &Connection::process);
    connect(&m_socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_replyQueued && replyDrained())
            releaseHeld();
        updateStallTimer(true);
        process(); // output drained below the limit, or the reply has left: read on
    });
    connect(&m_socket, &QTcpSocket::disconnected, this, [] { QThread::currentThread()->quit(); });
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            QThread::currentThread()->quit();
    });
    connect(&m_stallTimer, &QTimer::timeout, this, [this] {
        if (m_socket.bytesToWrite() > 0)
            qCWarning(lcServer).noquote() << m_peer << "did not take an answer for"
                                          << m_settings.partialFrameTimeoutMs << "ms; closing";
        else
            qCWarning(lcServer).noquote() << m_peer << "no progress on a frame for"
                                          << m_settings.partialFrameTimeoutMs << "ms; closing";
        m_socket.abort();
        QThread::currentThread()->quit();
    });
    connect(&m_frameTimer, &QTimer::timeout, this, [this] {
        qCWarning(lcServer).noquote() << m_peer << "a frame of" << m_frameLength
                                      << "bytes did not arrive within its deadline; closing";
        m_socket.abort();
        QThread::currentThread()->quit();
    });
    connect(&m_idleTimer, &QTimer::timeout, this, &Connection::onIdle);
    connect(&m_budgetTimer, &QTimer::timeout, this, [this] {
        if (m_input != Input::Budget || m_closing)
            return;
        qCWarning(lcServer).noquote() << m_peer << "a frame of" << m_frameLength << "bytes waited"
                                      << m_settings.partialFrameTimeoutMs << "ms for the request budget; closing";
        m_shared.budget.cancel(this);
        closeWith(kOverloaded);
    });
    connect(&m_loginTimer, &QTimer::timeout, this, [this] {
        if ((m_dispatcher && m_dispatcher->loggedIn()) || m_closing)
            return;
        qCInfo(lcServer).noquote() << m_peer << "no login in time; closing";
        closeWith(QStringLiteral("Время ожидания входа в систему истекло"));
    });
    connect(&m_abortTimer, &QTimer::timeout, this, [this] {
        m_socket.abort();
        QThread::currentThread()->quit();
    });
    if (m_settings.loginTimeoutMs > 0)
        m_loginTimer.start(m_settings.loginTimeoutMs);
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        QThread::currentThread()->quit();
        return;
    }
    startIdleTimer();
    if (m_socket.bytesAvailable() > 0)
        QTimer::singleShot(0, this, &Connection::process);
}

qint64 Connection::frameLimit() const
{
    return m_dispatcher ? m_dispatcher->frameLimit() : wire::kLoginFrameLimit;
}

void Connection::process()
{
    if (m_closing || m_paused)
        return;
    bool progress = false; // bytes of a frame taken in
    for (;;) {
        // The peer must read what it asked for before it gets more.
        if (m_socket.bytesToWrite() > m_settings.maxPendingOutput)
            break;
        if (m_input == Input::Header) {
            const qint64 available = m_socket.bytesAvailable();
            if (available == 0)
                break;
            if (m_header.isEmpty()) {
                // A frame begins: the silence ends, and the frame has the floor to arrive.
                m_idleTimer.stop();
                if (m_settings.frameDeadlineFloorMs > 0)
                    m_frameTimer.start(m_settings.frameDeadlineFloorMs);
            }
            const QByteArray got = m_socket.read(4 - m_header.size());
            progress = progress || !got.isEmpty();
            m_header += got;
            if (m_header.size() < 4)
                break;
            m_frameLength = qFromBigEndian<quint32>(m_header.constData());
            if (m_frameLength > frameLimit()) {
                qCWarning(lcServer).noquote() << m_peer << "frame above the limit of" << frameLimit() << "bytes; closing";
                closeWith(QStringLiteral("Сообщение слишком велико"));
                return;
            }
            if (m_dispatcher && m_dispatcher->inTransaction() && m_settings.bracketFrameLimit > 0
                && m_frameLength > m_settings.bracketFrameLimit) {
                // Every other writer would wait while it travels: the lock goes back before that.
                qCWarning(lcServer).noquote() << m_peer << "frame of" << m_frameLength
                                              << "bytes inside a transaction; rolled back, closing";
                try {
                    m_dispatcher->rollbackTransaction();
                } catch (const std::exception &e) {
                    qCWarning(lcServer).noquote() << m_peer << "rollback failed:" << e.what();
                }
                closeWith(QStringLiteral("Транзакция отменена: внутри транзакции можно передать не больше ")
                          + QString::number(m_settings.bracketFrameLimit) + QStringLiteral(" байт за один запрос"));
                return;
            }
            m_frameTimer.stop();
            m_input = Input::Budget;
        }
        if (m_input == Input::Budget) {
            // The body stays unread in the socket (and the kernel) until the server-wide
            // budget admits it; the previous request's bytes go back once its reply has left.
            if (m_held > 0) {
                // Our own reply has not left yet: the peer has to take it, within the stall time.
                updateStallTimer(progress);
                return;
            }
            if (!m_shared.budget.tryAcquire(m_frameLength, this)) {
                // Others hold the bytes: wait unread, but not for ever.
                m_stallTimer.stop();
                if (!m_budgetTimer.isActive() && m_settings.partialFrameTimeoutMs > 0)
                    m_budgetTimer.start(m_settings.partialFrameTimeoutMs);
                return;
            }
            m_budgetTimer.stop();
            m_held = m_frameLength;
            m_replyQueued = false;
            m_body = QByteArray();
            m_body.reserve(m_frameLength);
            wire::adviseLargeBuffer(m_body.data(), m_frameLength);
            // The whole frame within a deadline that grows with its length, from now on.
            if (m_settings.frameDeadlineFloorMs > 0) {
                qint64 ms = m_settings.frameDeadlineFloorMs;
                if (m_settings.frameMinBytesPerSecond > 0)
                    ms += m_frameLength * 1000 / m_settings.frameMinBytesPerSecond;
                m_frameTimer.start(std::chrono::milliseconds(ms));
            }
            m_input = Input::Body;
        }
        const qint64 missing = m_frameLength - m_body.size();
        const qint64 take = qMin(missing, m_socket.bytesAvailable());
        if (take > 0) {
            const qsizetype at = m_body.size();
            m_body.resize(at + take);
            const qint64 got = m_socket.read(m_body.data() + at, take);
            m_body.resize(at + qMax<qint64>(0, got));
            progress = progress || got > 0;
        }
        if (m_body.size() < m_frameLength)
            break;
        m_frameTimer.stop();
        m_stallTimer.stop(); // nothing waits on the peer while the frame is handled
        m_input = Input::Header;
        m_header.clear();
        QByteArray body = std::move(m_body);
        m_body = QByteArray();
        if (!dispatch(std::move(body)))
            return;
    }
    updateStallTimer(progress);
}

bool Connection::ensureDispatcher()
{
    if (m_dispatcher)
        return true;
    m_dbName = uniqueConnectionName(QStringLiteral("doriplan-conn"));
    try {
        DbOptions options;
        options.busyTimeoutMs = m_settings.busyTimeoutMs;
        options.cacheMiB = m_settings.dbCacheMiB;
        options.heapLimitMiB = m_settings.dbHeapLimitMiB;
        options.mmapMiB = m_settings.dbMmapMiB;
        m_db = openDatabase(m_settings.dbPath, m_dbName, options);
    } catch (const std::exception &e) {
        qCWarning(lcServer).noquote() << m_peer << "cannot open the database:" << e.what();
    }
    if (!m_db.isValid() || !m_db.isOpen()) {
        closeWith(QStringLiteral("Сервер не может открыть базу данных"));
        return false;
    }
    m_dispatcher = std::make_unique<Dispatcher>(m_shared.registry, m_shared.sessions, m_settings, m_db, m_peer,
                                                m_socket.peerAddress().toString(), &m_shared.contents,
                                                &m_shared.writes);
    // The leading frames of a large list go out while the rest is still being read; a
    // peer that does not take them in time ends the answer (and the handler) with an error.
    m_dispatcher->setPartialSender([this](const QByteArray &body) {
        send(body);
        m_socket.flush();
        while (m_socket.bytesToWrite() > m_settings.maxPendingOutput) {
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                throw std::runtime_error("peer gone while an answer was being sent");
            if (!m_socket.waitForBytesWritten(m_settings.partialFrameTimeoutMs > 0 ? m_settings.partialFrameTimeoutMs
                                                                                   : 30000)) {
                m_answerRefused = true;
                throw std::runtime_error("peer does not take the answer");
            }
        }
    });
    return true;
}

bool Connection::dispatch(QByteArray body)
{
    // Busy until the handler ends (a login may wait its turn for a password verification):
    // never the one closed to make room.
    m_shared.pools.setSilentSince(m_ticket, -1);
    if (!ensureDispatcher())
        return false;
    const bool resumedAtHello = m_framesHandled++ == 0;
    Dispatcher::Outcome out = m_dispatcher->handleFrame(std::move(body));
    body = QByteArray();
    if (m_answerRefused) {
        // The peer took nothing for the whole stall time; its error would only queue behind
        // the answer it does not read, so it goes now instead of after another stall time.
        qCWarning(lcServer).noquote() << m_peer << "did not take an answer for" << m_settings.partialFrameTimeoutMs
                                      << "ms; closing";
        m_socket.abort();
        QThread::currentThread()->quit();
        return false;
    }
    if (m_dispatcher->loggedIn())
        m_loginTimer.stop();
    else if (!m_loginTimer.isActive() && m_settings.loginTimeoutMs > 0)
        m_loginTimer.start(m_settings.loginTimeoutMs);
    // Silent from here: a failed login's delay holds a guesser, not a slot.
    m_shared.pools.setSilentSince(m_ticket, nowMs());
    const int userId = m_dispatcher->loggedIn() ? m_dispatcher->session().userId : 0;
    if (userId != m_poolUser) {
        // Into the logged-in pool, or a re-login as another user: within his share. A full
        // pool, or a share whose connections are all busy, sends the newcomer away with why
        // (its session stays valid for a later attempt).
        const ConnectionPools::Promotion promotion = m_shared.pools.promote(m_ticket, userId);
        if (promotion != ConnectionPools::Promotion::Done) {
            if (promotion == ConnectionPools::Promotion::PoolFull)
                qCWarning(lcServer).noquote() << m_peer << "logged in, but all" << m_shared.pools.limits().loggedIn
                                              << "logged-in connections are in use; closing";
            else
                qCWarning(lcServer).noquote() << m_peer << "logged in, but all" << m_shared.pools.limits().perUser
                                              << "connections of user" << userId << "are busy; closing";
            // A resumed session hears only the refusal; a login keeps its answer and token.
            if (!out.reply.isEmpty() && !resumedAtHello)
                send(out.reply);
            closeWith(kOverloaded);
            return false;
        }
        m_poolUser = userId;
    }
    if (out.delayMs > 0) {
        // Later frames wait in the socket: nothing is answered out of order.
        m_paused = true;
        m_delayedReply = out.reply;
        m_delayedClose = out.close;
        QTimer::singleShot(out.delayMs, this, &Connection::resumeAfterDelay);
        m_stallTimer.stop();
        m_idleTimer.stop();
        return false;
    }
    if (!out.reply.isEmpty())
        send(out.reply);
    out.reply.clear();
    replied();
    if (out.close || m_closeWhenIdle) {
        closeGracefully();
        return false;
    }
    return true;
}

void Connection::resumeAfterDelay()
{
    m_paused = false;
    if (m_closing)
        return;
    if (!m_delayedReply.isEmpty())
        send(m_delayedReply);
    m_delayedReply.clear();
    replied();
    if (m_delayedClose || m_closeWhenIdle) {
        closeGracefully();
        return;
    }
    process();
}

void Connection::replied()
{
    m_replyQueued = true;
    if (replyDrained())
        releaseHeld();
    startIdleTimer();
}

// The request's bytes go back once its reply is within the bound of pending output, not only
// once it has left: the next request (a download asks for its next piece ahead) is then served
// while the kernel still takes the last reply, and at most that bound waits beside a new reply.
bool Connection::replyDrained() const
{
    return m_socket.bytesToWrite() <= m_settings.maxPendingOutput;
}

void Connection::releaseHeld()
{
    m_replyQueued = false;
    if (m_held <= 0)
        return;
    const qint64 held = m_held;
    m_held = 0;
    m_shared.budget.release(held);
    if (held >= kTrimAfterBytes)
        ::malloc_trim(0);
}

void Connection::budgetFreed()
{
    if (m_input == Input::Budget)
        process();
}

void Connection::send(const QByteArray &body)
{
    send(QList<QByteArray>{body});
}

void Connection::send(const QList<QByteArray> &body)
{
    // Length and parts written apart: a large answer is never copied once more.
    qint64 size = 0;
    for (const QByteArray &part : body)
        size += part.size();
    const quint32 len = qToBigEndian(quint32(size));
    m_socket.write(reinterpret_cast<const char *>(&len), 4);
    for (const QByteArray &part : body)
        m_socket.write(part);
    updateStallTimer(false); // a new wait starts the timer; one under way keeps its time
}

void Connection::updateStallTimer(bool progress)
{
    if (m_closing || m_paused || m_settings.partialFrameTimeoutMs <= 0)
        return;
    const bool frameBegun = m_input == Input::Body || !m_header.isEmpty();
    const bool waitingForPeer = frameBegun || m_socket.bytesToWrite() > 0;
    if (!waitingForPeer)
        m_stallTimer.stop();
    else if (progress || !m_stallTimer.isActive())
        m_stallTimer.start(m_settings.partialFrameTimeoutMs); // restarted by every bit of progress
}

void Connection::startIdleTimer()
{
    if (m_closing)
        return;
    qint64 ms = m_settings.loginSilenceMs;
    if (m_dispatcher && m_dispatcher->loggedIn())
        ms = m_dispatcher->inTransaction() ? m_settings.idleTransactionMs : m_settings.loggedInIdleMs;
    if (ms > 0)
        m_idleTimer.start(std::chrono::milliseconds(ms));
    else
        m_idleTimer.stop();
}

void Connection::onIdle()
{
    if (m_closing || m_paused)
        return;
    if (!m_dispatcher || !m_dispatcher->loggedIn()) {
        qCInfo(lcServer).noquote() << m_peer << "silent for" << m_settings.loginSilenceMs << "ms before a login; closing";
        closeWith(QStringLiteral("Время ожидания входа в систему истекло"));
    } else if (m_dispatcher->inTransaction()) {
        // Every other writer waits for this lock: give it back now, not when the peer goes.
        qCWarning(lcServer).noquote() << m_peer << "silent for" << m_settings.idleTransactionMs
                                      << "ms inside a transaction; rolled back, closing";
        try {
            m_dispatcher->rollbackTransaction();
        } catch (const std::exception &e) {
            qCWarning(lcServer).noquote() << m_peer << "rollback failed:" << e.what();
        }
        closeWith(QStringLiteral("Транзакция отменена: клиент слишком долго не присылал запросов"));
    } else {
        // The session stays: the client's next call opens a connection and resumes it.
        qCInfo(lcServer).noquote() << m_peer << "idle for" << m_settings.loggedInIdleMs << "ms; closing";
        closeGracefully();
    }
}

void Connection::evict()
{
    if (m_closing)
        return;
    qCInfo(lcServer).noquote() << m_peer << "closed to make room for a new connection";
    closeWith(kOverloaded);
}

void Connection::evictIdle()
{
    if (m_closing || m_closeWhenIdle)
        return;
    // The session stays: the client's next call opens a connection and resumes it.
    qCInfo(lcServer).noquote() << m_peer << "closed to make room for a newer connection of user" << m_poolUser;
    if (m_paused || m_input != Input::Header || !m_header.isEmpty()) {
        m_closeWhenIdle = true; // a frame came meanwhile: it is answered first
        return;
    }
    closeGracefully();
}

bool Connection::canSpeak() const
{
    // Before its TLS handshake ends a peer can be told nothing: a text would only wait.
    const auto *tls = qobject_cast<const QSslSocket *>(&m_socket);
    return !tls || tls->isEncrypted();
}

void Connection::closeWith(const QString &text)
{
    if (m_closing)
        return;
    if (canSpeak())
        send(wire::encodeError(0, text));
    closeGracefully();
}

void Connection::closeGracefully()
{
    if (m_closing)
        return;
    m_closing = true;
    m_shared.pools.setClosing(m_ticket);
    m_shared.budget.cancel(this);
    m_stallTimer.stop();
    m_frameTimer.stop();
    m_idleTimer.stop();
    m_loginTimer.stop();
    m_budgetTimer.stop();
    if (canSpeak())
        m_socket.disconnectFromHost(); // sends what is queued, then closes
    else
        m_socket.abort();
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        QThread::currentThread()->quit();
    else
        m_abortTimer.start(kCloseGraceMs);
}

} // namespace srv
