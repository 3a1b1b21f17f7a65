// The search window's two ways of narrowing the counterparty list: the tree of field values
// (page "Дерево") and the filter frames (page "Фильтр"). Both fill the same filter parameters
// of dsCAList and dsValList; the tree never reads the frames and the frames never read the tree.

#include "archive/uDataList.h"

#include "core/FileListQuery.h"
#include "archive/frFLT.h"
#include "core/uDM.h"
#include "core/uImageList.h"

#include "base/Exception.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "ui/Cursor.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

struct FilterField
{
    const char16_t *caption;
    const char *field;
};

// The filter fields in the order they are offered. The roles read as on the entry card:
// "Продавец" is isBayerStr, "Покупатель" isSellerStr.
const FilterField kFilterFields[] = {
    {u"Наименование", "ObjName"},      {u"Принадлежность", "CAName"},   {u"Покупатель", "isSellerStr"},
    {u"Продавец", "isBayerStr"},       {u"Действующий", "isUsedStr"},   {u"Вид деятельности", "WorkType"},
    {u"Тематика", "RealWorkType"},
};

const QString kBufferNodeText = QStringLiteral("Буфер");
const QString kCounterpartyProvider = QStringLiteral("dsCAList");

// A node's image index lives beside its icon, since the nodes are told apart by it.
constexpr int kImageRole = Qt::UserRole;

QTreeWidgetItem *NewNode(const QString &text, int image, bool expandable)
{
    auto *node = new QTreeWidgetItem(QStringList{text});
    node->setIcon(0, ImageAt(image));
    node->setData(0, kImageRole, image);
    node->setChildIndicatorPolicy(expandable ? QTreeWidgetItem::ShowIndicator
                                             : QTreeWidgetItem::DontShowIndicator);
    return node;
}

int ImageOf(const QTreeWidgetItem *node)
{
    if (!node)
        return -1;
    bool ok = false;
    const int image = node->data(0, kImageRole).toInt(&ok);
    return ok ? image : -1;
}

// "@ObjName" := the integer BUFFER_CA_ID. The parameter is declared as text, which would make
// the marker the text "-777", a name like any other; only the integer asks for the buffer row.
void SetBufferMarker(TClientDataSet *dataSet)
{
    TParam *p = dataSet->Params().ParamByName(QStringLiteral("@ObjName"));
    const TFieldType declared = p->DataType();
    p->SetDataType(ftUnknown); // no conversion: the value keeps its own type
    p->SetValue(BUFFER_CA_ID);
    p->SetDataType(declared);
}

// Puts the frame last among the frames of the top-aligned column (before a trailing stretch).
void PlaceLast(QWidget *parent, QWidget *frame)
{
    QLayout *layout = parent->layout();
    if (!layout) {
        auto *column = new QVBoxLayout(parent);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addStretch(1);
        layout = column;
    }
    layout->removeWidget(frame);
    if (auto *box = qobject_cast<QBoxLayout *>(layout)) {
        int at = box->count();
        while (at > 0 && box->itemAt(at - 1)->spacerItem())
            --at;
        box->insertWidget(at, frame);
    } else {
        layout->addWidget(frame);
    }
}

} // namespace

// ---- filter routines ----------------------------------------------------------------------

QString FilterFieldName(const QString &caption)
{
    for (const FilterField &f : kFilterFields)
        if (caption == QStringView(f.caption))
            return QLatin1String(f.field);
    return QString();
}

void FillFilterFields(QStringList &dest, const QStringList *exclude)
{
    for (const FilterField &f : kFilterFields) {
        const QString caption = QString::fromUtf16(f.caption);
        if (!exclude || !exclude->contains(caption))
            dest.append(caption);
    }
}

void SetFilterParam(const QString &caption, const QVariant &value, TClientDataSet *dataSet)
{
    const QString field = FilterFieldName(caption);
    if (field.isEmpty())
        throw Exception(QStringLiteral("Неизвестное поле фильтра: \"%1\"").arg(caption));
    TParam *p = dataSet->Params().ParamByName(QLatin1Char('@') + field);
    if (!value.isValid() || value.toString().isEmpty())
        p->Clear();
    else
        p->SetValue(value);
}

