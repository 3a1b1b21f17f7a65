/*
 * Shows a dataset in a table view and keeps a list of TColumn objects that say, by field name,
 * which fields show, in what order, how wide and under what title. The list is either rebuilt from
 * the dataset's fields at every model reset (default columns, keeping width and visibility of
 * same-named fields) or, from the first AddColumn on, a persistent list the owner controls.
 * columnsChanged applies the list to the horizontal header while m_applying keeps the header's
 * resize signals from writing back. The current row follows the dataset through
 * syncCurrentFromDataSet, guarded by m_syncing, and a row picked in the view moves the dataset's
 * 1-based RecNo. Errors go to one handler shared by every grid, or to qWarning when none is set.
 */
#include "TDBGrid.h"

#include "base/Exception.h"
#include "dataset/TDataSet.h"
#include "dataset/TDataSetTableModel.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QtDebug>

#include <algorithm>

namespace {
// One handler for all grids, set by SetExceptionHandler; empty until then.
std::function<void(QObject *, const QString &)> &exceptionHandler()
{
    static std::function<void(QObject *, const QString &)> handler;
    return handler;
}
} // namespace

// The dataset's model with the grid's column titles in its header.
class TDBGrid::Model : public TDataSetTableModel
{
public:
    Model(TDBGrid *grid) : TDataSetTableModel(nullptr, grid), m_grid(grid) {}

    // Only the horizontal display text is replaced; a section with no column, and every other
    // role, keep the base model's answer.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            if (const TColumn *c = m_grid->columnOfSection(section))
                return c->TitleCaption();
        return TDataSetTableModel::headerData(section, orientation, role);
    }

    // Tells the view that every horizontal title may have changed; with no columns there is no
    // range to report.
    void titlesChanged()
    {
        if (columnCount() > 0)
            emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    }

private:
    TDBGrid *m_grid;
};

// ---- TColumn --------------------------------------------------------------------------

void TColumn::SetFieldName(const QString &name)
{
    m_fieldName = name;
    m_grid->columnsChanged();
}

// Looked up by name on every call: null without a dataset or when the dataset has no such field.
TField *TColumn::Field() const
{
    TDataSet *ds = m_grid->DataSet();
    return ds ? ds->FindField(m_fieldName) : nullptr;
}

// Falls back from the set caption to the field's display label, then to the bare field name.
QString TColumn::TitleCaption() const
{
    if (!m_caption.isEmpty())
        return m_caption;
    if (const TField *f = Field())
        return f->DisplayLabel();
    return m_fieldName;
}

void TColumn::SetTitleCaption(const QString &caption)
{
    m_caption = caption;
    m_grid->m_model->titlesChanged();
}

// Negative widths are stored as 0.
void TColumn::SetWidth(int width)
{
    m_width = std::max(0, width);
    m_grid->columnsChanged();
}

void TColumn::SetVisible(bool visible)
{
    m_visible = visible;
    m_grid->columnsChanged();
}

int TColumn::Index() const
{
    const auto &cols = m_grid->m_columns;
    for (size_t i = 0; i < cols.size(); ++i)
        if (cols[i].get() == this)
            return int(i);
    return -1;
}

// Example: with columns A, B, C, B.SetIndex(5) is clamped to 2 and gives A, C, B.
void TColumn::SetIndex(int index)
{
    auto &cols = m_grid->m_columns;
    const int from = Index();
    index = std::clamp(index, 0, int(cols.size()) - 1);
    if (from < 0 || from == index)
        return;
    auto moved = std::move(cols[size_t(from)]);
    cols.erase(cols.begin() + from);
    cols.insert(cols.begin() + index, std::move(moved));
    m_grid->columnsChanged();
}

// ---- TDBGrid --------------------------------------------------------------------------

