#pragma once
// An ini file as the system keeps it beside the program: [Section] Key=Value lines,
// sections and keys matched without regard to case, UTF-8, Booleans written "1"/"0".
// Other sections and keys of the file are kept as they were.

#include <QString>
#include <QStringList>

namespace ui {

class TIniFile
{
public:
    explicit TIniFile(const QString &fileName); // reads the file when it exists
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

private:
    struct Line;
    QString m_fileName;
    QStringList m_lines;
};

} // namespace ui
