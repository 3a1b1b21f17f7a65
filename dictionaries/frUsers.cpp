#include "dictionaries/frUsers.h"

#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "dictionaries/ListFilters.h"
#include "dictionaries/uUserProp.h"
#include "shell/uImageList.h"

#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "grid/TDBGrid.h"
#include "remote/TSocketConnection.h"
#include "ui/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kIdUser = QStringLiteral("id_User");
const QString kFIO = QStringLiteral("FIO");

} // namespace

TfUsers::TfUsers(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("fUsers"));
    createComponents();
    createActions();
    dsNSDataChange();
    // The key is taken now: the holding window is half destroyed by the time the frame goes.
    m_layoutKey = regkey::UsersGrid(this);
    if (!m_layoutKey.isEmpty())
        LoadGridLayout(RxDBGrid1, m_layoutKey);
}

TfUsers::~TfUsers()
{
    SaveGridLayoutQuietly(RxDBGrid1, m_layoutKey);
}

QString TfUsers::GridLayoutKey() const
{
    return m_layoutKey;
}

void TfUsers::createComponents()
{
    ToolBar = CreateListToolBar(this);

    FilterPanel = CreateNameFilterPanel(this, QStringLiteral("ФИО"), Label1, FilterEdit);

    cdsUsers = new TClientDataSet(this);
    cdsUsers->setObjectName(QStringLiteral("cdsUsers"));
    if (DM)
        cdsUsers->SetRemoteServer(DM->rsCA);
    cdsUsers->SetProviderName(QStringLiteral("dsUsers"));
    TParams &params = cdsUsers->Params();
    params.CreateParam(ftInteger, QStringLiteral("@RETURN_VALUE"), ptResult);
    params.CreateParam(ftInteger, QStringLiteral("@id_User"), ptInput);
    cdsUsers->AddField(kIdUser, ftAutoInc)->SetReadOnly(true);
    cdsUsers->AddField(kFIO, ftString, 255);
    new TQuickTextFilter(FilterEdit, cdsUsers, {kFIO});

    RxDBGrid1 = new TDBGrid(this);
    RxDBGrid1->setObjectName(QStringLiteral("RxDBGrid1"));
    RxDBGrid1->SetDataSet(cdsUsers);
    RxDBGrid1->AddColumn(kFIO, QStringLiteral("ФИО"), 368);
    EnableTitleSorting(RxDBGrid1);

    StackListFrame(this, ToolBar, FilterPanel, RxDBGrid1);

    connect(RxDBGrid1, &TDBGrid::dblClick, this, [this] { Guard(this, [this] { RxDBGrid1DblClick(); }); });
    auto changed = [this] { dsNSDataChange(); };
    connect(cdsUsers, &TDataSet::viewReset, this, changed);
    connect(cdsUsers, &TDataSet::currentChanged, this, changed);
    connect(cdsUsers, &TDataSet::rowsInserted, this, changed);
    connect(cdsUsers, &TDataSet::rowsRemoved, this, changed);
}

void TfUsers::createActions()
{
    auto make = [this](const char *name, const QString &caption, int image, bool enabled, void (TfUsers::*slot)()) {
        auto *a = new QAction(ImageAt(image), caption, this);
        a->setObjectName(QString::fromLatin1(name));
        a->setEnabled(enabled);
        a->setToolTip(caption);
        connect(a, &QAction::triggered, this, [this, slot] { Guard(this, [this, slot] { (this->*slot)(); }); });
        return a;
    };
    aAdd = make("aAdd", QStringLiteral("Добавить"), IMG_ADD, true, &TfUsers::aAddExecute);
    aEdit = make("aEdit", QStringLiteral("Редактировать"), IMG_EDIT, false, &TfUsers::aEditExecute);
    aDel = make("aDel", QStringLiteral("Удалить"), IMG_DELETE, false, &TfUsers::aDelExecute);
    aRefresh = make("aRefresh", QStringLiteral("Обновить"), IMG_REFRESH, true, &TfUsers::aRefreshExecute);
    ToolBar->addAction(aAdd);
    ToolBar->addAction(aEdit);
    // Deleting is offered in the popup menu only: its tool button is there but hidden (the
    // holder action hides it; hiding aDel itself would hide the menu item too).
    ToolButton3 = new QToolButton(ToolBar);
    ToolButton3->setObjectName(QStringLiteral("ToolButton3"));
    ToolButton3->setDefaultAction(aDel);
    ToolButton3->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    ToolBar->addWidget(ToolButton3)->setVisible(false);
    ToolBar->addSeparator();
    ToolBar->addAction(aRefresh);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addAction(aAdd);
    PopupMenu1->addAction(aEdit);
    PopupMenu1->addAction(aDel);
    AttachGridPopup(RxDBGrid1, PopupMenu1);
}

// ---- the list -------------------------------------------------------------------------------

void TfUsers::LoadData()
{
    cdsUsers->Close();
    cdsUsers->Params().ParamByName(QStringLiteral("@id_User"))->SetValue(DM ? DM->IdUser : QVariant());
    cdsUsers->Open();
}

void TfUsers::aRefreshExecute()
{
    RefreshDataSet(cdsUsers, QStringLiteral("id_user"), -1);
}

void TfUsers::dsNSDataChange()
{
    const bool any = cdsUsers->Active() && !cdsUsers->IsEmpty();
    aEdit->setEnabled(any);
    aDel->setEnabled(any);
}

void TfUsers::RxDBGrid1DblClick()
{
    // The grid reports double clicks in the rows area only, never on the titles.
    if (aEdit->isEnabled())
        aEdit->trigger();
}

void TfUsers::locateUser(int id)
{
    cdsUsers->Locate(QStringLiteral("Id_User"), id, loCaseInsensitive);
}

// ---- commands -------------------------------------------------------------------------------

void TfUsers::aAddExecute()
{
    int id = -1;
    if (!ShowUserProp(id))
        return;
    RefreshDataSet(cdsUsers, QStringLiteral("id_user"), -1);
    locateUser(id);
}

void TfUsers::aEditExecute()
{
    if (!cdsUsers->Active() || cdsUsers->IsEmpty())
        return;
    int id = cdsUsers->FieldByName(kIdUser)->AsInteger();
    if (!ShowUserProp(id))
        return;
    RefreshDataSet(cdsUsers, QStringLiteral("id_user"), -1);
    locateUser(id);
}

void TfUsers::aDelExecute()
{
    if (!cdsUsers->Active() || cdsUsers->IsEmpty())
        return;
    const int id = cdsUsers->FieldByName(kIdUser)->AsInteger();
    ui::MessageRequest ask;
    ask.text = QStringLiteral("Удалить пользователя ") + cdsUsers->FieldByName(kFIO)->AsString() + QStringLiteral("?");
    ask.caption = QStringLiteral("Подтвердите удаление");
    ask.buttons = ui::Buttons::YesNo;
    ask.icon = ui::Icon::Question;
    ask.owner = window();
    if (ui::MessageBox(ask) != ui::mrYes)
        return;
    // The list is re-read whatever the server said; a refusal then reaches the user.
    try {
        DM->rsCA->AppServer().Call(QStringLiteral("USR_UserDel"), QVariantList{id});
    } catch (...) {
        aRefresh->trigger();
        throw;
    }
    aRefresh->trigger();
}

