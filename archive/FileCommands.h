#pragma once
// The fourteen commands of the file list (TfFiles): the table the frame builds its actions
// and popup menu from, the rule that picks the files a command works on, and the commands
// themselves. The frame owns the widgets; these functions get the frame's dataset, grid and
// window and do the work, so they can run and be tested without the frame.
//
// Every command raises its errors to the caller (the frame's action wraps it in Guard); the
// steps that must run also after an error (re-reading the list, the buffer count, enabling
// the list's controls) have run by then.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;
class TClientDataSet;
class TDataSet;
class TDBGridEh;

// ---- the commands as data ---------------------------------------------------------------

enum class FileCommand {
    CopySelected, // "Копировать значения"
    CopyData,     // "Данные в буфер"
    FileEdit,     // "Редактировать файл"
    FileCopy,     // "Копировать файл"
    Open,         // "Открыть файл"
    OpenWith,     // "Открыть с помощью..."
    CopyToBuff,   // "Копировать файл в буфер"
    Save,         // "Сохранить на диск"
    SendMail,     // "Отправить по почте"
    SelAll,       // "Выбрать все"
    SetRead,      // "Пометить как прочитанные"
    Buff,         // "В буфер"
    BuffOut,      // "Убрать из буфера"
    DelFile,      // "Удалить файл"
    Separator,    // a line in the menu, no command
};

struct FileCommandDef
{
    FileCommand command;
    const char *action;       // the action's object name ("aSave"); nullptr for a separator
    const char16_t *caption;  // the action's caption; nullptr for a separator
    const char16_t *menuText; // the menu item's text when it differs from the caption, else nullptr
    const char *shortcut;     // QKeySequence text ("Ctrl+C"), nullptr for none; give it
                              // Qt::WidgetWithChildrenShortcut so two frames never clash
    int image;                // index in DM->ilImage, -1 for none
    bool needsRows;           // enabled exactly while the list is not empty
};

// In the order of the popup menu, separators included.
inline constexpr FileCommandDef kFileCommands[] = {
    {FileCommand::CopySelected, "aCopySelected", u"Копировать значения", u"Копировать значение ячейки", "Ctrl+C", -1, false},
    {FileCommand::CopyData, "aCopyData", u"Данные в буфер", nullptr, nullptr, 43, true},
    {FileCommand::Separator, nullptr, nullptr, nullptr, nullptr, -1, false},
    {FileCommand::FileEdit, "aFileEdit", u"Редактировать файл", nullptr, nullptr, 15, true},
    {FileCommand::FileCopy, "aFileCopy", u"Копировать файл", nullptr, nullptr, 36, true},
    {FileCommand::Separator, nullptr, nullptr, nullptr, nullptr, -1, false},
    {FileCommand::Open, "aOpen", u"Открыть файл", nullptr, nullptr, -1, true},
    {FileCommand::OpenWith, "aOpenWith", u"Открыть с помощью...", nullptr, nullptr, -1, true},
    {FileCommand::CopyToBuff, "aCopyToBuff", u"Копировать файл в буфер", nullptr, nullptr, -1, true},
    {FileCommand::Save, "aSave", u"Сохранить на диск", nullptr, nullptr, -1, true},
    {FileCommand::SendMail, "aSendMail", u"Отправить по почте", nullptr, nullptr, -1, true},
    {FileCommand::Separator, nullptr, nullptr, nullptr, nullptr, -1, false},
    {FileCommand::SelAll, "aSelAll", u"Выбрать все", nullptr, "Ctrl+A", -1, false},
    {FileCommand::SetRead, "aSetRead", u"Пометить как прочитанные", nullptr, "Ctrl+Q", -1, true},
    {FileCommand::Separator, nullptr, nullptr, nullptr, nullptr, -1, false},
    {FileCommand::Buff, "aBuff", u"В буфер", nullptr, nullptr, -1, true},
    {FileCommand::BuffOut, "aBuffOut", u"Убрать из буфера", nullptr, nullptr, -1, true},
    {FileCommand::Separator, nullptr, nullptr, nullptr, nullptr, -1, false},
    {FileCommand::DelFile, "aDelFile", u"Удалить файл", nullptr, nullptr, 17, true},
};

// The row of a command in kFileCommands (never a separator).
const FileCommandDef &FileCommandInfo(FileCommand command);

