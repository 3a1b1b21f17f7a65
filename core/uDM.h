#pragma once
// The data module: the one shared store of the client for the whole run. It holds the
// server connection, the logged-in user, the shared datasets and the image list. It is
// created before any window; its start-up (settings, login) runs from the program entry
// through DataModuleCreate(), never from the constructor.

#include "base/Exception.h"

#include <QDateTime>
#include <QIcon>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

class QAction;
class QIODevice;
class QMenu;
class TClientDataSet;
class TDataSet;
class TField;
class TRxMemoryData;
class TSocketConnection;

// Answer of GetCurrentNS when no business can be named (no main window, nothing selected).
inline constexpr int NO_NS_ID = -666;
// The per-user registry root of the system (ui::RegRead/RegWrite key path).
inline const QString REG_ROOT_KEY = QStringLiteral("\\SOFTWARE\\Norvent\\Vorlix2");
// The service version this client speaks.
inline constexpr int PROGRAM_VERSION = 81;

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

// An attachment of the mail last read: its long file name and the opened attachment
// object (owned here until the list is rebuilt or the data module goes).
struct TAttachEntry
{
    QString Name;
    std::shared_ptr<void> Attachment;
};
using TAttachList = QList<TAttachEntry>;
namespace mapi {
class IMapiProp;
class IMessage;
class IAttachment;
}
class QIODevice;

class TDM : public QObject
{
    Q_OBJECT
public:
    explicit TDM(QObject *parent = nullptr);
    ~TDM() override; // runs DataModuleDestroy when it has not run yet

    // Start-up: ini file, registry, first-run settings, login. Exceptions are handed to
    // AppException; LoginFailed then stays true.
    void DataModuleCreate();
    // Frees the attachments and saves the settings (ini file and registry). Runs once.
    void DataModuleDestroy();

    // The login loop; true when a user logged in. Called by DataModuleCreate.
    bool Login();
    // When the server refuses a call because the session ended: the login dialog again,
    // with the user's login filled in and fixed; true when he logged in again (the
    // connection then repeats the call). Cancel, or three refused passwords, leave the call
    // failed; nothing else of the program changes either way.
    bool Relogin();

    // ---- components -------------------------------------------------------------------
    TSocketConnection *rsCA = nullptr;     // the application-server connection
    TClientDataSet *cdsNS = nullptr;       // dsNS: the user's businesses
    TClientDataSet *cdsDDD = nullptr;      // dsDDD: column naming rules of the business
    TRxMemoryData *mdOperBuff = nullptr;   // the attribute buffer
    TRxMemoryData *mdClipBrd = nullptr;    // the recent-object list
    TClientDataSet *cdsFileList = nullptr; // dsFileList: the file presence check
    TClientDataSet *cdsFindCAByEmail = nullptr;
    // The shared image list, 44 images at fixed indices; filled by the shell's image list
    // (core/uImageList) before the main window is built.
    QList<QIcon> ilImage;
    static constexpr int ImageCount = 44;

