// The data module's file transfer: uploads in pieces, downloads into a file that replaces
// the target only when whole, and the opening of a downloaded copy.

#include "core/DMTransfer.h"

#include "core/foMyFunc.h"

#include "remote/TSocketConnection.h"
#include "remote/Wire.h"
#include "ui/Clipboard.h"
#include "ui/Cursor.h"
#include "ui/Dialogs.h"
#include "ui/OpenWith.h"
#include "ui/SafeFileName.h"
#include "ui/Shell.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Reads exactly `len` bytes of dev into `to`; false when it ends or fails before.
bool readExactly(QIODevice *dev, char *to, qint64 len)
{
    qint64 got = 0;
    while (got < len) {
        const qint64 n = dev->read(to + got, len - got);
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

// Takes and drops the answers still owed to posted calls (after a failure), so the
// connection stays in step for the next call; their own errors go with them.
void dropOwedAnswers(TSocketConnection &conn, std::deque<qint64> &posted)
{
    while (!posted.empty()) {
        const qint64 id = posted.front();
        posted.pop_front();
        QVariantList none;
        try {
            conn.Take(id, none);
        } catch (...) {
        }
    }
}

const QString kUploadFailedText =
    QStringLiteral("Ошибка при заливке файла. Запись в базе создана, но файл не сохранен.");

// The name an upload is stored under: what follows the last folder or drive separator.
QString uploadName(const QString &fileName)
{
    qsizetype cut = -1;
    for (const QChar sep : {u'/', u'\\', u':'})
        cut = qMax(cut, fileName.lastIndexOf(sep));
    return fileName.mid(cut + 1);
}

// An upload goes in pieces of this size: a small frame for the server to hold, and under
// the 4 MiB after which the server hands its free memory back to the system (paid per piece,
// that took the upload to less than half the store's pace).
constexpr qint64 kUploadPieceBytes = 3 * 1024 * 1024;

[[noreturn]] void throwTooLarge(const QString &shown, qint64 size, qint64 limit)
{
    throw Exception(QStringLiteral("Файл ") + shown + QStringLiteral(" слишком велик для загрузки на сервер: ")
                    + QString::number(size) + QStringLiteral(" байт, можно не больше ") + QString::number(limit)
                    + QStringLiteral(" байт."));
}

// The whole content, from position 0 of a stream that can seek; a stream that cannot gives
// what it still holds. Refused above `limit` before the bytes are read.
QByteArray readUploadContent(const QString &fileName, QIODevice *source, qint64 limit)
{
    const QString shown = QDir::toNativeSeparators(fileName);
    const QString unreadable = QStringLiteral("Не удалось прочитать файл ") + shown;
    QFile file;
    QIODevice *dev = source;
    if (!dev) {
        file.setFileName(fileName);
        if (!file.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("Не удалось открыть файл ") + shown, file.errorString());
        dev = &file;
    }
    if (!dev->isOpen() || !dev->isReadable())
        throw Exception(unreadable);

    if (!dev->isSequential()) {
        if (!dev->seek(0))
            throw Exception(unreadable, dev->errorString());
        const qint64 size = dev->size();
        if (size > limit)
            throwTooLarge(shown, size, limit);
        QByteArray content(size, Qt::Uninitialized);
        wire::adviseLargeBuffer(content.data(), size);
        if (!readExactly(dev, content.data(), size))
            throw Exception(unreadable, dev->errorString());
        return content;
    }

    QByteArray content;
    for (;;) {
        const QByteArray piece = dev->read(1024 * 1024);
        if (piece.isEmpty())
            break;
        if (content.size() + piece.size() > limit)
            throwTooLarge(shown, content.size() + piece.size(), limit);
        content += piece;
    }
    return content;
}

// A download's bytes go to a named file beside the target, which replaces the target in one
// step once whole. Not QSaveFile: on Linux it writes into an unnamed file (1 GiB in 0.8 to 3.3 s
// where a named file took 0.2 to 0.3 s) and then waits for the disk, which a copy fetched to be
// looked at does not need: if the program dies, the old copy or a leftover ".part" file remains.
class PartFile
{
public:
    // A link is followed, as QSaveFile did: the file it points to is replaced, not the link.
    explicit PartFile(const QString &target)
        : m_target(QFileInfo(target).isSymLink() ? QFileInfo(target).symLinkTarget() : target)
    {
    }
    ~PartFile()
    {
        if (!m_committed && !m_file.fileName().isEmpty()) {
            m_file.close();
            m_file.remove();
        }
    }
    bool open()
    {
        // The target's name with a suffix, cut so that it stays within a file name's length.
        const QFileInfo info(m_target);
        QString base = info.fileName();
        while (QFile::encodeName(base).size() > 200)
            base.chop(base.size() > 1 && base.back().isLowSurrogate() ? 2 : 1);
        for (int attempt = 0; attempt < 16; ++attempt) {
            m_file.setFileName(info.dir().filePath(base + QStringLiteral(".part")
                                                   + QString::number(QRandomGenerator::global()->generate(), 36)));
            // A new file only, with the permissions the user's mask gives; a replaced
            // copy's own permissions go over to its successor.
            // Open for reading too: a large download's pages are made ahead through a mapping.
            if (m_file.open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
                const QFileInfo old(m_target);
                if (old.exists())
                    m_file.setPermissions(old.permissions());
                return true;
            }
            if (!QFile::exists(m_file.fileName()))
                break;
        }
        m_error = m_file.errorString();
        m_file.setFileName(QString());
        return false;
    }
    QFile &file() { return m_file; }
    bool commit()
    {
        m_file.close();
        if (m_file.error() != QFileDevice::NoError) {
            m_error = m_file.errorString();
            return false;
        }
        if (std::rename(QFile::encodeName(m_file.fileName()).constData(), QFile::encodeName(m_target).constData())
            != 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        m_committed = true;
        return true;
    }
    QString errorString() const { return m_error.isEmpty() ? m_file.errorString() : m_error; }

private:
    QString m_target;
    QFile m_file;
    QString m_error;
    bool m_committed = false;
};

// A large download's file gets its room on the disk first, and a helper makes its pages ready
// ahead of the writes while the pieces still travel. On a virtual machine whose freed memory goes
// back to the host, the first touch of a page can cost ten times its copy, and the file's pages
// then set the download's pace (docs/performance.md); touched ahead, the cost runs beside the
// transfer. The helper changes no byte of the file: it only makes the pages, as a write would.
class PagesAhead
{
public:
    ~PagesAhead() { stop(); }

    // 0, or the error of a disk that cannot hold the file: the download would fail there
    // anyway, only later. Anything else that stands in the way just leaves the helper out.
    int start(int fd, qint64 size)
    {
#ifdef Q_OS_LINUX
        if (size < kFrom)
            return 0;
        if (::fallocate(fd, 0, 0, off_t(size)) != 0)
            return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? errno : 0;
        const qint64 memory = qint64(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
        m_mostLead = qMax(kLeastLead, memory / 16);
        m_until = kLeastLead;
        m_clock.start();
        try {
            m_worker = std::thread([this, fd, size] { run(fd, size); });
        } catch (const std::system_error &) {
        }
#else
        Q_UNUSED(fd);
        Q_UNUSED(size);
#endif
        return 0;
    }
    // The bytes handed to the file so far.
    void wrote(qint64 total)
    {
        if (!m_worker.joinable())
            return;
        // Two seconds of the download's own pace ahead, and never more than a sixteenth of the
        // memory: the pages made ahead are dirty, and made long before their bytes come they
        // would go to the disk twice.
        const qint64 ms = qMax<qint64>(1, m_clock.elapsed());
        const qint64 lead = qBound(kLeastLead, total / ms * 2000, m_mostLead);
        {
            std::lock_guard lock(m_mutex);
            m_until = total + lead;
        }
        m_moved.notify_one();
    }
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_moved.notify_one();
        if (m_worker.joinable())
            m_worker.join();
    }

private:
    static constexpr qint64 kFrom = 64LL << 20;      // smaller files gain nothing
    static constexpr qint64 kWindow = 2LL << 20;     // mapped at a time: the client's own size stays flat
    static constexpr qint64 kLeastLead = 16LL << 20; // two of the server's pieces

#ifdef Q_OS_LINUX
    void run(int fd, qint64 size)
    {
        for (qint64 at = 0; at < size; at += kWindow) {
            const size_t len = size_t(qMin(kWindow, size - at));
            {
                std::unique_lock lock(m_mutex);
                m_moved.wait(lock, [&] { return m_stop || at < m_until; });
                if (m_stop)
                    return;
            }
            void *map = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(at));
            if (map == MAP_FAILED)
                return;
            const int rc = ::madvise(map, len, MADV_POPULATE_WRITE);
            ::munmap(map, len);
            if (rc != 0)
                return; // an older system: the writes make the pages themselves, as before
        }
    }
#endif

    std::mutex m_mutex;
    std::condition_variable m_moved;
    qint64 m_until = 0; // the helper stays below this place in the file
    qint64 m_mostLead = 0;
    bool m_stop = false;
    QElapsedTimer m_clock;
    std::thread m_worker;
};

} // namespace

const QStringList &TDMTransfer::ImageExtensions()
{
    static const QStringList list{QStringLiteral(".bmp"), QStringLiteral(".gif"), QStringLiteral(".jpg"),
                                  QStringLiteral(".jpeg"), QStringLiteral(".tiff"), QStringLiteral(".psd")};
    return list;
}

QByteArray TDMTransfer::ReadUploadContent(const QString &FileName, QIODevice *Source, qint64 limit)
{
    return readUploadContent(FileName, Source, limit);
}

void TDMTransfer::UploadFile(int id_File, const QString &FileName, QIODevice *Source)
{
    ui::WaitCursor wait;
    const QString shown = QDir::toNativeSeparators(FileName);
    const QString unreadable = QStringLiteral("Не удалось прочитать файл ") + shown;
    const qint64 limit = wire::maxUploadBytes();
    QFile file;
    QIODevice *dev = Source;
    if (!dev) {
        file.setFileName(FileName);
        if (!file.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("Не удалось открыть файл ") + shown, file.errorString());
        dev = &file;
    }
    // A stream that cannot seek is read whole first (its size is known only then).
    QBuffer whole;
    if (dev->isOpen() && dev->isSequential()) {
        whole.setData(readUploadContent(FileName, dev, limit));
        whole.open(QIODevice::ReadOnly);
        dev = &whole;
    }
    if (!dev->isOpen() || !dev->isReadable())
        throw Exception(unreadable);
    if (!dev->seek(0))
        throw Exception(unreadable, dev->errorString());
    // Refused when too large before anything is sent: the server would refuse it anyway.
    const qint64 size = dev->size();
    if (size > limit)
        throwTooLarge(shown, size, limit);

    // The content goes in pieces read one at a time, so memory stays flat whatever the size;
    // the server keeps the pieces and stores the content whole with the last one. The next
    // piece is read and sent while the server keeps the one before (at most two calls out);
    // the server answers in order.
    QVariant answer;
    TSocketConnection &conn = rsCA->AppServer();
    std::deque<qint64> posted;
    try {
        QVariantList openArgs{id_File, uploadName(FileName)};
        conn.Call(QStringLiteral("FileUpl_OpenFile"), openArgs);
        qint64 sent = 0;
        bool last = false;
        while (!last) {
            const qint64 len = qMin(kUploadPieceBytes, size - sent);
            QByteArray piece(len, Qt::Uninitialized);
            if (!readExactly(dev, piece.data(), len))
                throw Exception(unreadable, dev->errorString());
            sent += len;
            last = sent >= size;
            if (posted.size() == 2) {
                const qint64 id = posted.front();
                posted.pop_front(); // taken even when its answer is an error
                QVariantList none;
                conn.Take(id, none);
            }
            posted.push_back(conn.Post(last ? QStringLiteral("FileUpl_SetFileData")
                                            : QStringLiteral("FileUpl_AddFileData"),
                                       {QVariant(std::move(piece))}));
        }
        while (!posted.empty()) {
            const qint64 id = posted.front();
            posted.pop_front();
            QVariantList none;
            answer = conn.Take(id, none);
        }
    } catch (...) {
        // The transfer ends before the error goes on (the pieces kept so far are dropped); a
        // connection that broke has ended it on the server already, and reopening it here
        // would only delay the message. An answer still owed is taken first, so the
        // connection stays in step.
        if (rsCA->Connected()) {
            dropOwedAnswers(conn, posted);
            try {
                conn.Call(QStringLiteral("FileDLD_CloseFile"));
            } catch (...) {
            }
        }
        throw;
    }
    rsCA->AppServer().Call(QStringLiteral("FileDLD_CloseFile"));

    // The server answers the bytes it stored: anything else means the record has no whole
    // content, and the caller must not take it for saved.
    bool isNumber = false;
    const qint64 stored = answer.toLongLong(&isNumber);
    if (!isNumber || stored != size)
        throw Exception(kUploadFailedText);
}

void TDMTransfer::DownloadFile(int id_File, QString FileName, bool UseTmpDir, QString &Path)
{
    WriteLog(QStringLiteral("Файл ID = ") + QString::number(id_File));
    ui::WaitCursor wait;
    Path.clear();

    // A name from the server never leaves the temporary folder; a full path is the user's
    // own choice and is used as given.
    if (UseTmpDir)
        FileName = GetTmpDir() + ui::SafeFileName(FileName, id_File);
    const QString shown = QDir::toNativeSeparators(FileName);
    const QString failed = QStringLiteral("Ошибка при скачивании файла ") + shown;
    const QString unwritable = QStringLiteral("Не удалось записать файл ") + shown;

    if (!rsCA->Connected())
        rsCA->Open();

    QVariant sizeAnswer;
    try {
        QVariantList args{id_File};
        sizeAnswer = rsCA->AppServer().Call(QStringLiteral("FileDLD_OpenFile"), args);
    } catch (const EAbort &) {
        throw;
    } catch (const Exception &e) {
        wait.restore();
        ui::ShowMessage(e.Message());
        return;
    }
    auto closeQuietly = [this] {
        try {
            rsCA->AppServer().Call(QStringLiteral("FileDLD_CloseFile"));
        } catch (...) {
        }
    };
    bool isNumber = false;
    const qint64 size = sizeAnswer.toLongLong(&isNumber);
    if (isNumber && size == 0)
        throw Exception(failed + QStringLiteral("\r\nРазмер нулевой!"));
    if (!isNumber || size < 0) {
        closeQuietly();
        throw Exception(failed + QStringLiteral("\r\nСервер сообщил неверный размер файла"));
    }

    // The pieces go to a temporary file beside the target; the target is replaced in one
    // step only when the whole content arrived, so an old copy survives a failed download.
    PartFile part(FileName);
    if (!part.open()) {
        closeQuietly();
        throw Exception(unwritable, part.errorString());
    }
    QFile &out = part.file();
    // Stopped before the file goes: declared after `part`.
    PagesAhead pages;
    if (const int error = pages.start(out.handle(), size)) {
        closeQuietly();
        throw Exception(unwritable + (error == EFBIG ? QStringLiteral("\r\nФайл слишком велик для этого диска")
                                                     : QStringLiteral("\r\nНа диске не хватает места для файла")),
                        QString::fromLocal8Bit(std::strerror(error)));
    }
    qint64 total = 0;
    // Each piece is written on a worker while the next one travels; one write at a time, and
    // its failure stops the download at the next piece. Declared after `part`: leaving this
    // scope waits for the write before the file goes.
    std::future<bool> writing;
    auto written = [&writing] { return !writing.valid() || writing.get(); };
    // The request for the next piece goes out before this piece is read, so the server reads
    // it from the database while this one travels and is written. The server answers in
    // order; the request after the last piece gets the closing 0.
    TSocketConnection &conn = rsCA->AppServer();
    std::deque<qint64> posted;
    auto post = [&] { posted.push_back(conn.Post(QStringLiteral("FileDLD_GetFileData"), {QVariant(), size})); };
    try {
        post();
        for (;;) {
            if (total < size && posted.size() < 2)
                post();
            QVariantList args{QVariant(), QVariant()};
            const qint64 id = posted.front();
            posted.pop_front();
            const QVariant answer = conn.Take(id, args);
            const qint64 n = answer.toLongLong(&isNumber);
            if (!isNumber || n < 0)
                throw Exception(failed + QStringLiteral("\r\nСервер прислал неверную длину части файла"));
            if (!written())
                throw Exception(unwritable, out.errorString());
            if (n == 0)
                break;
            const QVariant chunk = args.value(0);
            const QByteArray bytes = chunk.typeId() == QMetaType::QByteArray ? chunk.toByteArray() : QByteArray();
            if (n > bytes.size())
                throw Exception(failed + QStringLiteral("\r\nСервер прислал неверную длину части файла"));
            if (n > size - total)
                throw Exception(failed + QStringLiteral("\r\nСервер прислал больше данных, чем размер файла"));
            writing = std::async(std::launch::async, [&out, bytes, n] { return out.write(bytes.constData(), n) == n; });
            total += n;
            pages.wrote(total);
        }
    } catch (...) {
        // An answer still owed is taken, so the connection stays in step for the next call.
        dropOwedAnswers(conn, posted);
        throw;
    }
    pages.stop(); // before the file is closed and its descriptor can name another
    // A 0 before the announced size leaves no request unanswered: none is posted past it.
    for (const qint64 id : posted) {
        QVariantList rest{QVariant(), QVariant()};
        conn.Take(id, rest);
    }
    rsCA->AppServer().Call(QStringLiteral("FileDLD_CloseFile"));

    if (total != size)
        throw Exception(failed);
    WriteLog(QStringLiteral("Файл размер/имя - ") + QString::number(total) + u' ' + FileName);
    if (!part.commit())
        throw Exception(unwritable, part.errorString());
    WriteLog(QStringLiteral("Файл сохранен - ") + FileName);
    Path = FileName;
}

void TDMTransfer::OpenFile(int id_File, const QString &FileName, bool OpenWith)
{
    QString path;
    DownloadFile(id_File, FileName, true, path);
    if (!path.isEmpty())
        OpenDownloadedFile(path, OpenWith);
}

void TDMTransfer::OpenDownloadedFile(const QString &path, bool OpenWith)
{
    // A copy to look at, not to change or run: a file from the archive is never executable.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther);

    if (OpenWith) {
        ui::ShowOpenWith(path, MainForm());
        return;
    }
    const QString suffix = QFileInfo(path).suffix();
    const QString ext = suffix.isEmpty() ? QString() : u'.' + suffix.toLower();
    const bool viewer = !ImgViewer.isEmpty() && QFileInfo(ImgViewer).isFile() && ImageExtensions().contains(ext);
    const bool opened = viewer ? ui::StartProcess(ImgViewer, {path}) : ui::ShellOpen(path);
    if (!opened) // the copy stays: the user learns where it is
        ui::MessageBox(ui::FileNotOpenedText(path, viewer ? QFileInfo(ImgViewer).fileName() : QString()), QString(),
                       ui::Buttons::Ok, ui::Icon::Error, ui::mrNone, MainForm());
}

void TDMTransfer::CopyFileToClipboard(const QString &Path)
{
    ui::SetClipboardFiles({Path});
}
