#pragma once
// Failed logins counted across connections, in the server's memory: per login name a
// growing delay and then a temporary lock-out; per client address a growing delay only,
// capped, since a whole office may share one address. A fresh connection per guess gains
// nothing. Failures older than the memory setting are forgotten; a restart forgets all.
// The guard also keeps the log of failed logins short: a line when an address's delay or
// a name's lock-out begins, then one summary per `loginLogIntervalMs` while it lasts.

#include "ServerSettings.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

namespace srv {

class LoginGuard
{
public:
    // One login attempt between begin() and finish(). A failure is counted when its
    // password check has failed, never before, so right passwords sent together count
    // nothing; the bound on parallel guesses comes from the checks in flight (see begin()).
    struct Attempt
    {
        QString name;        // login key (trimmed, lower case); empty: counted per address only
        QString address;     // client address
        bool locked = false; // the name is locked out: no check, the answer is "wrong"
        bool checked = false; // holds a place among the name's checks in flight
        int delayMs = 0;     // the answer waits this long, right or wrong
    };

    explicit LoginGuard(int maxEntries = 100000);

    // The attempt may check its password, or the name is locked out. While a name's checks
    // in flight and its remembered failures together reach loginNameFailuresBeforeLock,
    // a further attempt waits here for one of those checks to end, so at most that many
    // passwords are ever checked wrong before the lock-out, however many arrive at once.
    // A check in flight always ends, so the wait is that of the checks queued before it.
    Attempt begin(const QString &name, const QString &address, const ServerSettings &s, qint64 nowMs);
    // The outcome of the check (nothing of the attempt counts as a failure before this).
    // A right login clears the name's failures; the address keeps its earlier ones.
    void finish(const Attempt &attempt, bool success, const ServerSettings &s, qint64 nowMs);
    // The check did not happen (an error before it): its place in flight goes back, uncounted.
    void abandon(const Attempt &attempt);

    bool isLocked(const QString &name, qint64 nowMs) const;
    int entries() const;

    // Delay after `failures` remembered failures: loginDelayMs doubling, at most `cap`.
    static int delayFor(int failures, int baseMs, int capMs);

private:
    struct Entry
    {
        QList<qint64> times; // checked failures within the memory, oldest first
        qint64 lockedUntil = 0;
        int inFlight = 0; // names: checks begun and not yet finished
        // The log: failed attempts since the last line, and who made them (addresses of a
        // name, names from an address), at most kMaxOthers of them told apart.
        int unreported = 0;
        QSet<QString> others;
        qint64 lastLineAt = 0; // 0: no line yet for what goes on now
    };
    void forgetOld(Entry &e, const ServerSettings &s, qint64 nowMs) const;
    void purgeLocked(const ServerSettings &s, qint64 nowMs, QStringList &lines);
    void noteOther(Entry &e, const QString &other) const;
    void summarize(const QString &key, Entry &e, bool isName, const ServerSettings &s, qint64 nowMs,
                   QStringList &lines) const;
    void sweepLocked(const ServerSettings &s, qint64 nowMs, QStringList &lines);
    static void write(const QStringList &lines);

    mutable QMutex m_mutex;
    QWaitCondition m_checkEnded;
    QHash<QString, Entry> m_names;
    QHash<QString, Entry> m_addresses;
    QSet<QString> m_pendingNames; // entries with unreported attempts
    QSet<QString> m_pendingAddresses;
    qint64 m_nextSweep = 0;
    int m_max;
};

} // namespace srv
