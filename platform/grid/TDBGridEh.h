#pragma once
// The data grid of the list windows: a view over a dataset (one row per record of its current
// order and filter) with columns bound to fields by name, two-level titles ("Upper|Lower"),
// title sort markers kept in marking order, a filter row in the title area, footers below
// the rows, frozen columns and chosen rows kept apart from the current row.
//
// The grid neither sorts nor filters by itself: it asks the dataset-feature adapter
// registered for the dataset's class (TDatasetFeaturesEh) and relies on the dataset being
// ordered and filtered accordingly afterwards.

#include "dataset/TDataSet.h"

#include <QColor>
#include <QFont>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <QVariant>

#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

class QPainter;
class TDBGridEh;
class TColumnEh;
class TField;

// ---- enumerations -----------------------------------------------------------------------

// smDownEh (first title click) = ascending, smUpEh (second) = descending.
enum TSortMarkerEh { smNoneEh = 0, smDownEh = 1, smUpEh = 2 };

enum TGridSelectionType { gstRecordBookmarks = 0, gstRectangle = 1, gstColumns = 2, gstAll = 3, gstNon = 4 };

enum TFooterValueType { fvtNon, fvtSum, fvtAvg, fvtCount, fvtFieldValue, fvtStaticText };

enum TTextOrientationEh { tohHorizontal, tohVertical };

// Grid options (the subset that the windows set).
enum TDBGridOption {
    dgEditing = 0x1,
    dgAlwaysShowEditor = 0x2,
    dgTitles = 0x4,
    dgIndicator = 0x8,
    dgColumnResize = 0x10,
    dgColLines = 0x20,
    dgRowLines = 0x40,
    dgTabs = 0x80,
    dgRowSelect = 0x100,
    dgAlwaysShowSelection = 0x200,
    dgConfirmDelete = 0x400,
    dgCancelOnExit = 0x800,
    dgMultiSelect = 0x1000,
};
Q_DECLARE_FLAGS(TDBGridOptions, TDBGridOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TDBGridOptions)

enum TDBGridEhOption {
    dghAutoSortMarking = 0x1,  // a title click cycles the column's sort marker
    dghMultiSortMarking = 0x2, // Ctrl+title click adds the column to the marked ones
    dghRowHighlight = 0x4,     // the current row is drawn highlighted as a whole
};
Q_DECLARE_FLAGS(TDBGridEhOptions, TDBGridEhOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TDBGridEhOptions)

// ---- filter row -------------------------------------------------------------------------

// One condition's operator, as the filter cell's sign gives it:
// "=" "<>" ">" "<" ">=" "<=" "~" (like) "!~" (not like) "in" "!in" "=Null" "<>Null".
enum TSTFilterOperatorEh {
    fopNone,
    fopEqual,
    fopNotEqual,
    fopGreater,
    fopLess,
    fopGreaterOrEqual,
    fopLessOrEqual,
    fopLike,
    fopNotLike,
    fopIn,
    fopNotIn,
    fopIsNull,
    fopIsNotNull,
};

enum TSTFilterRelationEh { frNone, frAnd, frOr };

// What kind of operand the expression holds; fetNone = the column has no condition.
enum TSTFilterExpressionTypeEh { fetNone, fetText, fetNumber, fetDateTime };

// A column's parsed filter cell. Operands are QVariant: double for numbers, QDateTime for
// date-times, QString for texts, QVariantList (of such values) for the list operators.
struct TSTFilterExpressionEh
{
    TSTFilterExpressionTypeEh ExpressionType = fetNone;
    TSTFilterOperatorEh Operator1 = fopNone;
    QVariant Operand1;
    TSTFilterRelationEh Relation = frNone;
    TSTFilterOperatorEh Operator2 = fopNone;
    QVariant Operand2;
    // Operand1 (a text) was picked from the drop-down: the rows whose cell shows exactly
    // that value. Operator1 is fopEqual, so an adapter that knows no picks still compares.
    bool Picked = false;
};

