#include "dictionaries/frUnDict.h"

#include "archive/frFiles.h"
#include "core/CommandAction.h"
#include "core/uDM.h"
#include "dictionaries/ListFilters.h"
#include "dictionaries/frCAInfo.h"
#include "dictionaries/uObjProp.h"
#include "grids/GridLayouts.h"
#include "core/uImageList.h"
#include "core/FieldNames.h"

#include "base/Exception.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "grid/TDBGridEh.h"
#include "remote/TSocketConnection.h"
#include "ui/Clipboard.h"
#include "ui/Dialogs.h"
#include "ui/WindowMessages.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <memory>

namespace {

constexpr int kCounterparties = 300;

struct ColumnDef
{
    const char *field;
    const char *title;
    int width; // 0: the grid's default
    bool visible;
};

// The designed columns, in their order. The role titles follow the entry card, where the
// field isBayer carries "Продавец" and isSeller "Покупатель".
const ColumnDef kColumns[] = {
    {"ObjName", "Название", 169, true},
    {"PName", "Принадлежность", 120, false},
    {"FileName", "Текст для файла", 81, true},
    {"DateStart", "Дата|С", 0, false},
    {"DateStop", "Дата|По", 0, false},
    {"WorkType", "Вид деятельности|Виды деятельности", 120, false},
    {"RealWorkType", "Вид деятельности|Тематика", 120, false},
    {"isSellerStr", "Роли|Покупатель", 75, false},
    {"isBayerStr", "Роли|Продавец", 87, false},
};
// The first columns are title buttons and cut long texts with an ellipsis.
constexpr int kButtonColumns = 5;

// The fields the text filter searches, in this order.
const QStringList kFilterFields = {QStringLiteral("ObjName"), QStringLiteral("FileName"), QStringLiteral("WorkType"),
                                   QStringLiteral("RealWorkType"), QStringLiteral("PName")};

// Takes the excluded ids other than keep out of a freshly read list, so that no re-read
// brings them back; the list stays on the row it stood on when that one remains.
void dropExcluded(TClientDataSet *list, const ExclList &excl, const QVariant &keep)
{
    if (excl.isEmpty() || !list->Active())
        return;
    const bool keepsOne = keep.isValid() && !keep.isNull();
    const QVariant current = list->IsEmpty() ? QVariant() : list->FieldByName(kIdObj)->Value();
    const TLocateOptions options = loCaseInsensitive | loPartialKey;
    for (const qint32 id : excl) {
        if (keepsOne && keep.toLongLong() == id)
            continue;
        if (list->Locate(kIdObj, id, options))
            list->Delete();
    }
    list->First();
    if (current.isValid() && !current.isNull())
        list->Locate(kIdObj, current, options);
}

} // namespace

TfUnDict::TfUnDict(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("fUnDict"));
    // The class of the holding window names the keys; it is taken now because the window is
    // half destroyed by the time the frame goes.
    if (QWidget *form = GetOwnerForm(parentWidget()))
        m_formClass = ComponentClassName(form);
    createComponents();
    createColumns();
    createActions();
    dsObjGetListDataChange();
}

TfUnDict *TfUnDict::CreateFor(QWidget *AOwner, int ExtID)
{
    auto frame = std::make_unique<TfUnDict>(AOwner);
    frame->sPageControl1->setCurrentWidget(frame->tsInfo);
    frame->FNSId = DM ? DM->GetCurrentNS() : QVariant();
    frame->FExtID = ExtID;
    try {
        frame->OpenDict(QVariant(), -1);
    } catch (...) {
        // A frame that never showed a list must not overwrite the stored layout.
        frame->m_formClass.clear();
        throw;
    }
    // After the read: a stored column visibility wins over the columns OpenDict chose.
    LoadGridEhLayout(frame->DBGridEh1, frame->GridLayoutKey());
    LoadSplitterPos(frame->sSplitter1, frame->SplitterKey());
    TfUnDict *self = frame.get();
    frame->fCAInfo1->SetOwnerDict([self](int id) { self->LocateObj(id); });
    return frame.release();
}

TfUnDict::~TfUnDict()
{
    if (m_formClass.isEmpty())
        return;
    try {
        SaveGridEhLayout(DBGridEh1, GridLayoutKey());
    } catch (...) {
        // A layout that cannot be written is not worth a message while a window closes.
    }
    SaveSplitterPos(sSplitter1, SplitterKey());
}

