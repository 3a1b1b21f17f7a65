#pragma once
// A bare socket speaking frames to the server, for tests (and the load harness) that send
// what no well-behaved client would, or stop reading.

#include "remote/Wire.h"

#include <QTcpSocket>

#include <optional>

class RawClient
{
public:
    // `receiveBuffer` > 0: the kernel's and Qt's buffers for incoming bytes are this small, so
    // a client that stops reading pushes back on the server at once.
    explicit RawClient(quint16 port, int receiveBuffer = 0);
    bool connected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    quint16 localPort() const { return m_socket.localPort(); }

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
    // Reads at least `bytes` of whatever comes (or until the time is up), then reads no more.
    qint64 readSome(qint64 bytes, int timeoutMs);
    // Whether the server closed or reset the connection, seen without reading what waits.
    bool closedByServer() const;
    void close() { m_socket.abort(); }

private:
    QTcpSocket m_socket;
    wire::FrameReader m_reader{wire::kDefaultFrameLimit};
};
