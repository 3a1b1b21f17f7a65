#include "ui/Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QList>
#include <QMessageBox>
#include <QPushButton>

#include <iterator>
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

FileDialogAnswerer &fileDialogAnswerer()
{
    static FileDialogAnswerer answerer;
    return answerer;
}

// "*.*" means every file to the classic dialogs; to Qt it would ask for a point in the name.
QString qtMask(const QString &mask)
{
    return mask == QLatin1String("*.*") ? QStringLiteral("*") : mask;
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
    // Names typed by users go into these texts: never read as markup.
    box->setTextFormat(Qt::PlainText);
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

QString ShortName(const QString &name, int maxChars)
{
    if (name.size() <= maxChars || maxChars < 3)
        return name;
    // The end usually tells the kind of file, so it keeps nearly as much as the start.
    const int tail = (maxChars - 1) / 2;
    int head = maxChars - 1 - tail;
    int from = name.size() - tail;
    // A surrogate pair is never split.
    if (head > 0 && name.at(head - 1).isHighSurrogate())
        --head;
    if (from < name.size() && name.at(from).isLowSurrogate())
        ++from;
    return name.left(head) + QChar(0x2026) + name.mid(from);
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

QStringList FileDialogFilters(const QString &filter)
{
    QStringList out;
    if (filter.isEmpty())
        return out;
    const QStringList parts = filter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        QString label = parts.at(i).trimmed();
        QStringList masks;
        for (const QString &m : (i + 1 < parts.size() ? parts.at(i + 1) : QString()).split(QLatin1Char(';')))
            if (!m.trimmed().isEmpty())
                masks << qtMask(m.trimmed());
        if (masks.isEmpty())
            masks << QStringLiteral("*");
        // The labels show their masks already ("Архивы (*.rar;*.zip)"): Qt reads the masks from
        // the last brackets, blank-separated, so those brackets are replaced by the real masks
        // rather than a second pair added.
        if (label.endsWith(QLatin1Char(')'))) {
            const qsizetype open = label.lastIndexOf(QLatin1Char('('));
            if (open >= 0 && label.indexOf(QLatin1Char('*'), open) > 0)
                label = label.left(open).trimmed();
        }
        out << (label.isEmpty() ? QString() : label + QLatin1Char(' ')) + QLatin1Char('(') + masks.join(QLatin1Char(' '))
                   + QLatin1Char(')');
    }
    return out;
}

QString FileDialogStartFolder(const QString &startFolder)
{
    // A drive root ("C:\") names no folder here: the user's home is the nearest thing.
    if (startFolder.size() <= 3 && startFolder.size() >= 2 && startFolder.at(0).isLetter()
        && startFolder.at(1) == QLatin1Char(':')
        && (startFolder.size() == 2 || startFolder.at(2) == QLatin1Char('\\') || startFolder.at(2) == QLatin1Char('/')))
        return QDir::homePath();
    return startFolder;
}

QString FileSizeText(qint64 bytes)
{
    // Qt's own form for Russian reads "10 байты" and "2,00 KiB".
    static const char *const kUnits[] = {"КБ", "МБ", "ГБ", "ТБ"};
    if (bytes < 1024)
        return QStringLiteral("%1 байт").arg(bytes);
    double value = double(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit + 1 < int(std::size(kUnits))) {
        value /= 1024;
        ++unit;
    }
    return QLocale(QLocale::Russian, QLocale::Russia).toString(value, 'f', 1) + u' ' + QString::fromUtf8(kUnits[unit]);
}

namespace {

// Qt's file list writes sizes and dates in the machine's own locale ("135 bytes", "13 Dec"),
// whatever the program's; the user reads Russian ones.
class RussianFileColumns : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex &index, int role) const override
    {
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (role != Qt::DisplayRole || !files || (index.column() != 1 && index.column() != 3))
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        if (index.column() == 1) {
            if (files->isDir(source))
                return QString();
            return FileSizeText(files->size(source));
        }
        return files->lastModified(source).toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    }
};

// Qt's translation leaves the type column in English ("Folder", "xlsx File").
class RussianFileTypes : public QFileIconProvider
{
public:
    QString type(const QFileInfo &info) const override
    {
        if (info.isRoot())
            return QStringLiteral("Диск");
        if (info.isDir())
            return QStringLiteral("Папка");
        if (info.isFile()) {
            const QString suffix = info.suffix();
            return suffix.isEmpty() ? QStringLiteral("Файл") : QStringLiteral("Файл ") + suffix.toUpper();
        }
        if (info.isSymLink())
            return QStringLiteral("Ярлык"); // one that leads nowhere
        return QStringLiteral("Неизвестно");
    }
};

// One for every dialog, never freed: a dialog's file list may still ask it from its own thread.
QFileIconProvider *russianFileTypes()
{
    static QFileIconProvider *const types = new RussianFileTypes;
    return types;
}

} // namespace

void ConfigureFileDialog(QFileDialog &dialog, const FileDialogRequest &request)
{
    dialog.setWindowTitle(request.caption.isEmpty() ? ApplicationTitle() : request.caption);
    // Qt's own dialog: the same on every desktop, and Russian through the installed translation.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setProxyModel(new RussianFileColumns(&dialog));
    const QString start = FileDialogStartFolder(request.startFolder);
    if (!start.isEmpty())
        dialog.setDirectory(start);

    if (request.kind == FileDialogKind::Folder) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        const bool save = request.kind == FileDialogKind::Save;
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        QString ext = request.defaultExt;
        if (ext.startsWith(QLatin1Char('.')))
            ext.remove(0, 1);
        if (!ext.isEmpty())
            dialog.setDefaultSuffix(ext); // appended when the typed name has none
        const QStringList filters = FileDialogFilters(request.filter);
        if (!filters.isEmpty()) {
            dialog.setNameFilters(filters);
            dialog.selectNameFilter(filters.at(qBound(1, request.filterIndex, int(filters.size())) - 1));
        }
        if (!request.fileName.isEmpty())
            dialog.selectFile(request.fileName);
        // A save asks before overwriting: Qt's own question (the dialog's default).
    }
    // Set here, not left to Qt's translation: it may be missing, and misses some of them.
    dialog.setIconProvider(russianFileTypes());
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("Папка:"));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("&Имя файла:"));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("&Тип файлов:"));
    dialog.setLabelText(QFileDialog::Accept, request.kind == FileDialogKind::Folder ? QStringLiteral("&Выбрать")
                                             : request.kind == FileDialogKind::Save ? QStringLiteral("&Сохранить")
                                                                                    : QStringLiteral("&Открыть"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Отмена"));
}

QString FileDialog(const FileDialogRequest &request)
{
    if (const FileDialogAnswerer answerer = fileDialogAnswerer()) // a copy: it may uninstall itself
        return answerer(request);
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return QString(); // no windows at all: nobody to ask

    QFileDialog dialog(request.owner ? request.owner : QApplication::activeWindow());
    ConfigureFileDialog(dialog, request);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.first();
}

void SetFileDialogAnswerer(FileDialogAnswerer answerer)
{
    fileDialogAnswerer() = std::move(answerer);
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
