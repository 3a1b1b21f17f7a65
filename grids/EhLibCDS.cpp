/*
 * Connects client datasets to the grid: a features object is registered for TClientDataSet and
 * then answers the grid's sorting, filtering and filter-list requests. Sorting builds or drops one
 * named index from the columns' sort markers and then returns to the record that was current.
 * Filter drop-down lists are built by walking the dataset under the other columns' filter, then
 * the dataset's filter, indexes and position are put back. A built list is cached per column and
 * grid only while the dataset has no filter condition, and it is dropped once the record filter's
 * change counter moves. SetupDBGridEh applies the display options and makes sure the features
 * object exists first.
 */
#include "grids/EhLibCDS.h"

#include "core/uPrgForm.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TField.h"
#include "grids/GridFilterCells.h"
#include "grids/GridFilterText.h"

#include <QSet>

namespace {

// Not the owner: the object belongs to the features registry once registered, and the destructor
// resets this pointer so the next CDSDatasetFeatures call registers a fresh one.
TCDSDatasetFeaturesEh *s_features = nullptr;

// The one index used for grid sorting; its name is compared case-insensitively against the
// dataset's current index name.
const QString kSortIndex = QStringLiteral("SortIndexEh");

// "1=1" is what the filter row writes without conditions; a dataset it never filtered has none.
bool noCondition(const TDataSet *ds)
{
    const QString f = ds->Filter().trimmed();
    return f == u"1=1" || f.isEmpty();
}

} // namespace

// Creates and registers the features object lazily; later calls return the same pointer until that
// object is destroyed.
TCDSDatasetFeaturesEh *CDSDatasetFeatures()
{
    if (!s_features) {
        auto features = std::make_unique<TCDSDatasetFeaturesEh>();
        // The raw pointer is taken before the unique_ptr is moved, so it stays valid after
        // ownership passes to the registry.
        s_features = features.get();
        RegisterDatasetFeaturesEh(&TClientDataSet::staticMetaObject, std::move(features));
        // One reader of the filter row for the grid and for the filter services.
        SetFilterTextParserEh(&ParseFilterRowText);
    }
    return s_features;
}

TCDSDatasetFeaturesEh::TCDSDatasetFeaturesEh() = default;

// The cache is cleared first; the global is reset only when it points at this object, so
// destroying some other instance leaves the registered one reachable.
TCDSDatasetFeaturesEh::~TCDSDatasetFeaturesEh()
{
    ClearFilterValueCache();
    if (s_features == this)
        s_features = nullptr;
}

void TCDSDatasetFeaturesEh::ApplySorting(TDBGridEh *grid, TDataSet *dataSet, bool isReopen)
{
    SortByGridMarkers(grid, dataSet, isReopen);
}

// The cell texts are read first, so the filter that is applied always reflects what the filter row
// shows right now.
void TCDSDatasetFeaturesEh::ApplyFilter(TDBGridEh *grid, TDataSet *dataSet, bool isReopen)
{
    ReadGridFilterCells(grid);
    ApplyGridFilter(grid, dataSet, nullptr, isReopen);
}

void TCDSDatasetFeaturesEh::FillSTFilterListValues(TDBGridEh *grid, TColumnEh *column, TSTFilterListItemsEh &items)
{
    FillFilterValueList(grid, column, items);
}

// Once the grid loses its data, cached lists and resolved picks would describe rows that are gone,
// so both are dropped.
void TCDSDatasetFeaturesEh::DataLinkInactive(TDBGridEh *grid)
{
    ClearFilterValueCache();
    ForgetResolvedPicks(grid);
}

// ---- sorting ------------------------------------------------------------------------------

