#include "dictionaries/uObjProp.h"

#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "core/uNote.h"
#include "dictionaries/frCAInfo.h"
#include "dictionaries/uUnSelector.h"
#include "shell/uImageList.h"

#include "base/Exception.h"
#include "dataset/Collation.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "remote/TSocketConnection.h"
#include "ui/Clipboard.h"
#include "ui/Cursor.h"
#include "ui/WindowMessages.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

constexpr int kCounterparties = 300;
constexpr quint8 kAffiliationKind = 4;
constexpr quint8 kWorkTypeKind = 6;
constexpr int kFileTextTyped = 10; // what the file-text edit lets the user type

const QString kIdObj = QStringLiteral("id_Obj");
const QString kIdNS = QStringLiteral("id_NS");
const QString kExtID = QStringLiteral("ExtID");
const QString kPID = QStringLiteral("PID");
const QString kPname = QStringLiteral("Pname");
const QString kObjName = QStringLiteral("ObjName");
const QString kObjTypeName = QStringLiteral("ObjTypeName");
const QString kFileName = QStringLiteral("FileName");
const QString kEmailList = QStringLiteral("EmailList");
const QString kIsBayer = QStringLiteral("isBayer");
const QString kIsSeller = QStringLiteral("isSeller");
const QString kLineBreak = QStringLiteral("\r\n");

// The design's sizes.
constexpr int kWidth = 478;
constexpr int kHeight = 481;
constexpr int kPanel2Height = 41;
constexpr int kPnCA1Height = 28;
constexpr int kPnUnHeight = 61;
constexpr int kPanel3Height = 54;

// Both lists of kinds of activity keep the program's one text order.
class KindItem : public QListWidgetItem
{
public:
    KindItem(const QString &text, int id) : QListWidgetItem(text) { setData(Qt::UserRole, id); }
    bool operator<(const QListWidgetItem &other) const override
    {
        return collation::compare(text(), other.text(), true) < 0;
    }
};

QListWidget *makeKindList(QWidget *parent, const char *name)
{
    auto *list = new QListWidget(parent);
    list->setObjectName(QString::fromLatin1(name));
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSortingEnabled(true);
    return list;
}

// Moves the items (all, or the selected ones) with their text and id; the source keeps a
// selected item near the first one moved, so that ">" can go on.
void moveItems(QListWidget *from, QListWidget *to, bool all)
{
    int first = -1;
    for (int row = from->count() - 1; row >= 0; --row) {
        QListWidgetItem *item = from->item(row);
        if (!all && !item->isSelected())
            continue;
        first = row;
        QListWidgetItem *taken = from->takeItem(row);
        to->addItem(new KindItem(taken->text(), taken->data(Qt::UserRole).toInt()));
        delete taken;
    }
    to->sortItems();
    from->clearSelection();
    if (!all && first >= 0 && from->count() > 0) {
        QListWidgetItem *next = from->item(std::min(first, from->count() - 1));
        from->setCurrentItem(next);
        next->setSelected(true);
    }
}

} // namespace

// ---- design -------------------------------------------------------------------------------

