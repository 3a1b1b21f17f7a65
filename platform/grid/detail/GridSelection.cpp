/*
 * Keeps the grid's one current choice, which is one of four kinds: a list of record bookmarks, a
 * set of columns, a rectangle of bookmarked rows and column indexes, or all rows. TBMListEh holds
 * the bookmark list and a set of those bookmarks' record values. Every change of kind goes through
 * TDBGridEhSelection::typeChanged or the Select methods, which empty the other kinds and then call
 * the grid's selectionTypeChanged. isRowChosen and isCellChosen read that state when drawing.
 * Mouse presses and keys turn into these calls, with m_anchorRow and m_anchorCol as the fixed end
 * of Shift ranges.
 */
#include "grid/TDBGridEh.h"

#include "grid/detail/GridFilterRow.h"

#include <QItemSelectionModel>
#include <QKeyEvent>

#include <algorithm>

// ---- chosen rows --------------------------------------------------------------------------

bool TBMListEh::Contains(const TBookmark &b) const
{
    // Linear search with TBookmark equality over m_items; m_records is not consulted here.
    return std::find(m_items.begin(), m_items.end(), b) != m_items.end();
}

bool TBMListEh::CurrentRowSelected() const
{
    TDataSet *ds = m_grid->DataSet();
    // With no dataset, an inactive one or one with no records there is no current row, so the
    // answer is false.
    if (!ds || !ds->Active() || ds->IsEmpty())
        return false;
    return Contains(ds->GetBookmark());
}

void TBMListEh::SetCurrentRowSelected(bool on)
{
    TDataSet *ds = m_grid->DataSet();
    if (!ds || !ds->Active() || ds->IsEmpty())
        return;
    if (on)
        Add(ds->GetBookmark());
    else
        Remove(ds->GetBookmark());
}

void TBMListEh::Add(const TBookmark &b)
{
    // Null and duplicate bookmarks are ignored, so each bookmark is listed at most once and
    // m_items and m_records stay in step.
    if (b.IsNull() || Contains(b))
        return;
    m_items.push_back(b);
    m_records.insert(b.record);
    // typeChanged with the bookmark kind keeps this list but drops any column or rectangle choice,
    // then notifies the grid.
    m_grid->m_selection.typeChanged(gstRecordBookmarks);
}

void TBMListEh::Remove(const TBookmark &b)
{
    const auto it = std::find(m_items.begin(), m_items.end(), b);
    if (it == m_items.end())
        return;
    m_items.erase(it);
    m_records.erase(b.record);
    // Removing the last bookmark turns the choice back to none.
    m_grid->m_selection.typeChanged(m_items.empty() ? gstNon : gstRecordBookmarks);
}

void TBMListEh::Clear()
{
    const bool had = !m_items.empty();
    m_items.clear();
    m_records.clear();
    // The grid is notified only when something was removed and the bookmark kind was current;
    // otherwise the kind stays as it is.
    if (had && m_grid->m_selection.m_type == gstRecordBookmarks)
        m_grid->m_selection.typeChanged(gstNon);
}

void TBMListEh::SelectAll()
{
    TDataSet *ds = m_grid->DataSet();
    m_items.clear();
    m_records.clear();
    if (ds && ds->Active())
        for (int r = 0; r < ds->RecordCount(); ++r) {
            // Takes every record by position, 0 to RecordCount()-1; a missing or inactive dataset
            // leaves the list empty and the kind none.
            m_items.push_back(ds->BookmarkAt(r));
            m_records.insert(m_items.back().record);
        }
    m_grid->m_selection.typeChanged(m_items.empty() ? gstNon : gstRecordBookmarks);
}

void TDBGridEhSelection::typeChanged(TGridSelectionType t)
{
    // Each kind other than t is emptied, so at most one kind holds data; gstAll and gstNon empty
    // all three.
    if (t != gstRecordBookmarks) {
        m_rows.m_items.clear();
        m_rows.m_records.clear();
    }
    if (t != gstColumns)
        m_columns.clear();
    if (t != gstRectangle)
        m_rect = TSelectionRectEh();
    m_type = t;
    m_grid->selectionTypeChanged();
}

