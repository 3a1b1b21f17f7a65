#pragma once
// The file card: one file record of the archive with its attributes and its content. Opened
// for an existing record, as a copy of one, or empty for a new record; any number at once,
// each a top-level window of its own (own taskbar entry, not owned by the window that opened
// it), freed when closed. It saves only while it closes after OK: the record and a new
// content in one server transaction, then WM_RECORDSAVED to the window that opened it.
//
// uFileProp.cpp: the window: construction from the form's table (FilePropLayout.cpp), loading,
// the rows' heights, events, and the wiring of the record's binding (ui::CardBinding) and of
// the checks and the save (FilePropChecks.cpp).
// uFilePropCommands.cpp: the pickers, value menus, keyboard clearing, "Загрузить", the drop,
// the "Файл" menu, "<<--", "Блокнот" and the attribute buffer buttons.

#include "core/foMyFunc.h"
#include "ui/Dialogs.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <memory>

class QAction;
class QCloseEvent;
class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QGroupBox;
class QIODevice;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;
class QTabWidget;
class QToolButton;
class TClientDataSet;
class TNullableDateEdit;

namespace mapi {
struct DropPayload;
}
namespace ui {
class CardBinding;
}

class TFileProp : public QDialog
{
    Q_OBJECT
public:
    // A parentless top-level window (Qt::Window): its own taskbar entry.
    TFileProp();
    // Stores the placement of a card that was shown (one placement for all cards).
    ~TFileProp() override;

    // Reads currencies, the naming rules (DM->cdsDDD) and the record. AsCopy: the record
    // id_File as a new one (id -1, no content). Errors reach the caller.
    void LoadFileProp(int id_File, bool AsCopy);

    // ---- layout ----
    // Rows of the kinds of activity (29 or 1 px), pnCA's height, the card's height (+ 234).
    void UpdateLayout();
    void UpdateWorkTypeRows();
    static constexpr int kWorkTypeRowOpen = 29;
    static constexpr int kWorkTypeRowClosed = 1;
    static constexpr int kHeightAbovePnCA = 234; // everything of the card but pnCA

    // ---- checks and saving ----
    void btnOkClick();
    void btnCancelClick();
    // True when everything was committed; raises ("Ошибка при заливке файла. " + reason)
    // after a rollback; the card keeps its input and a new record's id is -1 again.
    bool SaveFileProp();
    // After OK: SaveFileProp, then WM_RECORDSAVED(FFileId) to FNotifyWnd. False when nothing
    // was saved (the card stays open; the error went to the application's handler).
    bool SaveOnClose();
    // The seller/buyer check; false after its box (focus on the buyer's edit).
    bool CheckCounterparties();
    // The 59 arguments of VX_File_UnEdit_v2 for the record as it stands (position 1 is
    // FFileId; index 0 of the list is argument 1).
    QVariantList SaveArguments() const;
    // Argument 3: EmailFrom cut before its first " (" and trimmed; the whole text without one.
    static QString SenderAddress(const QString &emailFrom);
    // Argument 27: the text after the last "/", "\" or ":".
    static QString FileNamePart(const QString &origName);
    // True when OrigName differs from FLoadedOrigName (a new content goes with the save).
    bool HasNewContent() const;

    // ---- pickers, menus, keyboard (uFilePropCommands.cpp) ----
    // The values of the card: 0 seller, 1 buyer, 2 document type, 3 state, 4..8 the kinds
    // of activity 1..5.
    enum Value { vSeller, vBayer, vDocType, vState, vWorkType1, vWorkType2, vWorkType3, vWorkType4, vWorkType5, vCount };
    static QString IdField(Value v);   // id_Seller, id_Bayer, id_DocType, id_State, id_WorkType, id_WorkType2..5
    static QString NameField(Value v); // SellerName, BayerName, DocTypeName, StateName, WorkTypeName1..5
    static quint8 ValueKind(Value v);  // 3, 3, 5, 7, 6
    void SelectValue(Value v);         // the "..." picker of a value (SelectWorkType for the kinds)
    // The ids excluded from a value's picker (the five kinds of activity, 0 for empty ones,
    // for the kinds; empty otherwise).
    ExclList PickerExclusions(Value v) const;
    void ShowValueMenu(Value v);       // the "<" button: prepare the menu, pop it up at the cursor
    // Steps 1-3 of the "<" menu without popping it up (tests call this, then the items).
    QMenu *PrepareValueMenu(Value v);
    void TakeRecentValue(QAction *item); // a recent item of the prepared menu's value
    void AddValueToClipBrd();            // "Добавить в буфер" of the prepared menu's value
    void ClearValue(Value v);            // Backspace/Delete in a value's edit
    void SetValue(Value v, const QVariant &id, const QVariant &name); // edit, set, post

    // ---- content and file commands (uFilePropCommands.cpp) ----
    // The open dialog's "label|mask|..." filter of "Загрузить" (eight entries).
    static QString UploadFilter();
    // The save dialog's filter for a name and the index to select (1 or 2).
    static QString SaveFilter(const QString &fileName, int &filterIndex);
    void btnUploadClick();     // "Загрузить"
    // Applies what a drop carried (mail first, then files, then named streams).
    void ApplyDrop(const mapi::DropPayload &payload);
    void dctFiles2Drop(QDropEvent *event); // reads the payload inside the event, then ApplyDrop
    // A drag of a local file or a mail (not text only): on the editable fields it is the card's.
    static bool CarriesContent(const QMimeData *data);
    QString StoredFileName() const; // CalcName, or OrigName when CalcName is empty
    void PrepareFileMenu();         // "Открыть файл " / "Сохранить файл " + StoredFileName()
    void miOpenClick();             // "Открыть"
    void miSaveClick();             // "Сохранить"
    void btnSummClick();            // "<<--"
    void btnNoteClick();            // "Блокнот"
    void btnCopyToBuffClick();      // "Данные в буфер"
    void btnPasteFromBuffClick();   // "Вставить из буфера"

