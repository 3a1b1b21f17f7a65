#pragma once
// The dictionary entry card: one entry of a flat dictionary (its name and the short text for
// file names; for counterparties also the affiliation, the roles, the e-mail addresses, the
// kinds of activity and the statistics). Opened modeless from the lists (ShowObjProp) and
// modal from a counterparty card's "+>" (ExecuteObjProp). The card checks its input on OK
// and saves the entry inside one server transaction.
//
// One class serves both ways of opening: a QDialog, because the modal card runs through
// ui::ExecModal (so tests answer it), and a modeless QDialog with the window type Qt::Window
// is a plain top-level window with its own taskbar entry (a parentless Qt::Dialog would be
// made transient for the application and lose it).

#include "ui/Dialogs.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

class QAction;
class QCheckBox;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QShowEvent;
class QTabWidget;
class QToolButton;
class TClientDataSet;
class TfCAInfo;
class TfDualList;
namespace ui {
class CardBinding;
}

class TObjProp : public QDialog
{
    Q_OBJECT
public:
    enum class Kind {
        Modeless, // freed when closed; saves while it closes after OK; tells NotifyWnd
        Modal,    // saves on OK inside its loop; its caller frees it
    };
    // A modeless card without owner is a top-level window of its own; with an owner (a modal
    // dialog that is running) it stays a window of its own that this dialog does not block.
    explicit TObjProp(Kind kind, QWidget *owner = nullptr);
    // Stores the placement of a card that was shown.
    ~TObjProp() override;

    // Reads the entry (id -1: a new entry of dictionary ExtID; ExtID is not used otherwise)
    // and lays the card out by the entry's own dictionary code. AsCopy: a new entry filled
    // from entry id. Errors reach the caller.
    void LoadObjProp(int id, int ExtID, bool AsCopy);

    // The checks, then the change question for an existing entry, then the pending edits
    // posted. False leaves the card as it is (a box told why).
    bool CheckAndConfirm();
    // The seven checks in order; the first that fails shows its box and focuses its edit.
    bool ValidateInput();
    void PostPending();
    // One server transaction: VX_Obj_UnEdit, for counterparties VX_ObjSetWT. A failure is
    // rolled back and shown by the application's handler; the card keeps its input and its
    // id (-1 for an entry that does not exist yet). True when saved.
    bool SaveObjProp();
    // A modeless card closing after OK: saves and posts WM_RECORDSAVED (WParam = the id) to
    // the window to notify. False when nothing was saved (the card stays open).
    bool SaveOnClose();

    // ---- handlers of the design ----
    void btnOkClick();
    void btnCancelClick();
    void Button2Click();    // the affiliation through the picker
    void IncBtnClick();     // ">" and a double click on an offered kind
    void IncAllBtnClick();  // ">>"
    void ExclBtnClick();    // "<" and a double click on a chosen kind
    void ExclAllBtnClick(); // "<<"
    void SrcListClick();
    void DstListClick();
    void UpdateMoveButtons();
    void sButton2Click(); // "+>": a new kind of activity in a modal card, then chosen
    void btnNameClick();  // the name suggestions (pmInsName at the mouse)
    void sButton1Click(); // the file-text suggestions (pmInsFile at the mouse)
    // A suggestion item's click: its text is the action's data, never read from the caption.
    void InsNameClick(QAction *item);
    void InsFileClick(QAction *item);
    void aNoteExecute();

    // The file-text suggestion for a name: "ООО", "ЗАО" and double quotes removed (any
    // case), the first 10 characters, trimmed.
    static QString FileTextSuggestion(const QString &objName);
    // The addresses of an e-mail text: split at ",", ";" and blanks, empty pieces skipped.
    static QStringList EmailAddresses(const QString &text);
    // "Вставить "<text>"" as a menu shows it: "&" is a character, not a shortcut mark.
    static QString SuggestionCaption(const QString &text);

    // ---- state ----
    int IdObj() const { return FIdObj; } // -1: not saved yet (a new entry or a copy)
    Kind CardKind() const { return m_kind; }
    QObject *NotifyWnd() const { return FNotifyWnd; }
    void SetNotifyWnd(QObject *target) { FNotifyWnd = target; }
    // mrOk after OK passed its checks (and after a failed save, so the close box saves
    // again), mrCancel after "Отмена", mrNone otherwise.
    ui::ModalResult CloseResult() const { return m_closeResult; }
    bool Saved() const { return m_saved; }
    // The business a new entry is made in, when not the current one (the "+>" of a
    // counterparty card makes its kind of activity in the counterparty's business).
    void SetNewEntryNS(const QVariant &ns) { m_newEntryNS = ns; }
    int DictCode() const;         // the entry's own ExtID field
    QString PlacementKey() const; // regkey::ObjProp(DictCode())
    // The modal dialog that owned a modeless card ended: the card stays open, on its own.
    void detachFromModalOwner();

