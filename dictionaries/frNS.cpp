#include "dictionaries/frNS.h"

#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "dictionaries/ListFilters.h"
#include "dictionaries/uInputBox.h"
#include "shell/uImageList.h"
#include "shell/uMainForm.h"

#include "base/Exception.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TField.h"
#include "dataset/TParam.h"
#include "grid/TDBGrid.h"
#include "remote/TSocketConnection.h"
#include "ui/Dialogs.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kIdNS = QStringLiteral("id_NS");
const QString kNSName = QStringLiteral("NSName");
const QString kRules = QStringLiteral("FileNameRules");
const QString kCaption = QStringLiteral("Бизнес");

} // namespace

TfNS::TfNS(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("fNS"));
    createComponents();
    createActions();
    dsNSDataChange();
    m_layoutKey = regkey::NSGrid(this);
    if (!m_layoutKey.isEmpty())
        LoadGridLayout(RxDBGrid1, m_layoutKey);
}

TfNS::~TfNS()
{
    SaveGridLayoutQuietly(RxDBGrid1, m_layoutKey);
}

QString TfNS::GridLayoutKey() const
{
    return m_layoutKey;
}

// ---- design -------------------------------------------------------------------------------

void TfNS::createComponents()
{
    ToolBar = CreateListToolBar(this);

    FilterPanel = CreateNameFilterPanel(this, QStringLiteral("Название"), Label1, FilterEdit);

    cdsNS = new TClientDataSet(this);
    cdsNS->setObjectName(QStringLiteral("cdsNS"));
    if (DM)
        cdsNS->SetRemoteServer(DM->rsCA);
    cdsNS->SetProviderName(QStringLiteral("dsNS"));
    TParams &params = cdsNS->Params();
    params.CreateParam(ftInteger, QStringLiteral("@RETURN_VALUE"), ptResult);
    params.CreateParam(ftInteger, QStringLiteral("@id_User"), ptInput);
    cdsNS->AddField(kIdNS, ftAutoInc)->SetReadOnly(true);
    cdsNS->AddField(kNSName, ftString, 255);
    cdsNS->AddField(QStringLiteral("deleted"), ftBoolean);
    cdsNS->AddField(QStringLiteral("SortID"), ftInteger);
    cdsNS->AddField(kRules, ftString, 200);
    new TQuickTextFilter(FilterEdit, cdsNS, {kNSName});

    RxDBGrid1 = new TDBGrid(this);
    RxDBGrid1->setObjectName(QStringLiteral("RxDBGrid1"));
    RxDBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    RxDBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    RxDBGrid1->AddColumn(kIdNS, QStringLiteral("Номер"), 50);
    RxDBGrid1->AddColumn(kNSName, QStringLiteral("Название"), 368);
    RxDBGrid1->SetDataSet(cdsNS);
    EnableTitleSorting(RxDBGrid1);
    connect(RxDBGrid1, &TDBGrid::dblClick, this, [this] { Guard(this, [this] { RxDBGrid1DblClick(); }); });

    StackListFrame(this, ToolBar, FilterPanel, RxDBGrid1);

    auto changed = [this] { dsNSDataChange(); };
    connect(cdsNS, &TDataSet::viewReset, this, changed);
    connect(cdsNS, &TDataSet::currentChanged, this, changed);
    connect(cdsNS, &TDataSet::rowChanged, this, changed);
    connect(cdsNS, &TDataSet::rowsInserted, this, changed);
    connect(cdsNS, &TDataSet::rowsRemoved, this, changed);
}