// The condition a value picked from the drop-down gives.
TSTFilterExpressionEh PickedFilterExpressionEh(const QString &value);

// One entry of a filter cell's drop-down: a value, or the separator line. The separator is
// told apart by its kind, never by its text: "-" may be a value like any other.
struct TSTFilterListItemEh
{
    QString Text;
    bool Separator = false;
};
using TSTFilterListItemsEh = QList<TSTFilterListItemEh>;

class TColumnEh;

// Reads a filter cell's text into a condition; false (with the reason in `why`) when the
// text cannot be read. The filter row's syntax belongs to the system's grid services, which
// install their reader; until one is installed a cell's text gives no condition.
using FilterTextParserEh =
    std::function<bool(const QString &text, const TColumnEh *column, TSTFilterExpressionEh &out, QString *why)>;
void SetFilterTextParserEh(FilterTextParserEh parser);
// The installed reader applied to a cell's text: fetNone when it cannot be read or no reader
// is installed.
TSTFilterExpressionEh ParseSTFilterText(const QString &text, const TColumnEh *column);

// The grid's filter row settings (the grid's STFilter).
struct TSTFilterEh
{
    bool Visible = false;      // the filter cells are shown in the title area
    bool Local = false;        // the adapter filters the dataset itself
    bool InstantApply = false; // applied when a cell is left or Enter is pressed (always so here)
    enum TLocation { stflUnderTitleFilterEh, stflInTitleFilterEh } Location = stflInTitleFilterEh;
};

// ---- columns ----------------------------------------------------------------------------

class TColumnTitleEh
{
public:
    QString Caption() const; // the set caption, else the field's display label, else FieldName
    void SetCaption(const QString &caption);
    bool CaptionSet() const { return !m_caption.isNull(); }
    // "Upper|Lower": the part before the first "|" (empty without one) and the rest.
    QString UpperCaption() const;
    QString LowerCaption() const;

    TSortMarkerEh SortMarker() const { return m_sortMarker; }
    void SetSortMarker(TSortMarkerEh marker); // keeps the marking order; no sort is applied
    int SortIndex() const;                    // 1-based place in the marking order, 0 when none

    bool TitleButton() const { return m_titleButton; }
    void SetTitleButton(bool on) { m_titleButton = on; }
    bool EndEllipsis() const { return m_endEllipsis; }
    void SetEndEllipsis(bool on);
    TTextOrientationEh Orientation() const { return m_orientation; }
    void SetOrientation(TTextOrientationEh o);

private:
    friend class TColumnEh;
    friend class TDBGridEh;
    friend class TDBGridEhColumns;
    explicit TColumnTitleEh(TColumnEh *column) : m_column(column) {}
    TColumnEh *m_column;
    QString m_caption; // null = not set
    TSortMarkerEh m_sortMarker = smNoneEh;
    bool m_titleButton = false;
    bool m_endEllipsis = false;
    TTextOrientationEh m_orientation = tohHorizontal;
};

class TColumnFooterEh
{
public:
    TFooterValueType ValueType() const { return m_valueType; }
    void SetValueType(TFooterValueType t);
    QString Value() const { return m_value; } // the static text (fvtStaticText)
    void SetValue(const QString &v);
    QString FieldName() const { return m_fieldName; } // summed field; empty = the column's
    void SetFieldName(const QString &name);
    QString DisplayFormat() const { return m_displayFormat; } // empty = the field's format
    void SetDisplayFormat(const QString &format);
    bool EndEllipsis() const { return m_endEllipsis; }
    void SetEndEllipsis(bool on) { m_endEllipsis = on; }

private:
    friend class TColumnEh;
    explicit TColumnFooterEh(TColumnEh *column) : m_column(column) {}
    TColumnEh *m_column;
    TFooterValueType m_valueType = fvtNon;
    QString m_value;
    QString m_fieldName;
    QString m_displayFormat;
    bool m_endEllipsis = false;
};

