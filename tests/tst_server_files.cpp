// The server's files hold every password hash and document: whatever the umask, the server
// makes its database, the database's -wal and -shm and its --log file for its own account
// only, and `serve` warns in its log about an existing database, log or folder that others
// can reach. The built doriplan-server runs as a child process.

#include "support/ServerProcess.h"

#include "remote/TSocketConnection.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <stdexcept>

#include <sys/stat.h>

namespace {

const QString kPassword = QStringLiteral("Верный-пароль-7");

// The permission bits of a file, or -1 when it is missing.
int modeOf(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

QString octal(int mode)
{
    return mode < 0 ? QStringLiteral("missing") : QString::number(mode, 8);
}

// The usual umask of a login shell, for one test; the old one comes back after it.
class UsualUmask
{
public:
    UsualUmask() : m_old(::umask(022)) {}
    ~UsualUmask() { ::umask(m_old); }
    UsualUmask(const UsualUmask &) = delete;
    UsualUmask &operator=(const UsualUmask &) = delete;

private:
    mode_t m_old;
};

// Runs a command of doriplan-server to its end; false with its output in `output` on failure.
bool runServer(const QStringList &args, QString *output, const QByteArray &input = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(ServerProcess::binary(), args);
    p.write(input);
    p.closeWriteChannel();
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    *output = QString::fromUtf8(p.readAll());
    return ok;
}

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// serve with --log: the lines go to the file, the child's own output keeps what else it says.
class LoggedServe
{
public:
    ~LoggedServe() { stop(); }

    void start(const QString &dbPath, const QString &logPath)
    {
        m_logPath = logPath;
        m_p.setProcessChannelMode(QProcess::MergedChannels);
        m_p.start(ServerProcess::binary(),
                  {QStringLiteral("serve"), QStringLiteral("--db"), dbPath, QStringLiteral("--log"), logPath,
                   QStringLiteral("--listen"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0")});
        const QRegularExpression listening(QStringLiteral("listening on [0-9.]+:(\\d+)"));
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && m_p.state() != QProcess::NotRunning) {
            m_p.waitForReadyRead(100);
            m_output += m_p.readAll();
            const QRegularExpressionMatch m = listening.match(readText(logPath));
            if (m.hasMatch()) {
                m_port = quint16(m.captured(1).toUInt());
                return;
            }
        }
        m_output += m_p.readAll();
        throw std::runtime_error("doriplan-server did not start: " + m_output.toStdString() + " / log: "
                                 + readText(logPath).toStdString());
    }
    quint16 port() const { return m_port; }
    QString log() const { return readText(m_logPath); }
    QString output()
    {
        m_output += m_p.readAll();
        return QString::fromUtf8(m_output);
    }
    void stop()
    {
        if (m_p.state() == QProcess::NotRunning)
            return;
        m_p.terminate();
        if (!m_p.waitForFinished(10000)) {
            m_p.kill();
            m_p.waitForFinished(5000);
        }
    }

private:
    QProcess m_p;
    QByteArray m_output;
    QString m_logPath;
    quint16 m_port = 0;
};

// The log's lines that warn about a file or folder open to others.
QStringList exposureWarnings(const QString &log)
{
    QStringList lines;
    for (const QString &line : log.split(u'\n'))
        if (line.contains(QLatin1String("warning:")) && line.contains(QLatin1String("others")))
            lines << line;
    return lines;
}

} // namespace

class TestServerFiles : public QObject
{
    Q_OBJECT

private slots:
    void newDatabaseIsOwnerOnly_data();
    void newDatabaseIsOwnerOnly();
    void serveMakesOwnerOnlyFiles();
    void warnsWhenOpenToOthers_data();
    void warnsWhenOpenToOthers();
};

// The commands that create a missing database.
void TestServerFiles::newDatabaseIsOwnerOnly_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("seed-demo") << QStringList{QStringLiteral("seed-demo"), QStringLiteral("--files"), QStringLiteral("2"),
                                              QStringLiteral("--counterparties"), QStringLiteral("2")}
                               << QByteArray();
    QTest::newRow("adduser") << QStringList{QStringLiteral("adduser"), QStringLiteral("--login"), QStringLiteral("admin"),
                                            QStringLiteral("--fio"), QStringLiteral("Администратор")}
                             << (kPassword.toUtf8() + '\n');
}

void TestServerFiles::newDatabaseIsOwnerOnly()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    UsualUmask umask;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString db = dir.filePath(QStringLiteral("archive.sqlite"));
    QString output;
    QVERIFY2(runServer(args << QStringLiteral("--db") << db, &output, input), qPrintable(output));
    QCOMPARE(octal(modeOf(db)), QStringLiteral("600"));
}

// serve on a missing file: the database, its -wal and -shm while a user is logged in, and the
// --log file; the log lines go to that file and not to standard error.
void TestServerFiles::serveMakesOwnerOnlyFiles()
{
    UsualUmask umask;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    const QString db = dir.filePath(QStringLiteral("archive.sqlite"));
    const QString logPath = dir.filePath(QStringLiteral("server.log"));
    LoggedServe server;
    QVERIFY_THROWS_NO_EXCEPTION(server.start(db, logPath));
    QCOMPARE(octal(modeOf(db)), QStringLiteral("600"));
    QCOMPARE(octal(modeOf(logPath)), QStringLiteral("600"));

    QString output;
    QVERIFY2(runServer({QStringLiteral("adduser"), QStringLiteral("--db"), db, QStringLiteral("--login"),
                        QStringLiteral("admin"), QStringLiteral("--fio"), QStringLiteral("Администратор")},
                       &output, kPassword.toUtf8() + '\n'),
             qPrintable(output));
    TSocketConnection conn;
    conn.SetHost(QStringLiteral("127.0.0.1"));
    conn.SetPort(server.port());
    QCOMPARE(conn.Call(QStringLiteral("DoLogin"), {QStringLiteral("admin"), kPassword}).toInt(), 1);
    // The logged-in connection holds the database open, so both exist now.
    QCOMPARE(octal(modeOf(db + QStringLiteral("-wal"))), QStringLiteral("600"));
    QCOMPARE(octal(modeOf(db + QStringLiteral("-shm"))), QStringLiteral("600"));

    const QString log = server.log();
    QVERIFY2(log.contains(QLatin1String("created a new database")), qPrintable(log));
    QVERIFY2(log.contains(QLatin1String("listening on")), qPrintable(log));
    QVERIFY2(exposureWarnings(log).isEmpty(), qPrintable(log));
    QVERIFY2(!server.output().contains(QLatin1String("listening on")), qPrintable(server.output()));
}

// An existing database, its leftover -wal, its folder and an existing log, each with its mode:
// the warnings of serve's start name what others can reach; nothing is changed or refused.
void TestServerFiles::warnsWhenOpenToOthers_data()
{
    QTest::addColumn<int>("dbMode");
    QTest::addColumn<int>("walMode"); // 0: no -wal file
    QTest::addColumn<int>("dirMode");
    QTest::addColumn<int>("logMode"); // 0: no log file before the start
    QTest::addColumn<QStringList>("warned");
    QTest::newRow("private file, usual home folder") << 0600 << 0 << 0755 << 0 << QStringList();
    QTest::newRow("private file, private folder, private log") << 0600 << 0600 << 0700 << 0600 << QStringList();
    QTest::newRow("file readable by all") << 0644 << 0 << 0755 << 0 << QStringList{QStringLiteral("database file")};
    QTest::newRow("leftover -wal readable by all")
        << 0600 << 0644 << 0700 << 0 << QStringList{QStringLiteral("database file")};
    QTest::newRow("folder writable by all") << 0600 << 0 << 0777 << 0 << QStringList{QStringLiteral("database folder")};
    QTest::newRow("sticky folder writable by all")
        << 0600 << 0 << 01777 << 0 << QStringList{QStringLiteral("database folder")};
    QTest::newRow("folder and file shared with the group")
        << 0640 << 0 << 0770 << 0 << QStringList{QStringLiteral("database file"), QStringLiteral("database folder")};
    QTest::newRow("log readable by all") << 0600 << 0 << 0755 << 0644 << QStringList{QStringLiteral("log file")};
}

void TestServerFiles::warnsWhenOpenToOthers()
{
    QFETCH(int, dbMode);
    QFETCH(int, walMode);
    QFETCH(int, dirMode);
    QFETCH(int, logMode);
    QFETCH(QStringList, warned);
    UsualUmask umask;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("archive"));
    QVERIFY(QDir().mkdir(folder));
    const QString db = folder + QStringLiteral("/archive.sqlite");
    QString output;
    QVERIFY2(runServer({QStringLiteral("seed-demo"), QStringLiteral("--db"), db, QStringLiteral("--files"), QStringLiteral("0"),
                        QStringLiteral("--counterparties"), QStringLiteral("0")},
                       &output),
             qPrintable(output));
    QCOMPARE(::chmod(QFile::encodeName(db).constData(), mode_t(dbMode)), 0);
    if (walMode) {
        // An empty -wal, as a crash may leave one: SQLite reads it as a log with nothing in it.
        QFile wal(db + QStringLiteral("-wal"));
        QVERIFY(wal.open(QIODevice::WriteOnly));
        wal.close();
        QCOMPARE(::chmod(QFile::encodeName(wal.fileName()).constData(), mode_t(walMode)), 0);
    }
    const QString logPath = dir.filePath(QStringLiteral("server.log"));
    if (logMode) {
        QFile f(logPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("an earlier run\n");
        f.close();
        QCOMPARE(::chmod(QFile::encodeName(logPath).constData(), mode_t(logMode)), 0);
    }
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(dirMode)), 0);

    QString log;
    if (logMode) {
        LoggedServe server;
        QVERIFY_THROWS_NO_EXCEPTION(server.start(db, logPath));
        log = server.log();
        QVERIFY2(log.startsWith(QLatin1String("an earlier run\n")), qPrintable(log)); // appended
    } else {
        ServerProcess server;
        QVERIFY_THROWS_NO_EXCEPTION(server.start(db));
        log = server.log();
    }
    ::chmod(QFile::encodeName(folder).constData(), 0700);

    const QStringList lines = exposureWarnings(log);
    QVERIFY2(lines.size() == warned.size(), qPrintable(log));
    for (const QString &what : warned)
        QVERIFY2(lines.filter(what).size() == 1, qPrintable(what + QStringLiteral(": ") + log));
    // A warning, not a repair: the operator decides.
    QCOMPARE(octal(modeOf(db)), octal(dbMode));
    if (logMode)
        QCOMPARE(octal(modeOf(logPath)), octal(logMode));
}

QTEST_GUILESS_MAIN(TestServerFiles)
#include "tst_server_files.moc"
