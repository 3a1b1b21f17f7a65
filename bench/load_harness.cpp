// The load harness: the real doriplan-server as a child process on a fresh demo archive, and
// many clients at once, each a user of its own with its own TSocketConnection, running a mix
// of provider reads, card saves, drop saves, downloads and buffer calls for a bounded time.
// Afterwards the database file is read directly and everything the clients were told was
// committed is checked against it. Run by hand (docs/reliability.md), never by ctest.
//
//   load_harness [--clients N=50] [--seconds S=120] [--files N=300] [--max-kb K=600]
//                [--kill-clients] [--kill-server-at S] [--stall] [--big-uploads N] [--big-mb M]
//                [--budget-mb B] [--tune TEXT] [--server PATH] [--keep DIR] [--archive FILE]
//
// --kill-clients: halfway through the load, two client processes of their own (this program
// again, in its --child mode) are killed (SIGKILL): one after its record call and before its
// commit, one while its 50 MB upload is on its way. Neither record may be there afterwards.
// --kill-server-at S: the server is killed (SIGKILL) S seconds into the load and started again
// on the same file; the clients log in again and go on, and the check covers both servers.
// --stall: a third into the load, five clients of their own misbehave: one stops reading a large
// file list, one a download, one goes silent inside a transaction, one after its login, one
// sends a request above the bounds; each must be closed by the server within its bound, and
// latency is reported inside and outside that window.
// --big-uploads N: after the load, N clients upload M MB each (--big-mb) at once outside a
// bracket; the server's peak memory is measured against its in-flight budget (--budget-mb).
// --tune: more server settings (serve --tune); the harness's own are always reported.
// --archive: a copy of this archive (a seeded million files take minutes) instead of a new seed;
// --files is then ignored. The file itself is never written.
//
// Exit code 0 only when no record is lost or half there and no download differed.

#include "base/TimeZone.h"
#include "BenchCommon.h"
#include "support/RawClient.h"

#include "remote/TSocketConnection.h"
#include "remote/Wire.h"
#include "base/Exception.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <latch>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

// ---- options and the run's shared state -------------------------------------------------------

struct Options
{
    int clients = 50;
    int seconds = 120;
    int files = 300;
    int maxKb = 600;        // contents 0..maxKb KiB: empty, one chunk, several chunks
    int maxOpsPerClient = 1000000;
    int killServerAt = 0;   // seconds; 0: never
    bool killClients = false;
    bool stall = false;
    int bigUploads = 0;
    int bigMb = 60;
    int budgetMb = 256;     // the server's in-flight budget when big uploads run
    QString tune;
    QString server;
    QString keepDir;
    QString archive;
};

// Logins at once: the server checks at most four passwords at a time and holds at most 32
// connections of one address before their login (maxAnonymousPerAddress).
constexpr int kLoginsAtOnce = 8;
constexpr int kCallTimeoutMs = 60000;
const char kPassword[] = "load-harness-pass";

// The reads by kind, so that a slow one shows by its name.
enum Op { ReadSearch, ReadBuffer, ReadCard, ReadEntries, ReadCounterparties, CardSave, DropSave, Download, Buffer, OpCount };
const char *const kOpNames[OpCount] = {"read search", "read buffer", "read card", "read entries", "read cps",
                                       "card save",   "drop save",   "download",  "buffer"};