// A column's filter cell: its text as typed or picked, and the parsed expression.
class TColumnSTFilterEh
{
public:
    QString ExpressionStr() const { return m_text; }
    // Sets the cell's text as typed and parses it; does not apply the filter (the grid's
    // ApplyFilter or the user's edit does).
    void SetExpressionStr(const QString &text);
    // A value picked from the drop-down: the cell shows it, and it keeps the rows whose cell
    // shows exactly this value, whatever it holds (the filter-row syntax is not read from
    // it). Typing into the cell replaces the pick by a typed condition. Not applied here.
    void SetPickedValue(const QString &value);
    bool Picked() const { return m_picked; } // the cell's text is a picked value
    const TSTFilterExpressionEh &Expression() const { return m_expression; }
    void SetExpression(const TSTFilterExpressionEh &e) { m_expression = e; }
    bool Visible() const { return m_visible; } // the column offers a filter cell
    void SetVisible(bool on) { m_visible = on; }
    // Set by the reader of the filter row: the cell's tooltip, and whether its text is not in
    // force (the grid tints such a cell).
    const QString &Hint() const { return m_hint; }
    bool Unreadable() const { return m_unreadable; }
    void SetHint(const QString &hint, bool unreadable = false);

private:
    friend class TColumnEh;
    friend class TDBGridEh;
    explicit TColumnSTFilterEh(TColumnEh *column) : m_column(column) {}
    TColumnEh *m_column;
    QString m_text;
    TSTFilterExpressionEh m_expression;
    bool m_picked = false;
    bool m_visible = true;
    QString m_hint;
    bool m_unreadable = false;
};

class TColumnEh
{
public:
    TColumnEh(const TColumnEh &) = delete;
    TColumnEh &operator=(const TColumnEh &) = delete;
    ~TColumnEh();

    TDBGridEh *Grid() const { return m_grid; }
    // A number unique over the process's lifetime: never reused by a later column, so a
    // cache keyed by it cannot hand one column's data to another at the same address.
    quint64 Id() const { return m_id; }

    const QString &FieldName() const { return m_fieldName; }
    void SetFieldName(const QString &name);
    TField *Field() const; // the grid's dataset's field of that name (any case), or nullptr

    TColumnTitleEh &Title() { return m_title; }
    const TColumnTitleEh &Title() const { return m_title; }

    int Width() const { return m_width; }
    void SetWidth(int width);
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible);
    int Index() const;        // position in the grid's column collection (hidden included)
    void SetIndex(int index); // moves the column; clamped to the collection
    int Tag() const { return m_tag; }
    void SetTag(int tag) { m_tag = tag; }
    bool EndEllipsis() const { return m_endEllipsis; }
    void SetEndEllipsis(bool on);
    Qt::Alignment Alignment() const; // set, else right for numeric fields, else left
    void SetAlignment(Qt::Alignment a);
    QColor Color() const { return m_color; }         // cell background; invalid = the grid's
    void SetColor(const QColor &c);
    QColor FontColor() const { return m_fontColor; } // invalid = the grid's text colour
    void SetFontColor(const QColor &c);
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool on) { m_readOnly = on; }

    // Footer row 0, and all footer rows (as many as the grid's FooterRowCount).
    TColumnFooterEh &Footer() { return Footers(0); }
    TColumnFooterEh &Footers(int row);
    int FooterCount() const { return int(m_footers.size()); }

    TColumnSTFilterEh &STFilter() { return m_stFilter; }
    const TColumnSTFilterEh &STFilter() const { return m_stFilter; }

    // The cell text of the dataset's current record as the grid shows it ("" without field).
    QString DisplayText() const;

private:
    friend class TDBGridEh;
    friend class TDBGridEhColumns;
    friend class TColumnTitleEh;
    friend class TColumnFooterEh;
    friend class TColumnSTFilterEh;
    TColumnEh(TDBGridEh *grid, const QString &fieldName);
    void changed(); // redraw / re-layout the grid

    TDBGridEh *m_grid;
    quint64 m_id;
    QString m_fieldName;
    TColumnTitleEh m_title;
    TColumnSTFilterEh m_stFilter;
    std::vector<std::unique_ptr<TColumnFooterEh>> m_footers;
    int m_width = 64;
    bool m_visible = true;
    int m_tag = 0;
    bool m_endEllipsis = false;
    Qt::Alignment m_alignment;
    bool m_alignmentSet = false;
    QColor m_color;
    QColor m_fontColor;
    bool m_readOnly = false;
};

