#include "archive/uFileProp.h"

#include "archive/uDataList.h"
#include "core/foMyFunc.h"
#include "core/uDM.h"

#include "base/Exception.h"
#include "base/StoredName.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "dataset/TRxMemoryData.h"
#include "remote/Decimal.h"
#include "remote/TSocketConnection.h"
#include "remote/Wire.h"
#include "ui/Cursor.h"
#include "ui/WindowMessages.h"

#include <QAction>
#include <QBuffer>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace {

const QString kIdFile = QStringLiteral("id_File");
const QString kIdSeller = QStringLiteral("id_Seller");
const QString kIdBayer = QStringLiteral("id_Bayer");
const QString kIdWorkType = QStringLiteral("id_WorkType");
const QString kOrigName = QStringLiteral("OrigName");
const QString kCalcName = QStringLiteral("CalcName");
const QString kDocNum = QStringLiteral("DocNum");
const QString kDocDate = QStringLiteral("DocDate");
const QString kDocSumm = QStringLiteral("DocSumm");
const QString kIdCrn = QStringLiteral("id_Crn");
const QString kCrnName = QStringLiteral("CrnName");
const QString kComment = QStringLiteral("Comment");
const QString kEmailFrom = QStringLiteral("EmailFrom");
const QString kEmailTo = QStringLiteral("EmailTo");
const QString kSubj = QStringLiteral("Subj");
const QString kEmailDate = QStringLiteral("EmailDate");
const QString kIdObj = QStringLiteral("id_Obj");
const QString kObjName = QStringLiteral("ObjName");
const QString kUploadFailed = QStringLiteral("Ошибка при заливке файла. ");

constexpr int kCurrencies = 1000; // the dictionary code of currencies

// The design's sizes; the card's height follows pnCA (UpdateLayout).
constexpr int kWidth = 813;
constexpr int kPanel1Height = 41;
constexpr int kMailHeight = 63;
constexpr int kNamesHeight = 84;
constexpr int kStateHeight = 31;
constexpr int kDocHeight = 74;
constexpr int kLabelWidth = 104;
constexpr int kButtonSize = 22;

// A date and time as the card shows it, whatever the machine's locale.
QString dateTimeText(const QVariant &value)
{
    const QDateTime dt = value.toDateTime();
    if (!value.isValid() || !dt.isValid())
        return QString();
    return dt.toString(dt.time() == QTime(0, 0) ? QStringLiteral("dd.MM.yyyy") : QStringLiteral("dd.MM.yyyy HH:mm"));
}

// A sum as the user types it: the Russian decimal comma, blanks between the thousands.
QString summText(const QVariant &value)
{
    if (!value.isValid())
        return QString();
    const Decimal d = value.userType() == qMetaTypeId<Decimal>() ? value.value<Decimal>()
                                                                 : Decimal::fromDouble(value.toDouble()).value_or(Decimal());
    return d.toString().replace(QLatin1Char('.'), QLatin1Char(','));
}

// The typed sum: blanks (also non-breaking ones) dropped, a comma or a point as the decimal
// separator. Null for an empty text; nullopt for a text that is no number.
std::optional<QVariant> readSumm(const QString &text)
{
    QString s = text;
    s.remove(QLatin1Char(' '));
    s.remove(QChar(0x00A0));
    s.remove(QChar(0x202F));
    if (s.isEmpty())
        return QVariant();
    const std::optional<Decimal> d = Decimal::fromString(s);
    if (!d)
        return std::nullopt;
    return QVariant::fromValue(*d);
}

bool hasDigit(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

// The empty text of a field is Null.
QVariant nullWhenEmpty(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString && value.toString().isEmpty())
        return QVariant();
    return value;
}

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
    setAttribute(Qt::WA_DeleteOnClose);
    // The main window ends the program also while cards are open.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Файл"));
    createComponents();
    setFixedSize(kWidth, kNamesHeight + kWorkTypeRowOpen + 4 * kWorkTypeRowClosed + kStateHeight + kHeightAbovePnCA);
}

