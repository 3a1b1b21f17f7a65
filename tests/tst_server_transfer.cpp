// The server's file transfer: uploads replace a content whole (inside a transaction bracket
// with it), downloads hand out the content they announced and nothing else, contents never
// come back in a reply, uploads share the server's request budget, and the presence check
// stores what it found.

#include "Schema.h"
#include "support/TestServer.h"

#include "base/Exception.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QtTest>

namespace {

// The refusal texts the server sends, compared whole by the tests below, so a change in the
// server's wording must be made here as well.
const QString kNotFound = QStringLiteral("Файл не найден");
const QString kNoBusiness = QStringLiteral("Нет доступа к бизнесу");
const QString kNoUpload = QStringLiteral("Нет открытого файла для записи: сначала вызовите FileUpl_OpenFile");
const QString kNoDownload = QStringLiteral("Нет открытого файла для чтения: сначала вызовите FileDLD_OpenFile");
const QString kChanged = QStringLiteral("Файл изменился во время скачивания, повторите попытку");
const QString kBeingWritten = QStringLiteral("Файл сейчас записывается, повторите попытку позже");
const QString kOverloaded = QStringLiteral("Сервер перегружен, повторите попытку позже");
// Sizes below are written in store chunks, so they follow the chunk size: for example 3 * kChunk +
// 17 fills four chunks, the last one with 17 bytes.
constexpr qint64 kChunk = srv::kContentChunkSize;

// Pseudo-random bytes from a fixed seed: the same size and seed give the same content on every
// run, so a failing comparison repeats, and different seeds give different contents. Size 0 gives
// an empty array and the loop does not run.
QByteArray content(qint64 size, quint32 seed)
{
    QByteArray b(size, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    // Each byte keeps the low 8 bits of one 32-bit draw.
    for (char &c : b)
        c = char(rng.generate());
    return b;
}

// Sends the whole content as one SetFileData between the open and FileDLD_CloseFile, which the
// tests also use to end uploads. The arguments are local lists because Call writes the reply's
// arguments back into them. It returns the server's result, which the tests compare with the
// stored size.
QVariant upload(TSocketConnection &conn, int fileId, const QString &name, const QByteArray &bytes)
{
    QVariantList open{fileId, name};
    conn.Call(QStringLiteral("FileUpl_OpenFile"), open);
    QVariantList data{bytes};
    const QVariant stored = conn.Call(QStringLiteral("FileUpl_SetFileData"), data);
    conn.Call(QStringLiteral("FileDLD_CloseFile"));
    return stored;
}

// The whole content, checked against the announced size; pieces counted.
QByteArray download(TSocketConnection &conn, int fileId, int *pieces = nullptr)
{
    QVariantList open{fileId};
    // The download's open answers with the content size, which the loop and the final check hold
    // the pieces to.
    const qint64 size = conn.Call(QStringLiteral("FileDLD_OpenFile"), open).toLongLong();
    QByteArray all;
    int n = 0;
    for (;;) {
        // The first argument is an empty slot that the reply fills with the piece. The second asks
        // for up to the whole size, so the server decides how much one piece carries.
        QVariantList args{QVariant(), size};
        const qint64 len = conn.Call(QStringLiteral("FileDLD_GetFileData"), args).toLongLong();
        // A zero length ends the transfer; an empty file gives no piece at all and n stays 0.
        if (len == 0)
            break;
        // A throw and not a QtTest macro, because QCOMPARE returns from the function and cannot be
        // used in a helper that returns a value. errorOf does not catch std::runtime_error, so it
        // still fails the test.
        if (args.at(0).toByteArray().size() != len)
            throw std::runtime_error("piece length differs from the answer");
        all += args.at(0).toByteArray();
        ++n;
    }
    conn.Call(QStringLiteral("FileDLD_CloseFile"));
    if (all.size() != size)
        throw std::runtime_error("content size differs from the announced size");
    if (pieces)
        *pieces = n;
    return all;
}

// Runs f and returns the server's refusal text, or an empty string when the call went through.
// Only EServerError is caught: connection errors and the helpers' runtime errors go on and fail
// the test.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EServerError &e) {
        return e.Message();
    }
    return QString();
}

// A bare socket: raw frames in and out, the size of each reply as it came.
class Peer
{
public:
    // Connection failure is not reported here; it shows later as a false login or a missing reply.
    explicit Peer(quint16 port)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        m_socket.waitForConnected(5000);
    }
    // Blocks until the socket has written everything or a 5-second wait fails. No event loop runs
    // between the test's steps, so a frame must be written out before the code waits for its
    // reply.
    void write(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        while (m_socket.bytesToWrite() > 0 && m_socket.waitForBytesWritten(5000)) {
        }
    }
    // Encodes a call without its frame, so a test can decode the body directly or frame it and
    // send it in parts.
    static QByteArray callBody(qint64 id, const QString &method, const QVariantList &args)
    {
        wire::Request r;
        r.kind = wire::Request::Call;
        r.id = id;
        r.name = method;
        r.args = args;
        return wire::encodeRequest(r);
    }
    void call(qint64 id, const QString &method, const QVariantList &args = {})
    {
        write(wire::frame(callBody(id, method, args)));
    }
    // Used after a refusal to tell whether the server has closed the connection.
    bool open() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    // The next reply within the time; its frame body's size in `bodySize`.
    std::optional<wire::Reply> take(int timeoutMs = 10000, qint64 *bodySize = nullptr)
    {
        // One deadline covers every wait in this call, so a run of short reads cannot stretch the
        // timeout.
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            QByteArray body;
            // A frame already buffered is returned before anything more is read, so two replies
            // that came in one read are handed out by two calls.
            if (m_reader.next(body) == wire::FrameReader::Ready) {
                wire::Reply reply;
                wire::VariantRowsSink sink;
                // A reply that does not decode gives nullopt, as a timeout does, so the caller
                // learns only that no usable reply came.
                if (!wire::decodeReply(body, wire::Limits::afterLogin(), reply, &sink, nullptr))
                    return std::nullopt;
                if (bodySize)
                    *bodySize = body.size();
                return reply;
            }
            if (m_socket.bytesAvailable() > 0) {
                // After new bytes arrive the loop goes back and tries the reader again before it
                // waits.
                m_reader.append(m_socket.readAll());
                continue;
            }
            // A closed socket ends the wait at once rather than at the deadline.
            if (!open() || deadline.hasExpired())
                return std::nullopt;
            // Waits at least 1 ms, so a deadline that is about to expire still gets one wait.
            m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
    }
    // Sends Hello and DoLogin without waiting in between, then takes two replies in order: the
    // hello's answer, then the login's. Success needs both, with the second a Result equal to 1.
    // DoLogin uses id 1, so the tests number their own calls from 2.
    bool login(const QString &name, const QString &password)
    {
        wire::Request h;
        h.kind = wire::Request::Hello;
        h.name = QString::fromLatin1(wire::kServerName);
        h.version = wire::kProtocolVersion;
        write(wire::frame(wire::encodeRequest(h)));
        call(1, QStringLiteral("DoLogin"), {name, password});
        const auto hello = take();
        const auto answer = take();
        return hello && answer && answer->kind == wire::Reply::Result && answer->result.toInt() == 1;
    }

