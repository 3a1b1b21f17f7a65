// The file side of the search window: loading the file list, the period presets, the cell
// click that turns a counterparty cell into a condition, and the buffer row with its clearing.

#include "archive/uDataList.h"

#include "core/FileListQuery.h"
#include "archive/frFiles.h"
#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "core/uOneItemSelector.h"
#include "core/FieldNames.h"

#include "dataset/TClientDataSet.h"
#include "dataset/TField.h"
#include "dataset/TParam.h"
#include "grid/TDBGridEh.h"
#include "remote/TSocketConnection.h"
#include "ui/DateEdit.h"
#include "ui/Dialogs.h"

#include <QCheckBox>
#include <QTime>
#include <QTreeWidget>

// ---- the date edits -------------------------------------------------------------------------

namespace {

const QString kDateFormat = QStringLiteral("dd.MM.yyyy");

} // namespace

TNullableDateEdit::TNullableDateEdit(QWidget *parent) : QLineEdit(parent)
{
    // Digits only, the points fixed; what is not a whole date counts as no bound.
    setInputMask(QStringLiteral("99.99.9999; "));
    ui::AddCalendarDropDown(this, kDateFormat);
}

QDate TNullableDateEdit::Date() const
{
    return QDate::fromString(text(), kDateFormat);
}

void TNullableDateEdit::SetDate(const QDate &d)
{
    if (d.isValid())
        setText(d.toString(kDateFormat));
    else
        clear();
}

// ---- period presets ---------------------------------------------------------------------------

namespace {

std::function<QDate()> &todayClock()
{
    static std::function<QDate()> today;
    return today;
}

// The first day of the quarter that holds d.
QDate quarterStart(const QDate &d)
{
    return QDate(d.year(), (d.month() - 1) / 3 * 3 + 1, 1);
}

} // namespace

void SetDataListClock(std::function<QDate()> today)
{
    todayClock() = std::move(today);
}

QDate DataListToday()
{
    return todayClock() ? todayClock()() : QDate::currentDate();
}

std::pair<QDate, QDate> PresetPeriod(DatePreset preset, const QDate &today)
{
    // QDate::addMonths keeps the day, or takes the target month's last day.
    switch (preset) {
    case DatePreset::AllDates:
        return {QDate(), QDate()};
    case DatePreset::Today:
        return {today, today};
    case DatePreset::Yesterday:
        return {today.addDays(-1), today.addDays(-1)};
    case DatePreset::ThisWeek:
        // Noon: a day's midnight may not exist where the clocks move at midnight.
        return {WeekStart(QDateTime(today, QTime(12, 0))).date(), today};
    case DatePreset::ThisMonth:
        return {QDate(today.year(), today.month(), 1), today};
    case DatePreset::ThisQuarter:
        return {quarterStart(today), today};
    case DatePreset::ThisYear:
        return {QDate(today.year(), 1, 1), today};
    case DatePreset::PrevWeek: {
        const QDate start = WeekStart(QDateTime(today, QTime(12, 0))).date().addDays(-7);
        return {start, start.addDays(6)};
    }
    case DatePreset::PrevMonth: {
        const QDate back = today.addMonths(-1);
        const QDate start(back.year(), back.month(), 1);
        return {start, start.addMonths(1).addDays(-1)};
    }
    case DatePreset::PrevQuarter: {
        const QDate current = quarterStart(today);
        return {current.addMonths(-3), current.addDays(-1)};
    }
    }
    return {QDate(), QDate()};
}

// ---- the file list ----------------------------------------------------------------------------

namespace {

// A cell as the condition text shows it: like the fragment, but a quote in a text stays single.
QString shownValue(const TField &field)
{
    if (field.DataType() == ftBoolean)
        return field.AsBoolean() ? QStringLiteral("1") : QStringLiteral("0");
    if ((field.IsInteger() || field.DataType() == ftLargeint) && !field.IsNull())
        return QString::number(field.AsLargeInt());
    return u'\'' + field.AsString() + u'\'';
}

int idUser()
{
    return DM ? DM->IdUser.toInt() : 0;
}

} // namespace

void TDataList::LoadFileList(const QVariant &ExtSQLArg, bool OnlyNAN)
{
    // A copy: the caller may hand in the list's own "@ExtSQL", which clearing the
    // parameters would empty under our feet.
    const QVariant ExtSQL = ExtSQLArg;
    TParams &params = fFiles1->cdsFileList->Params();
    const bool withFragment = ExtSQL.isValid();
    if (!withFragment) {
        edFltFull->setText(TreeConditionText.isEmpty() ? QStringLiteral("Нет") : TreeConditionText);
        params.ClearValues();
        const QString comment = edMegaText->text().trimmed();
        if (!comment.isEmpty())
            params.ParamByName(QStringLiteral("@Comment"))->SetValue(comment);
        const QDate from = dtFrom->Date();
        if (from.isValid())
            params.ParamByName(QStringLiteral("@DateFrom"))->SetValue(PeriodDateFrom(from));
        const QDate to = dtTo->Date();
        if (to.isValid())
            params.ParamByName(QStringLiteral("@DateTo"))->SetValue(PeriodDateTo(to));
    }

    const QVariant ids = FilteredObjectIds();
    if (ids.isValid() && ids.toString().isEmpty()) {
        // No counterparty is visible, while "" tells the server "no restriction": the list
        // is emptied here. The parameters still record the load, so a preset finds its fragment.
        fFiles1->cdsFileList->Close();
        if (withFragment)
            params.ClearValues();
        params.ParamByName(QStringLiteral("@OnlyNAN"))->SetValue(OnlyNAN);
        params.ParamByName(QStringLiteral("@CAIDList"))->SetValue(ids);
        params.ParamByName(QStringLiteral("@ExtSQL"))->SetValue(ExtSQL);
        return;
    }
    fFiles1->RefreshList(OnlyNAN, ids, ExtSQL, withFragment);
}

