#include "grids/GridLayouts.h"

#include "base/Exception.h"
#include "dataset/Formats.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TField.h"
#include "ui/Registry.h"

#include <QFontMetrics>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

const QString kColumn = QStringLiteral("Column_");
const QString kVisibleColumn = QStringLiteral("VisibleColumn_");
const QString kIndexColumn = QStringLiteral("IndexColumn_");
const QString kIndexFields = QStringLiteral("IndexDefs_Fields");
const QString kIndexDescending = QStringLiteral("IndexDefs_Descending");
const QString kIndexDescFields = QStringLiteral("IndexDefs_DescFields");

std::optional<int> regInt(const QString &key, const QString &name)
{
    const QVariant v = ui::RegRead(key, name);
    if (!v.isValid() || v.typeId() == QMetaType::QString)
        return std::nullopt;
    bool ok = false;
    const int n = v.toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

// The narrowest width that shows a column's title, each level of an "A|B" title (the lower one
// with room for a sort sign), and a date of its field's display format whole; the grid's own
// padding as its header and cells draw them.
int fitWidth(const TDBGridEh *grid, const QString &caption, const QString &dateFormat, bool sortSign)
{
    const QFontMetrics fm = grid->fontMetrics();
    const QStringList levels = caption.split(u'|');
    int need = 0;
    for (int i = 0; i < levels.size(); ++i) {
        const bool lower = i == levels.size() - 1;
        need = std::max(need, fm.horizontalAdvance(levels.at(i)) + 6 + (lower && sortSign ? 14 : 0) + 2);
    }
    if (!dateFormat.isEmpty()) {
        // A late day and time: as wide as any date of the format.
        const QDateTime sample(QDate(2028, 12, 28), QTime(23, 58, 58));
        need = std::max(need, fm.horizontalAdvance(fmt::FormatDateTime(dateFormat, sample)) + 4 + 4);
    }
    return need;
}

// A column of the designed layout that would cut its title or its dates is widened, once:
// a width the user saved is never touched.
void widenToFit(const TDBGridEh *grid, TColumnEh *column)
{
    const TField *f = column->Field();
    const QString dateFormat = f && f->IsDateTime() ? f->DisplayFormat() : QString();
    const int need = fitWidth(grid, column->Title().Caption(), dateFormat, column->Title().TitleButton());
    if (column->Width() < need)
        column->SetWidth(need);
}

bool sameFieldList(const QString &a, const QString &b)
{
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

void SaveGridEhLayout(TDBGridEh *Grid, const QString &Key)
{
    if (!Grid)
        return;
    for (int p = 0; p < Grid->Columns().Count(); ++p) {
        const TColumnEh *c = Grid->Columns().Items(p);
        ui::RegWrite(Key, kColumn + c->FieldName(), c->Width());
        ui::RegWrite(Key, kVisibleColumn + c->FieldName(), c->Visible() ? 1 : 0);
        ui::RegWrite(Key, kIndexColumn + c->FieldName(), p);
    }
    auto *cds = qobject_cast<TClientDataSet *>(Grid->DataSet());
    if (!cds)
        return;
    // Only the index in force is kept: the load applies every stored definition in turn and
    // the last one stays, so anything else would come back as a different order.
    int count = 0;
    if (const TIndexDef *def = cds->IndexName().isEmpty() ? nullptr : cds->IndexDefs().Find(cds->IndexName())) {
        const bool allDesc = def->Options.testFlag(ixDescending) || sameFieldList(def->DescFields, def->Fields);
        ui::RegWrite(Key, kIndexFields + u'0', def->Fields);
        ui::RegWrite(Key, kIndexDescending + u'0', allDesc ? 1 : 0);
        ui::RegWrite(Key, kIndexDescFields + u'0', allDesc || def->DescFields.isEmpty() ? QVariant() : QVariant(def->DescFields));
        count = 1;
    }
    // Numbered values of an earlier save would otherwise be restored after ours.
    for (int i = count; ui::RegValueExists(Key, kIndexFields + QString::number(i)); ++i) {
        ui::RegDeleteValue(Key, kIndexFields + QString::number(i));
        ui::RegDeleteValue(Key, kIndexDescending + QString::number(i));
        ui::RegDeleteValue(Key, kIndexDescFields + QString::number(i));
    }
}

TSortMarkerEh SortMarkerForField(const TField *Field)
{
    if (!Field)
        return smNoneEh;
    const auto *cds = qobject_cast<const TClientDataSet *>(Field->DataSet());
    if (!cds)
        throw Exception(QStringLiteral("Invalid class typecast"));
    if (cds->IndexName().isEmpty())
        return smNoneEh;
    const TIndexDef *def = cds->IndexDefs().Find(cds->IndexName());
    if (!def || def->Fields != Field->FieldName())
        return smNoneEh;
    const bool desc = def->Options.testFlag(ixDescending) || def->DescFields == def->Fields;
    return desc ? smUpEh : smDownEh;
}

void LoadGridEhLayout(TDBGridEh *Grid, const QString &Key)
{
    if (!Grid)
        return;
    const int frozen = Grid->FrozenCols();
    Grid->SetFrozenCols(0);
    try {
        if (ui::RegKeyExists(Key)) {
            std::vector<TColumnEh *> cols;
            for (int i = 0; i < Grid->Columns().Count(); ++i)
                cols.push_back(Grid->Columns().Items(i));
            const int count = int(cols.size());
            struct Place
            {
                int pos;
                bool stored;
                TColumnEh *column;
            };
            std::vector<Place> order;
            for (int i = 0; i < count; ++i) {
                TColumnEh *c = cols[size_t(i)];
                c->Title().SetTitleButton(true);
                c->Title().SetEndEllipsis(true);
                c->SetEndEllipsis(true);
                if (const auto w = regInt(Key, kColumn + c->FieldName()))
                    c->SetWidth(*w);
                else
                    widenToFit(Grid, c);
                if (c->Width() > 300)
                    c->SetWidth(300);
                const auto pos = regInt(Key, kIndexColumn + c->FieldName());
                // A position past the columns (one removed since) is ignored.
                const bool stored = pos && *pos >= 0 && *pos < count;
                order.push_back({stored ? *pos : i, stored, c});
                if (const auto vis = regInt(Key, kVisibleColumn + c->FieldName()))
                    c->SetVisible(*vis != 0);
            }
            // A stable sort by stored position gives back exactly the saved order; moving the
            // columns one by one to their stored places would shift those placed before. A
            // column without a stored place keeps its own, after a stored one of the same place.
            std::stable_sort(order.begin(), order.end(), [](const Place &a, const Place &b) {
                return a.pos != b.pos ? a.pos < b.pos : (a.stored && !b.stored);
            });
            for (int k = 0; k < count; ++k)
                order[size_t(k)].column->SetIndex(k);

            if (auto *cds = qobject_cast<TClientDataSet *>(Grid->DataSet())) {
                for (int i = 0;; ++i) {
                    const QVariant fields = ui::RegRead(Key, kIndexFields + QString::number(i));
                    if (!fields.isValid())
                        break;
                    TIndexOptions options = ixCaseInsensitive;
                    if (const auto d = regInt(Key, kIndexDescending + QString::number(i)); d && *d != 0)
                        options |= ixDescending;
                    const QString descFields = ui::RegRead(Key, kIndexDescFields + QString::number(i)).toString();
                    const QString F = fields.toString();
                    const TField *f = cds->FindField(F);
                    if (f ? f->FieldKind() == fkCalculated : !F.contains(u';'))
                        continue; // a calculated field, or a field that is gone
                    cds->IndexDefs().Clear();
                    cds->IndexDefs().Add(QStringLiteral("ix") + F, F, options, descFields);
                    cds->SetIndexName(QStringLiteral("ix") + F);
                }
                if (cds->IndexDefs().Count() == 1) {
                    const TIndexDef &def = cds->IndexDefs().Items(0);
                    for (TColumnEh *c : cols) {
                        if (c->FieldName() != def.Fields)
                            continue;
                        if (TField *f = c->Field())
                            c->Title().SetSortMarker(SortMarkerForField(f));
                        break;
                    }
                }
            }
        } else {
            for (int i = 0; i < Grid->Columns().Count(); ++i)
                widenToFit(Grid, Grid->Columns().Items(i));
        }
    } catch (...) {
        // A layout that cannot be restored leaves what was applied so far.
    }
    Grid->SetFrozenCols(frozen);
}
