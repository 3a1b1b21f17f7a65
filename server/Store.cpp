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

#include <algorithm>
#include <iterator>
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
    // Opens the savepoint at once. If that fails, run() throws and no object exists, so the
    // destructor does not run.
    explicit Savepoint(QSqlDatabase &db) : m_db(db)
    {
        QSqlQuery q = prepared(m_db, QStringLiteral("SAVEPOINT srv_store"));
        run(q);
    }
    ~Savepoint()
    {
        // Reached without commit() when a statement after the constructor threw. Every change
        // since SAVEPOINT is undone, then the savepoint is released so an outer transaction can go
        // on. Results are not checked, so unwinding is never cut short by a second throw.
        if (m_done)
            return;
        QSqlQuery q(m_db);
        q.exec(QStringLiteral("ROLLBACK TO SAVEPOINT srv_store"));
        q.exec(QStringLiteral("RELEASE SAVEPOINT srv_store"));
    }
    void commit()
    {
        // Releasing keeps the changes, merging them into the caller's transaction when there is
        // one.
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
    // Drops the milliseconds, so the stored text has whole seconds and wallText() writes no
    // fraction.
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    return wire::wallText(wire::wallMsecs(now));
}

int newId(const QSqlQuery &q)
{
    const qint64 id = q.lastInsertId().toLongLong();
    // The id must fit a positive int. For example, 2147483648 or a missing id read as 0 fails
    // instead of wrapping.
    if (id <= 0 || id > std::numeric_limits<qint32>::max())
        throw DatabaseError(QStringLiteral("Ошибка базы данных: исчерпаны номера записей"), false);
    return int(id);
}

// userFrom() reads these columns by position: 0 id, 1 login, 2 name, 3 admin flag, 4 hash, 5
// deleted. Change both together.
const QString kUserColumns = QStringLiteral("id_User, USERNAME, FIO, isAdmin, PasswordHash, deleted");

