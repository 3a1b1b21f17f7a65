#include "core/uDM.h"

#include "core/FileListQuery.h"

#include "core/AppPaths.h"
#include "core/LogInUnit.h"
#include "core/foMyFunc.h"
#include "core/uPrgForm.h"
#include "core/uSettings.h"

#include "dataset/TClientDataSet.h"
#include "dataset/TRxMemoryData.h"
#include "remote/Decimal.h"
#include "remote/TSocketConnection.h"
#include "remote/Wire.h"
#include "ui/Clipboard.h"
#include "ui/Cursor.h"
#include "ui/Dialogs.h"
#include "ui/IniFile.h"
#include "ui/OpenWith.h"
#include "ui/Registry.h"
#include "ui/SafeFileName.h"
#include "ui/Shell.h"
#include "ui/WindowMessages.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMutex>
#include <QSaveFile>
#include <QToolBar>
#include <QToolButton>

#include <deque>
#include <future>

TDM *DM = nullptr;
bool ShowSplash = true;

namespace {

constexpr int kLogMaxLines = 100;

struct TerminateState
{
    bool requested = false;
    int exitCode = 0;
    bool loopRunning = false;
};

TerminateState &terminateState()
{
    static TerminateState state;
    return state;
}

// Day number of the classic date-time (days since 30.12.1899, the time as a fraction).
double dateTimeToDays(const QDateTime &dt)
{
    static const QDate epoch(1899, 12, 30);
    const qint64 days = epoch.daysTo(dt.date());
    return double(days) + double(dt.time().msecsSinceStartOfDay()) / 86400000.0;
}

} // namespace

// ---- application termination ----------------------------------------------------------

void ApplicationTerminate(int exitCode)
{
    TerminateState &s = terminateState();
    if (!s.requested) {
        s.requested = true;
        s.exitCode = exitCode;
    }
    // Inside the program's loop this ends it. Before the loop the start-up checks the flag:
    // asking Qt to exit there would make every later modal loop return at once, so an
    // error reported after the request would never be seen.
    if (s.loopRunning && QCoreApplication::instance())
        QCoreApplication::exit(s.exitCode);
}

void SetApplicationLoopRunning(bool running)
{
    terminateState().loopRunning = running;
}

bool ApplicationTerminated()
{
    return terminateState().requested;
}

int ApplicationExitCode()
{
    return terminateState().exitCode;
}

void ResetApplicationTerminateForTests()
{
    terminateState() = TerminateState();
}

// ---- TDM ------------------------------------------------------------------------------

TDM::TDM(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("DM"));
    if (!DM)
        DM = this;

    rsCA = new TSocketConnection(this);
    rsCA->setObjectName(QStringLiteral("rsCA"));
    rsCA->SetServerName(QStringLiteral("svcVorlix.rdmVorlix"));
    rsCA->SetWaitHook([this](TSocketConnection::WaitPhase phase) { connectionWait(int(phase)); });
    rsCA->SetSessionLostHandler([this] { return Relogin(); });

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
    emailFrom->OnGetText = [this](TField *f, QString &text, bool display) {
        cdsFindCAByEmailEmailFromGetText(f, text, display);
    };
    emailFrom->SetReadOnly(true);
    cdsFindCAByEmail->AddField(QStringLiteral("id_CA"), ftInteger)->SetReadOnly(true);
    cdsFindCAByEmail->AddField(QStringLiteral("CAName"), ftString, 255)->SetReadOnly(true);
    cdsFindCAByEmail->AddField(QStringLiteral("ObjName"), ftString, 255)->SetReadOnly(true);

    mdOperBuff = new TRxMemoryData(this);
    mdOperBuff->setObjectName(QStringLiteral("mdOperBuff"));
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
    DataModuleDestroy();
    if (DM == this)
        DM = nullptr;
}

