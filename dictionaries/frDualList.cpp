/*
 * Moves id-carrying text items between an available list and a chosen list of QListWidgets. Each
 * item keeps its id in Qt::UserRole, and a per-list "Sorted" property decides whether insertItem
 * places a new item by a binary search on collated text or appends it. Moves copy the text and id
 * into new items in the target list and delete the originals. After each change SetButtons
 * recomputes the four buttons; user moves also call the OnChange callback first. An event filter
 * on both lists turns Ctrl+Up/Down into reordering inside an unsorted list.
 */
#include "dictionaries/frDualList.h"

#include "core/uDM.h"

#include "dataset/Collation.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A dynamic property set on each list; IsSorted reads it, and insertItem consults it on every
// insertion.
const char *const kSortedProperty = "Sorted";
// Used only by AddButton; the four built-in buttons sit at 32, 64, 97 and 129, so the gaps are not
// all this size.
constexpr int kButtonStep = 32; // from one button's top to the next one's
constexpr int kButtonSize = 26;

int indexOfId(const QListWidget *list, int id)
{
    // A linear scan by id; -1 when absent. AddSource and MoveToDest use it to keep ids unique
    // within each list.
    for (int row = 0; row < list->count(); ++row)
        if (TfDualList::ItemId(list, row) == id)
            return row;
    return -1;
}

// A sorted list puts the item after every item whose text is not greater, so equal texts
// keep the order they came in.
void insertItem(QListWidget *list, const QString &text, int id)
{
    auto *item = new QListWidgetItem(text);
    item->setData(Qt::UserRole, id);
    int row = list->count();
    if (TfDualList::IsSorted(list)) {
        // An upper-bound search: with "а", "в", "в" in the list, a new "в" lands at row 3, after
        // both, and "б" lands at row 1. An unsorted list appends at the end.
        int lo = 0, hi = row;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (collation::compare(text, list->item(mid)->text(), true) < 0)
                hi = mid;
            else
                lo = mid + 1;
        }
        row = lo;
    }
    list->insertItem(row, item);
}

void selectOnly(QListWidget *list, int row)
{
    // Cleared first so that a list left empty ends with nothing selected.
    list->clearSelection();
    if (list->count() == 0)
        return;
    // Clamped for when the removed block reached the end: five items with rows 3 and 4 moved leave
    // three items, and row 3 becomes row 2.
    row = qBound(0, row, list->count() - 1);
    list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

// Every selected item of `from`, in its order, to `to`; `from` then selects the item now at
// the place of the first one moved (or its last item).
void moveSelected(QListWidget *from, QListWidget *to)
{
    QList<int> rows;
    // Rows are collected before anything is removed, because each removal shifts the rows after
    // it.
    for (int row = 0; row < from->count(); ++row)
        if (from->item(row)->isSelected())
            rows << row;
    if (rows.isEmpty())
        return;
    for (const int row : std::as_const(rows))
        insertItem(to, from->item(row)->text(), TfDualList::ItemId(from, row));
    // Deleted from the highest row down so that the lower rows still to be removed keep their
    // indices; takeItem hands ownership back, hence the delete.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it)
        delete from->takeItem(*it);
    // rows.first() is the lowest selected row, so the selection moves to the item that now fills
    // that place.
    selectOnly(from, rows.first());
}

void moveAll(QListWidget *from, QListWidget *to)
{
    // Each item goes through insertItem, so a sorted target places it by text while an unsorted
    // one appends it in source order.
    for (int row = 0; row < from->count(); ++row)
        insertItem(to, from->item(row)->text(), TfDualList::ItemId(from, row));
    from->clear();
}

// The focused item to position index, still selected; out of range or in place: nothing.
void moveFocused(QListWidget *list, int index)
{
    const int current = list->currentRow();
    if (current < 0 || index < 0 || index >= list->count() || index == current)
        return;
    // The same item is taken and reinserted, so its text, id and ownership stay with the list.
    QListWidgetItem *item = list->takeItem(current);
    list->insertItem(index, item);
    list->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

QPushButton *makeButton(const QString &caption, int top, QWidget *parent)
{
    auto *b = new QPushButton(caption, parent);
    // The size matches kButtonSize; x 7 places the button inside the 40-pixel button panel.
    b->setGeometry(7, top, 26, 26);
    QFont f = b->font();
    f.setBold(true);
    b->setFont(f);
    // Without auto-default a button here does not become the dialog's default button when focused.
    b->setAutoDefault(false);
    return b;
}

QLabel *makeCaption(const QString &caption, QWidget *panel)
{
    panel->setFixedHeight(24);
    auto *label = new QLabel(caption, panel);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    auto *layout = new QHBoxLayout(panel);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->addWidget(label);
    return label;
}

QListWidget *makeList(QWidget *parent, bool sorted)
{
    auto *list = new QListWidget(parent);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setProperty(kSortedProperty, sorted);
    // With dragging off, items change lists only through the buttons, double clicks and
    // MoveToDest, each of which goes through insertItem.
    list->setDragEnabled(false);
    list->setAcceptDrops(false);
    list->setDragDropMode(QAbstractItemView::NoDragDrop);
    return list;
}

} // namespace

TfDualList::TfDualList(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("fDualList"));
    createComponents();
    // Both lists are empty here, so all four buttons start disabled.
    SetButtons();
}

