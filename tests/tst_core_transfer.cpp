// The data module's file transfer against a real server on 127.0.0.1: upload, download,
// opening and the clipboard; stand-in transfer methods for the answers a sound server never
// gives.

#include "core/AppPaths.h"
#include "core/uDM.h"
#include "support/ClientSandbox.h"
#include "support/FakePrograms.h"
#include "support/ScriptedUi.h"
#include "support/TestServer.h"

#include "Schema.h"
#include "remote/TSocketConnection.h"
#include "remote/Wire.h"
#include "ui/Clipboard.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMutex>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>

#include <memory>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

const QString kLogin = QStringLiteral("anna");
const QString kPassword = QStringLiteral("пароль-1");
const QString kUploadFailed = QStringLiteral("Ошибка при заливке файла. Запись в базе создана, но файл не сохранен.");

QStringList logLines()
{
    QFile f(app::LogFileName());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(f.readAll());
    if (text.endsWith(QStringLiteral("\r\n")))
        text.chop(2);
    return text.isEmpty() ? QStringList() : text.split(QStringLiteral("\r\n"));
}

// The message of a log line: what follows "date - user - ".
QString logMessage(const QString &line)
{
    const qsizetype first = line.indexOf(QStringLiteral(" - "));
    const qsizetype second = line.indexOf(QStringLiteral(" - "), first + 3);
    return second < 0 ? QString() : line.mid(second + 3);
}

