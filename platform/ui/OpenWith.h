#pragma once
// "Open with": the applications the desktop registers for a file's type, offered in a chooser.
// The chosen one is started through ui::StartProcess with an argument list, never a shell.

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QLabel;
class QListWidget;
class QPushButton;

namespace ui {

// One application entry (a .desktop file) as far as the chooser needs it.
struct DesktopApp
{
    QString id;     // the desktop file id: its path below "applications", "/" turned into "-"
    QString name;   // Name[ru] when there is one
    QString exec;   // the Exec value as the file has it (escapes still in)
    QString icon;
    QString workingDirectory; // Path=
    QString file;   // the .desktop file
};

// The argument list an Exec line asks for, the program first: quoting and escapes resolved as
// desktop entries define them, %f %F %u %U replaced by the path (one argument whatever it
// holds; appended when the line has none of them), %% a percent sign, other codes dropped.
// Empty when the line is empty or its quoting is broken.
QStringList DesktopExecArguments(const QString &execLine, const QString &path);

// The "applications" folders of the desktop, strongest first: $XDG_DATA_HOME's, then each of
// $XDG_DATA_DIRS's.
QStringList DesktopApplicationFolders();
// The mimeapps.list files that choose defaults, strongest first.
QStringList DesktopMimeAppsLists();

// The applications of the given folders (strongest first: an id found earlier hides a later
// one, Hidden removes it) for a MIME type, its aliases and its parent types. The defaults and
// additions of the mimeapps.list files come first, in their order; the rest by name; removed
// associations, NoDisplay entries and entries whose TryExec is missing are left out.
QList<DesktopApp> DesktopAppsFor(const QString &mimeType, const QStringList &applicationFolders,
                                 const QStringList &mimeAppsLists = QStringList());

// Offers the applications for the file and starts the chosen one with it. False on cancel,
// when there is none (the user is told) or when it could not be started or ended with an
// error (told too, with the file's place).
bool ShowOpenWith(const QString &path, QWidget *owner = nullptr);

} // namespace ui

// The chooser: the applications listed by name, the first one selected. Outside namespace ui
// so that its class name is the plain one the tests script dialogs by.
class TOpenWithDialog : public QDialog
{
    Q_OBJECT
public:
    TOpenWithDialog(const QString &path, const QList<ui::DesktopApp> &apps, QWidget *parent = nullptr);
    QListWidget *list() const { return m_list; }
    int selectedIndex() const; // -1: none
    ui::DesktopApp selectedApp() const;

private:
    QList<ui::DesktopApp> m_apps;
    QListWidget *m_list = nullptr;
    QPushButton *m_ok = nullptr;
};