void TDBGridEhSelection::SelectRect(const TSelectionRectEh &rect)
{
    m_rows.m_items.clear();
    m_rows.m_records.clear();
    m_columns.clear();
    m_rect = rect;
    // Columns are put in order here; rows are bookmarks whose order can change, so isCellChosen
    // orders them when it draws.
    if (rect.RightCol < rect.LeftCol)
        std::swap(m_rect.LeftCol, m_rect.RightCol);
    m_type = gstRectangle;
    m_grid->selectionTypeChanged();
}

void TDBGridEhSelection::SelectColumns(const std::vector<TColumnEh *> &columns)
{
    m_rows.m_items.clear();
    m_rows.m_records.clear();
    m_rect = TSelectionRectEh();
    m_columns.clear();
    for (TColumnEh *c : columns)
        if (c && std::find(m_columns.begin(), m_columns.end(), c) == m_columns.end())
            m_columns.push_back(c);
    m_type = m_columns.empty() ? gstNon : gstColumns;
    m_grid->selectionTypeChanged();
}

void TDBGridEhSelection::AddColumn(TColumnEh *column)
{
    // Adds to the current columns only when columns are the current kind; otherwise the new column
    // starts a fresh column choice.
    std::vector<TColumnEh *> cols = m_type == gstColumns ? m_columns : std::vector<TColumnEh *>();
    cols.push_back(column);
    SelectColumns(cols);
}

void TDBGridEhSelection::SelectAll()
{
    typeChanged(gstAll);
}

void TDBGridEhSelection::Clear()
{
    if (m_type == gstNon)
        return;
    typeChanged(gstNon);
}

// ---- what the grid draws as chosen --------------------------------------------------------

bool TDBGridEh::isRowChosen(int row) const
{
    switch (m_selection.m_type) {
    case gstAll:
        return true;
    case gstRecordBookmarks: {
        TDataSet *ds = DataSet();
        if (!ds)
            return false;
        const TBookmark b = ds->BookmarkAt(row);
        // Looks up the record of the row's bookmark in the set, so the answer follows the record
        // rather than the row position.
        return !b.IsNull() && m_selection.m_rows.m_records.count(b.record) > 0;
    }
    default:
        return false;
    }
}

bool TDBGridEh::isCellChosen(int row, int column) const
{
    switch (m_selection.m_type) {
    case gstAll:
        return true;
    case gstRecordBookmarks:
        return isRowChosen(row);
    case gstColumns: {
        // An index past the column list gives null, which SelectColumns never stores, so such a
        // cell is not chosen.
        const TColumnEh *c = column < m_columns.Count() ? m_columns.Items(column) : nullptr;
        return std::find(m_selection.m_columns.begin(), m_selection.m_columns.end(), c) != m_selection.m_columns.end();
    }
    case gstRectangle: {
        TDataSet *ds = DataSet();
        if (!ds)
            return false;
        int top = ds->RowOfBookmark(m_selection.m_rect.TopRow);
        int bottom = ds->RowOfBookmark(m_selection.m_rect.BottomRow);
        // A corner bookmark no longer found in the dataset (RowOfBookmark below zero) leaves the
        // whole rectangle undrawn.
        if (top < 0 || bottom < 0)
            return false;
        // After a re-sort the top bookmark can lie below the bottom one, e.g. rows 8 and 3; the
        // swap gives rows 3 to 8.
        if (top > bottom)
            std::swap(top, bottom);
        return row >= top && row <= bottom && column >= m_selection.m_rect.LeftCol
               && column <= m_selection.m_rect.RightCol;
    }
    default:
        return false;
    }
}

// ---- choosing by mouse and keys ------------------------------------------------------------