QByteArray pattern(qint64 size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        b[i] = char((i * 131 + i / 977) & 0xFF);
    return b;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QString messageOf(const std::function<void()> &body)
{
    try {
        body();
    } catch (const Exception &e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

// A source that says it is larger than any upload may be and holds nothing.
class HugeDevice : public QIODevice
{
public:
    explicit HugeDevice(qint64 size) : m_size(size) { open(QIODevice::ReadOnly); }
    qint64 size() const override { return m_size; }
    int reads = 0;

protected:
    qint64 readData(char *, qint64) override
    {
        ++reads;
        return -1;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_size;
};

// Transfer methods that answer what the test sets, and count what they were asked.
struct StandIns
{
    QMutex mutex;
    int uploadOpens = 0;
    int uploadSets = 0;
    int closes = 0;
    QList<qint64> sentPieces; // FileUpl_AddFileData's pieces, then FileUpl_SetFileData's, by size
    int failPiece = -1;       // FileDLD_GetFileData refuses this piece (from 0)
    int failAddPiece = -1;    // FileUpl_AddFileData refuses this piece (from 0)
    QVariant setAnswer;        // FileUpl_SetFileData's answer
    QString setError;          // or its refusal
    QVariant announced;        // FileDLD_OpenFile's answer
    QList<QPair<QByteArray, int>> pieces; // FileDLD_GetFileData: chunk and the length it claims
    int nextPiece = 0;

    void install(srv::Registry &r)
    {
        auto count = [this](int StandIns::*field, QVariant answer = QVariant()) {
            return [this, field, answer](srv::CallContext &, QVariantList &) {
                QMutexLocker lock(&mutex);
                ++(this->*field);
                return answer;
            };
        };
        r.addMethod({QStringLiteral("FileUpl_OpenFile"), false, {}, count(&StandIns::uploadOpens), 2});
        r.addMethod({QStringLiteral("FileUpl_SetFileData"), false, {},
                     [this](srv::CallContext &, QVariantList &args) {
                         QMutexLocker lock(&mutex);
                         ++uploadSets;
                         sentPieces.append(args.at(0).toByteArray().size());
                         if (!setError.isEmpty())
                             throw srv::ServerError(setError);
                         return setAnswer;
                     },
                     1});
        r.addMethod({QStringLiteral("FileUpl_AddFileData"), false, {},
                     [this](srv::CallContext &, QVariantList &args) {
                         QMutexLocker lock(&mutex);
                         sentPieces.append(args.at(0).toByteArray().size());
                         if (sentPieces.size() - 1 == failAddPiece)
                             throw srv::ServerError(QStringLiteral("Диск сервера заполнен"));
                         return QVariant();
                     },
                     1});
        r.addMethod({QStringLiteral("FileDLD_CloseFile"), false, {}, count(&StandIns::closes), 0});
        r.addMethod({QStringLiteral("FileDLD_OpenFile"), false, {},
                     [this](srv::CallContext &, QVariantList &) {
                         QMutexLocker lock(&mutex);
                         nextPiece = 0;
                         return announced;
                     },
                     1});
        r.addMethod({QStringLiteral("FileDLD_GetFileData"), false, {},
                     [this](srv::CallContext &, QVariantList &args) {
                         QMutexLocker lock(&mutex);
                         if (nextPiece == failPiece) {
                             ++nextPiece;
                             throw srv::ServerError(QStringLiteral("Файл изменился во время скачивания, повторите попытку"));
                         }
                         if (nextPiece >= pieces.size())
                             return QVariant(0);
                         const auto piece = pieces.at(nextPiece++);
                         args[0] = piece.first;
                         return QVariant(piece.second);
                     },
                     2});
    }
};

// Sets the stand-ins to hand out `count` pieces of `size` bytes, each with its own content,
// and announce their sum; gives the whole content.
QByteArray servePieces(StandIns &standIns, int count, qint64 size)
{
    QByteArray whole;
    for (int i = 0; i < count; ++i) {
        const QByteArray piece = pattern(size + i).mid(i);
        standIns.pieces.append({piece, int(piece.size())});
        whole += piece;
    }
    standIns.announced = int(whole.size());
    return whole;
}

} // namespace

class TestCoreTransfer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();
    void cleanup();

    void roundTrips_data();
    void roundTrips();
    void uploadFromStream();
    void emptyContent();
    void refusedOpenShowsItsText();
    void uploadErrors_data();
    void uploadErrors();
    void uploadTooLarge();
    void uploadGoesInPieces_data();
    void uploadGoesInPieces();
    void uploadRefusedInTheMiddle();
    void downloadPiecesInOrder();
    void largeDownloadMadeAhead();
    void noRoomSaidFirst();
    void badDownloadsKeepTheOldCopy_data();
    void badDownloadsKeepTheOldCopy();
    void namesStayInTheFolder();
    void downloadReplacesWhatTheTargetNames();
    void openReplacesReadOnlyCopy();
    void openChoosesProgram_data();
    void openChoosesProgram();
    void openWithShowsChooser();
    void openTellsWhenNothingOpens_data();
    void openTellsWhenNothingOpens();
    void copyToClipboard();

private:
    // A server (real transfer methods, or stand-ins when given) and a logged-in data module
    // whose temporary folder is the sandbox's "tmp".
    void start(StandIns *standIns = nullptr);
    int newFile() { return m_server->addFile(m_ns); }
    QSqlQuery fileRow(int id);

    std::unique_ptr<ClientSandbox> m_sandbox;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TDM> m_dm;
    int m_ns = 0;
    QString m_tmp;
};

void TestCoreTransfer::init()
{
    m_sandbox = std::make_unique<ClientSandbox>();
    QVERIFY(m_sandbox->isValid());
    QVERIFY(DM == nullptr);
}

void TestCoreTransfer::cleanup()
{
    if (m_dm) {
        m_dm->rsCA->Close();
        m_dm->rsCA->ForgetSession();
    }
    m_dm.reset();
    m_server.reset();
    m_sandbox.reset();
    QVERIFY(DM == nullptr);
    QVERIFY(!QGuiApplication::overrideCursor()); // the wait cursor went whatever happened
}

void TestCoreTransfer::start(StandIns *standIns)
{
    m_server = std::make_unique<TestServer>();
    m_ns = m_server->addBusiness(QStringLiteral("Ромашка"));
    m_server->addUser(kLogin, kPassword, false, {m_ns});
    if (standIns) {
        srv::Registry r;
        srv::registerSessionMethods(r);
        standIns->install(r);
        m_server->registry() = std::move(r);
    }
    m_server->start();

    m_dm = std::make_unique<TDM>();
    QCOMPARE(DM, m_dm.get());
    m_tmp = m_sandbox->filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(m_tmp));
    m_dm->TmpFolder = m_tmp;
    QVERIFY(ClientSandbox::logIn(*m_dm, m_server->port(), kLogin, kPassword));
}

QSqlQuery TestCoreTransfer::fileRow(int id)
{
    QSqlQuery q(m_server->db());
    q.prepare(QStringLiteral("SELECT OrigName, FileSize FROM Files WHERE id_File = ?"));
    q.addBindValue(id);
    if (!q.exec() || !q.next())
        qWarning() << "no file row" << id;
    return q;
}

void TestCoreTransfer::roundTrips_data()
{
    QTest::addColumn<qint64>("size");
    const qint64 chunk = srv::kContentChunkSize;
    QTest::newRow("one byte") << qint64(1);
    QTest::newRow("one chunk") << chunk;
    QTest::newRow("one chunk and a byte") << chunk + 1;
    QTest::newRow("several pieces") << 37 * chunk + 5; // the server hands out 16 chunks a piece
}

// What goes up comes down byte for byte, with the download's three log lines.
void TestCoreTransfer::roundTrips()
{
    QFETCH(qint64, size);
    start();
    const int id = newFile();
    const QByteArray content = pattern(size);
    const QString source = m_sandbox->filePath(QStringLiteral("исходный.bin"));
    QVERIFY(writeFile(source, content));

    m_dm->UploadFile(id, source);
    QSqlQuery row = fileRow(id);
    QCOMPARE(row.value(0).toString(), QStringLiteral("исходный.bin"));
    QCOMPARE(row.value(1).toLongLong(), size); // exactly the content: no trailing 0

    const QString target = m_sandbox->filePath(QStringLiteral("копия.bin"));
    QString path = QStringLiteral("<untouched>");
    m_dm->DownloadFile(id, target, false, path);
    QCOMPARE(path, target);
    QCOMPARE(readAll(target), content);

    const QStringList lines = logLines();
    QVERIFY(lines.size() >= 3);
    QCOMPARE(logMessage(lines[0]), QStringLiteral("Файл сохранен - ") + target);
    QCOMPARE(logMessage(lines[1]), QStringLiteral("Файл размер/имя - %1 %2").arg(size).arg(target));
    QCOMPARE(logMessage(lines[2]), QStringLiteral("Файл ID = %1").arg(id));
}

// A given stream is sent whole from its start and stays open; the name is cut at the last
// "/", "\" or ":".
void TestCoreTransfer::uploadFromStream()
{
    start();
    const int id = newFile();
    const QByteArray content = pattern(1000);
    QBuffer buffer;
    buffer.setData(content);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QVERIFY(buffer.seek(600));

    m_dm->UploadFile(id, QStringLiteral("C:\\Документы/архив:отчёт.pdf"), &buffer);
    QVERIFY(buffer.isOpen());
    QCOMPARE(fileRow(id).value(0).toString(), QStringLiteral("отчёт.pdf"));

    QString path;
    m_dm->DownloadFile(id, m_sandbox->filePath(QStringLiteral("out")), false, path);
    QCOMPARE(readAll(path), content);
}

// An empty content is stored; its download says so after the full path and writes nothing.
void TestCoreTransfer::emptyContent()
{
    start();
    const int id = newFile();
    QBuffer empty;
    QVERIFY(empty.open(QIODevice::ReadOnly));
    m_dm->UploadFile(id, QStringLiteral("пусто.txt"), &empty);
    QCOMPARE(fileRow(id).value(1).toLongLong(), 0);

    const QString target = m_sandbox->filePath(QStringLiteral("пусто.txt"));
    QString path = QStringLiteral("<untouched>");
    QCOMPARE(messageOf([&] { m_dm->DownloadFile(id, target, false, path); }),
             QStringLiteral("Ошибка при скачивании файла ") + QDir::toNativeSeparators(target)
                 + QStringLiteral("\r\nРазмер нулевой!"));
    QVERIFY(path.isEmpty());
    QVERIFY(!QFile::exists(target));
    QVERIFY(QDir(m_sandbox->path()).entryList({QStringLiteral("*пусто*")}, QDir::Files | QDir::Hidden).isEmpty());
}

// The server's refusal of the open is shown as it stands in a plain box; nothing travels on.
// The connection was dropped before: the download opens it again.
void TestCoreTransfer::refusedOpenShowsItsText()
{
    start();
    m_dm->rsCA->Close();
    ScriptedUi ui(ScriptedUi::Strict);
    ui.answer(ui::mrOk, QStringLiteral("Файл не найден"));
    QString path = QStringLiteral("<untouched>");
    m_dm->DownloadFile(987654, QStringLiteral("нет.txt"), true, path);
    QVERIFY(path.isEmpty());
    QCOMPARE(ui.messages().size(), 1);
    QCOMPARE(ui.lastText(), QStringLiteral("Файл не найден"));
    QCOMPARE(ui.messages()[0].icon, ui::Icon::None);
    QCOMPARE(ui.messages()[0].buttons, ui::Buttons::Ok);
    QVERIFY(m_dm->rsCA->Connected());
}

void TestCoreTransfer::uploadErrors_data()
{
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("message");
    QTest::newRow("not stored") << QVariant(-1) << QString() << kUploadFailed;
    QTest::newRow("stored in part") << QVariant(3) << QString() << kUploadFailed;
    QTest::newRow("server refusal") << QVariant() << QStringLiteral("Диск сервера заполнен")
                                    << QStringLiteral("Диск сервера заполнен");
}

// Every failure of the server reaches the caller, and only after the transfer was closed.
void TestCoreTransfer::uploadErrors()
{
    QFETCH(QVariant, answer);
    QFETCH(QString, refusal);
    QFETCH(QString, message);
    StandIns standIns;
    standIns.setAnswer = answer;
    standIns.setError = refusal;
    start(&standIns);
    QBuffer source;
    source.setData(pattern(5));
    QVERIFY(source.open(QIODevice::ReadOnly));

    QCOMPARE(messageOf([&] { m_dm->UploadFile(7, QStringLiteral("a.txt"), &source); }), message);
    QCOMPARE(standIns.uploadSets, 1);
    QCOMPARE(standIns.closes, 1);
}

// Too large or unreadable: refused before anything reaches the server.
void TestCoreTransfer::uploadTooLarge()
{
    StandIns standIns;
    start(&standIns);
    HugeDevice huge(wire::maxUploadBytes() + 1);
    const QString tooLarge = messageOf([&] { m_dm->UploadFile(7, QStringLiteral("big.iso"), &huge); });
    QVERIFY2(tooLarge.contains(QStringLiteral("слишком велик")), qPrintable(tooLarge));
    QCOMPARE(huge.reads, 0);

    const QString missing = m_sandbox->filePath(QStringLiteral("нет такого.doc"));
    QCOMPARE(messageOf([&] { m_dm->UploadFile(7, missing); }),
             QStringLiteral("Не удалось открыть файл ") + QDir::toNativeSeparators(missing));
    QCOMPARE(standIns.uploadOpens + standIns.uploadSets + standIns.closes, 0);
}

void TestCoreTransfer::uploadGoesInPieces_data()
{
    constexpr qint64 piece = 3 * 1024 * 1024;
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QList<qint64>>("pieces");
    QTest::newRow("one piece") << piece << QList<qint64>{piece};
    QTest::newRow("two pieces and a byte") << 2 * piece + 1 << QList<qint64>{piece, piece, 1};
}

// A file from disk goes in pieces read one at a time: the content whole by the last one.
void TestCoreTransfer::uploadGoesInPieces()
{
    QFETCH(qint64, size);
    QFETCH(QList<qint64>, pieces);
    StandIns standIns;
    standIns.setAnswer = size;
    start(&standIns);
    const QString path = m_sandbox->filePath(QStringLiteral("большой.bin"));
    QVERIFY(writeFile(path, pattern(size)));
    m_dm->UploadFile(7, path);
    QCOMPARE(standIns.sentPieces, pieces);
    QCOMPARE(standIns.uploadOpens, 1);
    QCOMPARE(standIns.uploadSets, 1);
    QCOMPARE(standIns.closes, 1);
}

// The next piece goes out while the server keeps the one before: a refusal in the middle
// reaches the caller after the transfer was closed, and the connection stays in step.
void TestCoreTransfer::uploadRefusedInTheMiddle()
{
    constexpr qint64 piece = 3 * 1024 * 1024;
    StandIns standIns;
    standIns.failAddPiece = 1;
    start(&standIns);
    const QString path = m_sandbox->filePath(QStringLiteral("четыре части.bin"));
    QVERIFY(writeFile(path, pattern(3 * piece + 1)));
    QCOMPARE(messageOf([&] { m_dm->UploadFile(7, path); }), QStringLiteral("Диск сервера заполнен"));
    QCOMPARE(standIns.uploadSets, 0);
    QCOMPARE(standIns.closes, 1);
    QVERIFY(standIns.sentPieces.size() <= 3); // at most one piece past the refused one
    QVERIFY(m_dm->rsCA->Connected());

    standIns.failAddPiece = -1;
    standIns.sentPieces.clear();
    standIns.setAnswer = 3 * piece + 1;
    m_dm->UploadFile(7, path); // the same connection, its answers in step
    QCOMPARE(standIns.sentPieces, (QList<qint64>{piece, piece, piece, 1}));
    QCOMPARE(standIns.closes, 2);
}

// The next piece is asked for before this one is read: the pieces still land in order, and
// a refusal in the middle leaves the connection in step for the next call.
void TestCoreTransfer::downloadPiecesInOrder()
{
    StandIns standIns;
    const QByteArray whole = servePieces(standIns, 5, 1000);
    start(&standIns);
    const QString target = m_sandbox->filePath(QStringLiteral("части.bin"));
    QString path;
    m_dm->DownloadFile(3, target, false, path);
    QCOMPARE(path, target);
    QCOMPARE(readAll(target), whole);

    standIns.failPiece = 2;
    const QString message = messageOf([&] { m_dm->DownloadFile(3, target, false, path); });
    QVERIFY2(message.contains(QStringLiteral("Файл изменился")), qPrintable(message));
    QCOMPARE(readAll(target), whole);
    QVERIFY(m_dm->rsCA->Connected());
    standIns.failPiece = -1;
    m_dm->DownloadFile(3, target, false, path); // the same connection, its answers in step
    QCOMPARE(readAll(target), whole);
    QVERIFY(m_dm->rsCA->Connected());
}

// A large download's pages are made ahead of its writes: the file still holds the content byte
// for byte, and a download that stops early leaves the old copy and no file of its own, though
// its file had the announced size from the start.
void TestCoreTransfer::largeDownloadMadeAhead()
{
    StandIns standIns;
    const qint64 piece = 8 * 1024 * 1024;
    const QByteArray whole = servePieces(standIns, 9, piece); // 72 MiB: above the size made ahead
    start(&standIns);
    const QString target = m_sandbox->filePath(QStringLiteral("большой.bin"));
    QString path;
    m_dm->DownloadFile(3, target, false, path);
    QCOMPARE(path, target);
    QVERIFY(readAll(target) == whole);

    auto ownFiles = [&] {
        return QDir(m_sandbox->path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("большой"));
    };
    standIns.failPiece = 4;
    QVERIFY(messageOf([&] { m_dm->DownloadFile(3, target, false, path); }).contains(QStringLiteral("Файл изменился")));
    standIns.failPiece = -1;
    standIns.announced = int(whole.size() + piece); // the content ends before the announced size
    QCOMPARE(messageOf([&] { m_dm->DownloadFile(3, target, false, path); }),
             QStringLiteral("Ошибка при скачивании файла ") + QDir::toNativeSeparators(target));
    QVERIFY(readAll(target) == whole);
    QCOMPARE(ownFiles(), QStringList{QStringLiteral("большой.bin")});
    QVERIFY(m_dm->rsCA->Connected());
}

// A disk that cannot take a large file is said before any piece travels (here the process's
// limit on a file's size stands in for a small disk).
void TestCoreTransfer::noRoomSaidFirst()
{
#ifdef Q_OS_LINUX
    StandIns standIns;
    standIns.announced = 100 * 1024 * 1024;
    standIns.pieces = {{QByteArray(16, 'x'), 16}};
    start(&standIns);
    const QString target = m_sandbox->filePath(QStringLiteral("место.bin"));
    QVERIFY(writeFile(target, "old copy"));

    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 80 * 1024 * 1024;
    const auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString path = QStringLiteral("<untouched>");
    const QString message = messageOf([&] { m_dm->DownloadFile(3, target, false, path); });
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, oldSignal);

    QCOMPARE(message, QStringLiteral("Не удалось записать файл ") + QDir::toNativeSeparators(target)
                          + QStringLiteral("\r\nФайл слишком велик для этого диска"));
    QVERIFY(path.isEmpty());
    QCOMPARE(standIns.nextPiece, 0); // no piece was asked for
    QCOMPARE(standIns.closes, 1);
    QCOMPARE(readAll(target), QByteArray("old copy"));
    QCOMPARE(QDir(m_sandbox->path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("место")),
             QStringList{QStringLiteral("место.bin")});
    QVERIFY(m_dm->rsCA->Connected());
#else
    QSKIP("the room is taken ahead on Linux only");
#endif
}

