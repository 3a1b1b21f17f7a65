#pragma once
// Handing files and programs to the desktop. Programs always get their arguments as a list,
// never through a shell, so no file name can change what is run.

#include <QString>
#include <QStringList>

#include <functional>

namespace ui {

// Opens a local file (or folder) with the desktop's program for it; false when nothing could.
bool ShellOpen(const QString &path);
// Starts a program detached from this one; false when it cannot be started.
bool StartProcess(const QString &program, const QStringList &arguments = QStringList(),
                  const QString &workingDirectory = QString());

// ---- test seam ------------------------------------------------------------------------
// What ShellOpen (Open: path) or StartProcess (Start: program, arguments, path = the working
// folder) was asked to do.
struct ShellRequest
{
    enum Kind { Open, Start } kind = Open;
    QString program;
    QStringList arguments;
    QString path;
};
// While set, nothing is started or opened: the handler's answer is the call's answer.
using ShellHandler = std::function<bool(const ShellRequest &)>;
void SetShellHandler(ShellHandler handler); // empty: the desktop again

} // namespace ui
