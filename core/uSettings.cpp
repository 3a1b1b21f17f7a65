/*
 * Builds the settings dialog and moves values between it, DM and the saved settings. ShowSettings
 * fills the fields from DM and ShowSplash, runs the dialog modally, and on OK copies the fields
 * back, saves them with SaveSettings and points DM->rsCA at the new host and port. Ports pass
 * through PortFromText both when shown and when stored, while TPortValidator limits what can be
 * typed in the port field. The test button probes the typed server on a connection of its own
 * under the connect progress window, whose cancel it polls through a wait hook. SaveSettings
 * attempts both the registry and the ini write before it reports either failure.
 */
#include "core/uSettings.h"

#include "core/AppPaths.h"
#include "core/uDM.h"
#include "core/uPrgForm.h"

#include "base/Exception.h"
#include "remote/TSocketConnection.h"
#include "ui/Dialogs.h"
#include "ui/IniFile.h"
#include "ui/Registry.h"
#include "ui/SystemErrors.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Fixed panel heights; SetFirstRunMode also adds them up to size the dialog while the middle panel
// is hidden.
constexpr int kPanel1Height = 30;
constexpr int kPanel2Height = 41;

// Characters dropped inside a port: comma, dot, apostrophe, space and three further non-ASCII code
// points.
bool isPortSeparator(QChar c)
{
    return c == u',' || c == u'.' || c == u'\'' || c == u' ' || c == QChar(0x00A0) || c == QChar(0x202F)
        || c == QChar(0x2009);
}

} // namespace

// Digits are collected and separators skipped, and any other character ends the call with "". For
// example, "1 024" gives "1024", "0211" gives "211" because the conversion drops leading zeros,
// "80a" gives "" and "" gives "".
QString PortFromText(const QString &text)
{
    QString digits;
    for (const QChar c : text) {
        if (c >= u'0' && c <= u'9')
            digits += c;
        else if (!isPortSeparator(c))
            return QString();
    }
    // Ten digits always fit qint64, so the range check sees the true value; longer texts are above
    // 65535 anyway.
    if (digits.isEmpty() || digits.size() > 10)
        return QString();
    const qint64 port = digits.toLongLong();
    if (port < 1 || port > 65535)
        return QString();
    return QString::number(port);
}

// Empty and zero texts are Intermediate so the field can be cleared or retyped. Over five
// characters, any non-digit or more than 65535 is Invalid, and the keystroke is refused. "00080"
// is Acceptable as 80. Nothing blocks OK on an Intermediate text: a port of "0" is stored as ""
// through PortFromText.
QValidator::State TPortValidator::validate(QString &input, int &) const
{
    if (input.isEmpty())
        return Intermediate;
    if (input.size() > 5)
        return Invalid;
    for (const QChar c : std::as_const(input))
        if (c < u'0' || c > u'9')
            return Invalid; // "." and "," among them: swallowed
    const int port = input.toInt();
    if (port > 65535)
        return Invalid;
    return port >= 1 ? Acceptable : Intermediate;
}

