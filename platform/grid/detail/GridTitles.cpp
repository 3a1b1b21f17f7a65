/*
 * Gives column titles their text and sort marker and draws the grid's title area. A caption is
 * split at its first '|' into an upper part, shared by neighbouring columns, and a lower part when
 * the grid shows two title rows. Header::paintSection draws the title and, below it, a filter cell
 * when the filter row has height. The mouse handlers keep presses and double clicks in that filter
 * strip away from QHeaderView's sorting and resizing.
 */
#include "grid/detail/GridHeader.h"

#include "dataset/TField.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

// ---- titles -------------------------------------------------------------------------------

QString TColumnTitleEh::Caption() const
{
    // A null caption means none was set, so the field's display label is shown, or the field name
    // when there is no field.
    if (!m_caption.isNull())
        return m_caption;
    if (const TField *f = m_column->Field())
        return f->DisplayLabel();
    return m_column->FieldName();
}

void TColumnTitleEh::SetCaption(const QString &caption)
{
    // A null argument is stored as a non-null empty string, so setting a caption never brings back
    // the field-label fallback.
    m_caption = caption.isNull() ? QStringLiteral("") : caption;
    m_column->m_grid->layoutChanged();
}

QString TColumnTitleEh::UpperCaption() const
{
    const QString c = Caption();
    // Only the first '|' splits: "A|B|C" gives upper "A" and lower "B|C"; with no bar the upper
    // part is empty and the lower part is the whole caption.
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
    // Place in the grid's marking order counted from 1; 0 when the column is not marked.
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

QRect TDBGridEh::TitleRect(TColumnEh *column) const
{
    const int i = m_columns.IndexOf(column);
    // An empty QRect for a column not in the list, beyond the header's sections or hidden; the
    // rect covers only the title rows, not the filter cell.
    if (i < 0 || i >= m_header->count() || m_header->isSectionHidden(i))
        return QRect();
    const Header *h = headerOfColumn(i);
    return QRect(h->sectionViewportPosition(i), 0, h->sectionSize(i), h->titleHeight());
}

// ---- the title area -----------------------------------------------------------------------

void TDBGridEh::Header::paintSection(QPainter *p, const QRect &rect, int logical) const
{
    TColumnEh *c = m_grid->columnAtSection(logical);
    if (!c)
        return;
    // save and restore keep paintTitle's clip, pen, brush and font changes from reaching later
    // sections.
    p->save();
    paintTitle(p, rect, c, logical);
    if (const int fh = filterHeight())
        paintFilterCell(p, QRect(rect.x(), rect.y() + titleHeight(), rect.width(), fh), c);
    p->restore();
}

void TDBGridEh::Header::paintTitle(QPainter *p, const QRect &rect, TColumnEh *c, int logical) const
{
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
        // 3 pixels of padding on each side plus reserve pixels on the right for the sort sign;
        // longer text is cut with an ellipsis.
        const QRect tr = r.adjusted(3, 0, -3 - reserve, 0);
        p->drawText(tr, Qt::AlignCenter, fontMetrics().elidedText(text, Qt::ElideRight, tr.width()));
    };
    // 14 pixels are kept free on the right of the lower title when the column shows a sort sign.
    const int reserve = c->Title().SortMarker() != smNoneEh ? 14 : 0;
    QRect lower(rect.x(), rect.y(), rect.width(), th);
    if (m_grid->TitleRowCount() == 2 && !c->Title().UpperCaption().isEmpty()) {
        const QString up = c->Title().UpperCaption();
        // Neighbouring visible columns with the same upper title share one cell.
        auto sameUpper = [&](int visual) {
            const TColumnEh *o = m_grid->columnAtSection(logicalIndex(visual));
            return o && o->Title().UpperCaption() == up;
        };
        // Spreads left and right in visual order over sections with the same upper caption; hidden
        // sections are skipped without ending the run.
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
        // The shared cell is drawn at full width but clipped to this section, so each section
        // paints its own slice and the slices join into one cell.
        drawCell(upper, up, upper.intersected(rect), 0);
        lower = QRect(rect.x(), rect.y() + lh, rect.width(), th - lh);
        drawCell(lower, c->Title().LowerCaption(), lower, reserve);
    } else {
        // With two title rows but no upper caption, the lower caption fills the whole title
        // height.
        const QString text = m_grid->TitleRowCount() == 2 ? c->Title().LowerCaption() : c->Title().Caption();
        drawCell(lower, text, lower, reserve);
    }
    if (reserve) {
        // Sort sign at the right of the lower title, with the place in the marking order.
        p->setClipRect(lower);
        // The triangle is centred 9 pixels from the right edge and points down for smDownEh, e.g.
        // with cy 10 its points lie at y 8, 8 and 13.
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
            // The order number goes above the triangle at 70% of the font size but not below 5
            // points, e.g. 9 pt gives 6.3 pt; it shows only when more than one column is marked.
            f.setPointSizeF(std::max(5.0, f.pointSizeF() * 0.7));
            p->setFont(f);
            p->setPen(pal.color(QPalette::ButtonText));
            p->drawText(QRect(cx - 6, lower.top(), 14, cy - 2 - lower.top()), Qt::AlignCenter,
                        QString::number(c->Title().SortIndex()));
        }
    }
}

void TDBGridEh::Header::mousePressEvent(QMouseEvent *e)
{
    lastModifiers = e->modifiers();
    m_pressInFilter = false;
    // A press below the title rows falls in the filter strip: a left press on a visible filter
    // opens its editor, and the press is accepted without QHeaderView seeing it, so no sort click,
    // move or resize starts there.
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

void TDBGridEh::Header::mouseReleaseEvent(QMouseEvent *e)
{
    // The release that belongs to a filter-strip press is swallowed as well, so QHeaderView never
    // sees half of a click.
    if (m_pressInFilter) {
        m_pressInFilter = false;
        e->accept();
        return;
    }
    QHeaderView::mouseReleaseEvent(e);
}

void TDBGridEh::Header::mouseDoubleClickEvent(QMouseEvent *e)
{
    // Double clicks in the filter strip are swallowed so QHeaderView does not act on them.
    if (filterHeight() && e->position().toPoint().y() >= titleHeight()) {
        e->accept();
        return;
    }
    QHeaderView::mouseDoubleClickEvent(e);
}
