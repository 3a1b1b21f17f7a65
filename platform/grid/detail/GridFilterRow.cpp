/*
 * Keeps each column's filter-row state, paints the filter cells under the titles, shows their
 * hints as tooltips, and runs the drop-down editor that opens over a cell. Typed text becomes an
 * expression through one program-wide parser, while a picked value becomes an equality on the
 * value as it stands. EditFilterCell opens the editor. Commit and pick both close it through
 * closeFilterEditor, store the new state, emit stFilterTextChanged and call ApplyFilter, which
 * hands the grid to the dataset features and repaints the header.
 */
#include "grid/detail/GridFilterRow.h"

#include "grid/detail/GridGuarded.h"
#include "grid/detail/GridHeader.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

// ---- reading a cell's text ------------------------------------------------------------------

namespace {
// A function-local static exists on first use, whatever order statics are built in; until a parser
// is set it stays empty and tests false.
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

// A blank text, no parser, or a parser that returns false all give a default expression; after a
// failed parse, anything the parser wrote into e is dropped.
TSTFilterExpressionEh ParseSTFilterText(const QString &text, const TColumnEh *column)
{
    TSTFilterExpressionEh e;
    if (text.trimmed().isEmpty() || !filterTextParser())
        return e;
    if (!filterTextParser()(text, column, e, nullptr))
        return TSTFilterExpressionEh();
    return e;
}

// These setters call the column's changed() and neither emit stFilterTextChanged nor call
// ApplyFilter themselves.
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
    // Returning early keeps changed() from firing when the hint and mark are already the same.
    if (m_hint == hint && m_unreadable == unreadable)
        return;
    m_hint = hint;
    m_unreadable = unreadable;
    m_column->changed();
}

// ---- the cells in the title area --------------------------------------------------------------

void TDBGridEh::Header::paintFilterCell(QPainter *p, const QRect &cell, const TColumnEh *c) const
{
    const QPalette &pal = palette();
    const TColumnSTFilterEh &st = c->STFilter();
    // Clipping keeps the frame, elided text and arrow inside this column's cell.
    p->setClipRect(cell);
    // The title's sort sign leaves its fill and small font in the painter: a frame drawn
    // with that brush would paint the cell over in the text's colour.
    p->setBrush(Qt::NoBrush);
    p->setFont(font());
    // A text that is not in force is tinted red; the cell's tooltip says why.
    p->fillRect(cell, st.Unreadable() ? QColor(255, 214, 214) : pal.base().color());
    p->setPen(pal.color(QPalette::Mid));
    p->drawRect(cell.adjusted(0, 0, -1, -1));
    if (st.Visible()) {
        p->setPen(pal.color(QPalette::Text));
        // The right 12 px stay free for the arrow. With cell.right() at 100, cx is 94 and the
        // triangle spans 91 to 97.
        const QRect tr = cell.adjusted(3, 0, -12, 0);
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
        // The normal font is restored so the bold of a picked value does not carry into the arrow
        // or the next cell.
        p->setFont(font());
        const int cx = cell.right() - 6, cy = cell.center().y();
        p->setBrush(pal.color(QPalette::Mid));
        p->setPen(Qt::NoPen);
        p->drawPolygon(QPolygon() << QPoint(cx - 3, cy - 1) << QPoint(cx + 3, cy - 1) << QPoint(cx, cy + 2));
    }
}

bool TDBGridEh::Header::viewportEvent(QEvent *e)
{
    // A filter cell's hint is its tooltip.
    if (e->type() == QEvent::ToolTip && filterHeight()) {
        auto *help = static_cast<QHelpEvent *>(e);
        // Only points below the title lines lie in the filter row; others fall through to
        // QHeaderView's own tooltip.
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

QRect TDBGridEh::FilterCellRect(TColumnEh *column) const
{
    const int i = m_columns.IndexOf(column);
    // An empty rectangle means no cell: the row is hidden or the column has no shown section.
    // EditFilterCell then opens nothing.
    if (!m_stFilter.Visible || i < 0 || i >= m_header->count() || m_header->isSectionHidden(i))
        return QRect();
    const Header *h = headerOfColumn(i);
    // The column's own header is used because the frozen part has a separate one; the rectangle is
    // in that header's viewport coordinates.
    return QRect(h->sectionViewportPosition(i), h->titleHeight(), h->sectionSize(i), h->filterHeight());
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
    // Fields are cleared directly, so no changed() or stFilterTextChanged is raised per column;
    // one ApplyFilter follows for all.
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
    // An editor still open is committed first, so moving to another cell keeps what was typed
    // there.
    if (m_filterEditor)
        commitFilterEditor();
    if (!column || !m_stFilter.Visible || !column->m_visible)
        return;
    const QRect r = FilterCellRect(column);
    if (r.isEmpty())
        return;
    Header *h = headerOfColumn(column->Index());
    auto *ed = new FilterCombo(this, column, this);
    // The editor is a child of the grid, so the cell's corner is mapped from the header viewport
    // into grid coordinates.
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
    // m_done stops a second close, for instance a focus-out after Enter or Escape; nothing is
    // closed while the grid is being destroyed.
    if (!ed || ed->m_done || m_destroying)
        return nullptr;
    ed->m_done = true;
    m_filterEditor = nullptr;
    if (text)
        *text = ed->lineEdit()->text();
    ed->hide();
    // deleteLater defers deletion, since this runs from the editor's own key, focus or activated
    // handlers; that is also why ed->m_column can still be read below.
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
    // Picking the value already picked does nothing, but picking a value equal to a typed text
    // turns it into a pick.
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
