// doriplan-server: serves the archive, adds users, builds the demo archive.

#include "ConnectionLimits.h"
#include "Database.h"
#include "Log.h"
#include "Passwords.h"
#include "Registry.h"
#include "Seed.h"
#include "Server.h"
#include "Store.h"

#include "remote/Wire.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QSqlQuery>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Command-line entry of the server program: main turns the arguments into a CommandLine (a command
// word, options with values and bare flags, each checked against tables kept per command) and
// hands it to serve, addUser or seedDemo. Each command opens the archive through openArchive,
// which brings the schema up to date, and closes it again on every way out. Failures travel as
// exceptions: UsageError ends with exit code 2 and a pointer to the help, ServerError and
// std::exception with 1. serve turns SIGINT and SIGTERM into a quit of the Qt event loop through a
// socket pair, and stops the server after the loop returns.
const char kUsage[] =
    "Использование:\n"
    "  doriplan-server serve --db FILE [--listen ADDR] [--port N] [--tls-cert CERT --tls-key KEY]\n"
    "                        [--tune ИМЯ=ЧИСЛО,...] [--log ЖУРНАЛ]\n"
    "      Обслуживает архив в файле базы данных FILE (создаётся, когда файла нет,\n"
    "      а его папка есть). ADDR по умолчанию 127.0.0.1, N по умолчанию 211.\n"
    "      С --tls-cert и --tls-key сервер принимает только соединения TLS: CERT -\n"
    "      сертификат сервера (PEM, за ним промежуточные), KEY - его закрытый ключ\n"
    "      (PEM без пароля). --tune меняет пределы сервера (имена и значения по\n"
    "      умолчанию - в журнале при запуске). Журнал пишется в стандартный поток\n"
    "      ошибок, с --log - в конец файла ЖУРНАЛ (создаётся с правами только для\n"
    "      владельца). Файлы базы данных сервер создаёт с правами только для владельца;\n"
    "      о базе данных, журнале или папке, доступных другим, он предупреждает в\n"
    "      журнале при запуске. Слово serve можно опустить.\n"
    "  doriplan-server adduser --db FILE --login LOGIN --fio \"Фамилия Имя\" [--admin] [--ns ID,...]\n"
    "      Создаёт пользователя с доступом к бизнесам ID. Пароль читается с терминала\n"
    "      (дважды, без отображения) или одной строкой со стандартного ввода; в командной\n"
    "      строке пароль не принимается. Первый пользователь архива всегда администратор.\n"
    "  doriplan-server seed-demo --db FILE [--files N] [--counterparties N]\n"
    "      Заполняет пустой архив демонстрационными данными.\n"
    "  doriplan-server --help\n";

// Counted in QString units by readPassword, after the empty check.
constexpr int kMinPasswordLength = 8;

// Not a std::exception: main catches it in its own clause, prints the text with a hint to --help
// and exits with 2.
class UsageError
{
public:
    explicit UsageError(QString text) : text(std::move(text)) {}
    QString text;
};

void printErr(const QString &text)
{
    std::fprintf(stderr, "doriplan-server: %s\n", text.toLocal8Bit().constData());
}

// values holds options that took a value, flags the bare switches; value() gives an empty string
// for an option that is absent, and has() answers for both kinds.
struct CommandLine
{
    QString command;
    QHash<QString, QString> values;
    QSet<QString> flags;

    QString value(const QString &name) const { return values.value(name); }
    bool has(const QString &name) const { return values.contains(name) || flags.contains(name); }
};

