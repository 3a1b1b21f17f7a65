#include "archive/frFiles.h"

#include "archive/FileCommands.h"
#include "core/FileListQuery.h"
#include "core/foMyFunc.h"
#include "core/uDM.h"
#include "core/CommandAction.h"
#include "core/FieldNames.h"
#include "grids/EhLibCDS.h"
#include "grids/GridFilterText.h"
#include "grids/GridLayouts.h"

#include "base/Exception.h"
#include "base/FileNames.h"
#include "dataset/Collation.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "grid/TDBGridEh.h"
#include "remote/TSocketConnection.h"
#include "ui/Clipboard.h"
#include "ui/Cursor.h"
#include "ui/WindowMessages.h"

#include <QAction>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <charconv>
#include <cstring>

namespace {

struct ColumnDef
{
    const char *field;
    const char *title; // nullptr: no title of its own
    int width;         // 0: the grid's default
    bool visible;
    int tag;
};

// The designed columns, in their order.
const ColumnDef kColumns[] = {
    {"id_File", "ID", 50, true, 0},
    {"EmailDate", "Email|Дата", 100, true, 0},
    {"EmailFrom", "Email|От кого", 100, true, 0},
    {"EmailTo", "Email|Кому", 100, true, 0},
    {"Subj", "Email|Тема", 120, true, 0},
    {"DocNum", "Документ|Номер", 80, true, 0},
    {"DocDate", "Документ|Дата", 90, true, 0},
    {"DateCreate", "Внесен", 128, true, 0},
    {"DocTypeName", "Тип документа", 158, true, 0},
    {"CalcName", "Название|Системное", 165, true, 0},
    {"OrigName", "Название|Исходное", 100, true, 0},
    {"SellerName", "Стороны|Продавец", 146, true, 0},
    {"BayerName", "Стороны|Покупатель", 120, true, 0},
    {"WorkTypeName", "Вид деятельности", 160, true, MULTI_VALUE_TAG},
    {"Comment", "Комментарий", 120, true, 0},
    {"DocSumm", "Сумма|Сумма", 97, true, 0},
    {"CrnName", "Сумма|Валюта", 60, true, 0},
    {"Adv_Str1", nullptr, 100, false, 0},
    {"Adv_Str2", nullptr, 100, false, 0},
    {"Adv_Str3", nullptr, 100, false, 0},
    {"Adv_Str4", nullptr, 100, false, 0},
    {"Adv_Str5", nullptr, 100, false, 0},
    {"Adv_Str6", nullptr, 100, false, 0},
    {"Adv_Str7", nullptr, 100, false, 0},
    {"Adv_Str8", nullptr, 100, false, 0},
    {"Adv_Str9", nullptr, 100, false, 0},
    {"Adv_Str10", nullptr, 100, false, 0},
    {"DC2", "Дата-время ввода", 0, true, 0},
    {"FIO", "Создал", 80, true, 0},
    {"LastFIO", "Кем сохранен", 120, true, 0},
    {"LastEdit", "Посл. изменения", 0, true, 0},
    {"FileSize", "Размер, байт", 0, false, 0},
};

// The fields the quick filter searches, in this order.
const char *const kQuickFilterFields[] = {"OrigName", "id_File", "CalcName", "EmailFrom",
                                          "EmailName", "EmailTo", "WorkTypeName", "Comment"};

// Where the name starts in a cell of CalcName and OrigName: right of the 16-pixel icon.
constexpr int kNameIndent = 21;

bool IsNameColumn(const TColumnEh *column)
{
    return column->FieldName().compare(QLatin1String("CalcName"), Qt::CaseInsensitive) == 0
        || column->FieldName().compare(QLatin1String("OrigName"), Qt::CaseInsensitive) == 0;
}

} // namespace

