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
    int maxConnectionsPerUser = 32;                  // logged-in connections of one user (a share of
                                                     // the pool); beyond it his oldest idle one closes
    int busyTimeoutMs = 10000;                       // SQLite waits this long for another writer
    int dbCacheMiB = 64;                             // SQLite's page cache per connection, filled as read
    int dbHeapLimitMiB = 1024;                       // SQLite's heap in the whole server, a soft bound
                                                     // (past it caches reuse pages); 0: none
    int dbMmapMiB = 1024;                            // the database file mapped per connection (address
                                                     // space; SQLite's build caps it at 2047); 0: off
    qint64 maxPendingOutput = 8LL * 1024 * 1024;     // stop reading while this much waits to be sent

    // ---- TLS: both files set, the server speaks TLS only ---------------------------------
    QString tlsCertFile;                             // PEM: the server's certificate, then its chain
    QString tlsKeyFile;                              // PEM: its private key, not encrypted

    // ---- connections (the connection layer) --------------------------------------------
    int maxAnonymousConnections = 64;                // not logged in yet: a pool of their own
    int maxAnonymousPerAddress = 32;                 // of those, from one client address
    int loginSilenceMs = 20000;                      // silence before the login; above maxLoginDelayMs
    qint64 loggedInIdleMs = 4LL * 3600 * 1000;       // a silent logged-in connection closes
    int idleTransactionMs = 5000;                    // silent inside BeginTruns: rolled back, closed
    qint64 bracketFrameLimit =                       // a larger frame inside BeginTruns: rolled back,
        wire::kMaxSaveContentBytes + wire::kBracketFrameOverhead; // closed before it travels
    int frameDeadlineFloorMs = 30000;                // a whole frame arrives within floor + size / rate
    qint64 frameMinBytesPerSecond = 64 * 1024;

    // ---- what one request may cost once decoded ----------------------------------------
    qint64 maxRequestValues = 100000;                // arguments plus parameters, all values
    qint64 maxRequestBytes = 64LL * 1024 * 1024;     // decoded bytes of one request besides the
                                                     // contents of byte strings (a file may fill a frame)
    qint64 requestBudgetBytes = 0;                   // held by requests in flight; 0: 2 x frameLimit

    // ---- failed logins across connections ----------------------------------------------
    int loginNameFailuresBeforeLock = 10;            // per login name, then a lock-out
    int loginNameLockMs = 15 * 60 * 1000;
    int loginAddressDelayMaxMs = 4000;               // per client address: a growing delay only
    int loginFailureMemoryMs = 15 * 60 * 1000;       // failures older than this are forgotten
    int loginLogIntervalMs = 60 * 1000;              // a delay or lock-out under guessing: one summary
                                                     // line per login or address this often

    // ---- what the user card may store ---------------------------------------------------
    int maxPasswordLength = 1024;                    // characters; a longer password is refused
};

} // namespace srv

namespace srv {

// "name=value,name=value" over the numeric settings above (the names as they are written
// there, values whole numbers): how an operator or the load harness tunes a `serve`. False
// with a Russian text for an unknown name or a value out of its range; nothing is changed then.
bool applyTuning(ServerSettings &settings, const QString &text, QString *error);
// The tunable settings with their values, in the same form.
QString tuningText(const ServerSettings &settings);

} // namespace srv
