#pragma once
// The tab strip of the dictionaries workspace: tabs down the left edge as a list, wrapping
// into further columns when the edge is too short for them all, so that every tab shows
// without scroll arrows. It stays a QTabBar (texts, icons, hints, current index, signals);
// only the placement, the painting and the hit-testing of the tabs are its own, so
// QTabBar::tabRect and tabAt do not apply: TabArea and TabIndexAt do.

#include <QTabBar>

class TWrapTabBar : public QTabBar
{
    Q_OBJECT
public:
    explicit TWrapTabBar(QWidget *parent);

    // Where tab index stands in the bar; empty for no such tab.
    QRect TabArea(int index) const;
    // The tab under pos, or -1.
    int TabIndexAt(const QPoint &pos) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // Every tab is as wide as the longest caption needs (at least 140, at most 280) and at
    // least 27 high; its text runs across, not along the edge.
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;

    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void tabLayoutChange() override;

private:
    bool verticalShape() const;
    QSize naturalSize(int index) const;
    QSize cellSize() const;
    // Tabs per column when the bar is height high.
    int rowsFor(int height) const;
    void setHover(int index);

    int m_hover = -1;
};
