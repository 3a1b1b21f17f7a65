/*
 * Shows a dataset in a read-only table. Model maps dataset rows to table rows and the grid's
 * column collection to table columns; columns either follow the dataset's visible fields or become
 * persistent once code adds or deletes one. Dataset signals drive model resets, single-row inserts
 * and removals, and afterReset, which drops stale selections, invalidates footers, reapplies
 * widths and moves the current cell to the dataset's record; currentChanged moves the record the
 * other way. Around the view sit an indicator header, a footer widget painted over the bottom of
 * the rows area, a frozen view laid over the left columns, and a delegate that draws through
 * OnDrawColumnCell or DefaultDrawColumnCell. Sorting and filtering go to adapters registered per
 * dataset class.
 */
#include "TDBGridEh.h"

#include "grid/detail/GridFilterRow.h"
#include "grid/detail/GridGuarded.h"
#include "grid/detail/GridHeader.h"

#include "base/Exception.h"
#include "dataset/Formats.h"
#include "dataset/TField.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// One handler for the whole process, shared by every grid; SetExceptionHandler replaces it and
// reportError falls back to a warning while it is empty.
std::function<void(QObject *, const QString &)> &exceptionHandler()
{
    static std::function<void(QObject *, const QString &)> handler;
    return handler;
}

// Gives each column an id unique in the process; the counter is pre-incremented, so the first id
// is 1 and none is 0.
quint64 nextColumnId()
{
    static std::atomic<quint64> counter{0};
    return ++counter;
}

// One adapter per dataset class, keyed by that class's meta-object; the registry owns the adapter.
struct FeaturesEntry
{
    const QMetaObject *cls;
    std::unique_ptr<TDatasetFeaturesEh> features;
};

std::vector<FeaturesEntry> &featuresRegistry()
{
    static std::vector<FeaturesEntry> registry;
    return registry;
}

// A footer's value in its display format.
QString formatNumber(const QVariant &v, const QString &mask)
{
    if (!v.isValid())
        return QString();
    if (v.canConvert<Decimal>() && v.userType() == qMetaTypeId<Decimal>()) {
        const Decimal d = v.value<Decimal>();
        return mask.isEmpty() ? fmt::DecimalToStr(d) : fmt::FormatDecimal(mask, d);
    }
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) {
        if (mask.isEmpty())
            return QString::number(v.toLongLong());
        return fmt::FormatFloat(mask, double(v.toLongLong()));
    }
    return mask.isEmpty() ? fmt::FloatToStr(v.toDouble()) : fmt::FormatFloat(mask, v.toDouble());
}

} // namespace

// ---- adapters -------------------------------------------------------------------------------

TDatasetFeaturesEh::~TDatasetFeaturesEh() = default;
// The default adapter does nothing, so a registered subclass overrides only the hooks it needs.
void TDatasetFeaturesEh::ApplySorting(TDBGridEh *, TDataSet *, bool) {}
void TDatasetFeaturesEh::ApplyFilter(TDBGridEh *, TDataSet *, bool) {}
void TDatasetFeaturesEh::FillSTFilterListValues(TDBGridEh *, TColumnEh *, TSTFilterListItemsEh &) {}
void TDatasetFeaturesEh::DataLinkInactive(TDBGridEh *) {}

// Registering a class that already has an entry replaces its adapter in place rather than adding a
// second entry.
void RegisterDatasetFeaturesEh(const QMetaObject *dataSetClass, std::unique_ptr<TDatasetFeaturesEh> features)
{
    auto &reg = featuresRegistry();
    for (auto &e : reg)
        if (e.cls == dataSetClass) {
            e.features = std::move(features);
            return;
        }
    reg.push_back({dataSetClass, std::move(features)});
}

// Removes every entry for that class; classes derived from it are not affected.
void UnregisterDatasetFeaturesEh(const QMetaObject *dataSetClass)
{
    auto &reg = featuresRegistry();
    reg.erase(std::remove_if(reg.begin(), reg.end(), [&](const FeaturesEntry &e) { return e.cls == dataSetClass; }),
              reg.end());
}

// Walks from the dataset's own class up through its base classes and returns the first match, so
// an adapter registered for a base class also serves derived datasets unless one is registered
// nearer. Entries whose adapter is null are passed over, letting the search go on to the base
// class.
TDatasetFeaturesEh *GetDatasetFeaturesForDataSet(const TDataSet *dataSet)
{
    if (!dataSet)
        return nullptr;
    for (const QMetaObject *mo = dataSet->metaObject(); mo; mo = mo->superClass())
        for (auto &e : featuresRegistry())
            if (e.cls == mo && e.features)
                return e.features.get();
    return nullptr;
}

// ---- footers ------------------------------------------------------------------------------------

void TColumnFooterEh::SetValueType(TFooterValueType t)
{
    // Each footer setter only marks the footer cache stale and repaints; the value itself is
    // recomputed lazily by GetFooterRawValue.
    m_valueType = t;
    m_column->m_grid->invalidateFooters();
}

void TColumnFooterEh::SetValue(const QString &v)
{
    m_value = v;
    m_column->m_grid->invalidateFooters();
}

void TColumnFooterEh::SetFieldName(const QString &name)
{
    m_fieldName = name;
    m_column->m_grid->invalidateFooters();
}

void TColumnFooterEh::SetDisplayFormat(const QString &format)
{
    m_displayFormat = format;
    m_column->m_grid->invalidateFooters();
}

// ---- columns ------------------------------------------------------------------------------------

TColumnEh::TColumnEh(TDBGridEh *grid, const QString &fieldName)
    : m_grid(grid), m_id(nextColumnId()), m_fieldName(fieldName), m_title(this), m_stFilter(this)
{
}

// Lets the grid drop this column from its sort marks, column selection and open filter editor
// before the pointer dangles.
TColumnEh::~TColumnEh()
{
    m_grid->columnGone(this);
}

// Appearance-only changes repaint and relayout; they do not reset the model, unlike changes to the
// field name or order.
void TColumnEh::changed()
{
    m_grid->layoutChanged();
}

// A new field name changes which field the model reads, so the whole structure is reset.
void TColumnEh::SetFieldName(const QString &name)
{
    m_fieldName = name;
    m_grid->structureChanged();
}

// Looked up on every call, so the answer follows the dataset's current fields; an empty name never
// matches.
TField *TColumnEh::Field() const
{
    TDataSet *ds = m_grid->DataSet();
    return ds && !m_fieldName.isEmpty() ? ds->FindField(m_fieldName) : nullptr;
}

void TColumnEh::SetWidth(int width)
{
    // Negative widths become 0. The width is stored even for a hidden column and used when it is
    // shown again.
    m_width = std::max(0, width);
    m_grid->applyColumns();
}

void TColumnEh::SetVisible(bool visible)
{
    // Setting the same value returns early, so columnsChanged is emitted only on a real change.
    if (m_visible == visible)
        return;
    m_visible = visible;
    m_grid->applyColumns();
    emit m_grid->columnsChanged();
}

int TColumnEh::Index() const
{
    // Linear search; -1 when the column is no longer in its grid's collection.
    return m_grid->m_columns.IndexOf(this);
}

