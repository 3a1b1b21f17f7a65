#pragma once
// One filter frame of the search window's page "Фильтр": a field's caption, the field's values
// to choose from and "X", which takes the condition away again. The window makes the frames
// (AddFilterFrame) and decides what a change of the value does.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QListWidget;
class QObject;
class QPushButton;

class TfFlt : public QWidget
{
    Q_OBJECT
public:
    explicit TfFlt(QWidget *parent = nullptr);

    QLabel *Label1 = nullptr;      // the field's caption
    QComboBox *cbVal = nullptr;    // a drop-down list of the field's values
    QPushButton *sButton1 = nullptr; // "X"

    // The field list to which "X" gives the caption back.
    QPointer<QListWidget> FieldList;
    // What choosing a value does: nothing until the window sets it. "X" runs it too.
    std::function<void()> OnChange;

    QString Caption() const;
    // The chosen value's text; "" when none is chosen.
    QString Value() const;
    // Empties the list, adds these values and chooses none (no change is reported).
    void SetValues(const QStringList &values);

    void cbValChange();  // a value chosen by the user
    void sButton1Click(); // "X": hidden, caption back to the field list, the handler run

    // "fFlt" + the tick count; a name already taken within `scope` gets "_2", "_3"...
    static QString NewName(const QObject *scope);
    // The tick count for the names; tests set their own (nullptr: the system's).
    static void SetTickSource(std::function<quint32()> tick);
};
