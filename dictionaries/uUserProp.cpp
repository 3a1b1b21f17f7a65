/*
 * A modal user card that edits a user's full name, login, password, administrator flag and the
 * businesses the user may work in. LoadUser offers the logged-in user's businesses in the dual
 * list, moves the edited user's own businesses to the chosen side and fills the edits from the
 * user's row. OK runs CheckFields, then SaveUser, which calls USR_USER_UnEdit inside one server
 * transaction. The password goes as Null when an existing user's placeholder was left alone.
 * ShowUserProp runs the card above the active window and hands back the saved id.
 */
#include "dictionaries/uUserProp.h"

#include "core/uDM.h"
#include "core/FieldNames.h"
#include "dictionaries/frDualList.h"

#include "base/Exception.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TParam.h"
#include "remote/TSocketConnection.h"
#include "ui/Cursor.h"
#include "ui/Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

const QString kUserName = QStringLiteral("USERNAME");
const QString kAdmin = QStringLiteral("id_UADM");
const QString kCrLf = QStringLiteral("\r\n");

QVariant loggedInUser()
{
    // Without a data module there is no logged-in user: an invalid QVariant, which LoadUser's
    // own-flag check treats as some other user.
    return DM ? DM->IdUser : QVariant();
}

} // namespace

// Shown in place of an existing user's password; PasswordArgument compares the text with it to
// tell an untouched password.
const QString TUserProp::PasswordPlaceholder = QStringLiteral("********");

const QColor &TUserProp::HighlightColor()
{
    // Built once on the first call; it is the background of an empty required edit.
    static const QColor color(255, 255, 159);
    return color;
}

TUserProp::TUserProp(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("UserProp"));
    createComponents();
}

