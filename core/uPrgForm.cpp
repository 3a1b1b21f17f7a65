/*
 * Keeps a single progress window alive across calls through a guarded pointer. The first
 * ShowProgress or ShowConnectProgress creates the window, later calls only update its text and
 * bars, and HideProgress deletes it. Every entry point first checks the pointer for null, because
 * a close that goes through also deletes the window. While the window exists the application shows
 * a wait cursor. In cancellable mode, closing and Escape only set Cancelled; the waiting operation
 * polls ProgressCancelled and ends with HideProgress.
 */
#include "core/uPrgForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {
// Shared by all the free functions below; as a QPointer it reads null once the window is deleted,
// whichever way that happens.
QPointer<TPrgForm> g_instance;
}

// The parent is the owner's top-level window, so the dialog stays above it even when owner is a
// child widget; the customized hints keep a title bar without the default window buttons.
TPrgForm::TPrgForm(QWidget *owner)
    : QDialog(owner ? owner->window() : nullptr,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("PrgForm"));
    setWindowTitle(QStringLiteral("Выполнение..."));
    // A close that is let through deletes the window, and g_instance then reads null, so the next
    // ShowProgress builds a new one.
    setAttribute(Qt::WA_DeleteOnClose);
    // Held as a QPointer, so HideProgress skips an owner that has been deleted in the meantime.
    OwnerWnd = owner;
    // The database-wait cursor while the window lives; popped by the destructor, also
    // when the system closes the window.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Pairs this push with exactly one restore in the destructor.
    m_cursorSet = true;

    PBGlobal = new QProgressBar(this);
    PBGlobal->setObjectName(QStringLiteral("PBGlobal"));
    PBGlobal->setTextVisible(false);
    ProgressBar2 = new QProgressBar(this);
    ProgressBar2->setObjectName(QStringLiteral("ProgressBar2"));
    ProgressBar2->setTextVisible(false);
    // Empty bars until a call gives a maximum: the percentage line then reads as "in progress".
    PBGlobal->setRange(0, 0);
    PBGlobal->setValue(0);
    ProgressBar2->setRange(0, 0);
    ProgressBar2->setValue(0);
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setAlignment(Qt::AlignCenter);
    Label2->setVisible(false);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setWordWrap(true);
    QFont bold = font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label2->setFont(bold);
    // Reserves room for two lines of wrapped text.
    Label1->setMinimumHeight(2 * Label1->fontMetrics().height());

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(PBGlobal);
    layout->addWidget(ProgressBar2);
    layout->addWidget(Label2);
    layout->addWidget(Label1);
    btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    // Not auto-default, so Enter does not press Cancel merely because the button has focus.
    btnCancel->setAutoDefault(false);
    btnCancel->hide();
    // A click only raises the flag; the window stays until the operation calls HideProgress.
    connect(btnCancel, &QPushButton::clicked, this, [this] { Cancelled = true; });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnCancel);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addStretch();
    resize(428, 117);
}

// Switches both the button's visibility and the mode that closeEvent and reject consult.
void TPrgForm::SetCancellable(bool on)
{
    m_cancellable = on;
    btnCancel->setVisible(on);
}

void TPrgForm::closeEvent(QCloseEvent *event)
{
    if (m_cancellable) {
        // The operation that waits frees the window once it has stopped.
        Cancelled = true;
        event->ignore();
        return;
    }
    // Not cancellable: the close goes through and WA_DeleteOnClose deletes the window.
    QDialog::closeEvent(event);
}

void TPrgForm::reject()
{
    // Escape arrives here; in cancellable mode it only sets the flag and keeps the window open.
    if (m_cancellable) {
        Cancelled = true;
        return;
    }
    QDialog::reject();
}

TPrgForm::~TPrgForm()
{
    // The QPointer clears itself only in the QObject base destructor, so the explicit reset makes
    // Instance() and the Progress* queries see null at once.
    if (g_instance == this)
        g_instance = nullptr;
    if (m_cursorSet)
        QApplication::restoreOverrideCursor();
}

