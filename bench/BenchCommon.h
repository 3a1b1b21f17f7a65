#pragma once
// Small measuring helpers the benchmarks share.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVariantList>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bench {

// A value of /proc/<pid>/status in KiB ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
// pid 0: this process.
inline qint64 procStatusKb(const char *key, qint64 pid = 0)
{
    QFile f(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(strlen(key))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// A process's CPU time (user and system, ms) and minor page faults, from /proc (pid 0: this
// process).
struct ProcCost
{
    double cpuMs = 0;
    qint64 faults = 0;
};

inline ProcCost procCost(qint64 pid)
{
    QFile f(pid > 0 ? QStringLiteral("/proc/%1/stat").arg(pid) : QStringLiteral("/proc/self/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = f.readAll();
    // The fields after the name (in parentheses, may hold spaces), from the state on.
    const QList<QByteArray> v = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (v.size() < 13)
        return {};
    const double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    return {(v[11].toLongLong() + v[12].toLongLong()) * tick, v[7].toLongLong()};
}

// The file card's 59 save arguments (VX_File_UnEdit_v2) for a new record in business ns,
// everything else Null.
inline QVariantList newRecordArgs(int ns, const QString &name, const QString &comment = QString())
{
    QVariantList args;
    for (int i = 0; i < 59; ++i)
        args << QVariant();
    args[0] = -1;
    args[6] = ns;
    args[20] = true;
    if (!comment.isEmpty())
        args[24] = comment;
    args[25] = 0;
    args[26] = name;
    return args;
}

// The median of the runs; 0 when there were none.
inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Logs a benchmark's connection (a TSocketConnection) in as "bench" on 127.0.0.1:port; a
// refusal ends the benchmark.
template <class Connection>
inline void logInAsBench(Connection &conn, quint16 port, const QString &password)
{
    conn.SetHost(QStringLiteral("127.0.0.1"));
    conn.SetPort(port);
    QVariantList loginArgs{QStringLiteral("bench"), password};
    if (conn.Call(QStringLiteral("DoLogin"), loginArgs).toInt() != 1)
        qFatal("login refused");
}

// Bytes malloc counts in use (glibc).
inline double heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd);
}

// What a client holds after opening a large list, once and after the last of several opens,
// over its resident size before the first, against the CSV size of the same rows.
struct HeldMemory
{
    qint64 baselineKb = 0, holdFirstKb = 0, peakFirstKb = 0, holdKb = 0, peakKb = 0;
    double heapHeld = 0; // bytes
    qint64 csvBytes = 0;
};

inline void printHeldMemory(const HeldMemory &m, const char *peakTarget)
{
    printf("%-44s %10.1f MiB\n", "client RSS holding the rows, one open", m.holdFirstKb / 1024.0);
    printf("%-44s %10.1f MiB\n", "client peak RSS, one open", m.peakFirstKb / 1024.0);
    printf("%-44s %10.1f MiB\n", "client RSS holding the rows, last open", m.holdKb / 1024.0);
    printf("%-44s %10.1f MiB\n", "client peak RSS, all opens", m.peakKb / 1024.0);
    printf("%-44s %10.1f MiB\n", "  heap the dataset holds (malloc in use)", m.heapHeld / 1048576.0);
    auto overCsv = [&](qint64 kb) { return double(kb - m.baselineKb) * 1024.0 / double(m.csvBytes); };
    printf("%-44s %5.2f / %.2f x   (target <= 1.5)\n", "held over baseline / CSV, one open / all",
           overCsv(m.holdFirstKb), overCsv(m.holdKb));
    printf("%-44s %5.2f / %.2f x%s\n", "peak over baseline / CSV, one open / all", overCsv(m.peakFirstKb),
           overCsv(m.peakKb), peakTarget);
}

} // namespace bench
