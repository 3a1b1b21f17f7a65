/*
 * Runs the file list's commands on the dataset, grid and owner window handed in through a
 * FileListRef, with no widget of its own. ChosenKindOf reads the grid's selection, ChosenCount and
 * the text helpers turn it into counts and questions, and ForEachChosen moves the dataset's
 * current record over each chosen file so that a command's body can read currentId and FileNameOf.
 * The commands wrap that walk in always, so re-reading the list, refreshing the buffer count or
 * enabling the controls still happens when a server call throws, and the error still reaches the
 * caller. The only shared state is the clock slot that SetFileCommandsClock fills and now reads.
 */
#include "archive/FileCommands.h"
#include "archive/uFileProp.h"

#include "base/Exception.h"
#include "base/FileNames.h"
#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "core/FieldNames.h"
#include "dataset/TClientDataSet.h"
#include "grid/TDBGridEh.h"
#include "grids/GridSelectionText.h"
#include "remote/TSocketConnection.h"
#include "ui/Clipboard.h"
#include "ui/Dialogs.h"
#include "ui/SafeFileName.h"
#include "ui/Shell.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace {

// A function-local static, so one slot exists before first use and every command shares it; it
// stays empty until SetFileCommandsClock fills it.
std::function<QDateTime()> &clockSlot()
{
    static std::function<QDateTime()> clock;
    return clock;
}

// The set clock when there is one, else the system clock; SaveSeveralFiles asks it once per file,
// so a fixed test clock gives the same stamp to every file.
QDateTime now()
{
    const auto &clock = clockSlot();
    return clock ? clock() : QDateTime::currentDateTime();
}

// Reads the current record, so inside a ForEachChosen body it gives the id of the file being
// walked at that moment.
int currentId(const TDataSet *ds)
{
    return ds->FieldByName(kIdFile)->AsInteger();
}

// A null, closed or empty dataset all count as having no record; most commands test this first, so
// none of them reads fields of an empty list.
bool hasRecord(const TDataSet *ds)
{
    return ds && ds->Active() && !ds->IsEmpty();
}

// Runs the steps that must follow a command also after its error; the command's own error
// wins over one of these steps.
void always(const std::function<void()> &body, const std::function<void()> &after)
{
    // The after step runs exactly once on either path.
    try {
        body();
    } catch (...) {
        try {
            after();
        } catch (...) {
        }
        // Rethrows the body's own exception; one thrown by after was swallowed just above, so it
        // never hides the first error.
        throw;
    }
    // On success after runs outside the try, so its own exception does reach the caller.
    after();
}

// For example ("Выбрано ", 3, " файлов") gives "Выбрано 3 файлов"; the word form never changes
// with the count.
QString countText(const QString &prefix, int count, const QString &suffix)
{
    return prefix + QString::number(count) + suffix;
}

// Labels and masks alternate in one '|'-separated text, label first; SaveDialogFilter relies on
// each mask directly following its label.
const QString kSaveFilterTypes = QStringLiteral(
    "Все файлы (*.*)|*.*|Microsoft Word (*.doc)|*.doc|Microsoft Word 2007 (*.docx)|*.docx|"
    "Microsoft Excel 97-2003 (*.xls)|*.xls|Microsoft Excel 2007 (*.xlsx)|*.xlsx|"
    "Adobe Acrobar (*.pdf)|*.pdf|Изобржения (*.bmp)|*.bmp|Изобржения (*.gif)|*.gif|"
    "Изобржения (*.jpg)|*.jpg");

} // namespace

// ---- table ----------------------------------------------------------------------------------

const FileCommandDef &FileCommandInfo(FileCommand command)
{
    // A linear search of the table; the Separator test means asking for Separator always ends in
    // the throw, even though the table holds separator rows.
    for (const FileCommandDef &def : kFileCommands)
        if (def.command == command && command != FileCommand::Separator)
            return def;
    throw Exception(QStringLiteral("Неизвестная команда списка файлов"));
}

// ---- chosen files ---------------------------------------------------------------------------

ChosenKind ChosenKindOf(const TDBGridEh *grid)
{
    // Without a grid there is no selection to read, so the current record is the choice.
    if (!grid)
        return ChosenKind::Current;
    // Select-all is tested before single rows, so a grid marked whole stays WholeList whatever
    // rows it also holds.
    if (grid->Selection().SelectionType() == gstAll)
        return ChosenKind::WholeList;
    if (grid->Selection().Rows().Count() > 0)
        return ChosenKind::Rows;
    return ChosenKind::Current;
}