QString TfUnDict::GridLayoutKey() const
{
    if (m_formClass.isEmpty())
        return {};
    return regkey::Key(m_formClass + QStringLiteral("\\TfUnDicta") + QString::number(FExtID));
}

QString TfUnDict::SplitterKey() const
{
    if (m_formClass.isEmpty())
        return {};
    return regkey::Key(m_formClass + QStringLiteral("\\TfUnDictsSplitter1"));
}

// ---- design -------------------------------------------------------------------------------

void TfUnDict::createComponents()
{
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setFixedHeight(46);
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);

    sPanel2 = new QWidget(this);
    sPanel2->setObjectName(QStringLiteral("sPanel2"));
    sPanel2->setFixedHeight(26);
    auto *top = new QHBoxLayout(sPanel2);
    top->setContentsMargins(4, 1, 4, 1);
    sLabel1 = new QLabel(QStringLiteral("Фильтр"), sPanel2);
    sLabel1->setObjectName(QStringLiteral("sLabel1"));
    FilterEdit = new QLineEdit(sPanel2);
    FilterEdit->setObjectName(QStringLiteral("FilterEdit"));
    FilterEdit->setFixedWidth(217);
    btnName = new QPushButton(QStringLiteral("<="), sPanel2);
    btnName->setObjectName(QStringLiteral("btnName"));
    btnName->setFixedSize(25, 22);
    btnName->setAutoDefault(false);
    top->addWidget(sLabel1);
    top->addWidget(FilterEdit);
    top->addWidget(btnName);
    top->addStretch(1);

    cdsObjGetList = new TClientDataSet(this);
    cdsObjGetList->setObjectName(QStringLiteral("cdsObjGetList"));
    if (DM)
        cdsObjGetList->SetRemoteServer(DM->rsCA);
    cdsObjGetList->SetProviderName(QStringLiteral("dsObjGetList"));
    TParams &params = cdsObjGetList->Params();
    params.CreateParam(ftInteger, QStringLiteral("@RETURN_VALUE"), ptResult);
    params.CreateParam(ftInteger, QStringLiteral("@ExtId"), ptInput);
    params.CreateParam(ftInteger, QStringLiteral("@id_NS"), ptInput);
    cdsObjGetList->AddField(kIdObj, ftAutoInc)->SetReadOnly(true);
    cdsObjGetList->AddField(QStringLiteral("id_NS"), ftInteger);
    cdsObjGetList->AddField(QStringLiteral("PID"), ftInteger);
    cdsObjGetList->AddField(QStringLiteral("id_ObjType"), ftInteger);
    cdsObjGetList->AddField(kObjName, ftString, 255);
    cdsObjGetList->AddField(QStringLiteral("FileName"), ftString, 255);
    cdsObjGetList->AddField(QStringLiteral("Deleted"), ftBoolean);
    cdsObjGetList->AddField(QStringLiteral("DateStart"), ftDateTime)->SetDisplayFormat(QStringLiteral("yyyy-mm-dd"));
    cdsObjGetList->AddField(QStringLiteral("DateStop"), ftDateTime)->SetDisplayFormat(QStringLiteral("yyyy-mm-dd"));
    cdsObjGetList->AddField(QStringLiteral("isDef"), ftBoolean);
    cdsObjGetList->AddField(QStringLiteral("PName"), ftString, 255);
    cdsObjGetList->AddField(QStringLiteral("isBayer"), ftBoolean);
    cdsObjGetList->AddField(QStringLiteral("isSeller"), ftBoolean);
    cdsObjGetList->AddField(QStringLiteral("WorkType"), ftString, 1000);
    cdsObjGetList->AddField(QStringLiteral("RealWorkType"), ftString, 1000);
    cdsObjGetList->AddField(QStringLiteral("isBayerStr"), ftString, 10);
    cdsObjGetList->AddField(QStringLiteral("isSellerStr"), ftString, 10);
    cdsObjGetList->AddField(QStringLiteral("isUsedStr"), ftString, 10);
    cdsObjGetList->AddField(QStringLiteral("EmailList"), ftString, 255);

    sSplitter1 = new QSplitter(Qt::Vertical, this);
    sSplitter1->setObjectName(QStringLiteral("sSplitter1"));
    sSplitter1->setHandleWidth(4);
    sSplitter1->setChildrenCollapsible(false);
    // The splitter sizes the details panel below it, whose height is what is stored.
    SetSplitterAlign(sSplitter1, alBottom);

    DBGridEh1 = new TDBGridEh(sSplitter1);
    DBGridEh1->setObjectName(QStringLiteral("DBGridEh1"));
    DBGridEh1->SetOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs | dgConfirmDelete
                          | dgCancelOnExit);
    DBGridEh1->SetReadOnly(true);
    DBGridEh1->SetUseMultiTitle(true);
    DBGridEh1->SetDataSet(cdsObjGetList);

    sPanel1 = new QWidget(sSplitter1);
    sPanel1->setObjectName(QStringLiteral("sPanel1"));
    sPanel1->resize(sPanel1->width(), 235);
    auto *details = new QVBoxLayout(sPanel1);
    details->setContentsMargins(0, 0, 0, 0);
    sPageControl1 = new QTabWidget(sPanel1);
    sPageControl1->setObjectName(QStringLiteral("sPageControl1"));
    details->addWidget(sPageControl1);
    tsInfo = new QWidget;
    tsInfo->setObjectName(QStringLiteral("tsInfo"));
    tsFiles = new QWidget;
    tsFiles->setObjectName(QStringLiteral("tsFiles"));
    sPageControl1->addTab(tsInfo, QStringLiteral("Статистика"));
    sPageControl1->addTab(tsFiles, QStringLiteral("Файлы"));
    fCAInfo1 = new TfCAInfo(tsInfo);
    fCAInfo1->setObjectName(QStringLiteral("fCAInfo1"));
    (new QVBoxLayout(tsInfo))->addWidget(fCAInfo1);
    tsInfo->layout()->setContentsMargins(0, 0, 0, 0);
    fFiles1 = new TfFiles(tsFiles);
    (new QVBoxLayout(tsFiles))->addWidget(fFiles1);
    tsFiles->layout()->setContentsMargins(0, 0, 0, 0);
    sSplitter1->setStretchFactor(0, 1);
    sSplitter1->setStretchFactor(1, 0);
    sSplitter1->setSizes({300, 235});
    // In a small window the details panel gives way and the list keeps a few rows, whatever
    // height the panel was stored with.
    constexpr int kListRows = 4;
    DBGridEh1->setMinimumHeight(2 * DBGridEh1->frameWidth() + DBGridEh1->horizontalHeader()->sizeHint().height()
                                + (kListRows + 1) * DBGridEh1->verticalHeader()->defaultSectionSize()
                                + DBGridEh1->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    sPanel1->setMinimumHeight(sPageControl1->tabBar()->sizeHint().height() + 8);
    sPanel1->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ToolBar1);
    layout->addWidget(sPanel2);
    layout->addWidget(sSplitter1, 1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(300);
    connect(Timer1, &QTimer::timeout, this, [this] { Guard(this, [this] { Timer1Timer(); }); });

    new TQuickTextFilter(FilterEdit, cdsObjGetList, kFilterFields);
    connect(btnName, &QPushButton::clicked, this, [this] { Guard(this, [this] { btnNameClick(); }); });
    connect(sPageControl1, &QTabWidget::currentChanged, this,
            [this] { Guard(this, [this] { sPageControl1Change(); }); });
    connect(DBGridEh1, &TDBGridEh::dblClick, this, [this] {
        Guard(this, [this] {
            if (OnGridDblClick)
                OnGridDblClick();
            else
                DBGridEh1DblClick();
        });
    });
    auto changed = [this] { dsObjGetListDataChange(); };
    connect(cdsObjGetList, &TDataSet::viewReset, this, changed);
    connect(cdsObjGetList, &TDataSet::currentChanged, this, changed);
    connect(cdsObjGetList, &TDataSet::rowChanged, this, changed);
    connect(cdsObjGetList, &TDataSet::rowsInserted, this, changed);
    connect(cdsObjGetList, &TDataSet::rowsRemoved, this, changed);
}