void TestCoreTransfer::badDownloadsKeepTheOldCopy_data()
{
    QTest::addColumn<int>("announced");
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<int>("claimed");
    QTest::addColumn<QString>("reason"); // after "Ошибка при скачивании файла <path>"
    QTest::addColumn<int>("closes");
    QTest::newRow("piece longer than its bytes") << 10 << QByteArray("12345") << 10
                                                 << QStringLiteral("\r\nСервер прислал неверную длину части файла") << 0;
    QTest::newRow("more than announced") << 4 << QByteArray("12345678") << 8
                                         << QStringLiteral("\r\nСервер прислал больше данных, чем размер файла") << 0;
    QTest::newRow("short content") << 10 << QByteArray("1234") << 4 << QString() << 1;
    QTest::newRow("nothing at all") << 10 << QByteArray() << 0 << QString() << 1;
    QTest::newRow("size 0") << 0 << QByteArray() << 0 << QStringLiteral("\r\nРазмер нулевой!") << 0;
}

// A download that goes wrong leaves the earlier (read-only) copy as it was.
void TestCoreTransfer::badDownloadsKeepTheOldCopy()
{
    QFETCH(int, announced);
    QFETCH(QByteArray, chunk);
    QFETCH(int, claimed);
    QFETCH(QString, reason);
    QFETCH(int, closes);
    StandIns standIns;
    standIns.announced = announced;
    if (claimed > 0)
        standIns.pieces = {{chunk, claimed}};
    start(&standIns);

    const QString target = m_sandbox->filePath(QStringLiteral("старый.txt"));
    QVERIFY(writeFile(target, "old copy"));
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QString path = QStringLiteral("<untouched>");
    QCOMPARE(messageOf([&] { m_dm->DownloadFile(3, target, false, path); }),
             QStringLiteral("Ошибка при скачивании файла ") + QDir::toNativeSeparators(target) + reason);
    QVERIFY(path.isEmpty());
    QCOMPARE(readAll(target), QByteArray("old copy"));
    QCOMPARE(QDir(m_sandbox->path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("старый")),
             QStringList{QStringLiteral("старый.txt")}); // no temporary file left beside it
    QCOMPARE(standIns.closes, closes);
}

