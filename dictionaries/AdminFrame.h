#pragma once
// What the businesses and users lists are built from, so that the two look and behave
// alike: the tool bar of captioned 84 × 36 buttons (add, edit, delete hidden, refresh), the
// name filter panel, the read-only grid selecting whole rows with title sorting, the popup
// menu on its rows, the commands' enabling by the list and the double click that edits.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QToolBar;
class QToolButton;
class QWidget;
class TClientDataSet;
class TDBGrid;

struct TAdminColumn
{
    QString field;
    QString title;
    int width;
};

// What differs between the lists.
struct TAdminListDesign
{
    QString filterCaption;      // the filter panel's label
    QStringList filterFields;   // the fields the filter text is looked for in
    QList<TAdminColumn> columns;
    TClientDataSet *data = nullptr;
    // The commands, each run under Guard (its failure shown and logged).
    std::function<void()> add, edit, del, refresh;
    // After every change of the list or of its current row; and the double click on rows.
    std::function<void()> rowsChanged, dblClick;
};

// The parts made, for the frame's own members.
struct TAdminList
{
    QToolBar *toolBar = nullptr;
    QToolButton *buttons[4] = {}; // ToolButton1..4: add, edit, delete (hidden), refresh
    QWidget *filterPanel = nullptr;
    QLabel *filterLabel = nullptr;
    QLineEdit *filterEdit = nullptr;
    TDBGrid *grid = nullptr;
    QMenu *popup = nullptr;
    QAction *aAdd = nullptr, *aEdit = nullptr, *aDel = nullptr, *aRefresh = nullptr;
};

// Builds the list into frame (laid out top to bottom: tool bar, filter, grid). Edit and
// delete start disabled; rowsChanged is expected to enable them.
TAdminList BuildAdminList(QWidget *frame, const TAdminListDesign &design);

// The made parts into the frame's members of the same names (both lists name them alike).
template <class Frame>
void TakeAdminList(Frame &frame, const TAdminList &list)
{
    frame.ToolBar = list.toolBar;
    frame.ToolButton1 = list.buttons[0];
    frame.ToolButton2 = list.buttons[1];
    frame.ToolButton3 = list.buttons[2];
    frame.ToolButton4 = list.buttons[3];
    frame.FilterPanel = list.filterPanel;
    frame.Label1 = list.filterLabel;
    frame.FilterEdit = list.filterEdit;
    frame.RxDBGrid1 = list.grid;
    frame.PopupMenu1 = list.popup;
    frame.aAdd = list.aAdd;
    frame.aEdit = list.aEdit;
    frame.aDel = list.aDel;
    frame.aRefresh = list.aRefresh;
}

// The least size of the list's tool buttons (a longer caption widens its button).
inline constexpr int kAdminButtonWidth = 84;
inline constexpr int kAdminButtonHeight = 36;