TSettings::TSettings(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(QStringLiteral("Настройки"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint
                   | Qt::WindowCloseButtonHint);

    auto name = [](QWidget *w, const char *n) { w->setObjectName(QString::fromLatin1(n)); };

    Panel1 = new QFrame(this);
    name(Panel1, "Panel1");
    Panel1->setFixedHeight(kPanel1Height);
    Label1 = new QLabel(QStringLiteral("Сервер"), Panel1);
    name(Label1, "Label1");
    edServer = new QLineEdit(Panel1);
    name(edServer, "edServer");
    Label2 = new QLabel(QStringLiteral("Порт"), Panel1);
    name(Label2, "Label2");
    edPort = new QLineEdit(Panel1);
    name(edPort, "edPort");
    // The validator is owned by the field; "211" shows until ShowSettings puts in the stored port.
    edPort->setValidator(new TPortValidator(edPort));
    edPort->setText(QStringLiteral("211"));
    edPort->setMaximumWidth(70);
    Button1 = new QPushButton(QStringLiteral("Тест"), Panel1);
    name(Button1, "Button1");
    // Only btnOk is the default, so Enter in a field presses OK rather than starting a test.
    Button1->setAutoDefault(false);
    Label1->setBuddy(edServer);
    Label2->setBuddy(edPort);
    auto *row1 = new QHBoxLayout(Panel1);
    row1->setContentsMargins(4, 2, 4, 2);
    row1->addWidget(Label1);
    row1->addWidget(edServer, 1);
    row1->addWidget(Label2);
    row1->addWidget(edPort);
    row1->addWidget(Button1);

    Panel3 = new QFrame(this);
    name(Panel3, "Panel3");
    cbShowSplash = new QCheckBox(QStringLiteral("Показывать заставку при загрузке"), Panel3);
    name(cbShowSplash, "cbShowSplash");
    sLabel1 = new QLabel(QStringLiteral("Временные файлы"), Panel3);
    name(sLabel1, "sLabel1");
    deTmp = new QLineEdit(Panel3);
    name(deTmp, "deTmp");
    // The same 255-character limit is applied to browse results through left(255).
    deTmp->setMaxLength(255);
    deTmpButton = new QToolButton(Panel3);
    name(deTmpButton, "deTmpButton");
    deTmpButton->setText(QStringLiteral("..."));
    sLabel2 = new QLabel(QStringLiteral("Программа для просмотра картинок"), Panel3);
    name(sLabel2, "sLabel2");
    edImgViewer = new QLineEdit(Panel3);
    name(edImgViewer, "edImgViewer");
    edImgViewer->setMaxLength(255);
    edImgViewerButton = new QToolButton(Panel3);
    name(edImgViewerButton, "edImgViewerButton");
    edImgViewerButton->setText(QStringLiteral("..."));
    cbSkin = new QCheckBox(QStringLiteral("Использовать скины"), Panel3);
    name(cbSkin, "cbSkin");
    sLabel1->setBuddy(deTmp);
    sLabel2->setBuddy(edImgViewer);
    auto *grid = new QGridLayout(Panel3);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setVerticalSpacing(2);
    grid->addWidget(cbShowSplash, 0, 0, 1, 2);
    grid->addWidget(sLabel1, 1, 0, 1, 2);
    grid->addWidget(deTmp, 2, 0);
    grid->addWidget(deTmpButton, 2, 1);
    grid->addWidget(sLabel2, 3, 0, 1, 2);
    grid->addWidget(edImgViewer, 4, 0);
    grid->addWidget(edImgViewerButton, 4, 1);
    grid->addWidget(cbSkin, 5, 0, 1, 2);

    Panel2 = new QFrame(this);
    name(Panel2, "Panel2");
    Panel2->setFixedHeight(kPanel2Height);
    btnOk = new QPushButton(QStringLiteral("OK"), Panel2);
    name(btnOk, "btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Отмена"), Panel2);
    name(btnCancel, "btnCancel");
    btnCancel->setAutoDefault(false);
    auto *row2 = new QHBoxLayout(Panel2);
    row2->setContentsMargins(4, 4, 4, 4);
    row2->addStretch();
    row2->addWidget(btnOk);
    row2->addWidget(btnCancel);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    // Only the middle panel takes extra height; the top and bottom panels keep their fixed
    // heights.
    layout->addWidget(Panel3, 1);
    layout->addWidget(Panel2);

    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Each handler runs through Guard with the dialog as its context.
    connect(Button1, &QPushButton::clicked, this, [this] { Guard(this, [this] { Button1Click(); }); });
    connect(deTmpButton, &QToolButton::clicked, this, [this] { Guard(this, [this] { browseTmp(); }); });
    connect(edImgViewerButton, &QToolButton::clicked, this, [this] { Guard(this, [this] { browseViewer(); }); });

    resize(464, 232);
}

