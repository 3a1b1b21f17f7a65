#include "shell/uMainForm.h"

#include "archive/uDataList.h"
#include "archive/uFileProp.h"
#include "core/AppPaths.h"
#include "core/foMyFunc.h"
#include "core/uLog.h"
#include "core/uNote.h"
#include "core/uSettings.h"
#include "dictionaries/uEForm.h"
#include "dictionaries/uExtData.h"
#include "core/uImageList.h"

#include "grids/foMyFuncEhExcel.h"
#include "grids/uArcPropEh.h"

#include "dataset/TClientDataSet.h"
#include "grid/TDBGridEh.h"
#include "dataset/TRxMemoryData.h"
#include "remote/TSocketConnection.h"
#include "ui/Dialogs.h"
#include "ui/WindowMessages.h"

#include "mapi/MapiInit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QAbstractItemView>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>
#include <QTextDocumentFragment>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include <algorithm>

QPointer<TMainForm> MainForm;

namespace {

const QString kNoBusinessText = QStringLiteral("Сначала заведите хоть один бизнес");
const QString kNoAccessText = QStringLiteral("Вам не открыт доступ ни к одному бизнесу\r\nПрограмма будет закрыта.");
const QString kNoAccessCaption = QStringLiteral("В доступе отказано!!!");
const QString kCloseQuestion = QStringLiteral("Завершать работу с программой?");
const QString kUserPrefix = QStringLiteral("Пользователь: ");
const QString kCheckPreparing = QStringLiteral("Подготавливается список файлов");
constexpr const char *kTagProperty = "Tag";
constexpr int kPanelWidths[2] = {250, 150}; // the last panel takes the rest
constexpr int kSelectorMaxWidth = 400;      // a longer name shows whole in the hint

// The room a status panel leaves its text: its contents less the margin and the indent a
// framed label keeps on its left, as QLabel itself lays the text out.
QRect panelTextRect(const QLabel *panel)
{
    const int margin = panel->margin();
    QRect r = panel->contentsRect().adjusted(margin, margin, -margin, -margin);
    int indent = panel->indent();
    if (indent < 0 && panel->frameWidth() > 0)
        indent = panel->fontMetrics().horizontalAdvance(u'x') / 2 - margin;
    if (indent > 0)
        r.setLeft(r.left() + indent);
    return r;
}

// A status panel that ends a plain text it cannot show whole with "…" instead of cutting it
// at its edge; text() stays the whole text.
class StatusPanelLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        if (textFormat() != Qt::PlainText) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter p(this);
        drawFrame(&p);
        const QRect r = panelTextRect(this);
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
        p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
    }
};

bool isPositiveId(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return false;
    bool ok = false;
    const qlonglong id = v.toLongLong(&ok);
    return ok && id > 0;
}

// Registry values and item data may be integers or their text; ids compare by number.
bool sameId(const QVariant &a, const QVariant &b)
{
    if (!a.isValid() || a.isNull() || !b.isValid() || b.isNull())
        return false;
    bool okA = false, okB = false;
    const qlonglong x = a.toLongLong(&okA), y = b.toLongLong(&okB);
    return okA && okB && x == y;
}

void setParam(TClientDataSet *ds, const QString &name, const QVariant &value)
{
    TParam *p = ds->Params().FindParam(name);
    if (!p)
        p = ds->Params().CreateParam(ftUnknown, name);
    p->SetValue(value);
}

QAction *newAction(QObject *owner, const char *name, const QString &text, int image)
{
    auto *a = new QAction(text, owner);
    a->setObjectName(QString::fromLatin1(name));
    if (image >= 0)
        a->setIcon(ImageAt(image));
    return a;
}

// Menu items and actions that open windows of later parts of the system: shown with their
// texts and images, but disabled so that nothing pretends to work.
void notYetAvailable(QAction *a)
{
    a->setEnabled(false);
    a->setProperty("notYetAvailable", true);
}

} // namespace

// ---- creation and destruction ----------------------------------------------------------

TMainForm::TMainForm(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MainForm"));
    setAttribute(Qt::WA_QuitOnClose, true);
    EnsureImageList();
    createComponents();
    createMenus();
    resize(800, 450);
    MainForm = this;
    if (DM)
        DM->SetMainForm(this, this);
    FormCreate();
}

