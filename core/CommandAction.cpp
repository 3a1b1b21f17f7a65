/*
 * Creates a named action with an image and caption whose trigger runs the callback through Guard.
 */
#include "core/CommandAction.h"

#include "core/uDM.h"
#include "core/uImageList.h"

#include <QAction>
#include <QWidget>

QAction *MakeCommand(QWidget *owner, const char *name, const QString &caption, int image,
                     std::function<void()> run)
{
    auto *a = new QAction(ImageAt(image), caption, owner);
    a->setObjectName(QString::fromLatin1(name));
    // Connecting with owner as context drops the link when the owner is destroyed.
    QObject::connect(a, &QAction::triggered, owner, [owner, run = std::move(run)] {
        if (run)
            Guard(owner, [&] { run(); });
    });
    return a;
}
