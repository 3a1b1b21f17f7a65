/*
 * The counterparty archive window: a filter panel on the left (a filter tree, field filters and
 * file properties), and on the right a counterparty grid with a quick text filter, above a TfFiles
 * frame of files. A single instance is tracked through the global DataList; ShowDataList either
 * raises it or builds and places a new one, and the window clears the pointer when it closes. The
 * two client datasets take the same 41 input parameters, and every view change of cdsCAList
 * re-evaluates the counterparty commands. The open filter page, the grid layout and the splitter
 * positions are read from the registry in the constructor and written back in the destructor.
 */
#include "archive/uDataList.h"

#include "core/FileListQuery.h"
#include "core/WindowRoutines.h"
#include "archive/frFiles.h"
#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "grids/EhLibCDS.h"
#include "grids/GridFilterText.h"
#include "grids/GridLayouts.h"
#include "core/uImageList.h"
#include "core/FieldNames.h"
#include "core/CommandAction.h"

#include "base/Exception.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "grid/TDBGridEh.h"
#include "remote/TSocketConnection.h"
#include "ui/Clipboard.h"
#include "ui/WindowMessages.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

// The open archive window, or null. Being a QPointer, it also turns null once that window is
// destroyed; the destructor and closeEvent clear it explicitly as well, so that ShowDataList
// builds a fresh window.
QPointer<TDataList> DataList;

namespace {

// The failure text ShowDataList hands to LogOnFailure when building the window fails.
const QString kNotOpened = QStringLiteral("Архив не открыт");
// The two captions of sbHideFlt; setHideFltLook switches between them together with the icon.
const QString kHideFilters = QStringLiteral("Скрыть фильтры");
const QString kShowFilters = QStringLiteral("Показать фильтры");

// One grid column: the dataset field it shows, its title, its width and the tag that
// createCAColumns copies onto the column. With the grid's multi-title mode on, a title such as
// "Роли|Продавец" puts the part before the bar over each column that shares it.
struct ColumnDef
{
    const char *field;
    const char *title;
    int width;
    // Either 0 or MULTI_VALUE_TAG in kColumns; the two WorkType columns are the only ones that
    // carry the latter.
    int tag;
};

// The counterparty grid's columns. The roles read as on the entry card, where users tick
// them: isBayer is "Продавец", isSeller "Покупатель".
const ColumnDef kColumns[] = {
    {"ObjName", "Юрлицо", 140, 0},
    {"CAName", "Принадлежность", 90, 0},
    {"isBayerStr", "Роли|Продавец", 76, 0},
    {"isSellerStr", "Роли|Покупатель", 82, 0},
    {"isUsedStr", "Активен", 72, 0},
    {"WorkType", "Вид деятельности|Виды деятельности", 197, MULTI_VALUE_TAG},
    {"RealWorkType", "Вид деятельности|Тематика", 176, MULTI_VALUE_TAG},
};

// The fields the quick filter searches.
const char *const kQuickFilterFields[] = {"ObjName", "CAName", "WorkType", "RealWorkType"};

// The seven filter fields, as "@" parameters of both providers.
const char *const kFilterParams[] = {"@ObjName", "@CAName", "@isBayerStr", "@isSellerStr",
                                     "@WorkType", "@RealWorkType", "@isUsedStr"};

// The 41 input parameters shared by dsCAList and dsValList, after the unread result.
void DeclareCounterpartyParams(TParams &params)
{
    // The result parameter is declared first, so every input parameter follows it in the order of
    // the calls below.
    params.CreateParam(ftInteger, QStringLiteral("@RETURN_VALUE"), ptResult);
    params.CreateParam(ftInteger, QStringLiteral("@id_User"), ptInput);
    params.CreateParam(ftInteger, QStringLiteral("@SysKey"), ptInput);
    params.CreateParam(ftInteger, QStringLiteral("@ID_NS"), ptInput);
    // The seven filter strings follow @ID_NS in the order kFilterParams lists them.
    for (const char *name : kFilterParams)
        params.CreateParam(ftString, QString::fromLatin1(name), ptInput);
    // The name is built by appending the number; for example, i = 3 gives "@Obj_Digit3". The same
    // pattern follows for the string and date groups, ten of each.
    for (int i = 1; i <= 10; ++i)
        params.CreateParam(ftBCD, QStringLiteral("@Obj_Digit") + QString::number(i), ptInput);
    for (int i = 1; i <= 10; ++i)
        params.CreateParam(ftString, QStringLiteral("@Obj_Str") + QString::number(i), ptInput);
    for (int i = 1; i <= 10; ++i)
        params.CreateParam(ftDateTime, QStringLiteral("@Obj_Date") + QString::number(i), ptInput);
    params.CreateParam(ftString, QStringLiteral("@FlDName"), ptInput);
}

// The 48 fields of a counterparty row, in the provider's order.
void DeclareCounterpartyFields(TDataSet *ds)
{
    // Counted: 1 + 3 + 4 + 5 + 3 + 30 + 2 gives 48 fields.
    ds->AddField(QStringLiteral("CAName"), ftString, 255);
    // These are the string forms of the roles and of the activity flag, which the grid shows; the
    // booleans isBayer and isSeller come further down.
    for (const char *name : {"isBayerStr", "isSellerStr", "isUsedStr"})
        ds->AddField(QString::fromLatin1(name), ftString, 10);
    for (const char *name : {"id_Obj", "id_NS", "PID", "id_ObjType"})
        ds->AddField(QString::fromLatin1(name), ftInteger);
    ds->AddField(QStringLiteral("ObjName"), ftString, 255);
    ds->AddField(QStringLiteral("FileName"), ftString, 255);
    ds->AddField(QStringLiteral("Deleted"), ftBoolean);
    ds->AddField(QStringLiteral("DateStart"), ftDateTime);
    ds->AddField(QStringLiteral("DateStop"), ftDateTime);
    for (const char *name : {"isBayer", "isSeller", "isDef"})
        ds->AddField(QString::fromLatin1(name), ftBoolean);
    // Each Obj_DigitN, Obj_StrN and Obj_DateN field pairs with the "@" parameter of the same name
    // and number.
    for (int i = 1; i <= 10; ++i)
        ds->AddField(QStringLiteral("Obj_Digit") + QString::number(i), ftBCD);
    for (int i = 1; i <= 10; ++i)
        ds->AddField(QStringLiteral("Obj_Str") + QString::number(i), ftString, 255);
    for (int i = 1; i <= 10; ++i)
        ds->AddField(QStringLiteral("Obj_Date") + QString::number(i), ftDateTime);
    // Long text fields, because they hold several values; these are the MULTI_VALUE_TAG columns.
    ds->AddField(QStringLiteral("WorkType"), ftString, 1000);
    ds->AddField(QStringLiteral("RealWorkType"), ftString, 1000);
}

// The field list's rows are 16 pixels high.
class FixedRowHeight : public QStyledItemDelegate
{
public:
    // Only the height is replaced; the width still comes from the base delegate's hint.
    FixedRowHeight(int height, QObject *parent) : QStyledItemDelegate(parent), m_height(height) {}
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.setHeight(m_height);
        return s;
    }

private:
    int m_height;
};

} // namespace

