#include "TDBGridEh.h"

#include "base/Exception.h"
#include "dataset/Formats.h"
#include "dataset/TField.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QStyle>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

std::function<void(QObject *, const QString &)> &exceptionHandler()
{
    static std::function<void(QObject *, const QString &)> handler;
    return handler;
}

quint64 nextColumnId()
{
    static std::atomic<quint64> counter{0};
    return ++counter;
}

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

// ---- filter cell parsing ----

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

namespace {
FilterTextParserEh &filterTextParser()
{
    static FilterTextParserEh parser;
    return parser;
}
} // namespace

void SetFilterTextParserEh(FilterTextParserEh parser)
{
    filterTextParser() = std::move(parser);
}

TSTFilterExpressionEh PickedFilterExpressionEh(const QString &value)
{
    TSTFilterExpressionEh e;
    e.ExpressionType = fetText;
    e.Operator1 = fopEqual;
    e.Operand1 = value;
    e.Picked = true;
    return e;
}

TSTFilterExpressionEh ParseSTFilterText(const QString &text, const TColumnEh *column)
{
    TSTFilterExpressionEh e;
    if (text.trimmed().isEmpty() || !filterTextParser())
        return e;
    if (!filterTextParser()(text, column, e, nullptr))
        return TSTFilterExpressionEh();
    return e;
}

// ---- adapters -------------------------------------------------------------------------------

TDatasetFeaturesEh::~TDatasetFeaturesEh() = default;
void TDatasetFeaturesEh::ApplySorting(TDBGridEh *, TDataSet *, bool) {}
void TDatasetFeaturesEh::ApplyFilter(TDBGridEh *, TDataSet *, bool) {}
void TDatasetFeaturesEh::FillSTFilterListValues(TDBGridEh *, TColumnEh *, TSTFilterListItemsEh &) {}
void TDatasetFeaturesEh::DataLinkInactive(TDBGridEh *) {}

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

void UnregisterDatasetFeaturesEh(const QMetaObject *dataSetClass)
{
    auto &reg = featuresRegistry();
    reg.erase(std::remove_if(reg.begin(), reg.end(), [&](const FeaturesEntry &e) { return e.cls == dataSetClass; }),
              reg.end());
}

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

// ---- titles, footers, filter cells ------------------------------------------------------------

QString TColumnTitleEh::Caption() const
{
    if (!m_caption.isNull())
        return m_caption;
    if (const TField *f = m_column->Field())
        return f->DisplayLabel();
    return m_column->FieldName();
}

void TColumnTitleEh::SetCaption(const QString &caption)
{
    m_caption = caption.isNull() ? QStringLiteral("") : caption;
    m_column->m_grid->layoutChanged();
}

QString TColumnTitleEh::UpperCaption() const
{
    const QString c = Caption();
    const int bar = int(c.indexOf(u'|'));
    return bar < 0 ? QString() : c.left(bar);
}

QString TColumnTitleEh::LowerCaption() const
{
    const QString c = Caption();
    const int bar = int(c.indexOf(u'|'));
    return bar < 0 ? c : c.mid(bar + 1);
}

void TColumnTitleEh::SetSortMarker(TSortMarkerEh marker)
{
    m_column->m_grid->sortMarkerSet(m_column, marker);
}

int TColumnTitleEh::SortIndex() const
{
    const auto &marked = m_column->m_grid->m_sortMarked;
    const auto it = std::find(marked.begin(), marked.end(), m_column);
    return it == marked.end() ? 0 : int(it - marked.begin()) + 1;
}

void TColumnTitleEh::SetEndEllipsis(bool on)
{
    m_endEllipsis = on;
    m_column->changed();
}

void TColumnTitleEh::SetOrientation(TTextOrientationEh o)
{
    m_orientation = o;
    m_column->changed();
}

