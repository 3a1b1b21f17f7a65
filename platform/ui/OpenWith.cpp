/*
 * Finds the programs that can open a file from the desktop entries under the XDG data folders and
 * the mimeapps.list files under the XDG config and data folders, lists them in a dialog and starts
 * the chosen one. DesktopAppsFor reads each entry's "Desktop Entry" group through readGroup,
 * decides whether it is usable, then orders the usable ones: defaults and added associations from
 * the lists first, then entries claiming the type itself, then those claiming its ancestors.
 * ShowOpenWith ties this together: it finds the file's MIME type, runs TOpenWithDialog through
 * ExecModal, splits the chosen entry's Exec line with DesktopExecArguments and hands the program
 * and arguments to StartProcess. Folders and lists are parameters of DesktopAppsFor, so the lookup
 * can run on prepared folders.
 */
#include "ui/OpenWith.h"

#include "ui/Dialogs.h"
#include "ui/Shell.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMimeDatabase>
#include <QPushButton>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace ui {

namespace {

// The escapes every string value of a desktop entry may hold. Others stay as they are: the
// Exec line's own quoting rules read them next.
QString unescapeValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash at the very end has nothing to escape and is kept.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar n = value.at(i + 1);
        switch (n.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        // An unknown escape keeps both characters, so "\%" or "\"" reach the Exec quoting rules
        // unchanged.
        default: out += c; out += n; break;
        }
        ++i;
    }
    return out;
}

QStringList listValue(const QString &value)
{
    QStringList out;
    // "a.desktop;;b.desktop; " gives [a.desktop, b.desktop]: empty and blank items are dropped.
    for (const QString &item : value.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!item.trimmed().isEmpty())
            out << item.trimmed();
    return out;
}

// The key=value pairs of one group of an ini-like desktop file; keys with their locale
// ("Name[ru]") as written.
QHash<QString, QString> readGroup(const QString &file, const QString &group)
{
    QHash<QString, QString> keys;
    QFile f(file);
    // An unreadable or missing file gives an empty group, so it simply contributes nothing.
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    QTextStream in(&f);
    in.setEncoding(QStringConverter::Utf8);
    bool inGroup = false;
    const QString header = QLatin1Char('[') + group + QLatin1Char(']');
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Any header ends the wanted group; only the exact trimmed text "[group]" starts it,
            // case included.
            inGroup = line == header;
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Lines without '=' or with nothing before it carry no key and are skipped.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        if (!keys.contains(key)) // the first wins, as the readers of these files do
            keys.insert(key, line.mid(eq + 1).trimmed());
    }
    return keys;
}

QString localized(const QHash<QString, QString> &keys, const QString &key)
{
    // The Russian values are tried first, ru_RU before ru; an empty one falls through to the plain
    // key.
    for (const QString &locale : {QStringLiteral("ru_RU"), QStringLiteral("ru")}) {
        const QString value = keys.value(key + QLatin1Char('[') + locale + QLatin1Char(']'));
        if (!value.isEmpty())
            return unescapeValue(value);
    }
    return unescapeValue(keys.value(key));
}

bool isTrue(const QString &value)
{
    return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || value == QLatin1String("1");
}

bool tryExecFound(const QString &tryExec)
{
    // No TryExec means nothing to check; an absolute one must be an executable file, a bare name
    // must be found on the search path.
    if (tryExec.isEmpty())
        return true;
    if (QDir::isAbsolutePath(tryExec))
        return QFileInfo(tryExec).isExecutable();
    return !QStandardPaths::findExecutable(tryExec).isEmpty();
}

struct Entry
{
    DesktopApp app;
    QStringList mimeTypes;
    // Only usable entries are ever offered, but unusable ones still occupy their id so weaker
    // folders cannot supply it.
    bool usable = false; // hidden, not shown, not an application or not installed: false
};

} // namespace