void ApplyFilterParams(QWidget *panel, TClientDataSet *dataSet)
{
    dataSet->Close();
    TParams &params = dataSet->Params();
    params.ClearValues();
    // Every counterparty query carries a key of its own; the value lists that follow it
    // carry the key of the latest one.
    if (dataSet->ProviderName().compare(kCounterpartyProvider, Qt::CaseInsensitive) == 0)
        DM->SysKeyTick = 0;
    params.ParamByName(QStringLiteral("@id_NS"))->SetValue(DM->GetCurrentNS());
    params.ParamByName(QStringLiteral("@ID_User"))->SetValue(DM->IdUser);
    params.ParamByName(QStringLiteral("@SysKey"))->SetValue(qint64(DM->GetSysKeyTick()));
    if (!panel)
        return;
    for (QObject *child : panel->children()) {
        auto *frame = qobject_cast<TfFlt *>(child);
        if (frame && !frame->isHidden())
            SetFilterParam(frame->Caption(), frame->Value(), dataSet);
    }
}

TfFlt *AddFilterFrame(const QString &caption, QWidget *parent, QListWidget *fields, TClientDataSet *values,
                      std::function<void()> onChange)
{
    TfFlt *frame = nullptr;
    for (QObject *child : parent->children()) {
        auto *f = qobject_cast<TfFlt *>(child);
        if (f && f->Caption() == caption) {
            frame = f;
            break;
        }
    }
    if (!frame) {
        // Names are unique within the window, so a second frame of the same tick gets a suffix.
        const QString name = TfFlt::NewName(parent->window());
        frame = new TfFlt(parent);
        frame->setObjectName(name);
        frame->Label1->setText(caption);
        frame->FieldList = fields;
        frame->OnChange = std::move(onChange);
    }
    frame->show();
    PlaceLast(parent, frame);

    frame->SetValues({});
    if (!values->Active())
        values->Open();
    QStringList items;
    TField *val = values->FieldByName(QStringLiteral("Val"));
    for (values->First(); !values->Eof(); values->Next())
        items << val->AsString();
    frame->SetValues(items);
    return frame;
}

// ---- the tree -----------------------------------------------------------------------------

int TDataList::NodeImage(const QTreeWidgetItem *node)
{
    return ImageOf(node);
}

void TDataList::BuildFilterTree()
{
    fltTree->setUpdatesEnabled(false);
    ui::WaitCursor wait;
    const auto restore = [&] {
        wait.restore();
        fltTree->setUpdatesEnabled(true);
    };
    try {
        {
            // Emptying the tree is no choice of the user's: no query follows it.
            const QSignalBlocker quiet(fltTree);
            lbFlt->clear();
            fltTree->clear();
            TreeConditionText.clear();
            QStringList captions;
            FillFilterFields(captions);
            lbFlt->addItems(captions);
            lbFlt->sortItems();
            for (int i = 0; i < lbFlt->count(); ++i)
                fltTree->addTopLevelItem(NewNode(lbFlt->item(i)->text(), FLT_NODE_FIELD, true));
        }
        cdsCAList->Close();
        ApplyFilterParams(nullptr, cdsCAList);
        cdsCAList->Open();
        fltTree->addTopLevelItem(NewNode(kBufferNodeText, FLT_NODE_BUFFER, false));
        RefreshFileList();
    } catch (...) {
        restore();
        // The build's own failure is the one to report; the count is only refreshed on the way.
        try {
            DM->RefreshBuffCount();
        } catch (...) {
        }
        throw;
    }
    restore();
    DM->RefreshBuffCount();
}

