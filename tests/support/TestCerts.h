#pragma once
// Certificates made at test time with the openssl command in a temporary folder: a private
// CA, a server certificate it signed for 127.0.0.1 and localhost, one it signed for another
// name, and an unrelated CA. No key is ever kept in the tree.

#include <QString>
#include <QTemporaryDir>

class TestCerts
{
public:
    // Makes the files; false with the reason in error() when openssl is missing or fails.
    bool make();
    QString error() const { return m_error; }

    QString caFile() const { return path(QStringLiteral("ca.pem")); }
    QString serverCert() const { return path(QStringLiteral("server.pem")); }
    QString serverKey() const { return path(QStringLiteral("server.key")); }
    QString otherNameCert() const { return path(QStringLiteral("other-name.pem")); }
    QString otherNameKey() const { return path(QStringLiteral("other-name.key")); }
    QString unrelatedCaFile() const { return path(QStringLiteral("unrelated-ca.pem")); }

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    bool run(const QStringList &args);
    bool makeCa(const QString &name, const QString &subject);
    bool makeSigned(const QString &name, const QString &subject, const QString &altNames);

    QTemporaryDir m_dir;
    QString m_error;
};
