#pragma once
// Small measuring helpers the benchmarks share.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QVariantList>

#include <algorithm>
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

} // namespace bench