TPrgForm *TPrgForm::Instance()
{
    return g_instance.data();
}

int ProgressPercent(int position, int maximum)
{
    // A zero or negative maximum has no percentage, so the result is 0.
    if (maximum <= 0)
        return 0;
    // Exact: position * 100 / maximum to the nearest whole number, a half to the even one.
    const qint64 num = qint64(position) * 100;
    const qint64 den = maximum;
    qint64 q = num / den;
    qint64 r = num % den;
    // C++ division truncates toward zero, so a negative product leaves a negative remainder; this
    // shifts it to floor division. For example, (-1, 8) gives q -12, r -4, which becomes q -13, r
    // 4.
    if (r < 0) {
        r += den;
        --q;
    }
    // A tie rounds to even: (1, 8) gives q 12, r 4 and stays 12, while (3, 8) gives q 37, r 4 and
    // becomes 38.
    if (2 * r > den || (2 * r == den && (q % 2) != 0))
        ++q;
    return int(q);
}

void ShowProgress(QWidget *owner, int position, int maximum, const QString &text, int globalPosition,
                  int globalMaximum)
{
    // The text is set before show so the new window never appears blank.
    TPrgForm *form = g_instance.data();
    if (!form) {
        form = new TPrgForm(owner);
        g_instance = form;
        form->Label1->setText(text);
        form->show();
    }
    form->Label1->setText(text);

    if (maximum >= 0)
        form->ProgressBar2->setMaximum(maximum);
    form->ProgressBar2->setVisible(maximum >= 1);
    if (position >= 0)
        form->ProgressBar2->setValue(qMin(position, form->ProgressBar2->maximum()));
    const int barMax = form->ProgressBar2->maximum();
    if (barMax >= 1)
        form->Label2->setText(QStringLiteral("Выполнено ")
                              + QString::number(ProgressPercent(form->ProgressBar2->value(), barMax))
                              + QStringLiteral("%"));
    else
        form->Label2->setText(QStringLiteral("Идет выполнение..."));
    form->Label2->setVisible(maximum >= 1);
    // Paints the text now, because the caller may stay busy before the event loop runs again.
    form->Label1->repaint();

    if (globalMaximum >= 0)
        form->PBGlobal->setMaximum(globalMaximum);
    form->PBGlobal->setVisible(globalMaximum >= 1);
    if (globalPosition >= 0)
        form->PBGlobal->setValue(qMin(globalPosition, form->PBGlobal->maximum()));

    form->raise();
    // Lets the window show and repaint, and lets a cancel click reach Cancelled, while the
    // caller's work holds the thread.
    QCoreApplication::processEvents();
}

// An existing window is reused as it is: it becomes neither modal nor cancellable. The following
// ShowProgress call with all values -1 hides both bars and the percentage line.
void ShowConnectProgress(QWidget *owner)
{
    TPrgForm *form = g_instance.data();
    if (!form) {
        form = new TPrgForm(owner);
        g_instance = form;
        // Set before show, since a change of modality on a visible window takes effect only after
        // it is hidden and shown again.
        form->setWindowModality(Qt::ApplicationModal);
        form->SetCancellable(true);
        form->Label1->setText(QStringLiteral("Идет установка соединения..."));
        form->show();
    }
    ShowProgress(owner, -1, -1, QStringLiteral("Идет установка соединения..."), -1, -1);
}

bool ProgressCancellable()
{
    const TPrgForm *form = g_instance.data();
    return form && form->Cancellable();
}

bool ProgressCancelled()
{
    const TPrgForm *form = g_instance.data();
    return form && form->Cancelled;
}

void HideProgress()
{
    TPrgForm *form = g_instance.data();
    if (!form)
        return;
    // The owner's window is raised and activated first, so focus goes back there once the window
    // is gone.
    if (form->OwnerWnd) {
        form->OwnerWnd->window()->raise();
        form->OwnerWnd->window()->activateWindow();
    }
    // Deletes directly rather than closing, so the cancellable mode's refusal to close does not
    // apply; the destructor resets g_instance and restores the cursor.
    delete form;
}
