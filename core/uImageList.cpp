/*
 * Draws the program's 44 command icons and its own application icon at run time with QPainter, and
 * hands the command icons to the shared data module. Each icon is a rounded tile in the colour
 * kImageColors gives its index, with a white picture that drawPicture draws through the Pen helper
 * on a 16 x 16 grid; tilePixmap scales that grid to each pixel size. drawn renders one index at
 * four sizes, CreateImageList builds all 44 in index order, EnsureImageList stores them in
 * DM->ilImage, and ImageAt reads them back. DM must exist and EnsureImageList must have run, or
 * ImageAt gives only null icons.
 */
#include "core/uImageList.h"

#include "core/uDM.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

#include <cmath>
#include <functional>

namespace {

// Every picture is drawn with lines and shapes, never with a font's glyph or the desktop
// theme: a glyph the machine lacks comes out as a box, and a theme may give two commands
// one picture.
constexpr QRgb kImageColors[IMAGE_LIST_COUNT] = {
    0x2e7d32, 0xc62828, 0x2e7d32, 0x6a1b9a, 0x1565c0, 0x00838f, 0x283593, 0x4e342e, 0x5d4037,
    0x9e9d24, 0x757575, 0xef6c00, 0x1565c0, 0x558b2f, 0xad1457, 0x1565c0, 0x2e7d32, 0xc62828,
    0x00695c, 0x37474f, 0x546e7a, 0x8d6e63, 0x0277bd, 0x0277bd, 0x455a64, 0x455a64, 0x37474f,
    0x1565c0, 0xf9a825, 0x1976d2, 0x43a047, 0x6d4c41, 0x6d4c41, 0x2e7d32, 0x1565c0, 0x424242,
    0x1565c0, 0x1565c0, 0x1b5e20, 0x455a64, 0xf57f17, 0xe65100, 0xff8f00, 0xe65100,
};

// Drawing on a 16 x 16 grid in white over the tile's colour.
class Pen
{
public:
    // The constructor sets a 1.5-unit white pen at once, so a picture that never calls stroke
    // still outlines at that width and not with the tile's border pen.
    Pen(QPainter &p, QColor tile) : m_p(p), m_tile(tile) { stroke(1.5); }

    void stroke(qreal width, QColor color = Qt::white)
    {
        m_p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Clearing the brush makes rect, circle and closed poly draw outlines only; filled shapes
        // go through fillPoly, fillRect and disc instead.
        m_p.setBrush(Qt::NoBrush);
    }
    void line(qreal x1, qreal y1, qreal x2, qreal y2) { m_p.drawLine(QPointF(x1, y1), QPointF(x2, y2)); }
    void poly(std::initializer_list<QPointF> points, bool closed = false)
    {
        const QPolygonF polygon(points);
        // A closed poly joins the last point back to the first; an open one leaves the ends apart,
        // as the tick and the chevrons need.
        closed ? m_p.drawPolygon(polygon) : m_p.drawPolyline(polygon);
    }
    void fillPoly(std::initializer_list<QPointF> points, QColor color = Qt::white)
    {
        // save and restore put back the stroke pen and the empty brush, so outline calls after a
        // fill still draw outlines.
        m_p.save();
        m_p.setPen(Qt::NoPen);
        m_p.setBrush(color);
        m_p.drawPolygon(QPolygonF(points));
        m_p.restore();
    }
    void rect(qreal x, qreal y, qreal w, qreal h) { m_p.drawRect(QRectF(x, y, w, h)); }
    // QPainter::fillRect ignores the pen and the brush, so no save or restore is needed here.
    void fillRect(qreal x, qreal y, qreal w, qreal h, QColor color = Qt::white) { m_p.fillRect(QRectF(x, y, w, h), color); }
    void circle(qreal cx, qreal cy, qreal r) { m_p.drawEllipse(QPointF(cx, cy), r, r); }
    void disc(qreal cx, qreal cy, qreal r, QColor color = Qt::white)
    {
        m_p.save();
        m_p.setPen(Qt::NoPen);
        m_p.setBrush(color);
        m_p.drawEllipse(QPointF(cx, cy), r, r);
        m_p.restore();
    }
    void arc(qreal cx, qreal cy, qreal r, qreal startDeg, qreal spanDeg)
    {
        // drawArc takes sixteenths of a degree, counted counter-clockwise from three o'clock;
        // start -90 and span 180 become -1440 and 2880.
        m_p.drawArc(QRectF(cx - r, cy - r, 2 * r, 2 * r), int(startDeg * 16), int(spanDeg * 16));
    }
    void path(const QPainterPath &path) { m_p.drawPath(path); }
    // Pictures paint in the tile's own colour over white to cut holes, such as the building's
    // windows or the gear's hub.
    QColor tile() const { return m_tile; }

