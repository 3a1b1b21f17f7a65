/*
 * Keeps an ini file as its list of text lines: reads find a section header and then a key line
 * under it, and writes replace, insert or append single lines, so every other line, comment and
 * blank stays as it was read. The constructor or FromBytes fills the lines through load, which
 * strips a byte-order mark and records whether the text used CR LF; Text and UpdateFile put both
 * back on output. sectionLine and keyLine do all matching, lookup joins them for the readers, and
 * WriteString reuses them. Changes stay in memory until UpdateFile writes them.
 */
#include "ui/IniFile.h"

#include <QFile>
#include <QSaveFile>

// A small reader/writer of its own rather than QSettings: QSettings rewrites the whole file in
// its own form (escapes, order, no comments), while this file is edited by people.

namespace ui {

namespace {

bool isComment(const QString &trimmed)
{
    // Only a line whose trimmed text starts with ';' or '#' is a comment, and keyLine skips it
    // even when it holds '='.
    return trimmed.startsWith(u';') || trimmed.startsWith(u'#');
}

// "[Name]" -> Name; empty when the line is not a section header.
QString sectionName(const QString &line)
{
    const QString t = line.trimmed();
    if (!t.startsWith(u'['))
        return QString();
    const qsizetype close = t.indexOf(u']');
    if (close < 0)
        return QString();
    // The name is the text between '[' and the first ']', trimmed; e.g. " [ Main ] x" gives
    // "Main", and anything after ']' is ignored.
    return t.mid(1, close - 1).trimmed();
}

bool isSectionHeader(const QString &line)
{
    const QString t = line.trimmed();
    // Any trimmed line starting with '[' and holding a ']' later counts as a header, even "[]"
    // with its empty name.
    return t.startsWith(u'[') && t.indexOf(u']') > 0;
}

// One line of text: a value with line breaks would split into lines of its own.
QString oneLine(const QString &text)
{
    QString out = text;
    // CR LF is replaced first so that it becomes one blank, not two.
    out.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    out.replace(u'\r', u' ');
    out.replace(u'\n', u' ');
    return out;
}

} // namespace

TIniFile::TIniFile(const QString &fileName) : m_fileName(fileName)
{
    QFile file(fileName);
    // With an empty name or an unreadable file there are no lines, so every read returns its
    // default.
    if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly))
        return;
    load(file.readAll());
}

TIniFile TIniFile::FromBytes(const QByteArray &data)
{
    TIniFile ini{QString()};
    ini.load(data);
    return ini;
}

void TIniFile::load(QByteArray data)
{
    if (data.startsWith("\xEF\xBB\xBF")) {
        m_bom = true;
        data.remove(0, 3);
    }
    // One CR LF anywhere is enough, so a file with mixed line ends is written back all CR LF.
    m_crlf = data.contains("\r\n");
    QString text = QString::fromUtf8(data);
    // Dropping a single final newline keeps split from adding an empty last line: "a\nb\n" gives
    // ["a","b"], and Text adds the line end back after each.
    if (text.endsWith(u'\n'))
        text.chop(1);
    if (text.isEmpty())
        return;
    m_lines = text.split(u'\n');
    // The text was split on '\n' only, so each CR LF line still carries its '\r'.
    for (QString &line : m_lines)
        if (line.endsWith(u'\r'))
            line.chop(1);
}

qsizetype TIniFile::sectionLine(const QString &section) const
{
    const QString wanted = section.trimmed();
    // The first matching header wins; a later section of the same name is never read or written.
    for (qsizetype i = 0; i < m_lines.size(); ++i)
        if (isSectionHeader(m_lines[i]) && sectionName(m_lines[i]).compare(wanted, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

qsizetype TIniFile::keyLine(qsizetype sectionLine, const QString &key) const
{
    const QString wanted = key.trimmed();
    for (qsizetype i = sectionLine + 1; i < m_lines.size(); ++i) {
        const QString &line = m_lines[i];
        if (isSectionHeader(line))
            break;
        const QString t = line.trimmed();
        if (t.isEmpty() || isComment(t))
            continue;
        // The key is the text before the first '=', so a value may itself hold '='.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        if (line.left(eq).trimmed().compare(wanted, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool TIniFile::lookup(const QString &section, const QString &key, QString *value) const
{
    const qsizetype s = sectionLine(section);
    if (s < 0)
        return false;
    const qsizetype k = keyLine(s, key);
    if (k < 0)
        return false;
    if (value) {
        // "Key = a=b " gives "a=b"; a key with nothing after '=' is still found, with an empty
        // value.
        const QString &line = m_lines[k];
        *value = line.mid(line.indexOf(u'=') + 1).trimmed();
    }
    return true;
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &def) const
{
    QString value;
    // A key that exists with an empty value gives the empty text, not def.
    return lookup(section, key, &value) ? value : def;
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int def) const
{
    QString text;
    if (!lookup(section, key, &text))
        return def;
    bool ok = false;
    int value = 0;
    // "$1F" and "0x1F" both read 31; text toInt rejects, including out-of-range numbers, gives
    // def.
    if (text.startsWith(u'$'))
        value = text.mid(1).toInt(&ok, 16);
    else if (text.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
        value = text.mid(2).toInt(&ok, 16);
    else
        value = text.toInt(&ok, 10);
    return ok ? value : def;
}

bool TIniFile::ReadBool(const QString &section, const QString &key, bool def) const
{
    QString text;
    if (!lookup(section, key, &text))
        return def;
    // Besides true/false in any case, any integer is accepted, non-zero meaning true; text like
    // "yes" gives def.
    if (text.compare(u"true", Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(u"false", Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok ? n != 0 : def;
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const
{
    return lookup(section, key, nullptr);
}

bool TIniFile::SectionExists(const QString &section) const
{
    return sectionLine(section) >= 0;
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    const QString v = oneLine(value);
    qsizetype s = sectionLine(section);
    if (s < 0) {
        // A blank separator line goes in only when the file has lines and its last one is not
        // already blank.
        if (!m_lines.isEmpty() && !m_lines.last().trimmed().isEmpty())
            m_lines.append(QString());
        m_lines.append(u'[' + section.trimmed() + u']');
        m_lines.append(key.trimmed() + u'=' + v);
        return;
    }
    const qsizetype k = keyLine(s, key);
    if (k >= 0) {
        // Keep the key as the file spells it.
        const QString &line = m_lines[k];
        // Blanks around '=' are not kept: "Width = 10" becomes "Width=20".
        m_lines[k] = line.left(line.indexOf(u'=')).trimmed() + u'=' + v;
        return;
    }
    // After the section's last non-blank line, so a blank line before the next section stays.
    qsizetype insertAt = s + 1;
    // With lines "[A]", "x=1", "", "[B]" the scan ends at "[B]" with insertAt 2, so the key lands
    // before the blank; comment lines count as non-blank.
    for (qsizetype i = s + 1; i < m_lines.size() && !isSectionHeader(m_lines[i]); ++i)
        if (!m_lines[i].trimmed().isEmpty())
            insertAt = i + 1;
    m_lines.insert(insertAt, key.trimmed() + u'=' + v);
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QString TIniFile::Text() const
{
    // Every line, the last included, gets a line end, so the written text ends with one.
    const QString eol = m_crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString text;
    for (const QString &line : m_lines)
        text += line + eol;
    return text;
}

bool TIniFile::UpdateFile()
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file in place.
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray data;
    if (m_bom)
        data = "\xEF\xBB\xBF";
    data += Text().toUtf8();
    if (file.write(data) != data.size()) {
        // A short write discards the temporary file instead of committing a partial text.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace ui
