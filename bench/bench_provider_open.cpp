// Opening a large provider end to end: server query, frames, client dataset.
//
//   bench_provider_open [rows=100000] [runs=5]
//
// The server runs in a child process (this program started again with --serve), so the
// client's memory is measured alone. Compared against the sqlite3 command-line tool
// dumping the same rows, and against the same rows written as CSV.

#include "base/TimeZone.h"
#include "Database.h"
#include "Passwords.h"
#include "ProviderFields.h"
#include "Registry.h"
#include "Server.h"
#include "ServerSettings.h"
#include "Store.h"

#include "dataset/TClientDataSet.h"
#include "remote/TSocketConnection.h"
#include "BenchCommon.h"
#include "BenchServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <random>

namespace {

using bench::median;
using bench::procCost;
using bench::ProcCost;
using bench::procStatusKb;

using FT = wire::FieldType;

// One column of the bench table. The list from columns() drives the SQL types in fill, the SELECT
// in selectSql and the field descriptions that both the provider and the in-process writer use, so
// a change to it changes all of them in step; size is 255 for strings and 0 otherwise.
struct Col
{
    QString name;
    FT type;
    int size;
};

// 40 columns shaped like a file list: ids, names, amounts, dates, flags.
QList<Col> columns()
{
    QList<Col> c;
    for (int i = 1; i <= 8; ++i)
        c.append({QStringLiteral("id_%1").arg(i), FT::Integer, 0});
    for (int i = 1; i <= 16; ++i)
        c.append({QStringLiteral("Name%1").arg(i), FT::String, 255});
    for (int i = 1; i <= 4; ++i)
        c.append({QStringLiteral("Summ%1").arg(i), FT::Decimal, 0});
    for (int i = 1; i <= 6; ++i)
        c.append({QStringLiteral("Date%1").arg(i), FT::DateTime, 0});
    for (int i = 1; i <= 2; ++i)
        c.append({QStringLiteral("Flag%1").arg(i), FT::Boolean, 0});
    for (int i = 1; i <= 2; ++i)
        c.append({QStringLiteral("Rate%1").arg(i), FT::Float, 0});
    for (int i = 1; i <= 2; ++i)
        c.append({QStringLiteral("Note%1").arg(i), FT::Memo, 0});
    return c;
}

// Names the columns in the order columns() gives them, so the field list handed to streamQuery
// lines up with the result columns. It orders by id_1, which fill sets to 1..rows, so rows come
// back in insertion order on every read.
QString selectSql()
{
    QStringList names;
    for (const Col &c : columns())
        names << c.name;
    return QStringLiteral("SELECT %1 FROM BenchRows ORDER BY id_1").arg(names.join(u", "));
}

const char *const kWords[] = {"Альфа", "Строй", "Торг", "Сервис", "Логистика", "Север", "Юг",
                              "Инвест", "Проект", "Снаб", "Технологии", "Групп", "Ресурс",
                              "Трейд", "Консалт", "Системы"};

// Creates BenchRows and inserts `rows` rows with one prepared statement inside a single
// transaction. The values come from an mt19937 with the fixed seed 42, so every run of the bench
// builds the same archive.
void fill(QSqlDatabase &db, int rows)
{
    const QList<Col> cols = columns();
    QStringList defs, names, marks;
    for (const Col &c : cols) {
        const QString &n = c.name;
        // DateTime values are stored as wall-clock text from wire::wallText, so they share TEXT
        // with String and Memo. Float maps to REAL, and Integer, Decimal and Boolean map to
        // INTEGER.
        const bool text = c.type == FT::String || c.type == FT::Memo || c.type == FT::DateTime;
        defs << n + (text ? QStringLiteral(" TEXT") : c.type == FT::Float ? QStringLiteral(" REAL")
                                                                          : QStringLiteral(" INTEGER"));
        names << n;
        marks << QStringLiteral("?");
    }
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("CREATE TABLE BenchRows (%1)").arg(defs.join(u", "))))
        qFatal("create: %s", qPrintable(q.lastError().text()));
    // All inserts go into one transaction; without it SQLite would commit each insert on its own
    // and the fill would take far longer for 100000 rows.
    db.transaction();
    if (!q.prepare(QStringLiteral("INSERT INTO BenchRows (%1) VALUES (%2)").arg(names.join(u", "), marks.join(u", "))))
        qFatal("prepare: %s", qPrintable(q.lastError().text()));
    std::mt19937 rng(42);
    auto word = [&] { return QString::fromUtf8(kWords[rng() % std::size(kWords)]); };
    for (int r = 0; r < rows; ++r) {
        int k = 0;
        for (const Col &c : cols) {
            QVariant v;
            switch (c.type) {
            case FT::Integer:
                // k counts the columns of the row, and k == 0 is id_1. That column gets r + 1,
                // which is unique and ascending and is the column selectSql orders by. Every other
                // Integer is a random value below 100000.
                v = k == 0 ? r + 1 : int(rng() % 100000);
                break;
            case FT::String:
                v = QStringLiteral("ООО «%1%2» № %3").arg(word(), word()).arg(rng() % 1000);
                break;
            case FT::Memo:
                // About one Memo in three is Null, so the answer also carries Null values and not
                // only text.
                v = (rng() % 3 == 0) ? QVariant() : QVariant(word() + u' ' + word() + u' ' + word());
                break;
            case FT::Decimal:
                v = qint64(rng() % 100000000);
                break;
            case FT::DateTime:
                // Dates fall within 700 days after 2024-01-01, with a random hour and minute.
                v = wire::wallText(wire::wallMsecs(QDate(2024, 1, 1).addDays(rng() % 700),
                                                   QTime(rng() % 24, rng() % 60)));
                break;
            case FT::Boolean:
                v = int(rng() % 2);
                break;
            case FT::Float:
                v = double(rng() % 10000) / 7.0;
                break;
            default:
                break;
            }
            // Values are bound by position, in the same order as the "?" marks built from the same
            // column list.
            q.bindValue(k++, v);
        }
        if (!q.exec())
            qFatal("insert: %s", qPrintable(q.lastError().text()));
    }
    db.commit();
}