void TfNS::createActions()
{
    auto make = [this](const char *name, const QString &caption, int image, bool enabled, void (TfNS::*slot)()) {
        auto *a = new QAction(ImageAt(image), caption, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, [this, slot] { Guard(this, [this, slot] { (this->*slot)(); }); });
        return a;
    };
    aAdd = make("aAdd", QStringLiteral("Добавить"), IMG_ADD, true, &TfNS::aAddExecute);
    aEdit = make("aEdit", QStringLiteral("Редактировать"), IMG_EDIT, false, &TfNS::aEditExecute);
    aDel = make("aDel", QStringLiteral("Удалить"), IMG_DELETE, false, &TfNS::aDelExecute);
    aRefresh = make("aRefresh", QStringLiteral("Обновить"), IMG_REFRESH, true, &TfNS::aRefreshExecute);

    auto button = [this](const char *name, QAction *action) {
        auto *b = new QToolButton(ToolBar);
        b->setObjectName(QString::fromLatin1(name));
        b->setDefaultAction(action);
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setMinimumSize(84, 36);
        return b;
    };
    ToolButton1 = button("ToolButton1", aAdd);
    ToolButton2 = button("ToolButton2", aEdit);
    ToolButton3 = button("ToolButton3", aDel);
    ToolButton4 = button("ToolButton4", aRefresh);
    ToolBar->addWidget(ToolButton1);
    ToolBar->addWidget(ToolButton2);
    // The toolbar's own entry is hidden, the action stays live for the popup menu.
    ToolBar->addWidget(ToolButton3)->setVisible(false);
    ToolBar->addSeparator();
    ToolBar->addWidget(ToolButton4);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addAction(aAdd);
    PopupMenu1->addAction(aEdit);
    PopupMenu1->addAction(aDel);
    AttachGridPopup(RxDBGrid1, PopupMenu1);
}

// ---- the list -----------------------------------------------------------------------------

void TfNS::LoadData()
{
    cdsNS->Close();
    cdsNS->Params().ParamByName(QStringLiteral("@id_User"))->SetValue(DM ? DM->IdUser : QVariant());
    cdsNS->Open();
}

void TfNS::aRefreshExecute()
{
    RefreshDataSet(cdsNS, kIdNS, -1);
}

void TfNS::reopenOn(const QVariant &id)
{
    cdsNS->Close();
    cdsNS->Open();
    cdsNS->Locate(kIdNS, id);
}

void TfNS::dsNSDataChange()
{
    const bool any = cdsNS->Active() && !cdsNS->IsEmpty();
    aEdit->setEnabled(any);
    aDel->setEnabled(any);
}

void TfNS::RxDBGrid1DblClick()
{
    // The grid reports double clicks in the rows area only, never on the titles.
    if (aEdit->isEnabled())
        aEdit->trigger();
}

// ---- commands -------------------------------------------------------------------------------

int TfNS::editBusiness(const QVariant &id, QString name, QString tmpl)
{
    for (;;) {
        if (!InputNSParams(kCaption, name, tmpl))
            return 0;
        QVariantList args{id, name, tmpl};
        try {
            return DM->rsCA->AppServer().Call(QStringLiteral("NS_NSEdit"), args).toInt();
        } catch (const EAbort &) {
            throw;
        } catch (const Exception &e) {
            // The refusal is read, then the dialog comes back with what was typed.
            HandleException(this, e.Message(), e.Detail());
        }
    }
}

void TfNS::aAddExecute()
{
    const int id = editBusiness(-1, QString(), DefaultNSTemplate());
    if (id <= 0)
        return;
    reopenOn(id);
    // The new business becomes the one the whole client works in.
    if (MainForm)
        MainForm->FillNSCombo(id);
}

void TfNS::aEditExecute()
{
    if (!cdsNS->Active() || cdsNS->IsEmpty())
        return;
    const QVariant id = cdsNS->FieldByName(kIdNS)->Value();
    const int result =
        editBusiness(id, cdsNS->FieldByName(kNSName)->AsString(), cdsNS->FieldByName(kRules)->AsString());
    if (result <= 0)
        return;
    reopenOn(id);
    // The selector shows the new name at once, on the business it had.
    if (MainForm)
        MainForm->RefreshNSCombo();
}

void TfNS::aDelExecute()
{
    if (!cdsNS->Active() || cdsNS->IsEmpty())
        return;
    const QVariant id = cdsNS->FieldByName(kIdNS)->Value();
    ui::MessageRequest ask;
    ask.text = QStringLiteral("Удалить бизнес ") + cdsNS->FieldByName(kNSName)->AsString() + u'?';
    ask.caption = QStringLiteral("Подтвердите удаление");
    ask.buttons = ui::Buttons::YesNo;
    ask.icon = ui::Icon::Question;
    ask.owner = window();
    if (ui::MessageBox(ask) != ui::mrYes)
        return;
    // The list is read again whatever happens below; a failure then reaches the handler.
    struct Refresh
    {
        QAction *action;
        ~Refresh() { action->trigger(); }
    } refresh{aRefresh};
    DM->rsCA->AppServer().Call(QStringLiteral("NS_NSDel"), QVariantList{id.toInt()});
    // The selector drops it at once; when it was the current one, the main window moves to
    // its first business.
    if (MainForm)
        MainForm->RefreshNSCombo();
}
