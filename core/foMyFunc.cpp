/*
 * Shared helpers for forms and datasets: registry key paths, window placement, splitter panes,
 * grid layouts, refreshing and copying records, the temporary folder, forgiving number parsing,
 * change-log lines and enabling whole control trees. Placement, splitters and grids write values
 * under a key with ui::RegWrite and read them back with ui::RegRead. Loading skips missing values,
 * and every loader except LoadFormPlacement swallows its failures. A splitter size that arrives
 * before the splitter is laid out waits in a PendingSplitterSize child until the first Show. All
 * number reading ends in readNumber, which accepts one strict shape after its callers have
 * normalised blanks and separators.
 */
#include "core/foMyFunc.h"

#include "core/uDM.h"

#include "base/Exception.h"
#include "dataset/Formats.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TDataSet.h"
#include "dataset/TRxMemoryData.h"
#include "grid/TDBGrid.h"
#include "remote/Decimal.h"
#include "ui/Registry.h"

#include <QClipboard>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QMimeDatabase>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSplitter>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

// ---- registry layout --------------------------------------------------------------------

namespace regkey {

QString Key(const QString &subKey)
{
    // For example, Key("Rep") gives REG_ROOT_KEY followed by "\Rep".
    return REG_ROOT_KEY + u'\\' + subKey;
}

QString MainForm() { return Key(QStringLiteral("TMainForm")); }
QString Note() { return Key(QStringLiteral("TxNote")); }
QString ObjProp(int dictCode) { return Key(QStringLiteral("TObjProp") + QString::number(dictCode)); }
QString UnSelector() { return Key(QStringLiteral("UnSelector")); }
QString FileProp() { return Key(QStringLiteral("3TFileProp")); }
QString Rep() { return Key(QStringLiteral("Rep")); }
QString ArcPropEh() { return Key(QStringLiteral("ArcPropEh")); }
QString InputBox() { return Key(QStringLiteral("TFrmInputBox")); }
QString DataList() { return Key(QStringLiteral("TDataList")); }
QString DataListGrid() { return Key(QStringLiteral("TDataListdbgCA")); }
QString DataListSplitter(const QString &splitterName) { return Key(QStringLiteral("TDataList") + splitterName); }

// Keyed by the owner form's class name without namespace. A frame with no owner form gets a null
// QString, so its layout goes under an empty key.
static QString underOwnerClass(const QObject *frame, const QString &tail)
{
    const QWidget *form = GetOwnerForm(frame);
    return form ? Key(ComponentClassName(form) + u'\\' + tail) : QString();
}

// Keyed by the form's object name, so two forms of the same class with different names keep
// separate layouts.
static QString underOwnerName(const QObject *frame, const QString &tail)
{
    const QWidget *form = GetOwnerForm(frame);
    return form ? Key(form->objectName() + u'\\' + tail) : QString();
}

QString FilesGrid(const QObject *frame) { return underOwnerClass(frame, QStringLiteral("TfFiles")); }
QString UnDictGrid(const QObject *frame, int dictCode)
{
    return underOwnerClass(frame, QStringLiteral("TfUnDicta") + QString::number(dictCode));
}
QString UnDictSplitter(const QObject *frame) { return underOwnerClass(frame, QStringLiteral("TfUnDictsSplitter1")); }
QString NSGrid(const QObject *frame) { return underOwnerName(frame, QStringLiteral("TfNS")); }
QString UsersGrid(const QObject *frame) { return underOwnerName(frame, QStringLiteral("TfUsers")); }

} // namespace regkey

// ---- forms ------------------------------------------------------------------------------

bool IsForm(const QObject *component)
{
    // The QMdiSubWindow frame itself is never a form, but the widget inside it is. Top-level
    // windows and widgets whose "isForm" property is true also count.
    const auto *w = qobject_cast<const QWidget *>(component);
    if (!w || qobject_cast<const QMdiSubWindow *>(w))
        return false;
    return w->isWindow() || qobject_cast<const QMdiSubWindow *>(w->parentWidget())
        || w->property("isForm").toBool();
}

QWidget *GetOwnerForm(const QObject *component)
{
    // The walk starts at the component itself, so a form passed in is its own owner. Otherwise the
    // nearest form among its parents is returned.
    for (const QObject *o = component; o; o = o->parent())
        if (IsForm(o))
            return const_cast<QWidget *>(static_cast<const QWidget *>(o));
    return nullptr;
}

QString ComponentClassName(const QObject *component)
{
    if (!component)
        return QString();
    const QString name = QString::fromLatin1(component->metaObject()->className());
    // Drops the namespace: "ns::TFoo" gives "TFoo". A name without a colon is returned as it is.
    const qsizetype colon = name.lastIndexOf(u':');
    return colon < 0 ? name : name.mid(colon + 1);
}

// ---- placement --------------------------------------------------------------------------

