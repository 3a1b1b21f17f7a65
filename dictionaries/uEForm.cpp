#include "dictionaries/uEForm.h"

#include "core/uDM.h"
#include "shell/uMainForm.h"

#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Cleared as soon as the window closes, so that a request between the close and the deferred
// deletion builds a fresh window instead of reviving a dying one.
QPointer<TEForm> s_dictionaries;

const QString kNotOpened = QStringLiteral("Справочники не открыты");

} // namespace

TEForm::TEForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("EForm"));
    setWindowTitle(QStringLiteral("Справочники"));
    setAttribute(Qt::WA_DeleteOnClose);
    // A form also before it is placed in the main window: its frames name their keys after it.
    setProperty("isForm", true);
    resize(783, 540);
    fEForm1 = new TfEForm(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(fEForm1);
}

TEForm::~TEForm()
{
    if (s_dictionaries == this)
        s_dictionaries = nullptr;
}

void TEForm::FormActivate()
{
    setProperty("Tag", 0);
}

void TEForm::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted() && s_dictionaries == this)
        s_dictionaries = nullptr;
}

TEForm *DictionariesWindow()
{
    return s_dictionaries.data();
}

void ShowDictionaries(TDictKindSet kindSet)
{
    if (TEForm *open = s_dictionaries.data()) {
        ShowToolWindow(open);
        return;
    }
    QPointer<TEForm> form;
    QMdiSubWindow *sub = nullptr;
    // Built while it is not shown: a failure leaves nothing on the screen, and no box.
    const bool built = LogOnFailure(kNotOpened, [&] {
        form = new TEForm;
        s_dictionaries = form;
        sub = PlaceToolWindow(form);
        form->fEForm1->InitDictionaries(TSelectedObj{}, kindSet);
    });
    if (!built) {
        s_dictionaries = nullptr;
        delete form.data();
        delete sub;
        return;
    }
    ShowToolWindow(form);
}
