/*
 * Builds the entry card's widgets and layouts from the two constant tables. A first pass creates
 * each control under its parent in table order, so every parent must come earlier in the table,
 * and records the control by object name. A second pass measures the shared label column. A third
 * pass gives each panel in the layout table a box or grid layout, filled with the controls that
 * name that panel as parent and have a place equal to its kind. Stretch entries make no widget and
 * only become stretch in box layouts.
 */
#include "dictionaries/ObjPropLayout.h"

#include "dictionaries/frCAInfo.h"
#include "dictionaries/frDualList.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <vector>

namespace objprop {

namespace {

// Creation order, which is also the tab order. Stack and Row: `row` is the stretch, `col` the
// position in the parent's layout.
constexpr std::array kControls{
    Control{"Panel2", Type::Panel, nullptr, nullptr, Place::Stack, 0, 1, 0, 0, kBottomHeight, NoFlag},
    Control{"sSpeedButton1", Type::Tool, "Panel2", nullptr, Place::Row, 0, 0, 0, 105, 25, NoFlag},
    Control{"", Type::Stretch, "Panel2", nullptr, Place::Row, 1, 1, 0, 0, 0, NoFlag},
    Control{"btnOk", Type::Button, "Panel2", u"OK", Place::Row, 0, 2, 0, 0, 0, IsDefault},
    Control{"btnCancel", Type::Button, "Panel2", u"Отмена", Place::Row, 0, 3, 0, 0, 0, NoFlag},
    Control{"sPageControl1", Type::Tabs, nullptr, nullptr, Place::Stack, 1, 0, 0, 0, 0, NoFlag},
    Control{"tsMain", Type::Page, "sPageControl1", u"Основные данные", Place::Tab, 0, 0, 0, 0, 0, NoFlag},
    Control{"tsInfo", Type::Page, "sPageControl1", u"Связи", Place::Tab, 0, 0, 0, 0, 0, NoFlag},
    // The affiliation, counterparties only.
    Control{"pnCA1", Type::Panel, "tsMain", nullptr, Place::Stack, 0, 0, 0, 0, 28, NoFlag},
    Control{"Label3", Type::Label, "pnCA1", u"Принадлежность", Place::Grid, 0, 0, 1, 0, 0, NoFlag},
    Control{"DBEdit3", Type::Edit, "pnCA1", nullptr, Place::Grid, 0, 1, 1, 0, 0, ReadOnly},
    Control{"Button2", Type::Button, "pnCA1", u"...", Place::Grid, 0, 2, 1, 25, 0, NoFlag},
    // The name rows, every dictionary.
    Control{"pnUn", Type::Panel, "tsMain", nullptr, Place::Stack, 0, 1, 0, 0, kNamesHeight, NoFlag},
    Control{"Label1", Type::Label, "pnUn", u"Название", Place::Grid, 0, 0, 1, 0, 0, NoFlag},
    Control{"DBEdit1", Type::Edit, "pnUn", nullptr, Place::Grid, 0, 1, 1, 0, 0, NoFlag},
    Control{"btnName", Type::Button, "pnUn", u"<=", Place::Grid, 0, 2, 1, 25, 0, NoFlag},
    Control{"Label2", Type::Label, "pnUn", u"Текст для файла (10 знаков)", Place::Grid, 1, 0, 1, 0, 0, NoFlag},
    Control{"DBEdit2", Type::Edit, "pnUn", nullptr, Place::Grid, 1, 1, 1, 0, 0, NoFlag},
    Control{"sButton1", Type::Button, "pnUn", u"<=", Place::Grid, 1, 2, 1, 25, 0, NoFlag},
    // Roles, addresses and kinds of activity, counterparties only.
    Control{"pnCA2", Type::Panel, "tsMain", nullptr, Place::Stack, 1, 2, 0, 0, 0, NoFlag},
    // Keeps the name rows at the top when pnCA2 is hidden.
    Control{"", Type::Stretch, "tsMain", nullptr, Place::Stack, 0, 3, 0, 0, 0, NoFlag},
    Control{"Panel3", Type::Panel, "pnCA2", nullptr, Place::Stack, 0, 0, 0, 0, 54, NoFlag},
    Control{"DBCheckBox1", Type::Check, "Panel3", u"Продавец", Place::Grid, 0, 0, 1, 0, 0, NoFlag},
    Control{"DBCheckBox2", Type::Check, "Panel3", u"Покупатель", Place::Grid, 0, 1, 1, 0, 0, NoFlag},
    Control{"sLabel1", Type::Label, "Panel3", u"e-mail:", Place::Grid, 1, 0, 1, 0, 0, NoFlag},
    Control{"sDBEdit1", Type::Edit, "Panel3", nullptr, Place::Grid, 1, 1, 2, 0, 0, NoFlag},
    Control{"fDualList", Type::Chooser, "pnCA2", nullptr, Place::Stack, 1, 1, 0, 0, 0, NoFlag},
    Control{"sButton2", Type::Button, "fDualList", u"+>", Place::Extra, 0, 0, 0, 0, 0, NoFlag},
    Control{"fCAInfo1", Type::Info, "tsInfo", nullptr, Place::Stack, 0, 0, 0, 0, 0, NoFlag},
};

// The affiliation row and the name rows share their label column.
constexpr std::array kLayouts{
    Layout{nullptr, Place::Stack, 0, 0, 0, 0, 0, -1, -1},
    Layout{"Panel2", Place::Row, 6, 8, 6, 8, -1, -1, -1},
    Layout{"tsMain", Place::Stack, 0, 0, 0, 0, 0, -1, -1},
    Layout{"pnCA1", Place::Grid, 6, 2, 6, 2, -1, 1, -1},
    Layout{"pnUn", Place::Grid, 6, 2, 6, 2, -1, 1, 2},
    Layout{"pnCA2", Place::Stack, 0, 0, 0, 0, 0, -1, -1},
    Layout{"Panel3", Place::Grid, 6, 2, 6, 2, -1, 2, -1},
    Layout{"fDualList", Place::Row, 6, 0, 6, 6, 0, -1, -1},
    Layout{"tsInfo", Place::Stack, 0, 0, 0, 0, -1, -1, -1},
};
// In these grids column 0 takes the width of the widest label among them, so their edits start at
// one x.
constexpr std::array kSharedLabelColumn{"pnCA1", "pnUn"};
// This gap is added to the widest label, so labels 110 and 170 wide give a column of 178.
constexpr int kLabelGap = 8;
// This is the minimum width of a grid's button column and matches the 25-wide buttons, so the
// edits keep their width when the buttons hide.
constexpr int kButtonColumn = 25;

// A null name gives an empty string instead of reading through a null pointer.
QString nameOf(const char *name)
{
    return name ? QString::fromLatin1(name) : QString();
}

bool sharesLabels(const char *parent)
{
    return parent && std::any_of(kSharedLabelColumn.begin(), kSharedLabelColumn.end(),
                                 [parent](const char *p) { return qstrcmp(p, parent) == 0; });
}

QWidget *makeWidget(const Control &c, QWidget *parent)
{
    const QString caption = c.caption ? QString::fromUtf16(c.caption) : QString();
    switch (c.type) {
    case Type::Label:
        return new QLabel(caption, parent);
    case Type::Edit: {
        auto *edit = new QLineEdit(parent);
        edit->setReadOnly(c.flags & ReadOnly);
        return edit;
    }
    case Type::Button: {
        auto *button = new QPushButton(caption, parent);
        // Only OK answers Enter. Every other button has auto-default turned off, so a focused
        // button does not take Enter from OK.
        if (c.flags & IsDefault)
            button->setDefault(true);
        else
            button->setAutoDefault(false);
        return button;
    }
    case Type::Check:
        return new QCheckBox(caption, parent);
    case Type::Tool: {
        auto *tool = new QToolButton(parent);
        tool->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        tool->setAutoRaise(true);
        return tool;
    }
    case Type::Tabs:
        return new QTabWidget(parent);
    case Type::Chooser:
        return new TfDualList(parent);
    case Type::Info:
        return new TfCAInfo(parent);
    case Type::Panel:
    case Type::Page:
        return new QWidget(parent);
    case Type::Stretch:
        // Stretch has no widget. The constructor skips it before calling here, so nullptr never
        // reaches it.
        break;
    }
    return nullptr;
}

void setSize(QWidget *w, int width, int height)
{
    // A size of zero leaves that dimension to the layout. So sSpeedButton1 is fixed at 105 by 25,
    // the 25-wide buttons get only a fixed width, and Panel2 gets only its height of 41.
    if (width > 0 && height > 0)
        w->setFixedSize(width, height);
    else if (width > 0)
        w->setFixedWidth(width);
    else if (height > 0)
        w->setFixedHeight(height);
}

} // namespace

std::span<const Control> Controls()
{
    return kControls;
}

std::span<const Layout> Layouts()
{
    return kLayouts;
}

ObjPropForm::ObjPropForm(QWidget *card)
{
    for (const Control &c : kControls) {
        if (c.type == Type::Stretch)
            continue;
        // The parent is looked up by name. Q_ASSERT catches a parent not yet created, which the
        // table's order must prevent.
        QWidget *parent = c.parent ? m_widgets.value(nameOf(c.parent)) : card;
        Q_ASSERT(parent);
        QWidget *w = nullptr;
        if (c.place == Place::Tab) {
            // Pages are made without a parent. addTab hands them to the tab widget, with the
            // caption as the tab's text.
            w = makeWidget(c, nullptr);
            static_cast<QTabWidget *>(parent)->addTab(w, QString::fromUtf16(c.caption));
        } else if (c.place == Place::Extra) {
            // The chooser makes the extra button itself. The card only names and sizes it.
            w = static_cast<TfDualList *>(parent)->AddButton(QString::fromUtf16(c.caption));
        } else {
            w = makeWidget(c, parent);
        }
        w->setObjectName(nameOf(c.name));
        setSize(w, c.width, c.height);
        // The key is the object name, which get() looks up later.
        m_widgets.insert(w->objectName(), w);
    }

    int labels = 0;
    // This runs after every widget exists and before any layout is built, using each shared
    // label's size hint.
    for (const Control &c : kControls)
        if (c.type == Type::Label && sharesLabels(c.parent))
            labels = std::max(labels, m_widgets.value(nameOf(c.name))->sizeHint().width());
    labels += kLabelGap;

    for (const Layout &l : kLayouts) {
        QWidget *host = l.name ? m_widgets.value(nameOf(l.name)) : card;
        Q_ASSERT(host);
        // This check comes before building, because a widget that already has a layout cannot take
        // a second one.
        if (QLayout *own = host->layout()) {
            // A frame lays out its own parts; the card only sets its margins.
            own->setContentsMargins(l.left, l.top, l.right, l.bottom);
            continue;
        }
        std::vector<Control> children;
        // A control joins this layout when its place equals the layout's kind and it names this
        // panel as its parent. qstrcmp counts two null names as equal, so card-level controls join
        // the card's layout. Tab and Extra controls join no layout.
        for (const Control &c : kControls)
            if (c.place == l.kind && qstrcmp(c.parent, l.name) == 0)
                children.push_back(c);
        // The sort uses col and is stable, so equal columns keep table order. On the card,
        // sPageControl1 (col 0) goes above Panel2 (col 1), although Panel2 is created first for
        // the tab order.
        std::stable_sort(children.begin(), children.end(),
                         [](const Control &a, const Control &b) { return a.col < b.col; });
        if (l.kind == Place::Grid) {
            auto *grid = new QGridLayout(host);
            grid->setContentsMargins(l.left, l.top, l.right, l.bottom);
            if (l.spacing >= 0)
                grid->setSpacing(l.spacing);
            // Each cell takes row, col and span; for example, sDBEdit1 spans two columns under the
            // check boxes.
            for (const Control &c : children)
                grid->addWidget(m_widgets.value(nameOf(c.name)), c.row, c.col, 1, c.span);
            if (sharesLabels(l.name))
                grid->setColumnMinimumWidth(0, labels);
            if (l.buttonColumn >= 0)
                grid->setColumnMinimumWidth(l.buttonColumn, kButtonColumn);
            // The stretch column takes the spare width: column 1, the edits' column, in pnCA1 and
            // pnUn, and column 2 in Panel3.
            if (l.stretchColumn >= 0)
                grid->setColumnStretch(l.stretchColumn, 1);
            continue;
        }
        // Row becomes a horizontal box and Stack a vertical one. A spacing of -1 keeps the style's
        // spacing.
        QBoxLayout *box = l.kind == Place::Row ? static_cast<QBoxLayout *>(new QHBoxLayout(host))
                                               : static_cast<QBoxLayout *>(new QVBoxLayout(host));
        box->setContentsMargins(l.left, l.top, l.right, l.bottom);
        if (l.spacing >= 0)
            box->setSpacing(l.spacing);
        for (const Control &c : children) {
            // For a Stretch, row is the factor. Panel2's factor of 1 pushes OK and Cancel to the
            // right, away from the tool button.
            if (c.type == Type::Stretch)
                box->addStretch(c.row);
            else
                box->addWidget(m_widgets.value(nameOf(c.name)), c.row);
        }
    }
}

} // namespace objprop
