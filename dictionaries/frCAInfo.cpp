/*
 * Shows one counterparty's statistics, read from the remote provider "dsCAInfo" into a client
 * dataset and displayed in a two-column grid. A custom delegate asks RowLook for each painted row
 * and turns the row's Atext and AID into bold text or a background colour. Every change of the
 * dataset's rows or current record runs dsCAInfoDataChange, which passes the current AID, Tag and
 * owner presence through CommandsFor to enable the three context-menu actions. LoadInfo reopens
 * the dataset with the counterparty id; the action handlers read the current line again before
 * they act.
 */
#include "dictionaries/frCAInfo.h"

#include "core/FileListQuery.h"
#include "archive/uRep.h"
#include "core/CommandAction.h"
#include "core/uDM.h"
#include "dictionaries/uObjProp.h"
#include "core/uImageList.h"

#include "base/Exception.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "grid/TDBGrid.h"
#include "remote/TSocketConnection.h"
#include "ui/Cursor.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// These field names are shared by the dataset's field definitions, the grid column and the row and
// command lookups, so a rename must reach every one of them.
const QString kAtext = QStringLiteral("Atext");
const QString kAID = QStringLiteral("AID");
const QString kTag = QStringLiteral("Tag");

// The highlighting of the lines, drawn for every cell of the row.
class CAInfoDelegate : public QStyledItemDelegate
{
public:
    // The frame pointer is not owned; it is used only to ask for each row's look.
    CAInfoDelegate(const TfCAInfo *frame, QObject *parent) : QStyledItemDelegate(parent), m_frame(frame) {}

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // The look depends on the painted row's index, not on the current record, so each visible
        // row gets its own formatting; an invalid background leaves the style's brush in place.
        const TfCAInfo::CellLook look = m_frame->RowLook(index.row());
        if (look.Bold)
            option->font.setBold(true);
        if (look.Background.isValid())
            option->backgroundBrush = look.Background;
    }

private:
    const TfCAInfo *m_frame;
};

} // namespace

TfCAInfo::TfCAInfo(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("fCAInfo"));

    cdsCAInfo = new TClientDataSet(this);
    cdsCAInfo->setObjectName(QStringLiteral("cdsCAInfo"));
    // The dataset is linked to the remote server only when DM exists; its parameters and fields
    // are defined either way.
    if (DM)
        cdsCAInfo->SetRemoteServer(DM->rsCA);
    cdsCAInfo->SetProviderName(QStringLiteral("dsCAInfo"));
    // LoadInfo finds "@id_Obj" by name and sets it, so the order of the two parameters does not
    // matter to the code here.
    cdsCAInfo->Params().CreateParam(ftInteger, QStringLiteral("@RETURN_VALUE"), ptResult);
    cdsCAInfo->Params().CreateParam(ftInteger, QStringLiteral("@id_Obj"), ptInput);
    // Only Atext and Cnt get grid columns; AID and Tag are read for row looks and commands, and
    // xID and dd are never shown.
    cdsCAInfo->AddField(QStringLiteral("xID"), ftAutoInc)->SetReadOnly(true);
    cdsCAInfo->AddField(kAtext, ftString, 255);
    cdsCAInfo->AddField(kAID, ftInteger);
    cdsCAInfo->AddField(QStringLiteral("Cnt"), ftInteger);
    cdsCAInfo->AddField(kTag, ftString, 50);
    cdsCAInfo->AddField(QStringLiteral("dd"), ftDateTime)->SetVisible(false);

    dbgCAInfo = new TDBGrid(this);
    dbgCAInfo->setObjectName(QStringLiteral("dbgCAInfo"));
    dbgCAInfo->SetDataSet(cdsCAInfo);
    dbgCAInfo->AddColumn(kAtext, QStringLiteral("Показатель"), 343);
    dbgCAInfo->AddColumn(QStringLiteral("Cnt"), QStringLiteral("Кол-во"), 70);
    dbgCAInfo->setItemDelegate(new CAInfoDelegate(this, dbgCAInfo));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(dbgCAInfo);

    // Must run before the connections and the dsCAInfoDataChange call below, because they
    // dereference PopupMenu1 and the three actions.
    createActions();

    dbgCAInfo->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dbgCAInfo, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu1->popup(dbgCAInfo->viewport()->mapToGlobal(pos)); });
    connect(dbgCAInfo, &TDBGrid::dblClick, this, [this] { Guard(this, [this] { dbgCAInfoDblClick(); }); });
    // Any reset, row change, insertion, removal or move of the current record re-evaluates which
    // commands the current line allows.
    auto changed = [this] { dsCAInfoDataChange(); };
    connect(cdsCAInfo, &TDataSet::viewReset, this, changed);
    connect(cdsCAInfo, &TDataSet::currentChanged, this, changed);
    connect(cdsCAInfo, &TDataSet::rowChanged, this, changed);
    connect(cdsCAInfo, &TDataSet::rowsInserted, this, changed);
    connect(cdsCAInfo, &TDataSet::rowsRemoved, this, changed);
    // The dataset is still closed here, so currentValue returns Null and all three actions stay
    // disabled.
    dsCAInfoDataChange();
}