void TCDSDatasetFeaturesEh::SortByGridMarkers(QObject *Sender, TDataSet *, bool)
{
    // Only a grid sender is handled; the dataset argument is ignored and the grid's own dataset is
    // sorted.
    auto *grid = qobject_cast<TDBGridEh *>(Sender);
    if (!grid)
        return;
    TDataSet *ds = grid->DataSet();
    if (!ds)
        return;
    const TControlsDisabled frozen(ds);
    TField *key = nullptr;
    QVariant keyValue;
    TBookmark here;
    auto backToRecord = [&] {
        // The bookmark survives the new order; the key finds the record otherwise.
        if (ds->BookmarkValid(here))
            ds->GotoBookmark(here);
        else if (key && keyValue.isValid())
            ds->Locate(key->FieldName(), keyValue, key->IsText() ? TLocateOptions(loCaseInsensitive) : TLocateOptions());
    };
    try {
        // With no key field set, the first integer field whose name starts with "id_"
        // (case-sensitive, so "id_NS" matches but "ID_NS" does not) becomes the key.
        if (grid->KeyField().isEmpty()) {
            for (int i = 0; i < ds->FieldCount(); ++i) {
                TField *f = ds->Fields(i);
                if (f->IsInteger() && f->FieldName().startsWith(QStringLiteral("id_"), Qt::CaseSensitive)) {
                    grid->SetKeyField(f->FieldName());
                    break;
                }
            }
        }
        if (!grid->KeyField().isEmpty())
            key = ds->FindField(grid->KeyField());
        // A position is saved only on an active, non-empty dataset; otherwise backToRecord has
        // nothing to return to.
        if (ds->Active() && !ds->IsEmpty()) {
            here = ds->GetBookmark();
            if (key)
                keyValue = key->Value();
        }
        QString fields, descFields;
        // A column marked up goes into both lists, so it sorts descending. Example: A up and B
        // down give fields "A;B" and descFields "A".
        for (const TColumnEh *c : grid->SortMarkedColumns()) {
            if (c->Title().SortMarker() == smNoneEh || c->FieldName().isEmpty())
                continue;
            fields += c->FieldName() + u';';
            if (c->Title().SortMarker() == smUpEh)
                descFields += c->FieldName() + u';';
        }
        // Drops the trailing ';'; chopping an empty string leaves it empty.
        fields.chop(1);
        descFields.chop(1);
        // Only client datasets get the sort index; any other dataset keeps its order and only has
        // its position restored.
        if (qobject_cast<TClientDataSet *>(ds)) {
            TIndexDefs &defs = ds->IndexDefs();
            // Update refreshes the definitions before the lookup, so IndexOf sees the current set.
            defs.Update();
            const bool current = ds->IndexName().compare(kSortIndex, Qt::CaseInsensitive) == 0;
            // With no sort markers left, the sort index is deleted and clearing the index name
            // returns the dataset to its natural order.
            if (fields.isEmpty()) {
                if (const int i = defs.IndexOf(kSortIndex); i >= 0)
                    defs.Delete(i);
                ds->SetIndexName(QString());
            } else {
                // Redefining the current index re-sorts at once; otherwise it is made current.
                defs.Add(kSortIndex, fields, {}, descFields);
                if (!current)
                    ds->SetIndexName(kSortIndex);
            }
        }
        backToRecord();
    } catch (...) {
        backToRecord();
        throw;
    }
}

// ---- filter value lists --------------------------------------------------------------------

int TCDSDatasetFeaturesEh::FindCachedValueList(const TColumnEh *Column) const
{
    // A cached list is used only while the dataset has no filter condition, because lists are
    // cached only in that state. The first entry for the same column and grid decides; if it is
    // stale the result is -1.
    if (!Column || !Column->Grid() || !Column->Grid()->DataSet())
        return -1;
    if (!noCondition(Column->Grid()->DataSet()))
        return -1;
    for (size_t i = 0; i < m_cache.size(); ++i)
        if (m_cache[i].columnId == Column->Id() && m_cache[i].grid == Column->Grid())
            return isStale(m_cache[i]) ? -1 : int(i);
    return -1;
}

// The record filter (a list's own quick filter) keeps other rows than when the list was built:
// the filter text alone does not show it.
bool TCDSDatasetFeaturesEh::isStale(const CacheEntry &e) const
{
    // An entry is stale when its grid has no dataset, its dataset has been swapped, or the record
    // filter has changed since the list was built.
    const TDataSet *ds = e.grid ? e.grid->DataSet() : nullptr;
    return !ds || ds != e.dataSet || ds->RecordFilterChanges() != e.recordFilterChanges;
}

void TCDSDatasetFeaturesEh::CacheValueList(const TColumnEh *Column, const TSTFilterListItemsEh &Items)
{
    if (!Column || !Column->Grid() || !Column->Grid()->DataSet())
        return;
    TDataSet *ds = Column->Grid()->DataSet();
    // Lists built while a condition is in force cover only part of the rows, so they are not
    // stored.
    if (!noCondition(ds))
        return;
    // An entry with the same column id is overwritten in place (the grid is not compared here);
    // otherwise a new entry is appended.
    for (CacheEntry &e : m_cache)
        if (e.columnId == Column->Id()) {
            e = {Column->Id(), Column->Grid(), Items, ds, ds->RecordFilterChanges()};
            return;
        }
    m_cache.push_back({Column->Id(), Column->Grid(), Items, ds, ds->RecordFilterChanges()});
}

