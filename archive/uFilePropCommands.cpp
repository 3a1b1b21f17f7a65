// The file card's commands: the dictionary pickers and value menus, clearing a value by
// keyboard, "Загрузить", the drop, the "Файл" menu, "<<--", "Блокнот" and the attribute
// buffer buttons. Every change is one edit of cdsFileProp, posted at once; nothing reaches
// the server before the card is saved.

#include "archive/uFileProp.h"

#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "core/uNote.h"
#include "core/uOneItemSelector.h"
#include "core/WindowRoutines.h"
#include "core/FieldNames.h"

#include "base/Exception.h"
#include "base/FileNames.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TRxMemoryData.h"
#include "mapi/DropPayload.h"
#include "mapi/MailOpen.h"
#include "mapi/Message.h"
#include "ui/CardBinding.h"
#include "ui/Dialogs.h"
#include "ui/SafeFileName.h"

#include <QAction>
#include <QBuffer>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace {

const QString kChooseAttachment = QStringLiteral("Выберите одно из вложений");

struct FileType
{
    const char *label;
    const char *mask;
};

// "Загрузить": the first entry is selected.
constexpr FileType kUploadTypes[] = {
    {"Документы всех типов (*.rar;*.doc;*.docx;*.xls;*.xlsx;*.pdf;*.bmp;*.gif;*.jpg;*.jpeg)",
     "*.rar;*.zip;*.doc;*.docx;*.xls;*.xlsx;*.pdf;*.bmp;*.gif;*.jpg;*.jpeg"},
    {"Документы Microsoft Office (*.doc;*.docx;*.xls;*.xlsx)", "*.doc;*.docx;*.xls;*.xlsx"},
    {"Microsoft Word (*.doc;*.docx)", "*.doc;*.docx"},
    {"Microsoft Excel (*.xls;*.xlsx)", "*.xls;*.xlsx"},
    {"Adobe Acrobar (*.pdf)", "*.pdf"},
    {"Изобржения (*.bmp;*.gif;*.jpg;*.jpeg)", "*.bmp;*.gif;*.jpg;*.jpeg"},
    {"Архивы (*.rar;*.zip)", "*.rar;*.zip"},
    {"Все файлы (*.*)", "*.*"},
};

// "Сохранить": offered after "Все файлы (*.*)" when the mask holds the name's extension.
constexpr FileType kSaveTypes[] = {
    {"Microsoft Word 97-2003 (*.doc)", "*.doc"},
    {"Microsoft Word 2007 (*.docx)", "*.docx"},
    {"Microsoft Excel 97-2003 (*.xls)", "*.xls"},
    {"Microsoft Excel 2007 (*.xlsx)", "*.xlsx"},
    {"Adobe Acrobar (*.pdf)", "*.pdf"},
    {"Изобржения (*.bmp)", "*.bmp"},
    {"Изобржения (*.gif)", "*.gif"},
    {"Изобржения (*.jpg)", "*.jpg"},
};

struct ValueFields
{
    const char *id;
    const char *name;
    quint8 kind;
};

constexpr ValueFields kValues[TFileProp::vCount] = {
    {"id_Seller", "SellerName", 3},      {"id_Bayer", "BayerName", 3},
    {"id_DocType", "DocTypeName", 5},    {"id_State", "StateName", 7},
    {"id_WorkType", "WorkTypeName1", 6}, {"id_WorkType2", "WorkTypeName2", 6},
    {"id_WorkType3", "WorkTypeName3", 6}, {"id_WorkType4", "WorkTypeName4", 6},
    {"id_WorkType5", "WorkTypeName5", 6},
};

bool isWorkType(TFileProp::Value v)
{
    return v >= TFileProp::vWorkType1 && v <= TFileProp::vWorkType5;
}

// Edits the record (unless it is being edited), sets the values and posts. When the post is
// refused the record is as it was: an edit begun here is cancelled, one the user had begun
// gets back its earlier values of these fields and stays in edit.
void setAndPost(TDataSet *ds, const QList<std::pair<QString, QVariant>> &values)
{
    if (!ds || !ds->Active())
        throw Exception(QStringLiteral("Карточка файла не загружена"));
    const bool editing = ds->State() == dsEdit || ds->State() == dsInsert;
    QList<std::pair<TField *, QVariant>> before;
    for (const auto &[name, value] : values) {
        TField *field = ds->FieldByName(name);
        before.append({field, field->Value()});
    }
    if (!editing)
        ds->Edit();
    try {
        for (qsizetype i = 0; i < values.size(); ++i)
            before.at(i).first->SetValue(values.at(i).second);
        ds->Post();
    } catch (...) {
        if (!editing) {
            ds->Cancel();
        } else {
            try {
                for (const auto &[field, value] : std::as_const(before))
                    field->SetValue(value);
            } catch (...) {
            }
        }
        throw;
    }
}