    // ---- state ------------------------------------------------------------------------
    QVariant IdUser;          // as the server returned it
    QString LoginName;        // registry UserID at start, then what the login dialog gave
    QString LoginPassword;    // only while the login needs it; cleared after DoLogin
    QString UserFIO;          // empty until a login succeeded
    bool LoginFailed = true;
    bool IsAdmin = false;
    QString SearchEmail;
    quint32 SysKeyTick = 0;
    QString ServerHost;
    QString ServerPort = QStringLiteral("211");
    bool ServerTls = false;   // ini [AppServer] TLS=1: the connection is TLS, the server verified
    QString ServerTlsCaFile;  // ini [AppServer] TLSCAFile: the CA to verify with; empty: the system's
    int FirstAnswerTimeout = 15; // ini [AppServer] FirstAnswerTimeout: seconds for the server's greeting
    QString OperBuffHint;
    QString TmpFolder;
    QString ImgViewer;
    bool SkinActive = false;
    QString SkinDirectory;    // kept and written; no skin engine here
    QString SkinName;         // the active style's name, written on save
    TAttachList AttachList;
    // ---- mail (core/uDMMail.cpp) ------------------------------------------------------
    // PR_MESSAGE_DELIVERY_TIME as local date-time; invalid (Null) when the mail has none.
    static QDateTime GetMsgDeliveryTime(mapi::IMessage &Msg);
    // The text of PropTag (any string type, every character kept); empty when missing or
    // of another type.
    static QString GetMsgStringProp(const mapi::IMapiProp &Obj, quint32 PropTag);
    // "address (name)" per recipient, joined by "; "; empty without recipients.
    static QString GetMsgRecipients(mapi::IMessage &Msg);
    // Rebuilds AttachList: the by-value attachments, in table order.
    void GetMailAttachments(mapi::IMessage &Msg);
    void AddMailAttachment(const std::shared_ptr<mapi::IAttachment> &Attach);
    // A read stream on a copy in the temporary folder: the first entry named Name (case
    // ignored), or the entry at Index of AttachList. None when not listed or not by value;
    // none after "Ошибка, невозможно прочитать вложение..." when the copy fails.
    std::unique_ptr<QIODevice> SaveMailAttachment(const QString &Name);
    std::unique_ptr<QIODevice> SaveMailAttachment(int Index);
    // Copies the content to GetTmpDir() + the safe form of Name; raises on failure. KeepFile
    // False: the copy leaves the folder at once, the stream still reads it. savedPath: where
    // the copy was written.
    std::unique_ptr<QIODevice> SaveAttachToTmpFile(const std::shared_ptr<mapi::IAttachment> &Attach,
                                                   const QString &Name, bool KeepFile,
                                                   QString *savedPath = nullptr);
    // OnGetText of cdsFindCAByEmail's EmailFrom: SearchEmailMarkup(the value, SearchEmail).
    void cdsFindCAByEmailEmailFromGetText(TField *Sender, QString &Text, bool DisplayText);
    // The display text of a stored address value for the searched address, as rich text of
    // which only <b> is markup: value and address are HTML-escaped first. When the address
    // occurs in the value (letter case counting), every occurrence in any letter case becomes
    // "<b>" + the address + "</b>"; else a value that is part of the address is bold whole;
    // an empty value or address never matches.
    static QString SearchEmailMarkup(const QString &value, const QString &searchEmail);

    // ---- attribute buffer and recent-object list (core/uDMBuffer.cpp) --------------------
    // mdOperBuff is closed (empty) or holds one file record; only then may a card paste.
    // Every copy closes it and rebuilds its fields from the source; a failed copy leaves it
    // closed. The file list's current row; nothing for a closed or empty list.
    void CopyFileListToOperBuff(TDataSet *fileList);
    // A card's record (cdsFileProp), posted first when it is being edited; a refused post
    // leaves the buffer as it was.
    void CopyFilePropToOperBuff(TDataSet *fileProp);
    // Into a card's record: every field the buffer also has (Null included) but id_File and
    // OrigName, posted; then CalcName emptied and posted. False, and nothing changed, while
    // the buffer is closed.
    bool PasteOperBuff(TDataSet *fileProp);
    // mdOperBuff's after-post event: OperBuffHint := OperBuffHintText(dataSet).
    void mdOperBuffAfterPost(TDataSet *dataSet);
    // "<u>Данные в буфере</u>", then "<br>" CR LF "label: value" per non-Null field of ten,
    // most values bold; values HTML-escaped.
    static QString OperBuffHintText(const TDataSet *buff);

    // A value menu's click: the item clicked; its Tag is data().toInt(). Exceptions are
    // handled by the application's handler.
    using TClipBrdClick = std::function<void(QAction *)>;
    // The newest entry goes first; at most three per (ObjType, ItemType); a known entry keeps
    // its place. ItemType 1: chosen in a picker; 0: put aside with "Добавить в буфер".
    void AddToClipBrd(quint8 ObjType, int id_obj, const QString &ObjName, int ItemType);
    // Keeps the menu's first two items, then the entries of ObjType picked (ItemType 1), a
    // separator (Tag -1) always, the entries put aside (ItemType 0). Entry items show the
    // name as written (a "&" or a name "-" stays text); ClipBrdItemName gives it back.
    void FillClipBrdMenu(quint8 ObjType, QMenu *Menu, const TClipBrdClick &OnClick);
    // Appends an item owned by the menu; the caption "-" makes a separator. Tag in data().
    static QAction *AddClipBrdMenuItem(QMenu *Menu, const QString &Caption, int Tag, const TClipBrdClick &OnClick);
    // The entry's name of a recent-object item (else the item's text).
    static QString ClipBrdItemName(const QAction *item);
    static constexpr const char *ClipBrdNameProperty = "ObjName";

