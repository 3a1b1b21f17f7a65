/*
 * Runs the card window for one file record. The constructor calls createComponents, which declares
 * the fields of cdsFileProp and the currency set cdsCur, builds the form from its table, and ties
 * the record to the controls through ui::CardBinding. Typed values go into the record unposted,
 * and every change of the data set reloads the controls. LoadFileProp must run before the card is
 * shown. OK posts and checks the counterparties, then closeEvent saves through fileprop::Save
 * inside a server transaction and posts WM_RECORDSAVED to the notify window. ShowFileProp creates,
 * loads and shows a card, and returns null if loading fails.
 */
#include "archive/uFileProp.h"

#include "archive/FilePropChecks.h"
#include "archive/FilePropLayout.h"
#include "archive/uDataList.h"
#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "core/FieldNames.h"

#include "base/Exception.h"
#include "base/FileNames.h"
#include "base/StoredName.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "dataset/TRxMemoryData.h"
#include "remote/TSocketConnection.h"
#include "remote/Wire.h"
#include "ui/CardBinding.h"
#include "ui/Cursor.h"
#include "ui/WindowMessages.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <optional>

namespace {

// Names of cdsFileProp fields that the bindings, the checks and the save read by name.
const QString kIdSeller = QStringLiteral("id_Seller");
const QString kIdBayer = QStringLiteral("id_Bayer");
const QString kIdWorkType = QStringLiteral("id_WorkType");
const QString kDocNum = QStringLiteral("DocNum");
const QString kDocDate = QStringLiteral("DocDate");
const QString kIdCrn = QStringLiteral("id_Crn");
const QString kCrnName = QStringLiteral("CrnName");
const QString kComment = QStringLiteral("Comment");
const QString kEmailTo = QStringLiteral("EmailTo");
const QString kSubj = QStringLiteral("Subj");
const QString kEmailDate = QStringLiteral("EmailDate");
// Sent as @ExtID to cdsCur in LoadFileProp.
constexpr int kCurrencies = 1000; // the dictionary code of currencies

} // namespace

// ---- design -------------------------------------------------------------------------------

TFileProp::TFileProp() : QDialog(nullptr)
{
    setObjectName(QStringLiteral("FileProp"));
    // Parentless with the window type Qt::Window: a top-level window with a taskbar entry of
    // its own, not tied to the window that opened it (a parentless Qt::Dialog would be made
    // transient for the application).
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    // Once closeEvent accepts, the card frees itself, so nothing else keeps the pointer that
    // ShowFileProp returns.
    setAttribute(Qt::WA_DeleteOnClose);
    // The main window ends the program also while cards are open.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Файл"));
    createComponents();
    // Starting size: the names area, one open work-type row, four closed ones and the state area.
    // UpdateLayout replaces it with the real height of pnCA once the record is known.
    setFixedSize(fileprop::kWidth, fileprop::kNamesHeight + kWorkTypeRowOpen + 4 * kWorkTypeRowClosed
                                       + fileprop::kStateHeight + kHeightAbovePnCA);
}

TFileProp::~TFileProp()
{
    // A card that never showed (its record could not be read) has no placement worth keeping.
    if (!m_shown)
        return;
    SaveFormPlacementQuietly(this, PlacementKey());
}

