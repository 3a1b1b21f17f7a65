#include "core/AppStart.h"

#include "core/uDM.h"

#include "ui/Dialogs.h"

#include <QPointer>
#include <QTimer>

#include "grid/TDBGrid.h"
#include "mapi/MapiInit.h"

namespace app {

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    bool handled = false;
    Guard(receiver, [&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

namespace {

// The program ends when the main window closes, whatever other top-level windows (cards,
// the notepad) are still open.
class MainWindowCloseWatch : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close) {
            QPointer<QWidget> window = qobject_cast<QWidget *>(watched);
            QTimer::singleShot(0, this, [window] {
                if (!window || !window->isVisible())
                    QCoreApplication::quit();
            });
        }
        return false;
    }
};

void startMailLayer()
{
    mapi::Initialize([](const QString &line) { TDM::WriteLog(line); });
}

void stopMailLayer()
{
    mapi::Shutdown();
}

// What ends the program before the message loop answers.
int endCode(int fallback)
{
    return ApplicationTerminated() ? ApplicationExitCode() : fallback;
}

} // namespace

int RunProgram(QApplication &application, const MainWindowFactory &createMainWindow)
{
    // The mail layer starts first and logs while no data module exists.
    startMailLayer();
    QGuiApplication::setApplicationDisplayName(QString::fromUtf16(kApplicationTitle));

    // Errors inside grids' own event handlers reach the user like any other.
    TDBGrid::SetExceptionHandler(&HandleException);
    auto dm = std::make_unique<TDM>();
    DM = dm.get();
    dm->DataModuleCreate();

    int code = 0;
    if (dm->LoginFailed || ApplicationTerminated()) {
        code = endCode(0); // a cancelled login: a user's choice
        dm.reset();        // saves the settings
        stopMailLayer();
        return code;
    }

    std::unique_ptr<QWidget> mainWindow;
    if (!createMainWindow) {
        ui::MessageBox(QStringLiteral("Главное окно недоступно. Программа будет закрыта"), QString(),
                       ui::Buttons::Ok, ui::Icon::Error);
        ApplicationTerminate(1);
    } else if (!Guard(dm.get(), [&] { mainWindow = createMainWindow(); }) || !mainWindow) {
        ApplicationTerminate(1);
    }

    if (!ApplicationTerminated()) {
        MainWindowCloseWatch watch;
        mainWindow->installEventFilter(&watch);
        mainWindow->show();
        mainWindow->raise();
        mainWindow->activateWindow();
        code = application.exec();
        if (mainWindow)
            mainWindow->removeEventFilter(&watch);
    }
    code = endCode(code);

    // The main window goes before the data module.
    mainWindow.reset();
    dm.reset();
    stopMailLayer();
    return code;
}

} // namespace app
