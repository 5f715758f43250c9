#include "TlsSettings.h"
#include "TcpLink.h"
#include "platform/Secrets.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslCipher>
#include <QSslSocket>
#include <QTcpServer>
#include <thread>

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

// A server that hands over the descriptor of the connection it accepts instead of making a socket of it.
class DescriptorServer : public QTcpServer {
public:
    qintptr taken = -1;

protected:
    void incomingConnection(qintptr socketDescriptor) override { taken = socketDescriptor; }
};

// Whether the listener can complete a handshake with this configuration: a handshake with ourselves over
// the loopback interface (no client certificate asked for). The certificate's key and the private key are
// checked this way on every TLS backend alike; on a mismatch the backend refuses the server side. Empty
// when the handshake completed (or no loopback address could be bound, so nothing can be said), otherwise
// what the server side reported.
std::optional<std::string> selfHandshakeFailure(QSslConfiguration configuration)
{
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    DescriptorServer server;
    server.setProxy(QNetworkProxy::NoProxy); // both ends are this computer's
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), 0) &&
        !server.listen(QHostAddress(QHostAddress::LocalHostIPv6), 0))
        return std::nullopt;
    const QHostAddress address = server.serverAddress();
    const quint16 port = server.serverPort();
    constexpr int WaitMs = 5000;
    std::thread client([address, port] {
        QSslSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        QSslConfiguration any = QSslConfiguration::defaultConfiguration();
        any.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.setSslConfiguration(any);
        socket.connectToHostEncrypted(address.toString(), port);
        // Held until the server side has made up its mind and closes: a close from this side could cut
        // off the last handshake message on its way.
        if (socket.waitForEncrypted(WaitMs))
            socket.waitForDisconnected(WaitMs);
        socket.abort();
    });
    std::optional<std::string> failure;
    if (!server.waitForNewConnection(WaitMs) || server.taken < 0) {
        failure = "no connection to itself";
    } else {
        QSslSocket socket;
        socket.setSslConfiguration(configuration);
        if (!socket.setSocketDescriptor(server.taken)) {
            closeSocketDescriptor(server.taken);
            failure = socket.errorString().toStdString();
        } else {
            socket.startServerEncryption();
            // A key that does not belong to the certificate fails here already (OpenSSL: the context
            // cannot be made); other faults show in the handshake.
            if (socket.error() != QAbstractSocket::UnknownSocketError || !socket.waitForEncrypted(WaitMs))
                failure = socket.errorString().toStdString();
        }
        socket.abort();
    }
    client.join();
    return failure;
}

// TLS 1.2 suites with an ephemeral elliptic-curve key exchange (forward secrecy) and an AEAD cipher (AES-GCM
// or ChaCha20-Poly1305) only; no RSA key exchange, no CBC. The TLS 1.3 suites, all of that kind, stay as
// they are. Names are the OpenSSL names, which every backend of the toolkit reports.
bool allowedCipher(const QSslCipher& cipher)
{
    if (cipher.protocol() == QSsl::TlsV1_3)
        return true;
    const QString name = cipher.name();
    return name.startsWith(QLatin1String("ECDHE-")) &&
           (name.contains(QLatin1String("-GCM-")) || name.contains(QLatin1String("-CHACHA20-POLY1305")));
}

} // namespace

QList<QSslCertificate> tlsCertificateChain(const std::string& path) { return certificatesOf(TlsCertificateKey, path); }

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
    std::string password;
    try {
        password = platform::revealSecret(TlsKeyPasswordKey, settingOf(services, TlsKeyPasswordKey));
    } catch (const platform::SecretError& e) {
        throw ListenerSetupError(e.what());
    }
    configuration.setPrivateKey(privateKeyOf(keyPath, password));

    const std::string clientCaPath = settingOf(services, TlsClientCaKey);
    if (clientCaPath.empty()) {
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    } else {
        configuration.setCaCertificates(certificatesOf(TlsClientCaKey, clientCaPath));
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    }
    QList<QSslCipher> ciphers;
    for (const QSslCipher& cipher : QSslConfiguration::supportedCiphers()) {
        if (allowedCipher(cipher))
            ciphers.append(cipher);
    }
    // A backend that reports no such suite (the system chooses its suites itself) keeps its own choice.
    if (!ciphers.isEmpty())
        configuration.setCiphers(ciphers);

    if (const auto failure = selfHandshakeFailure(configuration))
        throw ListenerSetupError(std::string(TlsPrivateKeyKey) + ": the key in " + resolved(keyPath).toStdString() +
                                 " does not belong to the certificate in " + resolved(certificatePath).toStdString() +
                                 ", or the pair cannot be used for TLS (" +
                                 QString::fromStdString(*failure).trimmed().remove(QRegularExpression(":$")).toStdString() +
                                 ")");
    return configuration;
}

} // namespace transport