void TfUnDict::createColumns()
{
    int i = 0;
    for (const ColumnDef &d : kColumns) {
        TColumnEh *c = DBGridEh1->Columns().Add(QString::fromLatin1(d.field));
        c->Title().SetCaption(QString::fromUtf8(d.title));
        if (d.width > 0)
            c->SetWidth(d.width);
        c->SetVisible(d.visible);
        if (i++ < kButtonColumns) {
            c->Title().SetTitleButton(true);
            c->Title().SetEndEllipsis(true);
            c->SetEndEllipsis(true);
        }
    }
}

void TfUnDict::createActions()
{
    auto make = [this](const char *name, const QString &caption, int image, bool enabled, void (TfUnDict::*slot)()) {
        QAction *a = MakeCommand(this, name, caption, image, slot);
        a->setEnabled(enabled);
        return a;
    };
    aNewObj = make("aNewObj", QStringLiteral("Добавить"), IMG_ADD, true, &TfUnDict::aNewObjExecute);
    aEditObj = make("aEditObj", QStringLiteral("Редактировать"), IMG_EDIT, false, &TfUnDict::aEditObjExecute);
    aCopy = make("aCopy", QStringLiteral("Копировать"), IMG_FILE_COPY, false, &TfUnDict::aCopyExecute);
    aDelObj = make("aDelObj", QStringLiteral("Удалить"), IMG_DELETE, false, &TfUnDict::aDelObjExecute);
    aRefresh = make("aRefresh", QStringLiteral("Обновить"), IMG_REFRESH, true, &TfUnDict::aRefreshExecute);
    for (QAction *a : {aNewObj, aEditObj, aCopy, aDelObj, aRefresh})
        ToolBar1->addAction(a);

    pmUnDic = new QMenu(this);
    pmUnDic->setObjectName(QStringLiteral("pmUnDic"));
    for (QAction *a : {aNewObj, aEditObj, aCopy, aDelObj})
        pmUnDic->addAction(a);
    DBGridEh1->SetPopupMenu(pmUnDic);
}