void TDataList::RefreshFileList()
{
    if (cbNeopr->isChecked()) {
        LoadFileList(QVariant(), true);
        return;
    }
    int key = 0;
    if (cdsCAList->Active() && !cdsCAList->IsEmpty())
        key = cdsCAList->FieldByName(kIdObj)->AsInteger();
    RefreshDataSet(cdsCAList, kIdObj, key);
    LoadFileList(QVariant(), false);
}

void TDataList::SetDatePreset(DatePreset preset)
{
    const auto [from, to] = PresetPeriod(preset, DataListToday());
    dtFrom->SetDate(from);
    dtTo->SetDate(to);
    // The fragment of the last load, or Null: a period after a cell click keeps the click.
    LoadFileList(fFiles1->cdsFileList->Params().ParamByName(QStringLiteral("@ExtSQL"))->Value(), false);
}

void TDataList::dbgCACellClick(TColumnEh *column)
{
    if (!column || !cdsCAList->Active() || cdsCAList->IsEmpty())
        return;
    TField *field = column->Field();
    if (!field)
        return;

    QString fragment;
    QString shown;
    const QString &fieldName = column->FieldName();
    if (fieldName == QLatin1String("WorkType") || fieldName == QLatin1String("RealWorkType")) {
        shown = field->AsString();
        if (shown.contains(u';')) {
            // The picker trims what it shows; the line is taken from our own list by its
            // position, so a member goes into the condition exactly as the cell holds it.
            const QString items = QString(shown).replace(u';', u'\n');
            const QStringList lines = SelectorItems(items);
            int index = -1;
            if (!SelectOneItem(items, index, QString()) || index < 0 || index >= lines.size())
                return;
            shown = lines.at(index);
        }
        fragment = WorkTypeFragment(shown);
    } else {
        shown = shownValue(*field);
        fragment = CounterpartyFieldFragment(*field);
    }

    CellConditionText = column->Title().Caption() + QStringLiteral(": ") + shown;
    edFltFull->setText(TreeConditionText.isEmpty() ? CellConditionText
                                                   : TreeConditionText + QStringLiteral(", ") + CellConditionText);
    if (cdsCAList->FieldByName(kIdObj)->AsInteger() == BUFFER_CA_ID)
        fragment = BufferFragment(idUser());
    LoadFileList(fragment, false);
}

// ---- the buffer -------------------------------------------------------------------------------

void TDataList::aBuffClearExecute()
{
    TSocketConnection &server = DM->rsCA->AppServer();
    const int count = server.Call(QStringLiteral("VX_BuffCnt")).toInt();
    const QString text =
        count > 0 ? QStringLiteral("Хотите удалить из буфера ") + QString::number(count) + QStringLiteral(" файлов")
                  : QString();
    if (ui::MessageBox(text, QStringLiteral("Подтвердите учистку буфера"), ui::Buttons::YesNo, ui::Icon::Question,
                       ui::mrNone, this)
        == ui::mrYes) {
        server.Call(QStringLiteral("VX_BuffClear"));
        LoadFileList(BufferFragment(idUser()), false);
    }
    DM->RefreshBuffCount();
}

void TDataList::ShowBuffer()
{
    for (int i = 0; i < fltTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *node = fltTree->topLevelItem(i);
        if (NodeImage(node) != FLT_NODE_BUFFER)
            continue;
        // Qt reports no change for the item that is already current; the choice must still
        // read the counterparty list again.
        if (fltTree->currentItem() == node)
            fltTreeChange(node);
        else
            fltTree->setCurrentItem(node);
        // The list now follows the buffer node alone: an earlier cell's condition no longer
        // holds, and the condition text must not show it.
        CellConditionText.clear();
        edFltFull->setText(TreeConditionText.isEmpty() ? QStringLiteral("Нет") : TreeConditionText);
        QString fragment; // "" when the buffer row did not come
        if (cdsCAList->Active() && !cdsCAList->IsEmpty()
            && cdsCAList->FieldByName(kIdObj)->AsInteger() == BUFFER_CA_ID)
            fragment = BufferFragment(idUser());
        LoadFileList(fragment, false);
    }
}
