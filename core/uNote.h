#pragma once
// The notepad: a free-text scratch window on top of the others that keeps its text for the
// whole run (closing only hides it) and never saves it.

#include <QPointer>
#include <QString>
#include <QWidget>

class QHideEvent;
class QPlainTextEdit;

class TxNote : public QWidget
{
    Q_OBJECT
public:
    explicit TxNote(QWidget *parent = nullptr);
    ~TxNote() override;

    QPlainTextEdit *sMemo1 = nullptr;

    // Shows the window (restoring its placement when it was hidden) and brings it to the
    // front. Placement errors reach the caller.
    void ShowAndRaise();

    static QString PlacementKey(); // REG_ROOT_KEY + "\TxNote"

protected:
    void hideEvent(QHideEvent *event) override;
};

// The single notepad; none until the first ShowNotepad.
extern QPointer<TxNote> xNote;

// Shows the notepad, creating it on first use. A new window that fails to show is freed
// and forgotten without a message; errors of the existing one reach the caller.
void ShowNotepad();