TfFiles::TfFiles(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("fFiles1"));

    sPanel1 = new QWidget(this);
    sPanel1->setObjectName(QStringLiteral("sPanel1"));
    sPanel1->setFixedHeight(26);
    auto *top = new QHBoxLayout(sPanel1);
    top->setContentsMargins(4, 1, 4, 1);
    sLabel5 = new QLabel(QStringLiteral("Фильтр файлов"), sPanel1);
    FilterEdit = new QLineEdit(sPanel1);
    FilterEdit->setObjectName(QStringLiteral("FilterEdit"));
    sButton3 = new QPushButton(QStringLiteral("<="), sPanel1);
    sButton3->setObjectName(QStringLiteral("sButton3"));
    sButton3->setAutoDefault(false);
    top->addWidget(sLabel5);
    top->addWidget(FilterEdit, 1);
    top->addWidget(sButton3);

    cdsFileList = new TClientDataSet(this);
    cdsFileList->setObjectName(QStringLiteral("cdsFileList"));
    if (DM)
        cdsFileList->SetRemoteServer(DM->rsCA);
    DeclareFileList(cdsFileList);
    cdsFileList->OnFilterRecord = [this](TDataSet *ds, bool &accept) { cdsFileListFilterRecord(ds, accept); };
    // The fields are the ones declared above for good: their places are looked up once.
    for (const char *name : kQuickFilterFields) {
        const TField *f = cdsFileList->FindField(QString::fromLatin1(name));
        if (!f)
            continue;
        QuickField::Read read = QuickField::AsText;
        switch (f->DataType()) {
        case ftString: read = QuickField::Text; break;
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftAutoInc:
        case ftLargeint: read = QuickField::Integer; break;
        default: break;
        }
        m_quickFields.push_back({f->Index(), read});
    }
    // A long list takes a moment to filter: it is not done on every key while the user types.
    m_filterTimer = new QTimer(this);
    m_filterTimer->setSingleShot(true);
    m_filterTimer->setInterval(QuickFilterPauseMs);
    // A pass over a long list goes on between other events; the window answers meanwhile.
    m_sliceTimer = new QTimer(this);
    m_sliceTimer->setSingleShot(true);
    m_sliceTimer->setInterval(0);

    dbgFileList = new TDBGridEh(this);
    dbgFileList->setObjectName(QStringLiteral("dbgFileList"));
    dbgFileList->SetOptions(dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines | dgTabs
                            | dgRowSelect | dgConfirmDelete | dgCancelOnExit | dgMultiSelect);
    dbgFileList->SetUseMultiTitle(true);
    dbgFileList->SetDataSet(cdsFileList);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(sPanel1);
    layout->addWidget(dbgFileList, 1);

    createColumns();
    createActions();

    connect(FilterEdit, &QLineEdit::textChanged, this, [this] { FilterEditChange(); });
    connect(FilterEdit, &QLineEdit::returnPressed, this, [this] { Guard(this, [this] { applyQuickFilter(); }); });
    connect(m_filterTimer, &QTimer::timeout, this, [this] { Guard(this, [this] { applyQuickFilter(); }); });
    connect(m_sliceTimer, &QTimer::timeout, this, [this] { Guard(this, [this] { runQuickFilterSlice(); }); });
    connect(sButton3, &QPushButton::clicked, this, [this] { Guard(this, [this] { sButton3Click(); }); });
    connect(dbgFileList, &TDBGridEh::selectionChanged, this, [this] { sendStatusText(); });
    connect(dbgFileList, &TDBGridEh::cellClick, this, [this](TColumnEh *c) { dbgFileListCellClick(c); });
    connect(dbgFileList, &TDBGridEh::dblClick, this, [this] { dbgFileListDblClick(); });
    dbgFileList->OnDrawColumnCell = [this](TDBGridEh *, QPainter *p, const QRect &r, TColumnEh *c,
                                           const TGridDrawStateEh &s) { dbgFileListDrawColumnCell(p, r, c, s); };
    auto changed = [this] { dsFileListDataChange(); };
    connect(cdsFileList, &TDataSet::viewReset, this, changed);
    connect(cdsFileList, &TDataSet::currentChanged, this, changed);
    connect(cdsFileList, &TDataSet::rowsInserted, this, changed);
    connect(cdsFileList, &TDataSet::rowsRemoved, this, changed);

    // The key is kept: when the frame goes, its window may already be half destroyed.
    m_layoutKey = regkey::FilesGrid(this);
    SetupDBGridEh(dbgFileList, true, true, true, QStringLiteral("### ### ##0.##"), QStringLiteral("yyyy-mm-dd"));
    cdsFileList->FieldByName(QStringLiteral("DC2"))->SetDisplayFormat(QStringLiteral("yyyy-mm-dd hh:nn"));
    // After the formats: a column the layout widens must fit its dates.
    if (!m_layoutKey.isEmpty())
        LoadGridEhLayout(dbgFileList, m_layoutKey);
    applyNamingRules();
    dsFileListDataChange();
}