quint64 splitmix(quint64 &s)
{
    quint64 z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// A record's content, made again from its seed for the byte-for-byte comparison.
QByteArray content(quint64 seed, int maxKb)
{
    quint64 s = seed;
    const quint64 pick = splitmix(s) % 8;
    // Sizes that matter to the chunking (256 KiB): empty, exactly one chunk, one past it.
    qint64 size = pick == 0 ? 0 : pick == 1 ? 256 * 1024 : pick == 2 ? 256 * 1024 + 1
                                                                       : qint64(splitmix(s) % (quint64(maxKb) * 1024 + 1));
    QByteArray b(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; i += 8) {
        const quint64 v = splitmix(s);
        memcpy(b.data() + i, &v, size_t(std::min<qint64>(8, size - i)));
    }
    return b;
}

struct Committed
{
    int id = 0;
    quint64 seed = 0;
    qint64 size = 0;
    QByteArray sha256;
};

struct ClientResult
{
    int client = 0;
    bool loggedIn = false;
    std::vector<Committed> committed;
    std::vector<Committed> uncertain;   // the connection broke inside CommitTrans: there or not
    long relogins = 0;
    long ops[OpCount] = {};
    long failed[OpCount] = {};
    std::map<QString, long> errors;     // by text
    std::vector<float> latencyMs[OpCount];
    std::vector<float> startS[OpCount];   // when each completed operation began, s into the run
    long downloadMismatches = 0;
    long countMismatches = 0;           // VX_BuffCnt or a file list answered otherwise than expected
    QStringList mismatchNotes;
};

struct Shared
{
    Options opt;
    std::atomic<int> port{0};
    std::vector<int> nsIds;
    std::vector<int> userIds; // per client
    QSemaphore logins{kLoginsAtOnce};
    QDeadlineTimer end;
    QElapsedTimer wall; // the run's clock
    QMap<QString, qint64> settings; // the server's, as its log states them at the start
    qint64 setting(const char *name) const { return settings.value(QString::fromLatin1(name), -1); }
    mutable QMutex logLock;
    QString logPath; // the running server's log
    QString serverLog() const
    {
        QMutexLocker l(&logLock);
        QFile f(logPath);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

// A client that speaks the protocol by hand (tests/support/RawClient), for what TSocketConnection
// never does on purpose: stop reading an answer, or stop in the middle of a frame.
QVariant rawResult(RawClient &p, qint64 id, const QString &method, const QVariantList &args = {})
{
    p.sendCall(id, method, args);
    const auto r = p.read(30000);
    if (!r || r->kind != wire::Reply::Result)
        throw Exception(QStringLiteral("%1: %2").arg(method, r ? r->error : QStringLiteral("no answer")));
    return r->result;
}

bool rawLogin(RawClient &p, const QString &name)
{
    p.sendHello();
    if (!p.read(30000))
        return false;
    p.sendCall(1, QStringLiteral("DoLogin"), {name, QString::fromLatin1(kPassword)});
    const auto r = p.read(30000);
    return r && r->kind == wire::Reply::Result && r->result.toInt() == 1;
}

// The file list's parameters for a business and a user, every filter empty.
QList<QPair<QString, QVariant>> fileListParamsFor(int ns, int user)
{
    QList<QPair<QString, QVariant>> p;
    for (const char *name : {"@RETURN_VALUE", "@ID_NS", "@id_User", "@FileInfo", "@DocSumm", "@id_Crn", "@OnlyNAN",
                             "@DateFrom", "@DateTo", "@Comment", "@CAIDList", "@ExtSQL"})
        p.append({QString::fromLatin1(name), QVariant()});
    p[1].second = ns;
    p[2].second = user;
    return p;
}

// ---- one client ----------------------------------------------------------------------------------

class Client
{
public:
    Client(Shared &sh, int index) : m_sh(sh), m_ns(sh.nsIds[size_t(index) % sh.nsIds.size()])
    {
        m_r.client = index;
        m_seed = 0x5EED0000ULL + quint64(index) * 1000003ULL;
    }

    ClientResult run()
    {
        m_conn.SetHost(QStringLiteral("127.0.0.1"));
        m_conn.SetCallTimeout(kCallTimeoutMs);
        m_r.loggedIn = logIn();
        if (!m_r.loggedIn)
            return m_r;
        for (int n = 0; n < m_sh.opt.maxOpsPerClient && !m_sh.end.hasExpired(); ++n) {
            // After a lost connection (a server killed and started again): a fresh login on
            // whatever port the server now has, bounded by the run's deadline.
            if (m_relogin) {
                ++m_r.relogins;
                while (!logIn() && !m_sh.end.hasExpired())
                    QThread::msleep(200);
                if (m_relogin)
                    break;
                // A buffer call cut off may or may not have been applied: start the buffer afresh.
                try {
                    m_conn.Call(QStringLiteral("VX_BuffClear"));
                    m_buffer.clear();
                } catch (const Exception &e) {
                    noteError(Buffer, e.Message());
                    m_relogin = dynamic_cast<const EConnectionError *>(&e) != nullptr;
                    continue;
                }
            }
            const quint64 r = splitmix(m_seed) % 100;
            const float startS = float(m_sh.wall.nsecsElapsed() / 1e9);
            Op op = r < 35 ? Op(ReadSearch + splitmix(m_seed) % 5) : r < 55 ? CardSave : r < 70 ? DropSave
                    : r < 88 ? Download : Buffer;
            if (op == ReadCard && m_r.committed.empty())
                op = ReadSearch; // no own record to read yet
            QElapsedTimer t;
            t.start();
            bool ok = true;
            try {
                switch (op) {
                case ReadSearch:
                case ReadBuffer:
                case ReadCard:
                case ReadEntries:
                case ReadCounterparties: read(op); break;
                case CardSave: save(false); break;
                case DropSave: save(true); break;
                case Download: download(); break;
                case Buffer: buffer(); break;
                default: break;
                }
            } catch (const Exception &e) {
                ok = false;
                noteError(op, e.Message());
                if (dynamic_cast<const EConnectionError *>(&e))
                    m_relogin = true;
                try {
                    ServerRollbackTrans(m_conn);
                } catch (const Exception &e2) {
                    noteError(op, QStringLiteral("rollback: ") + e2.Message());
                }
            }
            ++m_r.ops[op];
            if (ok) {
                m_r.latencyMs[op].push_back(float(t.nsecsElapsed() / 1e6));
                m_r.startS[op].push_back(startS);
            }
        }
        m_conn.Close();
        return m_r;
    }

    static QString login(int i) { return QStringLiteral("load%1").arg(i, 3, 10, QLatin1Char('0')); }
    static QString tag(int i) { return QStringLiteral("load:%1:").arg(i); }

private:
    bool logIn()
    {
        m_conn.Close();
        m_conn.ForgetSession();
        m_conn.SetPort(m_sh.port.load());
        bool ok = false;
        m_sh.logins.acquire();
        try {
            QVariantList args{login(m_r.client), QString::fromLatin1(kPassword)};
            ok = m_conn.Call(QStringLiteral("DoLogin"), args).toInt() == 1;
            if (!ok)
                noteLoginError(QStringLiteral("refused"));
        } catch (const Exception &e) {
            noteLoginError(e.Message());
        }
        m_sh.logins.release();
        m_relogin = !ok;
        return ok;
    }

    static QString errorKey(const QString &text)
    {
        // Ids, sizes and ports vary; the text's kind is what counts.
        QString key = text.left(160);
        key.replace(QRegularExpression(QStringLiteral("\\d+")), QStringLiteral("N"));
        return key;
    }

    // Failed logins are no operation of the mix: counted by their text only.
    void noteLoginError(const QString &text) { ++m_r.errors[QStringLiteral("login: ") + errorKey(text)]; }

    void noteError(Op op, const QString &text)
    {
        ++m_r.failed[op];
        ++m_r.errors[QString::fromLatin1(kOpNames[op]) + QStringLiteral(": ") + errorKey(text)];
    }

    void mismatch(const QString &what)
    {
        ++m_r.countMismatches;
        if (m_r.mismatchNotes.size() < 5)
            m_r.mismatchNotes << what;
    }

    int ownId()
    {
        return m_r.committed[size_t(splitmix(m_seed) % m_r.committed.size())].id;
    }

    static QList<QPair<QString, QVariant>> fileListParams(int ns, int user) { return fileListParamsFor(ns, user); }

    static void setParam(QList<QPair<QString, QVariant>> &p, const QString &name, const QVariant &v)
    {
        for (auto &e : p)
            if (e.first == name)
                e.second = v;
    }

    void read(Op kind)
    {
        const int user = m_sh.userIds[size_t(m_r.client)];
        switch (kind) {
        case ReadSearch: {
            // The own records by the comment search: exactly what this client was told was committed.
            auto p = fileListParams(m_ns, user);
            setParam(p, QStringLiteral("@Comment"), tag(m_r.client));
            wire::VariantRowsSink sink;
            m_conn.ReadProvider(QStringLiteral("dsFileList"), p, sink);
            // A commit cut off by a lost connection may have happened or not.
            if (sink.rows.size() < qsizetype(m_r.committed.size())
                || sink.rows.size() > qsizetype(m_r.committed.size() + m_r.uncertain.size()))
                mismatch(QStringLiteral("dsFileList @Comment: %1 rows, committed %2")
                             .arg(sink.rows.size()).arg(m_r.committed.size()));
            break;
        }
        case ReadBuffer: {
            // The buffer's condition fragment: the files this client put there.
            auto p = fileListParams(m_ns, user);
            setParam(p, QStringLiteral("@ExtSQL"),
                     QStringLiteral("AND id_File in (select id_File from VX_Buff where id_User=%1)").arg(user));
            wire::VariantRowsSink sink;
            m_conn.ReadProvider(QStringLiteral("dsFileList"), p, sink);
            if (sink.rows.size() != qsizetype(m_buffer.size()))
                mismatch(QStringLiteral("dsFileList buffer fragment: %1 rows, expected %2")
                             .arg(sink.rows.size()).arg(m_buffer.size()));
            break;
        }
        case ReadCard: {
            wire::VariantRowsSink sink;
            m_conn.ReadProvider(QStringLiteral("dsFileProp"),
                                {{QStringLiteral("@RETURN_VALUE"), QVariant()},
                                 {QStringLiteral("@id_File"), ownId()},
                                 {QStringLiteral("@id_User"), QVariant()}},
                                sink);
            if (sink.rows.size() != 1)
                mismatch(QStringLiteral("dsFileProp: %1 rows").arg(sink.rows.size()));
            break;
        }
        case ReadEntries: {
            wire::VariantRowsSink sink;
            m_conn.ReadProvider(QStringLiteral("dsObjGetList"),
                                {{QStringLiteral("@RETURN_VALUE"), QVariant()},
                                 {QStringLiteral("@ExtId"), 300},
                                 {QStringLiteral("@id_NS"), m_ns}},
                                sink);
            break;
        }
        default: {
            QList<QPair<QString, QVariant>> p{{QStringLiteral("@RETURN_VALUE"), QVariant()},
                                              {QStringLiteral("@id_User"), user},
                                              {QStringLiteral("@SysKey"), 1},
                                              {QStringLiteral("@ID_NS"), m_ns}};
            for (const char *name : {"@ObjName", "@CAName", "@isBayerStr", "@isSellerStr", "@WorkType",
                                     "@RealWorkType", "@isUsedStr", "@FlDName"})
                p.append({QString::fromLatin1(name), QVariant()});
            for (const char *kind : {"Digit", "Str", "Date"})
                for (int i = 1; i <= 10; ++i)
                    p.append({QStringLiteral("@Obj_%1%2").arg(QLatin1String(kind)).arg(i), QVariant()});
            wire::VariantRowsSink sink;
            m_conn.ReadProvider(QStringLiteral("dsCAList"), p, sink);
            break;
        }
        }
    }

    // A new record and its content in one bracket: the card's save (VX_File_UnEdit_v2) or
    // the drop's (VX_File_UnEdit). Counted as committed only once CommitTrans answered.
    void save(bool drop)
    {
        Committed c;
        c.seed = splitmix(m_seed);
        const QByteArray bytes = content(c.seed, m_sh.opt.maxKb);
        c.size = bytes.size();
        c.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        const QString name = QStringLiteral("load-%1.bin").arg(c.seed, 16, 16, QLatin1Char('0'));
        const QString comment = tag(m_r.client) + QString::number(c.seed);

        QVariantList args;
        if (drop) {
            for (int i = 0; i < 55; ++i)
                args << QVariant();
            args[0] = -1;
            args[6] = m_ns;
            args[16] = true;
            args[20] = comment;
            args[22] = name;
            args[24] = 0;
        } else {
            args = bench::newRecordArgs(m_ns, name, comment);
        }
        ServerBeginTrans(m_conn);
        c.id = m_conn.Call(drop ? QStringLiteral("VX_File_UnEdit") : QStringLiteral("VX_File_UnEdit_v2"), args)
                   .toInt();
        if (c.id <= 0)
            throw Exception(QStringLiteral("the save answered id %1").arg(c.id));
        QVariantList openArgs{c.id, name};
        m_conn.Call(QStringLiteral("FileUpl_OpenFile"), openArgs);
        QVariantList dataArgs{bytes};
        const qint64 stored = m_conn.Call(QStringLiteral("FileUpl_SetFileData"), dataArgs).toLongLong();
        m_conn.Call(QStringLiteral("FileDLD_CloseFile"));
        if (stored != c.size)
            throw Exception(QStringLiteral("the upload stored %1 of %2 bytes").arg(stored).arg(c.size));
        try {
            ServerCommitTrans(m_conn);
        } catch (const EConnectionError &) {
            m_r.uncertain.push_back(c); // committed or not: the final check tells
            throw;
        }
        m_r.committed.push_back(c);
    }

    void download()
    {
        if (m_r.committed.empty())
            return;
        const Committed &c = m_r.committed[size_t(splitmix(m_seed) % m_r.committed.size())];
        QVariantList openArgs{c.id};
        const qint64 size = m_conn.Call(QStringLiteral("FileDLD_OpenFile"), openArgs).toLongLong();
        QByteArray got;
        for (int piece = 0; piece < 10000; ++piece) {
            QVariantList args{QVariant(), size};
            const qint64 n = m_conn.Call(QStringLiteral("FileDLD_GetFileData"), args).toLongLong();
            if (n <= 0)
                break;
            got += args.value(0).toByteArray();
        }
        m_conn.Call(QStringLiteral("FileDLD_CloseFile"));
        if (size != c.size || got != content(c.seed, m_sh.opt.maxKb)) {
            ++m_r.downloadMismatches;
            if (m_r.mismatchNotes.size() < 5)
                m_r.mismatchNotes << QStringLiteral("download of %1: announced %2, got %3 bytes, committed %4")
                                         .arg(c.id).arg(size).arg(got.size()).arg(c.size);
        }
    }

    void buffer()
    {
        if (!m_r.committed.empty()) {
            const int id = ownId();
            const bool add = !m_buffer.count(id) || splitmix(m_seed) % 3 != 0;
            QVariantList args{id, add};
            m_conn.Call(QStringLiteral("VX_BuffAdd"), args);
            if (add)
                m_buffer.insert(id);
            else
                m_buffer.erase(id);
        }
        // Each client is a user of its own: its buffer holds exactly what it put there.
        const int n = m_conn.Call(QStringLiteral("VX_BuffCnt")).toInt();
        if (n != int(m_buffer.size()))
            mismatch(QStringLiteral("VX_BuffCnt %1, expected %2").arg(n).arg(m_buffer.size()));
    }

    Shared &m_sh;
    const int m_ns;
    quint64 m_seed = 0;
    TSocketConnection m_conn;
    ClientResult m_r;
    std::set<int> m_buffer;
    bool m_relogin = false;
};

// ---- the server and its archive ------------------------------------------------------------------

QString runTool(const QString &program, const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        qFatal("cannot start %s", qPrintable(program));
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qFatal("%s %s failed: %s", qPrintable(program), qPrintable(args.join(u' ')), p.readAll().constData());
    return QString::fromUtf8(p.readAll());
}

QString sqlite(const QString &db, const QString &sql)
{
    return runTool(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), db, sql}).trimmed();
}

class ServerChild
{
public:
    ~ServerChild() { stop(); }

    quint16 start(const QString &binary, const QString &db, const QString &logPath, const QString &tune)
    {
        QFile::remove(logPath);
        // The log goes to a file (a pipe nobody drains would stop the server when it fills);
        // what the server says before it opens its log comes to our terminal.
        m_p.setProcessChannelMode(QProcess::ForwardedChannels);
        m_p.start(binary, {QStringLiteral("serve"), QStringLiteral("--db"), db, QStringLiteral("--log"), logPath,
                           QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                           QStringLiteral("0"), QStringLiteral("--tune"), tune});
        const QRegularExpression listening(QStringLiteral("listening on [0-9.]+:(\\d+)"));
        const QRegularExpression stated(QStringLiteral("settings: (\\S+)"));
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && m_p.state() != QProcess::NotRunning) {
            m_p.waitForFinished(100);
            QFile f(logPath);
            if (f.open(QIODevice::ReadOnly)) {
                const QString log = QString::fromUtf8(f.readAll());
                const QRegularExpressionMatch m = listening.match(log);
                if (m.hasMatch()) {
                    m_settings.clear();
                    for (const QString &item : stated.match(log).captured(1).split(u','))
                        m_settings.insert(item.section(u'=', 0, 0), item.section(u'=', 1).toLongLong());
                    return quint16(m.captured(1).toUInt());
                }
            }
        }
        qFatal("doriplan-server did not start (log: %s)", qPrintable(logPath));
    }

    qint64 pid() const { return m_p.processId(); }
    const QMap<QString, qint64> &settings() const { return m_settings; }

    void kill()
    {
        m_p.kill();
        m_p.waitForFinished(10000);
    }

    // Peak resident memory of the server so far (since the last resetPeak), and now, KiB.
    qint64 peakKb() const { return statusKb("VmHWM:"); }
    qint64 rssKb() const { return statusKb("VmRSS:"); }
    void resetPeak() const
    {
        QFile f(QStringLiteral("/proc/%1/clear_refs").arg(pid()));
        if (!f.open(QIODevice::WriteOnly) || f.write("5") != 1)
            fprintf(stderr, "cannot reset the server's peak memory\n");
    }

    void stop()
    {
        if (m_p.state() == QProcess::NotRunning)
            return;
        m_p.terminate();
        if (!m_p.waitForFinished(15000)) {
            m_p.kill();
            m_p.waitForFinished(5000);
        }
    }

private:
    qint64 statusKb(const char *key) const { return bench::procStatusKb(key, pid()); }

    QProcess m_p;
    QMap<QString, qint64> m_settings;
};

