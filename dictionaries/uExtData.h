#pragma once
// The extra parameters window "Дополнительные параметры": a single tool window of the main
// window holding the list of the current business's extra parameters. The list belongs to
// the business current when it was made; a business change makes it anew.

#include "dictionaries/frExtData.h"

#include <QWidget>

class QCloseEvent;

class TExtData : public QWidget
{
    Q_OBJECT
public:
    explicit TExtData(QWidget *parent = nullptr);
    // Clears the window's global reference.
    ~TExtData() override;

    TfExtData *fExtData1 = nullptr;

    // Frees the list and makes a new one for the current business, which is read at once.
    // Errors of the read reach the caller; the new (empty) list stays in the window.
    void RebuildExtDataFrame();

protected:
    // The window frees itself when closed.
    void closeEvent(QCloseEvent *event) override;
};

// The main window's "Настроить название колонок по контрагентам": an open window is maximised
// and brought to the front, nothing is read again; otherwise the window is made (as a tool
// window of the main window when there is one), shown maximised and its list read. A failure
// while the window is made shows nothing (the reason goes to "Error.log") and leaves no window;
// a failure of the read is shown through the application's error handling and the window
// stays open. Never throws.
void ShowExtData();

// The open extra parameters window, or none. The main window's business change calls
// RebuildExtDataFrame on it.
TExtData *ExtDataWindow();
