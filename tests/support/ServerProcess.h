#pragma once
// doriplan-server as a child process, for tests whose limits would touch the test process
// itself (the open-files limit). It serves an existing database on 127.0.0.1 and a free port.

#include <QProcess>
#include <QString>
#include <QStringList>

class ServerProcess
{
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // The built doriplan-server beside the tests (build/server/doriplan-server).
    static QString binary();
    // openFiles > 0: the child's soft and hard limit of open files. Throws
    // std::runtime_error when the server does not start listening in time.
    // extraArgs: more options of the serve command (--tls-cert, --tls-key).
    void start(const QString &dbPath, int openFiles = 0, const QStringList &extraArgs = {});
    quint16 port() const { return m_port; }
    bool running() const { return m_process.state() == QProcess::Running; }
    // Everything the server wrote to its log so far.
    QString log();
    void stop();

private:
    QProcess m_process;
    QByteArray m_log;
    quint16 m_port = 0;
};