// ---- stalled clients and large uploads ----------------------------------------------------------

// A large content of `size` bytes made from a seed.
QByteArray bigContent(quint64 seed, qint64 size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; i += 8) {
        const quint64 v = splitmix(seed);
        memcpy(b.data() + i, &v, size_t(std::min<qint64>(8, size - i)));
    }
    return b;
}

// A new record and its content in one bracket, as the card saves it.
Committed saveWithContent(TSocketConnection &conn, int ns, const QString &comment, const QByteArray &bytes)
{
    Committed c;
    c.size = bytes.size();
    c.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    const QString name = QStringLiteral("big.bin");
    ServerBeginTrans(conn);
    c.id = conn.Call(QStringLiteral("VX_File_UnEdit_v2"), bench::newRecordArgs(ns, name, comment)).toInt();
    QVariantList openArgs{c.id, name};
    conn.Call(QStringLiteral("FileUpl_OpenFile"), openArgs);
    QVariantList dataArgs{bytes};
    conn.Call(QStringLiteral("FileUpl_SetFileData"), dataArgs);
    conn.Call(QStringLiteral("FileDLD_CloseFile"));
    ServerCommitTrans(conn);
    return c;
}

bool logIn(TSocketConnection &conn, quint16 port, const QString &login)
{
    conn.SetHost(QStringLiteral("127.0.0.1"));
    conn.SetPort(port);
    conn.SetCallTimeout(kCallTimeoutMs);
    QVariantList args{login, QString::fromLatin1(kPassword)};
    return conn.Call(QStringLiteral("DoLogin"), args).toInt() == 1;
}

