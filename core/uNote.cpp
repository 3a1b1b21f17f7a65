#include "core/uNote.h"

#include "core/foMyFunc.h"
#include "core/uDM.h"

#include <QCoreApplication>
#include <QHideEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QVBoxLayout>

QPointer<TxNote> xNote;

// The notepad has no owner: it is a top-level window with its own taskbar button that the
// main window neither hides nor minimizes. Not counting for quit-on-close keeps it from
// holding the program open once the main window is closed; when the event loop ends it is
// hidden (so its placement is stored) and freed with the application.
TxNote::TxNote(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("xNote"));
    setWindowTitle(QStringLiteral("Блокнот Vorlix"));
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(246, 420);

    sMemo1 = new QPlainTextEdit(this);
    sMemo1->setObjectName(QStringLiteral("sMemo1"));
    sMemo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    sMemo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    sMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette pal = sMemo1->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    sMemo1->setPalette(pal);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sMemo1);

    if (QCoreApplication *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            hide();
            deleteLater();
        });
    }
}

TxNote::~TxNote() = default;

QString TxNote::PlacementKey()
{
    return REG_ROOT_KEY + QStringLiteral("\\TxNote");
}

void TxNote::ShowAndRaise()
{
    if (!isVisible())
        LoadFormPlacement(this, PlacementKey());
    show();
    raise();
    activateWindow();
}

void TxNote::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous()) // minimized by the window system: still open
        return;
    Guard(this, [this] { SaveFormPlacement(this, PlacementKey()); });
}

void ShowNotepad()
{
    if (xNote) {
        xNote->ShowAndRaise();
        return;
    }
    auto *note = new TxNote;
    try {
        note->ShowAndRaise();
    } catch (...) {
        delete note; // a notepad that cannot show is forgotten quietly
        return;
    }
    xNote = note;
}
