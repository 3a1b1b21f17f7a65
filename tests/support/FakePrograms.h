#pragma once
// Stand-ins for the desktop's launchers and viewers (xdg-open, xdg-email, a chosen program).
// While an instance lives PATH is its own folder alone, so a program not added here is missing.
// Each program notes its arguments, one a line, in "<its path>.args" and ends with its code.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class FakePrograms
{
public:
    FakePrograms() : m_hadPath(qEnvironmentVariableIsSet("PATH")), m_savedPath(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(m_dir.path()));
    }
    ~FakePrograms()
    {
        if (m_hadPath)
            qputenv("PATH", m_savedPath);
        else
            qunsetenv("PATH");
    }
    FakePrograms(const FakePrograms &) = delete;
    FakePrograms &operator=(const FakePrograms &) = delete;

    // The program's full path; exitCode < 0 removes it (a missing program).
    QString add(const QString &name, int exitCode)
    {
        const QString file = path(name);
        QFile::remove(file);
        QFile::remove(file + QStringLiteral(".args"));
        if (exitCode < 0)
            return file;
        QFile f(file);
        if (f.open(QIODevice::WriteOnly)) {
            f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\nexit "
                    + QByteArray::number(exitCode) + "\n");
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        return file;
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // The arguments of its last run; empty when it never ran.
    QStringList arguments(const QString &name) const
    {
        QFile f(path(name) + QStringLiteral(".args"));
        if (!f.open(QIODevice::ReadOnly))
            return QStringList();
        QStringList out = QString::fromUtf8(f.readAll()).split(u'\n');
        out.removeLast(); // after the last line's end
        return out;
    }
    bool ran(const QString &name) const { return QFile::exists(path(name) + QStringLiteral(".args")); }

private:
    QTemporaryDir m_dir;
    bool m_hadPath;
    QByteArray m_savedPath;
};