TfFiles::~TfFiles()
{
    if (!m_layoutKey.isEmpty()) {
        try {
            SaveGridEhLayout(dbgFileList, m_layoutKey);
        } catch (...) {
            // A layout that cannot be written is not worth a message while a window closes.
        }
    }
}

void TfFiles::createColumns()
{
    for (const ColumnDef &d : kColumns) {
        TColumnEh *c = dbgFileList->Columns().Add(QString::fromLatin1(d.field));
        if (d.title)
            c->Title().SetCaption(QString::fromUtf8(d.title));
        if (d.width > 0)
            c->SetWidth(d.width);
        c->SetVisible(d.visible);
        c->SetTag(d.tag);
    }
}

void TfFiles::createActions()
{
    pmFile = new QMenu(this);
    pmFile->setObjectName(QStringLiteral("pmFile"));
    const FileListRef list{cdsFileList, dbgFileList, this};
    for (const FileCommandDef &def : kFileCommands) {
        if (def.command == FileCommand::Separator) {
            pmFile->addSeparator();
            continue;
        }
        const FileCommand command = def.command;
        QAction *a = MakeCommand(this, def.action, QString::fromUtf16(def.caption), def.image,
                                 [command, list] { RunFileCommand(command, list); });
        if (def.shortcut) {
            a->setShortcut(QKeySequence(QString::fromLatin1(def.shortcut)));
            // Two frames in one window must not make the keys ambiguous.
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            addAction(a);
        }
        if (def.menuText) {
            // The menu item has a text of its own; the frame's action carries the key.
            QAction *item = pmFile->addAction(a->icon(), QString::fromUtf16(def.menuText));
            item->setObjectName(QStringLiteral("mi") + a->objectName().mid(1));
            item->setShortcut(a->shortcut());
            item->setShortcutContext(Qt::WidgetShortcut);
            connect(item, &QAction::triggered, a, &QAction::trigger);
            connect(a, &QAction::changed, item, [a, item] { item->setEnabled(a->isEnabled()); });
        } else {
            pmFile->addAction(a);
        }
        m_actions.append({command, a});
    }
    dbgFileList->SetPopupMenu(pmFile);

    auto find = [this](FileCommand c) { return action(c); };
    aCopySelected = find(FileCommand::CopySelected);
    aCopyData = find(FileCommand::CopyData);
    aFileEdit = find(FileCommand::FileEdit);
    aFileCopy = find(FileCommand::FileCopy);
    aOpen = find(FileCommand::Open);
    aOpenWith = find(FileCommand::OpenWith);
    aCopyToBuff = find(FileCommand::CopyToBuff);
    aSave = find(FileCommand::Save);
    aSendMail = find(FileCommand::SendMail);
    aSelAll = find(FileCommand::SelAll);
    aSetRead = find(FileCommand::SetRead);
    aBuff = find(FileCommand::Buff);
    aBuffOut = find(FileCommand::BuffOut);
    aDelFile = find(FileCommand::DelFile);
}

QAction *TfFiles::action(FileCommand command) const
{
    for (const auto &entry : m_actions)
        if (entry.first == command)
            return entry.second;
    return nullptr;
}

