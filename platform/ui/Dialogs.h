#pragma once
// Message boxes and modal dialogs. Every one goes through this seam, so that tests can
// answer them through a scripted answerer and no test ever blocks in a modal loop.

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QDialog;
class QFileDialog;
class QMessageBox;
class QWidget;

namespace ui {

enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class Icon { None, Information, Warning, Error, Question };

// The classic answer codes: a modal result and a message box answer are one kind.
enum ModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
};

struct MessageRequest
{
    QString text;
    QString caption;         // empty: the application title
    Buttons buttons = Buttons::Ok;
    Icon icon = Icon::None;
    ModalResult defaultButton = mrNone; // mrNone: the first button
    QWidget *owner = nullptr;          // nullptr: no owner window (or the application window)
};

// Shows a message box and returns the button pressed (mrCancel / mrNo when closed).
ModalResult MessageBox(const MessageRequest &request);
ModalResult MessageBox(const QString &text, const QString &caption = QString(), Buttons buttons = Buttons::Ok,
                       Icon icon = Icon::None, ModalResult defaultButton = mrNone, QWidget *owner = nullptr);
// A plain box with OK, captioned with the application title.
void ShowMessage(const QString &text);
// A record's name as a question shows it: a name longer than maxChars keeps its start and
// end around "…", so that the box stays narrow and the question reads whole.
QString ShortName(const QString &name, int maxChars = 70);
// The box MessageBox shows (caller owns it): Russian button texts, each button's answer in
// its "modalResult" property, Enter on the default button, Esc on Cancel / No / OK.
QMessageBox *CreateMessageBox(const MessageRequest &request, QWidget *parent = nullptr);
// The answers a box's buttons give, in the order shown (the first is the default).
QList<ModalResult> ButtonResults(Buttons buttons);

// The application title: the caption of boxes without one of their own. It is not Qt's
// display name, which the window system would append to every window's caption.
QString ApplicationTitle(); // the program's name while none was set
void SetApplicationTitle(const QString &title);

// Runs a dialog modally and returns its result (QDialog::Accepted -> mrOk, Rejected ->
// mrCancel, or the result the dialog set with done()).
int ExecModal(QDialog *dialog);
// The mapping ExecModal applies to a dialog's result.
int ModalResultOf(int dialogResult);

// ---- file dialogs ---------------------------------------------------------------------
enum class FileDialogKind { Open, Save, Folder };
struct FileDialogRequest
{
    FileDialogKind kind = FileDialogKind::Open;
    QString caption;     // Folder: the text shown above the folder tree
    QString startFolder; // empty: the dialog's own choice; a Windows root ("C:\\") here means home
    QString fileName;    // the proposed name (Save), or the one selected (Open)
    QString defaultExt;  // with or without its point; a Save appends it when the user typed none
    QString filter;      // "label|mask|label|mask", masks ";"-separated ("*.doc;*.docx"); empty: all files
    int filterIndex = 1; // 1-based, as the classic dialogs count
    QWidget *owner = nullptr;
};

// Shows the dialog modally: the chosen full path (a folder for Folder), or an empty text on cancel.
QString FileDialog(const FileDialogRequest &request);
// A file's size as the file dialogs show it: "10 байт", "2,0 КБ", "1,5 МБ".
QString FileSizeText(qint64 bytes);
// A "label|mask|..." filter in Qt's form, one "label (masks)" entry each: the masks shown are
// the real ones, blank-separated, in place of any the label shows itself; "*.*" is "*".
// Empty: no filter (all files).
QStringList FileDialogFilters(const QString &filter);
// The folder the dialog starts in for a request's startFolder (a Windows root gives home).
QString FileDialogStartFolder(const QString &startFolder);
// Sets Qt's dialog up for a request (kind, caption, folder, filters and index, name, default
// extension) without showing it.
void ConfigureFileDialog(QFileDialog &dialog, const FileDialogRequest &request);

// ---- test seam ------------------------------------------------------------------------
// While set, message boxes and modal dialogs are not shown: the answerer decides. A message
// answerer gets the request with the caption and default button already filled in; a modal
// answerer may fill the dialog's widgets before returning the result (a modal result).
using MessageAnswerer = std::function<ModalResult(const MessageRequest &)>;
using ModalAnswerer = std::function<int(QDialog *)>;
void SetMessageAnswerer(MessageAnswerer answerer); // empty: real boxes again
void SetModalAnswerer(ModalAnswerer answerer);     // empty: real modal loops again
// While set, file dialogs are not shown: the answerer's path (empty: cancel) is the answer.
using FileDialogAnswerer = std::function<QString(const FileDialogRequest &)>;
void SetFileDialogAnswerer(FileDialogAnswerer answerer); // empty: real dialogs again

} // namespace ui
