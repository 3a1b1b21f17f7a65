#pragma once
// The program entry as a testable function: the mail layer's start, the data module with
// its settings and login, the main window, the message loop, and the end that saves the
// settings whichever way the program ends.

#include "core/AppPaths.h" // kApplicationTitle

#include <QApplication>
#include <QWidget>

#include <functional>
#include <memory>

namespace app {

// The last net: an exception that escapes an event handler goes to the data module's
// handler instead of crossing Qt's frames (EAbort silently).
class TApplication : public QApplication
{
    Q_OBJECT
public:
    TApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// Creates the main window after a successful login; it may request the program's end
// (ApplicationTerminate), then it is destroyed without being shown.
using MainWindowFactory = std::function<std::unique_ptr<QWidget>()>;

// Runs the program; returns the exit code: 0 after a normal end or a user's cancel,
// non-zero after a failure (missing server parameters, refused or failed login, no main
// window). The data module is destroyed (and the settings saved) before it returns.
int RunProgram(QApplication &application, const MainWindowFactory &createMainWindow);

// Loads Qt's own Russian texts (Debian's qt6-translations-l10n) and makes Russian the
// default locale of the standard windows; false when the translation is not installed.
bool InstallTranslations();

} // namespace app
