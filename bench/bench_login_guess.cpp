// Password guessing against one login over many connections, with the server's default
// settings: guesses answered a second (a fresh connection per guess, N at once), and how
// long a right login of another user takes meanwhile, from the attacker's address and
// from another one (127.0.0.2); with "log", the lines the server's log got meanwhile.
// Run by hand: bench_login_guess [connections] [seconds] [log]

#include "base/TimeZone.h"
#include "Database.h"
#include "LoginProbe.h"
#include "Passwords.h"
#include "Registry.h"
#include "Server.h"
#include "Store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using bench::tryLogin;

namespace {

// The server's log lines, counted instead of written: all of them, their bytes, and those
// of the connections' own "connected" / "disconnected".
std::atomic<long> logLines{0}, logBytes{0}, connectionLines{0};
// The lines by their shape (the peer and the figures left out), to tell where they come from.
std::mutex shapesMutex;
QHash<QString, long> shapes;

void countLine(QtMsgType, const QMessageLogContext &context, const QString &text)
{
    if (!context.category || QByteArrayView(context.category) != "doriplan.server")
        return;
    ++logLines;
    logBytes += long(text.toUtf8().size()) + 1;
    if (text.endsWith(QStringLiteral(" connected")) || text.endsWith(QStringLiteral(" disconnected")))
        ++connectionLines;
    static const QRegularExpression peer(QStringLiteral("^\\[[^\\]]*\\] ")), figures(QStringLiteral("[0-9]+"));
    QString shape = text;
    shape.remove(peer).replace(figures, QStringLiteral("#"));
    std::lock_guard lock(shapesMutex);
    ++shapes[shape.left(100)];
}

} // namespace

int main(int argc, char **argv)
{
    base::nameLocalTimeZone(); // as the client does
    QCoreApplication app(argc, argv);
    const int connections = argc > 1 ? atoi(argv[1]) : 64;
    const int seconds = argc > 2 ? atoi(argv[2]) : 10;
    const bool countLog = argc > 3 && QByteArrayView(argv[3]) == "log";
    if (countLog)
        qInstallMessageHandler(countLine);
    else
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
    const quint64 checksBefore = srv::passwordVerifications();

    std::atomic<bool> stop{false};
    std::atomic<int> guesses{0}, unanswered{0}, rightDuringAttack{0};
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
                else
                    ++unanswered; // closed by the server (e.g. to make room for a newer one)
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
    const int closed = unanswered.load();
    const long lines = logLines, bytes = logBytes, ownLines = connectionLines;
    stop = true;
    for (auto &t : attackers)
        t.join();
    // Every verification but the other user's answered logins was a guess at the attacked login.
    const auto answeredLogins = [](const std::vector<qint64> &v) { return quint64(std::count_if(v.begin(), v.end(), [](qint64 ms) { return ms >= 0; })); };
    const quint64 checked = srv::passwordVerifications() - checksBefore - answeredLogins(same) - answeredLogins(other);
    auto show = [](const char *what, std::vector<qint64> v) {
        const long failed = std::count(v.begin(), v.end(), -1);
        std::sort(v.begin(), v.end());
        std::printf("%s: %zu logins, %ld refused, median %lld ms, max %lld ms\n", what, v.size(), failed,
                    (long long)v[v.size() / 2], (long long)v.back());
    };
    std::printf("%d connections, %.1f s: %d guesses answered, %.1f a second; %d closed unanswered, %.1f a second\n",
                connections, secs, answered, answered / secs, closed, closed / secs);
    std::printf("passwords checked against the attacked login: %llu\n", (unsigned long long)checked);
    std::printf("the right password, sent as the 3rd guess of one attacker: %s\n",
                rightDuringAttack ? "accepted" : "refused");
    show("another login, same address", same);
    show("another login, other address", other);
    if (countLog) {
        const long attempts = answered + closed;
        std::printf("server log: %ld lines, %ld bytes; %.2f lines per guess, of them %.2f the connections' own\n",
                    lines, bytes, double(lines) / qMax(1L, attempts), double(ownLines) / qMax(1L, attempts));
        std::lock_guard lock(shapesMutex);
        std::vector<std::pair<long, QString>> byCount;
        for (auto it = shapes.cbegin(); it != shapes.cend(); ++it)
            byCount.emplace_back(it.value(), it.key());
        std::sort(byCount.rbegin(), byCount.rend());
        for (size_t i = 0; i < byCount.size() && i < 6; ++i)
            std::printf("  %7ld  %s\n", byCount[i].first, qPrintable(byCount[i].second));
    }
    server.stop();
    return 0;
}