void TDataList::fltTreeExpanding(QTreeWidgetItem *node)
{
    if (!node || node->childCount() > 0)
        return;
    LogOnFailure(QStringLiteral("Узел дерева фильтра не раскрыт"), [&] {
        QList<QTreeWidgetItem *> children;
        switch (NodeImage(node)) {
        case FLT_NODE_FIELD: {
            // The values of this field among the counterparties of the path's conditions.
            ApplyFilterParams(nullptr, cdsValList);
            for (QTreeWidgetItem *n = node; n; n = n->parent())
                if (NodeImage(n) == FLT_NODE_VALUE && n->parent())
                    SetFilterParam(n->parent()->text(0), n->text(0), cdsValList);
            cdsValList->Params().ParamByName(QStringLiteral("@FlDName"))->SetValue(FilterFieldName(node->text(0)));
            {
                ui::WaitCursor wait;
                cdsValList->Open();
            }
            TField *val = cdsValList->FieldByName(QStringLiteral("Val"));
            for (cdsValList->First(); !cdsValList->Eof(); cdsValList->Next())
                children << NewNode(val->AsString(), FLT_NODE_VALUE, true);
            break;
        }
        case FLT_NODE_VALUE: {
            // The fields not yet used on the path, in their order.
            QStringList used;
            for (QTreeWidgetItem *n = node; n; n = n->parent())
                if (NodeImage(n) == FLT_NODE_FIELD)
                    used << n->text(0);
            QStringList rest;
            FillFilterFields(rest, &used);
            for (const QString &caption : rest)
                children << NewNode(caption, FLT_NODE_FIELD, true);
            break;
        }
        default:
            return;
        }
        // A node with nothing under it loses its expand button.
        if (children.isEmpty())
            node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
        node->addChildren(children);
    });
}

void TDataList::fltTreeChange(QTreeWidgetItem *node)
{
    if (!node)
        return;
    LogOnFailure(QStringLiteral("Условие дерева фильтра не применено"), [&] {
        // The frames do not count here: only the path to the chosen node.
        cdsCAList->Close();
        ApplyFilterParams(nullptr, cdsCAList);
        TreeConditionText.clear();
        const QTreeWidgetItem *root = node;
        for (QTreeWidgetItem *n = node; n; n = n->parent()) {
            root = n;
            if (NodeImage(n) != FLT_NODE_VALUE || !n->parent())
                continue;
            const QString caption = n->parent()->text(0);
            SetFilterParam(caption, n->text(0), cdsCAList);
            // Walking up, so each condition goes in front: the text reads from the root down.
            const QString condition = caption + QStringLiteral(": ") + n->text(0);
            TreeConditionText =
                TreeConditionText.isEmpty() ? condition : condition + QStringLiteral(", ") + TreeConditionText;
        }
        if (NodeImage(root) == FLT_NODE_BUFFER)
            SetBufferMarker(cdsCAList);
        ui::WaitCursor wait;
        cdsCAList->Open();
    });
}

// ---- the frames ---------------------------------------------------------------------------

void TDataList::lbFltDblClick()
{
    // Every field may already be in a frame: with no item chosen there is nothing to add.
    const int row = lbFlt->currentRow();
    if (row < 0 || !lbFlt->item(row))
        return;
    const QString caption = lbFlt->item(row)->text();
    // The values that the frames already set narrow the values offered.
    ApplyFilterParams(pnFltControls, cdsValList);
    cdsValList->Params().ParamByName(QStringLiteral("@FlDName"))->SetValue(FilterFieldName(caption));
    AddFilterFrame(caption, pnFltControls, lbFlt, cdsValList, [this] { FilterValueChanged(); });
    delete lbFlt->takeItem(row);
    if (lbFlt->count() > 0)
        lbFlt->setCurrentRow(qMin(row, lbFlt->count() - 1));
}

void TDataList::FilterValueChanged()
{
    LogOnFailure(QStringLiteral("Фильтр не применён"), [&] {
        // The tree does not count here: only the frames' values.
        ui::WaitCursor wait;
        cdsCAList->Close();
        ApplyFilterParams(pnFltControls, cdsCAList);
        cdsCAList->Open();
    });
}

// ---- the "Буфер" node ---------------------------------------------------------------------

QString TDataList::BufferNodeText(int count)
{
    return count > 0 ? QStringLiteral("Буфер (%1 файлов)").arg(count) : kBufferNodeText;
}

void TDataList::SetBufferNodesText(int count)
{
    const QString text = BufferNodeText(count);
    for (QTreeWidgetItemIterator it(fltTree); *it; ++it)
        if (NodeImage(*it) == FLT_NODE_BUFFER)
            (*it)->setText(0, text);
}