void TfUnDict::applyDictionaryColumns()
{
    if (FExtID != kCounterparties)
        return;
    const bool shown = !sPanel1->isHidden();
    sPanel1->show();
    for (int i = 0; i < DBGridEh1->Columns().Count(); ++i)
        DBGridEh1->Columns().Items(i)->SetVisible(true);
    // The read ran while the panel was hidden: the first row's details follow it too.
    if (!shown)
        dsObjGetListDataChange();
}

// ---- the list -----------------------------------------------------------------------------

void TfUnDict::OpenDict(const QVariant &Id, int ExtID)
{
    FCurrentId = Id;
    if (ExtID != -1)
        FExtID = ExtID;
    for (QAction *a : {aNewObj, aEditObj, aCopy, aDelObj, aRefresh})
        a->setToolTip(a->text());
    // The read takes the excluded ids out already.
    aRefreshExecute();
    applyDictionaryColumns();
    if (FExclList.isEmpty())
        return;
    cdsObjGetList->First();
    if (FCurrentId.isValid() && !FCurrentId.isNull())
        cdsObjGetList->Locate(kIdObj, FCurrentId, loCaseInsensitive | loPartialKey);
}

void TfUnDict::aRefreshExecute()
{
    FNSId = DM ? DM->GetCurrentNS() : QVariant();
    cdsObjGetList->Params().ParamByName(QStringLiteral("@ExtID"))->SetValue(FExtID);
    cdsObjGetList->Params().ParamByName(QStringLiteral("@id_NS"))->SetValue(FNSId);
    RefreshDataSet(cdsObjGetList, kIdObj, -1);
    dropExcluded(cdsObjGetList, FExclList, FCurrentId);
}

void TfUnDict::RefreshIfNSChanged()
{
    const QVariant ns = DM ? DM->GetCurrentNS() : QVariant();
    if (ns != FNSId)
        aRefresh->trigger();
}

int TfUnDict::GetCurrentId() const
{
    if (!cdsObjGetList->Active() || cdsObjGetList->IsEmpty())
        return -1;
    return cdsObjGetList->FieldByName(kIdObj)->AsInteger();
}

QString TfUnDict::GetCurrentName() const
{
    if (!cdsObjGetList->Active() || cdsObjGetList->IsEmpty())
        return {};
    return cdsObjGetList->FieldByName(kObjName)->AsString();
}

