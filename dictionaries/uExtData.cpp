#include "dictionaries/uExtData.h"

#include "core/uDM.h"
#include "core/WindowRoutines.h"

#include <QCloseEvent>
#include <QMdiSubWindow>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// Cleared as soon as the window closes, so that a request between the close and the deferred
// deletion makes a fresh window instead of reviving a dying one.
QPointer<TExtData> s_extData;

const QString kNotOpened = QStringLiteral("Дополнительные параметры не открыты");

} // namespace

TExtData::TExtData(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ExtData"));
    setWindowTitle(QStringLiteral("Дополнительные параметры"));
    setAttribute(Qt::WA_DeleteOnClose);
    setProperty("isForm", true);
    resize(783, 540);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

TExtData::~TExtData()
{
    if (s_extData == this)
        s_extData = nullptr;
}

void TExtData::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted() && s_extData == this)
        s_extData = nullptr;
}

void TExtData::RebuildExtDataFrame()
{
    delete fExtData1;
    fExtData1 = new TfExtData(this);
    layout()->addWidget(fExtData1);
    LoadExtDataNames(fExtData1);
}

TExtData *ExtDataWindow()
{
    return s_extData.data();
}

void ShowExtData()
{
    if (TExtData *open = s_extData.data()) {
        routines::ShowToolWindow(open);
        return;
    }
    QPointer<TExtData> form;
    QMdiSubWindow *sub = nullptr;
    const bool built = LogOnFailure(kNotOpened, [&] {
        form = new TExtData;
        s_extData = form;
        sub = routines::PlaceToolWindow(form);
    });
    if (!built) {
        s_extData = nullptr;
        delete form.data();
        delete sub;
        return;
    }
    routines::ShowToolWindow(form);
    // The window is there before its list: a refused read leaves it open, empty.
    Guard(form, [&form] { form->RebuildExtDataFrame(); });
}