void TfDualList::createComponents()
{
    SrcPanel = new QWidget(this);
    SrcPanel->setObjectName(QStringLiteral("SrcPanel"));
    // This fixed width holds until SetEvenSplit removes it.
    SrcPanel->setFixedWidth(281);
    Panel2 = new QWidget(SrcPanel);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    SrcLabel = makeCaption(QStringLiteral("Список 1"), Panel2);
    SrcLabel->setObjectName(QStringLiteral("SrcLabel"));
    SrcList = makeList(SrcPanel, true);
    SrcList->setObjectName(QStringLiteral("SrcList"));
    auto *src = new QVBoxLayout(SrcPanel);
    src->setContentsMargins(0, 0, 0, 0);
    src->setSpacing(0);
    src->addWidget(Panel2);
    src->addWidget(SrcList, 1);

    BtnPanel = new QWidget(this);
    BtnPanel->setObjectName(QStringLiteral("BtnPanel"));
    BtnPanel->setFixedWidth(40);
    // Enough for the four buttons: the last one's bottom is 129 + 26 = 155, plus 5 pixels.
    BtnPanel->setMinimumHeight(160);
    IncBtn = makeButton(QStringLiteral(">"), 32, BtnPanel);
    IncBtn->setObjectName(QStringLiteral("IncBtn"));
    IncAllBtn = makeButton(QStringLiteral(">>"), 64, BtnPanel);
    IncAllBtn->setObjectName(QStringLiteral("IncAllBtn"));
    ExclBtn = makeButton(QStringLiteral("<"), 97, BtnPanel);
    ExclBtn->setObjectName(QStringLiteral("ExclBtn"));
    ExclAllBtn = makeButton(QStringLiteral("<<"), 129, BtnPanel);
    ExclAllBtn->setObjectName(QStringLiteral("ExclAllBtn"));
    // AddButton chains each new button below this one and after it in the tab order.
    m_lastButton = ExclAllBtn;

    DestPanel = new QWidget(this);
    DestPanel->setObjectName(QStringLiteral("DestPanel"));
    Panel4 = new QWidget(DestPanel);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    DstLabel = makeCaption(QStringLiteral("Список 2"), Panel4);
    DstLabel->setObjectName(QStringLiteral("DstLabel"));
    DstList = makeList(DestPanel, false);
    DstList->setObjectName(QStringLiteral("DstList"));
    auto *dst = new QVBoxLayout(DestPanel);
    dst->setContentsMargins(0, 0, 0, 0);
    dst->setSpacing(0);
    dst->addWidget(Panel4);
    dst->addWidget(DstList, 1);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(SrcPanel);
    layout->addWidget(BtnPanel);
    layout->addWidget(DestPanel, 1);

    auto guarded = [this](void (TfDualList::*handler)()) {
        return [this, handler] { Guard(this, [this, handler] { (this->*handler)(); }); };
    };
    connect(IncBtn, &QPushButton::clicked, this, guarded(&TfDualList::IncBtnClick));
    connect(IncAllBtn, &QPushButton::clicked, this, guarded(&TfDualList::IncAllBtnClick));
    connect(ExclBtn, &QPushButton::clicked, this, guarded(&TfDualList::ExclBtnClick));
    connect(ExclAllBtn, &QPushButton::clicked, this, guarded(&TfDualList::ExclAllBtnClick));
    // A double click moves the whole current selection, not only the clicked item.
    connect(SrcList, &QListWidget::itemDoubleClicked, this, guarded(&TfDualList::IncBtnClick));
    connect(DstList, &QListWidget::itemDoubleClicked, this, guarded(&TfDualList::ExclBtnClick));
    // A selection change only refreshes the buttons; moveSelected changes the selection too, so it
    // also ends up here.
    connect(SrcList, &QListWidget::itemSelectionChanged, this, guarded(&TfDualList::ListClick));
    connect(DstList, &QListWidget::itemSelectionChanged, this, guarded(&TfDualList::ListClick));
    // The filter catches key presses before the lists handle them, for Ctrl+Up/Down reordering.
    SrcList->installEventFilter(this);
    DstList->installEventFilter(this);
}

bool TfDualList::IsSorted(const QListWidget *list)
{
    // A null list counts as unsorted.
    return list && list->property(kSortedProperty).toBool();
}

