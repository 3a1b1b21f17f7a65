/*
 * Builds a modal dialog that lists a grid's columns as tick entries. The user reorders them with
 * the up and down buttons or by dragging one entry onto another, and the dialog writes the order
 * and ticks back into the grid. ShowColumnsSetup runs the sequence: create the dialog,
 * FillColumnsList, run it modally, ApplyToGrid only after OK, then delete it. The list reports
 * drops through its OnDropOnEntry callback, which the dialog points at DropOnEntry. Every move
 * runs under ListUpdateGuard, so the up and down buttons are set again from the new selection
 * afterwards.
 */
#include "grids/uArcPropEh.h"

#include "core/foMyFunc.h"
#include "grid/TDBGridEh.h"
#include "ui/Dialogs.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The column travels with its entry by its id: a column removed meanwhile is skipped
// instead of being touched through a stale pointer.
constexpr int ColumnIdRole = Qt::UserRole + 1;
// dragEnterEvent refuses a drag of any other format, or one started outside this list.
const char *const kDragFormat = "application/x-doriplan-arcprop-entry";

// Suspends the list's repaint while entries move; the buttons follow also after a failure.
class ListUpdateGuard
{
public:
    // Requires a dialog whose ListBox1 already exists.
    explicit ListUpdateGuard(TArcPropEh *dialog) : m_dialog(dialog)
    {
        m_dialog->ListBox1->setUpdatesEnabled(false);
    }
    ~ListUpdateGuard()
    {
        m_dialog->ListBox1->setUpdatesEnabled(true);
        m_dialog->UpdateMoveButtons();
    }

private:
    TArcPropEh *m_dialog;
};

} // namespace

// ---- the list ---------------------------------------------------------------------------

TArcPropList::TArcPropList(QWidget *parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
}

void TArcPropList::mouseMoveEvent(QMouseEvent *event)
{
    // The drag starts at once with the left button down, without a distance to travel.
    if ((event->buttons() & Qt::LeftButton) && currentRow() >= 0) {
        // The drag is parented to the list and takes ownership of the mime data; exec blocks until
        // the drop or the cancel.
        auto *drag = new QDrag(this);
        auto *mime = new QMimeData;
        mime->setData(QString::fromLatin1(kDragFormat), QByteArray::number(currentRow()));
        drag->setMimeData(mime);
        drag->exec(Qt::CopyAction); // the entries are moved by the drop, never removed by the drag
        return;
    }
    QListWidget::mouseMoveEvent(event);
}

