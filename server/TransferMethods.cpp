// Moving file contents: FileUpl_*, FileDLD_*, and the content check CheckFileExists.
// A connection has at most one transfer open at a time (FileTransfer, kept by its
// dispatcher); contents live in FileChunks, a row per kContentChunkSize bytes numbered from 0.

#include "Database.h"
#include "Registry.h"
#include "Schema.h"
#include "ServerSettings.h"
#include "Store.h"
#include "WriteScope.h"

#include "base/StoredName.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryFile>
#include <QSqlDriver>
#include <QSqlQuery>

#include <sqlite3.h>

#include <cstring>
#include <future>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace srv {

// ---- ContentWatch -------------------------------------------------------------------------

void ContentWatch::beginWrite(int fileId)
{
    QMutexLocker lock(&m_mutex);
    Entry &e = m_files[fileId];
    ++e.writers;
    e.stamp = ++m_next;
}

void ContentWatch::endWrite(int fileId)
{
    QMutexLocker lock(&m_mutex);
    auto it = m_files.find(fileId);
    if (it == m_files.end())
        return;
    it->writers = qMax(0, it->writers - 1);
    it->stamp = ++m_next;
}

quint64 ContentWatch::stamp(int fileId) const
{
    QMutexLocker lock(&m_mutex);
    return m_files.value(fileId).stamp;
}

bool ContentWatch::unchanged(int fileId, quint64 stamp) const
{
    QMutexLocker lock(&m_mutex);
    const Entry e = m_files.value(fileId);
    return e.writers == 0 && e.stamp == stamp;
}

// What one read of a download's stored chunks gave (readPiece).
struct PieceRead
{
    QByteArray piece;
    int next = 0;     // the chunk after the last one read
    bool fits = true; // false: more bytes than the room, or a value that is no byte string
};

// The next piece of a download, read on a worker thread while the one before travels: the
// connection's thread is then in its event loop, sending, and leaves the database alone until
// settle() (every request settles first, so the two never use the database at once).
struct PieceAhead
{
    std::future<PieceRead> read; // of the piece from FileTransfer::nextChunk on
};

void FileTransfer::settle()
{
    if (ahead && ahead->read.valid())
        ahead->read.wait();
}

void FileTransfer::end()
{
    settle();
    ahead.reset();
    kind = Kind::None;
    fileId = 0;
    name.clear();
    size = sent = 0;
    nextChunk = 0;
    stamp = 0;
    spool.reset();
    spooled = 0;
}