TfCAInfo::~TfCAInfo() = default;

void TfCAInfo::createActions()
{
    auto make = [this](const char *name, const QString &caption, int image, void (TfCAInfo::*slot)()) {
        QAction *a = MakeCommand(this, name, caption, image, slot);
        // Every action starts disabled; only dsCAInfoDataChange enables one.
        a->setEnabled(false);
        addAction(a);
        return a;
    };
    aDet = make("aDet", QStringLiteral("Детализация"), IMG_ARCHIVE, &TfCAInfo::aDetExecute);
    aOpenCA = make("aOpenCA", QStringLiteral("Открыть юрлицо"), IMG_EDIT, &TfCAInfo::aOpenCAExecute);
    aGoToCA = make("aGoToCA", QStringLiteral("Перейти к юрлицу"), IMG_COUNTERPARTY, &TfCAInfo::aGoToCAExecute);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addAction(aGoToCA);
    PopupMenu1->addAction(aOpenCA);
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(aDet);
}

void TfCAInfo::SetOwnerDict(TGoToObjProc goTo)
{
    FOwnerDict = std::move(goTo);
    // Re-evaluated at once so that "Перейти к юрлицу" reflects whether an owner is now set.
    dsCAInfoDataChange();
}

void TfCAInfo::LoadInfo(int AId)
{
    // Stored before the read, so aDetExecute uses the new id even when the read fails.
    FCAId = AId;
    ui::WaitCursor wait;
    // The statistics are a side panel: a failure leaves them empty without a box.
    LogOnFailure(QStringLiteral("Статистика не загружена"), [this] {
        // Closing first makes Open run the query again with the new parameter value.
        cdsCAInfo->Close();
        cdsCAInfo->Params().ParamByName(QStringLiteral("@id_Obj"))->SetValue(FCAId);
        cdsCAInfo->Open();
        cdsCAInfo->First();
    });
    // Runs after the lambda whether or not the read succeeded, so the actions match whatever the
    // list now holds.
    dsCAInfoDataChange();
}

// ---- look -----------------------------------------------------------------------------------

TfCAInfo::LineKind TfCAInfo::LineKindOf(const QString &atext, const QVariant &aid)
{
    if (atext.trimmed().isEmpty())
        return LineKind::Spacer;
    // A blank at index 1 or later makes a heading: "Итого по году" is a Heading, while " Итого"
    // (its first blank at index 0, no other) falls through to the AID test.
    if (atext.indexOf(u' ') >= 1)
        return LineKind::Heading;
    if (!aid.isValid() || aid.isNull())
        return LineKind::Group;
    return LineKind::Plain;
}

