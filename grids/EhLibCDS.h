#pragma once
// The dataset-feature adapter of client datasets: sorts a grid's dataset by the title sort
// markers, filters it by the filter row, fills the filter drop-downs with the column's
// distinct values and keeps those lists while no column has a condition.

#include "grid/TDBGridEh.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <vector>

class TDataSet;

class TCDSDatasetFeaturesEh : public TDatasetFeaturesEh
{
public:
    TCDSDatasetFeaturesEh();
    ~TCDSDatasetFeaturesEh() override;

    void ApplySorting(TDBGridEh *grid, TDataSet *dataSet, bool isReopen) override;
    void ApplyFilter(TDBGridEh *grid, TDataSet *dataSet, bool isReopen) override;
    void FillSTFilterListValues(TDBGridEh *grid, TColumnEh *column, TSTFilterListItemsEh &items) override;
    void DataLinkInactive(TDBGridEh *grid) override;

    // Orders the grid's dataset by its sort-marked columns (index "SortIndexEh"), keeping
    // the current record by the grid's KeyField. Sender other than a TDBGridEh: nothing.
    void SortByGridMarkers(QObject *Sender, TDataSet *DataSet, bool DataSetOpen);

    // The distinct values of the column among the rows that pass the other columns'
    // conditions, after the separator entry.
    void FillFilterValueList(TDBGridEh *Grid, TColumnEh *Column, TSTFilterListItemsEh &Items);
    // The same as texts (the separator as "-"), where only the texts matter.
    void FillFilterValueList(TDBGridEh *Grid, TColumnEh *Column, QStringList &Items);
    int FindCachedValueList(const TColumnEh *Column) const; // -1 when none may be served
    void CacheValueList(const TColumnEh *Column, const TSTFilterListItemsEh &Items);
    void ClearFilterValueCache();
    int CachedValueListCount() const { return int(m_cache.size()); }

private:
    struct CacheEntry
    {
        quint64 columnId;             // never reused, so another column cannot get this list
        QPointer<TDBGridEh> grid;
        TSTFilterListItemsEh items;
        QPointer<TDataSet> dataSet;   // whose record filter the list was built under
        quint64 recordFilterChanges;  // that filter's count of changes then
    };
    bool isStale(const CacheEntry &e) const;
    std::vector<CacheEntry> m_cache;
};

// The one adapter for client datasets. The first call registers it with the grid library for
// TClientDataSet and installs the reader of the filter row; the program makes that call when
// it starts (nothing registers it behind the program's back), SetupDBGridEh makes sure again.
TCDSDatasetFeaturesEh *CDSDatasetFeatures();

// The standard look of a list grid: title buttons, ellipses, number and date display
// formats of the fields and, with STFilter, the local filter row in the titles.
void SetupDBGridEh(TDBGridEh *Grid, bool EndEllipsis, bool TitleButtons, bool STFilter,
                   const QString &NumberFormat, const QString &DateFormat);