// The grid's column collection, in collection order (hidden columns included).
class TDBGridEhColumns
{
public:
    int Count() const { return int(m_items.size()); }
    TColumnEh *Items(int i) const { return m_items.at(size_t(i)).get(); }
    TColumnEh *operator[](int i) const { return Items(i); }
    TColumnEh *Add(const QString &fieldName = QString(), const QString &caption = QString(), int width = 64);
    void Delete(int i);
    void Clear();          // no columns: the grid shows one per visible field again
    void AddAllColumns();  // one column per visible field of the dataset, as persistent columns
    TColumnEh *FindColumnByName(const QString &fieldName) const; // without regard to case
    int IndexOf(const TColumnEh *column) const;                   // -1 when not ours
    // Columns created from the fields (no column defined in code).
    bool DefaultColumns() const { return !m_persistent; }
    // Visible columns in display order.
    std::vector<TColumnEh *> VisibleColumns() const;

private:
    friend class TDBGridEh;
    friend class TColumnEh;
    explicit TDBGridEhColumns(TDBGridEh *grid) : m_grid(grid) {}
    TDBGridEh *m_grid;
    std::vector<std::unique_ptr<TColumnEh>> m_items;
    bool m_persistent = false;
};

// ---- selection --------------------------------------------------------------------------

// Chosen rows as bookmarks, in the order in which they were chosen.
class TBMListEh
{
public:
    int Count() const { return int(m_items.size()); }
    const TBookmark &Items(int i) const { return m_items.at(size_t(i)); }
    const TBookmark &operator[](int i) const { return Items(i); }
    bool CurrentRowSelected() const; // the dataset's current record is chosen
    void SetCurrentRowSelected(bool on);
    bool Contains(const TBookmark &b) const;
    void Add(const TBookmark &b);    // no duplicates
    void Remove(const TBookmark &b);
    void Clear();
    void SelectAll();                // every record of the dataset's current view

private:
    friend class TDBGridEh;
    friend class TDBGridEhSelection;
    explicit TBMListEh(TDBGridEh *grid) : m_grid(grid) {}
    TDBGridEh *m_grid;
    std::vector<TBookmark> m_items;
    std::unordered_set<int> m_records; // the items' record numbers, for drawing
};

// A block of cells: top and bottom row (bookmarks), left and right column (positions in
// the full column collection).
struct TSelectionRectEh
{
    TBookmark TopRow;
    TBookmark BottomRow;
    int LeftCol = -1;
    int RightCol = -1;
};

class TDBGridEhSelection
{
public:
    TGridSelectionType SelectionType() const { return m_type; }
    TBMListEh &Rows() { return m_rows; }
    const TBMListEh &Rows() const { return m_rows; }
    const TSelectionRectEh &Rect() const { return m_rect; }
    void SelectRect(const TSelectionRectEh &rect);
    const std::vector<TColumnEh *> &Columns() const { return m_columns; }
    void SelectColumns(const std::vector<TColumnEh *> &columns);
    void AddColumn(TColumnEh *column);
    void SelectAll();
    void Clear(); // back to gstNon: only the current cell

private:
    friend class TDBGridEh;
    friend class TBMListEh;
    friend class TDBGridEhColumns;
    explicit TDBGridEhSelection(TDBGridEh *grid) : m_grid(grid), m_rows(grid) {}
    void typeChanged(TGridSelectionType t);
    TDBGridEh *m_grid;
    TGridSelectionType m_type = gstNon;
    TBMListEh m_rows;
    TSelectionRectEh m_rect;
    std::vector<TColumnEh *> m_columns;
};