namespace {

// The window whose bounds and state a form's placement describes.
QWidget *placementTarget(QWidget *form)
{
    // A form inside an MDI area is positioned and maximised through its subwindow frame, so the
    // frame is the widget that is saved and restored.
    if (auto *sub = qobject_cast<QMdiSubWindow *>(form->parentWidget()))
        return sub;
    return form;
}

// A stored integer; Null when missing; raises for a value of another type, as the
// registry's integer reading does.
std::optional<int> readRegInteger(const QString &key, const QString &name)
{
    // Only integer types are accepted. A stored text, even "12", raises. So does a 64-bit value
    // that does not fit in an int, because toInt fails and the switch falls through to the throw.
    const QVariant v = ui::RegRead(key, name);
    if (!v.isValid())
        return std::nullopt;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: {
        bool ok = false;
        const int n = v.toInt(&ok);
        if (ok)
            return n;
        break;
    }
    default:
        break;
    }
    throw Exception(QStringLiteral("Неверный тип значения \"%1\" в разделе реестра %2").arg(name, key));
}

} // namespace

// Swallows every exception, so it can be called where nothing may escape, as noexcept requires.
void SaveFormPlacementQuietly(QWidget *form, const QString &key) noexcept
{
    try {
        SaveFormPlacement(form, key);
    } catch (...) {
    }
}

void SaveFormPlacement(QWidget *form, const QString &key)
{
    if (!form)
        return;
    QWidget *w = placementTarget(form);
    const Qt::WindowStates st = w->windowState();
    // The codes are 1 for minimised, 2 for maximised and 0 otherwise. Minimised wins if both flags
    // are set.
    const int state = st.testFlag(Qt::WindowMinimized) ? 1 : st.testFlag(Qt::WindowMaximized) ? 2 : 0;
    ui::RegWrite(key, QStringLiteral("WindowState"), state);
    // A maximised window stores only its state. The bounds from an earlier normal save are kept,
    // so a restore returns to that normal size.
    if (state == 2)
        return;
    ui::RegWrite(key, QStringLiteral("Top"), w->pos().y());
    ui::RegWrite(key, QStringLiteral("Left"), w->pos().x());
    ui::RegWrite(key, QStringLiteral("Height"), w->height());
    ui::RegWrite(key, QStringLiteral("Width"), w->width());
}

void LoadFormPlacement(QWidget *form, const QString &key)
{
    // With no key at all, the window is left exactly as it is.
    if (!form || !ui::RegKeyExists(key))
        return;
    QWidget *w = placementTarget(form);
    // All five values are read before anything changes, so a wrongly typed value raises while the
    // window is still untouched.
    const std::optional<int> top = readRegInteger(key, QStringLiteral("Top"));
    const std::optional<int> left = readRegInteger(key, QStringLiteral("Left"));
    const std::optional<int> height = readRegInteger(key, QStringLiteral("Height"));
    const std::optional<int> width = readRegInteger(key, QStringLiteral("Width"));
    const std::optional<int> state = readRegInteger(key, QStringLiteral("WindowState"));

    // Bounds are the normal bounds: a window that is maximized now takes them normal, and
    // the stored state comes after them.
    if ((top || left || height || width) && (w->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)))
        w->setWindowState(w->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
    // Top and left are applied separately, so a missing value keeps the current coordinate on that
    // axis only. The same goes for height and width below.
    if (top)
        w->move(w->pos().x(), *top);
    if (left)
        w->move(*left, w->pos().y());
    // A negative stored size is clamped to 0.
    if (height)
        w->resize(w->width(), std::max(0, *height));
    if (width)
        w->resize(std::max(0, *width), w->height());
    if (state) {
        // Only the minimised and maximised flags are replaced, and other state flags are kept. A
        // stored 0, or any other code, leaves the window normal.
        Qt::WindowStates st = w->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized);
        if (*state == 1)
            st |= Qt::WindowMinimized;
        else if (*state == 2)
            st |= Qt::WindowMaximized;
        w->setWindowState(st);
    }
}

// ---- splitters --------------------------------------------------------------------------

