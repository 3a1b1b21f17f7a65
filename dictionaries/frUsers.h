#pragma once
// The users of the archive (administrators only): a list of full names with a name filter,
// and the commands add, edit (the user card), delete (popup menu only) and refresh. The only
// tab of the users window; the workspace creates it and calls LoadData when the tab is first
// shown.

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

class TfUsers : public QWidget
{
    Q_OBJECT
public:
    // Needs its parent: the grid layout key comes from the window holding it; the stored
    // layout is applied at once.
    explicit TfUsers(QWidget *parent);
    // Stores the grid layout.
    ~TfUsers() override;

    // (Re)reads the list for the logged-in user. Errors reach the caller.
    void LoadData();

    // REG_ROOT_KEY + "\" + the holding window's component name + "\TfUsers"; empty without one.
    QString GridLayoutKey() const;

    // ---- handlers (public so that tests drive them as the user would) ----
    void aAddExecute();
    void aEditExecute();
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
    TClientDataSet *cdsUsers = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *aAdd = nullptr;
    QAction *aEdit = nullptr;
    QAction *aDel = nullptr;
    QAction *aRefresh = nullptr;

private:
    void createComponents();
    void locateUser(int id);

    QString m_layoutKey;  // taken at creation: the window is half gone when the frame goes
};
