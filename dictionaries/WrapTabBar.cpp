/*
 * Lays out a West or East tab bar as a grid of equal cells filled column by column. For those
 * shapes it takes over painting, hover, tool tips and mouse hits from QTabBar, whose own tab
 * rectangles no longer match the drawn tabs. cellSize sets the cell, rowsFor sets the tabs per
 * column for a given height, and TabArea places a tab. sizeHint asks for the columns that the page
 * control's height makes necessary, and both resizes and tab changes ask for it again. Every other
 * shape falls through to QTabBar.
 */
#include "dictionaries/WrapTabBar.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTabWidget>
#include <QToolTip>

#include <algorithm>

namespace {

constexpr int kMinTabWidth = 140;
constexpr int kMinTabHeight = 27;
constexpr int kMaxTabWidth = 280;

} // namespace

TWrapTabBar::TWrapTabBar(QWidget *parent) : QTabBar(parent)
{
    setElideMode(Qt::ElideRight);
    // Wrapping shows every tab: the arrows would only hide some.
    setUsesScrollButtons(false);
    // Mouse tracking delivers moves without a pressed button, which the hover highlight needs.
    setMouseTracking(true);
}

bool TWrapTabBar::verticalShape() const
{
    // The West and East shapes, rounded or triangular, are the only ones this class lays out
    // itself.
    return shape() == QTabBar::RoundedWest || shape() == QTabBar::RoundedEast || shape() == QTabBar::TriangularWest
        || shape() == QTabBar::TriangularEast;
}

QSize TWrapTabBar::naturalSize(int index) const
{
    QSize s = QTabBar::tabSizeHint(index);
    // QTabBar measures a vertical tab with its text along the edge. Swapping width and height
    // gives the size needed for text running across the tab.
    if (verticalShape())
        s.transpose();
    return s;
}

QSize TWrapTabBar::cellSize() const
{
    int width = kMinTabWidth;
    int height = kMinTabHeight;
    for (int i = 0; i < count(); ++i) {
        const QSize s = naturalSize(i);
        width = std::max(width, s.width());
        height = std::max(height, s.height());
    }
    // Every tab gets the same cell: the widest and tallest natural size, at least 140 by 27. A
    // width over 280 is cut to 280, and the caption is elided when painted.
    return {std::min(width, kMaxTabWidth), height};
}

QSize TWrapTabBar::tabSizeHint(int index) const
{
    return verticalShape() ? cellSize() : QTabBar::tabSizeHint(index);
}

QSize TWrapTabBar::minimumTabSizeHint(int index) const
{
    return tabSizeHint(index);
}

int TWrapTabBar::rowsFor(int height) const
{
    const int n = count();
    if (n == 0)
        return 1;
    // fit is the number of cells the height holds, between 1 and the tab count. For example, 10
    // tabs in a bar 200 high with cells 27 high give fit 7, columns 2 and rows 5, so the columns
    // hold 5 and 5.
    const int fit = std::clamp(height / cellSize().height(), 1, n);
    // The columns share the tabs evenly rather than leaving the last one nearly empty.
    const int columns = (n + fit - 1) / fit;
    return (n + columns - 1) / columns;
}

QRect TWrapTabBar::TabArea(int index) const
{
    if (index < 0 || index >= count())
        return {};
    if (!verticalShape())
        return tabRect(index);
    const QSize cell = cellSize();
    const int rows = rowsFor(height());
    // The grid is filled column by column: with 5 rows, tab 7 sits in column 1, row 2.
    return {QPoint(index / rows * cell.width(), index % rows * cell.height()), cell};
}

int TWrapTabBar::TabIndexAt(const QPoint &pos) const
{
    for (int i = 0; i < count(); ++i)
        if (isTabVisible(i) && TabArea(i).contains(pos))
            return i;
    return -1;
}

QSize TWrapTabBar::sizeHint() const
{
    if (!verticalShape())
        return QTabBar::sizeHint();
    const QSize cell = cellSize();
    const int n = std::max(count(), 1);
    // The edge the bar stands on is the page control's height; before it has one, a column.
    const QWidget *holder = parentWidget();
    // With no height yet, the edge is taken as tall as all the tabs together, which gives one
    // column of n cells.
    const int edge = holder && holder->height() > 0 ? holder->height() : n * cell.height();
    const int rows = rowsFor(edge);
    const int columns = (n + rows - 1) / rows;
    return {columns * cell.width(), rows * cell.height()};
}

QSize TWrapTabBar::minimumSizeHint() const
{
    return verticalShape() ? cellSize() : QTabBar::minimumSizeHint();
}

