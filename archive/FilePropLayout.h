#pragma once
// The file card's form as one table: every panel and control with its kind, parent, caption,
// place and size. The table's order is the order of creation, and so the tab order; a
// control's place within its parent is `pos` (a grid's: row * 10 + column). uFileProp.cpp
// builds the form from it and sets what is behaviour, not look (menus, read lengths, data).

#include <QHash>
#include <QString>

#include <span>

class QWidget;

namespace fileprop {

// The design's sizes; the card's height follows pnCA (TFileProp::UpdateLayout).
inline constexpr int kWidth = 813;
inline constexpr int kButtonSize = 22;
inline constexpr int kLabelWidth = 104; // the caption column at least
inline constexpr int kNamesHeight = 84;
inline constexpr int kStateHeight = 31;

enum class Kind {
    Panel,    // a plain panel; its children: Column (top down) unless it is a Row or a Bar
    Row,      // a panel whose children go left to right (margins 6/1, spacing 4)
    Bar,      // the button bar (margins 6)
    Group,    // a group box with a grid (caption: its title)
    Pages,    // a tab widget; its Page children are the tabs (caption: the tab's text)
    Page,     // children top down
    Note,     // a plain text editor filling its page
    Caption,  // a label in the caption column (plain text, its width)
    Label,    // a plain text label
    Text,     // a label as typed (buddy shortcuts)
    Edit,     // a line edit
    ReadOnly, // a read-only line edit
    Date,     // a date edit (TNullableDateEdit)
    Combo,
    Button,   // a push button, never the default on Enter by itself
    Tool,     // a tool button, kButtonSize square, focus by Tab only
    Spacer,   // no widget: width > 0 a gap, else a stretch
};

inline constexpr int kCaptionColumn = -1; // width: the caption column

struct Control
{
    const char *name; // objectName ("" for captions and spacers)
    Kind kind;
    const char *parent; // "" for the card itself
    const char *caption = "";
    int pos = 0;
    int width = 0;  // fixed width (0: the layout's)
    int height = 0; // fixed height (0: the layout's)
    int stretch = 0;
    const char *buddy = "";
    int span = 1; // a grid cell's columns
};

// The table, in creation (tab) order.
std::span<const Control> FormTable();

// Builds the form into `card` (its layout, panels and controls) from the table; captionWidth
// is the caption column's width. Returns the named widgets by objectName.
QHash<QString, QWidget *> BuildForm(QWidget *card, int captionWidth);

} // namespace fileprop
