/*
 * Holds a dataset's records in memory as one typed Column per field and shows them through a
 * cursor over a view. A record keeps its number for life: m_base lists the live records in default
 * order, m_basePos is its inverse (-1 once deleted), and m_view holds the records that pass the
 * filter, in index order, with a lazily rebuilt inverse m_viewPos. Open() takes a LoadState from
 * the subclass's doOpen() and commitLoad() installs it. Edit, Insert and Append fill m_buf, which
 * Post() writes to the columns and places in the view by compareRecords(). Every change bumps
 * m_dataChanges, which lets a FilterPass notice it has gone stale, and views learn of changes
 * through signals that DisableControls() folds into one reset.
 */
#include "TDataSet.h"

#include "Collation.h"
#include "FilterExpr.h"

#include "base/Exception.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstring>
#include <exception>
#include <numeric>

using namespace dsimpl;

namespace {

// Splits on ';', trims each part and drops empty ones: "Name; ;Date" gives ["Name", "Date"].
QStringList splitNames(const QString &s)
{
    QStringList out;
    for (const QString &part : s.split(u';')) {
        const QString t = part.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

bool containsName(const QString &list, const QString &name)
{
    for (const QString &n : splitNames(list))
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Doubles as integers in the same order (-0 and +0 alike).
int64_t sortableDouble(double d)
{
    // -0.0 equals 0, so this assignment turns it into +0.0, and both signs give the same key.
    if (d == 0)
        d = 0;
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    // Negative doubles have all bits inverted, so a larger magnitude sorts lower. Positive ones
    // get the sign bit set, which puts them above every negative.
    u = (u & 0x8000000000000000ull) ? ~u : (u | 0x8000000000000000ull);
    // Flipping the top bit moves the unsigned order into int64 order: +0.0 maps to 0, and -1.0
    // maps to a negative number.
    return int64_t(u ^ 0x8000000000000000ull);
}

template<class T>
int cmp3(T a, T b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

[[noreturn]] void notEditing()
{
    throw EDatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
}

} // namespace

// Points the fields at one stored record while it is calculated, filtered or displayed.
struct TDataSet::ContextGuard
{
    TDataSet *ds;
    int savedCtx, savedCalc;
    // Used from const methods, hence the const_cast. With calc set, m_calcRec also points at the
    // record, which is what lets setFieldValue write calculated fields.
    ContextGuard(const TDataSet *d, int rec, bool calc = false)
        : ds(const_cast<TDataSet *>(d)), savedCtx(d->m_ctxRec), savedCalc(d->m_calcRec)
    {
        ds->m_ctxRec = rec;
        if (calc)
            ds->m_calcRec = rec;
    }
    // Restores both saved records, also when a handler throws. Guards can nest, for example a
    // filter test during a display call.
    ~ContextGuard()
    {
        ds->m_ctxRec = savedCtx;
        ds->m_calcRec = savedCalc;
    }
};

// ---- TIndexDefs ------------------------------------------------------------------------

void TIndexDefs::Add(const QString &name, const QString &fields, TIndexOptions options,
                     const QString &descFields, const QString &caseInsFields)
{
    // A name that already exists, compared without regard to case, replaces that definition in its
    // place. Otherwise the definition is appended.
    TIndexDef def{name, fields, options, descFields, caseInsFields};
    const int i = IndexOf(name);
    if (i >= 0)
        m_defs[i] = def;
    else
        m_defs.append(def);
    changed(name);
}

void TIndexDefs::Clear()
{
    m_defs.clear();
    // An empty name counts as a change to every definition, so a current index loses its
    // definition and falls back.
    changed(QString());
}

void TIndexDefs::Delete(int i)
{
    const QString name = m_defs.at(i).Name;
    m_defs.removeAt(i);
    changed(name);
}

int TIndexDefs::IndexOf(const QString &name) const
{
    for (int i = 0; i < m_defs.size(); ++i)
        if (m_defs[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

const TIndexDef *TIndexDefs::Find(const QString &name) const
{
    const int i = IndexOf(name);
    return i < 0 ? nullptr : &m_defs[i];
}

// A changed or deleted definition of the current index takes effect at once.
void TIndexDefs::changed(const QString &name)
{
    // Nothing happens unless the current index itself changed. Clear() passes an empty name, which
    // skips the name test.
    TDataSet *ds = m_ds;
    if (ds->m_indexName.isEmpty())
        return;
    if (!name.isEmpty() && name.compare(ds->m_indexName, Qt::CaseInsensitive) != 0)
        return;
    // The current definition is gone: the index name is cleared and the shown rows return to
    // default order.
    if (!Find(ds->m_indexName)) {
        ds->m_indexName.clear();
        if (ds->Active())
            ds->applyIndex({});
        return;
    }
    if (ds->Active()) {
        std::vector<TDataSet::SortSpec> keys;
        // The definition changed: keys are resolved leniently, and when its fields are missing the
        // index is dropped and default order is used.
        if (!ds->resolveIndex(keys, false))
            ds->m_indexName.clear();
        ds->applyIndex(std::move(keys));
    }
}

// ---- construction and fields ----------------------------------------------------------

TDataSet::TDataSet(QObject *parent) : QObject(parent), m_indexDefs(this) {}

TDataSet::~TDataSet() = default;

TField *TDataSet::AddField(const QString &name, TFieldType type, int size, TFieldKind kind)
{
    // Fields can only be defined while closed. Names must be unique without regard to case.
    checkInactive();
    if (name.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("A field needs a name"));
    if (FindField(name))
        throw EDatabaseError(QStringLiteral("Duplicate field name '%1'").arg(name));
    auto f = std::unique_ptr<TField>(new TField(this, name, type, size, kind));
    // A persistent field makes planLoad match the provider's fields by name instead of building
    // the field list from the answer.
    f->m_persistent = true;
    f->m_index = int(m_fields.size());
    m_fields.push_back(std::move(f));
    return m_fields.back().get();
}

void TDataSet::ClearFields()
{
    checkInactive();
    m_fields.clear();
    m_cols.clear();
}

TField *TDataSet::FindField(const QString &name) const
{
    for (const auto &f : m_fields)
        if (f->m_name.compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

TField *TDataSet::FieldByName(const QString &name) const
{
    if (TField *f = FindField(name))
        return f;
    throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(name));
}

// Throws for any unknown name, and for a list that has no names once blanks are dropped.
QList<int> TDataSet::resolveFields(const QString &names) const
{
    QList<int> out;
    for (const QString &n : splitNames(names))
        out << FieldByName(n)->m_index;
    if (out.isEmpty())
        throw EDatabaseError(QStringLiteral("No field names given"));
    return out;
}

void TDataSet::checkActive() const
{
    if (m_state == dsInactive)
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void TDataSet::checkInactive() const
{
    if (m_state != dsInactive)
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on an open dataset"));
}

bool TDataSet::hasCalcFields() const
{
    for (const auto &f : m_fields)
        if (f->m_kind == fkCalculated)
            return true;
    return false;
}

// A full reset makes attached views re-read every row after a field's layout changed.
void TDataSet::fieldLayoutChanged()
{
    if (Active()) {
        beginReset();
        endReset();
    }
}

// ---- field values ---------------------------------------------------------------------

int TDataSet::readRecord() const
{
    // Returns the record to read: the context record while a guard is set, -1 for the edit buffer,
    // and -2 when there is no record. The context takes precedence, so calculations and filters
    // read stored values even while editing.
    if (m_ctxRec >= 0)
        return m_ctxRec;
    if (m_state == dsEdit || m_state == dsInsert)
        return -1;
    if (m_state == dsInactive || m_cur < 0)
        return -2;
    return m_view[size_t(m_cur)];
}

QVariant TDataSet::fieldValue(int field) const
{
    const int rec = readRecord();
    if (rec == -1)
        return m_buf[size_t(field)];
    if (rec < 0)
        return QVariant();
    return m_cols[size_t(field)].get(rec);
}

void TDataSet::setFieldValue(int field, const QVariant &v)
{
    TField *f = m_fields[size_t(field)].get();
    // Inside OnCalcFields only calculated fields may be set, and they are written straight into
    // the column of the record being calculated.
    if (m_calcRec >= 0) {
        if (f->m_kind != fkCalculated)
            throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(f->m_name));
        m_cols[size_t(field)].set(m_calcRec, ConvertToFieldType(f->m_type, v, f->m_name));
        return;
    }
    if (m_ctxRec >= 0 || (m_state != dsEdit && m_state != dsInsert))
        notEditing();
    if (f->m_readOnly || f->m_kind == fkCalculated)
        throw EDatabaseError(QStringLiteral("Field '%1' cannot be modified").arg(f->m_name));
    // ConvertToFieldType may throw, and then the buffer keeps its old value.
    m_buf[size_t(field)] = ConvertToFieldType(f->m_type, v, f->m_name);
    m_modified = true;
    if (m_disableCount == 0)
        emit fieldChanged(field);
    // In dsEdit the current row shows the buffer, so that row is repainted. An inserted record has
    // no view row yet.
    if (m_state == dsEdit)
        notifyRowChanged(m_cur);
}

QVariant TDataSet::oldFieldValue(int field) const
{
    int rec = m_ctxRec;
    if (rec < 0) {
        if (m_state == dsInactive || m_state == dsInsert || m_cur < 0)
            return QVariant();
        rec = m_view[size_t(m_cur)];
    }
    // A record inserted since the last merge has no old value. Otherwise m_original holds a
    // snapshot taken at its first Post, or the column still holds the loaded value.
    if (m_inserted.count(rec))
        return QVariant();
    const auto it = m_original.find(rec);
    if (it != m_original.end())
        return it->second[size_t(field)];
    return m_cols[size_t(field)].get(rec);
}

QVariant TDataSet::ValueAt(int row, int field) const
{
    if (row < 0 || row >= int(m_view.size()) || field < 0 || field >= FieldCount())
        return QVariant();
    // The row being edited shows the unposted buffer.
    if (IsEditingRow(row))
        return m_buf[size_t(field)];
    return m_cols[size_t(field)].get(m_view[size_t(row)]);
}

QString TDataSet::DisplayTextAt(int row, int field) const
{
    if (row < 0 || row >= int(m_view.size()) || field < 0 || field >= FieldCount())
        return QString();
    TField *f = m_fields[size_t(field)].get();
    if (IsEditingRow(row))
        return f->DisplayText();
    // The guard makes the field read this row's stored record instead of the cursor's.
    ContextGuard g(this, m_view[size_t(row)]);
    return f->DisplayText();
}

bool TDataSet::IsEditingRow(int row) const
{
    // Only dsEdit, because a record in dsInsert has no view row.
    return m_state == dsEdit && m_ctxRec < 0 && row == m_cur;
}

// ---- open and close -------------------------------------------------------------------

LoadState TDataSet::planLoad(const QList<wire::FieldDesc> &answer) const
{
    LoadState ls;
    // target maps each answer column to a dataset column, and -1 means the values are not kept.
    ls.target.assign(size_t(answer.size()), -1);
    bool persistent = false;
    for (const auto &f : m_fields)
        persistent = persistent || f->m_persistent;
    // With no persistent fields, the field list comes from the answer. A later field of an already
    // seen name, compared without regard to case, and a field without a name are skipped, and
    // their values are discarded.
    if (!persistent) {
        ls.dynamic = true;
        for (int i = 0; i < answer.size(); ++i) {
            const wire::FieldDesc &d = answer[i];
            const bool duplicate = std::any_of(ls.dynamicFields.begin(), ls.dynamicFields.end(), [&](const FieldSpec &s) {
                return s.name.compare(d.name, Qt::CaseInsensitive) == 0;
            });
            if (duplicate || d.name.isEmpty())
                continue;
            ls.target[size_t(i)] = int(ls.columns.size());
            ls.dynamicFields.push_back(FieldSpec{d.name, FieldTypeFromWire(d.type), d.size});
            ls.columns.emplace_back(FieldTypeFromWire(d.type));
        }
        return ls;
    }
    // Every field gets a column, but only fkData fields are filled from the answer.
    // LoadSink::endRow pads the others with Null. Answer fields no data field asks for stay -1.
    for (const auto &f : m_fields) {
        ls.columns.emplace_back(f->m_type);
        if (f->m_kind != fkData)
            continue;
        int found = -1;
        for (int i = 0; i < answer.size() && found < 0; ++i)
            if (answer[i].name.compare(f->m_name, Qt::CaseInsensitive) == 0)
                found = i;
        // A data field that is missing from the answer fails the whole open.
        if (found < 0)
            throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(f->m_name));
        ls.target[size_t(found)] = f->m_index;
    }
    return ls;
}

LoadState TDataSet::planEmpty() const
{
    if (m_fields.empty())
        throw EDatabaseError(QStringLiteral("Cannot create a dataset without fields"));
    LoadState ls;
    for (const auto &f : m_fields)
        ls.columns.emplace_back(f->m_type);
    return ls;
}

void TDataSet::Open()
{
    if (Active())
        return;
    // BeforeOpen may throw, which stops the open before anything is read.
    if (BeforeOpen)
        BeforeOpen(this);
    commitLoad(doOpen());
    if (AfterOpen)
        AfterOpen(this);
    if (AfterScroll)
        AfterScroll(this);
}

void TDataSet::commitLoad(LoadState &&ls)
{
    if (ls.dynamic) {
        // Field objects of the same name and type live on, so pointers held by
        // windows stay good across a re-open.
        std::vector<std::unique_ptr<TField>> fresh;
        for (const FieldSpec &s : ls.dynamicFields) {
            std::unique_ptr<TField> f;
            // A field is reused only when both its name and its type match. Old fields that are
            // not reused are destroyed when m_fields is replaced, and slots already moved out are
            // null, hence the old && test.
            for (auto &old : m_fields)
                if (old && old->m_name.compare(s.name, Qt::CaseInsensitive) == 0 && old->m_type == s.type) {
                    f = std::move(old);
                    f->m_size = s.size;
                    break;
                }
            if (!f)
                f.reset(new TField(this, s.name, s.type, s.size, fkData));
            f->m_index = int(fresh.size());
            fresh.push_back(std::move(f));
        }
        m_fields = std::move(fresh);
    }
    beginReset();
    m_cols = std::move(ls.columns);
    for (Column &c : m_cols)
        c.squeeze();
    // The default order is load order: record r sits at base position r.
    m_rows = ls.rows;
    m_base.resize(size_t(m_rows));
    std::iota(m_base.begin(), m_base.end(), 0);
    m_basePos = m_base;
    m_view.clear();
    m_viewPosValid = false;
    m_original.clear();
    m_inserted.clear();
    m_deletedLoaded = 0;
    // Records below m_loadedRows count as loaded for the change log, and later ones count as
    // inserted.
    m_loadedRows = m_rows;
    // A new generation invalidates every bookmark taken before.
    ++m_generation;
    m_state = dsBrowse;
    m_cur = -1;
    // OnCalcFields, compiling the filter text and OnFilterRecord can throw here. The dataset is
    // then left closed and empty, and endReset still balances beginReset.
    try {
        if (OnCalcFields && hasCalcFields())
            for (int r = 0; r < m_rows; ++r)
                calcRecord(r);
        compileFilter(m_filterText, m_filterOptions, m_filter);
        std::vector<SortSpec> keys;
        if (!resolveIndex(keys, false)) {
            // A stored order over fields this answer lacks falls back to the default order.
            m_indexName.clear();
            m_indexFieldNames.clear();
            keys.clear();
        }
        m_sort = std::move(keys);
        m_view = computeView(m_filter.get(), m_filtered);
    } catch (...) {
        resetData();
        m_state = dsInactive;
        endReset();
        throw;
    }
    m_viewPosValid = false;
    // An open dataset starts on its first row with bof set. eof is set too only when no row
    // passes.
    m_cur = m_view.empty() ? -1 : 0;
    m_eof = m_view.empty();
    m_bof = true;
    endReset();
}

void TDataSet::Close()
{
    if (!Active())
        return;
    if (BeforeClose)
        BeforeClose(this);
    beginReset();
    resetData();
    m_state = dsInactive;
    endReset();
    if (AfterClose)
        AfterClose(this);
}

void TDataSet::resetData()
{
    // Bumping the counter makes any pending FilterPass stale.
    ++m_dataChanges;
    // Columns are emptied but kept, so their types survive for emptyRows().
    for (Column &c : m_cols)
        c.clear();
    m_rows = 0;
    m_base.clear();
    m_basePos.clear();
    m_view.clear();
    m_viewPos.clear();
    m_viewPosValid = false;
    m_cur = -1;
    m_eof = m_bof = true;
    m_buf.clear();
    m_modified = false;
    m_original.clear();
    m_inserted.clear();
    m_deletedLoaded = 0;
    m_loadedRows = 0;
    ++m_generation;
}

void TDataSet::emptyRows()
{
    checkActive();
    beginReset();
    resetData();
    m_state = dsBrowse;
    endReset();
}

// Calculated fields are set to Null first, so a field the handler leaves alone does not keep an
// earlier value.
void TDataSet::calcRecord(int rec)
{
    if (!OnCalcFields)
        return;
    ContextGuard g(this, rec, true);
    for (const auto &f : m_fields)
        if (f->m_kind == fkCalculated)
            m_cols[size_t(f->m_index)].set(rec, QVariant());
    OnCalcFields(this);
}

// ---- indexes --------------------------------------------------------------------------

bool TDataSet::resolveIndex(std::vector<SortSpec> &out, bool strict) const
{
    out.clear();
    QString fields, desc, caseIns;
    TIndexOptions opts;
    // A named index takes precedence over m_indexFieldNames.
    if (!m_indexName.isEmpty()) {
        const TIndexDef *def = m_indexDefs.Find(m_indexName);
        if (!def) {
            // Strict mode throws for an unknown index or field. Lenient mode returns false with
            // out cleared, and callers then fall back to default order.
            if (strict)
                throw EDatabaseError(QStringLiteral("Index '%1' not found").arg(m_indexName));
            return false;
        }
        fields = def->Fields;
        desc = def->DescFields;
        caseIns = def->CaseInsFields;
        opts = def->Options;
    } else {
        fields = m_indexFieldNames;
    }
    for (const QString &name : splitNames(fields)) {
        TField *f = FindField(name);
        if (!f) {
            if (strict)
                throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(name));
            out.clear();
            return false;
        }
        // Example: Fields "Name;Date" with DescFields "Date" sorts Name ascending and Date
        // descending. ixDescending or ixCaseInsensitive applies to every field.
        out.push_back(SortSpec{f->m_index, opts.testFlag(ixDescending) || containsName(desc, name),
                               opts.testFlag(ixCaseInsensitive) || containsName(caseIns, name)});
    }
    return true;
}

void TDataSet::SetIndexName(const QString &name)
{
    // A pending edit is posted or cancelled before the order changes, and Post may throw here.
    if (Active())
        CheckBrowseMode();
    const QString prevName = m_indexName, prevFields = m_indexFieldNames;
    m_indexName = name.trimmed();
    m_indexFieldNames.clear();
    if (!m_indexName.isEmpty()) {
        if (const TIndexDef *def = m_indexDefs.Find(m_indexName))
            m_indexName = def->Name;
        else if (Active()) {
            m_indexName = prevName;
            m_indexFieldNames = prevFields;
            throw EDatabaseError(QStringLiteral("Index '%1' not found").arg(name));
        }
    }
    if (!Active())
        return;
    std::vector<SortSpec> keys;
    try {
        // Any failure restores both previous settings before it is rethrown.
        resolveIndex(keys, true);
    } catch (...) {
        m_indexName = prevName;
        m_indexFieldNames = prevFields;
        throw;
    }
    applyIndex(std::move(keys));
}

void TDataSet::SetIndexFieldNames(const QString &fields)
{
    if (Active())
        CheckBrowseMode();
    const QString prevName = m_indexName, prevFields = m_indexFieldNames;
    m_indexName.clear();
    // Setting field names drops any named index, because the two settings exclude each other.
    m_indexFieldNames = fields.trimmed();
    if (!Active())
        return;
    std::vector<SortSpec> keys;
    try {
        resolveIndex(keys, true);
    } catch (...) {
        m_indexName = prevName;
        m_indexFieldNames = prevFields;
        throw;
    }
    applyIndex(std::move(keys));
}

// Only the rows shown are put in the new order: the filter's verdicts do not change.
void TDataSet::applyIndex(std::vector<SortSpec> keys)
{
    beginReset();
    // The current record is remembered by its number and found again in the new order.
    const int rec = m_cur >= 0 ? m_view[size_t(m_cur)] : -1;
    m_sort = std::move(keys);
    if (m_sort.empty()) {
        // Empty keys restore default order by base position.
        std::sort(m_view.begin(), m_view.end(),
                  [this](int a, int b) { return m_basePos[size_t(a)] < m_basePos[size_t(b)]; });
    } else {
        sortRecords(m_view);
    }
    m_viewPosValid = false;
    if (rec >= 0)
        m_cur = viewIndexOf(rec);
    endReset();
}

namespace {

// The rank of every non-Null text of `col` among them (1 = first), into v; 0 for Null.
void textRanks(const Column &col, bool ci, const std::vector<int> &records, std::vector<int64_t> &v,
               std::vector<uint8_t> &null)
{
    // records holds record numbers, and v and null are indexed by record number and sized by the
    // caller.
    std::vector<int> recs;
    recs.reserve(records.size());
    size_t bound = 0;
    for (int r : records) {
        if (col.isNull(r)) {
            null[size_t(r)] = 1;
        } else {
            recs.push_back(r);
            bound += collation::keyBound(col.text(r).size());
        }
    }
    // One block for every key; pages that the keys do not reach are never touched.
    std::unique_ptr<char[]> text(new char[bound ? bound : 1]);
    // off has one extra entry, so key i spans off[i] to off[i+1].
    std::vector<uint64_t> off(recs.size() + 1);
    size_t used = 0;
    for (size_t i = 0; i < recs.size(); ++i) {
        off[i] = used;
        used += collation::writeKey(text.get() + used, col.text(recs[i]), ci);
    }
    off[recs.size()] = used;
    // The first eight key bytes travel with the entry, so most comparisons stay in it.
    struct E
    {
        uint64_t prefix;
        uint32_t i;
    };
    std::vector<E> es(recs.size());
    for (size_t i = 0; i < recs.size(); ++i) {
        uint64_t p = 0;
        // The first eight key bytes go in big-endian order and are zero-padded, so a shorter key
        // never outranks a longer key with the same start.
        const size_t n = std::min<uint64_t>(8, off[i + 1] - off[i]);
        for (size_t j = 0; j < 8; ++j)
            p = (p << 8) | (j < n ? uint8_t(text[off[i] + j]) : 0);
        es[i] = E{p, uint32_t(i)};
    }
    auto full = [&](const E &a, const E &b) {
        return collation::compareKeys(text.get() + off[a.i], off[a.i + 1] - off[a.i], text.get() + off[b.i],
                                      off[b.i + 1] - off[b.i]);
    };
    std::sort(es.begin(), es.end(), [&](const E &a, const E &b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        return full(a, b) < 0;
    });
    // Ranks are dense: equal keys share one rank, so texts "a", "a", "b" get 1, 1, 2.
    int64_t rank = 0;
    for (size_t j = 0; j < es.size(); ++j) {
        if (j == 0 || es[j].prefix != es[j - 1].prefix || full(es[j - 1], es[j]) != 0)
            ++rank;
        v[size_t(recs[es[j].i])] = rank;
    }
}

} // namespace

// Sort keys are computed once per sort: integers as they are, doubles as ordered
// integers, texts as their rank among the texts of that column. Ties keep the default
// order, so the index is a stable permutation.
void TDataSet::sortRecords(std::vector<int> &records) const
{
    // A single record or no keys leaves the order as given.
    if (m_sort.empty() || records.size() < 2)
        return;
    struct Key
    {
        std::vector<int64_t> v;
        std::vector<uint8_t> null;
        bool desc;
    };
    std::vector<Key> keys(m_sort.size());
    for (size_t k = 0; k < m_sort.size(); ++k) {
        const Column &col = m_cols[size_t(m_sort[k].field)];
        Key &K = keys[k];
        K.desc = m_sort[k].desc;
        // Every key vector has one slot per record number, deleted ones included, so lookups need
        // no translation.
        K.v.assign(size_t(m_rows), 0);
        K.null.assign(size_t(m_rows), 0);
        if (col.kind() == Kind::Text) {
            textRanks(col, m_sort[k].ci, records, K.v, K.null);
            continue;
        }
        for (int r : records) {
            if (col.isNull(r)) {
                K.null[size_t(r)] = 1;
                continue;
            }
            switch (col.kind()) {
            case Kind::Int: K.v[size_t(r)] = col.i(r); break;
            case Kind::Float: K.v[size_t(r)] = sortableDouble(col.f(r)); break;
            // False sorts before true as 0 and 1.
            case Kind::Bool: K.v[size_t(r)] = col.b(r); break;
            case Kind::Text: break;
            }
        }
    }
    // Entries carry the first key: a sort over one field never looks elsewhere.
    struct R
    {
        int64_t k;
        // The base position breaks every tie, which makes equal keys keep default order.
        int32_t pos;
        int32_t rec;
        uint8_t null;
    };
    std::vector<R> rs;
    rs.reserve(records.size());
    for (int r : records)
        rs.push_back(R{keys[0].v[size_t(r)], m_basePos[size_t(r)], r, keys[0].null[size_t(r)]});
    // A Null sorts before any value, and descending negates the result, so Nulls then come last.
    auto keyCmp = [](bool na, bool nb, int64_t a, int64_t b, bool desc) {
        int c = 0;
        if (na != nb)
            c = na ? -1 : 1;
        else if (!na && a != b)
            c = a < b ? -1 : 1;
        return desc ? -c : c;
    };
    std::sort(rs.begin(), rs.end(), [&](const R &a, const R &b) {
        if (const int c = keyCmp(a.null, b.null, a.k, b.k, keys[0].desc))
            return c < 0;
        for (size_t k = 1; k < keys.size(); ++k) {
            const Key &K = keys[k];
            const size_t x = size_t(a.rec), y = size_t(b.rec);
            if (const int c = keyCmp(K.null[x], K.null[y], K.v[x], K.v[y], K.desc))
                return c < 0;
        }
        return a.pos < b.pos;
    });
    for (size_t i = 0; i < rs.size(); ++i)
        records[i] = rs[i].rec;
}

// The same order as sortRecords(), one pair of records at a time.
int TDataSet::compareRecords(int a, int b) const
{
    // This must match sortRecords() exactly, because placeRecord() binary-searches a view that
    // sortRecords() ordered.
    for (const SortSpec &s : m_sort) {
        const Column &col = m_cols[size_t(s.field)];
        const bool na = col.isNull(a), nb = col.isNull(b);
        int c = 0;
        if (na != nb)
            c = na ? -1 : 1;
        else if (!na) {
            switch (col.kind()) {
            case Kind::Int: c = cmp3(col.i(a), col.i(b)); break;
            case Kind::Float: c = cmp3(sortableDouble(col.f(a)), sortableDouble(col.f(b))); break;
            case Kind::Bool: c = cmp3(col.b(a), col.b(b)); break;
            case Kind::Text: c = collation::compare(col.text(a), col.text(b), s.ci); break;
            }
        }
        if (c)
            return s.desc ? -c : c;
    }
    // Different live records never compare equal, since their base positions differ.
    return cmp3(m_basePos[size_t(a)], m_basePos[size_t(b)]);
}

// ---- filtering ------------------------------------------------------------------------

void TDataSet::compileFilter(const QString &text, TFilterOptions options, std::unique_ptr<FilterProgram> &out) const
{
    std::vector<TFieldType> types;
    for (const auto &f : m_fields)
        types.push_back(f->m_type);
    // The lookup resolves names to field indexes without regard to case, and types is indexed the
    // same way. A blank text gives nullptr, and a syntax fault throws.
    out = FilterProgram::compile(
        text,
        [this](QStringView name) {
            TField *f = FindField(name.toString());
            return f ? f->m_index : -1;
        },
        types, options.testFlag(foCaseInsensitive));
}

bool TDataSet::passes(int rec) const
{
    return passesWith(rec, m_filter.get(), m_filtered);
}

bool TDataSet::passesWith(int rec, const FilterProgram *prog, bool filtered) const
{
    // An unfiltered dataset lets every record through, whatever the text or handler.
    if (!filtered)
        return true;
    // The expression is tested first, so OnFilterRecord only sees records the expression accepts.
    if (prog && !prog->matches(m_cols, rec))
        return false;
    if (OnFilterRecord) {
        ContextGuard g(this, rec);
        bool accept = true;
        // accept starts true, so a handler that does not touch it keeps the record.
        OnFilterRecord(const_cast<TDataSet *>(this), accept);
        return accept;
    }
    return true;
}

// The records that pass, in index order. OnFilterRecord may throw here, before
// anything has changed.
std::vector<int> TDataSet::computeView(const FilterProgram *prog, bool filtered) const
{
    std::vector<int> view;
    // With nothing to test, every live record is shown, and only the sort remains.
    if (!filtered || (!prog && !OnFilterRecord)) {
        view = m_base;
    } else {
        for (int r : m_base)
            if (passesWith(r, prog, filtered))
                view.push_back(r);
    }
    sortRecords(view);
    return view;
}

// Shows a new view; the current record stays current when it is still in it, else the
// first record is.
void TDataSet::showView(std::vector<int> view)
{
    // The current record is remembered by number before the view is replaced.
    const int rec = m_cur >= 0 && m_cur < int(m_view.size()) ? m_view[size_t(m_cur)] : -1;
    beginReset();
    m_view = std::move(view);
    m_viewPosValid = false;
    const int pos = rec >= 0 ? viewIndexOf(rec) : -1;
    // A current record that was filtered out hands the cursor to row 0.
    m_cur = m_view.empty() ? -1 : std::max(pos, 0);
    m_eof = m_bof = m_view.empty();
    endReset();
}

void TDataSet::SetFilter(const QString &text)
{
    bool persistent = false;
    for (const auto &f : m_fields)
        persistent = persistent || f->m_persistent;
    std::unique_ptr<FilterProgram> prog;
    // While closed with fields built from the answer, no field names are known yet, so the text is
    // only compiled by commitLoad() at open.
    if (Active() || persistent)
        compileFilter(text, m_filterOptions, prog); // throws before anything changes
    if (Active())
        CheckBrowseMode();
    // The new view is computed before any member changes, so a throwing OnFilterRecord leaves the
    // old filter in force.
    const bool refresh = Active() && m_filtered;
    ++m_dataChanges;
    std::vector<int> view;
    if (refresh)
        view = computeView(prog.get(), true);
    m_filterText = text;
    m_filter = std::move(prog);
    if (refresh)
        showView(std::move(view));
}

void TDataSet::SetFiltered(bool on)
{
    if (m_filtered == on)
        return;
    // The pass tests with the new setting, and apply() stores it.
    FilterPass pass(this, FilterPass::Whole, on);
    pass.step();
    pass.apply();
}

void TDataSet::SetFilterOptions(TFilterOptions options)
{
    if (m_filterOptions == options)
        return;
    if (!Active()) {
        m_filterOptions = options;
        return;
    }
    std::unique_ptr<FilterProgram> prog;
    // Compiling comes first, so a text that fails under the new options leaves both the options
    // and any pending edit untouched.
    compileFilter(m_filterText, options, prog);
    CheckBrowseMode();
    ++m_dataChanges;
    std::vector<int> view;
    if (m_filtered)
        view = computeView(prog.get(), true);
    m_filterOptions = options;
    m_filter = std::move(prog);
    if (m_filtered)
        showView(std::move(view));
}

void TDataSet::Refilter()
{
    FilterPass pass(this, FilterPass::Whole);
    pass.step();
    pass.apply();
}

void TDataSet::RefilterWithin()
{
    // Within retests only the rows shown now, which suits a filter that can only get stricter.
    FilterPass pass(this, FilterPass::Within);
    pass.step();
    pass.apply();
}

TDataSet::FilterPass::FilterPass(TDataSet *ds, Scope scope) : FilterPass(ds, scope, ds->m_filtered) {}

TDataSet::FilterPass::FilterPass(TDataSet *ds, Scope scope, bool filtered)
    : m_ds(ds), m_filtered(filtered)
{
    if (ds->Active())
        ds->CheckBrowseMode();
    // Only a view that was filtered the same way holds every record the pass could keep.
    m_scope = scope == Within && ds->Active() && ds->m_filtered && filtered ? Within : Whole;
    // With neither a program nor a handler, nothing is tested and the source is taken whole.
    m_testing = filtered && (ds->m_filter || ds->OnFilterRecord);
    m_stamp = ds->m_dataChanges;
    // A closed dataset needs no testing, so apply() only records the setting.
    if (!ds->Active())
        m_tested = m_done = true;
}

bool TDataSet::FilterPass::stale() const
{
    return !m_ds || m_ds->m_dataChanges != m_stamp;
}

// Returns true when finished or stale, and false when more work is left. A negative maxRecords or
// maxMs means no limit. Example: step(1000, 10) tests at most 1000 more records or stops after
// about 10 ms.
bool TDataSet::FilterPass::step(int maxRecords, int maxMs)
{
    if (m_done || stale())
        return true;
    TDataSet *ds = m_ds;
    // The source does not change while the pass is not stale.
    const std::vector<int> &from = m_scope == Within ? ds->m_view : ds->m_base;
    // With nothing to test, the source is copied in one go and the test loop is skipped.
    if (!m_testing && !m_tested) {
        m_kept = from;
        m_next = from.size();
    }
    QElapsedTimer clock;
    if (maxMs >= 0)
        clock.start();
    const size_t end = maxRecords < 0 ? from.size() : std::min(from.size(), m_next + size_t(maxRecords));
    const FilterProgram *prog = ds->m_filter.get();
    while (m_next < end) {
        // The clock is read every few records: reading it costs more than a short test.
        const size_t chunk = std::min(end, m_next + 64);
        for (; m_next < chunk; ++m_next) {
            const int r = from[m_next];
            if (ds->passesWith(r, prog, true))
                m_kept.push_back(r);
        }
        if (maxMs >= 0 && clock.elapsed() >= maxMs)
            break;
        // A record filter that changed the dataset made the pass stale.
        if (stale())
            return true;
    }
    // If the pass is unfinished and not stale this returns false, and the caller calls step()
    // again.
    if (m_next < from.size() || stale())
        return stale();
    if (!m_tested) {
        m_tested = true;
        // The sort is one piece: it goes in a step of its own unless time is left.
        if (m_scope == Whole && maxMs >= 0 && clock.elapsed() >= maxMs / 2 && m_kept.size() > 1 && !ds->m_sort.empty())
            return false;
    }
    // The view's records are in index order already, and a part of them stays so.
    if (m_scope == Whole)
        ds->sortRecords(m_kept);
    m_done = true;
    return true;
}

bool TDataSet::FilterPass::apply()
{
    if (!m_done || m_applied || stale())
        return false;
    // A pass applies at most once. A stale pass never applies, so the caller has to start a new
    // one.
    m_applied = true;
    TDataSet *ds = m_ds;
    ++ds->m_recordFilterChanges;
    ++ds->m_dataChanges;
    ds->m_filtered = m_filtered;
    if (ds->Active())
        ds->showView(std::move(m_kept));
    return true;
}

// The inverse map is rebuilt over all record numbers on the first lookup after the view changed,
// with -1 for records not shown.
int TDataSet::viewIndexOf(int rec) const
{
    if (!m_viewPosValid) {
        m_viewPos.assign(size_t(m_rows), -1);
        for (size_t i = 0; i < m_view.size(); ++i)
            m_viewPos[size_t(m_view[i])] = int(i);
        m_viewPosValid = true;
    }
    return rec >= 0 && rec < int(m_viewPos.size()) ? m_viewPos[size_t(rec)] : -1;
}

void TDataSet::removeFromView(int pos)
{
    beginRemoveRow(pos);
    m_view.erase(m_view.begin() + pos);
    m_viewPosValid = false;
    // Rows after the removed one move up by one, and so does the cursor.
    if (m_cur > pos)
        --m_cur;
    endRemoveRow(pos);
}

// Puts a new or changed record where the index and the filter want it; gives its view
// row, or -1 when the filter leaves it out.
int TDataSet::placeRecord(int rec, bool isNew, std::exception_ptr &error)
{
    // Any exception goes into error and only the first one is kept, so Post() can place the record
    // before reporting it.
    bool visible = true; // a failing OnFilterRecord keeps the record in sight
    try {
        visible = passes(rec);
    } catch (...) {
        if (!error)
            error = std::current_exception();
    }
    const int old = isNew ? -1 : viewIndexOf(rec);
    if (old >= 0) {
        const int last = int(m_view.size()) - 1;
        // The record stays where it is when it still sorts strictly between its neighbours.
        // Otherwise it is removed and inserted again at its new place.
        const bool inPlace = (old == 0 || compareRecords(m_view[size_t(old - 1)], rec) < 0)
                             && (old == last || compareRecords(rec, m_view[size_t(old + 1)]) < 0);
        if (visible && inPlace) {
            notifyRowChanged(old);
            return old;
        }
        removeFromView(old);
    }
    if (!visible)
        return -1;
    // lower_bound over compareRecords() finds the first row that sorts after the record.
    const int pos = int(std::lower_bound(m_view.begin(), m_view.end(), rec,
                                         [this](int x, int r) { return compareRecords(x, r) < 0; })
                        - m_view.begin());
    beginInsertRow(pos);
    m_view.insert(m_view.begin() + pos, rec);
    if (m_viewPosValid && pos == int(m_view.size()) - 1) {
        // Appending at the end shifts nothing: the map stays good.
        m_viewPos.resize(size_t(m_rows), -1);
        m_viewPos[size_t(rec)] = pos;
    } else {
        m_viewPosValid = false;
    }
    // The cursor stays on the same record when a row is inserted at or before it.
    if (m_cur >= pos)
        ++m_cur;
    endInsertRow(pos);
    return pos;
}

// ---- cursor ---------------------------------------------------------------------------

void TDataSet::setCursor(int pos)
{
    // The cursor is clamped into the view: 7 in a 5-row view gives 4. An empty view gives -1.
    m_cur = m_view.empty() ? -1 : std::clamp(pos, 0, int(m_view.size()) - 1);
}

void TDataSet::moveTo(int pos, bool scrollEvents, bool atBof, bool atEof)
{
    checkActive();
    CheckBrowseMode();
    // BeforeScroll may throw, which cancels the move before the cursor changes.
    if (scrollEvents && BeforeScroll)
        BeforeScroll(this);
    const int old = m_cur;
    setCursor(pos);
    m_bof = m_view.empty() || atBof;
    m_eof = m_view.empty() || atEof;
    if (old != m_cur)
        notifyCurrent();
    if (scrollEvents && AfterScroll)
        AfterScroll(this);
}

void TDataSet::First()
{
    moveTo(0, true, true, false);
}

void TDataSet::Last()
{
    moveTo(int(m_view.size()) - 1, true, false, true);
}

int TDataSet::MoveBy(int distance)
{
    checkActive();
    CheckBrowseMode();
    // With no move possible, asking forward sets eof and asking back sets bof. Zero changes
    // neither.
    if (distance == 0 || m_view.empty()) {
        if (distance > 0)
            m_eof = true;
        else if (distance < 0)
            m_bof = true;
        return 0;
    }
    if (BeforeScroll)
        BeforeScroll(this);
    const int last = int(m_view.size()) - 1;
    // The sum is taken in qint64, so a huge distance cannot overflow. Example: 5 rows, cursor 3,
    // MoveBy(5) moves to 4, returns 1 and sets eof.
    const int target = int(std::clamp<qint64>(qint64(m_cur) + distance, 0, last));
    const int moved = target - m_cur;
    m_eof = distance > 0 && qint64(m_cur) + distance > last;
    m_bof = distance < 0 && qint64(m_cur) + distance < 0;
    m_cur = target;
    // BeforeScroll has run, but AfterScroll fires only when the cursor actually moved.
    if (moved) {
        notifyCurrent();
        if (AfterScroll)
            AfterScroll(this);
    }
    return moved;
}

void TDataSet::Next()
{
    MoveBy(1);
}

void TDataSet::Prior()
{
    MoveBy(-1);
}

int TDataSet::RecNo() const
{
    // Gives a 1-based row, or -1 while closed or inserting.
    if (m_state != dsBrowse && m_state != dsEdit)
        return -1;
    return m_cur < 0 ? -1 : m_cur + 1;
}

void TDataSet::SetRecNo(int recNo)
{
    checkActive();
    // A number outside the view, or the current row itself, is ignored without an error.
    if (recNo < 1 || recNo > int(m_view.size()) || recNo - 1 == m_cur)
        return;
    moveTo(recNo - 1, true);
}

TBookmark TDataSet::BookmarkAt(int row) const
{
    if (row < 0 || row >= int(m_view.size()))
        return TBookmark();
    return TBookmark{m_view[size_t(row)], m_generation};
}

int TDataSet::RowOfBookmark(const TBookmark &b) const
{
    return BookmarkValid(b) ? viewIndexOf(b.record) : -1;
}

TBookmark TDataSet::GetBookmark() const
{
    if ((m_state != dsBrowse && m_state != dsEdit) || m_cur < 0)
        return TBookmark();
    return TBookmark{m_view[size_t(m_cur)], m_generation};
}

bool TDataSet::BookmarkValid(const TBookmark &b) const
{
    // A bookmark holds only while the generation is unchanged, the record is not deleted, and the
    // record is in the current view.
    return Active() && b.generation == m_generation && b.record >= 0 && b.record < m_rows
           && m_basePos[size_t(b.record)] >= 0 && viewIndexOf(b.record) >= 0;
}

void TDataSet::GotoBookmark(const TBookmark &b)
{
    checkActive();
    if (!BookmarkValid(b))
        throw EDatabaseError(QStringLiteral("Record not found"));
    moveTo(viewIndexOf(b.record), true);
}

int TDataSet::findRecord(const QList<int> &fields, const QVariantList &values, TLocateOptions options) const
{
    struct Match
    {
        const Column *col;
        bool null = false, text = false;
        QString s;
        int64_t i = 0;
        double f = 0;
    };
    const Qt::CaseSensitivity cs = options.testFlag(loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    const bool partial = options.testFlag(loPartialKey);
    std::vector<Match> ms;
    for (int k = 0; k < fields.size(); ++k) {
        const TField *fd = m_fields[size_t(fields[k])].get();
        Match m;
        m.col = &m_cols[size_t(fields[k])];
        const QVariant &v = values[k];
        // A Null key matches only Null values, and a Null value matches only a Null key.
        if (!v.isValid() || v.typeId() == QMetaType::Nullptr) {
            m.null = true;
        } else if (m.col->kind() == Kind::Text) {
            m.text = true;
            m.s = ValueToText(v);
        } else {
            QVariant c;
            try {
                c = ConvertToFieldType(fd->m_type, v, fd->m_name);
            } catch (const EDatabaseError &) {
                // A key that cannot be converted to the field's type means no record can match, so
                // the result is -1 instead of an error.
                return -1; // no record can hold such a value
            }
            switch (m.col->kind()) {
            case Kind::Float: m.f = c.toDouble(); break;
            case Kind::Bool: m.i = c.toBool(); break;
            default:
                // The key is stored in the same form as the column: BCD values as scaled integers
                // and date-times as wall-clock milliseconds.
                m.i = fd->m_type == ftBCD ? c.value<Decimal>().scaled
                      : fd->IsDateTime()  ? wire::wallMsecs(c.toDateTime())
                                          : c.toLongLong();
            }
        }
        ms.push_back(std::move(m));
    }
    for (size_t row = 0; row < m_view.size(); ++row) {
        const int rec = m_view[row];
        bool all = true;
        for (const Match &m : ms) {
            const bool isNull = m.col->isNull(rec);
            if (m.null || isNull) {
                all = m.null && isNull;
            } else if (m.text) {
                const QString t = QString::fromUtf8(m.col->text(rec));
                // Text compares as a whole, or as a prefix with loPartialKey, honouring
                // loCaseInsensitive. Floats must be exactly equal.
                all = partial ? t.startsWith(m.s, cs) : t.compare(m.s, cs) == 0;
            } else {
                switch (m.col->kind()) {
                case Kind::Float: all = m.col->f(rec) == m.f; break;
                case Kind::Bool: all = m.col->b(rec) == (m.i != 0); break;
                default: all = m.col->i(rec) == m.i; break;
                }
            }
            if (!all)
                break;
        }
        // The result is the first matching row in view order, not a record number.
        if (all)
            return int(row);
    }
    return -1;
}

static QVariantList keyList(int fieldCount, const QVariant &keyValues)
{
    QVariantList values;
    // A single field takes either a bare value or a one-element list. Several fields need a list
    // of exactly that length: Locate("A;B", QVariantList{1, "x"}).
    if (fieldCount == 1)
        values << (keyValues.typeId() == QMetaType::QVariantList && keyValues.toList().size() == 1
                       ? keyValues.toList().first()
                       : keyValues);
    else
        values = keyValues.toList();
    if (values.size() != fieldCount)
        throw EDatabaseError(QStringLiteral("%1 key values given for %2 key fields").arg(values.size()).arg(fieldCount));
    return values;
}

bool TDataSet::Locate(const QString &keyFields, const QVariant &keyValues, TLocateOptions options)
{
    checkActive();
    CheckBrowseMode();
    const QList<int> fields = resolveFields(keyFields);
    const int pos = findRecord(fields, keyList(int(fields.size()), keyValues), options);
    if (pos < 0)
        return false;
    moveTo(pos, true);
    return true;
}

QVariant TDataSet::Lookup(const QString &keyFields, const QVariant &keyValues, const QString &resultFields)
{
    checkActive();
    const QList<int> fields = resolveFields(keyFields);
    const QList<int> result = resolveFields(resultFields);
    // Lookup leaves the cursor where it is and matches case-sensitively and whole. One result
    // field gives a bare value, and several give a list.
    const int pos = findRecord(fields, keyList(int(fields.size()), keyValues), {});
    if (pos < 0)
        return QVariant();
    if (result.size() == 1)
        return ValueAt(pos, result.first());
    QVariantList out;
    for (int f : result)
        out << ValueAt(pos, f);
    return out;
}

// ---- editing --------------------------------------------------------------------------

void TDataSet::CheckBrowseMode()
{
    checkActive();
    if (m_state == dsEdit || m_state == dsInsert) {
        // An edit with changes is posted, which may throw. An edit without changes is cancelled.
        if (m_modified)
            Post();
        else
            Cancel();
    }
}

void TDataSet::startEdit(TDataSetState st, int basePos)
{
    m_buf.assign(m_fields.size(), QVariant());
    // Edit starts from the record's stored values, while Insert starts from all Nulls.
    if (st == dsEdit) {
        const int rec = m_view[size_t(m_cur)];
        for (size_t f = 0; f < m_fields.size(); ++f)
            m_buf[f] = m_cols[f].get(rec);
    }
    m_state = st;
    m_modified = false;
    m_insertBasePos = basePos;
}

void TDataSet::Edit()
{
    checkActive();
    if (m_state == dsEdit || m_state == dsInsert)
        return;
    // Editing an empty dataset starts an insert.
    if (m_view.empty()) {
        Insert();
        return;
    }
    if (BeforeEdit)
        BeforeEdit(this);
    startEdit(dsEdit, -1);
    notifyCurrent();
    if (AfterEdit)
        AfterEdit(this);
}

void TDataSet::Insert()
{
    checkActive();
    CheckBrowseMode();
    if (BeforeInsert)
        BeforeInsert(this);
    if (BeforeScroll)
        BeforeScroll(this);
    // The new record will go before the current one in default order, or at the end when there is
    // no current record.
    const int basePos = m_cur >= 0 ? m_basePos[size_t(m_view[size_t(m_cur)])] : int(m_base.size());
    startEdit(dsInsert, basePos);
    try {
        if (OnNewRecord)
            OnNewRecord(this);
    } catch (...) {
        // A failing OnNewRecord returns the dataset to browse with nothing inserted.
        m_state = dsBrowse;
        m_buf.clear();
        m_modified = false;
        throw;
    }
    notifyCurrent();
    if (AfterInsert)
        AfterInsert(this);
    if (AfterScroll)
        AfterScroll(this);
}

void TDataSet::Append()
{
    checkActive();
    CheckBrowseMode();
    if (BeforeInsert)
        BeforeInsert(this);
    if (BeforeScroll)
        BeforeScroll(this);
    startEdit(dsInsert, int(m_base.size()));
    try {
        if (OnNewRecord)
            OnNewRecord(this);
    } catch (...) {
        m_state = dsBrowse;
        m_buf.clear();
        m_modified = false;
        throw;
    }
    m_eof = true;
    notifyCurrent();
    if (AfterInsert)
        AfterInsert(this);
    if (AfterScroll)
        AfterScroll(this);
}

void TDataSet::Post()
{
    checkActive();
    if (m_state != dsEdit && m_state != dsInsert)
        notEditing();
    // BeforePost may throw before anything is stored.
    if (BeforePost)
        BeforePost(this);
    ++m_dataChanges;
    const bool inserting = m_state == dsInsert;
    int rec;
    if (m_state == dsEdit) {
        rec = m_view[size_t(m_cur)];
        // A loaded record gets its snapshot at its first Post only, so oldFieldValue keeps showing
        // the value as loaded.
        if (rec < m_loadedRows && !m_inserted.count(rec) && !m_original.count(rec)) {
            std::vector<QVariant> orig;
            orig.reserve(m_cols.size());
            for (const Column &c : m_cols)
                orig.push_back(c.get(rec));
            m_original.emplace(rec, std::move(orig));
        }
        // Only data fields are written back, because calculated fields are recalculated below.
        for (size_t f = 0; f < m_cols.size(); ++f)
            if (m_fields[f]->m_kind == fkData)
                m_cols[f].set(rec, m_buf[f]);
    } else {
        // The new record takes the next record number. Its calculated fields start as Null.
        rec = m_rows++;
        for (size_t f = 0; f < m_cols.size(); ++f)
            m_cols[f].push(m_fields[f]->m_kind == fkData ? m_buf[f] : QVariant());
        // The positions from bp onward all shift, so their base positions are rewritten.
        const int bp = std::clamp(m_insertBasePos, 0, int(m_base.size()));
        m_base.insert(m_base.begin() + bp, rec);
        m_basePos.push_back(-1);
        for (size_t i = size_t(bp); i < m_base.size(); ++i)
            m_basePos[size_t(m_base[i])] = int(i);
        m_inserted.insert(rec);
        if (m_viewPosValid)
            m_viewPos.resize(size_t(m_rows), -1);
    }
    // Browse state is set before calcRecord, so OnCalcFields reads the stored record rather than
    // the buffer.
    m_state = dsBrowse;
    m_buf.clear();
    m_modified = false;
    // The record is stored now: a failing handler is reported once it has its place.
    std::exception_ptr handlerError;
    try {
        calcRecord(rec);
    } catch (...) {
        handlerError = std::current_exception();
    }
    const int pos = placeRecord(rec, inserting, handlerError);
    // A record the filter now hides moves the cursor to the row that took its place, or to the
    // last row.
    if (pos >= 0)
        m_cur = pos;
    else
        setCursor(m_cur);
    m_eof = m_bof = m_view.empty();
    notifyCurrent();
    // A failing handler is rethrown only after the record is stored and placed, and AfterPost is
    // then skipped.
    if (handlerError)
        std::rethrow_exception(handlerError);
    if (AfterPost)
        AfterPost(this);
}

void TDataSet::Cancel()
{
    if (m_state != dsEdit && m_state != dsInsert)
        return;
    if (BeforeCancel)
        BeforeCancel(this);
    const bool wasEdit = m_state == dsEdit;
    m_state = dsBrowse;
    m_buf.clear();
    m_modified = false;
    // The edited row showed the buffer until now, so it is repainted.
    if (wasEdit)
        notifyRowChanged(m_cur);
    notifyCurrent();
    if (AfterCancel)
        AfterCancel(this);
}

void TDataSet::Delete()
{
    checkActive();
    if (m_state == dsInsert) {
        Cancel();
        return;
    }
    if (m_view.empty())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    if (BeforeDelete)
        BeforeDelete(this);
    if (BeforeScroll)
        BeforeScroll(this);
    // A pending edit is dropped, and the record is deleted as stored.
    m_state = dsBrowse;
    m_buf.clear();
    m_modified = false;
    ++m_dataChanges;
    const int pos = m_cur;
    const int rec = m_view[size_t(pos)];
    // Deleting a record inserted since the last merge just removes it from the log. A loaded
    // record counts as a deletion, and its snapshot is no longer needed.
    if (!m_inserted.erase(rec) && rec < m_loadedRows) {
        ++m_deletedLoaded;
        m_original.erase(rec);
    }
    removeFromView(pos);
    // The record's column values stay in place and its number is never reused. A base position of
    // -1 marks it deleted.
    const int bp = m_basePos[size_t(rec)];
    m_base.erase(m_base.begin() + bp);
    m_basePos[size_t(rec)] = -1;
    for (size_t i = size_t(bp); i < m_base.size(); ++i)
        m_basePos[size_t(m_base[i])] = int(i);
    // The cursor stays at the same row index, which now holds the next record, or the last row
    // when the deleted record was last.
    setCursor(pos);
    m_eof = m_bof = m_view.empty();
    notifyCurrent();
    if (AfterDelete)
        AfterDelete(this);
    if (AfterScroll)
        AfterScroll(this);
}

int TDataSet::ChangeCount() const
{
    // Counts edited loaded records, inserted records and deleted loaded records, each once.
    return int(m_original.size() + m_inserted.size()) + m_deletedLoaded;
}

void TDataSet::MergeChangeLog()
{
    m_original.clear();
    m_inserted.clear();
    m_deletedLoaded = 0;
    // After a merge every record counts as loaded, and the current values become the new
    // originals.
    m_loadedRows = m_rows;
}

// ---- controls and notifications -------------------------------------------------------

void TDataSet::DisableControls()
{
    ++m_disableCount;
}

void TDataSet::EnableControls()
{
    // Calls nest. Only the last EnableControls sends anything, and an unmatched call is ignored.
    if (m_disableCount == 0 || --m_disableCount > 0)
        return;
    const bool reset = m_pendingReset, current = m_pendingCurrent;
    m_pendingReset = m_pendingCurrent = false;
    // Any row change made while disabled is reported as one full reset.
    if (reset) {
        emit viewAboutToBeReset();
        emit viewReset();
    }
    if (reset || current)
        emit currentChanged();
}

void TDataSet::beginReset()
{
    // Every structural notice bumps m_dataChanges, which makes pending filter passes stale.
    ++m_dataChanges;
    if (m_disableCount)
        m_pendingReset = true;
    else
        emit viewAboutToBeReset();
}

void TDataSet::endReset()
{
    if (m_disableCount)
        return;
    emit viewReset();
    emit currentChanged();
}

void TDataSet::beginInsertRow(int row)
{
    ++m_dataChanges;
    if (m_disableCount)
        m_pendingReset = true;
    else
        emit rowsAboutToBeInserted(row);
}

void TDataSet::endInsertRow(int row)
{
    if (!m_disableCount)
        emit rowsInserted(row);
}

void TDataSet::beginRemoveRow(int row)
{
    ++m_dataChanges;
    if (m_disableCount)
        m_pendingReset = true;
    else
        emit rowsAboutToBeRemoved(row);
}

void TDataSet::endRemoveRow(int row)
{
    if (!m_disableCount)
        emit rowsRemoved(row);
}

void TDataSet::notifyRowChanged(int row)
{
    // The counter is bumped even when no row is shown, because the data still changed.
    ++m_dataChanges;
    if (row < 0)
        return;
    if (m_disableCount)
        m_pendingReset = true;
    else
        emit rowChanged(row);
}

void TDataSet::notifyCurrent()
{
    if (m_disableCount)
        m_pendingCurrent = true;
    else
        emit currentChanged();
}