namespace {

// Stored chunks handed out per FileDLD_GetFileData: 32 x 256 KiB = 8 MiB a piece (see
// docs/performance.md for the measurement behind the number).
constexpr int kPieceChunks = 32;

const QString kFileNotFound = QStringLiteral("Файл не найден");
const QString kNoBusiness = QStringLiteral("Нет доступа к бизнесу");
const QString kNoUpload = QStringLiteral("Нет открытого файла для записи: сначала вызовите FileUpl_OpenFile");
const QString kNoDownload = QStringLiteral("Нет открытого файла для чтения: сначала вызовите FileDLD_OpenFile");
const QString kBeingWritten = QStringLiteral("Файл сейчас записывается, повторите попытку позже");
const QString kChanged = QStringLiteral("Файл изменился во время скачивания, повторите попытку");
const QString kDamaged = QStringLiteral("Содержимое файла в базе повреждено");

FileTransfer &transferOf(CallContext &ctx)
{
    if (!ctx.transfer)
        throw std::logic_error("file transfer outside a connection");
    return *ctx.transfer;
}

// The dispatcher has checked the id as a file of a reachable business; here a missing,
// deleted or non-positive one is the caller's mistake.
int liveFileId(QSqlDatabase &db, const QVariant &id)
{
    const FileState file = fileState(db, id);
    if (!file.exists || file.deleted)
        throw ServerError(kFileNotFound);
    return id.toInt();
}

// An open transfer is no pass: every piece is let through only as its open would be now,
// by the dispatcher's check of the file's business (Role::FileId, against the session's
// user as the dispatcher read him for this request) and by liveFileId. Refused, the transfer
// ends and the piece gets the open's refusal.
void recheckTransfer(CallContext &ctx, FileTransfer &t)
{
    // The open's own checks, for the user as he is now: the business first, then the file.
    QString refusal;
    const FileState file = fileState(ctx.db, t.fileId);
    if (!file.exists) {
        refusal = kFileNotFound;
    } else if (const std::optional<int> ns = fileNS(ctx.db, t.fileId);
               ns && *ns > 0 && !userReachesNS(ctx.db, ctx.session.userId, ctx.session.isAdmin, *ns)) {
        refusal = kNoBusiness;
    } else if (file.deleted) {
        refusal = kFileNotFound;
    }
    if (refusal.isEmpty())
        return;
    t.end();
    throw ServerError(refusal);
}

QVariant sizeValue(qint64 n)
{
    return n <= std::numeric_limits<int>::max() ? QVariant(int(n)) : QVariant(n);
}

// ---- upload ---------------------------------------------------------------------------------

// What an upload may carry in all: what one frame may, and inside a bracket what one of its
// frames may (every other writer waits while the pieces arrive).
void checkUploadTotal(CallContext &ctx, FileTransfer &t, qint64 total)
{
    const ServerSettings defaults;
    const ServerSettings &s = ctx.settings ? *ctx.settings : defaults;
    qint64 bound = s.frameLimit;
    if (inBracket(ctx) && s.bracketFrameLimit > 0)
        bound = qMin(bound, s.bracketFrameLimit);
    if (total <= bound)
        return;
    t.end();
    throw ServerError(QStringLiteral("Файл слишком велик для загрузки на сервер: больше ") + QString::number(bound)
                      + QStringLiteral(" байт"));
}

const QByteArray &uploadPiece(const QVariantList &args, const char *method)
{
    if (args.at(0).typeId() != QMetaType::QByteArray)
        throw ServerError(QStringLiteral("Неверное значение аргумента 1 метода ") + QLatin1String(method));
    return *static_cast<const QByteArray *>(args.at(0).constData());
}

QVariant uploadOpen(CallContext &ctx, QVariantList &args)
{
    FileTransfer &t = transferOf(ctx);
    t.end(); // the dispatcher has ended it already; a handler called directly has not
    const int fileId = liveFileId(ctx.db, args.at(0));
    const QVariant &name = args.at(1);
    if (name.isValid() && !name.isNull() && name.typeId() != QMetaType::QString)
        throw ServerError(QStringLiteral("Неверное значение аргумента 2 метода FileUpl_OpenFile"));
    t.kind = FileTransfer::Kind::Upload;
    t.fileId = fileId;
    // No name (Null or "") keeps the stored one; any other is kept in its clean form.
    const QString given = name.toString();
    t.name = given.isEmpty() ? QString() : base::storedFileName(given, fileId);
    return QVariant();
}

// A piece before the last: kept in a temporary file of the transfer, so neither side holds
// the whole content and the stored one changes only with the last piece, in one step.
QVariant uploadAdd(CallContext &ctx, QVariantList &args)
{
    FileTransfer &t = transferOf(ctx);
    if (t.kind != FileTransfer::Kind::Upload)
        throw ServerError(kNoUpload);
    const QByteArray &piece = uploadPiece(args, "FileUpl_AddFileData");
    recheckTransfer(ctx, t);
    checkUploadTotal(ctx, t, t.spooled + piece.size());
    if (!t.spool) {
        auto file = std::make_shared<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/doriplan-upload-XXXXXX"));
        if (!file->open()) {
            t.end();
            throw std::runtime_error("upload spool not created: " + file->errorString().toStdString());
        }
        t.spool = std::move(file);
    }
    if (t.spool->write(piece) != piece.size()) {
        const std::string why = t.spool->errorString().toStdString();
        t.end();
        throw std::runtime_error("upload spool not written: " + why);
    }
    t.spooled += piece.size();
    return sizeValue(t.spooled);
}

QVariant uploadData(CallContext &ctx, QVariantList &args)
{
    FileTransfer &t = transferOf(ctx);
    if (t.kind != FileTransfer::Kind::Upload)
        throw ServerError(kNoUpload);
    const QByteArray &last = uploadPiece(args, "FileUpl_SetFileData");
    const int fileId = t.fileId;
    // The pieces kept so far, then this one: the whole content.
    const std::shared_ptr<QIODevice> spool = t.spool;
    const qint64 spooled = spool ? t.spooled : 0;
    const qint64 contentSize = spooled + last.size();
    checkUploadTotal(ctx, t, contentSize);
    if (spool && (!spool->seek(0)))
        throw std::runtime_error("upload spool not readable: " + spool->errorString().toStdString());

    struct EndWrite
    {
        ContentWatch *watch;
        int fileId;
        ~EndWrite()
        {
            if (watch)
                watch->endWrite(fileId);
        }
    } endWrite{nullptr, fileId}; // after the scope's commit or rollback

    WriteScope scope(ctx, QStringLiteral("file_write"));
    // Inside the write, so that no change committed before it goes unseen.
    recheckTransfer(ctx, t);
    // Downloads of this file on other connections learn of the write before its first
    // change. Inside a bracket the write lasts until the bracket ends.
    const bool bracket = inBracket(ctx);
    if (t.watch && !(bracket && t.heldWrites.contains(fileId))) {
        t.watch->beginWrite(fileId);
        if (bracket)
            t.heldWrites.append(fileId);
        else
            endWrite.watch = t.watch;
    }
    QSqlQuery del = db::prepare(ctx.db, QStringLiteral("DELETE FROM FileChunks WHERE id_File = ?"));
    del.addBindValue(fileId);
    db::exec(del);
    QSqlQuery ins = db::prepare(ctx.db, QStringLiteral("INSERT INTO FileChunks (id_File, ChunkNo, Data) VALUES (?, ?, ?)"));
    qint64 no = 0;
    QByteArray chunk; // a chunk read back from the spool, or one that spans it and the last piece
    for (qint64 off = 0; off < contentSize; off += kContentChunkSize, ++no) {
        const qint64 len = qMin<qint64>(kContentChunkSize, contentSize - off);
        ins.bindValue(0, fileId);
        ins.bindValue(1, no);
        if (off >= spooled) {
            // Bound in place: the last piece is held once, however large.
            ins.bindValue(2, QByteArray::fromRawData(last.constData() + (off - spooled), len));
        } else {
            chunk.resize(len);
            const qint64 fromSpool = qMin(len, spooled - off);
            if (spool->read(chunk.data(), fromSpool) != fromSpool)
                throw std::runtime_error("upload spool not readable: " + spool->errorString().toStdString());
            if (fromSpool < len)
                std::memcpy(chunk.data() + fromSpool, last.constData(), size_t(len - fromSpool));
            ins.bindValue(2, chunk);
        }
        db::exec(ins);
    }
    QSqlQuery upd = db::prepare(ctx.db, t.name.isEmpty()
        ? QStringLiteral("UPDATE Files SET FileSize = ? WHERE id_File = ?")
        : QStringLiteral("UPDATE Files SET FileSize = ?, OrigName = ? WHERE id_File = ?"));
    upd.addBindValue(contentSize);
    if (!t.name.isEmpty())
        upd.addBindValue(t.name);
    upd.addBindValue(fileId);
    db::exec(upd);
    scope.commit();
    t.spool.reset(); // the transfer stays open, for a content of its own
    t.spooled = 0;
    return sizeValue(contentSize);
}

// ---- download -------------------------------------------------------------------------------

QVariant downloadOpen(CallContext &ctx, QVariantList &args)
{
    FileTransfer &t = transferOf(ctx);
    t.end();
    const int fileId = liveFileId(ctx.db, args.at(0));
    const bool ownWrite = t.heldWrites.contains(fileId);
    const quint64 stamp = t.watch ? t.watch->stamp(fileId) : 0;
    if (t.watch && !ownWrite && !t.watch->unchanged(fileId, stamp))
        throw ServerError(kBeingWritten);
    // A record without an uploaded content has no size: it downloads as empty.
    QSqlQuery q = db::prepare(ctx.db, QStringLiteral(
        "SELECT COALESCE(FileSize, (SELECT SUM(length(Data)) FROM FileChunks c WHERE c.id_File = f.id_File), 0)\n"
        "FROM Files f WHERE id_File = ?"));
    q.addBindValue(fileId);
    db::exec(q);
    const qint64 size = q.next() ? q.value(0).toLongLong() : 0;
    q.finish();
    if (t.watch && !ownWrite && !t.watch->unchanged(fileId, stamp))
        throw ServerError(kBeingWritten);
    t.kind = FileTransfer::Kind::Download;
    t.fileId = fileId;
    t.size = qMax<qint64>(0, size);
    t.stamp = stamp;
    return sizeValue(t.size);
}

// A piece's room, taken on the connection's thread even for a read on a worker: the C
// library would take a worker's from an arena of its own, and hand it back to the system
// when the piece is freed here (a page fault for every page of every piece).
QByteArray pieceBuffer(qint64 room)
{
    return QByteArray(qMin<qint64>(room, qint64(kPieceChunks) * kContentChunkSize), Qt::Uninitialized);
}

// Reads the stored chunks from `first` on, at most kPieceChunks of them and in order up to the
// first gap, into `buffer` (pieceBuffer; grown for chunks larger than the store writes), each
// chunk's bytes copied once, straight out of the database's pages (incremental blob I/O: no row
// value is built). The rows and their bytes come from one snapshot: the statement stays open
// until every blob is read. Gives the chunk after the last one read; fits is false when the
// chunks hold more than `room` bytes or a value that is no byte string.
PieceRead readPiece(sqlite3 *h, int fileId, int first, qint64 room, QByteArray buffer)
{
    PieceRead out;
    QByteArray &piece = out.piece;
    piece = std::move(buffer);
    bool &fits = out.fits;
    struct Handles
    {
        sqlite3_stmt *st = nullptr;
        sqlite3_blob *blob = nullptr;
        ~Handles()
        {
            sqlite3_blob_close(blob);
            sqlite3_finalize(st);
        }
    } hd;
    static const char sql[] = "SELECT rowid, ChunkNo FROM FileChunks "
                              "WHERE id_File = ?1 AND ChunkNo >= ?2 AND ChunkNo < ?3 ORDER BY ChunkNo";
    if (sqlite3_prepare_v3(h, sql, int(sizeof sql), SQLITE_PREPARE_PERSISTENT, &hd.st, nullptr) != SQLITE_OK)
        sqliteFail(h);
    if (sqlite3_bind_int64(hd.st, 1, fileId) != SQLITE_OK || sqlite3_bind_int64(hd.st, 2, first) != SQLITE_OK
        || sqlite3_bind_int64(hd.st, 3, qint64(first) + kPieceChunks) != SQLITE_OK)
        sqliteFail(h);
    qint64 at = 0;
    int expected = first;
    fits = true;
    for (;;) {
        const int rc = sqlite3_step(hd.st);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            sqliteFail(h);
        if (sqlite3_column_int64(hd.st, 1) != expected)
            break; // a gap: the rest would come out of place
        const sqlite3_int64 rowid = sqlite3_column_int64(hd.st, 0);
        const int opened = hd.blob ? sqlite3_blob_reopen(hd.blob, rowid)
                                   : sqlite3_blob_open(h, "main", "FileChunks", "Data", rowid, 0, &hd.blob);
        if (opened == SQLITE_ERROR) {
            fits = false; // a value that is no byte string: not a content
            break;
        }
        if (opened != SQLITE_OK)
            sqliteFail(h);
        const qint64 len = sqlite3_blob_bytes(hd.blob);
        if (len > room - at) {
            fits = false;
            break;
        }
        if (at + len > piece.size())
            piece.resize(at + len); // chunks larger than the store writes: still within room
        if (sqlite3_blob_read(hd.blob, piece.data() + at, int(len), 0) != SQLITE_OK)
            sqliteFail(h);
        at += len;
        ++expected;
    }
    piece.resize(at);
    out.next = expected;
    return out;
}

QVariant downloadData(CallContext &ctx, QVariantList &args)
{
    FileTransfer &t = transferOf(ctx);
    if (t.kind != FileTransfer::Kind::Download)
        throw ServerError(kNoDownload);
    recheckTransfer(ctx, t);
    QByteArray piece;
    if (t.sent < t.size) {
        sqlite3 *h = rawHandle(ctx.db);
        if (!h)
            throw std::runtime_error("download without a SQLite connection");
        // The piece read ahead (its read's failure is this call's), else read now.
        const std::shared_ptr<PieceAhead> ahead = std::exchange(t.ahead, {});
        PieceRead r = ahead && ahead->read.valid()
            ? ahead->read.get()
            : readPiece(h, t.fileId, t.nextChunk, t.size - t.sent, pieceBuffer(t.size - t.sent));
        piece = std::move(r.piece);
        // Whatever this connection read must be the content it announced at the open.
        if (t.watch && !t.heldWrites.contains(t.fileId) && !t.watch->unchanged(t.fileId, t.stamp)) {
            t.end();
            throw ServerError(kChanged);
        }
        if (!r.fits || piece.isEmpty()
            || (r.next < t.nextChunk + kPieceChunks && t.sent + piece.size() < t.size)) {
            t.end();
            throw ServerError(kDamaged);
        }
        t.nextChunk = r.next;
        t.sent += piece.size();
        // The next piece is read while this one travels (the client asks for it ahead).
        if (t.sent < t.size) {
            auto next = std::make_shared<PieceAhead>();
            try {
                next->read = std::async(std::launch::async, readPiece, h, t.fileId, t.nextChunk, t.size - t.sent,
                                        pieceBuffer(t.size - t.sent));
                t.ahead = std::move(next);
            } catch (const std::system_error &) {
                // No thread to spare: the next piece is read when it is asked for.
            }
        }
    }
    const qint64 n = piece.size();
    args[0] = std::move(piece);
    return sizeValue(n);
}

QVariant closeTransfer(CallContext &ctx, QVariantList &)
{
    transferOf(ctx).end();
    return QVariant();
}

// ---- content check --------------------------------------------------------------------------

QVariant checkFileExists(CallContext &ctx, QVariantList &args)
{
    WriteScope scope(ctx, QStringLiteral("file_write")); // the check and its result see one content
    const int fileId = liveFileId(ctx.db, args.at(0));
    QSqlQuery size = db::prepare(ctx.db, QStringLiteral("SELECT FileSize FROM Files WHERE id_File = ?"));
    size.addBindValue(fileId);
    db::exec(size);
    const QVariant expected = size.next() ? size.value(0) : QVariant();
    size.finish();

    QSqlQuery chunks = db::prepare(ctx.db, QStringLiteral(
        "SELECT ChunkNo, length(Data) FROM FileChunks WHERE id_File = ? ORDER BY ChunkNo"));
    chunks.addBindValue(fileId);
    db::exec(chunks);
    qint64 no = 0, total = 0;
    bool inOrder = true;
    while (chunks.next()) {
        inOrder = inOrder && chunks.value(0).toLongLong() == no;
        total += chunks.value(1).toLongLong();
        ++no;
    }
    chunks.finish();
    const bool whole = inOrder && !expected.isNull() && expected.toLongLong() == total;

    QSqlQuery upd = db::prepare(ctx.db, QStringLiteral("UPDATE Files SET CheckDate = ?, CheckResult = ? WHERE id_File = ?"));
    upd.addBindValue(db::dateTimeMsecs(wire::wallMsecs(QDateTime::currentDateTime())));
    upd.addBindValue(whole ? 1 : 0);
    upd.addBindValue(fileId);
    db::exec(upd);
    scope.commit();
    return QVariant();
}

} // namespace

void registerTransferMethods(Registry &r)
{
    const QList<Check> file{{0, {}, Role::FileId}};
    // An open ends the transfer before it even when the dispatcher refuses it.
    r.addMethod({.name = QStringLiteral("FileUpl_OpenFile"), .checks = file, .fn = uploadOpen, .minArgs = 2,
                 .endsTransfer = true});
    r.addMethod({QStringLiteral("FileUpl_AddFileData"), false, {}, uploadAdd, 1});
    r.addMethod({QStringLiteral("FileUpl_SetFileData"), false, {}, uploadData, 1});
    r.addMethod({.name = QStringLiteral("FileDLD_OpenFile"), .checks = file, .fn = downloadOpen, .minArgs = 1,
                 .endsTransfer = true});
    r.addMethod({QStringLiteral("FileDLD_GetFileData"), false, {}, downloadData, 2});
    r.addMethod({QStringLiteral("FileDLD_CloseFile"), false, {}, closeTransfer, 0});
    r.addMethod({QStringLiteral("CheckFileExists"), false, file, checkFileExists, 1});
}

} // namespace srv
