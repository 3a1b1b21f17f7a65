/*
 * Lists the current business's extra-parameter naming rules in a read-only grid fed by the dsDDD
 * provider, and edits one rule through a modal dialog. LoadExtDataNames fills the business id and
 * a False isInt, then opens the list. The edit command, also reached by a double click, copies the
 * current row, opens the dialog, and calls NS_NameRules_UnEdit from the dialog's OK before it
 * closes. Only a server answer of 1 changes the local row, and its change log is merged. The data
 * set's change signals keep the edit command enabled only while the list is open and has rows.
 */
#include "dictionaries/frExtData.h"

#include "core/foMyFunc.h"
#include "core/CommandAction.h"
#include "core/uDM.h"
#include "core/uImageList.h"

#include "dataset/TClientDataSet.h"
#include "dataset/TDataSetTableModel.h"
#include "dataset/TParam.h"
#include "grid/TDBGrid.h"
#include "remote/TSocketConnection.h"
#include "ui/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

const QString kIdNameRules = QStringLiteral("id_NameRules");
const QString kColName = QStringLiteral("ColName");
const QString kParamName = QStringLiteral("ParamName");
const QString kIsVisible = QStringLiteral("isVisible");
// The side of the check box in pixels, used for both its height and its minimum width.
constexpr int kCheckSize = 15;

// The grid draws nothing by itself: Boolean cells get a check box, the others the usual text.
class ExtDataDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // A model other than TDataSetTableModel, or a column with no field, falls back to the
        // default painting.
        const auto *model = dynamic_cast<const TDataSetTableModel *>(index.model());
        const TField *field = model ? model->fieldAt(index.column()) : nullptr;
        if (!field || field->DataType() != ftBoolean) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        // The default paint is skipped for Boolean cells, so the background, including the
        // selection colour, has to be filled here.
        painter->fillRect(option.rect, option.palette.brush(selected ? QPalette::Highlight : QPalette::Base));
        // The mark is square: drawn in the middle of the box, as the system's check box is.
        const QRect box = ExtDataCheckBoxRect(option.rect);
        const int side = std::min(box.width(), box.height());
        QStyleOptionButton check;
        // A cell at (0,0) that is 88 wide and 20 high gives a box at top 2, 88 by 15. The side is
        // then 15, so the mark is drawn at (36,2) with a size of 15 by 15.
        check.rect = QRect(box.left() + (box.width() - side) / 2, box.top() + (box.height() - side) / 2, side, side);
        // Only enabled and on or off are passed, so hover and focus are not drawn. A null value
        // converts to false and shows as unchecked.
        check.state = QStyle::State_Enabled
                      | (index.data(Qt::EditRole).toBool() ? QStyle::State_On : QStyle::State_Off);
        check.palette = option.palette;
        const QWidget *widget = option.widget;
        // An option with no widget is drawn with the application's style.
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, painter, widget);
    }
};

} // namespace

QRect ExtDataCheckBoxRect(const QRect &cell)
{
    QRect box = cell;
    // A cell 20 high gives a top of +2 and a height of 15. A cell 15 high or less keeps its own
    // top and height.
    if (cell.height() > kCheckSize) {
        box.setTop(cell.top() + (cell.height() - kCheckSize) / 2);
        box.setHeight(kCheckSize);
    }
    // A cell 10 wide gives a box 15 wide that runs past the cell's right edge. The left edge stays
    // where it was.
    if (cell.width() < kCheckSize)
        box.setWidth(kCheckSize);
    return box;
}

QString ExtDataColumnCaption(const QString &colName)
{
    // "Obj_Str3" becomes "Параметр юрлица 3". Neither replacement text contains the other pattern,
    // so the order of the two replacements does not change the result.
    const QString text = ReplaceAll(colName, {QStringLiteral("Obj_Str")}, QStringLiteral("Параметр юрлица "));
    return ReplaceAll(text, {QStringLiteral("Adv_Str")}, QStringLiteral("Параметр файла "));
}

// ---- the frame ------------------------------------------------------------------------------

TfExtData::TfExtData(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("fExtData"));
    createComponents();
    // The data set is not open yet, so this leaves aEdit disabled until a list is read.
    dsExtDataDictDataChange();
}

