#pragma once
// Certificates and keys for the TLS tests, made by the openssl command in a temporary folder: P-256 keys,
// certificates signed by themselves or by a certificate authority of the same folder, keys encrypted with a
// password. The first failing step is kept in `error` and later steps are skipped, so a test can skip with
// the reason when openssl is missing or refuses.
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

namespace testcerts {

class Folder {
public:
    Folder()
    {
        if (QStandardPaths::findExecutable("openssl").isEmpty())
            error = "openssl is not installed (scripts/install-deps installs it)";
    }

    QString path(const QString& name) const { return dir_.filePath(name); }
    std::string file(const QString& name) const { return path(name).toStdString(); }

    // <name>.pem signed by its own <name>.key. extension: an openssl -addext value, or empty.
    void selfSigned(const QString& name, const QString& subject, int days, const QString& extension = {})
    {
        QStringList args = QStringList{"req", "-x509"} + newKey(name) +
                           QStringList{"-out", path(name + ".pem"), "-days", QString::number(days), "-subj", subject};
        if (!extension.isEmpty())
            args += QStringList{"-addext", extension};
        run(args);
    }

    // <name>.pem for a new <name>.key, signed by the authority <ca>.pem / <ca>.key of this folder. extensions:
    // the lines of an openssl extension file (e.g. "subjectAltName=IP:127.0.0.1"), or empty.
    void issued(const QString& name, const QString& subject, const QString& ca, int days,
                const QByteArray& extensions = {})
    {
        run(QStringList{"req"} + newKey(name) + QStringList{"-out", path(name + ".csr"), "-subj", subject});
        QStringList sign = {"x509", "-req", "-in", path(name + ".csr"), "-CA", path(ca + ".pem"), "-CAkey",
                            path(ca + ".key"), "-CAcreateserial", "-out", path(name + ".pem"), "-days",
                            QString::number(days)};
        if (!extensions.isEmpty()) {
            write(path(name + ".ext"), extensions);
            sign += QStringList{"-extfile", path(name + ".ext")};
        }
        run(sign);
    }

    // <name>.key encrypted with password (AES-256) as <out>.
    void encryptedKey(const QString& name, const QString& password, const QString& out)
    {
        run({"pkey", "-in", path(name + ".key"), "-aes256", "-passout", "pass:" + password, "-out", path(out)});
    }

    // Runs openssl with args unless an earlier step failed.
    void run(const QStringList& args)
    {
        if (!error.empty())
            return;
        QProcess process;
        process.start("openssl", args);
        if (!process.waitForFinished(60'000) || process.exitCode() != 0)
            error = "openssl " + args.join(' ').toStdString() + ": " + process.readAllStandardError().toStdString();
    }

    void write(const QString& file, const QByteArray& bytes)
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            error = "cannot write " + file.toStdString();
    }

    std::string error;

private:
    QStringList newKey(const QString& name) const
    {
        return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                path(name + ".key")};
    }
    QTemporaryDir dir_;
};

} // namespace testcerts