TMainForm::~TMainForm()
{
    // Children go after this body: nothing of theirs may call back into this half-gone window.
    if (qApp)
        disconnect(qApp, nullptr, this, nullptr);
    if (QGuiApplication::instance())
        disconnect(QGuiApplication::instance(), nullptr, this, nullptr);
    disconnect(MdiArea, nullptr, this, nullptr);
    for (QLabel *panel : m_panels)
        panel->removeEventFilter(this);
    m_panels[0]->parentWidget()->removeEventFilter(this);
    // Without a selected business there is nothing to remember and nobody to ask: the
    // window goes quietly and the business stored earlier stays.
    Guard(this, [&] {
        const QVariant ns = selectedNSValue();
        if (isPositiveId(ns))
            SetRegValue(ns, PlacementKey(), regkey::IdNS);
    });
    // A window that was never shown has no placement of its own to keep.
    if (m_shown)
        Guard(this, [&] { SaveFormPlacement(this, PlacementKey()); });
    // The mail layer is shut down by the program entry, after the windows are gone.
    if (DM && DM->MainForm() == this)
        DM->SetMainForm(nullptr, nullptr);
}

QString TMainForm::PlacementKey() const
{
    return regkey::MainForm();
}

QString TMainForm::BuildDateText()
{
    // __DATE__ is "Mmm dd yyyy" whatever the locale.
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const QByteArray d(__DATE__);
    const QByteArray mon = d.left(3);
    int month = 1;
    for (int i = 0; i < 12; ++i)
        if (mon == QByteArray(months + 3 * i, 3))
            month = i + 1;
    const int day = d.mid(4, 2).trimmed().toInt();
    const int year = d.mid(7, 4).toInt();
    return QStringLiteral("%1.%2.%3")
        .arg(day, 2, 10, QLatin1Char('0'))
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(year, 4, 10, QLatin1Char('0'));
}

void TMainForm::createComponents()
{
    setWindowTitle(APP_TITLE + QStringLiteral(". Версия от ") + BuildDateText());

    MdiArea = new QMdiArea(this);
    MdiArea->setObjectName(QStringLiteral("MdiArea"));
    MdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    MdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(MdiArea);

    aDict = newAction(this, "aDict", QStringLiteral("Справочники"), IMG_DICTIONARIES);
    aArc = newAction(this, "aArc", QStringLiteral("Архив"), IMG_ARCHIVE);
    aArc->setProperty("Category", QStringLiteral("Отчеты"));
    aUpLoad = newAction(this, "aUpLoad", QStringLiteral("Загрузить файл"), IMG_UPLOAD);
    aNote = newAction(this, "aNote", QStringLiteral("Блокнот"), IMG_NOTEPAD);
    connect(aArc, &QAction::triggered, this, [this] { Guard(this, [] { ShowDataList(); }); });
    connect(aDict, &QAction::triggered, this,
            [this] { Guard(this, [] { ShowDictionaries(DICT_KINDS_DICTIONARIES); }); });
    connect(aNote, &QAction::triggered, this, [this] { Guard(this, [] { ShowNotepad(); }); });
    connect(aUpLoad, &QAction::triggered, this, [this] { Guard(this, [this] { ShowFileProp(-1, this, false); }); });

    sToolBar1 = new QToolBar(this);
    sToolBar1->setObjectName(QStringLiteral("sToolBar1"));
    sToolBar1->setMovable(false);
    sToolBar1->setFloatable(false);
    sToolBar1->setFixedHeight(28);
    sToolBar1->setIconSize(QSize(16, 16));
    sToolBar1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    sToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
    addToolBar(Qt::TopToolBarArea, sToolBar1);
    sToolBar1->addSeparator();
    sToolBar1->addAction(aArc);
    sToolBar1->addAction(aDict);
    sToolBar1->addSeparator();
    sToolBar1->addAction(aUpLoad);
    sToolBar1->addSeparator();
    sToolBar1->addAction(aNote);
    sToolBar1->addSeparator();

    sPanel1 = new QWidget(sToolBar1);
    sPanel1->setObjectName(QStringLiteral("sPanel1"));
    auto *panelLayout = new QHBoxLayout(sPanel1);
    panelLayout->setContentsMargins(2, 0, 2, 0);
    cbNS = new QComboBox(sPanel1);
    cbNS->setObjectName(QStringLiteral("cbNS"));
    cbNS->setEditable(false);
    // At least the designed 185 pixels; wider for a long name, so the chosen one shows whole.
    cbNS->setMinimumWidth(185);
    cbNS->setMaximumWidth(kSelectorMaxWidth);
    cbNS->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    panelLayout->addWidget(cbNS);
    sPanel1Action = sToolBar1->addWidget(sPanel1);
    // Only a choice by the user counts as a change; FillNSCombo runs cbNSChange itself.
    connect(cbNS, &QComboBox::currentIndexChanged, this, [this](int) { updateSelectorTip(); });
    connect(cbNS, &QComboBox::activated, this, [this](int) {
        if (!m_fillingNS && !sameId(selectedNSValue(), m_appliedNS))
            cbNSChange();
    });

    Button1 = new QToolButton(sToolBar1);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setText(QStringLiteral("Button1"));
    sToolBar1->addWidget(Button1)->setVisible(false);

    // The drop panel for mails and files sits over the top right corner (see FormResize); it
    // takes drops once the mail part of the system is there.
    pnOutlook = new QLabel(QStringLiteral("Для писем и файлов"), this);
    pnOutlook->setObjectName(QStringLiteral("pnOutlook"));
    pnOutlook->setFixedSize(81, 57);
    pnOutlook->setAlignment(Qt::AlignCenter);
    pnOutlook->setWordWrap(true);
    pnOutlook->setFrameStyle(QFrame::Panel | QFrame::Raised);
    pnOutlook->setContentsMargins(3, 3, 3, 3); // the text keeps off the raised edge
    pnOutlook->setAutoFillBackground(true);
    pnOutlook->raise();
    pnOutlook->setAcceptDrops(true);
    pnOutlook->installEventFilter(this);

    pnLog = new QLabel(this);
    pnLog->setObjectName(QStringLiteral("pnLog"));
    pnLog->setFixedSize(433, 121);
    pnLog->setAlignment(Qt::AlignCenter);
    pnLog->setWordWrap(true);
    pnLog->setFrameStyle(QFrame::Panel | QFrame::Raised);
    pnLog->setAutoFillBackground(true);
    pnLog->hide();

    auto *bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("MainStatusBar"));
    bar->setSizeGripEnabled(true);
    setStatusBar(bar);
    for (int i = 0; i < 3; ++i) {
        auto *panel = new StatusPanelLabel(bar);
        panel->setObjectName(QStringLiteral("MainStatusBarPanel%1").arg(i));
        panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        panel->setTextFormat(i == 1 ? Qt::RichText : Qt::PlainText);
        if (i < 2)
            panel->setFixedWidth(kPanelWidths[i]);
        panel->installEventFilter(this);
        m_panels[i] = panel;
        bar->addWidget(panel, i == 2 ? 1 : 0);
    }
    QPalette linkPalette = m_panels[1]->palette();
    linkPalette.setColor(QPalette::Link, Qt::blue);
    linkPalette.setColor(QPalette::LinkVisited, Qt::blue);
    m_panels[1]->setPalette(linkPalette);
    // The whole panel answers a click, not only its link (see eventFilter).
    m_panels[1]->setTextInteractionFlags(Qt::NoTextInteraction);
    m_panels[1]->setOpenExternalLinks(false);
    m_panels[1]->setCursor(Qt::PointingHandCursor);
    // The user panel's bound follows the window's width.
    bar->installEventFilter(this);
}

