#pragma once
// Failed logins counted across connections, in the server's memory: per login name a
// growing delay and then a temporary lock-out; per client address a growing delay only,
// capped, since a whole office may share one address. A fresh connection per guess gains
// nothing. Failures older than the memory setting are forgotten; a restart forgets all.

#include "ServerSettings.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

namespace srv {

class LoginGuard
{
public:
    // One login attempt between begin() and finish(). Its failure is counted at begin(),
    // so guesses running in parallel can never get past the lock-out threshold.
    struct Attempt
    {
        QString name;       // login key (trimmed, lower case); empty: counted per address only
        QString address;    // client address
        qint64 at = 0;      // when it began (ms)
        bool locked = false; // the name is locked out: no verification, the answer is "wrong"
        int delayMs = 0;    // the answer waits this long, right or wrong
        bool lockStarted = false; // this attempt's failure started the lock-out
        int failures = 0;   // failures of the name within the memory, this one included
    };

    explicit LoginGuard(int maxEntries = 100000);

    Attempt begin(const QString &name, const QString &address, const ServerSettings &s, qint64 nowMs);
    // A right login clears the name's failures and takes back the one reserved for the
    // address (the address keeps its earlier failures).
    void finish(const Attempt &attempt, bool success);

    bool isLocked(const QString &name, qint64 nowMs) const;
    int entries() const;

    // Delay after `failures` remembered failures: loginDelayMs doubling, at most `cap`.
    static int delayFor(int failures, int baseMs, int capMs);

private:
    struct Entry
    {
        QList<qint64> times; // failures within the memory, oldest first
        qint64 lockedUntil = 0;
    };
    void forgetOld(Entry &e, const ServerSettings &s, qint64 nowMs) const;
    void purgeLocked(const ServerSettings &s, qint64 nowMs);

    mutable QMutex m_mutex;
    QHash<QString, Entry> m_names;
    QHash<QString, Entry> m_addresses;
    int m_max;
};

} // namespace srv