private:
    QTcpSocket m_socket;
    // Collects raw bytes across reads and cuts them into frame bodies, refusing frames above the
    // default limit.
    wire::FrameReader m_reader{wire::kDefaultFrameLimit};
};

} // namespace

// Most tests share m_server and its two logged-in connections and add files of their own, so the
// rows do not see each other's files. Tests that need other limits build a TestServer of their
// own.
class TestServerTransfer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void roundTrip_data();
    void roundTrip();
    void nameSetOrKept();
    void uploadInBracket_data();
    void uploadInBracket();
    void uploadInPieces();
    void piecesBoundedLikeAFrame();
    void refusals_data();
    void refusals();
    void accessCheckedAtEveryPiece_data();
    void accessCheckedAtEveryPiece();
    void replyCarriesNoContent();
    void uploadIsHeldOnce();
    void largestUploadFits();
    void downloadSeesOneContent();
    void readAheadGivesWay();
    void storedChunksAsTheyAre_data();
    void storedChunksAsTheyAre();
    void checkFileExists_data();
    void checkFileExists();

    // Servers of their own, with a small request budget.
    void concurrentUploadsShareTheBudget();
    void frameWaitingForBudgetIsRefusedInTime();

private:
    // Returns -1 when the query fails, so a failure is not taken for zero chunks.
    int storedChunks(int fileId);
    // The column name is pasted into the SQL text because a bind value can stand only for a value.
    // An invalid QVariant comes back when the file has no row.
    QVariant fileColumn(int fileId, const char *column);
    // The two files are added before start. The budget tests then call them by the ids 1 and 2,
    // which the fresh database is expected to give them.
    std::unique_ptr<TestServer> smallBudgetServer(qint64 budget, int stallMs = 30000);

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<TSocketConnection> m_conn;
    std::unique_ptr<TSocketConnection> m_root; // an administrator, who changes access meanwhile
    // m_count gives each data row of accessCheckedAtEveryPiece its own business, user and file.
    int m_nsA = 0, m_nsB = 0, m_count = 0;
};

