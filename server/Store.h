#pragma once
// The schema and the few lookups that sessions and access checks need. SQL stays
// portable; every value is bound.

#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <optional>

namespace srv {

namespace schema {
int latestVersion();
int currentVersion(QSqlDatabase &db); // 0 for an empty database
// Applies the missing migrations in order, each in its own transaction. Throws
// ServerError when the file is not a database of ours or is newer than this server.
void migrate(QSqlDatabase &db);
} // namespace schema

struct UserRecord
{
    int id = 0;
    QString login;
    QString fio;
    bool isAdmin = false;
    QString passwordHash; // empty: the user cannot log in
    bool deleted = false;
};

// How logins are matched and kept unique (Users.LoginKey): trimmed, then Unicode's full case
// folding, so "PUſER" is "puser" and "Straße" is "strasse". Every look-up, uniqueness check
// and stored key goes through this one routine.
QString loginKey(const QString &login);
// A login that may be stored: not blank once trimmed, at most kMaxLoginLength characters, no
// control or format character (Unicode Cc, Cf). Throws ServerError with the reason.
inline constexpr int kMaxLoginLength = 255;
void requireUsableLogin(const QString &login);
std::optional<UserRecord> findUserByLogin(QSqlDatabase &db, const QString &login);
std::optional<UserRecord> findUserById(QSqlDatabase &db, int id);
bool userReachesNS(QSqlDatabase &db, int userId, bool isAdmin, int nsId);
// The business of a file or a dictionary entry; nullopt when the row does not exist,
// 0 when the row belongs to no business.
std::optional<int> fileNS(QSqlDatabase &db, int fileId);
std::optional<int> objNS(QSqlDatabase &db, int objId);
// Whether a file row exists and is (softly) deleted. Null or an id not above 0 reads as a
// missing file, which the handlers answer with "Файл не найден".
struct FileState
{
    bool exists = false;
    bool deleted = false;
};
FileState fileState(QSqlDatabase &db, const QVariant &id);

// Creates a user with his businesses; throws ServerError (a login refused by
// requireUsableLogin or taken, an unknown business).
int createUser(QSqlDatabase &db, const QString &login, const QString &fio, bool isAdmin,
               const QString &passwordHash, const QList<int> &nsIds);
void setUserPassword(QSqlDatabase &db, int userId, const QString &passwordHash);

// Creates a business with its 20 column naming rows ("Obj_Str1".."Obj_Str10",
// "Adv_Str1".."Adv_Str10"); returns its id. Throws ServerError.
int createBusiness(QSqlDatabase &db, const QString &name, const QString &fileNameRules);
void grantBusiness(QSqlDatabase &db, int userId, int nsId);

} // namespace srv