// ---- design ---------------------------------------------------------------------------------

TDataList::TDataList(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DataList"));
    setWindowTitle(QStringLiteral("Архив"));
    // Closing deletes the window later, and the destructor then saves its settings. Because that
    // deletion is deferred, closeEvent clears DataList at once.
    setAttribute(Qt::WA_DeleteOnClose);
    // A form also before it is placed in the main window: the file frame names its key after it.
    setProperty("isForm", true);
    // This width matches the 1137 that createComponents splits between the filter panel and the
    // counterparty side.
    resize(1137, 599);

    // The order matters: createCAColumns needs dbgCA, and createDateMenu needs sSpeedButton1, both
    // of which are created here. The isForm property set above has to exist first, because fFiles1
    // is built in here.
    createComponents();
    createCAColumns();
    createDateMenu();

    // 1. The open filter page.
    const QVariant page = GetRegValue(regkey::DataList(), regkey::ActivePageIndex);
    bool ok = false;
    const int pageIndex = page.toInt(&ok);
    // A stored value that is not an integer, or that is out of range (5 with two tabs, for
    // instance), leaves the first page open.
    if (ok && pageIndex >= 0 && pageIndex < pcFlt2->count())
        pcFlt2->setCurrentIndex(pageIndex);
    // 2. The grid's look.
    SetupDBGridEh(dbgCA, true, true, true, QStringLiteral("### ### ##0.00"), QStringLiteral("yyyy-mm-dd"));
    // 3. Its layout.
    LoadGridEhLayout(dbgCA, regkey::DataListGrid());
    // 4. The splitters.
    for (QSplitter *s : {spFlt, spCA, spCond})
        LoadSplitterPos(s, regkey::DataListSplitter(s->objectName()));

    // The list is not open yet, so this disables both edit commands and hides aBuffClear.
    dsCAListDataChange();
}

TDataList::~TDataList()
{
    // The global is cleared only while it still names this window; after closeEvent it may already
    // point to a newer one.
    if (DataList == this)
        DataList = nullptr;
    SetRegValue(pcFlt2->currentIndex(), regkey::DataList(), regkey::ActivePageIndex);
    // Only the grid layout save is guarded, so a failure there still lets the splitter positions
    // below be saved.
    try {
        SaveGridEhLayout(dbgCA, regkey::DataListGrid());
    } catch (...) {
        // A layout that cannot be written is not worth a message while a window closes.
    }
    for (QSplitter *s : {spFlt, spCA, spCond})
        SaveSplitterPos(s, regkey::DataListSplitter(s->objectName()));
}

void TDataList::closeEvent(QCloseEvent *event)
{
    // The base handler accepts the event, so the test below clears DataList for every ordinary
    // close.
    QWidget::closeEvent(event);
    // A request between the close and the deferred deletion builds a fresh window.
    if (event->isAccepted() && DataList == this)
        DataList = nullptr;
}