void TfUnDict::LocateObj(int Id)
{
    try {
        cdsObjGetList->Locate(kIdObj, Id, loCaseInsensitive | loPartialKey);
    } catch (...) {
        // Moving to an entry is a convenience: a list that cannot move stays where it is.
    }
}

bool TfUnDict::event(QEvent *e)
{
    if (ui::WindowMessage::msgOf(e) == ui::WM_RECORDSAVED) {
        const int id = int(static_cast<ui::WindowMessage *>(e)->wParam());
        Guard(this, [&] { WMRecordSaved(id); });
        return true;
    }
    return QWidget::event(e);
}

void TfUnDict::WMRecordSaved(int id)
{
    RefreshDataSet(cdsObjGetList, kIdObj, id);
    dropExcluded(cdsObjGetList, FExclList, FCurrentId);
}

// ---- row handling and details ---------------------------------------------------------------

void TfUnDict::dsObjGetListDataChange()
{
    const bool any = cdsObjGetList->Active() && !cdsObjGetList->IsEmpty();
    aCopy->setEnabled(any);
    aEditObj->setEnabled(any);
    aDelObj->setEnabled(any);
    // Every row change restarts the pause, so running through the list asks the server once.
    Timer1->stop();
    if (FExtID == kCounterparties && !sPanel1->isHidden()) {
        if (aEditObj->isEnabled())
            Timer1->start();
        else
            ShowDetails(); // an emptied list names nobody: no stale details, nothing asked
    }
    Q_EMIT DataChanged();
}

void TfUnDict::Timer1Timer()
{
    Timer1->stop();
    ShowDetails();
}

void TfUnDict::sPageControl1Change()
{
    ShowDetails();
}

void TfUnDict::ShowDetails()
{
    if (!cdsObjGetList->Active())
        return;
    const int id = GetCurrentId();
    if (id < 0) {
        // An empty list names nobody: no statistics, no files (and no refused read).
        fCAInfo1->cdsCAInfo->Close();
        fFiles1->cdsFileList->Close();
        return;
    }
    if (sPageControl1->currentWidget() == tsInfo)
        fCAInfo1->LoadInfo(id);
    else if (sPageControl1->currentWidget() == tsFiles)
        fFiles1->RefreshList(false, QString::number(id), QVariant(), true);
}

// ---- commands -------------------------------------------------------------------------------

// The cards are modeless: the frame goes on while they are open and re-reads when one saves
// (WM_RECORDSAVED).
void TfUnDict::aNewObjExecute()
{
    ShowObjProp(-1, FExtID, this, false);
}

void TfUnDict::aEditObjExecute()
{
    ShowObjProp(GetCurrentId(), FExtID, this, false);
}

void TfUnDict::aCopyExecute()
{
    ShowObjProp(GetCurrentId(), FExtID, this, true);
}

void TfUnDict::DBGridEh1DblClick()
{
    // The grid reports double clicks in the rows area only, never on the titles.
    if (aEditObj->isEnabled())
        aEditObj->trigger();
}

void TfUnDict::aDelObjExecute()
{
    if (!cdsObjGetList->Active() || cdsObjGetList->IsEmpty())
        return;
    const int id = GetCurrentId();
    ui::MessageRequest ask;
    ask.text = QStringLiteral("Удалить ") + ui::ShortName(GetCurrentName()) + QStringLiteral("?");
    ask.caption = QStringLiteral("Внимание");
    ask.buttons = ui::Buttons::OkCancel;
    ask.icon = ui::Icon::None;
    ask.owner = window();
    if (ui::MessageBox(ask) != ui::mrOk)
        return;
    // A refusal is an error with the server's text: it reaches the user, the row stays.
    const QVariant answer = DM->rsCA->AppServer().Call(QStringLiteral("ObjDel"), QVariantList{id});
    if (answer.toInt() != 1)
        return;
    // The list may have moved while the box was open (a saved card re-reads it).
    if (GetCurrentId() == id || cdsObjGetList->Locate(kIdObj, id))
        cdsObjGetList->Delete();
}

// ---- text filter ----------------------------------------------------------------------------

void TfUnDict::btnNameClick()
{
    FilterEdit->setText(ui::ClipboardText());
}
