#pragma once
// Export of what a data grid shows into a spreadsheet workbook (.xlsx): the visible columns
// in display order under their one- or two-line titles, every record of the dataset's
// current order and filter, an optional title line above and the "Итого" line below.

#include <QString>

#include <functional>

class TDBGridEh;

// Writes the workbook into the temporary folder and opens it with the desktop's program
// for spreadsheets; when none opens it, the user is told where the file is. Nothing
// happens for a grid without an open dataset. A failure removes the partial file, leaves
// the grid on its record and raises "Произошла ошибка при выгрузке данных в Excel" with
// the reason on the next line.
void ExportGridEhToExcel(TDBGridEh *grid, const QString &title);

// The same into `folder` (with or without a closing '/') without opening it: returns the
// file written, or "" when the dataset is closed.
QString ExportGridEhToFile(TDBGridEh *grid, const QString &title, const QString &folder);

// The core: writes `fileName` (which must not be in use by anyone else). `progress`, when
// set, gets (position, maximum, text) as the rows are written, a few hundred times at most.
void WriteGridEhToXlsx(TDBGridEh *grid, const QString &title, const QString &fileName,
                       const std::function<void(int, int, const QString &)> &progress = {});

// The message shown when the written file could not be opened.
QString ExportNotOpenedText(const QString &fileName);

// Test seam: what opens the written file (the desktop's default program when empty).
void SetExportOpener(std::function<bool(const QString &)> opener);
