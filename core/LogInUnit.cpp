/*
 * The login dialog, built entirely in code, which holds the confirmed user name and password. Each
 * time it is shown, it fills an empty name field with the machine's user name, clears the password
 * field and focuses it. Accepting goes through done, which copies both fields into UserName and
 * Password. The destructor wipes the password. SetAgain turns the dialog into a re-entry prompt:
 * the login is fixed and a line explains why the dialog came back.
 */
#include "core/LogInUnit.h"

#include "core/uDM.h"
#include "core/uSettings.h"

#include "ui/Dialogs.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

TLogInForm::TLogInForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("LogInForm"));
    // Stays on top so the dialog is not hidden behind other windows while the user is asked to log
    // in.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setWindowTitle(QStringLiteral("Вход в систему") + QStringLiteral(" - ") + ui::ApplicationTitle());

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);
    Label2 = new QLabel(QStringLiteral("Имя"), Panel1);
    Label2->setObjectName(QStringLiteral("Label2"));
    edUserID = new QLineEdit(Panel1);
    edUserID->setObjectName(QStringLiteral("edUserID"));
    Label3 = new QLabel(QStringLiteral("Пароль"), Panel1);
    Label3->setObjectName(QStringLiteral("Label3"));
    edPassword = new QLineEdit(Panel1);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    Label2->setBuddy(edUserID);
    Label3->setBuddy(edPassword);

    auto *grid = new QGridLayout(Panel1);
    grid->addWidget(Label2, 0, 0);
    grid->addWidget(edUserID, 0, 1);
    grid->addWidget(Label3, 1, 0);
    grid->addWidget(edPassword, 1, 1);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    // OK is the default button, so Enter in either field accepts. The other two buttons turn
    // auto-default off so that focusing them does not take over Enter.
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Отмена"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    BitBtn1 = new QPushButton(QStringLiteral(">>"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setAutoDefault(false);
    Button2->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn1);
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    lbAgain = new QLabel(this);
    lbAgain->setObjectName(QStringLiteral("lbAgain"));
    lbAgain->setWordWrap(true);
    // Hidden until SetAgain gives it its text.
    lbAgain->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(lbAgain);
    layout->addWidget(Panel1);
    layout->addLayout(buttons);

    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    connect(BitBtn1, &QPushButton::clicked, this, [this] { Guard(this, [] { ShowSettings(false); }); });

    resize(262, 118);
    setMinimumSize(262, 118);
}

TLogInForm::~TLogInForm()
{
    // Clears the password, both the stored value and the field, so it does not stay in the object
    // until its memory is freed.
    ForgetPassword();
}

void TLogInForm::SetAgain(const QString &login)
{
    edUserID->setText(login);
    edUserID->setReadOnly(true);
    // Read-only together with NoFocus: the fixed login can be neither edited nor reached with Tab,
    // and FormShow puts focus on the password.
    edUserID->setFocusPolicy(Qt::NoFocus);
    lbAgain->setText(QStringLiteral("Сеанс работы завершён. Введите пароль, чтобы продолжить работу."));
    lbAgain->show();
    // Lets the dialog grow to fit the wrapped line that has just been shown.
    adjustSize();
}

void TLogInForm::ConfirmValues()
{
    UserName = edUserID->text();
    Password = edPassword->text();
}

void TLogInForm::ForgetPassword()
{
    Password.clear();
    edPassword->clear();
}

QString TLogInForm::SystemUserName()
{
#ifdef Q_OS_UNIX
    // On Unix, the account name of the real user id comes from the password database. If that
    // lookup fails, or on other platforms, the USERNAME environment variable is used. Either
    // result is cut to 256 characters.
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name).left(256);
#endif
    return qEnvironmentVariable("USERNAME").left(256);
}

void TLogInForm::FormShow()
{
    // Only an empty field is filled, so a login given by SetAgain or typed earlier is kept.
    if (edUserID->text().isEmpty())
        edUserID->setText(SystemUserName());
    // The password is cleared on every showing, even when the dialog is shown again.
    edPassword->clear();
    edPassword->setFocus();
    raise();
    activateWindow();
}

void TLogInForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The base class handles the event first; the fields are prepared afterwards.
    FormShow();
}

void TLogInForm::done(int result)
{
    // Only an accepted dialog copies the fields. Cancel or close leaves UserName and Password as
    // they were.
    if (result == QDialog::Accepted)
        ConfirmValues();
    QDialog::done(result);
}
