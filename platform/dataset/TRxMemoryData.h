#pragma once
// In-memory dataset: fields defined in code, rows added locally. Closing discards the rows.

#include "TDataSet.h"

class TRxMemoryData : public TDataSet
{
    Q_OBJECT
public:
    using TDataSet::TDataSet;
    void EmptyTable() { emptyRows(); } // deletes every record; stays open

protected:
    dsimpl::LoadState doOpen() override { return planEmpty(); }
};
