#pragma once
// A grid's selection (chosen rows, a block, columns, everything, or the current cell) as
// tab-separated text with CRLF line ends.

#include "grid/TDBGridEh.h"

#include <QString>

#include <memory>

QString AddCellText(const QString &Text, int ColIndex, int LastIndex);
QString GridSelectionToText(TDBGridEh *Grid);
// The same text as a zero-terminated UTF-16 buffer owned by the caller.
std::unique_ptr<char16_t[]> GridSelectionToWideText(TDBGridEh *Grid);
