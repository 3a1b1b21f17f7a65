#pragma once
// A client dataset filled from a small table and a data grid over it with one column per
// field, as the grid-service tests need it.

#include "dataset_fixture.h"
#include "grids/EhLibCDS.h"

#include "dataset/TClientDataSet.h"
#include "grid/TDBGridEh.h"

#include <QStringList>

#include <memory>

struct GridFixture
{
    TClientDataSet ds;
    std::unique_ptr<TDBGridEh> grid = std::make_unique<TDBGridEh>();

    GridFixture(const QList<Col> &cols, const QList<QVariantList> &rows)
    {
        CDSDatasetFeatures(); // as the program does when it starts
        fillDataSet(ds, cols, rows);
        grid->SetDataSet(&ds);
        for (const Col &c : cols)
            grid->Columns().Add(QString::fromUtf8(c.name));
    }
    ~GridFixture() { grid.reset(); } // the grid goes before its dataset
    TColumnEh *col(const char *name) const { return grid->Columns().FindColumnByName(QString::fromUtf8(name)); }
    // Field names in column order.
    QStringList order() const
    {
        QStringList out;
        for (int i = 0; i < grid->Columns().Count(); ++i)
            out << grid->Columns()[i]->FieldName();
        return out;
    }
    void sort() { CDSDatasetFeatures()->SortByGridMarkers(grid.get(), &ds, true); }
    void filter() { CDSDatasetFeatures()->ApplyFilter(grid.get(), &ds, false); }
};
