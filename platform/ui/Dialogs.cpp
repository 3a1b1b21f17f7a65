#include "ui/Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QPushButton>

#include <memory>
#include <utility>
#include <vector>

namespace ui {

namespace {

MessageAnswerer &messageAnswerer()
{
    static MessageAnswerer answerer;
    return answerer;
}

ModalAnswerer &modalAnswerer()
{
    static ModalAnswerer answerer;
    return answerer;
}

struct ButtonSpec
{
    ModalResult result;
    const char *text; // UTF-8
    QMessageBox::ButtonRole role;
};

std::vector<ButtonSpec> buttonsOf(Buttons buttons)
{
    const ButtonSpec ok{mrOk, "OK", QMessageBox::AcceptRole};
    const ButtonSpec cancel{mrCancel, "Отмена", QMessageBox::RejectRole};
    const ButtonSpec yes{mrYes, "Да", QMessageBox::YesRole};
    const ButtonSpec no{mrNo, "Нет", QMessageBox::NoRole};
    const ButtonSpec retry{mrRetry, "Повтор", QMessageBox::AcceptRole};
    switch (buttons) {
    case Buttons::Ok: return {ok};
    case Buttons::OkCancel: return {ok, cancel};
    case Buttons::YesNo: return {yes, no};
    case Buttons::YesNoCancel: return {yes, no, cancel};
    case Buttons::RetryCancel: return {retry, cancel};
    }
    return {ok};
}

QMessageBox::Icon iconOf(Icon icon)
{
    switch (icon) {
    case Icon::None: return QMessageBox::NoIcon;
    case Icon::Information: return QMessageBox::Information;
    case Icon::Warning: return QMessageBox::Warning;
    case Icon::Error: return QMessageBox::Critical;
    case Icon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// What closing the box (Esc, the title bar's cross) answers: Cancel when there is one,
// else No, else the only button.
constexpr const char *kResultProperty = "modalResult";

ModalResult closeAnswer(Buttons buttons)
{
    switch (buttons) {
    case Buttons::Ok: return mrOk;
    case Buttons::YesNo: return mrNo;
    case Buttons::OkCancel:
    case Buttons::YesNoCancel:
    case Buttons::RetryCancel: return mrCancel;
    }
    return mrCancel;
}

} // namespace

namespace {
QString &applicationTitle()
{
    static QString title;
    return title;
}
} // namespace

QString ApplicationTitle()
{
    const QString &title = applicationTitle();
    return title.isEmpty() ? QCoreApplication::applicationName() : title;
}

void SetApplicationTitle(const QString &title)
{
    applicationTitle() = title;
}

QList<ModalResult> ButtonResults(Buttons buttons)
{
    QList<ModalResult> results;
    for (const auto &button : buttonsOf(buttons))
        results.append(button.result);
    return results;
}

ModalResult MessageBox(const MessageRequest &request)
{
    MessageRequest req = request;
    if (req.caption.isEmpty())
        req.caption = ApplicationTitle();
    const auto buttonList = buttonsOf(req.buttons);
    if (req.defaultButton == mrNone)
        req.defaultButton = buttonList.front().result;

    if (const MessageAnswerer answerer = messageAnswerer()) // a copy: it may uninstall itself
        return answerer(req);

    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return closeAnswer(req.buttons); // no windows at all: nobody to ask

    QWidget *owner = req.owner ? req.owner : QApplication::activeWindow();
    std::unique_ptr<QMessageBox> box(CreateMessageBox(req, owner));
    box->exec();
    if (QAbstractButton *clicked = box->clickedButton()) {
        bool ok = false;
        const int result = clicked->property(kResultProperty).toInt(&ok);
        if (ok)
            return static_cast<ModalResult>(result);
    }
    return closeAnswer(req.buttons);
}

QMessageBox *CreateMessageBox(const MessageRequest &request, QWidget *parent)
{
    const QString caption =
        request.caption.isEmpty() ? ApplicationTitle() : request.caption;
    auto *box = new QMessageBox(iconOf(request.icon), caption, request.text, QMessageBox::NoButton, parent);
    const ModalResult onClose = closeAnswer(request.buttons);
    const auto buttonList = buttonsOf(request.buttons);
    const ModalResult defaultButton = request.defaultButton == mrNone ? buttonList.front().result : request.defaultButton;
    for (const auto &entry : buttonList) {
        QPushButton *button = box->addButton(QString::fromUtf8(entry.text), entry.role);
        button->setProperty(kResultProperty, int(entry.result));
        if (entry.result == defaultButton)
            box->setDefaultButton(button);
        if (entry.result == onClose)
            box->setEscapeButton(button);
    }
    return box;
}

ModalResult MessageBox(const QString &text, const QString &caption, Buttons buttons, Icon icon,
                       ModalResult defaultButton, QWidget *owner)
{
    MessageRequest request;
    request.text = text;
    request.caption = caption;
    request.buttons = buttons;
    request.icon = icon;
    request.defaultButton = defaultButton;
    request.owner = owner;
    return MessageBox(request);
}

void ShowMessage(const QString &text)
{
    MessageBox(text);
}

int ModalResultOf(int dialogResult)
{
    if (dialogResult == QDialog::Accepted)
        return mrOk;
    if (dialogResult == QDialog::Rejected)
        return mrCancel;
    return dialogResult;
}

int ExecModal(QDialog *dialog)
{
    if (!dialog)
        return mrCancel;
    if (const ModalAnswerer answerer = modalAnswerer())
        return answerer(dialog);
    return ModalResultOf(dialog->exec());
}

void SetMessageAnswerer(MessageAnswerer answerer)
{
    messageAnswerer() = std::move(answerer);
}

void SetModalAnswerer(ModalAnswerer answerer)
{
    modalAnswerer() = std::move(answerer);
}

} // namespace ui
