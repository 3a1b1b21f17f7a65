#pragma once
// Everything an operator or a test may tune in the application server.

#include "remote/Wire.h"

#include <QHostAddress>
#include <QString>

namespace srv {

struct ServerSettings
{
    QString dbPath;
    QHostAddress listen = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 211;                              // 0: any free port (tests)

    qint64 frameLimit = wire::kDefaultFrameLimit;    // after a login; before it wire::kLoginFrameLimit
    int partialFrameTimeoutMs = 30000;               // a frame begun and not finished in this time closes
    int loginTimeoutMs = 120000;                     // a connection not logged in by then closes
    qint64 sessionIdleMs = 12LL * 3600 * 1000;       // a resume token unused this long expires
    int loginDelayMs = 500;                          // first failed login; doubles with every failure
    int maxLoginDelayMs = 8000;
    int maxLoginFailures = 5;                        // then the connection closes
    int maxConnections = 256;
    int busyTimeoutMs = 10000;                       // SQLite waits this long for another writer
    qint64 maxPendingOutput = 8LL * 1024 * 1024;     // stop reading while this much waits to be sent
};

} // namespace srv
