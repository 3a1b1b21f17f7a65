/*
 * Keeps the per-user registry in one ini file, which every public call opens afresh through
 * openStore under one process-wide mutex, so each call sees what the previous one wrote. A call
 * splits the backslash key path into escaped pieces and walks the stored groups with enterKey,
 * matching each piece without regard to case. It finds the value name the same way with
 * storedName, then goes through encode on write and decode on read. SetRegistryFileForTests
 * changes the file that every later call opens.
 */
#include "ui/Registry.h"

#include "remote/Decimal.h"

#include <QDateTime>
#include <QDir>
#include <QMutex>
#include <QSettings>
#include <QStandardPaths>

#include <limits>
#include <memory>

// Layout of the store: one QSettings ini file; a key path's pieces are nested groups and a
// value is text with a type tag in front ("i:", "f:", "s:", "b:", "t:"), because the ini
// format alone would give every value back as a string. Names are resolved against what is
// stored without regard to case, so one value never exists twice under different spellings.

namespace ui {

namespace {

// A function-local static, so the mutex exists on first use whatever the order in which other
// files are initialised.
QMutex &storeMutex()
{
    static QMutex mutex;
    return mutex;
}

// Empty means the default file; set by SetRegistryFileForTests and read by RegistryFileName.
QString g_fileOverride;

// A fresh QSettings per call, destroyed when the call returns; QSettings writes its pending
// changes then.
std::unique_ptr<QSettings> openStore()
{
    return std::make_unique<QSettings>(RegistryFileName(), QSettings::IniFormat);
}

// QSettings reads '/' and '\' as group separators; a name keeps them as escapes.
QString escapeName(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        // The '%' is escaped too, so a name typed as "a%2Fb" comes back as typed instead of as
        // "a/b"; "a/b" itself is stored as "a%2Fb".
        if (c == u'%')
            out += QStringLiteral("%25");
        else if (c == u'/')
            out += QStringLiteral("%2F");
        else if (c == u'\\')
            out += QStringLiteral("%5C");
        else
            out += c;
    }
    return out;
}

QString unescapeName(const QString &name)
{
    QString out;
    out.reserve(name.size());
    // Each recognised three-character token, in either letter case, yields one character and skips
    // two more; "x%2fy" gives "x/y", while an unknown code such as "%41" is copied unchanged.
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QStringView token = QStringView(name).mid(i, 3);
        if (token.compare(u"%25", Qt::CaseInsensitive) == 0) {
            out += u'%';
            i += 2;
        } else if (token.compare(u"%2F", Qt::CaseInsensitive) == 0) {
            out += u'/';
            i += 2;
        } else if (token.compare(u"%5C", Qt::CaseInsensitive) == 0) {
            out += u'\\';
            i += 2;
        } else {
            out += name.at(i);
        }
    }
    return out;
}

QStringList keyPieces(const QString &key)
{
    QStringList pieces;
    // "\SOFTWARE\\App" yields two pieces: empty pieces are skipped and blank-only ones dropped.
    // Pieces are not trimmed, and each is escaped so a '/' inside it stays within one group.
    for (const QString &piece : key.split(u'\\', Qt::SkipEmptyParts)) {
        if (!piece.trimmed().isEmpty())
            pieces.append(escapeName(piece));
    }
    return pieces;
}

QString findIgnoringCase(const QStringList &stored, const QString &wanted)
{
    // The first stored spelling that matches is returned; an empty result means not found.
    for (const QString &s : stored)
        if (s.compare(wanted, Qt::CaseInsensitive) == 0)
            return s;
    return QString();
}

// Enters the groups of the key path as they are spelled in the store. When a piece is missing:
// with create, the rest is entered as the caller spelled it; without, false (nothing entered
// that the caller must leave: the settings object is thrown away afterwards).
bool enterKey(QSettings &settings, const QString &key, bool create)
{
    const QStringList pieces = keyPieces(key);
    if (pieces.isEmpty())
        return false; // the registry's root itself is not ours to write into
    // Once one piece is missing, nothing below it can exist, so the search stops and the remaining
    // pieces keep the caller's spelling.
    bool missing = false;
    for (const QString &piece : pieces) {
        QString actual;
        if (!missing) {
            actual = findIgnoringCase(settings.childGroups(), piece);
            if (actual.isEmpty()) {
                if (!create)
                    return false;
                missing = true;
            }
        }
        // Entering the stored spelling keeps "SOFTWARE" from becoming a second group beside an
        // existing "Software".
        settings.beginGroup(actual.isEmpty() ? piece : actual);
    }
    return true;
}

QString storedName(QSettings &settings, const QString &name)
{
    // Stored keys are escaped, so the wanted name is escaped before it is compared.
    return findIgnoringCase(settings.childKeys(), escapeName(name));
}

bool isNull(const QVariant &value)
{
    // Both an invalid QVariant and one holding nullptr count as Null; RegWrite deletes on either.
    return !value.isValid() || value.metaType().id() == QMetaType::Nullptr;
}

