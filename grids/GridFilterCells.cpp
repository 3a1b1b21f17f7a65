#include "grids/GridFilterCells.h"

#include "base/Exception.h"
#include "dataset/FilterExpr.h"
#include "dataset/Formats.h"
#include "dataset/TDataSet.h"
#include "dataset/TField.h"
#include "grids/GridFilterText.h"

#include <QHash>
#include <QHeaderView>
#include <QSet>
#include <QToolTip>

#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

struct CellState
{
    QString text;               // the cell's text last read
    bool picked = false;        // ... and whether it was a value picked from the drop-down
    TSTFilterExpressionEh good; // the last condition taken, in force while the text is not
    QString goodText;           // the text that condition came from, for the hint
    // Pieces of picked values (the value -> its rows), kept for the pick in the cell and for
    // the one in force; dropped when the dataset closes, since its rows are then gone.
    QHash<QString, QString> pickPieces;
};

// What the reader keeps of each cell, per grid and column. A grid's cells go when the grid
// does, a removed column's at the grid's next read: a long session opens many lists.
using GridCells = std::unordered_map<quint64, CellState>;

std::unordered_map<const TDBGridEh *, GridCells> &allCells()
{
    // Never destroyed: a grid that outlives the statics still finds the map it leaves.
    static auto *cells = new std::unordered_map<const TDBGridEh *, GridCells>;
    return *cells;
}

GridCells &cellsOf(TDBGridEh *grid)
{
    auto &all = allCells();
    auto it = all.find(grid);
    if (it == all.end()) {
        it = all.emplace(grid, GridCells()).first;
        QObject::connect(grid, &QObject::destroyed, [grid] { allCells().erase(grid); });
    }
    return it->second;
}

CellState *findCell(const TColumnEh *column)
{
    auto &all = allCells();
    const auto grid = all.find(column->Grid());
    if (grid == all.end())
        return nullptr;
    const auto cell = grid->second.find(column->Id());
    return cell == grid->second.end() ? nullptr : &cell->second;
}

// The piece of one condition of a column (both of its conditions with a relation); a
// picked value's piece is the one its pick was resolved to ("" while it is not).
QString conditionPiece(const TSTFilterExpressionEh &e, const TColumnEh *column)
{
    if (e.ExpressionType == fetNone || !column->Field() || e.Operator1 == fopNone)
        return QString();
    if (e.Picked) {
        const CellState *st = findCell(column);
        return st ? st->pickPieces.value(e.Operand1.toString()) : QString();
    }
    QString p = BuildOperatorFilterText(e.Operator1, e.Operand1, column);
    if (e.Relation != frNone && e.Operator2 != fopNone) {
        p += QStringLiteral(" ") + (e.Relation == frOr ? QStringLiteral("OR") : QStringLiteral("AND"))
            + BuildOperatorFilterText(e.Operator2, e.Operand2, column);
        if (e.Relation == frOr)
            p = u'(' + p + u')';
    }
    return p;
}

// Whether the dataset takes a filter text, asked without setting it. A dataset without
// fields is not asked: it reads its filter when it opens.
bool datasetAccepts(const TDataSet *ds, const QString &text)
{
    if (!ds || ds->FieldCount() == 0 || text.trimmed().isEmpty())
        return true;
    std::vector<TFieldType> types;
    for (int i = 0; i < ds->FieldCount(); ++i)
        types.push_back(ds->Fields(i)->DataType());
    try {
        dsimpl::FilterProgram::compile(
            text,
            [ds](QStringView name) {
                const TField *f = ds->FindField(name.toString());
                return f ? f->Index() : -1;
            },
            types, ds->FilterOptions().testFlag(foCaseInsensitive));
        return true;
    } catch (const EDatabaseError &) {
        return false;
    }
}

const QString kRefused = QStringLiteral("Условие не подходит к данным столбца");

// What stays in force while a cell's text is not taken, for its hint.
QString conditionInForce(const CellState *st)
{
    if (!st || st->good.ExpressionType == fetNone)
        return QStringLiteral("Фильтр по этому столбцу не действует.");
    if (st->good.Picked)
        return QStringLiteral("Действует прежнее условие: значение «%1», выбранное из списка.")
            .arg(st->good.Operand1.toString());
    return QStringLiteral("Действует прежнее условие «%1».").arg(st->goodText.trimmed());
}