UserRecord userFrom(const QSqlQuery &q)
{
    UserRecord u;
    u.id = q.value(0).toInt();
    u.login = q.value(1).toString();
    u.fio = q.value(2).toString();
    u.isAdmin = q.value(3).toLongLong() != 0;
    // A NULL hash becomes an empty string, which authenticate() treats as a user who cannot log
    // in.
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

// `sql` must select the business id first and take one bound parameter. No row gives nullopt; a
// NULL id gives 0, which userReachesNS() refuses because it accepts only positive ids.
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

namespace {

// Unicode's full case folding (CaseFolding.txt, status F) where it differs from the simple
// folding that QString::toCaseFolded applies: these fold to more than one character. Sorted.
struct MultiFold
{
    char32_t c;
    const char16_t *folded;
};
// multiFold() searches this table by binary search on c, so entries must stay in ascending order
// of c; one out of place makes lookups miss.
constexpr MultiFold kMultiFolds[] = {
    {0x00DF, u"ss"}, {0x0130, u"i\u0307"}, {0x0149, u"\u02BCn"}, {0x01F0, u"j\u030C"},
    {0x0390, u"\u03B9\u0308\u0301"}, {0x03B0, u"\u03C5\u0308\u0301"}, {0x0587, u"\u0565\u0582"},
    {0x1E96, u"h\u0331"}, {0x1E97, u"t\u0308"}, {0x1E98, u"w\u030A"}, {0x1E99, u"y\u030A"},
    {0x1E9A, u"a\u02BE"}, {0x1E9E, u"ss"}, {0x1F50, u"\u03C5\u0313"}, {0x1F52, u"\u03C5\u0313\u0300"},
    {0x1F54, u"\u03C5\u0313\u0301"}, {0x1F56, u"\u03C5\u0313\u0342"}, {0x1F80, u"\u1F00\u03B9"},
    {0x1F81, u"\u1F01\u03B9"}, {0x1F82, u"\u1F02\u03B9"}, {0x1F83, u"\u1F03\u03B9"}, {0x1F84, u"\u1F04\u03B9"},
    {0x1F85, u"\u1F05\u03B9"}, {0x1F86, u"\u1F06\u03B9"}, {0x1F87, u"\u1F07\u03B9"}, {0x1F88, u"\u1F00\u03B9"},
    {0x1F89, u"\u1F01\u03B9"}, {0x1F8A, u"\u1F02\u03B9"}, {0x1F8B, u"\u1F03\u03B9"}, {0x1F8C, u"\u1F04\u03B9"},
    {0x1F8D, u"\u1F05\u03B9"}, {0x1F8E, u"\u1F06\u03B9"}, {0x1F8F, u"\u1F07\u03B9"}, {0x1F90, u"\u1F20\u03B9"},
    {0x1F91, u"\u1F21\u03B9"}, {0x1F92, u"\u1F22\u03B9"}, {0x1F93, u"\u1F23\u03B9"}, {0x1F94, u"\u1F24\u03B9"},
    {0x1F95, u"\u1F25\u03B9"}, {0x1F96, u"\u1F26\u03B9"}, {0x1F97, u"\u1F27\u03B9"}, {0x1F98, u"\u1F20\u03B9"},
    {0x1F99, u"\u1F21\u03B9"}, {0x1F9A, u"\u1F22\u03B9"}, {0x1F9B, u"\u1F23\u03B9"}, {0x1F9C, u"\u1F24\u03B9"},
    {0x1F9D, u"\u1F25\u03B9"}, {0x1F9E, u"\u1F26\u03B9"}, {0x1F9F, u"\u1F27\u03B9"}, {0x1FA0, u"\u1F60\u03B9"},
    {0x1FA1, u"\u1F61\u03B9"}, {0x1FA2, u"\u1F62\u03B9"}, {0x1FA3, u"\u1F63\u03B9"}, {0x1FA4, u"\u1F64\u03B9"},
    {0x1FA5, u"\u1F65\u03B9"}, {0x1FA6, u"\u1F66\u03B9"}, {0x1FA7, u"\u1F67\u03B9"}, {0x1FA8, u"\u1F60\u03B9"},
    {0x1FA9, u"\u1F61\u03B9"}, {0x1FAA, u"\u1F62\u03B9"}, {0x1FAB, u"\u1F63\u03B9"}, {0x1FAC, u"\u1F64\u03B9"},
    {0x1FAD, u"\u1F65\u03B9"}, {0x1FAE, u"\u1F66\u03B9"}, {0x1FAF, u"\u1F67\u03B9"}, {0x1FB2, u"\u1F70\u03B9"},
    {0x1FB3, u"\u03B1\u03B9"}, {0x1FB4, u"\u03AC\u03B9"}, {0x1FB6, u"\u03B1\u0342"},
    {0x1FB7, u"\u03B1\u0342\u03B9"}, {0x1FBC, u"\u03B1\u03B9"}, {0x1FC2, u"\u1F74\u03B9"},
    {0x1FC3, u"\u03B7\u03B9"}, {0x1FC4, u"\u03AE\u03B9"}, {0x1FC6, u"\u03B7\u0342"},
    {0x1FC7, u"\u03B7\u0342\u03B9"}, {0x1FCC, u"\u03B7\u03B9"}, {0x1FD2, u"\u03B9\u0308\u0300"},
    {0x1FD3, u"\u03B9\u0308\u0301"}, {0x1FD6, u"\u03B9\u0342"}, {0x1FD7, u"\u03B9\u0308\u0342"},
    {0x1FE2, u"\u03C5\u0308\u0300"}, {0x1FE3, u"\u03C5\u0308\u0301"}, {0x1FE4, u"\u03C1\u0313"},
    {0x1FE6, u"\u03C5\u0342"}, {0x1FE7, u"\u03C5\u0308\u0342"}, {0x1FF2, u"\u1F7C\u03B9"},
    {0x1FF3, u"\u03C9\u03B9"}, {0x1FF4, u"\u03CE\u03B9"}, {0x1FF6, u"\u03C9\u0342"},
    {0x1FF7, u"\u03C9\u0342\u03B9"}, {0x1FFC, u"\u03C9\u03B9"}, {0xFB00, u"ff"}, {0xFB01, u"fi"},
    {0xFB02, u"fl"}, {0xFB03, u"ffi"}, {0xFB04, u"ffl"}, {0xFB05, u"st"}, {0xFB06, u"st"},
    {0xFB13, u"\u0574\u0576"}, {0xFB14, u"\u0574\u0565"}, {0xFB15, u"\u0574\u056B"}, {0xFB16, u"\u057E\u0576"},
    {0xFB17, u"\u0574\u056D"},
};

const char16_t *multiFold(char32_t c)
{
    const auto *end = std::end(kMultiFolds);
    const auto *it = std::lower_bound(std::begin(kMultiFolds), end, c,
                                      [](const MultiFold &f, char32_t v) { return f.c < v; });
    // lower_bound stops at the first entry not below c. Only an exact match counts; null tells the
    // caller to keep the character as it is.
    return it != end && it->c == c ? it->folded : nullptr;
}

} // namespace

QString loginKey(const QString &login)
{
    const QString trimmed = login.trimmed();
    QString expanded;
    expanded.reserve(trimmed.size());
    // Works on code points, so a character outside the BMP is looked up whole rather than as two
    // surrogates. A listed character is replaced by its sequence before the final fold; the rest
    // are copied unchanged.
    for (char32_t c : trimmed.toUcs4()) {
        if (const char16_t *folded = multiFold(c))
            expanded += QStringView(folded);
        else
            expanded += QStringView(QChar::fromUcs4(c));
    }
    // Logins that differ only in case or surrounding spaces share one key; for example, " Admin"
    // and "ADMIN" both become "admin".
    return expanded.toCaseFolded();
}

void requireUsableLogin(const QString &login)
{
    const QString name = login.trimmed();
    if (name.isEmpty())
        throw ServerError(QStringLiteral("Не введён логин"));
    // The limit counts UTF-16 units of the trimmed text, so a character outside the BMP counts
    // twice.
    if (name.size() > kMaxLoginLength)
        throw ServerError(QStringLiteral("Логин длиннее %1 символов").arg(kMaxLoginLength));
    // Nobody types these at a login window; some would also hide what the login looks like.
    for (char32_t c : name.toUcs4()) {
        const QChar::Category cat = QChar::category(c);
        // The message shows the code point in upper-case hexadecimal padded to four digits, so 0x7
        // appears as U+0007.
        if (cat == QChar::Other_Control || cat == QChar::Other_Format)
            throw ServerError(QStringLiteral("Логин содержит недопустимый символ (U+%1)")
                                  .arg(QString::number(uint(c), 16).toUpper().rightJustified(4, u'0')));
    }
}

QStringList splitEmailList(const QString &emailList)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    QStringList out;
    QSet<QString> seen;
    // Runs of commas, semicolons and whitespace split the list, and empty parts are dropped. Parts
    // are lowercased and a repeat is kept only at its first position, so "A, a;b" gives a and b.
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
    // Replaces the object's whole list: an empty or blank emailList leaves it with no addresses.
    QSqlQuery del = prepared(db, QStringLiteral("DELETE FROM ObjEmail WHERE id_Obj = ?"));
    del.addBindValue(idObj);
    run(del);
    // One prepared insert is rebound for each address.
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
    // A blank login folds to an empty key and matches nobody, without a query.
    if (key.isEmpty())
        return std::nullopt;
    // A live user wins over deleted ones that once had the same login.
    QSqlQuery q = prepared(db, QStringLiteral("SELECT %1 FROM Users WHERE LoginKey = ? "
                                              "ORDER BY deleted, id_User")
                                   .arg(kUserColumns));
    q.addBindValue(key);
    run(q);
    // ORDER BY deleted puts 0 before 1, then the lowest id; only the first row is read.
    if (!q.next())
        return std::nullopt;
    return userFrom(q);
}