void TMainForm::createMenus()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));

    miData = bar->addMenu(QStringLiteral("&Данные"));
    miData->setObjectName(QStringLiteral("miData"));
    miExtDataCA = miData->addAction(QStringLiteral("Настроить название колонок по контрагентам"));
    miExtDataCA->setObjectName(QStringLiteral("miExtDataCA"));
    connect(miExtDataCA, &QAction::triggered, this, [this] { Guard(this, [] { ShowExtData(); }); });
    miExtDataFiles = miData->addAction(QStringLiteral("Настроить название колонок по файлам"));
    miExtDataFiles->setObjectName(QStringLiteral("miExtDataFiles"));
    miExtDataFiles->setVisible(false);
    miErrorLog = miData->addAction(QStringLiteral("Протокол ошибок"));
    miErrorLog->setObjectName(QStringLiteral("miErrorLog"));
    connect(miErrorLog, &QAction::triggered, this, [this] { Guard(this, [this] { ShowErrorLog(MdiArea); }); });
    miCheckFiles = miData->addAction(QStringLiteral("Проверить наличие файлов"));
    miCheckFiles->setObjectName(QStringLiteral("miCheckFiles"));
    connect(miCheckFiles, &QAction::triggered, this, &TMainForm::CheckFiles);
    miData->addSeparator();
    miExit = miData->addAction(QStringLiteral("Выход"));
    miExit->setObjectName(QStringLiteral("miExit"));
    connect(miExit, &QAction::triggered, this, &QWidget::close);

    miRep = bar->addMenu(QStringLiteral("О&тчеты"));
    miRep->setObjectName(QStringLiteral("miRep"));
    for (const char *text : {"Неопознанные штрих-коды", "Анализ присланного", "Отчет по продукции",
                             "Статистика по базе"})
        miRep->addAction(QString::fromUtf8(text));
    miRep->addAction(aArc);
    miRep->menuAction()->setVisible(false);

    miAdmin = bar->addMenu(QStringLiteral("Администрирование"));
    miAdmin->setObjectName(QStringLiteral("miAdmin"));
    miUserLog = miAdmin->addAction(QStringLiteral("Протокол действий пользователей"));
    miUserLog->setObjectName(QStringLiteral("miUserLog"));
    miUserLog->setVisible(false);
    miAdmin->addSeparator();
    miGroups = miAdmin->addAction(QStringLiteral("Группы"));
    miGroups->setObjectName(QStringLiteral("miGroups"));
    miGroups->setVisible(false);
    miUsers = miAdmin->addAction(QStringLiteral("Пользователи"));
    miUsers->setObjectName(QStringLiteral("miUsers"));
    connect(miUsers, &QAction::triggered, this, [this] { Guard(this, [] { ShowUsersWindow(); }); });
    miBusinesses = miAdmin->addAction(QStringLiteral("Бизнесы"));
    miBusinesses->setObjectName(QStringLiteral("miBusinesses"));
    connect(miBusinesses, &QAction::triggered, this, [this] { Guard(this, [] { ShowBusinessesWindow(); }); });

    miWindow = bar->addMenu(QStringLiteral("&Окна"));
    miWindow->setObjectName(QStringLiteral("miWindow"));
    miTile = miWindow->addAction(QStringLiteral("&Рядом"));
    miTile->setObjectName(QStringLiteral("miTile"));
    connect(miTile, &QAction::triggered, MdiArea, &QMdiArea::tileSubWindows);
    miCascade = miWindow->addAction(QStringLiteral("&Каскадом"));
    miCascade->setObjectName(QStringLiteral("miCascade"));
    connect(miCascade, &QAction::triggered, MdiArea, &QMdiArea::cascadeSubWindows);
    miArrange = miWindow->addAction(QStringLiteral("&Упорядочить"));
    miArrange->setObjectName(QStringLiteral("miArrange"));
    connect(miArrange, &QAction::triggered, this, [this] { arrangeIcons(); });
    miMinimizeAll = miWindow->addAction(QStringLiteral("&Свернуть все"));
    miMinimizeAll->setObjectName(QStringLiteral("miMinimizeAll"));
    connect(miMinimizeAll, &QAction::triggered, this, [this] { minimizeAll(); });
    connect(miWindow, &QMenu::aboutToShow, this, [this] { rebuildWindowList(); });

    miSettings = bar->addMenu(QStringLiteral("Настройки"));
    miSettings->setObjectName(QStringLiteral("miSettings"));
    miSettingsItem = miSettings->addAction(QStringLiteral("Настройки"));
    miSettingsItem->setObjectName(QStringLiteral("miSettingsItem"));
    connect(miSettingsItem, &QAction::triggered, this, [this] { Guard(this, [] { ShowSettings(false); }); });
    miSkins = miSettings->addAction(QStringLiteral("Cкины")); // the first letter is a Latin C
    miSkins->setObjectName(QStringLiteral("miSkins"));
    notYetAvailable(miSkins); // no skin engine: the skin choice has nothing to offer

    // The narrow tool-bar separators stay plain separators; pmRep keeps the report items.
    pmRep = new QMenu(this);
    pmRep->setObjectName(QStringLiteral("pmRep"));
}