void TColumnFooterEh::SetValueType(TFooterValueType t)
{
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

void TColumnSTFilterEh::SetExpressionStr(const QString &text)
{
    m_text = text;
    m_picked = false;
    m_expression = ParseSTFilterText(text, m_column);
    m_column->changed();
}

void TColumnSTFilterEh::SetPickedValue(const QString &value)
{
    m_text = value;
    m_picked = true;
    m_expression = PickedFilterExpressionEh(value);
    m_column->changed();
}

void TColumnSTFilterEh::SetHint(const QString &hint, bool unreadable)
{
    if (m_hint == hint && m_unreadable == unreadable)
        return;
    m_hint = hint;
    m_unreadable = unreadable;
    m_column->changed();
}

// ---- columns ------------------------------------------------------------------------------------

TColumnEh::TColumnEh(TDBGridEh *grid, const QString &fieldName)
    : m_grid(grid), m_id(nextColumnId()), m_fieldName(fieldName), m_title(this), m_stFilter(this)
{
}

TColumnEh::~TColumnEh()
{
    m_grid->columnGone(this);
}

void TColumnEh::changed()
{
    m_grid->layoutChanged();
}

void TColumnEh::SetFieldName(const QString &name)
{
    m_fieldName = name;
    m_grid->structureChanged();
}

TField *TColumnEh::Field() const
{
    TDataSet *ds = m_grid->DataSet();
    return ds && !m_fieldName.isEmpty() ? ds->FindField(m_fieldName) : nullptr;
}

void TColumnEh::SetWidth(int width)
{
    m_width = std::max(0, width);
    m_grid->applyColumns();
}

void TColumnEh::SetVisible(bool visible)
{
    if (m_visible == visible)
        return;
    m_visible = visible;
    m_grid->applyColumns();
    emit m_grid->columnsChanged();
}

int TColumnEh::Index() const
{
    return m_grid->m_columns.IndexOf(this);
}

void TColumnEh::SetIndex(int index)
{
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
    row = std::max(0, row);
    while (int(m_footers.size()) <= row)
        m_footers.push_back(std::unique_ptr<TColumnFooterEh>(new TColumnFooterEh(this)));
    return *m_footers[size_t(row)];
}

QString TColumnEh::DisplayText() const
{
    const TField *f = Field();
    if (!f)
        return QString();
    try {
        return f->DisplayText();
    } catch (...) {
        return QString();
    }
}

TColumnEh *TDBGridEhColumns::Add(const QString &fieldName, const QString &caption, int width)
{
    if (!m_persistent) {
        m_items.clear();
        m_persistent = true;
    }
    m_items.push_back(std::unique_ptr<TColumnEh>(new TColumnEh(m_grid, fieldName)));
    TColumnEh *c = m_items.back().get();
    if (!caption.isNull())
        c->m_title.m_caption = caption;
    c->m_width = std::max(0, width);
    m_grid->structureChanged();
    return c;
}

void TDBGridEhColumns::Delete(int i)
{
    if (i < 0 || i >= Count())
        return;
    m_persistent = true;
    m_items.erase(m_items.begin() + i);
    m_grid->structureChanged();
}

void TDBGridEhColumns::Clear()
{
    m_items.clear();
    m_persistent = false;
    m_grid->rebuildDefaultColumns();
    m_grid->structureChanged();
}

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

std::vector<TColumnEh *> TDBGridEhColumns::VisibleColumns() const
{
    std::vector<TColumnEh *> out;
    for (const auto &c : m_items)
        if (c->m_visible)
            out.push_back(c.get());
    return out;
}

// ---- selection ----------------------------------------------------------------------------------

bool TBMListEh::Contains(const TBookmark &b) const
{
    return std::find(m_items.begin(), m_items.end(), b) != m_items.end();
}

bool TBMListEh::CurrentRowSelected() const
{
    TDataSet *ds = m_grid->DataSet();
    if (!ds || !ds->Active() || ds->IsEmpty())
        return false;
    return Contains(ds->GetBookmark());
}

void TBMListEh::SetCurrentRowSelected(bool on)
{
    TDataSet *ds = m_grid->DataSet();
    if (!ds || !ds->Active() || ds->IsEmpty())
        return;
    if (on)
        Add(ds->GetBookmark());
    else
        Remove(ds->GetBookmark());
}

void TBMListEh::Add(const TBookmark &b)
{
    if (b.IsNull() || Contains(b))
        return;
    m_items.push_back(b);
    m_records.insert(b.record);
    m_grid->m_selection.typeChanged(gstRecordBookmarks);
}

void TBMListEh::Remove(const TBookmark &b)
{
    const auto it = std::find(m_items.begin(), m_items.end(), b);
    if (it == m_items.end())
        return;
    m_items.erase(it);
    m_records.erase(b.record);
    m_grid->m_selection.typeChanged(m_items.empty() ? gstNon : gstRecordBookmarks);
}

void TBMListEh::Clear()
{
    const bool had = !m_items.empty();
    m_items.clear();
    m_records.clear();
    if (had && m_grid->m_selection.m_type == gstRecordBookmarks)
        m_grid->m_selection.typeChanged(gstNon);
}

void TBMListEh::SelectAll()
{
    TDataSet *ds = m_grid->DataSet();
    m_items.clear();
    m_records.clear();
    if (ds && ds->Active())
        for (int r = 0; r < ds->RecordCount(); ++r) {
            m_items.push_back(ds->BookmarkAt(r));
            m_records.insert(m_items.back().record);
        }
    m_grid->m_selection.typeChanged(m_items.empty() ? gstNon : gstRecordBookmarks);
}

void TDBGridEhSelection::typeChanged(TGridSelectionType t)
{
    if (t != gstRecordBookmarks) {
        m_rows.m_items.clear();
        m_rows.m_records.clear();
    }
    if (t != gstColumns)
        m_columns.clear();
    if (t != gstRectangle)
        m_rect = TSelectionRectEh();
    m_type = t;
    m_grid->selectionTypeChanged();
}

void TDBGridEhSelection::SelectRect(const TSelectionRectEh &rect)
{
    m_rows.m_items.clear();
    m_rows.m_records.clear();
    m_columns.clear();
    m_rect = rect;
    if (rect.RightCol < rect.LeftCol)
        std::swap(m_rect.LeftCol, m_rect.RightCol);
    m_type = gstRectangle;
    m_grid->selectionTypeChanged();
}

void TDBGridEhSelection::SelectColumns(const std::vector<TColumnEh *> &columns)
{
    m_rows.m_items.clear();
    m_rows.m_records.clear();
    m_rect = TSelectionRectEh();
    m_columns.clear();
    for (TColumnEh *c : columns)
        if (c && std::find(m_columns.begin(), m_columns.end(), c) == m_columns.end())
            m_columns.push_back(c);
    m_type = m_columns.empty() ? gstNon : gstColumns;
    m_grid->selectionTypeChanged();
}

void TDBGridEhSelection::AddColumn(TColumnEh *column)
{
    std::vector<TColumnEh *> cols = m_type == gstColumns ? m_columns : std::vector<TColumnEh *>();
    cols.push_back(column);
    SelectColumns(cols);
}

void TDBGridEhSelection::SelectAll()
{
    typeChanged(gstAll);
}

void TDBGridEhSelection::Clear()
{
    if (m_type == gstNon)
        return;
    typeChanged(gstNon);
}

// ---- the model: rows = the dataset's view, columns = the grid's column collection ---------------

class TDBGridEh::Model : public QAbstractTableModel
{
public:
    explicit Model(TDBGridEh *grid) : QAbstractTableModel(grid), m_grid(grid) {}

    void setDataSet(TDataSet *ds)
    {
        beginResetModel();
        if (m_ds)
            disconnect(m_ds, nullptr, this, nullptr);
        m_ds = ds;
        reload();
        endResetModel();
        if (!ds)
            return;
        connect(ds, &TDataSet::viewAboutToBeReset, this, [this] { beginResetModel(); });
        connect(ds, &TDataSet::viewReset, this, [this] {
            m_grid->rebuildDefaultColumns();
            reload();
            endResetModel();
            m_grid->afterReset();
        });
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
        connect(ds, &TDataSet::rowChanged, this, [this](int row) {
            if (row < m_rows && !m_fields.empty())
                emit dataChanged(index(row, 0), index(row, int(m_fields.size()) - 1));
            m_grid->invalidateFooters();
        });
        connect(ds, &TDataSet::currentChanged, this, [this] { m_grid->syncCurrentFromDataSet(); });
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
            return QVariant::fromValue(m_grid->m_columns.Items(index.column())->Alignment() | Qt::AlignVCenter);
        default:
            return QVariant();
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role != Qt::DisplayRole)
            return QVariant();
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
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    }

    TDataSet *dataSet() const { return m_ds; }

private:
    void reload()
    {
        m_rows = (m_ds && m_ds->Active()) ? m_ds->RecordCount() : 0;
        reloadColumns();
    }
    void reloadColumns()
    {
        m_fields.clear();
        for (int i = 0; i < m_grid->m_columns.Count(); ++i) {
            const TField *f = m_grid->m_columns.Items(i)->Field();
            m_fields.push_back(f && m_ds && m_ds->Active() ? f->Index() : -1);
        }
    }

    TDBGridEh *m_grid;
    QPointer<TDataSet> m_ds;
    int m_rows = 0;
    std::vector<int> m_fields; // column -> field index, -1 without field
};

