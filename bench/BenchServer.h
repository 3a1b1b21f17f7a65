#pragma once
// The benchmarks' server child: the benchmark starts itself again with "--serve", which runs
// doriplan-server's code on a database file and tells its port through a file.

#include "Registry.h"
#include "Server.h"
#include "ServerSettings.h"
#include "Passwords.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <functional>

namespace bench {

// Written under a temporary name and renamed, so the reader never sees half a number.
inline void writePort(const QString &portFile, quint16 port)
{
    QFile f(portFile + QStringLiteral(".tmp"));
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray::number(port));
    f.close();
    QFile::rename(portFile + QStringLiteral(".tmp"), portFile);
}

inline quint16 waitPort(const QString &portFile)
{
    for (int i = 0; i < 400 && !QFile::exists(portFile); ++i)
        QThread::msleep(25);
    QFile pf(portFile);
    if (!pf.open(QIODevice::ReadOnly))
        qFatal("the child process did not start");
    const quint16 port = quint16(pf.readAll().toUInt());
    pf.close();
    QFile::remove(portFile);
    return port;
}

// The child's whole life: serve dbPath on a free loopback port until killed; tune may change
// the settings first, extend add a benchmark's own methods or providers to the catalogue.
inline int serve(const QString &dbPath, const QString &portFile,
                 const std::function<void(srv::ServerSettings &)> &tune = {},
                 const std::function<void(srv::Registry &)> &extend = {})
{
    srv::initCrypto();
    srv::Registry reg = srv::buildRegistry();
    if (extend)
        extend(reg);
    srv::ServerSettings s;
    s.dbPath = dbPath;
    s.port = 0;
    if (tune)
        tune(s);
    srv::Server server(s, reg);
    QString err;
    if (!server.start(&err)) {
        fprintf(stderr, "server: %s\n", qPrintable(err));
        return 1;
    }
    writePort(portFile, server.port());
    return QCoreApplication::exec();
}

// Starts this program again as the server child on dbPath; its port once it listens.
inline quint16 startServerChild(QProcess &server, const QString &dbPath, const QString &portFile)
{
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), dbPath, portFile});
    return waitPort(portFile);
}

} // namespace bench
