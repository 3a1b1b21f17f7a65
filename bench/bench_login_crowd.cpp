// Right logins that arrive together, with the server's default settings: twelve users from
// one address at once (an office behind one address at nine o'clock), and sixteen logins of
// one user at once (a program opening several connections). Each on a fresh server; then one
// more right login from the same address, to see what the crowd left behind. One login on
// an idle server first, for the time one password check takes here.
// Run by hand: bench_login_crowd [users] [same-user logins]

#include "base/TimeZone.h"
#include "Database.h"
#include "LoginProbe.h"
#include "Passwords.h"
#include "Registry.h"
#include "Server.h"
#include "Store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

struct Timed
{
    int result = -1;
    qint64 ms = 0;
};

Timed timedLogin(quint16 port, const QString &login, const QString &password)
{
    QElapsedTimer t;
    t.start();
    Timed r;
    r.result = bench::tryLogin(port, login, password);
    r.ms = t.elapsed();
    return r;
}

// `logins` at once, released together; login i is logins[i].
std::vector<Timed> together(quint16 port, const QStringList &logins)
{
    std::vector<Timed> out(size_t(logins.size()));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (qsizetype i = 0; i < logins.size(); ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (!go)
                std::this_thread::yield();
            out[size_t(i)] = timedLogin(port, logins[i], QStringLiteral("secret-") + logins[i]);
        });
    while (ready < logins.size())
        std::this_thread::yield();
    go = true;
    for (auto &t : threads)
        t.join();
    return out;
}

void show(const char *what, std::vector<Timed> v)
{
    const long refused = std::count_if(v.begin(), v.end(), [](const Timed &t) { return t.result != 1; });
    std::sort(v.begin(), v.end(), [](const Timed &a, const Timed &b) { return a.ms < b.ms; });
    std::printf("%s: %zu logins, %ld refused, min %lld ms, median %lld ms, max %lld ms\n", what, v.size(), refused,
                (long long)v.front().ms, (long long)v[v.size() / 2].ms, (long long)v.back().ms);
}

// A fresh server with users u0..u(n-1) (password "secret-" + login); runs `body` on its port.
template<typename F>
void withServer(int users, F body)
{
    QTemporaryDir dir;
    srv::ServerSettings settings;
    settings.dbPath = dir.filePath(QStringLiteral("archive.db"));
    settings.port = 0;
    {
        srv::DbOptions o;
        o.create = true;
        QSqlDatabase db = srv::openDatabase(settings.dbPath, QStringLiteral("bench"), o);
        srv::schema::migrate(db);
        for (int i = 0; i < users; ++i) {
            const QString login = QStringLiteral("u%1").arg(i);
            srv::createUser(db, login, login, false, srv::hashPassword(QStringLiteral("secret-") + login), {});
        }
        srv::closeDatabase(db);
    }
    srv::Server server(settings, srv::buildRegistry());
    if (!server.start())
        std::exit(1);
    body(server.port());
    server.stop();
}

} // namespace

int main(int argc, char **argv)
{
    base::nameLocalTimeZone(); // as the client does
    QCoreApplication app(argc, argv);
    const int users = argc > 1 ? qMax(1, atoi(argv[1])) : 12;
    const int same = argc > 2 ? qMax(1, atoi(argv[2])) : 16;
    qputenv("QT_LOGGING_RULES", "doriplan.server.info=false;doriplan.server.warning=false");
    srv::initCrypto();

    withServer(1, [](quint16 port) {
        timedLogin(port, QStringLiteral("u0"), QStringLiteral("secret-u0")); // warms up
        std::vector<Timed> alone;
        for (int i = 0; i < 5; ++i)
            alone.push_back(timedLogin(port, QStringLiteral("u0"), QStringLiteral("secret-u0")));
        show("one login alone", alone);
    });
    withServer(users, [users](quint16 port) {
        QStringList logins;
        for (int i = 0; i < users; ++i)
            logins << QStringLiteral("u%1").arg(i);
        show(qPrintable(QStringLiteral("%1 users at once, one address").arg(users)), together(port, logins));
        show("then one more login from that address", {timedLogin(port, QStringLiteral("u0"), QStringLiteral("secret-u0"))});
    });
    withServer(1, [same](quint16 port) {
        QStringList logins;
        for (int i = 0; i < same; ++i)
            logins << QStringLiteral("u0");
        show(qPrintable(QStringLiteral("%1 logins of one user at once").arg(same)), together(port, logins));
        show("then one more login from that address", {timedLogin(port, QStringLiteral("u0"), QStringLiteral("secret-u0"))});
    });
    return 0;
}