// Builds the widget tree, the two datasets, the counterparty commands and all the signal
// connections. fFiles1 is created inside spCA, which is already under this window, because TfFiles
// takes its layout key from the window that holds it.
void TDataList::createComponents()
{
    // ---- the top panel ----
    pnHide = new QWidget(this);
    pnHide->setObjectName(QStringLiteral("pnHide"));
    pnHide->setFixedHeight(53);
    auto *top = new QHBoxLayout(pnHide);
    top->setContentsMargins(6, 4, 6, 4);
    sButton1 = new QPushButton(QStringLiteral("Новый поиск"), pnHide);
    sButton1->setObjectName(QStringLiteral("sButton1"));
    sButton1->setAutoDefault(false);
    sbHideFlt = new QToolButton(pnHide);
    sbHideFlt->setObjectName(QStringLiteral("sbHideFlt"));
    sbHideFlt->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    sbHideFlt->setText(kHideFilters);
    // The window starts with the panel shown, which matches setHideFltLook(true).
    sbHideFlt->setIcon(ImageAt(IMG_HIDE_FILTERS));
    sLabel1 = new QLabel(QStringLiteral("Условия фильтрации"), pnHide);
    sLabel1->setObjectName(QStringLiteral("sLabel1"));
    edFltFull = new QLineEdit(pnHide);
    edFltFull->setObjectName(QStringLiteral("edFltFull"));
    // Shows the conditions in force as text; "Нет" until something sets it.
    edFltFull->setReadOnly(true);
    edFltFull->setText(QStringLiteral("Нет"));
    sLabel1->setBuddy(edFltFull);
    top->addWidget(sButton1);
    top->addWidget(sbHideFlt);
    top->addSpacing(12);
    top->addWidget(sLabel1);
    top->addWidget(edFltFull, 1);

    // ---- the filter panel | the counterparties ----
    spFlt = new QSplitter(Qt::Horizontal, this);
    spFlt->setObjectName(QStringLiteral("spFlt"));
    spFlt->setHandleWidth(4);
    // The panel can be narrowed to one pixel ("Скрыть фильтры"), never collapsed to none.
    spFlt->setChildrenCollapsible(false);

    pnFlt = new QWidget(spFlt);
    pnFlt->setObjectName(QStringLiteral("pnFlt"));
    // One pixel is the "hidden" width: setFilterPanelWidth never goes below it, and the width > 1
    // tests tell the hidden panel from the shown one.
    pnFlt->setMinimumWidth(1);
    auto *flt = new QVBoxLayout(pnFlt);
    flt->setContentsMargins(0, 0, 0, 0);

    spCond = new QSplitter(Qt::Vertical, pnFlt);
    spCond->setObjectName(QStringLiteral("spCond"));
    spCond->setHandleWidth(4);
    spCond->setChildrenCollapsible(false);
    flt->addWidget(spCond);

    pcFlt2 = new QTabWidget(spCond);
    pcFlt2->setObjectName(QStringLiteral("pcFlt2"));
    pcFlt2->setMinimumHeight(100);

    // Created without a parent; addTab below gives it one.
    tsTree = new QWidget;
    tsTree->setObjectName(QStringLiteral("tsTree"));
    fltTree = new QTreeWidget(tsTree);
    fltTree->setObjectName(QStringLiteral("fltTree"));
    fltTree->setColumnCount(1);
    fltTree->setHeaderHidden(true);
    fltTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A single selection, so currentItemChanged always names at most one node.
    fltTree->setSelectionMode(QAbstractItemView::SingleSelection);
    fltTree->setIconSize(QSize(16, 16));
    auto *treePage = new QVBoxLayout(tsTree);
    treePage->setContentsMargins(0, 0, 0, 0);
    treePage->addWidget(fltTree);

    tsCB = new QWidget;
    tsCB->setObjectName(QStringLiteral("tsCB"));
    gbFields = new QGroupBox(QStringLiteral("Поля"), tsCB);
    gbFields->setObjectName(QStringLiteral("gbFields"));
    lbFlt = new QListWidget(gbFields);
    lbFlt->setObjectName(QStringLiteral("lbFlt"));
    lbFlt->setSortingEnabled(true);
    lbFlt->setUniformItemSizes(true);
    // Together with uniform item sizes, every row of the list is 16 pixels high.
    lbFlt->setItemDelegate(new FixedRowHeight(16, lbFlt));
    auto *fields = new QVBoxLayout(gbFields);
    fields->setContentsMargins(4, 4, 4, 4);
    fields->addWidget(lbFlt);
    // The frames stand in one column from the top; the column scrolls when they outgrow it.
    auto *frames = new QScrollArea(tsCB);
    frames->setObjectName(QStringLiteral("sbFltControls"));
    frames->setWidgetResizable(true);
    frames->setFrameShape(QFrame::NoFrame);
    // Its direct children are the filter frames; NewSearch deletes exactly those children.
    pnFltControls = new QWidget;
    pnFltControls->setObjectName(QStringLiteral("pnFltControls"));
    auto *column = new QVBoxLayout(pnFltControls);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setAlignment(Qt::AlignTop);
    frames->setWidget(pnFltControls);
    auto *cbPage = new QVBoxLayout(tsCB);
    cbPage->setContentsMargins(0, 0, 0, 0);
    cbPage->addWidget(gbFields);
    cbPage->addWidget(frames, 1);

    pcFlt2->addTab(tsTree, ImageAt(IMG_TREE), QStringLiteral("Дерево       "));
    pcFlt2->addTab(tsCB, ImageAt(IMG_FILTER), QStringLiteral("Фильтр       "));

    pnFileProp = new QGroupBox(QStringLiteral(" Свойства файла "), spCond);
    pnFileProp->setObjectName(QStringLiteral("pnFileProp"));
    cbNeopr = new QCheckBox(QStringLiteral("Неопределенные"), pnFileProp);
    cbNeopr->setObjectName(QStringLiteral("cbNeopr"));
    sSpeedButton1 = new QToolButton(pnFileProp);
    sSpeedButton1->setObjectName(QStringLiteral("sSpeedButton1"));
    sSpeedButton1->setText(QStringLiteral("Дата"));
    // A click drops down pmSetDate (attached in createDateMenu) at once, with no separate arrow.
    sSpeedButton1->setPopupMode(QToolButton::InstantPopup);
    sSpeedButton1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto *fromLabel = new QLabel(QStringLiteral("с"), pnFileProp);
    fromLabel->setObjectName(QStringLiteral("sLabel2"));
    dtFrom = new TNullableDateEdit(pnFileProp);
    dtFrom->setObjectName(QStringLiteral("dtFrom"));
    fromLabel->setBuddy(dtFrom);
    auto *toLabel = new QLabel(QStringLiteral("по"), pnFileProp);
    toLabel->setObjectName(QStringLiteral("sLabel3"));
    dtTo = new TNullableDateEdit(pnFileProp);
    dtTo->setObjectName(QStringLiteral("dtTo"));
    toLabel->setBuddy(dtTo);
    auto *megaLabel = new QLabel(QStringLiteral("Мегапоиск"), pnFileProp);
    megaLabel->setObjectName(QStringLiteral("sLabel5"));
    edMegaText = new QLineEdit(pnFileProp);
    edMegaText->setObjectName(QStringLiteral("edMegaText"));
    megaLabel->setBuddy(edMegaText);
    sButton2 = new QPushButton(QStringLiteral("Перечитать"), pnFileProp);
    sButton2->setObjectName(QStringLiteral("sButton2"));
    sButton2->setAutoDefault(false);
    // Row 0 holds the checkbox across all five columns, row 1 the date preset button with the two
    // dates, row 2 the mega-search text, and row 3 the reread button in the last column. The empty
    // stretching row 4 keeps them at the top, and columns 2 and 4, where the date edits sit, take
    // the spare width.
    auto *prop = new QGridLayout(pnFileProp);
    prop->setContentsMargins(6, 6, 6, 6);
    prop->addWidget(cbNeopr, 0, 0, 1, 5);
    prop->addWidget(sSpeedButton1, 1, 0);
    prop->addWidget(fromLabel, 1, 1, Qt::AlignRight);
    prop->addWidget(dtFrom, 1, 2);
    prop->addWidget(toLabel, 1, 3, Qt::AlignRight);
    prop->addWidget(dtTo, 1, 4);
    prop->addWidget(megaLabel, 2, 0);
    prop->addWidget(edMegaText, 2, 1, 1, 4);
    prop->addWidget(sButton2, 3, 4);
    prop->setColumnStretch(2, 1);
    prop->setColumnStretch(4, 1);
    prop->setRowStretch(4, 1);

    spCond->addWidget(pcFlt2);
    spCond->addWidget(pnFileProp);
    // The filter tabs keep their size, while the file properties box takes any growth.
    spCond->setStretchFactor(0, 0);
    spCond->setStretchFactor(1, 1);
    spCond->setSizes({200, 300});

    // ---- the counterparties and their files ----
    pnCA = new QWidget(spFlt);
    pnCA->setObjectName(QStringLiteral("pnCA"));
    sPanel2 = new QWidget(pnCA);
    sPanel2->setObjectName(QStringLiteral("sPanel2"));
    sPanel2->setFixedHeight(26);
    auto *quick = new QHBoxLayout(sPanel2);
    quick->setContentsMargins(4, 1, 4, 1);
    sLabel4 = new QLabel(QStringLiteral("Фильтр"), sPanel2);
    sLabel4->setObjectName(QStringLiteral("sLabel4"));
    FilterEdit = new QLineEdit(sPanel2);
    FilterEdit->setObjectName(QStringLiteral("FilterEdit"));
    FilterEdit->setFixedWidth(217);
    sLabel4->setBuddy(FilterEdit);
    // Pastes the clipboard text into FilterEdit (btnNameClick).
    btnName = new QPushButton(QStringLiteral("<="), sPanel2);
    btnName->setObjectName(QStringLiteral("btnName"));
    btnName->setFixedSize(25, 22);
    btnName->setAutoDefault(false);
    quick->addWidget(sLabel4);
    quick->addWidget(FilterEdit);
    quick->addWidget(btnName);
    quick->addStretch(1);

    cdsCAList = new TClientDataSet(this);
    cdsCAList->setObjectName(QStringLiteral("cdsCAList"));
    // Without DM, no server is set.
    if (DM)
        cdsCAList->SetRemoteServer(DM->rsCA);
    cdsCAList->SetProviderName(QStringLiteral("dsCAList"));
    // Parameters and fields are declared before anything can open the dataset.
    DeclareCounterpartyParams(cdsCAList->Params());
    DeclareCounterpartyFields(cdsCAList);
    // The hooks: the system key is set before every opening, the full row count is taken after it,
    // and the quick filter is checked on each record.
    cdsCAList->BeforeOpen = [this](TDataSet *) { cdsCAListBeforeOpen(); };
    cdsCAList->AfterOpen = [this](TDataSet *) { cdsCAListAfterOpen(); };
    cdsCAList->OnFilterRecord = [this](TDataSet *ds, bool &accept) { cdsCAListFilterRecord(ds, accept); };

    cdsValList = new TClientDataSet(this);
    cdsValList->setObjectName(QStringLiteral("cdsValList"));
    if (DM)
        cdsValList->SetRemoteServer(DM->rsCA);
    cdsValList->SetProviderName(QStringLiteral("dsValList"));
    // The same 41 parameters as cdsCAList, but the rows have a single field, Val.
    DeclareCounterpartyParams(cdsValList->Params());
    cdsValList->AddField(QStringLiteral("Val"), ftString, 255);

    spCA = new QSplitter(Qt::Vertical, pnCA);
    spCA->setObjectName(QStringLiteral("spCA"));
    spCA->setHandleWidth(4);
    spCA->setChildrenCollapsible(false);
    dbgCA = new TDBGridEh(spCA);
    dbgCA->setObjectName(QStringLiteral("dbgCA"));
    dbgCA->SetOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs | dgConfirmDelete
                      | dgCancelOnExit);
    dbgCA->SetUseMultiTitle(true);
    // The grid only shows and selects; its edits go through the entry cards.
    dbgCA->SetReadOnly(true);
    dbgCA->SetDataSet(cdsCAList);
    fFiles1 = new TfFiles(spCA);
    spCA->addWidget(dbgCA);
    spCA->addWidget(fFiles1);
    // The counterparty grid keeps its height, and the file frame takes the rest.
    spCA->setStretchFactor(0, 0);
    spCA->setStretchFactor(1, 1);
    spCA->setSizes({274, 300});

    auto *ca = new QVBoxLayout(pnCA);
    ca->setContentsMargins(0, 0, 0, 0);
    ca->setSpacing(0);
    ca->addWidget(sPanel2);
    ca->addWidget(spCA, 1);

    spFlt->addWidget(pnFlt);
    spFlt->addWidget(pnCA);
    spFlt->setStretchFactor(0, 0);
    spFlt->setStretchFactor(1, 1);
    // The filter panel starts at m_filterWidth, and the rest of the 1137 goes to the counterparty
    // side.
    spFlt->setSizes({m_filterWidth, 1137 - m_filterWidth});

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnHide);
    layout->addWidget(spFlt, 1);

    // ---- the counterparty commands ----
    // The entry card connects the two edit commands; until then they stay disabled.
    aEditRepr = MakeCommand(this, "aEditRepr", QStringLiteral("Редактировать юрлицо"), IMG_COUNTERPARTY,
                            &TDataList::aEditReprExecute);
    aEditRepr->setEnabled(false);
    aEditCA = MakeCommand(this, "aEditCA", QStringLiteral("Редактировать принадлежность"), IMG_OBJTYPE,
                          &TDataList::aEditCAExecute);
    aEditCA->setEnabled(false);
    // Hidden rather than disabled; dsCAListDataChange shows it only on the buffer row.
    aBuffClear = MakeCommand(this, "aBuffClear", QStringLiteral("Очистить буфер"), -1, &TDataList::aBuffClearExecute);
    aBuffClear->setVisible(false);
    pmCA = new QMenu(this);
    pmCA->setObjectName(QStringLiteral("pmCA"));
    pmCA->addAction(aEditRepr);
    pmCA->addAction(aEditCA);
    pmCA->addAction(aBuffClear);
    // The same three commands as a popup on the counterparty grid.
    dbgCA->SetPopupMenu(pmCA);

    // ---- events ----
    connect(sButton1, &QPushButton::clicked, this, [this] { Guard(this, [this] { NewSearch(); }); });
    connect(sbHideFlt, &QToolButton::clicked, this, [this] { Guard(this, [this] { sbHideFltClick(); }); });
    connect(spFlt, &QSplitter::splitterMoved, this, [this] {
        // A drag that leaves the panel wider than one pixel puts the button back to its "hide"
        // look, since the panel shows again.
        if (filterPanelWidth() > 1)
            setHideFltLook(true);
    });
    connect(cbNeopr, &QCheckBox::clicked, this, [this] { Guard(this, [this] { cbNeoprClick(); }); });
    connect(sButton2, &QPushButton::clicked, this, [this] { Guard(this, [this] { RefreshFileList(); }); });
    // Each change of text refilters at once; this window has no typing pause like the one in
    // TfFiles.
    connect(FilterEdit, &QLineEdit::textChanged, this, [this] { Guard(this, [this] { FilterEditChange(); }); });
    connect(btnName, &QPushButton::clicked, this, [this] { Guard(this, [this] { btnNameClick(); }); });
    connect(dbgCA, &TDBGridEh::cellClick, this,
            [this](TColumnEh *column) { Guard(this, [this, column] { dbgCACellClick(column); }); });
    // Expanding and choosing a node drop their errors without a message.
    connect(fltTree, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem *node) { LogOnFailure(QString(), [this, node] { fltTreeExpanding(node); }); });
    connect(fltTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *node) {
        // The signal passes null when the tree has no current item, for example while it is being
        // cleared; that case is ignored.
        if (node)
            LogOnFailure(QString(), [this, node] { fltTreeChange(node); });
    });
    connect(lbFlt, &QListWidget::itemDoubleClicked, this, [this] { Guard(this, [this] { lbFltDblClick(); }); });
    // Without DM, the buffer node text is never updated from here.
    if (DM)
        connect(DM, &TDM::BuffCountChanged, this,
                [this](int count) { Guard(this, [this, count] { SetBufferNodesText(count); }); });
    // Any change to the list's view or current row re-evaluates the commands.
    auto changed = [this] { dsCAListDataChange(); };
    connect(cdsCAList, &TDataSet::viewReset, this, changed);
    connect(cdsCAList, &TDataSet::currentChanged, this, changed);
    connect(cdsCAList, &TDataSet::rowChanged, this, changed);
    connect(cdsCAList, &TDataSet::rowsInserted, this, changed);
    connect(cdsCAList, &TDataSet::rowsRemoved, this, changed);
}