QVariant valueOf(const TFileProp *card, const QString &field)
{
    return card->fieldValue(field);
}

// An id field as the pickers and menus read it: Null (or anything that is no number) is 0.
int idOf(const TFileProp *card, TFileProp::Value v)
{
    bool ok = false;
    const int id = valueOf(card, TFileProp::IdField(v)).toInt(&ok);
    return ok ? id : 0;
}

} // namespace

// ---- values ---------------------------------------------------------------------------------

QString TFileProp::IdField(Value v)
{
    return QString::fromUtf8(kValues[v].id);
}

QString TFileProp::NameField(Value v)
{
    return QString::fromUtf8(kValues[v].name);
}

quint8 TFileProp::ValueKind(Value v)
{
    return kValues[v].kind;
}

void TFileProp::SetValue(Value v, const QVariant &id, const QVariant &name)
{
    setAndPost(cdsFileProp, {{IdField(v), id}, {NameField(v), name}});
}

void TFileProp::ClearValue(Value v)
{
    SetValue(v, QVariant(), QVariant());
}

ExclList TFileProp::PickerExclusions(Value v) const
{
    ExclList list;
    if (!isWorkType(v))
        return list;
    // A kind chosen in another row is not offered again; the picker keeps the row's own.
    for (int row = vWorkType1; row <= vWorkType5; ++row)
        list.append(idOf(this, Value(row)));
    return list;
}

void TFileProp::SelectValue(Value v)
{
    TSelectedObj sel;
    sel.Id = idOf(this, v);
    sel.Kind = ValueKind(v);
    if (!routines::SelectDictItem(sel, PickerExclusions(v)))
        return;
    SetValue(v, sel.Id, sel.Name);
    DM->AddToClipBrd(sel.Kind, sel.Id.toInt(), sel.Name, 1);
}

// ---- value menus ----------------------------------------------------------------------------

QMenu *TFileProp::PrepareValueMenu(Value v)
{
    QMenu *menu = valueMenu(v); // the five kinds share one
    if (!menu)
        return nullptr;
    m_menuValue = v;
    if (QAction *add = menu->actions().value(0))
        add->setEnabled(idOf(this, v) >= 1);
    DM->FillClipBrdMenu(ValueKind(v), menu, [this](QAction *item) { TakeRecentValue(item); });
    return menu;
}

void TFileProp::ShowValueMenu(Value v)
{
    if (QMenu *menu = PrepareValueMenu(v))
        menu->popup(QCursor::pos());
}

void TFileProp::TakeRecentValue(QAction *item)
{
    if (!item)
        return;
    SetValue(m_menuValue, item->data().toInt(), TDM::ClipBrdItemName(item));
}

void TFileProp::AddValueToClipBrd()
{
    const int id = idOf(this, m_menuValue);
    if (id < 1)
        return;
    DM->AddToClipBrd(ValueKind(m_menuValue), id, valueOf(this, NameField(m_menuValue)).toString(), 0);
}

// ---- keyboard and drop ----------------------------------------------------------------------

bool TFileProp::CarriesContent(const QMimeData *data)
{
    if (!data)
        return false;
    for (const QString &format : {mapi::kMimeRfc822, mapi::kMimeOutlook, mapi::kMimeFileGroupDescriptorW,
                                  mapi::kMimeFileContents, mapi::kMimeSuggestedName})
        if (data->hasFormat(format))
            return true;
    // A web link is never fetched: it stays text.
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl &url) { return url.isLocalFile(); });
}

