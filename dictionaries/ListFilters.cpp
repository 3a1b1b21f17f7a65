/*
 * Helpers that make the parts of a list frame and wire them together. They cover a text filter
 * tied to a line edit and a data set, the filter panel, sorting by title clicks, the tool bar, the
 * top-to-bottom stacking, the grid popup, and a layout save that swallows errors. TQuickTextFilter
 * installs itself as the data set's record filter and applies itself again on each change of the
 * edit's text.
 */
#include "dictionaries/ListFilters.h"

#include "core/foMyFunc.h"
#include "core/uDM.h"

#include "dataset/TDataSet.h"
#include "dataset/TField.h"
#include "grid/TDBGrid.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QToolBar>
#include <QVBoxLayout>
#include <QLabel>
#include <QLineEdit>

TQuickTextFilter::TQuickTextFilter(QLineEdit *edit, TDataSet *dataSet, QStringList fields)
    : QObject(edit), m_edit(edit), m_dataSet(dataSet), m_fields(std::move(fields))
{
    // Replaces any earlier OnFilterRecord of this data set, so one data set serves one filter.
    m_dataSet->OnFilterRecord = [this](TDataSet *ds, bool &accept) { accept = Accepts(ds); };
    connect(m_edit, &QLineEdit::textChanged, this, [this] { Guard(m_edit, [this] { Apply(); }); });
}

void TQuickTextFilter::Apply()
{
    const TControlsDisabled frozen(m_dataSet);
    // Trimmed and upper-cased once here; Accepts upper-cases each field value, so matching ignores
    // case.
    m_text = m_edit->text().trimmed().toUpper();
    m_dataSet->SetFiltered(false);
    m_dataSet->SetFilterOptions(foCaseInsensitive);
    // An empty text leaves the data set unfiltered.
    m_dataSet->SetFiltered(!m_text.isEmpty());
}

// A record passes when any listed field contains the text. For example, "nor" becomes "NOR" and
// matches a field holding "Nordic", because "NORDIC" contains it.
bool TQuickTextFilter::Accepts(TDataSet *dataSet) const
{
    if (m_text.isEmpty())
        return true;
    for (const QString &field : m_fields)
        if (dataSet->FieldByName(field)->AsString().toUpper().contains(m_text))
            return true;
    return false;
}

QWidget *CreateNameFilterPanel(QWidget *parent, const QString &caption, QLabel *&label, QLineEdit *&edit)
{
    auto *panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("FilterPanel"));
    panel->setFixedHeight(25);
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(4, 1, 4, 1);
    label = new QLabel(caption, panel);
    label->setObjectName(QStringLiteral("Label1"));
    edit = new QLineEdit(panel);
    edit->setObjectName(QStringLiteral("FilterEdit"));
    // Fixed width of 121; the stretch after it keeps the label and the edit at the left.
    edit->setFixedWidth(121);
    MakeUpperCaseTyping(edit);
    label->setBuddy(edit);
    row->addWidget(label);
    row->addWidget(edit);
    row->addStretch(1);
    return panel;
}

void EnableTitleSorting(TDBGrid *grid)
{
    // A column without a field reports sort state 0.
    grid->OnGetSortState = [](TColumn *column) { return column ? GetColumnSortState(column->Field()) : 0; };
    QObject::connect(grid, &TDBGrid::titleClick, grid, [grid](TColumn *column) {
        Guard(grid, [grid, column] {
            TField *field = column ? column->Field() : nullptr;
            // Clicks on columns without a field, or on blob and memo fields, are ignored.
            if (!field || field->DataType() == ftBlob || field->DataType() == ftMemo)
                return;
            SortByColumn(field);
            grid->UpdateSortMarkers();
        });
    });
}

QToolBar *CreateListToolBar(QWidget *parent)
{
    auto *bar = new QToolBar(parent);
    bar->setObjectName(QStringLiteral("ToolBar"));
    bar->setIconSize(QSize(16, 16));
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->setMovable(false);
    bar->setFloatable(false);
    return bar;
}

void StackListFrame(QWidget *frame, QToolBar *toolBar, QWidget *filterPanel, TDBGrid *grid)
{
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar);
    layout->addWidget(filterPanel);
    layout->addWidget(grid, 1);
}

void AttachGridPopup(TDBGrid *grid, QMenu *menu)
{
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(grid, &QWidget::customContextMenuRequested, menu,
                     [grid, menu](const QPoint &pos) { menu->popup(grid->viewport()->mapToGlobal(pos)); });
}

void SaveGridLayoutQuietly(TDBGrid *grid, const QString &key)
{
    // An empty key saves nothing; any exception from SaveGridLayout is dropped so the caller goes
    // on.
    if (key.isEmpty())
        return;
    try {
        SaveGridLayout(grid, key);
    } catch (...) {
    }
}
