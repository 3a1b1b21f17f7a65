#include "dictionaries/uUnSelector.h"

#include "core/uDM.h"
#include "dictionaries/frUnDict.h"

#include "dataset/TClientDataSet.h"
#include "ui/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// The picker is small: its tool bar shows the commands as icons only, their names as hints.
void MakeToolBarCompact(QToolBar *bar)
{
    if (!bar)
        return;
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (QAction *action : bar->actions()) {
        if (auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(action))) {
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
            button->setFixedHeight(22);
        }
    }
    bar->setFixedHeight(28);
}

} // namespace

TUnSelector::TUnSelector(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("UnSelector"));
    // No caption of its own: the application title, as for boxes without one.
    setWindowTitle(ui::ApplicationTitle());
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint
                   | Qt::WindowCloseButtonHint);
    resize(636, 407);

    // Built as part of this window (its keys come from this window's class); nothing is read
    // until SelectDictItem opens the list.
    fUnDict1 = new TfUnDict(this);
    fUnDict1->setObjectName(QStringLiteral("fUnDict1"));
    fUnDict1->OnGridDblClick = [this] { fGrp1OrgTreeViewDblClick(); };
    connect(fUnDict1, &TfUnDict::DataChanged, this, [this] { fUnDict1dsObjGetListDataChange(); });

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedHeight(41);
    auto *bottom = new QHBoxLayout(Panel2);
    bottom->addStretch(1);
    btnOk = new QPushButton(QStringLiteral("OK"), Panel2);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setDefault(true);
    btnOk->setEnabled(false);
    bottom->addWidget(btnOk);
    btnCancel = new QPushButton(QStringLiteral("Отмена"), Panel2);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    bottom->addWidget(btnCancel);
    connect(btnOk, &QPushButton::clicked, this, [this] { done(ui::mrOk); });
    // Esc and the close box reject the dialog as well: one answer, Cancel.
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(ui::mrCancel); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(fUnDict1, 1);
    layout->addWidget(Panel2);
}

TUnSelector::~TUnSelector()
{
    // A window that never showed (the list could not be read) has no placement worth keeping.
    if (!m_shown)
        return;
    SaveFormPlacementQuietly(this, regkey::UnSelector());
}

void TUnSelector::showEvent(QShowEvent *event)
{
    if (!m_shown) {
        m_shown = true;
        QScreen *screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            QRect r = frameGeometry();
            r.moveCenter(screen->availableGeometry().center());
            move(r.topLeft());
        }
        Guard(this, [this] { LoadFormPlacement(this, regkey::UnSelector()); });
    }
    QDialog::showEvent(event);
}

void TUnSelector::fGrp1OrgTreeViewDblClick()
{
    if (btnOk->isEnabled())
        btnOk->click();
}

void TUnSelector::fUnDict1dsObjGetListDataChange()
{
    // The frame has run its own row handling before it signals. The list's view counts: a
    // filter that hides every row leaves nothing to choose.
    const TClientDataSet *list = fUnDict1->cdsObjGetList;
    btnOk->setEnabled(list && list->Active() && !list->IsEmpty());
}

bool SelectDictItem(TSelectedObj &Sel, const ExclList &Excl)
{
    // Owned by the active window, so that it stays above it; freed however it ends.
    auto dialog = std::make_unique<TUnSelector>(QApplication::activeWindow());
    TfUnDict *frame = dialog->fUnDict1;
    MakeToolBarCompact(frame->ToolBar1);

    frame->FExclList = Excl;
    frame->OpenDict(Sel.Id, TDM::GetAttrKindCode(Sel.Kind));
    // No details here, counterparties included; the splitter's handle goes with its pane.
    frame->sPanel1->hide();
    // The details timer may have started while the pane was still shown: nothing to load.
    frame->Timer1->stop();

    if (ui::ExecModal(dialog.get()) != ui::mrOk)
        return false;
    Sel.Id = frame->GetCurrentId();
    Sel.Name = frame->GetCurrentName();
    return true;
}
