/*
 * Holds the client's shared data objects and their start-up and shut-down. The first TDM built
 * registers itself in the global DM and clears it on destruction. The constructor creates one
 * socket connection, rsCA, and client datasets bound to it with their parameters, plus two memory
 * datasets. DataModuleCreate runs at most once: it reads the ini file and registry, asks for
 * server settings when they are missing, and logs in, ending the application on any exception.
 * DataModuleDestroy also runs at most once, at the latest from the destructor, and saves the
 * settings.
 */
#include "core/uDM.h"

#include "core/FileListQuery.h"

#include "core/AppPaths.h"
#include "core/uSettings.h"

#include "dataset/TClientDataSet.h"
#include "dataset/TRxMemoryData.h"
#include "remote/TSocketConnection.h"
#include "ui/Dialogs.h"
#include "ui/IniFile.h"
#include "ui/Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Set by the first TDM constructed.
TDM *DM = nullptr;
bool ShowSplash = true;

TDM::TDM(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("DM"));
    // A later instance leaves the global pointing at the first.
    if (!DM)
        DM = this;

    rsCA = new TSocketConnection(this);
    rsCA->setObjectName(QStringLiteral("rsCA"));
    rsCA->SetServerName(QStringLiteral("svcVorlix.rdmVorlix"));
    rsCA->SetWaitHook([this](TSocketConnection::WaitPhase phase) { connectionWait(int(phase)); });
    // When the session is lost, the connection calls Relogin and uses its result.
    rsCA->SetSessionLostHandler([this] { return Relogin(); });

    // Each dataset is a child of TDM, uses rsCA and is named after its provider.
    auto clientDataSet = [this](const char *name, const char *provider) {
        auto *ds = new TClientDataSet(this);
        ds->setObjectName(QString::fromLatin1(name));
        ds->SetRemoteServer(rsCA);
        ds->SetProviderName(QString::fromLatin1(provider));
        return ds;
    };
    cdsNS = clientDataSet("cdsNS", "dsNS");
    cdsNS->Params().CreateParam(ftInteger, QStringLiteral("@id_User"));

    cdsDDD = clientDataSet("cdsDDD", "dsDDD");
    cdsDDD->Params().CreateParam(ftInteger, QStringLiteral("@id_NS"));
    cdsDDD->Params().CreateParam(ftBoolean, QStringLiteral("@isInt"));

    cdsFileList = clientDataSet("cdsFileList", "dsFileList");
    DeclareFileListParams(cdsFileList->Params()); // the file check reads only id_File

    cdsFindCAByEmail = clientDataSet("cdsFindCAByEmail", "dsFindCAByEmail");
    cdsFindCAByEmail->Params().CreateParam(ftString, QStringLiteral("@Email"));
    // Fields defined here so that the address column keeps its display-text handler.
    TField *emailFrom = cdsFindCAByEmail->AddField(QStringLiteral("EmailFrom"), ftString, 255);
    // Forwards display-text requests for the address field to the member handler.
    emailFrom->OnGetText = [this](TField *f, QString &text, bool display) {
        cdsFindCAByEmailEmailFromGetText(f, text, display);
    };
    // The lookup fields are read-only.
    emailFrom->SetReadOnly(true);
    cdsFindCAByEmail->AddField(QStringLiteral("id_CA"), ftInteger)->SetReadOnly(true);
    cdsFindCAByEmail->AddField(QStringLiteral("CAName"), ftString, 255)->SetReadOnly(true);
    cdsFindCAByEmail->AddField(QStringLiteral("ObjName"), ftString, 255)->SetReadOnly(true);

    mdOperBuff = new TRxMemoryData(this);
    mdOperBuff->setObjectName(QStringLiteral("mdOperBuff"));
    // Forwards each post to mdOperBuffAfterPost.
    mdOperBuff->AfterPost = [this](TDataSet *ds) { mdOperBuffAfterPost(ds); };
    mdClipBrd = new TRxMemoryData(this);
    mdClipBrd->setObjectName(QStringLiteral("mdClipBrd"));
    mdClipBrd->AddField(QStringLiteral("ObjType"), ftInteger);
    mdClipBrd->AddField(QStringLiteral("id_obj"), ftInteger);
    mdClipBrd->AddField(QStringLiteral("ObjName"), ftString, 255);
    mdClipBrd->AddField(QStringLiteral("ItemType"), ftInteger);
}

TDM::~TDM()
{
    // Safe to reach after an explicit DataModuleDestroy call, since m_destroyed makes the second
    // call return at once.
    DataModuleDestroy();
    // Clears the global only if this instance is the one it points at.
    if (DM == this)
        DM = nullptr;
}

