#include "ui/WindowMessages.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSet>

namespace ui {

namespace {
// Reserve the number with Qt once, so that types handed out by registerEventType() elsewhere
// never collide with ours. The number stays QEvent::User + msg either way: receivers recover
// the message from the type.
void reserve(int type)
{
    static QMutex mutex;
    static QSet<int> reserved;
    QMutexLocker lock(&mutex);
    if (reserved.contains(type))
        return;
    reserved.insert(type);
    QEvent::registerEventType(type);
}
} // namespace

WindowMessage::WindowMessage(int msg, qintptr wParam, qintptr lParam, QString text)
    : QEvent(typeFor(msg)), m_msg(msg), m_wParam(wParam), m_lParam(lParam), m_text(std::move(text))
{
}

QEvent::Type WindowMessage::typeFor(int msg)
{
    const int type = QEvent::User + msg;
    Q_ASSERT(type >= QEvent::User && type <= QEvent::MaxUser);
    reserve(type);
    return static_cast<QEvent::Type>(type);
}

int WindowMessage::msgOf(const QEvent *event)
{
    if (!event || event->type() < QEvent::User || event->type() > QEvent::MaxUser)
        return 0;
    return int(event->type()) - QEvent::User;
}

qintptr SendMessage(QObject *target, int msg, qintptr wParam, qintptr lParam, const QString &text)
{
    if (!target)
        return 0;
    WindowMessage message(msg, wParam, lParam, text);
    QCoreApplication::sendEvent(target, &message);
    return message.result;
}

void PostMessage(QObject *target, int msg, qintptr wParam, qintptr lParam, const QString &text)
{
    if (!target)
        return;
    // Qt drops posted events whose receiver is deleted before delivery.
    QCoreApplication::postEvent(target, new WindowMessage(msg, wParam, lParam, text));
}

} // namespace ui
