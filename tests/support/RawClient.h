#pragma once
// A bare socket speaking frames to the server, for tests that send what no well-behaved
// client would.

#include "remote/Wire.h"

#include <QTcpSocket>

#include <optional>

class RawClient
{
public:
    explicit RawClient(quint16 port);
    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    void send(const QByteArray &bytes);
    void sendFrame(const QByteArray &body) { send(wire::frame(body)); }
    void sendHello(const QByteArray &resume = QByteArray(), const QString &name = QString::fromLatin1(wire::kServerName),
                   int version = wire::kProtocolVersion);
    void sendCall(qint64 id, const QString &method, const QVariantList &args = {});
    void sendOpen(qint64 id, const QString &provider, const QList<QPair<QString, QVariant>> &params = {});

    // The next reply; nullopt when the server closed the connection or nothing came in time.
    std::optional<wire::Reply> read(int timeoutMs = 10000);
    // True when the server closes the connection within the time (replies are skipped).
    bool waitClosed(int timeoutMs = 10000);
    void close() { m_socket.abort(); }

private:
    QTcpSocket m_socket;
    wire::FrameReader m_reader{wire::kDefaultFrameLimit};
};