    // ---- services ---------------------------------------------------------------------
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
    // VX_BuffCnt, then the main window's link and BuffCountChanged. Errors reach the caller.
    void RefreshBuffCount();
    static QString BuffLinkText(int count); // the link text for a count ("" for 0)

    // ---- file contents ------------------------------------------------------------------
    // Sends the whole content of Source (from position 0; it stays open for the caller) or
    // of the local file FileName for the existing record id_File, under the name after the
    // last "/", "\" or ":" of FileName. A source that cannot be read, or holds more than
    // wire::maxUploadBytes(), is refused before anything is sent. Every failure reaches the
    // caller, one of the server calls after FileDLD_CloseFile was tried; a content the
    // server did not store whole raises "Ошибка при заливке файла...".
    void UploadFile(int id_File, const QString &FileName, QIODevice *Source = nullptr);
    // The content UploadFile sends: the whole of Source (from position 0) or of the local file
    // FileName. Raises a Russian text when it cannot be read or holds more than limit bytes,
    // so a caller can refuse a content before it writes anything.
    static QByteArray ReadUploadContent(const QString &FileName, QIODevice *Source, qint64 limit);
    // Fetches the content of id_File into FileName (UseTmpDir: GetTmpDir() joined with the
    // safe form of the bare name FileName) and gives the path written in Path. The pieces
    // go into a temporary file beside the target, which replaces the target only when
    // exactly the announced size arrived, so a failed download leaves an old copy as it
    // was. A refused FileDLD_OpenFile shows its text in a plain box and leaves Path empty;
    // the other failures reach the caller.
    void DownloadFile(int id_File, QString FileName, bool UseTmpDir, QString &Path);
    // Downloads into the temporary folder, makes the copy read-only (0444) and opens it:
    // OpenWith shows the desktop's choice of program; else an image goes to ImgViewer when
    // that names a file, anything else to the desktop's own program.
    void OpenFile(int id_File, const QString &FileName, bool OpenWith);
    // OpenFile's steps after its download: the local copy Path made read-only and opened.
    void OpenDownloadedFile(const QString &Path, bool OpenWith);
    // The clipboard holds the one local file Path, as file managers exchange files.
    void CopyFileToClipboard(const QString &Path);
    // The extensions that ImgViewer opens, lower case with the dot.
    static const QStringList &ImageExtensions();

    // The main window registers itself here; both null when it goes.
    void SetMainForm(QWidget *window, IMainForm *form);
    QWidget *MainForm() const { return m_mainWindow.data(); }
    IMainForm *MainFormIntf() const { return m_mainWindow ? m_mainForm : nullptr; }

signals:
    // After RefreshBuffCount read a count (the archive search window's "Буфер" node).
    void BuffCountChanged(int count);

private:
    void readSettings();
    // One login with the dialog's values: connected, version checked, DoLogin under
    // `name`; the progress window with its cancel (EAbort) while it lasts. False when the
    // name or password was refused.
    bool loginAttempt(const QString &name, QString &password, QWidget *owner, bool again);
    void applyConnectionSettings();
    // The connection's wait hook: a reopen that takes a while shows the progress window, and
    // its cancel ends the wait.
    void connectionWait(int phase);
    QElapsedTimer m_connectClock;
    bool m_ownConnectProgress = false;
    void CopyToOperBuff(TDataSet *source, bool onlyCurrent);
    bool m_created = false;
    bool m_destroyed = false;
    bool m_inAppException = false;
    bool m_handlerInstalled = false;
    QPointer<QWidget> m_mainWindow;
    IMainForm *m_mainForm = nullptr;
};

// The data module; the constructor sets it when it is still null, the destructor clears it.
extern TDM *DM;
// Global values kept beside the data module.
extern bool ShowSplash;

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
        TDM::WriteLog(LogMessage(what.isEmpty() ? e.Message() : what + QStringLiteral(": ") + e.Message(), e.Detail()));
    } catch (const std::exception &e) {
        TDM::WriteLog(LogMessage(alone, QString::fromUtf8(e.what())));
    } catch (...) {
        TDM::WriteLog(alone);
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