void TColumnEh::SetIndex(int index)
{
    // Moves the column by removing and reinserting it. The target is clamped to the last position:
    // with five columns, SetIndex(9) puts it at index 4, and a column already there returns
    // without a reset.
    auto &items = m_grid->m_columns.m_items;
    const int from = Index();
    index = std::clamp(index, 0, int(items.size()) - 1);
    if (from < 0 || from == index)
        return;
    auto moved = std::move(items[size_t(from)]);
    items.erase(items.begin() + from);
    items.insert(items.begin() + index, std::move(moved));
    m_grid->structureChanged();
}

void TColumnEh::SetEndEllipsis(bool on)
{
    m_endEllipsis = on;
    changed();
}

// An explicit alignment wins; otherwise numeric fields align right and all other fields, or no
// field at all, align left.
Qt::Alignment TColumnEh::Alignment() const
{
    if (m_alignmentSet)
        return m_alignment;
    const TField *f = Field();
    return (f && f->IsNumeric()) ? Qt::AlignRight : Qt::AlignLeft;
}

void TColumnEh::SetAlignment(Qt::Alignment a)
{
    m_alignment = a;
    m_alignmentSet = true;
    changed();
}

void TColumnEh::SetColor(const QColor &c)
{
    m_color = c;
    changed();
}

void TColumnEh::SetFontColor(const QColor &c)
{
    m_fontColor = c;
    changed();
}

TColumnFooterEh &TColumnEh::Footers(int row)
{
    // Grows the footer list on demand, so asking for row 2 of a column without footers creates
    // three; a negative row is treated as 0.
    row = std::max(0, row);
    while (int(m_footers.size()) <= row)
        m_footers.push_back(std::unique_ptr<TColumnFooterEh>(new TColumnFooterEh(this)));
    return *m_footers[size_t(row)];
}

QString TColumnEh::DisplayText() const
{
    // A failing display-text handler yields an empty string instead of unwinding into the caller.
    const TField *f = Field();
    if (!f)
        return QString();
    try {
        return f->DisplayText();
    } catch (...) {
        return QString();
    }
}

// The first Add on a default column set discards the field-generated columns and makes the
// collection persistent, so later field changes no longer rebuild it.
TColumnEh *TDBGridEhColumns::Add(const QString &fieldName, const QString &caption, int width)
{
    if (!m_persistent) {
        m_items.clear();
        m_persistent = true;
    }
    m_items.push_back(std::unique_ptr<TColumnEh>(new TColumnEh(m_grid, fieldName)));
    TColumnEh *c = m_items.back().get();
    // A null caption keeps the field's label; an empty but non-null caption is stored and shows as
    // blank.
    if (!caption.isNull())
        c->m_title.m_caption = caption;
    c->m_width = std::max(0, width);
    m_grid->structureChanged();
    return c;
}

// Out-of-range indexes are ignored. Deleting also makes the collection persistent, so the
// remaining default columns stop following the fields.
void TDBGridEhColumns::Delete(int i)
{
    if (i < 0 || i >= Count())
        return;
    m_persistent = true;
    m_items.erase(m_items.begin() + i);
    m_grid->structureChanged();
}

// Returns to default mode and regenerates one column per visible field before the model reset.
void TDBGridEhColumns::Clear()
{
    m_items.clear();
    m_persistent = false;
    m_grid->rebuildDefaultColumns();
    m_grid->structureChanged();
}

// Marks the collection persistent even without a dataset, then appends visible fields not already
// present by name, ignoring case, so calling it twice adds nothing new.
void TDBGridEhColumns::AddAllColumns()
{
    TDataSet *ds = m_grid->DataSet();
    m_persistent = true;
    if (!ds)
        return;
    for (int i = 0; i < ds->FieldCount(); ++i)
        if (ds->Fields(i)->Visible() && !FindColumnByName(ds->Fields(i)->FieldName()))
            m_items.push_back(std::unique_ptr<TColumnEh>(new TColumnEh(m_grid, ds->Fields(i)->FieldName())));
    m_grid->structureChanged();
}

// Returns the first match ignoring case; a collection with two columns on the same field only ever
// yields the earlier one.
TColumnEh *TDBGridEhColumns::FindColumnByName(const QString &fieldName) const
{
    for (const auto &c : m_items)
        if (c->m_fieldName.compare(fieldName, Qt::CaseInsensitive) == 0)
            return c.get();
    return nullptr;
}

int TDBGridEhColumns::IndexOf(const TColumnEh *column) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == column)
            return int(i);
    return -1;
}

// Keeps collection order, which is also the order of the header sections.
std::vector<TColumnEh *> TDBGridEhColumns::VisibleColumns() const
{
    std::vector<TColumnEh *> out;
    for (const auto &c : m_items)
        if (c->m_visible)
            out.push_back(c.get());
    return out;
}

// ---- the model: rows = the dataset's view, columns = the grid's column collection ---------------

class TDBGridEh::Model : public QAbstractTableModel
{
public:
    // Row count and column map are cached here and updated only through the dataset's signals and
    // the grid's resets.
    explicit Model(TDBGridEh *grid) : QAbstractTableModel(grid), m_grid(grid) {}

    void setDataSet(TDataSet *ds)
    {
        // The disconnect and reload happen inside one reset so views never see the old dataset's
        // rows with the new dataset's columns.
        beginResetModel();
        if (m_ds)
            disconnect(m_ds, nullptr, this, nullptr);
        m_ds = ds;
        reload();
        endResetModel();
        if (!ds)
            return;
        // Connected after the reset above, so the initial load itself emits nothing through these
        // lambdas.
        connect(ds, &TDataSet::viewAboutToBeReset, this, [this] { beginResetModel(); });
        connect(ds, &TDataSet::viewReset, this, [this] {
            // Default columns are rebuilt before reload so the column-to-field map is computed for
            // the new fields, then the grid rechecks its selection and current row.
            m_grid->rebuildDefaultColumns();
            reload();
            endResetModel();
            m_grid->afterReset();
        });
        // Rows arrive one at a time; m_rows is incremented between begin and end so rowCount
        // matches what the view was told.
        connect(ds, &TDataSet::rowsAboutToBeInserted, this,
                [this](int row) { beginInsertRows(QModelIndex(), row, row); });
        connect(ds, &TDataSet::rowsInserted, this, [this](int) {
            ++m_rows;
            endInsertRows();
            m_grid->invalidateFooters();
        });
        connect(ds, &TDataSet::rowsAboutToBeRemoved, this,
                [this](int row) { beginRemoveRows(QModelIndex(), row, row); });
        connect(ds, &TDataSet::rowsRemoved, this, [this](int) {
            --m_rows;
            endRemoveRows();
            m_grid->invalidateFooters();
        });
        // Rows past the cached count are ignored; footers are invalidated anyway since an
        // aggregate may include the row.
        connect(ds, &TDataSet::rowChanged, this, [this](int row) {
            if (row < m_rows && !m_fields.empty())
                emit dataChanged(index(row, 0), index(row, int(m_fields.size()) - 1));
            m_grid->invalidateFooters();
        });
        connect(ds, &TDataSet::currentChanged, this, [this] { m_grid->syncCurrentFromDataSet(); });
        // Drops the rows and re-maps every column to -1, then lets the grid treat the link as
        // inactive through afterReset.
        connect(ds, &QObject::destroyed, this, [this] {
            beginResetModel();
            m_rows = 0;
            m_ds = nullptr;
            reloadColumns();
            endResetModel();
            m_grid->afterReset();
        });
    }