TDBGrid::TDBGrid(QWidget *parent) : QTableView(parent)
{
    m_model = new Model(this);
    setModel(m_model);
    // Read-only rows with one selected at a time, sorted only by the owner through titleClick and
    // OnGetSortState.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    setWordWrap(false);
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSortIndicatorShown(false);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);

    // Header resizes during a reset come from the model, not the user, so they must not overwrite
    // column widths.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_applying = true; });
    // A reset can change the fields: default columns are rebuilt before the list is applied and
    // the current row synced.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        m_applying = false;
        if (!m_persistent)
            rebuildDefaultColumns();
        columnsChanged();
        syncCurrentFromDataSet();
    });
    connect(m_model, &TDataSetTableModel::currentRowChanged, this, [this](int) { syncCurrentFromDataSet(); });
    // Only a user resize outside columnsChanged is kept, and only for a visible column, since a
    // hidden section's size says nothing about its width.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
        if (m_applying)
            return;
        if (TColumn *c = columnOfSection(logical); c && c->m_visible)
            c->m_width = size;
    });
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int logical) {
        if (TColumn *c = columnOfSection(logical))
            emit titleClick(c);
        // The header flips its own sign on a click; the owner's answer is the truth.
        UpdateSortMarkers();
    });
}

TDBGrid::~TDBGrid() = default;

void TDBGrid::SetExceptionHandler(std::function<void(QObject *, const QString &)> handler)
{
    exceptionHandler() = std::move(handler);
}

// Without a handler the message is only logged.
void TDBGrid::reportError(const QString &message)
{
    if (exceptionHandler())
        exceptionHandler()(this, message);
    else
        qWarning().noquote() << "TDBGrid:" << message;
}

// Runs the same sequence as a model reset, so default columns match the new fields at once.
void TDBGrid::SetDataSet(TDataSet *dataSet)
{
    m_model->setDataSet(dataSet);
    if (!m_persistent)
        rebuildDefaultColumns();
    columnsChanged();
    syncCurrentFromDataSet();
}

TDataSet *TDBGrid::DataSet() const
{
    return m_model->dataSet();
}

TColumn *TDBGrid::AddColumn(const QString &fieldName, const QString &caption, int width)
{
    // The first added column drops the default list; from then on resets keep the owner's columns.
    if (!m_persistent) {
        m_columns.clear();
        m_persistent = true;
    }
    m_columns.push_back(std::unique_ptr<TColumn>(new TColumn(this, fieldName)));
    TColumn *c = m_columns.back().get();
    c->m_caption = caption;
    c->m_width = std::max(0, width);
    columnsChanged();
    return c;
}

// Back to default columns built from the current fields.
void TDBGrid::ClearColumns()
{
    m_columns.clear();
    m_persistent = false;
    rebuildDefaultColumns();
    columnsChanged();
}

// Case-insensitive; the first matching column wins.
TColumn *TDBGrid::ColumnByField(const QString &fieldName) const
{
    for (const auto &c : m_columns)
        if (c->m_fieldName.compare(fieldName, Qt::CaseInsensitive) == 0)
            return c.get();
    return nullptr;
}

void TDBGrid::rebuildDefaultColumns()
{
    std::vector<std::unique_ptr<TColumn>> old;
    old.swap(m_columns);
    for (int s = 0; s < m_model->columnCount(); ++s) {
        const TField *f = m_model->fieldAt(s);
        auto c = std::unique_ptr<TColumn>(new TColumn(this, f->FieldName()));
        // A new field gets the header's default width; an old column of the same name
        // (case-insensitive) keeps its width and visibility, the last match winning.
        c->m_width = horizontalHeader()->defaultSectionSize();
        for (const auto &o : old)
            if (o->m_fieldName.compare(f->FieldName(), Qt::CaseInsensitive) == 0) {
                c->m_width = o->m_width;
                c->m_visible = o->m_visible;
            }
        m_columns.push_back(std::move(c));
    }
}

TColumn *TDBGrid::columnOfSection(int logical) const
{
    const TField *f = m_model->fieldAt(logical);
    return f ? ColumnByField(f->FieldName()) : nullptr;
}

