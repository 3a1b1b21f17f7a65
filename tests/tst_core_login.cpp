// The program's start against a real server: settings on the first start, the login loop
// with its texts, the version check, connection failures, and how the program ends.

#include "core/AppPaths.h"
#include "support/ClientSandbox.h"
#include "app/AppStart.h"
#include "core/LogInUnit.h"
#include "core/uDM.h"
#include "core/uPrgForm.h"
#include "core/uSettings.h"

#include "support/ScriptedUi.h"
#include "support/TestCerts.h"
#include "support/TestServer.h"
#include "SessionStore.h"

#include "remote/TSocketConnection.h"
#include "remote/Wire.h"
#include "ui/IniFile.h"
#include "ui/Registry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// A marker in a password script rather than a password: when LoginScript's handler meets it, it
// answers the dialog with Cancel instead of typing it.
const QString kCancel = QStringLiteral("<cancel>");
// The correct password for every user the tests register; the tests also search the registry and
// ini files for it, to show that it is never stored.
const QString kPassword = QStringLiteral("Верный-пароль-7");

// The box shown after each refused attempt; loginTable expects one of these per refusal.
const QString kWrong = QStringLiteral("Неверное имя или пароль");
// Shown once more after the third refusal, under the error caption; loginTable adds it to the
// expected texts only when refusals reach 3.
const QString kDenied = QStringLiteral("Вы трижды неверно ввели пароль. Число попыток исчерпано. "
                                       "Обратитесь к админисратору системы");

// Returns the whole file decoded as UTF-8, or an empty string if it cannot be opened, so a missing
// log or ini file reads as empty rather than failing here.
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// What the login dialog looked like each time it was shown, and what the script typed.
struct LoginScript
{
    // Consumed from the front, one entry each time the dialog appears; any other entry is typed as
    // the password with userName before clicking Button1.
    QStringList passwords; // kCancel: the Cancel button
    QString userName = QStringLiteral("anna");
    // This and shownPasswords record the fields as the dialog arrived, before the script types
    // anything.
    QStringList shownNames;
    QStringList shownPasswords;
    // Starts true and stays true only if the password field had the focus at every showing; one
    // miss keeps it false.
    bool passwordHadFocus = true;

    // The handler captures this, so the LoginScript must outlive every run that can show the login
    // dialog.
    void install(ScriptedUi &ui)
    {
        ui.onDialog(QStringLiteral("TLogInForm"), [this](QDialog *d) {
            auto *form = static_cast<TLogInForm *>(d);
            shownNames << form->edUserID->text();
            shownPasswords << form->edPassword->text();
            passwordHadFocus = passwordHadFocus && form->focusWidget() == form->edPassword;
            // An empty script also cancels, so an unexpected extra showing ends the login loop
            // instead of hanging; a cancel marker is consumed, but an empty list has nothing to
            // remove.
            if (passwords.isEmpty() || passwords.first() == kCancel) {
                if (!passwords.isEmpty())
                    passwords.removeFirst();
                // The cancel branch hands back a fixed result without touching the form.
                return int(ui::mrCancel);
            }
            // Fills both fields and clicks the dialog's own button; unlike the cancel branch, it
            // returns FromDialog rather than a fixed result.
            form->edUserID->setText(userName);
            form->edPassword->setText(passwords.takeFirst());
            form->Button1->click();
            return ScriptedUi::FromDialog;
        });
    }
};

} // namespace

