/*
 * Lets the user pick a seller and/or a buyer counterparty for a mail address. FindCAByEmail
 * reopens DM->cdsFindCAByEmail for the address and, when rows come back, runs the modal TCAByEmail
 * window over them. Pressing a grid row makes it the dataset's current record, and moving the
 * mouse past a threshold starts a drag whose data is only a random per-window token. The seller
 * and buyer boxes accept only that token and copy the current record's id_CA and ObjName into
 * FSeller or FBuyer and their labels. The clear buttons undo a side, and OK needs at least one
 * side and refuses the same id on both.
 */
#include "core/uCAByEmail.h"

#include "core/uDM.h"
#include "core/FieldNames.h"

#include "dataset/TClientDataSet.h"
#include "dataset/TDataSetTableModel.h"
#include "grid/TDBGrid.h"
#include "ui/Dialogs.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdlib>

namespace {

// What the grid's drag carries (this window's token): only this window's boxes take it.
const QString kRowMimeType = QStringLiteral("application/x-doriplan-cabyemail-row");
// The mouse moves this far (in either direction) with the button down before a drag starts.
constexpr int kDragThreshold = 5;
// Background of selected cells in CAByEmailDelegate.
const QColor kActiveCell(0xB6, 0xCA, 0xEA);

// The address column's text is the display-text handler's: HTML-escaped, with <b> and </b>
// around the searched address. Only those two tags are markup here; the escapes of
// toHtmlEscaped are read back, anything else stays text.
void appendMarkup(QTextCursor &cursor, const QString &text, QTextCharFormat format)
{
    // Each entry is tried only where an '&' starts, so decoding is single-pass: "&amp;lt;" matches
    // "&amp;" and yields the literal text "&lt;", not "<".
    static const QList<QPair<QString, QChar>> entities{{QStringLiteral("&lt;"), QLatin1Char('<')},
                                                       {QStringLiteral("&gt;"), QLatin1Char('>')},
                                                       {QStringLiteral("&quot;"), QLatin1Char('"')},
                                                       {QStringLiteral("&#39;"), QLatin1Char('\'')},
                                                       {QStringLiteral("&amp;"), QLatin1Char('&')}};
    // The caller's weight is kept so that "</b>" returns to it rather than to a fixed normal
    // weight.
    const int normalWeight = format.fontWeight();
    QString run;
    // Pending plain text must be written with the old format before the weight changes; an empty
    // run inserts nothing.
    auto flush = [&] {
        if (!run.isEmpty())
            cursor.insertText(run, format);
        run.clear();
    };
    // i advances inside the body: by 3 or 4 for a tag, by the entity's length, or by one
    // character.
    for (qsizetype i = 0; i < text.size();) {
        const QStringView rest = QStringView(text).mid(i);
        // Example: "a&lt;<b>x</b>" gives the run "a<" in the caller's weight, then "x" in bold.
        if (rest.startsWith(u"<b>") || rest.startsWith(u"</b>")) {
            flush();
            const bool open = rest.startsWith(u"<b>");
            format.setFontWeight(open ? QFont::Bold : normalWeight);
            i += open ? 3 : 4;
            continue;
        }
        // An '&' that starts none of the listed entities falls through and is kept as a literal
        // character.
        bool entity = false;
        if (rest.startsWith(u'&'))
            for (const auto &[name, ch] : entities)
                if (rest.startsWith(name)) {
                    run += ch;
                    i += name.size();
                    entity = true;
                    break;
                }
        if (!entity)
            run += text.at(i++);
    }
    // Writes the text after the last tag, or all of it when there was no tag.
    flush();
}

// Draws every cell: the current row in bold on light blue, the address column's markup.
class CAByEmailDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The copy gets this index's font, palette and state; the passed option is const.
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        // Any selected cell is drawn as the current row, bold on kActiveCell; other cells get the
        // palette's base colour.
        const bool current = opt.state & QStyle::State_Selected;
        painter->save();
        painter->fillRect(opt.rect, current ? QBrush(kActiveCell) : opt.palette.base());
        QFont font = opt.font;
        font.setBold(current);

        // The text goes through a fresh QTextDocument on each paint so that bold runs can sit
        // inside one cell; with margin 0 it starts right at the cell's inner edge.
        QTextDocument doc;
        doc.setDefaultFont(font);
        doc.setDocumentMargin(0);
        QTextCursor cursor(&doc);
        QTextCharFormat format;
        format.setFont(font);
        format.setForeground(opt.palette.text());
        const QString text = index.data(Qt::DisplayRole).toString();
        // With a model other than TDataSetTableModel there is no field, and the text is inserted
        // verbatim.
        const auto *model = qobject_cast<const TDataSetTableModel *>(index.model());
        const TField *field = model ? model->fieldAt(index.column()) : nullptr;
        // Only the EmailFrom column, matched case-insensitively, is read as markup; in other
        // columns a literal "<b>" shows as typed.
        if (field && field->FieldName().compare(kEmailFrom, Qt::CaseInsensitive) == 0)
            appendMarkup(cursor, text, format);
        else
            cursor.insertText(text, format);