    // The column collection changed.
    void columnsReset()
    {
        beginResetModel();
        reloadColumns();
        endResetModel();
    }

    // Returns -1 both for a column without field and for an index outside the map.
    int fieldIndex(int column) const
    {
        return column >= 0 && column < int(m_fields.size()) ? m_fields[size_t(column)] : -1;
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_fields.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // While the dataset's controls are disabled the rows announced may run ahead of it.
        if (!m_ds || !index.isValid() || index.row() >= m_rows || index.row() >= m_ds->RecordCount()
            || index.column() >= int(m_fields.size()))
            return QVariant();
        // A column without field shows an empty string but has no edit value.
        const int field = m_fields[size_t(index.column())];
        switch (role) {
        case Qt::DisplayRole:
            if (field < 0)
                return QString();
            try {
                return m_ds->DisplayTextAt(index.row(), field);
            } catch (...) {
                return QVariant(); // a failing OnGetText must not unwind through the view
            }
        case Qt::EditRole:
            return field < 0 ? QVariant() : m_ds->ValueAt(index.row(), field);
        case Qt::TextAlignmentRole:
            // Vertical centring is always added to the column's own horizontal alignment.
            return QVariant::fromValue(m_grid->m_columns.Items(index.column())->Alignment() | Qt::AlignVCenter);
        default:
            return QVariant();
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role != Qt::DisplayRole)
            return QVariant();
        // Row headers show 1-based numbers: row 0 is labelled 1.
        if (orientation == Qt::Vertical)
            return section >= 0 && section < m_rows ? QVariant(section + 1) : QVariant();
        if (section >= 0 && section < m_grid->m_columns.Count())
            return m_grid->m_columns.Items(section)->Title().Caption();
        return QVariant();
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        // No ItemIsEditable flag, so the view never starts an editor.
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    }

    TDataSet *dataSet() const { return m_ds; }

private:
    void reload()
    {
        // An inactive dataset shows no rows while the columns stay.
        m_rows = (m_ds && m_ds->Active()) ? m_ds->RecordCount() : 0;
        reloadColumns();
    }
    void reloadColumns()
    {
        m_fields.clear();
        for (int i = 0; i < m_grid->m_columns.Count(); ++i) {
            const TField *f = m_grid->m_columns.Items(i)->Field();
            // One entry per column in collection order, -1 when the column has no field or the
            // dataset is closed.
            m_fields.push_back(f && m_ds && m_ds->Active() ? f->Index() : -1);
        }
    }

    TDBGridEh *m_grid;
    QPointer<TDataSet> m_ds;
    int m_rows = 0;
    std::vector<int> m_fields; // column -> field index, -1 without field
};

// The indicator column: a sign at the current record.
class TDBGridEh::Indicator : public QHeaderView
{
public:
    // The indicator is the view's vertical header: one fixed-height section per row, not
    // clickable, at least 1 pixel high.
    explicit Indicator(TDBGridEh *grid) : QHeaderView(Qt::Vertical, grid), m_grid(grid)
    {
        setSectionResizeMode(QHeaderView::Fixed);
        setSectionsClickable(false);
        setHighlightSections(false);
        setMinimumSectionSize(1);
    }
    // Fixed width of 14 pixels; only the height comes from the base header.
    QSize sizeHint() const override { return QSize(14, QHeaderView::sizeHint().height()); }

protected:
    void paintSection(QPainter *p, const QRect &rect, int logical) const override
    {
        p->save();
        p->fillRect(rect, palette().button());
        p->setPen(palette().color(QPalette::Mid));
        p->drawRect(rect.adjusted(0, 0, -1, -1));
        // The triangle follows the dataset's record, not the view's current index, so it stays
        // right while the two briefly differ.
        if (logical == m_grid->CurrentRow()) {
            const int cx = rect.center().x(), cy = rect.center().y();
            p->setBrush(palette().color(QPalette::ButtonText));
            p->setPen(Qt::NoPen);
            p->drawPolygon(QPolygon() << QPoint(cx - 2, cy - 4) << QPoint(cx - 2, cy + 4) << QPoint(cx + 3, cy));
        }
        p->restore();
    }

private:
    TDBGridEh *m_grid;
};

// Footer rows below the rows area (drawn over its bottom; the scroll range leaves room).
class TDBGridEh::Footer : public QWidget
{
public:
    // Placed and sized by TDBGridEh::updateGeometries; it paints its whole rectangle itself.
    explicit Footer(TDBGridEh *grid) : QWidget(grid), m_grid(grid) { setAutoFillBackground(false); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QPalette &pal = palette();
        p.fillRect(rect(), pal.button());
        // Footer rows use the same height as data rows.
        const int rh = m_grid->verticalHeader()->defaultSectionSize();
        // The widget starts at the indicator's left edge, so dx is the indicator width and shifts
        // cells to line up with the header sections.
        const int dx = m_grid->viewport()->x() - x();
        QHeaderView *h = m_grid->horizontalHeader();
        for (int r = 0; r < m_grid->m_footerRowCount; ++r) {
            for (int i = 0; i < m_grid->m_columns.Count(); ++i) {
                if (h->isSectionHidden(i))
                    continue;
                TColumnEh *c = m_grid->m_columns.Items(i);
                const QRect cell(dx + h->sectionViewportPosition(i), r * rh, h->sectionSize(i), rh);
                // Cells scrolled fully out of sight are skipped.
                if (cell.right() < dx || cell.left() > width())
                    continue;
                // Clipping at dx keeps scrolled cells from drawing over the footer's indicator
                // part.
                p.setClipRect(cell.intersected(QRect(dx, 0, width() - dx, height())));
                p.setPen(pal.color(QPalette::Mid));
                p.drawRect(cell.adjusted(0, 0, -1, -1));
                p.setPen(pal.color(QPalette::ButtonText));
                const QRect tr = cell.adjusted(3, 0, -3, 0);
                // A column with fewer footers than the grid's footer rows gets no eliding for the
                // missing rows.
                const Qt::TextElideMode elide = r < c->FooterCount() && c->Footers(r).EndEllipsis() ? Qt::ElideRight
                                                                                                  : Qt::ElideNone;
                p.drawText(tr, int(c->Alignment() | Qt::AlignVCenter),
                           fontMetrics().elidedText(m_grid->GetFooterValue(r, c), elide, tr.width()));
            }
        }
    }

private:
    TDBGridEh *m_grid;
};

