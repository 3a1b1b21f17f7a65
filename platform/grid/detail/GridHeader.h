#pragma once
// The grid's title area: two-level titles with sort markers (GridTitles.cpp) and the filter
// row's cells under them (GridFilterRow.cpp). Private to the grid; the frozen part has one too.

#include "grid/TDBGridEh.h"

#include <QHeaderView>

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
    void paintSection(QPainter *p, const QRect &rect, int logical) const override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    bool viewportEvent(QEvent *e) override;

private:
    // The title cells of a column (section rectangle `rect`), and its filter cell `cell`.
    void paintTitle(QPainter *p, const QRect &rect, TColumnEh *c, int logical) const;
    void paintFilterCell(QPainter *p, const QRect &cell, const TColumnEh *c) const;

    TDBGridEh *m_grid;
    bool m_pressInFilter = false;
};