void TDM::DataModuleCreate()
{
    if (m_created)
        return;
    m_created = true;
    try {
        cdsDDD->Params().ParamByName(QStringLiteral("@id_NS"))->SetValue(-1);
        AttachList.clear();
        SysKeyTick = 0;
        GetSysKeyTick();
        m_handlerInstalled = true;
        ServerPort = QStringLiteral("211");
        readSettings();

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
        ShowSplash = splash.isValid() ? splash.toBool() : true;

        LoginFailed = true;
        LoginFailed = !Login();
    } catch (const EAbort &) {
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
        ServerHost = ini.ReadString(QStringLiteral("AppServer"), QStringLiteral("HostName"), QString());
        ServerPort = PortFromText(
            ini.ReadString(QStringLiteral("AppServer"), QStringLiteral("Port"), QStringLiteral("211")));
        SkinActive = ini.ReadBool(QStringLiteral("AppServer"), QStringLiteral("cbSkinVal"), true);
        // Set by hand in the file (the settings dialog keeps them as they are); a relative
        // CA file name is taken from the ini file's folder.
        ServerTls = ini.ReadBool(QStringLiteral("AppServer"), QStringLiteral("TLS"), false);
        const QString ca = ini.ReadString(QStringLiteral("AppServer"), QStringLiteral("TLSCAFile"), QString()).trimmed();
        ServerTlsCaFile = ca.isEmpty() ? QString()
                                       : QFileInfo(iniName).absoluteDir().absoluteFilePath(QDir::fromNativeSeparators(ca));
        SkinDirectory = ini.ReadString(QStringLiteral("Skin"), QStringLiteral("SkinDirectory"), iniName);
        FirstAnswerTimeout = ini.ReadInteger(QStringLiteral("AppServer"), QStringLiteral("FirstAnswerTimeout"), 15);
    }
    const QVariant tmp = GetRegValue(REG_ROOT_KEY, QStringLiteral("tmpFilePath"));
    if (tmp.isValid())
        TmpFolder = tmp.toString();
    const QVariant viewer = GetRegValue(REG_ROOT_KEY, QStringLiteral("xImgViewer"));
    if (viewer.isValid())
        ImgViewer = viewer.toString();
}

void TDM::DataModuleDestroy()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    try {
        AttachList.clear();
    } catch (...) {
    }
    // Written on every exit, a failed or cancelled login included.
    try {
        SaveSettings();
    } catch (const Exception &e) {
        WriteLog(LogMessage(e.Message(), e.Detail()));
    } catch (const std::exception &e) {
        WriteLog(QString::fromUtf8(e.what()));
    }
    m_handlerInstalled = false;
}

void TDM::applyConnectionSettings()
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

void TDM::connectionWait(int phase)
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

bool TDM::loginAttempt(const QString &name, QString &password, QWidget *owner, bool again)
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

bool TDM::Login()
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

bool TDM::Relogin()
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
            AppException(this, e.Message(), e.Detail());
        } catch (const std::exception &e) {
            rsCA->Close();
            AppException(this, kInternalErrorText, QString::fromUtf8(e.what()));
        }
    }
}