class TDBGridEh::Delegate : public QStyledItemDelegate
{
public:
    explicit Delegate(TDBGridEh *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    void paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &idx) const override
    {
        // Sections past the column collection draw nothing.
        if (idx.column() >= m_grid->m_columns.Count())
            return;
        TColumnEh *c = m_grid->m_columns.Items(idx.column());
        TGridDrawStateEh st;
        st.Row = idx.row();
        st.Current = idx.row() == m_grid->CurrentRow();
        const bool nothingChosen = m_grid->m_selection.SelectionType() == gstNon;
        const bool currentCell = st.Current && idx.column() == m_grid->currentIndex().column();
        // A cell counts as selected when the grid's selection holds it; with nothing chosen, the
        // current row is highlighted whole under dgRowSelect, otherwise only its current cell.
        st.Selected = m_grid->isCellChosen(idx.row(), idx.column())
                      || (nothingChosen && st.Current && (m_grid->m_options.testFlag(dgRowSelect) || currentCell));
        // Focus is drawn only on the current cell and only while the grid itself has keyboard
        // focus.
        st.Focused = currentCell && m_grid->hasFocus();
        p->save();
        p->setClipRect(opt.rect);
        // The user's draw handler replaces default drawing entirely and runs inside guarded.
        if (m_grid->OnDrawColumnCell) {
            m_grid->guarded([&] { m_grid->OnDrawColumnCell(m_grid, p, opt.rect, c, st); });
        } else {
            m_grid->DefaultDrawColumnCell(p, opt.rect, c, st);
        }
        p->restore();
        // The current record stays visible apart from the chosen rows.
        if (st.Current && !nothingChosen) {
            p->save();
            QPen pen(opt.palette.color(QPalette::Text));
            pen.setStyle(Qt::DotLine);
            p->setPen(pen);
            p->drawLine(opt.rect.topLeft(), opt.rect.topRight());
            p->drawLine(opt.rect.bottomLeft(), opt.rect.bottomRight());
            p->restore();
        }
    }

    // Returning no editor keeps the grid read-only even if an edit is triggered.
    QWidget *createEditor(QWidget *, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return nullptr;
    }

private:
    TDBGridEh *m_grid;
};

// The frozen columns: a second view over the same model and current index, laid over the
// left of the rows area; the other columns scroll under it.
class TDBGridEh::FrozenView : public QTableView
{
public:
    // Shares the grid's model, selection model and delegate, so current cell and painting match
    // the main view exactly; its own Header handles the frozen titles.
    explicit FrozenView(TDBGridEh *grid) : QTableView(grid), m_grid(grid)
    {
        m_header = new Header(grid);
        m_header->setParent(this);
        setHorizontalHeader(m_header);
        setModel(grid->m_model);
        setSelectionModel(grid->selectionModel());
        setItemDelegate(grid->itemDelegate());
        setFocusPolicy(Qt::NoFocus);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setSelectionMode(QAbstractItemView::NoSelection);
        setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFrameShape(QFrame::NoFrame);
        setWordWrap(false);
        verticalHeader()->hide();
        verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        m_header->setSectionsMovable(false);
        hide();
        // Title clicks here take the same path as clicks on the main header.
        connect(m_header, &QHeaderView::sectionClicked, grid,
                [this](int logical) { m_grid->headerClicked(logical, m_header->lastModifiers); });
        // A resize in the frozen header goes through SetWidth, which reapplies columns and
        // repositions this view; changes made by apply itself are skipped via m_applying.
        connect(m_header, &QHeaderView::sectionResized, grid, [this](int logical, int, int size) {
            if (m_grid->m_applying || logical >= m_grid->m_columns.Count())
                return;
            m_grid->m_columns.Items(logical)->SetWidth(size);
        });
    }

    Header *m_header;

    // Columns shown here: the first `FrozenCols` visible ones; width of them.
    int apply()
    {
        // The previous flag is restored rather than cleared, so a call from inside applyColumns
        // keeps the outer guard.
        const bool was = m_grid->m_applying;
        m_grid->m_applying = true;
        verticalHeader()->setDefaultSectionSize(m_grid->verticalHeader()->defaultSectionSize());
        m_header->setSectionResizeMode(m_grid->m_options.testFlag(dgColumnResize) ? QHeaderView::Interactive
                                                                                : QHeaderView::Fixed);
        // Shows the first m_frozenCols visible columns and hides the rest. With two frozen columns
        // and A visible at 80, B hidden, C visible at 60, A and C show and the width is 140.
        int left = m_grid->m_frozenCols, width = 0;
        for (int i = 0; i < m_grid->m_columns.Count() && i < m_header->count(); ++i) {
            TColumnEh *c = m_grid->m_columns.Items(i);
            const bool shown = c->m_visible && left > 0;
            m_header->setSectionHidden(i, !shown);
            if (shown) {
                --left;
                m_header->resizeSection(i, c->m_width);
                width += c->m_width;
            }
        }
        m_grid->m_applying = was;
        setShowGrid(m_grid->showGrid());
        return width;
    }

    void updateGeometries() override
    {
        QTableView::updateGeometries();
        // The same scroll range as the grid, so both scroll together to the last row.
        QScrollBar *mine = verticalScrollBar();
        QScrollBar *theirs = m_grid->verticalScrollBar();
        // The main scroll bar's range already includes the footer rows, so copying it keeps both
        // views able to reach the last row.
        mine->setRange(theirs->minimum(), theirs->maximum());
        mine->setValue(theirs->value());
    }

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        // Presses outside cells are ignored; cell presses go to the grid so selection rules are
        // the same in both views.
        const QModelIndex idx = indexAt(e->position().toPoint());
        if (!idx.isValid())
            return;
        m_grid->handleCellPress(idx, e->button(), e->modifiers());
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent *e) override { e->accept(); }
    void mouseMoveEvent(QMouseEvent *e) override { e->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *e) override
    {
        e->accept();
        if (e->button() == Qt::LeftButton && indexAt(e->position().toPoint()).isValid())
            Q_EMIT m_grid->dblClick();
    }
    // Wheel scrolling is forwarded to the main view; the scroll bars then keep the two in step.
    void wheelEvent(QWheelEvent *e) override { QApplication::sendEvent(m_grid->viewport(), e); }

private:
    TDBGridEh *m_grid;
};

// ---- the grid ----------------------------------------------------------------------------------------

