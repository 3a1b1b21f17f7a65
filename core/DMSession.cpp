// The data module's connection and session: the connection's settings and wait hook, the
// login at start-up and the login again after the server ended the session.

#include "core/DMSession.h"

#include "core/LogInUnit.h"
#include "core/uPrgForm.h"

#include "remote/TSocketConnection.h"
#include "ui/Cursor.h"
#include "ui/Dialogs.h"
#include "ui/Registry.h"

#include <QApplication>
#include <QLineEdit>

void TDMSession::applyConnectionSettings()
{
    rsCA->SetHost(ServerHost);
    rsCA->SetPort(ServerPort.toInt() > 0 ? ServerPort.toInt() : 211);
    rsCA->SetTls(ServerTls);
    rsCA->SetTlsCaFile(ServerTlsCaFile);
    rsCA->SetFirstAnswerTimeout(qBound(1, FirstAnswerTimeout, 600) * 1000);
}

namespace {
// The progress window of a login, "Идет установка соединения..." with its cancel.
struct ConnectProgress
{
    explicit ConnectProgress(QWidget *owner) { ShowConnectProgress(owner); }
    ~ConnectProgress() { HideProgress(); }
    ConnectProgress(const ConnectProgress &) = delete;
    ConnectProgress &operator=(const ConnectProgress &) = delete;
};

// The box after the third refused password, at the start and at a new login alike.
void showRefusedThrice()
{
    ui::MessageBox(QStringLiteral("Вы трижды неверно ввели пароль. Число попыток исчерпано. "
                                  "Обратитесь к админисратору системы"),
                   QStringLiteral("В доступе отказано!!!"), ui::Buttons::Ok, ui::Icon::Error);
}

// A reopen on the way (after an idle close or a restart) shows its window only when it
// takes longer than this.
constexpr int kConnectProgressDelayMs = 400;
} // namespace

void TDMSession::connectionWait(int phase)
{
    using Phase = TSocketConnection::WaitPhase;
    if (phase == int(Phase::OpenEnded)) {
        m_connectClock.invalidate();
        if (m_ownConnectProgress) {
            m_ownConnectProgress = false;
            HideProgress();
        }
        return;
    }
    if (!TPrgForm::Instance()) {
        if (phase != int(Phase::Connecting))
            return;
        if (!m_connectClock.isValid()) {
            m_connectClock.start();
            return;
        }
        if (m_connectClock.elapsed() < kConnectProgressDelayMs)
            return;
        ShowConnectProgress(QApplication::activeWindow());
        m_ownConnectProgress = true;
    }
    // Another operation's window is not ours to pump or cancel.
    if (!ProgressCancellable())
        return;
    QCoreApplication::processEvents();
    if (ProgressCancelled())
        throw EAbort();
}

bool TDMSession::loginAttempt(const QString &name, QString &password, QWidget *owner, bool again)
{
    ConnectProgress progress(owner);
    // Again: the server the session was on, as the connection has it.
    if (again)
        rsCA->SetFirstAnswerTimeout(qBound(1, FirstAnswerTimeout, 600) * 1000);
    else
        applyConnectionSettings();
    if (!rsCA->Connected())
        rsCA->Open();

    const int version = rsCA->AppServer().Call(QStringLiteral("GetVVVer")).toInt();
    if (version != PROGRAM_VERSION)
        throw Exception(QStringLiteral("Несоответствие версий \r\nверсия сервиса ") + QString::number(version)
                        + QStringLiteral("\r\nверсия программы ") + QString::number(PROGRAM_VERSION)
                        + QStringLiteral("\r\n"));

    QVariantList args{name, password};
    password.clear();
    QVariant answer;
    try {
        answer = rsCA->AppServer().Call(QStringLiteral("DoLogin"), args);
    } catch (...) {
        args.clear();
        throw;
    }
    // The password lives only as long as the login needs it.
    args.clear();
    bool isNumber = false;
    return answer.toInt(&isNumber) == 1 && isNumber;
}

