#pragma once
// The dataset: rows of typed fields held in columns, a cursor over the current view (the
// rows in index order that pass the filter), local editing, indexes, filters, bookmarks,
// Locate, and change signals for views. TClientDataSet and TRxMemoryData fill it.

#include "DataStore.h"
#include "TField.h"

#include <QFlags>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <exception>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace dsimpl {
class FilterProgram;

struct FieldSpec
{
    QString name;
    TFieldType type = ftString;
    int size = 0;
};

// What an opening produces before the dataset takes it over.
struct LoadState
{
    std::vector<Column> columns;          // one per field of the dataset after the load
    std::vector<FieldSpec> dynamicFields; // the answer's fields, when none are defined in code
    std::vector<int> target;              // answer column -> column, -1 when not kept
    bool dynamic = false;
    int rows = 0;
};
} // namespace dsimpl

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

enum TLocateOption { loCaseInsensitive = 0x1, loPartialKey = 0x2 };
Q_DECLARE_FLAGS(TLocateOptions, TLocateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TLocateOptions)

enum TIndexOption { ixDescending = 0x1, ixCaseInsensitive = 0x2 };
Q_DECLARE_FLAGS(TIndexOptions, TIndexOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TIndexOptions)

enum TFilterOption { foCaseInsensitive = 0x1 };
Q_DECLARE_FLAGS(TFilterOptions, TFilterOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TFilterOptions)

// Identifies one record for as long as the dataset stays open; stable across sorting,
// filtering and edits of other records. A default bookmark identifies nothing.
struct TBookmark
{
    int record = -1;
    quint64 generation = 0;
    bool IsNull() const { return record < 0; }
    friend bool operator==(const TBookmark &, const TBookmark &) = default;
};

struct TIndexDef
{
    QString Name;
    QString Fields;        // "a;b"
    TIndexOptions Options; // ixDescending: every field descending; ixCaseInsensitive: every text field
    QString DescFields;    // "b": only these descending
    QString CaseInsFields; // only these without regard to case
};

class TIndexDefs
{
public:
    // A definition with the same name (without regard to case) is replaced.
    void Add(const QString &name, const QString &fields, TIndexOptions options = {},
             const QString &descFields = QString(), const QString &caseInsFields = QString());
    void Clear();
    void Delete(int i);
    int Count() const { return int(m_defs.size()); }
    const TIndexDef &Items(int i) const { return m_defs.at(i); }
    int IndexOf(const QString &name) const;
    const TIndexDef *Find(const QString &name) const; // nullptr when there is none
    void Update() {} // definitions are always up to date

private:
    friend class TDataSet;
    explicit TIndexDefs(TDataSet *ds) : m_ds(ds) {}
    void changed(const QString &name);
    TDataSet *m_ds;
    QList<TIndexDef> m_defs;
};

class TDataSet : public QObject
{
    Q_OBJECT
public:
    using Event = std::function<void(TDataSet *)>;

    explicit TDataSet(QObject *parent = nullptr);
    ~TDataSet() override;

    // ---- fields ----
    // Fields defined in code (persistent): a provider's answer is bound to them by name,
    // and columns of the answer without a field are not kept. Without any, the fields
    // come from the answer. Only while the dataset is closed.
    TField *AddField(const QString &name, TFieldType type, int size = 0, TFieldKind kind = fkData);
    void ClearFields();
    int FieldCount() const { return int(m_fields.size()); }
    TField *Fields(int i) const { return m_fields.at(size_t(i)).get(); }
    TField *FindField(const QString &name) const; // without regard to case; nullptr if none
    TField *FieldByName(const QString &name) const; // throws EDatabaseError if none

    // ---- open and close ----
    void Open();
    void Close();
    bool Active() const { return m_state != dsInactive; }
    void SetActive(bool on) { on ? Open() : Close(); }
    TDataSetState State() const { return m_state; }