void TfExtData::createComponents()
{
    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setIconSize(QSize(16, 16));
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);

    cdsDDD = new TClientDataSet(this);
    cdsDDD->setObjectName(QStringLiteral("cdsDDD"));
    // Without DM the data set gets no remote server.
    if (DM)
        cdsDDD->SetRemoteServer(DM->rsCA);
    cdsDDD->SetProviderName(QStringLiteral("dsDDD"));
    TParams &params = cdsDDD->Params();
    // LoadExtDataNames fills @id_NS and @isInt before each Open.
    params.CreateParam(ftInteger, QStringLiteral("@RETURN_VALUE"), ptResult);
    params.CreateParam(ftInteger, QStringLiteral("@id_NS"), ptInput);
    params.CreateParam(ftBoolean, QStringLiteral("@isInt"), ptInput);
    // The key used to refresh the list and to find the row again after an edit.
    cdsDDD->AddField(kIdNameRules, ftAutoInc)->SetReadOnly(true);
    cdsDDD->AddField(QStringLiteral("id_NS"), ftInteger);
    TField *colName = cdsDDD->AddField(kColName, ftString, 255);
    cdsDDD->AddField(kParamName, ftString, 255);
    cdsDDD->AddField(QStringLiteral("OrderID"), ftInteger);
    cdsDDD->AddField(QStringLiteral("isInt"), ftBoolean);
    cdsDDD->AddField(QStringLiteral("inName"), ftInteger);
    cdsDDD->AddField(kIsVisible, ftBoolean);
    // The display text only. The stored column name is what aEditExecute sends back to the server.
    colName->OnGetText = [this](TField *f, QString &text, bool display) { cdsDDDColNameGetText(f, text, display); };

    sDBGrid1 = new TDBGrid(this);
    sDBGrid1->setObjectName(QStringLiteral("sDBGrid1"));
    sDBGrid1->SetDataSet(cdsDDD);
    sDBGrid1->AddColumn(kColName, QStringLiteral("Параметр"), 142);
    sDBGrid1->AddColumn(kParamName, QStringLiteral("Название"), 234);
    sDBGrid1->AddColumn(kIsVisible, QStringLiteral("Видимый"), 88);
    sDBGrid1->setItemDelegate(new ExtDataDelegate(sDBGrid1));

    aEdit = MakeCommand(this, "aEdit", QStringLiteral("Редактировать"), IMG_EDIT, &TfExtData::aEditExecute);
    aRefr = MakeCommand(this, "aRefr", QStringLiteral("Обновить"), IMG_REFRESH, &TfExtData::aRefrExecute);
    ToolBar->addAction(aEdit);
    ToolBar->addSeparator();
    ToolBar->addAction(aRefr);
    // The action is added to the tool bar first, so the tool bar has a button for it that can be
    // sized.
    for (QAction *a : {aEdit, aRefr})
        if (QWidget *button = ToolBar->widgetForAction(a))
            button->setMinimumSize(84, 36);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ToolBar);
    layout->addWidget(sDBGrid1, 1);

    // The double click runs under Guard so that an error from the edit does not leave the signal.
    connect(sDBGrid1, &TDBGrid::dblClick, this, [this] { Guard(this, [this] { RxDBGridDblClick(); }); });
    auto changed = [this] { dsExtDataDictDataChange(); };
    // The four signals together cover opening and closing, moving between rows, and rows added or
    // removed.
    connect(cdsDDD, &TDataSet::viewReset, this, changed);
    connect(cdsDDD, &TDataSet::currentChanged, this, changed);
    connect(cdsDDD, &TDataSet::rowsInserted, this, changed);
    connect(cdsDDD, &TDataSet::rowsRemoved, this, changed);
}

void TfExtData::cdsDDDColNameGetText(TField *sender, QString &text, bool)
{
    text = ExtDataColumnCaption(sender->AsString());
}

void TfExtData::dsExtDataDictDataChange()
{
    aEdit->setEnabled(cdsDDD->Active() && !cdsDDD->IsEmpty());
}

void TfExtData::RxDBGridDblClick()
{
    // The grid reports double clicks below the title row only.
    aEdit->trigger();
}

void TfExtData::aRefrExecute()
{
    // Reads the list again through RefreshDataSet, keyed on id_NameRules.
    RefreshDataSet(cdsDDD, kIdNameRules, -1);
}