bool TDMSession::Login()
{
    // A termination requested before the dialog ends the login as cancelled.
    if (ApplicationTerminated()) {
        rsCA->Close();
        return false;
    }

    TLogInForm dialog;
    dialog.edUserID->setText(LoginName);
    int refusals = 0;
    try {
        for (;;) {
            dialog.setResult(0);
            if (ui::ExecModal(&dialog) != ui::mrOk) {
                rsCA->Close();
                return false;
            }
            if (dialog.result() != QDialog::Accepted)
                dialog.ConfirmValues(); // answered without the OK button

            ui::WaitCursor wait;
            LoginName = dialog.UserName;
            LoginPassword = dialog.Password;
            dialog.ForgetPassword();
            bool accepted = false;
            try {
                accepted = loginAttempt(LoginName, LoginPassword, &dialog, false);
            } catch (const EAbort &) {
                // Connecting was cancelled: the dialog again, to try once more, change the
                // settings or give up.
                LoginPassword.clear();
                rsCA->Close();
                continue;
            } catch (...) {
                LoginPassword.clear();
                throw;
            }
            LoginPassword.clear();

            if (!accepted) {
                wait.restore();
                ui::ShowMessage(QStringLiteral("Неверное имя или пароль"));
                if (++refusals >= 3) {
                    showRefusedThrice();
                    ApplicationTerminate(1);
                    return false;
                }
                continue;
            }

            UserFIO = rsCA->AppServer().Call(QStringLiteral("FIO")).toString();
            IdUser = rsCA->AppServer().Call(QStringLiteral("id_User"));
            IsAdmin = rsCA->AppServer().Call(QStringLiteral("is_Admin")).toBool();
            ui::RegWrite(REG_ROOT_KEY, QStringLiteral("UserID"), LoginName);
            WriteLog(QStringLiteral("Логин ОК"));
            return true;
        }
    } catch (const EAbort &) {
        throw;
    } catch (const Exception &e) {
        LoginPassword.clear();
        // The caller reports it and then ends the program.
        throw Exception(QStringLiteral("Произошла ошибка при соединении с сервером. \r\n") + e.Message()
                            + QStringLiteral("\r\nComputerName= ") + rsCA->Host() + QStringLiteral("\r\nservername= ")
                            + rsCA->ServerName() + QStringLiteral("\r\nhost=") + ServerHost
                            + QStringLiteral("\r\nПрограмма будет закрыта."),
                        e.Detail());
    }
}

bool TDMSession::Relogin()
{
    // Only a user who logged in through the dialog has a session to come back to.
    if (LoginFailed || LoginName.isEmpty() || ApplicationTerminated())
        return false;
    // The caller may be showing the wait cursor; the dialog wants the ordinary one.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    struct CursorBack
    {
        ~CursorBack() { QApplication::restoreOverrideCursor(); }
    } cursorBack;

    const QString sameUser = QStringLiteral("Войдите под тем же пользователем");
    TLogInForm dialog(MainForm());
    dialog.SetAgain(LoginName);
    int refusals = 0;
    for (;;) {
        dialog.edUserID->setText(LoginName);
        dialog.setResult(0);
        if (ui::ExecModal(&dialog) != ui::mrOk)
            return false;
        if (dialog.result() != QDialog::Accepted)
            dialog.ConfirmValues();
        QString password = dialog.Password;
        dialog.ForgetPassword();
        // The window that made the call stays its user's: another login is not taken here.
        if (dialog.UserName.trimmed().compare(LoginName.trimmed(), Qt::CaseInsensitive) != 0) {
            password.clear();
            ui::ShowMessage(sameUser);
            continue;
        }
        try {
            ui::WaitCursor wait;
            rsCA->ForgetSession();
            if (!loginAttempt(LoginName, password, &dialog, true)) {
                wait.restore();
                ui::ShowMessage(QStringLiteral("Неверное имя или пароль"));
                if (++refusals >= 3) {
                    showRefusedThrice();
                    return false;
                }
                continue;
            }
            const QVariant id = rsCA->AppServer().Call(QStringLiteral("id_User"));
            if (id.toInt() != IdUser.toInt()) {
                // The same login now names another user (recreated since): his session ends here.
                rsCA->ForgetSession();
                rsCA->Close();
                wait.restore();
                ui::ShowMessage(sameUser);
                continue;
            }
            UserFIO = rsCA->AppServer().Call(QStringLiteral("FIO")).toString();
            IsAdmin = rsCA->AppServer().Call(QStringLiteral("is_Admin")).toBool();
            WriteLog(QStringLiteral("Повторный вход ОК"));
            return true;
        } catch (const EAbort &) {
            rsCA->Close();
        } catch (const Exception &e) {
            // Say why, then offer the dialog again: the server may be back in a moment.
            password.clear();
            rsCA->Close();
            AppException(asObject(), e.Message(), e.Detail());
        } catch (const std::exception &e) {
            rsCA->Close();
            AppException(asObject(), kInternalErrorText, QString::fromUtf8(e.what()));
        }
    }
}