    // ---- cursor ----
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);
    bool Eof() const { return m_eof; }
    bool Bof() const { return m_bof; }
    int RecNo() const; // 1-based in the current view; -1 when empty, closed or inserting
    void SetRecNo(int recNo); // a number outside 1..RecordCount leaves the cursor where it is
    int RecordCount() const { return int(m_view.size()); }
    bool IsEmpty() const { return m_view.empty(); }

    TBookmark GetBookmark() const;
    bool BookmarkValid(const TBookmark &b) const; // the record exists and is in the view
    void GotoBookmark(const TBookmark &b);        // throws EDatabaseError when not valid
    void FreeBookmark(TBookmark &b) { b = TBookmark(); }

    // keyFields "a;b"; keyValues one value, or a QVariantList with one value per field.
    // Moves to the first match in the view; false (and no move) when there is none.
    bool Locate(const QString &keyFields, const QVariant &keyValues, TLocateOptions options = {});
    // The value of resultFields ("a" or "a;b", then a QVariantList) in the first record
    // matching exactly; Null when none. The cursor does not move.
    QVariant Lookup(const QString &keyFields, const QVariant &keyValues, const QString &resultFields);

    // ---- local editing (never sent anywhere) ----
    void Edit();
    void Insert(); // before the current record
    void Append(); // after the last record
    void Post();
    void Cancel();
    void Delete();
    void CheckBrowseMode(); // posts a modified record, cancels an untouched one
    bool Modified() const { return m_modified; }
    int ChangeCount() const; // records edited, added or deleted since opening
    void MergeChangeLog();   // the current values become the old values

    // ---- indexes ----
    TIndexDefs &IndexDefs() { return m_indexDefs; }
    const TIndexDefs &IndexDefs() const { return m_indexDefs; }
    const QString &IndexName() const { return m_indexName; }
    void SetIndexName(const QString &name); // "" for the default order
    const QString &IndexFieldNames() const { return m_indexFieldNames; }
    void SetIndexFieldNames(const QString &fields); // ascending, case-sensitive; "" = default

    // ---- filtering ----
    const QString &Filter() const { return m_filterText; }
    // Parsed here; a malformed text throws EDatabaseError naming the position and changes nothing.
    void SetFilter(const QString &text);
    bool Filtered() const { return m_filtered; }
    void SetFiltered(bool on);
    TFilterOptions FilterOptions() const { return m_filterOptions; }
    void SetFilterOptions(TFilterOptions options);
    void Refilter(); // runs the filter again (after OnFilterRecord's own criteria changed)
    // Grows with every Refilter, switch of Filtered and applied FilterPass: what
    // OnFilterRecord keeps may have changed, which the filter text alone does not tell.
    quint64 RecordFilterChanges() const { return m_recordFilterChanges; }
    // Refilter for an OnFilterRecord that now keeps no record it did not keep before (a
    // search text grown longer): only the records of the view are tested again, and they
    // keep their order. Without Filtered on it is a plain Refilter.
    void RefilterWithin();
    // For an OnFilterRecord that searches the stored values itself: the record it is asked
    // about (-1 outside it) and the stored column of a field.
    int FilterRecord() const { return m_ctxRec; }
    const dsimpl::Column &StoredColumn(int field) const { return m_cols.at(size_t(field)); }

    // A run of the filter that can be cut into steps, so that a long list is filtered between
    // other events. The records are tested step by step and the view changes once, in apply();
    // until then the view stays as it was. Refilter, RefilterWithin and SetFiltered are one
    // such pass run whole. Any change of the records, the view, the filter or the order after
    // the start (a re-read, a close, an edit, another filter) makes the pass stale: it is
    // never applied. A pass outliving its dataset is stale too.
    class FilterPass
    {
    public:
        enum Scope {
            Whole, // every record, as Refilter
            Within // the view's records only, as RefilterWithin (Whole while Filtered is off)
        };
        // Posts a modified record first, as Refilter does. filtered: the pass tests (and
        // apply() leaves Filtered) so; without it, as Filtered is now.
        FilterPass(TDataSet *ds, Scope scope);
        FilterPass(TDataSet *ds, Scope scope, bool filtered);
        // Tests up to maxRecords more records (-1: no bound), stopping once maxMs have passed
        // (-1: no bound; at least a few records are tested). True when the pass is complete,
        // or stale.
        bool step(int maxRecords = -1, int maxMs = -1);
        bool done() const { return m_done; }
        bool stale() const;
        Scope scope() const { return m_scope; }
        // Shows the kept records as Refilter would (the current record stays current when
        // kept). False, changing nothing, when the pass is stale, not done or applied already.
        bool apply();

    private:
        QPointer<TDataSet> m_ds;
        Scope m_scope;
        bool m_filtered;
        bool m_testing; // false: every record is kept
        quint64 m_stamp;
        size_t m_next = 0;
        bool m_tested = false, m_done = false, m_applied = false;
        std::vector<int> m_kept;
    };

    // ---- controls ----
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return m_disableCount > 0; }

    // ---- access by view row, for views (no cursor move) ----
    QVariant ValueAt(int row, int field) const;
    QString DisplayTextAt(int row, int field) const;
    bool IsEditingRow(int row) const; // the row shows the edit buffer
    TBookmark BookmarkAt(int row) const;            // null outside the view
    int RowOfBookmark(const TBookmark &b) const;    // -1 when not in the view

    // ---- events ----
    Event BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    Event BeforeScroll, AfterScroll;
    Event BeforeEdit, AfterEdit, BeforeInsert, AfterInsert, OnNewRecord;
    Event BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete;
    Event OnCalcFields; // writes the calculated fields of the record being calculated
    std::function<void(TDataSet *, bool &accept)> OnFilterRecord;

signals:
    // Views follow these. Nothing is signalled while controls are disabled; enabling
    // them again signals one reset when anything changed meanwhile.
    void viewAboutToBeReset();
    void viewReset();
    void rowsAboutToBeInserted(int row);
    void rowsInserted(int row);
    void rowsAboutToBeRemoved(int row);
    void rowsRemoved(int row);
    void rowChanged(int row);
    void fieldChanged(int field); // a field of the record being edited changed
    void currentChanged();        // another record became current, or the state changed

