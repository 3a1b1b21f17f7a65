// File contents end to end: the download of a large stored content through TDM::DownloadFile
// and the upload of the largest content an upload may carry through TDM::UploadFile, each
// against raw loopback TCP moving the same bytes in the same run. Also the client's peak
// memory growth, for a small and a large download and upload. Second yardsticks: raw
// TCP plus writing the bytes to a file, and reading them from the database (what a download
// cannot avoid); storing the upload's bytes in the database directly (what an upload cannot avoid).
//
//   bench_transfer [MiB=1024] [runs=3] [both|download|upload]
//
// The server runs in a child process (this program started again with --serve), and so does
// the raw sender or receiver (--raw), so the client's memory is measured alone.

#include "Database.h"
#include "Passwords.h"
#include "Registry.h"
#include "Schema.h"
#include "Server.h"
#include "ServerSettings.h"
#include "Store.h"

#include "core/AppPaths.h"
#include "core/uDM.h"
#include "remote/TSocketConnection.h"
#include "BenchCommon.h"
#include "BenchServer.h"
#include "remote/Wire.h"
#include "ui/Registry.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using bench::median;
using bench::waitPort;
using bench::writePort;
using bench::procCost;
using bench::procStatusKb;

constexpr qint64 kMiB = 1024 * 1024;

// One file whose content is `bytes` of a repeating pattern, stored as the server stores it.
int seedFile(QSqlDatabase &db, int nsId, qint64 bytes)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO Files (id_NS, DateCreate, OrigName, FileSize) "
                             "VALUES (?, '2026-01-01T00:00:00', 'big.bin', ?)"));
    q.addBindValue(nsId);
    q.addBindValue(bytes);
    if (!q.exec())
        qFatal("file: %s", qPrintable(q.lastError().text()));
    const int id = q.lastInsertId().toInt();
    QByteArray chunk(srv::kContentChunkSize, Qt::Uninitialized);
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = char(i * 131 + 7);
    q.prepare(QStringLiteral("INSERT INTO FileChunks (id_File, ChunkNo, Data) VALUES (?, ?, ?)"));
    db.transaction();
    int no = 0;
    for (qint64 left = bytes; left > 0; left -= chunk.size(), ++no) {
        q.addBindValue(id);
        q.addBindValue(no);
        q.addBindValue(left >= chunk.size() ? chunk : chunk.left(int(left)));
        if (!q.exec())
            qFatal("chunk: %s", qPrintable(q.lastError().text()));
    }
    db.commit();
    return id;
}

int listenLoopback(quint16 *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0)
        qFatal("raw listen failed");
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

int connectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        qFatal("raw connect failed");
    return fd;
}

void sendAll(int fd, qint64 bytes)
{
    std::vector<char> buf(kMiB, 'x');
    while (bytes > 0) {
        const ssize_t n = ::send(fd, buf.data(), size_t(std::min<qint64>(bytes, kMiB)), 0);
        if (n <= 0)
            qFatal("raw send failed");
        bytes -= n;
    }
}

void recvAll(int fd, qint64 bytes)
{
    std::vector<char> buf(kMiB);
    while (bytes > 0) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0)
            qFatal("raw receive failed");
        bytes -= n;
    }
}

// The yardstick's other end: sends or swallows `bytes` on one connection, then closes.
int rawPeer(const QString &mode, qint64 bytes, const QString &portFile)
{
    quint16 port = 0;
    const int lfd = listenLoopback(&port);
    writePort(portFile, port);
    const int fd = ::accept(lfd, nullptr, nullptr);
    if (mode == u"send")
        sendAll(fd, bytes);
    else
        recvAll(fd, bytes);
    char ack = 1;
    ::send(fd, &ack, 1, 0);
    ::close(fd);
    ::close(lfd);
    return 0;
}

// Seconds for the raw move of `bytes`; download: the peer sends, upload: we send. With
// `toFile`, the received bytes are also written to that file (the download's second yardstick).
double rawSeconds(const QString &dir, const QString &mode, qint64 bytes, const QString &toFile = QString())
{
    const QString portFile = dir + QStringLiteral("/raw.port");
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedChannels);
    peer.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--raw"), mode, QString::number(bytes), portFile});
    const quint16 port = waitPort(portFile);
    QElapsedTimer t;
    t.start();
    const int fd = connectLoopback(port);
    if (mode == u"send" && !toFile.isEmpty()) {
        QFile f(toFile);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(toFile));
        std::vector<char> buf(8 * kMiB);
        for (qint64 left = bytes + 1; left > 0;) {
            const ssize_t n = ::recv(fd, buf.data(), size_t(std::min<qint64>(left, qint64(buf.size()))), 0);
            if (n <= 0)
                qFatal("raw receive failed");
            f.write(buf.data(), n);
            left -= n;
        }
        f.close();
    } else if (mode == u"send") {
        recvAll(fd, bytes + 1);
    } else {
        sendAll(fd, bytes);
        char ack;
        ::recv(fd, &ack, 1, MSG_WAITALL);
    }
    const double s = t.nsecsElapsed() / 1e9;
    ::close(fd);
    peer.waitForFinished(-1);
    return s;
}

