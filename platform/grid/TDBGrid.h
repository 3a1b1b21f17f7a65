#pragma once
// A plain data-aware grid: a read-only table view over a dataset (one row per record of its
// current order and filter), columns bound to fields by name, a title click signal and sort
// signs asked of the owner, and the current row following the dataset's record both ways.

#include <QPointer>
#include <QString>
#include <QTableView>

#include <functional>
#include <memory>
#include <vector>

class TDataSet;
class TDataSetTableModel;
class TDBGrid;
class TField;

class TColumn
{
public:
    TColumn(const TColumn &) = delete;
    TColumn &operator=(const TColumn &) = delete;

    TDBGrid *Grid() const { return m_grid; }
    const QString &FieldName() const { return m_fieldName; }
    void SetFieldName(const QString &name);
    TField *Field() const; // the grid's dataset's field of that name, or nullptr

    QString TitleCaption() const; // the field's display label unless set
    void SetTitleCaption(const QString &caption);
    int Width() const { return m_width; }
    void SetWidth(int width);
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible);
    int Index() const; // position among the grid's columns
    void SetIndex(int index);

private:
    friend class TDBGrid;
    TColumn(TDBGrid *grid, const QString &fieldName) : m_grid(grid), m_fieldName(fieldName) {}
    TDBGrid *m_grid;
    QString m_fieldName;
    QString m_caption;
    int m_width = 64;
    bool m_visible = true;
};

class TDBGrid : public QTableView
{
    Q_OBJECT
public:
    explicit TDBGrid(QWidget *parent = nullptr);
    ~TDBGrid() override;

    void SetDataSet(TDataSet *dataSet);
    TDataSet *DataSet() const;

    // Columns defined in code. Without any, the grid shows one column per visible field of
    // the dataset (rebuilt when the fields change, widths kept by field name).
    TColumn *AddColumn(const QString &fieldName, const QString &caption = QString(), int width = 64);
    void ClearColumns(); // back to one column per visible field
    int ColumnCount() const { return int(m_columns.size()); }
    TColumn *Columns(int i) const { return m_columns.at(size_t(i)).get(); }
    TColumn *ColumnByField(const QString &fieldName) const; // without regard to case
    bool DefaultColumns() const { return !m_persistent; }

    int TitleHeight() const;
    // Asks OnGetSortState for every column's sign: 0 none, 1 descending, 2 ascending.
    void UpdateSortMarkers();
    std::function<int(TColumn *)> OnGetSortState;

    // Where errors of moving the dataset's cursor go (a scroll event may raise); nothing may
    // unwind through the view. Without a handler they are written as warnings.
    static void SetExceptionHandler(std::function<void(QObject *, const QString &)> handler);

signals:
    void titleClick(TColumn *column); // a left click on a column title
    void dblClick();                  // a double click in the rows area

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    friend class TColumn;
    class Model;
    void columnsChanged();  // apply the columns to the header
    void rebuildDefaultColumns();
    void syncCurrentFromDataSet();
    TColumn *columnOfSection(int logical) const;
    int sectionOfColumn(const TColumn *column) const; // -1 when its field is not shown
    void reportError(const QString &message);

    Model *m_model = nullptr;
    std::vector<std::unique_ptr<TColumn>> m_columns;
    bool m_persistent = false;
    bool m_applying = false;
    bool m_syncing = false;
};
