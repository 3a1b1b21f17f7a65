/*
 * Sends the Qt log to a file descriptor of its own once logToFile has run. It opens the file,
 * keeps the descriptor in logFd and installs writeLogLine as the message handler, which formats
 * each message and writes it as one line. printable shortens outside text and masks its invisible
 * characters before the text goes into such a line.
 */
#include "Log.h"

#include "Registry.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcServer, "doriplan.server")

namespace srv {

namespace {

// Stays -1 until logToFile succeeds. A later call closes the old descriptor and keeps the new one.
int logFd = -1;

// One write per line: with O_APPEND the lines of several threads never interleave.
void writeLogLine(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    QByteArray line = qFormatLogMessage(type, context, text).toUtf8();
    line += '\n';
    const char *p = line.constData();
    size_t left = size_t(line.size());
    while (left > 0) {
        const ssize_t n = ::write(logFd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A failed or zero-length write drops the rest of the line. A short write carries on from
        // where it stopped.
        if (n <= 0)
            break;
        p += n;
        left -= size_t(n);
    }
}

} // namespace

QString printable(QStringView text, int maxLength)
{
    QString out;
    out.reserve(qMin<qsizetype>(text.size(), maxLength) + 1);
    for (QChar c : text) {
        // The cap is checked before each character, so the result holds at most maxLength of them
        // plus the ellipsis. With maxLength 3, "abcd" gives "abc…", while "abc" comes back whole.
        if (out.size() >= maxLength) {
            out += QChar(0x2026);
            break;
        }
        out += (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
                || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                   ? QChar(u'?')
                   : c;
    }
    return out;
}

void logToFile(const QString &path)
{
    const QString abs = QFileInfo(path).absoluteFilePath();
    const QByteArray name = QFile::encodeName(abs);
    // O_EXCL tells a file made now (0600 whatever the umask) from one that was there.
    bool created = true;
    int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
    }
    if (fd < 0)
        throw ServerError(QStringLiteral("Не удалось открыть журнал %1: %2")
                              .arg(abs, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st = {};
    // Only an existing regular file with some group or other permission bit set counts as shared.
    const bool shared = !created && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0;
    if (logFd >= 0)
        ::close(logFd);
    logFd = fd;
    qInstallMessageHandler(writeLogLine);
    if (shared)
        qCWarning(lcServer).noquote()
            << QStringLiteral("log file %1 is open to others (mode %2); chmod 600 it").arg(abs).arg(st.st_mode & 07777, 0, 8);
}

bool loggingToFile()
{
    return logFd >= 0;
}

} // namespace srv
