#pragma once
// The one list of archive files: a data grid over the file-list query, a quick text filter
// above it and the popup menu of file commands. Hosted by the archive search window, the
// file-list viewer and the dictionary frame; the host decides what it shows through
// RefreshList. Each hosting window class keeps its own column layout.

#include "dataset/TDataSet.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

enum class FileCommand;

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPainter;
class QPushButton;
class QTimer;
class TClientDataSet;
class TColumnEh;
class TDBGridEh;
struct TGridDrawStateEh;

class TfFiles : public QWidget
{
    Q_OBJECT
public:
    // Needs its parent: the layout key is taken from the window that holds it. Reading the
    // business's column naming rules may raise; the error ends the creation.
    explicit TfFiles(QWidget *parent);
    ~TfFiles() override;

    // Re-reads the list for these parameters; the others keep their last values unless
    // ClearParams. A failed load leaves the list closed and empty, with no message (the
    // error goes to "Error.log").
    void RefreshList(bool OnlyNAN, const QVariant &CAIDList, const QVariant &ExtSQL, bool ClearParams);

    // The chosen-file text that goes to the main window's status bar.
    QString ChosenFilesText() const;
    // The registry key of the grid layout ("" when the frame has no window).
    const QString &LayoutKey() const { return m_layoutKey; }

    // How a cell of a view row is drawn.
    struct CellLook
    {
        QFont Font;
        QColor Background;
        QColor TextColor;
        bool HasIcon = false;
        int TextLeft = 0; // offset from the cell's left edge
        int TextTop = 0;  // offset from the cell's top
        QString Text;
    };
    CellLook CellLookAt(int row, TColumnEh *column, bool selected) const;

    // ---- components ----
    QWidget *sPanel1 = nullptr;
    QLabel *sLabel5 = nullptr;
    QLineEdit *FilterEdit = nullptr;
    QPushButton *sButton3 = nullptr;
    TDBGridEh *dbgFileList = nullptr;
    TClientDataSet *cdsFileList = nullptr;
    QMenu *pmFile = nullptr;

    // The commands, in the order of the popup menu.
    QAction *aCopySelected = nullptr;
    QAction *aCopyData = nullptr;
    QAction *aFileEdit = nullptr;
    QAction *aFileCopy = nullptr;
    QAction *aOpen = nullptr;
    QAction *aOpenWith = nullptr;
    QAction *aCopyToBuff = nullptr;
    QAction *aSave = nullptr;
    QAction *aSendMail = nullptr;
    QAction *aSelAll = nullptr;
    QAction *aSetRead = nullptr;
    QAction *aBuff = nullptr;
    QAction *aBuffOut = nullptr;
    QAction *aDelFile = nullptr;
    QAction *action(FileCommand command) const;

protected:
    bool event(QEvent *e) override;

private:
    void createColumns();
    void createActions();
    void applyNamingRules();
    void WMRecordSaved(int idFile);
    void cdsFileListFilterRecord(TDataSet *DataSet, bool &Accept);
    bool quickFilterMatches(TDataSet *DataSet) const;
    void FilterEditChange();
    void applyQuickFilter();
    void setQuickText(const QString &text);
    void runQuickFilterSlice();
    void cancelQuickFilterPass();
    void sButton3Click();
    void dsFileListDataChange();
    void sendStatusText();
    void dbgFileListCellClick(TColumnEh *column);
    void dbgFileListDblClick();
    void dbgFileListDrawColumnCell(QPainter *painter, const QRect &rect, TColumnEh *column,
                                   const TGridDrawStateEh &state);

    QList<std::pair<FileCommand, QAction *>> m_actions;
    QString m_layoutKey;
    // The quick filter: the text in force, upper-cased and trimmed (and as UTF-8), the
    // fields it searches with how each is read, and the pause after typing before it runs.
    struct QuickField
    {
        int field;
        enum Read { Text, Integer, AsText } read;
    };
    QString m_filterText;
    std::string m_filterUtf8;
    bool m_filterExact = true;
    char m_filterProbe = 0; // an ASCII byte without case the text holds, 0 for none
    std::vector<QuickField> m_quickFields;
    QTimer *m_filterTimer = nullptr;
    // The text whose rows the list shows: the one in force, except while a pass runs.
    QString m_shownText;
    // The pass of the text in force, run a slice per turn of the event loop.
    std::unique_ptr<TDataSet::FilterPass> m_pass;
    QTimer *m_sliceTimer = nullptr;
    int m_sliceRecords = -1;

public:
    // The pause in typing after which the quick filter runs (Enter and "<=" run it at once).
    static constexpr int QuickFilterPauseMs = 250;
    // The longest a slice of the filter pass holds the window's thread.
    static constexpr int QuickFilterSliceMs = 30;
    // For tests: at most this many records per slice besides the time bound (-1: no bound).
    void SetQuickFilterSliceRecords(int records) { m_sliceRecords = records; }
    // A filter pass is under way: the list still shows the text before.
    bool QuickFilterRunning() const { return m_pass != nullptr; }
};