void TCDSDatasetFeaturesEh::ClearFilterValueCache()
{
    m_cache.clear();
}

namespace {

// What FillFilterValueList changes on the dataset, to be put back exactly.
struct DataSetOrderState
{
    QList<TIndexDef> defs;
    QString indexName, indexFieldNames, filter;
    bool filtered = false;
    TBookmark record;
    int recNo = -1;

    explicit DataSetOrderState(TDataSet *ds)
    {
        for (int i = 0; i < ds->IndexDefs().Count(); ++i)
            defs << ds->IndexDefs().Items(i);
        indexName = ds->IndexName();
        indexFieldNames = ds->IndexFieldNames();
        filter = ds->Filter();
        filtered = ds->Filtered();
        record = ds->GetBookmark();
        recNo = ds->RecNo();
    }

    void restore(TDataSet *ds) const
    {
        ds->SetFilter(filter);
        ds->SetFiltered(filtered);
        // The current index is cleared before the definitions are cleared and added back; after
        // that, an index name wins over index field names.
        ds->SetIndexName(QString());
        ds->IndexDefs().Clear();
        for (const TIndexDef &d : defs)
            ds->IndexDefs().Add(d.Name, d.Fields, d.Options, d.DescFields, d.CaseInsFields);
        if (!indexName.isEmpty())
            ds->SetIndexName(indexName);
        else if (!indexFieldNames.isEmpty())
            ds->SetIndexFieldNames(indexFieldNames);
        // The bookmark is used when it still resolves; otherwise the dataset moves back to the
        // saved record number.
        if (ds->BookmarkValid(record))
            ds->GotoBookmark(record);
        else
            ds->SetRecNo(recNo);
    }
};

} // namespace

// Adapter for plain string lists: every text becomes a non-separator item and comes back as text.
// The separator item that gets appended also comes back as a text entry.
void TCDSDatasetFeaturesEh::FillFilterValueList(TDBGridEh *Grid, TColumnEh *Column, QStringList &Items)
{
    TSTFilterListItemsEh items;
    for (const QString &text : std::as_const(Items))
        items.push_back({text, false});
    FillFilterValueList(Grid, Column, items);
    Items.clear();
    for (const TSTFilterListItemEh &item : std::as_const(items))
        Items << item.Text;
}