QStringList DesktopExecArguments(const QString &execLine, const QString &path)
{
    // String escapes are undone first; the Exec quoting below then works on the result.
    const QString line = unescapeValue(execLine);
    // Split into arguments: blanks separate, double quotes group (inside them a backslash
    // escapes " ` $ and \), a backslash outside quotes takes the next character as it is.
    QStringList tokens;
    QString current;
    bool inToken = false;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < line.size()
                       && QStringLiteral("\"`$\\").contains(line.at(i + 1))) {
                current += line.at(++i);
            } else {
                current += c;
            }
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inToken)
                tokens << current;
            current.clear();
            inToken = false;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            inToken = true;
        } else if (c == QLatin1Char('\\') && i + 1 < line.size()) {
            current += line.at(++i);
            inToken = true;
        } else {
            current += c;
            inToken = true;
        }
    }
    // An unclosed quote gives no arguments, which ShowOpenWith reports as a program it could not
    // start.
    if (quoted)
        return {};
    if (inToken)
        tokens << current;
    if (tokens.isEmpty())
        return {};

    // Field codes: the file codes become the path, as one argument whatever it holds; the rest
    // (icon, caption, the entry's own file, the deprecated ones) are dropped.
    QStringList out;
    bool fileGiven = false;
    for (qsizetype t = 0; t < tokens.size(); ++t) {
        const QString &token = tokens.at(t);
        QString arg;
        bool hadCode = false;
        for (qsizetype i = 0; i < token.size(); ++i) {
            const QChar c = token.at(i);
            // The first token, the program, is never expanded, and a '%' ending a token stays as
            // it is.
            if (c != QLatin1Char('%') || i + 1 == token.size() || t == 0) {
                arg += c;
                continue;
            }
            const QChar code = token.at(++i);
            if (code == QLatin1Char('%')) {
                arg += QLatin1Char('%');
            } else if (QStringLiteral("fFuU").contains(code)) {
                // The path goes in after splitting, so blanks in it never split it: "--open=%f"
                // with "/tmp/a b.txt" gives one argument "--open=/tmp/a b.txt"; each file code in
                // the line inserts it again.
                arg += path;
                fileGiven = true;
            } else {
                hadCode = true; // dropped
            }
        }
        // A token of "%i" alone vanishes, "x%i" keeps "x", and an empty quoted token without codes
        // stays.
        if (arg.isEmpty() && hadCode)
            continue; // an argument that was only a dropped code
        out << arg;
    }
    // A line that takes no file still gets it: the user chose this program for it.
    if (!fileGiven)
        out << path;
    return out;
}

QStringList DesktopApplicationFolders()
{
    QStringList folders;
    // The order is the strength order DesktopAppsFor relies on: the user's data folder first, then
    // each XDG_DATA_DIRS entry, with the usual defaults when a variable is unset.
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (home.isEmpty())
        home = QDir::homePath() + QStringLiteral("/.local/share");
    folders << home + QStringLiteral("/applications");
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString &dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << dir + QStringLiteral("/applications");
    // removeDuplicates keeps each folder's first, strongest place.
    folders.removeDuplicates();
    return folders;
}

QStringList DesktopMimeAppsLists()
{
    QStringList files;
    // The lists come strongest first, user config before system config before the data folders,
    // and DesktopAppsFor takes their defaults in this order.
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty())
        configHome = QDir::homePath() + QStringLiteral("/.config");
    files << configHome + QStringLiteral("/mimeapps.list");
    QString configDirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (configDirs.isEmpty())
        configDirs = QStringLiteral("/etc/xdg");
    for (const QString &dir : configDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        files << dir + QStringLiteral("/mimeapps.list");
    for (const QString &folder : DesktopApplicationFolders())
        files << folder + QStringLiteral("/mimeapps.list");
    files.removeDuplicates();
    return files;
}

