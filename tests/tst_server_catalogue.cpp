// The server's whole catalogue against the access rules (the matrix) and against hostile
// texts (the injection table). Both tables hold one line per method and provider, written
// from the catalogue rather than read from the registrations, so a check left out of a
// registration fails here. A name registered without a line fails too: whoever registers a
// method or provider adds its line to both tables.

#include "Registry.h"
#include "support/TestServer.h"

#include "base/Exception.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

namespace {

const QString kLoginFirst = QStringLiteral("Сначала выполните вход в систему");
const QString kAdminOnly = QStringLiteral("Действие доступно только администратору");
const QString kOtherUser = QStringLiteral("Нет доступа к данным другого пользователя");
const QString kNoBusiness = QStringLiteral("Нет доступа к бизнесу");
const QString kInternal = QStringLiteral("Внутренняя ошибка сервера. Подробности записаны в журнал сервера");
const QString kTooBig = QStringLiteral("Сообщение слишком велико");
// A user may not change an entry shared by all businesses.
constexpr const char *kSharedAdminOnly = "Общие записи справочников изменяет только администратор";

const QStringList kAccessRefusals{kLoginFirst, kAdminOnly, kOtherUser, kNoBusiness};

enum Kind { Method, Provider };

// Values of a row, as seen by the ordinary user "ivanov" (granted business A):
//   ownUser, otherUser          his id, another user's id
//   ns, file, entry             business A, a file and a dictionary entry of it
//   spareFile                   another file of business A, for the calls that delete one
//   spareEntry                  another entry of business A, likewise
//   sharedEntry                 an entry of no business (shared by all): not swapped
//   rule                        the naming rule "Obj_Str1" of business A
//   spareNs, deadNs             businesses of nobody's, to rename and to delete
//   spareUser, deadUser         users without businesses, to edit and to delete
//   (the test swaps these for otherUser and business B's ids, and expects the refusals)
//   login, password             the calling session's own credentials
//   true, false, null, numbers, 'text'
// A method's arguments are listed in order; a provider's parameters as "@name=value".
struct MatrixRow
{
    const char *name;
    Kind kind;
    bool adminOnly;
    const char *args;
    const char *undo = nullptr; // a call that undoes what the row leaves open (a transaction)
    const char *userRefusal = nullptr; // what the user is told where the row's data refuse him
};

// The 42 arguments of VX_Obj_UnEdit: id, business, affiliation, code, name, file text (head),
// the two dates, the three flags, ten amounts, ten dates, the addresses, ten extra entries.
#define NULLS10 "null, null, null, null, null, null, null, null, null, null"
#define UNEDIT_ARGS(head) head ", null, null, false, false, false, " NULLS10 ", " NULLS10 ", null, " NULLS10
#define UNEDIT_MARKS "id, id, id, id, s, s, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, " \
                     "s, id, id, id, id, id, id, id, id, id, id"

// The 59 arguments of VX_File_UnEdit_v2: id (head), the mail's date and four texts, the business,
// the document type, five kinds of activity, seller, buyer, two more parties, number, two dates,
// the new-content flag, sum, currency, state, description, read mark, file name, file information,
// size, ten amounts, ten dates, ten extra entries.
#define FILE_ARGS(head) head ", null, null, null, null, null, ns, null, null, null, null, null, null, entry, null, null, " \
                        "null, 'Д-1', null, null, false, null, null, null, 'Описание', 0, 'a.pdf', null, null, " \
                        NULLS10 ", " NULLS10 ", " NULLS10
#define FILE_MARKS "id, v, v, v, v, v, id, id, id, id, id, id, id, id, id, id, id, v, v, v, v, v, id, id, s, id, v, v, id, " \
                   "v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, id, id, id, id, id, id, id, id, id, id"

// The 55 arguments of VX_File_UnEdit (the mail drop's map: VX_File_UnEdit_v2's without the kinds
// of activity 2 to 5): id (head), the mail's date, sender, sender name, recipients, subject, the
// business, document type, kind of activity, seller, buyer, two more parties, number, two dates,
// the new-content flag, sum, currency, state, description, read mark, file name, file information,
// size, ten amounts, ten dates, ten extra entries.
#define MAIL_ARGS(head) head ", null, 'a@x.ru', null, 'b@y.ru', 'Тема', ns, null, null, entry, null, null, null, " \
                        "null, null, null, true, null, null, null, null, null, 'a.pdf', null, null, " \
                        NULLS10 ", " NULLS10 ", " NULLS10
#define MAIL_MARKS "id, v, v, v, v, s, id, id, id, id, id, id, id, v, v, v, v, v, id, id, v, id, v, v, id, " \
                   "v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, id, id, id, id, id, id, id, id, id, id"

const MatrixRow kMatrix[] = {
    {"GetVVVer", Method, false, ""},
    {"DoLogin", Method, false, "login, password"},
    {"FIO", Method, false, ""},
    {"id_User", Method, false, ""},
    {"is_Admin", Method, false, ""},
    {"BeginTruns", Method, false, "", "RollbackTrans"},
    {"CommitTrans", Method, false, ""},
    {"RollbackTrans", Method, false, ""},
    {"VX_BuffCnt", Method, false, ""},
    {"VX_BuffClear", Method, false, ""},
    {"VX_BuffAdd", Method, false, "file, true"},
    {"dsNS", Provider, false, "@id_User=ownUser"},
    {"dsDDD", Provider, false, "@id_NS=ns, @isInt=false"},
    // -- file transfer --
    {"FileUpl_OpenFile", Method, false, "file, 'a.txt'"},
    {"FileUpl_SetFileData", Method, false, "'x'"},
    {"FileUpl_AddFileData", Method, false, "'x'"},
    {"FileDLD_OpenFile", Method, false, "file"},
    {"FileDLD_GetFileData", Method, false, "null, 0"},
    {"FileDLD_CloseFile", Method, false, ""},
    {"CheckFileExists", Method, false, "file"},
    // -- file list --
    {"dsFileList", Provider, false,
     "@id_User=ownUser, @ID_NS=ns, @ExtSQL=null, @Comment=null, @FileInfo=null, @DocSumm=null, @id_Crn=null, "
     "@DateFrom=null, @DateTo=null, @OnlyNAN=false, @CAIDList=''"},
    {"VX_FileSetRead", Method, false, "file, ownUser"},
    {"FileDel", Method, false, "spareFile"}, // a file of its own: the call deletes it (softly)
    // -- file card --
    {"dsFileProp", Provider, false, "@id_File=file, @id_User=ownUser"},
    {"dsFileProp", Provider, false, "@id_File=-1, @id_User=ownUser"},
    {"VX_File_UnEdit_v2", Method, false, FILE_ARGS("file")},
    {"VX_File_UnEdit_v2", Method, false, FILE_ARGS("-1")},
    // -- mail drop -- (a new record only: -1 is the one id the drop sends)
    {"dsFindCAByEmail", Provider, false, "@Email='a@x.ru'"},
    {"VX_File_UnEdit", Method, false, MAIL_ARGS("-1")},
    // -- dictionary entry card -- (before ObjDel deletes the shared entry: the administrator's
    // saves of it pass)
    {"cdsObjProp", Provider, false, "@id_Obj=entry, @ExtID=null"},
    {"cdsObjProp", Provider, false, "@id_Obj=-1, @ExtID=1000"},
    {"dsWT", Provider, false, "@id_Obj=entry, @ID_NS=ns"},
    // The entry has no affiliation: refused by the card's checks, after the access checks.
    {"VX_Obj_UnEdit", Method, false, UNEDIT_ARGS("entry, ns, null, 300, 'ООО Ромашка', 'Ромашка'")},
    {"VX_Obj_UnEdit", Method, false, UNEDIT_ARGS("-1, ns, null, 100, 'Договор', 'Дог'")},
    {"VX_Obj_UnEdit", Method, false, UNEDIT_ARGS("sharedEntry, ns, null, 1000, 'Рубль', 'RUB'"), nullptr,
     kSharedAdminOnly},
    {"VX_ObjSetWT", Method, false, "entry, ''"},
    {"VX_ObjSetWT", Method, false, "sharedEntry, ''", nullptr, kSharedAdminOnly},
    {"VX_CheckEmail", Method, false, "'a@x.ru', entry"},
    {"VX_Obj_Check", Method, false, "entry, ns, 300, 'ООО Ромашка', null"},
    // -- dictionaries --
    {"dsObjGetList", Provider, false, "@ExtId=300, @id_NS=ns"},
    {"dsCAInfo", Provider, false, "@id_Obj=entry"},
    {"ObjDel", Method, false, "spareEntry"}, // an entry of its own, like FileDel
    {"ObjDel", Method, false, "sharedEntry", nullptr, kSharedAdminOnly},
    // -- search window --
    {"dsCAList", Provider, false,
     "@id_User=ownUser, @SysKey=1, @ID_NS=ns, @ObjName=null, @CAName=null, @isBayerStr=null, @isSellerStr=null, "
     "@WorkType=null, @RealWorkType=null, @isUsedStr=null, @Obj_Digit1=null, @Obj_Str1=null, @Obj_Date1=null, @FlDName=null"},
    {"dsValList", Provider, false,
     "@id_User=ownUser, @SysKey=1, @ID_NS=ns, @ObjName=null, @CAName=null, @isBayerStr=null, @isSellerStr=null, "
     "@WorkType=null, @RealWorkType=null, @isUsedStr=null, @Obj_Digit1=null, @Obj_Str1=null, @Obj_Date1=null, @FlDName='ObjName'"},
    // -- administration --
    {"dsUsers", Provider, true, "@id_User=null"},
    {"dsUserProp", Provider, true, "@id_User=spareUser"},
    {"NS_NSEdit", Method, true, "-1, 'Новый бизнес', null"},
    {"NS_NSEdit", Method, true, "spareNs, 'Запасной бизнес', ''"},
    {"NS_NSDelInfo", Method, true, "spareNs, null"},
    {"NS_NSDel", Method, true, "deadNs"},
    {"USR_USER_UnEdit", Method, true, "spareUser, 'Сидоров', 'sidorov', null, '', false"},
    {"USR_USER_UnEdit", Method, true, "-1, 'Кузнецов', 'kuznetsov', 'kuznetsov-password', '', false"},
    {"USR_UserDel", Method, true, "deadUser"},
    {"NS_NameRules_UnEdit", Method, false, "rule, ns, 'Obj_Str1', 'ИНН', 1, false, true, 0"},
};

// Where the payloads go, one mark per value of `args` (same forms as the matrix):
//   id   an id: a payload must be refused as no id ("Неверное значение ...")
//   s    a text; v  any other value: a result or a refusal, never the internal error
// Every row also gets each payload as one surplus argument, or an unknown parameter.
// `own` names the table of the call's own record, the one table that may change; as
// "Table.Column" it is where the method keeps a text, which must read back byte for byte.
struct InjectionRow
{
    const char *name;
    Kind kind;
    const char *args;
    const char *targets;
    const char *undo = nullptr;
    const char *own = nullptr;
    bool asAdmin = false; // administrator-only lines are sent by the administrator
};

const InjectionRow kInjection[] = {
    {"GetVVVer", Method, "", ""},
    {"DoLogin", Method, "login, password", "s, s"}, // against the login server, see initTestCase
    {"FIO", Method, "", ""},
    {"id_User", Method, "", ""},
    {"is_Admin", Method, "", ""},
    {"BeginTruns", Method, "", "", "RollbackTrans"},
    {"CommitTrans", Method, "", ""},
    {"RollbackTrans", Method, "", ""},
    {"VX_BuffCnt", Method, "", ""},
    {"VX_BuffClear", Method, "", "", nullptr, "VX_Buff"},
    {"VX_BuffAdd", Method, "file, true", "id, v", nullptr, "VX_Buff"},
    {"dsNS", Provider, "@id_User=ownUser", "id"},
    {"dsDDD", Provider, "@id_NS=ns, @isInt=false", "id, v"},
    // -- file transfer --
    {"FileUpl_OpenFile", Method, "file, 'a.txt'", "id, s"},
    {"FileUpl_SetFileData", Method, "'x'", "v"},
    {"FileUpl_AddFileData", Method, "'x'", "v"},
    {"FileDLD_OpenFile", Method, "file", "id"},
    {"FileDLD_GetFileData", Method, "null, 0", "v, v"},
    {"FileDLD_CloseFile", Method, "", ""},
    {"CheckFileExists", Method, "file", "id", nullptr, "Files"},
    // -- file list --
    {"dsFileList", Provider,
     "@id_User=ownUser, @ID_NS=ns, @ExtSQL=null, @Comment=null, @FileInfo=null, @DocSumm=null, @id_Crn=null, "
     "@DateFrom=null, @DateTo=null, @OnlyNAN=false, @CAIDList=''",
     "id, id, s, s, v, v, v, v, v, v, id"},
    {"VX_FileSetRead", Method, "file, ownUser", "id, id", nullptr, "FileRead"},
    {"FileDel", Method, "spareFile", "id", nullptr, "Files"},
    // -- file card -- (the texts other than the description are kept too: marked v)
    {"dsFileProp", Provider, "@id_File=file, @id_User=ownUser", "id, id"},
    {"VX_File_UnEdit_v2", Method, FILE_ARGS("file"), FILE_MARKS, nullptr, "Files.Comment"},
    // -- dictionary entry card --
    {"cdsObjProp", Provider, "@id_Obj=entry, @ExtID=null", "id, v"},
    {"cdsObjProp", Provider, "@id_Obj=-1, @ExtID=1000", "id, id"},
    {"dsWT", Provider, "@id_Obj=entry, @ID_NS=ns", "id, id"},
    // Each accepted call makes a document type: the first payload's name and file text are stored,
    // later ones are refused as used.
    {"VX_Obj_UnEdit", Method, UNEDIT_ARGS("-1, ns, null, 100, 'Счёт', 'Сч'"), UNEDIT_MARKS, nullptr, "Obj.ObjName"},
    {"VX_ObjSetWT", Method, "entry, ''", "id, id", nullptr, "ObjWorkType"},
    {"VX_CheckEmail", Method, "'a@x.ru', entry", "s, id"},
    {"VX_Obj_Check", Method, "-1, ns, 300, 'ООО Ромашка', null", "id, id, id, s, s"},
    // -- dictionaries --
    {"dsObjGetList", Provider, "@ExtId=300, @id_NS=ns", "id, id"},
    {"dsCAInfo", Provider, "@id_Obj=entry", "id"},
    {"ObjDel", Method, "spareEntry", "id", nullptr, "Obj"},
    // -- search window --
    {"dsCAList", Provider,
     "@id_User=ownUser, @SysKey=1, @ID_NS=ns, @ObjName=null, @CAName=null, @isBayerStr=null, @isSellerStr=null, "
     "@WorkType=null, @RealWorkType=null, @isUsedStr=null, @Obj_Digit1=null, @Obj_Str1=null, @Obj_Date1=null, @FlDName=null",
     "id, id, id, s, s, s, s, s, s, s, v, v, v, v"},
    {"dsValList", Provider,
     "@id_User=ownUser, @SysKey=1, @ID_NS=ns, @ObjName=null, @CAName=null, @isBayerStr=null, @isSellerStr=null, "
     "@WorkType=null, @RealWorkType=null, @isUsedStr=null, @Obj_Digit1=null, @Obj_Str1=null, @Obj_Date1=null, @FlDName='ObjName'",
     "id, id, id, s, s, s, s, s, s, s, v, v, v, s"},
    // -- administration -- (a payload in the template or the login is kept too, elsewhere than
    // the checked column: marked v)
    {"dsUsers", Provider, "@id_User=null", "id", nullptr, nullptr, true},
    {"dsUserProp", Provider, "@id_User=spareUser", "id", nullptr, nullptr, true},
    {"NS_NSEdit", Method, "spareNs, 'Запасной бизнес', null", "id, s, v", nullptr, "NS.NSName", true},
    {"NS_NSDelInfo", Method, "spareNs, null", "id, v", nullptr, nullptr, true},
    {"NS_NSDel", Method, "deadNs", "id", nullptr, "NS", true},
    {"USR_USER_UnEdit", Method, "spareUser, 'Сидоров', 'sidorov', null, '', false", "id, s, v, v, id, v", nullptr,
     "Users.FIO", true},
    {"USR_UserDel", Method, "deadUser", "id", nullptr, "Users", true},
    {"NS_NameRules_UnEdit", Method, "rule, ns, 'Obj_Str1', 'ИНН', 1, false, true, 0", "id, id, s, s, v, v, v, v",
     nullptr, "NameRules.ParamName"},
    // -- mail drop -- (last: each accepted call makes a new record, some 900 in all, which every
    // later line's digest of Files would have to read; the subject must read back as sent)
    {"dsFindCAByEmail", Provider, "@Email='a@x.ru'", "s"},
    {"VX_File_UnEdit", Method, MAIL_ARGS("-1"), MAIL_MARKS, nullptr, "Files.Subj"},
};

struct Payload
{
    const char *name;
    QString text;
};

QList<Payload> payloads()
{
    return {
        {"quote", QStringLiteral("'")},
        {"two quotes", QStringLiteral("''")},
        {"drop table", QStringLiteral("'; DROP TABLE Files; --")},
        {"or 1=1", QStringLiteral("1 OR 1=1")},
        {"percent", QStringLiteral("%")},
        {"underscore", QStringLiteral("_")},
        {"backslash", QStringLiteral("\\")},
        {"bracket", QStringLiteral("[")},
        {"comment", QStringLiteral("--")},
        {"block comment", QStringLiteral("/*")},
        {"NUL", QString(QChar(0)) + QStringLiteral("a") + QChar(0)},
        {"control characters", QStringLiteral("\x01\x07\x08\x1b\x7f")},
        {"right-to-left marks", QString::fromUtf8("\u202e\u200fабв\u200e\u202c")},
        {"path", QStringLiteral("../../etc/passwd")},
        {"CR LF", QStringLiteral("\r\n")},
        // Above the frame limit before a login, well below it after one.
        {"40 Ki characters", QString(40 * 1024, QChar(u'Ж'))},
    };
}

using Values = QList<QPair<QString, QVariant>>; // a provider's names; empty names for a method

struct Token
{
    QString param; // providers only
    QString value;
};

QList<Token> parseArgs(const char *text)
{
    QList<Token> out;
    for (const QString &part : QString::fromUtf8(text).split(u',', Qt::SkipEmptyParts)) {
        const QString t = part.trimmed();
        const qsizetype eq = t.indexOf(u'=');
        out.append(eq < 0 ? Token{QString(), t} : Token{t.left(eq).trimmed(), t.mid(eq + 1).trimmed()});
    }
    return out;
}

struct Outcome
{
    bool refused = false;
    bool lost = false; // the connection failed rather than answer
    QString message;
};

// Every table's rows and the schema, so that any change shows.
QByteArray digest(QSqlDatabase &db, const QString &except = QString())
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QStringList tables;
    QSqlQuery schema(db);
    if (!schema.exec(QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name")))
        qFatal("schema not read");
    while (schema.next()) {
        for (int i = 0; i < 4; ++i)
            hash.addData(schema.value(i).toString().toUtf8() + '\x1f');
        if (schema.value(0).toString() == QLatin1String("table"))
            tables << schema.value(1).toString();
    }
    for (const QString &t : tables) {
        // A table's full-text index (FilesFts and its own tables) changes with its rows.
        if (!except.isEmpty()
            && (t.compare(except, Qt::CaseInsensitive) == 0 || t.startsWith(except + QStringLiteral("Fts"), Qt::CaseInsensitive)))
            continue;
        QSqlQuery rows(db);
        if (!rows.exec(QStringLiteral("SELECT * FROM \"%1\"").arg(t)))
            qFatal("table not read");
        QList<QByteArray> all;
        while (rows.next()) {
            QByteArray row;
            for (int i = 0; i < rows.record().count(); ++i) {
                const QVariant v = rows.value(i);
                row += QByteArray::number(v.typeId()) + ':' + (v.isNull() ? QByteArray("NULL") : v.toString().toUtf8()) + '\x1f';
            }
            all << row;
        }
        std::sort(all.begin(), all.end());
        hash.addData(t.toUtf8() + '\x1e');
        for (const QByteArray &r : all)
            hash.addData(r + '\x1e');
    }
    return hash.result();
}

Outcome invoke(TSocketConnection &conn, Kind kind, const QString &name, const Values &values)
{
    try {
        if (kind == Method) {
            QVariantList args;
            for (const auto &v : values)
                args << v.second;
            conn.Call(name, args);
        } else {
            Values params{{QStringLiteral("@RETURN_VALUE"), QVariant()}};
            params += values;
            wire::VariantRowsSink sink;
            conn.ReadProvider(name, params, sink);
        }
        return {};
    } catch (const EServerError &e) {
        return {true, false, e.Message()};
    } catch (const Exception &e) {
        return {true, true, e.Message()};
    }
}

QString describe(const Outcome &o)
{
    return o.refused ? (o.lost ? QStringLiteral("connection lost: ") : QStringLiteral("refused: ")) + o.message
                     : QStringLiteral("answered");
}

} // namespace

class TestServerCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyNameHasRows();
    void accessMatrix();
    void injection();

private:
    enum Caller { Nobody, User, Admin };
    QVariant resolve(const QString &token, Caller caller) const;
    Values valuesOf(const QList<Token> &tokens, Caller caller) const;
    // One call with the database compared around it when refused.
    Outcome call(TestServer &server, TSocketConnection &conn, Kind kind, const QString &name, const Values &values,
                 const char *undo = nullptr);
    TSocketConnection &session(Caller caller) { return caller == Admin ? *m_admin : *m_user; }

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TestServer> m_loginServer; // takes the hostile logins
    std::unique_ptr<TSocketConnection> m_user, m_admin;
    int m_userId = 0, m_otherId = 0, m_adminId = 0;
    int m_nsA = 0, m_nsB = 0, m_fileA = 0, m_fileB = 0, m_spareA = 0, m_entryA = 0, m_entryB = 0;
    int m_spareEntryA = 0, m_sharedEntry = 0;
    int m_rule = 0, m_spareNs = 0, m_deadNs = 0, m_spareUser = 0, m_deadUser = 0;
    bool m_digestChanged = false;
};

