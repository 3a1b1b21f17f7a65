#pragma once
// The filter row's texts: what a user types into a filter cell read into a condition (the
// syntax is in docs/grid-filters.md), and the dataset filter text a condition becomes.

#include "core/foMyFunc.h" // MULTI_VALUE_TAG
#include "grid/TDBGridEh.h"

#include <QString>
#include <QVariant>


// Reads what the user typed into a column's filter cell. Empty text: no condition. False
// with the reason in `error` when the text cannot be read.
bool ParseFilterRowText(const QString &text, const TColumnEh *column, TSTFilterExpressionEh &out,
                        QString *error = nullptr);

QString BuildOperatorFilterText(TSTFilterOperatorEh Operator, const QVariant &Value, const TColumnEh *Column);
QString FilterValueText(const QVariant &Value);
QString BuildLikeFilterText(const QString &F, const QString &U);
double FilterTextToFloat(const QString &S);
