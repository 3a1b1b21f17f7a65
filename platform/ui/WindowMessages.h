#pragma once
// Window messages between windows: custom events with the classic numbers, sent or posted
// to a target that may be gone (then they are skipped).

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QString>

namespace ui {

inline constexpr int WM_USER = 0x0400;
inline constexpr int WM_SETSTATUSTEXT = WM_USER + 26; // 1050: text for status panel 2
inline constexpr int WM_RECORDSAVED = WM_USER + 126;  // 1150: a card saved a record, WParam = id

class WindowMessage : public QEvent
{
public:
    WindowMessage(int msg, qintptr wParam, qintptr lParam, QString text = QString());
    static QEvent::Type typeFor(int msg); // QEvent::User + msg
    static int msgOf(const QEvent *event); // the message number of a user event, 0 for others
    int msg() const { return m_msg; }
    qintptr wParam() const { return m_wParam; }
    qintptr lParam() const { return m_lParam; }
    const QString &text() const { return m_text; } // the text a WParam pointer would carry
    qintptr result = 0;                              // what the receiver answers (SendMessage)

private:
    int m_msg;
    qintptr m_wParam;
    qintptr m_lParam;
    QString m_text;
};

// Synchronous; returns the receiver's result, 0 when the target is gone.
qintptr SendMessage(QObject *target, int msg, qintptr wParam, qintptr lParam, const QString &text = QString());
// Queued; skipped when the target is gone by the time it is delivered.
void PostMessage(QObject *target, int msg, qintptr wParam, qintptr lParam, const QString &text = QString());

} // namespace ui