// Options are accepted as "--name value" or "--name=value". Example: ["--db", "a.db",
// "--port=212"] has no command word, so it reads as serve with values {db: "a.db", port: "212"}.
CommandLine parse(const QStringList &args)
{
    static const QHash<QString, QStringList> kValues = {
        {QStringLiteral("serve"),
         {QStringLiteral("db"), QStringLiteral("listen"), QStringLiteral("port"), QStringLiteral("tls-cert"),
          QStringLiteral("tls-key"), QStringLiteral("tune"), QStringLiteral("log")}},
        {QStringLiteral("adduser"), {QStringLiteral("db"), QStringLiteral("login"), QStringLiteral("fio"), QStringLiteral("ns")}},
        {QStringLiteral("seed-demo"), {QStringLiteral("db"), QStringLiteral("files"), QStringLiteral("counterparties")}},
    };
    static const QHash<QString, QStringList> kFlags = {
        {QStringLiteral("adduser"), {QStringLiteral("admin")}},
    };
    CommandLine cl;
    int i = 0;
    // A first argument without a leading '-' is the command; otherwise serve is assumed.
    if (!args.isEmpty() && !args.first().startsWith(QLatin1Char('-'))) {
        cl.command = args.first();
        i = 1;
    } else {
        cl.command = QStringLiteral("serve");
    }
    // Help wins wherever it stands and before the command is checked, so "bogus --help" still
    // prints the usage.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        cl.command = QStringLiteral("help");
        return cl;
    }
    if (!kValues.contains(cl.command))
        throw UsageError(QStringLiteral("неизвестная команда «%1»").arg(cl.command));
    for (; i < args.size(); ++i) {
        QString arg = args.at(i);
        if (!arg.startsWith(QLatin1String("--")))
            throw UsageError(QStringLiteral("лишний аргумент «%1»").arg(arg));
        arg = arg.mid(2);
        QString value;
        bool inlineValue = false;
        // Split at the first '=' only: "--tune=a=1,b=2" gives the name "tune" and the value
        // "a=1,b=2".
        if (const qsizetype eq = arg.indexOf(QLatin1Char('=')); eq >= 0) {
            value = arg.mid(eq + 1);
            arg = arg.left(eq);
            inlineValue = true;
        }
        // Refused for every command, before the tables are consulted, so the reason names the
        // terminal and standard input rather than an unknown option.
        if (arg == QLatin1String("password"))
            throw UsageError(QStringLiteral("пароль не принимается в командной строке: его спросят с терминала "
                                            "или прочтут со стандартного ввода"));
        // Flags are looked up before values; a flag given as "--admin=1" is refused.
        if (kFlags.value(cl.command).contains(arg)) {
            if (inlineValue)
                throw UsageError(QStringLiteral("ключ --%1 не принимает значения").arg(arg));
            cl.flags.insert(arg);
            continue;
        }
        if (!kValues.value(cl.command).contains(arg))
            throw UsageError(QStringLiteral("команда %1 не знает ключа --%2").arg(cl.command, arg));
        // The next argument is taken as the value even when it starts with "--": "--login --fio"
        // makes "--fio" the login.
        if (!inlineValue) {
            if (i + 1 >= args.size())
                throw UsageError(QStringLiteral("ключу --%1 нужно значение").arg(arg));
            value = args.at(++i);
        }
        // A repeated option is refused instead of the later one silently winning.
        if (cl.values.contains(arg))
            throw UsageError(QStringLiteral("ключ --%1 указан дважды").arg(arg));
        cl.values.insert(arg, value);
    }
    // Every command needs a database; "--db=" with an empty value is refused here too.
    if (cl.value(QStringLiteral("db")).isEmpty())
        throw UsageError(QStringLiteral("не указан файл базы данных (--db FILE)"));
    return cl;
}

int intOption(const CommandLine &cl, const QString &name, int def, int min, int max)
{
    if (!cl.values.contains(name))
        return def;
    bool ok = false;
    const int v = cl.value(name).trimmed().toInt(&ok);
    if (!ok || v < min || v > max)
        throw UsageError(QStringLiteral("--%1: нужно целое число от %2 до %3").arg(name).arg(min).arg(max));
    return v;
}

// Opens the archive, creating it when the file is missing and its folder exists, and
// brings its schema up to date.
QSqlDatabase openArchive(const QString &path)
{
    // Taken before opening, since opening with create makes the file.
    const bool isNew = !QFileInfo::exists(path);
    srv::DbOptions options;
    options.create = true;
    QSqlDatabase db = srv::openDatabase(path, srv::uniqueConnectionName(QStringLiteral("doriplan-cli")), options);
    if (isNew)
        qCInfo(lcServer).noquote() << "created a new database" << QFileInfo(path).absoluteFilePath();
    // On a failed migration the connection is closed here, so the caller only has to close a
    // database it actually received.
    try {
        srv::schema::migrate(db);
    } catch (...) {
        srv::closeDatabase(db);
        throw;
    }
    return db;
}

