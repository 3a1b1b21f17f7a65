#pragma once
// The archive search window: on the right the counterparties of the business (narrowed by
// conditions) with the files of the one clicked below them, on the left the conditions (a
// tree of field values, or filter frames) and the file properties (period, free text, the
// files without counterparties). One window at most; a tool window of the main window.
//
// The behaviour lives in three units: uDataList.cpp (the window, the counterparty list, the
// quick filter, the undetermined mode, the commands), uDataListFiles.cpp (loading the file
// list, periods, cell clicks, the buffer) and uDataListTree.cpp (the filter tree and the
// filter frames).

#include <QDate>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <utility>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QSplitter;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TClientDataSet;
class TColumnEh;
class TDBGridEh;
class TDataSet;
class TfFiles;
class TfFlt;

// Node images of the filter tree (the selected image is always the same).
inline constexpr int FLT_NODE_FIELD = 29;
inline constexpr int FLT_NODE_VALUE = 30;
inline constexpr int FLT_NODE_BUFFER = 41;

// A date edit that may be empty (no bound): "дд.мм.гггг" typed or set, "" for none.
class TNullableDateEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit TNullableDateEdit(QWidget *parent = nullptr);
    QDate Date() const;            // null when empty or not a whole valid date
    void SetDate(const QDate &d);  // a null date empties the edit
};

// The period presets of the "Дата" menu, in menu order.
enum class DatePreset {
    AllDates,   // "Все время"
    Today,      // "Сегодня"
    Yesterday,  // "Вчера"
    ThisWeek,   // "С начала недели"
    ThisMonth,  // "С начала месяца"
    ThisQuarter,// "С начала квартала"
    ThisYear,   // "С начала года"
    PrevWeek,   // "Прошлая неделя"
    PrevMonth,  // "Прошлый месяц"
    PrevQuarter,// "Прошлый квартал"
};
// The period a preset gives on that day (null dates: no bound).
std::pair<QDate, QDate> PresetPeriod(DatePreset preset, const QDate &today);
// Today's date for the presets; tests set their own clock (nullptr: the system's).
void SetDataListClock(std::function<QDate()> today);
QDate DataListToday();

class TDataList : public QWidget
{
    Q_OBJECT
public:
    // OnCreate: the components, the open filter page from the registry, the counterparty
    // grid's look, its layout and the three splitter positions. Nothing is read yet
    // (ShowDataList builds the filter tree).
    explicit TDataList(QWidget *parent = nullptr);
    // OnDestroy: the open filter page, the grid layout and the splitters are stored; the
    // global reference is cleared.
    ~TDataList() override;

    // ---- the window and the counterparty list (uDataList.cpp) ----
    // Starts over for the current business: frames freed, the undetermined mode off, the
    // tree built again. Errors reach the caller.
    void NewSearch();
    // The ids of the counterparties the user sees, joined by ","; Null when nothing hides a
    // row; "" when every row is hidden. The buffer row never counts.
    QVariant FilteredObjectIds();
    void cbNeoprClick();       // the undetermined mode follows the box
    void FilterEditChange();   // the quick filter over the counterparties
    void btnNameClick();       // "<=": the quick filter from the clipboard
    void sbHideFltClick();     // "Скрыть фильтры" / "Показать фильтры"
    void dsCAListDataChange(); // the commands follow the current counterparty
    void aEditReprExecute();   // the entry card connects these two
    void aEditCAExecute();

    // ---- the file list (uDataListFiles.cpp) ----
    // Loads fFiles1: without a fragment (Null) with the period and the free text, with one
    // without them; the counterparties the user sees restrict it.
    void LoadFileList(const QVariant &ExtSQL, bool OnlyNAN);
    // "Перечитать": the counterparty row again, then the files without a fragment.
    void RefreshFileList();
    // A preset of the "Дата" menu: sets the period, reloads with the last fragment.
    void SetDatePreset(DatePreset preset);
    // A click on a counterparty cell: the fragment of that cell, the condition text, the load.
    void dbgCACellClick(TColumnEh *column);
    // "Очистить буфер".
    void aBuffClearExecute();
    // The main window's status-bar click, once the window is open: the "Буфер" node chosen,
    // and the buffer's files listed when the buffer row is current.
    void ShowBuffer();

    // ---- the filter tree and the filter frames (uDataListTree.cpp) ----
    // The field list, the tree, the unconditioned counterparty list and the files. Errors
    // reach the caller; the cursor and the buffer count are restored in any case.
    void BuildFilterTree();
    void fltTreeExpanding(QTreeWidgetItem *node); // lazy children of a node
    void fltTreeChange(QTreeWidgetItem *node);    // a node chosen: the path's conditions
    void lbFltDblClick();                         // a field to a filter frame
    void FilterValueChanged();                    // a frame's value (or "X") changed
    // The "Буфер" nodes' text for a buffer count.
    void SetBufferNodesText(int count);
    static QString BufferNodeText(int count); // "Буфер" / "Буфер (N файлов)"

    // The tree's condition text (from the chosen node) and the cell's (from the last click).
    QString TreeConditionText;
    QString CellConditionText;

