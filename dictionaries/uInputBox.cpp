/*
 * Builds the modal business dialog: a name edit, a file-name template edit and a group box of
 * seven link labels, each inserting its own caption in square brackets into the template edit.
 * TsWebLabel turns a left-button release inside the label into clicked, and the dialog routes all
 * seven links to one handler that is told which link fired. The dialog loads its saved placement
 * on its first show and stores it on destruction only after that show, so a dialog never shown
 * writes nothing. InputNSParams fills the edits, runs the dialog modally and copies the texts back
 * only on OK.
 */
#include "dictionaries/uInputBox.h"

#include "core/foMyFunc.h"
#include "core/uDM.h"

#include "ui/Dialogs.h"

#include <QEnterEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// Caption and position of one parameter link; the captions are the same names DefaultNSTemplate
// writes in brackets.
struct LinkDef
{
    const char *caption;
    int left, top; // place in the group box
};
// Three columns at x 16, 160 and 320; the constructor's loop and the sWebLabel array both assume
// exactly seven entries.
const LinkDef kLinks[7] = {
    {"Дата документа", 16, 24}, {"Номер документа", 16, 48}, {"Тип документа", 160, 24}, {"Тематика", 160, 48},
    {"Статус", 160, 72},        {"Покупатель", 320, 24},     {"Продавец", 320, 48},
};

// The design size; the height is also the maximum height, so the dialog can only grow sideways.
constexpr int kWidth = 538;
constexpr int kHeight = 250;

} // namespace

// ---- TsWebLabel -----------------------------------------------------------------------------

TsWebLabel::TsWebLabel(const QString &caption, QWidget *parent) : QLabel(caption, parent)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    // No text interaction, so a press on the link never starts a selection in the label itself.
    setTextInteractionFlags(Qt::NoTextInteraction);
    setHover(false);
}

void TsWebLabel::setHover(bool hover)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, hover ? QPalette().color(QPalette::WindowText) : QColor(Qt::blue));
    setPalette(p);
}

void TsWebLabel::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    // The click fires only on a left-button release inside the label, so pressing and dragging off
    // cancels it, as with a button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

void TsWebLabel::enterEvent(QEnterEvent *event)
{
    QLabel::enterEvent(event);
    setHover(true);
}

void TsWebLabel::leaveEvent(QEvent *event)
{
    QLabel::leaveEvent(event);
    setHover(false);
}

// ---- TFrmInputBox ---------------------------------------------------------------------------

TFrmInputBox::TFrmInputBox(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FrmInputBox"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // The height is fixed, the width can grow.
    setMinimumSize(kWidth, kHeight);
    setMaximumHeight(kHeight);
    resize(kWidth, kHeight);

    Label1 = new QLabel(QStringLiteral("Название бизнеса"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    // The design's width, but never past the window's edge: the label's width varies with the font.
    Edit1->setMaximumWidth(409);
    Label1->setBuddy(Edit1);
    Label2 = new QLabel(QStringLiteral("Формат названия файла"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setWordWrap(true);
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Label2->setBuddy(Edit2);

    GroupBox1 = new QGroupBox(QStringLiteral(" Можно использовать параметры "), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setMinimumHeight(100);
    // The group box has no layout, so each link is placed from kLinks and sized to its caption by
    // adjustSize; the lambda passes the link itself so one handler serves all seven.
    for (int i = 0; i < 7; ++i) {
        auto *link = new TsWebLabel(QString::fromUtf8(kLinks[i].caption), GroupBox1);
        link->setObjectName(QStringLiteral("sWebLabel") + QString::number(i + 1));
        link->move(kLinks[i].left, kLinks[i].top);
        link->adjustSize();
        connect(link, &TsWebLabel::clicked, this, [this, link] { sWebLabel1Click(link); });
        sWebLabel[i] = link;
    }

    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    auto *nameRow = new QHBoxLayout;
    nameRow->addWidget(Label1);
    nameRow->addWidget(Edit1, 1);
    layout->addLayout(nameRow);
    auto *tmplRow = new QHBoxLayout;
    tmplRow->addWidget(Label2);
    tmplRow->addWidget(Edit2, 1);
    layout->addLayout(tmplRow);
    layout->addWidget(GroupBox1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    // Label2 gets Label1's width so both edits start at the same x; Label2's longer text wraps
    // within that width.
    Label2->setFixedWidth(Label1->sizeHint().width());

    Edit1->setFocus();
}

TFrmInputBox::~TFrmInputBox()
{
    if (!m_placed)
        return;
    // m_placed is set only by showEvent, so only a dialog that was shown stores its placement.
    SaveFormPlacementQuietly(this, regkey::InputBox());
}

void TFrmInputBox::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_placed)
        return;
    // Set before the load, so the destructor stores the placement even when the load does not
    // succeed, and a later show never loads it again.
    m_placed = true;
    Guard(this, [this] { LoadFormPlacement(this, regkey::InputBox()); });
}

void TFrmInputBox::sWebLabel1Click(TsWebLabel *label)
{
    // Clicking "Тематика" with "abc" selected turns that selection into "[Тематика]".
    Edit2->insert(u'[' + label->text() + u']');
}

QString DefaultNSTemplate()
{
    return QStringLiteral("№[Номер документа] от [Дата документа] [Тип документа] [Продавец]-[Покупатель] + [Тематика]");
}

bool InputNSParams(const QString &caption, QString &name, QString &tmpl)
{
    // The dialog has no parent and is owned here, so it is freed, storing its placement, on every
    // return path.
    auto box = std::make_unique<TFrmInputBox>();
    box->setWindowTitle(caption);
    box->Edit1->setText(name);
    box->Edit2->setText(tmpl);
    // Focus is set again after the texts are filled, so the name edit has it when the dialog
    // opens.
    box->Edit1->setFocus();
    // Cancel, the close box and Escape all give something other than mrOk, so name and tmpl stay
    // untouched.
    if (ui::ExecModal(box.get()) != ui::mrOk)
        return false;
    name = box->Edit1->text();
    tmpl = box->Edit2->text();
    return true;
}
