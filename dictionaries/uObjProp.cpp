/*
 * Runs the card of one dictionary entry, either modal inside its caller or as a modeless window.
 * LoadObjProp reads the entry into cdsObjProp (id -1 makes a new row carrying the dictionary
 * code), and a CardBinding shows its fields in the edits and writes typed values back through
 * writeField; counterparty cards also show the info tab, the affiliation panel and the kinds of
 * activity read into cdsWT and split over the dual list. OK runs the checks of
 * objprop::CheckEntry, asks to confirm changed names of an existing entry and saves through
 * objprop::SaveEntry together with the chosen kinds. The modal card saves inside btnOkClick and
 * ends Accepted; the modeless card saves from closeEvent and then posts WM_RECORDSAVED to its
 * notify window. m_closeResult and m_checkedForClose carry the outcome of OK from the button
 * handler into closeEvent.
 */
#include "dictionaries/uObjProp.h"

#include "core/CommandAction.h"
#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "core/uNote.h"
#include "dictionaries/ObjPropChecks.h"
#include "dictionaries/ObjPropLayout.h"
#include "dictionaries/frCAInfo.h"
#include "dictionaries/frDualList.h"
#include "dictionaries/uUnSelector.h"
#include "core/uImageList.h"
#include "core/FieldNames.h"

#include "base/Exception.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "remote/TSocketConnection.h"
#include "ui/CardBinding.h"
#include "ui/Clipboard.h"
#include "ui/Cursor.h"
#include "ui/WindowMessages.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <memory>

namespace {

// Dictionary code of counterparties, compared with the entry's ExtID: only these cards show the
// info tab, the affiliation panel and the kinds of activity.
constexpr int kCounterparties = 300;
// Kind passed to SelectDictItem when the affiliation is picked.
constexpr quint8 kAffiliationKind = 4;
// Kind passed to TDM::GetAttrKindCode when a new kind of activity is made.
constexpr quint8 kWorkTypeKind = 6;
// setFileEditText and the textChanged handler raise the limit to the text's length, so a
// 14-character text sets the limit to 14 while an empty edit stays at 10.
constexpr int kFileTextTyped = 10; // what the file-text edit lets the user type

const QString kExtID = QStringLiteral("ExtID");
const QString kPID = QStringLiteral("PID");
const QString kPname = QStringLiteral("Pname");
const QString kObjTypeName = QStringLiteral("ObjTypeName");
const QString kFileName = QStringLiteral("FileName");
const QString kEmailList = QStringLiteral("EmailList");
const QString kIsBayer = QStringLiteral("isBayer");
const QString kIsSeller = QStringLiteral("isSeller");
const QString kLineBreak = QStringLiteral("\r\n");

} // namespace

// ---- design -------------------------------------------------------------------------------

