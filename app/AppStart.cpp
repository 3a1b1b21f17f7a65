#include "app/AppStart.h"

#include "core/uDM.h"
#include "core/uImageList.h"

#include "ui/Dialogs.h"

#include <QPointer>
#include <QTimer>

#include "grid/TDBGrid.h"
#include "grids/EhLibCDS.h"
#include "mapi/MapiInit.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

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

bool InstallTranslations()
{
    // Qt's own texts (file dialogs, standard buttons, a text field's menu) in Russian,
    // whatever the machine's locale: the interface is Russian only.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    static QTranslator *translator = nullptr;
    if (translator)
        return true;
    auto loaded = std::make_unique<QTranslator>();
    if (!loaded->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    translator = loaded.release();
    QCoreApplication::installTranslator(translator);
    return true;
}

int RunProgram(QApplication &application, const MainWindowFactory &createMainWindow)
{
    // The mail layer starts first and logs while no data module exists.
    startMailLayer();
    // Not Qt's display name: that one would be appended to every window's caption.
    ui::SetApplicationTitle(QString::fromUtf16(kApplicationTitle));
    QApplication::setWindowIcon(ApplicationIcon()); // every window and box carries it
    if (!InstallTranslations())
        TDM::WriteLog(QStringLiteral("Не найден перевод стандартных окон на русский язык (qtbase_ru)"));
    // The grid services (the client datasets' sorting and filter adapter, the filter-row
    // reader) before any window.
    CDSDatasetFeatures();

    // Errors inside grids' own event handlers reach the user like any other.
    TDBGrid::SetExceptionHandler([](QObject *sender, const QString &message) { HandleException(sender, message); });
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
        SetApplicationLoopRunning(true);
        code = application.exec();
        SetApplicationLoopRunning(false);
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
