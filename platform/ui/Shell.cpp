#include "ui/Shell.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

#include <utility>

namespace ui {

namespace {
ShellHandler &shellHandler()
{
    static ShellHandler handler;
    return handler;
}
} // namespace

bool ShellOpen(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (const ShellHandler handler = shellHandler()) // a copy: it may uninstall itself
        return handler(ShellRequest{ShellRequest::Open, QString(), QStringList(), path});
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool StartProcess(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    if (program.isEmpty())
        return false;
    if (const ShellHandler handler = shellHandler())
        return handler(ShellRequest{ShellRequest::Start, program, arguments, workingDirectory});
    return QProcess::startDetached(program, arguments, workingDirectory);
}

void SetShellHandler(ShellHandler handler)
{
    shellHandler() = std::move(handler);
}

} // namespace ui