void TfFiles::applyNamingRules()
{
    if (!DM || !DM->cdsDDD)
        return;
    TClientDataSet *ddd = DM->cdsDDD;
    ddd->Close();
    ddd->Params().ParamByName(QStringLiteral("@id_NS"))->SetValue(DM->GetCurrentNS());
    ddd->Params().ParamByName(QStringLiteral("@isInt"))->SetValue(QVariant());
    ddd->Open();
    TDBGridEhColumns &columns = dbgFileList->Columns();
    for (int i = columns.Count() - 1; i >= 0; --i) {
        TColumnEh *c = columns.Items(i);
        if (!ddd->Locate(QStringLiteral("ColName"), c->FieldName(), loCaseInsensitive))
            continue;
        if (ddd->FieldByName(QStringLiteral("isVisible"))->AsBoolean()) {
            c->Title().SetCaption(ddd->FieldByName(QStringLiteral("ParamName"))->AsString());
            c->SetVisible(true);
        } else {
            columns.Delete(i);
        }
    }
}

void TfFiles::RefreshList(bool OnlyNAN, const QVariant &CAIDList, const QVariant &ExtSQL, bool ClearParams)
{
    ui::WaitCursor wait;
    // The list stays empty without a message; the reason is kept for support. A cancelled
    // step (no business chosen) was already told to the user.
    LogOnFailure(QStringLiteral("Список файлов не загружен"), [&] {
        cdsFileList->Close();
        TParams &params = cdsFileList->Params();
        if (ClearParams)
            params.ClearValues();
        params.ParamByName(QStringLiteral("@id_NS"))->SetValue(DM ? DM->GetCurrentNS() : QVariant());
        params.ParamByName(QStringLiteral("@ID_User"))->SetValue(DM ? DM->IdUser : QVariant());
        params.ParamByName(QStringLiteral("@OnlyNAN"))->SetValue(OnlyNAN);
        params.ParamByName(QStringLiteral("@CAIDList"))->SetValue(CAIDList);
        params.ParamByName(QStringLiteral("@ExtSQL"))->SetValue(ExtSQL);
        cdsFileList->Open();
    });
    dsFileListDataChange();
}

bool TfFiles::event(QEvent *e)
{
    // A list loaded while its window was still hidden (built, placed, then shown) kept quiet:
    // it speaks once it can be seen.
    if (e->type() == QEvent::Show)
        sendStatusText();
    if (ui::WindowMessage::msgOf(e) == ui::WM_RECORDSAVED) {
        const int id = int(static_cast<ui::WindowMessage *>(e)->wParam());
        Guard(this, [&] { WMRecordSaved(id); });
        return true;
    }
    return QWidget::event(e);
}

void TfFiles::WMRecordSaved(int idFile)
{
    RefreshDataSet(cdsFileList, kIdFile, idFile);
}

// ---- quick filter -------------------------------------------------------------------------

void TfFiles::cdsFileListFilterRecord(TDataSet *DataSet, bool &Accept)
{
    Accept = m_filterText.isEmpty() || quickFilterMatches(DataSet);
}