TDBGridEh::TDBGridEh(QWidget *parent) : QTableView(parent), m_columns(this), m_selection(this)
{
    // The model is parented to the grid, which owns it; the custom headers are installed before
    // the model is set.
    m_model = new Model(this);
    m_header = new Header(this);
    m_indicator = new Indicator(this);
    setHorizontalHeader(m_header);
    setVerticalHeader(m_indicator);
    setModel(m_model);
    setItemDelegate(new Delegate(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSortingEnabled(false);
    setWordWrap(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_header->setSectionsMovable(false);
    m_indicator->setDefaultSectionSize(fontMetrics().height() + 6);
    m_footer = new Footer(this);
    m_footer->hide();

    // Widths made by the user are stored only for visible columns, and widths the grid sets itself
    // are skipped through m_applying.
    connect(m_header, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
        if (m_applying || logical >= m_columns.Count())
            return;
        TColumnEh *c = m_columns.Items(logical);
        if (c->m_visible)
            c->m_width = size;
        m_footer->update();
        m_header->viewport()->update();
        updateFrozen();
    });
    // The header records the modifiers of the last press, read here to tell a Ctrl-click.
    connect(m_header, &QHeaderView::sectionClicked, this,
            [this](int logical) { headerClicked(logical, m_header->lastModifiers); });
    m_frozen = new FrozenView(this);
    // Linked both ways; a scroll bar emits valueChanged only when its value changes, so the pair
    // settles instead of looping.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, m_frozen->verticalScrollBar(), &QScrollBar::setValue);
    connect(m_frozen->verticalScrollBar(), &QScrollBar::valueChanged, verticalScrollBar(), &QScrollBar::setValue);
    // Applies the default options to headers, grid lines and tab navigation.
    SetOptions(m_options);
}

void TDBGridEh::headerClicked(int logical, Qt::KeyboardModifiers mods)
{
    // Sections beyond the collection give no column and nothing happens.
    TColumnEh *c = columnAtSection(logical);
    if (!c)
        return;
    // titleClick is emitted before any automatic sort marking, so handlers see the markers as they
    // were.
    emit titleClick(c);
    if (m_optionsEh.testFlag(dghAutoSortMarking) && c->Title().TitleButton())
        ToggleSortMarker(c, m_optionsEh.testFlag(dghMultiSortMarking) && mods.testFlag(Qt::ControlModifier));
}

TDBGridEh::~TDBGridEh()
{
    // The filter editor is deleted first and flagged done so it does not commit into a grid being
    // torn down.
    if (FilterCombo *ed = m_filterEditor) {
        ed->m_done = true;
        m_filterEditor = nullptr;
        delete ed;
    }
    // From here on columnGone, applyColumns, layoutChanged and the other repaint paths return
    // early.
    m_destroying = true;
    if (m_linkActive && m_linkedDataSet)
        if (TDatasetFeaturesEh *f = GetDatasetFeaturesForDataSet(m_linkedDataSet))
            guarded([&] { f->DataLinkInactive(this); });
    // Disconnects the dataset's signals before the columns are freed, so no signal reaches a
    // half-destroyed grid.
    m_model->setDataSet(nullptr);
    m_columns.m_items.clear();
}

void TDBGridEh::SetExceptionHandler(std::function<void(QObject *, const QString &)> handler)
{
    exceptionHandler() = std::move(handler);
}

void TDBGridEh::reportError(const QString &message)
{
    // Without a handler, messages are written as warnings prefixed with the class name.
    if (exceptionHandler())
        exceptionHandler()(this, message);
    else
        qWarning().noquote() << "TDBGridEh:" << message;
}

void TDBGridEh::SetDataSet(TDataSet *dataSet)
{
    // Switching to another dataset ends the old link first: the selection is dropped and the old
    // dataset's adapter is told, since its bookmarks mean nothing for the new one.
    if (m_linkActive && m_linkedDataSet && m_linkedDataSet != dataSet) {
        m_linkActive = false;
        m_selection.typeChanged(gstNon);
        if (TDatasetFeaturesEh *f = GetDatasetFeaturesForDataSet(m_linkedDataSet))
            guarded([&] { f->DataLinkInactive(this); });
    }
    m_model->setDataSet(dataSet);
    // setDataSet loaded the field map with the old columns; rebuilding and resetting the columns
    // here recomputes it for the new dataset.
    rebuildDefaultColumns();
    m_model->columnsReset();
    afterReset();
}

TDataSet *TDBGridEh::DataSet() const
{
    return m_model->dataSet();
}

void TDBGridEh::dataSetActivity()
{
    TDataSet *ds = DataSet();
    const bool active = ds && ds->Active();
    // Only a change from active to inactive notifies the adapter; becoming active just records the
    // new state.
    if (m_linkActive && !active) {
        m_selection.typeChanged(gstNon);
        // The adapter is looked up for the dataset the link was made with, falling back to the
        // current one when that is gone.
        if (TDatasetFeaturesEh *f = GetDatasetFeaturesForDataSet(m_linkedDataSet ? m_linkedDataSet.data() : ds))
            guarded([&] { f->DataLinkInactive(this); });
    }
    m_linkActive = active;
    m_linkedDataSet = ds;
}

void TDBGridEh::afterReset()
{
    dataSetActivity();
    // Chosen rows that left the view (filter) or belong to an earlier opening are dropped.
    TDataSet *ds = DataSet();
    // Bookmarks no longer valid in the dataset are removed and the set of record numbers is
    // rebuilt from the rest; if none remain the selection becomes empty.
    if (m_selection.m_type == gstRecordBookmarks && ds) {
        auto &rows = m_selection.m_rows;
        std::vector<TBookmark> kept;
        for (const TBookmark &b : rows.m_items)
            if (ds->BookmarkValid(b))
                kept.push_back(b);
        if (kept.size() != rows.m_items.size()) {
            rows.m_items = kept;
            rows.m_records.clear();
            for (const TBookmark &b : kept)
                rows.m_records.insert(b.record);
            m_selection.typeChanged(kept.empty() ? gstNon : gstRecordBookmarks);
        }
    } else if (m_selection.m_type == gstRectangle && ds
               && (!ds->BookmarkValid(m_selection.m_rect.TopRow) || !ds->BookmarkValid(m_selection.m_rect.BottomRow))) {
        m_selection.typeChanged(gstNon);
    }
    invalidateFooters();
    applyColumns();
    syncCurrentFromDataSet();
}

void TDBGridEh::rebuildDefaultColumns()
{
    // Persistent columns are left alone; only default columns follow the fields.
    if (m_columns.m_persistent)
        return;
    TDataSet *ds = DataSet();
    // Existing columns are moved aside and reused by field name, ignoring case, so width, title
    // and footers survive a field change. With fields A, B, C where B becomes hidden, A and C keep
    // their column objects and B's is freed.
    std::vector<std::unique_ptr<TColumnEh>> old;
    old.swap(m_columns.m_items);
    if (ds)
        for (int i = 0; i < ds->FieldCount(); ++i) {
            const TField *f = ds->Fields(i);
            if (!f->Visible())
                continue;
            std::unique_ptr<TColumnEh> c;
            for (auto &o : old)
                if (o && o->m_fieldName.compare(f->FieldName(), Qt::CaseInsensitive) == 0) {
                    c = std::move(o);
                    break;
                }
            // A field without a previous column gets a new one with default settings.
            if (!c)
                c.reset(new TColumnEh(this, f->FieldName()));
            m_columns.m_items.push_back(std::move(c));
        }
    // `old` now holds the columns whose fields went away; they unregister as they go.
}

void TDBGridEh::structureChanged()
{
    // During destruction every structural update is skipped.
    if (m_destroying)
        return;
    // An open filter editor is committed before the model reset.
    if (m_filterEditor)
        commitFilterEditor();
    m_model->columnsReset();
    applyColumns();
    emit columnsChanged();
    syncCurrentFromDataSet();
}

void TDBGridEh::applyColumns()
{
    if (m_destroying)
        return;
    // Width changes made here must not be read back as user resizes, hence the flag around the
    // loop.
    const bool was = m_applying;
    m_applying = true;
    // The bound also covers a header that has not yet caught up with a new column count.
    for (int i = 0; i < m_columns.Count() && i < m_header->count(); ++i) {
        TColumnEh *c = m_columns.Items(i);
        m_header->setSectionHidden(i, !c->m_visible);
        if (c->m_visible)
            m_header->resizeSection(i, c->m_width);
    }
    m_applying = was;
    invalidateFooters();
    layoutChanged();
}

void TDBGridEh::layoutChanged()
{
    if (m_destroying)
        return;
    // One call that repaints header, rows, footer and frozen part after any visual change.
    updateGeometries();
    m_header->viewport()->update();
    viewport()->update();
    m_footer->update();
    updateFrozen();
}

void TDBGridEh::updateGeometries()
{
    QTableView::updateGeometries();
    // Can run from the base constructor before the footer exists.
    if (!m_footer)
        return;
    const int rh = verticalHeader()->defaultSectionSize();
    const int fh = m_footerRowCount * rh;
    if (fh > 0) {
        const QRect vp = viewport()->geometry();
        // The footer covers the indicator column as well, so it starts left of the viewport by the
        // indicator's width when that is shown.
        m_footer->setGeometry(vp.left() - (verticalHeader()->isHidden() ? 0 : verticalHeader()->width()),
                              vp.bottom() + 1 - fh, vp.width() + (verticalHeader()->isHidden() ? 0 : verticalHeader()->width()), fh);
        m_footer->show();
        m_footer->raise();
        // Leave room under the last row for the footer drawn over the rows area.
        QScrollBar *sb = verticalScrollBar();
        // With per-row scrolling, adding the footer row count lets the last rows scroll above the
        // footer: two footer rows add 2 to the maximum.
        if (m_model->rowCount() > 0)
            sb->setMaximum(sb->maximum() + m_footerRowCount);
    } else {
        m_footer->hide();
    }
    updateFrozen();
}

void TDBGridEh::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    updateGeometries();
}

void TDBGridEh::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    // Footer cells follow header positions, so horizontal scrolling needs a footer repaint.
    if (dx)
        m_footer->update();
    if (dy && m_frozen && m_frozen->isVisible())
        m_frozen->viewport()->update();
}