TfCAInfo::CellLook TfCAInfo::LookOf(LineKind kind)
{
    switch (kind) {
    case LineKind::Spacer:
        // The Base colour is set explicitly, so a spacer line looks like empty grid area even
        // where the grid's own row colours differ.
        return {false, QApplication::palette().color(QPalette::Base)};
    case LineKind::Heading:
        // The classic inactive caption colour; no platform palette has a role for it.
        return {true, QColor(191, 205, 219)};
    case LineKind::Group:
        // This palette is the one registered for the QMenu class, which can differ from the
        // application default.
        return {true, QApplication::palette("QMenu").color(QPalette::Window)};
    case LineKind::Plain:
        break;
    }
    // A plain line returns a default CellLook: not bold, with an invalid background, so the grid's
    // own colours apply.
    return {};
}

TfCAInfo::CellLook TfCAInfo::RowLook(int row) const
{
    // The delegate can ask for rows while the dataset is closed or being refilled; such rows get
    // the plain look.
    if (!cdsCAInfo->Active() || row < 0 || row >= cdsCAInfo->RecordCount())
        return {};
    // The row is read by its index and field position, as the delegate paints it, rather than
    // through the current record.
    const QVariant text = cdsCAInfo->ValueAt(row, cdsCAInfo->FieldByName(kAtext)->Index());
    const QVariant aid = cdsCAInfo->ValueAt(row, cdsCAInfo->FieldByName(kAID)->Index());
    return LookOf(LineKindOf(text.toString(), aid));
}

// ---- commands -------------------------------------------------------------------------------

TfCAInfo::Commands TfCAInfo::CommandsFor(const QVariant &aid, const QString &tag, bool hasOwner)
{
    Commands c;
    // Each flag requires the one before it. Example: AID 15, Tag "ID_CA", no owner gives Det and
    // OpenCA true (the tag match ignores case) and GoToCA false.
    c.Det = aid.isValid() && !aid.isNull();
    c.OpenCA = c.Det && tag.compare(QLatin1String("id_CA"), Qt::CaseInsensitive) == 0;
    c.GoToCA = c.OpenCA && hasOwner;
    return c;
}

QVariant TfCAInfo::currentValue(const QString &field) const
{
    // A closed or empty list yields an invalid QVariant, which CommandsFor treats as naming
    // nothing.
    if (!cdsCAInfo->Active() || cdsCAInfo->IsEmpty())
        return {};
    return cdsCAInfo->FieldByName(field)->Value();
}

void TfCAInfo::dsCAInfoDataChange()
{
    const Commands c = CommandsFor(currentValue(kAID), currentValue(kTag).toString(), HasOwnerDict());
    aDet->setEnabled(c.Det);
    aGoToCA->setEnabled(c.GoToCA);
    aOpenCA->setEnabled(c.OpenCA);
}

void TfCAInfo::aDetExecute()
{
    const QVariant aid = currentValue(kAID);
    // An invalid QVariant also counts as null here, so a closed or empty list returns early.
    if (aid.isNull())
        return;
    const QString fragment = StatisticsFragment(currentValue(kTag).toString(), FCAId, aid.toInt());
    // A null fragment means there is no report for this tag, and nothing is shown.
    if (fragment.isNull())
        return;
    ShowFilesReport(false, QString(), fragment);
}

void TfCAInfo::aOpenCAExecute()
{
    // The card lays itself out by the entry's own dictionary; this frame keeps no list to
    // re-read, so its notice after saving has no effect here.
    const QVariant aid = currentValue(kAID);
    if (!aid.isNull())
        ShowObjProp(aid.toInt(), -1, this, false);
}

void TfCAInfo::aGoToCAExecute()
{
    const QVariant aid = currentValue(kAID);
    // The owner callback and the AID are both checked again at run time, independent of the
    // action's enabled state.
    if (FOwnerDict && !aid.isNull())
        FOwnerDict(aid.toInt());
}

void TfCAInfo::dbgCAInfoDblClick()
{
    // A double click does the same as "Открыть юрлицо" by triggering that action.
    aOpenCA->trigger();
}
