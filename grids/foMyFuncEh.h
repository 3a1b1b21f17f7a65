#pragma once
// The grid services in one include, for code that uses several of them; a unit that uses one
// includes that one (filter texts, filter cells, layouts, selection text).

#include "grids/EhLibCDS.h"
#include "grids/GridFilterCells.h"
#include "grids/GridFilterText.h"
#include "grids/GridLayouts.h"
#include "grids/GridSelectionText.h"
