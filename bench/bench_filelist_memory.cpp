// Client memory holding the real file list: a demo archive built by seed-demo, its largest
// business's dsFileList read into a client dataset declared as the file list frame declares it.
//
//   bench_filelist_memory [files=300000] [counterparties=2000] [opens=5]
//
// The demo spreads files over three businesses and a list shows one, so 300,000 files give a
// list of about 100,000 rows. The archive is built and served by child processes (this
// program started again), so the client's memory is measured alone. The yardstick is the same
// rows written as CSV by the sqlite3 command-line tool.

#include "base/TimeZone.h"
#include "Database.h"
#include "Passwords.h"
#include "ProviderFields.h"
#include "Schema.h"
#include "Seed.h"
#include "Store.h"

#include "core/FileListQuery.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "remote/TSocketConnection.h"
#include "BenchCommon.h"
#include "BenchServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The child that builds the archive: a bench user who reaches the largest business alone.
int seed(const QString &dbPath, int files, int counterparties, const QString &password, const QString &outFile)
{
    srv::initCrypto();
    srv::DbOptions o;
    o.create = true;
    QSqlDatabase db = srv::openDatabase(dbPath, QStringLiteral("bench-seed"), o);
    srv::schema::migrate(db);
    srv::SeedOptions options;
    options.files = files;
    options.counterparties = counterparties;
    srv::seedDemo(db, options);
    QSqlQuery q(db);
    q.exec(QStringLiteral("SELECT id_NS FROM Files WHERE Deleted = 0 GROUP BY id_NS ORDER BY count(*) DESC, id_NS LIMIT 1"));
    q.next();
    const int ns = q.value(0).toInt();
    q.finish();
    const int user = srv::createUser(db, QStringLiteral("bench"), QStringLiteral("Bench"), false,
                                     srv::hashPassword(password), {ns});
    srv::closeDatabase(db);
    QFile f(outFile);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray::number(ns) + ' ' + QByteArray::number(user));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    base::nameLocalTimeZone(); // as the client does
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("doriplan.server.info=false"));
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == u"--serve")
        return bench::serve(args[2], args[3]);
    if (args.size() == 7 && args[1] == u"--seed")
        return seed(args[2], args[3].toInt(), args[4].toInt(), args[5], args[6]);

    const int files = args.size() > 1 ? args[1].toInt() : 300000;
    const int counterparties = args.size() > 2 ? args[2].toInt() : 2000;
    const int opens = std::max(1, args.size() > 3 ? args[3].toInt() : 5);
    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (sqlite3.isEmpty())
        qFatal("the sqlite3 command-line tool is needed (apt-get install sqlite3)");

    QTemporaryDir dir;
    const QString dbPath = dir.filePath(QStringLiteral("archive.db"));
    const QString password = QString::fromLatin1(srv::randomToken(12).toHex());
    const QString idsFile = dir.filePath(QStringLiteral("ids"));
    QElapsedTimer seedTimer;
    seedTimer.start();
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--seed"), dbPath, QString::number(files), QString::number(counterparties), password, idsFile});
        if (!p.waitForFinished(-1) || p.exitCode() != 0)
            qFatal("seed-demo failed");
    }
    QFile idf(idsFile);
    if (!idf.open(QIODevice::ReadOnly))
        qFatal("seed-demo failed");
    const QList<QByteArray> ids = idf.readAll().split(' ');
    const int ns = ids.value(0).toInt(), userId = ids.value(1).toInt();
    const double seedS = seedTimer.elapsed() / 1000.0;

    // The rows the provider answers with, written as CSV by the sqlite3 tool.
    const srv::ProviderDef *def = srv::providerDef(u"dsFileList");
    QString sql = def->selectSql() + QStringLiteral("\nWHERE f.id_NS = %1 AND f.Deleted = 0"
                                                    "\nORDER BY f.DateCreate DESC, f.id_File DESC").arg(ns);
    sql.replace(QStringLiteral(":id_User"), QString::number(userId));
    const QString csvPath = dir.filePath(QStringLiteral("rows.csv"));
    {
        QProcess p;
        p.setStandardOutputFile(csvPath);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(sqlite3, {QStringLiteral("-batch"), QStringLiteral("-csv"), dbPath, sql});
        p.waitForFinished(-1);
        if (p.exitCode() != 0)
            qFatal("sqlite3 failed");
    }
    const qint64 csvBytes = QFileInfo(csvPath).size();
    qint64 csvRows = 0;
    {
        QFile f(csvPath);
        f.open(QIODevice::ReadOnly);
        const QByteArray all = f.readAll();
        csvRows = all.count('\n'); // texts of the demo hold no line breaks
    }

    QProcess server;
    const quint16 port = bench::startServerChild(server, dbPath, dir.filePath(QStringLiteral("port")));
    TSocketConnection conn;
    bench::logInAsBench(conn, port, password);

    // As the file list frame declares and refreshes it.
    TClientDataSet ds;
    ds.SetRemoteServer(&conn);
    DeclareFileList(&ds);
    TParams &params = ds.Params();
    params.ParamByName(QStringLiteral("@id_NS"))->SetValue(ns);
    params.ParamByName(QStringLiteral("@ID_User"))->SetValue(userId);
    params.ParamByName(QStringLiteral("@OnlyNAN"))->SetValue(false);
    params.ParamByName(QStringLiteral("@CAIDList"))->SetValue(QVariant());
    params.ParamByName(QStringLiteral("@ExtSQL"))->SetValue(QVariant());

    const qint64 baselineKb = bench::procStatusKb("VmRSS:");
    const double heapBefore = bench::heapInUse();
    std::vector<double> openTimes;
    qint64 peakFirstKb = 0, holdFirstKb = 0;
    for (int i = 0; i < opens; ++i) {
        ds.Close(); // a refresh: the old rows go first
        QElapsedTimer t;
        t.start();
        ds.Open();
        openTimes.push_back(t.nsecsElapsed() / 1e6);
        if (i == 0) {
            peakFirstKb = bench::procStatusKb("VmHWM:");
            holdFirstKb = bench::procStatusKb("VmRSS:");
        }
    }
    const double openMs = bench::median(openTimes);
    const qint64 peakKb = bench::procStatusKb("VmHWM:");
    const qint64 holdKb = bench::procStatusKb("VmRSS:");
    const double heapHeld = bench::heapInUse() - heapBefore;
    if (ds.RecordCount() != csvRows)
        qFatal("expected %lld rows, got %d", csvRows, ds.RecordCount());
    server.kill();
    server.waitForFinished();

    printf("demo archive of %d files (%d counterparties) built in %.1f s\n", files, counterparties, seedS);
    printf("%-44s %10d x %d fields\n", "file list of the largest business", ds.RecordCount(), ds.FieldCount());
    printf("%-44s %10.1f ms\n", "open (server+frames+dataset), median", openMs);
    printf("%-44s %10.1f MiB\n", "same rows as CSV", csvBytes / 1048576.0);
    printf("%-44s %10.1f MiB\n", "client RSS before opening", baselineKb / 1024.0);
    bench::printHeldMemory({baselineKb, holdFirstKb, peakFirstKb, holdKb, peakKb, heapHeld, csvBytes}, "");
    return 0;
}
