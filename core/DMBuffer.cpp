// The attribute buffer (mdOperBuff and its hint) and the recent-object list (mdClipBrd with
// the value menus it fills) of the data module.

#include "core/DMBuffer.h"

#include "core/foMyFunc.h"
#include "dataset/TRxMemoryData.h"
#include "remote/TSocketConnection.h"

#include <QAction>
#include <QMenu>

namespace {

const QString kObjType = QStringLiteral("ObjType");
const QString kIdObj = QStringLiteral("id_obj");
const QString kObjName = QStringLiteral("ObjName");
const QString kItemType = QStringLiteral("ItemType");

// How many entries of one kind and item type the recent-object list keeps.
constexpr int kClipBrdPerKind = 3;

struct HintLine
{
    const char *field;
    const char *label;
    bool bold;
};

// The lines of the buffer's hint, in the order they are shown.
constexpr HintLine kHintLines[] = {
    {"SellerName", "Продавец", true},
    {"BayerName", "Покупатель", true},
    {"WorkTypeName", "Тематика", true},
    {"StateName", "Статус", false},
    {"DocTypeName", "Тип документа", true},
    {"DocNum", "Номер", true},
    {"DocDate", "Дата", true},
    {"DocSumm", "Сумма", false},
    {"CrnName", "Валюта", false},
    {"Comment", "Описание", true},
};

// Enables the dataset's controls again however the scope is left.
struct ControlsOff
{
    explicit ControlsOff(TDataSet *ds) : ds(ds) { ds->DisableControls(); }
    ~ControlsOff() { ds->EnableControls(); }
    TDataSet *ds;
};

QAction *appendItem(QMenu *menu, const QString &caption, bool separator, int tag, const TDMBuffer::TClipBrdClick &onClick)
{
    auto *item = new QAction(menu);
    if (separator)
        item->setSeparator(true);
    else
        item->setText(caption);
    item->setData(tag);
    if (onClick)
        QObject::connect(item, &QAction::triggered, item, [item, onClick] { Guard(item, [&] { onClick(item); }); });
    menu->addAction(item);
    return item;
}

// An entry's name is shown exactly as recorded: a "&" in it is no mnemonic and a name "-"
// is no separator. The name itself stays readable through ClipBrdItemName.
QAction *addNameItem(QMenu *menu, const QString &name, int tag, const TDMBuffer::TClipBrdClick &onClick)
{
    QString caption = name;
    caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QAction *item = appendItem(menu, caption, false, tag, onClick);
    item->setProperty(TDMBuffer::ClipBrdNameProperty, name);
    return item;
}

} // namespace

// ---- attribute buffer ---------------------------------------------------------------------

void TDMBuffer::CopyToOperBuff(TDataSet *source, bool onlyCurrent)
{
    mdOperBuff->Close();
    try {
        CopyDataSet(source, mdOperBuff, onlyCurrent);
    } catch (...) {
        // A half-made copy must not enable the paste: closed means empty.
        mdOperBuff->Close();
        throw;
    }
}

void TDMBuffer::CopyFileListToOperBuff(TDataSet *fileList)
{
    if (!fileList || !fileList->Active() || fileList->IsEmpty())
        return;
    CopyToOperBuff(fileList, true);
}

void TDMBuffer::CopyFilePropToOperBuff(TDataSet *fileProp)
{
    if (!fileProp || !fileProp->Active())
        return;
    // A refused post leaves the buffer as it was.
    if (fileProp->State() == dsEdit || fileProp->State() == dsInsert)
        fileProp->Post();
    CopyToOperBuff(fileProp, false);
}

bool TDMBuffer::PasteOperBuff(TDataSet *fileProp)
{
    if (!fileProp || !fileProp->Active() || !mdOperBuff->Active() || mdOperBuff->IsEmpty())
        return false;
    CopyFieldValues(mdOperBuff, fileProp, QStringLiteral("OrigName"), QStringLiteral("id_File"));
    // The system name belongs to the other file; the server computes a new one.
    if (TField *calcName = fileProp->FindField(QStringLiteral("CalcName"))) {
        fileProp->Edit();
        try {
            calcName->Clear();
            fileProp->Post();
        } catch (...) {
            fileProp->Cancel();
            throw;
        }
    }
    return true;
}