// -1 when the column's field is not in the dataset.
int TDBGrid::sectionOfColumn(const TColumn *column) const
{
    const TField *f = column->Field();
    return f ? m_model->columnOf(f) : -1;
}

void TDBGrid::columnsChanged()
{
    QHeaderView *h = horizontalHeader();
    // The old value is restored at the end, so a call made during a reset leaves m_applying set
    // for the reset to clear.
    const bool wasApplying = m_applying;
    m_applying = true;
    const int sections = m_model->columnCount();
    std::vector<bool> shown(size_t(sections), false);
    int visual = 0;
    // Columns take visual positions in list order; a hidden column still takes its place. Example:
    // fields ID, NAME, DATE with columns NAME, ID show NAME then ID, and DATE is hidden.
    for (const auto &c : m_columns) {
        const int s = sectionOfColumn(c.get());
        // A second column for the same section is skipped, so only the first decides order,
        // visibility and width.
        if (s < 0 || shown[size_t(s)])
            continue;
        shown[size_t(s)] = true;
        h->moveSection(h->visualIndex(s), visual++);
        h->setSectionHidden(s, !c->m_visible);
        if (c->m_visible)
            h->resizeSection(s, c->m_width);
    }
    // Sections that no column claims are hidden.
    for (int s = 0; s < sections; ++s)
        if (!shown[size_t(s)])
            h->setSectionHidden(s, true);
    m_applying = wasApplying;
    m_model->titlesChanged();
    UpdateSortMarkers();
}

int TDBGrid::TitleHeight() const
{
    return horizontalHeader()->isHidden() ? 0 : horizontalHeader()->height();
}

void TDBGrid::UpdateSortMarkers()
{
    QHeaderView *h = horizontalHeader();
    int section = -1;
    Qt::SortOrder order = Qt::AscendingOrder;
    // Without OnGetSortState no marker is shown; otherwise the first visible column answering 1
    // (descending) or 2 (ascending) gets it, and any other answer means unsorted.
    if (OnGetSortState) {
        for (const auto &c : m_columns) {
            const int s = sectionOfColumn(c.get());
            if (s < 0 || !c->m_visible)
                continue;
            const int state = OnGetSortState(c.get());
            if (state == 1 || state == 2) {
                section = s;
                order = state == 1 ? Qt::DescendingOrder : Qt::AscendingOrder;
                break;
            }
        }
    }
    // Section -1 clears the indicator.
    h->setSortIndicatorShown(section >= 0);
    h->setSortIndicator(section, order);
}

void TDBGrid::syncCurrentFromDataSet()
{
    // Setting the current index calls currentChanged, which would write back to the dataset; the
    // flag stops that loop.
    if (m_syncing)
        return;
    m_syncing = true;
    const int row = m_model->currentRow();
    if (row >= 0 && row < m_model->rowCount()) {
        // The current column is kept, and the whole row is selected and scrolled into view.
        const int col = currentIndex().isValid() ? currentIndex().column() : 0;
        const QModelIndex idx = m_model->index(row, col);
        selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(idx);
    } else {
        selectionModel()->clearSelection();
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    m_syncing = false;
}

void TDBGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    // A move within the same row changes nothing in the dataset.
    if (m_syncing || !current.isValid() || current.row() == previous.row())
        return;
    TDataSet *ds = DataSet();
    // Rows are 0-based and RecNo 1-based: row 0 is RecNo 1.
    if (!ds || !ds->Active() || ds->RecNo() == current.row() + 1)
        return;
    // Errors are reported rather than thrown, since this runs inside the view's event handling.
    try {
        ds->SetRecNo(current.row() + 1);
    } catch (const Exception &e) {
        reportError(e.Message());
    } catch (const std::exception &e) {
        reportError(QString::fromUtf8(e.what()));
    }
    // A refused move leaves the dataset where it was: the view follows it.
    if (ds->RecNo() != current.row() + 1)
        syncCurrentFromDataSet();
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The base handler runs first; only a left-button double click emits dblClick.
    QTableView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        emit dblClick();
}
