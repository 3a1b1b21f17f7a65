#pragma once

#include <QString>

class QAction;
class QCalendarWidget;
class QLineEdit;

namespace ui {

// Gives a date text field a calendar drop-down: a button at the field's right end (and Alt+Down)
// opens a month calendar on the field's date, or on today when it holds none. A day chosen there
// (click, or Enter) replaces the field's text in `format` exactly as typing would (textEdited,
// undo); closing the calendar otherwise leaves the field as it was. Returns the button's action
// ("actCalendar").
QAction *AddCalendarDropDown(QLineEdit *edit, const QString &format);

// The field's calendar while it is shown, else nullptr.
QCalendarWidget *ShownCalendar(const QLineEdit *edit);

} // namespace ui
