#pragma once
// The settings dialog (server, connection test, temporary folder, image viewer, skins,
// splash choice) and the routine that writes the settings to the ini file and the registry.

#include <QDialog>
#include <QString>
#include <QValidator>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// A port as typed: digits only, at most 65535; "0" and "" stay possible while typing.
class TPortValidator : public QValidator
{
    Q_OBJECT
public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override;
};

class TSettings : public QDialog
{
    Q_OBJECT
public:
    explicit TSettings(QWidget *parent = nullptr);

    QFrame *Panel1 = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *edServer = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *edPort = nullptr;
    QPushButton *Button1 = nullptr; // Тест
    QFrame *Panel3 = nullptr;
    QCheckBox *cbShowSplash = nullptr;
    QLabel *sLabel1 = nullptr;
    QLineEdit *deTmp = nullptr;
    QToolButton *deTmpButton = nullptr;
    QLabel *sLabel2 = nullptr;
    QLineEdit *edImgViewer = nullptr;
    QToolButton *edImgViewerButton = nullptr;
    QCheckBox *cbSkin = nullptr;
    QFrame *Panel2 = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

    // Hides the lower settings: only the server line and the buttons.
    void SetFirstRunMode();

    // "Тест": opens a connection of its own to the typed server and closes it again; the
    // live connection is never touched.
    void Button1Click();

private:
    void browseTmp();
    void browseViewer();
};

// Shows the settings dialog modally; true when it was closed with OK (the settings are
// then taken and saved).
bool ShowSettings(bool firstRun);
// Where the temporary-folder picker opens: the folder in the field when it exists, else
// the desktop folder when it exists, else the home folder.
QString TmpFolderBrowseStart(const QString &field);
// Writes the settings: ini [AppServer]/[Skin] and the registry values. Errors reach the
// caller as Exception.
void SaveSettings();

// The port a text stands for, as digits ("211"): digit-group separators and blanks are
// dropped; anything else, 0 or above 65535 gives "".
QString PortFromText(const QString &text);