struct StallResult
{
    QString what;
    QString bound;            // the server's bound that should end it
    double startS = 0;        // into the run
    double closedAfterS = -1; // -1: still open when the harness stopped waiting
    QString note;
};

// Waits without reading until the server has closed the connection: seconds, or -1. A socket
// closed on the server's side while its peer's window is shut sends nothing the peer could see
// without reading, so the server's log tells it too.
double waitClosed(const Shared &sh, RawClient &p, double limitS)
{
    const QString gone = QStringLiteral("[127.0.0.1:%1] disconnected").arg(p.localPort());
    QElapsedTimer t;
    t.start();
    while (t.nsecsElapsed() / 1e9 < limitS) {
        if (p.closedByServer() || sh.serverLog().contains(gone))
            return t.nsecsElapsed() / 1e9;
        QThread::msleep(100);
    }
    return -1;
}

// One stalled client; `kind` 0: stops reading a large file list, 1: stops reading a download,
// 2: goes silent inside a transaction after its record call and its upload's open, 3: goes
// silent after its login, 4: sends one request above the bounds of one request.
constexpr int kStallKinds = 5;
void stallClient(Shared &sh, int kind, int index, ClientResult &own, StallResult &out)
{
    const quint16 port = quint16(sh.port.load());
    const QString login = Client::login(index);
    const int ns = sh.nsIds[0];
    const int user = sh.userIds[size_t(index)];
    constexpr int kSmallBuffer = 32 * 1024;
    const double partialS = sh.setting("partialFrameTimeoutMs") / 1000.0;
    const double idleTxS = sh.setting("idleTransactionMs") / 1000.0;
    const double idleS = sh.setting("loggedInIdleMs") / 1000.0;
    try {
        if (kind == 0) {
            out.what = QStringLiteral("stops reading a file list");
            out.bound = QStringLiteral("partialFrameTimeoutMs %1 s").arg(partialS);
            RawClient p(port, kSmallBuffer);
            if (!rawLogin(p, login))
                throw Exception(QStringLiteral("login refused"));
            p.sendOpen(2, QStringLiteral("dsFileList"), fileListParamsFor(ns, user));
            const qint64 got = p.readSome(kSmallBuffer, 30000);
            out.startS = sh.wall.nsecsElapsed() / 1e9;
            out.closedAfterS = waitClosed(sh, p, 3 * partialS + 30);
            out.note = QStringLiteral("read %1 bytes of the answer, then nothing").arg(got);
        } else if (kind == 1) {
            out.what = QStringLiteral("stops reading a download");
            out.bound = QStringLiteral("partialFrameTimeoutMs %1 s").arg(partialS);
            TSocketConnection conn;
            if (!logIn(conn, port, login))
                throw Exception(QStringLiteral("login refused"));
            constexpr qint64 kSize = 40LL * 1000 * 1000;
            Committed c = saveWithContent(conn, ns, Client::tag(index) + QStringLiteral("stall"),
                                          bigContent(0xD0D0ULL + quint64(index), kSize));
            own.committed.push_back(c);
            conn.Close();
            RawClient p(port, kSmallBuffer);
            if (!rawLogin(p, login))
                throw Exception(QStringLiteral("login refused"));
            const qint64 size = rawResult(p, 2, QStringLiteral("FileDLD_OpenFile"), {c.id}).toLongLong();
            p.sendCall(3, QStringLiteral("FileDLD_GetFileData"), {QVariant(), size});
            const qint64 got = p.readSome(kSmallBuffer, 30000);
            out.startS = sh.wall.nsecsElapsed() / 1e9;
            out.closedAfterS = waitClosed(sh, p, 3 * partialS + 30);
            out.note = QStringLiteral("a %1 MB record; read %2 bytes of its first piece, then nothing")
                           .arg(kSize / 1000000).arg(got);
        } else if (kind == 3) {
            out.what = QStringLiteral("silent after its login");
            out.bound = QStringLiteral("loggedInIdleMs %1 s").arg(idleS);
            RawClient p(port);
            if (!rawLogin(p, login))
                throw Exception(QStringLiteral("login refused"));
            out.startS = sh.wall.nsecsElapsed() / 1e9;
            out.closedAfterS = waitClosed(sh, p, 3 * idleS + 30);
            out.note = QStringLiteral("logged in, then silence");
        } else if (kind == 4) {
            const qint64 values = sh.setting("maxRequestValues") + 1;
            out.what = QStringLiteral("one request too large");
            out.bound = QStringLiteral("maxRequestValues %1").arg(values - 1);
            RawClient p(port);
            if (!rawLogin(p, login))
                throw Exception(QStringLiteral("login refused"));
            out.startS = sh.wall.nsecsElapsed() / 1e9;
            p.sendCall(2, QStringLiteral("VX_BuffCnt"), QVariantList(values, QVariant(1)));
            const auto answer = p.read(30000);
            out.closedAfterS = waitClosed(sh, p, 60);
            out.note = QStringLiteral("a call of %1 arguments; the server said: %2")
                           .arg(values)
                           .arg(answer && answer->kind == wire::Reply::Error ? answer->error : QStringLiteral("nothing"));
        } else {
            out.what = QStringLiteral("silent inside a transaction");
            out.bound = QStringLiteral("idleTransactionMs %1 s").arg(idleTxS);
            RawClient p(port);
            if (!rawLogin(p, login))
                throw Exception(QStringLiteral("login refused"));
            rawResult(p, 2, QStringLiteral("BeginTruns"));
            const int id = rawResult(p, 3, QStringLiteral("VX_File_UnEdit_v2"),
                                     bench::newRecordArgs(ns, QStringLiteral("stall.bin"), QStringLiteral("load:stall:tx")))
                               .toInt();
            rawResult(p, 4, QStringLiteral("FileUpl_OpenFile"), {id, QStringLiteral("stall.bin")});
            out.startS = sh.wall.nsecsElapsed() / 1e9;
            out.closedAfterS = waitClosed(sh, p, 3 * idleTxS + 30);
            const auto last = p.read(2000);
            out.note = QStringLiteral("record %1 made, then silence; the server said: %2")
                           .arg(id)
                           .arg(last && last->kind == wire::Reply::Error ? last->error : QStringLiteral("nothing"));
        }
    } catch (const Exception &e) {
        out.note = QStringLiteral("FAILED: ") + e.Message();
    }
}

