// The composition of the client: the window routines that one room, or a room and the main
// window, reach each other through (core/WindowRoutines.h), filled with the shell's and the
// rooms' own when the application object is made, before any window.

#include "core/WindowRoutines.h"
#include "dictionaries/uObjProp.h"
#include "dictionaries/uUnSelector.h"
#include "shell/uMainForm.h"

#include <QCoreApplication>
#include <QVariant>

namespace app {

void WireWindows()
{
    TWindowRoutines &r = WindowRoutines();
    r.placeToolWindow = &::PlaceToolWindow;
    r.showToolWindow = &::ShowToolWindow;
    r.addGridMenus = [](QObject *component) {
        if (MainForm)
            MainForm->AddGridMenus(component);
    };
    r.fillBusinessSelector = [](const QVariant &preferred) {
        if (MainForm)
            MainForm->FillNSCombo(preferred);
    };
    r.refreshBusinessSelector = [] {
        if (MainForm)
            MainForm->RefreshNSCombo();
    };
    r.showEntryCard = [](int id, int extId, QObject *notifyWnd, bool asCopy) {
        ShowObjProp(id, extId, notifyWnd, asCopy);
    };
    r.selectDictItem = &::SelectDictItem;
}

} // namespace app

namespace {
void wireWindowsAtStart()
{
    app::WireWindows();
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(wireWindowsAtStart)