// Bare names from the server are reduced to a safe name inside the temporary folder.
void TestCoreTransfer::namesStayInTheFolder()
{
    start();
    const int id = newFile();
    QBuffer source;
    source.setData("data");
    QVERIFY(source.open(QIODevice::ReadOnly));
    m_dm->UploadFile(id, QStringLiteral("d.txt"), &source);

    const QString longName = QString(148, QChar(u'ж')) + QStringLiteral(".pdf");
    const QList<QPair<QString, QString>> cases{
        {QStringLiteral("../../x"), QStringLiteral("x")},
        {QStringLiteral("C:\\d\\f.txt"), QStringLiteral("f.txt")},
        {QStringLiteral("/etc/passwd"), QStringLiteral("passwd")},
        {QStringLiteral(".."), QStringLiteral("Файл_%1").arg(id)},
        {QString(), QStringLiteral("Файл_%1").arg(id)},
        {QStringLiteral("..."), QStringLiteral("Файл_%1").arg(id)},
        {longName, QString(98, QChar(u'ж')) + QStringLiteral(".pdf")},
    };
    const QString folder = QDir(m_tmp).canonicalPath();
    for (const auto &c : cases) {
        QString path;
        m_dm->DownloadFile(id, c.first, true, path);
        QCOMPARE(path, m_tmp + u'/' + c.second);
        QCOMPARE(QFileInfo(path).canonicalPath(), folder);
        QCOMPARE(readAll(path), QByteArray("data"));
    }
}