QString encode(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("b:1") : QStringLiteral("b:0");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        // Char types go through toLongLong, so a char 'A' is kept as "i:65".
        return QStringLiteral("i:") + QString::number(value.toLongLong());
    case QMetaType::ULongLong:
        return QStringLiteral("i:") + QString::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        // Seventeen significant digits are enough for any double to read back unchanged; 0.1
        // becomes "f:0.10000000000000001".
        return QStringLiteral("f:") + QString::number(value.toDouble(), 'g', 17);
    case QMetaType::QDateTime:
        return QStringLiteral("t:") + value.toDateTime().toString(Qt::ISODateWithMs);
    case QMetaType::QDate:
        // A date is kept as the start of that day in local time, so it reads back as a QDateTime,
        // not as a QDate.
        return QStringLiteral("t:") + value.toDate().startOfDay().toString(Qt::ISODateWithMs);
    default:
        break;
    }
    // Decimal is a registered type with no fixed QMetaType id, so it is tested after the switch.
    if (value.metaType() == QMetaType::fromType<Decimal>())
        return QStringLiteral("f:") + QString::number(value.value<Decimal>().toDouble(), 'g', 17);
    return QStringLiteral("s:") + value.toString();
}

QVariant decode(const QVariant &stored)
{
    if (!stored.isValid())
        return QVariant();
    const QString text = stored.toString();
    // "hello" comes back as "hello"; a text with an unknown tag, such as "x:1", comes back whole,
    // tag included.
    if (text.size() < 2 || text.at(1) != u':')
        return text; // written by hand: take it as a string
    const QString body = text.mid(2);
    bool ok = false;
    switch (text.at(0).unicode()) {
    case 's':
        return body;
    case 'b':
        // Anything other than "1" or "true" reads as false; "b:yes" gives false.
        return body == u"1" || body.compare(u"true", Qt::CaseInsensitive) == 0;
    case 'i': {
        const qlonglong n = body.toLongLong(&ok);
        if (!ok)
            return QVariant();
        // "i:42" gives an int, "i:3000000000" a qlonglong.
        if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max())
            return int(n);
        return n;
    }
    case 'f': {
        const double d = body.toDouble(&ok);
        return ok ? QVariant(d) : QVariant();
    }
    case 't': {
        const QDateTime t = QDateTime::fromString(body, Qt::ISODateWithMs);
        // An unparsable time stamp reads as Null rather than as text.
        return t.isValid() ? QVariant(t) : QVariant();
    }
    default:
        return text;
    }
}

} // namespace

QString RegistryFileName()
{
    if (!g_fileOverride.isEmpty())
        return g_fileOverride;
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/registry.ini");
}

void SetRegistryFileForTests(const QString &fileName)
{
    QMutexLocker lock(&storeMutex());
    g_fileOverride = fileName;
}

QVariant RegRead(const QString &key, const QString &name)
{
    QMutexLocker lock(&storeMutex());
    auto settings = openStore();
    // A read never creates groups (create is false), so probing a missing key leaves the file
    // untouched.
    if (!enterKey(*settings, key, false))
        return QVariant();
    const QString actual = storedName(*settings, name);
    if (actual.isEmpty())
        return QVariant();
    return decode(settings->value(actual));
}

void RegWrite(const QString &key, const QString &name, const QVariant &value)
{
    QMutexLocker lock(&storeMutex());
    auto settings = openStore();
    // Deleting a missing key or name does nothing, and no groups are created for a delete.
    if (isNull(value)) {
        if (!enterKey(*settings, key, false))
            return;
        const QString actual = storedName(*settings, name);
        if (!actual.isEmpty())
            settings->remove(actual);
        return;
    }
    if (!enterKey(*settings, key, true))
        return;
    const QString actual = storedName(*settings, name);
    // An existing stored spelling is reused, so writing "Width" overwrites "width" instead of
    // adding a second value.
    settings->setValue(actual.isEmpty() ? escapeName(name) : actual, encode(value));
}

bool RegValueExists(const QString &key, const QString &name)
{
    QMutexLocker lock(&storeMutex());
    auto settings = openStore();
    // The root path has no pieces, so enterKey refuses it and it counts as missing.
    return enterKey(*settings, key, false) && !storedName(*settings, name).isEmpty();
}

bool RegKeyExists(const QString &key)
{
    QMutexLocker lock(&storeMutex());
    auto settings = openStore();
    return enterKey(*settings, key, false);
}

void RegDeleteValue(const QString &key, const QString &name)
{
    // Deleting is a write of an invalid QVariant, which takes RegWrite's delete path.
    RegWrite(key, name, QVariant());
}

void RegDeleteKey(const QString &key)
{
    QMutexLocker lock(&storeMutex());
    auto settings = openStore();
    if (!enterKey(*settings, key, false))
        return;
    // The root is refused by enterKey, so this never clears the whole store.
    settings->remove(QString()); // everything in the current group, subgroups included
}

QStringList RegValueNames(const QString &key)
{
    QMutexLocker lock(&storeMutex());
    auto settings = openStore();
    QStringList names;
    if (!enterKey(*settings, key, false))
        return names;
    // Names come back unescaped, spelled as they were first stored, not as the caller spelled them
    // now.
    for (const QString &n : settings->childKeys())
        names.append(unescapeName(n));
    return names;
}

QStringList RegSubKeys(const QString &key)
{
    QMutexLocker lock(&storeMutex());
    auto settings = openStore();
    QStringList names;
    if (!enterKey(*settings, key, false))
        return names;
    for (const QString &n : settings->childGroups())
        names.append(unescapeName(n));
    return names;
}

bool RegFlush()
{
    QMutexLocker lock(&storeMutex());
    auto settings = openStore();
    settings->sync();
    // Any status other than NoError (an access or format error) answers false.
    return settings->status() == QSettings::NoError;
}

} // namespace ui
