#pragma once
// The client's files in a temporary folder: the program's folder (ini file, "Error.log") and
// the registry, so that no test touches the user's own files. Everything is pointed back when
// the sandbox goes. Header-only: only tests that link the client's units include it.

#include "core/AppPaths.h"
#include "core/uDM.h"
#include "remote/TSocketConnection.h"
#include "ui/IniFile.h"
#include "ui/Registry.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QKeyEvent>

class ClientSandbox
{
public:
    ClientSandbox()
    {
        if (!m_dir.isValid())
            return;
        app::SetProgramDirForTests(m_dir.path());
        ui::SetRegistryFileForTests(m_dir.filePath(QStringLiteral("registry.ini")));
        ResetApplicationTerminateForTests();
    }
    ~ClientSandbox()
    {
        app::SetProgramDirForTests(QString());
        ui::SetRegistryFileForTests(QString());
    }
    ClientSandbox(const ClientSandbox &) = delete;
    ClientSandbox &operator=(const ClientSandbox &) = delete;

    // The ini file beside the program naming the server, as a configured installation has it.
    static bool writeServerIni(const QString &host, const QString &port)
    {
        ui::TIniFile ini(app::IniFileName());
        ini.WriteString(QStringLiteral("AppServer"), QStringLiteral("HostName"), host);
        ini.WriteString(QStringLiteral("AppServer"), QStringLiteral("Port"), port);
        return ini.UpdateFile();
    }

    // Logs the data module in on a test server on 127.0.0.1, as the login does; IdUser is the
    // server's answer. False when the server refused the login.
    static bool logIn(TDM &dm, int port, const QString &login, const QString &password)
    {
        dm.rsCA->SetHost(QStringLiteral("127.0.0.1"));
        dm.rsCA->SetPort(port);
        dm.rsCA->Open();
        QVariantList args{login, password};
        if (dm.rsCA->Call(QStringLiteral("DoLogin"), args).toInt() != 1)
            return false;
        dm.IdUser = dm.rsCA->Call(QStringLiteral("id_User"));
        return true;
    }

    // The lines of "Error.log" beside the program, oldest first; none when there is no log.
    static QStringList logLines()
    {
        QFile f(app::LogFileName());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QString text = QString::fromUtf8(f.readAll()).trimmed();
        return text.isEmpty() ? QStringList() : text.split(QStringLiteral("\r\n"));
    }

    // Types into an edit as the keyboard does, Cyrillic included (QTest's key helpers take
    // Latin letters only): the edit's text is replaced.
    static void typeText(QLineEdit *edit, const QString &text)
    {
        const auto key = [edit](int code, const QString &typed) {
            QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, typed);
            QApplication::sendEvent(edit, &press);
            QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, typed);
            QApplication::sendEvent(edit, &release);
        };
        edit->selectAll();
        key(Qt::Key_Backspace, QString());
        for (const QChar c : text)
            key(Qt::Key_A, QString(c));
    }

    // The shown top-level windows of a class (the modeless cards a command opened).
    template <class W>
    static QList<W *> shownWindows()
    {
        QList<W *> out;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<W *>(w); window && !window->isHidden())
                out << window;
        return out;
    }

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};