bool TDBGridEh::viewportEvent(QEvent *event)
{
    return QTableView::viewportEvent(event);
}

TColumnEh *TDBGridEh::columnAtSection(int logical) const
{
    return logical >= 0 && logical < m_columns.Count() ? m_columns.Items(logical) : nullptr;
}

TColumnEh *TDBGridEh::SelectedField() const
{
    // Falls back to the first visible column when there is no current cell.
    const int i = SelectedIndex();
    return i >= 0 ? m_columns.Items(i) : nullptr;
}

int TDBGridEh::SelectedIndex() const
{
    const QModelIndex cur = currentIndex();
    if (cur.isValid() && cur.column() < m_columns.Count())
        return cur.column();
    // Returns -1 only when no column is visible.
    for (int i = 0; i < m_columns.Count(); ++i)
        if (m_columns.Items(i)->m_visible)
            return i;
    return -1;
}

void TDBGridEh::SetSelectedIndex(int index)
{
    if (index < 0 || index >= m_columns.Count())
        return;
    // With no current record the cursor goes to row 0; NoUpdate leaves the selection as it is.
    const int row = std::max(0, CurrentRow());
    if (row < m_model->rowCount())
        selectionModel()->setCurrentIndex(m_model->index(row, index), QItemSelectionModel::NoUpdate);
}

void TDBGridEh::SetOptions(TDBGridOptions options)
{
    m_options = options;
    horizontalHeader()->setVisible(options.testFlag(dgTitles));
    verticalHeader()->setVisible(options.testFlag(dgIndicator));
    setShowGrid(options.testFlag(dgColLines) || options.testFlag(dgRowLines));
    m_header->setSectionResizeMode(options.testFlag(dgColumnResize) ? QHeaderView::Interactive : QHeaderView::Fixed);
    setTabKeyNavigation(options.testFlag(dgTabs));
    viewport()->update();
}

void TDBGridEh::SetOptionsEh(TDBGridEhOptions options)
{
    // Only stored; the flags are read where they apply, such as title clicks.
    m_optionsEh = options;
}

void TDBGridEh::SetUseMultiTitle(bool on)
{
    m_useMultiTitle = on;
    layoutChanged();
}

int TDBGridEh::TitleRowCount() const
{
    // Two title rows only when multi-titles are on and some visible caption contains a '|'.
    if (m_useMultiTitle)
        for (const auto &c : m_columns.m_items)
            if (c->m_visible && c->Title().Caption().contains(u'|'))
                return 2;
    return 1;
}

// ---- sorting ----

void TDBGridEh::sortMarkerSet(TColumnEh *column, TSortMarkerEh marker)
{
    // m_sortMarked lists exactly the columns with a marker, in the order they were first marked;
    // setting none removes the column and a repeated mark is not added twice.
    column->m_title.m_sortMarker = marker;
    const auto it = std::find(m_sortMarked.begin(), m_sortMarked.end(), column);
    if (marker == smNoneEh) {
        if (it != m_sortMarked.end())
            m_sortMarked.erase(it);
    } else if (it == m_sortMarked.end()) {
        m_sortMarked.push_back(column);
    }
    m_header->viewport()->update();
}

void TDBGridEh::ClearSortMarks()
{
    // Only listed columns are reset, which is every marked column as long as markers change
    // through sortMarkerSet.
    for (TColumnEh *c : m_sortMarked)
        c->m_title.m_sortMarker = smNoneEh;
    m_sortMarked.clear();
    m_header->viewport()->update();
}

void TDBGridEh::ToggleSortMarker(TColumnEh *column, bool addToMarked)
{
    // Columns from another grid are ignored.
    if (!column || column->m_grid != this)
        return;
    // A column not sorted downward becomes downward, and a downward one becomes upward, so
    // repeated clicks alternate starting with down.
    const TSortMarkerEh next = column->Title().SortMarker() == smDownEh ? smUpEh : smDownEh;
    // A single-column sort clears every other marker; the list keeps only this column if it was in
    // it, and sortMarkerSet adds it otherwise.
    if (!addToMarked) {
        for (TColumnEh *c : m_sortMarked)
            if (c != column)
                c->m_title.m_sortMarker = smNoneEh;
        const bool had = std::find(m_sortMarked.begin(), m_sortMarked.end(), column) != m_sortMarked.end();
        m_sortMarked.clear();
        if (had)
            m_sortMarked.push_back(column);
    }
    sortMarkerSet(column, next);
    // The dataset adapter applies the order before sortMarkingChanged is emitted.
    ApplySorting();
    emit sortMarkingChanged();
}

void TDBGridEh::ApplySorting()
{
    TDataSet *ds = DataSet();
    if (TDatasetFeaturesEh *f = GetDatasetFeaturesForDataSet(ds))
        guarded([&] { f->ApplySorting(this, ds, false); });
}

QRect TDBGridEh::CellRect(int row, TColumnEh *column) const
{
    const int i = m_columns.IndexOf(column);
    // An unknown column or a row outside the model gives an empty rectangle; the result is in
    // viewport coordinates.
    if (i < 0 || row < 0 || row >= m_model->rowCount())
        return QRect();
    return visualRect(m_model->index(row, i));
}

QWidget *TDBGridEh::FooterWidget() const
{
    return m_footer;
}

// ---- footers ----

