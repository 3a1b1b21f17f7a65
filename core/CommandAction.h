#pragma once
// The one way a window makes its commands: an action with a caption, an image of the shared
// list and an object name (the tests and the saved layouts find it by that name), whose run
// goes through Guard, so a failure is shown and logged and never crosses a Qt frame.

#include <QString>

#include <functional>

class QAction;
class QWidget;

// The action belongs to owner; image is an index of the image list. An empty run does nothing.
QAction *MakeCommand(QWidget *owner, const char *name, const QString &caption, int image,
                     std::function<void()> run);

// The same for a slot of the owner.
template <class W>
QAction *MakeCommand(W *owner, const char *name, const QString &caption, int image, void (W::*slot)())
{
    return MakeCommand(owner, name, caption, image, [owner, slot] { (owner->*slot)(); });
}
