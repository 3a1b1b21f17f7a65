#include "ui/Cursor.h"

#include <QCursor>
#include <QGuiApplication>

namespace ui {

namespace {
// Without a GUI application (console tools, plain tests) there is no cursor to change.
bool haveGui()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}
} // namespace

WaitCursor::WaitCursor(Qt::CursorShape shape)
{
    if (haveGui()) {
        QGuiApplication::setOverrideCursor(QCursor(shape));
        m_active = true;
    }
}

WaitCursor::~WaitCursor()
{
    restore();
}

void WaitCursor::restore()
{
    if (!m_active)
        return;
    m_active = false;
    if (haveGui())
        QGuiApplication::restoreOverrideCursor();
}

} // namespace ui
