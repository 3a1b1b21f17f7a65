/*
 * Turns a grid's selection into tab-separated text with CRLF line ends: AddCellText puts a tab
 * after every cell but the last of a row, and each row ends in CRLF. GridSelectionToText moves the
 * dataset from record to record to read the chosen rows. It therefore saves the current bookmark
 * first and returns to it both on success and when an exception passes through. Column and
 * whole-grid selections go through columnsText, which adds a title line and the footer rows.
 * GridSelectionToWideText copies the result into a zero-terminated UTF-16 buffer.
 */
#include "grids/GridSelectionText.h"

#include "dataset/TDataSet.h"

#include <algorithm>
#include <vector>

// The tab goes after each cell but the one at LastIndex, so with LastIndex 2 the cells a, b, c
// give a, tab, b, tab, c.
QString AddCellText(const QString &Text, int ColIndex, int LastIndex)
{
    return ColIndex == LastIndex ? Text : Text + u'\t';
}

namespace {

const QString kCRLF = QStringLiteral("\r\n");

// Writes a title line, then every record from the first, then every footer row, each in the order
// of cols; it leaves the dataset at its end, so the caller restores the place.
QString columnsText(TDBGridEh *grid, TDataSet *ds, const std::vector<TColumnEh *> &cols)
{
    QString text;
    const int last = int(cols.size()) - 1;
    for (int i = 0; i <= last; ++i)
        text += AddCellText(cols[size_t(i)]->Title().Caption(), i, last);
    text += kCRLF;
    ds->First();
    while (!ds->Eof()) {
        for (int i = 0; i <= last; ++i)
            text += AddCellText(cols[size_t(i)]->DisplayText(), i, last);
        text += kCRLF;
        ds->Next();
    }
    for (int f = 0; f < grid->FooterRowCount(); ++f) {
        for (int i = 0; i <= last; ++i)
            text += AddCellText(grid->GetFooterValue(f, cols[size_t(i)]), i, last);
        text += kCRLF;
    }
    return text;
}

} // namespace

QString GridSelectionToText(TDBGridEh *Grid)
{
    if (!Grid)
        return QString();
    const TDBGridEhSelection &sel = Grid->Selection();
    if (sel.SelectionType() == gstNon) {
        const TColumnEh *c = Grid->SelectedField();
        return c && c->Field() ? c->DisplayText() : QString();
    }
    TDataSet *ds = Grid->DataSet();
    if (!ds || !ds->Active())
        return QString();
    QString text;
    const TBookmark here = ds->GetBookmark();
    const TControlsDisabled frozen(ds);
    try {
        switch (sel.SelectionType()) {
        case gstRecordBookmarks: {
            const std::vector<TColumnEh *> cols = Grid->Columns().VisibleColumns();
            const int last = int(cols.size()) - 1;
            for (int r = 0; r < sel.Rows().Count(); ++r) {
                if (!ds->BookmarkValid(sel.Rows()[r]))
                    continue; // a chosen row that the filter hides now
                ds->GotoBookmark(sel.Rows()[r]);
                for (int i = 0; i <= last; ++i)
                    text += AddCellText(cols[size_t(i)]->DisplayText(), i, last);
                text += kCRLF;
            }
            break;
        }
        case gstRectangle: {
            const TSelectionRectEh &rc = sel.Rect();
            if (!ds->BookmarkValid(rc.TopRow))
                break;
            ds->GotoBookmark(rc.TopRow);
            // Columns past the grid's last are not read, and hidden columns inside the block are
            // skipped.
            const int right = std::min(rc.RightCol, Grid->Columns().Count() - 1);
            for (;;) {
                for (int p = std::max(rc.LeftCol, 0); p <= right; ++p) {
                    const TColumnEh *c = Grid->Columns().Items(p);
                    if (c->Visible())
                        text += AddCellText(c->DisplayText(), p, rc.RightCol);
                }
                // The bottom row is checked after its cells are added, so a one-row block gives
                // one line; reaching the end of the data also stops the walk, and CRLF goes only
                // between rows, so the text does not end in one.
                if (ds->GetBookmark() == rc.BottomRow)
                    break;
                ds->Next();
                if (ds->Eof())
                    break;
                text += kCRLF;
            }
            break;
        }
        case gstColumns:
            text = columnsText(Grid, ds, sel.Columns());
            break;
        case gstAll:
            text = columnsText(Grid, ds, Grid->Columns().VisibleColumns());
            break;
        case gstNon:
            break;
        }
    } catch (...) {
        // The user's record is restored before the exception goes on to the caller.
        if (ds->BookmarkValid(here))
            ds->GotoBookmark(here);
        throw;
    }
    if (ds->BookmarkValid(here))
        ds->GotoBookmark(here);
    return text;
}

std::unique_ptr<char16_t[]> GridSelectionToWideText(TDBGridEh *Grid)
{
    const QString text = GridSelectionToText(Grid);
    // One more than the text's length for the terminating zero; an empty selection gives a buffer
    // holding only the zero.
    auto buf = std::make_unique<char16_t[]>(size_t(text.size()) + 1);
    std::copy(text.utf16(), text.utf16() + text.size(), buf.get());
    buf[size_t(text.size())] = u'\0';
    return buf;
}