namespace {

const char *const kAlignProperty = "splitterAlign";

// A size loaded before the splitter had its geometry: applied when it is first shown, and
// what a save writes while it is still waiting.
class PendingSplitterSize : public QObject
{
public:
    // Parented to the splitter, so it is destroyed with it. The object name is how pendingOf finds
    // it.
    PendingSplitterSize(QSplitter *splitter, int size) : QObject(splitter), m_size(size)
    {
        setObjectName(QStringLiteral("PendingSplitterSize"));
        splitter->installEventFilter(this);
    }
    int size() const { return m_size; }
    void setSize(int size) { m_size = size; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int m_size;
};

PendingSplitterSize *pendingOf(QSplitter *splitter)
{
    // Only a direct child with exactly this name counts.
    return splitter->findChild<PendingSplitterSize *>(QStringLiteral("PendingSplitterSize"),
                                                      Qt::FindDirectChildrenOnly);
}

// A top or left pane is the first widget and a bottom or right pane the last. Any other alignment,
// or an empty splitter, gives -1.
int paneIndex(QSplitter *splitter, TAlign align)
{
    const int n = splitter->count();
    if (n == 0)
        return -1;
    switch (align) {
    case alTop:
    case alLeft:
        return 0;
    case alBottom:
    case alRight:
        return n - 1;
    default:
        return -1;
    }
}

// A top or bottom pane needs a vertical splitter, and a left or right pane a horizontal one.
// alNone and other values never fit.
bool orientationFits(const QSplitter *splitter, TAlign align)
{
    if (align == alTop || align == alBottom)
        return splitter->orientation() == Qt::Vertical;
    if (align == alLeft || align == alRight)
        return splitter->orientation() == Qt::Horizontal;
    return false;
}

// Gives the pane `size` pixels, taken from or given to its neighbour across the handle.
void applyPaneSize(QSplitter *splitter, int size)
{
    // For sizes [100, 300], alLeft and size 150: i=0, j=1, pair=400, and the result is [150, 250].
    // A size of 500 is clamped to the pair: [400, 0]. With alRight and three panes, i=2 and j=1,
    // and the first pane keeps its size.
    const TAlign align = SplitterAlign(splitter);
    const int i = paneIndex(splitter, align);
    QList<int> sizes = splitter->sizes();
    // An unusable alignment, or fewer than two panes, leaves the splitter unchanged.
    if (i < 0 || sizes.size() < 2)
        return;
    const int j = (align == alTop || align == alLeft) ? i + 1 : i - 1;
    const int pair = sizes[i] + sizes[j];
    sizes[i] = std::clamp(size, 0, pair);
    sizes[j] = pair - sizes[i];
    splitter->setSizes(sizes);
}

bool splitterLaidOut(QSplitter *splitter)
{
    // Visible, with at least one positive size. Before its first layout, a splitter reports only
    // zeros.
    if (!splitter->isVisible())
        return false;
    const QList<int> sizes = splitter->sizes();
    return std::any_of(sizes.begin(), sizes.end(), [](int s) { return s > 0; });
}

bool PendingSplitterSize::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        auto *splitter = static_cast<QSplitter *>(watched);
        // Let the splitter lay out its first showing, then set the pane.
        const bool handled = static_cast<QObject *>(splitter)->event(event);
        splitter->removeEventFilter(this);
        applyPaneSize(splitter, m_size);
        // Clearing the name right after deleteLater means pendingOf no longer finds this object. A
        // load arriving before the deletion then creates a new pending object instead of updating
        // this one.
        deleteLater();
        setObjectName(QString());
        return handled;
    }
    return false;
}

} // namespace

void SetSplitterAlign(QSplitter *splitter, TAlign align)
{
    if (splitter)
        splitter->setProperty(kAlignProperty, int(align));
}

TAlign SplitterAlign(const QSplitter *splitter)
{
    if (!splitter)
        return alNone;
    const QVariant v = splitter->property(kAlignProperty);
    if (v.isValid())
        return TAlign(v.toInt());
    // With no stored alignment, the first pane is the measured one: alTop for a vertical splitter,
    // alLeft for a horizontal one.
    return splitter->orientation() == Qt::Vertical ? alTop : alLeft;
}

QWidget *FindSplitterControl(QSplitter *splitter)
{
    if (!splitter)
        return nullptr;
    const TAlign align = SplitterAlign(splitter);
    // A stored alignment that does not match the orientation gives no pane, so both saving and
    // loading do nothing.
    if (!orientationFits(splitter, align))
        return nullptr;
    const int i = paneIndex(splitter, align);
    if (i < 0)
        return nullptr;
    QWidget *pane = splitter->widget(i);
    // A hidden pane, or one disabled relative to the splitter, is neither saved nor restored.
    if (!pane || pane->isHidden() || !pane->isEnabledTo(splitter))
        return nullptr;
    return pane;
}

void SaveSplitterPos(QSplitter *splitter, const QString &key)
{
    try {
        QWidget *pane = FindSplitterControl(splitter);
        if (!pane)
            return;
        int size;
        // While a size is still waiting, the current sizes are not meaningful, so the waiting size
        // is saved back.
        if (PendingSplitterSize *p = pendingOf(splitter))
            size = p->size();
        else
            size = splitter->sizes().value(splitter->indexOf(pane));
        // The value name is the splitter's object name followed by "_Val2", so splitters saved
        // under one key need distinct object names.
        ui::RegWrite(key, splitter->objectName() + QStringLiteral("_Val2"), size);
    } catch (...) {
        // Splitter positions are a convenience: never a reason to fail.
    }
}