// ivanov is granted only m_nsA, so files in m_nsB serve the "business not granted" cases. root is
// an administrator with no grants and makes the changes in the access tests.
void TestServerTransfer::initTestCase()
{
    m_server = std::make_unique<TestServer>();
    m_nsA = m_server->addBusiness(QStringLiteral("Торговля"));
    m_nsB = m_server->addBusiness(QStringLiteral("Строительство"));
    m_server->addUser(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"), false, {m_nsA});
    m_server->addUser(QStringLiteral("root"), QStringLiteral("root-password"), true);
    m_server->start();
    m_conn = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    m_root = m_server->login(QStringLiteral("root"), QStringLiteral("root-password"));
}

void TestServerTransfer::cleanupTestCase()
{
    // The connections go before the server, so they close while it still runs.
    m_root.reset();
    m_conn.reset();
    m_server.reset();
}

int TestServerTransfer::storedChunks(int fileId)
{
    QSqlQuery q(m_server->db());
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM FileChunks WHERE id_File = ?"));
    q.addBindValue(fileId);
    return q.exec() && q.next() ? q.value(0).toInt() : -1;
}

QVariant TestServerTransfer::fileColumn(int fileId, const char *column)
{
    QSqlQuery q(m_server->db());
    q.prepare(QStringLiteral("SELECT %1 FROM Files WHERE id_File = ?").arg(QLatin1String(column)));
    q.addBindValue(fileId);
    return q.exec() && q.next() ? q.value(0) : QVariant();
}

std::unique_ptr<TestServer> TestServerTransfer::smallBudgetServer(qint64 budget, int stallMs)
{
    auto s = std::make_unique<TestServer>();
    const int ns = s->addBusiness(QStringLiteral("Торговля"));
    s->addUser(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"), false, {ns});
    s->addFile(ns);
    s->addFile(ns);
    s->settings().requestBudgetBytes = budget;
    s->settings().partialFrameTimeoutMs = stallMs;
    s->start();
    return s;
}

void TestServerTransfer::roundTrip_data()
{
    QTest::addColumn<qint64>("size");
    // The sizes sit on both sides of the chunk boundaries: 0 stores no chunk, kChunk one, kChunk +
    // 1 two, and 20 * kChunk + 5 stores 21.
    QTest::newRow("empty") << qint64(0);
    QTest::newRow("one byte") << qint64(1);
    QTest::newRow("one chunk") << kChunk;
    QTest::newRow("one chunk and a byte") << kChunk + 1;
    QTest::newRow("several chunks") << 3 * kChunk + 17;
    QTest::newRow("past one piece") << 20 * kChunk + 5;
}

// Bytes and FileSize agree both ways; a shorter second upload leaves no chunk behind.
void TestServerTransfer::roundTrip()
{
    QFETCH(qint64, size);
    const int fileId = m_server->addFile(m_nsA);
    // Seeded by the size, so each row uploads a different content.
    const QByteArray bytes = content(size, quint32(size));
    QCOMPARE(upload(*m_conn, fileId, QStringLiteral("a.bin"), bytes).toLongLong(), size);
    QCOMPARE(fileColumn(fileId, "FileSize").toLongLong(), size);
    // Ceiling division: for 3 * kChunk + 17 it gives (4 * kChunk + 16) / kChunk = 4, and for 0 it
    // gives 0.
    QCOMPARE(storedChunks(fileId), int((size + kChunk - 1) / kChunk));
    int pieces = 0;
    QCOMPARE(download(*m_conn, fileId, &pieces), bytes);
    // Pieces are whole stored chunks, several at once.
    QVERIFY2(pieces <= int((size + 4 * kChunk - 1) / (4 * kChunk)), qPrintable(QString::number(pieces)));

    // The chunk count dropping back to 1 shows the old extra chunks were deleted, not left beside
    // the new one.
    const QByteArray shorter("x");
    QCOMPARE(upload(*m_conn, fileId, QStringLiteral("a.bin"), shorter).toLongLong(), 1);
    QCOMPARE(storedChunks(fileId), 1);
    QCOMPARE(fileColumn(fileId, "FileSize").toLongLong(), 1);
    QCOMPARE(download(*m_conn, fileId), shorter);
}

void TestServerTransfer::nameSetOrKept()
{
    const int fileId = m_server->addFile(m_nsA);
    upload(*m_conn, fileId, QStringLiteral("Счёт № 5.pdf"), "one");
    QCOMPARE(fileColumn(fileId, "OrigName").toString(), QStringLiteral("Счёт № 5.pdf"));
    // An empty name replaces the content and keeps the stored OrigName.
    upload(*m_conn, fileId, QString(), "two"); // the mail drop sends no name
    QCOMPARE(fileColumn(fileId, "OrigName").toString(), QStringLiteral("Счёт № 5.pdf"));
    QCOMPARE(download(*m_conn, fileId), QByteArray("two"));
}

void TestServerTransfer::uploadInBracket_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("rolled back") << QStringLiteral("RollbackTrans");
    QTest::newRow("committed") << QStringLiteral("CommitTrans");
}

void TestServerTransfer::uploadInBracket()
{
    QFETCH(QString, end);
    const int fileId = m_server->addFile(m_nsA);
    // old fills 3 chunks (2 * kChunk + 3) and next fills 1, so the chunk count at the end tells
    // which content the bracket left.
    const QByteArray old = content(2 * kChunk + 3, 1), next = content(kChunk, 2);
    upload(*m_conn, fileId, QStringLiteral("old.bin"), old);
    m_conn->Call(QStringLiteral("BeginTruns"));
    upload(*m_conn, fileId, QStringLiteral("new.bin"), next);
    QCOMPARE(download(*m_conn, fileId), next); // the bracket sees its own write
    m_conn->Call(end);
    const bool kept = end == QLatin1String("CommitTrans");
    // Outside the bracket the download sees what the bracket left: the new content after commit,
    // the old one after rollback.
    QCOMPARE(download(*m_conn, fileId), kept ? next : old);
    QCOMPARE(fileColumn(fileId, "FileSize").toLongLong(), kept ? next.size() : old.size());
    QCOMPARE(fileColumn(fileId, "OrigName").toString(), kept ? QStringLiteral("new.bin") : QStringLiteral("old.bin"));
    QCOMPARE(storedChunks(fileId), kept ? 1 : 3);
}

// Pieces before the last are kept aside: the stored content changes with the last one, in
// one step, and a transfer that ends before it leaves the old content as it was.
void TestServerTransfer::uploadInPieces()
{
    const int fileId = m_server->addFile(m_nsA);
    const QByteArray old = content(kChunk + 9, 7);
    upload(*m_conn, fileId, QStringLiteral("old.bin"), old);
    // Together the pieces come to 3 * kChunk + 15 bytes, which is 4 stored chunks, as checked
    // below.
    const QList<QByteArray> pieces{content(kChunk + 5, 8), content(3, 9), content(2 * kChunk + 7, 10)};
    // A second connection reads the file while the first one's transfer is open, showing what the
    // rest of the server sees meanwhile.
    auto other = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));

    QVariantList open{fileId, QStringLiteral("new.bin")};
    m_conn->Call(QStringLiteral("FileUpl_OpenFile"), open);
    qint64 kept = 0;
    for (int i = 0; i < 2; ++i) {
        QVariantList add{pieces.at(i)};
        kept += pieces.at(i).size();
        // AddFileData answers with the running total: kChunk + 5 after the first piece, then
        // kChunk + 8.
        QCOMPARE(m_conn->Call(QStringLiteral("FileUpl_AddFileData"), add).toLongLong(), kept);
        QCOMPARE(add.at(0).toByteArray(), QByteArray()); // no content comes back
    }
    // Two pieces in, other connections still get the old content.
    QCOMPARE(download(*other, fileId), old);
    QVariantList last{pieces.at(2)};
    const QByteArray whole = pieces.at(0) + pieces.at(1) + pieces.at(2);
    // The last piece goes with SetFileData, which answers with the size of all three pieces.
    QCOMPARE(m_conn->Call(QStringLiteral("FileUpl_SetFileData"), last).toLongLong(), whole.size());
    m_conn->Call(QStringLiteral("FileDLD_CloseFile"));
    QCOMPARE(download(*other, fileId), whole);
    QCOMPARE(storedChunks(fileId), 4);
    QCOMPARE(fileColumn(fileId, "FileSize").toLongLong(), whole.size());
    QCOMPARE(fileColumn(fileId, "OrigName").toString(), QStringLiteral("new.bin"));

    // Ended before its last piece: nothing stored, and the next upload starts from nothing.
    m_conn->Call(QStringLiteral("FileUpl_OpenFile"), open);
    QVariantList add{pieces.at(1)};
    m_conn->Call(QStringLiteral("FileUpl_AddFileData"), add);
    m_conn->Call(QStringLiteral("FileDLD_CloseFile"));
    QCOMPARE(download(*other, fileId), whole);
    // A new one-byte upload stores exactly one byte, so none of the dropped pieces carried over
    // into it.
    QCOMPARE(upload(*m_conn, fileId, QStringLiteral("new.bin"), "x").toLongLong(), 1);
    QCOMPARE(download(*other, fileId), QByteArray("x"));
    // No upload is open any more, so AddFileData is refused whatever add holds after the call
    // above.
    QCOMPARE(errorOf([&] { m_conn->Call(QStringLiteral("FileUpl_AddFileData"), add); }), kNoUpload);
}

