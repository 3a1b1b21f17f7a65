// The load harness: the real doriplan-server as a child process on a fresh demo archive, and
// many clients at once, each a user of its own with its own TSocketConnection, running a mix
// of provider reads, card saves, drop saves, downloads and buffer calls for a bounded time.
// Afterwards the database file is read directly and everything the clients were told was
// committed is checked against it. Run by hand (docs/reliability.md), never by ctest.
//
//   load_harness [--clients N=50] [--seconds S=120] [--files N=300] [--max-kb K=600]
//                [--kill-server-at S] [--server PATH] [--keep DIR]
//
// --kill-clients: halfway through the load, two client processes of their own (this program
// again, in its --child mode) are killed (SIGKILL): one after its record call and before its
// commit, one while its 50 MB upload is on its way. Neither record may be there afterwards.
// --kill-server-at S: the server is killed (SIGKILL) S seconds into the load and started again
// on the same file; the clients log in again and go on, and the check covers both servers.
//
// Exit code 0 only when no record is lost or half there and no download differed.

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
    QString server;
    QString keepDir;
};

// Logins at once: the server checks at most four passwords at a time and holds at most 32
// connections of one address before their login (maxAnonymousPerAddress).
constexpr int kLoginsAtOnce = 8;
constexpr int kCallTimeoutMs = 60000;
const char kPassword[] = "load-harness-pass";

