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

// The MDI child window holding the form, if any.
QMdiSubWindow *subWindowOf(QWidget *form)
{
    return form ? qobject_cast<QMdiSubWindow *>(form->parentWidget()) : nullptr;
}

void bringToFront(TEForm *form)
{
    if (QMdiSubWindow *sub = subWindowOf(form)) {
        sub->showMaximized();
        if (QMdiArea *area = sub->mdiArea())
            area->setActiveSubWindow(sub);
        return;
    }
    form->showMaximized();
    form->raise();
    form->activateWindow();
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
        bringToFront(open);
        return;
    }

    QPointer<TEForm> form = new TEForm;
    s_dictionaries = form;
    QMdiSubWindow *sub = nullptr;
    // Built while it is not shown: a failure leaves nothing on the screen.
    auto drop = [&] {
        s_dictionaries = nullptr;
        delete form.data();
        delete sub;
    };
    try {
        if (MainForm && MainForm->MdiArea) {
            sub = MainForm->MdiArea->addSubWindow(form);
            sub->setAttribute(Qt::WA_DeleteOnClose);
            // The window closing itself must not leave an empty frame in the area.
            QObject::connect(form, &QObject::destroyed, sub, &QObject::deleteLater);
        }
        form->fEForm1->InitDictionaries(TSelectedObj{}, kindSet);
    } catch (const EAbort &) {
        // Cancelled on purpose (no business chosen): the user was told already.
        drop();
        return;
    } catch (const Exception &e) {
        drop();
        TDM::WriteLog(LogMessage(kNotOpened + QStringLiteral(": ") + e.Message(), e.Detail()));
        return;
    } catch (const std::exception &e) {
        drop();
        TDM::WriteLog(LogMessage(kNotOpened, QString::fromUtf8(e.what())));
        return;
    } catch (...) {
        drop();
        TDM::WriteLog(kNotOpened);
        return;
    }
    bringToFront(form);
}