// ---- serve ------------------------------------------------------------------------------

int signalPipe[2] = {-1, -1};

// Runs as a signal handler, so it only writes one byte to the socket pair; the notifier in serve
// reacts to it on the event loop. A failed write is ignored.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

// Steps run in this order: the log first, so later messages reach the file; then settings, the TLS
// files and tuning, all before the database is touched; then crypto, the archive check, signal
// handling and finally the server.
int serve(const CommandLine &cl)
{
    if (cl.values.contains(QStringLiteral("log"))) {
        const QString log = cl.value(QStringLiteral("log")).trimmed();
        if (log.isEmpty())
            throw UsageError(QStringLiteral("--log: нужно имя файла"));
        srv::logToFile(log);
    }
    srv::ServerSettings settings;
    settings.dbPath = QFileInfo(cl.value(QStringLiteral("db"))).absoluteFilePath();
    if (cl.values.contains(QStringLiteral("listen"))) {
        const QString text = cl.value(QStringLiteral("listen")).trimmed();
        if (!settings.listen.setAddress(text))
            throw UsageError(QStringLiteral("--listen: «%1» не является IP-адресом").arg(text));
    }
    // Default 211; any value outside 0..65535 is a usage error.
    settings.port = quint16(intOption(cl, QStringLiteral("port"), 211, 0, 65535));
    const bool hasCert = cl.values.contains(QStringLiteral("tls-cert"));
    const bool hasKey = cl.values.contains(QStringLiteral("tls-key"));
    // TLS needs both files; one without the other is refused with a message naming the one given.
    if (hasCert != hasKey)
        throw UsageError(hasCert ? QStringLiteral("--tls-cert указан без --tls-key: для TLS нужны оба файла")
                                 : QStringLiteral("--tls-key указан без --tls-cert: для TLS нужны оба файла"));
    if (hasCert) {
        const QString cert = cl.value(QStringLiteral("tls-cert")).trimmed();
        const QString key = cl.value(QStringLiteral("tls-key")).trimmed();
        if (cert.isEmpty() || key.isEmpty())
            throw UsageError(QStringLiteral("--tls-cert и --tls-key: нужны имена файлов"));
        settings.tlsCertFile = QFileInfo(cert).absoluteFilePath();
        settings.tlsKeyFile = QFileInfo(key).absoluteFilePath();
        // Checked before the database is touched, so a typo costs nothing.
        QSslConfiguration unused;
        QString error;
        if (!srv::loadTlsConfiguration(settings, &unused, &error))
            throw srv::ServerError(error);
    }

    if (cl.values.contains(QStringLiteral("tune"))) {
        QString error;
        if (!srv::applyTuning(settings, cl.value(QStringLiteral("tune")), &error))
            throw UsageError(QStringLiteral("--tune: ") + error);
    }
    qCInfo(lcServer).noquote() << "settings:" << srv::tuningText(settings);

    if (!srv::initCrypto())
        throw srv::ServerError(QStringLiteral("Не удалось запустить библиотеку libsodium"));
    srv::warnIfOpenToOthers(settings.dbPath);
    {
        // Opened, migrated and closed once before listening, so an archive that cannot be brought
        // up to date stops the start with an error.
        QSqlDatabase db = openArchive(settings.dbPath);
        srv::closeDatabase(db);
    }

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        throw srv::ServerError(QStringLiteral("Не удалось подготовить обработку сигналов"));
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    // Drains the byte written by onSignal and quits the loop; exec then returns and serve stops
    // the server.
    QObject::connect(&notifier, &QSocketNotifier::activated, [] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &c, 1);
        qCInfo(lcServer) << "stopping";
        QCoreApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume rather than fail with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A write to a peer that has gone away then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Every connection costs descriptors: take all the system allows; the server derives
    // how many connections it holds from what it got.
    srv::raiseOpenFilesLimit();

    srv::Server server(settings, srv::buildRegistry());
    QString error;
    if (!server.start(&error))
        throw srv::ServerError(error);
    // The loop's return code becomes the process's exit code, after server.stop.
    const int rc = QCoreApplication::exec();
    server.stop();
    qCInfo(lcServer) << "stopped";
    return rc;
}

