/*
 * A test client that speaks the wire protocol over a plain TCP socket to a server on 127.0.0.1.
 * Requests are encoded as frames and written synchronously. Replies are gathered in a frame reader
 * and decoded one per call. The remaining helpers watch how the server ends or slows the
 * connection.
 */
#include "RawClient.h"

#include <QDeadlineTimer>

#include <poll.h>

RawClient::RawClient(quint16 port, int receiveBuffer)
{
    // A positive size shrinks both the kernel's receive buffer and Qt's own, so unread data backs
    // up toward the server.
    if (receiveBuffer > 0) {
        m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBuffer);
        m_socket.setReadBufferSize(receiveBuffer);
    }
    m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    m_socket.waitForConnected(5000);
}

void RawClient::send(const QByteArray &bytes)
{
    m_socket.write(bytes);
    while (m_socket.bytesToWrite() > 0 && m_socket.waitForBytesWritten(5000)) {
    }
}

void RawClient::sendHello(const QByteArray &resume, const QString &name, int version)
{
    wire::Request r;
    r.kind = wire::Request::Hello;
    r.name = name;
    r.version = version;
    r.resume = resume;
    sendFrame(wire::encodeRequest(r));
}

void RawClient::sendCall(qint64 id, const QString &method, const QVariantList &args)
{
    wire::Request r;
    r.kind = wire::Request::Call;
    r.id = id;
    r.name = method;
    r.args = args;
    sendFrame(wire::encodeRequest(r));
}

void RawClient::sendOpen(qint64 id, const QString &provider, const QList<QPair<QString, QVariant>> &params)
{
    wire::Request r;
    r.kind = wire::Request::Open;
    r.id = id;
    r.name = provider;
    r.params = params;
    sendFrame(wire::encodeRequest(r));
}

std::optional<wire::Reply> RawClient::read(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QByteArray body;
        // A frame already buffered is returned before the socket is touched, so several replies
        // that arrived together come out one call at a time.
        if (m_reader.next(body) == wire::FrameReader::Ready) {
            wire::Reply reply;
            wire::VariantRowsSink sink;
            QString error;
            // Rows in the reply go to a local sink and are dropped; a frame that fails to decode
            // is reported as no reply, like a timeout.
            if (!wire::decodeReply(body, wire::Limits::afterLogin(), reply, &sink, &error))
                return std::nullopt;
            return reply;
        }
        if (m_socket.bytesAvailable() > 0) {
            m_reader.append(m_socket.readAll());
            continue;
        }
        if (m_socket.state() != QAbstractSocket::ConnectedState || deadline.hasExpired())
            return std::nullopt;
        // At least 1 ms, since waitForReadyRead takes -1 as no time limit.
        m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
}

bool RawClient::waitClosed(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_socket.state() == QAbstractSocket::ConnectedState) {
        if (deadline.hasExpired())
            return false;
        m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        // Data is drained and discarded; only the close matters here.
        m_socket.readAll();
    }
    return true;
}

qint64 RawClient::readSome(qint64 bytes, int timeoutMs)
{
    qint64 got = 0;
    QDeadlineTimer deadline(timeoutMs);
    while (got < bytes && !deadline.hasExpired() && m_socket.state() == QAbstractSocket::ConnectedState) {
        m_socket.waitForReadyRead(100);
        got += m_socket.read(bytes - got).size();
    }
    return got;
}

bool RawClient::closedByServer() const
{
    // Zero timeout: only a check. POLLRDHUP reports the server's shutdown even while unread data
    // remains.
    pollfd p{int(m_socket.socketDescriptor()), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}