void LoadSplitterPos(QSplitter *splitter, const QString &key)
{
    try {
        if (!FindSplitterControl(splitter) || !ui::RegKeyExists(key))
            return;
        const QVariant v = ui::RegRead(key, splitter->objectName() + QStringLiteral("_Val2"));
        bool ok = false;
        const int size = v.toInt(&ok);
        // Text values are refused even when they hold digits, matching the integer-only rule for
        // placements.
        if (!v.isValid() || !ok || v.typeId() == QMetaType::QString)
            return;
        // Three cases: apply the size now, update a size that is already waiting, or leave one to
        // wait for the first Show.
        if (splitterLaidOut(splitter)) {
            applyPaneSize(splitter, size);
        } else if (PendingSplitterSize *p = pendingOf(splitter)) {
            p->setSize(size);
        } else {
            new PendingSplitterSize(splitter, size);
        }
    } catch (...) {
    }
}

// ---- plain grids ------------------------------------------------------------------------

namespace {

// Widths are stored as "Column_" plus the field name. The two index names below get the definition
// number appended.
const QString kColumnPrefix = QStringLiteral("Column_");
const QString kIndexFields = QStringLiteral("IndexDefs_Fields");
const QString kIndexDescending = QStringLiteral("IndexDefs_Descending");

// True for a Boolean true or for a nonzero integer or integer text. "0", unreadable text and a
// missing value all give false.
bool regTrue(const QVariant &v)
{
    if (!v.isValid())
        return false;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    return ok && n != 0;
}

// Makes an index "ix" + field on that one field the only definition and the current index.
void setSortIndex(TDataSet *ds, TField *field, TIndexOptions options)
{
    // A field DocNum gives the index "ixDocNum".
    const QString name = QStringLiteral("ix") + field->FieldName();
    // All existing definitions are cleared first, so the dataset is left with exactly one.
    ds->IndexDefs().Clear();
    ds->IndexDefs().Add(name, field->FieldName(), options);
    ds->SetIndexName(name);
}

} // namespace

void SaveGridLayout(TDBGrid *grid, const QString &key)
{
    if (!grid)
        return;
    for (int i = 0; i < grid->ColumnCount(); ++i) {
        const TColumn *c = grid->Columns(i);
        // Two columns on the same field share one stored width, and the later column's width is
        // the one kept.
        ui::RegWrite(key, kColumnPrefix + c->FieldName(), c->Width());
    }
    if (auto *cds = qobject_cast<TClientDataSet *>(grid->DataSet())) {
        const TIndexDefs &defs = cds->IndexDefs();
        for (int i = 0; i < defs.Count(); ++i) {
            ui::RegWrite(key, kIndexFields + QString::number(i), defs.Items(i).Fields);
            ui::RegWrite(key, kIndexDescending + QString::number(i),
                         defs.Items(i).Options.testFlag(ixDescending));
        }
        // Definitions of an earlier save beyond today's count would come back at the next load.
        for (int i = defs.Count(); ui::RegValueExists(key, kIndexFields + QString::number(i)); ++i) {
            ui::RegDeleteValue(key, kIndexFields + QString::number(i));
            ui::RegDeleteValue(key, kIndexDescending + QString::number(i));
        }
    }
}

void LoadGridLayout(TDBGrid *grid, const QString &key)
{
    if (!grid)
        return;
    try {
        if (!ui::RegKeyExists(key))
            return;
        for (int i = 0; i < grid->ColumnCount(); ++i) {
            TColumn *c = grid->Columns(i);
            const QVariant v = ui::RegRead(key, kColumnPrefix + c->FieldName());
            bool ok = false;
            const int width = v.toInt(&ok);
            if (v.isValid() && ok && v.typeId() != QMetaType::QString)
                c->SetWidth(width);
        }
        auto *cds = qobject_cast<TClientDataSet *>(grid->DataSet());
        if (!cds)
            return;
        // Reads numbered definitions until the first missing one. Each usable one replaces the
        // last through setSortIndex, so the last usable definition decides the sort.
        for (int i = 0;; ++i) {
            const QVariant fields = ui::RegRead(key, kIndexFields + QString::number(i));
            if (!fields.isValid())
                break;
            TIndexOptions options = ixCaseInsensitive;
            if (regTrue(ui::RegRead(key, kIndexDescending + QString::number(i))))
                options |= ixDescending;
            TField *f = cds->FindField(fields.toString());
            // Missing and calculated fields are skipped, and the current sort stays.
            if (f && f->FieldKind() != fkCalculated)
                setSortIndex(cds, f, options);
        }
    } catch (...) {
        // A layout that cannot be restored leaves the grid as it was built.
    }
}

