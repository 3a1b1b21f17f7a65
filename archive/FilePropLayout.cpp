/*
 * Builds the file card's widgets and layouts from the static table kForm in two passes. The first
 * pass creates each widget under its parent, found by objectName among those already made, then
 * names and sizes it and adds pages to their tab widget. The second pass gives each container a
 * layout of its children sorted by pos. Table order fixes creation and tab order, while pos fixes
 * placement, so the two can differ. The returned hash is how the card reaches its controls by
 * name.
 */
#include "archive/FilePropLayout.h"

#include "archive/uDataList.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <vector>

namespace fileprop {

namespace {

constexpr int kRowNames = kNamesHeight / 3; // CalcName, seller, buyer
constexpr int kRowOpen = 29;                // a kind of activity (TFileProp::kWorkTypeRowOpen)
// Integer division: 74 / 3 = 24, so the three rows take 72 of the panel's 74 pixels.
constexpr int kRowDoc = 74 / 3;             // the document panel's three rows

// Expands to four controls in one row. A caption at pos 0 takes the caption column's width, and a
// read-only edit "ed" + suffix at pos 1 takes the stretch. Tool buttons "btnSelect" + suffix and
// "btnMenu" + suffix sit at pos 2 and 3. The suffix joins the names by literal concatenation.
#define VALUE_ROW(row, caption, suffix)                                                         \
    Control{"", Kind::Caption, row, caption, 0, kCaptionColumn},                                \
        Control{"ed" suffix, Kind::ReadOnly, row, "", 1, 0, 0, 1},                              \
        Control{"btnSelect" suffix, Kind::Tool, row, "...", 2}, Control{"btnMenu" suffix, Kind::Tool, row, "<", 3}

// Panels before the controls they hold; the value controls in the order of the values
// (seller, buyer, document type, state, kinds 1..5), which is their tab order.
const Control kForm[] = {
    {"Panel1", Kind::Bar, "", "", 1, 0, 41},
    {"btnNote", Kind::Button, "Panel1", "Блокнот", 0},
    {"btnCopyToBuff", Kind::Button, "Panel1", "Данные в буфер", 1},
    {"btnPasteFromBuff", Kind::Button, "Panel1", "Вставить из буфера", 2},
    {"", Kind::Spacer, "Panel1", "", 3},
    {"btnOk", Kind::Button, "Panel1", "OK", 4},
    {"btnCancel", Kind::Button, "Panel1", "Отмена", 5},

    {"PageControl1", Kind::Pages, "", "", 0, 0, 0, 1},
    {"tsInfo", Kind::Page, "PageControl1", "Информация", 0},
    {"tsNote", Kind::Page, "PageControl1", "Блокнот", 1},
    {"NoteText", Kind::Note, "tsNote", "", 0},

    {"gbMail", Kind::Group, "tsInfo", "Письмо", 0, 0, 63},
    {"edEmailFrom", Kind::ReadOnly, "gbMail", "", 1, 0, 0, 1},
    {"edEmailTo", Kind::ReadOnly, "gbMail", "", 3, 0, 0, 1, "", 3},
    {"edSubj", Kind::ReadOnly, "gbMail", "", 11, 0, 0, 0, "", 3},
    {"edEmailDate", Kind::ReadOnly, "gbMail", "", 15, 130},
    {"", Kind::Label, "gbMail", "От кого:", 0},
    {"", Kind::Label, "gbMail", "Кому:", 2},
    {"", Kind::Label, "gbMail", "Тема:", 10},
    {"", Kind::Label, "gbMail", "Дата:", 14},

    {"pnCA", Kind::Panel, "tsInfo", "", 1},
    {"pnNames", Kind::Panel, "pnCA", "", 0, 0, kNamesHeight},
    {"pnCalcName", Kind::Row, "pnNames", "", 0, 0, kRowNames},
    {"pnSeller", Kind::Row, "pnNames", "", 1, 0, kRowNames},
    {"pnBayer", Kind::Row, "pnNames", "", 2, 0, kRowNames},
    {"ppW1", Kind::Row, "pnCA", "", 1, 0, kRowOpen},
    {"ppW2", Kind::Row, "pnCA", "", 2, 0, kRowOpen},
    {"ppW3", Kind::Row, "pnCA", "", 3, 0, kRowOpen},
    {"ppW4", Kind::Row, "pnCA", "", 4, 0, kRowOpen},
    {"ppW5", Kind::Row, "pnCA", "", 5, 0, kRowOpen},
    {"pnState", Kind::Row, "pnCA", "", 6, 0, kStateHeight},
    {"pnDoc", Kind::Panel, "tsInfo", "", 2, 0, 74},
    {"pnDocType", Kind::Row, "pnDoc", "", 0, 0, kRowDoc},
    {"pnSumm", Kind::Row, "pnDoc", "", 1, 0, kRowDoc},
    {"pnFile", Kind::Row, "pnDoc", "", 2, 0, kRowDoc},
    {"", Kind::Spacer, "tsInfo", "", 3},

    VALUE_ROW("pnSeller", "Продавец", "SellerName"),
    VALUE_ROW("pnBayer", "Покупатель", "BayerName"),
    VALUE_ROW("pnDocType", "Тип документа", "DocTypeName"),
    VALUE_ROW("pnState", "Статус", "StateName"),
    VALUE_ROW("ppW1", "Тематика 1", "WorkTypeName1"),
    VALUE_ROW("ppW2", "Тематика 2", "WorkTypeName2"),
    VALUE_ROW("ppW3", "Тематика 3", "WorkTypeName3"),
    VALUE_ROW("ppW4", "Тематика 4", "WorkTypeName4"),
    VALUE_ROW("ppW5", "Тематика 5", "WorkTypeName5"),

    {"edCalcName", Kind::ReadOnly, "pnCalcName", "", 1, 0, 0, 1},
    {"", Kind::Caption, "pnCalcName", "Название системное", 0, kCaptionColumn},
    {"", Kind::Spacer, "pnCalcName", "", 2, 2 * kButtonSize + 4}, // under the value rows' buttons

    {"edDocNum", Kind::Edit, "pnDocType", "", 6, 0, 0, 1},
    {"edDocDate", Kind::Date, "pnDocType", "", 8, 114}, // the date and the calendar's button
    {"", Kind::Spacer, "pnDocType", "", 4, 8},
    {"", Kind::Text, "pnDocType", "Номер", 5, 0, 0, 0, "edDocNum"},
    {"", Kind::Text, "pnDocType", "Дата", 7, 0, 0, 0, "edDocDate"},

    {"edDocSumm", Kind::Edit, "pnSumm", "", 1, 140},
    {"btnSumm", Kind::Tool, "pnSumm", "<<--", 2, 36},
    {"cbCrn", Kind::Combo, "pnSumm", "", 3, 90},
    {"edComment", Kind::Edit, "pnSumm", "", 6, 0, 0, 1},
    {"", Kind::Caption, "pnSumm", "Сумма", 0, kCaptionColumn, 0, 0, "edDocSumm"},
    {"", Kind::Text, "pnSumm", "Описание", 5, 0, 0, 0, "edComment"},
    {"", Kind::Spacer, "pnSumm", "", 4, 8},

    {"edOrigName", Kind::ReadOnly, "pnFile", "", 1, 0, 0, 1},
    {"btnUpload", Kind::Button, "pnFile", "Загрузить", 2},
    {"btnFile", Kind::Button, "pnFile", "Файл", 3},
    {"", Kind::Caption, "pnFile", "", 0, kCaptionColumn},
};

#undef VALUE_ROW

// Returns nullptr for a spacer, which has no widget and becomes spacing or stretch in the layout
// pass. captionWidth applies only to Kind::Caption, whose table width kCaptionColumn is skipped by
// BuildForm's size step.
QWidget *create(const Control &c, QWidget *parent, int captionWidth)
{
    const QString caption = QString::fromUtf8(c.caption);
    switch (c.kind) {
    case Kind::Panel:
    case Kind::Row:
    case Kind::Bar:
    case Kind::Page:
        return new QWidget(parent);
    case Kind::Group:
        return new QGroupBox(caption, parent);
    case Kind::Pages:
        return new QTabWidget(parent);
    case Kind::Note:
        return new QPlainTextEdit(parent);
    case Kind::Caption:
    case Kind::Label: {
        auto *l = new QLabel(caption, parent);
        l->setTextFormat(Qt::PlainText);
        if (c.kind == Kind::Caption)
            l->setFixedWidth(captionWidth);
        return l;
    }
    case Kind::Text:
        // Unlike Caption and Label, no text format is set, so the label keeps Qt's automatic
        // choice between rich and plain text.
        return new QLabel(caption, parent);
    case Kind::Edit:
        return new QLineEdit(parent);
    case Kind::ReadOnly: {
        auto *e = new QLineEdit(parent);
        e->setReadOnly(true);
        return e;
    }
    case Kind::Date:
        return new TNullableDateEdit(parent);
    case Kind::Combo:
        return new QComboBox(parent);
    case Kind::Button: {
        auto *b = new QPushButton(caption, parent);
        b->setAutoDefault(false);
        return b;
    }
    case Kind::Tool: {
        auto *b = new QToolButton(parent);
        b->setText(caption);
        // The square can be widened afterwards. BuildForm applies a table width after creation, so
        // btnSumm, with width 36, ends up 36 by 22.
        b->setFixedSize(kButtonSize, kButtonSize);
        b->setFocusPolicy(Qt::TabFocus);
        return b;
    }
    case Kind::Spacer:
        break;
    }
    return nullptr;
}

} // namespace

std::span<const Control> FormTable()
{
    return kForm;
}

QHash<QString, QWidget *> BuildForm(QWidget *card, int captionWidth)
{
    QHash<QString, QWidget *> named;
    // An empty parent means the card. Otherwise the parent must already be in the hash; a name not
    // yet created looks up nullptr, and the widget would be made without a parent.
    auto parentOf = [&](const Control &c) { return *c.parent ? named.value(QString::fromUtf8(c.parent)) : card; };
    // Widgets in table order (the tab order), each under its final parent.
    std::vector<QWidget *> widgets(std::size(kForm), nullptr);
    for (size_t i = 0; i < std::size(kForm); ++i) {
        const Control &c = kForm[i];
        // A page is made without a parent; addTab below hands it to its tab widget, which must be
        // its table parent for the cast to hold.
        QWidget *w = create(c, c.kind == Kind::Page ? nullptr : parentOf(c), captionWidth);
        widgets[i] = w;
        // Spacers leave a null slot, keeping widgets[i] aligned with kForm[i] for the later
        // passes.
        if (!w)
            continue;
        if (*c.name) {
            w->setObjectName(QString::fromUtf8(c.name));
            named.insert(w->objectName(), w);
        }
        // Only positive sizes are fixed; 0 and kCaptionColumn (-1) leave the size to the layout or
        // to create().
        if (c.width > 0)
            w->setFixedWidth(c.width);
        if (c.height > 0)
            w->setFixedHeight(c.height);
        if (c.kind == Kind::Page)
            static_cast<QTabWidget *>(parentOf(c))->addTab(w, QString::fromUtf8(c.caption));
    }
    // Buddies are set only once every widget exists, so a label may name a control anywhere in the
    // table. Only labels carry a buddy in the table, which the cast relies on.
    for (size_t i = 0; i < std::size(kForm); ++i)
        if (*kForm[i].buddy)
            static_cast<QLabel *>(widgets[i])->setBuddy(named.value(QString::fromUtf8(kForm[i].buddy)));

    // Then each container's layout, its children by place.
    auto children = [&](const QString &parent) {
        std::vector<size_t> list;
        for (size_t i = 0; i < std::size(kForm); ++i)
            if (QString::fromUtf8(kForm[i].parent) == parent)
                list.push_back(i);
        // stable_sort keeps table order among children with equal pos. An empty name gives the
        // card's own children.
        std::stable_sort(list.begin(), list.end(), [](size_t a, size_t b) { return kForm[a].pos < kForm[b].pos; });
        return list;
    };
    auto fill = [&](QBoxLayout *l, const QString &parent) {
        for (size_t i : children(parent)) {
            const Control &c = kForm[i];
            // A spacer with a width is a fixed gap, otherwise a stretch of 1. In pnCalcName, 48 =
            // 22 + 4 + 22 after the row's 4-pixel spacing ends the edit where the value rows'
            // edits end.
            if (c.kind == Kind::Spacer) {
                if (c.width > 0)
                    l->addSpacing(c.width);
                else
                    l->addStretch(1);
            } else {
                l->addWidget(widgets[i], c.stretch);
            }
        }
    };
    auto column = [&](QWidget *w, const QString &name) {
        auto *l = new QVBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        fill(l, name);
    };
    for (size_t i = 0; i < std::size(kForm); ++i) {
        const Control &c = kForm[i];
        QWidget *w = widgets[i];
        const QString name = QString::fromUtf8(c.name);
        // Pages gets no layout here because its pages were placed by addTab. Kinds without
        // children fall to the default case.
        switch (c.kind) {
        case Kind::Panel:
        case Kind::Page:
            column(w, name);
            break;
        case Kind::Row: {
            auto *l = new QHBoxLayout(w);
            l->setContentsMargins(6, 1, 6, 1);
            l->setSpacing(4);
            fill(l, name);
            break;
        }
        case Kind::Bar: {
            auto *l = new QHBoxLayout(w);
            l->setContentsMargins(6, 6, 6, 6);
            fill(l, name);
            break;
        }
        case Kind::Group: {
            auto *l = new QGridLayout(w);
            l->setContentsMargins(6, 0, 6, 2);
            l->setHorizontalSpacing(4);
            l->setVerticalSpacing(1);
            for (size_t k : children(name)) {
                const Control &cell = kForm[k];
                // A grid cell's pos is row * 10 + column. In gbMail, edEmailFrom at 1 sits at row
                // 0, column 1; edSubj at 11 sits at row 1, column 1 over 3 columns; edEmailDate at
                // 15 sits at row 1, column 5.
                l->addWidget(widgets[k], cell.pos / 10, cell.pos % 10, 1, cell.span);
                // A cell's stretch becomes its column's stretch, so columns 1 and 3 (edEmailFrom,
                // edEmailTo) share the extra width.
                if (cell.stretch > 0)
                    l->setColumnStretch(cell.pos % 10, cell.stretch);
            }
            break;
        }
        default:
            break;
        }
    }
    // The card's own column comes last. Its children sort by pos, so PageControl1 (pos 0) sits
    // above Panel1 (pos 1), although the bar is first in the table and so first in tab order.
    column(card, QString());
    return named;
}

} // namespace fileprop
