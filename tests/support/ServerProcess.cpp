/*
 * Runs the server binary built beside the tests as a child process and learns its port by reading
 * the child's merged output until a listening line appears. start() must come before port().
 * Output read while waiting is kept in m_log, and log() appends whatever came later. stop() and
 * the destructor end the child, first with terminate and then by force.
 */
#include "ServerProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRegularExpression>

#include <stdexcept>

#include <sys/resource.h>

ServerProcess::~ServerProcess()
{
    stop();
}

QString ServerProcess::binary()
{
    // The path is resolved from the test program's own folder, one level up, so it does not depend
    // on the current directory.
    return QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../server/doriplan-server"))
        .absoluteFilePath();
}

void ServerProcess::start(const QString &dbPath, int openFiles, const QStringList &extraArgs)
{
    if (!QFileInfo(binary()).isExecutable())
        throw std::runtime_error("doriplan-server is not built: " + binary().toStdString());
    if (openFiles > 0) {
        // The modifier runs in the child before exec, so only the server gets the lower limit.
        // Setting both the soft and the hard limit keeps the server from raising it again.
        m_process.setChildProcessModifier([openFiles] {
            const rlimit lim{rlim_t(openFiles), rlim_t(openFiles)};
            ::setrlimit(RLIMIT_NOFILE, &lim);
        });
    }
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(binary(), QStringList{QStringLiteral("serve"), QStringLiteral("--db"), dbPath,
                                          QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                                          QStringLiteral("--port"), QStringLiteral("0")}
                                  + extraArgs);
    const QRegularExpression listening(QStringLiteral("listening on [0-9.]+:(\\d+)"));
    QDeadlineTimer deadline(15000);
    // The loop also stops when the child exits; everything it printed then goes into the exception
    // text.
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(100);
        m_log += m_process.readAll();
        const QRegularExpressionMatch m = listening.match(QString::fromUtf8(m_log));
        if (m.hasMatch()) {
            m_port = quint16(m.captured(1).toUInt());
            return;
        }
    }
    throw std::runtime_error("doriplan-server did not start: " + m_log.toStdString());
}

QString ServerProcess::log()
{
    m_log += m_process.readAll();
    return QString::fromUtf8(m_log);
}

void ServerProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // If the child ignores terminate for 10 s, kill ends it, with a shorter wait afterwards.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
