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

// Takes every filter cell's text of the grid into its expression. A cell that cannot be read
// keeps its last readable condition and gets the reason as its hint.
void ReadGridFilterCells(TDBGridEh *grid);
// The hint of a filter cell: why its text was not taken ("" when it was). The grid shows it
// as the cell's tooltip once InstallFilterCellHints ran (SetupDBGridEh does it).
QString FilterCellHint(const TColumnEh *column);
void InstallFilterCellHints(TDBGridEh *grid);

// The dataset's Filter from the columns' conditions ("1=1" when none), Filtered on; only for
// a local filter row. ExceptColumn's condition is left out.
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