std::optional<UserRecord> findUserById(QSqlDatabase &db, int id)
{
    // Returns deleted users too; callers such as grantBusiness() check the flag themselves.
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
    // Administrators reach every business that passed the check above, without a UserNS row.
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
    // An invalid, null or non-positive id is not looked up and yields a default FileState; exists
    // is set only when a row is found.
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
    // Every check runs before the savepoint, so a refused user writes nothing.
    requireUsableLogin(login);
    const QString name = login.trimmed();
    {
        // Uniqueness uses the folded login key and only live users, so a deleted user's login can
        // be taken again.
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
    // A null fio is stored as empty text, and an empty hash as NULL. The user then cannot log in
    // until setUserPassword() stores a hash.
    ins.addBindValue(fio.isNull() ? QString(QLatin1String("")) : fio);
    ins.addBindValue(isAdmin ? 1 : 0);
    ins.addBindValue(passwordHash.isEmpty() ? QVariant() : QVariant(passwordHash));
    ins.addBindValue(nowText());
    run(ins);
    const int id = newId(ins);

    QSqlQuery grant = prepared(db, QStringLiteral("INSERT INTO UserNS (id_User, id_NS) VALUES (?, ?)"));
    QSet<int> done;
    for (int ns : nsIds) {
        // A business listed twice in nsIds is granted once, so the same pair is never inserted
        // twice.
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
    // Exactly one row must change; an unknown id changes none and is reported as a missing user.
    if (q.numRowsAffected() != 1)
        throw ServerError(QStringLiteral("Пользователь с номером %1 не найден").arg(userId));
}

int createBusiness(QSqlDatabase &db, const QString &name, const QString &fileNameRules)
{
    const QString nsName = name.trimmed();
    if (nsName.isEmpty())
        throw ServerError(QStringLiteral("Не введено название бизнеса"));
    {
        // Names are compared as stored after trimming, case kept, and only against live
        // businesses.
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
    // Inserts twenty rows: Obj_Str1 to Obj_Str10 take OrderID 1 to 10, then Adv_Str1 to Adv_Str10
    // take 11 to 20.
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
    // A deleted user counts as missing here.
    if (!user || user->deleted)
        throw ServerError(QStringLiteral("Пользователь с номером %1 не найден").arg(userId));
    requireBusiness(db, nsId);
    QSqlQuery q = prepared(db, QStringLiteral("SELECT 1 FROM UserNS WHERE id_User = ? AND id_NS = ?"));
    q.addBindValue(userId);
    q.addBindValue(nsId);
    run(q);
    // An existing link is left as it is, so a repeated grant adds no second row.
    if (q.next())
        return;
    QSqlQuery ins = prepared(db, QStringLiteral("INSERT INTO UserNS (id_User, id_NS) VALUES (?, ?)"));
    ins.addBindValue(userId);
    ins.addBindValue(nsId);
    run(ins);
}

} // namespace srv
