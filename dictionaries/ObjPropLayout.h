#pragma once
// The entry card's form as data: one table of its controls (kind, parent, caption, place in
// the parent's layout, fixed size) in creation order, which is also their tab order, and one
// table of the layouts of the panels that hold them. ObjPropForm builds the widgets.

#include <QHash>
#include <QString>
#include <QWidget>

#include <span>

namespace objprop {

// The design's sizes.
inline constexpr int kFormWidth = 478;
inline constexpr int kFormHeight = 481;
inline constexpr int kBottomHeight = 41; // Panel2
inline constexpr int kNamesHeight = 61;  // pnUn
// Without the counterparty's panels: the name rows, the tab bar and the bottom bar.
inline constexpr int kPlainHeight = kNamesHeight + 2 * kBottomHeight + 25;

enum class Type {
    Panel,
    Label,
    Edit,
    Button,
    Check,
    Tool,    // a flat tool button with its text beside the icon
    Tabs,
    Page,    // a page of the Tabs it names as parent
    Chooser, // the two-list chooser frame
    Info,    // the counterparty's links frame
    Stretch, // room in a Stack or Row, no widget
};

// How a control sits in its parent's layout.
enum class Place {
    Stack,  // one under another (stretch)
    Row,    // side by side (stretch)
    Grid,   // row, column, columns spanned
    Tab,    // a page (caption: the tab's text)
    Extra,  // a button of the two-list chooser, under its own four
};

enum Flag : unsigned { NoFlag = 0, IsDefault = 1, ReadOnly = 2 };

struct Control
{
    const char *name;
    Type type;
    const char *parent; // nullptr: the card
    const char16_t *caption;
    Place place;
    int row;     // Grid: the row; Stack and Row: the stretch
    int col;     // Grid only
    int span;    // Grid only
    int width;   // fixed; 0: as the layout gives
    int height;
    unsigned flags;
};

struct Layout
{
    const char *name; // nullptr: the card
    Place kind;       // Stack, Row or Grid
    int left, top, right, bottom;
    int spacing;       // -1: the style's
    int stretchColumn; // Grid: the column that takes the width; -1: none
    int buttonColumn;  // Grid: the buttons' column, as wide when they hide; -1: none
};

std::span<const Control> Controls();
std::span<const Layout> Layouts();

// The card's widgets, made from the tables under the card.
class ObjPropForm
{
public:
    explicit ObjPropForm(QWidget *card);
    template <class T> T *get(const char *name) const { return static_cast<T *>(m_widgets.value(QLatin1String(name))); }

private:
    QHash<QString, QWidget *> m_widgets;
};

} // namespace objprop
