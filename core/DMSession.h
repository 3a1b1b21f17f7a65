#pragma once
// The data module's connection and session: the application-server connection, its settings
// and wait hook, the login at start-up and the login again when the server ended the session,
// and who logged in.

#include "core/DMServices.h"

#include <QElapsedTimer>
#include <QString>
#include <QVariant>

class TSocketConnection;

// The service version this client speaks.
inline constexpr int PROGRAM_VERSION = 81;

class TDMSession : public TDMServices
{
public:
    // The login loop; true when a user logged in. Called by DataModuleCreate.
    bool Login();
    // When the server refuses a call because the session ended: the login dialog again,
    // with the user's login filled in and fixed; true when he logged in again (the
    // connection then repeats the call). Cancel, or three refused passwords, leave the call
    // failed; nothing else of the program changes either way.
    bool Relogin();

    TSocketConnection *rsCA = nullptr; // the application-server connection; owned by the data module

    QVariant IdUser;          // as the server returned it
    QString LoginName;        // registry UserID at start, then what the login dialog gave
    QString LoginPassword;    // only while the login needs it; cleared after DoLogin
    QString UserFIO;          // empty until a login succeeded
    bool LoginFailed = true;
    bool IsAdmin = false;
    QString ServerHost;
    QString ServerPort = QStringLiteral("211");
    bool ServerTls = false;   // ini [AppServer] TLS=1: the connection is TLS, the server verified
    QString ServerTlsCaFile;  // ini [AppServer] TLSCAFile: the CA to verify with; empty: the system's
    int FirstAnswerTimeout = 15; // ini [AppServer] FirstAnswerTimeout: seconds for the server's greeting

protected:
    TDMSession() = default;
    ~TDMSession() = default;

    // The connection's wait hook: a reopen that takes a while shows the progress window, and
    // its cancel ends the wait.
    void connectionWait(int phase);

private:
    // One login with the dialog's values: connected, version checked, DoLogin under
    // `name`; the progress window with its cancel (EAbort) while it lasts. False when the
    // name or password was refused.
    bool loginAttempt(const QString &name, QString &password, QWidget *owner, bool again);
    void applyConnectionSettings();
    QElapsedTimer m_connectClock;
    bool m_ownConnectProgress = false;
};