// Returns 0 when the list is not sorted by this field, 1 when it is sorted descending and 2 when
// ascending. Field names are compared without regard to case.
int GetColumnSortState(const TField *field)
{
    if (!field || !field->DataSet())
        return 0;
    const TDataSet *ds = field->DataSet();
    if (ds->IndexName().isEmpty())
        return 0;
    const TIndexDef *def = ds->IndexDefs().Find(ds->IndexName());
    if (!def || def->Fields.compare(field->FieldName(), Qt::CaseInsensitive) != 0)
        return 0;
    return def->Options.testFlag(ixDescending) ? 1 : 2;
}

void SortByColumn(TField *field)
{
    if (field && field->DataSet())
        SortClientDataSet(field->DataSet(), field->FieldName());
}

void SortClientDataSet(TDataSet *dataSet, const QString &fieldName)
{
    if (!dataSet)
        return;
    TField *field = dataSet->FindField(fieldName);
    if (!field)
        return;
    const TControlsDisabled frozen(dataSet);
    try {
        TIndexOptions options = ixCaseInsensitive;
        const QString current = dataSet->IndexName();
        if (!current.isEmpty()) {
            const int at = dataSet->IndexDefs().IndexOf(current);
            if (at >= 0) {
                const TIndexDef &def = dataSet->IndexDefs().Items(at);
                // Sorting again by the same field turns ascending into descending. Anything else,
                // such as another field or a list already descending, sorts ascending. Clicking
                // DocNum twice gives ixDocNum ascending, then descending.
                if (def.Fields.compare(field->FieldName(), Qt::CaseInsensitive) == 0
                    && !def.Options.testFlag(ixDescending))
                    options |= ixDescending;
                // The current definition is removed before the new one is set. For a calculated
                // field the list is then left unsorted.
                dataSet->IndexDefs().Delete(at);
            }
            dataSet->SetIndexName(QString());
        }
        if (field->FieldKind() != fkCalculated)
            setSortIndex(dataSet, field, options);
    } catch (...) {
        // Sorting is a view matter: a failure leaves the list in the order it has.
    }
}

// ---- datasets ---------------------------------------------------------------------------

void RefreshDataSet(TDataSet *dataSet, const QString &keyField, int keyValue)
{
    if (!dataSet)
        return;
    int oldRecNo = -1;
    int key = -1;
    if (dataSet->Active()) {
        oldRecNo = dataSet->RecNo();
        // The key to find afterwards is keyValue when it is at least 1, and otherwise the current
        // row's key. A closed dataset keeps -1 for both the key and the row number.
        key = keyValue >= 1 ? keyValue : dataSet->FieldByName(keyField)->AsInteger();
    }
    dataSet->Close();
    dataSet->Open();
    // If the key is no longer found, the same row number is used, or the last row when the list
    // has become shorter. A dataset that was closed keeps the position Open gives it.
    if (!dataSet->Locate(keyField, key) && oldRecNo >= 1) {
        if (dataSet->RecordCount() >= oldRecNo)
            dataSet->SetRecNo(oldRecNo);
        else
            dataSet->Last();
    }
}

void CopyDataSet(TDataSet *source, TRxMemoryData *dest, bool onlyCurrent)
{
    if (!source || !dest)
        return;
    dest->Close();
    dest->ClearFields();
    for (int i = 0; i < source->FieldCount(); ++i) {
        const TField *sf = source->Fields(i);
        // Only data fields of a known type are copied. Calculated and lookup fields never reach
        // the copy.
        if (sf->FieldKind() != fkData || sf->DataType() == ftUnknown)
            continue;
        // An auto-increment field becomes a plain integer so copied values can be posted into it.
        const TFieldType type = sf->DataType() == ftAutoInc ? ftInteger : sf->DataType();
        TField *df = dest->AddField(sf->FieldName(), type, sf->Size());
        if (df->IsDateTime())
            df->SetDisplayFormat(QStringLiteral("dd.mm.yyyy hh.mm"));
        else if (type == ftFloat || type == ftBCD)
            df->SetDisplayFormat(QStringLiteral("0.00"));
    }
    dest->Open();

    const TControlsDisabled frozen(source);
    const int recNo = source->RecNo();
    // Each row is appended, filled and posted. On failure the append is cancelled before the
    // exception goes on, so dest is not left in insert mode.
    auto copyOne = [&] {
        dest->Append();
        try {
            CopyRecordValues(source, dest);
            dest->Post();
        } catch (...) {
            dest->Cancel();
            throw;
        }
    };
    if (onlyCurrent) {
        copyOne();
    } else {
        source->First();
        while (!source->Eof()) {
            copyOne();
            source->Next();
        }
        // All rows are walked from the first, then the source's row number is restored. With
        // onlyCurrent, the current row is copied and the source does not move.
        if (recNo >= 1)
            source->SetRecNo(recNo);
    }
    dest->First();
}