void TDataList::createCAColumns()
{
    for (const ColumnDef &d : kColumns) {
        TColumnEh *c = dbgCA->Columns().Add(QString::fromLatin1(d.field));
        // Titles come from UTF-8 because they are Cyrillic narrow literals, while the field names
        // are plain ASCII.
        c->Title().SetCaption(QString::fromUtf8(d.title));
        c->SetWidth(d.width);
        c->SetTag(d.tag);
    }
}

void TDataList::createDateMenu()
{
    pmSetDate = new QMenu(this);
    pmSetDate->setObjectName(QStringLiteral("pmSetDate"));
    // Adds one menu item, names it, and binds its trigger to SetDatePreset with the preset
    // captured by value.
    auto item = [this](const char *name, const QString &caption, DatePreset preset) {
        QAction *a = pmSetDate->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, [this, preset] { Guard(this, [this, preset] { SetDatePreset(preset); }); });
        return a;
    };
    // The groups in menu order: all time; today and yesterday; the "since the start of" periods;
    // the previous periods.
    miAllDates = item("miAllDates", QStringLiteral("Все время"), DatePreset::AllDates);
    pmSetDate->addSeparator();
    miToday = item("miToday", QStringLiteral("Сегодня"), DatePreset::Today);
    miYesterday = item("miYesterday", QStringLiteral("Вчера"), DatePreset::Yesterday);
    pmSetDate->addSeparator();
    miThisWeek = item("miThisWeek", QStringLiteral("С начала недели"), DatePreset::ThisWeek);
    miThisMounth = item("miThisMounth", QStringLiteral("С начала месяца"), DatePreset::ThisMonth);
    miThisQuart = item("miThisQuart", QStringLiteral("С начала квартала"), DatePreset::ThisQuarter);
    miThisYear = item("miThisYear", QStringLiteral("С начала года"), DatePreset::ThisYear);
    pmSetDate->addSeparator();
    miPrevWeek = item("miPrevWeek", QStringLiteral("Прошлая неделя"), DatePreset::PrevWeek);
    miPrevMounth = item("miPrevMounth", QStringLiteral("Прошлый месяц"), DatePreset::PrevMonth);
    miPrevQ = item("miPrevQ", QStringLiteral("Прошлый квартал"), DatePreset::PrevQuarter);
    sSpeedButton1->setMenu(pmSetDate);
}