enum Op { Read, CardSave, DropSave, Download, Buffer, OpCount };
const char *const kOpNames[OpCount] = {"read", "card save", "drop save", "download", "buffer"};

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
};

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
            const Op op = r < 35 ? Read : r < 55 ? CardSave : r < 70 ? DropSave : r < 88 ? Download : Buffer;
            QElapsedTimer t;
            t.start();
            bool ok = true;
            try {
                switch (op) {
                case Read: read(); break;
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
            if (ok)
                m_r.latencyMs[op].push_back(float(t.nsecsElapsed() / 1e6));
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

    static QList<QPair<QString, QVariant>> fileListParams(int ns, int user)
    {
        QList<QPair<QString, QVariant>> p;
        for (const char *name : {"@RETURN_VALUE", "@ID_NS", "@id_User", "@FileInfo", "@DocSumm", "@id_Crn",
                                 "@OnlyNAN", "@DateFrom", "@DateTo", "@Comment", "@CAIDList", "@ExtSQL"})
            p.append({QString::fromLatin1(name), QVariant()});
        p[1].second = ns;
        p[2].second = user;
        return p;
    }

    static void setParam(QList<QPair<QString, QVariant>> &p, const QString &name, const QVariant &v)
    {
        for (auto &e : p)
            if (e.first == name)
                e.second = v;
    }

    void read()
    {
        const int user = m_sh.userIds[size_t(m_r.client)];
        switch (splitmix(m_seed) % 5) {
        case 0: {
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
        case 1: {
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
        case 2: {
            if (m_r.committed.empty())
                return read();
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
        case 3: {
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
            for (int i = 0; i < 59; ++i)
                args << QVariant();
            args[0] = -1;
            args[6] = m_ns;
            args[20] = true;
            args[24] = comment;
            args[25] = 0;
            args[26] = name;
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

    quint16 start(const QString &binary, const QString &db, const QString &logPath)
    {
        QFile::remove(logPath);
        // The log goes to a file: a pipe nobody drains would stop the server when it fills.
        m_p.setProcessChannelMode(QProcess::MergedChannels);
        m_p.setStandardOutputFile(logPath, QIODevice::Append);
        m_p.start(binary, {QStringLiteral("serve"), QStringLiteral("--db"), db, QStringLiteral("--listen"),
                           QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0")});
        const QRegularExpression listening(QStringLiteral("listening on [0-9.]+:(\\d+)"));
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && m_p.state() != QProcess::NotRunning) {
            m_p.waitForFinished(100);
            QFile f(logPath);
            if (f.open(QIODevice::ReadOnly)) {
                const QRegularExpressionMatch m = listening.match(QString::fromUtf8(f.readAll()));
                if (m.hasMatch())
                    return quint16(m.captured(1).toUInt());
            }
        }
        qFatal("doriplan-server did not start (log: %s)", qPrintable(logPath));
    }

    qint64 pid() const { return m_p.processId(); }

    void kill()
    {
        m_p.kill();
        m_p.waitForFinished(10000);
    }

    // Peak resident memory of the server so far, KiB.
    qint64 peakKb() const
    {
        QFile f(QStringLiteral("/proc/%1/status").arg(pid()));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong();
        return -1;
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
    QProcess m_p;
};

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

// The child to be killed: logs in, opens a bracket, creates a record and says its id on stdout;
// with "upload" it then sends a large content. Either way it waits to be killed.
int childMain(const QStringList &a)
{
    const quint16 port = quint16(a.value(2).toUInt());
    const QString loginName = a.value(3), stage = a.value(5);
    const int ns = a.value(4).toInt();
    TSocketConnection conn;
    conn.SetHost(QStringLiteral("127.0.0.1"));
    conn.SetPort(port);
    try {
        QVariantList login{loginName, QString::fromLatin1(kPassword)};
        if (conn.Call(QStringLiteral("DoLogin"), login).toInt() != 1)
            return 2;
        QVariantList args;
        for (int i = 0; i < 59; ++i)
            args << QVariant();
        args[0] = -1;
        args[6] = ns;
        args[20] = true;
        args[24] = QStringLiteral("load:killed:") + stage;
        args[25] = 0;
        args[26] = QStringLiteral("killed.bin");
        const QByteArray big = stage == u"upload" ? QByteArray(50 * 1000 * 1000, 'k') : QByteArray();
        ServerBeginTrans(conn);
        const int id = conn.Call(QStringLiteral("VX_File_UnEdit_v2"), args).toInt();
        QVariantList openArgs{id, QStringLiteral("killed.bin")};
        conn.Call(QStringLiteral("FileUpl_OpenFile"), openArgs);
        printf("RECORD %d\n", id);
        fflush(stdout);
        if (stage == u"upload") {
            QVariantList data{big};
            conn.Call(QStringLiteral("FileUpl_SetFileData"), data);
        }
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
    return line.startsWith("RECORD ") ? line.mid(7).toInt() : 0;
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
        else if (a == u"--server")
            opt.server = args.value(++i);
        else if (a == u"--keep")
            opt.keepDir = args.value(++i);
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
    runTool(opt.server, {QStringLiteral("seed-demo"), QStringLiteral("--db"), dbPath, QStringLiteral("--files"),
                         QString::number(opt.files)});
    for (const QString &s : sqlite(dbPath, QStringLiteral("SELECT id_NS FROM NS WHERE deleted = 0 ORDER BY id_NS"))
                                .split(u'\n', Qt::SkipEmptyParts))
        sh.nsIds.push_back(s.toInt());
    if (sh.nsIds.empty())
        qFatal("the demo archive has no business");
    QStringList nsList;
    for (int ns : sh.nsIds)
        nsList << QString::number(ns);
    // A few adduser processes at once: each hashes its password (Argon2id).
    for (int first = 0; first < opt.clients; first += 4) {
        std::vector<std::unique_ptr<QProcess>> batch;
        for (int i = first; i < std::min(opt.clients, first + 4); ++i) {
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
    sh.userIds.resize(size_t(opt.clients));
    for (int i = 0; i < opt.clients; ++i)
        sh.userIds[size_t(i)] =
            sqlite(dbPath, QStringLiteral("SELECT id_User FROM Users WHERE LoginKey = '%1'").arg(Client::login(i))).toInt();
    printf("archive: %d demo files, %zu businesses, %d users added, %.1f s\n", opt.files, sh.nsIds.size(),
           opt.clients, prep.nsecsElapsed() / 1e9);

    ServerChild server;
    sh.port = server.start(opt.server, dbPath, dir + QStringLiteral("/server.log"));
    printf("server: pid %lld, 127.0.0.1:%d, serve's defaults (serve has no options for the per-address\n"
           "  cap or the login delays): maxAnonymousPerAddress 32, loginDelayMs 500 (failures only),\n"
           "  busyTimeoutMs 10000, idleTransactionMs 5000; the harness logs in %d clients at a time\n",
           server.pid(), sh.port.load(), kLoginsAtOnce);
    fflush(stdout);

    sh.end = QDeadlineTimer(qint64(opt.seconds) * 1000);
    std::vector<ClientResult> results(size_t(opt.clients));
    std::vector<QThread *> threads;
    QElapsedTimer wall;
    wall.start();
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
        const int midUpload = killChild(self, quint16(sh.port.load()), sh.nsIds[0], QStringLiteral("upload"), 15);
        printf("client processes killed: after the record call (record %d), during a 50 MB upload (record %d)\n",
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
        sh.port = server.start(opt.server, dbPath, dir + QStringLiteral("/server2.log"));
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
    const qint64 serverPeakKb = server.peakKb();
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
    printf("errors by text:%s\n", errors.empty() ? " none" : "");
    for (const auto &[text, n] : errors)
        printf("  %6ld  %s\n", n, qPrintable(text));
    printf("downloads differing from the upload: %ld; list or buffer counts off: %ld; commits cut off: %ld;"
           " logins again: %ld\n",
           downloadMismatches, countMismatches, uncertain, relogins);
    for (const QString &n : notes)
        printf("  %s\n", qPrintable(n));

    CheckResult cr = checkDatabase(dbPath, results);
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
    for (const ClientResult &r : results)
        committed += long(r.committed.size());
    printf("\ndatabase check: %ld records told committed\n", committed);
    printf("  lost %ld, half there %ld, live harness records without whole content %ld, chunks without record %ld,\n"
           "  harness records nobody was told about %ld, clients whose count differs %ld\n",
           cr.lost, cr.halfThere, cr.liveWithoutContent, cr.orphanChunks, cr.unconfirmed, cr.perClientMismatch);
    for (const QString &n : cr.notes)
        printf("  %s\n", qPrintable(n));
    const bool clean = killedLeft == 0 && cr.lost == 0 && cr.halfThere == 0 && cr.liveWithoutContent == 0 && cr.orphanChunks == 0
                       && cr.perClientMismatch == 0 && downloadMismatches == 0 && countMismatches == 0
                       && loggedIn == opt.clients;
    printf("%s\n", clean ? "RESULT: clean" : "RESULT: FAULTS FOUND");
    return clean ? 0 : 1;
}
