#include "ui/Shell.h"

#include "ui/Cursor.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <utility>

namespace ui {

namespace {
ShellHandler &shellHandler()
{
    static ShellHandler handler;
    return handler;
}

// xdg-open and xdg-email hand over and end, unless the desktop has none of its own: then they
// run the program themselves and still have it when the wait ends, which counts as opened.
constexpr int kHandOverWaitMs = 10000;
// A viewer keeps running; one that cannot take the file mostly ends at once.
constexpr int kViewerGraceMs = 1000;

// Runs the program and waits for its answer: false when it does not start or ends with an
// error within the wait. Input waits meanwhile, windows still repaint.
bool launch(const QString &program, const QStringList &arguments, const QString &workingDirectory, int waitMs)
{
    WaitCursor cursor;
    // No parent and no pipes: a program still running when the wait ends must outlive both
    // this call and this process, and never block on output nobody reads.
    auto *process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    process->setWorkingDirectory(workingDirectory);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    if (!process->waitForStarted(waitMs)) {
        delete process;
        return false;
    }
    if (process->state() != QProcess::NotRunning) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(process, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(waitMs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (process->state() != QProcess::NotRunning) {
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        return true;
    }
    const bool ok = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    delete process;
    return ok;
}
} // namespace

bool ShellOpen(const QString &path)
{
    if (path.isEmpty())
        return false;
    if (const ShellHandler handler = shellHandler()) // a copy: it may uninstall itself
        return handler(ShellRequest{ShellRequest::Open, QString(), QStringList(), path});
    // An absolute path never reads as an option of the launcher.
    return launch(QStringLiteral("xdg-open"), {QFileInfo(path).absoluteFilePath()}, QString(), kHandOverWaitMs);
}

bool StartProcess(const QString &program, const QStringList &arguments, const QString &workingDirectory,
                  Launch kind)
{
    if (program.isEmpty())
        return false;
    if (const ShellHandler handler = shellHandler())
        return handler(ShellRequest{ShellRequest::Start, program, arguments, workingDirectory});
    return launch(program, arguments, workingDirectory, kind == Launch::HandOver ? kHandOverWaitMs : kViewerGraceMs);
}

QString FileNotOpenedText(const QString &path, const QString &programName)
{
    const QString name = QFileInfo(path).fileName();
    const QString how = programName.isEmpty() ? QStringLiteral("программой для файлов этого типа")
                                              : QStringLiteral("программой \"%1\"").arg(programName);
    return QStringLiteral("Не удалось открыть файл \"%1\" %2.\nФайл сохранён: %3")
        .arg(name, how, QDir::toNativeSeparators(path));
}

void SetShellHandler(ShellHandler handler)
{
    shellHandler() = std::move(handler);
}

} // namespace ui