bool TFileProp::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Backspace && key != Qt::Key_Delete)
            break;
        for (int v = 0; v < vCount; ++v) {
            if (v == vDocType || watched != edValue[v])
                continue;
            Guard(this, [&] { ClearValue(Value(v)); });
            return true;
        }
        break;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
        if (watched == gbMail || watched == pnCA || watched == pnDoc
            || (isDocEdit(watched) && CarriesContent(static_cast<QDragMoveEvent *>(event)->mimeData()))) {
            auto *drag = static_cast<QDragMoveEvent *>(event);
            if (drag->possibleActions() & (Qt::CopyAction | Qt::LinkAction)) {
                drag->setDropAction((drag->possibleActions() & Qt::CopyAction) ? Qt::CopyAction : Qt::LinkAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        break;
    case QEvent::Drop:
        if (watched == gbMail || watched == pnCA || watched == pnDoc
            || (isDocEdit(watched) && CarriesContent(static_cast<QDropEvent *>(event)->mimeData()))) {
            dctFiles2Drop(static_cast<QDropEvent *>(event));
            return true;
        }
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void TFileProp::dctFiles2Drop(QDropEvent *event)
{
    if (!(event->possibleActions() & (Qt::CopyAction | Qt::LinkAction))) {
        event->ignore();
        return;
    }
    // The drag source may take its data back once the event returns: read it now.
    mapi::DropPayload payload = mapi::ReadDrop(event->mimeData());
    event->setDropAction((event->possibleActions() & Qt::CopyAction) ? Qt::CopyAction : Qt::LinkAction);
    event->accept();
    // Taking it may ask which attachment: no window opens inside a drop.
    QMetaObject::invokeMethod(
        this, [this, payload = std::move(payload)] { Guard(this, [&] { ApplyDrop(payload); }); },
        Qt::QueuedConnection);
}

void TFileProp::ApplyDrop(const mapi::DropPayload &payload)
{
    QStringList refused = payload.refused;
    auto showRefused = [&refused] {
        if (!refused.isEmpty())
            ui::MessageBox(refused.join(u'\n'), QString(), ui::Buttons::Ok, ui::Icon::Warning);
    };

    if (!payload.mails.isEmpty()) {
        const mapi::DroppedMail &dropped = payload.mails.first();
        const mapi::MessagePtr msg = mapi::OpenMailBytes(dropped.bytes, dropped.name);
        DM->GetMailAttachments(*msg);

        // The attachment by its place in the list: two of one name stay two.
        int index = -1;
        if (DM->AttachList.size() == 1) {
            index = 0;
        } else if (DM->AttachList.size() > 1) {
            QStringList lines;
            for (const TAttachEntry &entry : std::as_const(DM->AttachList)) {
                QString line = entry.Name;
                line.replace(u'\r', u' ').replace(u'\n', u' '); // one line each, or places shift
                lines << line;
            }
            int chosen = 0;
            if (SelectOneItem(lines.join(QStringLiteral("\r\n")), chosen, kChooseAttachment))
                index = chosen;
        }

        // What the mail does not have is Null, as in a record never filled.
        auto text = [](const QString &s) { return s.isEmpty() ? QVariant() : QVariant(s); };
        QList<std::pair<QString, QVariant>> values{
            {QStringLiteral("EmailFrom"), text(TDM::GetMsgStringProp(*msg, mapi::PR_SENDER_EMAIL_ADDRESS))},
            {QStringLiteral("EmailTo"), text(TDM::GetMsgRecipients(*msg))},
            {QStringLiteral("Subj"), text(TDM::GetMsgStringProp(*msg, mapi::PR_SUBJECT))},
        };
        const QDateTime delivered = TDM::GetMsgDeliveryTime(*msg);
        values.append({QStringLiteral("EmailDate"), delivered.isValid() ? QVariant(delivered) : QVariant()});

        // An attachment that cannot be read (SaveMailAttachment has said so) leaves the
        // card's name and content as they were.
        std::unique_ptr<QIODevice> content;
        QString name;
        if (index >= 0 && index < DM->AttachList.size()) {
            content = DM->SaveMailAttachment(index);
            if (content)
                name = DM->AttachList.at(index).Name;
        }
        if (content)
            values.append({kOrigName, name});
        setAndPost(cdsFileProp, values);
        if (content) {
            FDropStream = std::move(content);
            FLoadedOrigName.clear(); // new even under the stored name
        }
        return;
    }

    if (!payload.files.isEmpty()) {
        const QFileInfo file(payload.files.first());
        const QString shown = file.fileName().isEmpty() ? file.filePath() : file.fileName();
        if (file.isDir()) {
            refused.prepend(QStringLiteral("«%1» — папка, а не файл: загрузить её нельзя").arg(shown));
        } else if (!file.isFile() || !file.isReadable()) {
            refused.prepend(QStringLiteral("Файл «%1» не найден или не читается").arg(shown));
        } else {
            setAndPost(cdsFileProp, {{kOrigName, file.absoluteFilePath()}});
            FDropStream.reset();
            FLoadedOrigName.clear();
            return;
        }
        showRefused();
        return;
    }

    if (!payload.streams.isEmpty()) {
        const mapi::DroppedStream &stream = payload.streams.first();
        const QString name = base::FileNamePart(stream.name);
        if (name.isEmpty()) {
            refused.prepend(QStringLiteral("Перетащенный файл без имени не принят"));
            showRefused();
            return;
        }
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(stream.bytes);
        buffer->open(QIODevice::ReadOnly);
        setAndPost(cdsFileProp, {{kOrigName, name}});
        FDropStream = std::move(buffer);
        FLoadedOrigName.clear();
        return;
    }

    showRefused();
}

// ---- content and file commands ----------------------------------------------------------------

QString TFileProp::UploadFilter()
{
    QStringList parts;
    for (const FileType &type : kUploadTypes)
        parts << QString::fromUtf8(type.label) << QString::fromUtf8(type.mask);
    return parts.join(u'|');
}

QString TFileProp::SaveFilter(const QString &fileName, int &filterIndex)
{
    QString filter = QStringLiteral("Все файлы (*.*)|*.*");
    filterIndex = 1;
    // An empty extension matches no mask: a name without one offers all files only.
    const QString ext = base::FileExtension(fileName).toUpper();
    if (ext.isEmpty())
        return filter;
    for (const FileType &type : kSaveTypes) {
        const QString mask = QString::fromUtf8(type.mask);
        if (!mask.toUpper().contains(ext))
            continue;
        filter += u'|' + QString::fromUtf8(type.label) + u'|' + mask;
        filterIndex = 2;
    }
    return filter;
}

void TFileProp::btnUploadClick()
{
    ui::FileDialogRequest request;
    request.kind = ui::FileDialogKind::Open;
    request.filter = UploadFilter();
    request.filterIndex = 1;
    request.owner = this;
    const QString path = ui::FileDialog(request);
    if (path.isEmpty())
        return;
    // Only an absolute path is ever uploaded.
    setAndPost(cdsFileProp, {{kOrigName, QFileInfo(path).absoluteFilePath()}});
    FDropStream.reset(); // the chosen file, not a content dropped before
    FLoadedOrigName.clear();
}

QString TFileProp::StoredFileName() const
{
    const QString calcName = valueOf(this, kCalcName).toString();
    return base::FileNamePart(calcName.isEmpty() ? valueOf(this, kOrigName).toString() : calcName);
}

void TFileProp::PrepareFileMenu()
{
    // The name is the file's, not a mnemonic.
    QString name = StoredFileName();
    name.replace(u'&', QStringLiteral("&&"));
    if (miOpen)
        miOpen->setText(QStringLiteral("Открыть файл ") + name);
    if (miSave)
        miSave->setText(QStringLiteral("Сохранить файл ") + name);
}

void TFileProp::miOpenClick()
{
    const int id = valueOf(this, kIdFile).toInt();
    if (id < 1)
        return;
    DM->OpenFile(id, StoredFileName(), false);
}

void TFileProp::miSaveClick()
{
    const int id = valueOf(this, kIdFile).toInt();
    if (id < 1)
        return;
    const QString name = StoredFileName();
    ui::FileDialogRequest request;
    request.kind = ui::FileDialogKind::Save;
    request.defaultExt = base::FileExtension(name);
    request.fileName = ui::SafeFileName(name, id);
    request.filter = SaveFilter(name, request.filterIndex);
    request.owner = this;
    const QString path = ui::FileDialog(request);
    if (path.isEmpty())
        return;
    QString written;
    DM->DownloadFile(id, path, false, written);
    if (!written.isEmpty())
        DM->OpenDownloadedFile(written, false);
}

void TFileProp::btnSummClick()
{
    const double n = GetClipboardFloat();
    if (n == 0)
        return;
    // The number replaces whatever was typed into the sum, a text that is no number too.
    m_binding->clearTyped(edDocSumm);
    setAndPost(cdsFileProp, {{kDocSumm, n}});
}

void TFileProp::btnNoteClick()
{
    ShowNotepad();
}

void TFileProp::btnCopyToBuffClick()
{
    DM->CopyFilePropToOperBuff(cdsFileProp);
    updatePasteButton(); // at once, not only at the next activation
}

void TFileProp::btnPasteFromBuffClick()
{
    DM->PasteOperBuff(cdsFileProp);
}