    // ---- state ----
    int FileId() const { return FFileId; }
    QObject *NotifyWnd() const { return FNotifyWnd; }
    void SetNotifyWnd(QObject *target) { FNotifyWnd = target; }
    ui::ModalResult CardResult() const { return m_result; }
    QIODevice *DropStream() const { return FDropStream.get(); }
    QString LoadedOrigName() const { return FLoadedOrigName; }
    QVariant fieldValue(const QString &fieldName) const; // Null on a closed or empty record
    QString PlacementKey() const;                         // REG_ROOT_KEY + "\3" + "TFileProp"

    // ---- components ----
    QWidget *Panel1 = nullptr;           // bottom, 41 px
    QPushButton *btnNote = nullptr;      // "Блокнот"
    QPushButton *btnCopyToBuff = nullptr;    // "Данные в буфер"
    QPushButton *btnPasteFromBuff = nullptr; // "Вставить из буфера" (tooltip: the buffer's hint)
    QPushButton *btnOk = nullptr;        // "OK", default
    QPushButton *btnCancel = nullptr;    // "Отмена"
    QTabWidget *PageControl1 = nullptr;
    QWidget *tsInfo = nullptr;           // "Информация"
    QWidget *tsNote = nullptr;           // "Блокнот"
    QPlainTextEdit *NoteText = nullptr;  // the page's free text
    QGroupBox *gbMail = nullptr;         // "Письмо" (63 px), read-only fields
    QLineEdit *edEmailFrom = nullptr;
    QLineEdit *edEmailTo = nullptr;
    QLineEdit *edSubj = nullptr;
    QLineEdit *edEmailDate = nullptr;
    QWidget *pnCA = nullptr;
    QWidget *pnNames = nullptr;          // 84 px: CalcName, seller, buyer
    QLineEdit *edCalcName = nullptr;
    QWidget *ppW[5] = {};                // the kinds of activity rows ppW1..ppW5
    QWidget *pnState = nullptr;          // 31 px
    QWidget *pnDoc = nullptr;            // 74 px: document type, number, date, sum, currency, comment, file
    // Per value (index Value): the read-only edit, its "..." and its "<".
    QLineEdit *edValue[vCount] = {};
    QToolButton *btnSelect[vCount] = {};
    QToolButton *btnMenu[vCount] = {};
    QLineEdit *edDocNum = nullptr;
    TNullableDateEdit *edDocDate = nullptr;
    QLineEdit *edDocSumm = nullptr;
    QToolButton *btnSumm = nullptr;      // "<<--"
    QComboBox *cbCrn = nullptr;          // id_Crn; item data the id
    QLineEdit *edComment = nullptr;
    QLineEdit *edOrigName = nullptr;     // read-only
    QPushButton *btnUpload = nullptr;    // "Загрузить"
    QPushButton *btnFile = nullptr;      // "Файл", menu pmFile
    QMenu *pmFile = nullptr;
    QAction *miOpen = nullptr;
    QAction *miSave = nullptr;
    QMenu *pmSellerName = nullptr;       // Tag 3
    QMenu *pmBayerName = nullptr;        // Tag 3
    QMenu *pmStateName = nullptr;        // Tag 7
    QMenu *pmWorkTypeName = nullptr;     // Tag 6, shared by the five rows
    QMenu *pmDocTypeName = nullptr;      // Tag 5
    TClientDataSet *cdsFileProp = nullptr;
    TClientDataSet *cdsCur = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override; // keys of the value edits, drops
    void changeEvent(QEvent *event) override; // activation: the paste button follows the buffer

public slots:
    void reject() override; // Esc: as "Отмена"

private:
    friend class TFilePropTest;
    void createComponents();
    void writeField(const QString &fieldName, const QVariant &value); // edit, set, post
    void dataToControls();
    QMenu *valueMenu(Value v) const;
    // Typing edits the record without posting it (m_binding); a typed sum or date that does
    // not read stays in its edit and refuses the post (BeforePost).
    void editField(const QString &fieldName, const QVariant &value);
    void postPending();
    bool isDocEdit(const QObject *watched) const; // "Номер", "Дата", "Сумма", "Описание"
    void checkTypedValues() const;
    void fillCurrencies();
    void updatePasteButton(); // enabled while the attribute buffer is open, its hint as tooltip
    bool m_checkedForClose = false; // OK has just run the check for this close
    ui::CardBinding *m_binding = nullptr; // the record's fields and the edits

    int FFileId = -1;
    QPointer<QObject> FNotifyWnd;
    std::unique_ptr<QIODevice> FDropStream;
    QString FLoadedOrigName;
    ui::ModalResult m_result = ui::mrNone;
    Value m_menuValue = vSeller; // the value whose "<" opened the shared menu
    bool m_shown = false;
};

// Opens a card and returns at once: the card, or nullptr when it could not be read (the error
// reached the application's handler; the card was freed). id_File -1: a new record; AsCopy: a
// new record with the attributes of id_File. A save posts WM_RECORDSAVED to NotifyWnd.
TFileProp *ShowFileProp(int id_File, QObject *NotifyWnd, bool AsCopy);
