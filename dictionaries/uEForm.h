#pragma once
// The dictionaries window "Справочники": a single tool window of the main window that holds
// the workspace frame with one tab per dictionary.

#include "dictionaries/frEForm.h"

#include <QWidget>

class QCloseEvent;

class TEForm : public QWidget
{
    Q_OBJECT
public:
    explicit TEForm(QWidget *parent = nullptr);
    // Clears the window's global reference.
    ~TEForm() override;

    TfEForm *fEForm1 = nullptr;

    // The window's own activation, run by the main window before it treats the window as the
    // active form: its "Tag" goes back to 0, so the lists made on tabs since the last
    // activation get the main window's grid menu items too.
    Q_INVOKABLE void FormActivate();

protected:
    // The window frees itself when closed.
    void closeEvent(QCloseEvent *event) override;
};

// Opens the dictionaries window on the kinds of kindSet (the main window's "Справочники"
// gives DICT_KINDS_DICTIONARIES), maximised, as a tool window of the main window when there
// is one. An open window is maximised and brought to the front, nothing is read again. A
// failure while the window is built shows nothing: the reason goes to "Error.log", the
// half-built window is freed and no window stays open.
void ShowDictionaries(TDictKindSet kindSet);

// The open dictionaries window, or none.
TEForm *DictionariesWindow();

// The users window "Пользователи" (kind 8) and the businesses window "Бизнесы" (kind 1): the
// same window with one tab, whose list fills it. Opened, brought back and failing as
// ShowDictionaries does.
void ShowUsersWindow();
void ShowBusinessesWindow();

// The open users or businesses window, or none.
TEForm *UsersWindow();
TEForm *BusinessesWindow();