void TSettings::SetFirstRunMode()
{
    Panel3->hide();
    // 30 + 41 + 27 gives 98; it is set as the minimum height so the shorter dialog keeps room for
    // both panels.
    const int height = kPanel1Height + kPanel2Height + 27;
    setMinimumHeight(height);
    resize(width(), height);
}

void TSettings::Button1Click()
{
    // A connection of its own: the test never closes the live, logged-in one.
    TSocketConnection probe;
    probe.SetServerName(QStringLiteral("svcVorlix.rdmVorlix"));
    // The host is trimmed; an unusable port text gives "" and then port 0.
    probe.SetHost(edServer->text().trimmed());
    probe.SetPort(PortFromText(edPort->text()).toInt());
    if (DM) {
        probe.SetTls(DM->ServerTls);
        probe.SetTlsCaFile(DM->ServerTlsCaFile);
        // The TLS settings and timeout are copied only when DM exists. The timeout is bounded to
        // 1..600 seconds and given in milliseconds: 0 becomes 1000 and 900 becomes 600000.
        probe.SetFirstAnswerTimeout(qBound(1, DM->FirstAnswerTimeout, 600) * 1000);
    }
    // Shown before Open, so the window and its Отмена exist when the hook first runs.
    ShowConnectProgress(this);
    // Each wait except OpenEnded pumps events so a Cancel click is seen, then throws EAbort out of
    // Open to stop the attempt.
    probe.SetWaitHook([](TSocketConnection::WaitPhase phase) {
        if (phase == TSocketConnection::WaitPhase::OpenEnded)
            return;
        QCoreApplication::processEvents();
        if (ProgressCancelled())
            throw EAbort();
    });
    try {
        probe.Open();
        probe.Close();
    } catch (const EAbort &) {
        HideProgress(); // the user's own cancel: nothing to report
        return;
    } catch (const Exception &e) {
        // Hidden before the message box, so the modal window and the wait cursor are gone while
        // the message shows.
        HideProgress();
        // The detail goes only to the log, and only when there is one; the user sees the short
        // message.
        if (!e.Detail().isEmpty())
            TDM::WriteLog(LogMessage(QStringLiteral("Тест: ") + e.Message(), e.Detail()));
        ui::ShowMessage(QStringLiteral("Ошибка ") + e.Message());
        return;
    }
    HideProgress();
    ui::ShowMessage(QStringLiteral("Тест - OK"));
}

void TSettings::browseTmp()
{
    // Titled by the label; the start folder comes from TmpFolderBrowseStart.
    QFileDialog dialog(this, sLabel1->text(), TmpFolderBrowseStart(deTmp->text()));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (ui::ExecModal(&dialog) == ui::mrOk && !dialog.selectedFiles().isEmpty())
        deTmp->setText(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()).left(255));
}

void TSettings::browseViewer()
{
    // Starts at whatever the field holds, even when that path does not exist.
    QFileDialog dialog(this, sLabel2->text(), edImgViewer->text());
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Programs here carry no extension; the filter keeps the dialog's wording.
    dialog.setNameFilter(QStringLiteral("Программы (*)"));
    if (ui::ExecModal(&dialog) == ui::mrOk && !dialog.selectedFiles().isEmpty())
        edImgViewer->setText(QDir::toNativeSeparators(dialog.selectedFiles().constFirst()).left(255));
}

QString TmpFolderBrowseStart(const QString &field)
{
    // A folder that does not exist would open the dialog with nothing to choose.
    const QString typed = QDir::fromNativeSeparators(field.trimmed());
    // The trimmed text is used with forward slashes and only when it names an existing folder.
    if (!typed.isEmpty() && QFileInfo(typed).isDir())
        return typed;
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir())
        return desktop;
    return QDir::homePath();
}