    // ---- components ----
    QWidget *pnHide = nullptr;
    QPushButton *sButton1 = nullptr; // "Новый поиск"
    QToolButton *sbHideFlt = nullptr; // "Скрыть фильтры"
    QLabel *sLabel1 = nullptr;       // "Условия фильтрации"
    QLineEdit *edFltFull = nullptr;  // read-only, "Нет"
    QSplitter *spFlt = nullptr;      // pnFlt | pnCA
    QWidget *pnFlt = nullptr;
    QSplitter *spCond = nullptr;     // pcFlt2 above pnFileProp
    QTabWidget *pcFlt2 = nullptr;
    QWidget *tsTree = nullptr;
    QTreeWidget *fltTree = nullptr;
    QWidget *tsCB = nullptr;
    QGroupBox *gbFields = nullptr;   // "Поля"
    QListWidget *lbFlt = nullptr;    // sorted
    QWidget *pnFltControls = nullptr; // the filter frames, top-aligned
    QGroupBox *pnFileProp = nullptr; // " Свойства файла "
    QCheckBox *cbNeopr = nullptr;    // "Неопределенные"
    QToolButton *sSpeedButton1 = nullptr; // "Дата" with pmSetDate
    TNullableDateEdit *dtFrom = nullptr;  // "с"
    TNullableDateEdit *dtTo = nullptr;    // "по"
    QLineEdit *edMegaText = nullptr; // "Мегапоиск"
    QPushButton *sButton2 = nullptr; // "Перечитать"
    QWidget *pnCA = nullptr;
    QWidget *sPanel2 = nullptr;
    QLabel *sLabel4 = nullptr;       // "Фильтр"
    QLineEdit *FilterEdit = nullptr;
    QPushButton *btnName = nullptr;  // "<="
    QSplitter *spCA = nullptr;       // dbgCA above fFiles1
    TDBGridEh *dbgCA = nullptr;
    TfFiles *fFiles1 = nullptr;
    TClientDataSet *cdsCAList = nullptr;
    TClientDataSet *cdsValList = nullptr;
    QMenu *pmCA = nullptr;
    QAction *aEditRepr = nullptr;    // "Редактировать юрлицо", disabled until the entry card
    QAction *aEditCA = nullptr;      // "Редактировать принадлежность", likewise
    QAction *aBuffClear = nullptr;   // "Очистить буфер", visible on the buffer row only
    QMenu *pmSetDate = nullptr;
    QAction *miAllDates = nullptr;
    QAction *miToday = nullptr;
    QAction *miYesterday = nullptr;
    QAction *miThisWeek = nullptr;
    QAction *miThisMounth = nullptr;
    QAction *miThisQuart = nullptr;
    QAction *miThisYear = nullptr;
    QAction *miPrevWeek = nullptr;
    QAction *miPrevMounth = nullptr;
    QAction *miPrevQ = nullptr;

protected:
    bool event(QEvent *e) override; // WM_RECORDSAVED

private:
    void createComponents();
    void createCAColumns();
    void createDateMenu();
    void cdsCAListFilterRecord(TDataSet *DataSet, bool &Accept);
    void WMRecordSaved();

    int m_filterWidth = 432;     // the filter panel's width before it was hidden
    QString m_filterText;        // the quick filter, trimmed and upper-cased

    // ---- uDataList private ----
    void closeEvent(class QCloseEvent *event) override; // the global reference goes at once
    void cdsCAListBeforeOpen();  // a fresh "@SysKey" for every counterparty query
    void cdsCAListAfterOpen();   // counts the rows read, for FilteredObjectIds
    bool EditCommandsApply() const; // the rule of aEditRepr/aEditCA, for the entry card to use
    int filterPanelWidth() const;
    void setFilterPanelWidth(int width);
    void setHideFltLook(bool panelShown);
    int m_rowsRead = 0; // rows of the last opening of cdsCAList (never edited here)
    // ---- uDataListFiles private ----
    // ---- uDataListTree private ----
    // The image of a filter-tree node (FLT_NODE_*; -1 for none): kept in column 0 under
    // Qt::UserRole beside the node's icon.
    static int NodeImage(const QTreeWidgetItem *node);
};

// The open search window, or none.
extern QPointer<TDataList> DataList;

// Opens the search window (maximised, the filter tree built) or brings the open one to the
// front. A failure while it is built shows nothing: the reason goes to "Error.log" and the
// half-built window is freed.
void ShowDataList();

// ---- filter routines shared by the tree and the frames (uDataListTree.cpp) ----
// Every parameter Null, then "@id_NS", "@ID_User", a fresh "@SysKey"; with a panel, the
// chosen value of every visible filter frame in it.
void ApplyFilterParams(QWidget *panel, TClientDataSet *dataSet);
// "@" + the caption's field := value ("" gives Null).
void SetFilterParam(const QString &caption, const QVariant &value, TClientDataSet *dataSet);
// The field of a filter caption ("" for an unknown caption).
QString FilterFieldName(const QString &caption);
// The seven captions in their order, without those of exclude.
void FillFilterFields(QStringList &dest, const QStringList *exclude = nullptr);
// The frame of that caption in parent, made when needed, shown, its values re-read.
TfFlt *AddFilterFrame(const QString &caption, QWidget *parent, QListWidget *fields, TClientDataSet *values,
                      std::function<void()> onChange);
