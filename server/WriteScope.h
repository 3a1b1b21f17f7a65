#pragma once
// One write that happens whole or not at all: a transaction of its own (IMMEDIATE, so no
// other writer slips in between a method's checks and its write) outside a BeginTruns
// bracket, a named savepoint inside one, which the bracket then commits or rolls back.
// Rolled back on the way out unless committed. Outside a bracket the writer first waits its
// turn at the server's write gate.

#include "Schema.h"
#include "Registry.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

namespace srv {

// Whether the connection has a client transaction open.
inline bool inBracket(const CallContext &ctx)
{
    return ctx.control && ctx.control->inTransaction();
}

class WriteScope
{
public:
    WriteScope(CallContext &ctx, const QString &savepoint)
        : m_db(ctx.db), m_savepoint(savepoint), m_inBracket(inBracket(ctx))
    {
        if (!m_inBracket && !m_turn.take(ctx.writeGate))
            throw DatabaseError(QStringLiteral("no turn at the write gate within the busy timeout"), true);
        QSqlQuery q = db::prepare(m_db, m_inBracket ? QStringLiteral("SAVEPOINT ") + m_savepoint
                                                    : QStringLiteral("BEGIN IMMEDIATE"));
        db::exec(q);
        m_open = true;
    }
    ~WriteScope()
    {
        if (!m_open)
            return;
        QSqlQuery q(m_db);
        if (m_inBracket) {
            q.exec(QStringLiteral("ROLLBACK TO ") + m_savepoint);
            q.exec(QStringLiteral("RELEASE ") + m_savepoint);
        } else {
            q.exec(QStringLiteral("ROLLBACK"));
        }
        m_turn.release();
    }
    WriteScope(const WriteScope &) = delete;
    WriteScope &operator=(const WriteScope &) = delete;
    void commit()
    {
        QSqlQuery q = db::prepare(m_db, m_inBracket ? QStringLiteral("RELEASE ") + m_savepoint : QStringLiteral("COMMIT"));
        db::exec(q);
        m_open = false;
        m_turn.release();
    }

private:
    QSqlDatabase m_db;
    QString m_savepoint;
    bool m_inBracket;
    bool m_open = false;
    GateTurn m_turn;
};

} // namespace srv
