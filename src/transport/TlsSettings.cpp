#include "TlsSettings.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

namespace transport {

namespace {

std::string settingOf(const Services& services, const char* key)
{
    return services.setting ? services.setting(key) : std::string();
}

QString resolved(const std::string& path)
{
    const QString file = QString::fromLocal8Bit(path.c_str());
    if (QFileInfo(file).isRelative() && QCoreApplication::instance())
        return QDir(QCoreApplication::applicationDirPath()).filePath(file);
    return file;
}

QByteArray contentsOf(const char* key, const std::string& path)
{
    QFile file(resolved(path));
    if (!file.open(QIODevice::ReadOnly))
        throw ListenerSetupError(std::string(key) + ": the file " + file.fileName().toStdString() +
                                 " cannot be read (" + file.errorString().toStdString() + ")");
    return file.readAll();
}

QList<QSslCertificate> certificatesOf(const char* key, const std::string& path)
{
    QList<QSslCertificate> certificates = QSslCertificate::fromData(contentsOf(key, path), QSsl::Pem);
    if (certificates.isEmpty())
        throw ListenerSetupError(std::string(key) + ": the file " + resolved(path).toStdString() +
                                 " holds no PEM certificate");
    return certificates;
}

QSslKey privateKeyOf(const std::string& path, const std::string& password)
{
    const QByteArray pem = contentsOf(TlsPrivateKeyKey, path);
    const QByteArray passphrase = QByteArray::fromStdString(password);
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey, passphrase);
        if (!key.isNull())
            return key;
    }
    throw ListenerSetupError(std::string(TlsPrivateKeyKey) + ": the file " + resolved(path).toStdString() +
                             " holds no PEM private key that can be read" +
                             (password.empty() ? " (an encrypted key needs TlsKeyPassword)"
                                               : " with the TlsKeyPassword given"));
}

} // namespace

std::optional<QSslConfiguration> serverTlsConfiguration(const Services& services)
{
    const std::string certificatePath = settingOf(services, TlsCertificateKey);
    const std::string keyPath = settingOf(services, TlsPrivateKeyKey);
    if (certificatePath.empty() && keyPath.empty())
        return std::nullopt;
    if (certificatePath.empty() || keyPath.empty())
        throw ListenerSetupError("TLS needs both TlsCertificate and TlsPrivateKey; only " +
                                 std::string(certificatePath.empty() ? TlsPrivateKeyKey : TlsCertificateKey) +
                                 " is set");
    if (!QSslSocket::supportsSsl())
        throw ListenerSetupError("TLS is set up (TlsCertificate) but not available on this computer");

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    const QList<QSslCertificate> chain = certificatesOf(TlsCertificateKey, certificatePath);
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(privateKeyOf(keyPath, settingOf(services, TlsKeyPasswordKey)));

    const std::string clientCaPath = settingOf(services, TlsClientCaKey);
    if (clientCaPath.empty()) {
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    } else {
        configuration.setCaCertificates(certificatesOf(TlsClientCaKey, clientCaPath));
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    }
    return configuration;
}

} // namespace transport