// ---- dataset-feature adapters -------------------------------------------------------------

// What the grid asks of the code that knows how to sort and filter a dataset class. One
// adapter object serves every grid on datasets of its class (or a derived class).
class TDatasetFeaturesEh
{
public:
    virtual ~TDatasetFeaturesEh();
    // The user changed the title sort markers; order the dataset by them.
    virtual void ApplySorting(TDBGridEh *grid, TDataSet *dataSet, bool isReopen);
    // The user changed a filter cell; filter the dataset by the columns' expressions.
    virtual void ApplyFilter(TDBGridEh *grid, TDataSet *dataSet, bool isReopen);
    // A filter cell's drop-down opens; append the values to pick from.
    virtual void FillSTFilterListValues(TDBGridEh *grid, TColumnEh *column, TSTFilterListItemsEh &items);
    // The grid's dataset closed or was detached from the grid.
    virtual void DataLinkInactive(TDBGridEh *grid);
};

// The adapter registry: the adapter registered for the nearest class of the dataset.
// Registration takes ownership; registering again for the same class replaces the adapter.
void RegisterDatasetFeaturesEh(const QMetaObject *dataSetClass, std::unique_ptr<TDatasetFeaturesEh> features);
void UnregisterDatasetFeaturesEh(const QMetaObject *dataSetClass);
TDatasetFeaturesEh *GetDatasetFeaturesForDataSet(const TDataSet *dataSet);

// The text of the separator line of a filter drop-down (its kind marks it, not this text).
inline const QString kSTFilterSeparatorItem = QStringLiteral("-");
// How a drop-down entry, or a picked value, that is empty is shown.
inline const QString kEmptyValueItem = QStringLiteral("(пусто)");

// ---- cell drawing -------------------------------------------------------------------------

// Per-cell parameters: the grid fills them, OnGetCellParams may change them.
struct TCellParamsEh
{
    int Row = -1;          // the row in the dataset's view (0-based)
    bool Selected = false; // the cell is drawn as chosen
    bool Current = false;  // the row is the dataset's current record
    QFont Font;
    QColor Background;
    QColor TextColor;
    QString Text;
    Qt::Alignment Alignment;
};

// State of a cell being drawn by OnDrawColumnCell.
struct TGridDrawStateEh
{
    int Row = -1;          // the row in the dataset's view (0-based)
    bool Selected = false; // drawn as chosen (or the current row when nothing is chosen)
    bool Focused = false;  // the grid's current cell with focus
    bool Current = false;  // the row of the dataset's current record
};

// ---- the grid -----------------------------------------------------------------------------

class TDBGridEh : public QTableView
{
    Q_OBJECT
public:
    explicit TDBGridEh(QWidget *parent = nullptr);
    ~TDBGridEh() override;

    void SetDataSet(TDataSet *dataSet);
    TDataSet *DataSet() const;

    TDBGridEhColumns &Columns() { return m_columns; }
    const TDBGridEhColumns &Columns() const { return m_columns; }
    // The column of the current cell (nullptr without columns).
    TColumnEh *SelectedField() const;
    int SelectedIndex() const; // position in the collection, -1 when none
    void SetSelectedIndex(int index);

