#pragma once
// The filter row of a grid as a whole: every cell's text taken into its column's condition
// (or marked unreadable, the last condition staying in force), picked values resolved to
// their rows, and the dataset's filter built from the conditions.

#include "grid/TDBGridEh.h"

#include <QString>

class TDataSet;
class TField;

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
// How many cells the reader keeps state for, over every grid that exists.
int FilterCellStateCount();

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