int TfDualList::ItemId(const QListWidget *list, int row)
{
    // The row must be a valid row of the list.
    return list->item(row)->data(Qt::UserRole).toInt();
}

void TfDualList::SetCaptions(const QString &srcCaption, const QString &dstCaption, TNotifyEvent onChange)
{
    SrcLabel->setText(srcCaption);
    DstLabel->setText(dstCaption);
    OnChange = std::move(onChange);
}

void TfDualList::AddSource(int id, const QString &text)
{
    // A duplicate id is ignored, but the buttons are refreshed either way.
    if (indexOfId(SrcList, id) < 0)
        insertItem(SrcList, text, id);
    SetButtons();
}

void TfDualList::MoveToDest(int id, const QString &text)
{
    // The item is removed from the available list only when present, and added to the chosen list
    // only when its id is not already there.
    const int row = indexOfId(SrcList, id);
    if (row >= 0)
        delete SrcList->takeItem(row);
    if (indexOfId(DstList, id) < 0)
        insertItem(DstList, text, id);
    SetButtons();
}

int TfDualList::DestCount() const
{
    return DstList->count();
}

int TfDualList::DestObject(int index) const
{
    // The index runs from 0 to DestCount() - 1.
    return ItemId(DstList, index);
}

void TfDualList::SetButtons()
{
    const bool src = SrcList->count() > 0;
    const bool dst = DstList->count() > 0;
    // ">" and "<" need a selection in their list; ">>" and "<<" need only a non-empty list.
    IncBtn->setEnabled(src && !SrcList->selectedItems().isEmpty());
    IncAllBtn->setEnabled(src);
    ExclBtn->setEnabled(dst && !DstList->selectedItems().isEmpty());
    ExclAllBtn->setEnabled(dst);
}

void TfDualList::SetDestSorted(bool sorted)
{
    // insertItem reads the flag only on insertion, so items already in the chosen list keep their
    // order.
    DstList->setProperty(kSortedProperty, sorted);
}

void TfDualList::SetEvenSplit()
{
    SrcPanel->setMinimumWidth(0);
    SrcPanel->setMaximumWidth(QWIDGETSIZE_MAX);
    // Stretch 1 matches the 1 DestPanel was given, so the two panels split the spare width
    // equally; the cast relies on the QHBoxLayout installed in createComponents.
    static_cast<QBoxLayout *>(layout())->setStretchFactor(SrcPanel, 1);
}

QPushButton *TfDualList::AddButton(const QString &caption)
{
    auto *button = makeButton(caption, m_lastButton->y() + kButtonStep, BtnPanel);
    // Example: the first added button goes at 129 + 32 = 161, raising the minimum height from 160
    // to 161 + 26 + 5 = 192.
    BtnPanel->setMinimumHeight(std::max(BtnPanel->minimumHeight(), button->y() + kButtonSize + 5));
    setTabOrder(m_lastButton, button);
    m_lastButton = button;
    return button;
}

void TfDualList::notify()
{
    // Without a callback, a move notifies no one.
    if (OnChange)
        OnChange(this);
}

void TfDualList::moved()
{
    // The callback runs before the buttons are refreshed, so during it their enabled states still
    // reflect the lists before the move.
    notify();
    SetButtons();
}

void TfDualList::IncBtnClick()
{
    moveSelected(SrcList, DstList);
    moved();
}

void TfDualList::IncAllBtnClick()
{
    moveAll(SrcList, DstList);
    moved();
}

void TfDualList::ExclBtnClick()
{
    moveSelected(DstList, SrcList);
    moved();
}

void TfDualList::ExclAllBtnClick()
{
    moveAll(DstList, SrcList);
    moved();
}

void TfDualList::ListClick()
{
    SetButtons();
}

bool TfDualList::ListKeyDown(QListWidget *list, int key, Qt::KeyboardModifiers modifiers)
{
    // Sorted lists, other keys and unmodified arrows return false and keep the list's normal
    // handling; reordering a sorted list would break the order insertItem's search relies on.
    if (IsSorted(list) || !(modifiers & Qt::ControlModifier) || (key != Qt::Key_Up && key != Qt::Key_Down))
        return false;
    const int current = list->currentRow();
    // Example: current row 2 with Ctrl+Down moves the item to row 3. At the first or last row
    // moveFocused does nothing, yet the key is still taken.
    moveFocused(list, key == Qt::Key_Down ? current + 1 : current - 1);
    return true;
}

bool TfDualList::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && (watched == SrcList || watched == DstList)) {
        auto *key = static_cast<QKeyEvent *>(event);
        // A true result swallows the key, so the list does not also move its current row.
        if (ListKeyDown(static_cast<QListWidget *>(watched), key->key(), key->modifiers()))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}