        // Text is inset 2 px on the left and right, and the clip keeps it inside the cell.
        const QRect area = opt.rect.adjusted(2, 0, -2, 0);
        painter->setClipRect(area);
        // Centres vertically: a 20 px area with a 14 px document gives top = area.top() + 3. A
        // taller document gets a negative offset and is cut by the clip.
        const qreal top = area.top() + (area.height() - doc.size().height()) / 2;
        painter->translate(area.left(), top);
        doc.drawContents(painter);
        // Undoes the clip and the translation so the next cell starts from a clean painter state.
        painter->restore();
    }
};

// The grid's fixed column: the frame of each row's head, without the row numbers.
class FixedColumn : public QHeaderView
{
public:
    explicit FixedColumn(QWidget *parent) : QHeaderView(Qt::Vertical, parent) {}

protected:
    // The option's text is never set, so each section gets only its frame and no row number.
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override
    {
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        opt.rect = rect;
        opt.section = logicalIndex;
        style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
    }
};

// Builds a 13 px label, 17 px high, at the given place and width.
QLabel *makeLabel(QWidget *parent, const char *name, int x, int y, int width)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText); // names and addresses from mails and the server are text
    QFont font = label->font();
    font.setPixelSize(13);
    label->setFont(font);
    label->setGeometry(x, y, width, 17);
    return label;
}

// With NoFocus the X does not take focus away from the grid, and with autoDefault off Enter still
// reaches OK.
QPushButton *makeClearButton(QWidget *parent, const char *name)
{
    auto *button = new QPushButton(QStringLiteral("X"), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::NoFocus);
    button->setGeometry(5, 16, 16, 16);
    return button;
}

} // namespace

// Fixed-size dialog with title, system menu and close button only.
TCAByEmail::TCAByEmail(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("CAByEmail"));
    setWindowTitle(QStringLiteral("Выберите юр. лицо"));
    setSizeGripEnabled(false);
    // Four random 32-bit words, hex-encoded into a 32-character token; acceptsRowDrag compares
    // drops against it.
    quint32 token[4];
    QRandomGenerator::system()->fillRange(token);
    m_dragToken = QByteArray(reinterpret_cast<const char *>(token), sizeof token).toHex();

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    // Bottom strip: y = 314 - 41 = 273, so it ends at the window's fixed height of 314.
    Panel2->setGeometry(0, 314 - 41, 920, 41);
    btnCancel = new QPushButton(QStringLiteral("Потом поставлю"), Panel2);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    btnCancel->setGeometry(784, 9, 125, 25);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    btnOk = new QPushButton(QStringLiteral("Выбрать"), Panel2);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    // Stays disabled until UpdateOkButton sees a chosen side.
    btnOk->setEnabled(false);
    btnOk->setGeometry(624, 9, 138, 25);
    connect(btnOk, &QPushButton::clicked, this, [this] { Guard(this, [this] { btnOkClick(); }); });

    GroupBox1 = new QGroupBox(QStringLiteral(" Кто это "), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(0, 0, 920, 89);
    Label1 = new QLabel(GroupBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText); // the address comes from a mail
    QFont labelFont = Label1->font();
    labelFont.setPixelSize(13);
    labelFont.setBold(true);
    Label1->setFont(labelFont);
    QPalette green = Label1->palette();
    green.setColor(QPalette::WindowText, QColor(0, 0x80, 0));
    Label1->setPalette(green);
    Label1->setGeometry(16, 16, 888, 17);

    GroupBox2 = new QGroupBox(QStringLiteral(" Продавец "), GroupBox1);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(16, 34, 305, 47);
    GroupBox3 = new QGroupBox(QStringLiteral(" Покупатель "), GroupBox1);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    GroupBox3->setGeometry(352, 34, 313, 47);
    // Without acceptDrops Qt sends the boxes no drag events, and the filter routes those events to
    // eventFilter.
    for (QGroupBox *box : {GroupBox2, GroupBox3}) {
        box->setAcceptDrops(true);
        box->installEventFilter(this);
    }
    // Label width is the box width less the 24 px taken by the X button on the left and 4 px on
    // the right: 305 - 28 = 277.
    lbSeller = makeLabel(GroupBox2, "lbSeller", 24, 16, 305 - 24 - 4);
    lbBayer = makeLabel(GroupBox3, "lbBayer", 24, 16, 313 - 24 - 4);
    Button1 = makeClearButton(GroupBox2, "Button1");
    Button2 = makeClearButton(GroupBox3, "Button2");
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });

    auto *grid = new TDBGrid(this);
    DBAdvGrid1 = grid;
    grid->setObjectName(QStringLiteral("DBAdvGrid1"));
    grid->setGeometry(0, 89, 920, 184);
    grid->setFont(QFont(QStringLiteral("Tahoma"), 8));
    grid->horizontalHeader()->setFixedHeight(22);
    // The row height is read before the vertical header is replaced and set on the new one, so
    // rows keep the default height.
    const int rowHeight = grid->verticalHeader()->defaultSectionSize();
    grid->setVerticalHeader(new FixedColumn(grid));
    grid->verticalHeader()->setDefaultSectionSize(rowHeight);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setFixedWidth(10);
    grid->setItemDelegate(new CAByEmailDelegate(grid));
    // With no DM the grid is bound to no dataset, and the columns are still declared.
    if (DM)
        grid->SetDataSet(DM->cdsFindCAByEmail);
    grid->AddColumn(QStringLiteral("ObjName"), QStringLiteral("Юр. лицо"), 256);
    grid->AddColumn(QStringLiteral("CAName"), QStringLiteral("Принадлежность"), 184);
    // This is the column that CAByEmailDelegate renders as markup.
    grid->AddColumn(kEmailFrom, QStringLiteral("e-mail"), 223);
    // The addresses take the rest of the window: a counterparty's list of them is long.
    grid->horizontalHeader()->setStretchLastSection(true);
    // Mouse events of a table view arrive at its viewport, not at the view itself.
    grid->viewport()->installEventFilter(this);

    // Starts with both sides Null and empty labels, matching OK's disabled state.
    FSeller = QVariant();
    FBuyer = QVariant();
    lbSeller->clear();
    lbBayer->clear();

    setFixedSize(920, 314);
    // Centred on the primary screen's available area; left where it is when there is no screen.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