// ---- the window -----------------------------------------------------------------------------

void ShowDataList()
{
    // An open window is brought forward instead of building a second one.
    if (TDataList *open = DataList.data()) {
        routines::ShowToolWindow(open);
        return;
    }
    // A QPointer, so that deleting a window already destroyed during the failed build deletes
    // null, which does nothing.
    QPointer<TDataList> form;
    QMdiSubWindow *sub = nullptr;
    // Built while it is not shown: a failure leaves nothing on the screen, and no box.
    const bool built = LogOnFailure(kNotOpened, [&] {
        form = new TDataList;
        DataList = form;
        sub = routines::PlaceToolWindow(form);
        form->BuildFilterTree();
    });
    // Undoes a failed build: the global, the window and the sub-window created for it (if any) all
    // go.
    if (!built) {
        DataList = nullptr;
        delete form.data();
        delete sub;
        return;
    }
    routines::ShowToolWindow(form);
}

bool TDataList::event(QEvent *e)
{
    // A card reports a saved entry; the message is consumed and does not reach QWidget::event.
    if (ui::WindowMessage::msgOf(e) == ui::WM_RECORDSAVED) {
        Guard(this, [this] { WMRecordSaved(); });
        return true;
    }
    return QWidget::event(e);
}

// A card opened by the counterparty commands saved its entry.
void TDataList::WMRecordSaved()
{
    // Normal mode: the counterparty row again, then the files; undetermined mode: the files.
    RefreshFileList();
}

