#pragma once
// The main window as the client's windows see it, for tests that show them without the real
// one: it names the chosen business and keeps what it is told. Header-only: only tests that
// link the client's units include it.

#include "core/uDM.h"

#include "base/Exception.h"
#include "ui/WindowMessages.h"

#include <QEvent>
#include <QStringList>
#include <QVariant>
#include <QWidget>

class StandInMainWindow : public QWidget, public IMainForm
{
public:
    QVariant ns;       // the chosen business; Null: none
    QStringList texts; // status texts received, in order
    QStringList links; // buffer links set, in order

    // As the main window: no business chosen cancels the operation.
    QVariant GetSelectedNS() override
    {
        if (ns.isNull())
            throw EAbort();
        return ns;
    }
    void SetBufferLink(const QString &html) override { links << html; }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == ui::WindowMessage::typeFor(ui::WM_SETSTATUSTEXT)) {
            texts << static_cast<ui::WindowMessage *>(e)->text();
            return true;
        }
        return QWidget::event(e);
    }
};