void TMainForm::FormCreate()
{
    // 1. The buffer link; a failing count must not keep the window from starting.
    Guard(this, [] {
        if (DM)
            DM->RefreshBuffCount();
    });
    // 2. Administration is for administrators.
    miAdmin->menuAction()->setEnabled(DM && DM->IsAdmin);
    // 3. Nothing to show while no log exists.
    if (!QFileInfo::exists(app::LogFileName()))
        miErrorLog->setVisible(false);
    // 4. The drop support's message readers: the program entry started the mail layer; here
    // its state is logged, and a failure does not stop the start.
    TDM::WriteLog(QStringLiteral("MF LoadMAPI32"));
    try {
        mapi::EnsureReady();
        TDM::WriteLog(QStringLiteral("MF LoadMAPI32 - ok"));
    } catch (const Exception &e) {
        TDM::WriteLog(QStringLiteral("LoadMAPI32 - error ") + e.Message());
    } catch (const std::exception &e) {
        TDM::WriteLog(QStringLiteral("LoadMAPI32 - error ") + QString::fromUtf8(e.what()));
    }
    // 5. The business of the last run.
    Guard(this, [this] { FillNSCombo(GetRegValue(PlacementKey(), QStringLiteral("id_NS"))); });
    // 6. The screen's active form.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *) { updateActiveForm(); });
    // A window without a focusable control changes only the focus window; the active window is
    // known once that change has been handled.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] { updateActiveForm(); },
            Qt::QueuedConnection);
    connect(MdiArea, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow *) { updateActiveForm(); });
    // 7. Tool button hints.
    Guard(this, [this] { SetFormToolBarHints(this); });
    // 8. (the main window registered itself with the data module when it was constructed)
    // 9. The user.
    setPanelText(0, kUserPrefix + (DM ? DM->UserFIO : QString()));
    // 10. The report items again in pmRep: the action when there is one, else the caption.
    for (QAction *src : miRep->actions()) {
        QAction *copy = nullptr;
        if (src == aArc) {
            copy = aArc;
            pmRep->addAction(copy);
        } else if (src->isSeparator()) {
            copy = pmRep->addSeparator();
        } else {
            copy = pmRep->addAction(src->text());
        }
        if (copy != aArc)
            copy->setVisible(src->isVisible());
    }
}