// Seconds for storing `bytes` as the chunks of file `fileId` the way an upload stores them
// (one transaction, 256 KiB a row): the upload's second yardstick, the store's own cost.
double storeSeconds(const QString &dbPath, int fileId, qint64 bytes)
{
    QByteArray chunk(srv::kContentChunkSize, 'u');
    double s = 0;
    {
        QSqlDatabase db = srv::openDatabase(dbPath, QStringLiteral("bench-store"), srv::DbOptions());
        QSqlQuery q(db);
        QElapsedTimer t;
        t.start();
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            qFatal("store: %s", qPrintable(q.lastError().text()));
        q.exec(QStringLiteral("DELETE FROM FileChunks WHERE id_File = %1").arg(fileId));
        q.prepare(QStringLiteral("INSERT INTO FileChunks (id_File, ChunkNo, Data) VALUES (?, ?, ?)"));
        int no = 0;
        for (qint64 left = bytes; left > 0; left -= chunk.size(), ++no) {
            q.bindValue(0, fileId);
            q.bindValue(1, no);
            q.bindValue(2, left >= chunk.size() ? chunk : chunk.left(int(left)));
            if (!q.exec())
                qFatal("store: %s", qPrintable(q.lastError().text()));
        }
        if (!q.exec(QStringLiteral("COMMIT")))
            qFatal("store: %s", qPrintable(q.lastError().text()));
        // Kept: the next run replaces it, as every upload after the first replaces a content.
        s = t.nsecsElapsed() / 1e9;
        q.finish();
        srv::closeDatabase(db);
    }
    return s;
}

// Seconds for reading the stored chunks of file `fileId` in order, as the download reads them
// (the download's third yardstick, the store's own cost).
double loadSeconds(const QString &dbPath, int fileId, qint64 bytes)
{
    double s = 0;
    {
        QSqlDatabase db = srv::openDatabase(dbPath, QStringLiteral("bench-load"), srv::DbOptions());
        QSqlQuery q(db);
        QElapsedTimer t;
        t.start();
        q.setForwardOnly(true); // as the server reads: no row kept after it was read
        q.prepare(QStringLiteral("SELECT Data FROM FileChunks WHERE id_File = ? ORDER BY ChunkNo"));
        q.addBindValue(fileId);
        if (!q.exec())
            qFatal("load: %s", qPrintable(q.lastError().text()));
        qint64 got = 0;
        while (q.next())
            got += q.value(0).toByteArray().size();
        s = t.nsecsElapsed() / 1e9;
        if (got != bytes)
            qFatal("load incomplete");
        q.finish();
        srv::closeDatabase(db);
    }
    return s;
}