struct BigResult
{
    int uploads = 0, done = 0;
    qint64 eachBytes = 0;
    qint64 baselineKb = 0, peakKb = 0;
    double seconds = 0;
    QStringList errors;
};

// N clients upload a large content each to a record of their own, all at once, outside a
// bracket: the requests wait in the server's in-flight budget, not in its memory.
BigResult bigUploads(Shared &sh, const ServerChild &server, std::vector<ClientResult> &extra, int firstIndex)
{
    BigResult br;
    br.uploads = sh.opt.bigUploads;
    br.eachBytes = qint64(sh.opt.bigMb) * 1000 * 1000;
    std::latch ready(br.uploads), go(1);
    QMutex lock;
    std::vector<QThread *> threads;
    for (int k = 0; k < br.uploads; ++k) {
        threads.push_back(QThread::create([&, k] {
            const int index = firstIndex + k;
            ClientResult &own = extra[size_t(index - sh.opt.clients)];
            TSocketConnection conn;
            QByteArray bytes;
            Committed c;
            bool prepared = false;
            try {
                if (!logIn(conn, quint16(sh.port.load()), Client::login(index)))
                    throw Exception(QStringLiteral("login refused"));
                c = saveWithContent(conn, sh.nsIds[0], Client::tag(index) + QStringLiteral("big"), QByteArray());
                own.committed.push_back(c);
                bytes = bigContent(0xB16ULL + quint64(index), br.eachBytes);
                prepared = true;
            } catch (const Exception &e) {
                QMutexLocker l(&lock);
                br.errors << e.Message();
            }
            ready.count_down();
            go.wait();
            if (!prepared)
                return;
            try {
                QVariantList openArgs{c.id, QStringLiteral("big.bin")};
                conn.Call(QStringLiteral("FileUpl_OpenFile"), openArgs);
                QVariantList dataArgs{bytes};
                const qint64 stored = conn.Call(QStringLiteral("FileUpl_SetFileData"), dataArgs).toLongLong();
                conn.Call(QStringLiteral("FileDLD_CloseFile"));
                if (stored != bytes.size())
                    throw Exception(QStringLiteral("stored %1 of %2 bytes").arg(stored).arg(bytes.size()));
                own.committed.back().size = bytes.size();
                own.committed.back().sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
                QMutexLocker l(&lock);
                ++br.done;
            } catch (const Exception &e) {
                QMutexLocker l(&lock);
                br.errors << e.Message();
            }
        }));
        threads.back()->start();
    }
    ready.wait();
    QThread::msleep(500); // the preparations' memory settles
    br.baselineKb = server.rssKb();
    server.resetPeak();
    QElapsedTimer t;
    t.start();
    go.count_down();
    for (QThread *th : threads) {
        th->wait();
        delete th;
    }
    br.seconds = t.nsecsElapsed() / 1e9;
    br.peakKb = server.peakKb();
    return br;
}

// ---- the check afterwards, straight from the database file -------------------------------------

struct CheckResult
{
    long lost = 0;            // told committed, not there or deleted
    long halfThere = 0;       // there, but content or FileSize differs from what was committed
    long liveWithoutContent = 0;
    long orphanChunks = 0;
    long unconfirmed = 0;     // harness records nobody was told were committed
    long perClientMismatch = 0;
    QStringList notes;
};

CheckResult checkDatabase(const QString &dbPath, const std::vector<ClientResult> &results)
{
    CheckResult cr;
    auto note = [&cr](const QString &s) {
        if (cr.notes.size() < 20)
            cr.notes << s;
    };
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
    db.setDatabaseName(dbPath);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!db.open())
        qFatal("cannot open %s", qPrintable(dbPath));
    {
        QSqlQuery files(db);
        files.setForwardOnly(true);
        // Every harness record: id -> (comment, FileSize, Deleted).
        struct Row { QString comment; QVariant size; bool deleted; };
        std::map<int, Row> rows;
        files.exec(QStringLiteral("SELECT id_File, Comment, FileSize, Deleted FROM Files WHERE Comment LIKE 'load:%'"));
        while (files.next())
            rows[files.value(0).toInt()] = {files.value(1).toString(), files.value(2), files.value(3).toBool()};

        auto contentOf = [&db](int id, bool *gap) {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            q.prepare(QStringLiteral("SELECT ChunkNo, Data FROM FileChunks WHERE id_File = ? ORDER BY ChunkNo"));
            q.addBindValue(id);
            q.exec();
            QByteArray all;
            int expect = 0;
            *gap = false;
            while (q.next()) {
                if (q.value(0).toInt() != expect++)
                    *gap = true;
                all += q.value(1).toByteArray();
            }
            return all;
        };

        std::set<int> told;
        for (const ClientResult &r : results) {
            long live = 0;
            for (const auto &[id, row] : rows)
                if (!row.deleted && row.comment.startsWith(Client::tag(r.client)))
                    ++live;
            if (live < long(r.committed.size()) || live > long(r.committed.size() + r.uncertain.size())) {
                ++cr.perClientMismatch;
                note(QStringLiteral("client %1: %2 live records, told %3 (cut off in the commit %4)")
                         .arg(r.client).arg(live).arg(r.committed.size()).arg(r.uncertain.size()));
            }
            // A commit cut off by a lost connection: absent, or there whole.
            for (const Committed &c : r.uncertain) {
                told.insert(c.id);
                const auto it = rows.find(c.id);
                if (it == rows.end() || it->second.deleted)
                    continue;
                bool gap = false;
                const QByteArray got = contentOf(c.id, &gap);
                if (gap || it->second.size.toLongLong() != c.size
                    || QCryptographicHash::hash(got, QCryptographicHash::Sha256) != c.sha256) {
                    ++cr.halfThere;
                    note(QStringLiteral("record %1 of client %2 (commit cut off) is half there").arg(c.id).arg(r.client));
                }
            }
            for (const Committed &c : r.committed) {
                told.insert(c.id);
                const auto it = rows.find(c.id);
                if (it == rows.end() || it->second.deleted) {
                    ++cr.lost;
                    note(QStringLiteral("record %1 of client %2 is lost").arg(c.id).arg(r.client));
                    continue;
                }
                bool gap = false;
                const QByteArray got = contentOf(c.id, &gap);
                if (gap || it->second.size.isNull() || it->second.size.toLongLong() != c.size || got.size() != c.size
                    || QCryptographicHash::hash(got, QCryptographicHash::Sha256) != c.sha256) {
                    ++cr.halfThere;
                    note(QStringLiteral("record %1 of client %2: FileSize %3, %4 bytes stored, %5 committed")
                             .arg(c.id).arg(r.client).arg(it->second.size.toString()).arg(got.size()).arg(c.size));
                }
            }
        }
        for (const auto &[id, row] : rows) {
            if (row.deleted)
                continue;
            if (!told.count(id)) {
                ++cr.unconfirmed;
                note(QStringLiteral("record %1 (%2) is there, nobody was told it was committed").arg(id).arg(row.comment));
            }
            bool gap = false;
            const QByteArray got = contentOf(id, &gap);
            if (row.size.isNull() || gap || got.size() != row.size.toLongLong()) {
                ++cr.liveWithoutContent;
                note(QStringLiteral("record %1 has no whole content").arg(id));
            }
        }
        QSqlQuery orphans(db);
        orphans.exec(QStringLiteral("SELECT COUNT(*) FROM FileChunks c LEFT JOIN Files f ON f.id_File = c.id_File "
                                    "WHERE f.id_File IS NULL"));
        orphans.next();
        cr.orphanChunks = orphans.value(0).toLongLong();
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return cr;
}