QString TDMBuffer::OperBuffHintText(const TDataSet *buff)
{
    QString hint = QStringLiteral("<u>Данные в буфере</u>");
    if (!buff)
        return hint;
    for (const HintLine &line : kHintLines) {
        const TField *field = buff->FindField(QString::fromUtf8(line.field));
        if (!field || field->IsNull())
            continue;
        // Server values are plain text inside rich text: "<b>" or "&" must show as written.
        const QString value = field->AsString().toHtmlEscaped();
        hint += QStringLiteral("<br>\r\n") + QString::fromUtf8(line.label) + QStringLiteral(": ")
            + (line.bold ? QStringLiteral("<b>") + value + QStringLiteral("</b>") : value);
    }
    return hint;
}

void TDMBuffer::mdOperBuffAfterPost(TDataSet *dataSet)
{
    OperBuffHint = OperBuffHintText(dataSet);
}

// ---- recent-object list -------------------------------------------------------------------

void TDMBuffer::AddToClipBrd(quint8 ObjType, int id_obj, const QString &ObjName, int ItemType)
{
    TDataSet *md = mdClipBrd;
    if (!md->Active())
        md->Open();
    TField *fType = md->FieldByName(kObjType);
    TField *fId = md->FieldByName(kIdObj);
    TField *fName = md->FieldByName(kObjName);
    TField *fItem = md->FieldByName(kItemType);
    ControlsOff off(md);

    // A known entry keeps its place.
    for (md->First(); !md->Eof(); md->Next()) {
        if (fType->AsInteger() == ObjType && fId->AsInteger() == id_obj && fItem->AsInteger() == ItemType)
            return;
    }

    md->First();
    md->Insert();
    try {
        fType->SetAsInteger(ObjType);
        fId->SetAsInteger(id_obj);
        fName->SetAsString(ObjName);
        fItem->SetAsInteger(ItemType);
        md->Post();
    } catch (...) {
        md->Cancel();
        throw;
    }

    // Rows are collected first: deleting while walking would skip or revisit rows at the end.
    QList<TBookmark> surplus;
    int count = 0;
    for (md->First(); !md->Eof(); md->Next()) {
        if (fType->AsInteger() == ObjType && fItem->AsInteger() == ItemType && ++count > kClipBrdPerKind)
            surplus.append(md->GetBookmark());
    }
    for (const TBookmark &b : surplus) {
        md->GotoBookmark(b);
        md->Delete();
    }
    md->First();
}

void TDMBuffer::FillClipBrdMenu(quint8 ObjType, QMenu *Menu, const TClipBrdClick &OnClick)
{
    if (!Menu)
        return;
    // The card's own first two items ("Добавить в буфер" and a separator) stay.
    const QList<QAction *> items = Menu->actions();
    for (int i = 2; i < items.size(); ++i) {
        QAction *item = items.at(i);
        Menu->removeAction(item);
        if (item->parent() == Menu)
            item->deleteLater(); // the menu may be rebuilt from one of its own items' clicks
    }

    TDataSet *md = mdClipBrd;
    if (!md->Active())
        md->Open();
    const TField *fType = md->FieldByName(kObjType);
    const TField *fId = md->FieldByName(kIdObj);
    const TField *fName = md->FieldByName(kObjName);
    const TField *fItem = md->FieldByName(kItemType);
    ControlsOff off(md);
    const TBookmark here = md->GetBookmark();

    auto addGroup = [&](int itemType) {
        for (md->First(); !md->Eof(); md->Next()) {
            if (fType->AsInteger() == ObjType && fItem->AsInteger() == itemType)
                addNameItem(Menu, fName->AsString(), fId->AsInteger(), OnClick);
        }
    };
    addGroup(1);
    AddClipBrdMenuItem(Menu, QStringLiteral("-"), -1, {});
    addGroup(0);

    if (md->BookmarkValid(here))
        md->GotoBookmark(here);
}

QAction *TDMBuffer::AddClipBrdMenuItem(QMenu *Menu, const QString &Caption, int Tag, const TClipBrdClick &OnClick)
{
    if (!Menu)
        return nullptr;
    return appendItem(Menu, Caption, Caption == QLatin1String("-"), Tag, OnClick);
}

QString TDMBuffer::ClipBrdItemName(const QAction *item)
{
    if (!item)
        return QString();
    const QVariant name = item->property(ClipBrdNameProperty);
    return name.isValid() ? name.toString() : item->text();
}

QString TDMBuffer::BuffLinkText(int count)
{
    if (count <= 0)
        return QString();
    return QStringLiteral("<a href=\"#\">Буфер: ") + QString::number(count) + QStringLiteral(" файлов</a>");
}

void TDMBuffer::RefreshBuffCount()
{
    const int count = rsCA->AppServer().Call(QStringLiteral("VX_BuffCnt")).toInt();
    if (IMainForm *form = MainFormIntf())
        form->SetBufferLink(BuffLinkText(count));
    buffCountRead(count);
}