void CopyRecordValues(TDataSet *source, TDataSet *dest)
{
    if (!source || !dest)
        return;
    for (int i = 0; i < source->FieldCount(); ++i) {
        const TField *sf = source->Fields(i);
        TField *df = dest->FindField(sf->FieldName());
        // Fields missing in dest, or calculated there, are skipped. This function neither edits
        // nor posts; CopyDataSet calls it between Append and Post.
        if (!df || df->FieldKind() == fkCalculated)
            continue;
        // Date and time values are cut to the minute: 10:15:42.5 is stored as 10:15.
        if (df->IsDateTime() && !sf->IsNull()) {
            const QDateTime t = sf->AsDateTime();
            df->SetValue(QDateTime(t.date(), QTime(t.time().hour(), t.time().minute())));
        } else {
            df->SetValue(sf->Value());
        }
    }
}

void CopyFieldValues(TDataSet *source, TDataSet *dest, const QString &skipA, const QString &skipB)
{
    if (!source || !dest)
        return;
    // Copies into the current dest row by dest's field names. The two skip names are compared
    // without regard to case, and an empty skip name never matches a field. Fields missing in
    // source are left alone. Any failure cancels the edit and is re-raised.
    dest->Edit();
    try {
        for (int i = 0; i < dest->FieldCount(); ++i) {
            TField *df = dest->Fields(i);
            if (df->FieldKind() == fkCalculated || df->FieldName().compare(skipA, Qt::CaseInsensitive) == 0
                || df->FieldName().compare(skipB, Qt::CaseInsensitive) == 0)
                continue;
            if (const TField *sf = source->FindField(df->FieldName()))
                df->SetValue(sf->Value());
        }
        dest->Post();
    } catch (...) {
        dest->Cancel();
        throw;
    }
}

// ---- text, numbers, files ---------------------------------------------------------------

namespace {

// The default folder for downloads and exports: one per user inside the system's temporary
// folder, which everybody may write to. Another user could have put a folder (or a link) of
// the same name there first, to read or swap what we download: such a folder is refused,
// never taken over.
QString privateTmpDir()
{
#ifdef Q_OS_UNIX
    // The effective user id names the folder, so each account gets its own folder inside the
    // shared temporary folder.
    const uid_t uid = ::geteuid();
    const QString path = QDir::tempPath() + QStringLiteral("/doriplan-") + QString::number(uid);
#else
    // Elsewhere the system's temporary folder is the user's own already.
    const QString path = QDir::tempPath() + QStringLiteral("/doriplan");
#endif
    const QString shown = QDir::toNativeSeparators(path);
    const QString where = QStringLiteral("Папка для временных файлов ") + shown;
    const QString advice = QStringLiteral(" Укажите другую папку для временных файлов в настройках программы.");
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    // mkdir with 0700 either creates the folder as ours or fails. Only EEXIST goes on to the
    // checks below; any other error raises.
    if (::mkdir(native.constData(), 0700) == 0) {
        // Ours from the start; a strict umask must not leave it unusable to ourselves.
        ::chmod(native.constData(), 0700);
    } else if (errno != EEXIST) {
        const int err = errno;
        throw Exception(QStringLiteral("Не удалось создать папку для временных файлов ") + shown + u'.' + advice,
                        QString::fromLocal8Bit(::strerror(err)));
    }
    struct stat st;
    // lstat does not follow links, so a symbolic link in place of the folder shows up as a
    // non-folder.
    if (::lstat(native.constData(), &st) != 0) {
        const int err = errno;
        throw Exception(QStringLiteral("Не удалось проверить папку для временных файлов ") + shown + u'.' + advice,
                        QString::fromLocal8Bit(::strerror(err)));
    }
    if (!S_ISDIR(st.st_mode)) // a link is refused too: it may point anywhere
        throw Exception(where + QStringLiteral(" не является папкой.") + advice);
    // The folder is used only if it belongs to the effective user.
    if (st.st_uid != uid)
        throw Exception(where + QStringLiteral(" принадлежит другому пользователю.") + advice);
    // Any permission bit for the group or for others is refused.
    if ((st.st_mode & 077) != 0)
        throw Exception(where + QStringLiteral(" открыта для других пользователей. Закройте к ней доступ "
                                              "(права 700) или укажите другую папку для временных файлов в "
                                              "настройках программы."));
#else
    // Elsewhere, the folder is just created if it is missing; no owner or permission checks are
    // made.
    if (!QDir().mkpath(path))
        throw Exception(QStringLiteral("Не удалось создать папку для временных файлов ") + shown + u'.' + advice);
#endif
    return path;
}

} // namespace

QString GetTmpDir()
{
    QString dir;
    // The configured folder is used only when the data module exists, the setting is not empty and
    // it names an existing folder. Otherwise the private folder is checked and may raise.
    if (DM && !DM->TmpFolder.isEmpty() && QFileInfo(DM->TmpFolder).isDir())
        dir = DM->TmpFolder;
    else
        dir = privateTmpDir();
    // A slash is appended, then doubled slashes are collapsed: "/tmp/x/" becomes "/tmp/x//" and
    // then "/tmp/x/".
    dir += u'/';
    while (dir.contains(QStringLiteral("//")))
        dir.replace(QStringLiteral("//"), QStringLiteral("/"));
    return dir;
}