QString pickHint(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("Выбрано из списка: только строки с пустым значением.")
                           : QStringLiteral("Выбрано из списка: только строки со значением «%1».").arg(value);
}

// A cell whose text is not in force: tinted, with the reason and what applies instead.
void markNotInForce(TDBGridEh *grid, TColumnEh *col, const CellState *st, const QString &why)
{
    const QString hint = why + QStringLiteral(". ") + conditionInForce(st);
    col->STFilter().SetExpression(st ? st->good : TSTFilterExpressionEh());
    col->STFilter().SetHint(hint, true);
    // Say it at once, where the user typed.
    if (grid->isVisible() && grid->horizontalHeader()) {
        QHeaderView *header = grid->horizontalHeader();
        const QRect cell = grid->FilterCellRect(col);
        if (!cell.isEmpty())
            QToolTip::showText(header->viewport()->mapToGlobal(cell.bottomLeft()), hint, header->viewport());
    }
}

// ---- picked values ----

// A picked value keeps the rows whose cell shows it as the value list does. The rows are
// found once, over every record, and the piece names their raw values, so no character of
// the value is read as filter syntax. A date-time entry stands for its minute.
const QString kListNumberMask = QStringLiteral("### ### ### ### ##0.00");
const QString kListDateTimeMask = QStringLiteral("yyyy-mm-dd hh:nn");

QString quoted(QString text)
{
    text.replace(u'\'', QStringLiteral("''"));
    return u'\'' + text + u'\'';
}

// "[F] = <the raw value>" in the dataset's filter syntax, exactly; "" when it cannot be written.
QString rawValuePiece(const TField *field, const QVariant &v)
{
    const QString F = u'[' + field->FieldName() + u']';
    if (!v.isValid())
        return F + QStringLiteral(" IS NULL");
    const QString name = field->FieldName();
    QString lit;
    if (field->DataType() == ftBoolean) {
        lit = v.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    } else if (field->IsDateTime()) {
        lit = quoted(fmt::FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz"),
                                         ConvertToFieldType(ftDateTime, v, name).toDateTime()));
    } else if (field->DataType() == ftBCD) {
        lit = ConvertToFieldType(ftBCD, v, name).value<Decimal>().toString();
    } else if (field->IsNumeric() && field->DataType() != ftFloat) {
        lit = QString::number(v.toLongLong());
    } else if (field->IsNumeric()) {
        const double d = ConvertToFieldType(ftFloat, v, name).toDouble();
        if (!std::isfinite(d))
            return QString();
        lit = QString::number(d, 'e', 16); // 17 digits: the same double again
    } else {
        lit = quoted(ValueToText(v));
    }
    return F + QStringLiteral(" = ") + lit;
}

struct PendingPick
{
    TColumnEh *column;
    TField *field;
    QString value;
    bool multi;
    QStringList pieces;
    QSet<QString> seen;
};

bool shows(const PendingPick &p, const QString &listText)
{
    if (!p.multi)
        return listText == p.value;
    for (const QString &piece : listText.split(u';'))
        if (piece.trimmed() == p.value)
            return true;
    return false;
}