TFileProp::~TFileProp()
{
    // A card that never showed (its record could not be read) has no placement worth keeping.
    if (!m_shown)
        return;
    try {
        SaveFormPlacement(this, PlacementKey());
    } catch (...) {
        // A placement that cannot be written is not worth a message while the card goes.
    }
}

void TFileProp::createComponents()
{
    auto named = [](QWidget *w, const QString &name) {
        w->setObjectName(name);
        return w;
    };
    auto panel = [&](QWidget *parent, const QString &name) { return named(new QWidget(parent), name); };
    // One column for the captions, as wide as the longest one in the font in use.
    const int labelWidth =
        std::max(kLabelWidth, fontMetrics().horizontalAdvance(QStringLiteral("Название системное")) + 8);
    auto label = [&](const QString &text, QWidget *parent) {
        auto *l = new QLabel(text, parent);
        l->setTextFormat(Qt::PlainText);
        l->setFixedWidth(labelWidth);
        return l;
    };
    auto readOnly = [&](QWidget *parent, const QString &name) {
        auto *e = new QLineEdit(parent);
        named(e, name);
        e->setReadOnly(true);
        return e;
    };
    auto button = [&](const QString &text, QWidget *parent, const QString &name) {
        auto *b = new QPushButton(text, parent);
        named(b, name);
        b->setAutoDefault(false);
        return b;
    };
    auto tool = [&](const QString &text, QWidget *parent, const QString &name) {
        auto *b = new QToolButton(parent);
        named(b, name);
        b->setText(text);
        b->setFixedSize(kButtonSize, kButtonSize);
        b->setFocusPolicy(Qt::TabFocus);
        return b;
    };
    auto rowLayout = [](QWidget *row) {
        auto *l = new QHBoxLayout(row);
        l->setContentsMargins(6, 1, 6, 1);
        l->setSpacing(4);
        return l;
    };

    // ---- data ----
    cdsFileProp = new TClientDataSet(this);
    cdsFileProp->setObjectName(QStringLiteral("cdsFileProp"));
    if (DM)
        cdsFileProp->SetRemoteServer(DM->rsCA);
    cdsFileProp->SetProviderName(QStringLiteral("dsFileProp"));
    cdsFileProp->Params().CreateParam(ftInteger, QStringLiteral("@RETURN_VALUE"), ptResult);
    cdsFileProp->Params().CreateParam(ftInteger, QStringLiteral("@id_File"), ptInput);
    cdsFileProp->Params().CreateParam(ftInteger, QStringLiteral("@id_User"), ptInput);
    {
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

    // ---- bottom panel ----
    Panel1 = panel(this, QStringLiteral("Panel1"));
    Panel1->setFixedHeight(kPanel1Height);
    btnNote = button(QStringLiteral("Блокнот"), Panel1, QStringLiteral("btnNote"));
    btnCopyToBuff = button(QStringLiteral("Данные в буфер"), Panel1, QStringLiteral("btnCopyToBuff"));
    btnPasteFromBuff = button(QStringLiteral("Вставить из буфера"), Panel1, QStringLiteral("btnPasteFromBuff"));
    btnOk = button(QStringLiteral("OK"), Panel1, QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    btnCancel = button(QStringLiteral("Отмена"), Panel1, QStringLiteral("btnCancel"));
    {
        auto *l = new QHBoxLayout(Panel1);
        l->setContentsMargins(6, 6, 6, 6);
        l->addWidget(btnNote);
        l->addWidget(btnCopyToBuff);
        l->addWidget(btnPasteFromBuff);
        l->addStretch(1);
        l->addWidget(btnOk);
        l->addWidget(btnCancel);
    }

    // ---- pages ----
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    tsInfo = panel(nullptr, QStringLiteral("tsInfo"));
    tsNote = panel(nullptr, QStringLiteral("tsNote"));
    PageControl1->addTab(tsInfo, QStringLiteral("Информация"));
    PageControl1->addTab(tsNote, QStringLiteral("Блокнот"));
    PageControl1->setDocumentMode(true);
    NoteText = new QPlainTextEdit(tsNote);
    NoteText->setObjectName(QStringLiteral("NoteText"));
    NoteText->setLineWrapMode(QPlainTextEdit::NoWrap);
    NoteText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    NoteText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    {
        auto *l = new QVBoxLayout(tsNote);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(NoteText);
    }

    // ---- "Письмо" ----
    gbMail = new QGroupBox(QStringLiteral("Письмо"), tsInfo);
    gbMail->setObjectName(QStringLiteral("gbMail"));
    gbMail->setFixedHeight(kMailHeight);
    edEmailFrom = readOnly(gbMail, QStringLiteral("edEmailFrom"));
    edEmailTo = readOnly(gbMail, QStringLiteral("edEmailTo"));
    edSubj = readOnly(gbMail, QStringLiteral("edSubj"));
    edEmailDate = readOnly(gbMail, QStringLiteral("edEmailDate"));
    edEmailDate->setFixedWidth(130);
    {
        auto *l = new QGridLayout(gbMail);
        l->setContentsMargins(6, 0, 6, 2);
        l->setHorizontalSpacing(4);
        l->setVerticalSpacing(1);
        auto small = [&](const QString &text) {
            auto *lb = new QLabel(text, gbMail);
            lb->setTextFormat(Qt::PlainText);
            return lb;
        };
        l->addWidget(small(QStringLiteral("От кого:")), 0, 0);
        l->addWidget(edEmailFrom, 0, 1);
        l->addWidget(small(QStringLiteral("Кому:")), 0, 2);
        l->addWidget(edEmailTo, 0, 3, 1, 3);
        l->addWidget(small(QStringLiteral("Тема:")), 1, 0);
        l->addWidget(edSubj, 1, 1, 1, 3);
        l->addWidget(small(QStringLiteral("Дата:")), 1, 4);
        l->addWidget(edEmailDate, 1, 5);
        l->setColumnStretch(1, 1);
        l->setColumnStretch(3, 1);
    }

    // ---- pnCA: names, the kinds of activity, the state ----
    pnCA = panel(tsInfo, QStringLiteral("pnCA"));
    static const char *const valueNames[vCount] = {"SellerName",    "BayerName",     "DocTypeName",
                                                   "StateName",     "WorkTypeName1", "WorkTypeName2",
                                                   "WorkTypeName3", "WorkTypeName4", "WorkTypeName5"};
    for (int v = 0; v < vCount; ++v) {
        const QString suffix = QString::fromLatin1(valueNames[v]);
        edValue[v] = readOnly(pnCA, QStringLiteral("ed") + suffix);
        btnSelect[v] = tool(QStringLiteral("..."), pnCA, QStringLiteral("btnSelect") + suffix);
        btnMenu[v] = tool(QStringLiteral("<"), pnCA, QStringLiteral("btnMenu") + suffix);
    }
    auto valueRow = [&](QWidget *row, const QString &caption, Value v) {
        auto *l = rowLayout(row);
        l->addWidget(label(caption, row));
        l->addWidget(edValue[v], 1);
        l->addWidget(btnSelect[v]);
        l->addWidget(btnMenu[v]);
    };

    pnNames = panel(pnCA, QStringLiteral("pnNames"));
    pnNames->setFixedHeight(kNamesHeight);
    {
        auto *l = new QVBoxLayout(pnNames);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        auto *calc = panel(pnNames, QStringLiteral("pnCalcName"));
        edCalcName = readOnly(calc, QStringLiteral("edCalcName"));
        auto *cl = rowLayout(calc);
        cl->addWidget(label(QStringLiteral("Название системное"), calc));
        cl->addWidget(edCalcName, 1);
        cl->addSpacing(2 * kButtonSize + 4);
        auto *seller = panel(pnNames, QStringLiteral("pnSeller"));
        valueRow(seller, QStringLiteral("Продавец"), vSeller);
        auto *bayer = panel(pnNames, QStringLiteral("pnBayer"));
        valueRow(bayer, QStringLiteral("Покупатель"), vBayer);
        for (QWidget *row : {calc, seller, bayer}) {
            row->setFixedHeight(kNamesHeight / 3);
            l->addWidget(row);
        }
    }
    for (int n = 0; n < 5; ++n) {
        ppW[n] = panel(pnCA, QStringLiteral("ppW") + QString::number(n + 1));
        ppW[n]->setFixedHeight(kWorkTypeRowOpen);
        valueRow(ppW[n], QStringLiteral("Тематика ") + QString::number(n + 1), Value(vWorkType1 + n));
    }
    pnState = panel(pnCA, QStringLiteral("pnState"));
    pnState->setFixedHeight(kStateHeight);
    valueRow(pnState, QStringLiteral("Статус"), vState);
    {
        auto *l = new QVBoxLayout(pnCA);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        l->addWidget(pnNames);
        for (QWidget *row : ppW)
            l->addWidget(row);
        l->addWidget(pnState);
    }

    // ---- the document panel ----
    pnDoc = panel(tsInfo, QStringLiteral("pnDoc"));
    pnDoc->setFixedHeight(kDocHeight);
    {
        auto *l = new QVBoxLayout(pnDoc);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);

        auto *type = panel(pnDoc, QStringLiteral("pnDocType"));
        valueRow(type, QStringLiteral("Тип документа"), vDocType);
        auto *tl = static_cast<QHBoxLayout *>(type->layout());
        edDocNum = new QLineEdit(type);
        named(edDocNum, QStringLiteral("edDocNum"));
        edDocNum->setMaxLength(255);
        edDocDate = new TNullableDateEdit(type);
        named(edDocDate, QStringLiteral("edDocDate"));
        edDocDate->setFixedWidth(114); // the date and the calendar's button
        auto *numLabel = new QLabel(QStringLiteral("Номер"), type);
        numLabel->setBuddy(edDocNum);
        auto *dateLabel = new QLabel(QStringLiteral("Дата"), type);
        dateLabel->setBuddy(edDocDate);
        tl->addSpacing(8);
        tl->addWidget(numLabel);
        tl->addWidget(edDocNum, 1);
        tl->addWidget(dateLabel);
        tl->addWidget(edDocDate);

        auto *summ = panel(pnDoc, QStringLiteral("pnSumm"));
        auto *sl = rowLayout(summ);
        edDocSumm = new QLineEdit(summ);
        named(edDocSumm, QStringLiteral("edDocSumm"));
        edDocSumm->setFixedWidth(140);
        edDocSumm->setAlignment(Qt::AlignRight);
        btnSumm = tool(QStringLiteral("<<--"), summ, QStringLiteral("btnSumm"));
        btnSumm->setFixedWidth(36);
        cbCrn = new QComboBox(summ);
        named(cbCrn, QStringLiteral("cbCrn"));
        cbCrn->setFixedWidth(90);
        edComment = new QLineEdit(summ);
        named(edComment, QStringLiteral("edComment"));
        edComment->setMaxLength(255);
        auto *summLabel = label(QStringLiteral("Сумма"), summ);
        summLabel->setBuddy(edDocSumm);
        auto *commentLabel = new QLabel(QStringLiteral("Описание"), summ);
        commentLabel->setBuddy(edComment);
        sl->addWidget(summLabel);
        sl->addWidget(edDocSumm);
        sl->addWidget(btnSumm);
        sl->addWidget(cbCrn);
        sl->addSpacing(8);
        sl->addWidget(commentLabel);
        sl->addWidget(edComment, 1);

        auto *file = panel(pnDoc, QStringLiteral("pnFile"));
        auto *fl = rowLayout(file);
        edOrigName = readOnly(file, QStringLiteral("edOrigName"));
        btnUpload = button(QStringLiteral("Загрузить"), file, QStringLiteral("btnUpload"));
        btnFile = button(QStringLiteral("Файл"), file, QStringLiteral("btnFile"));
        pmFile = new QMenu(btnFile);
        pmFile->setObjectName(QStringLiteral("pmFile"));
        miOpen = pmFile->addAction(QStringLiteral("Открыть"));
        miOpen->setObjectName(QStringLiteral("miOpen"));
        miSave = pmFile->addAction(QStringLiteral("Сохранить"));
        miSave->setObjectName(QStringLiteral("miSave"));
        btnFile->setMenu(pmFile);
        btnFile->setEnabled(false);
        fl->addWidget(label(QString(), file));
        fl->addWidget(edOrigName, 1);
        fl->addWidget(btnUpload);
        fl->addWidget(btnFile);

        for (QWidget *row : {type, summ, file}) {
            row->setFixedHeight(kDocHeight / 3);
            l->addWidget(row);
        }
    }

    {
        auto *l = new QVBoxLayout(tsInfo);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        l->addWidget(gbMail);
        l->addWidget(pnCA);
        l->addWidget(pnDoc);
        l->addStretch(1);
    }
    {
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        l->addWidget(PageControl1, 1);
        l->addWidget(Panel1);
    }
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
    for (int v = 0; v < vCount; ++v)
        if (v != vDocType)
            edValue[v]->installEventFilter(this);

    // ---- the record follows into the controls; typing goes into the record ----
    bindEdit(edDocNum, kDocNum);
    bindEdit(edComment, kComment);
    connect(edDocSumm, &QLineEdit::textEdited, this, [this](const QString &text) {
        Guard(this, [&] {
            const std::optional<QVariant> value = readSumm(text);
            m_summTyped = true;
            m_summBad = !value.has_value();
            editField(kDocSumm, value.value_or(fieldValue(kDocSumm)));
        });
    });
    connect(edDocDate, &QLineEdit::textEdited, this, [this](const QString &) {
        Guard(this, [&] {
            const QDate date = edDocDate->Date();
            const bool anyDigit = hasDigit(edDocDate->text());
            m_dateTyped = true;
            m_dateBad = anyDigit && !date.isValid();
            QVariant value = fieldValue(kDocDate);
            if (!anyDigit)
                value = QVariant();
            else if (date.isValid())
                value = QDateTime(date, QTime(0, 0));
            editField(kDocDate, value);
        });
    });
    connect(cbCrn, &QComboBox::activated, this, [this](int index) {
        Guard(this, [&] {
            const QVariant id = cbCrn->itemData(index);
            editField(kIdCrn, id);
            editField(kCrnName, id.isValid() ? QVariant(cbCrn->itemText(index)) : QVariant());
        });
    });
    auto follow = [this] { dataToControls(); };
    connect(cdsFileProp, &TDataSet::viewReset, this, follow);
    connect(cdsFileProp, &TDataSet::currentChanged, this, follow);
    connect(cdsFileProp, &TDataSet::rowChanged, this, follow);
    connect(cdsFileProp, &TDataSet::fieldChanged, this, follow);
    cdsFileProp->AfterOpen = [this](TDataSet *) { UpdateLayout(); };
    cdsFileProp->BeforePost = [this](TDataSet *) { checkTypedValues(); };
    cdsFileProp->AfterPost = [this](TDataSet *) {
        m_summTyped = m_summBad = m_dateTyped = m_dateBad = false;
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

bool TFileProp::isDocEdit(const QObject *watched) const
{
    return watched && (watched == edDocNum || watched == edDocDate || watched == edDocSumm || watched == edComment);
}

void TFileProp::bindEdit(QLineEdit *edit, const QString &fieldName)
{
    // Only the user's typing writes: texts put in from the record come back here unchanged.
    connect(edit, &QLineEdit::textEdited, this, [this, fieldName](const QString &text) {
        Guard(this, [&] { editField(fieldName, text.isEmpty() ? QVariant() : QVariant(text)); });
    });
}

void TFileProp::editField(const QString &fieldName, const QVariant &value)
{
    if (!cdsFileProp->Active())
        return;
    if (cdsFileProp->State() == dsBrowse)
        cdsFileProp->Edit();
    cdsFileProp->FieldByName(fieldName)->SetValue(value);
}

void TFileProp::writeField(const QString &fieldName, const QVariant &value)
{
    if (!cdsFileProp->Active())
        return;
    editField(fieldName, value);
    cdsFileProp->Post();
}

void TFileProp::postPending()
{
    if (cdsFileProp->State() == dsEdit || cdsFileProp->State() == dsInsert)
        cdsFileProp->Post();
}

void TFileProp::checkTypedValues() const
{
    if (m_summBad)
        throw Exception(QStringLiteral("Сумма \"") + edDocSumm->text()
                        + QStringLiteral("\" не является числом. Введите число, например 1\u00A0234,56"));
    if (m_dateBad)
        throw Exception(QStringLiteral("Дата \"") + edDocDate->text()
                        + QStringLiteral("\" введена не полностью или неверно. Введите дату в виде ДД.ММ.ГГГГ"));
}

QVariant TFileProp::fieldValue(const QString &fieldName) const
{
    if (!cdsFileProp->Active() || (cdsFileProp->IsEmpty() && cdsFileProp->State() == dsBrowse))
        return QVariant();
    return cdsFileProp->FieldByName(fieldName)->Value();
}

void TFileProp::dataToControls()
{
    auto put = [](QLineEdit *edit, const QString &text) {
        if (edit->text() != text)
            edit->setText(text);
    };
    auto text = [this](const QString &fieldName) {
        const QVariant v = fieldValue(fieldName);
        return v.isValid() ? ValueToText(v) : QString();
    };
    put(edEmailFrom, text(kEmailFrom));
    put(edEmailTo, text(kEmailTo));
    // A long list of recipients shows its start; the whole list (plain text) is the tool tip.
    edEmailTo->setCursorPosition(0);
    edEmailTo->setToolTip(edEmailTo->text().isEmpty() ? QString()
                                                      : QStringLiteral("<qt>") + edEmailTo->text().toHtmlEscaped()
                                                            + QStringLiteral("</qt>"));
    put(edSubj, text(kSubj));
    put(edEmailDate, dateTimeText(fieldValue(kEmailDate)));
    put(edCalcName, text(kCalcName));
    for (int v = 0; v < vCount; ++v)
        put(edValue[v], text(NameField(Value(v))));
    put(edDocNum, text(kDocNum));
    put(edComment, text(kComment));
    // The stored name as the lists show it; a file just chosen shows its whole path.
    const QString origName = text(kOrigName);
    put(edOrigName, origName == FLoadedOrigName && !origName.isEmpty()
                        ? base::storedFileName(origName, fieldValue(QStringLiteral("id_File")).toLongLong())
                        : origName);
    // A typed sum or date stays as typed until it is posted (or refused).
    if (!m_summTyped)
        put(edDocSumm, summText(fieldValue(kDocSumm)));
    if (!m_dateTyped) {
        const QDate date = fieldValue(kDocDate).toDateTime().date();
        if (edDocDate->Date() != date || (date.isNull() && hasDigit(edDocDate->text())))
            edDocDate->SetDate(date);
    }
    const QVariant crn = fieldValue(kIdCrn);
    int index = crn.isValid() ? cbCrn->findData(crn.toInt()) : 0;
    if (index < 0) {
        // A currency the list no longer offers (deleted since) is still shown as stored.
        const QString name = text(kCrnName);
        cbCrn->addItem(name.isEmpty() ? QString::number(crn.toInt()) : name, crn.toInt());
        index = cbCrn->count() - 1;
    }
    if (cbCrn->currentIndex() != index)
        cbCrn->setCurrentIndex(index);
}

void TFileProp::fillCurrencies()
{
    cbCrn->clear();
    cbCrn->addItem(QString(), QVariant()); // no currency (Null)
    for (cdsCur->First(); !cdsCur->Eof(); cdsCur->Next())
        cbCrn->addItem(cdsCur->FieldByName(kObjName)->AsString(), cdsCur->FieldByName(kIdObj)->AsInteger());
    cdsCur->First();
}

void TFileProp::updatePasteButton()
{
    const bool open = DM && DM->mdOperBuff && DM->mdOperBuff->Active();
    btnPasteFromBuff->setEnabled(open);
    btnPasteFromBuff->setToolTip(open ? DM->OperBuffHint : QString());
}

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

    FDropStream.reset();
    FFileId = id_File;
    m_summTyped = m_summBad = m_dateTyped = m_dateBad = false;
    cdsFileProp->Close();
    cdsFileProp->Params().ParamByName(QStringLiteral("@id_File"))->SetValue(FFileId);
    cdsFileProp->Params().ParamByName(QStringLiteral("@id_User"))->SetValue(DM->IdUser);
    cdsFileProp->Open();
    if (cdsFileProp->IsEmpty())
        throw Exception(QStringLiteral("Файл не найден"));

    if (AsCopy)
        FFileId = -1;
    cdsFileProp->Edit();
    if (FFileId == -1) {
        cdsFileProp->FieldByName(kIdFile)->SetValue(-1);
        cdsFileProp->FieldByName(kOrigName)->SetValue(QVariant());
    }
    cdsFileProp->Post();
    FLoadedOrigName = fieldValue(kOrigName).toString();
    btnFile->setEnabled(!FLoadedOrigName.isEmpty());
    setWindowTitle(FFileId > 0 ? QStringLiteral("Файл - ") + QString::number(FFileId) : QStringLiteral("Файл"));
    PageControl1->setCurrentWidget(tsInfo);
    dataToControls();
    updatePasteButton();
}

// ---- layout ---------------------------------------------------------------------------------

void TFileProp::UpdateWorkTypeRows()
{
    auto isSet = [this](int n) { // n: 1..5
        const QString name = n == 1 ? kIdWorkType : kIdWorkType + QString::number(n);
        return fieldValue(name).isValid();
    };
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

void TFileProp::UpdateLayout()
{
    UpdateWorkTypeRows();
    int sum = 0;
    for (QWidget *child : pnCA->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (!child->isHidden())
            sum += child->minimumHeight();
    pnCA->setFixedHeight(sum);
    setFixedSize(kWidth, sum + kHeightAbovePnCA);
}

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
    const int seller = fieldValue(kIdSeller).toInt();
    const int bayer = fieldValue(kIdBayer).toInt();
    if (seller != bayer || seller <= 0)
        return true;
    QLineEdit *buyerEdit = edValue[vBayer];
    PageControl1->setCurrentWidget(tsInfo);
    ui::MessageRequest box;
    box.text = QStringLiteral("нельзя указвать одно юрлицо и как продавца, и как покупателя.");
    box.caption = QStringLiteral("Ошибка в данных");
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
    const qsizetype cut = emailFrom.indexOf(QStringLiteral(" ("));
    return cut < 0 ? emailFrom : emailFrom.left(cut).trimmed();
}

QString TFileProp::FileNamePart(const QString &origName)
{
    qsizetype cut = -1;
    for (const QChar sep : {u'/', u'\\', u':'})
        cut = std::max(cut, origName.lastIndexOf(sep));
    return origName.mid(cut + 1);
}

bool TFileProp::HasNewContent() const
{
    return fieldValue(kOrigName).toString() != FLoadedOrigName;
}

QVariantList TFileProp::SaveArguments() const
{
    auto f = [this](const QString &name) { return nullWhenEmpty(fieldValue(name)); };
    auto text = [](const QString &s) { return s.isEmpty() ? QVariant() : QVariant(s); };
    QVariantList args;
    args.reserve(59);
    args << FFileId                                            // 1
         << f(kEmailDate)                                      // 2
         << text(SenderAddress(fieldValue(kEmailFrom).toString())) // 3
         << f(QStringLiteral("EmailName")) << f(kEmailTo) << f(kSubj) // 4-6
         << DM->GetCurrentNS();                                // 7: the current business
    for (const char *name : {"id_DocType", "id_WorkType", "id_WorkType2", "id_WorkType3", "id_WorkType4",
                             "id_WorkType5", "id_Seller", "id_Bayer", "id_Org3", "id_Org4", "DocNum", "DocDate",
                             "DocDateStop"})
        args << f(QString::fromLatin1(name)); // 8-20
    args << HasNewContent()                   // 21
         << f(kDocSumm) << f(kIdCrn) << f(QStringLiteral("id_State")) << f(kComment) // 22-25
         << fieldValue(QStringLiteral("xVers")).toInt()                               // 26
         << text(FileNamePart(fieldValue(kOrigName).toString()))                      // 27
         << f(QStringLiteral("FileInfo")) << f(QStringLiteral("FileSize"));          // 28-29
    for (const char *prefix : {"Adv_Digit", "Adv_Date", "id_DicFile"}) // 30-59
        for (int i = 1; i <= 10; ++i)
            args << f(QString::fromLatin1(prefix) + QString::number(i));
    return args;
}

bool TFileProp::SaveFileProp()
{
    ui::WaitCursor wait;
    postPending();
    const QVariantList arguments = SaveArguments();

    // A new content is read before the transaction opens: one that cannot be read or is too
    // large fails the save before any record is written.
    std::optional<QByteArray> content;
    const QString origName = fieldValue(kOrigName).toString();
    if (HasNewContent() && (FDropStream || !origName.isEmpty())) {
        try {
            // Only the dropped stream or a local file chosen with its full path: a bare name
            // (one stored from elsewhere) names nothing on this computer.
            if (!FDropStream && !QDir::isAbsolutePath(origName))
                throw Exception(QStringLiteral("Для файла ") + origName
                                + QStringLiteral(" не указан полный путь на этом компьютере. Выберите файл кнопкой "
                                                 "\"Загрузить\""));
            // The write lock is held while the content travels: a save carries what the
            // server's bounds allow inside a bracket.
            content = TDM::ReadUploadContent(origName, FDropStream.get(),
                                             std::min(wire::maxUploadBytes(), wire::kMaxSaveContentBytes));
        } catch (const EAbort &) {
            throw;
        } catch (const Exception &e) {
            throw Exception(kUploadFailed + e.Message(), e.Detail());
        }
    }

    TSocketConnection *server = DM->rsCA;
    ServerBeginTrans(server); // its error travels unchanged: nothing is open to roll back
    const int idBefore = FFileId;
    auto fail = [&](const QString &message, const QString &detail) {
        wait.restore();
        try {
            ServerRollbackTrans(server);
        } catch (...) {
            // The reason of the failure is what the user must read, not the rollback's.
        }
        // Nothing was saved: a new record is new again, so a retry creates it afresh.
        FFileId = idBefore;
        throw Exception(kUploadFailed + message, detail);
    };
    try {
        QVariantList args = arguments;
        bool ok = false;
        const int r = server->AppServer().Call(QStringLiteral("VX_File_UnEdit_v2"), args).toInt(&ok);
        if (!ok || r == -1 || (FFileId == -1 && r <= 0))
            throw Exception(QStringLiteral("Ошибка при сохранении свойств"));
        if (FFileId == -1)
            FFileId = r;
        if (content) {
            QBuffer buffer(&*content);
            buffer.open(QIODevice::ReadOnly);
            DM->UploadFile(FFileId, origName, &buffer);
        }
        ServerCommitTrans(server);
    } catch (const EAbort &) {
        fail(QStringLiteral("операция прервана"), QString());
    } catch (const Exception &e) {
        fail(e.Message(), e.Detail());
    } catch (const std::exception &e) {
        fail(kInternalErrorText, QString::fromUtf8(e.what()));
    }
    // Committed: the content is the stored one now.
    FDropStream.reset();
    FLoadedOrigName = origName;
    return true;
}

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
    postPending();
    if (!CheckCounterparties())
        return;
    m_checkedForClose = true;
    close();
    m_checkedForClose = false;
}

void TFileProp::btnCancelClick()
{
    m_result = ui::mrCancel;
    close();
}

void TFileProp::reject()
{
    Guard(this, [this] { btnCancelClick(); });
}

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
    TFileProp *result = nullptr;
    // A card that cannot be read is freed before its error reaches the application's handler.
    auto card = std::make_unique<TFileProp>();
    card->SetNotifyWnd(NotifyWnd);
    Guard(nullptr, [&] {
        std::unique_ptr<TFileProp> opening = std::move(card);
        opening->LoadFileProp(id_File, AsCopy);
        opening->show();
        opening->raise();
        opening->activateWindow();
        result = opening.release();
    });
    return result;
}