    TDBGridOptions Options() const { return m_options; }
    void SetOptions(TDBGridOptions options);
    TDBGridEhOptions OptionsEh() const { return m_optionsEh; }
    void SetOptionsEh(TDBGridEhOptions options);
    bool UseMultiTitle() const { return m_useMultiTitle; } // "|" splits a caption in two levels
    void SetUseMultiTitle(bool on);
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool on) { m_readOnly = on; }

    // The field that identifies a row (set by the sorting adapter at its first sort).
    const QString &KeyField() const { return m_keyField; }
    void SetKeyField(const QString &name) { m_keyField = name; }

    // Sorting by title markers.
    bool SortLocal() const { return m_sortLocal; }
    void SetSortLocal(bool on) { m_sortLocal = on; }
    // Columns with a marker, in the order in which they were marked.
    const std::vector<TColumnEh *> &SortMarkedColumns() const { return m_sortMarked; }
    void ClearSortMarks(); // no marker anywhere; no sort is applied
    // Asks the dataset's adapter to sort by the markers (what a title click does).
    void ApplySorting();
    // The title click's marker cycle: none -> down -> up -> down; without `addToMarked`
    // the other markers are cleared. Applies the sort and signals sortMarkingChanged.
    void ToggleSortMarker(TColumnEh *column, bool addToMarked = false);

    // Filter row.
    TSTFilterEh &STFilter() { return m_stFilter; }
    const TSTFilterEh &STFilter() const { return m_stFilter; }
    void SetSTFilterVisible(bool on);
    // Asks the dataset's adapter to filter by the columns' expressions (what an edit of a
    // filter cell does); signals stFilterApplied.
    void ApplyFilter();
    void ClearFilter(); // every filter cell emptied, then ApplyFilter
    // Fills a filter cell's drop-down: OnFillSTFilterListValues when set, else the adapter.
    TSTFilterListItemsEh FilterValueList(TColumnEh *column);
    // Opens the filter cell's editor of a column (as a click on the cell does).
    void EditFilterCell(TColumnEh *column);

    // Footers, computed over the dataset's current view (its filter applied).
    int FooterRowCount() const { return m_footerRowCount; }
    void SetFooterRowCount(int count);
    QString GetFooterValue(int row, TColumnEh *column) const; // the text the footer shows
    QVariant GetFooterRawValue(int row, TColumnEh *column) const; // sum/avg/count as a value
    void SumListRecalc(); // recomputes the footers (done on every data change anyway)

    // Columns left of the scrolling part (counted among the visible columns).
    int FrozenCols() const { return m_frozenCols; }
    void SetFrozenCols(int count);

    TDBGridEhSelection &Selection() { return m_selection; }
    const TDBGridEhSelection &Selection() const { return m_selection; }

    // The owner's menu for a right click (not owned; the main window adds items to it).
    QMenu *PopupMenu() const { return m_popupMenu; }
    void SetPopupMenu(QMenu *menu) { m_popupMenu = menu; }

    // Row positions (view rows, 0-based) of the area: for tests and drawing handlers.
    int TitleRowCount() const; // 1 or 2 title lines
    QRect CellRect(int row, TColumnEh *column) const; // in viewport coordinates; empty if hidden
    QRect TitleRect(TColumnEh *column) const;         // in the header's coordinates
    QRect FilterCellRect(TColumnEh *column) const;    // in the header's coordinates; empty if none
    QWidget *FooterWidget() const;
    QWidget *FilterEditor() const; // the open filter cell editor, nullptr when none
    QTableView *FrozenPart() const; // the view of the frozen columns (hidden without any)
    // A cell's text and a field's value in a row of the dataset's view (0-based), without
    // moving the dataset: what drawing handlers read for the row being drawn.
    QString CellText(int row, TColumnEh *column) const;
    QVariant FieldValueAt(int row, const QString &fieldName) const;
    int CurrentRow() const; // the dataset's current record as a view row, -1 when none

    // Drawing hooks.
    std::function<void(TDBGridEh *, TColumnEh *, TCellParamsEh &)> OnGetCellParams;
    // When set, draws the cell instead of the grid (the painter is prepared for the cell's
    // rectangle; DefaultDrawColumnCell draws the grid's own way).
    std::function<void(TDBGridEh *, QPainter *, const QRect &, TColumnEh *, const TGridDrawStateEh &)>
        OnDrawColumnCell;
    void DefaultDrawColumnCell(QPainter *painter, const QRect &rect, TColumnEh *column,
                               const TGridDrawStateEh &state);
    // When set, serves filter drop-downs instead of the adapter.
    std::function<void(TDBGridEh *, TColumnEh *, TSTFilterListItemsEh &)> OnFillSTFilterListValues;

    // Where errors of the dataset during a user's action go (no exception may cross a Qt
    // frame). Without a handler they are written as warnings.
    static void SetExceptionHandler(std::function<void(QObject *, const QString &)> handler);