double percentile(std::vector<float> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// The child to be killed: logs in, opens a bracket, creates a record, opens its upload and says
// the record's id on stdout. With "upload" it speaks by hand and has sent exactly the first half
// of a 50 MB FileUpl_SetFileData frame when it says so: the kill is certain to land mid-frame.
// Either way it then waits to be killed.
int childMain(const QStringList &a)
{
    const quint16 port = quint16(a.value(2).toUInt());
    const QString loginName = a.value(3), stage = a.value(5);
    const int ns = a.value(4).toInt();
    const QString comment = QStringLiteral("load:killed:") + stage;
    try {
        if (stage == u"upload") {
            RawClient p(port);
            if (!rawLogin(p, loginName))
                return 2;
            rawResult(p, 2, QStringLiteral("BeginTruns"));
            const int id = rawResult(p, 3, QStringLiteral("VX_File_UnEdit_v2"),
                                     bench::newRecordArgs(ns, QStringLiteral("killed.bin"), comment)).toInt();
            rawResult(p, 4, QStringLiteral("FileUpl_OpenFile"), {id, QStringLiteral("killed.bin")});
            wire::Request r;
            r.kind = wire::Request::Call;
            r.id = 5;
            r.name = QStringLiteral("FileUpl_SetFileData");
            r.args = {QByteArray(50 * 1000 * 1000, 'k')};
            const QList<QByteArray> pieces = wire::encodeRequestFrame(r);
            qint64 total = 0;
            for (const QByteArray &piece : pieces)
                total += piece.size();
            qint64 left = total / 2;
            for (const QByteArray &piece : pieces) {
                if (left <= 0)
                    break;
                p.send(piece.left(left));
                left -= std::min<qint64>(left, piece.size());
            }
            printf("RECORD %d (%lld of %lld bytes of the frame sent)\n", id, total / 2, total);
        } else {
            TSocketConnection conn;
            if (!logIn(conn, port, loginName))
                return 2;
            ServerBeginTrans(conn);
            const int id = conn.Call(QStringLiteral("VX_File_UnEdit_v2"),
                                     bench::newRecordArgs(ns, QStringLiteral("killed.bin"), comment)).toInt();
            QVariantList openArgs{id, QStringLiteral("killed.bin")};
            conn.Call(QStringLiteral("FileUpl_OpenFile"), openArgs);
            printf("RECORD %d\n", id);
        }
        fflush(stdout);
    } catch (const Exception &e) {
        fprintf(stderr, "child: %s\n", e.what());
        return 3;
    }
    QThread::sleep(30); // killed long before
    return 0;
}

// Starts a child, waits for its record, kills it; the record's id (0: none came).
int killChild(const QString &self, quint16 port, int ns, const QString &stage, int delayMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(self, {QStringLiteral("--child"), QString::number(port), QStringLiteral("loadkill"), QString::number(ns),
                   stage});
    QByteArray out;
    QDeadlineTimer deadline(30000);
    while (!out.contains('\n') && !deadline.hasExpired() && p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
    }
    QThread::msleep(quint64(delayMs));
    p.kill();
    p.waitForFinished(10000);
    const QByteArray line = out.trimmed();
    return line.startsWith("RECORD ") ? line.mid(7).split(' ').first().toInt() : 0;
}

int intArg(const QStringList &args, int &i)
{
    bool ok = false;
    const int v = args.value(++i).toInt(&ok);
    if (!ok || v < 0)
        qFatal("%s needs a whole number", qPrintable(args.value(i - 1)));
    return v;
}

} // namespace