QList<DesktopApp> DesktopAppsFor(const QString &mimeType, const QStringList &applicationFolders,
                                 const QStringList &mimeAppsLists)
{
    // The type's own names first, then its parents (a spreadsheet is also a zip archive).
    QStringList names{mimeType};
    QStringList parents;
    const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForName(mimeType);
    // An unknown type name keeps only itself and gets no parents.
    if (type.isValid()) {
        // Aliases are included so that lists and entries written under an alias still match.
        names = QStringList{type.name()} + type.aliases();
        parents = type.allAncestors();
    }
    const auto matchesAny = [](const QStringList &entryTypes, const QStringList &wanted) {
        return std::any_of(wanted.begin(), wanted.end(), [&](const QString &w) { return entryTypes.contains(w); });
    };

    // Every entry by id; the strongest folder's wins, usable or not (Hidden there removes it).
    QHash<QString, Entry> entries;
    for (const QString &folder : applicationFolders) {
        const QDir root(folder);
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            // The id is the path under the folder with '/' turned into '-': "kde/okular.desktop"
            // gives "kde-okular.desktop", and the same id in a weaker folder is skipped at the
            // next check.
            const QString id = root.relativeFilePath(file).replace(QLatin1Char('/'), QLatin1Char('-'));
            if (entries.contains(id))
                continue;
            const auto keys = readGroup(file, QStringLiteral("Desktop Entry"));
            Entry e;
            e.app.id = id;
            e.app.file = file;
            e.app.name = localized(keys, QStringLiteral("Name"));
            e.app.exec = keys.value(QStringLiteral("Exec"));
            e.app.icon = unescapeValue(keys.value(QStringLiteral("Icon")));
            e.app.workingDirectory = unescapeValue(keys.value(QStringLiteral("Path")));
            e.mimeTypes = listValue(keys.value(QStringLiteral("MimeType")));
            const QString kind = keys.value(QStringLiteral("Type"));
            // A missing Type is accepted as an application.
            e.usable = (kind.isEmpty() || kind == QLatin1String("Application")) && !e.app.exec.isEmpty()
                       && !e.app.name.isEmpty() && !isTrue(keys.value(QStringLiteral("Hidden")))
                       && !isTrue(keys.value(QStringLiteral("NoDisplay")))
                       // A terminal program started on its own shows nothing to the user.
                       && !isTrue(keys.value(QStringLiteral("Terminal")))
                       && tryExecFound(unescapeValue(keys.value(QStringLiteral("TryExec"))));
            entries.insert(id, e);
        }
    }

    QStringList chosen;  // defaults, then added associations, in the files' order
    QSet<QString> removed;
    for (const QString &list : mimeAppsLists) {
        const auto defaults = readGroup(list, QStringLiteral("Default Applications"));
        const auto added = readGroup(list, QStringLiteral("Added Associations"));
        const auto gone = readGroup(list, QStringLiteral("Removed Associations"));
        // For each list, names are visited in order, so the type's own name comes before its
        // aliases; chosen may repeat ids, and take skips repeats.
        for (const QString &name : names) {
            chosen << listValue(defaults.value(name));
            chosen << listValue(added.value(name));
            for (const QString &id : listValue(gone.value(name)))
                removed.insert(id);
        }
    }
    // A default stays first even if a weaker list removes it; a removal still hides it from
    // the entries' own claims below.

    QList<DesktopApp> out;
    QSet<QString> taken;
    // take adds an id once, only when it names a usable entry, so the order of the first call
    // decides the place.
    const auto take = [&](const QString &id) {
        const auto it = entries.constFind(id);
        if (it == entries.cend() || !it->usable || taken.contains(id))
            return;
        taken.insert(id);
        out << it->app;
    };
    for (const QString &id : chosen)
        take(id);
    const auto byName = [](const DesktopApp &a, const DesktopApp &b) {
        const int c = a.name.compare(b.name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.id < b.id;
    };
    // Entries claiming the type itself come before those claiming only an ancestor; within each
    // pass the order is by name without case, then id, so equal names still sort the same way
    // every time.
    for (const QStringList &wanted : {names, parents}) {
        QList<DesktopApp> claimed;
        for (const Entry &e : std::as_const(entries))
            if (e.usable && !taken.contains(e.app.id) && !removed.contains(e.app.id) && matchesAny(e.mimeTypes, wanted))
                claimed << e.app;
        std::sort(claimed.begin(), claimed.end(), byName);
        for (const DesktopApp &app : std::as_const(claimed))
            take(app.id);
    }
    return out;
}

