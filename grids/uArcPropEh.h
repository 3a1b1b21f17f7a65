#pragma once
// The column settings dialog of a data grid: which columns are shown and in which order.
// Columns with a negative Tag (multi-value columns and the like) are not offered; after OK
// they stand behind the listed ones.

#include <QDialog>
#include <QListWidget>

#include <functional>

class QPushButton;
class QToolButton;
class QWidget;
class TDBGridEh;

// The list: a check list whose entries are moved by dragging them onto another entry.
class TArcPropList : public QListWidget
{
    Q_OBJECT
public:
    explicit TArcPropList(QWidget *parent = nullptr);
    std::function<void(int)> OnDropOnEntry; // the entry index under the drop

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

class TArcPropEh : public QDialog
{
    Q_OBJECT
public:
    explicit TArcPropEh(QWidget *parent = nullptr);
    ~TArcPropEh() override;

    QWidget *Panel1 = nullptr;
    QToolButton *sbtDown = nullptr;
    QToolButton *sbtTop = nullptr;
    QPushButton *Button1 = nullptr; // "Выделить все"
    QPushButton *Button2 = nullptr; // "Снять выделение"
    TArcPropList *ListBox1 = nullptr;
    QWidget *Panel2 = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

    // One entry per column of the grid whose Tag is 0 or more, in collection order: the
    // title caption (with its "|"), ticked when the column is visible.
    void FillColumnsList(TDBGridEh *grid);
    // Writes the list's order and ticks into the grid's columns (what OK does).
    void ApplyToGrid(TDBGridEh *grid) const;
    void UpdateMoveButtons();

    void sbtTopClick();
    void sbtDownClick();
    void Button1Click();
    void Button2Click();
    // The drop of a dragged entry on entry `target` (-1: below the last entry, nothing).
    void DropOnEntry(int target);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void exchange(int a, int b);
};

// Shows the dialog for the grid; true when it was closed with OK, and then the grid's
// columns stand in the list's order, shown or hidden as ticked, with no frozen columns.
// `caption`, when not empty, replaces the window caption.
bool ShowColumnsSetup(TDBGridEh *grid, const QString &caption);