QString TDM::LogTimestamp(const QDateTime &when)
{
    if (when.time() == QTime(0, 0))
        return when.toString(QStringLiteral("dd.MM.yyyy"));
    return when.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

void TDM::WriteLog(const QString &message, bool write)
{
    if (!write)
        return;
    static QMutex mutex;
    const QMutexLocker lock(&mutex);

    const QString user = DM ? DM->UserFIO : QStringLiteral("nnn");
    const QString path = app::LogFileName();

    QStringList lines;
    QFile file(path);
    if (file.exists()) {
        // A log that cannot be written (locked, read-only) drops the line silently.
        if (!file.open(QIODevice::ReadWrite))
            return;
        const QString text = QString::fromUtf8(file.readAll());
        file.close();
        lines = text.split(u'\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        for (QString &l : lines)
            if (l.endsWith(u'\r'))
                l.chop(1);
    }

    lines.prepend(LogTimestamp(QDateTime::currentDateTime()) + QStringLiteral(" - ") + user + QStringLiteral(" - ")
                  + message);
    while (lines.size() > kLogMaxLines)
        lines.removeLast();

    QSaveFile out(path);
    out.setDirectWriteFallback(true); // a folder that takes no new files may still hold the log
    if (!out.open(QIODevice::WriteOnly))
        return;
    QByteArray data;
    for (const QString &l : std::as_const(lines)) {
        data += l.toUtf8();
        data += "\r\n";
    }
    out.write(data);
    out.commit();
}

void TDM::AppException(QObject *sender, const QString &message, const QString &detail)
{
    Q_UNUSED(sender);
    // While it runs it is not installed: an error inside goes to the default handling.
    if (m_inAppException) {
        ui::MessageBox(message, QString(), ui::Buttons::Ok, ui::Icon::Error);
        return;
    }
    m_inAppException = true;
    try {
        WriteLog(LogMessage(message, detail));
    } catch (...) {
    }
    try {
        ui::MessageBox(message, QString(), ui::Buttons::Ok, ui::Icon::Error);
    } catch (...) {
    }
    m_inAppException = false;
}

void TDM::AppException(QObject *sender, const std::exception &e)
{
    if (dynamic_cast<const EAbort *>(&e))
        return;
    if (const auto *ex = dynamic_cast<const Exception *>(&e))
        AppException(sender, ex->Message(), ex->Detail());
    else
        AppException(sender, kInternalErrorText, QString::fromUtf8(e.what()));
}

QVariant TDM::GetCurrentNS()
{
    IMainForm *form = MainFormIntf();
    if (!form)
        return NO_NS_ID;
    return form->GetSelectedNS();
}

int TDM::GetAttrKindCode(quint8 kind)
{
    switch (kind) {
    case 2: return 1000;
    case 3: return 300;
    case 4: return 250;
    case 5: return 100;
    case 6: return 200;
    case 7: return 600;
    case 10: return -666;
    default: break;
    }
    if (kind >= 11 && kind <= 20)
        return -100 - (kind - 10);
    if (kind >= 21 && kind <= 30)
        return 5000 + (kind - 20);
    return -1; // 0, 1, 8, 9 and above 30
}

quint32 TDM::GetSysKeyTick()
{
    if (SysKeyTick == 0) {
        // A monotonic millisecond clock, kept positive within 32 bits (it travels as a
        // signed integer key).
        quint32 tick = quint32(QDeadlineTimer::current().deadline() & 0x7FFFFFFF);
        SysKeyTick = tick == 0 ? 1 : tick;
    }
    return SysKeyTick;
}

QString TDM::BuffLinkText(int count)
{
    if (count <= 0)
        return QString();
    return QStringLiteral("<a href=\"#\">Буфер: ") + QString::number(count) + QStringLiteral(" файлов</a>");
}

void TDM::RefreshBuffCount()
{
    const int count = rsCA->AppServer().Call(QStringLiteral("VX_BuffCnt")).toInt();
    if (IMainForm *form = MainFormIntf())
        form->SetBufferLink(BuffLinkText(count));
    Q_EMIT BuffCountChanged(count);
}

// ---- file contents --------------------------------------------------------------------

namespace {

const QString kUploadFailedText =
    QStringLiteral("Ошибка при заливке файла. Запись в базе создана, но файл не сохранен.");

// The name an upload is stored under: what follows the last folder or drive separator.
QString uploadName(const QString &fileName)
{
    qsizetype cut = -1;
    for (const QChar sep : {u'/', u'\\', u':'})
        cut = qMax(cut, fileName.lastIndexOf(sep));
    return fileName.mid(cut + 1);
}

// An upload goes in pieces of this size: a small frame for the server to hold, and under
// the 4 MiB after which the server hands its free memory back to the system (paid per piece,
// that took the upload to less than half the store's pace).
constexpr qint64 kUploadPieceBytes = 3 * 1024 * 1024;

[[noreturn]] void throwTooLarge(const QString &shown, qint64 size, qint64 limit)
{
    throw Exception(QStringLiteral("Файл ") + shown + QStringLiteral(" слишком велик для загрузки на сервер: ")
                    + QString::number(size) + QStringLiteral(" байт, можно не больше ") + QString::number(limit)
                    + QStringLiteral(" байт."));
}

// The whole content, from position 0 of a stream that can seek; a stream that cannot gives
// what it still holds. Refused above `limit` before the bytes are read.
QByteArray readUploadContent(const QString &fileName, QIODevice *source, qint64 limit)
{
    const QString shown = QDir::toNativeSeparators(fileName);
    const QString unreadable = QStringLiteral("Не удалось прочитать файл ") + shown;
    QFile file;
    QIODevice *dev = source;
    if (!dev) {
        file.setFileName(fileName);
        if (!file.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("Не удалось открыть файл ") + shown, file.errorString());
        dev = &file;
    }
    if (!dev->isOpen() || !dev->isReadable())
        throw Exception(unreadable);

    if (!dev->isSequential()) {
        if (!dev->seek(0))
            throw Exception(unreadable, dev->errorString());
        const qint64 size = dev->size();
        if (size > limit)
            throwTooLarge(shown, size, limit);
        QByteArray content(size, Qt::Uninitialized);
        wire::adviseLargeBuffer(content.data(), size);
        qint64 got = 0;
        while (got < size) {
            const qint64 n = dev->read(content.data() + got, size - got);
            if (n <= 0)
                break;
            got += n;
        }
        if (got != size)
            throw Exception(unreadable, dev->errorString());
        return content;
    }

    QByteArray content;
    for (;;) {
        const QByteArray piece = dev->read(1024 * 1024);
        if (piece.isEmpty())
            break;
        if (content.size() + piece.size() > limit)
            throwTooLarge(shown, content.size() + piece.size(), limit);
        content += piece;
    }
    return content;
}

} // namespace

const QStringList &TDM::ImageExtensions()
{
    static const QStringList list{QStringLiteral(".bmp"), QStringLiteral(".gif"), QStringLiteral(".jpg"),
                                  QStringLiteral(".jpeg"), QStringLiteral(".tiff"), QStringLiteral(".psd")};
    return list;
}

QByteArray TDM::ReadUploadContent(const QString &FileName, QIODevice *Source, qint64 limit)
{
    return readUploadContent(FileName, Source, limit);
}

void TDM::UploadFile(int id_File, const QString &FileName, QIODevice *Source)
{
    ui::WaitCursor wait;
    const QString shown = QDir::toNativeSeparators(FileName);
    const QString unreadable = QStringLiteral("Не удалось прочитать файл ") + shown;
    const qint64 limit = wire::maxUploadBytes();
    QFile file;
    QIODevice *dev = Source;
    if (!dev) {
        file.setFileName(FileName);
        if (!file.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("Не удалось открыть файл ") + shown, file.errorString());
        dev = &file;
    }
    // A stream that cannot seek is read whole first (its size is known only then).
    QBuffer whole;
    if (dev->isOpen() && dev->isSequential()) {
        whole.setData(readUploadContent(FileName, dev, limit));
        whole.open(QIODevice::ReadOnly);
        dev = &whole;
    }
    if (!dev->isOpen() || !dev->isReadable())
        throw Exception(unreadable);
    if (!dev->seek(0))
        throw Exception(unreadable, dev->errorString());
    // Refused when too large before anything is sent: the server would refuse it anyway.
    const qint64 size = dev->size();
    if (size > limit)
        throwTooLarge(shown, size, limit);

    // The content goes in pieces read one at a time, so memory stays flat whatever the size;
    // the server keeps the pieces and stores the content whole with the last one.
    QVariant answer;
    try {
        QVariantList openArgs{id_File, uploadName(FileName)};
        rsCA->AppServer().Call(QStringLiteral("FileUpl_OpenFile"), openArgs);
        qint64 sent = 0;
        for (;;) {
            const qint64 len = qMin(kUploadPieceBytes, size - sent);
            QByteArray piece(len, Qt::Uninitialized);
            qint64 got = 0;
            while (got < len) {
                const qint64 n = dev->read(piece.data() + got, len - got);
                if (n <= 0)
                    break;
                got += n;
            }
            if (got != len)
                throw Exception(unreadable, dev->errorString());
            sent += len;
            const bool last = sent >= size;
            QVariantList dataArgs{std::move(piece)};
            answer = rsCA->AppServer().Call(last ? QStringLiteral("FileUpl_SetFileData")
                                                 : QStringLiteral("FileUpl_AddFileData"),
                                            dataArgs);
            if (last)
                break;
        }
    } catch (...) {
        // The transfer ends before the error goes on (the pieces kept so far are dropped); a
        // connection that broke has ended it on the server already, and reopening it here
        // would only delay the message.
        if (rsCA->Connected()) {
            try {
                rsCA->AppServer().Call(QStringLiteral("FileDLD_CloseFile"));
            } catch (...) {
            }
        }
        throw;
    }
    rsCA->AppServer().Call(QStringLiteral("FileDLD_CloseFile"));

    // The server answers the bytes it stored: anything else means the record has no whole
    // content, and the caller must not take it for saved.
    bool isNumber = false;
    const qint64 stored = answer.toLongLong(&isNumber);
    if (!isNumber || stored != size)
        throw Exception(kUploadFailedText);
}

void TDM::DownloadFile(int id_File, QString FileName, bool UseTmpDir, QString &Path)
{
    WriteLog(QStringLiteral("Файл ID = ") + QString::number(id_File));
    ui::WaitCursor wait;
    Path.clear();

    // A name from the server never leaves the temporary folder; a full path is the user's
    // own choice and is used as given.
    if (UseTmpDir)
        FileName = GetTmpDir() + ui::SafeFileName(FileName, id_File);
    const QString shown = QDir::toNativeSeparators(FileName);
    const QString failed = QStringLiteral("Ошибка при скачивании файла ") + shown;
    const QString unwritable = QStringLiteral("Не удалось записать файл ") + shown;

    if (!rsCA->Connected())
        rsCA->Open();

    QVariant sizeAnswer;
    try {
        QVariantList args{id_File};
        sizeAnswer = rsCA->AppServer().Call(QStringLiteral("FileDLD_OpenFile"), args);
    } catch (const EAbort &) {
        throw;
    } catch (const Exception &e) {
        wait.restore();
        ui::ShowMessage(e.Message());
        return;
    }
    auto closeQuietly = [this] {
        try {
            rsCA->AppServer().Call(QStringLiteral("FileDLD_CloseFile"));
        } catch (...) {
        }
    };
    bool isNumber = false;
    const qint64 size = sizeAnswer.toLongLong(&isNumber);
    if (isNumber && size == 0)
        throw Exception(failed + QStringLiteral("\r\nРазмер нулевой!"));
    if (!isNumber || size < 0) {
        closeQuietly();
        throw Exception(failed + QStringLiteral("\r\nСервер сообщил неверный размер файла"));
    }

    // The pieces go to a temporary file beside the target; the target is replaced in one
    // step only when the whole content arrived, so an old copy survives a failed download.
    QSaveFile out(FileName);
    if (!out.open(QIODevice::WriteOnly)) {
        closeQuietly();
        throw Exception(unwritable, out.errorString());
    }
    qint64 total = 0;
    // Each piece is written on a worker while the next one travels; one write at a time, and
    // its failure stops the download at the next piece. Declared after `out`: leaving this
    // scope waits for the write before the file goes.
    std::future<bool> writing;
    auto written = [&writing] { return !writing.valid() || writing.get(); };
    // The request for the next piece goes out before this piece is read, so the server reads
    // it from the database while this one travels and is written. The server answers in
    // order; the request after the last piece gets the closing 0.
    TSocketConnection &conn = rsCA->AppServer();
    std::deque<qint64> posted;
    auto post = [&] { posted.push_back(conn.Post(QStringLiteral("FileDLD_GetFileData"), {QVariant(), size})); };
    try {
        post();
        for (;;) {
            if (total < size && posted.size() < 2)
                post();
            QVariantList args{QVariant(), QVariant()};
            const qint64 id = posted.front();
            posted.pop_front();
            const QVariant answer = conn.Take(id, args);
            const qint64 n = answer.toLongLong(&isNumber);
            if (!isNumber || n < 0)
                throw Exception(failed + QStringLiteral("\r\nСервер прислал неверную длину части файла"));
            if (!written())
                throw Exception(unwritable, out.errorString());
            if (n == 0)
                break;
            const QVariant chunk = args.value(0);
            const QByteArray bytes = chunk.typeId() == QMetaType::QByteArray ? chunk.toByteArray() : QByteArray();
            if (n > bytes.size())
                throw Exception(failed + QStringLiteral("\r\nСервер прислал неверную длину части файла"));
            if (n > size - total)
                throw Exception(failed + QStringLiteral("\r\nСервер прислал больше данных, чем размер файла"));
            writing = std::async(std::launch::async, [&out, bytes, n] { return out.write(bytes.constData(), n) == n; });
            total += n;
        }
    } catch (...) {
        // An answer still owed is taken, so the connection stays in step for the next call.
        while (!posted.empty()) {
            QVariantList rest{QVariant(), QVariant()};
            const qint64 id = posted.front();
            posted.pop_front();
            try {
                conn.Take(id, rest);
            } catch (...) {
            }
        }
        throw;
    }
    // A 0 before the announced size leaves no request unanswered: none is posted past it.
    for (const qint64 id : posted) {
        QVariantList rest{QVariant(), QVariant()};
        conn.Take(id, rest);
    }
    rsCA->AppServer().Call(QStringLiteral("FileDLD_CloseFile"));

    if (total != size)
        throw Exception(failed);
    WriteLog(QStringLiteral("Файл размер/имя - ") + QString::number(total) + u' ' + FileName);
    if (!out.commit())
        throw Exception(unwritable, out.errorString());
    WriteLog(QStringLiteral("Файл сохранен - ") + FileName);
    Path = FileName;
}

void TDM::OpenFile(int id_File, const QString &FileName, bool OpenWith)
{
    QString path;
    DownloadFile(id_File, FileName, true, path);
    if (!path.isEmpty())
        OpenDownloadedFile(path, OpenWith);
}

void TDM::OpenDownloadedFile(const QString &path, bool OpenWith)
{
    // A copy to look at, not to change or run: a file from the archive is never executable.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther);

    if (OpenWith) {
        ui::ShowOpenWith(path, MainForm());
        return;
    }
    const QString suffix = QFileInfo(path).suffix();
    const QString ext = suffix.isEmpty() ? QString() : u'.' + suffix.toLower();
    const bool viewer = !ImgViewer.isEmpty() && QFileInfo(ImgViewer).isFile() && ImageExtensions().contains(ext);
    const bool opened = viewer ? ui::StartProcess(ImgViewer, {path}) : ui::ShellOpen(path);
    if (!opened) // the copy stays: the user learns where it is
        ui::MessageBox(ui::FileNotOpenedText(path, viewer ? QFileInfo(ImgViewer).fileName() : QString()), QString(),
                       ui::Buttons::Ok, ui::Icon::Error, ui::mrNone, MainForm());
}

void TDM::CopyFileToClipboard(const QString &Path)
{
    ui::SetClipboardFiles({Path});
}

void TDM::SetMainForm(QWidget *window, IMainForm *form)
{
    m_mainWindow = window;
    m_mainForm = window ? form : nullptr;
}

// ---- free routines --------------------------------------------------------------------

void SendMainFormMessage(const QString &text)
{
    try {
        if (DM && DM->MainForm())
            ui::SendMessage(DM->MainForm(), ui::WM_SETSTATUSTEXT, 0, 0, text);
    } catch (...) {
    }
}

static void SetToolBarHints(QToolBar *bar)
{
    const auto buttons = bar->findChildren<QToolButton *>();
    for (QToolButton *button : buttons) {
        if (!button->toolTip().isEmpty())
            continue;
        QString hint = button->text();
        const qsizetype amp = hint.indexOf(u'&');
        if (amp >= 0)
            hint.remove(amp, 1);
        button->setToolTip(hint);
    }
}

void SetFormToolBarHints(QWidget *form)
{
    if (!form)
        return;
    const auto bars = form->findChildren<QToolBar *>();
    for (QToolBar *bar : bars)
        SetToolBarHints(bar);
}

void SetRegValue(const QVariant &value, const QString &key, const QString &name)
{
    try {
        QVariant stored;
        switch (value.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            break; // Null deletes
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            stored = value.toInt();
            break;
        case QMetaType::Bool:
            stored = value.toBool() ? 1 : 0; // a registry Boolean is an integer
            break;
        case QMetaType::Float:
        case QMetaType::Double:
            stored = value.toDouble();
            break;
        case QMetaType::QDateTime:
            stored = dateTimeToDays(value.toDateTime());
            break;
        case QMetaType::QDate:
            stored = dateTimeToDays(value.toDate().startOfDay());
            break;
        default:
            if (value.metaType() == QMetaType::fromType<Decimal>()) {
                stored = value.value<Decimal>().toDouble();
            } else {
                // An empty text is stored as an empty text, not deleted.
                const QString text = value.toString();
                stored = text.isNull() ? QStringLiteral("") : text;
            }
            break;
        }
        ui::RegWrite(key, name, stored);
    } catch (...) {
    }
}

QVariant GetRegValue(const QString &key, const QString &name)
{
    try {
        const QVariant v = ui::RegRead(key, name);
        switch (v.typeId()) {
        case QMetaType::UnknownType: return QVariant();
        case QMetaType::QString: return v;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Bool: return v.toInt();
        default: {
            bool ok = false;
            const double d = v.toDouble(&ok);
            return ok ? QVariant(d) : QVariant();
        }
        }
    } catch (...) {
        return QVariant();
    }
}

QString LogMessage(const QString &message, const QString &detail)
{
    return detail.isEmpty() ? message : message + QStringLiteral(" (") + detail + u')';
}

void HandleException(QObject *sender, const QString &message, const QString &detail)
{
    try {
        if (DM && DM->ExceptionHandlerInstalled()) {
            DM->AppException(sender, message, detail);
            return;
        }
        // The default handling: the error box without a log line.
        ui::MessageBox(message, QString(), ui::Buttons::Ok, ui::Icon::Error);
    } catch (...) {
    }
}