// Resolves the picks into pieces, with one pass over every record for all of them.
void resolvePicks(TDataSet *ds, std::vector<PendingPick> &picks)
{
    std::vector<PendingPick *> scan;
    for (PendingPick &p : picks) {
        QDateTime minute;
        if (p.field->IsDateTime() && fmt::TextToDateTime(p.value, minute)
            && fmt::FormatDateTime(kListDateTimeMask, minute) == p.value) {
            const QString F = u'[' + p.field->FieldName() + u']';
            p.pieces << F + QStringLiteral(" >= ") + quoted(p.value + QStringLiteral(":00")) + QStringLiteral(" AND ") + F
                    + QStringLiteral(" <= ") + quoted(p.value + QStringLiteral(":59.999"));
        } else {
            scan.push_back(&p);
        }
    }
    if (!scan.empty() && ds->Active()) {
        // The rows that other columns hide now count as well: they show again when those change.
        const bool unfilter = ds->Filtered() && !ds->Filter().trimmed().isEmpty() && ds->Filter().trimmed() != u"1=1";
        ds->DisableControls();
        try {
            if (unfilter)
                ds->SetFiltered(false);
            for (int row = 0; row < ds->RecordCount(); ++row) {
                for (PendingPick *p : scan) {
                    if (!shows(*p, ValueListTextAt(ds, row, p->field)))
                        continue;
                    const QString piece = rawValuePiece(p->field, ds->ValueAt(row, p->field->Index()));
                    if (!piece.isEmpty() && !p->seen.contains(piece)) {
                        p->seen.insert(piece);
                        p->pieces << piece;
                    }
                }
            }
            if (unfilter)
                ds->SetFiltered(true);
        } catch (...) {
            if (unfilter)
                ds->SetFiltered(true);
            ds->EnableControls();
            throw;
        }
        ds->EnableControls();
    }
    for (PendingPick &p : picks) {
        const QString piece = p.pieces.isEmpty() ? QStringLiteral("1=0") : p.pieces.join(QStringLiteral(" OR "));
        cellsOf(p.column->Grid())[p.column->Id()].pickPieces.insert(p.value, u'(' + piece + u')');
    }
}

} // namespace

QString ValueListTextAt(const TDataSet *DataSet, int Row, const TField *Field)
{
    const QVariant v = DataSet->ValueAt(Row, Field->Index());
    if (v.isValid() && Field->IsNumeric() && Field->DisplayFormat().isEmpty()) {
        const QString name = Field->FieldName();
        return (Field->DataType() == ftBCD
                    ? fmt::FormatDecimal(kListNumberMask, ConvertToFieldType(ftBCD, v, name).value<Decimal>())
                    : fmt::FormatFloat(kListNumberMask, ConvertToFieldType(ftFloat, v, name).toDouble()))
            .trimmed();
    }
    if (v.isValid() && Field->IsDateTime())
        return fmt::FormatDateTime(kListDateTimeMask, ConvertToFieldType(ftDateTime, v, Field->FieldName()).toDateTime())
            .trimmed();
    return DataSet->DisplayTextAt(Row, Field->Index()).trimmed();
}

void ReadGridFilterCells(TDBGridEh *grid)
{
    if (!grid)
        return;
    TDataSet *ds = grid->DataSet();
    auto &states = cellsOf(grid);
    // A removed column's cell is of no more use: column ids are never given again.
    if (!states.empty()) {
        std::unordered_set<quint64> ids;
        for (int i = 0; i < grid->Columns().Count(); ++i)
            ids.insert(grid->Columns().Items(i)->Id());
        std::erase_if(states, [&ids](const auto &cell) { return !ids.contains(cell.first); });
    }
    // Cells whose text changed (or is not in force and may be now), and the picks to resolve.
    std::vector<TColumnEh *> toRead;
    std::vector<PendingPick> picks;
    auto needPick = [&](TColumnEh *col, const QString &value) {
        const auto it = states.find(col->Id());
        if (it != states.end() && it->second.pickPieces.contains(value))
            return;
        for (const PendingPick &p : picks)
            if (p.column == col && p.value == value)
                return;
        if (TField *f = col->Field())
            picks.push_back({col, f, value, col->Tag() == MULTI_VALUE_TAG, {}, {}});
    };
    for (int i = 0; i < grid->Columns().Count(); ++i) {
        TColumnEh *col = grid->Columns().Items(i);
        const TColumnSTFilterEh &st = col->STFilter();
        const QString text = st.ExpressionStr();
        const auto it = states.find(col->Id());
        if (it == states.end()) {
            if (text.trimmed().isEmpty() && !st.Picked())
                continue; // a condition set in code stays
        } else if (it->second.good.Picked) {
            needPick(col, it->second.good.Operand1.toString());
        }
        if (it == states.end() || it->second.text != text || it->second.picked != st.Picked() || st.Unreadable()) {
            toRead.push_back(col);
            if (st.Picked())
                needPick(col, text);
        }
    }
    if (!picks.empty() && ds)
        resolvePicks(ds, picks);

    for (TColumnEh *col : toRead) {
        CellState &st = states[col->Id()];
        st.text = col->STFilter().ExpressionStr();
        st.picked = col->STFilter().Picked();
        TSTFilterExpressionEh e;
        QString why;
        bool ok = true;
        if (st.picked)
            e = PickedFilterExpressionEh(st.text);
        else
            ok = ParseFilterRowText(st.text, col, e, &why);
        if (ok && !datasetAccepts(ds, conditionPiece(e, col))) {
            ok = false;
            why = kRefused;
        }
        if (ok) {
            st.good = e;
            st.goodText = st.text;
            col->STFilter().SetExpression(e);
            col->STFilter().SetHint(st.picked ? pickHint(st.text) : QString());
        } else {
            markNotInForce(grid, col, &st, why);
        }
        // Only the pick in the cell and the one in force are worth keeping.
        for (auto p = st.pickPieces.begin(); p != st.pickPieces.end();) {
            const bool keep = (st.picked && p.key() == st.text) || (st.good.Picked && p.key() == st.good.Operand1.toString());
            p = keep ? std::next(p) : st.pickPieces.erase(p);
        }
    }
}