// The pieces of one upload together are bound as one frame would be: by the frame limit,
// and inside a bracket by the bracket's.
void TestServerTransfer::piecesBoundedLikeAFrame()
{
    TestServer s;
    const int ns = s.addBusiness(QStringLiteral("Торговля"));
    s.addUser(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"), false, {ns});
    const int fileId = s.addFile(ns);
    // The frame limit allows 8 chunks, and the bracket limit 4.
    s.settings().frameLimit = 8 * kChunk;
    s.settings().bracketFrameLimit = 4 * kChunk;
    s.start();
    auto conn = s.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    // Each piece is 3 chunks. Outside a bracket, two pieces make 6 of 8 and the third would make
    // 9. Inside a bracket, the second piece would make 6 of 4.
    const QByteArray piece = content(3 * kChunk, 11);
    for (const bool bracket : {false, true}) {
        if (bracket)
            conn->Call(QStringLiteral("BeginTruns"));
        QVariantList open{fileId, QStringLiteral("a.bin")};
        conn->Call(QStringLiteral("FileUpl_OpenFile"), open);
        QVariantList add{piece};
        conn->Call(QStringLiteral("FileUpl_AddFileData"), add);
        if (!bracket) {
            add = {piece};
            conn->Call(QStringLiteral("FileUpl_AddFileData"), add); // 6 chunks: still within 8
        }
        add = {piece};
        const QString refusal = errorOf([&] { conn->Call(QStringLiteral("FileUpl_AddFileData"), add); });
        QVERIFY2(refusal.startsWith(QStringLiteral("Файл слишком велик для загрузки на сервер")), qPrintable(refusal));
        QVariantList last{QByteArray("x")};
        // The refusal ended the upload, so the last piece finds no open upload and nothing is
        // stored.
        QCOMPARE(errorOf([&] { conn->Call(QStringLiteral("FileUpl_SetFileData"), last); }), kNoUpload);
        if (bracket)
            conn->Call(QStringLiteral("RollbackTrans"));
    }
    // This server has only this one file, so an empty FileChunks table shows that neither round
    // stored anything.
    QSqlQuery q(s.db());
    QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM FileChunks")) && q.next());
    QCOMPARE(q.value(0).toInt(), 0);
}

void TestServerTransfer::refusals_data()
{
    // Calls in order on a fresh connection; the last one's refusal ("" for none); a call
    // marked "~" must be refused, the other ones before the last must not. "file",
    // "otherFile", "deleted", "missing" stand for ids.
    QTest::addColumn<QStringList>("calls");
    // An empty error means the last call must go through.
    QTest::addColumn<QString>("error");
    QTest::newRow("get without open") << QStringList{"FileDLD_GetFileData"} << kNoDownload;
    QTest::newRow("set without open") << QStringList{"FileUpl_SetFileData"} << kNoUpload;
    QTest::newRow("set after a download's open") << QStringList{"FileDLD_OpenFile file", "FileUpl_SetFileData"} << kNoUpload;
    QTest::newRow("get after an upload's open") << QStringList{"FileUpl_OpenFile file", "FileDLD_GetFileData"} << kNoDownload;
    QTest::newRow("a new open ends the one before")
        << QStringList{"FileUpl_OpenFile file", "FileDLD_OpenFile file", "FileUpl_SetFileData"} << kNoUpload;
    // The second open is marked "~": it must be refused, and the download the first one opened
    // must not survive that refusal.
    QTest::newRow("a refused open ends the one before")
        << QStringList{"FileDLD_OpenFile file", "~FileDLD_OpenFile missing", "FileDLD_GetFileData"} << kNoDownload;
    // Refused by the dispatcher's access check, before the handler runs, or by the handler.
    QTest::newRow("an upload's open refused for its business ends the one before")
        << QStringList{"FileUpl_OpenFile file", "~FileUpl_OpenFile otherFile", "FileUpl_SetFileData"} << kNoUpload;
    QTest::newRow("an upload's open refused by its handler ends the one before")
        << QStringList{"FileUpl_OpenFile file", "~FileUpl_OpenFile missing", "FileUpl_SetFileData"} << kNoUpload;
    QTest::newRow("a download's open refused for its business ends the one before")
        << QStringList{"FileDLD_OpenFile file", "~FileDLD_OpenFile otherFile", "FileDLD_GetFileData"} << kNoDownload;
    QTest::newRow("a download's open refused for its business ends an upload")
        << QStringList{"FileUpl_OpenFile file", "~FileDLD_OpenFile otherFile", "FileUpl_SetFileData"} << kNoUpload;
    QTest::newRow("get after close") << QStringList{"FileDLD_OpenFile file", "FileDLD_CloseFile", "FileDLD_GetFileData"}
                                     << kNoDownload;
    // Closing with nothing open is not an error.
    QTest::newRow("close without open") << QStringList{"FileDLD_CloseFile"} << QString();
    // A text where bytes are expected is refused as a bad argument.
    QTest::newRow("set a text") << QStringList{"FileUpl_OpenFile file", "FileUpl_SetFileData text"}
                                << QStringLiteral("Неверное значение аргумента 1 метода FileUpl_SetFileData");
    // Each of the three methods is tried with every kind of id. Zero, negative and null ids are
    // answered as not found, the same as a missing file.
    for (const char *m : {"FileUpl_OpenFile", "FileDLD_OpenFile", "CheckFileExists"}) {
        QTest::addRow("%s: business not granted", m) << QStringList{QString::fromLatin1(m) + " otherFile"} << kNoBusiness;
        QTest::addRow("%s: missing", m) << QStringList{QString::fromLatin1(m) + " missing"} << kNotFound;
        QTest::addRow("%s: deleted", m) << QStringList{QString::fromLatin1(m) + " deleted"} << kNotFound;
        QTest::addRow("%s: zero", m) << QStringList{QString::fromLatin1(m) + " 0"} << kNotFound;
        QTest::addRow("%s: negative", m) << QStringList{QString::fromLatin1(m) + " -1"} << kNotFound;
        QTest::addRow("%s: Null", m) << QStringList{QString::fromLatin1(m) + " null"} << kNotFound;
    }
    // Marking the file deleted after the open still refuses the piece, so the file is checked
    // again at the piece.
    QTest::newRow("set after the file was deleted")
        << QStringList{"FileUpl_OpenFile file", "delete file", "FileUpl_SetFileData"} << kNotFound;
    QTest::newRow("the refused set ended the upload")
        << QStringList{"FileUpl_OpenFile file", "delete file", "~FileUpl_SetFileData", "FileUpl_SetFileData"} << kNoUpload;
}

// Each row gets new files and a fresh connection, so no transfer left open by another row can
// change the outcome.
void TestServerTransfer::refusals()
{
    QFETCH(QStringList, calls);
    QFETCH(QString, error);
    const int file = m_server->addFile(m_nsA);
    // The 7 bytes of "content" fit in one chunk, which the checks at the end expect to find
    // unchanged.
    upload(*m_conn, file, QStringLiteral("f.txt"), "content");
    const int deleted = m_server->addFile(m_nsA);
    QSqlQuery del(m_server->db());
    QVERIFY(del.exec(QStringLiteral("UPDATE Files SET Deleted = 1 WHERE id_File = %1").arg(deleted)));
    // Maps the names used in the data rows to arguments. "missing" takes an id expected not to
    // exist. "null" is an empty QVariant. "text" appears only as a SetFileData argument.
    const QHash<QString, QVariant> ids{{"file", file},       {"otherFile", m_server->addFile(m_nsB)},
                                       {"deleted", deleted}, {"missing", 999999},
                                       {"0", 0},             {"-1", -1},
                                       {"null", QVariant()}, {"text", QStringLiteral("abc")}};
    auto conn = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    QString seen;
    // step is taken by value because the "~" mark is stripped from it.
    for (QString step : calls) {
        const bool refused = step.startsWith(u'~');
        if (refused)
            step.remove(0, 1);
        // The method is the text before the first space, and the argument all after it, empty when
        // there is no space.
        const QString method = step.section(u' ', 0, 0), arg = step.section(u' ', 1);
        // "delete" is not a call: it marks the open file deleted in the database between two
        // calls.
        if (method == QLatin1String("delete")) {
            QVERIFY(del.exec(QStringLiteral("UPDATE Files SET Deleted = 1 WHERE id_File = %1").arg(file)));
            continue;
        }
        QVariantList args;
        // With no argument given, SetFileData sends "new". GetFileData sends an empty slot and
        // asks for 0 bytes. Any other call sends the mapped id when one is named.
        if (method == QLatin1String("FileUpl_SetFileData"))
            args << (arg.isEmpty() ? QVariant(QByteArray("new")) : ids.value(arg));
        else if (method == QLatin1String("FileDLD_GetFileData"))
            args << QVariant() << 0;
        else if (!arg.isEmpty())
            args << ids.value(arg);
        // The upload's open also needs a name.
        if (method == QLatin1String("FileUpl_OpenFile"))
            args << QStringLiteral("g.txt");
        seen = errorOf([&] { conn->Call(method, args); });
        // Each step before the last must be refused exactly when it is marked "~". The last one is
        // judged only by the comparison after the loop.
        QVERIFY2(refused != seen.isEmpty() || step == calls.last(), qPrintable(step + ": " + seen));
    }
    QCOMPARE(seen, error);
    QVERIFY(conn->Connected());
    // Whatever was refused, the stored content stands.
    QCOMPARE(fileColumn(file, "FileSize").toLongLong(), 7);
    QCOMPARE(storedChunks(file), 1);
}

void TestServerTransfer::accessCheckedAtEveryPiece_data()
{
    QTest::addColumn<bool>("uploading");
    QTest::addColumn<QString>("change"); // what an administrator does between the open and the piece
    QTest::addColumn<QString>("error");  // what an open would be told now
    for (const bool uploading : {true, false}) {
        const char *kind = uploading ? "upload" : "download";
        // Four changes for each kind of transfer; the first one says what an open would be refused
        // with now.
        QTest::addRow("%s, grant removed", kind) << uploading << QStringLiteral("grant") << kNoBusiness;
        QTest::addRow("%s, business deleted", kind) << uploading << QStringLiteral("business") << kNoBusiness;
        QTest::addRow("%s, file deleted", kind) << uploading << QStringLiteral("file") << kNotFound;
        QTest::addRow("%s, administrator demoted", kind) << uploading << QStringLiteral("demotion") << kNoBusiness;
    }
}

// An open transfer is no pass: every piece is checked again, as the open was, against the
// user and the file as they are now; a refused piece writes nothing and ends the transfer.
void TestServerTransfer::accessCheckedAtEveryPiece()
{
    QFETCH(bool, uploading);
    QFETCH(QString, change);
    QFETCH(QString, error);
    const int n = ++m_count;
    const int ns = m_server->addBusiness(QStringLiteral("Бизнес %1").arg(n));
    const QString login = QStringLiteral("worker%1").arg(n), password = login + QStringLiteral("-password");
    // In the demotion row the user is an administrator with no grants, so only the flag lets him
    // reach the business. Every other row grants him ns.
    const bool admin = change == QLatin1String("demotion"); // reaches the business without a grant
    const int user = m_server->addUser(login, password, admin, admin ? QList<int>{} : QList<int>{ns});
    const int file = m_server->addFile(ns);
    // root uploads 7 bytes as old.txt, so the rows start from a stored content.
    upload(*m_root, file, QStringLiteral("old.txt"), "content");
    // Joins the file's row with its chunks, so one text records the size, the name and every
    // chunk's bytes as hex, to compare after the refused piece.
    const QString stored = QStringLiteral(
        "SELECT f.FileSize, f.OrigName, c.ChunkNo, hex(c.Data) FROM Files f "
        "LEFT JOIN FileChunks c ON c.id_File = f.id_File WHERE f.id_File = %1 ORDER BY c.ChunkNo").arg(file);
    const QString before = m_server->rowsText(stored);
    QVERIFY(before.startsWith(QStringLiteral("7|old.txt|0|")));

    auto conn = m_server->login(login, password);
    if (uploading)
        conn->Call(QStringLiteral("FileUpl_OpenFile"), {file, QStringLiteral("new.txt")});
    else
        QCOMPARE(conn->Call(QStringLiteral("FileDLD_OpenFile"), {file}).toInt(), 7);

    // The administrator changes access after the open and before the first piece.
    if (change == QLatin1String("business")) {
        m_root->Call(QStringLiteral("NS_NSDel"), {ns});
    } else if (change == QLatin1String("file")) {
        m_root->Call(QStringLiteral("FileDel"), {file});
    } else { // his businesses taken away, and his administrator flag
        // The "grant" and "demotion" rows both come here. The card is saved with false as its last
        // field and, as the comment above says, takes away his businesses and his administrator
        // flag.
        QVariantList card{user, login + QStringLiteral(" Тестовый"), login, QVariant(), QString(), false};
        m_root->Call(QStringLiteral("USR_USER_UnEdit"), card);
    }

    const QString piece = uploading ? QStringLiteral("FileUpl_SetFileData") : QStringLiteral("FileDLD_GetFileData");
    auto next = [&] {
        // Uploads send "zz"; downloads ask for the 7 stored bytes.
        QVariantList args = uploading ? QVariantList{QByteArray("zz")} : QVariantList{QVariant(), 7};
        return errorOf([&] { conn->Call(piece, args); });
    };
    QCOMPARE(next(), error);
    // The refused piece ended the transfer, so the next one finds nothing open.
    QCOMPARE(next(), uploading ? kNoUpload : kNoDownload); // the transfer has ended
    // The stored row and chunks are exactly as they were before the open.
    QCOMPARE(m_server->rowsText(stored), before);
    QVERIFY(conn->Connected());
}

// The content goes back blanked, so a file is never echoed: the reply frame stays small.
void TestServerTransfer::replyCarriesNoContent()
{
    const int fileId = m_server->addFile(m_nsA);
    // A raw socket, because the size of the reply frame can only be measured there.
    Peer peer(m_server->port());
    QVERIFY(peer.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password")));
    // Id 2, since the login used 1.
    peer.call(2, QStringLiteral("FileUpl_OpenFile"), {fileId, QStringLiteral("big.bin")});
    QVERIFY(peer.take());
    const QByteArray bytes = content(2 * 1024 * 1024, 3);
    peer.call(3, QStringLiteral("FileUpl_SetFileData"), {bytes});
    qint64 replySize = 0;
    const auto reply = peer.take(10000, &replySize);
    QVERIFY(reply && reply->kind == wire::Reply::Result);
    QCOMPARE(reply->result.toLongLong(), bytes.size());
    // The reply still has its one argument, blanked to an empty array. A body under 64 bytes shows
    // that the 2 MiB content did not come back.
    QCOMPARE(reply->args.size(), 1);
    QCOMPARE(reply->args.at(0).toByteArray(), QByteArray());
    QVERIFY2(replySize < 64, qPrintable(QString::number(replySize)));
    // Blanking the reply did not touch what was stored.
    QCOMPARE(download(*m_conn, fileId), bytes);
}

// The server decodes an upload without copying it: the content keeps its bytes in the frame's
// buffer, so an upload is held once while its handler runs, as the budget counts it.
void TestServerTransfer::uploadIsHeldOnce()
{
    const QByteArray big = content(1024 * 1024, 12), other = content(100 * 1024, 13);
    // Takes the body by value and moves it into the decoder, so the decoder holds the very buffer
    // whose bounds begin and end record. A byte-array argument whose data lies inside those bounds
    // shares the frame's buffer; one outside it is a copy.
    auto decode = [](QByteArray body, QVariantList &args) {
        const char *begin = body.constData();
        const char *end = begin + body.size();
        wire::Request req;
        QString error;
        if (!wire::decodeRequest(std::move(body), wire::Limits::afterLogin(), req, &error))
            qFatal("not decoded: %s", qPrintable(error));
        args = req.args;
        QList<bool> inFrame;
        for (const QVariant &a : args)
            inFrame << (a.typeId() == QMetaType::QByteArray && a.toByteArray().constData() >= begin
                        && a.toByteArray().constData() < end);
        return inFrame;
    };
    QVariantList args;
    // A call whose only argument is the large content shares the frame's buffer.
    QCOMPARE(decode(Peer::callBody(7, QStringLiteral("FileUpl_SetFileData"), {big}), args), QList<bool>{true});
    QCOMPARE(args.at(0).toByteArray(), big);
    // Only the first large one shares; the others are copies, every value as sent.
    QCOMPARE(decode(Peer::callBody(7, QStringLiteral("M"), {QStringLiteral("имя"), QByteArray("small"), big, other}), args),
             (QList<bool>{false, false, true, false}));
    QCOMPARE(args, (QVariantList{QStringLiteral("имя"), QByteArray("small"), big, other}));
    // A length head wider than it needs to be (8 bytes for 1 MiB) is read as written.
    QByteArray wide = Peer::callBody(7, QStringLiteral("M"), {QByteArray(1, 'x'), 5});
    // Finds the two bytes that encode the one-byte array; a position above 0 means it was found
    // after the call's head.
    const qsizetype at = wide.indexOf(QByteArray("\x41x", 2)); // the one-byte string
    QVERIFY(at > 0);
    QByteArray head("\x5b", 1);
    // Appends big's size as 8 bytes, most significant first: shift 56 gives the top byte and shift
    // 0 the lowest. For 1 MiB, 0x100000, the bytes are 00 00 00 00 00 10 00 00.
    for (int shift = 56; shift >= 0; shift -= 8)
        head += char((big.size() >> shift) & 0xff);
    wide.replace(at, 2, head + big);
    // Read with the wide head, the content still shares the frame, and the number after it decodes
    // as 5.
    QCOMPARE(decode(std::move(wide), args), (QList<bool>{true, false}));
    QCOMPARE(args, (QVariantList{big, 5}));
}

// The client's upload limit is exact: its largest content passes, one byte more is above the frame.
void TestServerTransfer::largestUploadFits()
{
    constexpr qint64 kFrame = 256 * 1024;
    auto server = std::make_unique<TestServer>();
    const int ns = server->addBusiness(QStringLiteral("Торговля"));
    server->addUser(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"), false, {ns});
    const int fileId = server->addFile(ns);
    server->settings().frameLimit = kFrame;
    server->start();
    // The largest content whose SetFileData call still fits a frame of kFrame; the check allows
    // under 100 bytes for the call itself.
    const qint64 largest = wire::maxUploadBytes(kFrame);
    QVERIFY(largest > kFrame - 100 && largest < kFrame);
    // The routine counts the widest id, which a raw call can send.
    constexpr qint64 kWideId = std::numeric_limits<qint64>::max();
    // Each size gets its own connection and its own open, so the refused size does not meet the
    // state the accepted one left.
    for (const qint64 size : {largest, largest + 1}) {
        Peer peer(server->port());
        QVERIFY(peer.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password")));
        peer.call(2, QStringLiteral("FileUpl_OpenFile"), {fileId, QStringLiteral("a.bin")});
        QVERIFY(peer.take());
        peer.call(kWideId, QStringLiteral("FileUpl_SetFileData"), {content(size, 4)});
        const auto reply = peer.take();
        QVERIFY(reply);
        if (size == largest) {
            QCOMPARE(reply->kind, wire::Reply::Result);
            QCOMPARE(reply->result.toLongLong(), size);
        } else {
            QCOMPARE(reply->kind, wire::Reply::Error);
            // One byte more does not fit the frame, and the reply is the refusal for an oversized
            // message.
            QCOMPARE(reply->error, QStringLiteral("Сообщение слишком велико"));
        }
    }
    // The budget and the method's own bytes count too.
    QCOMPARE(wire::maxUploadBytes(kFrame, kFrame / 2), wire::maxUploadBytes(kFrame / 2));
    // A method name and a 1000-character argument take at least 900 bytes off the room left for
    // the content.
    QVERIFY(wire::maxUploadBytes(kFrame, 0, QStringLiteral("X"), {QString(1000, u'a')}) < largest - 900);
    // A 10-byte frame cannot hold even the call itself, and the answer is 0, not a negative size.
    QCOMPARE(wire::maxUploadBytes(10), qint64(0));
}

// A download hands out one content: another connection's upload in between is an error,
// as is an upload waiting in another connection's open bracket.
void TestServerTransfer::downloadSeesOneContent()
{
    const int fileId = m_server->addFile(m_nsA);
    const QByteArray old = content(48 * kChunk, 5), next = content(48 * kChunk, 6); // same size, 1.5 pieces
    upload(*m_conn, fileId, QStringLiteral("a.bin"), old);
    auto other = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));

    QVariantList open{fileId};
    // The open answers with the old content's size.
    QCOMPARE(m_conn->Call(QStringLiteral("FileDLD_OpenFile"), open).toLongLong(), old.size());
    QVariantList get{QVariant(), old.size()};
    const qint64 first = m_conn->Call(QStringLiteral("FileDLD_GetFileData"), get).toLongLong();
    // At 48 chunks the content is more than one piece, so the first piece holds only a part of it.
    QVERIFY(first > 0 && first < old.size());
    QCOMPARE(get.at(0).toByteArray(), old.left(first));
    // The new content has the same size, so the size alone cannot tell the server that the content
    // changed.
    upload(*other, fileId, QStringLiteral("a.bin"), next);
    get = {QVariant(), old.size()};
    QCOMPARE(errorOf([&] { m_conn->Call(QStringLiteral("FileDLD_GetFileData"), get); }), kChanged);
    // After the refusal, a fresh open hands out the new content whole.
    m_conn->Call(QStringLiteral("FileDLD_CloseFile"));
    QCOMPARE(download(*m_conn, fileId), next);

    // The upload now sits in another connection's open bracket. Until it ends, m_conn's download
    // is refused, and after the rollback the committed content stands.
    other->Call(QStringLiteral("BeginTruns"));
    upload(*other, fileId, QStringLiteral("a.bin"), old);
    QCOMPARE(errorOf([&] { download(*m_conn, fileId); }), kBeingWritten);
    other->Call(QStringLiteral("RollbackTrans"));
    QCOMPARE(download(*m_conn, fileId), next);
}

// The next piece is read while the one before travels: a call in between (here a write of
// the same connection), a closed transfer and a connection gone meanwhile each wait for that
// read first, and the pieces still come in order.
void TestServerTransfer::readAheadGivesWay()
{
    const int fileId = m_server->addFile(m_nsA);
    // 80 chunks and 3 bytes, so the loop below goes through several pieces.
    const QByteArray bytes = content(80 * kChunk + 3, 7); // two and a half pieces
    upload(*m_conn, fileId, QStringLiteral("a.bin"), bytes);

    QVariantList open{fileId};
    QCOMPARE(m_conn->Call(QStringLiteral("FileDLD_OpenFile"), open).toLongLong(), bytes.size());
    QByteArray got;
    for (int piece = 0;; ++piece) {
        QVariantList get{QVariant(), bytes.size()};
        const qint64 n = m_conn->Call(QStringLiteral("FileDLD_GetFileData"), get).toLongLong();
        if (n == 0)
            break;
        got += get.at(0).toByteArray();
        if (piece == 0)
            m_conn->Call(QStringLiteral("CheckFileExists"), {fileId}); // writes, on this connection
    }
    m_conn->Call(QStringLiteral("FileDLD_CloseFile"));
    QCOMPARE(got, bytes);
    // A stored result of 1 shows the check ran and found the file whole.
    QCOMPARE(fileColumn(fileId, "CheckResult").toInt(), 1);

    // Closed after the first piece, and a connection dropped after its first piece.
    QVariantList get{QVariant(), bytes.size()};
    m_conn->Call(QStringLiteral("FileDLD_OpenFile"), open);
    // A piece comes back, so a read ahead may be under way when the close arrives.
    QVERIFY(m_conn->Call(QStringLiteral("FileDLD_GetFileData"), get).toLongLong() > 0);
    m_conn->Call(QStringLiteral("FileDLD_CloseFile"));
    QCOMPARE(errorOf([&] { m_conn->Call(QStringLiteral("FileDLD_GetFileData"), get); }), kNoDownload);
    {
        auto other = m_server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
        other->Call(QStringLiteral("FileDLD_OpenFile"), open);
        QVERIFY(other->Call(QStringLiteral("FileDLD_GetFileData"), get).toLongLong() > 0);
    }
    QCOMPARE(download(*m_conn, fileId), bytes);
}

void TestServerTransfer::storedChunksAsTheyAre_data()
{
    QTest::addColumn<QString>("change"); // applied to the stored chunks, %1 the file's id
    QTest::addColumn<qint64>("size");    // FileSize afterwards
    QTest::addColumn<bool>("damaged");
    // %1 is passed back in as "%1", so the file's id can fill it later in the test, while %2 gets
    // the data expression and %3 the chunk number.
    const QString file = QStringLiteral("UPDATE FileChunks SET Data = %2 WHERE id_File = %1 AND ChunkNo = %3");
    // 40 chunks of 256 KiB, the first piece of 32 carrying a short and a doubled chunk.
    QTest::newRow("chunks of other sizes") << file.arg(QStringLiteral("%1"), QStringLiteral("zeroblob(1000)"),
                                                       QStringLiteral("3"))
                                                  + QStringLiteral(";")
                                                  + file.arg(QStringLiteral("%1"), QStringLiteral("zeroblob(524288)"),
                                                             QStringLiteral("31"))
                                           << 40 * kChunk - kChunk + 1000 + kChunk << false;
    // The other 39 chunks plus the 5 bytes of "12345" come to 39 * kChunk + 5, so the size agrees
    // and only the number's type makes the content damaged.
    QTest::newRow("a number for bytes") << file.arg(QStringLiteral("%1"), QStringLiteral("12345"), QStringLiteral("33"))
                                        << 39 * kChunk + 5 << true; // as many bytes as its digits
    // Nothing is changed, but the size announced is one byte less than what is stored.
    QTest::newRow("more than announced") << QString() << 40 * kChunk - 1 << true;
    // Chunk 5 is gone while FileSize still announces all 40 chunks.
    QTest::newRow("a gap") << QStringLiteral("DELETE FROM FileChunks WHERE id_File = %1 AND ChunkNo = 5")
                           << 40 * kChunk << true;
}

// The pieces are the stored chunks read as they are: sizes other than the store's own pass
// whole; what is no content's bytes is refused as damaged, and the transfer ends.
void TestServerTransfer::storedChunksAsTheyAre()
{
    QFETCH(QString, change);
    QFETCH(qint64, size);
    QFETCH(bool, damaged);
    const int fileId = m_server->addFile(m_nsA);
    upload(*m_conn, fileId, QStringLiteral("a.bin"), content(40 * kChunk, 7));
    QSqlQuery q(m_server->db());
    // Splits on ";" so that the first row's two updates run one at a time; an empty change runs
    // nothing.
    for (const QString &statement : change.split(u';', Qt::SkipEmptyParts))
        QVERIFY2(q.exec(statement.arg(fileId)), qPrintable(q.lastError().text()));
    // Forces the announced size to the row's value after the change.
    QVERIFY(q.exec(QStringLiteral("UPDATE Files SET FileSize = %1 WHERE id_File = %2").arg(size).arg(fileId)));
    // Reads back what the chunks now hold, so an intact download must equal exactly that, odd
    // chunk sizes included.
    QVERIFY(q.exec(QStringLiteral("SELECT Data FROM FileChunks WHERE id_File = %1 ORDER BY ChunkNo").arg(fileId)));
    QByteArray stored;
    while (q.next())
        stored += q.value(0).toByteArray();
    // Ends the SELECT's active result before the server is called.
    q.finish();
    if (!damaged) {
        QCOMPARE(download(*m_conn, fileId), stored);
        return;
    }
    // The damaged content is refused during the download.
    QCOMPARE(errorOf([&] { download(*m_conn, fileId); }), QStringLiteral("Содержимое файла в базе повреждено"));
    QVariantList get{QVariant(), size};
    // The refusal also closed the download, so the next piece finds nothing open.
    QCOMPARE(errorOf([&] { m_conn->Call(QStringLiteral("FileDLD_GetFileData"), get); }), kNoDownload);
}

void TestServerTransfer::checkFileExists_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("damage"); // SQL on the stored file, %1 its id
    QTest::addColumn<int>("result");
    QTest::newRow("whole") << 3 * kChunk + 1 << QString() << 1;
    QTest::newRow("empty upload") << qint64(0) << QString() << 1;
    // -1 means the file is never uploaded at all.
    QTest::newRow("never uploaded") << qint64(-1) << QString() << 0;
    // 3 * kChunk + 1 is stored as chunks 0 to 3, so chunk 1 is in the middle and chunk 3 is the
    // last.
    QTest::newRow("middle chunk missing") << 3 * kChunk + 1 << "DELETE FROM FileChunks WHERE id_File = %1 AND ChunkNo = 1"
                                          << 0;
    QTest::newRow("last chunk missing") << 3 * kChunk + 1 << "DELETE FROM FileChunks WHERE id_File = %1 AND ChunkNo = 3"
                                        << 0;
    QTest::newRow("size differs") << 3 * kChunk + 1 << "UPDATE Files SET FileSize = FileSize + 1 WHERE id_File = %1" << 0;
    // kChunk + 1 is stored as chunks 0 and 1, which become 10 and 11: the count stays, but the
    // numbers no longer start at 0.
    QTest::newRow("renumbered") << kChunk + 1 << "UPDATE FileChunks SET ChunkNo = ChunkNo + 10 WHERE id_File = %1" << 0;
}

void TestServerTransfer::checkFileExists()
{
    QFETCH(qint64, size);
    QFETCH(QString, damage);
    QFETCH(int, result);
    const int fileId = m_server->addFile(m_nsA);
    if (size >= 0)
        upload(*m_conn, fileId, QStringLiteral("a.bin"), content(size, 7));
    if (!damage.isEmpty()) {
        QSqlQuery q(m_server->db());
        QVERIFY(q.exec(damage.arg(fileId)));
    }
    // The window reaches one second back here and one second ahead at the check below.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QVariant answer = m_conn->Call(QStringLiteral("CheckFileExists"), {fileId});
    // The call answers nothing; its result is only stored, in CheckResult and CheckDate.
    QVERIFY(answer.isNull());
    QCOMPARE(fileColumn(fileId, "CheckResult").toInt(), result);
    const auto checked = srv::db::parseDateTime(fileColumn(fileId, "CheckDate").toString());
    QVERIFY(checked);
    const QDateTime at = wire::fromWallMsecs(*checked);
    QVERIFY2(at >= before && at <= QDateTime::currentDateTime().addSecs(1), qPrintable(at.toString(Qt::ISODate)));
}

// Two uploads that do not fit the budget together both finish, one after the other, and the
// bytes held never pass the budget.
void TestServerTransfer::concurrentUploadsShareTheBudget()
{
    // Each 2 MiB upload fits the 3 MiB budget alone, but the two do not fit together.
    constexpr qint64 kBudget = 3 * 1024 * 1024;
    auto server = smallBudgetServer(kBudget);
    const QByteArray a = content(2 * 1024 * 1024, 8), b = content(2 * 1024 * 1024, 9);
    Peer first(server->port()), second(server->port());
    QVERIFY(first.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password")));
    QVERIFY(second.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password")));
    // Files 1 and 2 are the two that smallBudgetServer added.
    first.call(2, QStringLiteral("FileUpl_OpenFile"), {1, QStringLiteral("a")});
    second.call(2, QStringLiteral("FileUpl_OpenFile"), {2, QStringLiteral("b")});
    QVERIFY(first.take() && second.take());
    // Both uploads are sent before either reply is read, so they compete for the budget at the
    // same time.
    first.call(3, QStringLiteral("FileUpl_SetFileData"), {a});
    second.call(3, QStringLiteral("FileUpl_SetFileData"), {b});
    const auto ra = first.take(), rb = second.take();
    QVERIFY(ra && rb);
    QCOMPARE(ra->result.toLongLong(), a.size());
    QCOMPARE(rb->result.toLongLong(), b.size());
    const qint64 peak = server->server().requestBytesPeak();
    // A peak within the budget shows the two were never held together; a peak above one upload's
    // size shows a whole upload was counted.
    QVERIFY2(peak <= kBudget && peak > a.size(), qPrintable(QString::number(peak)));
    auto conn = server->login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password"));
    QCOMPARE(download(*conn, 1), a);
    QCOMPARE(download(*conn, 2), b);
}

// A frame that does not fit waits unread, but only for the stall timeout.
void TestServerTransfer::frameWaitingForBudgetIsRefusedInTime()
{
    // Two 700 KiB uploads cannot both fit a 1 MiB budget.
    constexpr qint64 kBudget = 1024 * 1024;
    constexpr int kStallMs = 800;
    auto server = smallBudgetServer(kBudget, kStallMs);
    Peer holder(server->port()), waiter(server->port());
    QVERIFY(holder.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password")));
    QVERIFY(waiter.login(QStringLiteral("ivanov"), QStringLiteral("ivanov-password")));
    holder.call(2, QStringLiteral("FileUpl_OpenFile"), {1, QStringLiteral("a")});
    QVERIFY(holder.take());

    // The holder's frame is admitted and arrives slowly, byte by byte, holding its bytes.
    const QByteArray held = wire::frame(Peer::callBody(3, QStringLiteral("FileUpl_SetFileData"), {content(700 * 1024, 10)}));
    // Only the first 1000 bytes go out, enough for the server to admit the frame and hold its
    // bytes while the rest is still missing.
    qsizetype sent = 1000;
    holder.write(held.left(sent));
    QTRY_VERIFY(server->server().requestBytesHeld() > 0);
    // Timed from before the frame goes out: its own sending may take a while on a busy machine,
    // and the server's wait starts when the frame's length arrives.
    QElapsedTimer waited;
    waited.start();
    waiter.call(2, QStringLiteral("FileUpl_SetFileData"), {content(700 * 1024, 11)});
    std::optional<wire::Reply> refusal;
    // Each pass sends one more byte of the holder's frame, so it keeps arriving while the waiter
    // is refused. The loop gives up after ten stall timeouts, 8 seconds.
    while (!refusal && waited.elapsed() < 10 * kStallMs) {
        holder.write(held.mid(sent++, 1));
        refusal = waiter.take(100);
    }
    QVERIFY2(refusal, "the waiting frame was never refused");
    // The refusal may come no earlier than the stall timeout, less 100 ms of slack.
    QVERIFY(waited.elapsed() >= kStallMs - 100);
    QCOMPARE(refusal->kind, wire::Reply::Error);
    // The refusal carries id 0 and not the call's own id 2.
    QCOMPARE(refusal->id, qint64(0));
    QCOMPARE(refusal->error, kOverloaded);
    // After the refusal no reply follows, and the server has closed the waiter's connection.
    QVERIFY(!waiter.take(2000) && !waiter.open());

    // The rest of the frame goes out; the holder's upload completes with its 700 KiB, and the peak
    // never passed the budget.
    holder.write(held.mid(sent));
    const auto done = holder.take();
    QVERIFY(done && done->kind == wire::Reply::Result);
    QCOMPARE(done->result.toLongLong(), 700 * 1024);
    QVERIFY(server->server().requestBytesPeak() <= kBudget);
}

QTEST_GUILESS_MAIN(TestServerTransfer)
#include "tst_server_transfer.moc"