TObjProp::TObjProp(Kind kind, QWidget *owner) : QDialog(owner), m_kind(kind)
{
    setObjectName(QStringLiteral("ObjProp"));
    // A modeless card is a window of its own, also above a modal owner that it must not
    // wait for; the modal card is a dialog of the window that asked for it.
    const Qt::WindowFlags type = kind == Kind::Modal || owner ? Qt::Dialog : Qt::Window;
    setWindowFlags(type | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    // The main window ends the program also while cards are open.
    setAttribute(Qt::WA_QuitOnClose, false);
    createComponents();
    setFixedSize(kWidth, kHeight);
}

TObjProp::~TObjProp()
{
    // A card that never showed (its entry could not be read) has no placement worth keeping.
    if (!m_shown || m_placementKey.isEmpty())
        return;
    try {
        SaveFormPlacement(this, m_placementKey);
    } catch (...) {
        // A placement that cannot be written is not worth a message while the card goes.
    }
}

void TObjProp::createComponents()
{
    auto button = [](const QString &text, QWidget *parent, const char *name) {
        auto *b = new QPushButton(text, parent);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        return b;
    };
    auto label = [](const QString &text, QWidget *parent, const char *name) {
        auto *l = new QLabel(text, parent);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    auto edit = [](QWidget *parent, const char *name) {
        auto *e = new QLineEdit(parent);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    auto panel = [](QWidget *parent, const char *name) {
        auto *p = new QWidget(parent);
        p->setObjectName(QString::fromLatin1(name));
        return p;
    };

    // ---- data ----
    cdsObjProp = new TClientDataSet(this);
    cdsObjProp->setObjectName(QStringLiteral("cdsObjProp"));
    if (DM)
        cdsObjProp->SetRemoteServer(DM->rsCA);
    cdsObjProp->SetProviderName(QStringLiteral("cdsObjProp"));
    cdsObjProp->Params().CreateParam(ftInteger, QStringLiteral("@RETURN_VALUE"), ptResult);
    cdsObjProp->Params().CreateParam(ftInteger, QStringLiteral("@id_Obj"), ptInput);
    // Only for a new entry: which dictionary the empty row is of.
    cdsObjProp->Params().CreateParam(ftInteger, QStringLiteral("@ExtID"), ptInput);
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
    cdsWT->AddField(QStringLiteral("id_Link"), ftAutoInc)->SetReadOnly(true);

    aNote = new QAction(ImageAt(IMG_NOTEPAD), QStringLiteral("Блокнот"), this);
    aNote->setObjectName(QStringLiteral("aNote"));
    addAction(aNote);
    connect(aNote, &QAction::triggered, this, [this] { Guard(this, [this] { aNoteExecute(); }); });

    // ---- bottom panel ----
    Panel2 = panel(this, "Panel2");
    Panel2->setFixedHeight(kPanel2Height);
    auto *bottom = new QHBoxLayout(Panel2);
    bottom->setContentsMargins(6, 8, 6, 8);
    sSpeedButton1 = new QToolButton(Panel2);
    sSpeedButton1->setObjectName(QStringLiteral("sSpeedButton1"));
    sSpeedButton1->setDefaultAction(aNote);
    sSpeedButton1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    sSpeedButton1->setAutoRaise(true);
    sSpeedButton1->setFixedSize(105, 25);
    btnOk = new QPushButton(QStringLiteral("OK"), Panel2);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    btnCancel = button(QStringLiteral("Отмена"), Panel2, "btnCancel");
    bottom->addWidget(sSpeedButton1);
    bottom->addStretch(1);
    bottom->addWidget(btnOk);
    bottom->addWidget(btnCancel);

    // ---- pages ----
    sPageControl1 = new QTabWidget(this);
    sPageControl1->setObjectName(QStringLiteral("sPageControl1"));
    tsMain = panel(nullptr, "tsMain");
    tsInfo = panel(nullptr, "tsInfo");
    sPageControl1->addTab(tsMain, QStringLiteral("Основные данные"));
    sPageControl1->addTab(tsInfo, QStringLiteral("Связи"));

    pnCA1 = panel(tsMain, "pnCA1");
    pnCA1->setFixedHeight(kPnCA1Height);
    Label3 = label(QStringLiteral("Принадлежность"), pnCA1, "Label3");
    DBEdit3 = edit(pnCA1, "DBEdit3");
    DBEdit3->setReadOnly(true);
    Button2 = button(QStringLiteral("..."), pnCA1, "Button2");
    Button2->setFixedWidth(25);

    pnUn = panel(tsMain, "pnUn");
    pnUn->setFixedHeight(kPnUnHeight);
    Label1 = label(QStringLiteral("Название"), pnUn, "Label1");
    DBEdit1 = edit(pnUn, "DBEdit1");
    btnName = button(QStringLiteral("<="), pnUn, "btnName");
    btnName->setFixedWidth(25);
    Label2 = label(QStringLiteral("Текст для файла (10 знаков)"), pnUn, "Label2");
    DBEdit2 = edit(pnUn, "DBEdit2");
    DBEdit2->setMaxLength(kFileTextTyped);
    sButton1 = button(QStringLiteral("<="), pnUn, "sButton1");
    sButton1->setFixedWidth(25);

    // The affiliation row and the name rows share their columns.
    const int labels =
        std::max({Label1->sizeHint().width(), Label2->sizeHint().width(), Label3->sizeHint().width()}) + 8;
    auto *ca1 = new QGridLayout(pnCA1);
    ca1->setContentsMargins(6, 2, 6, 2);
    ca1->addWidget(Label3, 0, 0);
    ca1->addWidget(DBEdit3, 0, 1);
    ca1->addWidget(Button2, 0, 2);
    ca1->setColumnMinimumWidth(0, labels);
    ca1->setColumnStretch(1, 1);
    auto *un = new QGridLayout(pnUn);
    un->setContentsMargins(6, 2, 6, 2);
    un->addWidget(Label1, 0, 0);
    un->addWidget(DBEdit1, 0, 1);
    un->addWidget(btnName, 0, 2);
    un->addWidget(Label2, 1, 0);
    un->addWidget(DBEdit2, 1, 1);
    un->addWidget(sButton1, 1, 2);
    un->setColumnMinimumWidth(0, labels);
    un->setColumnMinimumWidth(2, 25);
    un->setColumnStretch(1, 1);

    pnCA2 = panel(tsMain, "pnCA2");
    Panel3 = panel(pnCA2, "Panel3");
    Panel3->setFixedHeight(kPanel3Height);
    DBCheckBox1 = new QCheckBox(QStringLiteral("Продавец"), Panel3);
    DBCheckBox1->setObjectName(QStringLiteral("DBCheckBox1"));
    DBCheckBox2 = new QCheckBox(QStringLiteral("Покупатель"), Panel3);
    DBCheckBox2->setObjectName(QStringLiteral("DBCheckBox2"));
    sLabel1 = label(QStringLiteral("e-mail:"), Panel3, "sLabel1");
    sDBEdit1 = edit(Panel3, "sDBEdit1");
    auto *p3 = new QGridLayout(Panel3);
    p3->setContentsMargins(6, 2, 6, 2);
    p3->addWidget(DBCheckBox1, 0, 0);
    p3->addWidget(DBCheckBox2, 0, 1);
    p3->addWidget(sLabel1, 1, 0);
    p3->addWidget(sDBEdit1, 1, 1, 1, 2);
    p3->setColumnStretch(2, 1);

    SrcPanel = panel(pnCA2, "SrcPanel");
    SrcLabel = label(QStringLiteral("Виды деятельности"), SrcPanel, "SrcLabel");
    SrcList = makeKindList(SrcPanel, "SrcList");
    auto *src = new QVBoxLayout(SrcPanel);
    src->setContentsMargins(0, 0, 0, 0);
    src->addWidget(SrcLabel);
    src->addWidget(SrcList, 1);

    BtnPanel = panel(pnCA2, "BtnPanel");
    IncBtn = button(QStringLiteral(">"), BtnPanel, "IncBtn");
    IncAllBtn = button(QStringLiteral(">>"), BtnPanel, "IncAllBtn");
    ExclBtn = button(QStringLiteral("<"), BtnPanel, "ExclBtn");
    ExclAllBtn = button(QStringLiteral("<<"), BtnPanel, "ExclAllBtn");
    sButton2 = button(QStringLiteral("+>"), BtnPanel, "sButton2");
    auto *btns = new QVBoxLayout(BtnPanel);
    btns->setContentsMargins(0, 0, 0, 0);
    btns->addStretch(1);
    for (QPushButton *b : {IncBtn, IncAllBtn, ExclBtn, ExclAllBtn, sButton2}) {
        b->setFixedSize(30, 25);
        btns->addWidget(b);
    }
    btns->addStretch(1);

    DestPanel = panel(pnCA2, "DestPanel");
    DstLabel = label(QStringLiteral("Выбранные"), DestPanel, "DstLabel");
    DstList = makeKindList(DestPanel, "DstList");
    auto *dst = new QVBoxLayout(DestPanel);
    dst->setContentsMargins(0, 0, 0, 0);
    dst->addWidget(DstLabel);
    dst->addWidget(DstList, 1);

    auto *lists = new QHBoxLayout;
    lists->setContentsMargins(6, 0, 6, 6);
    lists->addWidget(SrcPanel, 1);
    lists->addWidget(BtnPanel);
    lists->addWidget(DestPanel, 1);
    auto *ca2 = new QVBoxLayout(pnCA2);
    ca2->setContentsMargins(0, 0, 0, 0);
    ca2->setSpacing(0);
    ca2->addWidget(Panel3);
    ca2->addLayout(lists, 1);

    auto *main = new QVBoxLayout(tsMain);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    main->addWidget(pnCA1);
    main->addWidget(pnUn);
    main->addWidget(pnCA2, 1);
    main->addStretch(0); // keeps the name rows at the top when pnCA2 is hidden

    fCAInfo1 = new TfCAInfo(tsInfo);
    fCAInfo1->setObjectName(QStringLiteral("fCAInfo1"));
    auto *info = new QVBoxLayout(tsInfo);
    info->setContentsMargins(0, 0, 0, 0);
    info->addWidget(fCAInfo1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(sPageControl1, 1);
    layout->addWidget(Panel2);

    pmInsName = new QMenu(this);
    pmInsName->setObjectName(QStringLiteral("pmInsName"));
    pmInsFile = new QMenu(this);
    pmInsFile->setObjectName(QStringLiteral("pmInsFile"));

    // ---- the edits show the entry's fields and write what the user types ----
    bindEdit(DBEdit1, kObjName);
    bindEdit(DBEdit2, kFileName);
    bindEdit(sDBEdit1, kEmailList);
    // Typing stops at 10 characters; a longer text put in by a suggestion stays whole.
    connect(DBEdit2, &QLineEdit::textChanged, this,
            [this](const QString &text) { DBEdit2->setMaxLength(std::max<int>(kFileTextTyped, int(text.size()))); });
    connect(DBCheckBox1, &QCheckBox::clicked, this,
            [this](bool on) { Guard(this, [&] { writeField(kIsBayer, on); }); });
    connect(DBCheckBox2, &QCheckBox::clicked, this,
            [this](bool on) { Guard(this, [&] { writeField(kIsSeller, on); }); });
    auto follow = [this] { dataToControls(); };
    connect(cdsObjProp, &TDataSet::viewReset, this, follow);
    connect(cdsObjProp, &TDataSet::currentChanged, this, follow);
    connect(cdsObjProp, &TDataSet::rowChanged, this, follow);
    connect(cdsObjProp, &TDataSet::fieldChanged, this, follow);

    // ---- handlers ----
    auto on = [this](QPushButton *b, void (TObjProp::*handler)()) {
        connect(b, &QPushButton::clicked, this,
                [this, handler] { Guard(this, [this, handler] { (this->*handler)(); }); });
    };
    on(btnOk, &TObjProp::btnOkClick);
    on(btnCancel, &TObjProp::btnCancelClick);
    on(Button2, &TObjProp::Button2Click);
    on(IncBtn, &TObjProp::IncBtnClick);
    on(IncAllBtn, &TObjProp::IncAllBtnClick);
    on(ExclBtn, &TObjProp::ExclBtnClick);
    on(ExclAllBtn, &TObjProp::ExclAllBtnClick);
    on(sButton2, &TObjProp::sButton2Click);
    on(btnName, &TObjProp::btnNameClick);
    on(sButton1, &TObjProp::sButton1Click);
    connect(SrcList, &QListWidget::itemSelectionChanged, this, [this] { Guard(this, [this] { SrcListClick(); }); });
    connect(DstList, &QListWidget::itemSelectionChanged, this, [this] { Guard(this, [this] { DstListClick(); }); });
    connect(SrcList, &QListWidget::itemDoubleClicked, this, [this] { Guard(this, [this] { IncBtnClick(); }); });
    connect(DstList, &QListWidget::itemDoubleClicked, this, [this] { Guard(this, [this] { ExclBtnClick(); }); });
}

void TObjProp::bindEdit(QLineEdit *edit, const QString &fieldName)
{
    // Only the user's typing writes: texts put in from the data come back here unchanged.
    connect(edit, &QLineEdit::textEdited, this, [this, fieldName](const QString &text) {
        Guard(this, [&] { writeField(fieldName, text.isEmpty() ? QVariant() : QVariant(text)); });
    });
}

void TObjProp::writeField(const QString &fieldName, const QVariant &value)
{
    if (!cdsObjProp->Active())
        return;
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
    if (!cdsObjProp->Active() || (cdsObjProp->IsEmpty() && cdsObjProp->State() == dsBrowse))
        return QVariant();
    return cdsObjProp->FieldByName(fieldName)->Value();
}

void TObjProp::setFileEditText(const QString &text)
{
    DBEdit2->setMaxLength(std::max<int>(kFileTextTyped, int(text.size())));
    DBEdit2->setText(text);
}

void TObjProp::dataToControls()
{
    auto put = [](QLineEdit *edit, const QVariant &value) {
        const QString text = value.isValid() ? ValueToText(value) : QString();
        if (edit->text() != text)
            edit->setText(text);
    };
    put(DBEdit3, fieldValue(kPname));
    put(DBEdit1, fieldValue(kObjName));
    const QVariant file = fieldValue(kFileName);
    const QString fileText = file.isValid() ? ValueToText(file) : QString();
    if (DBEdit2->text() != fileText)
        setFileEditText(fileText);
    put(sDBEdit1, fieldValue(kEmailList));
    DBCheckBox1->setChecked(fieldValue(kIsBayer).toBool());
    DBCheckBox2->setChecked(fieldValue(kIsSeller).toBool());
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
    return !pnCA1->isHidden();
}

QVariant TObjProp::entryNS() const
{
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
    if (extId <= -101 && extId >= -110)
        column = QStringLiteral("Obj_Str") + QString::number(-extId - 100);
    else if (extId >= 5001 && extId <= 5010)
        column = QStringLiteral("Adv_Str") + QString::number(extId - 5000);
    TClientDataSet *ddd = DM ? DM->cdsDDD : nullptr;
    if (column.isEmpty() || !ddd || !ddd->Active() || !ddd->Locate(QStringLiteral("ColName"), column, loCaseInsensitive))
        return QString();
    return ddd->FieldByName(QStringLiteral("ParamName"))->AsString();
}

void TObjProp::LoadObjProp(int id, int ExtID, bool AsCopy)
{
    FIdObj = id;
    cdsObjProp->Close();
    cdsObjProp->Params().ParamByName(QStringLiteral("@id_Obj"))->SetValue(FIdObj);
    cdsObjProp->Params().ParamByName(QStringLiteral("@ExtID"))->SetValue(ExtID);
    cdsObjProp->Open();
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
        if (cdsObjProp->IsEmpty())
            throw Exception(QStringLiteral("Запись справочника не найдена (") + QString::number(FIdObj)
                            + QStringLiteral(")"));
        const QString named = businessDictionaryName(fieldValue(kExtID).toInt());
        setWindowTitle((named.isEmpty() ? fieldValue(kObjTypeName).toString() : named) + QStringLiteral(" - ")
                       + fieldValue(kObjName).toString());
    }
    dataToControls();

    sPageControl1->setCurrentIndex(0);
    const bool counterparty = DictCode() == kCounterparties;
    sPageControl1->setTabVisible(sPageControl1->indexOf(tsInfo), counterparty);
    if (counterparty) {
        pnCA1->show();
        pnCA2->show();
        btnName->show();
        setFixedSize(kWidth, kHeight);
        fCAInfo1->LoadInfo(FIdObj);
        readWorkTypes();
        SrcList->clear();
        DstList->clear();
        for (cdsWT->First(); !cdsWT->Eof(); cdsWT->Next()) {
            auto *item =
                new KindItem(cdsWT->FieldByName(kObjName)->AsString(), cdsWT->FieldByName(kIdObj)->AsInteger());
            (cdsWT->FieldByName(QStringLiteral("id_Link"))->IsNull() ? SrcList : DstList)->addItem(item);
        }
    } else {
        pnCA1->hide();
        pnCA2->hide();
        btnName->hide();
        setFixedSize(kWidth, kPnUnHeight + 2 * kPanel2Height + 25);
    }
    m_placementKey = PlacementKey();

    if (AsCopy)
        FIdObj = -1; // the values and the caption stay; saving creates a new entry
}

void TObjProp::readWorkTypes()
{
    cdsWT->Close();
    cdsWT->Params().ParamByName(QStringLiteral("@id_Obj"))->SetValue(FIdObj);
    cdsWT->Params().ParamByName(QStringLiteral("@ID_NS"))->SetValue(entryNS());
    cdsWT->Open();
    cdsWT->First();
}

void TObjProp::showEvent(QShowEvent *event)
{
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
    const QString lines = ReplaceAll(text, {QStringLiteral(","), QStringLiteral(";"), QStringLiteral(" ")}, kLineBreak);
    return lines.split(kLineBreak, Qt::SkipEmptyParts);
}

bool TObjProp::ValidateInput()
{
    const QString incomplete = QStringLiteral("Введены не все данные");
    const QString wrong = QStringLiteral("ОШИБКА");
    if (isCounterparty() && DBEdit3->text().trimmed().isEmpty()) {
        showError(DBEdit3, DBEdit3, QStringLiteral("Не введена принадлежность"), incomplete);
        return false;
    }
    if (DBEdit1->text().trimmed().isEmpty()) {
        showError(DBEdit1, DBEdit1, QStringLiteral("Не введено название"), incomplete);
        return false;
    }
    if (DBEdit2->text().trimmed().isEmpty()) {
        showError(DBEdit2, DBEdit2, QStringLiteral("Не введено название для файла"), incomplete);
        return false;
    }
    static const QString forbidden = QStringLiteral("\\/:*\"?<>|");
    for (const QChar c : DBEdit2->text()) {
        if (forbidden.contains(c)) {
            const QString text =
                QStringLiteral("Нельзя использовать символы ") + forbidden + QStringLiteral(" в имени файла");
            showError(DBEdit2, DBEdit2, text, wrong);
            return false;
        }
    }

    TSocketConnection &server = DM->rsCA->AppServer();
    if (!sDBEdit1->text().trimmed().isEmpty()) {
        QString used;
        for (const QString &address : EmailAddresses(sDBEdit1->text())) {
            QVariantList args{address, FIdObj};
            const QString answer = ValueToText(server.Call(QStringLiteral("VX_CheckEmail"), args));
            if (!answer.isEmpty())
                used += address + QStringLiteral(" - ") + answer + kLineBreak;
        }
        if (!used.isEmpty()) {
            showError(sDBEdit1, sDBEdit1, QStringLiteral("Указанные адреса уже использованы") + kLineBreak + used,
                      QStringLiteral("Ошибка во внесенных данных"));
            return false;
        }
    }

    // The server does not count the entry itself (-1 counts none), so an entry saved under
    // its own name and file text passes.
    const QVariant ns = entryNS();
    const QVariant ext = fieldValue(kExtID);
    QVariantList byName{FIdObj, ns, ext, fieldValue(kObjName), QVariant()};
    if (server.Call(QStringLiteral("VX_Obj_Check"), byName).toInt() > 0) {
        showError(this, DBEdit1, QStringLiteral("Название ") + DBEdit1->text() + QStringLiteral(" уже использовано."),
                  wrong);
        return false;
    }
    QVariantList byFile{FIdObj, ns, ext, QVariant(), fieldValue(kFileName)};
    if (server.Call(QStringLiteral("VX_Obj_Check"), byFile).toInt() > 0) {
        showError(this, DBEdit2,
                  QStringLiteral("Текст для файла ") + DBEdit2->text() + QStringLiteral(" уже использован."), wrong);
        return false;
    }
    return true;
}

bool TObjProp::CheckAndConfirm()
{
    if (!ValidateInput())
        return false;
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
    return Guard(this, [this] { saveEntry(); });
}

void TObjProp::saveEntry()
{
    ui::WaitCursor wait;
    PostPending();

    // Everything is read before the transaction opens, so a missing business (the main
    // window has told the user) leaves nothing open on the server.
    QVariantList args;
    args.reserve(42);
    args << FIdObj << entryNS() << fieldValue(kPID) << fieldValue(kExtID) << fieldValue(kObjName)
         << fieldValue(kFileName) << fieldValue(QStringLiteral("DateStart")) << fieldValue(QStringLiteral("DateStop"))
         << fieldValue(kIsBayer).toBool() << fieldValue(kIsSeller).toBool()
         << fieldValue(QStringLiteral("isDef")).toBool();
    for (int i = 1; i <= 10; ++i)
        args << fieldValue(QStringLiteral("Obj_Digit") + QString::number(i));
    for (int i = 1; i <= 10; ++i)
        args << fieldValue(QStringLiteral("Obj_Date") + QString::number(i));
    args << fieldValue(kEmailList);
    for (int i = 1; i <= 10; ++i)
        args << fieldValue(QStringLiteral("id_Dic") + QString::number(i));
    const bool counterparty = DictCode() == kCounterparties;
    QStringList kinds;
    for (int row = 0; row < DstList->count(); ++row)
        kinds << QString::number(DstList->item(row)->data(Qt::UserRole).toInt());

    TSocketConnection *server = DM->rsCA;
    ServerBeginTrans(server);
    int savedId = FIdObj;
    try {
        bool ok = false;
        const int answer = server->AppServer().Call(QStringLiteral("VX_Obj_UnEdit"), args).toInt(&ok);
        if (!ok || answer == -1 || (savedId == -1 && answer <= 0))
            throw Exception(QStringLiteral("Ошибка при сохранении свойств"));
        if (savedId == -1)
            savedId = answer;
        if (counterparty) {
            QVariantList wt{savedId, kinds.join(QLatin1Char(','))};
            server->AppServer().Call(QStringLiteral("VX_ObjSetWT"), wt);
        }
        ServerCommitTrans(server);
    } catch (...) {
        wait.restore();
        try {
            ServerRollbackTrans(server);
        } catch (...) {
            // The reason of the failure is what the user must read, not the rollback's.
        }
        throw;
    }
    // Only a committed entry has an id: a rolled-back new entry stays -1.
    FIdObj = savedId;
}

bool TObjProp::SaveOnClose()
{
    if (m_closeResult != ui::mrOk || !SaveObjProp())
        return false;
    m_saved = true;
    ui::PostMessage(FNotifyWnd, ui::WM_RECORDSAVED, FIdObj, 0);
    return true;
}

// ---- OK, Cancel, closing -------------------------------------------------------------------

void TObjProp::btnOkClick()
{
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
    if (m_kind == Kind::Modal) {
        done(QDialog::Rejected);
        return;
    }
    m_closeResult = ui::mrCancel;
    close();
}

void TObjProp::reject()
{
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
    if (!SaveOnClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

void TObjProp::detachFromModalOwner()
{
    if (!parentWidget())
        return;
    // The dialog that owned the card is ending: the card goes on as a window of its own,
    // where it was, rather than being freed with the dialog.
    const QRect bounds = geometry();
    const bool visible = isVisible();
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
    sel.Id = pid.isValid() ? pid.toInt() : 0;
    sel.Kind = kAffiliationKind;
    if (!SelectDictItem(sel, ExclList()))
        return;
    writeField(kPID, sel.Id);
    writeField(kPname, sel.Name);
    cdsObjProp->Post();
}

void TObjProp::IncBtnClick()
{
    moveItems(SrcList, DstList, false);
    UpdateMoveButtons();
}

void TObjProp::IncAllBtnClick()
{
    moveItems(SrcList, DstList, true);
    UpdateMoveButtons();
}

void TObjProp::ExclBtnClick()
{
    moveItems(DstList, SrcList, false);
    UpdateMoveButtons();
}

void TObjProp::ExclAllBtnClick()
{
    moveItems(DstList, SrcList, true);
    UpdateMoveButtons();
}

void TObjProp::SrcListClick()
{
    UpdateMoveButtons();
}

void TObjProp::DstListClick()
{
    UpdateMoveButtons();
}

void TObjProp::UpdateMoveButtons()
{
    const bool src = SrcList->count() > 0;
    const bool dst = DstList->count() > 0;
    IncBtn->setEnabled(src && !SrcList->selectedItems().isEmpty());
    IncAllBtn->setEnabled(src);
    ExclBtn->setEnabled(dst && !DstList->selectedItems().isEmpty());
    ExclAllBtn->setEnabled(dst);
}

void TObjProp::sButton2Click()
{
    int newId = -1;
    // The kind belongs to the counterparty's business, whichever one the main window is on
    // now; a refusal there reaches the user from the kind's own card.
    if (!ExecuteObjProp(newId, TDM::GetAttrKindCode(kWorkTypeKind), entryNS()))
        return;
    // Only the chosen list gains the new kind; the offered list is not read again.
    readWorkTypes();
    if (!cdsWT->Locate(kIdObj, newId)) {
        showError(this, DstList, QStringLiteral("Новый вид деятельности сохранён, но не найден среди видов деятельности бизнеса карточки."),
                  QStringLiteral("Внимание"));
        return;
    }
    for (QListWidget *list : {SrcList, DstList})
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->data(Qt::UserRole).toInt() == newId)
                return;
    DstList->addItem(new KindItem(cdsWT->FieldByName(kObjName)->AsString(), newId));
    UpdateMoveButtons();
}

// ---- suggestions ----------------------------------------------------------------------------

QString TObjProp::SuggestionCaption(const QString &text)
{
    QString shown = text;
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
    return s.left(kFileTextTyped).trimmed();
}

void TObjProp::fillSuggestions(QMenu *menu, const QStringList &texts, void (TObjProp::*handler)(QAction *))
{
    menu->clear();
    QStringList all = texts;
    const QString clip = ui::ClipboardText();
    if (!clip.trimmed().isEmpty())
        all << clip;
    for (const QString &text : std::as_const(all)) {
        auto *item = new QAction(SuggestionCaption(text), menu);
        item->setData(text);
        connect(item, &QAction::triggered, this,
                [this, item, handler] { Guard(this, [this, item, handler] { (this->*handler)(item); }); });
        menu->addAction(item);
    }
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
    auto card = std::make_unique<TObjProp>(TObjProp::Kind::Modeless, modal);
    card->setAttribute(Qt::WA_DeleteOnClose);
    card->SetNotifyWnd(NotifyWnd);
    const bool opened = LogOnFailure(QStringLiteral("Карточка записи справочника не открыта"), [&] {
        card->LoadObjProp(id, ExtID, AsCopy);
        card->show();
    });
    if (!opened)
        return nullptr;
    TObjProp *self = card.release();
    if (auto *dialog = qobject_cast<QDialog *>(modal))
        QObject::connect(dialog, &QDialog::finished, self, [self] { self->detachFromModalOwner(); });
    return self;
}

bool ExecuteObjProp(int &id, int ExtID, const QVariant &ns)
{
    QWidget *owner = QApplication::activeWindow();
    if (!owner && DM)
        owner = DM->MainForm();
    auto card = std::make_unique<TObjProp>(TObjProp::Kind::Modal, owner);
    card->SetNewEntryNS(ns);
    card->LoadObjProp(id, ExtID, false);
    if (ui::ExecModal(card.get()) != ui::mrOk || !card->Saved())
        return false;
    id = card->IdObj();
    return true;
}