int main(int argc, char **argv)
{
    base::nameLocalTimeZone(); // as the client does
    QCoreApplication app(argc, argv);
    if (app.arguments().value(1) == u"--child")
        return childMain(app.arguments());
    Shared sh;
    Options &opt = sh.opt;
    opt.server = QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../server/doriplan-server"))
                     .absoluteFilePath();
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == u"--clients")
            opt.clients = std::max(1, intArg(args, i));
        else if (a == u"--seconds")
            opt.seconds = intArg(args, i);
        else if (a == u"--files")
            opt.files = intArg(args, i);
        else if (a == u"--max-kb")
            opt.maxKb = intArg(args, i);
        else if (a == u"--kill-clients")
            opt.killClients = true;
        else if (a == u"--kill-server-at")
            opt.killServerAt = intArg(args, i);
        else if (a == u"--stall")
            opt.stall = true;
        else if (a == u"--big-uploads")
            opt.bigUploads = intArg(args, i);
        else if (a == u"--big-mb")
            opt.bigMb = std::max(1, intArg(args, i));
        else if (a == u"--budget-mb")
            opt.budgetMb = std::max(1, intArg(args, i));
        else if (a == u"--tune")
            opt.tune = args.value(++i);
        else if (a == u"--server")
            opt.server = args.value(++i);
        else if (a == u"--keep")
            opt.keepDir = args.value(++i);
        else if (a == u"--archive")
            opt.archive = args.value(++i);
        else
            qFatal("unknown option %s (see the head of bench/load_harness.cpp)", qPrintable(a));
    }

    QTemporaryDir tmp;
    const QString dir = opt.keepDir.isEmpty() ? tmp.path() : opt.keepDir;
    QDir().mkpath(dir);
    const QString dbPath = dir + QStringLiteral("/load.db");
    QFile::remove(dbPath);
    QElapsedTimer prep;
    prep.start();
    if (opt.archive.isEmpty()) {
        runTool(opt.server, {QStringLiteral("seed-demo"), QStringLiteral("--db"), dbPath, QStringLiteral("--files"),
                             QString::number(opt.files)});
    } else {
        for (const char *suffix : {"-wal", "-shm"})
            QFile::remove(dbPath + QLatin1String(suffix));
        if (!QFile::copy(opt.archive, dbPath))
            qFatal("cannot copy %s", qPrintable(opt.archive));
        if (QFile::exists(opt.archive + QStringLiteral("-wal"))
            && !QFile::copy(opt.archive + QStringLiteral("-wal"), dbPath + QStringLiteral("-wal")))
            qFatal("cannot copy the journal of %s", qPrintable(opt.archive));
        opt.files = sqlite(dbPath, QStringLiteral("SELECT count(*) FROM Files")).toInt();
    }
    for (const QString &s : sqlite(dbPath, QStringLiteral("SELECT id_NS FROM NS WHERE deleted = 0 ORDER BY id_NS"))
                                .split(u'\n', Qt::SkipEmptyParts))
        sh.nsIds.push_back(s.toInt());
    if (sh.nsIds.empty())
        qFatal("the demo archive has no business");
    QStringList nsList;
    for (int ns : sh.nsIds)
        nsList << QString::number(ns);
    // Users of their own besides the load's: the stalled clients, then the large uploads.
    const int stallFirst = opt.clients, bigFirst = opt.clients + (opt.stall ? kStallKinds : 0);
    const int users = bigFirst + opt.bigUploads;
    // A few adduser processes at once: each hashes its password (Argon2id).
    for (int first = 0; first < users; first += 4) {
        std::vector<std::unique_ptr<QProcess>> batch;
        for (int i = first; i < std::min(users, first + 4); ++i) {
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::MergedChannels);
            p->start(opt.server, {QStringLiteral("adduser"), QStringLiteral("--db"), dbPath, QStringLiteral("--login"),
                                  Client::login(i), QStringLiteral("--fio"), QStringLiteral("Нагрузка %1").arg(i),
                                  QStringLiteral("--ns"), nsList.join(u',')});
            p->write(QByteArray(kPassword) + '\n');
            p->closeWriteChannel();
            batch.push_back(std::move(p));
        }
        for (auto &p : batch)
            if (!p->waitForFinished(120000) || p->exitCode() != 0)
                qFatal("adduser failed: %s", p->readAll().constData());
    }
    if (opt.killClients)
        runTool(opt.server, {QStringLiteral("adduser"), QStringLiteral("--db"), dbPath, QStringLiteral("--login"),
                             QStringLiteral("loadkill"), QStringLiteral("--fio"), QStringLiteral("Убиваемый"),
                             QStringLiteral("--ns"), nsList.join(u',')},
                QByteArray(kPassword) + '\n');
    sh.userIds.resize(size_t(users));
    for (int i = 0; i < users; ++i)
        sh.userIds[size_t(i)] =
            sqlite(dbPath, QStringLiteral("SELECT id_User FROM Users WHERE LoginKey = '%1'").arg(Client::login(i))).toInt();
    printf("archive: %d demo files, %zu businesses, %d users added, %.1f s\n", opt.files, sh.nsIds.size(), users,
           prep.nsecsElapsed() / 1e9);

    // Every client comes from 127.0.0.1: the per-address cap of connections before their login
    // leaves room for all of them logging in again at once after a server kill. The login
    // delays stay as they are (they act on failed logins only).
    QString tune = QStringLiteral("maxAnonymousPerAddress=%1").arg(std::max(32, users + 16));
    if (opt.bigUploads > 0)
        tune += QStringLiteral(",requestBudgetBytes=%1").arg(qint64(opt.budgetMb) * 1024 * 1024);
    // The idle bound (4 h by default) short enough to be seen acting within the run; no load
    // client is ever silent that long.
    if (opt.stall)
        tune += QStringLiteral(",loggedInIdleMs=20000");
    if (!opt.tune.isEmpty())
        tune += u',' + opt.tune;
    ServerChild server;
    sh.logPath = dir + QStringLiteral("/server.log");
    sh.port = server.start(opt.server, dbPath, sh.logPath, tune);
    sh.settings = server.settings();
    printf("server: pid %lld, 127.0.0.1:%d, serve --tune %s\n", server.pid(), sh.port.load(), qPrintable(tune));
    printf("  maxAnonymousPerAddress %lld, maxConnections %lld, loginDelayMs %lld (failures only), "
           "loginAddressDelayMaxMs %lld,\n  busyTimeoutMs %lld, idleTransactionMs %lld, partialFrameTimeoutMs %lld, "
           "maxPendingOutput %lld,\n  loggedInIdleMs %lld, maxRequestValues %lld, requestBudgetBytes %lld (0: twice the "
           "frame limit);\n  at most %d logins at once\n",
           sh.setting("maxAnonymousPerAddress"), sh.setting("maxConnections"), sh.setting("loginDelayMs"),
           sh.setting("loginAddressDelayMaxMs"), sh.setting("busyTimeoutMs"), sh.setting("idleTransactionMs"),
           sh.setting("partialFrameTimeoutMs"), sh.setting("maxPendingOutput"), sh.setting("loggedInIdleMs"),
           sh.setting("maxRequestValues"), sh.setting("requestBudgetBytes"),
           kLoginsAtOnce);
    fflush(stdout);

    sh.end = QDeadlineTimer(qint64(opt.seconds) * 1000);
    std::vector<ClientResult> results(size_t(opt.clients));
    std::vector<QThread *> threads;
    QElapsedTimer &wall = sh.wall;
    wall.start();
    std::vector<ClientResult> extra(size_t(users - opt.clients));
    for (size_t k = 0; k < extra.size(); ++k)
        extra[k].client = opt.clients + int(k);
    std::vector<StallResult> stalls(opt.stall ? kStallKinds : 0);
    std::vector<QThread *> stallThreads;
    const double stallAtS = opt.seconds / 3.0;
    for (int kind = 0; kind < int(stalls.size()); ++kind) {
        stallThreads.push_back(QThread::create([&, kind] {
            QThread::msleep(quint64(stallAtS * 1000));
            stallClient(sh, kind, stallFirst + kind, extra[size_t(stallFirst + kind - opt.clients)], stalls[size_t(kind)]);
        }));
        stallThreads.back()->start();
    }
    for (int i = 0; i < opt.clients; ++i) {
        threads.push_back(QThread::create([&sh, &results, i] {
            Client c(sh, i);
            results[size_t(i)] = c.run();
        }));
        threads.back()->start();
    }
    std::vector<int> killedRecords;
    if (opt.killClients) {
        QThread::sleep(unsigned(opt.seconds / 2));
        const QString self = QCoreApplication::applicationFilePath();
        const int afterRecord = killChild(self, quint16(sh.port.load()), sh.nsIds[0], QStringLiteral("record"), 0);
        const int midUpload = killChild(self, quint16(sh.port.load()), sh.nsIds[0], QStringLiteral("upload"), 0);
        printf("client processes killed: after the record call (record %d), with half of a 50 MB upload frame\n"
               "  sent (record %d)\n",
               afterRecord, midUpload);
        fflush(stdout);
        killedRecords = {afterRecord, midUpload};
    }
    if (opt.killServerAt > 0 && opt.killServerAt < opt.seconds) {
        const qint64 waitMs = qint64(opt.killServerAt) * 1000 - wall.elapsed();
        if (waitMs > 0)
            QThread::msleep(quint64(waitMs));
        const qint64 pid = server.pid();
        server.kill();
        {
            QMutexLocker l(&sh.logLock);
            sh.logPath = dir + QStringLiteral("/server2.log");
        }
        sh.port = server.start(opt.server, dbPath, dir + QStringLiteral("/server2.log"), tune);
        printf("server killed (SIGKILL, pid %lld) at %d s and started again on the same file: pid %lld, port %d\n",
               pid, opt.killServerAt, server.pid(), sh.port.load());
        fflush(stdout);
    }
    // Each client stops at the deadline; a call in flight ends within the call timeout.
    for (QThread *t : threads) {
        if (!t->wait(QDeadlineTimer(qint64(opt.seconds) * 1000 + 3 * kCallTimeoutMs)))
            qFatal("a client did not stop in time");
        delete t;
    }
    const double seconds = wall.nsecsElapsed() / 1e9;
    for (QThread *t : stallThreads) {
        if (!t->wait(QDeadlineTimer(300000)))
            qFatal("a stalled client did not end in time");
        delete t;
    }
    const qint64 serverPeakKb = server.peakKb();
    BigResult big;
    if (opt.bigUploads > 0)
        big = bigUploads(sh, server, extra, bigFirst);
    server.stop();

    // ---- the report -------------------------------------------------------------------------------
    long ops[OpCount] = {}, failed[OpCount] = {}, downloadMismatches = 0, countMismatches = 0, uncertain = 0,
         relogins = 0;
    int loggedIn = 0;
    std::map<QString, long> errors;
    std::vector<float> all, perOp[OpCount];
    QStringList notes;
    for (const ClientResult &r : results) {
        loggedIn += r.loggedIn;
        uncertain += long(r.uncertain.size());
        relogins += r.relogins;
        downloadMismatches += r.downloadMismatches;
        countMismatches += r.countMismatches;
        for (const QString &n : r.mismatchNotes)
            if (notes.size() < 10)
                notes << QStringLiteral("client %1: %2").arg(r.client).arg(n);
        for (int op = 0; op < OpCount; ++op) {
            ops[op] += r.ops[op];
            failed[op] += r.failed[op];
            perOp[op].insert(perOp[op].end(), r.latencyMs[op].begin(), r.latencyMs[op].end());
            all.insert(all.end(), r.latencyMs[op].begin(), r.latencyMs[op].end());
        }
        for (const auto &[text, n] : r.errors)
            errors[text] += n;
    }
    long total = 0, totalFailed = 0;
    for (int op = 0; op < OpCount; ++op) {
        total += ops[op];
        totalFailed += failed[op];
    }
    printf("\n%d clients (%d logged in) x %ld operations x %.1f s, %d cores\n", opt.clients, loggedIn, total, seconds,
           QThread::idealThreadCount());
    printf("%-12s %9s %8s %11s %11s\n", "operation", "count", "failed", "median ms", "p99 ms");
    for (int op = 0; op < OpCount; ++op)
        printf("%-12s %9ld %8ld %11.1f %11.1f\n", kOpNames[op], ops[op], failed[op], percentile(perOp[op], 0.5),
               percentile(perOp[op], 0.99));
    printf("%-12s %9ld %8ld %11.1f %11.1f\n", "all", total, totalFailed, percentile(all, 0.5), percentile(all, 0.99));
    printf("server peak RSS %.1f MiB\n", serverPeakKb / 1024.0);
    if (!stalls.empty()) {
        // Inside: operations begun while a stalled client was still open.
        double from = 1e18, to = 0;
        for (const StallResult &st : stalls) {
            from = std::min(from, st.startS);
            to = std::max(to, st.startS + (st.closedAfterS < 0 ? 1e9 : st.closedAfterS));
        }
        std::vector<float> in[OpCount], out[OpCount], allIn, allOut;
        for (const ClientResult &r : results)
            for (int op = 0; op < OpCount; ++op)
                for (size_t k = 0; k < r.latencyMs[op].size(); ++k) {
                    const bool inside = r.startS[op][k] >= from && r.startS[op][k] <= to;
                    (inside ? in[op] : out[op]).push_back(r.latencyMs[op][k]);
                    (inside ? allIn : allOut).push_back(r.latencyMs[op][k]);
                }
        printf("\nstalled clients, from %.1f s into the run:\n", from);
        for (const StallResult &st : stalls)
            printf("  %-30s bound %-30s closed after %s  (%s)\n", qPrintable(st.what), qPrintable(st.bound),
                   st.closedAfterS < 0 ? "NOT CLOSED" : qPrintable(QStringLiteral("%1 s").arg(st.closedAfterS, 0, 'f', 1)),
                   qPrintable(st.note));
        printf("latency while a stalled client was open (%.1f-%.1f s) and otherwise, ms:\n", from, std::min(to, seconds));
        printf("%-12s %9s %9s %9s %9s %9s %9s\n", "operation", "n with", "median", "p99", "n without", "median", "p99");
        for (int op = 0; op < OpCount; ++op)
            printf("%-12s %9zu %9.1f %9.1f %9zu %9.1f %9.1f\n", kOpNames[op], in[op].size(), percentile(in[op], 0.5),
                   percentile(in[op], 0.99), out[op].size(), percentile(out[op], 0.5), percentile(out[op], 0.99));
        printf("%-12s %9zu %9.1f %9.1f %9zu %9.1f %9.1f\n", "all", allIn.size(), percentile(allIn, 0.5),
               percentile(allIn, 0.99), allOut.size(), percentile(allOut, 0.5), percentile(allOut, 0.99));
    }
    if (opt.bigUploads > 0) {
        const double overMiB = (big.peakKb - big.baselineKb) / 1024.0;
        printf("\nlarge uploads at once after the load: %d x %.0f MB outside a bracket, %d stored in %.1f s\n",
               big.uploads, big.eachBytes / 1e6, big.done, big.seconds);
        printf("  server RSS before %.1f MiB, peak %.1f MiB: %.1f MiB over, in-flight budget %.1f MiB (%s)\n",
               big.baselineKb / 1024.0, big.peakKb / 1024.0, overMiB, sh.setting("requestBudgetBytes") / 1048576.0,
               overMiB <= sh.setting("requestBudgetBytes") / 1048576.0 ? "within" : "ABOVE");
        for (const QString &e : big.errors)
            printf("  error: %s\n", qPrintable(e));
    }
    printf("errors by text:%s\n", errors.empty() ? " none" : "");
    for (const auto &[text, n] : errors)
        printf("  %6ld  %s\n", n, qPrintable(text));
    printf("downloads differing from the upload: %ld; list or buffer counts off: %ld; commits cut off: %ld;"
           " logins again: %ld\n",
           downloadMismatches, countMismatches, uncertain, relogins);
    for (const QString &n : notes)
        printf("  %s\n", qPrintable(n));

    std::vector<ClientResult> everyone = results;
    everyone.insert(everyone.end(), extra.begin(), extra.end());
    CheckResult cr = checkDatabase(dbPath, everyone);
    long stallLeft = 0;
    if (opt.stall) {
        stallLeft = sqlite(dbPath, QStringLiteral("SELECT COUNT(*) FROM Files WHERE Comment = 'load:stall:tx'")).toLong();
        printf("the silent transaction's record left: %ld\n", stallLeft);
    }
    long killedLeft = 0;
    if (opt.killClients) {
        killedLeft = sqlite(dbPath, QStringLiteral("SELECT COUNT(*) FROM Files WHERE Comment LIKE 'load:killed:%'")).toLong();
        // Their ids are taken again by later records (rowids of rolled-back rows come back), so
        // the records are found by their comment; chunks without a record are counted below.
        printf("killed clients: %s; their records left: %ld\n",
               killedRecords[0] > 0 && killedRecords[1] > 0 ? "both had their record" : "A RECORD CALL FAILED",
               killedLeft);
        killedLeft += killedRecords[0] > 0 && killedRecords[1] > 0 ? 0 : 1;
    }
    long committed = 0;
    for (const ClientResult &r : everyone)
        committed += long(r.committed.size());
    printf("\ndatabase check: %ld records told committed\n", committed);
    printf("  lost %ld, half there %ld, live harness records without whole content %ld, chunks without record %ld,\n"
           "  harness records nobody was told about %ld, clients whose count differs %ld\n",
           cr.lost, cr.halfThere, cr.liveWithoutContent, cr.orphanChunks, cr.unconfirmed, cr.perClientMismatch);
    for (const QString &n : cr.notes)
        printf("  %s\n", qPrintable(n));
    bool stallsClosed = true;
    for (const StallResult &st : stalls)
        stallsClosed = stallsClosed && st.closedAfterS >= 0;
    const bool bigOk = opt.bigUploads == 0
                       || (big.done == big.uploads && big.peakKb - big.baselineKb <= sh.setting("requestBudgetBytes") / 1024);
    const bool clean = stallsClosed && stallLeft == 0 && bigOk && killedLeft == 0 && cr.lost == 0 && cr.halfThere == 0 && cr.liveWithoutContent == 0 && cr.orphanChunks == 0
                       && cr.perClientMismatch == 0 && downloadMismatches == 0 && countMismatches == 0
                       && loggedIn == opt.clients;
    printf("%s\n", clean ? "RESULT: clean" : "RESULT: FAULTS FOUND");
    return clean ? 0 : 1;
}
