/*
 * Keeps the one routine table in a function-local static. Each routines:: call forwards to its
 * entry and does nothing, or returns an empty answer, while that entry is unset.
 */
#include "core/WindowRoutines.h"

#include <QVariant>

TWindowRoutines &WindowRoutines()
{
    static TWindowRoutines table;
    return table;
}

namespace routines {

QMdiSubWindow *PlaceToolWindow(QWidget *form)
{
    const auto &f = WindowRoutines().placeToolWindow;
    // An unset routine returns nullptr, which the header defines as "no main window".
    return f ? f(form) : nullptr;
}

void ShowToolWindow(QWidget *form)
{
    if (const auto &f = WindowRoutines().showToolWindow)
        f(form);
}

void AddGridMenus(QObject *component)
{
    if (const auto &f = WindowRoutines().addGridMenus)
        f(component);
}

void FillBusinessSelector(const QVariant &preferred)
{
    if (const auto &f = WindowRoutines().fillBusinessSelector)
        f(preferred);
}

void RefreshBusinessSelector()
{
    if (const auto &f = WindowRoutines().refreshBusinessSelector)
        f();
}

void ShowEntryCard(int id, int extId, QObject *notifyWnd, bool asCopy)
{
    if (const auto &f = WindowRoutines().showEntryCard)
        f(id, extId, notifyWnd, asCopy);
}

bool SelectDictItem(TSelectedObj &sel, const ExclList &excl)
{
    const auto &f = WindowRoutines().selectDictItem;
    // The && stops at an unset routine, which answers false and leaves sel untouched.
    return f && f(sel, excl);
}

} // namespace routines