// Searches the stored values: texts are upper-cased on their UTF-8 bytes and searched for the
// text's UTF-8, which finds exactly what upper-casing each value as a QString would. A value
// the quick upper case does not take (a letter of another script) goes the long way.
bool TfFiles::quickFilterMatches(TDataSet *DataSet) const
{
    const int rec = DataSet->FilterRecord();
    const std::string_view needle(m_filterUtf8);
    // Looks for the text's last byte (for Cyrillic the one that tells letters apart) with
    // memchr, then compares the whole: cheaper on short values than memmem's setup.
    const auto found = [&](const char *text, size_t size) {
        const size_t k = needle.size();
        if (size < k)
            return false;
        const char last = needle[k - 1];
        const char *p = text + k - 1;
        const char *const end = text + size;
        while (p < end) {
            p = static_cast<const char *>(std::memchr(p, last, size_t(end - p)));
            if (!p)
                return false;
            if (std::memcmp(p - (k - 1), needle.data(), k - 1) == 0)
                return true;
            ++p;
        }
        return false;
    };
    for (const QuickField &q : m_quickFields) {
        if (rec < 0 || !m_filterExact || q.read == QuickField::AsText) {
            if (DataSet->Fields(q.field)->AsString().toUpper().contains(m_filterText))
                return true;
            continue;
        }
        const dsimpl::Column &col = DataSet->StoredColumn(q.field);
        if (col.isNull(rec))
            continue;
        if (q.read == QuickField::Integer) {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, col.i(rec)).ptr;
            if (found(digits, size_t(end - digits)))
                return true;
            continue;
        }
        const QByteArrayView text = col.text(rec);
        if (size_t(text.size()) < needle.size())
            continue;
        // Upper case maps an ASCII digit, blank or sign only from itself: a value without the
        // text's probe byte cannot hold the text, and most values are let go unconverted.
        if (m_filterProbe && !std::memchr(text.data(), m_filterProbe, size_t(text.size())))
            continue;
        // Most values fit a buffer on the stack.
        char buf[512];
        thread_local std::string longText;
        char *upper = buf;
        if (size_t(text.size()) > sizeof buf) {
            longText.resize(size_t(text.size()));
            upper = longText.data();
        }
        if (collation::upperUtf8(text, upper)) {
            if (found(upper, size_t(text.size())))
                return true;
        } else if (QString::fromUtf8(text).toUpper().contains(m_filterText)) {
            return true;
        }
    }
    return false;
}

void TfFiles::FilterEditChange()
{
    // Each key starts the pause again; the filter runs once the user stops typing. A pass
    // still under way searches a text that is gone.
    cancelQuickFilterPass();
    m_filterTimer->start();
}

void TfFiles::setQuickText(const QString &text)
{
    m_filterText = text;
    const QByteArray utf8 = text.toUtf8();
    m_filterUtf8.assign(utf8.constData(), size_t(utf8.size()));
    // A text that does not survive UTF-8 (a lone half of a surrogate pair) is searched the long way.
    m_filterExact = QString::fromUtf8(utf8) == text;
    // The probe: the text's last ASCII byte that is no letter, a blank only when nothing else.
    m_filterProbe = 0;
    for (const char ch : m_filterUtf8) {
        const auto u = static_cast<unsigned char>(ch);
        const bool letter = (u | 0x20) >= 'a' && (u | 0x20) <= 'z';
        if (u < 0x80 && !letter && (u != ' ' || !m_filterProbe))
            m_filterProbe = ch;
    }
}

void TfFiles::cancelQuickFilterPass()
{
    if (!m_pass)
        return;
    m_pass.reset();
    m_sliceTimer->stop();
    // The records filtered from now on (a re-read, an edit) follow the list shown.
    setQuickText(m_shownText);
}

void TfFiles::applyQuickFilter()
{
    m_filterTimer->stop();
    const QString text = FilterEdit->text().trimmed().toUpper();
    if (m_pass) {
        if (text == m_filterText)
            return; // under way already
        cancelQuickFilterPass();
    }
    if (text == m_shownText)
        return;
    // A text that holds the one shown keeps a part of the records shown: only they are
    // searched again.
    const bool narrower = text.contains(m_shownText);
    setQuickText(text);
    if (!cdsFileList->Filtered() && m_filterText.isEmpty()) {
        m_shownText = m_filterText;
        return;
    }
    // Filtered stays on once on: the filter row's conditions share it with this filter,
    // whose own search ignores case without touching the dataset's filter options.
    try {
        m_pass = std::make_unique<TDataSet::FilterPass>(
            cdsFileList, narrower ? TDataSet::FilterPass::Within : TDataSet::FilterPass::Whole, true);
    } catch (...) {
        setQuickText(m_shownText); // a record that could not be posted: nothing changes
        throw;
    }
    runQuickFilterSlice();
}

