// The file list with a period on a large archive: one counterparty's files over one year set
// against the same counterparty over all years and the business's list, with and without the
// year. Each read goes through the client's connection (the request, the server's query, the
// frames on loopback TCP, the rows decoded), not through the window's datasets:
//   Y   the file list of the business,
//   P   the same for one year (2025: "@DateFrom" 2025-01-01, "@DateTo" 2026-01-01),
//   C   one counterparty's files ("@CAIDList" its id; the median counterparty by live files),
//   CP  the same for one year,
//   CPM the same with "Мегапоиск" ("@Comment" "а") too.
//
//   bench_period [files=100000] [counterparties=2000] [runs=7] [tuning|-] [archive]
//
// tuning: the server's settings as `serve --tune` takes them (e.g. dbMmapMiB=0,dbCacheMiB=2),
// "-" for none. archive: a file seeded by `doriplan-server seed-demo` to read instead of
// seeding one (files and counterparties are then ignored; a bench user is added to it).

#include "Database.h"
#include "Passwords.h"
#include "Registry.h"
#include "Schema.h"
#include "Seed.h"
#include "Server.h"
#include "ServerSettings.h"
#include "Store.h"

#include "BenchCommon.h"

#include "remote/TSocketConnection.h"
#include "remote/Wire.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using bench::median;

qint64 scalar(QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    QSqlQuery q(db);
    q.prepare(sql);
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec() || !q.next())
        qFatal("check: %s", qPrintable(q.lastError().text()));
    return q.value(0).toLongLong();
}

struct Read
{
    const char *label;
    QList<QPair<QString, QVariant>> params;
    std::vector<double> total, serverMs;
    int rows = -1;
};

} // namespace