void ForgetResolvedPicks(TDBGridEh *grid)
{
    if (!grid)
        return;
    for (int i = 0; i < grid->Columns().Count(); ++i)
        if (CellState *st = findCell(grid->Columns().Items(i)))
            st->pickPieces.clear();
}

int FilterCellStateCount()
{
    int count = 0;
    for (const auto &[grid, cells] : allCells())
        count += int(cells.size());
    return count;
}

QString FilterCellHint(const TColumnEh *column)
{
    return column ? column->STFilter().Hint() : QString();
}

QString BuildColumnFilterText(const TColumnEh *Column, const TColumnEh *ExceptColumn)
{
    if (!Column || Column == ExceptColumn)
        return QString();
    return conditionPiece(Column->STFilter().Expression(), Column);
}

QString BuildGridFilterText(TDBGridEh *Grid, const TColumnEh *ExceptColumn)
{
    if (!Grid || !Grid->DataSet())
        return QString();
    QString text;
    for (int i = 0; i < Grid->Columns().Count(); ++i) {
        const QString piece = BuildColumnFilterText(Grid->Columns().Items(i), ExceptColumn);
        if (!piece.isEmpty())
            text += piece + QStringLiteral(" AND ");
    }
    text.chop(4);
    return text;
}

void ApplyGridFilter(TDBGridEh *Grid, TDataSet *, TColumnEh *ExceptColumn, bool)
{
    if (!Grid || !Grid->STFilter().Local)
        return;
    TDataSet *ds = Grid->DataSet();
    if (!ds)
        return;
    QString text = BuildGridFilterText(Grid, ExceptColumn);
    if (!datasetAccepts(ds, text)) {
        // A condition the dataset refuses (one set in code, or one the fields no longer
        // take) gives way to its column's last one; the other columns still apply.
        text.clear();
        for (int i = 0; i < Grid->Columns().Count(); ++i) {
            TColumnEh *col = Grid->Columns().Items(i);
            QString piece = BuildColumnFilterText(col, ExceptColumn);
            if (!datasetAccepts(ds, piece)) {
                CellState *st = findCell(col);
                piece = st ? conditionPiece(st->good, col) : QString();
                if (!datasetAccepts(ds, piece)) {
                    piece.clear();
                    if (st)
                        st->good = TSTFilterExpressionEh();
                }
                markNotInForce(Grid, col, st, kRefused);
            }
            if (!piece.isEmpty())
                text += piece + QStringLiteral(" AND ");
        }
        text.chop(4);
        if (!datasetAccepts(ds, text))
            throw Exception(QStringLiteral("Условия строки фильтра вместе применить нельзя: уберите одно из них."));
    }
    if (text.isEmpty())
        text = QStringLiteral("1=1");
    ds->SetFilter(text);
    ds->SetFiltered(true);
}