void TDBGridEh::SetFooterRowCount(int count)
{
    m_footerRowCount = std::max(0, count);
    // Makes sure every column has at least that many footer objects, created on demand through
    // Footers.
    for (const auto &c : m_columns.m_items)
        if (m_footerRowCount > 0)
            c->Footers(m_footerRowCount - 1);
    invalidateFooters();
    updateGeometries();
}

void TDBGridEh::invalidateFooters()
{
    // The cache is cleared lazily on the next aggregate request.
    m_footerValid = false;
    if (m_footer)
        m_footer->update();
}

void TDBGridEh::SumListRecalc()
{
    invalidateFooters();
}

QVariant TDBGridEh::GetFooterRawValue(int row, TColumnEh *column) const
{
    const int ci = m_columns.IndexOf(column);
    // Rows beyond the grid's footer count, or beyond this column's footers, give no value.
    if (ci < 0 || row < 0 || row >= m_footerRowCount || row >= column->FooterCount())
        return QVariant();
    TColumnFooterEh &ft = column->Footers(row);
    TDataSet *ds = DataSet();
    if (ft.ValueType() == fvtStaticText)
        return ft.Value();
    // Every value except static text needs an open dataset.
    if (!ds || !ds->Active())
        return QVariant();
    if (ft.ValueType() == fvtFieldValue) {
        // A field-value footer reads the current record; an empty footer field name means the
        // column's own field.
        const TField *f = ds->FindField(ft.FieldName().isEmpty() ? column->FieldName() : ft.FieldName());
        return f ? f->Value() : QVariant();
    }
    if (ft.ValueType() != fvtSum && ft.ValueType() != fvtAvg && ft.ValueType() != fvtCount)
        return QVariant();
    // The first request after invalidation clears all cached rows at once.
    if (!m_footerValid) {
        m_footerCache.assign(size_t(m_footerRowCount), std::vector<QVariant>());
        m_footerValid = true;
    }
    auto &cacheRow = m_footerCache[size_t(row)];
    if (cacheRow.size() < size_t(m_columns.Count()))
        cacheRow.resize(size_t(m_columns.Count()));
    QVariant &slot = cacheRow[size_t(ci)];
    // Slots hold a one-element list, so an aggregate that came out Null still counts as computed
    // and is not summed again.
    if (slot.isValid())
        return slot.toList().value(0);
    QVariant result;
    const int n = ds->RecordCount();
    // Count is the dataset's record count, whatever the field's values.
    if (ft.ValueType() == fvtCount) {
        result = n;
    } else if (const TField *f = ds->FindField(ft.FieldName().isEmpty() ? column->FieldName() : ft.FieldName())) {
        const int fi = f->Index();
        int cnt = 0;
        // Null values are skipped both in the sum and in the count for the average: values 10,
        // Null and 20 give sum 30 and average 15.
        if (f->DataType() == ftBCD) {
            Decimal sum;
            for (int r = 0; r < n; ++r) {
                const QVariant v = ds->ValueAt(r, fi);
                if (v.isValid()) {
                    sum = sum + v.value<Decimal>();
                    ++cnt;
                }
            }
            if (ft.ValueType() == fvtSum)
                result = QVariant::fromValue(sum);
            else
                result = cnt ? QVariant(sum.toDouble() / cnt) : QVariant();
        } else if (f->IsNumeric() && f->DataType() != ftFloat) {
            qint64 sum = 0;
            for (int r = 0; r < n; ++r) {
                const QVariant v = ds->ValueAt(r, fi);
                if (v.isValid()) {
                    sum += v.toLongLong();
                    ++cnt;
                }
            }
            if (ft.ValueType() == fvtSum)
                result = sum;
            else
                result = cnt ? QVariant(double(sum) / cnt) : QVariant();
        } else if (f->IsNumeric()) {
            double sum = 0;
            for (int r = 0; r < n; ++r) {
                const QVariant v = ds->ValueAt(r, fi);
                if (v.isValid()) {
                    sum += v.toDouble();
                    ++cnt;
                }
            }
            if (ft.ValueType() == fvtSum)
                result = sum;
            else
                result = cnt ? QVariant(sum / cnt) : QVariant();
        }
    }
    // A non-numeric or unknown field leaves result invalid, and that too is cached.
    slot = QVariantList{result}; // a valid slot even for a Null result
    return result;
}

QString TDBGridEh::GetFooterValue(int row, TColumnEh *column) const
{
    if (!column || row < 0 || row >= m_footerRowCount || row >= column->FooterCount())
        return QString();
    TColumnFooterEh &ft = column->Footers(row);
    const QVariant v = GetFooterRawValue(row, column);
    // The raw value is computed first even for static text and field values, whose text is built
    // separately below.
    switch (ft.ValueType()) {
    case fvtStaticText:
        return ft.Value();
    case fvtFieldValue: {
        TDataSet *ds = DataSet();
        const TField *f =
            ds ? ds->FindField(ft.FieldName().isEmpty() ? column->FieldName() : ft.FieldName()) : nullptr;
        if (!f)
            return QString();
        try {
            return f->DisplayText();
        } catch (...) {
            return QString();
        }
    }
    case fvtCount:
        // Without a format, Count prints as a plain integer.
        return ft.DisplayFormat().isEmpty() ? QString::number(v.toLongLong()) : formatNumber(v, ft.DisplayFormat());
    case fvtSum:
    case fvtAvg: {
        QString mask = ft.DisplayFormat();
        // Sum and average fall back to the field's display format when the footer has none.
        if (mask.isEmpty()) {
            TDataSet *ds = DataSet();
            if (const TField *f =
                    ds ? ds->FindField(ft.FieldName().isEmpty() ? column->FieldName() : ft.FieldName()) : nullptr)
                mask = f->DisplayFormat();
        }
        return formatNumber(v, mask);
    }
    default:
        return QString();
    }
}

// ---- frozen columns ----

void TDBGridEh::SetFrozenCols(int count)
{
    // Negative counts become 0, which hides the frozen view.
    m_frozenCols = std::max(0, count);
    updateFrozen();
}

void TDBGridEh::updateFrozen()
{
    if (!m_frozen || m_destroying)
        return;
    // The frozen view is hidden when no column is frozen or the frozen columns have no width.
    const int width = m_frozenCols > 0 ? m_frozen->apply() : 0;
    if (width <= 0) {
        m_frozen->hide();
        return;
    }
    const QRect vp = viewport()->geometry();
    // When titles are shown the frozen view starts at the header's top, covering the frozen titles
    // too.
    const int top = horizontalHeader()->isHidden() ? vp.top() : horizontalHeader()->geometry().top();
    m_frozen->horizontalHeader()->setVisible(!horizontalHeader()->isHidden());
    // The frozen part is never wider than the viewport.
    m_frozen->setGeometry(vp.left(), top, std::min(width, vp.width()), vp.bottom() + 1 - top);
    m_frozen->show();
    m_frozen->raise();
    // The footer is raised again so it stays above the frozen view.
    if (m_footer->isVisible())
        m_footer->raise();
    m_frozen->m_header->viewport()->update();
    m_frozen->viewport()->update();
}

QTableView *TDBGridEh::FrozenPart() const
{
    return m_frozen;
}

