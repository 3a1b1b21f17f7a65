#pragma once
// An ini file as the system keeps it beside the program: [Section] Key=Value lines,
// sections and keys matched without regard to case, UTF-8, Booleans written "1"/"0".
// Other sections and keys of the file are kept as they were.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ui {

class TIniFile
{
public:
    explicit TIniFile(const QString &fileName); // reads the file when it exists
    // An ini text already in memory (bytes as the file would hold them), with no file behind it.
    static TIniFile FromBytes(const QByteArray &data);
    const QString &FileName() const { return m_fileName; }

    QString ReadString(const QString &section, const QString &key, const QString &def) const;
    int ReadInteger(const QString &section, const QString &key, int def) const;
    bool ReadBool(const QString &section, const QString &key, bool def) const;
    bool ValueExists(const QString &section, const QString &key) const;
    bool SectionExists(const QString &section) const;

    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value);
    // Writes the file (atomically); false when it cannot be written.
    bool UpdateFile();

    // The file's text as it would be written (for tests and diagnostics).
    QString Text() const;

private:
    void load(QByteArray data);
    // Line index of the section header, -1 when missing.
    qsizetype sectionLine(const QString &section) const;
    // Line index of the key inside the section starting at sectionLine, -1 when missing.
    qsizetype keyLine(qsizetype sectionLine, const QString &key) const;
    bool lookup(const QString &section, const QString &key, QString *value) const;

    QString m_fileName;
    QStringList m_lines;
    bool m_crlf = false; // keeps the file's own line ends
    bool m_bom = false;  // and its byte-order mark
};

} // namespace ui