signals:
    void titleClick(TColumnEh *column);     // a left click on a column title
    void sortMarkingChanged();              // the user changed the sort markers
    void stFilterApplied();                 // a filter cell changed and the filter was applied
    void stFilterTextChanged(TColumnEh *column); // a filter cell's text was edited
    void cellClick(TColumnEh *column);      // a left click on a data cell
    void dblClick();                        // a double click in the rows area
    void selectionChanged();                // the chosen rows/columns/block changed
    void columnsChanged();                  // columns added, removed, moved, shown or hidden

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;
    void updateGeometries() override;

private:
    friend class TColumnEh;
    friend class TColumnTitleEh;
    friend class TColumnFooterEh;
    friend class TColumnSTFilterEh;
    friend class TDBGridEhColumns;
    friend class TDBGridEhSelection;
    friend class TBMListEh;
    class Model;
    class Header;
    class Footer;
    class Delegate;
    class FilterCombo;
    class FrozenView;
    class Indicator;
    friend class Indicator;
    friend class Model;
    friend class Header;
    friend class Footer;
    friend class Delegate;
    friend class FilterCombo;
    friend class FrozenView;

    void structureChanged(); // the column collection changed: model columns + header
    void applyColumns();     // widths, hidden flags, title height
    void layoutChanged();    // title height, footer area, frozen part
    void rebuildDefaultColumns();
    void syncCurrentFromDataSet();
    void afterReset();
    void dataSetActivity();  // link active/inactive
    void reportError(const QString &message);
    template <class F> bool guarded(F &&f);
    void sortMarkerSet(TColumnEh *column, TSortMarkerEh marker);
    void columnGone(TColumnEh *column);
    void invalidateFooters();
    void commitFilterEditor();
    void pickFilterValue(const QString &value); // the open filter editor's pick
    // Closes the open filter editor; its column (null when none was open) and its text.
    TColumnEh *closeFilterEditor(QString *text);
    void selectionTypeChanged();
    TColumnEh *columnAtSection(int logical) const;
    bool isRowChosen(int row) const;
    bool isCellChosen(int row, int column) const;
    void updateFrozen();
    void handleCellPress(const QModelIndex &idx, Qt::MouseButton button, Qt::KeyboardModifiers mods);
    // Shift with a click or an arrow key: every row from `from` to `to` chosen, kept in order.
    void chooseRowRange(TDataSet *ds, int from, int to);
    void headerClicked(int logical, Qt::KeyboardModifiers mods);
    Header *headerOfColumn(int index) const; // the frozen part's header for a frozen column

    Model *m_model = nullptr;
    Indicator *m_indicator = nullptr;
    Header *m_header = nullptr;
    Footer *m_footer = nullptr;
    FrozenView *m_frozen = nullptr;
    QPointer<FilterCombo> m_filterEditor;
    TDBGridEhColumns m_columns;
    TDBGridEhSelection m_selection;
    TSTFilterEh m_stFilter;
    TDBGridOptions m_options = TDBGridOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines
                                              | dgRowLines | dgTabs | dgConfirmDelete | dgCancelOnExit);
    TDBGridEhOptions m_optionsEh;
    bool m_useMultiTitle = true;
    bool m_readOnly = true;
    bool m_sortLocal = false;
    QString m_keyField;
    std::vector<TColumnEh *> m_sortMarked;
    int m_footerRowCount = 0;
    int m_frozenCols = 0;
    QPointer<QMenu> m_popupMenu;
    QPointer<TDataSet> m_linkedDataSet;
    bool m_linkActive = false;
    bool m_destroying = false;
    int m_anchorCol = -1;
    bool m_applying = false;
    bool m_syncing = false;
    int m_anchorRow = -1; // Shift+click range start
    mutable bool m_footerValid = false;
    mutable std::vector<std::vector<QVariant>> m_footerCache; // [row][column]
};