void TArcPropList::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->source() == this && event->mimeData()->hasFormat(QString::fromLatin1(kDragFormat)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TArcPropList::dragMoveEvent(QDragMoveEvent *event)
{
    const int target = indexAt(event->position().toPoint()).row();
    // A drop is offered only over an entry other than the current one. Over blank space (row -1)
    // or over the dragged entry itself it is refused: dragging row 2 over row 2 is ignored.
    if (event->source() == this && target >= 0 && target != currentRow()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void TArcPropList::dropEvent(QDropEvent *event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    const int target = indexAt(event->position().toPoint()).row();
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The callback is empty until the dialog sets it; without it the drop is accepted and nothing
    // moves.
    if (OnDropOnEntry)
        OnDropOnEntry(target);
}

// ---- the dialog -------------------------------------------------------------------------

TArcPropEh::TArcPropEh(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ArcPropEh"));
    setWindowTitle(QStringLiteral("Настройка таблицы"));
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(404, 431);
    setMinimumSize(400, 250);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(73);
    sbtDown = new QToolButton(Panel1);
    sbtDown->setObjectName(QStringLiteral("sbtDown"));
    sbtDown->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    sbtDown->setToolTip(QStringLiteral("Ниже"));
    sbtDown->setGeometry(12, 6, 30, 30);
    sbtTop = new QToolButton(Panel1);
    sbtTop->setObjectName(QStringLiteral("sbtTop"));
    sbtTop->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    sbtTop->setToolTip(QStringLiteral("Выше"));
    sbtTop->setGeometry(56, 6, 30, 30);
    Button1 = new QPushButton(QStringLiteral("Выделить все"), Panel1);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAutoDefault(false);
    Button2 = new QPushButton(QStringLiteral("Снять выделение"), Panel1);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setAutoDefault(false);
    auto *tickBox = new QVBoxLayout;
    tickBox->setSpacing(2);
    tickBox->addWidget(Button1);
    tickBox->addWidget(Button2);
    auto *top = new QHBoxLayout(Panel1);
    // The 100-pixel left margin keeps this layout clear of the arrow buttons, which are placed by
    // fixed geometry and end at x 86 (56 + 30).
    top->setContentsMargins(100, 4, 8, 4);
    top->addStretch();
    top->addLayout(tickBox);

    ListBox1 = new TArcPropList(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedHeight(41);
    btnOk = new QPushButton(QStringLiteral("OK"), Panel2);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    // OK is the only default button, and the others have autoDefault off, so Enter presses OK
    // rather than a focused push button.
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Отмена"), Panel2);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    auto *bottom = new QHBoxLayout(Panel2);
    bottom->addStretch();
    bottom->addWidget(btnOk);
    bottom->addWidget(btnCancel);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    // Stretch 1 gives the list all the height that the fixed panels (73 and 41 pixels) leave.
    layout->addWidget(ListBox1, 1);
    layout->addWidget(Panel2);

    connect(sbtTop, &QToolButton::clicked, this, [this] { sbtTopClick(); });
    connect(sbtDown, &QToolButton::clicked, this, [this] { sbtDownClick(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    // A click or a key that moves the selection: the buttons follow it.
    connect(ListBox1, &QListWidget::itemSelectionChanged, this, [this] { UpdateMoveButtons(); });
    // A plain callback, not a signal: the list calls it directly from dropEvent.
    ListBox1->OnDropOnEntry = [this](int target) { DropOnEntry(target); };
    // done() ends the modal run with the ui result code, which ShowColumnsSetup compares against
    // ui::mrOk.
    connect(btnOk, &QPushButton::clicked, this, [this] { done(ui::mrOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(ui::mrCancel); });
}

TArcPropEh::~TArcPropEh()
{
    // The placement is kept whether the dialog ended with OK or not.
    SaveFormPlacementQuietly(this, regkey::ArcPropEh());
}

void TArcPropEh::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The placement is read after the base show. Any exception from the read is dropped, which
    // leaves the size set in the constructor.
    try {
        LoadFormPlacement(this, regkey::ArcPropEh());
    } catch (...) {
    }
}

void TArcPropEh::FillColumnsList(TDBGridEh *grid)
{
    // Cleared first, so a refill replaces the entries, and a null grid leaves the list empty.
    ListBox1->clear();
    if (!grid)
        return;
    const TDBGridEhColumns &columns = grid->Columns();
    for (int i = 0; i < columns.Count(); ++i) {
        TColumnEh *column = columns.Items(i);
        // A column with a negative Tag gets no entry, so ApplyToGrid never finds its id and never
        // touches it.
        if (column->Tag() < 0)
            continue;
        auto *item = new QListWidgetItem(column->Title().Caption(), ListBox1);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
        item->setData(ColumnIdRole, QVariant::fromValue(column->Id()));
        item->setCheckState(column->Visible() ? Qt::Checked : Qt::Unchecked);
    }
}

void TArcPropEh::ApplyToGrid(TDBGridEh *grid) const
{
    if (!grid)
        return;
    grid->SetFrozenCols(0);
    TDBGridEhColumns &columns = grid->Columns();
    // Entries are handled in list order, so entry i is given index i only after entries 0 to i-1
    // have been given theirs. Each lookup scans the whole collection for the id, and an entry
    // whose column is gone is skipped.
    for (int i = 0; i < ListBox1->count(); ++i) {
        const QListWidgetItem *item = ListBox1->item(i);
        const quint64 id = item->data(ColumnIdRole).value<quint64>();
        TColumnEh *column = nullptr;
        for (int k = 0; k < columns.Count() && !column; ++k) {
            if (columns.Items(k)->Id() == id)
                column = columns.Items(k);
        }
        if (!column)
            continue;
        column->SetIndex(i);
        column->SetVisible(item->checkState() == Qt::Checked);
    }
}

void TArcPropEh::UpdateMoveButtons()
{
    const int count = ListBox1->count();
    // With no selection, selected is -1 and matches neither end, so both buttons stay enabled
    // while the list has entries. With 5 entries and row 4 selected, only Down is disabled; an
    // empty list disables both.
    const int selected = ListBox1->selectedItems().isEmpty() ? -1 : ListBox1->row(ListBox1->selectedItems().first());
    sbtDown->setEnabled(count > 0 && selected != count - 1);
    sbtTop->setEnabled(count > 0 && selected != 0);
}

void TArcPropEh::exchange(int a, int b)
{
    if (a == b)
        return;
    const int lo = std::min(a, b), hi = std::max(a, b);
    // The higher row is taken first so that the lower index still points at its item. With a=3 and
    // b=2, row 3 and then row 2 come out; the former row-3 item goes in at 2 and the former row-2
    // item at 3.
    QListWidgetItem *upper = ListBox1->takeItem(hi);
    QListWidgetItem *lower = ListBox1->takeItem(lo);
    ListBox1->insertItem(lo, upper);
    ListBox1->insertItem(hi, lower);
}

void TArcPropEh::sbtTopClick()
{
    ListUpdateGuard guard(this);
    // Walks from the top so that an entry just moved to i-1 is not met again; row 0 cannot rise.
    for (int i = 0; i < ListBox1->count(); ++i) {
        if (ListBox1->item(i)->isSelected() && i >= 1) {
            exchange(i, i - 1);
            // takeItem drops the selection, so the moved entry is made current and selected again
            // at its new row.
            ListBox1->setCurrentRow(i - 1);
            ListBox1->item(i - 1)->setSelected(true);
        }
    }
}

void TArcPropEh::sbtDownClick()
{
    ListUpdateGuard guard(this);
    // Walks from the bottom so that an entry just moved to i+1 is not met again; the last row
    // cannot sink.
    for (int i = ListBox1->count() - 1; i >= 0; --i) {
        if (ListBox1->item(i)->isSelected() && i < ListBox1->count() - 1) {
            exchange(i, i + 1);
            ListBox1->setCurrentRow(i + 1);
            ListBox1->item(i + 1)->setSelected(true);
        }
    }
}

void TArcPropEh::Button1Click()
{
    // Updates are off while ticking, so the list repaints once rather than per entry. No guard is
    // needed, since ticks move nothing.
    ListBox1->setUpdatesEnabled(false);
    for (int i = 0; i < ListBox1->count(); ++i)
        ListBox1->item(i)->setCheckState(Qt::Checked);
    ListBox1->setUpdatesEnabled(true);
}

void TArcPropEh::Button2Click()
{
    ListBox1->setUpdatesEnabled(false);
    for (int i = 0; i < ListBox1->count(); ++i)
        ListBox1->item(i)->setCheckState(Qt::Unchecked);
    ListBox1->setUpdatesEnabled(true);
}

void TArcPropEh::DropOnEntry(int target)
{
    // Row -1, from a drop below the last entry, or a row no longer in the list moves nothing.
    if (target < 0 || target >= ListBox1->count())
        return;
    ListUpdateGuard guard(this);
    // The moved entry takes the target's row number in either direction. For A to F with B
    // selected and target 4, taking B leaves A C D E F, and inserting at 4 gives A C D E B F. With
    // E selected and target 1, the result is A E B C D F.
    for (int i = ListBox1->count() - 1; i >= 0; --i) {
        if (!ListBox1->item(i)->isSelected())
            continue;
        QListWidgetItem *item = ListBox1->takeItem(i);
        ListBox1->insertItem(target, item);
        ListBox1->setCurrentRow(target);
        item->setSelected(true);
    }
}

bool ShowColumnsSetup(TDBGridEh *grid, const QString &caption)
{
    if (!grid)
        return false;
    // Owned by the active window so that it stays above it; freed here in every case.
    QPointer<TArcPropEh> dialog = new TArcPropEh(QApplication::activeWindow());
    // The QPointer turns null if the dialog is destroyed during the modal run, for instance
    // together with its parent window. Deleting null then does nothing, and the apply step is
    // skipped.
    const auto free = qScopeGuard([&dialog] { delete dialog.data(); });
    if (!caption.isEmpty())
        dialog->setWindowTitle(caption);
    dialog->FillColumnsList(grid);
    // The guard runs only at return, so ApplyToGrid still sees a live dialog.
    const bool ok = ui::ExecModal(dialog) == ui::mrOk;
    if (ok && dialog)
        dialog->ApplyToGrid(grid);
    return ok;
}