    // ---- components ----
    QWidget *Panel2 = nullptr;
    QToolButton *sSpeedButton1 = nullptr; // aNote
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;
    QTabWidget *sPageControl1 = nullptr;
    QWidget *tsMain = nullptr; // "Основные данные"
    QWidget *tsInfo = nullptr; // "Связи", counterparties only
    QWidget *pnCA1 = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *DBEdit3 = nullptr; // Pname, read-only
    QPushButton *Button2 = nullptr;
    QWidget *pnUn = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *DBEdit1 = nullptr; // ObjName
    QPushButton *btnName = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *DBEdit2 = nullptr; // FileName, 10 characters typed at most
    QPushButton *sButton1 = nullptr;
    QWidget *pnCA2 = nullptr;
    QWidget *Panel3 = nullptr;
    QCheckBox *DBCheckBox1 = nullptr; // isBayer, "Продавец"
    QCheckBox *DBCheckBox2 = nullptr; // isSeller, "Покупатель"
    QLabel *sLabel1 = nullptr;
    QLineEdit *sDBEdit1 = nullptr; // EmailList
    TfDualList *fDualList = nullptr; // the kinds of activity; the members below are its parts
    QWidget *SrcPanel = nullptr;
    QLabel *SrcLabel = nullptr;
    QListWidget *SrcList = nullptr; // offered kinds of activity, id in Qt::UserRole
    QWidget *BtnPanel = nullptr;
    QPushButton *IncBtn = nullptr;
    QPushButton *IncAllBtn = nullptr;
    QPushButton *ExclBtn = nullptr;
    QPushButton *ExclAllBtn = nullptr;
    QPushButton *sButton2 = nullptr;
    QWidget *DestPanel = nullptr;
    QLabel *DstLabel = nullptr;
    QListWidget *DstList = nullptr; // chosen kinds of activity, id in Qt::UserRole
    TfCAInfo *fCAInfo1 = nullptr;
    TClientDataSet *cdsObjProp = nullptr;
    TClientDataSet *cdsWT = nullptr;
    QMenu *pmInsName = nullptr;
    QMenu *pmInsFile = nullptr;
    QAction *aNote = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

public slots:
    // Esc: "Отмена" of a modeless card; a modal card ends its loop with Cancel.
    void reject() override;

private:
    void createComponents();
    void writeField(const QString &fieldName, const QVariant &value);
    void setFileEditText(const QString &text);
    QVariant fieldValue(const QString &fieldName) const; // Null on a closed or empty dataset
    // The business the entry belongs to: its own for an existing entry, the current one for
    // an entry not saved yet.
    QVariant entryNS() const;
    void readWorkTypes();
    bool isCounterparty() const; // the affiliation panel is part of the card
    void showError(QWidget *owner, QWidget *focus, const QString &text, const QString &caption);
    void fillSuggestions(QMenu *menu, const QStringList &texts, void (TObjProp::*handler)(QAction *));
    void saveEntry();

    Kind m_kind;
    int FIdObj = -1;
    QVariant m_newEntryNS; // none: a new entry goes to the current business
    QPointer<QObject> FNotifyWnd;
    ui::ModalResult m_closeResult = ui::mrNone;
    bool m_saved = false;
    bool m_checkedForClose = false; // OK has just run the checks for this close
    bool m_shown = false;
    QString m_placementKey;
    ui::CardBinding *m_binding = nullptr; // the edits and boxes to cdsObjProp
};

// Opens a modeless card and returns at once (the card, or nullptr when it could not be read
// or shown: the reason goes to "Error.log", no box, the card is freed). id -1: a new entry of
// dictionary ExtID; AsCopy: a new entry filled from entry id. A save posts WM_RECORDSAVED to
// NotifyWnd (none when it is null). Opened while a modal dialog runs, the card belongs to
// that dialog's window, so it takes input while the dialog waits, and becomes a window of
// its own again when the dialog ends.
TObjProp *ShowObjProp(int id, int ExtID, QObject *NotifyWnd, bool AsCopy);
// A modal card above the active window. True only after a save succeeded: id then holds the
// saved entry. A card that cannot be read raises its error here. A new entry is made in
// business ns, or in the current one when ns is none.
bool ExecuteObjProp(int &id, int ExtID, const QVariant &ns = QVariant());
