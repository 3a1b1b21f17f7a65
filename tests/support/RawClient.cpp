#include "RawClient.h"

#include <QDeadlineTimer>

RawClient::RawClient(quint16 port)
{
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
        if (m_reader.next(body) == wire::FrameReader::Ready) {
            wire::Reply reply;
            wire::VariantRowsSink sink;
            QString error;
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
        m_socket.readAll();
    }
    return true;
}
