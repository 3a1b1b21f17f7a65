#pragma once
// Grid services of the list windows: the filter row's texts and the dataset filter built
// from them, per-user grid layouts in the registry, and the selection as tab-separated text.

#include "grid/TDBGridEh.h"
#include "grids/EhLibCDS.h"

#include <QString>

#include <memory>

class TDataSet;
class TField;

// A column whose text is a ";"-separated list of values, filtered value by value.
inline constexpr int MULTI_VALUE_TAG = -777;

// ---- filter row ---------------------------------------------------------------------------

// Reads what the user typed into a column's filter cell (the syntax is in docs/grid-filters.md).
// Empty text: no condition. False with the reason in `error` when the text cannot be read.
bool ParseFilterRowText(const QString &text, const TColumnEh *column, TSTFilterExpressionEh &out,
                        QString *error = nullptr);

// Takes every filter cell's text of the grid into its expression, and resolves picked values
// to the rows that show them. A text that cannot be read, or a condition the dataset would
// refuse, is not taken: the column's last condition stays in force and the cell is marked
// unreadable, its hint naming the reason and that condition.
void ReadGridFilterCells(TDBGridEh *grid);
// A filter cell's hint (the grid shows it as the cell's tooltip): why its text is not in
// force, or that it holds a picked value; "" for a typed condition in force.
QString FilterCellHint(const TColumnEh *column);
// The dataset behind the grid closed: picked values are resolved again over its new rows.
void ForgetResolvedPicks(TDBGridEh *grid);

// A field's value in a row of the dataset's view as the drop-down of values lists it:
// numbers without a display format as "### ### ### ### ##0.00", date-times as
// "yyyy-mm-dd hh:nn", everything else as displayed; trimmed.
QString ValueListTextAt(const TDataSet *DataSet, int Row, const TField *Field);

// The dataset's Filter from the columns' conditions ("1=1" when none), Filtered on; only for
// a local filter row. ExceptColumn's condition is left out. A column's condition that the
// dataset refuses gives way to its last one (the cell is marked); the others still apply.
void ApplyGridFilter(TDBGridEh *Grid, TDataSet *DataSet, TColumnEh *ExceptColumn, bool DataSetOpen);
QString BuildGridFilterText(TDBGridEh *Grid, const TColumnEh *ExceptColumn);
QString BuildColumnFilterText(const TColumnEh *Column, const TColumnEh *ExceptColumn = nullptr);
QString BuildOperatorFilterText(TSTFilterOperatorEh Operator, const QVariant &Value, const TColumnEh *Column);
QString FilterValueText(const QVariant &Value);
QString BuildLikeFilterText(const QString &F, const QString &U);
double FilterTextToFloat(const QString &S);

// ---- layouts ------------------------------------------------------------------------------

void SaveGridEhLayout(TDBGridEh *Grid, const QString &Key);
void LoadGridEhLayout(TDBGridEh *Grid, const QString &Key);
TSortMarkerEh SortMarkerForField(const TField *Field);

// ---- selection text -----------------------------------------------------------------------

QString AddCellText(const QString &Text, int ColIndex, int LastIndex);
QString GridSelectionToText(TDBGridEh *Grid);
// The same text as a zero-terminated UTF-16 buffer owned by the caller.
std::unique_ptr<char16_t[]> GridSelectionToWideText(TDBGridEh *Grid);
