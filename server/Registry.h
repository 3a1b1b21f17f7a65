#pragma once
// What a server method or provider is, and what it may touch. Every handler is
// registered with the access it needs; the dispatcher checks that access before the
// handler runs, so a handler cannot forget it.

#include "remote/Wire.h"
#include "WriteGate.h"

#include <QHash>
#include <QIODevice>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <stdexcept>

namespace srv {

struct ServerSettings;

// A failure whose text goes to the client as the call's error (Russian, user-facing).
class ServerError : public std::runtime_error
{
public:
    explicit ServerError(const QString &text) : std::runtime_error(text.toStdString()), m_text(text) {}
    QString text() const { return m_text; }

private:
    QString m_text;
};

// A failure of the database itself: its text is the database's own, for the log only; the
// client reads whether it was busy (another writer) or anything else.
class DatabaseError : public ServerError
{
public:
    DatabaseError(const QString &text, bool busy) : ServerError(text), m_busy(busy) {}
    bool busy() const { return m_busy; }

private:
    bool m_busy;
};

// The logged-in user of one connection. Filled by DoLogin (or a resumed session), never
// from an argument.
struct Session
{
    bool loggedIn = false;
    int userId = 0;
    bool isAdmin = false;
    QString login;
    QString fio;
};

// What a positional argument or a named parameter stands for.
enum class Role {
    UserId,   // must be the session's user, unless the session is an administrator's
    NsId,     // a business: Null or <= 0 means none; a positive id must be granted
    FileId,   // a file: must lie in a reachable business (a missing file passes; the handler answers)
    ObjId,    // a dictionary entry: same rule as a file (entries of no business pass)
};

struct Check
{
    int index = -1;   // methods: position of the argument (0-based)
    QString param;    // providers: parameter name, matched without regard to case
    Role role = Role::UserId;
};

// Named provider parameters, matched without regard to case ("@ID_NS" == "@id_NS").
class Params
{
public:
    Params() = default;
    explicit Params(QList<QPair<QString, QVariant>> list) : m_list(std::move(list)) {}
    bool has(QStringView name) const;
    QVariant value(QStringView name) const; // Null when absent
    const QList<QPair<QString, QVariant>> &list() const { return m_list; }

private:
    QList<QPair<QString, QVariant>> m_list;
};

// What the session methods may do to their connection: the login and the transaction
// bracket live with the connection, not in a handler.
class SessionControl
{
public:
    virtual ~SessionControl() = default;
    // Checks the password (always one hash verification) and, when it is right, makes
    // this user the connection's session. The reply may be delayed after failures.
    virtual bool login(const QString &login, const QString &password) = 0;
    virtual void beginTransaction() = 0;   // throws ServerError
    virtual void commitTransaction() = 0;  // throws ServerError
    virtual void rollbackTransaction() = 0; // throws ServerError
    virtual bool inTransaction() const = 0;
};

// Which file contents are being written, server-wide, so that a download never hands out a
// mix of two contents: a download notes a file's stamp at its open and must find it unchanged,
// with no write under way, after every piece it reads.
class ContentWatch
{
public:
    // A write begins before its first statement and ends after its commit or rollback.
    void beginWrite(int fileId);
    void endWrite(int fileId);
    quint64 stamp(int fileId) const;
    // No write under way and none ended since `stamp` was taken.
    bool unchanged(int fileId, quint64 stamp) const;

private:
    struct Entry
    {
        int writers = 0;
        quint64 stamp = 0;
    };
    mutable QMutex m_mutex;
    QHash<int, Entry> m_files;
    quint64 m_next = 0;
};

struct PieceAhead; // a download's next piece, being read on a worker (TransferMethods.cpp)

// The one file transfer of a connection, between its open and FileDLD_CloseFile.
struct FileTransfer
{
    FileTransfer() = default;
    FileTransfer(const FileTransfer &) = delete;
    FileTransfer &operator=(const FileTransfer &) = delete;
    ~FileTransfer() { settle(); }