void TCDSDatasetFeaturesEh::FillFilterValueList(TDBGridEh *Grid, TColumnEh *Column, TSTFilterListItemsEh &Items)
{
    if (!Grid || !Column)
        return;
    // Lists built before the record filter last changed are gone for good.
    std::erase_if(m_cache, [this](const CacheEntry &e) { return isStale(e); });
    if (const int i = FindCachedValueList(Column); i >= 0) {
        // A cached list replaces Items entirely; in that case nothing is appended to what the
        // caller passed in.
        Items = m_cache[size_t(i)].items;
        return;
    }
    TField *field = Column->Field();
    TDataSet *ds = field ? field->DataSet() : nullptr;
    // An inactive or empty dataset leaves Items exactly as it was passed in.
    if (!ds || !ds->Active() || ds->RecordCount() <= 0)
        return;

    const DataSetOrderState saved(ds);
    ds->DisableControls();
    bool built = false;
    TSTFilterListItemsEh list = Items;
    // Runs on both success and exception, so the dataset's state and enabled controls always come
    // back. Caching happens before restore, while the other columns' filter is still set, so a
    // list is stored only when that filter leaves no condition.
    auto finish = [&] {
        if (built)
            CacheValueList(Column, list);
        HideProgress();
        saved.restore(ds);
        // Switching Filtered for the pass and back counted as changes; the record filter
        // keeps what it kept when the list was asked for, so the copy stays good.
        for (CacheEntry &e : m_cache)
            if (e.columnId == Column->Id() && e.grid == Column->Grid() && e.dataSet == ds)
                e.recordFilterChanges = ds->RecordFilterChanges();
        ds->EnableControls();
    };
    try {
        // Filters by every column except this one, so the list offers only the values still
        // reachable through the other columns.
        ApplyGridFilter(Grid, ds, Column, true);
        ds->SetIndexName(QString());
        ds->IndexDefs().Clear();
        // A case-insensitive index on the field (field "Name" gives "ixName") walks equal values
        // side by side.
        const QString ixName = QStringLiteral("ix") + field->FieldName();
        ds->IndexDefs().Add(ixName, field->FieldName(), ixCaseInsensitive);
        ds->SetIndexName(ixName);

        ds->First();
        list.push_back({kSTFilterSeparatorItem, true});
        const bool multi = Column->Tag() == MULTI_VALUE_TAG;
        const int count = ds->RecordCount();
        // Values that differ only in case stand together but are both listed; each once.
        QSet<QString> seen;
        // Texts the caller already listed are treated as seen, so no value is listed twice.
        for (const TSTFilterListItemEh &item : std::as_const(list))
            if (!item.Separator)
                seen.insert(item.Text);
        while (!ds->Eof()) {
            const int recNo = ds->RecNo();
            // Progress appears only above 100 records, on every 50th record: with 120 records it
            // shows at record numbers 50 and 100.
            if (count > 100 && recNo % 50 == 0)
                ShowProgress(nullptr, recNo, count,
                             QStringLiteral("Идет формирование списка значений для фильтра ") + Column->Title().Caption()
                                 + u' ' + QString::number(recNo) + QStringLiteral(" из ") + QString::number(count)
                                 + QStringLiteral("..."),
                             -1, -1);
            // The same text a pick of it looks for (ReadGridFilterCells).
            const QString v = ValueListTextAt(ds, recNo - 1, field);
            if (multi) {
                // Multi-value cells are split on ';', trimmed, and empty pieces dropped: "акт;
                // счёт;" adds "акт" and "счёт". An empty single value, by contrast, is listed
                // once.
                for (const QString &piece : v.split(u';')) {
                    const QString p = piece.trimmed();
                    if (!p.isEmpty() && !seen.contains(p)) {
                        seen.insert(p);
                        list.push_back({p, false});
                    }
                }
            } else if (!seen.contains(v)) {
                seen.insert(v);
                list.push_back({v, false});
            }
            ds->Next();
        }
        built = true;
    } catch (...) {
        finish();
        throw;
    }
    // The cache is asked with the filter of all columns but this one still in force.
    finish();
    Items = list;
}

// ---- grid set-up ----------------------------------------------------------------------------

void SetupDBGridEh(TDBGridEh *Grid, bool EndEllipsis, bool TitleButtons, bool STFilter, const QString &NumberFormat,
                   const QString &DateFormat)
{
    if (!Grid)
        return;
    // Registers the features object before the dataset's features are looked up. The cache is
    // cleared only when those features are of this class.
    CDSDatasetFeatures();
    if (auto *cds = dynamic_cast<TCDSDatasetFeaturesEh *>(GetDatasetFeaturesForDataSet(Grid->DataSet())))
        cds->ClearFilterValueCache();
    for (int i = 0; i < Grid->Columns().Count(); ++i) {
        TColumnEh *c = Grid->Columns().Items(i);
        c->Title().SetTitleButton(TitleButtons);
        c->Title().SetEndEllipsis(EndEllipsis);
        c->SetEndEllipsis(EndEllipsis);
        c->Footer().SetEndEllipsis(true);
        TField *f = c->Field();
        if (!f)
            continue;
        if (f->IsNumeric()) {
            f->SetDisplayFormat(NumberFormat);
            // Numeric fields edit with the plain "0" format whatever the display format is.
            f->SetEditFormat(QStringLiteral("0"));
        } else if (f->IsDateTime()) {
            f->SetDisplayFormat(DateFormat);
        }
    }
    // The filter row is placed in the titles and applied at once on local data; sorting is also
    // local.
    if (STFilter) {
        TSTFilterEh &st = Grid->STFilter();
        st.InstantApply = true;
        st.Local = true;
        st.Location = TSTFilterEh::stflInTitleFilterEh;
        Grid->SetSTFilterVisible(true);
        Grid->SetSortLocal(true);
    }
    if (TitleButtons) {
        Grid->SetOptionsEh(Grid->OptionsEh() | dghAutoSortMarking);
        Grid->SetOptions(Grid->Options() | dgAlwaysShowEditor | dgAlwaysShowSelection);
    } else {
        // Without title buttons, only automatic sort marking is removed; the other options stay as
        // they were.
        Grid->SetOptionsEh(Grid->OptionsEh() & ~TDBGridEhOptions(dghAutoSortMarking));
    }
}