int ChosenCount(const TDBGridEh *grid, const TDataSet *dataSet)
{
    switch (ChosenKindOf(grid)) {
    case ChosenKind::WholeList:
        // A closed dataset counts 0 here. The Rows count is the grid's bookmark count and may
        // include rows that ForEachChosen later skips as no longer valid.
        return dataSet && dataSet->Active() ? dataSet->RecordCount() : 0;
    case ChosenKind::Rows:
        return grid->Selection().Rows().Count();
    case ChosenKind::Current:
        break;
    }
    // Current: 1 only when the list has a record, so an empty list counts 0.
    return hasRecord(dataSet) ? 1 : 0;
}

void ForEachChosen(const FileListRef &list, const std::function<void()> &body)
{
    TDataSet *ds = list.dataSet;
    if (!hasRecord(ds))
        return;
    // The kind is read before anything moves, so a body that changes the selection cannot switch
    // the walk's mode halfway.
    const ChosenKind kind = ChosenKindOf(list.grid);
    if (kind == ChosenKind::Current) {
        body();
        return;
    }
    // The bookmarks are taken before the walk: a body may change what the grid keeps.
    std::vector<TBookmark> rows;
    if (kind == ChosenKind::Rows) {
        const TBMListEh &chosen = list.grid->Selection().Rows();
        for (int i = 0; i < chosen.Count(); ++i)
            rows.push_back(chosen[i]);
    }
    // Disabling the controls keeps the grid from following every move of the record; always pairs
    // it with EnableControls even when body throws.
    ds->DisableControls();
    always(
        [&] {
            if (kind == ChosenKind::WholeList) {
                // The walk relies on body leaving the current record where it found it, since Next
                // steps on from there.
                ds->First();
                while (!ds->Eof()) {
                    body();
                    ds->Next();
                }
            } else {
                for (const TBookmark &b : rows) {
                    if (!ds->BookmarkValid(b))
                        continue; // filtered out since it was chosen
                    ds->GotoBookmark(b);
                    body();
                }
            }
        },
        [&] { ds->EnableControls(); });
}

QString FileNameOf(const TDataSet *dataSet)
{
    // CalcName wins when it is not empty; with CalcName "" and OrigName "a.pdf" the result is
    // "a.pdf".
    const QString calc = dataSet->FieldByName(QStringLiteral("CalcName"))->AsString();
    return calc.isEmpty() ? dataSet->FieldByName(QStringLiteral("OrigName"))->AsString() : calc;
}

QString FileSelectionStatusText(const TDBGridEh *grid)
{
    // A null grid gives no dataset, so its Current case reports "Выбрано 0 файлов".
    const TDataSet *ds = grid ? grid->DataSet() : nullptr;
    const QString many = QStringLiteral(" файлов");
    switch (ChosenKindOf(grid)) {
    case ChosenKind::WholeList:
        return countText(QStringLiteral("Выбрано "), ds && ds->Active() ? ds->RecordCount() : 0, many);
    case ChosenKind::Rows:
        return countText(QStringLiteral("Выбрано "), grid->Selection().Rows().Count(), many);
    case ChosenKind::Current:
        break;
    }
    return hasRecord(ds) ? QStringLiteral("Выбран 1 файл") : QStringLiteral("Выбрано 0 файлов");
}

QString DeleteQuestionText(ChosenKind kind, int count, const QString &fileName)
{
    // One file is named through ui::ShortName; for WholeList and Rows the count is shown instead,
    // even when it is 1.
    if (kind == ChosenKind::Current)
        return QStringLiteral("Удалить файл ") + ui::ShortName(fileName) + u'?';
    return countText(QStringLiteral("Удалить "), count, QStringLiteral(" файлов?"));
}

QString BuffOutQuestionText(ChosenKind kind, int count, const QString &fileName)
{
    if (kind == ChosenKind::Current)
        return QStringLiteral("Убрать из буфера файл ") + ui::ShortName(fileName) + u'?';
    return countText(QStringLiteral("Убрать из буфера "), count, QStringLiteral(" файлов?"));
}