// Everything is created here in one pass, before any load. LoadFileProp relies on cdsCur, cbCrn,
// m_binding and btnFile existing.
void TFileProp::createComponents()
{
    // ---- data ----
    cdsFileProp = new TClientDataSet(this);
    cdsFileProp->setObjectName(QStringLiteral("cdsFileProp"));
    // The remote server is set only when DM exists, so the card can be built without it. Loading
    // still needs DM.
    if (DM)
        cdsFileProp->SetRemoteServer(DM->rsCA);
    cdsFileProp->SetProviderName(QStringLiteral("dsFileProp"));
    // @id_File and @id_User get their values in LoadFileProp before each open.
    cdsFileProp->Params().CreateParam(ftInteger, QStringLiteral("@RETURN_VALUE"), ptResult);
    cdsFileProp->Params().CreateParam(ftInteger, QStringLiteral("@id_File"), ptInput);
    cdsFileProp->Params().CreateParam(ftInteger, QStringLiteral("@id_User"), ptInput);
    {
        // add declares several fields of one type and size in the given order. ten declares
        // prefix1 to prefix10, for example "Adv_Digit1" to "Adv_Digit10".
        auto add = [&](std::initializer_list<const char *> names, TFieldType type, int size = 0) {
            for (const char *name : names)
                cdsFileProp->AddField(QString::fromLatin1(name), type, size);
        };
        auto ten = [&](const char *prefix, TFieldType type, int size = 0) {
            for (int i = 1; i <= 10; ++i)
                cdsFileProp->AddField(QString::fromLatin1(prefix) + QString::number(i), type, size);
        };
        add({"id_File", "id_email"}, ftInteger);
        add({"FileGUID"}, ftString, 50);
        add({"Deleted"}, ftBoolean);
        add({"id_DocType", "id_WorkType", "id_Seller", "id_Bayer", "id_Org3", "id_Org4"}, ftInteger);
        add({"DocNum"}, ftString, 255);
        add({"DocDate", "DocDateStop", "DateCreate"}, ftDateTime);
        add({"isAutoLong"}, ftBoolean);
        add({"DocSumm"}, ftBCD);
        add({"id_Crn", "id_State"}, ftInteger);
        add({"Comment", "CalcName", "OrigName", "FileInfo"}, ftString, 255);
        add({"xVers", "FileSize"}, ftInteger);
        ten("Adv_Digit", ftBCD);
        ten("Adv_Date", ftDateTime);
        ten("id_DicFile", ftInteger);
        add({"ID_NS"}, ftInteger);
        add({"BayerName", "BayerCAName"}, ftString, 255);
        add({"BayerID_CA"}, ftInteger);
        add({"SellerName", "SellerCAName"}, ftString, 255);
        add({"SellerID_CA"}, ftInteger);
        add({"isBayer", "isSeller"}, ftBoolean);
        add({"Org3Name", "Org4Name", "WorkTypeName", "DocTypeName", "StateName", "CrnName"}, ftString, 255);
        add({"EmailDateCreate", "EmailDate"}, ftDateTime);
        add({"EmailFrom", "EmailName", "EmailTo", "Subj"}, ftString, 255);
        ten("Adv_Str", ftString, 255);
        add({"xID_NS", "id_User_F", "id_User_L"}, ftInteger);
        add({"LastEdit"}, ftDateTime);
        add({"id_WorkType2", "id_WorkType3", "id_WorkType4", "id_WorkType5"}, ftInteger);
        add({"BayerDeleted", "SellerDeleted"}, ftBoolean);
        add({"FIO", "LastFIO", "WorkTypeName1", "WorkTypeName2", "WorkTypeName3", "WorkTypeName4", "WorkTypeName5"},
            ftString, 255);
    }

    cdsCur = new TClientDataSet(this);
    cdsCur->setObjectName(QStringLiteral("cdsCur"));
    if (DM)
        cdsCur->SetRemoteServer(DM->rsCA);
    cdsCur->SetProviderName(QStringLiteral("dsObjGetList"));
    cdsCur->Params().CreateParam(ftInteger, QStringLiteral("@RETURN_VALUE"), ptResult);
    cdsCur->Params().CreateParam(ftInteger, QStringLiteral("@ExtID"), ptInput);
    cdsCur->Params().CreateParam(ftInteger, QStringLiteral("@id_NS"), ptInput);

    // ---- the form: built from its table (FilePropLayout.cpp) ----
    // One column for the captions, as wide as the longest one in the font in use.
    const int labelWidth =
        std::max(fileprop::kLabelWidth, fontMetrics().horizontalAdvance(QStringLiteral("Название системное")) + 8);
    const QHash<QString, QWidget *> form = fileprop::BuildForm(this, labelWidth);
    // Looks the widget up by name and casts it to the member's own type. A name missing from the
    // form leaves the member null and stops debug builds at the assert.
    auto get = [&form]<typename W>(W *&member, const QString &name) {
        member = static_cast<W *>(form.value(name));
        Q_ASSERT(member);
    };
    get(Panel1, QStringLiteral("Panel1"));
    get(btnNote, QStringLiteral("btnNote"));
    get(btnCopyToBuff, QStringLiteral("btnCopyToBuff"));
    get(btnPasteFromBuff, QStringLiteral("btnPasteFromBuff"));
    get(btnOk, QStringLiteral("btnOk"));
    get(btnCancel, QStringLiteral("btnCancel"));
    get(PageControl1, QStringLiteral("PageControl1"));
    get(tsInfo, QStringLiteral("tsInfo"));
    get(tsNote, QStringLiteral("tsNote"));
    get(NoteText, QStringLiteral("NoteText"));
    get(gbMail, QStringLiteral("gbMail"));
    get(edEmailFrom, QStringLiteral("edEmailFrom"));
    get(edEmailTo, QStringLiteral("edEmailTo"));
    get(edSubj, QStringLiteral("edSubj"));
    get(edEmailDate, QStringLiteral("edEmailDate"));
    get(pnCA, QStringLiteral("pnCA"));
    get(pnNames, QStringLiteral("pnNames"));
    get(edCalcName, QStringLiteral("edCalcName"));
    // ppW[0] to ppW[4] are the widgets "ppW1" to "ppW5": the five work-type rows that
    // UpdateWorkTypeRows opens and closes.
    for (int n = 0; n < 5; ++n)
        get(ppW[n], QStringLiteral("ppW") + QString::number(n + 1));
    get(pnState, QStringLiteral("pnState"));
    get(pnDoc, QStringLiteral("pnDoc"));
    // Each value gets three widgets named after its field, "ed…", "btnSelect…" and "btnMenu…",
    // indexed by the same Value as edValue.
    for (int v = 0; v < vCount; ++v) {
        get(edValue[v], QStringLiteral("ed") + NameField(Value(v)));
        get(btnSelect[v], QStringLiteral("btnSelect") + NameField(Value(v)));
        get(btnMenu[v], QStringLiteral("btnMenu") + NameField(Value(v)));
    }
    get(edDocNum, QStringLiteral("edDocNum"));
    get(edDocDate, QStringLiteral("edDocDate"));
    get(edDocSumm, QStringLiteral("edDocSumm"));
    get(btnSumm, QStringLiteral("btnSumm"));
    get(cbCrn, QStringLiteral("cbCrn"));
    get(edComment, QStringLiteral("edComment"));
    get(edOrigName, QStringLiteral("edOrigName"));
    get(btnUpload, QStringLiteral("btnUpload"));
    get(btnFile, QStringLiteral("btnFile"));

    btnOk->setDefault(true);
    PageControl1->setDocumentMode(true);
    NoteText->setLineWrapMode(QPlainTextEdit::NoWrap);
    NoteText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    NoteText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edDocNum->setMaxLength(255);
    edDocSumm->setAlignment(Qt::AlignRight);
    edComment->setMaxLength(255);
    // btnFile stays disabled until LoadFileProp finds a stored original name.
    pmFile = new QMenu(btnFile);
    pmFile->setObjectName(QStringLiteral("pmFile"));
    miOpen = pmFile->addAction(QStringLiteral("Открыть"));
    miOpen->setObjectName(QStringLiteral("miOpen"));
    miSave = pmFile->addAction(QStringLiteral("Сохранить"));
    miSave->setObjectName(QStringLiteral("miSave"));
    btnFile->setMenu(pmFile);
    btnFile->setEnabled(false);
    PageControl1->setCurrentWidget(tsInfo);

    // ---- value menus: the kind in Tag, then "Добавить в буфер" and a separator ----
    auto valueMenuOf = [&](const char *name, int kind) {
        auto *menu = new QMenu(this);
        menu->setObjectName(QString::fromLatin1(name));
        menu->setProperty("Tag", kind);
        TDM::AddClipBrdMenuItem(menu, QStringLiteral("Добавить в буфер"), 1, [this](QAction *) { AddValueToClipBrd(); });
        TDM::AddClipBrdMenuItem(menu, QStringLiteral("-"), 0, {});
        return menu;
    };
    pmSellerName = valueMenuOf("pmSellerName", 3);
    pmBayerName = valueMenuOf("pmBayerName", 3);
    pmStateName = valueMenuOf("pmStateName", 7);
    pmWorkTypeName = valueMenuOf("pmWorkTypeName", 6);
    pmDocTypeName = valueMenuOf("pmDocTypeName", 5);

    // ---- drop areas and the keys of the value edits (eventFilter) ----
    for (QWidget *area : {static_cast<QWidget *>(gbMail), pnCA, pnDoc}) {
        area->setAcceptDrops(true);
        area->installEventFilter(this);
    }
    // The editable fields would take a dropped file's path as text: files and mails on them
    // are the panel's drop (eventFilter), plain text stays theirs.
    for (QLineEdit *edit : {edDocNum, static_cast<QLineEdit *>(edDocDate), edDocSumm, edComment})
        edit->installEventFilter(this);
    // The document-type edit is the only value edit left without the filter.
    for (int v = 0; v < vCount; ++v)
        if (v != vDocType)
            edValue[v]->installEventFilter(this);

    // ---- the record follows into the controls; typing goes into the record unposted ----
    m_binding = new ui::CardBinding(cdsFileProp, this);
    m_binding->setWriter([this](const QString &field, const QVariant &value) { editField(field, value); });
    m_binding->setGuard([this](const std::function<void()> &body) { Guard(this, body); });
    // A null field (an invalid QVariant) shows as empty text.
    auto textOf = [](const QVariant &v) { return v.isValid() ? ValueToText(v) : QString(); };
    m_binding->bindLine(edEmailFrom, kEmailFrom, {}, true);
    ui::CardLineFormat emailTo;
    emailTo.show = [this, textOf](const QVariant &v) {
        const QString text = textOf(v);
        if (edEmailTo->text() != text)
            edEmailTo->setText(text);
        // A long list of recipients shows its start; the whole list (plain text) is the tool tip.
        edEmailTo->setCursorPosition(0);
        // Wrapping the list in <qt> makes it a rich-text tool tip, which Qt word-wraps. Escaping
        // keeps angle-bracketed addresses visible as text.
        edEmailTo->setToolTip(text.isEmpty() ? QString()
                                             : QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>"));
    };
    m_binding->bindLine(edEmailTo, kEmailTo, emailTo, true);
    m_binding->bindLine(edSubj, kSubj, {}, true);
    ui::CardLineFormat emailDate;
    emailDate.text = fileprop::DateTimeText;
    m_binding->bindLine(edEmailDate, kEmailDate, emailDate, true);
    m_binding->bindLine(edCalcName, kCalcName, {}, true);
    for (int v = 0; v < vCount; ++v)
        m_binding->bindLine(edValue[v], NameField(Value(v)), {}, true);
    m_binding->bindLine(edDocNum, kDocNum);
    m_binding->bindLine(edComment, kComment);
    ui::CardLineFormat origName;
    // A name equal to the loaded one is shown as the stored file name built with the record's id.
    // Any other name, such as a file just chosen, shows as it is. An empty name shows empty.
    origName.text = [this, textOf](const QVariant &v) {
        // The stored name as the lists show it; a file just chosen shows its whole path.
        const QString name = textOf(v);
        return name == FLoadedOrigName && !name.isEmpty()
                   ? base::storedFileName(name, fieldValue(kIdFile).toLongLong())
                   : name;
    };
    m_binding->bindLine(edOrigName, kOrigName, origName, true);
    // A typed sum or date stays as typed until it is posted (or refused: BeforePost).
    ui::CardLineFormat summ;
    summ.text = fileprop::SummText;
    summ.read = fileprop::ReadSumm;
    summ.holdTyped = true;
    m_binding->bindLine(edDocSumm, kDocSumm, summ);
    ui::CardLineFormat date;
    // The edit is rewritten only when the stored day differs, or when the record has no date but
    // the edit still shows digits. Otherwise text being typed is left alone.
    date.show = [this](const QVariant &v) {
        const QDate day = v.toDateTime().date();
        if (edDocDate->Date() != day || (day.isNull() && fileprop::HasDigit(edDocDate->text())))
            edDocDate->SetDate(day);
    };
    // The typed text is parsed together with the date the edit currently holds.
    date.read = [this](const QString &text) { return fileprop::ReadTypedDate(text, edDocDate->Date()); };
    date.holdTyped = true;
    m_binding->bindLine(edDocDate, kDocDate, date);
    m_binding->bindCombo(cbCrn, kIdCrn, kCrnName);
    // Every kind of change in cdsFileProp reloads all bound controls from the record.
    auto follow = [this] { dataToControls(); };
    connect(cdsFileProp, &TDataSet::viewReset, this, follow);
    connect(cdsFileProp, &TDataSet::currentChanged, this, follow);
    connect(cdsFileProp, &TDataSet::rowChanged, this, follow);
    connect(cdsFileProp, &TDataSet::fieldChanged, this, follow);
    // BeforePost throws on bad typed text, which stops the post. AfterPost drops the held text,
    // reloads the controls and lays out again, since posted work-type values can open or close
    // rows.
    cdsFileProp->AfterOpen = [this](TDataSet *) { UpdateLayout(); };
    cdsFileProp->BeforePost = [this](TDataSet *) { checkTypedValues(); };
    cdsFileProp->AfterPost = [this](TDataSet *) {
        m_binding->clearTyped();
        dataToControls();
        UpdateLayout();
    };

    // ---- handlers ----
    auto on = [this](QAbstractButton *b, auto handler) {
        connect(b, &QAbstractButton::clicked, this, [this, handler] { Guard(this, [&] { handler(); }); });
    };
    on(btnOk, [this] { btnOkClick(); });
    on(btnCancel, [this] { btnCancelClick(); });
    on(btnNote, [this] { btnNoteClick(); });
    on(btnCopyToBuff, [this] { btnCopyToBuffClick(); });
    on(btnPasteFromBuff, [this] { btnPasteFromBuffClick(); });
    on(btnUpload, [this] { btnUploadClick(); });
    on(btnSumm, [this] { btnSummClick(); });
    for (int v = 0; v < vCount; ++v) {
        on(btnSelect[v], [this, v] { SelectValue(Value(v)); });
        on(btnMenu[v], [this, v] { ShowValueMenu(Value(v)); });
    }
    connect(pmFile, &QMenu::aboutToShow, this, [this] { Guard(this, [this] { PrepareFileMenu(); }); });
    connect(miOpen, &QAction::triggered, this, [this] { Guard(this, [this] { miOpenClick(); }); });
    connect(miSave, &QAction::triggered, this, [this] { Guard(this, [this] { miSaveClick(); }); });
}

// True only for the four freely editable line edits. A null object never matches.
bool TFileProp::isDocEdit(const QObject *watched) const
{
    return watched && (watched == edDocNum || watched == edDocDate || watched == edDocSumm || watched == edComment);
}

// Does nothing while the record is closed. A browsing record is put into edit first; one already
// in edit or insert just takes the value. Nothing is posted here.
void TFileProp::editField(const QString &fieldName, const QVariant &value)
{
    if (!cdsFileProp->Active())
        return;
    if (cdsFileProp->State() == dsBrowse)
        cdsFileProp->Edit();
    cdsFileProp->FieldByName(fieldName)->SetValue(value);
}

// Sets the value and posts at once. BeforePost can throw here and leave the record in edit.
void TFileProp::writeField(const QString &fieldName, const QVariant &value)
{
    if (!cdsFileProp->Active())
        return;
    editField(fieldName, value);
    cdsFileProp->Post();
}

// Posts only a record that is being edited or inserted. A refused post throws to the caller.
void TFileProp::postPending()
{
    if (cdsFileProp->State() == dsEdit || cdsFileProp->State() == dsInsert)
        cdsFileProp->Post();
}

// The sum is checked before the date, so with both bad only the sum's message is shown.
void TFileProp::checkTypedValues() const
{
    if (m_binding->hasBad(edDocSumm))
        throw Exception(fileprop::BadSummMessage(edDocSumm->text()));
    if (m_binding->hasBad(edDocDate))
        throw Exception(fileprop::BadDateMessage(edDocDate->text()));
}

// Returns an invalid QVariant when the set is closed, or empty while browsing. A record being
// inserted into an empty set is still read.
QVariant TFileProp::fieldValue(const QString &fieldName) const
{
    if (!cdsFileProp->Active() || (cdsFileProp->IsEmpty() && cdsFileProp->State() == dsBrowse))
        return QVariant();
    return cdsFileProp->FieldByName(fieldName)->Value();
}

void TFileProp::dataToControls()
{
    m_binding->load();
}

// The first item carries a null id, so the combo can clear id_Crn. Each later item holds a
// currency id as its data. The set is rewound after the copy.
void TFileProp::fillCurrencies()
{
    cbCrn->clear();
    cbCrn->addItem(QString(), QVariant()); // no currency (Null)
    for (cdsCur->First(); !cdsCur->Eof(); cdsCur->Next())
        cbCrn->addItem(cdsCur->FieldByName(kObjName)->AsString(), cdsCur->FieldByName(kIdObj)->AsInteger());
    cdsCur->First();
}

// The paste button is enabled only while the buffer data set exists and is open, and its hint then
// comes from DM.
void TFileProp::updatePasteButton()
{
    const bool open = DM && DM->mdOperBuff && DM->mdOperBuff->Active();
    btnPasteFromBuff->setEnabled(open);
    btnPasteFromBuff->setToolTip(open ? DM->OperBuffHint : QString());
}

// vCount has no menu. Any Value not named here gets pmWorkTypeName.
QMenu *TFileProp::valueMenu(Value v) const
{
    switch (v) {
    case vSeller:
        return pmSellerName;
    case vBayer:
        return pmBayerName;
    case vDocType:
        return pmDocTypeName;
    case vState:
        return pmStateName;
    case vCount:
        return nullptr;
    default:
        return pmWorkTypeName;
    }
}

QString TFileProp::PlacementKey() const
{
    return regkey::FileProp();
}

// ---- loading --------------------------------------------------------------------------------

void TFileProp::LoadFileProp(int id_File, bool AsCopy)
{
    // The currency list is filled before the record opens. When the open resets the view and the
    // controls reload, cbCrn already has the items the record's id_Crn refers to.
    const QVariant ns = DM->GetCurrentNS();
    cdsCur->Close();
    cdsCur->Params().ParamByName(QStringLiteral("@id_NS"))->SetValue(ns);
    cdsCur->Params().ParamByName(QStringLiteral("@ExtID"))->SetValue(kCurrencies);
    cdsCur->Open();
    fillCurrencies();

    // A refresh of the shared naming rules of the business.
    DM->cdsDDD->Close();
    DM->cdsDDD->Params().ParamByName(QStringLiteral("@id_NS"))->SetValue(DM->GetCurrentNS());
    DM->cdsDDD->Params().ParamByName(QStringLiteral("@isInt"))->SetValue(QVariant());
    DM->cdsDDD->Open();

    // Dropped content left from a previous load is discarded with the old record.
    FDropStream.reset();
    FFileId = id_File;
    m_binding->clearTyped();
    cdsFileProp->Close();
    cdsFileProp->Params().ParamByName(QStringLiteral("@id_File"))->SetValue(FFileId);
    cdsFileProp->Params().ParamByName(QStringLiteral("@id_User"))->SetValue(DM->IdUser);
    cdsFileProp->Open();
    if (cdsFileProp->IsEmpty())
        throw Exception(QStringLiteral("Файл не найден"));

    // A copy first reads the source record, then becomes id -1 with no original name. A save then
    // creates a new record, and HasNewContent stays false until a file is chosen.
    if (AsCopy)
        FFileId = -1;
    // The Edit/Post pair runs on every load, so AfterPost lays the card out for the loaded values.
    cdsFileProp->Edit();
    if (FFileId == -1) {
        cdsFileProp->FieldByName(kIdFile)->SetValue(-1);
        cdsFileProp->FieldByName(kOrigName)->SetValue(QVariant());
    }
    cdsFileProp->Post();
    // The loaded name is the baseline for HasNewContent and for how edOrigName shows the name.
    FLoadedOrigName = fieldValue(kOrigName).toString();
    btnFile->setEnabled(!FLoadedOrigName.isEmpty());
    // File 42 shows "Файл - 42"; a copy (id -1) shows "Файл".
    setWindowTitle(FFileId > 0 ? QStringLiteral("Файл - ") + QString::number(FFileId) : QStringLiteral("Файл"));
    PageControl1->setCurrentWidget(tsInfo);
    dataToControls();
    updatePasteButton();
}

// ---- layout ---------------------------------------------------------------------------------

void TFileProp::UpdateWorkTypeRows()
{
    // n = 1 reads "id_WorkType"; n = 3 reads "id_WorkType3".
    auto isSet = [this](int n) { // n: 1..5
        const QString name = n == 1 ? kIdWorkType : kIdWorkType + QString::number(n);
        return fieldValue(name).isValid();
    };
    // With only id_WorkType and id_WorkType2 set: row 1 is open, row 2 is open because row 1 is
    // set, row 3 is open because row 2 is set, and rows 4 and 5 are closed.
    for (int n = 1; n <= 5; ++n) {
        // Row 1 always; row N+1 as soon as row N has a value, and while it has one itself.
        const bool open = n == 1 || isSet(n - 1) || isSet(n);
        QWidget *row = ppW[n - 1];
        row->setFixedHeight(open ? kWorkTypeRowOpen : kWorkTypeRowClosed);
        // A collapsed row's controls are out of sight and out of the tab order.
        for (QWidget *child : row->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            child->setVisible(open);
    }
}

// pnCA becomes the sum of the minimum heights of its direct children that are not hidden. The
// window becomes that sum plus the fixed part above the panel. isHidden is used because it answers
// correctly before the card is first shown.
void TFileProp::UpdateLayout()
{
    UpdateWorkTypeRows();
    int sum = 0;
    for (QWidget *child : pnCA->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (!child->isHidden())
            sum += child->minimumHeight();
    pnCA->setFixedHeight(sum);
    setFixedSize(fileprop::kWidth, sum + kHeightAbovePnCA);
}

// Placement, layout and the paste button are set on the first show only. Later shows keep what the
// user has arranged.
void TFileProp::showEvent(QShowEvent *event)
{
    if (!m_shown) {
        m_shown = true;
        Guard(this, [this] { LoadFormPlacement(this, PlacementKey()); });
        UpdateLayout();
        updatePasteButton();
    }
    QDialog::showEvent(event);
}

void TFileProp::changeEvent(QEvent *event)
{
    // The buffer may have been filled or emptied in another window meanwhile.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        updatePasteButton();
    QDialog::changeEvent(event);
}

// ---- checks ---------------------------------------------------------------------------------

bool TFileProp::CheckCounterparties()
{
    // CounterpartyError returns a message only when the seller and buyer pair is refused. The card
    // then switches to the info tab, shows the error over the buyer edit and moves focus there.
    const std::optional<QString> error = fileprop::CounterpartyError(fieldValue(kIdSeller), fieldValue(kIdBayer));
    if (!error)
        return true;
    QLineEdit *buyerEdit = edValue[vBayer];
    PageControl1->setCurrentWidget(tsInfo);
    ui::MessageRequest box;
    box.text = *error;
    box.caption = fileprop::kCounterpartyCaption;
    box.buttons = ui::Buttons::Ok;
    box.icon = ui::Icon::Error;
    box.owner = buyerEdit;
    ui::MessageBox(box);
    buyerEdit->setFocus();
    return false;
}

// ---- saving ---------------------------------------------------------------------------------

QString TFileProp::SenderAddress(const QString &emailFrom)
{
    return fileprop::SenderAddress(emailFrom);
}

QString TFileProp::FileNamePart(const QString &origName)
{
    return base::FileNamePart(origName);
}

// A name other than the loaded one means a new file was chosen. For a copy, any chosen name
// differs from the empty baseline.
bool TFileProp::HasNewContent() const
{
    return fieldValue(kOrigName).toString() != FLoadedOrigName;
}

QVariantList TFileProp::SaveArguments() const
{
    return fileprop::SaveArguments(
        FFileId, [this](const QString &field) { return fieldValue(field); }, DM->GetCurrentNS(), HasNewContent());
}

// Either returns true or throws. postPending can throw on bad typed text before anything reaches
// the server. The request carries the current id, so fileprop::Save knows whether it creates or
// updates.
bool TFileProp::SaveFileProp()
{
    ui::WaitCursor wait;
    postPending();
    fileprop::SaveRequest request;
    request.fileId = FFileId;
    request.arguments = SaveArguments();
    request.origName = fieldValue(kOrigName).toString();
    request.newContent = HasNewContent();
    request.dropStream = FDropStream.get();

    TSocketConnection *server = DM->rsCA;
    fileprop::SaveSteps steps;
    // The write lock is held while the content travels: a save carries what the server's
    // bounds allow inside a bracket.
    steps.readContent = [](const QString &name, QIODevice *stream) {
        // The content read is capped at the smaller of the wire's upload limit and the save limit.
        return TDM::ReadUploadContent(name, stream, std::min(wire::maxUploadBytes(), wire::kMaxSaveContentBytes));
    };
    steps.begin = [server] { ServerBeginTrans(server); };
    steps.saveRecord = [server](QVariantList &args) {
        return server->AppServer().Call(QStringLiteral("VX_File_UnEdit_v2"), args);
    };
    steps.upload = [](int id, const QString &name, QIODevice *content) { DM->UploadFile(id, name, content); };
    steps.commit = [server] { ServerCommitTrans(server); };
    // The wait cursor is restored first, so it does not stay up while the failure is handled.
    steps.rollback = [&wait, server] {
        wait.restore();
        ServerRollbackTrans(server);
    };
    // A failure leaves FFileId as it was: a new record is new again, so a retry creates it afresh.
    FFileId = fileprop::Save(request, steps);
    // Committed: the content is the stored one now.
    FDropStream.reset();
    FLoadedOrigName = request.origName;
    return true;
}

// Saves only after OK. A failed or refused save returns false, and closeEvent then keeps the card
// open. On success the notify window receives the saved id in the message.
bool TFileProp::SaveOnClose()
{
    if (m_result != ui::mrOk)
        return false;
    bool saved = false;
    if (!Guard(this, [&] { saved = SaveFileProp(); }) || !saved)
        return false;
    ui::PostMessage(FNotifyWnd, ui::WM_RECORDSAVED, FFileId, 0);
    return true;
}

// ---- OK, Cancel, closing ----------------------------------------------------------------------

void TFileProp::btnOkClick()
{
    // The result is OK before the check: after a refused check or a failed save the close
    // box saves again (after the check again); only "Отмена" closes without saving.
    m_result = ui::mrOk;
    // Typed text is posted first, so the check reads the current seller and buyer. A refused post
    // throws out of this handler into its Guard.
    postPending();
    if (!CheckCounterparties())
        return;
    // The flag tells closeEvent the check has just passed. It is cleared again for the case where
    // the close is refused because the save failed.
    m_checkedForClose = true;
    close();
    m_checkedForClose = false;
}

void TFileProp::btnCancelClick()
{
    m_result = ui::mrCancel;
    close();
}

// Esc and other dialog rejections close the card like "Отмена".
void TFileProp::reject()
{
    Guard(this, [this] { btnCancelClick(); });
}

// Without OK the close goes through unsaved. With OK from the close box the check runs again, and
// a failed check or save keeps the card open.
void TFileProp::closeEvent(QCloseEvent *event)
{
    if (m_result != ui::mrOk) {
        event->accept();
        return;
    }
    if (!m_checkedForClose) {
        // The close box with the result OK: the input may have changed since OK.
        bool passed = false;
        Guard(this, [&] {
            postPending();
            passed = CheckCounterparties();
        });
        if (!passed) {
            event->ignore();
            return;
        }
    }
    if (!SaveOnClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

// ---- opening ----------------------------------------------------------------------------------

TFileProp *ShowFileProp(int id_File, QObject *NotifyWnd, bool AsCopy)
{
    // Stays null when the record cannot be read, which is what callers get in that case.
    TFileProp *result = nullptr;
    // A card that cannot be read is freed before its error reaches the application's handler.
    auto card = std::make_unique<TFileProp>();
    card->SetNotifyWnd(NotifyWnd);
    Guard(nullptr, [&] {
        // The card moves into the lambda, so a throw from LoadFileProp deletes it during
        // unwinding. On success it is released, and from then on it is freed by its own close.
        std::unique_ptr<TFileProp> opening = std::move(card);
        opening->LoadFileProp(id_File, AsCopy);
        opening->show();
        opening->raise();
        opening->activateWindow();
        result = opening.release();
    });
    return result;
}