// ---- the title area: two-level titles, sort markers, the filter row ------------------------------

class TDBGridEh::Header : public QHeaderView
{
public:
    explicit Header(TDBGridEh *grid) : QHeaderView(Qt::Horizontal, grid), m_grid(grid)
    {
        setSectionsClickable(true);
        setHighlightSections(false);
        setSortIndicatorShown(false);
        setMinimumHeight(0);
        setMinimumSectionSize(0);
    }

    int lineHeight() const { return fontMetrics().height() + 6; }
    int titleHeight() const { return lineHeight() * m_grid->TitleRowCount(); }
    int filterHeight() const { return m_grid->m_stFilter.Visible ? fontMetrics().height() + 6 : 0; }

    QSize sizeHint() const override
    {
        QSize s = QHeaderView::sizeHint();
        s.setHeight(titleHeight() + filterHeight());
        return s;
    }

    Qt::KeyboardModifiers lastModifiers;

protected:
    void paintSection(QPainter *p, const QRect &rect, int logical) const override
    {
        TColumnEh *c = m_grid->columnAtSection(logical);
        if (!c)
            return;
        p->save();
        const QPalette &pal = palette();
        const int lh = lineHeight();
        const int th = titleHeight();
        auto drawCell = [&](const QRect &r, const QString &text, const QRect &clip, int reserve) {
            p->setClipRect(clip);
            p->fillRect(r, pal.button());
            p->setBrush(Qt::NoBrush);
            p->setPen(pal.color(QPalette::Mid));
            p->drawRect(r.adjusted(0, 0, -1, -1));
            p->setPen(pal.color(QPalette::ButtonText));
            const QRect tr = r.adjusted(3, 0, -3 - reserve, 0);
            p->drawText(tr, Qt::AlignCenter, fontMetrics().elidedText(text, Qt::ElideRight, tr.width()));
        };
        const int reserve = c->Title().SortMarker() != smNoneEh ? 14 : 0;
        QRect lower(rect.x(), rect.y(), rect.width(), th);
        if (m_grid->TitleRowCount() == 2 && !c->Title().UpperCaption().isEmpty()) {
            const QString up = c->Title().UpperCaption();
            // Neighbouring visible columns with the same upper title share one cell.
            auto sameUpper = [&](int visual) {
                const TColumnEh *o = m_grid->columnAtSection(logicalIndex(visual));
                return o && o->Title().UpperCaption() == up;
            };
            int left = visualIndex(logical), right = left;
            for (int v = left - 1; v >= 0; --v) {
                if (isSectionHidden(logicalIndex(v)))
                    continue;
                if (!sameUpper(v))
                    break;
                left = v;
            }
            for (int v = right + 1; v < count(); ++v) {
                if (isSectionHidden(logicalIndex(v)))
                    continue;
                if (!sameUpper(v))
                    break;
                right = v;
            }
            const int x0 = sectionViewportPosition(logicalIndex(left));
            const int x1 = sectionViewportPosition(logicalIndex(right)) + sectionSize(logicalIndex(right));
            const QRect upper(x0, rect.y(), x1 - x0, lh);
            drawCell(upper, up, upper.intersected(rect), 0);
            lower = QRect(rect.x(), rect.y() + lh, rect.width(), th - lh);
            drawCell(lower, c->Title().LowerCaption(), lower, reserve);
        } else {
            const QString text = m_grid->TitleRowCount() == 2 ? c->Title().LowerCaption() : c->Title().Caption();
            drawCell(lower, text, lower, reserve);
        }
        if (reserve) {
            // Sort sign at the right of the lower title, with the place in the marking order.
            p->setClipRect(lower);
            const int cx = lower.right() - 9, cy = lower.center().y();
            QPolygon tri;
            if (c->Title().SortMarker() == smDownEh)
                tri << QPoint(cx - 4, cy - 2) << QPoint(cx + 4, cy - 2) << QPoint(cx, cy + 3);
            else
                tri << QPoint(cx - 4, cy + 3) << QPoint(cx + 4, cy + 3) << QPoint(cx, cy - 2);
            p->setBrush(pal.color(QPalette::ButtonText));
            p->setPen(Qt::NoPen);
            p->drawPolygon(tri);
            if (m_grid->m_sortMarked.size() > 1) {
                QFont f = font();
                f.setPointSizeF(std::max(5.0, f.pointSizeF() * 0.7));
                p->setFont(f);
                p->setPen(pal.color(QPalette::ButtonText));
                p->drawText(QRect(cx - 6, lower.top(), 14, cy - 2 - lower.top()), Qt::AlignCenter,
                            QString::number(c->Title().SortIndex()));
            }
        }
        if (const int fh = filterHeight()) {
            const QRect fr(rect.x(), rect.y() + th, rect.width(), fh);
            const TColumnSTFilterEh &st = c->STFilter();
            p->setClipRect(fr);
            // The sort sign above leaves its fill and small font in the painter: a frame drawn
            // with that brush would paint the cell over in the text's colour.
            p->setBrush(Qt::NoBrush);
            p->setFont(font());
            // A text that is not in force is tinted red; the cell's tooltip says why.
            p->fillRect(fr, st.Unreadable() ? QColor(255, 214, 214) : pal.base().color());
            p->setPen(pal.color(QPalette::Mid));
            p->drawRect(fr.adjusted(0, 0, -1, -1));
            if (st.Visible()) {
                p->setPen(pal.color(QPalette::Text));
                const QRect tr = fr.adjusted(3, 0, -12, 0);
                // A picked value is shown in bold: it is taken as it stands, not read as a condition.
                QString text = st.ExpressionStr();
                if (st.Picked()) {
                    QFont bold = font();
                    bold.setBold(true);
                    p->setFont(bold);
                    if (text.isEmpty())
                        text = kEmptyValueItem;
                }
                p->drawText(tr, Qt::AlignVCenter | Qt::AlignLeft,
                            p->fontMetrics().elidedText(text, Qt::ElideRight, tr.width()));
                p->setFont(font());
                const int cx = fr.right() - 6, cy = fr.center().y();
                p->setBrush(pal.color(QPalette::Mid));
                p->setPen(Qt::NoPen);
                p->drawPolygon(QPolygon() << QPoint(cx - 3, cy - 1) << QPoint(cx + 3, cy - 1) << QPoint(cx, cy + 2));
            }
        }
        p->restore();
    }