QString MailSubjectText(ChosenKind kind, int count, const QString &fileName)
{
    if (kind == ChosenKind::Current)
        return fileName;
    return countText(QStringLiteral("Отправка "), count, QStringLiteral(" файлов"));
}

// ---- saving and mailing helpers -------------------------------------------------------------

QString SaveDialogFilter(const QString &fileName, int *filterIndex)
{
    // The extension and its closing bracket: a name without extension looks for ")" alone
    // and so offers every type. Never the bare extension: an empty text is found anywhere.
    const QString wanted = base::FileExtension(fileName).toUpper() + u')';
    // The split gives label, mask, label, mask…; only the label elements contain '(', so the test
    // below skips the masks.
    const QStringList lines = kSaveFilterTypes.split(u'|');
    QString filter = QStringLiteral("Все файлы (*.*)|*.*");
    int index = 1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        // Matching is on the upper-cased label, so "a.jpg" looks for "JPG)" and adds only the jpg
        // label with "*.jpg"; "a.doc" looks for "DOC)", which the docx label does not contain,
        // since there "DOC" is followed by "X".
        if (!line.contains(u'(') || !line.toUpper().contains(wanted))
            continue;
        // The mask is the element after the label; the bounds test gives an empty mask if a label
        // were ever last.
        filter += u'|' + line + u'|' + (i + 1 < lines.size() ? lines.at(i + 1) : QString());
        // Index 2 is the first added type, because the filter always starts with the all-files
        // pair; several matches still leave 2.
        index = 2;
    }
    if (filterIndex)
        *filterIndex = index;
    return filter;
}

QString FileTimeStamp(const QDateTime &when, bool withMs)
{
    const QDate d = when.date();
    const QTime t = when.time();
    // Fixed zero-padded fields, so the text never depends on the default locale; 7 minutes prints
    // as "07".
    QString s = QString::asprintf("%04d-%02d-%02d %02d-%02d-%02d", d.year(), d.month(), d.day(), t.hour(),
                                  t.minute(), t.second());
    if (withMs)
        s += QString::asprintf(".%03d", t.msec());
    return s;
}

QString UniqueTargetPath(const QString &folder, const QString &safeName, const QDateTime &when)
{
    const QDir dir(folder);
    const QString plain = dir.filePath(safeName);
    // A free name is returned unchanged, with no stamp.
    if (!QFileInfo::exists(plain))
        return plain;
    // The stamp goes into the name itself, before its own last extension: a folder whose
    // path holds the same text is never touched.
    const QString ext = base::FileExtension(safeName);
    // The stem is the name minus as many characters as the extension has, so the stamp lands
    // before the last extension only.
    const QString stem = safeName.left(safeName.size() - ext.size());
    // Milliseconds only when there is an extension; a name without one gets a stamp to the second.
    const QString stamped = stem + u' ' + FileTimeStamp(when, !ext.isEmpty());
    QString path = dir.filePath(stamped + ext);
    // Numbering starts at 2 and stops at the first path that does not exist yet.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = dir.filePath(stamped + QStringLiteral(" (%1)").arg(n) + ext);
    return path;
}

void SetFileCommandsClock(std::function<QDateTime()> clock)
{
    clockSlot() = std::move(clock);
}

QStringList MailArguments(const QString &subject, const QStringList &attachments)
{
    // Each attachment gets its own --attach flag: two files give 3 + 4 = 7 arguments.
    QStringList args{QStringLiteral("--utf8"), QStringLiteral("--subject"), subject};
    for (const QString &path : attachments)
        args << QStringLiteral("--attach") << path;
    return args;
}

// ---- commands -------------------------------------------------------------------------------

void RunFileCommand(FileCommand command, const FileListRef &list)
{
    // The switch names every enumerator; Separator does nothing.
    switch (command) {
    case FileCommand::CopySelected: CopySelectedCmd(list); break;
    case FileCommand::CopyData: CopyDataCmd(list); break;
    case FileCommand::FileEdit: OpenFileCard(list, false); break;
    case FileCommand::FileCopy: OpenFileCard(list, true); break;
    case FileCommand::Separator: break;
    case FileCommand::Open: OpenChosenFile(list, false); break;
    case FileCommand::OpenWith: OpenChosenFile(list, true); break;
    case FileCommand::CopyToBuff: CopyFileToClipboardCmd(list); break;
    case FileCommand::Save: SaveFiles(list); break;
    case FileCommand::SendMail: MailFiles(list); break;
    case FileCommand::SelAll: SelectAllFiles(list); break;
    case FileCommand::SetRead: MarkRead(list); break;
    case FileCommand::Buff: AddToBuffer(list, true); break;
    case FileCommand::BuffOut: AddToBuffer(list, false); break;
    case FileCommand::DelFile: DeleteFiles(list); break;
    }
}