void TDM::DataModuleCreate()
{
    if (m_created)
        return;
    // Set before the try, so a failed start-up is not retried by a second call.
    m_created = true;
    try {
        cdsDDD->Params().ParamByName(QStringLiteral("@id_NS"))->SetValue(-1);
        AttachList.clear();
        SysKeyTick = 0;
        GetSysKeyTick();
        m_handlerInstalled = true;
        // Default port; readSettings replaces it only when the ini file exists.
        ServerPort = QStringLiteral("211");
        readSettings();

        // Checked again after the settings dialog: still-empty values end the program with code 1.
        if (ServerHost.isEmpty() || ServerPort.isEmpty()) {
            ShowSettings(true);
            if (ServerHost.isEmpty() || ServerPort.isEmpty()) {
                ui::MessageBox(QStringLiteral("Не введены параметры сервера. Программа будет закрыта"),
                               QStringLiteral("Необходимо ввести параметры сервера"), ui::Buttons::Ok,
                               ui::Icon::Error);
                ApplicationTerminate(1);
            }
        }

        const QVariant userId = GetRegValue(REG_ROOT_KEY, QStringLiteral("UserID"));
        if (userId.isValid())
            LoginName = userId.toString();
        const QVariant splash = ui::RegRead(REG_ROOT_KEY, QStringLiteral("ShowSplash"));
        // No registry value means the splash is shown.
        ShowSplash = splash.isValid() ? splash.toBool() : true;

        // True until Login returns, so an exception from Login leaves it true.
        LoginFailed = true;
        LoginFailed = !Login();
    } catch (const EAbort &) {
        // EAbort ends quietly with code 0; other exceptions are shown to the user first and end
        // with code 1.
        ApplicationTerminate(0);
    } catch (const Exception &e) {
        // Shown first: the user reads why before the program ends.
        AppException(this, e.Message(), e.Detail());
        ApplicationTerminate(1);
    } catch (const std::exception &e) {
        AppException(this, kInternalErrorText, QString::fromUtf8(e.what()));
        ApplicationTerminate(1);
    }
}

void TDM::readSettings()
{
    const QString iniName = app::IniFileName();
    if (QFile::exists(iniName)) {
        const ui::TIniFile ini(iniName);
        // An empty host leads DataModuleCreate into the settings dialog.
        ServerHost = ini.ReadString(QStringLiteral("AppServer"), QStringLiteral("HostName"), QString());
        ServerPort = PortFromText(
            ini.ReadString(QStringLiteral("AppServer"), QStringLiteral("Port"), QStringLiteral("211")));
        SkinActive = ini.ReadBool(QStringLiteral("AppServer"), QStringLiteral("cbSkinVal"), true);
        // Set by hand in the file (the settings dialog keeps them as they are); a relative
        // CA file name is taken from the ini file's folder.
        ServerTls = ini.ReadBool(QStringLiteral("AppServer"), QStringLiteral("TLS"), false);
        const QString ca = ini.ReadString(QStringLiteral("AppServer"), QStringLiteral("TLSCAFile"), QString()).trimmed();
        // A relative name is taken from the ini file's folder: "certs\ca.pem" next to /x/app.ini
        // gives /x/certs/ca.pem. An absolute name stays as it is.
        ServerTlsCaFile = ca.isEmpty() ? QString()
                                       : QFileInfo(iniName).absoluteDir().absoluteFilePath(QDir::fromNativeSeparators(ca));
        // The default is the ini file's own path.
        SkinDirectory = ini.ReadString(QStringLiteral("Skin"), QStringLiteral("SkinDirectory"), iniName);
        // 15 when the key is absent.
        FirstAnswerTimeout = ini.ReadInteger(QStringLiteral("AppServer"), QStringLiteral("FirstAnswerTimeout"), 15);
    }
    // Registry values replace the current ones only when present.
    const QVariant tmp = GetRegValue(REG_ROOT_KEY, QStringLiteral("tmpFilePath"));
    if (tmp.isValid())
        TmpFolder = tmp.toString();
    const QVariant viewer = GetRegValue(REG_ROOT_KEY, QStringLiteral("xImgViewer"));
    if (viewer.isValid())
        ImgViewer = viewer.toString();
}

void TDM::DataModuleDestroy()
{
    // m_destroyed makes this run at most once.
    if (m_destroyed)
        return;
    m_destroyed = true;
    try {
        // Errors here are swallowed so that SaveSettings still runs.
        AttachList.clear();
    } catch (...) {
    }
    // Written on every exit, a failed or cancelled login included.
    try {
        SaveSettings();
    } catch (const Exception &e) {
        // A failure is logged, not rethrown, since this also runs from the destructor.
        WriteLog(LogMessage(e.Message(), e.Detail()));
    } catch (const std::exception &e) {
        WriteLog(QString::fromUtf8(e.what()));
    }
    m_handlerInstalled = false;
}

void TDM::buffCountRead(int count)
{
    // Relays the count to whoever listens on BuffCountChanged.
    Q_EMIT BuffCountChanged(count);
}

QObject *TDM::asObject()
{
    return this;
}