// Each slot runs the client's start against a fresh sandbox, and most use a local TestServer; init
// and cleanup require the global DM to be null around every test.
class TestCoreLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Qt's test mode moves the standard locations into test directories, so the runs never
        // read or write the user's real ones.
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        // Every test gets a new sandbox before anything resolves the ini, log or registry paths.
        m_sandbox = std::make_unique<ClientSandbox>();
        QVERIFY(m_sandbox->isValid());
        // Whatever the previous test left, each test starts with the splash on and no main windows
        // counted.
        ShowSplash = true;
        m_mainWindows = 0;
        // Checked both here and in cleanup: every run or TDM in a test must be gone by its end, so
        // RunProgram must not leave its data module behind.
        QVERIFY(DM == nullptr);
    }

    void cleanup()
    {
        QVERIFY(DM == nullptr);
        // The sandbox goes only after the DM check, so its files stay in place while the data
        // module could still use them.
        m_sandbox.reset();
    }

    // Columns: the password script, the refusals expected, whether a main window is created, and
    // the exit code. For example, "three wrong" gives 3 refusals and exit code 1, while a cancel
    // ends with 0 either way.
    void loginTable_data()
    {
        QTest::addColumn<QStringList>("passwords");
        QTest::addColumn<int>("refusals");
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<int>("exitCode");

        QTest::newRow("right at once") << QStringList{kPassword} << 0 << true << 0;
        QTest::newRow("wrong then right") << QStringList{QStringLiteral("x"), kPassword} << 1 << true << 0;
        QTest::newRow("three wrong") << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}
                                     << 3 << false << 1;
        QTest::newRow("cancel") << QStringList{kCancel} << 0 << false << 0;
        QTest::newRow("wrong then cancel") << QStringList{QStringLiteral("x"), kCancel} << 1 << false << 0;
    }
    void loginTable()
    {
        QFETCH(QStringList, passwords);
        QFETCH(int, refusals);
        QFETCH(bool, loggedIn);
        QFETCH(int, exitCode);

        // The server picks its own port; writeServerIni then points the client at it.
        TestServer server;
        server.addUser(QStringLiteral("anna"), kPassword, true, {}, QStringLiteral("Анна Петрова"));
        server.start();
        QVERIFY(ClientSandbox::writeServerIni(QStringLiteral("127.0.0.1"), QString::number(server.port())));

        ScriptedUi scripted;
        LoginScript login;
        login.passwords = passwords;
        login.install(scripted);

        QString fioSeen;
        // The factory runs only after a successful login; it copies DM->UserFIO at that moment,
        // because DM is already gone when RunProgram returns.
        const int code = app::RunProgram(*qApp, [&] {
            fioSeen = DM->UserFIO;
            return closingWindow();
        });

        QCOMPARE(code, exitCode);
        QCOMPARE(m_mainWindows, loggedIn ? 1 : 0);
        // Every scripted entry was used, so the dialog appeared exactly as often as the script
        // expected.
        QVERIFY(login.passwords.isEmpty());

        // The expected boxes are built from the row. "Three wrong" gives three kWrong and then
        // kDenied, four in all; "wrong then cancel" gives one kWrong.
        QStringList expected;
        for (int i = 0; i < refusals; ++i)
            expected << kWrong;
        if (refusals == 3)
            expected << kDenied;
        QCOMPARE(scripted.texts(), expected);
        if (refusals == 3) {
            QCOMPARE(scripted.messages().last().caption, QStringLiteral("В доступе отказано!!!"));
            QCOMPARE(scripted.messages().last().icon, ui::Icon::Error);
        }

        // Shown again after a refusal: the name kept, the password empty with the focus.
        for (int i = 1; i < login.shownNames.size(); ++i)
            QCOMPARE(login.shownNames.at(i), QStringLiteral("anna"));
        // Every showing, the first included, arrives with an empty password. The name loop above
        // starts at 1 because the first showing offers the remembered or system name rather than
        // the one typed.
        for (const QString &p : std::as_const(login.shownPasswords))
            QVERIFY(p.isEmpty());
        QVERIFY(login.passwordHadFocus);

        // The mail layer's start-up lines ("nnn") come first; the login's own follow.
        QStringList loginLines;
        // Entries end with CRLF. Lines containing " - nnn - " come from the mail layer's start-up
        // and are dropped, so only the login's own lines are counted.
        for (const QString &line : readAll(app::LogFileName()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            if (!line.contains(QStringLiteral(" - nnn - ")))
                loginLines << line;
        const QString log = loginLines.join(u'\n');
        if (loggedIn) {
            QCOMPARE(fioSeen, QStringLiteral("Анна Петрова"));
            // A successful login writes exactly one line, ending with the user's full name and the
            // OK text.
            QCOMPARE(loginLines.size(), 1);
            QVERIFY(log.endsWith(QStringLiteral(" - Анна Петрова - Логин ОК")));
            // After a successful login, the typed name is remembered in the registry; the refused
            // branch checks that no such value exists.
            QCOMPARE(ui::RegRead(REG_ROOT_KEY, QStringLiteral("userid")).toString(), QStringLiteral("anna"));
        } else {
            QVERIFY2(log.isEmpty(), qPrintable(log)); // a refused or cancelled login logs nothing
            QVERIFY(!ui::RegValueExists(REG_ROOT_KEY, QStringLiteral("UserID")));
        }
        // The password is never written anywhere.
        QVERIFY(!readAll(ui::RegistryFileName()).contains(kPassword));
        // Checked in every row, whether the login succeeded, was refused or was cancelled.
        QVERIFY(!readAll(app::IniFileName()).contains(kPassword));
        // The settings are saved on every exit.
        QVERIFY(QFile::exists(app::IniFileName()));
    }

    // Cancel closes the connection that an earlier attempt opened; the password is gone.
    void cancelClosesConnection()
    {
        // The server is only needed for the refused first attempt; the second showing is
        // cancelled.
        TestServer server;
        server.addUser(QStringLiteral("anna"), kPassword);
        server.start();
        QVERIFY(ClientSandbox::writeServerIni(QStringLiteral("127.0.0.1"), QString::number(server.port())));

        ScriptedUi scripted;
        LoginScript login;
        login.passwords = {QStringLiteral("wrong"), kCancel};
        login.install(scripted);
        // Building TDM directly runs the login loop inside DataModuleCreate without RunProgram, so
        // the data module's state can be read after the cancel.
        TDM dm;
        dm.DataModuleCreate();
        // After a cancel, the module reports failure, its connection is closed and the typed
        // password is cleared.
        QVERIFY(dm.LoginFailed);
        QVERIFY(!dm.rsCA->Connected());
        QVERIFY(dm.LoginPassword.isEmpty());
        QVERIFY(dm.UserFIO.isEmpty());
        QCOMPARE(scripted.texts(), QStringList{kWrong});
    }

    void versionMismatch()
    {
        TestServer server;
        // Replaces the server's method table with an empty one, so GetVVVer, registered next to
        // answer 80, is the only method the client can call.
        server.registry() = srv::Registry();
        server.registry().addMethod({QStringLiteral("GetVVVer"), false, {},
                                     [](srv::CallContext &, QVariantList &) { return QVariant(80); }, 0});
        server.start();
        QVERIFY(ClientSandbox::writeServerIni(QStringLiteral("127.0.0.1"), QString::number(server.port())));

        ScriptedUi scripted;
        LoginScript login;
        login.passwords = {kPassword};
        login.install(scripted);
        const int code = app::RunProgram(*qApp, [&] { return closingWindow(); });

        // Built from the mismatch, the service's 80 and the program's 81, and the connection
        // parameters, with parts joined by CRLF; the box must match it exactly.
        const QString text = QStringLiteral("Произошла ошибка при соединении с сервером. \r\n"
                                            "Несоответствие версий \r\nверсия сервиса 80\r\nверсия программы 81\r\n"
                                            "\r\nComputerName= 127.0.0.1\r\nservername= svcVorlix.rdmVorlix\r\n"
                                            "host=127.0.0.1\r\nПрограмма будет закрыта.");
        QCOMPARE(scripted.texts(), QStringList{text});
        QCOMPARE(scripted.messages().first().icon, ui::Icon::Error);
        // Any non-zero code counts here; no particular value is required.
        QVERIFY(code != 0);
        QCOMPARE(m_mainWindows, 0);
        // One log entry standing on several lines, with the empty user part before a login.
        const QString log = readAll(app::LogFileName());
        // Fields are joined by " - "; before a login the user field is empty, so two separators
        // meet. Because the text holds CRLFs, the one entry spans several lines.
        QVERIFY(log.contains(QStringLiteral(" -  - ") + text + QStringLiteral("\r\n")));
        QVERIFY(!log.contains(QStringLiteral("Логин ОК")));
    }

    void unreachableServer()
    {
        // Listening on an OS-chosen port and then closing the probe at the end of the block gives
        // a local port that very likely has nothing on it.
        quint16 deadPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            deadPort = probe.serverPort();
        }
        QVERIFY(ClientSandbox::writeServerIni(QStringLiteral("127.0.0.1"), QString::number(deadPort)));

        ScriptedUi scripted;
        LoginScript login;
        login.passwords = {kPassword};
        login.install(scripted);
        const int code = app::RunProgram(*qApp, [&] { return closingWindow(); });

        // Exactly one box; only its fixed start and end are compared, and the part between them is
        // left unchecked.
        QCOMPARE(scripted.texts().size(), 1);
        const QString text = scripted.texts().first();
        QVERIFY2(text.startsWith(QStringLiteral("Произошла ошибка при соединении с сервером. \r\n")), qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral("\r\nComputerName= 127.0.0.1\r\nservername= svcVorlix.rdmVorlix\r\n"
                                              "host=127.0.0.1\r\nПрограмма будет закрыта.")),
                 qPrintable(text));
        QVERIFY(code != 0);
        QCOMPARE(m_mainWindows, 0);
        // The connection failure is written to the log as well as shown.
        QVERIFY(readAll(app::LogFileName()).contains(QStringLiteral("Произошла ошибка при соединении с сервером.")));
    }

    // First start without an ini file: the short settings dialog; an empty host ends the program.
    void firstStartHostLeftEmpty()
    {
        // No writeServerIni call here, so the sandbox has no ini file: this is the first start.
        ScriptedUi scripted;
        bool shortForm = false;
        QString portShown;
        scripted.onDialog(QStringLiteral("TSettings"), [&](QDialog *d) {
            auto *s = static_cast<TSettings *>(d);
            // The short form has Panel3 hidden and the other two panels visible, with the height
            // exactly 30 + 41 + 27 = 98.
            shortForm = s->Panel3->isHidden() && s->Panel1->isVisible() && s->Panel2->isVisible()
                && s->height() == 30 + 41 + 27;
            portShown = s->edPort->text();
            // OK is returned without typing, so the host stays empty and the program must stop.
            return int(ui::mrOk);
        });
        const int code = app::RunProgram(*qApp, [&] { return closingWindow(); });

        QVERIFY(shortForm);
        // The default port is offered when there is no ini file.
        QCOMPARE(portShown, QStringLiteral("211"));
        QCOMPARE(scripted.dialogs(), QStringList{QStringLiteral("TSettings")}); // no login dialog
        QCOMPARE(scripted.texts(), QStringList{QStringLiteral("Не введены параметры сервера. Программа будет закрыта")});
        QCOMPARE(scripted.messages().first().caption, QStringLiteral("Необходимо ввести параметры сервера"));
        QCOMPARE(scripted.messages().first().icon, ui::Icon::Error);
        QVERIFY(code != 0);
        QCOMPARE(m_mainWindows, 0);

        // The ini file is saved even on this failure path.
        QVERIFY(QFile::exists(app::IniFileName()));
        const ui::TIniFile ini(app::IniFileName());
        QVERIFY(ini.ValueExists(QStringLiteral("AppServer"), QStringLiteral("HostName")));
        // The "?" default tells a missing key from an empty one; reading an empty string shows
        // HostName was written empty.
        QCOMPARE(ini.ReadString(QStringLiteral("AppServer"), QStringLiteral("HostName"), QStringLiteral("?")), QString());
        QCOMPARE(ini.ReadString(QStringLiteral("AppServer"), QStringLiteral("Port"), QString()), QStringLiteral("211"));
        // No ini file means skins off, and that is what the first save stores.
        QCOMPARE(ini.ReadString(QStringLiteral("AppServer"), QStringLiteral("cbSkinVal"), QString()), QStringLiteral("0"));
        // "нет" is stored as SkinName when skins are off.
        QCOMPARE(ini.ReadString(QStringLiteral("Skin"), QStringLiteral("SkinName"), QString()), QStringLiteral("нет"));
    }

    // With the host entered it goes on to the login; the name that logged in is offered next time.
    void firstStartThenUserIdOffered()
    {
        // The server outlives both runs, so the second run finds the same host and port in the
        // saved ini.
        TestServer server;
        server.addUser(QStringLiteral("anna"), kPassword);
        server.start();
        {
            // The first run is scoped so that its ScriptedUi and LoginScript are destroyed before
            // the second run registers new handlers.
            ScriptedUi scripted;
            scripted.onDialog(QStringLiteral("TSettings"), [&](QDialog *d) {
                auto *s = static_cast<TSettings *>(d);
                s->edServer->setText(QStringLiteral("127.0.0.1"));
                s->edPort->setText(QString::number(server.port()));
                // Clicking OK on the form, rather than returning a fixed result, lets the typed
                // host and port go through the dialog's own handling.
                s->btnOk->click();
                return ScriptedUi::FromDialog;
            });
            LoginScript login;
            login.passwords = {kPassword};
            login.install(scripted);
            QCOMPARE(app::RunProgram(*qApp, [&] { return closingWindow(); }), 0);
            QCOMPARE(scripted.dialogs(), (QStringList{QStringLiteral("TSettings"), QStringLiteral("TLogInForm")}));
            QCOMPARE(m_mainWindows, 1);
        }
        const ui::TIniFile ini(app::IniFileName());
        QCOMPARE(ini.ReadString(QStringLiteral("AppServer"), QStringLiteral("HostName"), QString()),
                 QStringLiteral("127.0.0.1"));
        QCOMPARE(ini.ReadString(QStringLiteral("AppServer"), QStringLiteral("Port"), QString()),
                 QString::number(server.port()));

        // A second RunProgram runs in the same process here, so the end request left by the first
        // run is reset before it starts.
        ResetApplicationTerminateForTests();
        ScriptedUi scripted;
        LoginScript login;
        login.passwords = {kCancel};
        login.install(scripted);
        QCOMPARE(app::RunProgram(*qApp, [&] { return closingWindow(); }), 0);
        QCOMPARE(scripted.dialogs(), QStringList{QStringLiteral("TLogInForm")});
        // The name that logged in on the first run is offered on the second, and the settings
        // dialog is skipped because the ini now holds a host.
        QCOMPARE(login.shownNames, QStringList{QStringLiteral("anna")});
    }

    // Without a remembered name the dialog offers this machine's user name.
    void systemUserNameOffered()
    {
        // The script cancels at the first showing, so only the name offered is checked.
        QVERIFY(ClientSandbox::writeServerIni(QStringLiteral("127.0.0.1"), QStringLiteral("211")));
        ScriptedUi scripted;
        LoginScript login;
        login.passwords = {kCancel};
        login.install(scripted);
        TDM dm;
        dm.DataModuleCreate();
        // A fresh sandbox holds no remembered name, so the dialog offers the system user name,
        // which must itself be non-empty.
        QCOMPARE(login.shownNames, QStringList{TLogInForm::SystemUserName()});
        QVERIFY(!TLogInForm::SystemUserName().isEmpty());
    }

    // A stored port written with digit-group separators still reaches the server.
    void portWithSeparators()
    {
        TestServer server;
        server.addUser(QStringLiteral("anna"), kPassword);
        server.start();
        const QString port = QString::number(server.port());
        QString grouped;
        // Inserts a comma before each remaining group of three digits counted from the right. For
        // 54321, i = 2 gives (5 − 2) % 3 == 0, so the result is "54,321". A three-digit port such
        // as 211 gets no comma.
        for (int i = 0; i < port.size(); ++i) {
            if (i > 0 && (port.size() - i) % 3 == 0)
                grouped += u',';
            grouped += port.at(i);
        }
        QVERIFY(ClientSandbox::writeServerIni(QStringLiteral("127.0.0.1"), grouped));

        ScriptedUi scripted;
        LoginScript login;
        login.passwords = {kPassword};
        login.install(scripted);
        TDM dm;
        dm.DataModuleCreate();
        QVERIFY(!dm.LoginFailed);
        // ServerPort keeps the digits only, and the socket uses the same number.
        QCOMPARE(dm.ServerPort, port);
        QCOMPARE(dm.rsCA->Port(), int(server.port()));
        // With no SkinDirectory key, SkinDirectory equals the ini file's path.
        QCOMPARE(dm.SkinDirectory, app::IniFileName()); // no SkinDirectory in the file
        // Unlike the first start without an ini file, where skins are saved off, an ini file that
        // exists but lacks cbSkinVal turns skins on.
        QVERIFY(dm.SkinActive);                         // cbSkinVal missing: on
        QVERIFY(dm.IsAdmin == false);
        QVERIFY(dm.IdUser.toInt() > 0);
        // The ini read below comes after DataModuleDestroy, and it finds the port as plain digits.
        dm.DataModuleDestroy();
        // Stored back as digits only.
        const ui::TIniFile ini(app::IniFileName());
        QCOMPARE(ini.ReadString(QStringLiteral("AppServer"), QStringLiteral("Port"), QString()), port);
    }

    // TLS=1 and TLSCAFile in the ini file reach the connection: the right CA logs in, an
    // unrelated one stops before the password is sent. The settings saved on exit keep both.
    void tlsFromIniFile_data()
    {
        QTest::addColumn<bool>("rightCa");
        QTest::newRow("right CA") << true;
        QTest::newRow("unrelated CA") << false;
    }
    void tlsFromIniFile()
    {
        QFETCH(bool, rightCa);
        TestCerts certs;
        // make() must succeed before its CA, unrelated CA and server key pair can be used;
        // otherwise its error text is reported.
        QVERIFY2(certs.make(), qPrintable(certs.error()));
        // One of the two CAs is placed in the sandbox as ca.pem; the ini names it only by that
        // relative path.
        QVERIFY(QFile::copy(rightCa ? certs.caFile() : certs.unrelatedCaFile(), m_sandbox->filePath(QStringLiteral("ca.pem"))));

        TestServer server;
        server.addUser(QStringLiteral("anna"), kPassword);
        server.settings().tlsCertFile = certs.serverCert();
        server.settings().tlsKeyFile = certs.serverKey();
        server.start();
        QVERIFY(ClientSandbox::writeServerIni(QStringLiteral("127.0.0.1"), QString::number(server.port())));
        {
            // Adds the TLS keys to the ini written just above; UpdateFile puts them on disk before
            // the run reads them.
            ui::TIniFile ini(app::IniFileName());
            ini.WriteString(QStringLiteral("AppServer"), QStringLiteral("TLS"), QStringLiteral("1"));
            ini.WriteString(QStringLiteral("AppServer"), QStringLiteral("TLSCAFile"), QStringLiteral("ca.pem"));
            QVERIFY(ini.UpdateFile());
        }

        ScriptedUi scripted;
        LoginScript login;
        login.passwords = {kPassword};
        login.install(scripted);
        const int code = app::RunProgram(*qApp, [&] { return closingWindow(); });

        if (rightCa) {
            QCOMPARE(code, 0);
            QCOMPARE(m_mainWindows, 1);
            QVERIFY(scripted.texts().isEmpty());
        } else {
            QVERIFY(code != 0);
            QCOMPARE(m_mainWindows, 0);
            QCOMPARE(scripted.texts().size(), 1);
            QVERIFY2(scripted.texts().first().contains(
                         QStringLiteral("Сертификат сервера не прошёл проверку: сертификат выдан неизвестным "
                                        "центром сертификации")),
                     qPrintable(scripted.texts().first()));
            // With the unrelated CA, the server has no session, so the client stopped before the
            // login request reached it.
            QCOMPARE(server.server().sessions().size(), 0);
        }
        const ui::TIniFile saved(app::IniFileName());
        // Both keys survive the settings save on exit, whichever CA was used.
        QVERIFY(saved.ReadBool(QStringLiteral("AppServer"), QStringLiteral("TLS"), false));
        QCOMPARE(saved.ReadString(QStringLiteral("AppServer"), QStringLiteral("TLSCAFile"), QString()),
                 QStringLiteral("ca.pem"));
    }

    // A server that accepts and never answers: the progress window says so at once and can be
    // cancelled (back to the dialog, nothing reported); left alone, the greeting's own bound
    // (the ini file's setting, here 1 s) ends the wait long before a call's minute.
    void silentServer_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancelled") << true;
        QTest::newRow("greeting bound") << false;
    }
    void silentServer()
    {
        QFETCH(bool, cancel);
        // Listens but never reads or writes, so the client's connection is queued and no greeting
        // ever comes.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QVERIFY(ClientSandbox::writeServerIni(QStringLiteral("127.0.0.1"), QString::number(silent.serverPort())));
        {
            ui::TIniFile ini(app::IniFileName());
            // A 1-second bound for the first answer, which the "greeting bound" row runs into.
            ini.WriteInteger(QStringLiteral("AppServer"), QStringLiteral("FirstAnswerTimeout"), 1);
            QVERIFY(ini.UpdateFile());
        }
        ScriptedUi scripted;
        LoginScript login;
        // The cancelled row needs two entries: the password, and a cancel for the dialog that
        // comes back after the progress window is cancelled. This matches the two recorded
        // showings.
        login.passwords = cancel ? QStringList{kPassword, kCancel} : QStringList{kPassword};
        login.install(scripted);

        QString shownText;
        bool offeredCancel = false;
        bool modal = false;
        // Polls every 20 ms during RunProgram's own event loops and copies the progress window's
        // state whenever it is visible.
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, [&] {
            TPrgForm *form = TPrgForm::Instance();
            if (!form || !form->isVisible())
                return;
            shownText = form->Label1->text();
            offeredCancel = form->btnCancel->isVisible();
            modal = form->windowModality() == Qt::ApplicationModal;
            // Cancelled guards the click, so it happens only once even though the timer keeps
            // firing.
            if (cancel && !form->Cancelled)
                form->btnCancel->click();
        });
        watch.start();
        QElapsedTimer t;
        t.start();
        const int code = app::RunProgram(*qApp, [&] { return closingWindow(); });
        watch.stop();

        QCOMPARE(shownText, QStringLiteral("Идет установка соединения..."));
        QVERIFY(offeredCancel);
        QVERIFY(modal);
        QVERIFY(login.passwords.isEmpty());
        QCOMPARE(m_mainWindows, 0);
        // The progress window is destroyed by the time RunProgram returns.
        QVERIFY(!TPrgForm::Instance());
        // In both rows the run takes under 10 s, far less than a call's minute.
        QVERIFY(t.elapsed() < 10000);
        if (cancel) {
            QCOMPARE(code, 0);
            QVERIFY(scripted.texts().isEmpty()); // the user's own cancel: nothing to report
            QCOMPARE(login.shownNames.size(), 2);
        } else {
            QVERIFY(code != 0);
            QCOMPARE(scripted.texts().size(), 1);
            QVERIFY2(scripted.texts().first().contains(
                         QStringLiteral("Сервер 127.0.0.1:%1 принял соединение, но не ответил за 1 с")
                             .arg(silent.serverPort())),
                     qPrintable(scripted.texts().first()));
            // The failure came only after the 1-second bound had passed.
            QVERIFY(t.elapsed() >= 1000);
        }
    }

    // A session that ended in the middle of work (the server restarted) brings the login
    // dialog back with the login fixed; the call is repeated after the password. Another
    // user is not taken; a cancel leaves the call failed and the program as it was.
    void sessionEndedLogsInAgain_data()
    {
        // A "boris:" step types that name over the read-only field before the password.
        QTest::addColumn<QStringList>("script"); // per dialog: a password, kCancel, or "boris:" + password
        QTest::addColumn<QStringList>("texts");  // the boxes shown
        QTest::addColumn<bool>("repeated");
        const QString boris = QStringLiteral("boris:") + kPassword;
        const QString same = QStringLiteral("Войдите под тем же пользователем");
        QTest::newRow("password") << QStringList{kPassword} << QStringList() << true;
        QTest::newRow("wrong, then right") << QStringList{QStringLiteral("x"), kPassword} << QStringList{kWrong} << true;
        QTest::newRow("cancelled") << QStringList{kCancel} << QStringList() << false;
        QTest::newRow("another user") << QStringList{boris, kCancel} << QStringList{same} << false;
    }
    void sessionEndedLogsInAgain()
    {
        QFETCH(QStringList, script);
        QFETCH(QStringList, texts);
        QFETCH(bool, repeated);
        TestServer server;
        // Both users belong to the same business, so the only difference between them is who they
        // are.
        const int ns = server.addBusiness(QStringLiteral("Альфа"));
        server.addUser(QStringLiteral("anna"), kPassword, false, {ns}, QStringLiteral("Анна Петрова"));
        server.addUser(QStringLiteral("boris"), kPassword, false, {ns}, QStringLiteral("Борис Ким"));
        server.start();
        const quint16 port = server.port();
        QVERIFY(ClientSandbox::writeServerIni(QStringLiteral("127.0.0.1"), QString::number(port)));

        ScriptedUi scripted;
        LoginScript first;
        first.passwords = {kPassword};
        first.install(scripted);
        // The first login uses a LoginScript. The handler registered below for the same dialog is
        // what this test relies on for the later showings.
        TDM dm;
        dm.DataModuleCreate();
        QVERIFY(!dm.LoginFailed);
        // Kept to show that the login after the session ends leaves the same user in place.
        const QVariant id = dm.IdUser;

        QStringList shown;
        bool fixed = true;
        scripted.onDialog(QStringLiteral("TLogInForm"), [&](QDialog *d) {
            auto *form = static_cast<TLogInForm *>(d);
            shown << form->edUserID->text();
            // Stays true only if every showing had the name read-only and the "again" label
            // visible.
            fixed = fixed && form->edUserID->isReadOnly() && form->lbAgain->isVisible();
            // Running out of steps means cancel, so an unexpected extra showing cannot hang the
            // test.
            const QString step = script.isEmpty() ? kCancel : script.takeFirst();
            if (step == kCancel)
                return int(ui::mrCancel);
            QString password = step;
            // setText still changes a read-only QLineEdit, which is how this row attempts to
            // switch users; the password follows the 6-character prefix.
            if (step.startsWith(QStringLiteral("boris:"))) {
                form->edUserID->setText(QStringLiteral("boris"));
                password = step.mid(6);
            }
            form->edPassword->setText(password);
            form->Button1->click();
            return ScriptedUi::FromDialog;
        });

        // The restart ends the client's session. Setting the old port back makes the new server
        // listen where the client's connection points.
        server.stop();
        server.settings().port = port;
        server.start();
        // Drops the boxes recorded during the first login, so only those from the login after the
        // restart are compared.
        scripted.clear();

        QString failure;
        QVariant fio;
        try {
            // The login dialog comes back from inside this call, once the server answers that the
            // session has ended.
            fio = dm.rsCA->AppServer().Call(QStringLiteral("FIO"));
        } catch (const Exception &e) {
            failure = e.Message();
        }
        QVERIFY(script.isEmpty());
        QCOMPARE(scripted.texts(), texts);
        QVERIFY(!shown.isEmpty());
        QVERIFY(fixed);
        for (const QString &name : std::as_const(shown))
            QCOMPARE(name, QStringLiteral("anna"));
        // In every row, including "another user", the user id and full name are unchanged.
        QCOMPARE(dm.IdUser, id);
        QCOMPARE(dm.UserFIO, QStringLiteral("Анна Петрова"));
        // No override cursor is left behind after the dialogs.
        QVERIFY(!QApplication::overrideCursor());
        if (repeated) {
            QCOMPARE(fio.toString(), QStringLiteral("Анна Петрова"));
            QVERIFY(failure.isEmpty());
            QVERIFY(ClientSandbox::logLines().join(u'\n').contains(QStringLiteral(" - Анна Петрова - Повторный вход ОК")));
        } else {
            // Without a successful login, the call fails with the session-ended text and no
            // session is held.
            QCOMPARE(failure, wire::sessionEndedText());
            QVERIFY(!dm.rsCA->HasSession()); // nobody's session, boris's least of all
        }
        // Closed explicitly before dm and the server go out of scope.
        dm.rsCA->Close();
    }

    // A main window that requests the end during its creation is never shown; the loop does not run.
    void mainWindowEndsProgram()
    {
        TestServer server;
        server.addUser(QStringLiteral("anna"), kPassword);
        server.start();
        QVERIFY(ClientSandbox::writeServerIni(QStringLiteral("127.0.0.1"), QString::number(server.port())));
        ScriptedUi scripted;
        LoginScript login;
        login.passwords = {kPassword};
        login.install(scripted);
        QPointer<QWidget> created;
        // The factory asks for the end with code 1 while the window is being made, and still
        // returns the window.
        const int code = app::RunProgram(*qApp, [&] {
            auto w = std::make_unique<QWidget>();
            created = w.get();
            ApplicationTerminate(1);
            return w;
        });
        QCOMPARE(code, 1);
        // The QPointer going null shows the window was deleted; with DM also null, the data module
        // is gone as well.
        QVERIFY(created.isNull()); // destroyed, before the data module
        QVERIFY(DM == nullptr);
    }

private:
    // A main window that closes itself as soon as the loop runs.
    std::unique_ptr<QWidget> closingWindow()
    {
        // Counts the main windows made, which the tests use as the count of logins that got past
        // the login loop.
        ++m_mainWindows;
        auto w = std::make_unique<QWidget>();
        // The close is queued with w as its context, so it runs only once the event loop starts,
        // and is dropped if the window is deleted first.
        QTimer::singleShot(0, w.get(), &QWidget::close);
        return w;
    }

    // Created in init and reset in cleanup, so each test gets its own.
    std::unique_ptr<ClientSandbox> m_sandbox;
    int m_mainWindows = 0;
};

int main(int argc, char **argv)
{
    // The application object must exist before the tests run, because every RunProgram call is
    // handed qApp.
    app::TApplication application(argc, argv);
    TestCoreLogin test;
    // Records this source file's directory so that Qt Test can find test data next to it.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_core_login.moc"
