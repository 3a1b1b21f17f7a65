#pragma once
// Shared routines of the client: per-user settings of windows, splitters and plain grids in
// the registry (below REG_ROOT_KEY), click-to-sort of plain grids, re-opening a list on the
// same record, copying records between datasets, tolerant number reading, text replacement,
// the temporary folder, file icons and times, the start of a week, the change lines of the
// card's confirmation, and enabling or disabling a whole tree of controls.

#include <QChar>
#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

class QObject;
class QLineEdit;
class QSplitter;
class QWidget;
class TDBGrid;
class TDataSet;
class TField;
class TRxMemoryData;

// ---- registry layout --------------------------------------------------------------------
// Every key is REG_ROOT_KEY + "\" + a subkey; the pieces are joined without a separator
// unless a "\" is shown. Placement: the values of SaveFormPlacement; plain-grid layout: of
// SaveGridLayout; data-grid layout: of the data-grid layout routines; splitter: the one value
// of SaveSplitterPos.
namespace regkey {

// Values of the root key itself.
inline const QString UserID = QStringLiteral("UserID");           // string
inline const QString ShowSplash = QStringLiteral("ShowSplash");   // Boolean
inline const QString TmpFilePath = QStringLiteral("tmpFilePath"); // string
inline const QString ImgViewer = QStringLiteral("xImgViewer");    // string
// Main window: the last business, read as "id_NS" and written as "ID_NS" (one name: the
// registry ignores case).
inline const QString IdNS = QStringLiteral("ID_NS");
// Archive search window: the open page of the filter pages.
inline const QString ActivePageIndex = QStringLiteral("ActivePageIndex");

// REG_ROOT_KEY + "\" + subKey.
QString Key(const QString &subKey);

QString MainForm();                 // TMainForm: ID_NS, placement
QString Note();                     // TxNote: placement
QString ObjProp(int dictCode);      // TObjProp + code: placement of the entry card
QString UnSelector();               // UnSelector: placement of the dictionary picker
QString FileProp();                 // "3" + TFileProp: placement of every file card
QString Rep();                      // Rep: placement of the file-list viewer
QString ArcPropEh();                // ArcPropEh: placement of the column settings dialog
QString InputBox();                 // TFrmInputBox: placement of the business card
QString DataList();                 // TDataList: ActivePageIndex
QString DataListGrid();             // TDataList + "dbgCA": counterparty grid layout
QString DataListSplitter(const QString &splitterName); // TDataList + "spFlt" / "spCA" / "spCond"
// Frames: the holding window is GetOwnerForm(frame); nullptr when there is none.
QString FilesGrid(const QObject *frame);                   // class of window + "\TfFiles"
QString UnDictGrid(const QObject *frame, int dictCode);    // class of window + "\TfUnDicta" + code
QString UnDictSplitter(const QObject *frame);              // class of window + "\TfUnDictsSplitter1"
QString NSGrid(const QObject *frame);                      // component name of window + "\TfNS"
QString UsersGrid(const QObject *frame);                   // component name of window + "\TfUsers"

} // namespace regkey

// ---- forms ------------------------------------------------------------------------------
// A form is a top-level window (dialog, main window, parentless widget), the widget an MDI
// child window holds, or a widget whose "isForm" property is true; frames are plain widgets.
// A frame must be created with its parent: a parentless widget is a window, so a frame that
// looks for its form in its constructor before it is parented would find itself.
bool IsForm(const QObject *component);
// The first form on the component's chain of owners (itself when it is a form), or nullptr.
QWidget *GetOwnerForm(const QObject *component);
// The class name without namespace, as keys use it ("TDataList").
QString ComponentClassName(const QObject *component);

// ---- placement --------------------------------------------------------------------------
// "WindowState" (0 normal, 1 minimized, 2 maximized), "Top", "Left", "Height", "Width".
// A maximized window writes only its state, so the normal bounds of an earlier save stay.
// The bounds are those of the MDI child window for a form held by one. Left and Top are the
// frame's position, Width and Height the size of the form's own area. Registry errors reach
// the caller (a stored value that is no integer raises).
void SaveFormPlacement(QWidget *form, const QString &key);
void LoadFormPlacement(QWidget *form, const QString &key);
// SaveFormPlacement for a window that is going: a placement that cannot be written is not
// worth a message then, so nothing is raised.
void SaveFormPlacementQuietly(QWidget *form, const QString &key) noexcept;

// ---- splitters --------------------------------------------------------------------------
// The side a splitter is attached to: the pane it resizes is the first one for alTop and
// alLeft, the last one for alBottom and alRight; alClient and alNone resize nothing.
// Unless set, a vertical splitter counts as alTop and a horizontal one as alLeft. Give the
// resized pane stretch factor 0 so that, like an aligned panel, it keeps its size when the
// window grows.
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
void SetSplitterAlign(QSplitter *splitter, TAlign align);
TAlign SplitterAlign(const QSplitter *splitter);
// The pane that the splitter resizes (shown and enabled), or nullptr.
QWidget *FindSplitterControl(QSplitter *splitter);
// Value: the splitter's object name + "_Val2", the resized pane's height (alTop/alBottom) or
// width (alLeft/alRight). A value loaded before the splitter is first shown is applied when it
// is shown (and is what a save before then writes). Neither raises.
void SaveSplitterPos(QSplitter *splitter, const QString &key);
void LoadSplitterPos(QSplitter *splitter, const QString &key);