void TDataList::NewSearch()
{
    // The counter is reset here, as it is in cdsCAListBeforeOpen.
    DM->SysKeyTick = 0;
    // A missing business stops here, with everything left as it was.
    cdsCAList->Params().ParamByName(QStringLiteral("@id_NS"))->SetValue(DM->GetCurrentNS());
    // Only the frames directly under pnFltControls are deleted, last first.
    const QList<QWidget *> frames = pnFltControls->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (auto it = frames.crbegin(); it != frames.crend(); ++it)
        delete *it;
    // The conditions of the old tree are gone with it.
    TreeConditionText.clear();
    CellConditionText.clear();
    // Setting the box does not run its click: run it also when it was clear already.
    cbNeopr->setChecked(false);
    cbNeoprClick();
    BuildFilterTree();
}

// ---- the undetermined mode --------------------------------------------------------------------

void TDataList::cbNeoprClick()
{
    // In undetermined mode, the tree, the field list, the frames and the grid are all disabled.
    const bool undetermined = cbNeopr->isChecked();
    fltTree->setEnabled(!undetermined);
    lbFlt->setEnabled(!undetermined);
    pnFltControls->setEnabled(!undetermined);
    if (undetermined) {
        // Everything in pnFileProp is disabled first, and then the box itself, the checkbox and
        // the reread button are enabled again. The box must be enabled, because a disabled parent
        // would keep cbNeopr disabled whatever its own flag says.
        DisableControlTree(dbgCA);
        DisableControlTree(pnFileProp);
        pnFileProp->setEnabled(true);
        cbNeopr->setEnabled(true);
        sButton2->setEnabled(true);
        LoadFileList(QVariant(), true);
    } else {
        // Leaving the mode enables both trees again before the file list is reloaded in normal
        // mode.
        EnableControlTree(pnFileProp);
        EnableControlTree(dbgCA);
        LoadFileList(QVariant(), false);
    }
}

