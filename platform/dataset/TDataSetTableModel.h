#pragma once
// A table model over a dataset: row i is the dataset's i-th record in its current order
// and filter, columns are its visible fields. The dataset's own index and filter are the
// order; no proxy model stands between.

#include <QAbstractTableModel>
#include <QPointer>

#include <vector>

class TDataSet;
class TField;

class TDataSetTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TDataSetTableModel(TDataSet *dataSet = nullptr, QObject *parent = nullptr);

    void setDataSet(TDataSet *dataSet);
    TDataSet *dataSet() const { return m_ds; }
    TField *fieldAt(int column) const; // nullptr outside the columns
    int columnOf(const TField *field) const; // -1 when the field is not shown
    int currentRow() const; // the dataset's current record, -1 when there is none

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    void currentRowChanged(int row);

private:
    void reload(); // row count and columns from the dataset

    QPointer<TDataSet> m_ds;
    int m_rows = 0; // as last announced to the views
    std::vector<int> m_columns; // column -> field index
};
