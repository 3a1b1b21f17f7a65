// Password guessing against one login over many connections, with the server's default
// settings: guesses answered a second (a fresh connection per guess, N at once), and how
// long a right login of another user takes meanwhile, from the attacker's address and
// from another one (127.0.0.2). Run by hand: bench_login_guess [connections] [seconds]

#include "Database.h"
#include "Passwords.h"
#include "Registry.h"
#include "Server.h"
#include "Store.h"
#include "remote/Wire.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// One login on a fresh connection; 1, 0, or -1 when the server closed without an answer.
int tryLogin(quint16 port, const QString &login, const QString &password, const QHostAddress &from)
{
    QTcpSocket s;
    if (!from.isNull())
        s.bind(from);
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000))
        return -1;
    wire::Request hello;
    hello.kind = wire::Request::Hello;
    hello.name = QString::fromLatin1(wire::kServerName);
    hello.version = wire::kProtocolVersion;
    wire::Request call;
    call.kind = wire::Request::Call;
    call.id = 1;
    call.name = QStringLiteral("DoLogin");
    call.args = {login, password};
    s.write(wire::frame(wire::encodeRequest(hello)));
    s.write(wire::frame(wire::encodeRequest(call)));
    wire::FrameReader reader(wire::kDefaultFrameLimit);
    int replies = 0;
    while (s.waitForReadyRead(30000)) {
        reader.append(s.readAll());
        QByteArray body;
        while (reader.next(body) == wire::FrameReader::Ready) {
            if (++replies < 2)
                continue;
            wire::Reply r;
            QString error;
            if (!wire::decodeReply(body, wire::Limits::afterLogin(), r, nullptr, &error))
                return -1;
            return r.kind == wire::Reply::Result ? r.result.toInt() : -1;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int connections = argc > 1 ? atoi(argv[1]) : 64;
    const int seconds = argc > 2 ? atoi(argv[2]) : 10;
    qputenv("QT_LOGGING_RULES", "doriplan.server.info=false;doriplan.server.warning=false");
    srv::initCrypto();
    QTemporaryDir dir;
    srv::ServerSettings settings;
    settings.dbPath = dir.filePath(QStringLiteral("archive.db"));
    settings.port = 0;
    {
        srv::DbOptions o;
        o.create = true;
        QSqlDatabase db = srv::openDatabase(settings.dbPath, QStringLiteral("bench"), o);
        srv::schema::migrate(db);
        srv::createUser(db, QStringLiteral("ivanov"), QStringLiteral("Иванов"), false,
                        srv::hashPassword(QStringLiteral("secret-ivanov")), {});
        srv::createUser(db, QStringLiteral("petrov"), QStringLiteral("Петров"), false,
                        srv::hashPassword(QStringLiteral("secret-petrov")), {});
        srv::closeDatabase(db);
    }
    srv::Server server(settings, srv::buildRegistry());
    if (!server.start())
        return 1;
    const quint16 port = server.port();

    std::atomic<bool> stop{false};
    std::atomic<int> guesses{0}, rightDuringAttack{0};
    std::vector<std::thread> attackers;
    for (int i = 0; i < connections; ++i)
        attackers.emplace_back([&, i] {
            for (int n = 0; !stop; ++n) {
                // One attacker sends the right password as its third guess: a lock-out must hold.
                const bool right = n == 2 && i == 0;
                const int r = tryLogin(port, QStringLiteral("ivanov"),
                                       right ? QStringLiteral("secret-ivanov") : QStringLiteral("guess-%1-%2").arg(i).arg(n), {});
                if (r >= 0)
                    ++guesses;
                if (right && r == 1)
                    ++rightDuringAttack;
            }
        });
    std::vector<qint64> same, other;
    QElapsedTimer total;
    total.start();
    while (total.elapsed() < seconds * 1000LL) {
        for (auto [from, list] : {std::pair{QHostAddress(), &same}, std::pair{QHostAddress(QStringLiteral("127.0.0.2")), &other}}) {
            QElapsedTimer t;
            t.start();
            const int r = tryLogin(port, QStringLiteral("petrov"), QStringLiteral("secret-petrov"), from);
            list->push_back(r == 1 ? t.elapsed() : -1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const double secs = total.elapsed() / 1000.0;
    const int answered = guesses.load();
    stop = true;
    for (auto &t : attackers)
        t.join();
    auto show = [](const char *what, std::vector<qint64> v) {
        const long failed = std::count(v.begin(), v.end(), -1);
        std::sort(v.begin(), v.end());
        std::printf("%s: %zu logins, %ld refused, median %lld ms, max %lld ms\n", what, v.size(), failed,
                    (long long)v[v.size() / 2], (long long)v.back());
    };
    std::printf("%d connections, %.1f s: %d guesses answered, %.1f a second\n", connections, secs, answered, answered / secs);
    std::printf("the right password, sent as the 3rd guess of one attacker: %s\n",
                rightDuringAttack ? "accepted" : "refused");
    show("another login, same address", same);
    show("another login, other address", other);
    server.stop();
    return 0;
}