// ---- the quick filter -------------------------------------------------------------------------

void TDataList::FilterEditChange()
{
    const TControlsDisabled frozen(cdsCAList);
    // Trimmed and upper-cased once here; each record then upper-cases its fields and looks for
    // this text. For example, " abc " becomes "ABC" and matches "Xabcd".
    m_filterText = FilterEdit->text().trimmed().toUpper();
    cdsCAList->SetFilterOptions(foCaseInsensitive);
    // Filtered stays on once on: the grid's column filters share it with this filter, and
    // clearing the text must not lift them.
    if (cdsCAList->Filtered())
        cdsCAList->Refilter();
    else if (!m_filterText.isEmpty())
        cdsCAList->SetFiltered(true);
    LoadFileList(QVariant(), false);
}

void TDataList::cdsCAListFilterRecord(TDataSet *DataSet, bool &Accept)
{
    // With no text, every row passes, so only the grid's column filters decide.
    if (m_filterText.isEmpty()) {
        Accept = true;
        return;
    }
    // A row passes when any one of the four fields contains the text; the first match returns at
    // once.
    for (const char *name : kQuickFilterFields) {
        if (DataSet->FieldByName(QString::fromLatin1(name))->AsString().toUpper().contains(m_filterText)) {
            Accept = true;
            return;
        }
    }
    Accept = false;
}

void TDataList::btnNameClick()
{
    // The new text reaches FilterEditChange through textChanged.
    FilterEdit->setText(ui::ClipboardText());
}