// ---- adduser ----------------------------------------------------------------------------

std::string readLine(bool &eof)
{
    std::string line;
    // The stream fails only when nothing at all was extracted, so eof is true just then; a last
    // line without a newline still reads as a line.
    eof = !std::getline(std::cin, line);
    // Strips the carriage return of input with CRLF line ends.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The prompt goes to stderr so stdout carries only the result. When stdin is a terminal, echo is
// turned off but ECHONL keeps the newline visible, and TCSAFLUSH drops input typed before the
// prompt; the old settings return right after the read. The byte copy is zeroed once converted.
// End of input with nothing typed throws; an empty line returns "", which readPassword refuses.
QString readSecretFromTerminal(const char *prompt)
{
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios old = {};
    const bool haveTerm = ::tcgetattr(STDIN_FILENO, &old) == 0;
    if (haveTerm) {
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    bool eof = false;
    std::string line = readLine(eof);
    if (haveTerm)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    const QString s = QString::fromUtf8(line.data(), qsizetype(line.size()));
    std::fill(line.begin(), line.end(), '\0');
    if (eof && s.isEmpty())
        throw srv::ServerError(QStringLiteral("Пароль не введён"));
    return s;
}

QString readPassword()
{
    QString password;
    // A terminal asks twice and compares; any other stdin gives exactly one line, with no prompt.
    if (::isatty(STDIN_FILENO)) {
        password = readSecretFromTerminal("Пароль: ");
        QString again = readSecretFromTerminal("Повторите пароль: ");
        const bool same = again == password;
        // fill overwrites the characters in place, keeping the length.
        again.fill(QChar(u' '));
        if (!same) {
            password.fill(QChar(u' '));
            throw srv::ServerError(QStringLiteral("Пароли не совпадают"));
        }
    } else {
        bool eof = false;
        std::string line = readLine(eof);
        password = QString::fromUtf8(line.data(), qsizetype(line.size()));
        std::fill(line.begin(), line.end(), '\0');
    }
    if (password.isEmpty())
        throw srv::ServerError(QStringLiteral("Пустой пароль не допускается"));
    // Example: "secret7" has 7 units and is refused; its buffer is overwritten before the throw.
    if (password.size() < kMinPasswordLength) {
        password.fill(QChar(u' '));
        throw srv::ServerError(QStringLiteral("Пароль короче %1 символов").arg(kMinPasswordLength));
    }
    return password;
}

// Empty parts are skipped, so a missing --ns gives an empty list and "1,,2" gives [1, 2]. Each
// part is trimmed; zero, negatives and non-numbers are usage errors. Duplicates keep their first
// position: "3, 1,3" gives [3, 1].
QList<int> parseIds(const QString &text)
{
    QList<int> ids;
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        bool ok = false;
        const int id = part.trimmed().toInt(&ok);
        if (!ok || id <= 0)
            throw UsageError(QStringLiteral("--ns: «%1» не является номером бизнеса").arg(part.trimmed()));
        if (!ids.contains(id))
            ids.append(id);
    }
    return ids;
}

// Everything that can fail without the user's typing is checked first: arguments, the business
// ids, crypto, the archive, the login's form and whether it is taken. Only then is the password
// read, hashed and wiped, and createUser may still refuse (for instance an unknown business). One
// try block closes the database on any exception before rethrowing; the success path closes it
// after.
int addUser(const CommandLine &cl)
{
    const QString login = cl.value(QStringLiteral("login")).trimmed();
    const QString fio = cl.value(QStringLiteral("fio")).trimmed();
    if (login.isEmpty())
        throw UsageError(QStringLiteral("не указан логин (--login LOGIN)"));
    if (fio.isEmpty())
        throw UsageError(QStringLiteral("не указано полное имя (--fio \"Фамилия Имя\")"));
    const QList<int> nsIds = parseIds(cl.value(QStringLiteral("ns")));
    bool isAdmin = cl.flags.contains(QStringLiteral("admin"));

    if (!srv::initCrypto())
        throw srv::ServerError(QStringLiteral("Не удалось запустить библиотеку libsodium"));
    QSqlDatabase db = openArchive(cl.value(QStringLiteral("db")));
    try {
        // Checked before the password is asked for, so a typo costs no typing.
        srv::requireUsableLogin(login);
        if (srv::findUserByLogin(db, login))
            throw srv::ServerError(QStringLiteral("Логин «%1» уже занят").arg(login));
        QSqlQuery q(db);
        // Only undeleted users count, so an archive whose users are all deleted also turns the
        // next one into an administrator.
        if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM Users WHERE deleted = 0")) || !q.next())
            throw srv::ServerError(QStringLiteral("Не удалось прочитать список пользователей"));
        const bool first = q.value(0).toInt() == 0;
        // Assigning an empty query releases this statement before createUser works on the same
        // connection.
        q = QSqlQuery();
        if (first && !isAdmin) {
            isAdmin = true;
            std::fprintf(stderr, "Первый пользователь архива становится администратором.\n");
        }
        QString password = readPassword();
        const QString hash = srv::hashPassword(password);
        password.fill(QChar(u' '));
        const int id = srv::createUser(db, login, fio, isAdmin, hash, nsIds);
        std::fprintf(stdout, "Пользователь «%s» создан (id %d%s).\n", login.toLocal8Bit().constData(), id,
                     isAdmin ? ", администратор" : "");
    } catch (...) {
        srv::closeDatabase(db);
        throw;
    }
    srv::closeDatabase(db);
    return 0;
}

// ---- seed-demo --------------------------------------------------------------------------

int seedDemo(const CommandLine &cl)
{
    // Defaults come from SeedOptions; --files may be 0..10000000 and --counterparties 0..1000000,
    // checked before crypto or the archive are touched.
    srv::SeedOptions options;
    options.files = intOption(cl, QStringLiteral("files"), options.files, 0, 10000000);
    options.counterparties = intOption(cl, QStringLiteral("counterparties"), options.counterparties, 0, 1000000);
    if (!srv::initCrypto())
        throw srv::ServerError(QStringLiteral("Не удалось запустить библиотеку libsodium"));
    QSqlDatabase db = openArchive(cl.value(QStringLiteral("db")));
    try {
        srv::seedDemo(db, options);
    } catch (...) {
        srv::closeDatabase(db);
        throw;
    }
    srv::closeDatabase(db);
    std::fprintf(stdout, "Демонстрационный архив создан: файлов %d, контрагентов %d.\n", options.files,
                 options.counterparties);
    return 0;
}

} // namespace

