#pragma once
// Handing files and programs to the desktop. Programs always get their arguments as a list,
// never through a shell, so no file name can change what is run.

#include <QString>
#include <QStringList>

namespace ui {

// Opens a local file (or folder) with the desktop's program for it; false when nothing could.
bool ShellOpen(const QString &path);
// Starts a program detached from this one; false when it cannot be started.
bool StartProcess(const QString &program, const QStringList &arguments = QStringList(),
                  const QString &workingDirectory = QString());

} // namespace ui