void OpenFileCard(const FileListRef &list, bool asCopy)
{
    // The card's WM_RECORDSAVED comes back to the list, which re-reads the saved row.
    if (hasRecord(list.dataSet))
        ShowFileProp(list.dataSet->FieldByName(QStringLiteral("id_File"))->AsInteger(), list.owner, asCopy);
}

void CopySelectedCmd(const FileListRef &list)
{
    // Without a grid there is no selection, so the clipboard is left as it was.
    if (!list.grid)
        return;
    const std::unique_ptr<char16_t[]> text = GridSelectionToWideText(list.grid);
    // A null text from the grid still sets the clipboard, to an empty string.
    ui::SetClipboardText(text ? QString::fromUtf16(text.get()) : QString());
}

void CopyDataCmd(const FileListRef &list)
{
    // The current record only, whatever rows are chosen.
    DM->CopyFileListToOperBuff(list.dataSet);
}

void OpenChosenFile(const FileListRef &list, bool openWith)
{
    if (!hasRecord(list.dataSet))
        return;
    // Only the current record is opened, whatever rows are chosen.
    DM->OpenFile(currentId(list.dataSet), FileNameOf(list.dataSet), openWith);
}

void CopyFileToClipboardCmd(const FileListRef &list)
{
    if (!hasRecord(list.dataSet))
        return;
    QString path;
    DM->DownloadFile(currentId(list.dataSet), FileNameOf(list.dataSet), true, path);
    // The path stays empty when nothing was fetched, and then the clipboard is not touched.
    if (!path.isEmpty())
        DM->CopyFileToClipboard(path);
}

void SelectAllFiles(const FileListRef &list)
{
    // This marks the grid's rows one by one; it does not set the whole-list selection type.
    if (list.grid && hasRecord(list.dataSet))
        list.grid->Selection().Rows().SelectAll();
}

void MarkRead(const FileListRef &list)
{
    if (!hasRecord(list.dataSet))
        return;
    // Taken before the walk, which moves the current record, so the re-read list returns to the
    // row the user was on.
    const int remembered = currentId(list.dataSet);
    always(
        [&] {
            ForEachChosen(list, [&] {
                DM->rsCA->AppServer().Call(QStringLiteral("VX_FileSetRead"),
                                           QVariantList{currentId(list.dataSet), DM->IdUser});
            });
        },
        [&] { RefreshDataSet(list.dataSet, kIdFile, remembered); });
}

bool ConfirmDelete(const FileListRef &list)
{
    const QString text = DeleteQuestionText(ChosenKindOf(list.grid), ChosenCount(list.grid, list.dataSet),
                                            FileNameOf(list.dataSet));
    return ui::MessageBox(text, QStringLiteral("Подтвердите удаление"), ui::Buttons::YesNo, ui::Icon::Question,
                          ui::mrNone, list.owner) == ui::mrYes;
}

void DeleteFiles(const FileListRef &list)
{
    // The question is asked only when there is a record; its count and name are read before
    // anything is deleted.
    if (!hasRecord(list.dataSet) || !ConfirmDelete(list))
        return;
    always(
        [&] {
            ForEachChosen(list, [&] {
                DM->rsCA->AppServer().Call(QStringLiteral("FileDel"), QVariantList{currentId(list.dataSet)});
            });
        },
        // The deleted file is gone: the list stays on its row number (or the last row).
        [&] { RefreshDataSet(list.dataSet, kIdFile, currentId(list.dataSet)); });
}

bool ConfirmBuffOut(const FileListRef &list)
{
    const QString text = BuffOutQuestionText(ChosenKindOf(list.grid), ChosenCount(list.grid, list.dataSet),
                                             FileNameOf(list.dataSet));
    return ui::MessageBox(text, QStringLiteral("Подтвердите удаление из буфера"), ui::Buttons::YesNo,
                          ui::Icon::Question, ui::mrNone, list.owner) == ui::mrYes;
}