QString ReplaceAll(const QString &text, const QStringList &patterns, const QString &replacement)
{
    QString result = text;
    // Empty patterns are skipped. The others are replaced in list order and without regard to
    // case.
    for (const QString &p : patterns)
        if (!p.isEmpty())
            result.replace(p, replacement, Qt::CaseInsensitive);
    return result;
}

QDateTime FileTimeToDateTime(quint64 fileTime)
{
    // Zero gives a fixed midnight built here instead of the tick epoch.
    if (fileTime == 0)
        return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
    // 100-ns ticks from 1601-01-01 to 1970-01-01.
    constexpr quint64 kEpochDelta = 116444736000000000ULL;
    // Whole milliseconds only; the 100-ns remainder is dropped. A value equal to kEpochDelta gives
    // 0 ms, the Unix epoch in UTC, which is then converted to local time.
    const qint64 msecs = qint64(fileTime / 10000) - qint64(kEpochDelta / 10000);
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    const QDateTime local = utc.toLocalTime();
    // A result that is invalid or past year 9999 is replaced by the current time.
    if (!local.isValid() || local.date().year() > 9999)
        return QDateTime::currentDateTime();
    return local;
}

QIcon GetFileIcon(const QString &fileName)
{
    if (fileName.isEmpty())
        return QIcon();
    // Looks up the type by the name's extension only, so the file need not exist. It tries the
    // theme icon, then the generic icon, then the platform's plain file icon.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(mime.genericIconName());
    if (icon.isNull())
        icon = QFileIconProvider().icon(QFileIconProvider::File);
    return icon;
}

QDateTime WeekStart(const QDateTime &dateTime)
{
    // A Wednesday (day 3) moves back two days to Monday at the same time. A Monday stays as it is.
    if (!dateTime.isValid())
        return dateTime;
    // dayOfWeek: Monday 1 ... Sunday 7; addDays keeps the time of day.
    return dateTime.addDays(1 - dateTime.date().dayOfWeek());
}

QChar DecimalSeparator()
{
    return fmt::kDecimalSeparator;
}

namespace {

// Reads [sign] digits [sep digits] [e [sign] digits] with the given decimal separator.
bool readNumber(const QString &text, QChar sep, double &out)
{
    QString plain;
    plain.reserve(text.size());
    qsizetype i = 0;
    const qsizetype n = text.size();
    // At most one leading sign is accepted.
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        plain += text[i++];
    int digits = 0;
    while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
        plain += text[i++];
        ++digits;
    }
    if (i < n && text[i] == sep) {
        plain += u'.';
        ++i;
        while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
            plain += text[i++];
            ++digits;
        }
    }
    // At least one digit is needed before or after the separator: ".5" and "5," pass, while "-"
    // and "," fail.
    if (digits == 0)
        return false;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        plain += u'e';
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            plain += text[i++];
        int expDigits = 0;
        while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
            plain += text[i++];
            ++expDigits;
        }
        // An exponent mark needs digits: "1e" and "1e+" fail.
        if (expDigits == 0)
            return false;
    }
    // Anything left over fails the whole text. For example, "12a" and "1.2.3" fail.
    if (i != n)
        return false;
    bool ok = false;
    const double v = plain.toDouble(&ok); // QString::toDouble reads the C locale
    // Overflow such as "1e999" is refused, because the value is not finite.
    if (!ok || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

} // namespace

double ClipboardTextToFloat(const QString &text, QChar decimalSeparator)
{
    QString s = text;
    s.remove(u' ');
    // Both ',' and '.' become the separator. "1 234,56" with ',' becomes "1234,56", which reads as
    // 1234.56. "1.234,56" becomes "1,234,56", whose second separator is left over, so the result
    // is 0.
    s.replace(u',', decimalSeparator);
    s.replace(u'.', decimalSeparator);
    double v = 0;
    return readNumber(s, decimalSeparator, v) ? v : 0.0;
}

double GetClipboardFloat()
{
    try {
        const QClipboard *cb = QGuiApplication::clipboard();
        // No clipboard, unreadable text or an exception all give 0.
        return cb ? ClipboardTextToFloat(cb->text(), DecimalSeparator()) : 0.0;
    } catch (...) {
        return 0.0;
    }
}

namespace {

// Blanks and no-break blanks dropped, either decimal separator taken as the given one.
bool readLooseNumber(const QString &text, QChar decimalSeparator, double &value)
{
    // Surrounding whitespace, inner blanks and no-break blanks are removed. The other separator is
    // converted only when the given one is '.' or ','.
    QString s = text.trimmed();
    s.remove(u' ');
    s.remove(QChar(0xA0));
    if (decimalSeparator == u'.')
        s.replace(u',', u'.');
    else if (decimalSeparator == u',')
        s.replace(u'.', u',');
    // An empty text fails before readNumber is called.
    return !s.isEmpty() && readNumber(s, decimalSeparator, value);
}

} // namespace

