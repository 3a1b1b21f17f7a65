#pragma once
// The list of one flat dictionary (currencies, counterparties, affiliations, document types,
// kinds of activity, document states, the extra dictionaries) for the current business: a
// text filter, the commands of the entries, and for counterparties a details panel with
// their statistics and their files. The dictionaries workspace creates one per tab with
// CreateFor; the picker builds one into its own window and drives it through OpenDict.

#include "core/foMyFunc.h"

#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTimer;
class QToolBar;
class TClientDataSet;
class TDBGridEh;
class TDataSet;
class TfCAInfo;
class TfFiles;

class TfUnDict : public QWidget
{
    Q_OBJECT
public:
    // The frame as another window's design builds it: nothing is read, no stored layout is
    // loaded (OpenDict reads). Needs its parent: its keys come from the window holding it.
    explicit TfUnDict(QWidget *parent);
    // The frame for dictionary ExtID: the list is read at once, then the stored grid layout
    // and splitter position are applied. Errors of the read reach the caller (the frame is
    // freed on the way out).
    static TfUnDict *CreateFor(QWidget *AOwner, int ExtID);
    // Stores the grid layout and the splitter position.
    ~TfUnDict() override;

    // (Re)opens the list keeping Id; ExtID -1 keeps the dictionary code. The ids of FExclList
    // other than Id are taken out of the local list; with a non-empty FExclList the list
    // then stands on Id (with an empty one it stays where the read left it).
    void OpenDict(const QVariant &Id, int ExtID);
    int GetCurrentId() const;      // -1 on an empty list
    QString GetCurrentName() const; // "" on an empty list
    // Moves to the entry; nothing happens when it is not in the list.
    void LocateObj(int Id);
    // Re-reads when the current business is not the one the list was read for.
    void RefreshIfNSChanged();
    // Fills the open page of the details panel for the current row.
    void ShowDetails();
    // The timer's step, public so that tests fire it instead of waiting on the clock.
    void Timer1Timer();

    int ExtID() const { return FExtID; }
    const QVariant &NSId() const { return FNSId; }
    // The owner's number for the frame (the workspace keeps the dictionary kind there); the
    // frame never changes it.
    int Tag() const { return m_tag; }
    void SetTag(int tag) { m_tag = tag; }

    ExclList FExclList; // set by callers before OpenDict

    // The keys the frame stores its settings under (taken from the holding window).
    QString GridLayoutKey() const;
    QString SplitterKey() const;

    // ---- components ----
    QToolBar *ToolBar1 = nullptr;
    QWidget *sPanel2 = nullptr;
    QLabel *sLabel1 = nullptr;
    QLineEdit *FilterEdit = nullptr;
    QPushButton *btnName = nullptr;
    QSplitter *sSplitter1 = nullptr; // the grid above, sPanel1 below
    TDBGridEh *DBGridEh1 = nullptr;
    QWidget *sPanel1 = nullptr;       // the details panel, counterparties only
    QTabWidget *sPageControl1 = nullptr;
    QWidget *tsInfo = nullptr;
    QWidget *tsFiles = nullptr;
    TfCAInfo *fCAInfo1 = nullptr;
    TfFiles *fFiles1 = nullptr;
    QMenu *pmUnDic = nullptr;
    TClientDataSet *cdsObjGetList = nullptr;
    QTimer *Timer1 = nullptr;

    // The entry card's commands open a modeless card of a new, the current or a copy of
    // the current entry.
    QAction *aNewObj = nullptr;
    QAction *aEditObj = nullptr;
    QAction *aCopy = nullptr;
    QAction *aDelObj = nullptr;
    QAction *aRefresh = nullptr;

    // The grid's double click in the rows area (a double click on the titles never gets
    // here): executes aEditObj. A host that sets OnGridDblClick gets the double click instead.
    void DBGridEh1DblClick();
    std::function<void()> OnGridDblClick;
    // The row handling the data source runs on every change; the picker runs it first.
    void dsObjGetListDataChange();

signals:
    // After dsObjGetListDataChange ran (the picker's OK follows it).
    void DataChanged();

protected:
    bool event(QEvent *e) override;

private:
    void createComponents();
    void createColumns();
    void createActions();
    void applyDictionaryColumns();
    void aNewObjExecute();
    void aEditObjExecute();
    void aCopyExecute();
    void aDelObjExecute();
    void aRefreshExecute();
    void WMRecordSaved(int id);
    void btnNameClick();
    void sPageControl1Change();

    QVariant FCurrentId;
    QVariant FNSId;
    int FExtID = 0;
    int m_tag = 0;
    QString m_formClass;  // class of the holding window, for the keys
};
