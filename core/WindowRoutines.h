#pragma once
// The windows that one room opens in another, or in the main window, reached without including
// them: the archive may not include the dictionaries, and no room the shell
// (docs/architecture.md, "Layers"). app/ fills the table when the application starts
// (app/Composition.cpp); a routine left empty, in a program built without its window, does
// nothing and answers "nothing chosen".

#include "core/foMyFunc.h" // TSelectedObj, ExclList

#include <functional>

class QMdiSubWindow;
class QObject;
class QVariant;
class QWidget;

// The tag of a form whose grids already got the main window's grid menu items.
inline constexpr int GRID_MENUS_TAG = -13;

struct TWindowRoutines
{
    // The main window (shell/).
    std::function<QMdiSubWindow *(QWidget *form)> placeToolWindow;
    std::function<void(QWidget *form)> showToolWindow;
    std::function<void(QObject *component)> addGridMenus;
    std::function<void(const QVariant &preferred)> fillBusinessSelector;
    std::function<void()> refreshBusinessSelector;
    // The dictionaries' windows (dictionaries/), for the archive.
    std::function<void(int id, int extId, QObject *notifyWnd, bool asCopy)> showEntryCard;
    std::function<bool(TSelectedObj &sel, const ExclList &excl)> selectDictItem;
};

TWindowRoutines &WindowRoutines();

// The calls, each a no-op while its routine is empty.
namespace routines {
// Puts a new tool window into the main window's area (nullptr: no main window, it stands alone).
QMdiSubWindow *PlaceToolWindow(QWidget *form);
// Shows a tool window maximised and active; also brings an open one back.
void ShowToolWindow(QWidget *form);
// Gives a list frame of an active window the main window's grid menu items.
void AddGridMenus(QObject *component);
// The business selector filled again and set to `preferred`; or re-read on the same business.
void FillBusinessSelector(const QVariant &preferred);
void RefreshBusinessSelector();
// The entry card of entry `id` (modeless), telling `notifyWnd` when it saved.
void ShowEntryCard(int id, int extId, QObject *notifyWnd, bool asCopy);
// The dictionary picker; false when nothing was chosen.
bool SelectDictItem(TSelectedObj &sel, const ExclList &excl);
} // namespace routines
