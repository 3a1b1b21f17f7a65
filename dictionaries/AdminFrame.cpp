/*
 * Assembles a list frame from a design: a tool bar, a name filter panel with a TQuickTextFilter on
 * the data, and a grid with the design's columns. Four commands are then shared between the tool
 * bar and the popup menu. The design's handlers are wired to the grid's double click and to every
 * data set signal that changes the rows or the current row. The widgets and actions made are
 * returned in a TAdminList for TakeAdminList.
 */
#include "dictionaries/AdminFrame.h"

#include "core/CommandAction.h"
#include "core/uDM.h"
#include "dictionaries/ListFilters.h"
#include "core/uImageList.h"

#include "dataset/TClientDataSet.h"
#include "grid/TDBGrid.h"

#include <QAction>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

namespace {

// A command from MakeCommand with its starting enabled state; the caption doubles as the tool tip.
QAction *makeAction(QWidget *frame, const char *name, const QString &caption, int image, bool enabled,
                    std::function<void()> run)
{
    QAction *a = MakeCommand(frame, name, caption, image, std::move(run));
    a->setEnabled(enabled);
    a->setToolTip(caption);
    return a;
}

// Text under the icon and a least size of 84 × 36 for every list button.
QToolButton *styleButton(QToolButton *b, const char *name)
{
    b->setObjectName(QString::fromLatin1(name));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setMinimumSize(kAdminButtonWidth, kAdminButtonHeight);
    return b;
}

} // namespace

TAdminList BuildAdminList(QWidget *frame, const TAdminListDesign &design)
{
    TAdminList out;
    out.toolBar = CreateListToolBar(frame);
    out.filterPanel = CreateNameFilterPanel(frame, design.filterCaption, out.filterLabel, out.filterEdit);
    // Parented to the edit, so the filter lives as long as the edit does.
    new TQuickTextFilter(out.filterEdit, design.data, design.filterFields);

    TDBGrid *grid = new TDBGrid(frame);
    out.grid = grid;
    grid->setObjectName(QStringLiteral("RxDBGrid1"));
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (const TAdminColumn &c : design.columns)
        grid->AddColumn(c.field, c.title, c.width);
    grid->SetDataSet(design.data);
    EnableTitleSorting(grid);
    if (design.dblClick)
        QObject::connect(grid, &TDBGrid::dblClick, frame, [frame, run = design.dblClick] { Guard(frame, [&] { run(); }); });

    StackListFrame(frame, out.toolBar, out.filterPanel, grid);

    if (design.rowsChanged) {
        TClientDataSet *data = design.data;
        // Reset, a move of the current row, a changed row, inserts and removals all call
        // rowsChanged without arguments, so one user action may call it more than once.
        auto changed = [run = design.rowsChanged] { run(); };
        QObject::connect(data, &TDataSet::viewReset, frame, changed);
        QObject::connect(data, &TDataSet::currentChanged, frame, changed);
        QObject::connect(data, &TDataSet::rowChanged, frame, changed);
        QObject::connect(data, &TDataSet::rowsInserted, frame, changed);
        QObject::connect(data, &TDataSet::rowsRemoved, frame, changed);
    }

    out.aAdd = makeAction(frame, "aAdd", QStringLiteral("Добавить"), IMG_ADD, true, design.add);
    // Edit and delete start disabled until rowsChanged enables them.
    out.aEdit = makeAction(frame, "aEdit", QStringLiteral("Редактировать"), IMG_EDIT, false, design.edit);
    out.aDel = makeAction(frame, "aDel", QStringLiteral("Удалить"), IMG_DELETE, false, design.del);
    out.aRefresh = makeAction(frame, "aRefresh", QStringLiteral("Обновить"), IMG_REFRESH, true, design.refresh);

    // The bar's own entries keep widgetForAction; deleting has a button of its own, hidden
    // through its holder (hiding aDel itself would hide the menu item too).
    QToolBar *bar = out.toolBar;
    bar->addAction(out.aAdd);
    bar->addAction(out.aEdit);
    // The bar must already hold the action, or widgetForAction has no button to give; styleButton
    // dereferences the result.
    out.buttons[0] = styleButton(qobject_cast<QToolButton *>(bar->widgetForAction(out.aAdd)), "ToolButton1");
    out.buttons[1] = styleButton(qobject_cast<QToolButton *>(bar->widgetForAction(out.aEdit)), "ToolButton2");
    auto *del = styleButton(new QToolButton(bar), "ToolButton3");
    del->setDefaultAction(out.aDel);
    // addWidget returns the holder action, and hiding it hides only this button, while aDel stays
    // usable in the popup.
    bar->addWidget(del)->setVisible(false);
    out.buttons[2] = del;
    bar->addSeparator();
    bar->addAction(out.aRefresh);
    out.buttons[3] = styleButton(qobject_cast<QToolButton *>(bar->widgetForAction(out.aRefresh)), "ToolButton4");

    out.popup = new QMenu(frame);
    out.popup->setObjectName(QStringLiteral("PopupMenu1"));
    out.popup->addAction(out.aAdd);
    out.popup->addAction(out.aEdit);
    // The popup offers add, edit and delete, but not refresh.
    out.popup->addAction(out.aDel);
    AttachGridPopup(grid, out.popup);
    return out;
}
