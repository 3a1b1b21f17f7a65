// The archive search window's reads on a large archive, end to end through the client: the
// request, the server's query, the frames on loopback TCP and the window's own datasets
// filled. Each read is set against the business's unconditioned file list read in the same
// run, the window's heaviest read:
//   Y  the file list of the business, every other parameter Null/False (fFiles1),
//   A  the unconditioned counterparty list (cdsCAList with ApplyFilterParams' parameters),
//   B  the values of "Тематика" (cdsValList, "@FlDName" RealWorkType),
//   C  one counterparty's files ("@CAIDList" its id, as the quick filter leaving one row sends),
//   C' the same files by a click on its name (the counterparty-field fragment; no target),
//   M  "Мегапоиск" of a document number (the median file's, in another case),
//   M' "Мегапоиск" of a word of the descriptions (no target: an eighth of the files),
//   M2 "Мегапоиск" of two characters no file holds (no target: a scan of every text).
//
//   bench_search [files=100000] [counterparties=2000] [runs=7] [statements.sql|-] [archive]
//
// The archive is seeded once into a temporary folder, or into the archive file named (kept, and
// read again as it is by the next run naming it: a million files take minutes to seed); the server runs in this process on
// 127.0.0.1 (its own threads), the window is built and never shown. One round before the
// measured ones warms SQLite's cache; the rounds interleave the reads. The optional file of
// SQL statements runs on the seeded archive before the server starts, so that an index or a
// view changed by hand can be measured without a new build.

#include "Database.h"
#include "Passwords.h"
#include "Registry.h"
#include "Schema.h"
#include "Seed.h"
#include "Server.h"
#include "ServerSettings.h"
#include "Store.h"

#include "core/FileListQuery.h"
#include "archive/frFiles.h"
#include "archive/uDataList.h"
#include "core/uDM.h"
#include "core/uImageList.h"
#include "support/ClientSandbox.h"
#include "BenchCommon.h"

#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "remote/TSocketConnection.h"
#include "remote/Wire.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace {

using bench::median;

// The main window as far as the data module asks it: the business is chosen.
class MainStub : public QWidget, public IMainForm
{
public:
    QVariant ns;
    QVariant GetSelectedNS() override { return ns; }
    void SetBufferLink(const QString &) override {}
};

// The server's share of each provider read, taken on the connection's thread.
struct ServerTimes
{
    std::atomic<qint64> fileList{0}, caList{0}, valList{0};
};

void timeProvider(srv::Registry &reg, QStringView name, std::atomic<qint64> *slot)
{
    auto *entry = const_cast<srv::ProviderSpec *>(reg.provider(name));
    if (!entry)
        qFatal("no provider %s", qPrintable(name.toString()));
    const srv::ProviderFn inner = entry->fn;
    entry->fn = [inner, slot](srv::CallContext &ctx, const srv::Params &params, srv::ProviderOutput &out) {
        QElapsedTimer t;
        t.start();
        inner(ctx, params, out);
        slot->store(t.nsecsElapsed());
    };
}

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

// The label filled with blanks to 42 characters (not bytes: the labels hold Cyrillic).
QByteArray padded(const char *label)
{
    return QString::fromUtf8(label).leftJustified(42).toUtf8();
}

// Runs a file of SQL statements on the connection (all of them, in one call).
void runStatements(QSqlDatabase &db, const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    const QVariant v = db.driver()->handle();
    sqlite3 *h = qstrcmp(v.typeName(), "sqlite3*") == 0 ? *static_cast<sqlite3 *const *>(v.constData()) : nullptr;
    char *message = nullptr;
    if (!h || sqlite3_exec(h, f.readAll().constData(), nullptr, nullptr, &message) != SQLITE_OK)
        qFatal("%s: %s", qPrintable(path), message ? message : "no SQLite handle");
}