// Returns 2 for usage problems (including no arguments at all), 1 for failures while running, 0
// for help and for a command that finished, or the event loop's code for serve.
int main(int argc, char **argv)
{
    // The database holds the password hashes and every document, and SQLite gives its -wal and
    // -shm the database's mode: whatever this process creates is for its own account only.
    ::umask(077);
    wire::keepLargeBuffers(); // answers of a few MiB reuse the heap instead of fresh pages
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("doriplan-server"));
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd hh:mm:ss} %{if-warning}warning: %{endif}"
                                      "%{if-critical}error: %{endif}%{message}"));
    // The program's own name is dropped; with nothing left the usage goes to stderr as an error.
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        const CommandLine cl = parse(args);
        if (cl.command == QLatin1String("help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (cl.command == QLatin1String("serve"))
            return serve(cl);
        if (cl.command == QLatin1String("adduser"))
            return addUser(cl);
        // parse admits only serve, adduser, seed-demo and help, so whatever reaches here is
        // seed-demo.
        return seedDemo(cl);
    } catch (const UsageError &e) {
        printErr(e.text);
        std::fputs("Справка: doriplan-server --help\n", stderr);
        return 2;
    } catch (const srv::ServerError &e) {
        printErr(e.text());
        if (srv::loggingToFile()) // the operator of a background server reads the log
            qCCritical(lcServer).noquote() << e.text();
        return 1;
    } catch (const std::exception &e) {
        printErr(QString::fromUtf8(e.what()));
        return 1;
    }
}