void TfFiles::runQuickFilterSlice()
{
    if (!m_pass)
        return;
    try {
        if (!m_pass->step(m_sliceRecords, QuickFilterSliceMs)) {
            m_sliceTimer->start();
            return;
        }
        if (m_pass->stale()) {
            // The list was re-read, closed, edited or filtered otherwise meanwhile: what was
            // found may be wrong. The text in force is searched anew.
            m_pass = std::make_unique<TDataSet::FilterPass>(cdsFileList, TDataSet::FilterPass::Whole, true);
            m_sliceTimer->start();
            return;
        }
        // The list changes once, when the whole result is there.
        {
            const TControlsDisabled frozen(cdsFileList);
            m_pass->apply();
        }
        m_shownText = m_filterText;
        m_pass.reset();
    } catch (...) {
        cancelQuickFilterPass();
        throw;
    }
}

void TfFiles::sButton3Click()
{
    // A pasted text is whole: it filters at once.
    FilterEdit->setText(ui::ClipboardText());
    applyQuickFilter();
}

// ---- state of the commands and the status bar ------------------------------------------------

QString TfFiles::ChosenFilesText() const { return FileSelectionStatusText(dbgFileList); }

void TfFiles::sendStatusText()
{
    // A list the user cannot see (a hidden panel, a page behind another) does not speak.
    if (window() != this && !isVisibleTo(window()))
        return;
    SendMainFormMessage(ChosenFilesText());
}

void TfFiles::dsFileListDataChange()
{
    sendStatusText();
    const bool any = cdsFileList->Active() && !cdsFileList->IsEmpty();
    for (const auto &[command, a] : m_actions)
        a->setEnabled(!FileCommandInfo(command).needsRows || any);
}

// ---- grid events ------------------------------------------------------------------------------

void TfFiles::dbgFileListCellClick(TColumnEh *column)
{
    if (!column)
        return;
    // A long text can be read in full.
    const QString text = column->DisplayText();
    dbgFileList->setToolTip(text);
    QToolTip::showText(QCursor::pos(), text, dbgFileList);
}

void TfFiles::dbgFileListDblClick()
{
    if (aFileEdit->isEnabled())
        aFileEdit->trigger();
}

TfFiles::CellLook TfFiles::CellLookAt(int row, TColumnEh *column, bool selected) const
{
    CellLook look;
    look.Font = dbgFileList->font();
    look.Font.setBold(dbgFileList->FieldValueAt(row, QStringLiteral("xVers")).toInt() == 0);
    const QPalette &pal = dbgFileList->palette();
    if (selected) {
        look.Background = pal.color(QPalette::Highlight);
        look.TextColor = Qt::white;
    } else {
        look.Background = pal.color(QPalette::Base);
        look.TextColor = column->FontColor().isValid() ? column->FontColor() : pal.color(QPalette::Text);
        if (dbgFileList->FieldValueAt(row, QStringLiteral("isAutoLong")).toBool())
            look.Background = QColor(255, 0, 0);
    }
    look.Text = dbgFileList->CellText(row, column);
    if (IsNameColumn(column)) {
        const QString ext = base::FileExtension(dbgFileList->FieldValueAt(row, QStringLiteral("OrigName")).toString()).toUpper();
        look.HasIcon = !GetFileIcon(ext).isNull();
        look.TextLeft = kNameIndent;
        look.TextTop = 0;
    } else {
        look.TextLeft = 0;
        look.TextTop = 2;
    }
    return look;
}

void TfFiles::dbgFileListDrawColumnCell(QPainter *painter, const QRect &rect, TColumnEh *column,
                                        const TGridDrawStateEh &state)
{
    const CellLook look = CellLookAt(state.Row, column, state.Selected);
    painter->save();
    painter->fillRect(rect, look.Background);
    if (look.HasIcon) {
        const QString ext = base::FileExtension(dbgFileList->FieldValueAt(state.Row, QStringLiteral("OrigName")).toString()).toUpper();
        GetFileIcon(ext).paint(painter, QRect(rect.topLeft(), QSize(16, 16)));
    }
    painter->setFont(look.Font);
    painter->setPen(look.TextColor);
    const QRect textRect = rect.adjusted(look.TextLeft, look.TextTop, 0, 0);
    const QString text = QFontMetrics(look.Font).elidedText(look.Text, Qt::ElideRight, textRect.width());
    painter->setClipRect(rect);
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    painter->restore();
}