bool TCAByEmail::eventFilter(QObject *watched, QEvent *event)
{
    if (DBAdvGrid1 && watched == DBAdvGrid1->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *e = static_cast<QMouseEvent *>(event);
            // Cleared on each press, so any non-left press or a press outside a row cancels a
            // pending drag.
            m_pressed = false;
            if (e->button() != Qt::LeftButton)
                break;
            // indexAt gives row -1 below the last row, and such a press starts nothing.
            const int row = DBAdvGrid1->indexAt(e->position().toPoint()).row();
            if (row < 0)
                break;
            // The press itself makes that row current; the drag waits for the mouse to move.
            Guard(this, [this, row] {
                // SetRecNo counts from 1: grid row 0 is record 1.
                if (DM && DM->cdsFindCAByEmail->Active())
                    DM->cdsFindCAByEmail->SetRecNo(row + 1);
            });
            m_pressPos = e->position().toPoint();
            m_pressed = true;
            break;
        }
        case QEvent::MouseMove: {
            auto *e = static_cast<QMouseEvent *>(event);
            if (!m_pressed || !(e->buttons() & Qt::LeftButton))
                break;
            const QPoint moved = e->position().toPoint() - m_pressPos;
            // Within 5 px on both axes the move is swallowed; a move of (3, 4) stays, while (5, 0)
            // starts the drag.
            if (std::abs(moved.x()) < kDragThreshold && std::abs(moved.y()) < kDragThreshold)
                return true; // no selection sweep meanwhile: the row stays the pressed one
            // Cleared before the drag so that moves after the drag ends cannot start another one.
            m_pressed = false;
            startRowDrag();
            // Returning true keeps the view from turning the move into a selection sweep.
            return true;
        }
        case QEvent::MouseButtonRelease:
            m_pressed = false;
            break;
        default:
            break;
        }
        // Presses and releases continue to the view, so its own selection follows the press too.
        return QDialog::eventFilter(watched, event);
    }

    const bool seller = watched == GroupBox2;
    if (seller || watched == GroupBox3) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *e = static_cast<QDropEvent *>(event);
            // The drop is only delivered after DragEnter is accepted; anything that fails the test
            // is refused already while hovering.
            if (acceptsRowDrag(e))
                e->acceptProposedAction();
            else
                e->ignore();
            // Returning true keeps the group box's default handling out.
            return true;
        }
        case QEvent::Drop: {
            auto *e = static_cast<QDropEvent *>(event);
            if (!acceptsRowDrag(e)) {
                e->ignore();
                return true;
            }
            e->acceptProposedAction();
            // The drop carries no row, so the side takes whatever record is current; the press
            // made it the dragged row.
            Guard(this, [this, seller] { seller ? GroupBox2DragDrop() : GroupBox3DragDrop(); });
            return true;
        }
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TCAByEmail::startRowDrag()
{
    // No drag starts for a missing, closed or empty dataset.
    if (!DM || !DM->cdsFindCAByEmail->Active() || DM->cdsFindCAByEmail->IsEmpty())
        return;
    auto *data = new QMimeData;
    // Only the token travels: the row itself stays the dataset's current record.
    data->setData(kRowMimeType, m_dragToken);
    execRowDrag(data);
}