    enum class Kind { None, Upload, Download };
    Kind kind = Kind::None;
    int fileId = 0;
    QString name;        // upload: the name given with the open; "" keeps the stored one
    qint64 size = 0;     // download: the size announced at the open
    qint64 sent = 0;     // download: bytes handed out so far
    int nextChunk = 0;   // download: the stored chunk the next piece starts with
    quint64 stamp = 0;   // download: the content's stamp at the open
    // upload: the pieces before the last, kept on disk until the last one stores them all
    std::shared_ptr<QIODevice> spool;
    qint64 spooled = 0;

    // Files written inside the open transaction bracket: their writes end with it.
    QList<int> heldWrites;
    ContentWatch *watch = nullptr; // shared by the server's connections; null: this connection only

    // download: the next piece, read while this one travels; it uses the connection's database
    std::shared_ptr<PieceAhead> ahead;

    // Waits for a read ahead still running: from then on the connection's database is its
    // thread's alone again. Whatever touches that database outside a handler calls it first.
    void settle();
    void end();
};

// What a handler gets: the connection's database and its session.
struct CallContext
{
    QSqlDatabase db;
    const Session &session;
    SessionControl *control = nullptr; // null outside a live connection (direct handler tests)
    FileTransfer *transfer = nullptr;  // null outside a live connection
    WriteGate *writeGate = nullptr;    // null outside a live connection
    const ServerSettings *settings = nullptr; // null outside a live connection: the defaults apply
};

using MethodFn = std::function<QVariant(CallContext &ctx, QVariantList &args)>;

// A provider fills `out` by calling begin(fields) once, then rows; see RowsWriter.
class ProviderOutput
{
public:
    virtual ~ProviderOutput() = default;
    virtual wire::RowsWriter &begin(const QList<wire::FieldDesc> &fields) = 0;
};
using ProviderFn = std::function<void(CallContext &ctx, const Params &params, ProviderOutput &out)>;

struct MethodSpec
{
    QString name;
    bool adminOnly = false;
    QList<Check> checks;
    MethodFn fn;
    int minArgs = 0; // fewer arguments is a clear error, not an out-of-range read
    // Ends the connection's file transfer before any check, so a refused open leaves
    // no older transfer behind.
    bool endsTransfer = false;
};

struct ProviderSpec
{
    QString name;
    bool adminOnly = false;
    QList<Check> checks;
    ProviderFn fn;
};

// The server's catalogue. Names are matched without regard to case.
class Registry
{
public:
    void addMethod(MethodSpec entry);
    void addProvider(ProviderSpec entry);
    const MethodSpec *method(QStringView name) const;
    const ProviderSpec *provider(QStringView name) const;
    // Everything registered, in registration order, with its declared access; the
    // catalogue tests hold their own rows against these lists.
    const QList<MethodSpec> &methods() const { return m_methods; }
    const QList<ProviderSpec> &providers() const { return m_providers; }

private:
    QList<MethodSpec> m_methods;
    QList<ProviderSpec> m_providers;
};

// Every handler group registers itself here; the dispatcher builds one Registry at start.
void registerSessionMethods(Registry &r);  // GetVVVer, DoLogin, FIO, id_User, is_Admin, transactions
void registerBusinessProviders(Registry &r); // dsNS, dsDDD
void registerBufferMethods(Registry &r);   // VX_BuffCnt, VX_BuffAdd, VX_BuffClear
void registerTransferMethods(Registry &r); // FileUpl_*, FileDLD_*, CheckFileExists
void registerFileListProvider(Registry &r); // dsFileList, VX_FileSetRead, FileDel
void registerDictionaryProviders(Registry &r); // dsObjGetList, dsCAInfo, ObjDel
void registerCounterpartyListProviders(Registry &r); // dsCAList, dsValList
void registerEntryCardMethods(Registry &r); // cdsObjProp, dsWT, VX_Obj_UnEdit, VX_ObjSetWT, VX_CheckEmail, VX_Obj_Check
void registerFileCardMethods(Registry &r); // dsFileProp, VX_File_UnEdit_v2
void registerMailFileMethods(Registry &r); // dsFindCAByEmail, VX_File_UnEdit
void registerAdminMethods(Registry &r); // dsUsers, dsUserProp, NS_NSEdit, NS_NSDel, NS_NSDelInfo, USR_USER_UnEdit, USR_UserDel, NS_NameRules_UnEdit

Registry buildRegistry();

} // namespace srv