protected:
    // Produces the rows of an opening (fields planned with planLoad or planEmpty).
    // Throwing leaves the dataset closed.
    virtual dsimpl::LoadState doOpen() = 0;
    // Plans the columns for a provider's answer; throws when a field defined in code is missing.
    dsimpl::LoadState planLoad(const QList<wire::FieldDesc> &answer) const;
    dsimpl::LoadState planEmpty() const; // the fields defined in code, no rows
    void emptyRows();                    // deletes every record, stays open
    void checkActive() const;
    void checkInactive() const;

private:
    friend class TField;
    friend class TIndexDefs;
    struct SortSpec
    {
        int field;
        bool desc;
        bool ci;
    };
    struct ContextGuard;

    // field access
    int readRecord() const; // -1: the edit buffer, -2: no record
    QVariant fieldValue(int field) const;
    void setFieldValue(int field, const QVariant &v);
    QVariant oldFieldValue(int field) const;
    void fieldLayoutChanged();
    QList<int> resolveFields(const QString &names) const; // throws

    // opening
    void commitLoad(dsimpl::LoadState &&ls);
    void calcRecord(int rec);
    bool hasCalcFields() const;
    void resetData();

    // order and view
    bool resolveIndex(std::vector<SortSpec> &out, bool strict) const;
    void applyIndex(std::vector<SortSpec> keys);
    void sortRecords(std::vector<int> &records) const;
    std::vector<int> computeView(const dsimpl::FilterProgram *prog, bool filtered) const;
    void showView(std::vector<int> view);
    bool passes(int rec) const;
    bool passesWith(int rec, const dsimpl::FilterProgram *prog, bool filtered) const;
    int compareRecords(int a, int b) const;
    int viewIndexOf(int rec) const;
    int placeRecord(int rec, bool isNew, std::exception_ptr &error); // into the view after a change
    void removeFromView(int pos);
    void compileFilter(const QString &text, TFilterOptions options,
                       std::unique_ptr<dsimpl::FilterProgram> &out) const;

    // cursor and notifications
    void moveTo(int pos, bool scrollEvents, bool atBof = false, bool atEof = false);
    void setCursor(int pos);
    int findRecord(const QList<int> &fields, const QVariantList &values, TLocateOptions options) const;
    void beginReset();
    void endReset();
    void beginInsertRow(int row);
    void endInsertRow(int row);
    void beginRemoveRow(int row);
    void endRemoveRow(int row);
    void notifyRowChanged(int row);
    void notifyCurrent();
    void startEdit(TDataSetState st, int basePos);

    std::vector<std::unique_ptr<TField>> m_fields;
    std::vector<dsimpl::Column> m_cols;
    int m_rows = 0;              // records ever stored since the opening (deleted ones included)
    std::vector<int> m_base;     // live records in their default order
    std::vector<int> m_basePos;  // record -> position in m_base, -1 when deleted
    std::vector<int> m_view;     // the records that pass the filter, in index order
    mutable std::vector<int> m_viewPos; // record -> view row, -1 when not shown
    mutable bool m_viewPosValid = false;

    TDataSetState m_state = dsInactive;
    int m_cur = -1; // view row of the cursor
    bool m_eof = true, m_bof = true;
    std::vector<QVariant> m_buf; // edit buffer
    bool m_modified = false;
    int m_insertBasePos = -1;
    int m_ctxRec = -1;  // record the fields read while calculating or filtering
    int m_calcRec = -1; // record whose calculated fields may be written
    quint64 m_generation = 1;

    // change log
    int m_loadedRows = 0;
    std::unordered_map<int, std::vector<QVariant>> m_original;
    std::unordered_set<int> m_inserted;
    int m_deletedLoaded = 0;

    TIndexDefs m_indexDefs;
    QString m_indexName, m_indexFieldNames;
    std::vector<SortSpec> m_sort;

    QString m_filterText;
    std::unique_ptr<dsimpl::FilterProgram> m_filter;
    bool m_filtered = false;
    quint64 m_recordFilterChanges = 0;
    quint64 m_dataChanges = 0; // grows with every change a running FilterPass must not miss
    TFilterOptions m_filterOptions;

    int m_disableCount = 0;
    bool m_pendingReset = false, m_pendingCurrent = false;
};

// Disables the dataset's controls for a scope and enables them again however it is left, so
// a failure in between never leaves the grids frozen.
class TControlsDisabled
{
public:
    explicit TControlsDisabled(TDataSet *ds) : m_ds(ds) { m_ds->DisableControls(); }
    ~TControlsDisabled() { m_ds->EnableControls(); }
    TControlsDisabled(const TControlsDisabled &) = delete;
    TControlsDisabled &operator=(const TControlsDisabled &) = delete;

private:
    TDataSet *m_ds;
};