    void mousePressEvent(QMouseEvent *e) override
    {
        lastModifiers = e->modifiers();
        m_pressInFilter = false;
        if (filterHeight() && e->position().toPoint().y() >= titleHeight()) {
            m_pressInFilter = true;
            const int logical = logicalIndexAt(e->position().toPoint().x());
            TColumnEh *c = m_grid->columnAtSection(logical);
            if (c && c->STFilter().Visible() && e->button() == Qt::LeftButton)
                m_grid->EditFilterCell(c);
            e->accept();
            return;
        }
        QHeaderView::mousePressEvent(e);
    }

    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (m_pressInFilter) {
            m_pressInFilter = false;
            e->accept();
            return;
        }
        QHeaderView::mouseReleaseEvent(e);
    }

    void mouseDoubleClickEvent(QMouseEvent *e) override
    {
        if (filterHeight() && e->position().toPoint().y() >= titleHeight()) {
            e->accept();
            return;
        }
        QHeaderView::mouseDoubleClickEvent(e);
    }

    bool viewportEvent(QEvent *e) override
    {
        // A filter cell's hint is its tooltip.
        if (e->type() == QEvent::ToolTip && filterHeight()) {
            auto *help = static_cast<QHelpEvent *>(e);
            if (help->pos().y() >= titleHeight()) {
                const TColumnEh *c = m_grid->columnAtSection(logicalIndexAt(help->pos().x()));
                if (c && !c->STFilter().Hint().isEmpty()) {
                    QToolTip::showText(help->globalPos(), c->STFilter().Hint(), viewport());
                    return true;
                }
            }
        }
        return QHeaderView::viewportEvent(e);
    }

private:
    TDBGridEh *m_grid;
    bool m_pressInFilter = false;
};

// The indicator column: a sign at the current record.
class TDBGridEh::Indicator : public QHeaderView
{
public:
    explicit Indicator(TDBGridEh *grid) : QHeaderView(Qt::Vertical, grid), m_grid(grid)
    {
        setSectionResizeMode(QHeaderView::Fixed);
        setSectionsClickable(false);
        setHighlightSections(false);
        setMinimumSectionSize(1);
    }
    QSize sizeHint() const override { return QSize(14, QHeaderView::sizeHint().height()); }

protected:
    void paintSection(QPainter *p, const QRect &rect, int logical) const override
    {
        p->save();
        p->fillRect(rect, palette().button());
        p->setPen(palette().color(QPalette::Mid));
        p->drawRect(rect.adjusted(0, 0, -1, -1));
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
    explicit Footer(TDBGridEh *grid) : QWidget(grid), m_grid(grid) { setAutoFillBackground(false); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QPalette &pal = palette();
        p.fillRect(rect(), pal.button());
        const int rh = m_grid->verticalHeader()->defaultSectionSize();
        const int dx = m_grid->viewport()->x() - x();
        QHeaderView *h = m_grid->horizontalHeader();
        for (int r = 0; r < m_grid->m_footerRowCount; ++r) {
            for (int i = 0; i < m_grid->m_columns.Count(); ++i) {
                if (h->isSectionHidden(i))
                    continue;
                TColumnEh *c = m_grid->m_columns.Items(i);
                const QRect cell(dx + h->sectionViewportPosition(i), r * rh, h->sectionSize(i), rh);
                if (cell.right() < dx || cell.left() > width())
                    continue;
                p.setClipRect(cell.intersected(QRect(dx, 0, width() - dx, height())));
                p.setPen(pal.color(QPalette::Mid));
                p.drawRect(cell.adjusted(0, 0, -1, -1));
                p.setPen(pal.color(QPalette::ButtonText));
                const QRect tr = cell.adjusted(3, 0, -3, 0);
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
        if (idx.column() >= m_grid->m_columns.Count())
            return;
        TColumnEh *c = m_grid->m_columns.Items(idx.column());
        TGridDrawStateEh st;
        st.Row = idx.row();
        st.Current = idx.row() == m_grid->CurrentRow();
        const bool nothingChosen = m_grid->m_selection.SelectionType() == gstNon;
        const bool currentCell = st.Current && idx.column() == m_grid->currentIndex().column();
        st.Selected = m_grid->isCellChosen(idx.row(), idx.column())
                      || (nothingChosen && st.Current && (m_grid->m_options.testFlag(dgRowSelect) || currentCell));
        st.Focused = currentCell && m_grid->hasFocus();
        p->save();
        p->setClipRect(opt.rect);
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

    QWidget *createEditor(QWidget *, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return nullptr;
    }

private:
    TDBGridEh *m_grid;
};

class TDBGridEh::FilterCombo : public QComboBox
{
public:
    // The value an entry stands for; separator lines have none.
    static constexpr int ValueRole = Qt::UserRole + 1;

    FilterCombo(TDBGridEh *grid, TColumnEh *column, QWidget *parent)
        : QComboBox(parent), m_column(column), m_grid(grid)
    {
        setEditable(true);
        setInsertPolicy(QComboBox::NoInsert);
        setFrame(false);
        // Completing typed text from the values would turn a condition into a value.
        setCompleter(nullptr);
        lineEdit()->setText(column->STFilter().ExpressionStr());
        // Enter takes the text as typed; the combo box itself would make a typed text that
        // equals an entry a pick of that entry.
        lineEdit()->installEventFilter(this);
        // The combo box would take a text that equals an entry for a choice of that entry
        // whenever its line edit loses the focus, also to its own opening list.
        disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
        connect(this, qOverload<int>(&QComboBox::activated), this, [this](int i) {
            const QVariant value = itemData(i, ValueRole);
            if (value.isValid())
                m_grid->pickFilterValue(value.toString());
        });
    }

    void showPopup() override
    {
        const QString text = lineEdit()->text();
        clear();
        const TSTFilterListItemsEh items = m_grid->FilterValueList(m_column);
        for (const TSTFilterListItemEh &item : items) {
            if (item.Separator) {
                insertSeparator(count());
            } else {
                addItem(item.Text.isEmpty() ? kEmptyValueItem : item.Text);
                setItemData(count() - 1, item.Text, ValueRole);
            }
        }
        lineEdit()->setText(text);
        // The list as wide as its longest value, however narrow the column.
        view()->setMinimumWidth(view()->sizeHintForColumn(0) + 2 * view()->frameWidth()
                                + view()->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
        if (count() > 0)
            QComboBox::showPopup();
    }

    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (watched == lineEdit() && e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(e)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_grid->commitFilterEditor();
                return true;
            }
        }
        return QComboBox::eventFilter(watched, e);
    }

    TColumnEh *m_column;
    bool m_done = false;

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Escape) {
            m_done = true;
            hide();
            deleteLater();
            m_grid->setFocus();
            return;
        }
        // The focus stays on the combo box, which hands keys to its line edit past that
        // one's event filters: Enter has to be taken here as well.
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            m_grid->commitFilterEditor();
            return;
        }
        QComboBox::keyPressEvent(e);
    }
    void focusOutEvent(QFocusEvent *e) override
    {
        QComboBox::focusOutEvent(e);
        if (!m_done && !view()->isVisible() && e->reason() != Qt::PopupFocusReason)
            m_grid->commitFilterEditor();
    }

private:
    TDBGridEh *m_grid;
};

