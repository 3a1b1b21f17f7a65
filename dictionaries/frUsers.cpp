/*
 * Lists the users by full name in a grid whose toolbar, filter and popup menu come from the shared
 * admin list builder, fed by the data set cdsUsers. The constructor builds the list, sets the
 * command states while the data set is not open yet, then applies the stored grid layout; the
 * destructor stores the layout under the same key. LoadData must run before the list shows any
 * rows. Add and edit open the user card and, when it is confirmed, re-read the list and move to
 * that user; delete asks first, calls the server and re-reads the list either way.
 */
#include "dictionaries/frUsers.h"

#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "core/FieldNames.h"
#include "dictionaries/AdminFrame.h"
#include "dictionaries/ListFilters.h"
#include "dictionaries/uUserProp.h"

#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "grid/TDBGrid.h"
#include "remote/TSocketConnection.h"
#include "ui/Dialogs.h"

#include <QAction>

namespace {

const QString kIdUser = QStringLiteral("id_User");

} // namespace

TfUsers::TfUsers(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("fUsers"));
    createComponents();
    // The data set has not been opened yet, so aEdit and aDel start disabled.
    dsNSDataChange();
    // The key is taken now: the holding window is half destroyed by the time the frame goes.
    m_layoutKey = regkey::UsersGrid(this);
    // An empty key (no holding window to name it) leaves the grid with its designed layout.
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

    // Built as the businesses list is: only the data, the column and the commands differ.
    TAdminListDesign design;
    design.filterCaption = QStringLiteral("ФИО");
    design.filterFields = {kFIO};
    design.columns = {{kFIO, QStringLiteral("ФИО"), 368}};
    design.data = cdsUsers;
    design.add = [this] { aAddExecute(); };
    design.edit = [this] { aEditExecute(); };
    design.del = [this] { aDelExecute(); };
    design.refresh = [this] { aRefreshExecute(); };
    // Each change of the rows re-checks whether there is a current user, which enables or disables
    // edit and delete.
    design.rowsChanged = [this] { dsNSDataChange(); };
    design.dblClick = [this] { RxDBGrid1DblClick(); };
    TakeAdminList(*this, BuildAdminList(this, design));
}

// ---- the list -------------------------------------------------------------------------------

void TfUsers::LoadData()
{
    cdsUsers->Close();
    // Without DM the parameter is sent as a null variant.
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
    // -1 asks the card for a new user; nothing changes when the card is not confirmed.
    int id = -1;
    if (!ShowUserProp(id))
        return;
    // The re-read comes first, so that the user just saved is in the list when locateUser looks
    // for it.
    RefreshDataSet(cdsUsers, QStringLiteral("id_user"), -1);
    locateUser(id);
}

void TfUsers::aEditExecute()
{
    if (!cdsUsers->Active() || cdsUsers->IsEmpty())
        return;
    // The id is taken before the card opens, because the re-read afterwards can move the current
    // row.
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
    ask.text = QStringLiteral("Удалить пользователя ") + ui::ShortName(cdsUsers->FieldByName(kFIO)->AsString()) + QStringLiteral("?");
    ask.caption = QStringLiteral("Подтвердите удаление");
    ask.buttons = ui::Buttons::YesNo;
    ask.icon = ui::Icon::Question;
    ask.owner = window();
    if (ui::MessageBox(ask) != ui::mrYes)
        return;
    // The list is re-read whatever the server said; a refusal then reaches the user.
    try {
        // The server's answer is not checked here; only a thrown error reaches the user.
        DM->rsCA->AppServer().Call(QStringLiteral("USR_UserDel"), QVariantList{id});
    } catch (...) {
        aRefresh->trigger();
        throw;
    }
    aRefresh->trigger();
}