void TDBGridEh::handleCellPress(const QModelIndex &idx, Qt::MouseButton button, Qt::KeyboardModifiers mods)
{
    setFocus(Qt::MouseFocusReason);
    // Commits an open filter edit before the click changes the current cell.
    if (m_filterEditor)
        commitFilterEditor();
    const int row = idx.row();
    TDataSet *ds = DataSet();
    if (button == Qt::LeftButton) {
        const bool multi = m_options.testFlag(dgMultiSelect);
        if (multi && mods.testFlag(Qt::ControlModifier) && ds) {
            const TBookmark b = ds->BookmarkAt(row);
            // Leaving another kind first empties it, so the toggle starts a plain row list.
            if (m_selection.m_type != gstRecordBookmarks)
                m_selection.typeChanged(gstNon);
            if (m_selection.m_rows.Contains(b))
                m_selection.m_rows.Remove(b);
            else
                m_selection.m_rows.Add(b);
            m_anchorRow = row;
            m_anchorCol = idx.column();
        } else if (multi && mods.testFlag(Qt::ShiftModifier) && ds) {
            // The range starts at the anchor while it is still a valid row, else at the current
            // row (0 when there is none); the anchor is not moved, so repeated Shift clicks all
            // extend from the same row.
            const int from = m_anchorRow >= 0 && m_anchorRow < model()->rowCount() ? m_anchorRow : std::max(0, CurrentRow());
            if (m_options.testFlag(dgRowSelect)) {
                // With dgRowSelect a Shift click adds whole rows; otherwise it chooses a rectangle
                // between the anchor cell and the clicked cell.
                chooseRowRange(ds, from, row);
            } else {
                TSelectionRectEh rect;
                rect.TopRow = ds->BookmarkAt(std::min(from, row));
                rect.BottomRow = ds->BookmarkAt(std::max(from, row));
                const int fromCol = m_anchorCol >= 0 ? m_anchorCol : std::max(0, currentIndex().column());
                rect.LeftCol = std::min(fromCol, idx.column());
                rect.RightCol = std::max(fromCol, idx.column());
                m_selection.SelectRect(rect);
            }
        } else {
            m_selection.Clear();
            m_anchorRow = row;
            m_anchorCol = idx.column();
        }
        // NoUpdate moves the current cell without touching Qt's own selection model; what is drawn
        // as chosen comes from m_selection.
        selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
        emit cellClick(m_columns.Items(idx.column()));
        return;
    }
    // Other buttons move the current record only when no rows are chosen.
    if (m_selection.m_type == gstNon)
        selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
}

void TDBGridEh::chooseRowRange(TDataSet *ds, int from, int to)
{
    if (m_selection.m_type != gstRecordBookmarks)
        m_selection.typeChanged(gstNon);
    const int step = to >= from ? 1 : -1;
    // Walks from from to to inclusive in either direction, e.g. from 5 to 2 visits 5, 4, 3, 2.
    // Rows already listed stay, and the single typeChanged at the end notifies the grid once
    // instead of once per row.
    for (int r = from;; r += step) {
        const TBookmark b = ds->BookmarkAt(r);
        if (!m_selection.m_rows.Contains(b)) {
            m_selection.m_rows.m_items.push_back(b);
            m_selection.m_rows.m_records.insert(b.record);
        }
        if (r == to)
            break;
    }
    m_selection.typeChanged(gstRecordBookmarks);
}

void TDBGridEh::keyPressEvent(QKeyEvent *event)
{
    const bool multi = m_options.testFlag(dgMultiSelect);
    // The platform's Select All key sequence chooses all rows when multiple choice is on.
    if (multi && event->matches(QKeySequence::SelectAll)) {
        m_selection.SelectAll();
        event->accept();
        return;
    }
    TDataSet *ds = DataSet();
    if (multi && event->key() == Qt::Key_Space && event->modifiers().testFlag(Qt::ControlModifier) && ds) {
        const int row = CurrentRow();
        if (row >= 0) {
            const TBookmark b = ds->BookmarkAt(row);
            if (m_selection.m_type != gstRecordBookmarks)
                m_selection.typeChanged(gstNon);
            // Ctrl+Space toggles the current row as a Ctrl click does and moves the anchor to it.
            m_selection.m_rows.Contains(b) ? m_selection.m_rows.Remove(b) : m_selection.m_rows.Add(b);
            m_anchorRow = row;
        }
        event->accept();
        return;
    }
    const int key = event->key();
    const bool vertical = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp
                          || key == Qt::Key_PageDown || key == Qt::Key_Home || key == Qt::Key_End;
    // Row and modifiers are read before the base class moves the current cell, so a Shift range
    // knows where it began.
    const int before = CurrentRow();
    const Qt::KeyboardModifiers mods = event->modifiers();
    QTableView::keyPressEvent(event);
    // Only moves between rows change the choice; Left, Right and other keys leave it.
    if (!vertical)
        return;
    const int after = CurrentRow();
    if (multi && mods.testFlag(Qt::ShiftModifier) && ds && after >= 0) {
        const int from = m_anchorRow >= 0 && m_anchorRow < model()->rowCount() ? m_anchorRow : std::max(0, before);
        chooseRowRange(ds, from, after);
    } else if (!mods.testFlag(Qt::ControlModifier)) {
        m_selection.Clear();
        m_anchorRow = after;
    }
}
