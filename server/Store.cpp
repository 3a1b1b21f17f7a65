// Look-ups for sessions and access checks, and the few writes that the command line and
// the demo data need. Every value is bound; nothing from outside is spliced into SQL.

#include "Store.h"
#include "Registry.h"
#include "Schema.h"

#include "remote/Wire.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <limits>

namespace srv {

namespace {

QSqlQuery prepared(QSqlDatabase &db, const QString &sql)
{
    return db::prepare(db, sql);
}

void run(QSqlQuery &q)
{
    db::exec(q);
}

// Nests inside a transaction the caller may hold (BeginTruns), or is one by itself.
class Savepoint
{
public:
    explicit Savepoint(QSqlDatabase &db) : m_db(db)
    {
        QSqlQuery q = prepared(m_db, QStringLiteral("SAVEPOINT srv_store"));
        run(q);
    }
    ~Savepoint()
    {
        if (m_done)
            return;
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT srv_store"));
        q.exec(QStringLiteral("RELEASE SAVEPOINT srv_store"));
    }
    void commit()
    {
        QSqlQuery q = prepared(m_db, QStringLiteral("RELEASE SAVEPOINT srv_store"));
        run(q);
        m_done = true;
    }

private:
    QSqlDatabase &m_db;
    bool m_done = false;
};

QString nowText()
{
    QDateTime now = QDateTime::currentDateTime();
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    return wire::wallText(wire::wallMsecs(now));
}

int newId(const QSqlQuery &q)
{
    const qint64 id = q.lastInsertId().toLongLong();
    if (id <= 0 || id > std::numeric_limits<qint32>::max())
        throw DatabaseError(QStringLiteral("Ошибка базы данных: исчерпаны номера записей"), false);
    return int(id);
}

const QString kUserColumns = QStringLiteral("id_User, USERNAME, FIO, isAdmin, PasswordHash, deleted");

UserRecord userFrom(const QSqlQuery &q)
{
    UserRecord u;
    u.id = q.value(0).toInt();
    u.login = q.value(1).toString();
    u.fio = q.value(2).toString();
    u.isAdmin = q.value(3).toLongLong() != 0;
    u.passwordHash = q.isNull(4) ? QString() : q.value(4).toString();
    u.deleted = q.value(5).toLongLong() != 0;
    return u;
}

// 1: exists and usable, 0: missing, -1: deleted.
int businessState(QSqlDatabase &db, int nsId)
{
    QSqlQuery q = prepared(db, QStringLiteral("SELECT deleted FROM NS WHERE id_NS = ?"));
    q.addBindValue(nsId);
    run(q);
    if (!q.next())
        return 0;
    return q.value(0).toLongLong() != 0 ? -1 : 1;
}

void requireBusiness(QSqlDatabase &db, int nsId)
{
    if (businessState(db, nsId) != 1)
        throw ServerError(QStringLiteral("Бизнес с номером %1 не найден").arg(nsId));
}

std::optional<int> nsOf(QSqlDatabase &db, const QString &sql, int id)
{
    QSqlQuery q = prepared(db, sql);
    q.addBindValue(id);
    run(q);
    if (!q.next())
        return std::nullopt;
    return q.isNull(0) ? 0 : q.value(0).toInt();
}

} // namespace

QString loginKey(const QString &login)
{
    return login.trimmed().toLower();
}

QStringList splitEmailList(const QString &emailList)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    QStringList out;
    QSet<QString> seen;
    for (const QString &part : emailList.split(separators, Qt::SkipEmptyParts)) {
        const QString a = part.toLower();
        if (!seen.contains(a)) {
            seen.insert(a);
            out << a;
        }
    }
    return out;
}

void storeObjEmails(QSqlDatabase &db, int idObj, const QString &emailList)
{
    QSqlQuery del = prepared(db, QStringLiteral("DELETE FROM ObjEmail WHERE id_Obj = ?"));
    del.addBindValue(idObj);
    run(del);
    QSqlQuery ins = prepared(db, QStringLiteral("INSERT INTO ObjEmail (id_Obj, Email) VALUES (?, ?)"));
    for (const QString &a : splitEmailList(emailList)) {
        ins.bindValue(0, idObj);
        ins.bindValue(1, a);
        run(ins);
    }
}

std::optional<UserRecord> findUserByLogin(QSqlDatabase &db, const QString &login)
{
    const QString key = loginKey(login);
    if (key.isEmpty())
        return std::nullopt;
    // A live user wins over deleted ones that once had the same login.
    QSqlQuery q = prepared(db, QStringLiteral("SELECT %1 FROM Users WHERE LoginKey = ? "
                                              "ORDER BY deleted, id_User")
                                   .arg(kUserColumns));
    q.addBindValue(key);
    run(q);
    if (!q.next())
        return std::nullopt;
    return userFrom(q);
}

std::optional<UserRecord> findUserById(QSqlDatabase &db, int id)
{
    QSqlQuery q = prepared(db, QStringLiteral("SELECT %1 FROM Users WHERE id_User = ?").arg(kUserColumns));
    q.addBindValue(id);
    run(q);
    if (!q.next())
        return std::nullopt;
    return userFrom(q);
}

bool userReachesNS(QSqlDatabase &db, int userId, bool isAdmin, int nsId)
{
    // A deleted business is out of everybody's reach.
    if (nsId <= 0 || businessState(db, nsId) != 1)
        return false;
    if (isAdmin)
        return true;
    QSqlQuery q = prepared(db, QStringLiteral("SELECT 1 FROM UserNS WHERE id_User = ? AND id_NS = ?"));
    q.addBindValue(userId);
    q.addBindValue(nsId);
    run(q);
    return q.next();
}

