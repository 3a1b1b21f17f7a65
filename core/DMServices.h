#pragma once
// The data module's services: the error log and the exception handler, the folders and
// viewer the user set, the main window's registration, the registry values and the end of
// the program. The base of the data module's concerns: every other one uses these.

#include "base/Exception.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <exception>
#include <utility>

// Answer of GetCurrentNS when no business can be named (no main window, nothing selected).
inline constexpr int NO_NS_ID = -666;
// The per-user registry root of the system (ui::RegRead/RegWrite key path).
inline const QString REG_ROOT_KEY = QStringLiteral("\\SOFTWARE\\Norvent\\Vorlix2");

// What the data module needs of the main window. TMainForm implements it and registers
// itself with TDM::SetMainForm when it is created (and unregisters when destroyed).
class IMainForm
{
public:
    // The selected business id; NO_NS_ID when nothing is selected; Null for id 0. When the
    // answer is not a positive id and the business list is not being filled, the main window
    // says "Сначала заведите хоть один бизнес" and throws EAbort.
    virtual QVariant GetSelectedNS() = 0;
    // Status panel 1: the file buffer link (an empty text clears the panel).
    virtual void SetBufferLink(const QString &html) = 0;

protected:
    ~IMainForm() = default;
};

class TDMServices
{
public:
    // One line into "Error.log" (newest first, at most 100 lines). Works without a data
    // module ("nnn" as the user part); an unwritable log drops the line silently.
    static void WriteLog(const QString &message, bool write = true);
    // The date and time of a log line: "dd.MM.yyyy HH:mm:ss", the time left out at exactly
    // midnight. Fixed, so the log reads the same whatever the machine's locale.
    static QString LogTimestamp(const QDateTime &when);
    // The application's exception handler: log line, then the error box. Never throws.
    // detail: the system's own text behind the failure, for the log line only.
    void AppException(QObject *sender, const QString &message, const QString &detail = QString());
    void AppException(QObject *sender, const std::exception &e);
    // True from the start of DataModuleCreate until the data module is destroyed.
    bool ExceptionHandlerInstalled() const { return m_handlerInstalled && !m_inAppException; }

    QVariant GetCurrentNS();
    static int GetAttrKindCode(quint8 kind);
    quint32 GetSysKeyTick();

    // The main window registers itself here; both null when it goes.
    void SetMainForm(QWidget *window, IMainForm *form);
    QWidget *MainForm() const { return m_mainWindow.data(); }
    IMainForm *MainFormIntf() const { return m_mainWindow ? m_mainForm : nullptr; }

    quint32 SysKeyTick = 0;
    QString TmpFolder;
    QString ImgViewer;
    bool SkinActive = false;
    QString SkinDirectory;    // kept and written; no skin engine here
    QString SkinName;         // the active style's name, written on save

protected:
    TDMServices() = default;
    ~TDMServices() = default;
    // The data module as the sender of what its concerns report.
    virtual QObject *asObject() = 0;

    bool m_inAppException = false;
    bool m_handlerInstalled = false;

private:
    QPointer<QWidget> m_mainWindow;
    IMainForm *m_mainForm = nullptr;
};

// WM_SETSTATUSTEXT to the main window (status panel 2); never throws.
void SendMainFormMessage(const QString &text);
// Every tool button without a hint gets its caption (first '&' removed) as hint.
void SetFormToolBarHints(QWidget *form);
// Registry values below HKEY_CURRENT_USER: a missing value reads as Null, Null deletes.
// Neither throws.
void SetRegValue(const QVariant &value, const QString &key, const QString &name);
QVariant GetRegValue(const QString &key, const QString &name);

// Requests the end of the program. Before the message loop the start-up ends without
// running it (no main window); inside the loop the loop quits; a login not yet shown is
// skipped as cancelled. exitCode: 0 for a user's cancel, non-zero for a failure; the
// first request's code is kept.
void ApplicationTerminate(int exitCode);
// The program entry says when its message loop runs: only then does a request end a loop.
void SetApplicationLoopRunning(bool running);
bool ApplicationTerminated();
int ApplicationExitCode();
void ResetApplicationTerminateForTests();

// What the user reads of a failure that is not one of the program's own (the library's
// words, in English, go to the log as the detail).
inline const QString kInternalErrorText = QStringLiteral("Внутренняя ошибка программы");

// Hands an exception to the data module's handler, or logs and shows it when there is no
// data module. EAbort is dropped silently. Never throws.
void HandleException(QObject *sender, const QString &message, const QString &detail = QString());
// The log line of a failure: the user's text, then the system's own text in brackets.
QString LogMessage(const QString &message, const QString &detail);

// Runs a step whose failure the user is not told about: the reason goes to "Error.log" as
// "<what>: <message>" (the message alone when what is empty); a cancelled step (EAbort)
// writes nothing. Never throws; true when the body ran through.
template <class F>
bool LogOnFailure(const QString &what, F &&body) noexcept
{
    // A failure that is not one of the program's own is named by what alone.
    const QString alone = what.isEmpty() ? kInternalErrorText : what;
    try {
        std::forward<F>(body)();
        return true;
    } catch (const EAbort &) {
    } catch (const Exception &e) {
        TDMServices::WriteLog(LogMessage(what.isEmpty() ? e.Message() : what + QStringLiteral(": ") + e.Message(), e.Detail()));
    } catch (const std::exception &e) {
        TDMServices::WriteLog(LogMessage(alone, QString::fromUtf8(e.what())));
    } catch (...) {
        TDMServices::WriteLog(alone);
    }
    return false;
}

// Runs a slot or event handler body so that no exception crosses a Qt frame: EAbort is
// dropped, anything else goes to TDM::AppException. True when the body ran through.
template <class F>
bool Guard(QObject *sender, F &&body) noexcept
{
    try {
        std::forward<F>(body)();
        return true;
    } catch (const EAbort &) {
    } catch (const Exception &e) {
        HandleException(sender, e.Message(), e.Detail());
    } catch (const std::exception &e) {
        HandleException(sender, kInternalErrorText, QString::fromUtf8(e.what()));
    } catch (...) {
        HandleException(sender, QStringLiteral("Неизвестная ошибка"));
    }
    return false;
}