    // A sheet of paper with a folded corner.
    void sheet(qreal x, qreal y, qreal w, qreal h, bool filled)
    {
        // f is the folded corner: the top edge stops f short of the right side and the right side
        // starts f down, so sheet(3.5, 2.5, 9, 11) turns at (9.5, 2.5) and (12.5, 5.5).
        const qreal f = 3;
        if (filled)
            fillPoly({{x, y}, {x + w - f, y}, {x + w, y + f}, {x + w, y + h}, {x, y + h}});
        else
            poly({{x, y}, {x + w - f, y}, {x + w, y + f}, {x + w, y + h}, {x, y + h}}, true);
    }
    // An arrow from (x1, y1) to (x2, y2) with its head at the end.
    void arrow(qreal x1, qreal y1, qreal x2, qreal y2)
    {
        line(x1, y1, x2, y2);
        // The two barbs lie 0.7 radians either side of the shaft, 3.2 units back from the tip; for
        // arrow(8, 11, 8, 3), a is -pi/2 and the barbs end near (10.1, 5.4) and (5.9, 5.4).
        const qreal a = std::atan2(y2 - y1, x2 - x1);
        const qreal l = 3.2;
        poly({{x2 - l * std::cos(a - 0.7), y2 - l * std::sin(a - 0.7)},
              {x2, y2},
              {x2 - l * std::cos(a + 0.7), y2 - l * std::sin(a + 0.7)}});
    }
    // The head is a disc of radius 2.1 * scale centred 2.2 * scale below top; the body is a dome 8
    // * scale wide whose base lies 9.5 * scale below top. With scale 1.15 and top 2.5 the base
    // sits at about 13.4.
    void person(qreal cx, qreal top, qreal scale)
    {
        disc(cx, top + 2.2 * scale, 2.1 * scale);
        QPainterPath body;
        body.moveTo(cx - 4 * scale, top + 9.5 * scale);
        body.cubicTo(cx - 4 * scale, top + 4.8 * scale, cx + 4 * scale, top + 4.8 * scale, cx + 4 * scale,
                     top + 9.5 * scale);
        body.closeSubpath();
        // The dome is filled in white with no pen, and the caller's pen is restored afterwards.
        m_p.save();
        m_p.setPen(Qt::NoPen);
        m_p.setBrush(Qt::white);
        m_p.drawPath(body);
        m_p.restore();
    }

private:
    QPainter &m_p;
    QColor m_tile;
};

// Indices outside 0..43 reach the default case and leave only the bare tile.
void drawPicture(int index, Pen &d)
{
    switch (index) {
    case 0: // add
        d.stroke(2.2);
        d.line(8, 3.5, 8, 12.5);
        d.line(3.5, 8, 12.5, 8);
        break;
    case 1: // remove
        d.stroke(2.2);
        d.line(3.5, 8, 12.5, 8);
        break;
    case 2: // ok
        d.stroke(2);
        d.poly({{3.5, 8.5}, {6.8, 11.5}, {12.5, 4.5}});
        break;
    case 3: // affiliations: a parent and two members
        d.stroke(1.2);
        d.fillRect(5.5, 2.5, 5, 3.5);
        d.poly({{8, 6}, {8, 8}, {4.5, 8}, {4.5, 10}});
        d.line(8, 8, 11.5, 8);
        d.line(11.5, 8, 11.5, 10);
        d.fillRect(2.5, 10, 4, 3.5);
        d.fillRect(9.5, 10, 4, 3.5);
        break;
    case 4: // information
        d.disc(8, 4.2, 1.4);
        d.fillRect(6.9, 6.8, 2.2, 6.5);
        break;
    case 5: // extra parameters: sliders
        d.stroke(1.2);
        for (qreal y : {4.0, 8.0, 12.0})
            d.line(3, y, 13, y);
        d.disc(5.5, 4, 1.6);
        d.disc(10.5, 8, 1.6);
        d.disc(7, 12, 1.6);
        break;
    case 6: // counterparties: a building
        d.fillRect(4, 2.5, 8, 11);
        // Four windows in the tile colour, at x 5.5 and 9 and y 4 and 7, are cut from the white
        // block.
        for (qreal y : {4.0, 7.0})
            for (qreal x : {5.5, 9.0})
                d.fillRect(x, y, 1.6, 1.8, d.tile());
        d.fillRect(7, 10.5, 2, 3, d.tile());
        break;
    case 7: // users
        d.person(8, 2.5, 1.15);
        break;
    case 8: // user groups
        d.person(5.5, 3.5, 0.9);
        d.person(10.5, 2.5, 1.0);
        break;
    case 9: // currencies: a coin with the rouble sign
        d.stroke(1.2);
        d.circle(8, 8, 5.8);
        d.stroke(1.3);
        d.line(7, 4.5, 7, 11.5);
        // From -90 through 0 to 90 the arc draws the right half of a circle centred at y 6.2; it
        // runs from 7.9 up to 4.5, where the two straight lines meet it.
        d.arc(8.6, 6.2, 1.7, -90, 180);
        d.line(7, 4.5, 8.6, 4.5);
        d.line(5.6, 7.9, 8.6, 7.9);
        d.line(5.6, 9.8, 9.2, 9.8);
        break;
    case 10: { // spare: a question
        d.stroke(1.8);
        d.arc(8, 5.8, 2.6, -60, 240);
        // The stem starts where the arc ends: at -60 degrees the arc is at (8 + 2.6 * 0.5, 5.8 +
        // 2.6 * 0.87), about (9.3, 8.1).
        d.poly({{9.3, 8.1}, {8, 9.3}, {8, 10.5}});
        d.disc(8, 12.8, 1.1);
        break;
    }
    case 11: // document types: a sheet with a tag
        d.stroke(1.2);
        d.sheet(3.5, 2.5, 9, 11, false);
        d.fillRect(5.5, 6, 5, 1.3);
        d.fillRect(5.5, 9, 5, 1.3);
        d.fillRect(5.5, 11.3, 3, 1.0);
        break;
    case 12: // businesses: a briefcase
        d.stroke(1.2);
        d.rect(6, 3, 4, 2.5);
        d.fillRect(2.5, 5.5, 11, 8);
        d.fillRect(2.5, 8.5, 11, 0.9, d.tile());
        d.fillRect(7.2, 8, 1.6, 2, Qt::white);
        break;
    case 13: // kinds of activity: a label
        d.fillPoly({{2.5, 5}, {10, 5}, {13.5, 8}, {10, 11}, {2.5, 11}});
        d.disc(10, 8, 1.1, d.tile());
        break;
    case 14: // document states: a flag
        d.stroke(1.4);
        d.line(4, 2.5, 4, 13.5);
        d.fillPoly({{4.5, 3}, {12.5, 3}, {10.5, 5.5}, {12.5, 8}, {4.5, 8}});
        break;
    case 15: // edit: a pencil
        d.fillPoly({{10.5, 2.5}, {13.5, 5.5}, {6, 13}, {3, 13}, {3, 10}});
        d.stroke(1, d.tile());
        d.line(9, 4, 12, 7);
        break;
    case 16: // new: a sheet with a plus
        d.stroke(1.2);
        d.sheet(3, 2.5, 8.5, 11, false);
        d.stroke(1.8);
        d.line(11.5, 8.5, 11.5, 14);
        d.line(8.8, 11.2, 14.2, 11.2);
        break;
    case 17: // delete
        d.stroke(2.2);
        d.line(4, 4, 12, 12);
        d.line(12, 4, 4, 12);
        break;
    case 18: { // refresh
        d.stroke(1.8);
        // The arc covers 280 degrees, from 60 round to 340, and leaves an 80-degree gap; its start
        // at 60 degrees is near (10.4, 3.8), under the arrowhead filled next.
        d.arc(8, 8, 4.8, 60, 280);
        d.fillPoly({{10.6, 1.8}, {13.6, 5.6}, {8.8, 6.2}});
        break;
    }
    case 19: // dictionaries: a book
        d.fillRect(4, 2.5, 9, 11);
        d.fillRect(4, 2.5, 1.6, 11, d.tile().lighter(130));
        d.fillRect(7, 5, 4.5, 1.2, d.tile());
        d.fillRect(7, 7.5, 4.5, 1.2, d.tile());
        break;
    case 20: // list
        for (qreal y : {4.0, 8.0, 12.0}) {
            d.disc(4, y, 1.2);
            d.fillRect(6.5, y - 0.7, 7, 1.4);
        }
        break;
    case 21: // archive: a box with a lid
        d.fillRect(2.5, 3, 11, 3);
        d.fillRect(3.5, 6.8, 9, 6.7);
        d.fillRect(6.3, 8.3, 3.4, 1.4, d.tile());
        break;
    case 22: // filter page: a funnel
        d.fillPoly({{2.5, 3}, {13.5, 3}, {9.3, 8}, {9.3, 13.5}, {6.7, 12}, {6.7, 8}});
        break;
    case 23: // tree page
        d.stroke(1.2);
        d.poly({{4.5, 5}, {4.5, 12}, {8, 12}});
        d.line(4.5, 8, 8, 8);
        d.fillRect(2.5, 2, 4, 3);
        d.fillRect(8, 6.5, 5.5, 3);
        d.fillRect(8, 10.5, 5.5, 3);
        break;
    case 24: // show filters: the panel opens to the right
        d.stroke(1.8);
        d.poly({{4, 4}, {8, 8}, {4, 12}});
        d.poly({{8.5, 4}, {12.5, 8}, {8.5, 12}});
        break;
    case 25: // hide filters: the panel closes to the left
        d.stroke(1.8);
        d.poly({{12, 4}, {8, 8}, {12, 12}});
        d.poly({{7.5, 4}, {3.5, 8}, {7.5, 12}});
        break;
    case 26: // find: a magnifier
        d.stroke(1.6);
        d.circle(6.8, 6.8, 3.6);
        d.stroke(2.4);
        d.line(9.6, 9.6, 13, 13);
        break;
    case 27: // save: a diskette
        d.fillPoly({{2.5, 2.5}, {11.5, 2.5}, {13.5, 4.5}, {13.5, 13.5}, {2.5, 13.5}});
        d.fillRect(5, 2.5, 5.5, 3.5, d.tile());
        d.fillRect(4.5, 8.5, 7, 5, d.tile());
        break;
    case 28: // open: an open folder
        d.fillPoly({{2.5, 4}, {6, 4}, {7, 5.3}, {12, 5.3}, {12, 7}, {2.5, 7}});
        d.fillPoly({{2.5, 7.8}, {14, 7.8}, {12, 13}, {2.5, 13}});
        break;
    case 29: // field node
        d.fillRect(3.5, 3.5, 9, 9);
        d.fillRect(5.5, 7.3, 5, 1.4, d.tile());
        break;
    case 30: // value node
        d.stroke(1.4);
        d.circle(8, 8, 4.5);
        d.disc(8, 8, 2);
        break;
    case 31: // mail: an envelope
        d.fillRect(2.5, 4, 11, 8);
        d.stroke(1.2, d.tile());
        d.poly({{2.8, 4.4}, {8, 8.6}, {13.2, 4.4}});
        break;
    case 32: { // attachment: a paper clip
        d.stroke(1.3);
        QPainterPath clip;
        clip.moveTo(10.5, 6);
        clip.lineTo(10.5, 11.5);
        // Each arcTo turns 180 degrees, the negative spans running clockwise, and begins where the
        // last line ended; the first rectangle, centre (8, 11.5) and radius 2.5, starts at 0
        // degrees on (10.5, 11.5). The path stays open, so it draws as one stroke.
        clip.arcTo(QRectF(5.5, 9, 5, 5), 0, -180);
        clip.lineTo(5.5, 4.5);
        clip.arcTo(QRectF(5.5, 2, 3.6, 3.6), 180, -180);
        clip.lineTo(9.1, 10.5);
        clip.arcTo(QRectF(7.3, 9.6, 1.8, 1.8), 0, -180);
        clip.lineTo(7.3, 6);
        d.path(clip);
        break;
    }
    case 33: // upload a file: up into the archive
        d.stroke(1.8);
        d.arrow(8, 11, 8, 3);
        d.poly({{3, 10}, {3, 13.5}, {13, 13.5}, {13, 10}});
        break;
    case 34: // download
        d.stroke(1.8);
        d.arrow(8, 2.5, 8, 10.5);
        d.poly({{3, 10}, {3, 13.5}, {13, 13.5}, {13, 10}});
        break;
    case 35: // print: a printer
        d.fillRect(5, 2.5, 6, 3);
        d.fillRect(2.5, 6, 11, 5);
        d.fillRect(5, 9.5, 6, 4);
        d.fillRect(5.8, 10.5, 4.4, 0.9, d.tile());
        break;
    case 36: // copy a file: two sheets
        d.stroke(1.2);
        d.sheet(2.5, 2.5, 7.5, 9, false);
        d.sheet(6, 5, 7.5, 9, true);
        d.fillRect(7.5, 9, 4.5, 1.0, d.tile());
        d.fillRect(7.5, 11, 4.5, 1.0, d.tile());
        break;
    case 37: // paste: a clipboard
        d.fillRect(3, 3.5, 10, 10);
        d.fillRect(5.5, 2, 5, 3, d.tile().lighter(140));
        d.fillRect(5, 7.5, 6, 1.1, d.tile());
        d.fillRect(5, 10, 6, 1.1, d.tile());
        break;
    case 38: // Excel export: a sheet with a grid
        d.stroke(1.1);
        d.rect(2.5, 3, 11, 10);
        d.line(2.5, 6.3, 13.5, 6.3);
        d.line(2.5, 9.6, 13.5, 9.6);
        d.line(6.2, 3, 6.2, 13);
        d.line(9.8, 3, 9.8, 13);
        d.fillRect(2.5, 3, 11, 3.3);
        break;
    case 39: { // table settings: a gear
        d.stroke(2.2);
        for (int k = 0; k < 8; ++k) {
            // Eight teeth every pi/4 radians run from radius 3.5 to 5.6; the body disc of radius
            // 4.2 drawn after them hides their inner ends, so the order of the calls matters.
            const qreal a = k * M_PI / 4;
            d.line(8 + 3.5 * std::cos(a), 8 + 3.5 * std::sin(a), 8 + 5.6 * std::cos(a), 8 + 5.6 * std::sin(a));
        }
        d.disc(8, 8, 4.2);
        d.disc(8, 8, 1.7, d.tile());
        break;
    }
    case 40: // notepad: a pad with rings
        d.fillRect(3.5, 3.5, 9, 10);
        for (qreal x : {5.5, 8.0, 10.5})
            d.fillRect(x - 0.5, 2, 1, 3, d.tile().lighter(150));
        d.fillRect(5, 7, 6, 1, d.tile());
        d.fillRect(5, 9.3, 6, 1, d.tile());
        d.fillRect(5, 11.6, 4, 1, d.tile());
        break;
    case 41: // file buffer: a tray with a sheet
        d.stroke(1.2);
        d.sheet(5, 2.5, 6, 7, true);
        // The tray's top edge dips from y 8.5 to 10.5 between x 5 and 11, and the sheet drawn
        // first ends at 9.5 inside that hollow.
        d.fillPoly({{2.5, 8.5}, {5, 8.5}, {6, 10.5}, {10, 10.5}, {11, 8.5}, {13.5, 8.5}, {13.5, 13.5}, {2.5, 13.5}});
        break;
    case 42: // attention
        d.fillPoly({{8, 2}, {14.2, 13.5}, {1.8, 13.5}});
        d.fillRect(7.2, 5.8, 1.6, 4.4, d.tile());
        d.disc(8, 11.8, 0.9, d.tile());
        break;
    case 43: // data to the buffer: an arrow into the tray
        d.stroke(1.8);
        d.arrow(2.5, 5, 9.5, 5);
        d.fillPoly({{2.5, 8.5}, {5, 8.5}, {6, 10.5}, {10, 10.5}, {11, 8.5}, {13.5, 8.5}, {13.5, 13.5}, {2.5, 13.5}});
        break;
    default:
        break;
    }
}

QPixmap tilePixmap(int size, QColor color, const std::function<void(Pen &)> &picture)
{
    // The transparent fill keeps the corners outside the rounded tile clear.
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Every picture coordinate is in grid units; at 24 pixels the scale is 1.5, so a 2.2-unit
    // stroke is 3.3 pixels wide.
    p.scale(size / 16.0, size / 16.0);
    p.setPen(QPen(color.darker(130), 1.0));
    p.setBrush(color);
    // The 0.5 inset keeps the one-unit border, centred on the edge, inside the pixmap: it covers 0
    // to 16.
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    Pen pen(p, color);
    picture(pen);
    // Ending the painter here is needed because the returned pixmap is copied before the painter's
    // destructor runs.
    p.end();
    return pixmap;
}

QIcon drawn(int index)
{
    QIcon icon;
    // kImageColors has IMAGE_LIST_COUNT entries and is read without a range check, so index must
    // be 0..43; CreateImageList passes only those.
    const QColor color = QColor::fromRgb(kImageColors[index]);
    // Four drawn sizes let QIcon take the closest one for each menu, tool bar or tree, instead of
    // scaling a single bitmap.
    for (int size : {16, 24, 32, 48})
        icon.addPixmap(tilePixmap(size, color, [index](Pen &d) { drawPicture(index, d); }));
    return icon;
}

// The program's own picture: an archive box with a filed sheet on a blue tile.
QPixmap programPixmap(int size)
{
    // The sheet is drawn first, and the box drawn from y 8 over its lower part makes it look filed
    // inside.
    return tilePixmap(size, QColor::fromRgb(0x0d47a1), [](Pen &d) {
        d.sheet(4.5, 1.8, 7, 7.5, true);
        d.fillRect(6, 4.6, 4, 0.8, d.tile());
        d.fillRect(6, 6.3, 4, 0.8, d.tile());
        d.fillRect(2, 8, 12, 6.2, QColor::fromRgb(0xffa000));
        d.fillRect(2, 8, 12, 1.6, QColor::fromRgb(0xffca28));
        d.fillRect(6.3, 10.8, 3.4, 1.2, QColor::fromRgb(0x6d4c41));
    });
}

} // namespace

// Position in the returned list is the index the IMG_ constants name, so the loop must keep index
// order.
QList<QIcon> CreateImageList()
{
    QList<QIcon> list;
    list.reserve(IMAGE_LIST_COUNT);
    for (int i = 0; i < IMAGE_LIST_COUNT; ++i)
        list.append(drawn(i));
    return list;
}

QIcon ApplicationIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(programPixmap(size));
    return icon;
}

void EnsureImageList()
{
    // Only an empty list is filled, so further calls keep the first list; with no data module
    // nothing happens.
    if (DM && DM->ilImage.isEmpty())
        DM->ilImage = CreateImageList();
}

QIcon ImageAt(int index)
{
    // An absent data module, -1 or any index past the end gives a null QIcon before at() is
    // reached.
    if (!DM || index < 0 || index >= DM->ilImage.size())
        return QIcon();
    return DM->ilImage.at(index);
}
