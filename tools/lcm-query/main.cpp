// lcm-query: asks a running bridge for a patient the way a laboratory system does.
//
//   lcm-query [OPTIONS] HOST:PORT CHART      sends a QRY^Q01 for the chart number
//   lcm-query [OPTIONS] HOST:PORT --file F   sends the bytes of F (framed with VT ... CR FS CR
//                                            unless they already hold a VT)
//
// Options: --timeout MS; --tls (MLLP over TLS; the bridge's certificate must be issued for HOST by an
// authority the system trusts, or by the one in --ca FILE); --cert FILE and --key FILE (PEM) present a
// client certificate, for a bridge that requires one.
//
// Prints the answer one segment per line, the 8-bit text converted from Windows-1252 for the terminal (--raw:
// the bytes as received). Exit status: 0 when an answer frame (VT ... FS) arrived, 1 when the connection
// ended or timed out without one, 2 for wrong arguments or no connection.
//
//   --repeat N --clients K   a quick load check instead: K clients at once, each sending the query N times
//                            (a connection each); prints the count of answers and latency percentiles, exit
//                            status 0 when every query was answered, 1 otherwise.
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include "LoadCheck.h"
#include "platform/Cp1252.h"
#include <cstdio>
#include <iostream>
#include <string>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
// Standard output carries the answer's lines as they are, without a CR added before each LF.
[[maybe_unused]] static const int binaryStandardOutput = _setmode(_fileno(stdout), _O_BINARY);
#endif

namespace {

constexpr char VT = 0x0B;
constexpr char FS = 0x1C;
constexpr char CR = 0x0D;

int usage(const char* why)
{
    std::cerr << "lcm-query: " << why << "\n"
              << "usage: lcm-query [--timeout MS] [--tls [--ca FILE] [--cert FILE --key FILE]] [--raw] HOST:PORT CHART\n"
              << "       lcm-query [--timeout MS] [--tls [--ca FILE] [--cert FILE --key FILE]] [--raw] HOST:PORT --file FILE\n"
              << "       lcm-query [--timeout MS] --repeat N --clients K HOST:PORT CHART   (load check over plain TCP)\n";
    return 2;
}

bool readFile(const std::string& path, QByteArray& bytes)
{
    QFile in(QString::fromLocal8Bit(path.c_str()));
    if (!in.open(QIODevice::ReadOnly)) {
        std::cerr << "lcm-query: cannot read " << path << ": " << in.errorString().toStdString() << "\n";
        return false;
    }
    bytes = in.readAll();
    return true;
}

// The TLS set-up of the client; false (after a message) when a file cannot be used.
bool tlsConfiguration(const std::string& caFile, const std::string& certFile, const std::string& keyFile,
                      QSslConfiguration& configuration)
{
    configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    QByteArray bytes;
    if (!caFile.empty()) {
        if (!readFile(caFile, bytes))
            return false;
        const QList<QSslCertificate> authorities = QSslCertificate::fromData(bytes, QSsl::Pem);
        if (authorities.isEmpty()) {
            std::cerr << "lcm-query: " << caFile << " holds no PEM certificate\n";
            return false;
        }
        configuration.setCaCertificates(authorities);
    }
    if (!certFile.empty()) {
        if (!readFile(certFile, bytes))
            return false;
        const QList<QSslCertificate> chain = QSslCertificate::fromData(bytes, QSsl::Pem);
        if (chain.isEmpty()) {
            std::cerr << "lcm-query: " << certFile << " holds no PEM certificate\n";
            return false;
        }
        configuration.setLocalCertificateChain(chain);
        if (!readFile(keyFile, bytes))
            return false;
        QSslKey key;
        for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
            key = QSslKey(bytes, algorithm, QSsl::Pem, QSsl::PrivateKey);
            if (!key.isNull())
                break;
        }
        if (key.isNull()) {
            std::cerr << "lcm-query: " << keyFile << " holds no unencrypted PEM private key\n";
            return false;
        }
        configuration.setPrivateKey(key);
    }
    return true;
}

std::string framed(const std::string& text)
{
    std::string out(1, VT);
    out += text;
    if (out.back() != CR)
        out += CR;
    out += FS;
    out += CR;
    return out;
}