void TfExtData::aEditExecute()
{
    // The same check as the enabled state, because the action can be triggered without going
    // through the grid.
    if (!cdsDDD->Active() || cdsDDD->IsEmpty())
        return;
    // The whole row is read before the dialog opens, so the call carries the row as it was when
    // editing began.
    QString name = cdsDDD->FieldByName(kParamName)->AsString();
    bool visible = cdsDDD->FieldByName(kIsVisible)->AsBoolean();
    const int rule = cdsDDD->FieldByName(kIdNameRules)->AsInteger();
    const QVariant colName = cdsDDD->FieldByName(kColName)->Value();
    const QVariant order = cdsDDD->FieldByName(QStringLiteral("OrderID"))->Value();
    const QVariant isInt = cdsDDD->FieldByName(QStringLiteral("isInt"))->Value();
    const QVariant inName = cdsDDD->FieldByName(QStringLiteral("inName"))->Value();

    // Stays 0 on Cancel and when the answer is not an integer, so only a real answer of 1 counts
    // as success.
    int result = 0;
    // The call runs from the dialog's OK: a refusal (an error with the server's text) keeps
    // the dialog open with what was typed.
    const auto apply = [&](const QString &newName, bool newVisible) {
        // Every unchanged field is sent back as read. Only the name and the visibility come from
        // the dialog.
        QVariantList args{rule, DM->GetCurrentNS(), colName, newName, order, isInt, newVisible, inName};
        bool ok = false;
        result = DM->rsCA->AppServer().Call(QStringLiteral("NS_NameRules_UnEdit"), args).toInt(&ok);
        if (!ok)
            result = 0;
    };
    // An OK with an answer other than 1 closes the dialog but leaves the row unchanged.
    if (!EditExtDataName(name, visible, apply) || result != 1)
        return;
    // Only the local row follows; the list is not read again. The list may have moved
    // meanwhile (nothing else moves it while the dialog is modal, but a row is found by id).
    if (cdsDDD->FieldByName(kIdNameRules)->AsInteger() != rule && !cdsDDD->Locate(kIdNameRules, rule))
        return;
    cdsDDD->Edit();
    cdsDDD->FieldByName(kParamName)->SetAsString(name);
    cdsDDD->FieldByName(kIsVisible)->SetAsBoolean(visible);
    cdsDDD->Post();
    // Merging keeps the local change from standing as a pending update, since the server already
    // has it.
    cdsDDD->MergeChangeLog();
}

void LoadExtDataNames(TfExtData *frame)
{
    TClientDataSet *list = frame->cdsDDD;
    // Closing first makes Open read again with the new parameters.
    list->Close();
    // Without DM, NO_NS_ID is sent as the business.
    list->Params().ParamByName(QStringLiteral("@id_NS"))->SetValue(DM ? DM->GetCurrentNS() : QVariant(NO_NS_ID));
    list->Params().ParamByName(QStringLiteral("@isInt"))->SetValue(false);
    list->Open();
}

// ---- the editor -----------------------------------------------------------------------------

TExtDataEditor::TExtDataEditor(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ExtDataEditor"));
    setWindowTitle(QStringLiteral("Дополнительный параметр"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(298, 109);

    Label1 = new QLabel(QStringLiteral("Название"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    // The caption as wide as its text at the font in force; the edit and the check box start
    // after it and keep their right edge.
    const int labelWidth = Label1->sizeHint().width();
    // A label 50 wide gives 8+50+6 = 64, so the fields start at 64 and the edit is 289-64 = 225
    // wide. A label 60 wide starts them at 74.
    const int fieldLeft = std::max(64, 8 + labelWidth + 6);
    Label1->setGeometry(8, 12, labelWidth, std::max(16, Label1->sizeHint().height()));
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(fieldLeft, 10, 289 - fieldLeft, 21);
    Label1->setBuddy(Edit1);
    CheckBox1 = new QCheckBox(QStringLiteral("Видимый"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setGeometry(fieldLeft, 40, 289 - fieldLeft, 17);
    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(134, 74, 75, 25);
    // Enter presses OK. Cancel takes no auto-default, so a focused Cancel does not take the Enter
    // key.
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(214, 74, 75, 25);
    btnCancel->setAutoDefault(false);

    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    // Cancel never runs OnApply.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TExtDataEditor::btnOkClick()
{
    if (Edit1->text().isEmpty()) {
        Edit1->setFocus();
        ui::MessageRequest box;
        box.text = QStringLiteral("Не введено название");
        box.caption = QStringLiteral("Не введены данные");
        box.buttons = ui::Buttons::YesNoCancel;
        box.icon = ui::Icon::Error;
        box.owner = this;
        ui::MessageBox(box); // whichever button: the dialog stays open
        return;
    }
    // Guard returns false when OnApply throws. The dialog then stays open with focus back in the
    // name. With no OnApply set, OK accepts at once.
    if (OnApply && !Guard(this, [this] { OnApply(Edit1->text(), CheckBox1->isChecked()); })) {
        Edit1->setFocus();
        return;
    }
    accept();
}

bool EditExtDataName(QString &name, bool &visible, const std::function<void(const QString &, bool)> &apply)
{
    // The dialog has no parent and is destroyed when the function returns.
    auto dialog = std::make_unique<TExtDataEditor>();
    dialog->CheckBox1->setChecked(visible);
    dialog->Edit1->setText(name);
    dialog->Edit1->setFocus();
    dialog->OnApply = apply;
    // Any result other than OK leaves name and visible untouched.
    if (ui::ExecModal(dialog.get()) != ui::mrOk)
        return false;
    name = dialog->Edit1->text();
    visible = dialog->CheckBox1->isChecked();
    return true;
}