// The frozen columns: a second view over the same model and current index, laid over the
// left of the rows area; the other columns scroll under it.
class TDBGridEh::FrozenView : public QTableView
{
public:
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
        connect(m_header, &QHeaderView::sectionClicked, grid,
                [this](int logical) { m_grid->headerClicked(logical, m_header->lastModifiers); });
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
        const bool was = m_grid->m_applying;
        m_grid->m_applying = true;
        verticalHeader()->setDefaultSectionSize(m_grid->verticalHeader()->defaultSectionSize());
        m_header->setSectionResizeMode(m_grid->m_options.testFlag(dgColumnResize) ? QHeaderView::Interactive
                                                                                : QHeaderView::Fixed);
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
        mine->setRange(theirs->minimum(), theirs->maximum());
        mine->setValue(theirs->value());
    }

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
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
    void wheelEvent(QWheelEvent *e) override { QApplication::sendEvent(m_grid->viewport(), e); }

private:
    TDBGridEh *m_grid;
};

// ---- the grid ----------------------------------------------------------------------------------------

template <class F>
bool TDBGridEh::guarded(F &&f)
{
    try {
        f();
        return true;
    } catch (const EAbort &) {
    } catch (const Exception &e) {
        reportError(e.Message());
    } catch (const std::exception &e) {
        reportError(QString::fromUtf8(e.what()));
    } catch (...) {
        reportError(QStringLiteral("Неизвестная ошибка"));
    }
    return false;
}

TDBGridEh::TDBGridEh(QWidget *parent) : QTableView(parent), m_columns(this), m_selection(this)
{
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
    connect(m_header, &QHeaderView::sectionClicked, this,
            [this](int logical) { headerClicked(logical, m_header->lastModifiers); });
    m_frozen = new FrozenView(this);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, m_frozen->verticalScrollBar(), &QScrollBar::setValue);
    connect(m_frozen->verticalScrollBar(), &QScrollBar::valueChanged, verticalScrollBar(), &QScrollBar::setValue);
    SetOptions(m_options);
}

void TDBGridEh::headerClicked(int logical, Qt::KeyboardModifiers mods)
{
    TColumnEh *c = columnAtSection(logical);
    if (!c)
        return;
    emit titleClick(c);
    if (m_optionsEh.testFlag(dghAutoSortMarking) && c->Title().TitleButton())
        ToggleSortMarker(c, m_optionsEh.testFlag(dghMultiSortMarking) && mods.testFlag(Qt::ControlModifier));
}

TDBGridEh::~TDBGridEh()
{
    if (FilterCombo *ed = m_filterEditor) {
        ed->m_done = true;
        m_filterEditor = nullptr;
        delete ed;
    }
    m_destroying = true;
    if (m_linkActive && m_linkedDataSet)
        if (TDatasetFeaturesEh *f = GetDatasetFeaturesForDataSet(m_linkedDataSet))
            guarded([&] { f->DataLinkInactive(this); });
    m_model->setDataSet(nullptr);
    m_columns.m_items.clear();
}

void TDBGridEh::SetExceptionHandler(std::function<void(QObject *, const QString &)> handler)
{
    exceptionHandler() = std::move(handler);
}

void TDBGridEh::reportError(const QString &message)
{
    if (exceptionHandler())
        exceptionHandler()(this, message);
    else
        qWarning().noquote() << "TDBGridEh:" << message;
}

void TDBGridEh::SetDataSet(TDataSet *dataSet)
{
    if (m_linkActive && m_linkedDataSet && m_linkedDataSet != dataSet) {
        m_linkActive = false;
        m_selection.typeChanged(gstNon);
        if (TDatasetFeaturesEh *f = GetDatasetFeaturesForDataSet(m_linkedDataSet))
            guarded([&] { f->DataLinkInactive(this); });
    }
    m_model->setDataSet(dataSet);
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
    if (m_linkActive && !active) {
        m_selection.typeChanged(gstNon);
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
    if (m_columns.m_persistent)
        return;
    TDataSet *ds = DataSet();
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
            if (!c)
                c.reset(new TColumnEh(this, f->FieldName()));
            m_columns.m_items.push_back(std::move(c));
        }
    // `old` now holds the columns whose fields went away; they unregister as they go.
}

void TDBGridEh::structureChanged()
{
    if (m_destroying)
        return;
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
    const bool was = m_applying;
    m_applying = true;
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
    updateGeometries();
    m_header->viewport()->update();
    viewport()->update();
    m_footer->update();
    updateFrozen();
}