bool TryStrToFloat(const QString &text, double &value)
{
    double v = 0;
    // On failure, value is left untouched.
    if (!readLooseNumber(text, DecimalSeparator(), v) || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

double StrToFloatSafe(const QString &text, QChar decimalSeparator)
{
    double v = 0;
    // Any failure reads as 0, the same as a real zero.
    return readLooseNumber(text, decimalSeparator, v) ? v : 0.0;
}

double StrToFloatSafe(const QString &text)
{
    return StrToFloatSafe(text, DecimalSeparator());
}

// ---- change lines -----------------------------------------------------------------------

namespace {

// A value's plain text, as the change lines compare values.
QString plainText(const QVariant &v)
{
    // An invalid value has no text and compares as an empty string.
    return v.isValid() ? ValueToText(v) : QString();
}

} // namespace

QString VarToLogText(const QVariant &value, bool quote, const QString &numberFormat)
{
    const QString q = quote ? QStringLiteral("\"") : QString();
    // Null, invalid and blank values all read "не задано", in quotes when quote is set.
    if (!value.isValid() || value.isNull() || plainText(value).trimmed().isEmpty())
        return q + QStringLiteral("не задано") + q;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return q + (value.toBool() ? QStringLiteral("Да") : QStringLiteral("Нет")) + q;
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Float:
    case QMetaType::Double:
        // Short, int, float and double are formatted with numberFormat and never quoted. Other
        // integer types, such as 64-bit ones, fall to the quoted plain text below.
        return fmt::FormatFloat(numberFormat, value.toDouble());
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<Decimal>())
        return fmt::FormatDecimal(numberFormat, value.value<Decimal>());
    return q + plainText(value).trimmed() + q;
}

void AddChangeLine(const QVariant &oldValue, const QVariant &newValue, const QString &caption,
                   const QString &numberFormat, bool detailed, QStringList &lines)
{
    // Compared as trimmed text, so 5 and " 5" give no line, and neither do two unset values.
    if (plainText(oldValue).trimmed() == plainText(newValue).trimmed())
        return;
    // The detailed line is "изменено ", the caption, ": ", then the old and new values as
    // VarToLogText renders them, joined by " -> ". An old Null gives "не задано" on the left.
    if (detailed)
        lines << QStringLiteral("изменено ") + caption + QStringLiteral(": ") + VarToLogText(oldValue, true, numberFormat)
                     + QStringLiteral(" -> ") + VarToLogText(newValue, true, numberFormat);
    else
        lines << QStringLiteral("изменено ") + caption;
}

void LogFieldChange(TDataSet *dataSet, const QString &fieldName, const QString &caption,
                    const QString &numberFormat, bool detailed, QStringList &lines)
{
    // Nothing is written for a missing or closed dataset, or one without pending changes and not
    // modified. A missing field adds no line.
    if (!dataSet || !dataSet->Active() || (dataSet->ChangeCount() == 0 && !dataSet->Modified()))
        return;
    if (const TField *f = dataSet->FindField(fieldName))
        AddChangeLine(f->OldValue(), f->NewValue(), caption, numberFormat, detailed, lines);
}

// ---- controls ---------------------------------------------------------------------------

namespace {

void setControlTree(QWidget *control, bool enabled)
{
    if (!control)
        return;
    // Each widget is set, then its direct children recursively, so every descendant ends up in the
    // same state.
    control->setEnabled(enabled);
    const QList<QWidget *> children = control->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children)
        setControlTree(child, enabled);
}

} // namespace

namespace {

class UpperCaseTyping : public QObject
{
public:
    explicit UpperCaseTyping(QLineEdit *edit) : QObject(edit), m_edit(edit) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only key presses on the watched edit are handled; everything else passes through.
        if (watched != m_edit || event->type() != QEvent::KeyPress)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        const QString typed = key->text();
        // Lets through empty and non-printable text, text that is already upper case (digits and
        // capitals) and shortcuts with Ctrl, Alt or Meta. Otherwise, typing "a" inserts "A" and
        // the original key press is consumed.
        if (typed.isEmpty() || !typed.at(0).isPrint() || typed.toUpper() == typed
            || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
            return false;
        m_edit->insert(typed.toUpper());
        return true;
    }

private:
    QLineEdit *m_edit;
};

} // namespace

void MakeUpperCaseTyping(QLineEdit *edit)
{
    // The filter is parented to the edit, so it is destroyed with it.
    edit->installEventFilter(new UpperCaseTyping(edit));
}

void DisableControlTree(QWidget *control)
{
    setControlTree(control, false);
}

void EnableControlTree(QWidget *control)
{
    setControlTree(control, true);
}
