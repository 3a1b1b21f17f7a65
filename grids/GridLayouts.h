#pragma once
// Per-user grid layouts in the registry: column widths, places and visibility, and the
// dataset's index in force with its title sort marker.

#include "grid/TDBGridEh.h"

#include <QString>

class TField;

void SaveGridEhLayout(TDBGridEh *Grid, const QString &Key);
void LoadGridEhLayout(TDBGridEh *Grid, const QString &Key);
TSortMarkerEh SortMarkerForField(const TField *Field);