void TDBGridEh::updateGeometries()
{
    QTableView::updateGeometries();
    if (!m_footer)
        return;
    const int rh = verticalHeader()->defaultSectionSize();
    const int fh = m_footerRowCount * rh;
    if (fh > 0) {
        const QRect vp = viewport()->geometry();
        m_footer->setGeometry(vp.left() - (verticalHeader()->isHidden() ? 0 : verticalHeader()->width()),
                              vp.bottom() + 1 - fh, vp.width() + (verticalHeader()->isHidden() ? 0 : verticalHeader()->width()), fh);
        m_footer->show();
        m_footer->raise();
        // Leave room under the last row for the footer drawn over the rows area.
        QScrollBar *sb = verticalScrollBar();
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
    const int i = SelectedIndex();
    return i >= 0 ? m_columns.Items(i) : nullptr;
}

int TDBGridEh::SelectedIndex() const
{
    const QModelIndex cur = currentIndex();
    if (cur.isValid() && cur.column() < m_columns.Count())
        return cur.column();
    for (int i = 0; i < m_columns.Count(); ++i)
        if (m_columns.Items(i)->m_visible)
            return i;
    return -1;
}

void TDBGridEh::SetSelectedIndex(int index)
{
    if (index < 0 || index >= m_columns.Count())
        return;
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
    m_optionsEh = options;
}

void TDBGridEh::SetUseMultiTitle(bool on)
{
    m_useMultiTitle = on;
    layoutChanged();
}

int TDBGridEh::TitleRowCount() const
{
    if (m_useMultiTitle)
        for (const auto &c : m_columns.m_items)
            if (c->m_visible && c->Title().Caption().contains(u'|'))
                return 2;
    return 1;
}

// ---- sorting ----

void TDBGridEh::sortMarkerSet(TColumnEh *column, TSortMarkerEh marker)
{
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
    for (TColumnEh *c : m_sortMarked)
        c->m_title.m_sortMarker = smNoneEh;
    m_sortMarked.clear();
    m_header->viewport()->update();
}

void TDBGridEh::ToggleSortMarker(TColumnEh *column, bool addToMarked)
{
    if (!column || column->m_grid != this)
        return;
    const TSortMarkerEh next = column->Title().SortMarker() == smDownEh ? smUpEh : smDownEh;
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
    ApplySorting();
    emit sortMarkingChanged();
}

void TDBGridEh::ApplySorting()
{
    TDataSet *ds = DataSet();
    if (TDatasetFeaturesEh *f = GetDatasetFeaturesForDataSet(ds))
        guarded([&] { f->ApplySorting(this, ds, false); });
}

// ---- filter row ----

void TDBGridEh::SetSTFilterVisible(bool on)
{
    m_stFilter.Visible = on;
    layoutChanged();
}

void TDBGridEh::ApplyFilter()
{
    TDataSet *ds = DataSet();
    if (TDatasetFeaturesEh *f = GetDatasetFeaturesForDataSet(ds))
        guarded([&] { f->ApplyFilter(this, ds, false); });
    m_header->viewport()->update();
    emit stFilterApplied();
}

void TDBGridEh::ClearFilter()
{
    for (const auto &c : m_columns.m_items) {
        c->m_stFilter.m_text.clear();
        c->m_stFilter.m_picked = false;
        c->m_stFilter.m_expression = TSTFilterExpressionEh();
        c->m_stFilter.m_hint.clear();
        c->m_stFilter.m_unreadable = false;
    }
    ApplyFilter();
}

TSTFilterListItemsEh TDBGridEh::FilterValueList(TColumnEh *column)
{
    TSTFilterListItemsEh items;
    if (!column)
        return items;
    // A failing list leaves the drop-down empty; the filter row itself keeps working.
    try {
        if (OnFillSTFilterListValues)
            OnFillSTFilterListValues(this, column, items);
        else if (TDatasetFeaturesEh *f = GetDatasetFeaturesForDataSet(DataSet()))
            f->FillSTFilterListValues(this, column, items);
    } catch (...) {
    }
    return items;
}

void TDBGridEh::EditFilterCell(TColumnEh *column)
{
    if (m_filterEditor)
        commitFilterEditor();
    if (!column || !m_stFilter.Visible || !column->m_visible)
        return;
    const QRect r = FilterCellRect(column);
    if (r.isEmpty())
        return;
    Header *h = headerOfColumn(column->Index());
    auto *ed = new FilterCombo(this, column, this);
    ed->setGeometry(QRect(h->viewport()->mapTo(this, r.topLeft()), r.size()));
    ed->raise();
    ed->show();
    ed->setFocus();
    ed->lineEdit()->selectAll();
    m_filterEditor = ed;
}

TColumnEh *TDBGridEh::closeFilterEditor(QString *text)
{
    FilterCombo *ed = m_filterEditor;
    if (!ed || ed->m_done || m_destroying)
        return nullptr;
    ed->m_done = true;
    m_filterEditor = nullptr;
    if (text)
        *text = ed->lineEdit()->text();
    ed->hide();
    ed->deleteLater();
    return ed->m_column;
}

void TDBGridEh::commitFilterEditor()
{
    QString text;
    TColumnEh *c = closeFilterEditor(&text);
    // An unchanged text keeps what the cell holds, a picked value included.
    if (!c || text == c->STFilter().ExpressionStr())
        return;
    c->m_stFilter.m_text = text;
    c->m_stFilter.m_picked = false;
    c->m_stFilter.m_expression = ParseSTFilterText(text, c);
    emit stFilterTextChanged(c);
    // The filter row always applies at once: the windows that show it ask for that.
    ApplyFilter();
}

void TDBGridEh::pickFilterValue(const QString &value)
{
    TColumnEh *c = closeFilterEditor(nullptr);
    if (!c || (c->STFilter().Picked() && c->STFilter().ExpressionStr() == value))
        return;
    c->m_stFilter.m_text = value;
    c->m_stFilter.m_picked = true;
    c->m_stFilter.m_expression = PickedFilterExpressionEh(value);
    emit stFilterTextChanged(c);
    ApplyFilter();
}

QWidget *TDBGridEh::FilterEditor() const
{
    return m_filterEditor;
}

QRect TDBGridEh::TitleRect(TColumnEh *column) const
{
    const int i = m_columns.IndexOf(column);
    if (i < 0 || i >= m_header->count() || m_header->isSectionHidden(i))
        return QRect();
    const Header *h = headerOfColumn(i);
    return QRect(h->sectionViewportPosition(i), 0, h->sectionSize(i), h->titleHeight());
}

QRect TDBGridEh::FilterCellRect(TColumnEh *column) const
{
    const int i = m_columns.IndexOf(column);
    if (!m_stFilter.Visible || i < 0 || i >= m_header->count() || m_header->isSectionHidden(i))
        return QRect();
    const Header *h = headerOfColumn(i);
    return QRect(h->sectionViewportPosition(i), h->titleHeight(), h->sectionSize(i), h->filterHeight());
}

QRect TDBGridEh::CellRect(int row, TColumnEh *column) const
{
    const int i = m_columns.IndexOf(column);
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
    for (const auto &c : m_columns.m_items)
        if (m_footerRowCount > 0)
            c->Footers(m_footerRowCount - 1);
    invalidateFooters();
    updateGeometries();
}

void TDBGridEh::invalidateFooters()
{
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
    if (ci < 0 || row < 0 || row >= m_footerRowCount || row >= column->FooterCount())
        return QVariant();
    TColumnFooterEh &ft = column->Footers(row);
    TDataSet *ds = DataSet();
    if (ft.ValueType() == fvtStaticText)
        return ft.Value();
    if (!ds || !ds->Active())
        return QVariant();
    if (ft.ValueType() == fvtFieldValue) {
        const TField *f = ds->FindField(ft.FieldName().isEmpty() ? column->FieldName() : ft.FieldName());
        return f ? f->Value() : QVariant();
    }
    if (ft.ValueType() != fvtSum && ft.ValueType() != fvtAvg && ft.ValueType() != fvtCount)
        return QVariant();
    if (!m_footerValid) {
        m_footerCache.assign(size_t(m_footerRowCount), std::vector<QVariant>());
        m_footerValid = true;
    }
    auto &cacheRow = m_footerCache[size_t(row)];
    if (cacheRow.size() < size_t(m_columns.Count()))
        cacheRow.resize(size_t(m_columns.Count()));
    QVariant &slot = cacheRow[size_t(ci)];
    if (slot.isValid())
        return slot.toList().value(0);
    QVariant result;
    const int n = ds->RecordCount();
    if (ft.ValueType() == fvtCount) {
        result = n;
    } else if (const TField *f = ds->FindField(ft.FieldName().isEmpty() ? column->FieldName() : ft.FieldName())) {
        const int fi = f->Index();
        int cnt = 0;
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
    slot = QVariantList{result}; // a valid slot even for a Null result
    return result;
}

QString TDBGridEh::GetFooterValue(int row, TColumnEh *column) const
{
    if (!column || row < 0 || row >= m_footerRowCount || row >= column->FooterCount())
        return QString();
    TColumnFooterEh &ft = column->Footers(row);
    const QVariant v = GetFooterRawValue(row, column);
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
        return ft.DisplayFormat().isEmpty() ? QString::number(v.toLongLong()) : formatNumber(v, ft.DisplayFormat());
    case fvtSum:
    case fvtAvg: {
        QString mask = ft.DisplayFormat();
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
    m_frozenCols = std::max(0, count);
    updateFrozen();
}

void TDBGridEh::updateFrozen()
{
    if (!m_frozen || m_destroying)
        return;
    const int width = m_frozenCols > 0 ? m_frozen->apply() : 0;
    if (width <= 0) {
        m_frozen->hide();
        return;
    }
    const QRect vp = viewport()->geometry();
    const int top = horizontalHeader()->isHidden() ? vp.top() : horizontalHeader()->geometry().top();
    m_frozen->horizontalHeader()->setVisible(!horizontalHeader()->isHidden());
    m_frozen->setGeometry(vp.left(), top, std::min(width, vp.width()), vp.bottom() + 1 - top);
    m_frozen->show();
    m_frozen->raise();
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
    if (m_frozen && m_frozen->isVisible() && index >= 0 && index < m_frozen->m_header->count()
        && !m_frozen->m_header->isSectionHidden(index))
        return m_frozen->m_header;
    return m_header;
}

// ---- rows, current record, selection ----

int TDBGridEh::CurrentRow() const
{
    TDataSet *ds = DataSet();
    return ds && ds->Active() ? ds->RecNo() - 1 : -1;
}

QString TDBGridEh::CellText(int row, TColumnEh *column) const
{
    const int i = m_columns.IndexOf(column);
    if (i < 0)
        return QString();
    return m_model->data(m_model->index(row, i), Qt::DisplayRole).toString();
}

QVariant TDBGridEh::FieldValueAt(int row, const QString &fieldName) const
{
    TDataSet *ds = DataSet();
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
    cp.Background = st.Selected ? pal.color(QPalette::Highlight)
                                : (column->Color().isValid() ? column->Color() : pal.color(QPalette::Base));
    cp.TextColor = st.Selected ? pal.color(QPalette::HighlightedText)
                               : (column->FontColor().isValid() ? column->FontColor() : pal.color(QPalette::Text));
    cp.Text = CellText(st.Row, column);
    cp.Alignment = column->Alignment();
    if (OnGetCellParams)
        guarded([&] { OnGetCellParams(this, column, cp); });
    p->fillRect(rect, cp.Background);
    p->setFont(cp.Font);
    p->setPen(cp.TextColor);
    const QRect tr = rect.adjusted(2, 0, -2, 0);
    const QFontMetrics fm(cp.Font);
    const QString text = column->EndEllipsis() ? fm.elidedText(cp.Text, Qt::ElideRight, tr.width()) : cp.Text;
    p->drawText(tr, int(cp.Alignment | Qt::AlignVCenter) | Qt::TextSingleLine, text);
    if (st.Focused && !m_options.testFlag(dgRowSelect)) {
        QPen pen(cp.TextColor);
        pen.setStyle(Qt::DotLine);
        p->setPen(pen);
        p->drawRect(rect.adjusted(0, 0, -1, -1));
    }
}

bool TDBGridEh::isRowChosen(int row) const
{
    switch (m_selection.m_type) {
    case gstAll:
        return true;
    case gstRecordBookmarks: {
        TDataSet *ds = DataSet();
        if (!ds)
            return false;
        const TBookmark b = ds->BookmarkAt(row);
        return !b.IsNull() && m_selection.m_rows.m_records.count(b.record) > 0;
    }
    default:
        return false;
    }
}

bool TDBGridEh::isCellChosen(int row, int column) const
{
    switch (m_selection.m_type) {
    case gstAll:
        return true;
    case gstRecordBookmarks:
        return isRowChosen(row);
    case gstColumns: {
        const TColumnEh *c = column < m_columns.Count() ? m_columns.Items(column) : nullptr;
        return std::find(m_selection.m_columns.begin(), m_selection.m_columns.end(), c) != m_selection.m_columns.end();
    }
    case gstRectangle: {
        TDataSet *ds = DataSet();
        if (!ds)
            return false;
        int top = ds->RowOfBookmark(m_selection.m_rect.TopRow);
        int bottom = ds->RowOfBookmark(m_selection.m_rect.BottomRow);
        if (top < 0 || bottom < 0)
            return false;
        if (top > bottom)
            std::swap(top, bottom);
        return row >= top && row <= bottom && column >= m_selection.m_rect.LeftCol
               && column <= m_selection.m_rect.RightCol;
    }
    default:
        return false;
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
    m_syncing = true;
    const int row = CurrentRow();
    if (row >= 0 && row < m_model->rowCount() && m_model->columnCount() > 0) {
        int col = currentIndex().isValid() ? currentIndex().column() : SelectedIndex();
        if (col < 0 || col >= m_model->columnCount())
            col = 0;
        const QModelIndex idx = m_model->index(row, col);
        selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
        scrollTo(idx);
    } else {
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
    if (m_syncing || !current.isValid() || current.row() == previous.row())
        return;
    TDataSet *ds = DataSet();
    if (!ds || !ds->Active() || ds->RecNo() == current.row() + 1)
        return;
    guarded([&] { ds->SetRecNo(current.row() + 1); });
    // A refused move leaves the dataset where it was: the view follows it.
    if (ds->RecNo() != current.row() + 1)
        syncCurrentFromDataSet();
}

void TDBGridEh::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex idx = indexAt(event->position().toPoint());
    if (!idx.isValid()) {
        QTableView::mousePressEvent(event);
        return;
    }
    handleCellPress(idx, event->button(), event->modifiers());
    event->accept();
}

void TDBGridEh::handleCellPress(const QModelIndex &idx, Qt::MouseButton button, Qt::KeyboardModifiers mods)
{
    setFocus(Qt::MouseFocusReason);
    if (m_filterEditor)
        commitFilterEditor();
    const int row = idx.row();
    TDataSet *ds = DataSet();
    if (button == Qt::LeftButton) {
        const bool multi = m_options.testFlag(dgMultiSelect);
        if (multi && mods.testFlag(Qt::ControlModifier) && ds) {
            const TBookmark b = ds->BookmarkAt(row);
            if (m_selection.m_type != gstRecordBookmarks)
                m_selection.typeChanged(gstNon);
            if (m_selection.m_rows.Contains(b))
                m_selection.m_rows.Remove(b);
            else
                m_selection.m_rows.Add(b);
            m_anchorRow = row;
            m_anchorCol = idx.column();
        } else if (multi && mods.testFlag(Qt::ShiftModifier) && ds) {
            const int from = m_anchorRow >= 0 && m_anchorRow < m_model->rowCount() ? m_anchorRow : std::max(0, CurrentRow());
            if (m_options.testFlag(dgRowSelect)) {
                if (m_selection.m_type != gstRecordBookmarks)
                    m_selection.typeChanged(gstNon);
                const int step = row >= from ? 1 : -1;
                for (int r = from;; r += step) {
                    const TBookmark b = ds->BookmarkAt(r);
                    if (!m_selection.m_rows.Contains(b)) {
                        m_selection.m_rows.m_items.push_back(b);
                        m_selection.m_rows.m_records.insert(b.record);
                    }
                    if (r == row)
                        break;
                }
                m_selection.typeChanged(gstRecordBookmarks);
            } else {
                TSelectionRectEh rect;
                rect.TopRow = ds->BookmarkAt(std::min(from, row));
                rect.BottomRow = ds->BookmarkAt(std::max(from, row));
                const int fromCol = m_anchorCol >= 0 ? m_anchorCol : std::max(0, currentIndex().column());
                rect.LeftCol = std::min(fromCol, idx.column());
                rect.RightCol = std::max(fromCol, idx.column());
                m_selection.SelectRect(rect);
            }
        } else {
            m_selection.Clear();
            m_anchorRow = row;
            m_anchorCol = idx.column();
        }
        selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
        emit cellClick(m_columns.Items(idx.column()));
        return;
    }
    // Other buttons move the current record only when no rows are chosen.
    if (m_selection.m_type == gstNon)
        selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
}

void TDBGridEh::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void TDBGridEh::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex idx = indexAt(event->position().toPoint());
    event->accept();
    if (event->button() == Qt::LeftButton && idx.isValid())
        emit dblClick();
}

void TDBGridEh::keyPressEvent(QKeyEvent *event)
{
    const bool multi = m_options.testFlag(dgMultiSelect);
    if (multi && event->matches(QKeySequence::SelectAll)) {
        m_selection.SelectAll();
        event->accept();
        return;
    }
    TDataSet *ds = DataSet();
    if (multi && event->key() == Qt::Key_Space && event->modifiers().testFlag(Qt::ControlModifier) && ds) {
        const int row = CurrentRow();
        if (row >= 0) {
            const TBookmark b = ds->BookmarkAt(row);
            if (m_selection.m_type != gstRecordBookmarks)
                m_selection.typeChanged(gstNon);
            m_selection.m_rows.Contains(b) ? m_selection.m_rows.Remove(b) : m_selection.m_rows.Add(b);
            m_anchorRow = row;
        }
        event->accept();
        return;
    }
    const int key = event->key();
    const bool vertical = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp
                          || key == Qt::Key_PageDown || key == Qt::Key_Home || key == Qt::Key_End;
    const int before = CurrentRow();
    const Qt::KeyboardModifiers mods = event->modifiers();
    QTableView::keyPressEvent(event);
    if (!vertical)
        return;
    const int after = CurrentRow();
    if (multi && mods.testFlag(Qt::ShiftModifier) && ds && after >= 0) {
        const int from = m_anchorRow >= 0 && m_anchorRow < m_model->rowCount() ? m_anchorRow : std::max(0, before);
        if (m_selection.m_type != gstRecordBookmarks)
            m_selection.typeChanged(gstNon);
        const int step = after >= from ? 1 : -1;
        for (int r = from;; r += step) {
            const TBookmark b = ds->BookmarkAt(r);
            if (!m_selection.m_rows.Contains(b)) {
                m_selection.m_rows.m_items.push_back(b);
                m_selection.m_rows.m_records.insert(b.record);
            }
            if (r == after)
                break;
        }
        m_selection.typeChanged(gstRecordBookmarks);
    } else if (!mods.testFlag(Qt::ControlModifier)) {
        m_selection.Clear();
        m_anchorRow = after;
    }
}

void TDBGridEh::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_popupMenu) {
        m_popupMenu->popup(event->globalPos());
        event->accept();
        return;
    }
    QTableView::contextMenuEvent(event);
}
