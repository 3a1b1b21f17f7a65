/*
 * Adds a calendar drop-down to a date line edit. A trailing action and an Alt+Down event filter
 * both call openCalendar, which builds a popup frame as a child of the edit. The popup deletes
 * itself when closed and carries a fixed object name, so ShownCalendar can find it and a second
 * one is refused while it is visible. A picked date goes into the edit through its own insertion,
 * so it behaves like typed text.
 */
#include "ui/DateEdit.h"

#include <QAction>
#include <QCalendarWidget>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace ui {

namespace {

const QString kPopupName = QStringLiteral("calendarPopup");

// The desktop's calendar icon when the theme has one, else a small drawn sheet.
QIcon calendarIcon()
{
    const QIcon themed = QIcon::fromTheme(QStringLiteral("x-office-calendar"));
    if (!themed.isNull())
        return themed;
    // The fallback icon is a 16×16 sheet with a coloured header band and rows of day marks.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(QColor(80, 80, 80));
    p.setBrush(Qt::white);
    p.drawRect(1, 2, 13, 12);
    p.fillRect(2, 3, 12, 3, QColor(190, 60, 50));
    for (int y = 8; y <= 12; y += 2)
        for (int x = 3; x <= 11; x += 3)
            p.fillRect(x, y, 2, 1, QColor(80, 80, 80));
    return QIcon(pm);
}

void openCalendar(QLineEdit *edit, const QString &format)
{
    // No calendar opens for a disabled or read-only edit, or while one is already shown.
    if (!edit->isEnabled() || edit->isReadOnly() || ShownCalendar(edit))
        return;
    auto *popup = new QFrame(edit, Qt::Popup);
    popup->setObjectName(kPopupName);
    // Closing by pick, Esc or a click outside deletes the popup later, so each open builds a fresh
    // one.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::StyledPanel);
    auto *calendar = new QCalendarWidget(popup);
    calendar->setObjectName(QStringLiteral("calendar"));
    calendar->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    calendar->setFirstDayOfWeek(Qt::Monday);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setGridVisible(true);
    // The edit's text is parsed with the same format it is written in. Text that does not parse
    // opens on today.
    const QDate shown = QDate::fromString(edit->text(), format);
    calendar->setSelectedDate(shown.isValid() ? shown : QDate::currentDate());
    auto *layout = new QVBoxLayout(popup);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(calendar);

    const QPointer<QLineEdit> field(edit);
    auto pick = [field, popup, format](const QDate &date) {
        // Closing first hands focus back from the popup. Deletion is deferred, so the popup stays
        // valid through the rest of this call.
        popup->close();
        if (!field || !date.isValid())
            return;
        // Through the edit's own insertion: the mask, undo and textEdited as for typed text.
        field->setFocus(Qt::PopupFocusReason);
        field->selectAll();
        field->insert(date.toString(format));
    };
    QObject::connect(calendar, &QCalendarWidget::clicked, popup, pick);
    QObject::connect(calendar, &QCalendarWidget::activated, popup, pick);

    // Below the field, moved up or left where the screen ends.
    popup->adjustSize();
    QPoint at = edit->mapToGlobal(QPoint(0, edit->height()));
    if (const QScreen *screen = edit->screen()) {
        const QRect room = screen->availableGeometry();
        // Example: if the popup's bottom would pass the screen's usable bottom, it opens above the
        // field instead.
        if (at.y() + popup->height() > room.bottom())
            at.setY(edit->mapToGlobal(QPoint(0, 0)).y() - popup->height());
        // Example: usable x runs 0 to 1919 and the popup is 300 wide, so an edit at x 1800 gets
        // the popup at 1619. The qMax keeps the bound valid when the popup is wider than the
        // screen.
        at.setX(qBound(room.left(), at.x(), qMax(room.left(), room.right() - popup->width())));
    }
    popup->move(at);
    popup->show();
    calendar->setFocus(Qt::PopupFocusReason);
}

// Alt+Down on the field opens its calendar, as on a drop-down list (also before its window is
// active, and ahead of any shortcut of the window).
class CalendarKey : public QObject
{
public:
    CalendarKey(QLineEdit *edit, const QString &format) : QObject(edit), m_edit(edit), m_format(format) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only Alt+Down on this edit is handled. KeypadModifier is masked out so the keypad arrow
        // works too.
        if (watched != m_edit || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Down || (key->modifiers() & ~Qt::KeypadModifier) != Qt::AltModifier)
            return false;
        // Accepting ShortcutOverride stops a window shortcut from taking the key, so the KeyPress
        // comes here. That KeyPress is then consumed by returning true.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return false;
        }
        openCalendar(m_edit, m_format);
        return true;
    }

private:
    QLineEdit *m_edit;
    QString m_format;
};

} // namespace

QAction *AddCalendarDropDown(QLineEdit *edit, const QString &format)
{
    auto *action = new QAction(calendarIcon(), QStringLiteral("Календарь"), edit);
    action->setObjectName(QStringLiteral("actCalendar"));
    action->setToolTip(QStringLiteral("Выбрать дату в календаре (Alt+Стрелка вниз)"));
    edit->addAction(action, QLineEdit::TrailingPosition);
    QObject::connect(action, &QAction::triggered, edit, [edit, format] { openCalendar(edit, format); });
    // The filter is a child of the edit and is deleted with it.
    edit->installEventFilter(new CalendarKey(edit, format));
    return action;
}

QCalendarWidget *ShownCalendar(const QLineEdit *edit)
{
    // Only direct children with the popup's name are searched. A closed popup that is awaiting
    // deletion is not visible and is skipped.
    const auto popups = edit->findChildren<QFrame *>(kPopupName, Qt::FindDirectChildrenOnly);
    for (QFrame *popup : popups)
        if (popup->isVisible())
            return popup->findChild<QCalendarWidget *>();
    return nullptr;
}

} // namespace ui