bool ShowOpenWith(const QString &path, QWidget *owner)
{
    const QMimeDatabase db;
    const QString mime = db.mimeTypeForFile(path).name();
    const QList<DesktopApp> apps = DesktopAppsFor(mime, DesktopApplicationFolders(), DesktopMimeAppsLists());
    // With no usable program there is no dialog: an information box is shown and the result is
    // false.
    if (apps.isEmpty()) {
        MessageBox(QStringLiteral("Нет программ для открытия файлов этого типа"), QString(), Buttons::Ok,
                   Icon::Information, mrNone, owner);
        return false;
    }

    // The unique_ptr deletes the dialog on every return path; owner is only its parent.
    const auto dialog = std::make_unique<TOpenWithDialog>(path, apps, owner);
    // ExecModal maps acceptance to mrOk; a scripted modal answerer may set the list's row before
    // answering.
    if (ExecModal(dialog.get()) != mrOk)
        return false;
    const DesktopApp app = dialog->selectedApp();
    // An empty id means no row was current, which counts as a cancel.
    if (app.id.isEmpty())
        return false;
    QStringList arguments = DesktopExecArguments(app.exec, path);
    // The first argument is the program; an empty list leaves no program and ends in the error
    // box.
    const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    if (program.isEmpty() || !StartProcess(program, arguments, app.workingDirectory)) {
        MessageBox(FileNotOpenedText(path, app.name), QString(), Buttons::Ok, Icon::Error, mrNone, owner);
        return false;
    }
    return true;
}

} // namespace ui

TOpenWithDialog::TOpenWithDialog(const QString &path, const QList<ui::DesktopApp> &apps, QWidget *parent)
    : QDialog(parent), m_apps(apps)
{
    setObjectName(QStringLiteral("TOpenWithDialog"));
    setWindowTitle(QStringLiteral("Открыть с помощью"));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(
        QStringLiteral("Выберите программу для открытия файла \"%1\":").arg(QFileInfo(path).fileName()), this);
    label->setWordWrap(true);
    layout->addWidget(label);

    m_list = new QListWidget(this);
    for (const ui::DesktopApp &app : std::as_const(m_apps)) {
        auto *item = new QListWidgetItem(app.name, m_list);
        if (!app.icon.isEmpty())
            item->setIcon(QDir::isAbsolutePath(app.icon) ? QIcon(app.icon) : QIcon::fromTheme(app.icon));
    }
    layout->addWidget(m_list);

    auto *buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A double-click makes its item current before accepting, so selectedApp returns that item.
    connect(m_list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) { m_ok->setEnabled(row >= 0); });
    // The first row, the strongest match, is selected beforehand so that Enter opens it.
    if (!m_apps.isEmpty())
        m_list->setCurrentRow(0);
    // OK starts enabled only when a row is current, and the lambda keeps it so as rows change.
    m_ok->setEnabled(m_list->currentRow() >= 0);
    m_ok->setDefault(true);
    resize(420, 360);
}

int TOpenWithDialog::selectedIndex() const
{
    return m_list->currentRow();
}

ui::DesktopApp TOpenWithDialog::selectedApp() const
{
    const int row = selectedIndex();
    // An out-of-range row gives an empty DesktopApp, which ShowOpenWith treats as no choice.
    return row >= 0 && row < m_apps.size() ? m_apps.at(row) : ui::DesktopApp();
}