void TWrapTabBar::resizeEvent(QResizeEvent *event)
{
    QTabBar::resizeEvent(event);
    if (!verticalShape())
        return;
    // A height other than the one the width was chosen for asks the page control again.
    const int rows = rowsFor(height());
    const int columns = (count() + rows - 1) / rows;
    // updateGeometry is called only when the width needed changes, so a resize that keeps the
    // column count asks nothing.
    if (columns * cellSize().width() != width())
        updateGeometry();
}

void TWrapTabBar::tabLayoutChange()
{
    QTabBar::tabLayoutChange();
    // Added, removed or renamed tabs change the cell and the column count, so both the size hint
    // and the painting go stale.
    updateGeometry();
    update();
}

void TWrapTabBar::setHover(int index)
{
    if (index == m_hover)
        return;
    m_hover = index;
    // Repaints only when the hovered tab changes, not on every move.
    update();
}

bool TWrapTabBar::event(QEvent *event)
{
    if (verticalShape()) {
        switch (event->type()) {
        case QEvent::ToolTip: {
            const auto *help = static_cast<QHelpEvent *>(event);
            const int index = TabIndexAt(help->pos());
            // The tip is tied to the tab's cell, so it hides once the pointer leaves that cell.
            // Returning true keeps QTabBar from showing a tip for its own rectangles.
            if (index >= 0 && !tabToolTip(index).isEmpty())
                QToolTip::showText(help->globalPos(), tabToolTip(index), this, TabArea(index));
            else
                QToolTip::hideText();
            return true;
        }
        case QEvent::Leave:
        case QEvent::HoverLeave:
            setHover(-1);
            break;
        default:
            break;
        }
    }
    return QTabBar::event(event);
}

void TWrapTabBar::paintEvent(QPaintEvent *event)
{
    if (!verticalShape()) {
        QTabBar::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    const int current = currentIndex();
    // The open tab last, so that its shape overlaps its neighbours as a tab on top does.
    auto paintTab = [&](int i) {
        if (!isTabVisible(i))
            return;
        QStyleOptionTab opt;
        initStyleOption(&opt, i);
        opt.rect = TabArea(i);
        opt.state.setFlag(QStyle::State_MouseOver, i == m_hover && isTabEnabled(i));
        // The style draws an open tab of the edge reaching towards the page, which here may
        // hold the next column: each tab keeps to its own cell.
        painter.save();
        painter.setClipRect(opt.rect);
        painter.drawControl(QStyle::CE_TabBarTabShape, opt);
        // The label as a tab on top draws it: text across the tab.
        opt.shape = QTabBar::RoundedNorth;
        const QRect textRect = style()->subElementRect(QStyle::SE_TabBarTabText, &opt, this);
        // The text is elided to the label's width as a north tab lays it out, because a long
        // caption may not fit a cell capped at 280.
        opt.text = fontMetrics().elidedText(tabText(i), Qt::ElideRight, textRect.width(), Qt::TextShowMnemonic);
        painter.drawControl(QStyle::CE_TabBarTabLabel, opt);
        painter.restore();
    };
    for (int i = 0; i < count(); ++i)
        if (i != current)
            paintTab(i);
    if (current >= 0)
        paintTab(current);
}

void TWrapTabBar::mousePressEvent(QMouseEvent *event)
{
    if (!verticalShape()) {
        QTabBar::mousePressEvent(event);
        return;
    }
    event->accept();
    const int index = TabIndexAt(event->position().toPoint());
    if (index < 0)
        return;
    // Every button reports the click, but only the left one on an enabled tab switches pages. The
    // event is accepted and not passed on, so QTabBar's own hit-testing never acts on it.
    emit tabBarClicked(index);
    if (event->button() == Qt::LeftButton && isTabEnabled(index))
        setCurrentIndex(index);
}

void TWrapTabBar::mouseMoveEvent(QMouseEvent *event)
{
    if (!verticalShape()) {
        QTabBar::mouseMoveEvent(event);
        return;
    }
    event->accept();
    setHover(TabIndexAt(event->position().toPoint()));
}

void TWrapTabBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (!verticalShape()) {
        QTabBar::mouseReleaseEvent(event);
        return;
    }
    // The release is accepted without passing it to QTabBar, whose release handling works on its
    // own tab rectangles.
    event->accept();
}

void TWrapTabBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!verticalShape()) {
        QTabBar::mouseDoubleClickEvent(event);
        return;
    }
    event->accept();
    const int index = TabIndexAt(event->position().toPoint());
    if (index >= 0)
        emit tabBarDoubleClicked(index);
}