TDBGridEh::Header *TDBGridEh::headerOfColumn(int index) const
{
    // Hit tests and drawing for a frozen column use the frozen header, since the main header's
    // section lies under it.
    if (m_frozen && m_frozen->isVisible() && index >= 0 && index < m_frozen->m_header->count()
        && !m_frozen->m_header->isSectionHidden(index))
        return m_frozen->m_header;
    return m_header;
}

// ---- rows, current record, selection ----

int TDBGridEh::CurrentRow() const
{
    TDataSet *ds = DataSet();
    // RecNo is 1-based while rows are 0-based: record 1 is row 0; -1 when no dataset is open.
    return ds && ds->Active() ? ds->RecNo() - 1 : -1;
}

QString TDBGridEh::CellText(int row, TColumnEh *column) const
{
    const int i = m_columns.IndexOf(column);
    if (i < 0)
        return QString();
    // Goes through the model, so it shows the same text and error handling as the view.
    return m_model->data(m_model->index(row, i), Qt::DisplayRole).toString();
}

QVariant TDBGridEh::FieldValueAt(int row, const QString &fieldName) const
{
    TDataSet *ds = DataSet();
    // Reads a row without moving the dataset's cursor.
    if (!ds || !ds->Active() || row < 0 || row >= ds->RecordCount())
        return QVariant();
    const TField *f = ds->FindField(fieldName);
    return f ? ds->ValueAt(row, f->Index()) : QVariant();
}

void TDBGridEh::DefaultDrawColumnCell(QPainter *p, const QRect &rect, TColumnEh *column, const TGridDrawStateEh &st)
{
    const QPalette &pal = palette();
    TCellParamsEh cp;
    cp.Row = st.Row;
    cp.Selected = st.Selected;
    cp.Current = st.Current;
    cp.Font = font();
    // A selected cell uses highlight colours; otherwise the column's colours, then the palette's.
    cp.Background = st.Selected ? pal.color(QPalette::Highlight)
                                : (column->Color().isValid() ? column->Color() : pal.color(QPalette::Base));
    cp.TextColor = st.Selected ? pal.color(QPalette::HighlightedText)
                               : (column->FontColor().isValid() ? column->FontColor() : pal.color(QPalette::Text));
    cp.Text = CellText(st.Row, column);
    cp.Alignment = column->Alignment();
    // OnGetCellParams may change text, colours, font and alignment before anything is drawn.
    if (OnGetCellParams)
        guarded([&] { OnGetCellParams(this, column, cp); });
    p->fillRect(rect, cp.Background);
    p->setFont(cp.Font);
    p->setPen(cp.TextColor);
    const QRect tr = rect.adjusted(2, 0, -2, 0);
    const QFontMetrics fm(cp.Font);
    const QString text = column->EndEllipsis() ? fm.elidedText(cp.Text, Qt::ElideRight, tr.width()) : cp.Text;
    p->drawText(tr, int(cp.Alignment | Qt::AlignVCenter) | Qt::TextSingleLine, text);
    // The dotted focus frame is left out under row selection, where the whole row is highlighted.
    if (st.Focused && !m_options.testFlag(dgRowSelect)) {
        QPen pen(cp.TextColor);
        pen.setStyle(Qt::DotLine);
        p->setPen(pen);
        p->drawRect(rect.adjusted(0, 0, -1, -1));
    }
}

void TDBGridEh::selectionTypeChanged()
{
    if (m_destroying)
        return;
    viewport()->update();
    if (m_frozen)
        m_frozen->viewport()->update();
    emit selectionChanged();
}

void TDBGridEh::columnGone(TColumnEh *column)
{
    if (m_destroying)
        return;
    // Removes every reference the grid keeps to a column being freed; a column selection left
    // empty becomes no selection.
    const auto it = std::find(m_sortMarked.begin(), m_sortMarked.end(), column);
    if (it != m_sortMarked.end())
        m_sortMarked.erase(it);
    auto &cols = m_selection.m_columns;
    const auto ct = std::find(cols.begin(), cols.end(), column);
    if (ct != cols.end()) {
        cols.erase(ct);
        if (cols.empty() && m_selection.m_type == gstColumns)
            m_selection.typeChanged(gstNon);
    }
    // The editor is deleted later rather than now, as this can run while the editor is still in
    // use.
    if (m_filterEditor && m_filterEditor->m_column == column) {
        m_filterEditor->m_done = true;
        m_filterEditor->hide();
        m_filterEditor->deleteLater();
        m_filterEditor = nullptr;
    }
}

void TDBGridEh::syncCurrentFromDataSet()
{
    if (m_syncing || m_destroying)
        return;
    // m_syncing stops currentChanged from moving the dataset back while the view follows it.
    m_syncing = true;
    const int row = CurrentRow();
    if (row >= 0 && row < m_model->rowCount() && m_model->columnCount() > 0) {
        // The current column is kept; otherwise the selected column, and column 0 if that is out
        // of range.
        int col = currentIndex().isValid() ? currentIndex().column() : SelectedIndex();
        if (col < 0 || col >= m_model->columnCount())
            col = 0;
        const QModelIndex idx = m_model->index(row, col);
        selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
        scrollTo(idx);
    } else {
        // Without a record in range the view has no current cell.
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    m_syncing = false;
    viewport()->update();
    if (m_frozen)
        m_frozen->viewport()->update();
    m_indicator->viewport()->update();
    if (m_footerRowCount)
        m_footer->update(); // field-value footers follow the current record
}

void TDBGridEh::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    viewport()->update();
    if (m_frozen)
        m_frozen->viewport()->update();
    m_indicator->viewport()->update();
    // Repaints happen on every change, but only a row change moves the dataset, and never while
    // following it.
    if (m_syncing || !current.isValid() || current.row() == previous.row())
        return;
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active() || ds->RecNo() == current.row() + 1)
        return;
    // Row 3 moves the dataset to record 4; an error raised by the move is handled by guarded.
    guarded([&] { ds->SetRecNo(current.row() + 1); });
    // A refused move leaves the dataset where it was: the view follows it.
    if (ds->RecNo() != current.row() + 1)
        syncCurrentFromDataSet();
}

void TDBGridEh::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex idx = indexAt(event->position().toPoint());
    // Presses outside cells keep the base view's behaviour; cell presses go to handleCellPress.
    if (!idx.isValid()) {
        QTableView::mousePressEvent(event);
        return;
    }
    handleCellPress(idx, event->button(), event->modifiers());
    event->accept();
}

void TDBGridEh::mouseReleaseEvent(QMouseEvent *event)
{
    // Releases are swallowed, leaving the base view's release handling out.
    event->accept();
}

void TDBGridEh::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex idx = indexAt(event->position().toPoint());
    event->accept();
    // Only a left double click on a cell emits dblClick; no editing starts.
    if (event->button() == Qt::LeftButton && idx.isValid())
        emit dblClick();
}

void TDBGridEh::contextMenuEvent(QContextMenuEvent *event)
{
    // A popup menu, when set, replaces the default context-menu handling.
    if (m_popupMenu) {
        m_popupMenu->popup(event->globalPos());
        event->accept();
        return;
    }
    QTableView::contextMenuEvent(event);
}
