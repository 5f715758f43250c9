#pragma once
#include "TransportControl.h"
#include "platform/Settings.h"
#include <QSslConfiguration>
#include <QSslCertificate>
#include <optional>

namespace transport {

// The TLS set-up of the TCP listener, from section Options: TlsCertificate (the server's certificate, PEM,
// optionally followed by its chain), TlsPrivateKey (its private key, PEM; TlsKeyPassword when the key is
// encrypted) and, optionally, TlsClientCa (PEM certificates of the authorities whose client certificates are
// accepted; when set, a client without such a certificate is refused). A file named without a folder is
// looked for in the program's folder.
inline constexpr const char* TlsCertificateKey = "TlsCertificate";
inline constexpr const char* TlsPrivateKeyKey = "TlsPrivateKey";
inline constexpr const char* TlsKeyPasswordKey = platform::Settings::TlsKeyPassword; // a secret (Secrets.h)
inline constexpr const char* TlsClientCaKey = "TlsClientCa";

// Empty when neither certificate nor key is set (plain TCP). ListenerSetupError naming the setting or the
// file when only one of them is set, a file cannot be read or holds no usable certificate or key, or TLS is
// not available on this computer. Read once, when the listener starts.
std::optional<QSslConfiguration> serverTlsConfiguration(const Services& services);

// The certificates of a TlsCertificate file as the listener reads them (the server's own first);
// ListenerSetupError naming TlsCertificate and the file when it cannot be read or holds none.
QList<QSslCertificate> tlsCertificateChain(const std::string& path);

} // namespace transport
