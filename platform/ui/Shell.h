#pragma once
// Handing files and programs to the desktop. Programs always get their arguments as a list,
// never through a shell, so no file name can change what is run.

#include <QString>
#include <QStringList>

#include <functional>

namespace ui {

// Every launch is waited for a little (input waits, windows repaint) and answers false when the
// program cannot be started or ends with an error in that time; still running is success.

// Opens a local file (or folder) with the desktop's program for it through xdg-open.
bool ShellOpen(const QString &path);
// Viewer: a program that keeps the file open, checked for its first second. HandOver: one that
// hands the work to the desktop and ends (xdg-email), waited for up to ten seconds.
enum class Launch { Viewer, HandOver };
// Starts a program with an argument list.
bool StartProcess(const QString &program, const QStringList &arguments = QStringList(),
                  const QString &workingDirectory = QString(), Launch kind = Launch::Viewer);
// What the user is told when a file was not opened: its name, the program (the desktop's
// program for the type when empty) and where the file is.
QString FileNotOpenedText(const QString &path, const QString &programName = QString());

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