int main(int argc, char **argv)
{
    wire::keepLargeBuffers();
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("doriplan.server.info=false"));
    const QStringList args = app.arguments();
    srv::SeedOptions options;
    options.files = args.size() > 1 ? args[1].toInt() : 100000;
    options.counterparties = args.size() > 2 ? args[2].toInt() : 2000;
    const int runs = qMax(1, args.size() > 3 ? args[3].toInt() : 7);
    const QString tuning = args.size() > 4 && args[4] != QLatin1String("-") ? args[4] : QString();
    const QString archive = args.size() > 5 ? args[5] : QString();

    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("no temporary folder");
    const QString dbPath = archive.isEmpty() ? dir.filePath(QStringLiteral("archive.db")) : archive;
    const QString login = QStringLiteral("bench-%1").arg(QString::fromLatin1(srv::randomToken(4).toHex()));
    const QString password = QString::fromLatin1(srv::randomToken(12).toHex());

    srv::initCrypto();
    srv::DbOptions o;
    o.create = archive.isEmpty();
    QSqlDatabase db = srv::openDatabase(dbPath, QStringLiteral("bench-check"), o);
    double seedS = 0;
    if (archive.isEmpty()) {
        srv::schema::migrate(db);
        QElapsedTimer seedTimer;
        seedTimer.start();
        srv::seedDemo(db, options);
        seedS = seedTimer.elapsed() / 1000.0;
    }
    const int ns = int(scalar(db, QStringLiteral("SELECT id_NS FROM Files WHERE Deleted = 0 GROUP BY id_NS "
                                                 "ORDER BY count(*) DESC, id_NS LIMIT 1"), {}));
    srv::createUser(db, login, QStringLiteral("Bench"), false, srv::hashPassword(password), {ns});
    const qint64 nsFiles = scalar(db, QStringLiteral("SELECT count(*) FROM Files WHERE id_NS = ? AND Deleted = 0"), {ns});
    // The median counterparty of the business by live files, counted in one pass.
    int caId = 0;
    {
        QSqlQuery q(db);
        q.prepare(QStringLiteral(
            "SELECT o.id_Obj, count(DISTINCT x.id_File) AS n FROM Obj o LEFT JOIN (\n"
            "  SELECT id_File, id_Seller AS c FROM Files WHERE id_NS = :ns AND Deleted = 0\n"
            "  UNION ALL SELECT id_File, id_Bayer FROM Files WHERE id_NS = :ns AND Deleted = 0) x ON x.c = o.id_Obj\n"
            "WHERE o.ExtID = 300 AND o.id_NS = :ns GROUP BY o.id_Obj ORDER BY n, o.id_Obj"));
        q.bindValue(QStringLiteral(":ns"), ns);
        if (!q.exec())
            qFatal("counterparties: %s", qPrintable(q.lastError().text()));
        QList<int> all;
        while (q.next())
            all << q.value(0).toInt();
        if (all.isEmpty())
            qFatal("the business has no counterparties");
        caId = all.at(all.size() / 2);
    }
    const qint64 dbBytes = QFileInfo(dbPath).size();
    srv::closeDatabase(db);

    std::atomic<qint64> serverNs{0};
    srv::Registry reg = srv::buildRegistry();
    {
        auto *entry = const_cast<srv::ProviderSpec *>(reg.provider(u"dsFileList"));
        const srv::ProviderFn inner = entry->fn;
        entry->fn = [inner, &serverNs](srv::CallContext &ctx, const srv::Params &params, srv::ProviderOutput &out) {
            QElapsedTimer t;
            t.start();
            inner(ctx, params, out);
            serverNs.store(t.nsecsElapsed());
        };
    }
    srv::ServerSettings settings;
    settings.dbPath = dbPath;
    settings.port = 0;
    QString error;
    if (!tuning.isEmpty() && !srv::applyTuning(settings, tuning, &error))
        qFatal("tuning: %s", qPrintable(error));
    auto server = std::make_unique<srv::Server>(settings, reg);
    if (!server->start(&error))
        qFatal("server: %s", qPrintable(error));

    TSocketConnection conn;
    conn.SetHost(QStringLiteral("127.0.0.1"));
    conn.SetPort(server->port());
    conn.SetCallTimeout(120000);
    QVariantList loginArgs{login, password};
    if (conn.Call(QStringLiteral("DoLogin"), loginArgs).toInt() != 1)
        qFatal("login refused");

    // Every parameter as the window sends it, Null unless set.
    auto params = [&](const QVariant &from, const QVariant &to, const QVariant &list, const QVariant &comment) {
        QList<QPair<QString, QVariant>> p;
        for (const char *name : {"@RETURN_VALUE", "@id_User", "@ID_NS", "@ExtSQL", "@Comment", "@FileInfo",
                                 "@DocSumm", "@id_Crn", "@DateFrom", "@DateTo", "@OnlyNAN", "@CAIDList"})
            p.append({QString::fromLatin1(name), QVariant()});
        p[2].second = ns;
        p[4].second = comment;
        p[8].second = from;
        p[9].second = to;
        p[10].second = false;
        p[11].second = list;
        return p;
    };
    const QVariant from(QDateTime(QDate(2025, 1, 1), QTime(0, 0)));
    const QVariant to(QDateTime(QDate(2026, 1, 1), QTime(0, 0)));
    const QVariant ca(QString::number(caId));
    std::vector<Read> reads;
    reads.push_back({"Y   file list of the business", params({}, {}, {}, {}), {}, {}});
    reads.push_back({"P   the same, one year", params(from, to, {}, {}), {}, {}});
    reads.push_back({"C   one counterparty's files", params({}, {}, ca, {}), {}, {}});
    reads.push_back({"CP  the same, one year", params(from, to, ca, {}), {}, {}});
    reads.push_back({"CPM the same, one year, Мегапоиск", params(from, to, ca, QStringLiteral("а")), {}, {}});

    for (int round = 0; round <= runs; ++round) {
        for (Read &r : reads) {
            serverNs.store(0);
            wire::VariantRowsSink sink;
            QElapsedTimer t;
            t.start();
            conn.ReadProvider(QStringLiteral("dsFileList"), r.params, sink);
            const double ms = t.nsecsElapsed() / 1e6;
            r.rows = int(sink.rows.size());
            if (round == 0)
                continue; // warming
            r.total.push_back(ms);
            r.serverMs.push_back(serverNs.load() / 1e6);
        }
    }
    if (reads[0].rows != nsFiles || reads[3].rows > reads[2].rows || reads[1].rows > reads[0].rows)
        qFatal("unexpected rows: Y %d of %lld, P %d, C %d, CP %d", reads[0].rows, nsFiles, reads[1].rows,
               reads[2].rows, reads[3].rows);
    conn.Close();
    server.reset();

    if (archive.isEmpty())
        std::printf("archive: %d files, %d counterparties, seeded in %.1f s, %.1f MiB\n", options.files,
                    options.counterparties, seedS, dbBytes / 1048576.0);
    else
        std::printf("archive: %s, %.1f MiB\n", qPrintable(archive), dbBytes / 1048576.0);
    std::printf("business %d: %lld live files; counterparty %d (the median); tuning: %s\n", ns, nsFiles, caId,
                tuning.isEmpty() ? "none" : qPrintable(tuning));
    std::printf("median of %d runs, %d cores\n\n", runs, QThread::idealThreadCount());
    std::printf("%-36s %8s %10s %10s\n", "read", "rows", "total ms", "server ms");
    for (const Read &r : reads)
        std::printf("%s %8d %10.1f %10.1f\n", QString::fromUtf8(r.label).leftJustified(36).toUtf8().constData(),
                    r.rows, median(r.total), median(r.serverMs));
    const double c = median(reads[2].total), cp = median(reads[3].total);
    std::printf("\n%-36s %10.3f x   (target <= 1) %s\n", "CP/C", cp / c, cp <= c ? "PASS" : "MISS");
    return 0;
}