// ---- business selector -----------------------------------------------------------------

void TMainForm::FillNSCombo(const QVariant &preferred)
{
    fillNS(preferred, false);
}

void TMainForm::RefreshNSCombo()
{
    const QVariant current = selectedNSValue();
    fillNS(isPositiveId(current) ? current : QVariant(), true);
}

void TMainForm::fillNS(const QVariant &preferredIn, bool keepApplied)
{
    QVariant preferred = preferredIn;
    // A rename or a deletion elsewhere must not empty the buffers of the business kept.
    auto apply = [this, keepApplied] {
        if (!keepApplied || !sameId(selectedNSValue(), m_appliedNS))
            cbNSChange();
    };
    m_fillingNS = true;
    struct Reset
    {
        TMainForm *form;
        ~Reset()
        {
            form->m_fillingNS = false;
            form->updateSelectorTip();
        }
    } reset{this};

    TClientDataSet *ns = DM->cdsNS;
    ns->Close();
    setParam(ns, QStringLiteral("@id_User"), DM->IdUser);
    ns->Open();

    if (ns->IsEmpty() && !DM->IsAdmin) {
        ui::MessageBox(kNoAccessText, kNoAccessCaption, ui::Buttons::Ok, ui::Icon::Error);
        ApplicationTerminate(1);
    }

    {
        const QSignalBlocker block(cbNS);
        cbNS->clear();
        TField *idField = ns->FieldByName(QStringLiteral("id_NS"));
        TField *nameField = ns->FieldByName(QStringLiteral("NSName"));
        ns->First();
        while (!ns->Eof()) {
            cbNS->addItem(nameField->AsString(), idField->Value());
            ns->Next();
        }
        // A combo box selects its first item by itself; here nothing is chosen yet.
        cbNS->setCurrentIndex(-1);
    }
    if (!keepApplied)
        m_appliedNS = QVariant();

    sPanel1Action->setVisible(cbNS->count() >= 2);

    if (cbNS->count() == 1)
        preferred = cbNS->itemData(0);

    if (preferred.isValid() && !preferred.isNull()) {
        for (int i = 0; i < cbNS->count(); ++i) {
            if (sameId(cbNS->itemData(i), preferred)) {
                const QSignalBlocker block(cbNS);
                cbNS->setCurrentIndex(i);
                apply();
                break;
            }
        }
    }

    if (!isPositiveId(selectedNSValue()) && cbNS->count() > 0) {
        {
            const QSignalBlocker block(cbNS);
            cbNS->setCurrentIndex(0);
        }
        apply();
    }
}

QVariant TMainForm::selectedNSValue() const
{
    const int index = cbNS->currentIndex();
    if (index < 0)
        return NO_NS_ID;
    const QVariant id = cbNS->itemData(index);
    if (!id.isValid() || id.isNull() || (id.canConvert<qlonglong>() && id.toLongLong() == 0))
        return QVariant();
    return id;
}

QVariant TMainForm::GetSelectedNS()
{
    const QVariant id = selectedNSValue();
    if (!isPositiveId(id) && !m_fillingNS) {
        ui::ShowMessage(kNoBusinessText);
        throw EAbort();
    }
    return id;
}

void TMainForm::cbNSChange()
{
    m_appliedNS = selectedNSValue();
    // A running file check walks the files of the business that was left.
    m_checkStop = m_checkStop || m_checkRunning;
    // The open windows follow the business in this order, whatever order they were opened
    // in (one signal would reach them in the order they connected); each in its own Guard,
    // so that one window's failure keeps neither the others nor the buffers from following.
    // The users and businesses windows do not depend on the business.
    if (TEForm *dictionaries = DictionariesWindow())
        Guard(this, [dictionaries] { dictionaries->fEForm1->RefreshActiveDictionary(); });
    if (TDataList *search = DataList.data())
        Guard(this, [search] { search->NewSearch(); });
    if (TExtData *extData = ExtDataWindow())
        Guard(this, [extData] { extData->RebuildExtDataFrame(); });
    Q_EMIT BusinessChanged();
    // The attribute buffer and the recent objects belong to the business that was left.
    DM->mdOperBuff->Close();
    DM->mdClipBrd->Close();
}