// The content replaces the file the target names: through a link the linked file (the link
// stays), keeping that file's permissions; nothing else is left in either folder. A name of
// nearly the longest length a file may have is written too.
void TestCoreTransfer::downloadReplacesWhatTheTargetNames()
{
    start();
    const int id = newFile();
    const QByteArray content = pattern(3 * srv::kContentChunkSize + 7);
    QBuffer source;
    source.setData(content);
    QVERIFY(source.open(QIODevice::ReadOnly));
    m_dm->UploadFile(id, QStringLiteral("d.bin"), &source);

    QVERIFY(QDir().mkpath(m_sandbox->filePath(QStringLiteral("real"))));
    const QString real = m_sandbox->filePath(QStringLiteral("real/d.bin"));
    const QString link = m_sandbox->filePath(QStringLiteral("ссылка.bin"));
    QVERIFY(writeFile(real, "old copy"));
    const QFile::Permissions perms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(real, perms));
    QVERIFY(QFile::link(real, link));

    QString path;
    m_dm->DownloadFile(id, link, false, path);
    QCOMPARE(path, link);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(real), content);
    QCOMPARE(QFileInfo(real).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), perms);
    QCOMPARE(QDir(m_sandbox->filePath(QStringLiteral("real"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("d.bin")});
    QCOMPARE(QDir(m_sandbox->path()).entryList(QDir::Files | QDir::Hidden | QDir::System).filter(QStringLiteral("ссылка")),
             QStringList{QStringLiteral("ссылка.bin")});

    const QString longest = m_sandbox->filePath(QString(125, QChar(u'ж')) + QStringLiteral(".bin")); // 254 bytes
    m_dm->DownloadFile(id, longest, false, path);
    QCOMPARE(path, longest);
    QCOMPARE(readAll(longest), content);
}

// The opened copy is read-only and never executable; opening again replaces it.
void TestCoreTransfer::openReplacesReadOnlyCopy()
{
    start();
    const int id = newFile();
    ScriptedUi ui(ScriptedUi::Strict);
    const QString path = m_tmp + QStringLiteral("/заметки.txt");
    for (const QByteArray &content : {QByteArray("first"), QByteArray("second, longer")}) {
        QBuffer source;
        source.setData(content);
        QVERIFY(source.open(QIODevice::ReadOnly));
        m_dm->UploadFile(id, QStringLiteral("заметки.txt"), &source);
        m_dm->OpenFile(id, QStringLiteral("заметки.txt"), false);
        QCOMPARE(readAll(path), content);
        QCOMPARE(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    QCOMPARE(ui.shellRequests().size(), 2);
}

void TestCoreTransfer::openChoosesProgram_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("viewerExists");
    QTest::addColumn<bool>("viewer"); // started with the path, else opened by the desktop
    QTest::newRow("upper-case image") << "Фото.JPG" << true << true;
    QTest::newRow("tiff") << "scan.tiff" << true << true;
    QTest::newRow("image, viewer missing") << "Фото.JPG" << false << false;
    QTest::newRow("not an image") << "Фото.jpg.txt" << true << false;
}

void TestCoreTransfer::openChoosesProgram()
{
    QFETCH(QString, name);
    QFETCH(bool, viewerExists);
    QFETCH(bool, viewer);
    start();
    const int id = newFile();
    QBuffer source;
    source.setData("pixels");
    QVERIFY(source.open(QIODevice::ReadOnly));
    m_dm->UploadFile(id, name, &source);
    m_dm->ImgViewer = m_sandbox->filePath(QStringLiteral("viewer"));
    if (viewerExists)
        QVERIFY(writeFile(m_dm->ImgViewer, "#!/bin/sh\n"));

    ScriptedUi ui(ScriptedUi::Strict);
    m_dm->OpenFile(id, name, false);
    const QString path = m_tmp + u'/' + name;
    QCOMPARE(ui.shellRequests().size(), 1);
    const ui::ShellRequest r = ui.shellRequests()[0];
    if (viewer) {
        QCOMPARE(r.kind, ui::ShellRequest::Start);
        QCOMPARE(r.program, m_dm->ImgViewer);
        QCOMPARE(r.arguments, QStringList{path});
    } else {
        QCOMPARE(r.kind, ui::ShellRequest::Open);
        QCOMPARE(r.path, path);
    }
}

// "Open with" offers the desktop's programs for the type and never the image viewer.
void TestCoreTransfer::openWithShowsChooser()
{
    // Our program, and the desktop's default for the type (the system's own may be listed too).
    const QString share = m_sandbox->filePath(QStringLiteral("share"));
    const QString config = m_sandbox->filePath(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(share + QStringLiteral("/applications")) && QDir().mkpath(config));
    QVERIFY(writeFile(share + QStringLiteral("/applications/photos.desktop"),
                      "[Desktop Entry]\nType=Application\nName=Фотографии\nExec=photos %f\nMimeType=image/jpeg;\n"));
    QVERIFY(writeFile(config + QStringLiteral("/mimeapps.list"), "[Default Applications]\nimage/jpeg=photos.desktop\n"));
    const QList<QPair<QByteArray, QString>> vars{{"XDG_DATA_HOME", share},
                                                 {"XDG_CONFIG_HOME", config},
                                                 {"XDG_CONFIG_DIRS", m_sandbox->filePath(QStringLiteral("none"))}};
    QList<QPair<bool, QByteArray>> saved;
    for (const auto &v : vars) {
        saved.append({qEnvironmentVariableIsSet(v.first.constData()), qgetenv(v.first.constData())});
        qputenv(v.first.constData(), QFile::encodeName(v.second));
    }
    const auto restore = qScopeGuard([&] {
        for (qsizetype i = 0; i < vars.size(); ++i) {
            if (saved[i].first)
                qputenv(vars[i].first.constData(), saved[i].second);
            else
                qunsetenv(vars[i].first.constData());
        }
    });

    start();
    const int id = newFile();
    QBuffer source;
    source.setData("pixels");
    QVERIFY(source.open(QIODevice::ReadOnly));
    m_dm->UploadFile(id, QStringLiteral("a.jpg"), &source);
    m_dm->ImgViewer = m_sandbox->filePath(QStringLiteral("viewer"));
    QVERIFY(writeFile(m_dm->ImgViewer, "#!/bin/sh\n"));

    ScriptedUi ui(ScriptedUi::Strict);
    ui.onDialog(QStringLiteral("TOpenWithDialog"), [](QDialog *) { return int(ui::mrOk); });
    m_dm->OpenFile(id, QStringLiteral("a.jpg"), true);
    QCOMPARE(ui.dialogs(), QStringList{QStringLiteral("TOpenWithDialog")});
    QCOMPARE(ui.shellRequests().size(), 1);
    QCOMPARE(ui.shellRequests()[0].program, QStringLiteral("photos"));
    QCOMPARE(ui.shellRequests()[0].arguments, QStringList{m_tmp + QStringLiteral("/a.jpg")});
}

void TestCoreTransfer::openTellsWhenNothingOpens_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("exitCode"); // of the desktop's launcher or the image viewer; -1: missing
    QTest::addColumn<QString>("told"); // the box's first line, "" for none
    const QString byType = QStringLiteral("Не удалось открыть файл \"Акт.pdf\" программой для файлов этого типа.");
    const QString byViewer = QStringLiteral("Не удалось открыть файл \"Фото.jpg\" программой \"viewer\".");
    QTest::newRow("no launcher") << "Акт.pdf" << -1 << byType;
    QTest::newRow("launcher fails") << "Акт.pdf" << 3 << byType;
    QTest::newRow("opened") << "Акт.pdf" << 0 << QString();
    QTest::newRow("viewer fails") << "Фото.jpg" << 3 << byViewer;
    QTest::newRow("viewer opened") << "Фото.jpg" << 0 << QString();
}

// The launch is waited for: a missing launcher or one that ends with an error is told, with
// the place of the downloaded copy.
void TestCoreTransfer::openTellsWhenNothingOpens()
{
    QFETCH(QString, name);
    QFETCH(int, exitCode);
    QFETCH(QString, told);
    start();
    const int id = newFile();
    QBuffer source;
    source.setData("content");
    QVERIFY(source.open(QIODevice::ReadOnly));
    m_dm->UploadFile(id, name, &source);
    FakePrograms fake;
    const bool image = name.endsWith(QStringLiteral(".jpg"));
    m_dm->ImgViewer = fake.add(QStringLiteral("viewer"), image ? exitCode : 0);
    fake.add(QStringLiteral("xdg-open"), image ? 0 : exitCode);

    ScriptedUi ui;
    ui::SetShellHandler({}); // the real launch; the answerer puts its own back on leaving
    m_dm->OpenFile(id, name, false);
    const QString path = m_tmp + u'/' + name;
    if (exitCode >= 0)
        QCOMPARE(fake.arguments(image ? QStringLiteral("viewer") : QStringLiteral("xdg-open")), QStringList{path});
    if (told.isEmpty()) {
        QCOMPARE(ui.texts(), QStringList());
    } else {
        QCOMPARE(ui.texts(), QStringList{told + QStringLiteral("\nФайл сохранён: ") + path});
    }
}

void TestCoreTransfer::copyToClipboard()
{
    TDM dm;
    const QString path = m_sandbox->filePath(QStringLiteral("счёт 1.pdf"));
    QVERIFY(writeFile(path, "x"));
    dm.CopyFileToClipboard(path);
    QCOMPARE(ui::ClipboardFiles(), QStringList{path});
}

QTEST_MAIN(TestCoreTransfer)
#include "tst_core_transfer.moc"
