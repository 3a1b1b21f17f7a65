#include "Connection.h"

#include "Database.h"
#include "Dispatch.h"
#include "Log.h"

#include <QSqlDatabase>
#include <QTcpSocket>
#include <QtEndian>

#include <unistd.h>

namespace srv {

namespace {
constexpr int kCloseGraceMs = 5000;
constexpr qint64 kReadBufferSize = 256 * 1024;
} // namespace

ConnectionThread::ConnectionThread(qintptr socketDescriptor, ServerShared &shared)
    : m_fd(socketDescriptor), m_shared(shared)
{
}

void ConnectionThread::run()
{
    QTcpSocket socket;
    if (!socket.setSocketDescriptor(m_fd)) {
        qCWarning(lcServer) << "cannot take over an accepted socket:" << socket.errorString();
        ::close(int(m_fd));
        return;
    }
    const QString peer = QStringLiteral("[%1:%2]").arg(socket.peerAddress().toString()).arg(socket.peerPort());
    // Qt stops reading from the kernel when this fills, so a paused connection pushes
    // back on its peer instead of growing.
    socket.setReadBufferSize(kReadBufferSize);
    qCInfo(lcServer).noquote() << peer << "connected";

    const QString dbName = uniqueConnectionName(QStringLiteral("doriplan-conn"));
    {
        QSqlDatabase db;
        try {
            DbOptions options;
            options.busyTimeoutMs = m_shared.settings.busyTimeoutMs;
            db = openDatabase(m_shared.settings.dbPath, dbName, options);
        } catch (const std::exception &e) {
            qCWarning(lcServer).noquote() << peer << "cannot open the database:" << e.what();
        }
        if (db.isValid() && db.isOpen()) {
            Dispatcher dispatcher(m_shared.registry, m_shared.sessions, m_shared.settings, db, peer);
            Connection connection(socket, dispatcher, m_shared.settings, peer);
            connection.start();
            if (!isInterruptionRequested())
                exec();
        } else {
            const QByteArray body = wire::encodeError(0, QStringLiteral("Сервер не может открыть базу данных"));
            socket.write(wire::frame(body));
            socket.waitForBytesWritten(1000);
        }
        socket.abort();
        if (db.isValid())
            db.close();
    }
    if (QSqlDatabase::contains(dbName))
        QSqlDatabase::removeDatabase(dbName);
    qCInfo(lcServer).noquote() << peer << "disconnected";
}

Connection::Connection(QTcpSocket &socket, Dispatcher &dispatcher, const ServerSettings &settings, QString peer)
    : m_socket(socket), m_dispatcher(dispatcher), m_settings(settings), m_peer(std::move(peer)),
      m_reader(dispatcher.frameLimit())
{
    // The leading frames of a large list go out while the rest is still being read; a
    // peer that does not take them in time ends the answer (and the handler) with an error.
    m_dispatcher.setPartialSender([this](const QByteArray &body) {
        send(body);
        m_socket.flush();
        while (m_socket.bytesToWrite() > m_settings.maxPendingOutput) {
            if (m_socket.state() != QAbstractSocket::ConnectedState)
                throw std::runtime_error("peer gone while an answer was being sent");
            if (!m_socket.waitForBytesWritten(m_settings.partialFrameTimeoutMs > 0 ? m_settings.partialFrameTimeoutMs
                                                                                   : 30000))
                throw std::runtime_error("peer does not take the answer");
        }
    });
    m_stallTimer.setSingleShot(true);
    m_loginTimer.setSingleShot(true);
    m_abortTimer.setSingleShot(true);
}

void Connection::start()
{
    connect(&m_socket, &QTcpSocket::readyRead, this, &Connection::process);
    connect(&m_socket, &QTcpSocket::bytesWritten, this, [this] {
        updateStallTimer();
        process(); // output drained below the limit: read on
    });
    connect(&m_socket, &QTcpSocket::disconnected, this, [] { QThread::currentThread()->quit(); });
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            QThread::currentThread()->quit();
    });
    connect(&m_stallTimer, &QTimer::timeout, this, [this] {
        qCWarning(lcServer).noquote() << m_peer << "no progress on a frame for"
                                      << m_settings.partialFrameTimeoutMs << "ms; closing";
        m_socket.abort();
        QThread::currentThread()->quit();
    });
    connect(&m_loginTimer, &QTimer::timeout, this, [this] {
        if (m_dispatcher.loggedIn() || m_closing)
            return;
        qCInfo(lcServer).noquote() << m_peer << "no login in time; closing";
        send(wire::encodeError(0, QStringLiteral("Время ожидания входа в систему истекло")));
        closeGracefully();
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
    if (m_socket.bytesAvailable() > 0)
        QTimer::singleShot(0, this, &Connection::process);
}

void Connection::process()
{
    if (m_closing || m_paused)
        return;
    for (;;) {
        // The peer must read what it asked for before it gets more.
        if (m_socket.bytesToWrite() > m_settings.maxPendingOutput)
            break;
        if (m_socket.bytesAvailable() > 0)
            m_reader.append(m_socket.readAll());
        QByteArray body;
        const wire::FrameReader::Status status = m_reader.next(body);
        if (status == wire::FrameReader::TooLarge) {
            qCWarning(lcServer).noquote() << m_peer << "frame above the limit of" << m_reader.limit() << "bytes; closing";
            send(wire::encodeError(0, QStringLiteral("Сообщение слишком велико")));
            closeGracefully();
            return;
        }
        if (status == wire::FrameReader::NeedMore)
            break;
        const Dispatcher::Outcome out = m_dispatcher.handleFrame(body);
        body = QByteArray();
        m_reader.setLimit(m_dispatcher.frameLimit());
        if (m_dispatcher.loggedIn())
            m_loginTimer.stop();
        else if (!m_loginTimer.isActive() && m_settings.loginTimeoutMs > 0)
            m_loginTimer.start(m_settings.loginTimeoutMs);
        if (out.delayMs > 0) {
            // Later frames wait in the socket: nothing is answered out of order.
            m_paused = true;
            m_delayedReply = out.reply;
            m_delayedClose = out.close;
            QTimer::singleShot(out.delayMs, this, &Connection::resumeAfterDelay);
            m_stallTimer.stop();
            return;
        }
        if (!out.reply.isEmpty())
            send(out.reply);
        if (out.close) {
            closeGracefully();
            return;
        }
    }
    updateStallTimer();
}

void Connection::resumeAfterDelay()
{
    m_paused = false;
    if (m_closing)
        return;
    if (!m_delayedReply.isEmpty())
        send(m_delayedReply);
    m_delayedReply.clear();
    if (m_delayedClose) {
        closeGracefully();
        return;
    }
    process();
}

void Connection::send(const QByteArray &body)
{
    // Length and body written apart: a large answer is never copied once more.
    const quint32 len = qToBigEndian(quint32(body.size()));
    m_socket.write(reinterpret_cast<const char *>(&len), 4);
    m_socket.write(body);
    updateStallTimer();
}

void Connection::updateStallTimer()
{
    if (m_closing || m_paused || m_settings.partialFrameTimeoutMs <= 0)
        return;
    const bool waitingForPeer = m_reader.buffered() > 0 || m_socket.bytesToWrite() > 0;
    if (waitingForPeer)
        m_stallTimer.start(m_settings.partialFrameTimeoutMs); // restarted by every bit of progress
    else
        m_stallTimer.stop();
}

void Connection::closeGracefully()
{
    if (m_closing)
        return;
    m_closing = true;
    m_stallTimer.stop();
    m_loginTimer.stop();
    m_socket.disconnectFromHost(); // sends what is queued, then closes
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        QThread::currentThread()->quit();
    else
        m_abortTimer.start(kCloseGraceMs);
}

} // namespace srv