void TCAByEmail::execRowDrag(QMimeData *data)
{
    // exec blocks in its own loop until the drop or a cancel; copy is both the only allowed action
    // and the default.
    auto *drag = new QDrag(DBAdvGrid1);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

bool TCAByEmail::acceptsRowDrag(const QDropEvent *event) const
{
    // The token is this window's own; a drag source, when the drag names one, is its grid.
    const QObject *source = event->source();
    // A drag with no source, as from another application, still has to pass the token test; a
    // source inside the application counts only when it is the grid or its viewport.
    if (source && source != DBAdvGrid1 && source != DBAdvGrid1->viewport())
        return false;
    const QMimeData *data = event->mimeData();
    // Both the MIME type and this window's exact token are required.
    return data && data->hasFormat(kRowMimeType) && data->data(kRowMimeType) == m_dragToken;
}

void TCAByEmail::chooseCurrentRow(QVariant &side, QLabel *label)
{
    TDataSet *ds = DM ? DM->cdsFindCAByEmail : nullptr;
    // With nothing to read, the side and its label stay as they were.
    if (!ds || !ds->Active() || ds->IsEmpty())
        return;
    // The side becomes a valid integer QVariant, which is what UpdateOkButton and btnOkClick test.
    side = ds->FieldByName(QStringLiteral("id_CA"))->AsInteger();
    label->setText(ds->FieldByName(QStringLiteral("ObjName"))->AsString());
    UpdateOkButton();
}

void TCAByEmail::GroupBox2DragDrop()
{
    chooseCurrentRow(FSeller, lbSeller);
}

void TCAByEmail::GroupBox3DragDrop()
{
    chooseCurrentRow(FBuyer, lbBayer);
}

void TCAByEmail::Button1Click()
{
    // An invalid QVariant is the Null that marks the side as not chosen.
    FSeller = QVariant();
    lbSeller->clear();
    UpdateOkButton();
}

void TCAByEmail::Button2Click()
{
    FBuyer = QVariant();
    lbBayer->clear();
    UpdateOkButton();
}

void TCAByEmail::UpdateOkButton()
{
    // One chosen side is enough.
    btnOk->setEnabled(FSeller.isValid() || FBuyer.isValid());
}

void TCAByEmail::btnOkClick()
{
    if (!FSeller.isValid() && !FBuyer.isValid())
        return; // the button is disabled then; Enter cannot reach here either
    // The same id on both sides shows an error, and the dialog stays open with both choices kept.
    if (FSeller.isValid() && FBuyer.isValid() && FSeller.toInt() == FBuyer.toInt()) {
        ui::MessageBox(QStringLiteral("Продавец и покупатель одно и то же лицо. Так не бывает."),
                       QStringLiteral("Ошибка"), ui::Buttons::Ok, ui::Icon::Error, ui::mrNone, this);
        return; // stays open with both choices
    }
    accept();
}

bool FindCAByEmail(const QString &Email, QVariant &Seller, QVariant &Buyer)
{
    TClientDataSet *ds = DM->cdsFindCAByEmail;
    // Closing first makes Open run the query again with the new @Email even if the dataset was
    // open.
    ds->Close();
    ds->Params().ParamByName(QStringLiteral("@Email"))->SetValue(Email);
    ds->Open();
    // No counterparty known for the address: false, and no window is shown.
    if (ds->IsEmpty())
        return false;

    // In front of the window the user worked in; a child window has no taskbar button.
    QWidget *owner = QApplication::activeWindow();
    if (!owner)
        owner = DM->MainForm();
    // The QPointer turns null if the owner deletes the window during the modal run; deleting null
    // is a no-op.
    QPointer<TCAByEmail> window = new TCAByEmail(owner);
    // Also when the owner took it with it meanwhile.
    const auto free = qScopeGuard([&window] { delete window.data(); });

    DM->SearchEmail = Email;
    window->Label1->setText(QStringLiteral("Адрес: ") + Email);
    const int result = ui::ExecModal(window);
    // The choices are read only after OK and only while the window still exists.
    if (result != ui::mrOk || !window)
        return false;
    // Either value may be Null; the caller gets both as they are.
    Seller = window->FSeller;
    Buyer = window->FBuyer;
    return true;
}