void TUserProp::createComponents()
{
    setMinimumWidth(500);
    resize(600, 412);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(83);
    auto *grid = new QGridLayout(Panel1);
    grid->setContentsMargins(8, 6, 8, 6);
    Label4 = new QLabel(QStringLiteral("ФИО:"), Panel1);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label9 = new QLabel(QStringLiteral("Логин:"), Panel1);
    Label9->setObjectName(QStringLiteral("Label9"));
    Label10 = new QLabel(QStringLiteral("Пароль:"), Panel1);
    Label10->setObjectName(QStringLiteral("Label10"));
    edFIO = new QLineEdit(Panel1);
    edFIO->setObjectName(QStringLiteral("edFIO"));
    edFIO->setMaxLength(255);
    LoginEdit = new QLineEdit(Panel1);
    LoginEdit->setObjectName(QStringLiteral("LoginEdit"));
    LoginEdit->setMaxLength(255);
    LoginEdit->setFixedWidth(123);
    PasswordEdit = new QLineEdit(PasswordPlaceholder, Panel1);
    PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    PasswordEdit->setMaxLength(20);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    PasswordEdit->setFixedWidth(123);
    cbAdm = new QCheckBox(QStringLiteral("Админские права"), Panel1);
    cbAdm->setObjectName(QStringLiteral("cbAdm"));
    grid->addWidget(Label4, 0, 0);
    grid->addWidget(edFIO, 0, 1, 1, 4);
    grid->addWidget(Label9, 1, 0);
    grid->addWidget(LoginEdit, 1, 1);
    grid->addWidget(Label10, 1, 2);
    grid->addWidget(PasswordEdit, 1, 3);
    grid->addWidget(cbAdm, 1, 4);
    grid->setColumnStretch(4, 1);

    GroupBox1 = new QGroupBox(QStringLiteral("Бизнесы"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    fDualList1 = new TfDualList(GroupBox1);
    fDualList1->setObjectName(QStringLiteral("fDualList1"));
    (new QVBoxLayout(GroupBox1))->addWidget(fDualList1);

    Panel5 = new QWidget(this);
    Panel5->setObjectName(QStringLiteral("Panel5"));
    Panel5->setFixedHeight(38);
    OkButton = new QPushButton(QStringLiteral("OK"), Panel5);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("Отмена"), Panel5);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setAutoDefault(false);
    auto *buttons = new QHBoxLayout(Panel5);
    buttons->setContentsMargins(8, 6, 8, 6);
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(Panel1);
    // Off the window's edges, so that the box's title and frame show whole beside the fields.
    auto *boxRow = new QHBoxLayout;
    boxRow->setContentsMargins(6, 2, 6, 0);
    boxRow->addWidget(GroupBox1);
    layout->addLayout(boxRow, 1);
    layout->addWidget(Panel5);

    cdsUsers = new TClientDataSet(this);
    cdsUsers->setObjectName(QStringLiteral("cdsUsers"));
    cdsNSList = new TClientDataSet(this);
    cdsNSList->setObjectName(QStringLiteral("cdsNSList"));
    if (DM) {
        cdsUsers->SetRemoteServer(DM->rsCA);
        cdsNSList->SetRemoteServer(DM->rsCA);
    }
    cdsUsers->SetProviderName(QStringLiteral("dsUserProp"));
    cdsNSList->SetProviderName(QStringLiteral("dsNS"));
    // Both datasets take the same parameters, and @id_User is set before each Open.
    for (TClientDataSet *ds : {cdsUsers, cdsNSList}) {
        ds->Params().CreateParam(ftInteger, QStringLiteral("@RETURN_VALUE"), ptResult);
        ds->Params().CreateParam(ftInteger, QStringLiteral("@id_User"), ptInput);
    }

    // textEdited fires only on typing, not on setText, so LoadUser putting the placeholder back
    // never marks the password as changed.
    connect(PasswordEdit, &QLineEdit::textEdited, this, [this] { m_passwordTouched = true; });
    // An exception from SaveUser leaves OkButtonClick before done(), so the card stays open with
    // its input.
    connect(OkButton, &QPushButton::clicked, this, [this] { Guard(this, [this] { OkButtonClick(); }); });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

QString TUserProp::fieldText(const QString &fieldName) const
{
    // A closed or empty dataset gives empty text, for example when the user's read in LoadUser
    // failed and was only logged.
    if (!cdsUsers->Active() || cdsUsers->IsEmpty())
        return {};
    return cdsUsers->FieldByName(fieldName)->AsString();
}

void TUserProp::LoadUser(int id)
{
    UserId = id;
    fDualList1->SetCaptions(QStringLiteral("Доступные бизнесы"), QStringLiteral("Выбранные бизнесы"));

    // The card's own dataset: the main window's business list stays as it was.
    auto readBusinesses = [this](const QVariant &user, void (TfDualList::*put)(int, const QString &)) {
        // Closed first so that Open reads again with the new parameter value.
        cdsNSList->Close();
        cdsNSList->Params().ParamByName(QStringLiteral("@id_User"))->SetValue(user);
        cdsNSList->Open();
        // The first call offers the logged-in user's businesses through AddSource; the second
        // passes the edited user's businesses to MoveToDest for the chosen side.
        for (cdsNSList->First(); !cdsNSList->Eof(); cdsNSList->Next())
            (fDualList1->*put)(cdsNSList->FieldByName(QStringLiteral("id_NS"))->AsInteger(),
                               cdsNSList->FieldByName(QStringLiteral("NSName"))->AsString());
    };
    readBusinesses(loggedInUser(), &TfDualList::AddSource);
    // A user not saved yet has no businesses to ask for.
    if (id != -1)
        readBusinesses(id, &TfDualList::MoveToDest);
    cdsNSList->Close();

    cdsUsers->Close();
    cdsUsers->Params().ParamByName(QStringLiteral("@id_User"))->SetValue(id);
    // A failed read is logged rather than raised; the edits then fall back to empty text through
    // fieldText and the Active check below.
    LogOnFailure(QStringLiteral("Карточка пользователя"), [this] { cdsUsers->Open(); });
    edFIO->setText(fieldText(kFIO));
    LoginEdit->setText(fieldText(kUserName));
    cbAdm->setChecked(cdsUsers->Active() && !cdsUsers->IsEmpty() && cdsUsers->FieldByName(kAdmin)->AsBoolean());

    m_passwordTouched = false;
    // A new user starts with an empty password, so CheckFields demands one; an existing user shows
    // the placeholder.
    PasswordEdit->setText(id == -1 ? QString() : PasswordPlaceholder);
    // Nobody changes his own administrator flag.
    const QVariant me = loggedInUser();
    // For example, logged in as user 7 and editing user 7, the box is disabled; a missing
    // logged-in user leaves it enabled.
    cbAdm->setEnabled(!(me.isValid() && !me.isNull() && me.toInt() == id));
}

void TUserProp::checkEdit(QLineEdit *edit, const QString &label)
{
    QPalette palette = edit->palette();
    // An empty edit gets the highlight, its label goes in front of the message, and it takes the
    // focus.
    if (edit->text().isEmpty()) {
        palette.setColor(QPalette::Base, HighlightColor());
        MissingText = QLatin1Char('"') + label + QLatin1Char('"') + kCrLf + MissingText;
        edit->setFocus();
    } else {
        // A filled edit returns to the application's base colour, so a field fixed since the last
        // OK loses its highlight.
        palette.setColor(QPalette::Base, QApplication::palette(edit).color(QPalette::Base));
    }
    edit->setPalette(palette);
}

bool TUserProp::CheckFields()
{
    MissingText.clear();
    // Each missing line goes in front and each missing edit takes the focus in turn: the
    // message reads name, login, password and the focus ends on the first of them missing.
    checkEdit(PasswordEdit, QStringLiteral("Пароль"));
    checkEdit(LoginEdit, QStringLiteral("Логин"));
    checkEdit(edFIO, QStringLiteral("Имя"));
    if (MissingText.isEmpty())
        return true;
    ui::MessageRequest box;
    // For example, with name and login empty, MissingText is "Имя" CRLF "Логин" CRLF, each in
    // quotes, and the focus rests on the name edit.
    box.text = QStringLiteral("Не введена информация : ") + MissingText;
    box.buttons = ui::Buttons::Ok;
    box.icon = ui::Icon::None;
    box.owner = this;
    ui::MessageBox(box);
    return false;
}

QVariant TUserProp::PasswordArgument() const
{
    // An existing user whose password edit still holds the untouched placeholder sends Null;
    // retyping "********" sets m_passwordTouched and sends that text.
    if (UserId != -1 && !m_passwordTouched && PasswordEdit->text() == PasswordPlaceholder)
        return QVariant(); // Null
    return PasswordEdit->text();
}

QString TUserProp::BusinessIds() const
{
    QString ids;
    // Chosen ids 4 and 9 give "4,9"; no chosen business gives an empty string.
    for (int i = 0; i < fDualList1->DestCount(); ++i) {
        if (!ids.isEmpty())
            ids += QLatin1Char(',');
        ids += QString::number(fDualList1->DestObject(i));
    }
    return ids;
}

void TUserProp::SaveUser()
{
    ui::WaitCursor wait;
    TSocketConnection *server = DM->rsCA;
    // Argument 3 is the password, which both paths below clear after the call.
    QVariantList args{UserId, edFIO->text(), LoginEdit->text(), PasswordArgument(), BusinessIds(),
                      cbAdm->isChecked()};
    // The transaction starts before the try, so the commit and the rollback each cover only the
    // call made inside it.
    ServerBeginTrans(server);
    int saved = UserId;
    try {
        bool ok = false;
        // An answer that is not an integer, or -1, counts as a failed save.
        const int result = server->AppServer().Call(QStringLiteral("USR_USER_UnEdit"), args).toInt(&ok);
        args[3] = QVariant(); // the password goes no further than the call
        if (!ok || result == -1)
            throw Exception(QStringLiteral("Ошибка при сохранении свойств"));
        // For a new user the call's result is the new id; an existing user keeps its own.
        if (saved == -1)
            saved = result;
        ServerCommitTrans(server);
    } catch (...) {
        args[3] = QVariant();
        // The wait cursor is restored before the rollback and before the error goes on to the
        // caller.
        wait.restore();
        try {
            ServerRollbackTrans(server);
        } catch (...) {
            // The reason of the failure is what the user must read, not the rollback's.
        }
        // The original failure is rethrown to the OK button's Guard, and UserId keeps its old
        // value.
        throw;
    }
    // Only a committed user has an id: a rolled-back new user stays -1.
    UserId = saved;
}

void TUserProp::OkButtonClick()
{
    if (!CheckFields())
        return;
    // Saved while the card is open: a refusal is shown and the card keeps everything typed.
    SaveUser();
    // Reached only when SaveUser did not throw, that is, after a commit.
    done(QDialog::Accepted);
}

bool ShowUserProp(int &id)
{
    // The main window owns the card when no window is active.
    QWidget *owner = QApplication::activeWindow();
    if (!owner && DM)
        owner = DM->MainForm();
    auto card = std::make_unique<TUserProp>(owner);
    card->setWindowTitle(id == -1 ? QStringLiteral("Новый пользователь") : QStringLiteral("Редактирование пользователя"));
    card->LoadUser(id);
    if (ui::ExecModal(card.get()) != ui::mrOk)
        return false;
    // For a new user this is the id the server returned.
    id = card->UserId;
    return true;
}