std::optional<int> fileNS(QSqlDatabase &db, int fileId)
{
    return nsOf(db, QStringLiteral("SELECT id_NS FROM Files WHERE id_File = ?"), fileId);
}

std::optional<int> objNS(QSqlDatabase &db, int objId)
{
    return nsOf(db, QStringLiteral("SELECT id_NS FROM Obj WHERE id_Obj = ?"), objId);
}

FileState fileState(QSqlDatabase &db, const QVariant &id)
{
    FileState st;
    if (!id.isValid() || id.isNull() || id.toInt() <= 0)
        return st;
    QSqlQuery q = db::prepare(db, QStringLiteral("SELECT Deleted FROM Files WHERE id_File = ?"));
    q.addBindValue(id.toInt());
    db::exec(q);
    if (q.next()) {
        st.exists = true;
        st.deleted = q.value(0).toLongLong() != 0;
    }
    return st;
}

int createUser(QSqlDatabase &db, const QString &login, const QString &fio, bool isAdmin,
               const QString &passwordHash, const QList<int> &nsIds)
{
    const QString name = login.trimmed();
    if (name.isEmpty())
        throw ServerError(QStringLiteral("Не введён логин"));
    {
        QSqlQuery q = prepared(db, QStringLiteral("SELECT 1 FROM Users WHERE LoginKey = ? AND deleted = 0"));
        q.addBindValue(loginKey(name));
        run(q);
        if (q.next())
            throw ServerError(QStringLiteral("Логин %1 уже занят").arg(name));
    }
    for (int ns : nsIds)
        requireBusiness(db, ns);

    Savepoint sp(db);
    QSqlQuery ins = prepared(db, QStringLiteral("INSERT INTO Users (USERNAME, LoginKey, FIO, isAdmin, PasswordHash, "
                                                "deleted, DateCreate) VALUES (?, ?, ?, ?, ?, 0, ?)"));
    ins.addBindValue(name);
    ins.addBindValue(loginKey(name));
    ins.addBindValue(fio.isNull() ? QString(QLatin1String("")) : fio);
    ins.addBindValue(isAdmin ? 1 : 0);
    ins.addBindValue(passwordHash.isEmpty() ? QVariant() : QVariant(passwordHash));
    ins.addBindValue(nowText());
    run(ins);
    const int id = newId(ins);

    QSqlQuery grant = prepared(db, QStringLiteral("INSERT INTO UserNS (id_User, id_NS) VALUES (?, ?)"));
    QSet<int> done;
    for (int ns : nsIds) {
        if (done.contains(ns))
            continue;
        done.insert(ns);
        grant.bindValue(0, id);
        grant.bindValue(1, ns);
        run(grant);
    }
    sp.commit();
    return id;
}

void setUserPassword(QSqlDatabase &db, int userId, const QString &passwordHash)
{
    QSqlQuery q = prepared(db, QStringLiteral("UPDATE Users SET PasswordHash = ? WHERE id_User = ?"));
    q.addBindValue(passwordHash.isEmpty() ? QVariant() : QVariant(passwordHash));
    q.addBindValue(userId);
    run(q);
    if (q.numRowsAffected() != 1)
        throw ServerError(QStringLiteral("Пользователь с номером %1 не найден").arg(userId));
}

int createBusiness(QSqlDatabase &db, const QString &name, const QString &fileNameRules)
{
    const QString nsName = name.trimmed();
    if (nsName.isEmpty())
        throw ServerError(QStringLiteral("Не введено название бизнеса"));
    {
        QSqlQuery q = prepared(db, QStringLiteral("SELECT 1 FROM NS WHERE NSName = ? AND deleted = 0"));
        q.addBindValue(nsName);
        run(q);
        if (q.next())
            throw ServerError(QStringLiteral("Бизнес %1 уже есть").arg(nsName));
    }

    Savepoint sp(db);
    QSqlQuery ins = prepared(db, QStringLiteral("INSERT INTO NS (NSName, deleted, SortID, FileNameRules) "
                                                "VALUES (?, 0, 0, ?)"));
    ins.addBindValue(nsName);
    ins.addBindValue(db::text(fileNameRules));
    run(ins);
    const int id = newId(ins);

    // Counterparty columns first, then file columns; unnamed and hidden until named.
    QSqlQuery rule = prepared(db, QStringLiteral("INSERT INTO NameRules (id_NS, ColName, ParamName, OrderID, isInt, "
                                                 "inName, isVisible) VALUES (?, ?, '', ?, 0, 0, 0)"));
    int order = 0;
    for (const QString &prefix : {QStringLiteral("Obj_Str"), QStringLiteral("Adv_Str")}) {
        for (int n = 1; n <= 10; ++n) {
            rule.bindValue(0, id);
            rule.bindValue(1, prefix + QString::number(n));
            rule.bindValue(2, ++order);
            run(rule);
        }
    }
    sp.commit();
    return id;
}

void grantBusiness(QSqlDatabase &db, int userId, int nsId)
{
    const auto user = findUserById(db, userId);
    if (!user || user->deleted)
        throw ServerError(QStringLiteral("Пользователь с номером %1 не найден").arg(userId));
    requireBusiness(db, nsId);
    QSqlQuery q = prepared(db, QStringLiteral("SELECT 1 FROM UserNS WHERE id_User = ? AND id_NS = ?"));
    q.addBindValue(userId);
    q.addBindValue(nsId);
    run(q);
    if (q.next())
        return;
    QSqlQuery ins = prepared(db, QStringLiteral("INSERT INTO UserNS (id_User, id_NS) VALUES (?, ?)"));
    ins.addBindValue(userId);
    ins.addBindValue(nsId);
    run(ins);
}

} // namespace srv
