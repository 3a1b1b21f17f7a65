#pragma once
// The login dialog: user name and password. The login loop that shows it lives in TDM::Login.

#include <QDialog>
#include <QString>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

class TLogInForm : public QDialog
{
    Q_OBJECT
public:
    explicit TLogInForm(QWidget *parent = nullptr);
    ~TLogInForm() override;

    QFrame *Panel1 = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *edUserID = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *edPassword = nullptr;
    QPushButton *Button1 = nullptr; // OK
    QPushButton *Button2 = nullptr; // Отмена
    QPushButton *BitBtn1 = nullptr; // >>: the full settings
    QLabel *lbAgain = nullptr;       // why the dialog came back in the middle of work

    // The dialog of a login after the session ended: the login given and fixed, a line
    // saying why.
    void SetAgain(const QString &login);

    // The values confirmed with OK.
    QString UserName;
    QString Password;
    // Takes the fields as the confirmed values (what OK does).
    void ConfirmValues();
    // Wipes the confirmed password and the field (after DoLogin took it).
    void ForgetPassword();

    // The current user's name on this machine, the login dialog's offer when none is known.
    static QString SystemUserName();

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    void FormShow();
};