struct Read
{
    const char *label;
    std::function<int()> run; // rows the dataset holds afterwards
    std::atomic<qint64> *server;
    std::vector<double> total, serverMs;
    int rows = -1;
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    wire::keepLargeBuffers(); // as the client and the server do at start
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("doriplan.server.info=false"));
    const QStringList args = app.arguments();
    srv::SeedOptions options;
    options.files = args.size() > 1 ? args[1].toInt() : 100000;
    options.counterparties = args.size() > 2 ? args[2].toInt() : 2000;
    const int runs = qMax(1, args.size() > 3 ? args[3].toInt() : 7);
    const QString statements = args.size() > 4 && args[4] != QLatin1String("-") ? args[4] : QString();
    const QString kept = args.size() > 5 ? args[5] : QString();

    ClientSandbox sandbox; // the client's registry and "Error.log" in a temporary folder
    QTemporaryDir dir;
    if (!sandbox.isValid() || !dir.isValid())
        qFatal("no temporary folder");
    const QString dbPath = kept.isEmpty() ? dir.filePath(QStringLiteral("archive.db")) : kept;
    const bool reuse = !kept.isEmpty() && QFileInfo::exists(kept);
    // A kept archive holds the users of earlier runs.
    const QString login = QStringLiteral("bench-") + QString::fromLatin1(srv::randomToken(4).toHex());
    const QString password = QString::fromLatin1(srv::randomToken(12).toHex());

    // ---- the archive -------------------------------------------------------------------
    srv::initCrypto();
    srv::DbOptions o;
    o.create = true;
    QSqlDatabase db = srv::openDatabase(dbPath, QStringLiteral("bench-check"), o);
    srv::schema::migrate(db);
    QElapsedTimer seedTimer;
    seedTimer.start();
    if (!reuse)
        srv::seedDemo(db, options);
    const double seedS = seedTimer.elapsed() / 1000.0;
    if (!statements.isEmpty())
        runStatements(db, statements);
    // The business with the most live files; the user reaches it alone.
    const int ns = int(scalar(db, QStringLiteral("SELECT id_NS FROM Files WHERE Deleted = 0 GROUP BY id_NS "
                                                 "ORDER BY count(*) DESC, id_NS LIMIT 1"), {}));
    srv::createUser(db, login, QStringLiteral("Bench"), false, srv::hashPassword(password), {ns});
    const qint64 nsFiles = scalar(db, QStringLiteral("SELECT count(*) FROM Files WHERE id_NS = ? AND Deleted = 0"), {ns});
    const qint64 nsCounterparties =
        scalar(db, QStringLiteral("SELECT count(*) FROM VW_CA WHERE id_NS = ? OR id_NS IS NULL"), {ns});
    // A typical counterparty: the median of the business's counterparties by live files,
    // counted in one pass over the files (a count per counterparty walks them all each time).
    int caId = 0;
    qint64 caFiles = 0;
    QString caName;
    {
        QSqlQuery q(db);
        q.prepare(QStringLiteral(
            "SELECT o.id_Obj, o.ObjName, count(DISTINCT x.id_File) AS n FROM Obj o LEFT JOIN (\n"
            "  SELECT id_File, id_Seller AS c FROM Files WHERE id_NS = :ns AND Deleted = 0\n"
            "  UNION ALL SELECT id_File, id_Bayer FROM Files WHERE id_NS = :ns AND Deleted = 0) x ON x.c = o.id_Obj\n"
            "WHERE o.ExtID = 300 AND o.id_NS = :ns GROUP BY o.id_Obj ORDER BY n, o.id_Obj"));
        q.bindValue(QStringLiteral(":ns"), ns);
        if (!q.exec())
            qFatal("counterparties: %s", qPrintable(q.lastError().text()));
        QList<std::tuple<int, QString, qint64>> all;
        while (q.next())
            all.append({q.value(0).toInt(), q.value(1).toString(), q.value(2).toLongLong()});
        if (all.isEmpty())
            qFatal("the business has no counterparties");
        std::tie(caId, caName, caFiles) = all.at(all.size() / 2);
    }
    // "Мегапоиск": a document number, a word and two characters, with the rows the scan of
    // every text finds (the search's definition).
    QString docNum;
    {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT DocNum FROM Files WHERE id_NS = ? AND Deleted = 0 ORDER BY id_File "
                                 "LIMIT 1 OFFSET ?"));
        q.addBindValue(ns);
        q.addBindValue(nsFiles / 2);
        if (!q.exec() || !q.next())
            qFatal("no document number");
        docNum = q.value(0).toString().toUpper();
    }
    const QString word = QStringLiteral("ПОМЕЩЕНИЯ");
    const QString absent = QStringLiteral("ъъ");
    auto scanned = [&](const QString &text) {
        QString any;
        for (const char *c : {"Comment", "DocNum", "CalcName", "OrigName", "FileInfo", "Subj", "EmailFrom",
                              "EmailName", "EmailTo"})
            any += QStringLiteral("%1casefold(%2) LIKE p").arg(any.isEmpty() ? "" : " OR ", QLatin1String(c));
        return scalar(db, QStringLiteral("SELECT count(*) FROM Files, (SELECT ? AS p) WHERE id_NS = ? AND Deleted = 0 "
                                         "AND (%1)").arg(any),
                      {QStringLiteral("%") + text.toCaseFolded() + u'%', ns});
    };
    const qint64 docNumFiles = scanned(docNum), wordFiles = scanned(word), absentFiles = scanned(absent);
    const qint64 businesses = scalar(db, QStringLiteral("SELECT count(*) FROM NS"), {});
    const qint64 dbBytes = QFileInfo(dbPath).size();

    // ---- the server, in this process ---------------------------------------------------
    ServerTimes serverTimes;
    srv::Registry reg = srv::buildRegistry();
    timeProvider(reg, u"dsFileList", &serverTimes.fileList);
    timeProvider(reg, u"dsCAList", &serverTimes.caList);
    timeProvider(reg, u"dsValList", &serverTimes.valList);
    srv::ServerSettings settings;
    settings.dbPath = dbPath;
    settings.port = 0;
    auto server = std::make_unique<srv::Server>(settings, reg);
    QString error;
    if (!server->start(&error))
        qFatal("server: %s", qPrintable(error));

    // ---- the client: the data module logged in, the search window built ---------------
    auto dm = std::make_unique<TDM>();
    EnsureImageList();
    if (!ClientSandbox::logIn(*dm, server->port(), login, password))
        qFatal("login refused");
    MainStub mainForm;
    mainForm.ns = ns;
    dm->SetMainForm(&mainForm, &mainForm);
    auto *window = new TDataList;
    TClientDataSet *files = window->fFiles1->cdsFileList;

    std::vector<Read> reads;
    reads.push_back({"Y  file list of the business", [&] {
                         window->fFiles1->RefreshList(false, QVariant(), QVariant(), true);
                         return files->Active() ? files->RecordCount() : -1;
                     }, &serverTimes.fileList, {}, {}});
    reads.push_back({"A  counterparty list", [&] {
                         ApplyFilterParams(nullptr, window->cdsCAList);
                         window->cdsCAList->Open();
                         return window->cdsCAList->RecordCount();
                     }, &serverTimes.caList, {}, {}});
    reads.push_back({"B  values of \"Тематика\"", [&] {
                         ApplyFilterParams(nullptr, window->cdsValList);
                         window->cdsValList->Params().ParamByName(QStringLiteral("@FlDName"))->SetValue(
                             QStringLiteral("RealWorkType"));
                         window->cdsValList->Open();
                         return window->cdsValList->RecordCount();
                     }, &serverTimes.valList, {}, {}});
    reads.push_back({"C  one counterparty's files (@CAIDList)", [&] {
                         window->fFiles1->RefreshList(false, CAIDListText({caId}), QVariant(), true);
                         return files->Active() ? files->RecordCount() : -1;
                     }, &serverTimes.fileList, {}, {}});
    const QString nameFragment = CounterpartyFieldFragment(QStringLiteral("ObjName"), FragmentText(caName));
    reads.push_back({"C' the same by a click on its name", [&] {
                         window->fFiles1->RefreshList(false, QVariant(), nameFragment, true);
                         return files->Active() ? files->RecordCount() : -1;
                     }, &serverTimes.fileList, {}, {}});

    auto megaSearch = [&](const QString &text) {
        window->edMegaText->setText(text);
        window->LoadFileList(QVariant(), false);
        return files->Active() ? files->RecordCount() : -1;
    };
    reads.push_back({"M  Мегапоиск: a document number", [&] { return megaSearch(docNum); }, &serverTimes.fileList,
                     {}, {}});
    reads.push_back({"M' Мегапоиск: a word of the descriptions", [&] { return megaSearch(word); },
                     &serverTimes.fileList, {}, {}});
    reads.push_back({"M2 Мегапоиск: two characters (scan)", [&] { return megaSearch(absent); },
                     &serverTimes.fileList, {}, {}});

    for (int round = 0; round <= runs; ++round) {
        for (Read &r : reads) {
            r.server->store(0);
            QElapsedTimer t;
            t.start();
            r.rows = r.run();
            const double ms = t.nsecsElapsed() / 1e6;
            if (round == 0)
                continue; // warming SQLite's cache
            r.total.push_back(ms);
            r.serverMs.push_back(r.server->load() / 1e6);
        }
    }

    // The reads found what the archive holds.
    const int values = reads[2].rows;
    if (reads[0].rows != nsFiles || reads[1].rows != nsCounterparties || values <= 0 || reads[3].rows != caFiles
        || reads[4].rows != caFiles || reads[5].rows != docNumFiles || reads[6].rows != wordFiles
        || reads[7].rows != absentFiles)
        qFatal("unexpected rows: Y %d of %lld, A %d of %lld, B %d, C %d and C' %d of %lld, M %d of %lld, M' %d of "
               "%lld, M2 %d of %lld (see Error.log in %s)",
               reads[0].rows, nsFiles, reads[1].rows, nsCounterparties, values, reads[3].rows, reads[4].rows,
               caFiles, reads[5].rows, docNumFiles, reads[6].rows, wordFiles, reads[7].rows, absentFiles,
               qPrintable(sandbox.path()));

    delete window;
    dm->SetMainForm(nullptr, nullptr);
    dm->rsCA->Close();
    dm.reset();
    server.reset();
    srv::closeDatabase(db);

    if (reuse)
        std::printf("archive %s as it was: %lld businesses, %.1f MiB\n", qPrintable(kept), businesses,
                    dbBytes / 1048576.0);
    else
        std::printf("archive: %d files, %d counterparties, %lld businesses, seeded in %.1f s, %.1f MiB\n",
                    options.files, options.counterparties, businesses, seedS, dbBytes / 1048576.0);
    std::printf("business %d: %lld live files, %lld counterparties; counterparty %d has %lld files (the median)\n",
                ns, nsFiles, nsCounterparties, caId, caFiles);
    if (!statements.isEmpty())
        std::printf("with the statements of %s\n", qPrintable(statements));
    std::printf("median of %d runs, %d cores\n\n", runs, QThread::idealThreadCount());
    std::printf("%-42s %8s %10s %10s\n", "read", "rows", "total ms", "server ms");
    for (const Read &r : reads)
        std::printf("%s %8d %10.1f %10.1f\n", padded(r.label).constData(), r.rows, median(r.total),
                    median(r.serverMs));
    const double y = median(reads[0].total);
    auto ratio = [&](const char *name, const Read &r, double target) {
        const double v = median(r.total) / y;
        std::printf("%-42s %10.3f x   (target <= %.1f) %s\n", name, v, target, v <= target ? "PASS" : "MISS");
    };
    std::printf("\n");
    ratio("A/Y", reads[1], 0.5);
    ratio("B/Y", reads[2], 0.5);
    ratio("C/Y", reads[3], 0.1);
    std::printf("%-42s %10.3f x   (no target)\n", "C'/Y", median(reads[4].total) / y);
    std::printf("%-42s %10.3f x   (no target; \"%s\")\n", "M/Y", median(reads[5].total) / y, qPrintable(docNum));
    std::printf("%-42s %10.3f x   (no target)\n", "M'/Y", median(reads[6].total) / y);
    std::printf("%-42s %10.3f x   (no target)\n", "M2/Y", median(reads[7].total) / y);
    return 0;
}