// ---- file check ------------------------------------------------------------------------

void TMainForm::CheckFiles()
{
    if (m_checkRunning)
        return;
    m_checkRunning = true;
    m_checkStop = false;
    // Events run between files: the window may go meanwhile, and then nothing of it is touched.
    const QPointer<TMainForm> self(this);
    Guard(this, [&] {
        // pnLog goes also when a step fails, before the error is shown.
        struct Finish
        {
            QPointer<TMainForm> form;
            ~Finish()
            {
                if (form) {
                    form->pnLog->hide();
                    form->m_checkRunning = false;
                }
            }
        } finish{self};
        // False when the walk is to end: the window went, was closed, or the business changed.
        auto letEventsRun = [&] {
            Q_EMIT CheckFilesProgress();
            QCoreApplication::processEvents();
            return self && !m_checkStop;
        };

        pnLog->setText(kCheckPreparing);
        pnLog->show();
        pnLog->raise();
        int checked = 0;
        if (letEventsRun()) {
            TClientDataSet *list = DM->cdsFileList;
            list->Close();
            list->Params().ClearValues();
            list->Params().ParamByName(QStringLiteral("@id_NS"))->SetValue(DM->GetCurrentNS());
            list->Params().ParamByName(QStringLiteral("@ID_User"))->SetValue(DM->IdUser);
            list->Params().ParamByName(QStringLiteral("@OnlyNan"))->SetValue(false);
            list->Open();
            const int count = list->RecordCount();
            TField *idFile = list->FieldByName(QStringLiteral("id_File"));
            for (list->First(); !list->Eof(); list->Next()) {
                pnLog->setText(QStringLiteral("Проверяется файл %1 из %2").arg(checked + 1).arg(count));
                if (!letEventsRun())
                    break;
                // The server keeps the result with the file; the answer says nothing.
                DM->rsCA->Call(QStringLiteral("CheckFileExists"), QVariantList{idFile->AsInteger()});
                ++checked;
            }
        }
        if (self)
            ui::ShowMessage(QStringLiteral("Проверено файлов: ") + QString::number(checked));
    });
}

// ---- status bar ------------------------------------------------------------------------

QLabel *TMainForm::StatusPanel(int index) const
{
    return index >= 0 && index < 3 ? m_panels[index] : nullptr;
}

QString TMainForm::StatusPanelText(int index) const
{
    const QLabel *panel = StatusPanel(index);
    return panel ? panel->text() : QString();
}

void TMainForm::SetBufferLink(const QString &html)
{
    setPanelText(1, html);
}

void TMainForm::WMSetStatusText(const QString &text)
{
    setPanelText(2, text);
    // Shown at once, also while a long operation keeps the message loop waiting.
    m_panels[2]->repaint();
}

void TMainForm::setPanelText(int index, const QString &text)
{
    m_panels[index]->setText(text);
    if (index == 0)
        fitUserPanel();
    updatePanelTip(index);
}

void TMainForm::fitUserPanel()
{
    // As wide as the name needs, from the designed width up to a third of the window;
    // beyond that the text ends in "…" and shows whole in the hint.
    QLabel *panel = m_panels[0];
    const int bound = std::max(kPanelWidths[0], width() / 3);
    panel->setFixedWidth(std::clamp(panel->sizeHint().width(), kPanelWidths[0], bound));
    updatePanelTip(0);
}

void TMainForm::updatePanelTip(int index)
{
    QLabel *panel = m_panels[index];
    const QString shown = panel->textFormat() == Qt::RichText
        ? QTextDocumentFragment::fromHtml(panel->text()).toPlainText()
        : panel->text();
    // A text the panel cannot show whole is shown whole as its hint.
    const bool fits = panel->fontMetrics().horizontalAdvance(shown) <= panelTextRect(panel).width();
    panel->setToolTip(fits ? QString() : shown);
}

void TMainForm::updateSelectorTip()
{
    // The chosen name whole, also when the selector is at its widest.
    cbNS->setToolTip(cbNS->currentText());
    int widest = 0;
    for (int i = 0; i < cbNS->count(); ++i)
        widest = std::max(widest, cbNS->fontMetrics().horizontalAdvance(cbNS->itemText(i)));
    // The drop-down as wide as its longest name.
    cbNS->view()->setMinimumWidth(widest + 2 * cbNS->view()->frameWidth()
                                  + cbNS->view()->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 16);
}

