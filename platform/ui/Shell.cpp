#include "ui/Shell.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace ui {

bool ShellOpen(const QString &path)
{
    if (path.isEmpty())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool StartProcess(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    if (program.isEmpty())
        return false;
    return QProcess::startDetached(program, arguments, workingDirectory);
}

} // namespace ui