TObjProp::TObjProp(Kind kind, QWidget *owner) : QDialog(owner), m_kind(kind)
{
    setObjectName(QStringLiteral("ObjProp"));
    // A modeless card is a window of its own, also above a modal owner that it must not
    // wait for; the modal card is a dialog of the window that asked for it.
    const Qt::WindowFlags type = kind == Kind::Modal || owner ? Qt::Dialog : Qt::Window;
    // A card made with an owner or as Modal is a Qt::Dialog; only a modeless card without an owner
    // is a Qt::Window.
    setWindowFlags(type | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    // The main window ends the program also while cards are open.
    setAttribute(Qt::WA_QuitOnClose, false);
    createComponents();
    // The first size is the counterparty height; LoadObjProp switches to kPlainHeight for other
    // dictionaries.
    setFixedSize(objprop::kFormWidth, objprop::kFormHeight);
}

TObjProp::~TObjProp()
{
    // A card that never showed (its entry could not be read) has no placement worth keeping.
    if (!m_shown || m_placementKey.isEmpty())
        return;
    SaveFormPlacementQuietly(this, m_placementKey);
}

void TObjProp::createComponents()
{
    // ---- data ----
    cdsObjProp = new TClientDataSet(this);
    cdsObjProp->setObjectName(QStringLiteral("cdsObjProp"));
    if (DM)
        cdsObjProp->SetRemoteServer(DM->rsCA);
    cdsObjProp->SetProviderName(QStringLiteral("cdsObjProp"));
    // @id_Obj selects the entry, -1 for a new one.
    cdsObjProp->Params().CreateParam(ftInteger, QStringLiteral("@RETURN_VALUE"), ptResult);
    cdsObjProp->Params().CreateParam(ftInteger, QStringLiteral("@id_Obj"), ptInput);
    // Only for a new entry: which dictionary the empty row is of.
    cdsObjProp->Params().CreateParam(ftInteger, QStringLiteral("@ExtID"), ptInput);
    // Every field that the binding, the checks and UnEditArgs read by name is declared here.
    cdsObjProp->AddField(kPname, ftString, 255);
    cdsObjProp->AddField(kObjTypeName, ftString, 255);
    for (const QString &name : {kExtID, kIdObj, kIdNS, kPID, QStringLiteral("id_ObjType")})
        cdsObjProp->AddField(name, ftInteger);
    cdsObjProp->AddField(kObjName, ftString, 255);
    cdsObjProp->AddField(kFileName, ftString, 255);
    cdsObjProp->AddField(QStringLiteral("Deleted"), ftBoolean);
    cdsObjProp->AddField(QStringLiteral("DateStart"), ftDateTime);
    cdsObjProp->AddField(QStringLiteral("DateStop"), ftDateTime);
    for (const QString &name : {kIsBayer, kIsSeller, QStringLiteral("isDef")})
        cdsObjProp->AddField(name, ftBoolean);
    // Ten numeric, ten date and ten id_Dic columns, numbered 1 to 10.
    for (int i = 1; i <= 10; ++i)
        cdsObjProp->AddField(QStringLiteral("Obj_Digit") + QString::number(i), ftBCD);
    for (int i = 1; i <= 10; ++i)
        cdsObjProp->AddField(QStringLiteral("Obj_Date") + QString::number(i), ftDateTime);
    cdsObjProp->AddField(kEmailList, ftString, 255);
    for (int i = 1; i <= 10; ++i)
        cdsObjProp->AddField(QStringLiteral("id_Dic") + QString::number(i), ftInteger);

    cdsWT = new TClientDataSet(this);
    cdsWT->setObjectName(QStringLiteral("cdsWT"));
    if (DM)
        cdsWT->SetRemoteServer(DM->rsCA);
    cdsWT->SetProviderName(QStringLiteral("dsWT"));
    cdsWT->Params().CreateParam(ftInteger, QStringLiteral("@RETURN_VALUE"), ptResult);
    cdsWT->Params().CreateParam(ftInteger, QStringLiteral("@id_Obj"), ptInput);
    cdsWT->Params().CreateParam(ftInteger, QStringLiteral("@ID_NS"), ptInput);
    cdsWT->AddField(kIdObj, ftInteger);
    cdsWT->AddField(kObjName, ftString, 255);
    // Its null or non-null value tells LoadObjProp whether a kind of activity is offered or
    // already chosen for this entry.
    cdsWT->AddField(QStringLiteral("id_Link"), ftAutoInc)->SetReadOnly(true);

    aNote = MakeCommand(this, "aNote", QStringLiteral("Блокнот"), IMG_NOTEPAD, &TObjProp::aNoteExecute);
    // Added to the card so a shortcut the command carries works while the card has focus.
    addAction(aNote);

    // ---- the form, from its table ----
    const objprop::ObjPropForm form(this);
    // The widgets come from the form table by object name.
    Panel2 = form.get<QWidget>("Panel2");
    sSpeedButton1 = form.get<QToolButton>("sSpeedButton1");
    btnOk = form.get<QPushButton>("btnOk");
    btnCancel = form.get<QPushButton>("btnCancel");
    sPageControl1 = form.get<QTabWidget>("sPageControl1");
    tsMain = form.get<QWidget>("tsMain");
    tsInfo = form.get<QWidget>("tsInfo");
    pnCA1 = form.get<QWidget>("pnCA1");
    Label3 = form.get<QLabel>("Label3");
    DBEdit3 = form.get<QLineEdit>("DBEdit3");
    Button2 = form.get<QPushButton>("Button2");
    pnUn = form.get<QWidget>("pnUn");
    Label1 = form.get<QLabel>("Label1");
    DBEdit1 = form.get<QLineEdit>("DBEdit1");
    btnName = form.get<QPushButton>("btnName");
    Label2 = form.get<QLabel>("Label2");
    DBEdit2 = form.get<QLineEdit>("DBEdit2");
    sButton1 = form.get<QPushButton>("sButton1");
    pnCA2 = form.get<QWidget>("pnCA2");
    Panel3 = form.get<QWidget>("Panel3");
    DBCheckBox1 = form.get<QCheckBox>("DBCheckBox1");
    DBCheckBox2 = form.get<QCheckBox>("DBCheckBox2");
    sLabel1 = form.get<QLabel>("sLabel1");
    sDBEdit1 = form.get<QLineEdit>("sDBEdit1");
    fDualList = form.get<TfDualList>("fDualList");
    sButton2 = form.get<QPushButton>("sButton2");
    fCAInfo1 = form.get<TfCAInfo>("fCAInfo1");

    sSpeedButton1->setDefaultAction(aNote);
    // The typing limit before any text is shown.
    DBEdit2->setMaxLength(kFileTextTyped);
    // Both kinds of activity lists keep the program's one text order.
    fDualList->SetCaptions(QStringLiteral("Виды деятельности"), QStringLiteral("Выбранные"));
    fDualList->SetDestSorted(true);
    fDualList->SetEvenSplit();
    // The dual list's parts are kept under the card's own names for the handlers below.
    SrcPanel = fDualList->SrcPanel;
    SrcLabel = fDualList->SrcLabel;
    SrcList = fDualList->SrcList;
    BtnPanel = fDualList->BtnPanel;
    IncBtn = fDualList->IncBtn;
    IncAllBtn = fDualList->IncAllBtn;
    ExclBtn = fDualList->ExclBtn;
    ExclAllBtn = fDualList->ExclAllBtn;
    DestPanel = fDualList->DestPanel;
    DstLabel = fDualList->DstLabel;
    DstList = fDualList->DstList;

    pmInsName = new QMenu(this);
    pmInsName->setObjectName(QStringLiteral("pmInsName"));
    pmInsFile = new QMenu(this);
    pmInsFile->setObjectName(QStringLiteral("pmInsFile"));

    // ---- the edits show the entry's fields and write what the user types ----
    m_binding = new ui::CardBinding(cdsObjProp, this);
    // The binding's own handlers run through Guard, and every value it writes goes through
    // writeField, which puts the row into edit or append state.
    m_binding->setGuard([this](const std::function<void()> &body) { Guard(this, body); });
    m_binding->setWriter([this](const QString &field, const QVariant &value) { writeField(field, value); });
    m_binding->bindLine(DBEdit3, kPname, {}, true);
    m_binding->bindLine(DBEdit1, kObjName);
    ui::CardLineFormat fileText;
    // The text is reset only when it differs, so typing is not disturbed; setFileEditText raises
    // the limit before setText, since QLineEdit would otherwise cut a longer text to the limit.
    fileText.show = [this](const QVariant &value) {
        const QString text = value.isValid() ? ValueToText(value) : QString();
        if (DBEdit2->text() != text)
            setFileEditText(text);
    };
    m_binding->bindLine(DBEdit2, kFileName, fileText);
    m_binding->bindLine(sDBEdit1, kEmailList);
    m_binding->bindCheck(DBCheckBox1, kIsBayer);
    m_binding->bindCheck(DBCheckBox2, kIsSeller);
    // Typing stops at 10 characters; a longer text put in by a suggestion stays whole.
    connect(DBEdit2, &QLineEdit::textChanged, this,
            [this](const QString &text) { DBEdit2->setMaxLength(std::max<int>(kFileTextTyped, int(text.size()))); });
    // Any reset, move, row change or field change reloads all edits, so values written by
    // Button2Click or the suggestion menus show at once.
    auto follow = [this] { m_binding->load(); };
    connect(cdsObjProp, &TDataSet::viewReset, this, follow);
    connect(cdsObjProp, &TDataSet::currentChanged, this, follow);
    connect(cdsObjProp, &TDataSet::rowChanged, this, follow);
    connect(cdsObjProp, &TDataSet::fieldChanged, this, follow);

    // ---- handlers ----
    auto on = [this](QPushButton *b, void (TObjProp::*handler)()) {
        // Each button's handler runs inside Guard, as the binding's handlers do.
        connect(b, &QPushButton::clicked, this,
                [this, handler] { Guard(this, [this, handler] { (this->*handler)(); }); });
    };
    on(btnOk, &TObjProp::btnOkClick);
    on(btnCancel, &TObjProp::btnCancelClick);
    on(Button2, &TObjProp::Button2Click);
    on(sButton2, &TObjProp::sButton2Click);
    on(btnName, &TObjProp::btnNameClick);
    on(sButton1, &TObjProp::sButton1Click);
}

void TObjProp::writeField(const QString &fieldName, const QVariant &value)
{
    // Writes to a closed dataset are dropped.
    if (!cdsObjProp->Active())
        return;
    // In browse state an empty dataset gets a new row and a filled one goes into edit; in edit or
    // insert the value goes straight into the current row, unposted until PostPending or an
    // explicit Post.
    if (cdsObjProp->State() == dsBrowse) {
        if (cdsObjProp->IsEmpty())
            cdsObjProp->Append();
        else
            cdsObjProp->Edit();
    }
    cdsObjProp->FieldByName(fieldName)->SetValue(value);
}

QVariant TObjProp::fieldValue(const QString &fieldName) const
{
    // Values come from the binding rather than from the dataset directly.
    return m_binding->value(fieldName);
}

void TObjProp::setFileEditText(const QString &text)
{
    DBEdit2->setMaxLength(std::max<int>(kFileTextTyped, int(text.size())));
    DBEdit2->setText(text);
}


// ---- opening ------------------------------------------------------------------------------

int TObjProp::DictCode() const
{
    return fieldValue(kExtID).toInt();
}

QString TObjProp::PlacementKey() const
{
    return regkey::ObjProp(DictCode());
}

bool TObjProp::isCounterparty() const
{
    // Read from the panel's visibility, which LoadObjProp sets from the dictionary code.
    return !pnCA1->isHidden();
}

QVariant TObjProp::entryNS() const
{
    // A new entry uses the business given by SetNewEntryNS when it is valid and non-null
    // (ExecuteObjProp passes one), otherwise the main window's current business; an existing entry
    // uses its own id_NS.
    if (FIdObj == -1) {
        if (m_newEntryNS.isValid() && !m_newEntryNS.isNull())
            return m_newEntryNS;
        return DM ? DM->GetCurrentNS() : QVariant();
    }
    return fieldValue(kIdNS);
}

// The name the business gave an extra dictionary, as the workspace's tab shows it; empty for
// the other dictionaries and for a parameter nobody named.
static QString businessDictionaryName(int extId)
{
    QString column;
    // -103 maps to "Obj_Str3" and 5002 to "Adv_Str2"; only -101..-110 and 5001..5010 map to a
    // column.
    if (extId <= -101 && extId >= -110)
        column = QStringLiteral("Obj_Str") + QString::number(-extId - 100);
    else if (extId >= 5001 && extId <= 5010)
        column = QStringLiteral("Adv_Str") + QString::number(extId - 5000);
    TClientDataSet *ddd = DM ? DM->cdsDDD : nullptr;
    // Empty when there is no column, no dataset, a closed dataset or no row with that ColName
    // (case ignored).
    if (column.isEmpty() || !ddd || !ddd->Active() || !ddd->Locate(QStringLiteral("ColName"), column, loCaseInsensitive))
        return QString();
    return ddd->FieldByName(QStringLiteral("ParamName"))->AsString();
}

void TObjProp::LoadObjProp(int id, int ExtID, bool AsCopy)
{
    FIdObj = id;
    // Closed first so that Open reads again with the new parameters.
    cdsObjProp->Close();
    cdsObjProp->Params().ParamByName(QStringLiteral("@id_Obj"))->SetValue(FIdObj);
    cdsObjProp->Params().ParamByName(QStringLiteral("@ExtID"))->SetValue(ExtID);
    cdsObjProp->Open();
    // A new entry's row, either the provider's or an appended one, gets the dictionary code and is
    // posted, so DictCode and PlacementKey can read it from the row.
    if (FIdObj == -1) {
        const QString named = businessDictionaryName(ExtID);
        setWindowTitle(QStringLiteral("Новое значение ") + (named.isEmpty() ? fieldValue(kObjTypeName).toString() : named));
        if (cdsObjProp->IsEmpty())
            cdsObjProp->Append();
        else
            cdsObjProp->Edit();
        cdsObjProp->FieldByName(kExtID)->SetValue(ExtID);
        cdsObjProp->Post();
    } else {
        // The exception leaves ShowObjProp logging and showing nothing; ExecuteObjProp does not
        // catch it, so it reaches that function's caller.
        if (cdsObjProp->IsEmpty())
            throw Exception(QStringLiteral("Запись справочника не найдена (") + QString::number(FIdObj)
                            + QStringLiteral(")"));
        const QString named = businessDictionaryName(fieldValue(kExtID).toInt());
        setWindowTitle((named.isEmpty() ? fieldValue(kObjTypeName).toString() : named) + QStringLiteral(" - ")
                       + fieldValue(kObjName).toString());
    }
    m_binding->load();

    // The card always opens on its first tab; the info tab exists only for counterparties.
    sPageControl1->setCurrentIndex(0);
    const bool counterparty = DictCode() == kCounterparties;
    sPageControl1->setTabVisible(sPageControl1->indexOf(tsInfo), counterparty);
    if (counterparty) {
        pnCA1->show();
        pnCA2->show();
        btnName->show();
        setFixedSize(objprop::kFormWidth, objprop::kFormHeight);
        // For a new entry FIdObj is still -1 here.
        fCAInfo1->LoadInfo(FIdObj);
        readWorkTypes();
        SrcList->clear();
        DstList->clear();
        // A kind already linked to this entry goes straight to the chosen list, any other one to
        // the offered list.
        for (cdsWT->First(); !cdsWT->Eof(); cdsWT->Next()) {
            const int kind = cdsWT->FieldByName(kIdObj)->AsInteger();
            const QString text = cdsWT->FieldByName(kObjName)->AsString();
            if (cdsWT->FieldByName(QStringLiteral("id_Link"))->IsNull())
                fDualList->AddSource(kind, text);
            else
                fDualList->MoveToDest(kind, text);
        }
        // The move buttons keep their design state until the user first picks in a list.
        for (QPushButton *b : {IncBtn, IncAllBtn, ExclBtn, ExclAllBtn})
            b->setEnabled(true);
    } else {
        pnCA1->hide();
        pnCA2->hide();
        btnName->hide();
        setFixedSize(objprop::kFormWidth, objprop::kPlainHeight);
    }
    // Read after the row has its ExtID, so each dictionary keeps its own placement.
    m_placementKey = PlacementKey();

    // Cleared only after everything is read, so the info, the kinds and the title come from the
    // source entry.
    if (AsCopy)
        FIdObj = -1; // the values and the caption stay; saving creates a new entry
}

void TObjProp::readWorkTypes()
{
    cdsWT->Close();
    cdsWT->Params().ParamByName(QStringLiteral("@id_Obj"))->SetValue(FIdObj);
    // For an existing entry the business is the row's id_NS.
    cdsWT->Params().ParamByName(QStringLiteral("@ID_NS"))->SetValue(entryNS());
    cdsWT->Open();
    cdsWT->First();
}

void TObjProp::showEvent(QShowEvent *event)
{
    // On the first show only: placement is restored and the name edit takes the focus.
    if (!m_shown) {
        m_shown = true;
        if (!m_placementKey.isEmpty())
            Guard(this, [this] { LoadFormPlacement(this, m_placementKey); });
        DBEdit1->setFocus();
    }
    QDialog::showEvent(event);
}

// ---- checks -------------------------------------------------------------------------------

void TObjProp::showError(QWidget *owner, QWidget *focus, const QString &text, const QString &caption)
{
    // The message box's owner can differ from the edit that then gets the focus.
    ui::MessageRequest box;
    box.text = text;
    box.caption = caption;
    box.buttons = ui::Buttons::Ok;
    box.icon = ui::Icon::Error;
    box.owner = owner;
    ui::MessageBox(box);
    focus->setFocus();
}

QStringList TObjProp::EmailAddresses(const QString &text)
{
    return objprop::EmailAddresses(text);
}

bool TObjProp::ValidateInput()
{
    objprop::CheckInput in;
    // The edits' texts and the row's values are gathered; the business is passed as a function,
    // read only if a check needs it.
    in.counterparty = isCounterparty();
    in.affiliation = DBEdit3->text();
    in.name = DBEdit1->text();
    in.fileText = DBEdit2->text();
    in.emails = sDBEdit1->text();
    in.idObj = FIdObj;
    in.ns = [this] { return entryNS(); };
    in.ext = fieldValue(kExtID);
    in.nameValue = fieldValue(kObjName);
    in.fileValue = fieldValue(kFileName);
    // CheckEntry may call the server; it returns a failure that names the edit at fault and
    // whether the message belongs to the card.
    const std::optional<objprop::CheckFailure> failed = objprop::CheckEntry(in, *DM->rsCA);
    if (!failed)
        return true;
    QWidget *focus = nullptr;
    switch (failed->edit) {
    case objprop::Edit::Affiliation:
        focus = DBEdit3;
        break;
    case objprop::Edit::Name:
        focus = DBEdit1;
        break;
    case objprop::Edit::FileText:
        focus = DBEdit2;
        break;
    case objprop::Edit::Emails:
        focus = sDBEdit1;
        break;
    }
    // With onCard the card owns the message; otherwise the edit at fault owns it. The edit gets
    // the focus either way.
    showError(failed->onCard ? this : focus, focus, failed->text, failed->caption);
    return false;
}

bool TObjProp::CheckAndConfirm()
{
    if (!ValidateInput())
        return false;
    // Only an existing entry asks for confirmation, and only when the name or short name produced
    // change lines; No returns false with the row left unposted.
    if (FIdObj != -1) {
        QStringList lines;
        const QString format = QStringLiteral("0.##");
        LogFieldChange(cdsObjProp, kObjName, QStringLiteral("название"), format, true, lines);
        LogFieldChange(cdsObjProp, kFileName, QStringLiteral("короткое название"), format, true, lines);
        if (!lines.isEmpty()) {
            ui::MessageRequest ask;
            ask.text = QStringLiteral("Были изменены следующие данные:") + kLineBreak + lines.join(kLineBreak);
            ask.caption = QStringLiteral("Подтвердите изменения");
            ask.buttons = ui::Buttons::YesNo;
            ask.icon = ui::Icon::Question;
            ask.owner = this;
            if (ui::MessageBox(ask) != ui::mrYes)
                return false;
        }
    }
    // Posted so that saving reads committed values.
    PostPending();
    return true;
}

void TObjProp::PostPending()
{
    if (cdsObjProp->State() == dsEdit || cdsObjProp->State() == dsInsert)
        cdsObjProp->Post();
}

// ---- saving -------------------------------------------------------------------------------

bool TObjProp::SaveObjProp()
{
    // True only when saveEntry ran through.
    return Guard(this, [this] { saveEntry(); });
}

void TObjProp::saveEntry()
{
    ui::WaitCursor wait;
    // Posts first, so the values read below include what was last typed.
    PostPending();

    // Everything is read before the transaction opens, so a missing business (the main
    // window has told the user) leaves nothing open on the server.
    const QVariantList args =
        objprop::UnEditArgs(FIdObj, entryNS(), [this](const QString &name) { return fieldValue(name); });
    // Ids of the chosen kinds in the chosen list's order; SaveEntry is told separately whether the
    // card is a counterparty.
    QList<int> kinds;
    for (int i = 0; i < fDualList->DestCount(); ++i)
        kinds << fDualList->DestObject(i);
    // Only a committed entry has an id: a rolled-back new entry stays -1.
    FIdObj = objprop::SaveEntry(*DM->rsCA, FIdObj, args, DictCode() == kCounterparties, kinds, &wait);
}

bool TObjProp::SaveOnClose()
{
    // Saves only after OK; on success the card counts as saved and the notify window receives
    // WM_RECORDSAVED with the entry's id.
    if (m_closeResult != ui::mrOk || !SaveObjProp())
        return false;
    m_saved = true;
    ui::PostMessage(FNotifyWnd, ui::WM_RECORDSAVED, FIdObj, 0);
    return true;
}

// ---- OK, Cancel, closing -------------------------------------------------------------------

void TObjProp::btnOkClick()
{
    // Set first so closeEvent knows to save; Reset puts mrNone back on any exit where the checks
    // did not pass, including an exception.
    m_closeResult = ui::mrOk;
    sPageControl1->setCurrentIndex(0);
    bool passed = false;
    struct Reset
    {
        TObjProp *card;
        bool &passed;
        ~Reset()
        {
            if (!passed)
                card->m_closeResult = ui::mrNone; // also when a check's server call failed
        }
    } reset{this, passed};
    passed = CheckAndConfirm();
    if (!passed)
        return;
    // The modeless card closes with m_checkedForClose set, so closeEvent saves without checking
    // again; a failed save ignores the close, keeps mrOk, and the next close box checks again.
    if (m_kind == Kind::Modeless) {
        m_checkedForClose = true;
        close();
        m_checkedForClose = false;
        return;
    }
    // The modal card saves inside its loop: a failure is shown and the card stays with
    // everything typed, so its caller never loses the input.
    if (SaveObjProp()) {
        m_saved = true;
        done(QDialog::Accepted);
    }
}

void TObjProp::btnCancelClick()
{
    // The modal card just rejects; the modeless one sets mrCancel so closeEvent accepts without
    // saving.
    if (m_kind == Kind::Modal) {
        done(QDialog::Rejected);
        return;
    }
    m_closeResult = ui::mrCancel;
    close();
}

void TObjProp::reject()
{
    // Escape on a modeless card takes the same path as its Cancel button.
    if (m_kind == Kind::Modal) {
        QDialog::reject();
        return;
    }
    Guard(this, [this] { btnCancelClick(); });
}

void TObjProp::closeEvent(QCloseEvent *event)
{
    if (m_kind == Kind::Modal) {
        QDialog::closeEvent(event);
        return;
    }
    // Anything but OK closes without saving.
    if (m_closeResult != ui::mrOk) {
        event->accept();
        return;
    }
    if (!m_checkedForClose) {
        // The close box after a failed save: the input may have changed since OK.
        sPageControl1->setCurrentIndex(0);
        bool passed = false;
        Guard(this, [&] { passed = CheckAndConfirm(); });
        if (!passed) {
            m_closeResult = ui::mrNone;
            event->ignore();
            return;
        }
    }
    // A failed save keeps the card open with its input.
    if (!SaveOnClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

void TObjProp::detachFromModalOwner()
{
    // Only a card with a parent needs detaching.
    if (!parentWidget())
        return;
    // The dialog that owned the card is ending: the card goes on as a window of its own,
    // where it was, rather than being freed with the dialog.
    const QRect bounds = geometry();
    const bool visible = isVisible();
    // setParent hides the widget, which is why the visibility is kept and the card shown again.
    setParent(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                           | Qt::WindowCloseButtonHint);
    setGeometry(bounds);
    if (visible)
        show();
}

// ---- affiliation and kinds of activity ----------------------------------------------------

void TObjProp::Button2Click()
{
    TSelectedObj sel;
    const QVariant pid = fieldValue(kPID);
    // Without an affiliation the picker starts from id 0.
    sel.Id = pid.isValid() ? pid.toInt() : 0;
    sel.Kind = kAffiliationKind;
    if (!SelectDictItem(sel, ExclList()))
        return;
    // Both values are written, then posted, and the binding shows the new name.
    writeField(kPID, sel.Id);
    writeField(kPname, sel.Name);
    cdsObjProp->Post();
}

void TObjProp::IncBtnClick()
{
    // These handlers only forward to fDualList.
    fDualList->IncBtnClick();
}

void TObjProp::IncAllBtnClick()
{
    fDualList->IncAllBtnClick();
}

void TObjProp::ExclBtnClick()
{
    fDualList->ExclBtnClick();
}

void TObjProp::ExclAllBtnClick()
{
    fDualList->ExclAllBtnClick();
}

void TObjProp::SrcListClick()
{
    fDualList->SetButtons();
}

void TObjProp::DstListClick()
{
    fDualList->SetButtons();
}

void TObjProp::UpdateMoveButtons()
{
    fDualList->SetButtons();
}

void TObjProp::sButton2Click()
{
    // -1 makes the modal card open a new entry.
    int newId = -1;
    // The kind belongs to the counterparty's business, whichever one the main window is on
    // now; a refusal there reaches the user from the kind's own card.
    if (!ExecuteObjProp(newId, TDM::GetAttrKindCode(kWorkTypeKind), entryNS()))
        return;
    // Only the chosen list gains the new kind; the offered list is not read again.
    readWorkTypes();
    // Locate also puts cdsWT on the new kind, so its name is read from the current row below.
    if (!cdsWT->Locate(kIdObj, newId)) {
        showError(this, DstList, QStringLiteral("Новый вид деятельности сохранён, но не найден среди видов деятельности бизнеса карточки."),
                  QStringLiteral("Внимание"));
        return;
    }
    // A kind already in either list is not added a second time.
    for (QListWidget *list : {SrcList, DstList})
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->data(Qt::UserRole).toInt() == newId)
                return;
    fDualList->MoveToDest(newId, cdsWT->FieldByName(kObjName)->AsString());
}

// ---- suggestions ----------------------------------------------------------------------------

QString TObjProp::SuggestionCaption(const QString &text)
{
    QString shown = text;
    // A single & would be taken as a mnemonic; "Рога & Копыта" is shown as typed once it is
    // doubled.
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // A tab would start the menu's shortcut column; line breaks cannot show in one item.
    for (const QChar c : {QChar(u'\t'), QChar(u'\r'), QChar(u'\n')})
        shown.replace(c, QLatin1Char(' '));
    return QStringLiteral("Вставить \"") + shown + QStringLiteral("\"");
}

QString TObjProp::FileTextSuggestion(const QString &objName)
{
    const QString s =
        ReplaceAll(objName, {QStringLiteral("ООО"), QStringLiteral("ЗАО"), QStringLiteral("\"")}, QString());
    // Cut to 10 before trimming: a remainder " Ромашка Плюс" gives " Ромашка П", then "Ромашка П",
    // 9 characters.
    return s.left(kFileTextTyped).trimmed();
}

void TObjProp::fillSuggestions(QMenu *menu, const QStringList &texts, void (TObjProp::*handler)(QAction *))
{
    menu->clear();
    // Clipboard text that is not blank becomes a further item; an empty suggestion still gets an
    // item, shown as Вставить "".
    QStringList all = texts;
    const QString clip = ui::ClipboardText();
    if (!clip.trimmed().isEmpty())
        all << clip;
    for (const QString &text : std::as_const(all)) {
        auto *item = new QAction(SuggestionCaption(text), menu);
        // The item keeps the raw text; only the caption is escaped.
        item->setData(text);
        connect(item, &QAction::triggered, this,
                [this, item, handler] { Guard(this, [this, item, handler] { (this->*handler)(item); }); });
        menu->addAction(item);
    }
    // popup does not block, and the item's handler runs when the user picks it.
    menu->popup(QCursor::pos());
}

void TObjProp::btnNameClick()
{
    const QVariant pname = fieldValue(kPname);
    fillSuggestions(pmInsName, {pname.isValid() ? ValueToText(pname) : QString()}, &TObjProp::InsNameClick);
}

void TObjProp::sButton1Click()
{
    const QVariant name = fieldValue(kObjName);
    fillSuggestions(pmInsFile, {FileTextSuggestion(name.isValid() ? ValueToText(name) : QString())},
                    &TObjProp::InsFileClick);
}

void TObjProp::InsNameClick(QAction *item)
{
    // Written and posted at once, so the check on OK sees it as a change.
    writeField(kObjName, item->data().toString());
    cdsObjProp->Post();
}

void TObjProp::InsFileClick(QAction *item)
{
    writeField(kFileName, item->data().toString());
    cdsObjProp->Post();
}

void TObjProp::aNoteExecute()
{
    ShowNotepad();
}

// ---- opening the card ------------------------------------------------------------------------

TObjProp *ShowObjProp(int id, int ExtID, QObject *NotifyWnd, bool AsCopy)
{
    // A modal dialog running now (the picker, whose tool bar may open the card) would block
    // a window that is not its own: the card belongs to it while it runs.
    QWidget *modal = QApplication::activeModalWidget();
    // The card's parent is the modal widget running now, or none.
    auto card = std::make_unique<TObjProp>(TObjProp::Kind::Modeless, modal);
    // Frees itself on close; until it is released, the unique_ptr frees it when loading fails.
    card->setAttribute(Qt::WA_DeleteOnClose);
    card->SetNotifyWnd(NotifyWnd);
    // A failure is logged and the card freed, so the caller gets nullptr.
    const bool opened = LogOnFailure(QStringLiteral("Карточка записи справочника не открыта"), [&] {
        card->LoadObjProp(id, ExtID, AsCopy);
        card->show();
    });
    if (!opened)
        return nullptr;
    TObjProp *self = card.release();
    // When that dialog ends the card is detached rather than freed with it; the connection has the
    // card as context, so it goes with a card that closed first.
    if (auto *dialog = qobject_cast<QDialog *>(modal))
        QObject::connect(dialog, &QDialog::finished, self, [self] { self->detachFromModalOwner(); });
    return self;
}

bool ExecuteObjProp(int &id, int ExtID, const QVariant &ns)
{
    // The card's owner is the active window, or the main window when none is active.
    QWidget *owner = QApplication::activeWindow();
    if (!owner && DM)
        owner = DM->MainForm();
    auto card = std::make_unique<TObjProp>(TObjProp::Kind::Modal, owner);
    // The business a new entry gets.
    card->SetNewEntryNS(ns);
    // Read errors reach the caller here.
    card->LoadObjProp(id, ExtID, false);
    // Both OK and Saved are needed; btnOkClick sets the saved flag only after a successful save.
    if (ui::ExecModal(card.get()) != ui::mrOk || !card->Saved())
        return false;
    id = card->IdObj();
    return true;
}