void AddToBuffer(const FileListRef &list, bool add)
{
    if (!hasRecord(list.dataSet))
        return;
    // Adding asks nothing; only removal is confirmed.
    if (!add && !ConfirmBuffOut(list))
        return;
    always(
        [&] {
            ForEachChosen(list, [&] {
                DM->rsCA->AppServer().Call(QStringLiteral("VX_BuffAdd"),
                                           QVariantList{currentId(list.dataSet), add});
            });
        },
        [] { DM->RefreshBuffCount(); });
}

void SaveFiles(const FileListRef &list)
{
    // The choice rests on the selection kind alone; the single save also checks the record itself.
    if (ChosenKindOf(list.grid) == ChosenKind::Current)
        SaveOneFile(list);
    else
        SaveSeveralFiles(list);
}

void SaveOneFile(const FileListRef &list)
{
    if (!hasRecord(list.dataSet))
        return;
    const int id = currentId(list.dataSet);
    const QString name = FileNameOf(list.dataSet);
    ui::FileDialogRequest request;
    request.kind = ui::FileDialogKind::Save;
    request.defaultExt = base::FileExtension(name);
    // The dialog's suggested name comes from ui::SafeFileName, which also gets the file's id.
    request.fileName = ui::SafeFileName(name, id);
    request.filter = SaveDialogFilter(name, &request.filterIndex);
    request.owner = list.owner;
    const QString path = ui::FileDialog(request);
    if (path.isEmpty())
        return;
    QString written;
    // The file goes to the path the user picked; the out value is not used afterwards.
    DM->DownloadFile(id, path, false, written);
}

void SaveSeveralFiles(const FileListRef &list)
{
    if (!hasRecord(list.dataSet))
        return;
    ui::FileDialogRequest request;
    request.kind = ui::FileDialogKind::Folder;
    request.caption = countText(QStringLiteral("Куда сохранить "), ChosenCount(list.grid, list.dataSet),
                                QStringLiteral(" файлов?"));
    request.startFolder = QDir::homePath();
    request.owner = list.owner;
    const QString folder = ui::FileDialog(request);
    if (folder.isEmpty())
        return;
    always(
        [&] {
            ForEachChosen(list, [&] {
                const int id = currentId(list.dataSet);
                // The target is worked out per file, so two chosen files with the same name end up
                // as separate paths through UniqueTargetPath.
                const QString target = UniqueTargetPath(folder, ui::SafeFileName(FileNameOf(list.dataSet), id), now());
                QString written; // empty when the server refused it: the next file follows
                DM->DownloadFile(id, target, false, written);
            });
        },
        [] { DM->RefreshBuffCount(); });
}

void MailFiles(const FileListRef &list)
{
    if (!hasRecord(list.dataSet))
        return;
    const QString subject = MailSubjectText(ChosenKindOf(list.grid), ChosenCount(list.grid, list.dataSet),
                                            FileNameOf(list.dataSet));
    QStringList attachments;
    // The new mail opens with what was fetched, also when a download broke off: the files
    // before the error stay attached, as they would in an open mail window.
    auto openMail = [&] {
        // When the mail program starts, nothing more happens here; otherwise the error text lists
        // every file already fetched so the user can find it.
        if (ui::StartProcess(kMailProgram, MailArguments(subject, attachments), QString(), ui::Launch::HandOver))
            return;
        QString text = QStringLiteral("Не удалось подготовить письмо программой почты \"%1\".").arg(kMailProgram);
        QStringList places;
        for (const QString &path : std::as_const(attachments))
            places << QDir::toNativeSeparators(path);
        if (places.size() == 1)
            text += QStringLiteral("\nФайл сохранён: ") + places.constFirst();
        else if (!places.isEmpty())
            text += QStringLiteral("\nФайлы сохранены:\n") + places.join(u'\n');
        throw Exception(text);
    };
    always(
        [&] {
            // The inner always opens the mail after the downloads even when one throws; the outer
            // one refreshes the buffer count after that. If both a download and openMail throw,
            // the download's error is the one raised.
            always(
                [&] {
                    ForEachChosen(list, [&] {
                        QString path;
                        DM->DownloadFile(currentId(list.dataSet), FileNameOf(list.dataSet), true, path);
                        if (!path.isEmpty()) // a refused download is left out, never attached empty
                            attachments << path;
                    });
                },
                openMail);
        },
        [] { DM->RefreshBuffCount(); });
}
