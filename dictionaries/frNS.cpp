#include "dictionaries/frNS.h"

#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "dictionaries/AdminFrame.h"
#include "dictionaries/ListFilters.h"
#include "dictionaries/uInputBox.h"
#include "core/uImageList.h"
#include "core/WindowRoutines.h"
#include "core/FieldNames.h"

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
#include <QScopeGuard>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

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
}

// The tool bar, filter, grid, commands and popup menu, built as the users list's are.
void TfNS::createActions()
{
    TAdminListDesign design;
    design.filterCaption = QStringLiteral("Название");
    design.filterFields = {kNSName};
    design.columns = {{kIdNS, QStringLiteral("Номер"), 50}, {kNSName, QStringLiteral("Название"), 368}};
    design.data = cdsNS;
    design.add = [this] { aAddExecute(); };
    design.edit = [this] { aEditExecute(); };
    design.del = [this] { aDelExecute(); };
    design.refresh = [this] { aRefreshExecute(); };
    design.rowsChanged = [this] { dsNSDataChange(); };
    design.dblClick = [this] { RxDBGrid1DblClick(); };
    TakeAdminList(*this, BuildAdminList(this, design));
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
    routines::FillBusinessSelector(id);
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
    routines::RefreshBusinessSelector();
}

namespace {

// "1 документ", "2 документа", "5 документов", "11 документов", "21 документ".
QString documentsText(int n)
{
    const int tens = n % 100, units = n % 10;
    const char *word = (tens >= 11 && tens <= 14) ? "документов"
        : units == 1                              ? "документ"
        : (units >= 2 && units <= 4)              ? "документа"
                                                  : "документов";
    return QString::number(n) + u' ' + QString::fromUtf8(word);
}

// The second question of a deletion: what goes with the business. Empty when nothing does.
QString businessLossesText(const QString &name, int files, const QStringList &users)
{
    constexpr int kListed = 10; // the box stays readable with any number of users
    QStringList lines;
    if (files > 0)
        lines << QStringLiteral("В бизнесе «%1» %2, %3 вместе с бизнесом.")
                     .arg(ui::ShortName(name), documentsText(files),
                          files == 1 ? QStringLiteral("он будет удалён") : QStringLiteral("они будут удалены"));
    if (!users.isEmpty()) {
        QString list = users.mid(0, kListed).join(QStringLiteral(", "));
        if (users.size() > kListed)
            list += QStringLiteral(" и ещё %1").arg(users.size() - kListed);
        lines << (users.size() == 1
                      ? QStringLiteral("Доступ к программе потеряет пользователь, у которого это единственный бизнес: ")
                      : QStringLiteral("Доступ к программе потеряют пользователи, у которых это единственный бизнес: "))
                + list + u'.';
    }
    if (lines.isEmpty())
        return QString();
    lines << QStringLiteral("Отменить удаление будет нельзя. Удалить бизнес «%1»?").arg(ui::ShortName(name));
    return lines.join(u'\n');
}

// Asks the server what the deletion takes away and, when anything, asks again with "Нет" as
// the default. A failed question to the server propagates: nothing is deleted.
bool confirmBusinessLosses(QWidget *owner, const QVariant &id, const QString &name)
{
    QVariantList args{id.toInt(), QString()};
    const int files = DM->rsCA->AppServer().Call(QStringLiteral("NS_NSDelInfo"), args).toInt();
    const QString text = businessLossesText(name, files, args.value(1).toString().split(u'\n', Qt::SkipEmptyParts));
    if (text.isEmpty())
        return true;
    ui::MessageRequest ask;
    ask.text = text;
    ask.caption = QStringLiteral("Подтвердите удаление");
    ask.buttons = ui::Buttons::YesNo;
    ask.icon = ui::Icon::Warning;
    ask.defaultButton = ui::mrNo;
    ask.owner = owner;
    return ui::MessageBox(ask) == ui::mrYes;
}

} // namespace

void TfNS::aDelExecute()
{
    if (!cdsNS->Active() || cdsNS->IsEmpty())
        return;
    const QVariant id = cdsNS->FieldByName(kIdNS)->Value();
    const QString name = cdsNS->FieldByName(kNSName)->AsString();
    ui::MessageRequest ask;
    ask.text = QStringLiteral("Удалить бизнес ") + ui::ShortName(name) + u'?';
    ask.caption = QStringLiteral("Подтвердите удаление");
    ask.buttons = ui::Buttons::YesNo;
    ask.icon = ui::Icon::Question;
    ask.owner = window();
    if (ui::MessageBox(ask) != ui::mrYes || !confirmBusinessLosses(window(), id, name))
        return;
    // The list is read again whatever happens below; a failure then reaches the handler.
    const auto refresh = qScopeGuard([action = aRefresh] { action->trigger(); });
    DM->rsCA->AppServer().Call(QStringLiteral("NS_NSDel"), QVariantList{id.toInt()});
    // The selector drops it at once; when it was the current one, the main window moves to
    // its first business.
    routines::RefreshBusinessSelector();
}