std::string queryFor(const std::string& chart)
{
    const QDateTime now = QDateTime::currentDateTime();
    const std::string stamp = now.toString("yyyyMMddhhmm").toStdString();
    const std::string id = "LCMQ" + now.toString("hhmmsszzz").toStdString();
    return "MSH|^~\\&|LCM|ZERIDUZ|DIZEDIR||" + stamp + "||QRY^Q01|" + id + "|P|2.3" + CR + "QRD|" + stamp +
           "|R|I|" + id + "|||1^RD|" + chart + "|DEM|LAB01";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int timeoutMs = 30'000;
    std::string target, chart, file;
    bool haveFile = false;
    bool tls = false;
    std::string caFile, certFile, keyFile;
    bool raw = false;
    int repeat = 0, clients = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--timeout" && i + 1 < argc) {
            try {
                timeoutMs = std::stoi(argv[++i]);
            } catch (...) {
                return usage("--timeout needs a number of milliseconds");
            }
        } else if (arg == "--tls") {
            tls = true;
        } else if (arg == "--ca" && i + 1 < argc) {
            caFile = argv[++i];
        } else if (arg == "--cert" && i + 1 < argc) {
            certFile = argv[++i];
        } else if (arg == "--key" && i + 1 < argc) {
            keyFile = argv[++i];
        } else if (arg == "--file" && i + 1 < argc) {
            file = argv[++i];
            haveFile = true;
        } else if (arg == "--raw") {
            raw = true;
        } else if ((arg == "--repeat" || arg == "--clients") && i + 1 < argc) {
            bool ok = false;
            const int n = QString::fromLocal8Bit(argv[++i]).toInt(&ok);
            if (!ok || n < 1)
                return usage((arg + " needs a number from 1").c_str());
            (arg == "--repeat" ? repeat : clients) = n;
        } else if (arg == "-h" || arg == "--help") {
            usage("a command-line HL7 query client");
            return 0;
        } else if (target.empty()) {
            target = arg;
        } else if (chart.empty() && !haveFile) {
            chart = arg;
        } else {
            return usage(("unexpected argument '" + arg + "'").c_str());
        }
    }
    if (target.empty() || (chart.empty() && !haveFile))
        return usage("HOST:PORT and a chart number or --file are needed");
    const auto colon = target.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == target.size())
        return usage("the first argument is HOST:PORT");
    std::string host = target.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    bool portOk = false;
    const uint port = QString::fromStdString(target.substr(colon + 1)).toUInt(&portOk);
    if (!portOk || port > 65535)
        return usage("the port is not a number from 0 to 65535");
    if (!tls && !(caFile.empty() && certFile.empty() && keyFile.empty()))
        return usage("--ca, --cert and --key go with --tls");
    if (certFile.empty() != keyFile.empty())
        return usage("--cert and --key go together");

    std::string request;
    if (haveFile) {
        QByteArray bytes;
        if (!readFile(file, bytes))
            return 2;
        request.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        if (request.find(VT) == std::string::npos)
            request = framed(request);
    } else {
        request = framed(queryFor(chart));
    }

    if (repeat > 0 || clients > 0) {
        if (tls)
            return usage("--repeat and --clients check a plain TCP listener; they do not take --tls");
        const lcmquery::LoadResult result = lcmquery::runLoad(host, static_cast<quint16>(port), request, timeoutMs,
                                                              std::max(repeat, 1), std::max(clients, 1));
        std::cout << lcmquery::report(result) << std::flush;
        return result.answered == result.sent ? 0 : 1;
    }

    QSslSocket socket;
    if (tls) {
        QSslConfiguration configuration;
        if (!tlsConfiguration(caFile, certFile, keyFile, configuration))
            return 2;
        socket.setSslConfiguration(configuration);
        socket.connectToHostEncrypted(QString::fromStdString(host), static_cast<quint16>(port));
    } else {
        socket.connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
    }
    const bool connected = tls ? socket.waitForEncrypted(timeoutMs) : socket.waitForConnected(timeoutMs);
    if (!connected) {
        std::string why = socket.errorString().toStdString();
        for (const QSslError& error : socket.sslHandshakeErrors())
            why += "; " + error.errorString().toStdString();
        std::cerr << "lcm-query: cannot connect to " << target << ": " << why << "\n";
        return 2;
    }
    socket.write(request.data(), static_cast<qint64>(request.size()));

    // Read until the answer's frame has ended, the bridge closes the connection, or the time is up.
    std::string received;
    const QDeadlineTimer deadline(timeoutMs);
    auto answerEnd = [&] {
        const auto start = received.find(VT);
        return start == std::string::npos ? std::string::npos : received.find(FS, start);
    };
    while (answerEnd() == std::string::npos) {
        if (socket.bytesAvailable() == 0) {
            if (deadline.hasExpired())
                break;
            if (!socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))) &&
                socket.bytesAvailable() == 0 && socket.state() != QAbstractSocket::ConnectedState)
                break;
        }
        const QByteArray piece = socket.readAll();
        received.append(piece.constData(), static_cast<std::size_t>(piece.size()));
    }
    socket.abort();

    const auto end = answerEnd();
    if (end == std::string::npos) {
        std::cerr << "lcm-query: no answer from " << target
                  << (received.empty() ? std::string() : " (" + std::to_string(received.size()) + " bytes without a frame)")
                  << "\n";
        return 1;
    }
    const auto start = received.find(VT) + 1;
    std::string answer = received.substr(start, end - start);
    std::size_t from = 0;
    while (from < answer.size()) {
        auto cut = answer.find(CR, from);
        if (cut == std::string::npos)
            cut = answer.size();
        std::string segment = answer.substr(from, cut - from);
        if (!segment.empty() && segment.front() == '\n')
            segment.erase(0, 1);
        if (!segment.empty() && !raw) {
            const std::u16string text = platform::utf16FromCp1252(segment);
            const QByteArray shown =
                QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())).toLocal8Bit();
            segment.assign(shown.constData(), static_cast<std::size_t>(shown.size()));
        }
        if (!segment.empty()) {
            std::fwrite(segment.data(), 1, segment.size(), stdout);
            std::fputc('\n', stdout);
        }
        from = cut + 1;
    }
    std::fflush(stdout);
    return 0;
}
