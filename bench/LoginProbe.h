#pragma once
// One DoLogin on a fresh connection, as an attacker or a user starting the program does;
// shared by the login benchmarks.

#include "remote/Wire.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace bench {

// 1 or 0 as the server answered, -1 when it closed without an answer. `from` (when set) is
// the local address the connection comes from, e.g. 127.0.0.2 for "another address".
inline int tryLogin(quint16 port, const QString &login, const QString &password, const QHostAddress &from = {})
{
    QTcpSocket s;
    if (!from.isNull())
        s.bind(from);
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000))
        return -1;
    wire::Request hello;
    hello.kind = wire::Request::Hello;
    hello.name = QString::fromLatin1(wire::kServerName);
    hello.version = wire::kProtocolVersion;
    wire::Request call;
    call.kind = wire::Request::Call;
    call.id = 1;
    call.name = QStringLiteral("DoLogin");
    call.args = {login, password};
    s.write(wire::frame(wire::encodeRequest(hello)));
    s.write(wire::frame(wire::encodeRequest(call)));
    wire::FrameReader reader(wire::kDefaultFrameLimit);
    int replies = 0;
    while (s.waitForReadyRead(30000)) {
        reader.append(s.readAll());
        QByteArray body;
        while (reader.next(body) == wire::FrameReader::Ready) {
            if (++replies < 2)
                continue;
            wire::Reply r;
            QString error;
            if (!wire::decodeReply(body, wire::Limits::afterLogin(), r, nullptr, &error))
                return -1;
            return r.kind == wire::Reply::Result ? r.result.toInt() : -1;
        }
    }
    return -1;
}

} // namespace bench
