#pragma once
// The main window: the multiple-document frame of the client. It owns the current business
// (the selector on its tool bar), opens the tool windows from its menus and tool bar, and
// shows the user, the file buffer link and status texts in its status bar.

#include "core/AppPaths.h"
#include "core/WindowRoutines.h" // GRID_MENUS_TAG
#include "core/uDM.h"

#include <QMainWindow>

class TDBGridEh;
#include <QPointer>
#include <QString>
#include <QVariant>

class QAction;
class QCloseEvent;
class QComboBox;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QResizeEvent;
class QShowEvent;
class QToolBar;
class QToolButton;

// The application title: caption of the main window and of its questions.
inline const QString APP_TITLE = QString::fromUtf16(app::kApplicationTitle);
// Message number 1037 (the user-message base plus 13): accepted and ignored.
inline constexpr int WM_MAINFORM_IGNORED = 1037;

namespace mapi {
struct DropPayload;
}

class TMainForm : public QMainWindow, public IMainForm
{
    Q_OBJECT
public:
    // FormCreate: the buffer link, the administration menu, the business selector, the user
    // panel. Needs DM logged in. A user who is no administrator and has no business is told
    // so and the program's end is requested (ApplicationTerminate).
    explicit TMainForm(QWidget *parent = nullptr);
    // FormDestroy: stores the selected business ("ID_NS") and the placement.
    ~TMainForm() override;

    // Re-reads the user's businesses and selects one: the preferred id when it is in the
    // list, else the first business.
    void FillNSCombo(const QVariant &preferred);
    // Re-reads the user's businesses after one was renamed or deleted, staying on the chosen
    // one while it is listed (no business change then); when it is gone, the first business
    // is chosen, as FillNSCombo does.
    void RefreshNSCombo();
    // The selected business id; NO_NS_ID when nothing is selected; Null for id 0. When that
    // is not a positive id and the list is not being filled: "Сначала заведите хоть один
    // бизнес", then EAbort.
    QVariant GetSelectedNS() override;
    void SetBufferLink(const QString &html) override;
    bool FillingNS() const { return m_fillingNS; }

    // "Проверить наличие файлов": the server checks the stored content of every file of the
    // business, one call per file, while events run between files. Choosing it again while a
    // check runs does nothing; closing the window or changing the business ends the walk, and
    // the closing box then counts the files checked so far.
    void CheckFiles();
    bool CheckFilesRunning() const { return m_checkRunning; }

    // Status panels: 0 the user, 1 the file buffer link, 2 the status text.
    QString StatusPanelText(int index) const;
    QLabel *StatusPanel(int index) const;

    // Called when the screen's active form changed (nullptr: none is active).
    void ActiveFormChange(QWidget *activeForm);
    // Appends the grid menu items to the data grids of the form (once per form).
    void AddGridMenus(QObject *component);
    void GridExcelClick(TDBGridEh *grid);  // export of the grid whose menu was used
    void GridSetupClick(TDBGridEh *grid);  // its column settings, keeping the frozen columns

    QString PlacementKey() const; // REG_ROOT_KEY + "\TMainForm"

    // ---- the drop onto "Для писем и файлов" (shell/uMainFormDrop.cpp) -------------------
    // pnOutlook's drag and drop events (copy and link): the payload is read inside the drop
    // event, the handling runs after the event has returned. True when the event was taken.
    bool pnOutlookDragEvent(QEvent *event);
    // Stores everything a drop carried: each mail's by-value attachments, the named streams
    // and the files, one record with its content per item, each in its own transaction;
    // then "Залито N файлов." with a line for each item that could not be stored.
    void dctFiles2Drop(const mapi::DropPayload &payload);
    bool DropRunning() const { return m_dropRunning; } // the panel refuses drops meanwhile
    static QString BuildDateText(); // the build date shown in the caption, dd.MM.yyyy

    // ---- components ---------------------------------------------------------------------
    QMdiArea *MdiArea = nullptr;
    QToolBar *sToolBar1 = nullptr;
    QWidget *sPanel1 = nullptr;
    QAction *sPanel1Action = nullptr; // the selector's place on the tool bar (its visibility)
    QComboBox *cbNS = nullptr;
    QToolButton *Button1 = nullptr;
    QLabel *pnOutlook = nullptr;
    QLabel *pnLog = nullptr;

    QAction *aDict = nullptr;
    QAction *aArc = nullptr;
    QAction *aUpLoad = nullptr;
    QAction *aNote = nullptr;

    QMenu *miData = nullptr;
    QAction *miExtDataCA = nullptr;
    QAction *miExtDataFiles = nullptr;
    QAction *miErrorLog = nullptr;
    QAction *miCheckFiles = nullptr;
    QAction *miExit = nullptr;
    QMenu *miRep = nullptr;
    QMenu *miAdmin = nullptr;
    QAction *miUserLog = nullptr;
    QAction *miGroups = nullptr;
    QAction *miUsers = nullptr;
    QAction *miBusinesses = nullptr;
    QMenu *miWindow = nullptr;
    QAction *miTile = nullptr;
    QAction *miCascade = nullptr;
    QAction *miArrange = nullptr;
    QAction *miMinimizeAll = nullptr;
    QMenu *miSettings = nullptr;
    QAction *miSettingsItem = nullptr;
    QAction *miSkins = nullptr;
    QMenu *pmRep = nullptr;

signals:
    // The business changed: after the open windows followed it in their fixed order (see
    // cbNSChange), before the buffers are emptied.
    void BusinessChanged();
    // The file check put a new text into pnLog and lets events run now.
    void CheckFilesProgress();

public slots:
    void cbNSChange();
    void MainStatusBarPanelClick(int panel);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void createComponents();
    void createMenus();
    bool m_dropRunning = false;
    void FormCreate();
    void FormResize();
    void WMSetStatusText(const QString &text);
    void setPanelText(int index, const QString &text);
    void updatePanelTip(int index);
    void fitUserPanel();
    void updateSelectorTip();
    QVariant selectedNSValue() const; // GetSelectedNS without the message
    // FillNSCombo; keepApplied: the business already applied, chosen again, is no change.
    void fillNS(const QVariant &preferred, bool keepApplied);
    void updateActiveForm();
    void rebuildWindowList();
    void arrangeIcons();
    void minimizeAll();

    bool m_fillingNS = false;
    bool m_checkRunning = false; // the file check walks the files
    bool m_checkStop = false;    // ... and ends before the next file
    bool m_shown = false;
    QVariant m_appliedNS;               // the business cbNSChange last applied
    QPointer<QWidget> m_activeForm;
    bool m_hadActiveForm = false;
    QLabel *m_panels[3] = {nullptr, nullptr, nullptr};
    QList<QAction *> m_windowListActions;
};

// The main window while it exists.
extern QPointer<TMainForm> MainForm;

// The main window's tool windows (one instance each). PlaceToolWindow puts a new one in the
// main window's area, not yet shown, the area's frame going with it (nullptr without a main
// window); ShowToolWindow shows one maximised and active, also to bring an open one back.
QMdiSubWindow *PlaceToolWindow(QWidget *form);
void ShowToolWindow(QWidget *form);