// ---- plain grids ------------------------------------------------------------------------
// "Column_" + field name = width; for a client dataset "IndexDefs_Fields" + i and
// "IndexDefs_Descending" + i per index definition (those of an earlier save beyond today's
// count are deleted, or they would come back). SaveGridLayout lets registry errors through;
// LoadGridLayout never raises.
void SaveGridLayout(TDBGrid *grid, const QString &key);
void LoadGridLayout(TDBGrid *grid, const QString &key);
// 0 not sorted by this field, 1 sorted descending, 2 sorted ascending.
int GetColumnSortState(const TField *field);
void SortByColumn(TField *field);
// Ascending first, then alternating; another field starts ascending; a calculated field
// leaves the dataset in the server's order. Never raises.
void SortClientDataSet(TDataSet *dataSet, const QString &fieldName);

// ---- datasets ---------------------------------------------------------------------------
// The in/out record of the dictionary picker; the unnamed members are read by nobody.
// A field (and its grid column) whose text is a ";"-separated list of values, filtered value
// by value.
inline constexpr int MULTI_VALUE_TAG = -777;

struct TSelectedObj
{
    QVariant Reserved1;
    QString Reserved2;
    qint32 Reserved3 = 0;
    QVariant Id;     // in and out: the entry id
    QString Name;    // out: the chosen entry's name
    quint8 Kind = 0; // in: the dictionary kind
    qint64 Reserved7 = 0;
    QVariant Reserved8;
};
// Entry ids the picker hides.
using ExclList = QList<qint32>;

// Re-opens the dataset and returns to the same key (keyValue when 1 or more, else the key of
// the current record); when that record is gone, to the same record number or the last
// record. Errors of opening reach the caller.
void RefreshDataSet(TDataSet *dataSet, const QString &keyField, int keyValue);
// Rebuilds dest's fields from source's data fields and copies the current or every record;
// the source returns to its record. Auto-increment fields become integers; date-times show
// "dd.mm.yyyy hh.mm", floats and exact amounts "0.00".
void CopyDataSet(TDataSet *source, TRxMemoryData *dest, bool onlyCurrent);
// Same-named fields of the current records; date-times cut to whole minutes.
void CopyRecordValues(TDataSet *source, TDataSet *dest);
// Edits dest's current record with the same-named values of source, except the two fields
// named; posts. On an error the edit is cancelled and the error reaches the caller.
void CopyFieldValues(TDataSet *source, TDataSet *dest, const QString &skipA, const QString &skipB);

// ---- text, numbers, files ---------------------------------------------------------------
// DM->TmpFolder when it names an existing folder, else the user's private folder
// "doriplan-<uid>" inside the system's temporary folder (created with mode 0700); with a
// closing '/' and no doubled separators. Throws Exception (Russian) when that private folder
// cannot be made, is no folder, belongs to someone else or is open to group or others.
QString GetTmpDir();
// Each pattern in turn, every occurrence, without regard to case. Empty patterns are skipped.
QString ReplaceAll(const QString &text, const QStringList &patterns, const QString &replacement);
// 100-ns intervals since 1601-01-01 UTC -> local date-time; 0 gives the zero date
// (30.12.1899 00:00); a time out of range gives the current date and time.
QDateTime FileTimeToDateTime(quint64 fileTime);
// The desktop's small icon for the file's type (the file need not exist); a null icon for "".
QIcon GetFileIcon(const QString &fileName);
// The Monday of that week, at the same time of day.
QDateTime WeekStart(const QDateTime &dateTime);

// The decimal separator that numbers are read with: the program's fixed Russian convention.
QChar DecimalSeparator();
// Clipboard text as a number: blanks removed, every ',' and '.' read as the decimal separator;
// 0 when it does not read. Never raises.
double GetClipboardFloat();
double ClipboardTextToFloat(const QString &text, QChar decimalSeparator);
// Trimmed, blanks and non-breaking blanks removed, the other of ',' and '.' read as the
// decimal separator; 0 for an empty or unreadable text. Never raises.
// Like StrToFloatSafe, but says whether the text reads as a finite number at all (an empty
// text does not).
bool TryStrToFloat(const QString &text, double &value);
double StrToFloatSafe(const QString &text);
double StrToFloatSafe(const QString &text, QChar decimalSeparator);

// ---- change lines of the card's confirmation --------------------------------------------
// "не задано" for nothing, "Да"/"Нет", numbers by the format, other values as trimmed text;
// all but numbers in double quotes when quote is true.
QString VarToLogText(const QVariant &value, bool quote, const QString &numberFormat);
// Adds "изменено <caption>[: <old> -> <new>]" when the values' trimmed texts differ.
void AddChangeLine(const QVariant &oldValue, const QVariant &newValue, const QString &caption,
                   const QString &numberFormat, bool detailed, QStringList &lines);
// AddChangeLine with the field's old and new value, when the dataset holds unsaved changes.
void LogFieldChange(TDataSet *dataSet, const QString &fieldName, const QString &caption,
                    const QString &numberFormat, bool detailed, QStringList &lines);

// ---- controls ---------------------------------------------------------------------------
// Enabled off / on for the widget and every widget below it (the style draws the disabled
// colours).
// Every printable character typed into the edit goes in upper case (Cyrillic too): the
// name filters of the businesses and users lists. Shortcuts and pastes pass unchanged.
void MakeUpperCaseTyping(QLineEdit *edit);
void DisableControlTree(QWidget *control);
void EnableControlTree(QWidget *control);