// ---- what a command works on --------------------------------------------------------------

// The frame's pieces a command needs: the list, its grid and the window that owns the
// questions (the frame itself).
struct FileListRef
{
    TClientDataSet *dataSet = nullptr;
    TDBGridEh *grid = nullptr;
    QWidget *owner = nullptr;
};

// How the grid's selection names the chosen files; the first that applies wins.
enum class ChosenKind {
    WholeList, // the whole list is selected: every record
    Rows,      // rows chosen one by one: those rows, in the grid's order
    Current,   // nothing chosen: the current record
};
ChosenKind ChosenKindOf(const TDBGridEh *grid);
// How many files a command would work on (Current: 1 when the list has a record, else 0).
int ChosenCount(const TDBGridEh *grid, const TDataSet *dataSet);
// Makes each chosen file the current record in turn and runs body. For WholeList and Rows
// the list's controls are disabled for the walk and enabled again at its end, also when
// body raises; the current record stays where the walk ended. An empty list runs nothing.
void ForEachChosen(const FileListRef &list, const std::function<void()> &body);

// The current record's file name: CalcName, or OrigName when that is empty.
QString FileNameOf(const TDataSet *dataSet);

// "Выбрано N файлов" / "Выбран 1 файл" / "Выбрано 0 файлов" for the grid's state (status bar).
QString FileSelectionStatusText(const TDBGridEh *grid);

// The question texts: one file names it, several are counted.
QString DeleteQuestionText(ChosenKind kind, int count, const QString &fileName);
QString BuffOutQuestionText(ChosenKind kind, int count, const QString &fileName);
// The mail's subject: the file's name, or "Отправка N файлов".
QString MailSubjectText(ChosenKind kind, int count, const QString &fileName);

// ---- pure helpers of saving and mailing ----------------------------------------------------

// The file types the single save offers: "Все файлы (*.*)|*.*" and, for every type whose label
// names the name's extension, that label and mask; index 2 when one was added, else 1. A name
// without extension gets every label.
QString SaveDialogFilter(const QString &fileName, int *filterIndex);
// "yyyy-MM-dd HH-mm-ss", with ".zzz" milliseconds when withMs; independent of the locale.
QString FileTimeStamp(const QDateTime &when, bool withMs);
// Where a file of the several-file save goes: folder + the safe name. A taken name gets a
// blank and a time stamp before its own last extension (to the second and appended when it
// has none); a stamped name that is taken too gets " (2)", " (3)"... before the extension.
QString UniqueTargetPath(const QString &folder, const QString &safeName, const QDateTime &now);
// The clock of the stamps; empty: the system clock. For tests.
void SetFileCommandsClock(std::function<QDateTime()> clock);
// The mail client's program and its arguments: a new mail, never sent.
inline const QString kMailProgram = QStringLiteral("xdg-email");
QStringList MailArguments(const QString &subject, const QStringList &attachments);

// ---- the commands ---------------------------------------------------------------------------

// Runs the command of an action.
void RunFileCommand(FileCommand command, const FileListRef &list);

// The file card of the current record (asCopy: as a new record with its attributes); the
// list's owner gets the card's WM_RECORDSAVED.
void OpenFileCard(const FileListRef &list, bool asCopy);

void CopySelectedCmd(const FileListRef &list);    // the selection's text (Unicode) to the clipboard
void CopyDataCmd(const FileListRef &list);        // the current record into DM->mdOperBuff
void OpenChosenFile(const FileListRef &list, bool openWith);
void CopyFileToClipboardCmd(const FileListRef &list);
void SelectAllFiles(const FileListRef &list);
void MarkRead(const FileListRef &list);
// Asks "Подтвердите удаление"; true for Yes.
bool ConfirmDelete(const FileListRef &list);
// Asks, then deletes the chosen files and re-reads the list on the same row number.
void DeleteFiles(const FileListRef &list);
// add: puts the chosen files into the user's buffer; else asks, then takes them out. The
// buffer count is refreshed, the list is not re-read.
bool ConfirmBuffOut(const FileListRef &list);
void AddToBuffer(const FileListRef &list, bool add);
// One file through the save dialog, several into a folder.
void SaveFiles(const FileListRef &list);
void SaveOneFile(const FileListRef &list);
void SaveSeveralFiles(const FileListRef &list);
void MailFiles(const FileListRef &list);
