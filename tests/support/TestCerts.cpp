/*
 * Makes the test certificates by running the openssl command with the temporary folder as its
 * working directory, so every file name passed is relative to that folder. make() builds two
 * self-signed CAs and then two leaf certificates signed by "ca". The chain stops at the first
 * failure, and error() then names the failing step and its output. Order matters: makeSigned reads
 * ca.pem and ca.key, so the CA named "ca" must exist first.
 */
#include "support/TestCerts.h"

#include <QFile>
#include <QProcess>

// Runs one openssl command. A failure to start means the command is absent; a crash or a non-zero
// exit puts the command line and its merged output into m_error.
bool TestCerts::run(const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(m_dir.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForStarted(10000)) {
        m_error = QStringLiteral("the openssl command is not available (scripts/setup.sh installs it)");
        return false;
    }
    p.waitForFinished(60000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1 failed: %2").arg(args.join(u' '), QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    return true;
}

// EC keys: made in milliseconds, where RSA would slow every run.
bool TestCerts::makeCa(const QString &name, const QString &subject)
{
    // Self-signed and valid for two days. The key is unencrypted (-nodes), so it loads without a
    // pass phrase. The critical extensions mark the certificate as a CA that may sign
    // certificates.
    return run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                name + QStringLiteral(".pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                subject, QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

// Writes an extension file that makes the certificate a non-CA server certificate with the given
// subject alternative names. It then makes a key and a signing request and signs the request with
// ca.pem and ca.key using that file. The alternative names decide which hosts a client accepts.
bool TestCerts::makeSigned(const QString &name, const QString &subject, const QString &altNames)
{
    QFile ext(path(name + QStringLiteral(".ext")));
    if (!ext.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write ") + ext.fileName();
        return false;
    }
    ext.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth\nsubjectAltName=");
    ext.write(altNames.toUtf8() + '\n');
    ext.close();
    // The && chain runs the signing step only when the request was made.
    return run({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
                name + QStringLiteral(".csr"), QStringLiteral("-subj"), subject})
           && run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), name + QStringLiteral(".csr"),
                   QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                   QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-extfile"), name + QStringLiteral(".ext"), QStringLiteral("-out"),
                   name + QStringLiteral(".pem")});
}

bool TestCerts::make()
{
    // Without a valid folder every path would be wrong, so no command is run.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // "unrelated-ca" signs nothing, so a client that trusts only it rejects both leaf
    // certificates.
    return makeCa(QStringLiteral("ca"), QStringLiteral("/CN=Doriplan test CA"))
           && makeCa(QStringLiteral("unrelated-ca"), QStringLiteral("/CN=Unrelated test CA"))
           && makeSigned(QStringLiteral("server"), QStringLiteral("/CN=localhost"),
                         QStringLiteral("DNS:localhost,IP:127.0.0.1"))
           && makeSigned(QStringLiteral("other-name"), QStringLiteral("/CN=other.example"),
                         QStringLiteral("DNS:other.example"));
}