// Returns null when the quick filter restricts nothing, or otherwise the ids of the shown rows
// joined by commas. For example, shown rows with ids 12, the buffer and 40 give "12,40". If no row
// with a usable id is shown, the result is an empty string, which is not the null value.
QVariant TDataList::FilteredObjectIds()
{
    // A closed list hides nothing by a condition: the file list is not restricted.
    if (!cdsCAList->Active() || !cdsCAList->Filtered() || cdsCAList->RecordCount() >= m_rowsRead)
        return QVariant();
    // The rows are read in place: the current counterparty stays where it is.
    const int field = cdsCAList->FieldByName(kIdObj)->Index();
    QStringList ids;
    for (int row = 0; row < cdsCAList->RecordCount(); ++row) {
        const QVariant id = cdsCAList->ValueAt(row, field);
        // Rows with no id, and the buffer row, are left out of the list.
        if (id.isNull() || id.toInt() == BUFFER_CA_ID)
            continue;
        ids << QString::number(id.toInt());
    }
    return ids.join(u',');
}

void TDataList::cdsCAListBeforeOpen()
{
    // Without DM, @SysKey keeps whatever value it last had.
    if (!DM)
        return;
    DM->SysKeyTick = 0;
    // The counter is reset and then read into @SysKey for this opening.
    cdsCAList->Params().ParamByName(QStringLiteral("@SysKey"))->SetValue(qint64(DM->GetSysKeyTick()));
}

void TDataList::cdsCAListAfterOpen()
{
    // The list is never edited here: the rows read are all there are until the next opening.
    if (!cdsCAList->Filtered()) {
        m_rowsRead = cdsCAList->RecordCount();
        return;
    }
    cdsCAList->DisableControls();
    cdsCAList->SetFiltered(false);
    m_rowsRead = cdsCAList->RecordCount();
    cdsCAList->SetFiltered(true);
    cdsCAList->EnableControls();
}

// ---- commands ---------------------------------------------------------------------------------

bool TDataList::EditCommandsApply() const
{
    // A row must be current, open and carry an id above zero.
    return cdsCAList->Active() && !cdsCAList->IsEmpty() && cdsCAList->FieldByName(kIdObj)->AsInteger() > 0;
}

void TDataList::dsCAListDataChange()
{
    // Never on the buffer row, which names no entry; the affiliation's card only when the
    // counterparty has one (a card of nothing would open nothing).
    const bool edit = EditCommandsApply();
    aEditRepr->setEnabled(edit);
    // The affiliation card also needs a PID above zero.
    aEditCA->setEnabled(edit && cdsCAList->FieldByName(QStringLiteral("PID"))->AsInteger() > 0);
    // Shown only on the buffer row, the one whose id equals BUFFER_CA_ID.
    aBuffClear->setVisible(cdsCAList->Active() && !cdsCAList->IsEmpty()
                           && cdsCAList->FieldByName(kIdObj)->AsInteger() == BUFFER_CA_ID);
}

// The cards lay themselves out by the entry's own dictionary; a saving card tells this window
// (WM_RECORDSAVED).
void TDataList::aEditReprExecute()
{
    // The check is repeated when the command runs instead of relying on the enabled state; the
    // card is given this window as the one to notify.
    if (EditCommandsApply())
        routines::ShowEntryCard(cdsCAList->FieldByName(kIdObj)->AsInteger(), -1, this, false);
}

void TDataList::aEditCAExecute()
{
    // Opens the card of the affiliation, whose id is PID, rather than that of the counterparty.
    if (EditCommandsApply() && cdsCAList->FieldByName(QStringLiteral("PID"))->AsInteger() > 0)
        routines::ShowEntryCard(cdsCAList->FieldByName(QStringLiteral("PID"))->AsInteger(), -1, this, false);
}

// ---- hiding the filter panel --------------------------------------------------------------------

int TDataList::filterPanelWidth() const
{
    // With no panes this gives 0, which the callers treat as a hidden panel.
    return spFlt->sizes().value(0);
}

void TDataList::setFilterPanelWidth(int width)
{
    QList<int> sizes = spFlt->sizes();
    // With fewer than two panes there is nothing to split.
    if (sizes.size() < 2)
        return;
    const int total = sizes.at(0) + sizes.at(1);
    // The total is kept, and the panel gets between 1 and total - 1 of it. With a total of 1137,
    // width 300 gives 300 and 837, while width 2000 gives 1136 and 1.
    sizes[0] = std::clamp(width, 1, std::max(1, total - 1));
    sizes[1] = total - sizes[0];
    spFlt->setSizes(sizes);
}

void TDataList::setHideFltLook(bool panelShown)
{
    sbHideFlt->setIcon(ImageAt(panelShown ? IMG_HIDE_FILTERS : IMG_SHOW_FILTERS));
    sbHideFlt->setText(panelShown ? kHideFilters : kShowFilters);
}

void TDataList::sbHideFltClick()
{
    // Hiding remembers the current width and narrows the panel to one pixel; showing restores the
    // remembered width, clamped by setFilterPanelWidth. For example, a panel of 260 becomes 1, and
    // the next click brings it back to 260.
    const int width = filterPanelWidth();
    if (width > 1) {
        m_filterWidth = width;
        setFilterPanelWidth(1);
        setHideFltLook(false);
    } else {
        setFilterPanelWidth(m_filterWidth);
        setHideFltLook(true);
    }
}