// Starts a fresh peak: the kernel sets the high-water mark back to the current size.
qint64 resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
    return procStatusKb("VmRSS:");
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // As both programs do at start; BENCH_DEFAULT_MALLOC=1 shows the cost of leaving it out.
    if (!qEnvironmentVariableIsSet("BENCH_DEFAULT_MALLOC"))
        wire::keepLargeBuffers();
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("doriplan.server.info=false"));
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == u"--serve")
        return bench::serve(args[2], args[3]);
    if (args.size() == 5 && args[1] == u"--raw")
        return rawPeer(args[2], args[3].toLongLong(), args[4]);
    const qint64 bigBytes = (args.size() > 1 ? args[1].toLongLong() : 1024) * kMiB;
    const int runs = args.size() > 2 ? args[2].toInt() : 3;
    const QString only = args.size() > 3 ? args[3] : QStringLiteral("both");
    const bool doDownload = only != u"upload", doUpload = only != u"download";
    const qint64 smallBytes = 64 * kMiB;

    QTemporaryDir dir;
    app::SetProgramDirForTests(dir.path()); // the client's "Error.log" goes there
    ui::SetRegistryFileForTests(dir.filePath(QStringLiteral("registry.ini")));
    const QString dbPath = dir.filePath(QStringLiteral("bench.db"));
    const QString password = QString::fromLatin1(srv::randomToken(12).toHex());
    int bigId = 0, smallId = 0, uploadId = 0, storeId = 0;
    {
        srv::initCrypto();
        srv::DbOptions o;
        o.create = true;
        QSqlDatabase db = srv::openDatabase(dbPath, QStringLiteral("bench-fill"), o);
        srv::schema::migrate(db);
        const int ns = srv::createBusiness(db, QStringLiteral("Бенчмарк"), QString());
        srv::createUser(db, QStringLiteral("bench"), QStringLiteral("Bench"), true, srv::hashPassword(password), {});
        smallId = seedFile(db, ns, smallBytes);
        bigId = seedFile(db, ns, bigBytes);
        uploadId = seedFile(db, ns, 1);
        storeId = seedFile(db, ns, 1);
        srv::closeDatabase(db);
    }

    const QString portFile = dir.filePath(QStringLiteral("server.port"));
    QProcess server;
    const quint16 port = bench::startServerChild(server, dbPath, portFile);

    TDM dm;
    bench::logInAsBench(*dm.rsCA, port, password);

    const QString target = dir.filePath(QStringLiteral("download.bin"));
    // Each side's CPU time and page faults in the timed downloads: which one sets the pace.
    std::vector<double> clientCpu, serverCpu, clientFaults, serverFaults;
    auto download = [&](int id, qint64 bytes, qint64 *growthKb) {
        const qint64 base = resetPeak();
        const bench::ProcCost client0 = procCost(0), server0 = procCost(server.processId());
        QElapsedTimer t;
        t.start();
        QString path;
        dm.DownloadFile(id, target, false, path);
        const double s = t.nsecsElapsed() / 1e9;
        const bench::ProcCost client1 = procCost(0), server1 = procCost(server.processId());
        if (bytes > smallBytes) {
            clientCpu.push_back(client1.cpuMs - client0.cpuMs);
            serverCpu.push_back(server1.cpuMs - server0.cpuMs);
            clientFaults.push_back(double(client1.faults - client0.faults));
            serverFaults.push_back(double(server1.faults - server0.faults));
        }
        if (growthKb)
            *growthKb = procStatusKb("VmHWM:") - base;
        if (path.isEmpty() || QFileInfo(path).size() != bytes)
            qFatal("download incomplete");
        return s;
    };

    std::vector<double> ours, raw, rawFile, load;
    const QString rawTarget = dir.filePath(QStringLiteral("raw.bin"));
    qint64 smallGrowth = 0, bigGrowth = 0;
    // Each timed write into a file starts right after the last large file written is deleted,
    // the download's as its yardstick's: on a virtual machine a page the system has not used
    // for a few seconds may cost far more to fill than one just freed (measured: 1 GiB written
    // in 0.14 s right after a 1 GiB file was deleted, in 0.5 to 0.6 s after a pause of 1.5 s).
    auto freshStart = [&] {
        QFile::remove(target);
        QFile::remove(rawTarget);
    };
    // The first download of a content maps its pages into the server's connection (on this
    // machine 0.5 to 0.6 s a GiB the first time a page is touched): shown apart, not in the median.
    double first = 0;
    if (doDownload) {
        download(smallId, smallBytes, &smallGrowth);
        freshStart();
        first = download(bigId, bigBytes, &bigGrowth);
    }
    for (int i = 0; doDownload && i < runs; ++i) {
        freshStart();
        ours.push_back(download(bigId, bigBytes, nullptr));
        raw.push_back(rawSeconds(dir.path(), QStringLiteral("send"), bigBytes));
        freshStart();
        rawFile.push_back(rawSeconds(dir.path(), QStringLiteral("send"), bigBytes, rawTarget));
        load.push_back(loadSeconds(dbPath, bigId, bigBytes));
    }
    freshStart();

    // The largest content an upload may carry, from a local file.
    const qint64 upBytes = doUpload ? wire::maxUploadBytes() : 0;
    const QString upPath = dir.filePath(QStringLiteral("upload.bin"));
    {
        QFile f(upPath);
        f.open(QIODevice::WriteOnly);
        QByteArray block(int(kMiB), 'u');
        for (qint64 left = upBytes; left > 0; left -= block.size())
            f.write(block.constData(), std::min<qint64>(left, block.size()));
    }
    std::vector<double> upOurs, upRaw, upStore;
    qint64 upGrowth = 0, upSmallGrowth = 0;
    if (doUpload) {
        // A smaller file first: the peak must not grow with the size.
        const QString smallPath = dir.filePath(QStringLiteral("upload-small.bin"));
        QFile f(smallPath);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(int(smallBytes), 's'));
        f.close();
        const qint64 base = resetPeak();
        dm.UploadFile(uploadId, smallPath);
        upSmallGrowth = procStatusKb("VmHWM:") - base;
        QFile::remove(smallPath);
    }
    for (int i = 0; doUpload && i < runs; ++i) {
        const qint64 base = resetPeak();
        QElapsedTimer t;
        t.start();
        dm.UploadFile(uploadId, upPath);
        upOurs.push_back(t.nsecsElapsed() / 1e9);
        if (i == 0)
            upGrowth = procStatusKb("VmHWM:") - base;
        upRaw.push_back(rawSeconds(dir.path(), QStringLiteral("recv"), upBytes));
        upStore.push_back(storeSeconds(dbPath, storeId, upBytes));
    }
    server.kill();
    server.waitForFinished();

    const double mib = bigBytes / double(kMiB), upMib = upBytes / double(kMiB);
    printf("median of %d runs, %d cores\n", runs, QThread::idealThreadCount());
    if (doDownload) {
        printf("%-46s %10.0f MiB/s (%.0f MiB in %.2f s)\n", "raw loopback TCP, server to client",
               mib / median(raw), mib, median(raw));
        printf("%-46s %10.0f MiB/s (%.2f s)\n", "download (TDM::DownloadFile to a file)", mib / median(ours),
               median(ours));
        printf("%-46s %10.0f %%    (target >= 50)\n", "download / raw", 100.0 * median(raw) / median(ours));
        printf("%-46s %10.0f MiB/s (%.2f s), %.0f %% of raw\n", "  the first download of the content", mib / first, first,
               100.0 * median(raw) / first);
        // Run by run as well: on this kind of machine one run may differ from the next by half.
        printf("%-46s", "  download / raw, run by run");
        for (size_t i = 0; i < ours.size(); ++i)
            printf(" %.0f %%", 100.0 * raw[i] / ours[i]);
        printf("\n");
        printf("%-46s %10.0f MiB/s (%.2f s)\n", "  yardstick 2: raw TCP + writing a file", mib / median(rawFile),
               median(rawFile));
        printf("%-46s %10.0f %%\n", "  download / yardstick 2", 100.0 * median(rawFile) / median(ours));
        printf("%-46s %10.0f MiB/s (%.2f s)\n", "  yardstick 3: reading it from the database", mib / median(load),
               median(load));
        printf("%-46s %10.0f %%\n", "  download / (raw + writing + reading)",
               100.0 * (median(rawFile) + median(load)) / median(ours));
        printf("%-46s %7.0f / %.0f ms\n", "  CPU per download, client / server (median)", median(clientCpu),
               median(serverCpu));
        printf("%-46s %7.0f / %.0f\n", "  page faults per download, client / server", median(clientFaults),
               median(serverFaults));
        printf("%-46s %10.1f MiB\n", "client peak growth, download of 64 MiB", smallGrowth / 1024.0);
        printf("%-46s %10.1f MiB\n", "client peak growth, download of the large file", bigGrowth / 1024.0);
    }
    if (doUpload) {
        printf("%-46s %10.0f MiB/s (%.0f MiB in %.2f s)\n", "raw loopback TCP, client to server",
               upMib / median(upRaw), upMib, median(upRaw));
        printf("%-46s %10.0f MiB/s (%.2f s)\n", "upload (TDM::UploadFile from a file)", upMib / median(upOurs),
               median(upOurs));
        printf("%-46s %10.0f %%\n", "upload / raw", 100.0 * median(upRaw) / median(upOurs));
        printf("%-46s %10.0f MiB/s (%.2f s)\n", "  yardstick 2: storing it in the database",
               upMib / median(upStore), median(upStore));
        printf("%-46s %10.0f %%    (target >= 80)\n", "  upload / storing", 100.0 * median(upStore) / median(upOurs));
        printf("%-46s %10.0f %%\n", "  upload / (raw + storing)",
               100.0 * (median(upRaw) + median(upStore)) / median(upOurs));
        printf("%-46s %10.1f MiB\n", "client peak growth, upload of 64 MiB", upSmallGrowth / 1024.0);
        printf("%-46s %10.1f MiB\n", "client peak growth, upload of the large file", upGrowth / 1024.0);
    }
    return 0;
}
