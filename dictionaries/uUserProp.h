#pragma once
// The user card: full name, login, password, the administrator flag and the businesses the
// user may work in (a two-list chooser). Modal; OK checks the three edits, then saves with
// one server call inside a server transaction while the card is still open, so a refused
// save leaves the card open with everything typed.

#include <QColor>
#include <QDialog>
#include <QString>
#include <QVariant>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TClientDataSet;
class TfDualList;

class TUserProp : public QDialog
{
    Q_OBJECT
public:
    explicit TUserProp(QWidget *parent = nullptr);

    // Fills the card for user id (-1: a new user). The business lists' errors reach the
    // caller; a user record that cannot be read leaves the edits empty.
    void LoadUser(int id);
    // The three edits in the order password, login, name: each empty one highlighted and
    // named in one message, the focus on the first missing of name, login, password.
    bool CheckFields();
    // USR_USER_UnEdit in the server transaction; rolled back and raised again on failure.
    // A new user's id is taken only once the transaction committed.
    void SaveUser();

    // The password text the save sends: Null while an existing user's box still holds its
    // untouched placeholder, so the stored password stays.
    QVariant PasswordArgument() const;
    // The chosen business ids, "1,2,3" in the chooser's order; "" when none.
    QString BusinessIds() const;

    int UserId = -1;
    QString MissingText;

    // "********": the box's text on an existing user until the user types into it; never sent.
    static const QString PasswordPlaceholder;
    static const QColor &HighlightColor(); // pale yellow: red 255, green 255, blue 159

    // ---- handlers of the design ----
    void OkButtonClick();

    // ---- components ----
    QWidget *Panel1 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label9 = nullptr;
    QLabel *Label10 = nullptr;
    QLineEdit *edFIO = nullptr;
    QLineEdit *LoginEdit = nullptr;
    QLineEdit *PasswordEdit = nullptr;
    QCheckBox *cbAdm = nullptr;
    QGroupBox *GroupBox1 = nullptr;
    TfDualList *fDualList1 = nullptr;
    QWidget *Panel5 = nullptr;
    QPushButton *OkButton = nullptr;
    QPushButton *CancelButton = nullptr;
    TClientDataSet *cdsUsers = nullptr; // dsUserProp: the user's own record
    TClientDataSet *cdsNSList = nullptr; // dsNS: the businesses of a user, the card's own

private:
    void createComponents();
    void checkEdit(QLineEdit *edit, const QString &label);
    QString fieldText(const QString &fieldName) const;

    bool m_passwordTouched = false;
};

// Opens the card modally (id -1: a new user). True after a save: id then holds the saved
// user's id. Cancel gives False and leaves id. The card is freed in every case.
bool ShowUserProp(int &id);
