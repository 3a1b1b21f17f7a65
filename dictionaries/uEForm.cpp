#include "dictionaries/uEForm.h"

#include "core/uDM.h"
#include "core/WindowRoutines.h"

#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Cleared as soon as the window closes, so that a request between the close and the deferred
// deletion builds a fresh window instead of reviving a dying one.
QPointer<TEForm> s_dictionaries;
QPointer<TEForm> s_users;
QPointer<TEForm> s_businesses;

// The reference of the window, cleared when it closes or goes.
void forget(TEForm *form)
{
    for (QPointer<TEForm> *ref : {&s_dictionaries, &s_users, &s_businesses})
        if (*ref == form)
            *ref = nullptr;
}

// One of the three windows: the open one brought back, or a new one built while it is not
// shown, so that a failure leaves nothing on the screen and shows no box (the reason goes to
// "Error.log").
void openWindow(QPointer<TEForm> &ref, const QString &caption, TDictKindSet kindSet)
{
    if (TEForm *open = ref.data()) {
        routines::ShowToolWindow(open);
        return;
    }
    QPointer<TEForm> form;
    QMdiSubWindow *sub = nullptr;
    const bool built = LogOnFailure(caption + QStringLiteral(" не открыты"), [&] {
        form = new TEForm;
        if (!caption.isEmpty())
            form->setWindowTitle(caption);
        ref = form;
        sub = routines::PlaceToolWindow(form);
        form->fEForm1->InitDictionaries(TSelectedObj{}, kindSet);
    });
    if (!built) {
        ref = nullptr;
        delete form.data();
        delete sub;
        return;
    }
    routines::ShowToolWindow(form);
}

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
    forget(this);
}

void TEForm::FormActivate()
{
    setProperty("Tag", 0);
}

void TEForm::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        forget(this);
}

TEForm *DictionariesWindow()
{
    return s_dictionaries.data();
}

void ShowDictionaries(TDictKindSet kindSet)
{
    openWindow(s_dictionaries, QStringLiteral("Справочники"), kindSet);
}

TEForm *UsersWindow()
{
    return s_users.data();
}

TEForm *BusinessesWindow()
{
    return s_businesses.data();
}

void ShowUsersWindow()
{
    openWindow(s_users, QStringLiteral("Пользователи"), DICT_KINDS_USERS);
}

void ShowBusinessesWindow()
{
    openWindow(s_businesses, QStringLiteral("Бизнесы"), DICT_KINDS_BUSINESSES);
}