void TMainForm::MainStatusBarPanelClick(int)
{
    // The archive search window, opened or brought up, on its "Буфер" node; the buffer's files
    // when the buffer row came. A window that could not be built was logged and shows nothing.
    Guard(this, [] {
        ShowDataList();
        if (TDataList *search = DataList.data())
            search->ShowBuffer();
    });
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == pnOutlook && pnOutlookDragEvent(event))
        return true;
    if (event->type() == QEvent::Resize && m_panels[0] && watched == m_panels[0]->parentWidget())
        fitUserPanel();
    if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange) {
        for (int i = 0; i < 3; ++i)
            if (watched == m_panels[i])
                updatePanelTip(i);
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        for (int i = 0; i < 3; ++i) {
            if (watched == m_panels[i] && mouse->button() == Qt::LeftButton) {
                MainStatusBarPanelClick(i);
                break;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TMainForm::event(QEvent *event)
{
    const int msg = ui::WindowMessage::msgOf(event);
    if (msg == ui::WM_SETSTATUSTEXT) {
        auto *m = static_cast<ui::WindowMessage *>(event);
        WMSetStatusText(m->text());
        m->result = 0;
        return true;
    }
    if (msg == WM_MAINFORM_IGNORED)
        return true;
    return QMainWindow::event(event);
}

// ---- active form -----------------------------------------------------------------------

void TMainForm::updateActiveForm()
{
    QWidget *top = QApplication::activeWindow();
    // Another program is active: the forms of this one keep their state.
    if (!top)
        return;
    QWidget *form = nullptr;
    if (top != this) {
        form = top;
    } else if (QMdiSubWindow *sub = MdiArea->activeSubWindow()) {
        form = sub->widget();
    }
    const bool changed = form ? form != m_activeForm.data() : m_hadActiveForm;
    if (!changed)
        return;
    m_activeForm = form;
    m_hadActiveForm = form != nullptr;
    Guard(this, [&] {
        // The form's own activation handler comes first: it may ask for its grids to be
        // treated again.
        if (form) {
            const int activate = form->metaObject()->indexOfMethod("FormActivate()");
            if (activate >= 0)
                form->metaObject()->method(activate).invoke(form, Qt::DirectConnection);
        }
        ActiveFormChange(form);
    });
}

void TMainForm::ActiveFormChange(QWidget *activeForm)
{
    if (!activeForm) {
        SendMainFormMessage(QString());
        return;
    }
    if (activeForm->property(kTagProperty).toInt() != GRID_MENUS_TAG)
        AddGridMenus(activeForm);
    activeForm->setProperty(kTagProperty, GRID_MENUS_TAG);
    QWidget *frame = activeForm;
    if (auto *sub = qobject_cast<QMdiSubWindow *>(activeForm->parentWidget()))
        frame = sub;
    frame->raise();
}

void TMainForm::AddGridMenus(QObject *component)
{
    if (!component)
        return;
    // Depth first: a component's own components before the component itself.
    for (QObject *child : component->children())
        AddGridMenus(child);
    auto *grid = qobject_cast<TDBGridEh *>(component);
    if (!grid)
        return;
    QMenu *menu = grid->PopupMenu();
    if (!menu) {
        // Owned by the form that holds the grid, as the grid's own menus are.
        QWidget *owner = grid->parentWidget() ? grid->parentWidget() : grid;
        menu = new QMenu(owner);
        grid->SetPopupMenu(menu);
    }
    bool hasExport = false;
    bool hasSetup = grid->Columns().Count() == 1; // a one-column grid has nothing to set up
    for (QAction *a : menu->actions()) {
        const QString caption = a->text().toUpper();
        hasExport = hasExport || caption.contains(u"EXCEL");
        hasSetup = hasSetup || caption.contains(u"НАСТРОЙКА");
    }
    const QPointer<TDBGridEh> target(grid);
    if (!hasExport) {
        menu->addSeparator();
        QAction *a = menu->addAction(ImageAt(IMG_EXCEL), QStringLiteral("Экспорт в Excel"));
        connect(a, &QAction::triggered, this, [this, target] { Guard(this, [&] { GridExcelClick(target); }); });
    }
    if (!hasSetup) {
        menu->addSeparator();
        QAction *a = menu->addAction(ImageAt(IMG_GRID_SETUP), QStringLiteral("Настройка таблицы"));
        connect(a, &QAction::triggered, this, [this, target] { Guard(this, [&] { GridSetupClick(target); }); });
    }
}

void TMainForm::GridExcelClick(TDBGridEh *grid)
{
    if (grid)
        ExportGridEhToExcel(grid, QString());
}

void TMainForm::GridSetupClick(TDBGridEh *grid)
{
    if (!grid)
        return;
    const int frozen = grid->FrozenCols();
    if (ShowColumnsSetup(grid, QString())) {
        try {
            grid->SetFrozenCols(frozen);
        } catch (const std::exception &) {
            grid->SetFrozenCols(0);
        }
    }
}

// ---- window menu -----------------------------------------------------------------------

void TMainForm::rebuildWindowList()
{
    for (QAction *a : std::as_const(m_windowListActions)) {
        miWindow->removeAction(a);
        delete a;
    }
    m_windowListActions.clear();
    const QList<QMdiSubWindow *> windows = MdiArea->subWindowList(QMdiArea::CreationOrder);
    if (windows.isEmpty())
        return;
    m_windowListActions.append(miWindow->addSeparator());
    int n = 0;
    for (QMdiSubWindow *sub : windows) {
        ++n;
        const QString title = sub->windowTitle().isEmpty() && sub->widget() ? sub->widget()->windowTitle()
                                                                            : sub->windowTitle();
        QAction *a = miWindow->addAction(n < 10 ? QStringLiteral("&%1 %2").arg(n).arg(title) : title);
        a->setCheckable(true);
        a->setChecked(sub == MdiArea->activeSubWindow());
        QPointer<QMdiSubWindow> target(sub);
        connect(a, &QAction::triggered, this, [this, target] {
            if (!target)
                return;
            if (target->isMinimized())
                target->showNormal();
            MdiArea->setActiveSubWindow(target);
        });
        m_windowListActions.append(a);
    }
}

void TMainForm::arrangeIcons()
{
    // Minimized tool windows in a row along the bottom edge, left to right.
    int x = 0;
    int row = 0;
    const QRect area = MdiArea->viewport()->rect();
    for (QMdiSubWindow *sub : MdiArea->subWindowList(QMdiArea::CreationOrder)) {
        if (!sub->isMinimized())
            continue;
        const QSize size = sub->size();
        if (x > 0 && x + size.width() > area.width()) {
            x = 0;
            ++row;
        }
        sub->move(x, area.height() - (row + 1) * size.height());
        x += size.width();
    }
}

void TMainForm::minimizeAll()
{
    for (QMdiSubWindow *sub : MdiArea->subWindowList())
        sub->showMinimized();
}

// ---- showing, resizing, closing --------------------------------------------------------

void TMainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (event->spontaneous())
        return;
    TDM::WriteLog(QStringLiteral("MF FormShow"));
    m_shown = true;
    Guard(this, [this] { LoadFormPlacement(this, PlacementKey()); });
    FormResize();
}

void TMainForm::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TMainForm::FormResize()
{
    pnOutlook->move(width() - pnOutlook->width() - 5, sToolBar1->y());
    pnOutlook->raise();
    pnLog->move((width() - pnLog->width()) / 2, (height() - pnLog->height()) / 2);
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    const ui::ModalResult answer = ui::MessageBox(kCloseQuestion, APP_TITLE, ui::Buttons::YesNo, ui::Icon::Question,
                                                  ui::mrNo, this);
    if (answer != ui::mrYes) {
        event->ignore();
        return;
    }
    // Every tool window is asked to close; one that fails does not keep the program open.
    for (QMdiSubWindow *sub : MdiArea->subWindowList()) {
        try {
            sub->close();
        } catch (...) {
        }
    }
    // A running file check ends before its next file.
    m_checkStop = m_checkStop || m_checkRunning;
    // The program entry ends the program with its main window, whatever other top-level
    // windows are open.
    event->accept();
}

// ---- tool windows --------------------------------------------------------------------------

QMdiSubWindow *PlaceToolWindow(QWidget *form)
{
    if (!MainForm || !MainForm->MdiArea)
        return nullptr;
    QMdiSubWindow *sub = MainForm->MdiArea->addSubWindow(form);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    // The window closing itself must not leave an empty frame in the area.
    QObject::connect(form, &QObject::destroyed, sub, &QObject::deleteLater);
    return sub;
}

void ShowToolWindow(QWidget *form)
{
    if (auto *sub = qobject_cast<QMdiSubWindow *>(form->parentWidget())) {
        sub->showMaximized();
        if (QMdiArea *area = sub->mdiArea())
            area->setActiveSubWindow(sub);
        return;
    }
    form->showMaximized();
    form->raise();
    form->activateWindow();
}
