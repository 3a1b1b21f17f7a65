/*
 * Builds every file path from one folder: the running program's own, or the one tests set, always
 * with a trailing '/'.
 */
#include "AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace app {

namespace {
QString &overrideDir()
{
    static QString dir;
    return dir;
}
} // namespace

QString ProgramDir()
{
    QString dir = overrideDir().isEmpty() ? QCoreApplication::applicationDirPath() : overrideDir();
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

QString IniFileName()
{
    const QString base = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    // An empty base name falls back to "doriplan", so the ini name is never just ".ini".
    return ProgramDir() + (base.isEmpty() ? QStringLiteral("doriplan") : base) + QStringLiteral(".ini");
}

QString LogFileName()
{
    return ProgramDir() + QStringLiteral("Error.log");
}

void SetProgramDirForTests(const QString &dir)
{
    overrideDir() = dir;
}

} // namespace app