// Runs in the child process. It hands bench::serve a callback that registers the provider
// dsBenchRows, which ignores its parameters and streams selectSql's rows with the bench fields
// into the provider's output.
int serve(const QString &dbPath, const QString &portFile)
{
    QList<wire::FieldDesc> fields;
    for (const Col &c : columns())
        fields.append({c.name, c.type, c.size});
    return bench::serve(dbPath, portFile, {}, [fields](srv::Registry &reg) {
        reg.addProvider(srv::ProviderSpec{QStringLiteral("dsBenchRows"), false, {},
                                          [fields](srv::CallContext &ctx, const srv::Params &, srv::ProviderOutput &out) {
                                              srv::streamQuery(ctx.db, selectSql(), {}, fields, out.begin(fields));
                                          }});
    });
}

} // namespace

int main(int argc, char **argv)
{
    base::nameLocalTimeZone(); // as the client does
    wire::keepLargeBuffers();  // as the client and the server do at start
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("doriplan.server.info=false"));
    const QStringList args = app.arguments();
    // This is the child's form of the command line: the program, --serve, the database path and
    // the port file. Any other form runs the bench itself.
    if (args.size() == 4 && args[1] == u"--serve")
        return serve(args[2], args[3]);

    const int rows = args.size() > 1 ? args[1].toInt() : 100000;
    const int runs = args.size() > 2 ? args[2].toInt() : 5;
    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (sqlite3.isEmpty())
        qFatal("the sqlite3 command-line tool is needed (apt-get install sqlite3)");

    QTemporaryDir dir;
    const QString dbPath = dir.filePath(QStringLiteral("bench.db"));
    // A random password for the "bench" user created below; the client later logs in with it
    // through logInAsBench.
    const QString password = QString::fromLatin1(srv::randomToken(12).toHex());
    {
        srv::initCrypto();
        srv::DbOptions o;
        o.create = true;
        QSqlDatabase db = srv::openDatabase(dbPath, QStringLiteral("bench-fill"), o);
        srv::schema::migrate(db);
        srv::createUser(db, QStringLiteral("bench"), QStringLiteral("Bench"), true, srv::hashPassword(password), {});
        fill(db, rows);
        srv::closeDatabase(db);
    }

    // The server's share: the query and the encoding of the answer, in this process, in
    // frames of the size the server sends (handed to nothing) rather than one grown buffer.
    std::vector<double> serverTimes;
    // Holds the size of the last run's answer. Every run encodes the same rows, so each run gives
    // the same figure.
    qint64 frameBytes = 0;
    {
        QList<wire::FieldDesc> fields;
        for (const Col &c : columns())
            fields.append({c.name, c.type, c.size});
        QSqlDatabase db = srv::openDatabase(dbPath, QStringLiteral("bench-read"));
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            qint64 bytes = 0;
            // Each frame body is only counted and then dropped. finish() returns the bytes still
            // held by the writer, and their size is added so the total covers the whole answer.
            wire::RowsWriter w(1, fields, [&bytes](const QByteArray &body) { bytes += body.size(); });
            srv::streamQuery(db, selectSql(), {}, fields, w);
            frameBytes = bytes + w.finish().size();
            serverTimes.push_back(t.nsecsElapsed() / 1e6);
        }
        srv::closeDatabase(db);
    }

    // sqlite3 dumping the same rows (timed in turns with the opens below), and their size as CSV.
    std::vector<double> cliTimes;
    // RUSAGE_CHILDREN counts only children that have ended and been waited for. The running server
    // child is therefore left out, and only the sqlite3 processes that finish between the two
    // readings count. The time is in milliseconds: seconds × 1e3 plus microseconds / 1e3.
    auto childrenCost = [] {
        struct rusage u;
        getrusage(RUSAGE_CHILDREN, &u);
        return ProcCost{(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3,
                        qint64(u.ru_minflt)};
    };
    auto dump = [&] {
        QProcess p;
        // Output goes to the null device, so the timing covers sqlite3 reading and formatting the
        // rows, not writing them to a file.
        p.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        p.start(sqlite3, {QStringLiteral("-batch"), dbPath, selectSql()});
        p.waitForFinished(-1);
        cliTimes.push_back(t.nsecsElapsed() / 1e6);
    };
    const QString csvPath = dir.filePath(QStringLiteral("rows.csv"));
    {
        // A single CSV export, made before cliBefore is read, so it adds nothing to the per-dump
        // CPU and fault figures; it is only there for its size.
        QProcess p;
        p.setStandardOutputFile(csvPath);
        p.start(sqlite3, {QStringLiteral("-batch"), QStringLiteral("-csv"), dbPath, selectSql()});
        p.waitForFinished(-1);
    }
    const qint64 csvBytes = QFileInfo(csvPath).size();

    const QString portFile = dir.filePath(QStringLiteral("port"));
    QProcess server;
    const quint16 port = bench::startServerChild(server, dbPath, portFile);

    TSocketConnection conn;
    bench::logInAsBench(conn, port, password);

    // The in-process server's buffers above are not the client's: hand them back and start
    // the high-water mark afresh, so that the figures below are the client's alone.
    malloc_trim(0);
    {
        // Writing "5" to clear_refs resets the process's peak RSS (VmHWM) on Linux. If the file
        // cannot be opened, the reset is skipped and the peaks below still include the in-process
        // server pass.
        QFile f(QStringLiteral("/proc/self/clear_refs"));
        if (f.open(QIODevice::WriteOnly))
            f.write("5");
    }
    // The RSS after the trim is the base that the held and peak figures are measured against.
    const qint64 baselineKb = procStatusKb("VmRSS:");
    const double heapBefore = bench::heapInUse();
    TClientDataSet ds;
    ds.SetRemoteServer(&conn);
    ds.SetProviderName(QStringLiteral("dsBenchRows"));
    std::vector<double> openTimes, cpuTimes;
    // The server child's CPU and page faults are read before and after the loop, so their
    // difference divided by runs gives the cost per open.
    const ProcCost serverBefore = procCost(server.processId());
    qint64 peakFirstKb = 0, holdFirstKb = 0;
    auto cpuMs = [] {
        struct rusage u;
        getrusage(RUSAGE_SELF, &u);
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    };
    // Each open beside a dump, which goes first in every other turn: this machine's pace
    // drifts within a minute, and two blocks timed one after the other compared that drift.
    const ProcCost cliBefore = childrenCost();
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0)
            dump();
        // On the first turn the dataset is not open yet, so Close finds nothing to drop.
        ds.Close(); // a re-read: the old rows go first, as when a window refreshes its list
        const double cpu = cpuMs();
        QElapsedTimer t;
        t.start();
        ds.Open();
        openTimes.push_back(t.nsecsElapsed() / 1e6);
        cpuTimes.push_back(cpuMs() - cpu);
        // The first open is recorded apart from the rest, so memory after one read can be set
        // against memory after `runs` re-reads.
        if (i == 0) {
            peakFirstKb = procStatusKb("VmHWM:");
            holdFirstKb = procStatusKb("VmRSS:");
        }
        if (i % 2 == 1)
            dump();
    }
    const ProcCost cliAfter = childrenCost();
    const ProcCost serverAfter = procCost(server.processId());
    const qint64 peakKb = procStatusKb("VmHWM:");
    const qint64 holdKb = procStatusKb("VmRSS:");
    const double heapHeld = bench::heapInUse() - heapBefore;
    // Only the last open's row count is checked. A different count ends the program before any
    // figures are printed.
    if (ds.RecordCount() != rows)
        qFatal("expected %d rows, got %d", rows, ds.RecordCount());

    // The server is killed only after its costs have been read, so its exit is not part of them.
    server.kill();
    server.waitForFinished();

    // Each turn adds exactly one dump and one open, so both lists hold `runs` times and the ratio
    // compares medians over the same turns.
    const double ours = median(openTimes), cli = median(cliTimes);
    printf("rows %d x %d columns, median of %d runs, %d cores\n", rows, int(columns().size()), runs,
           QThread::idealThreadCount());
    printf("%-44s %10.1f ms\n", "sqlite3 CLI dump to /dev/null", cli);
    // CPU and faults are given as a mean per dump, since the children's totals cover all `runs`
    // dumps together.
    printf("%-44s %10.1f ms\n", "  sqlite3 CLI CPU per dump (mean)", (cliAfter.cpuMs - cliBefore.cpuMs) / runs);
    printf("%-44s %10lld\n", "  sqlite3 CLI page faults per dump", (cliAfter.faults - cliBefore.faults) / runs);
    printf("%-44s %10.1f ms\n", "provider open (server+frames+dataset)", ours);
    printf("%-44s %10.2f x   (target <= 1)\n", "ratio", ours / cli);
    printf("%-44s", "  open / dump, turn by turn");
    // Pairs the open and the dump from the same turn, so the ratio shows how the machine's pace
    // drifts from one turn to the next.
    for (int i = 0; i < runs; ++i)
        printf(" %.2f", openTimes[size_t(i)] / cliTimes[size_t(i)]);
    printf(" x\n");
    printf("%-44s %10.1f ms\n", "  server alone, frames in-process", median(serverTimes));
    printf("%-44s %10.1f ms\n", "  server child CPU per open (mean)", (serverAfter.cpuMs - serverBefore.cpuMs) / runs);
    printf("%-44s %10lld\n", "  server child page faults per open", (serverAfter.faults - serverBefore.faults) / runs);
    printf("%-44s %10.1f MiB\n", "  answer size on the wire", frameBytes / 1048576.0);
    printf("%-44s %10.1f MiB\n", "same rows as CSV", csvBytes / 1048576.0);
    printf("%-44s %10.1f MiB\n", "client RSS before opening", baselineKb / 1024.0);
    printf("%-44s %10.1f ms\n", "  client CPU per open (decoding, columns)", median(cpuTimes));
    // Passes the baseline, the held and peak RSS after the first open and after the last, the heap
    // growth and the CSV size to printHeldMemory.
    bench::printHeldMemory({baselineKb, holdFirstKb, peakFirstKb, holdKb, peakKb, heapHeld, csvBytes}, "   (target <= 1.5)");
    return 0;
}
