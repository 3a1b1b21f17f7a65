/*
 * Shows one file list in a modal dialog, with a bottom panel holding an OK button that starts
 * disabled. On its first show the dialog is centred on the primary screen, and then any placement
 * saved under regkey::Rep() is loaded. The destructor saves the placement again under the same
 * key. ShowFilesReport fills the list before the dialog is shown and reports whether it closed
 * with mrOk.
 */
#include "archive/uRep.h"

#include "archive/frFiles.h"
#include "core/foMyFunc.h"
#include "core/uDM.h"

#include "ui/Dialogs.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <memory>

TRep::TRep(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Rep"));
    // No caption of its own: the application title, not the program file's name.
    setWindowTitle(ui::ApplicationTitle());
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint
                   | Qt::WindowCloseButtonHint);
    resize(636, 407);

    fFiles1 = new TfFiles(this);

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
    // Closing with mrOk is the only outcome that makes ShowFilesReport return true.
    connect(btnOk, &QPushButton::clicked, this, [this] { done(ui::mrOk); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(fFiles1, 1);
    layout->addWidget(Panel2);
}

TRep::~TRep()
{
    SaveFormPlacementQuietly(this, regkey::Rep());
}

void TRep::showEvent(QShowEvent *event)
{
    // The flag limits centring and loading to the first show, so a dialog shown again keeps the
    // place the user gave it.
    if (!m_placed) {
        m_placed = true;
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect r = frameGeometry();
            r.moveCenter(screen->availableGeometry().center());
            move(r.topLeft());
        }
        // This runs after centring, so a stored placement overrides the centred position, and the
        // centred position stays when nothing replaces it.
        Guard(this, [this] { LoadFormPlacement(this, regkey::Rep()); });
    }
    QDialog::showEvent(event);
}

bool ShowFilesReport(bool OnlyNAN, const QString &CAIDListText, const QVariant &ExtSQL)
{
    // The dialog has no parent and is destroyed on return, which runs the destructor that saves
    // its placement.
    auto dialog = std::make_unique<TRep>();
    // Sent as a text value: an empty text is "", never Null.
    const QString text = CAIDListText.isNull() ? QStringLiteral("") : CAIDListText;
    dialog->fFiles1->RefreshList(OnlyNAN, QVariant(text), ExtSQL, true);
    return ui::ExecModal(dialog.get()) == ui::mrOk;
}
