// How long a file card's save holds the database's write lock: BeginTruns, VX_File_UnEdit_v2
// for a new record, the upload of its content, CommitTrans, over loopback, for contents of
// 10 MB, 100 MB and 1 GB (read into memory before the bracket, as the card does). Every other
// writer waits that long; it must stay below the server's busy timeout (10 s) for them, which
// is why a save carries at most wire::kMaxSaveContentBytes (100 MB). The server here runs
// without that bound (bracketFrameLimit 0), so the larger sizes can be measured too. The
// yardstick is raw loopback TCP carrying the same bytes in the same run: hold minus yardstick is
// what the server spends storing the content, which a slower link does not change.
//
//   bench_save_lock [runs=3] [sizes in MB, comma-separated = 10,100,1000]
//
// The server runs in a child process (this program started again with --serve).

#include "base/TimeZone.h"
#include "Database.h"
#include "Passwords.h"
#include "Registry.h"
#include "Schema.h"
#include "Server.h"
#include "ServerSettings.h"
#include "Store.h"

#include "BenchCommon.h"
#include "BenchServer.h"
#include "core/AppPaths.h"
#include "core/uDM.h"
#include "remote/TSocketConnection.h"
#include "remote/Wire.h"
#include "ui/Registry.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using bench::median;
using bench::waitPort;
using bench::writePort;

constexpr qint64 kMB = 1000 * 1000;
constexpr qint64 kChunk = 1024 * 1024;
constexpr double kBusyTimeoutS = 10.0; // ServerSettings::busyTimeoutMs

// The raw peer: accepts one connection, reads `bytes`, answers one byte.
int rawPeer(qint64 bytes, const QString &portFile)
{
    const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(lfd, 1) != 0)
        qFatal("raw listen failed");
    socklen_t len = sizeof a;
    ::getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);
    writePort(portFile, ntohs(a.sin_port));
    const int fd = ::accept(lfd, nullptr, nullptr);
    std::vector<char> buf(kChunk);
    for (qint64 left = bytes; left > 0;) {
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0)
            qFatal("raw receive failed");
        left -= n;
    }
    char ack = 1;
    ::send(fd, &ack, 1, 0);
    ::close(fd);
    ::close(lfd);
    return 0;
}

double rawSeconds(const QString &dir, qint64 bytes)
{
    const QString portFile = dir + QStringLiteral("/raw.port");
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedChannels);
    peer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--raw"), QString::number(bytes), portFile});
    const quint16 port = waitPort(portFile);
    QElapsedTimer t;
    t.start();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        qFatal("raw connect failed");
    std::vector<char> buf(kChunk, 'x');
    for (qint64 left = bytes; left > 0;) {
        const ssize_t n = ::send(fd, buf.data(), size_t(std::min<qint64>(left, kChunk)), 0);
        if (n <= 0)
            qFatal("raw send failed");
        left -= n;
    }
    char ack;
    ::recv(fd, &ack, 1, MSG_WAITALL);
    const double s = t.nsecsElapsed() / 1e9;
    ::close(fd);
    peer.waitForFinished(-1);
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    base::nameLocalTimeZone(); // as the client does
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("BENCH_DEFAULT_MALLOC"))
        wire::keepLargeBuffers();
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("doriplan.server.info=false"));
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == u"--serve")
        return bench::serve(args[2], args[3], [](srv::ServerSettings &s) { s.bracketFrameLimit = 0; });
    if (args.size() == 4 && args[1] == u"--raw")
        return rawPeer(args[2].toLongLong(), args[3]);
    const int runs = args.size() > 1 ? args[1].toInt() : 3;
    std::vector<qint64> sizes;
    for (const QString &s : (args.size() > 2 ? args[2] : QStringLiteral("10,100,1000")).split(u','))
        sizes.push_back(std::min(s.toLongLong() * kMB, wire::maxUploadBytes()));

    QTemporaryDir dir;
    app::SetProgramDirForTests(dir.path());
    ui::SetRegistryFileForTests(dir.filePath(QStringLiteral("registry.ini")));
    const QString dbPath = dir.filePath(QStringLiteral("bench.db"));
    const QString password = QString::fromLatin1(srv::randomToken(12).toHex());
    int ns = 0;
    {
        srv::initCrypto();
        srv::DbOptions o;
        o.create = true;
        QSqlDatabase db = srv::openDatabase(dbPath, QStringLiteral("bench-fill"), o);
        srv::schema::migrate(db);
        ns = srv::createBusiness(db, QStringLiteral("Бенчмарк"), QStringLiteral("[Номер документа]"));
        srv::createUser(db, QStringLiteral("bench"), QStringLiteral("Bench"), true, srv::hashPassword(password), {});
        srv::closeDatabase(db);
    }

    const QString portFile = dir.filePath(QStringLiteral("server.port"));
    QProcess server;
    const quint16 port = bench::startServerChild(server, dbPath, portFile);

    TDM dm;
    bench::logInAsBench(*dm.rsCA, port, password);

    printf("median of %d runs, %d cores; busy timeout %.0f s\n", runs, QThread::idealThreadCount(), kBusyTimeoutS);
    printf("%10s %12s %12s %12s %12s %22s\n", "content", "lock held", "raw TCP", "storing", "held/raw",
           "fits 10 s at 100 Mbit/s");
    for (const qint64 bytes : sizes) {
        QByteArray content(bytes, 'c');
        std::vector<double> held, raw;
        for (int i = 0; i < runs; ++i) {
            QBuffer source(&content);
            source.open(QIODevice::ReadOnly);
            QElapsedTimer t;
            t.start();
            ServerBeginTrans(dm.rsCA);
            QVariantList call = bench::newRecordArgs(ns, QStringLiteral("bench.bin"));
            const int id = dm.rsCA->AppServer().Call(QStringLiteral("VX_File_UnEdit_v2"), call).toInt();
            if (id <= 0)
                qFatal("the record was refused");
            dm.UploadFile(id, QStringLiteral("bench.bin"), &source);
            ServerCommitTrans(dm.rsCA);
            held.push_back(t.nsecsElapsed() / 1e9);
            raw.push_back(rawSeconds(dir.path(), bytes));
        }
        const double h = median(held), r = median(raw);
        const double store = std::max(0.0, h - r);
        // On a link of L bytes/s the lock is held about bytes / L + what storing costs.
        const double at100Mbit = bytes / (100e6 / 8) + store;
        printf("%7.0f MB %10.2f s %10.2f s %10.2f s %11.1fx %14.1f s (%s)\n", bytes / double(kMB), h, r, store,
               h / r, at100Mbit, at100Mbit < kBusyTimeoutS ? "yes" : "no");
    }
    server.kill();
    server.waitForFinished();
    return 0;
}