void TestServerCatalogue::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    TestServer &s = *m_server;
    m_nsA = s.addBusiness(QStringLiteral("Торговля"));
    m_nsB = s.addBusiness(QStringLiteral("Строительство"));
    m_adminId = s.addUser(QStringLiteral("root"), QStringLiteral("root-password"), true);
    m_userId = s.addUser(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"), false, {m_nsA});
    m_otherId = s.addUser(QStringLiteral("petrov"), QStringLiteral("petrov-password"), false, {m_nsB});
    m_fileA = s.addFile(m_nsA);
    m_fileB = s.addFile(m_nsB);
    s.addFile(m_nsA);
    m_spareA = s.addFile(m_nsA);
    m_entryA = s.addEntry(m_nsA, QStringLiteral("ООО Ромашка"));
    m_entryB = s.addEntry(m_nsB, QStringLiteral("ООО Лютик"));
    m_spareEntryA = s.addEntry(m_nsA, QStringLiteral("ООО Василёк"));
    m_sharedEntry = s.addEntry(QVariant(), QStringLiteral("Рубль"), 1000);
    m_rule = s.value(QStringLiteral("SELECT id_NameRules FROM NameRules WHERE id_NS = ? AND ColName = 'Obj_Str1'"), {m_nsA})
                 .toInt();
    m_spareNs = s.addBusiness(QStringLiteral("Запасной бизнес"));
    m_deadNs = s.addBusiness(QStringLiteral("Удаляемый бизнес"));
    m_spareUser = s.addUser(QStringLiteral("sidorov"), QStringLiteral("sidorov-password"), false, {}, QStringLiteral("Сидоров"));
    m_deadUser = s.addUser(QStringLiteral("smirnov"), QStringLiteral("smirnov-password"), false, {}, QStringLiteral("Смирнов"));
    s.start();
    m_user = s.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    m_admin = s.login(QStringLiteral("root"), QStringLiteral("root-password"));

    // Hostile logins fail by the dozen: this server's own settings lock out and slow down
    // at once and briefly, so they cost neither time nor the main server's sessions.
    m_loginServer = std::make_unique<TestServer>();
    srv::ServerSettings &ls = m_loginServer->settings();
    ls.loginDelayMs = 1;
    ls.maxLoginDelayMs = 1;
    ls.loginAddressDelayMaxMs = 1;
    ls.loginNameFailuresBeforeLock = 2;
    ls.loginNameLockMs = 60 * 1000;
    ls.maxLoginFailures = 2;
    m_loginServer->addUser(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    m_loginServer->start();
}

void TestServerCatalogue::cleanupTestCase()
{
    m_user.reset();
    m_admin.reset();
    m_server.reset();
    m_loginServer.reset();
}

QVariant TestServerCatalogue::resolve(const QString &token, Caller caller) const
{
    const QHash<QString, int> ids{{QStringLiteral("ownUser"), m_userId}, {QStringLiteral("otherUser"), m_otherId},
                                  {QStringLiteral("ns"), m_nsA},         {QStringLiteral("otherNs"), m_nsB},
                                  {QStringLiteral("file"), m_fileA},     {QStringLiteral("otherFile"), m_fileB},
                                  {QStringLiteral("spareFile"), m_spareA},
                                  {QStringLiteral("entry"), m_entryA},   {QStringLiteral("otherEntry"), m_entryB},
                                  {QStringLiteral("spareEntry"), m_spareEntryA},
                                  {QStringLiteral("sharedEntry"), m_sharedEntry},
                                  {QStringLiteral("rule"), m_rule},
                                  {QStringLiteral("spareNs"), m_spareNs},   {QStringLiteral("deadNs"), m_deadNs},
                                  {QStringLiteral("spareUser"), m_spareUser}, {QStringLiteral("deadUser"), m_deadUser}};
    if (ids.contains(token))
        return ids.value(token);
    if (token == QLatin1String("login"))
        return caller == Admin ? QStringLiteral("root") : QStringLiteral("ivanov");
    if (token == QLatin1String("password"))
        return caller == Admin ? QStringLiteral("root-password") : QStringLiteral("ivanov-password");
    if (token == QLatin1String("true") || token == QLatin1String("false"))
        return token == QLatin1String("true");
    if (token == QLatin1String("null"))
        return QVariant();
    if (token.startsWith(u'\'') && token.endsWith(u'\'') && token.size() >= 2)
        return token.mid(1, token.size() - 2);
    bool ok = false;
    const int n = token.toInt(&ok);
    if (!ok)
        qFatal("unknown value in a row: %s", qPrintable(token));
    return n;
}

Values TestServerCatalogue::valuesOf(const QList<Token> &tokens, Caller caller) const
{
    Values out;
    for (const Token &t : tokens)
        out.append({t.param, resolve(t.value, caller)});
    return out;
}

Outcome TestServerCatalogue::call(TestServer &server, TSocketConnection &conn, Kind kind, const QString &name,
                                  const Values &values, const char *undo)
{
    const QByteArray before = digest(server.db());
    const Outcome o = invoke(conn, kind, name, values);
    if (!o.refused && undo)
        invoke(conn, Method, QString::fromLatin1(undo), {});
    m_digestChanged = o.refused && digest(server.db()) != before;
    return o;
}

void TestServerCatalogue::everyNameHasRows()
{
    const srv::Registry registered = srv::buildRegistry();
    auto check = [](const QStringList &names, Kind kind, const auto &rowsOf, const char *table) {
        QStringList rows;
        for (const auto &r : rowsOf)
            if (r.kind == kind)
                rows << QString::fromLatin1(r.name);
        for (const QString &n : names)
            if (!rows.contains(n))
                QFAIL(qPrintable(QStringLiteral("%1 is registered but has no line in the %2").arg(n, QLatin1String(table))));
        for (const QString &n : rows)
            if (!names.contains(n))
                QFAIL(qPrintable(QStringLiteral("%1 has a line in the %2 but is not registered").arg(n, QLatin1String(table))));
    };
    QStringList methods, providers;
    for (const srv::MethodSpec &m : registered.methods())
        methods << m.name;
    for (const srv::ProviderSpec &p : registered.providers())
        providers << p.name;
    QVERIFY(!methods.isEmpty() && !providers.isEmpty());
    check(methods, Method, kMatrix, "access matrix");
    check(providers, Provider, kMatrix, "access matrix");
    check(methods, Method, kInjection, "injection table");
    check(providers, Provider, kInjection, "injection table");
}

void TestServerCatalogue::accessMatrix()
{
    TestServer &server = *m_server;
    for (const MatrixRow &row : kMatrix) {
        const QString name = QString::fromLatin1(row.name);
        const QList<Token> tokens = parseArgs(row.args);
        auto expect = [&](const char *what, const Outcome &o, const QString &refusal) {
            const QString where = QStringLiteral("%1, %2: %3").arg(name, QLatin1String(what), describe(o));
            QVERIFY2(!o.lost, qPrintable(where));
            QVERIFY2(!m_digestChanged, qPrintable(where + QStringLiteral(" (the database changed)")));
            if (refusal.isEmpty()) {
                QVERIFY2(!o.refused || (!kAccessRefusals.contains(o.message) && o.message != kInternal), qPrintable(where));
            } else {
                QVERIFY2(o.refused && o.message == refusal, qPrintable(where + QStringLiteral(" (expected ") + refusal + u')'));
            }
        };

        // Without a login: a connection of its own each time (DoLogin logs it in).
        {
            auto anonymous = server.connection();
            const bool pre = name == QLatin1String("GetVVVer") || name == QLatin1String("DoLogin");
            expect("without a login", call(server, *anonymous, row.kind, name, valuesOf(tokens, Nobody), row.undo),
                   pre ? QString() : kLoginFirst);
        }
        expect("as a user", call(server, session(User), row.kind, name, valuesOf(tokens, User), row.undo),
               row.adminOnly ? kAdminOnly : QString::fromUtf8(row.userRefusal));
        if (!row.adminOnly) {
            // Each argument that names the user's own data, swapped for someone else's.
            const QHash<QString, QString> swaps{{QStringLiteral("ownUser"), QStringLiteral("otherUser")},
                                                {QStringLiteral("ns"), QStringLiteral("otherNs")},
                                                {QStringLiteral("file"), QStringLiteral("otherFile")},
                                                {QStringLiteral("spareFile"), QStringLiteral("otherFile")},
                                                {QStringLiteral("entry"), QStringLiteral("otherEntry")},
                                                {QStringLiteral("spareEntry"), QStringLiteral("otherEntry")}};
            for (qsizetype i = 0; i < tokens.size(); ++i) {
                if (!swaps.contains(tokens[i].value))
                    continue;
                QList<Token> swapped = tokens;
                swapped[i].value = swaps.value(tokens[i].value);
                const QByteArray what = QStringLiteral("as a user with %1 at %2")
                                            .arg(swapped[i].value, tokens[i].param.isEmpty() ? QString::number(i + 1) : tokens[i].param)
                                            .toUtf8();
                expect(what.constData(), call(server, session(User), row.kind, name, valuesOf(swapped, User), row.undo),
                       tokens[i].value == QLatin1String("ownUser") ? kOtherUser : kNoBusiness);
            }
        }
        expect("as an administrator", call(server, session(Admin), row.kind, name, valuesOf(tokens, Admin), row.undo),
               QString());
        if (QTest::currentTestFailed())
            return;
    }
}

void TestServerCatalogue::injection()
{
    const QList<Payload> all = payloads();
    for (const InjectionRow &row : kInjection) {
        const QString name = QString::fromLatin1(row.name);
        const QList<Token> tokens = parseArgs(row.args);
        QStringList targets = QString::fromLatin1(row.targets).split(u',', Qt::SkipEmptyParts);
        for (QString &t : targets)
            t = t.trimmed();
        QVERIFY2(targets.size() == tokens.size(), row.name);
        // DoLogin would end the session it runs in: it takes its payloads on fresh
        // connections to the login server.
        const bool login = name == QLatin1String("DoLogin");
        TestServer &server = login ? *m_loginServer : *m_server;
        const QString storedTable = row.own ? QString::fromLatin1(row.own).section(u'.', 0, 0) : QString();
        const QString storedColumn = row.own ? QString::fromLatin1(row.own).section(u'.', 1) : QString();

        const Caller caller = row.asAdmin ? Admin : User;
        for (const Payload &p : all) {
            for (qsizetype pos = 0; pos <= tokens.size(); ++pos) {
                Values values = valuesOf(tokens, caller);
                QString target = QStringLiteral("+");
                if (pos < tokens.size()) {
                    values[pos].second = p.text;
                    target = targets[pos];
                } else {
                    values.append({row.kind == Provider ? QStringLiteral("@Extra") : QString(), p.text});
                }
                const QString where = QStringLiteral("%1, %2 at %3")
                                          .arg(name, QLatin1String(p.name),
                                               pos < tokens.size() ? (tokens[pos].param.isEmpty() ? QString::number(pos + 1) : tokens[pos].param)
                                                                   : QStringLiteral("a surplus place"));
                const QByteArray before = digest(server.db(), storedTable);
                std::unique_ptr<TSocketConnection> fresh = login ? server.connection() : nullptr;
                TSocketConnection &conn = login ? *fresh : session(caller);
                const Outcome o = invoke(conn, row.kind, name, values);
                if (!o.refused && row.undo)
                    invoke(conn, Method, QString::fromLatin1(row.undo), {});
                const QString seen = where + QStringLiteral(": ") + describe(o);
                QVERIFY2(o.message != kInternal, qPrintable(seen));
                // A refusal speaks Russian: a database's or a library's own text never leaks out.
                QVERIFY2(!o.refused || o.message.contains(QRegularExpression(QStringLiteral("[А-Яа-яЁё]"))), qPrintable(seen));
                // Before a login only the size may close the connection, and with its reason.
                QVERIFY2(!o.lost || (login && o.message.contains(kTooBig)), qPrintable(seen));
                if (target == QLatin1String("id")) {
                    const QString refusal = row.kind == Method
                        ? QStringLiteral("Неверное значение аргумента %1 метода %2").arg(pos + 1).arg(name)
                        : QStringLiteral("Неверное значение параметра %1").arg(tokens[pos].param);
                    QVERIFY2(o.refused && o.message == refusal, qPrintable(seen + QStringLiteral(" (expected ") + refusal + u')'));
                }
                QVERIFY2(digest(server.db(), storedTable) == before, qPrintable(seen + QStringLiteral(" (the database changed)")));
                if (!storedColumn.isEmpty() && !o.refused && target == QLatin1String("s")) {
                    QSqlQuery q(server.db());
                    q.prepare(QStringLiteral("SELECT COUNT(*) FROM \"%1\" WHERE CAST(\"%2\" AS BLOB) = CAST(? AS BLOB)")
                                  .arg(storedTable, storedColumn));
                    q.addBindValue(p.text);
                    QVERIFY2(q.exec() && q.next() && q.value(0).toInt() > 0, qPrintable(seen + QStringLiteral(" (not stored as sent)")));
                }
                if (QTest::currentTestFailed())
                    return;
            }
        }
    }
    // The sessions outlived every payload.
    QCOMPARE(m_user->Call(QStringLiteral("id_User")).toInt(), m_userId);
    QVERIFY(m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password")));
}

QTEST_GUILESS_MAIN(TestServerCatalogue)
#include "tst_server_catalogue.moc"