bool ShowSettings(bool firstRun)
{
    // Without DM nothing is shown and the answer is false.
    if (!DM)
        return false;
    // Owned by the dialog that asks (the login dialog stays on top), so it is never hidden behind it.
    TSettings dialog(QApplication::activeModalWidget());
    dialog.cbShowSplash->setChecked(ShowSplash);
    dialog.edServer->setText(DM->ServerHost);
    // Shown normalized, so an unusable stored port shows as an empty field.
    dialog.edPort->setText(PortFromText(DM->ServerPort));
    dialog.deTmp->setText(DM->TmpFolder);
    dialog.edImgViewer->setText(DM->ImgViewer);
    dialog.cbSkin->setChecked(DM->SkinActive);
    if (firstRun)
        dialog.SetFirstRunMode();

    if (ui::ExecModal(&dialog) != ui::mrOk)
        return false;

    ShowSplash = dialog.cbShowSplash->isChecked();
    DM->SkinActive = dialog.cbSkin->isChecked();
    // DM takes the new values before SaveSettings, so if SaveSettings throws, DM already holds
    // them and rsCA keeps its old host and port.
    DM->ServerHost = dialog.edServer->text().trimmed();
    DM->ServerPort = PortFromText(dialog.edPort->text());
    DM->TmpFolder = dialog.deTmp->text();
    DM->ImgViewer = dialog.edImgViewer->text();
    SaveSettings();
    DM->rsCA->SetHost(DM->ServerHost);
    // An empty port gives 0 here.
    DM->rsCA->SetPort(DM->ServerPort.toInt());
    // rsCA is closed only in first-run mode.
    if (firstRun)
        DM->rsCA->Close();
    return true;
}

void SaveSettings()
{
    // Without DM nothing is written.
    if (!DM)
        return;
    // The same routine names the file that start-up read.
    const QString iniName = app::IniFileName();
    // The splash choice goes to the registry, the server and skin values to the ini file.
    ui::RegWrite(REG_ROOT_KEY, QStringLiteral("ShowSplash"), ShowSplash);

    ui::TIniFile ini(iniName);
    ini.WriteBool(QStringLiteral("AppServer"), QStringLiteral("cbSkinVal"), DM->SkinActive);
    ini.WriteString(QStringLiteral("AppServer"), QStringLiteral("HostName"), DM->ServerHost);
    // Normalized again, so the ini file holds only digits or "".
    ini.WriteString(QStringLiteral("AppServer"), QStringLiteral("Port"), PortFromText(DM->ServerPort));

    SetRegValue(DM->TmpFolder, REG_ROOT_KEY, QStringLiteral("tmpFilePath"));
    SetRegValue(DM->ImgViewer, REG_ROOT_KEY, QStringLiteral("xImgViewer"));

    // No skin engine here: the values are kept and written, the style stays as it is.
    ini.WriteString(QStringLiteral("Skin"), QStringLiteral("SkinDirectory"), DM->SkinDirectory);
    // QApplication::style() needs a GUI application, so any other application object gives an
    // empty name.
    const QString styleName = qobject_cast<QApplication *>(QCoreApplication::instance())
        ? QApplication::style()->name()
        : QString();
    // With skins off, the stored name is "нет" whatever the style is.
    DM->SkinName = DM->SkinActive ? styleName : QStringLiteral("нет");
    ini.WriteString(QStringLiteral("Skin"), QStringLiteral("SkinName"), DM->SkinName);

    // The registry is flushed before the ini file is written, so both writes are attempted; an ini
    // failure is reported first.
    const bool registryWritten = ui::RegFlush();
    if (!ini.UpdateFile())
        throw Exception(QStringLiteral("Не удалось записать файл настроек ") + QDir::toNativeSeparators(iniName)
                        + QStringLiteral(". ") + ui::FileErrorText(iniName, true));
    if (!registryWritten)
        throw Exception(QStringLiteral("Не удалось сохранить настройки пользователя ")
                        + QDir::toNativeSeparators(ui::RegistryFileName()));
}
