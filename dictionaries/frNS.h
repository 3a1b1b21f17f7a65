#pragma once
// The businesses of the archive (administrators only): a list with a name filter and the
// commands add, edit (name and file-name template), delete (popup menu only) and refresh.
// The only tab of the businesses window; the workspace creates it and calls LoadData when
// the tab is first shown.

#include <QString>
#include <QWidget>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QToolBar;
class QToolButton;
class TClientDataSet;
class TColumn;
class TDBGrid;
class TDataSet;

class TfNS : public QWidget
{
    Q_OBJECT
public:
    // Needs its parent: the grid layout key comes from the window holding it; the stored
    // layout is applied at once.
    explicit TfNS(QWidget *parent);
    // Stores the grid layout.
    ~TfNS() override;

    // (Re)reads the list for the logged-in user. Errors reach the caller.
    void LoadData();

    // REG_ROOT_KEY + "\" + the holding window's component name + "\TfNS"; empty without one.
    QString GridLayoutKey() const;

    // ---- handlers (public so that tests drive them as the user would) ----
    // A new business (the default template): on success it becomes the main window's
    // business. A refusal is shown and the dialog comes back with what was typed.
    void aAddExecute();
    // Name and template of the current business; the main window's selector then shows the
    // new name, keeping its choice.
    void aEditExecute();
    // After the question; the list is read again in every case, also after a failure. The
    // main window's selector drops the business, keeping its choice; the current business
    // deleted moves the main window to its first business.
    void aDelExecute();
    void aRefreshExecute();
    void RxDBGrid1DblClick(); // the rows area only: the grid reports no title double click
    void dsNSDataChange();    // aEdit and aDel follow whether the list has rows

    // ---- components ----
    QToolBar *ToolBar = nullptr;
    QToolButton *ToolButton1 = nullptr; // aAdd
    QToolButton *ToolButton2 = nullptr; // aEdit
    QToolButton *ToolButton3 = nullptr; // aDel, hidden: deleting is in the popup menu only
    QToolButton *ToolButton4 = nullptr; // aRefresh
    QWidget *FilterPanel = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *FilterEdit = nullptr;
    TDBGrid *RxDBGrid1 = nullptr;
    TClientDataSet *cdsNS = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *aAdd = nullptr;
    QAction *aEdit = nullptr;
    QAction *aDel = nullptr;
    QAction *aRefresh = nullptr;

private:
    void createComponents();
    void createActions();
    // Name and template through the dialog, then NS_NSEdit; a refusal is shown and the
    // dialog opens again with what was typed. The server's answer, or 0 on Cancel.
    int editBusiness(const QVariant &id, QString name, QString tmpl);
    void reopenOn(const QVariant &id);

    QString m_layoutKey;  // taken at creation: the window is half gone when the frame goes
};
