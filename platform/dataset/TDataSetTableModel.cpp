/*
 * Keeps a Qt table model in step with a dataset by mirroring its row count and its visible fields
 * as columns, and by turning the dataset's reset and row signals into the matching begin and end
 * calls of the model. setDataSet resets the model, rewires the signals and calls reload to rebuild
 * the columns and count. data, headerData and flags then read from the dataset by view row without
 * moving its cursor. m_rows changes only in the second half of each insert or remove signal pair,
 * so it always equals what the views were last told.
 */
#include "TDataSetTableModel.h"

#include "TDataSet.h"

TDataSetTableModel::TDataSetTableModel(TDataSet *dataSet, QObject *parent) : QAbstractTableModel(parent)
{
    setDataSet(dataSet);
}

void TDataSetTableModel::setDataSet(TDataSet *ds)
{
    // The reset brackets the disconnect, the switch and the reload, so attached views never see
    // the old columns paired with the new dataset's rows.
    beginResetModel();
    if (m_ds)
        disconnect(m_ds, nullptr, this, nullptr);
    m_ds = ds;
    reload();
    endResetModel();
    if (!ds)
        return;
    // The dataset announces a reset before it changes and again after; the model re-reads only in
    // the second half, when the new view is in place.
    connect(ds, &TDataSet::viewAboutToBeReset, this, [this] { beginResetModel(); });
    connect(ds, &TDataSet::viewReset, this, [this] {
        reload();
        endResetModel();
    });
    connect(ds, &TDataSet::rowsAboutToBeInserted, this, [this](int row) { beginInsertRows(QModelIndex(), row, row); });
    connect(ds, &TDataSet::rowsInserted, this, [this](int) {
        // Counting here rather than reading RecordCount keeps m_rows equal to the rows announced,
        // one per insert signal pair.
        ++m_rows;
        endInsertRows();
    });
    connect(ds, &TDataSet::rowsAboutToBeRemoved, this, [this](int row) { beginRemoveRows(QModelIndex(), row, row); });
    connect(ds, &TDataSet::rowsRemoved, this, [this](int) {
        --m_rows;
        endRemoveRows();
    });
    connect(ds, &TDataSet::rowChanged, this, [this](int row) {
        // A row beyond the announced count, or a model without columns, would give an invalid
        // index range, so such a change is ignored.
        if (row < m_rows && !m_columns.empty())
            emit dataChanged(index(row, 0), index(row, int(m_columns.size()) - 1));
    });
    connect(ds, &TDataSet::currentChanged, this, [this] { emit currentRowChanged(currentRow()); });
    // Once the dataset is destroyed, the model empties itself under a reset so that views keep no
    // rows that refer to it.
    connect(ds, &QObject::destroyed, this, [this] {
        beginResetModel();
        m_rows = 0;
        m_columns.clear();
        endResetModel();
    });
}

void TDataSetTableModel::reload()
{
    m_columns.clear();
    m_rows = 0;
    if (!m_ds || !m_ds->Active())
        return;
    // Only visible fields become columns: with fields 0 to 3 and field 1 hidden, m_columns is {0,
    // 2, 3}, so column 1 shows field 2.
    for (int i = 0; i < m_ds->FieldCount(); ++i)
        if (m_ds->Fields(i)->Visible())
            m_columns.push_back(i);
    m_rows = m_ds->RecordCount();
}

TField *TDataSetTableModel::fieldAt(int column) const
{
    if (!m_ds || column < 0 || column >= int(m_columns.size()))
        return nullptr;
    return m_ds->Fields(m_columns[size_t(column)]);
}

int TDataSetTableModel::columnOf(const TField *field) const
{
    for (size_t c = 0; c < m_columns.size(); ++c)
        if (fieldAt(int(c)) == field)
            return int(c);
    return -1;
}

int TDataSetTableModel::currentRow() const
{
    // RecNo counts from 1 and the model's rows count from 0.
    return m_ds && m_ds->Active() ? m_ds->RecNo() - 1 : -1;
}

int TDataSetTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

int TDataSetTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant TDataSetTableModel::data(const QModelIndex &index, int role) const
{
    // While the dataset's controls are disabled the rows announced may run ahead of it.
    if (!m_ds || !index.isValid() || index.row() >= m_rows || index.row() >= m_ds->RecordCount()
        || index.column() >= int(m_columns.size()))
        return QVariant();
    // The column is mapped to the dataset's field index through m_columns.
    const int field = m_columns[size_t(index.column())];
    switch (role) {
    case Qt::DisplayRole:
        try {
            return m_ds->DisplayTextAt(index.row(), field);
        } catch (...) {
            return QVariant(); // a failing OnGetText must not unwind through the view
        }
    case Qt::EditRole:
        return m_ds->ValueAt(index.row(), field);
    case Qt::TextAlignmentRole:
        // Numeric fields are right-aligned; every other field gets the view's default alignment.
        if (m_ds->Fields(field)->IsNumeric())
            return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant TDataSetTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return section >= 0 && section < m_rows ? QVariant(section + 1) : QVariant();
    if (const TField *f = fieldAt(section))
        return f->DisplayLabel();
    return QVariant();
}

Qt::ItemFlags TDataSetTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Without ItemIsEditable, views cannot edit cells through this model.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
