// The TCP listener in TLS: certificates made with openssl for each run, answered for lcm-query, Python's ssl
// module and openssl s_client; refused for plain-text clients and, when client certificates are required,
// for clients without one; certificates and keys that cannot be loaded stop the listener naming the file.
#include "TcpClient.h"
#include "transport/HL7Listen.h"
#include "transport/RequestLimits.h"
#include "transport/TlsSettings.h"
#include "transport/Transports.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include "TestCertificates.h"
#include <gtest/gtest.h>
#include <memory>

using namespace transport;
using namespace transport::testing;

namespace {

// The same password encrypts server-encrypted.key and is given to the listener. Its "Pa55" part
// also appears in the wrong password, so the unusable-key test can look for "Pa55" in every error
// message and catch either password leaking.
constexpr const char* KeyPassword = "Pa55-secret";

// A certificate authority, a server certificate for localhost, 127.0.0.1 and ::1 issued by it, a client
// certificate issued by it and one issued by nobody the server trusts.
class Certificates : public testcerts::Folder {
public:
    // Each step goes through Folder::run or write, and both do nothing once error is set. The CA
    // must be made before server and client are signed with ca.pem and ca.key, and server.key must
    // exist before it is encrypted. A failure leaves later files absent, and error holds the first
    // failing command.
    Certificates()
    {
        selfSigned("ca", "/CN=Test Lab CA", 2);
        // The subject alternative names let the Python client, checking 'localhost', and the
        // QSslSocket client, checking the peer name localhost, both verify this certificate
        // against ca.pem. The trailing newline ends the line that issued() writes to server.ext.
        issued("server", "/CN=server", "ca", 2, "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n");
        issued("client", "/CN=client", "ca", 2);
        // Self-signed, so a listener that trusts only ca.pem for client certificates refuses it.
        // Its key also serves as a key that does not match server.pem.
        selfSigned("stranger", "/CN=x", 2);
        // An RSA pair, used by the TLS 1.2 cipher cases that need RSA authentication and by the
        // cases that mix key types with server.pem and server.key.
        run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("rsa.key"), "-out", path("rsa.pem"),
             "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1"});
        encryptedKey("server", KeyPassword, "server-encrypted.key");
        // Text that is not PEM, for the case where the certificate file cannot be parsed.
        write(path("garbage.pem"), "not a certificate\n");
    }
};

// A function-local static, so the openssl commands run once per test process, on first use. Every
// test shares the same files, and the temporary folder lives until the process exits.
const Certificates& certificates()
{
    static const Certificates made;
    return made;
}

// exitCode stays -1 when the program cannot start, crashes or has to be killed. out holds stdout
// followed by stderr.
struct PeerRun {
    int exitCode = -1;
    std::string out;
};

// Runs a client program while the listener is served.
PeerRun runPeer(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    // If the program does not start within 5 s, the result keeps exitCode -1, with the reason in
    // out.
    QProcess process;
    process.start(program, args);
    PeerRun result;
    if (!process.waitForStarted(5000)) {
        result.out = "cannot start " + program.toStdString();
        return result;
    }
    // The input, such as a framed query for openssl s_client, goes to the peer's stdin.
    if (!input.isEmpty())
        process.write(input);
    // The peer's state is polled through spinUntil for up to 30 s, rather than blocked on, while
    // the listener is served. A peer still running after that is killed and waited for, so its
    // exit is not normal and exitCode is reported as -1.
    spinUntil([&] { return process.state() == QProcess::NotRunning; }, 30'000);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput().toStdString() + process.readAllStandardError().toStdString();
    return result;
}

class TlsListenerTest : public ::testing::Test {
protected:
    // Every test skips with openssl's error text when the certificates could not be made. The
    // server pair set here is the default, and tests override settings on fake before calling
    // listen().
    void SetUp() override
    {
        if (!certificates().error.empty())
            GTEST_SKIP() << certificates().error;
        app();
        fake.set(TlsCertificateKey, certificates().file("server.pem"));
        fake.set(TlsPrivateKeyKey, certificates().file("server.key"));
    }
    // Transports is built from fake's settings at this moment, so settings must be set before the
    // call. listenTcp("0") takes any free port, and the real port is read back for target. The
    // cipher test calls this once per case, and each call replaces the previous Transports.
    void listen()
    {
        transports = std::make_unique<Transports>(fake.services());
        ASSERT_TRUE(transports->listenTcp("0"));
        port = transports->tcpPort();
        target = "127.0.0.1:" + QString::number(port);
    }
    // Asks lcm-query for DOE000 with a 10 s timeout. It then waits up to 5 s for the listener to
    // go idle, so the connection's log row is in fake.rows() when the test reads it. When
    // LCM_QUERY is not defined, it returns the default PeerRun.
    PeerRun lcmQuery(const QStringList& tlsArgs)
    {
#ifdef LCM_QUERY
        PeerRun run = runPeer(LCM_QUERY, QStringList{"--timeout", "10000"} + tlsArgs + QStringList{target, "DOE000"});
        transports->listener().waitForIdle(5000);
        return run;
#else
        return {};
#endif
    }

    FakeServices fake;
    std::unique_ptr<Transports> transports;
    quint16 port = 0;
    QString target;
};

} // namespace

TEST_F(TlsListenerTest, TlsClientsAreAnswered)
{
    listen();
    const QString ca = certificates().path("ca.pem");
    // The script gets the port and the CA path as arguments and verifies the server as localhost.
    // It sends one MLLP-framed query for PY0001 and reads until the answer ends with FS CR or the
    // peer closes. It prints with CR turned into newlines, so the PID segment can be searched.
    const std::string python = R"(
import socket, ssl, sys
port, ca = int(sys.argv[1]), sys.argv[2]
context = ssl.create_default_context(cafile=ca)
request = b'\x0bMSH|^~\\&|LCM|ZERIDUZ|DIZEDIR||201103150930||QRY^Q01|MSG00417|P|2.3\rQRD|201103150930|R|I|Q00417|||1^RD|PY0001|DEM|LAB01\r\x1c\r'
with socket.create_connection(('127.0.0.1', port), timeout=10) as raw:
    with context.wrap_socket(raw, server_hostname='localhost') as tls:
        tls.sendall(request)
        answer = b''
        while not answer.endswith(b'\x1c\r'):
            piece = tls.recv(65536)
            if not piece:
                break
            answer += piece
sys.stdout.write(answer.decode('latin-1').replace('\r', '\n'))
)";
    const PeerRun py = runPeer("python3", {"-c", QString::fromStdString(python), QString::number(port), ca});
    EXPECT_EQ(py.exitCode, 0) << py.out;
    EXPECT_NE(py.out.find("PID|1||PY0001"), std::string::npos) << py.out;

    // -verify_return_error aborts on a certificate that fails verification. -quiet leaves mostly
    // the answer in the output, and the framed SC0001 query arrives on stdin.
    const PeerRun sClient = runPeer("openssl", {"s_client", "-connect", target, "-quiet", "-CAfile", ca,
                                                "-verify_return_error", "-servername", "localhost"},
                                    QByteArray::fromStdString(framed(query("SC0001"))));
    EXPECT_NE(sClient.out.find("PID|1||SC0001"), std::string::npos) << sClient.out;

#ifdef LCM_QUERY
    const PeerRun lcm = lcmQuery({"--tls", "--ca", ca});
    EXPECT_EQ(lcm.exitCode, 0) << lcm.out;
    EXPECT_NE(lcm.out.find("PID|1||DOE000"), std::string::npos) << lcm.out;
    // The certificate is checked: without the authority that issued it, lcm-query does not talk.
    const PeerRun untrusted = lcmQuery({"--tls"});
    EXPECT_EQ(untrusted.exitCode, 2) << untrusted.out;
#endif
    ASSERT_TRUE(transports->listener().waitForIdle(5000));
    // Rows with an empty fixedResult were answered: Python, s_client and lcm-query with --ca make
    // 3. A row for the untrusted run carries a failure text and is not counted.
    int answered = 0;
    for (const LogRow& row : fake.rows())
        answered += row.fixedResult.empty() ? 1 : 0;
    EXPECT_EQ(answered, 3);
}

// A client speaking plain MLLP to the TLS listener gets no answer, and the failed handshake leaves a row.
TEST_F(TlsListenerTest, PlainClientGetsNoAnswerAndLeavesARow)
{
    listen();
    // The port is copied into a local so the lambda captures it by value.
    const quint16 p = port;
    // The query goes in the clear. The listener expects a TLS handshake, so it only closes the
    // connection.
    const Exchange result = whileServing([=] { return exchange(p, {framed(query("DOE000"))}); });
    ASSERT_TRUE(transports->listener().waitForIdle(5000));
    EXPECT_TRUE(result.closed);
    EXPECT_EQ(result.received.find("MSA"), std::string::npos) << "no answer in the clear";
    EXPECT_EQ(result.received.find(VT), std::string::npos);
    const auto rows = fake.rows();
    ASSERT_EQ(rows.size(), 1u);
    // rfind(prefix, 0) == 0 tests whether the string starts with prefix, here the peer's address
    // and, below, the handshake failure text. The request stays empty because nothing was
    // decrypted.
    EXPECT_EQ(rows[0].recPort.rfind("127.0.0.1:", 0), 0u);
    EXPECT_EQ(rows[0].fixedResult.rfind("TLS handshake failed: ", 0), 0u) << rows[0].fixedResult;
    EXPECT_EQ(rows[0].request, "");
}

#ifdef LCM_QUERY
// With TlsClientCa, only clients with a certificate from that authority are served.
TEST_F(TlsListenerTest, ClientCertificateIsRequiredAndCheckedWhenTlsClientCaIsSet)
{
    // Set before listen(), because Transports reads its settings only when it is built.
    fake.set(TlsClientCaKey, certificates().file("ca.pem"));
    listen();
    const QString ca = certificates().path("ca.pem");
    const PeerRun without = lcmQuery({"--tls", "--ca", ca});
    EXPECT_NE(without.exitCode, 0) << without.out;
    EXPECT_EQ(without.out.find("PID|"), std::string::npos) << without.out;
    const PeerRun stranger = lcmQuery({"--tls", "--ca", ca, "--cert", certificates().path("stranger.pem"), "--key",
                                       certificates().path("stranger.key")});
    EXPECT_NE(stranger.exitCode, 0) << stranger.out;
    EXPECT_EQ(stranger.out.find("PID|"), std::string::npos) << stranger.out;
    auto rows = fake.rows();
    // Each refused client, one without a certificate and one with a certificate from another
    // authority, leaves exactly one handshake-failure row.
    ASSERT_EQ(rows.size(), 2u);
    for (const LogRow& row : rows)
        EXPECT_EQ(row.fixedResult.rfind("TLS handshake failed: ", 0), 0u) << row.fixedResult;

    const PeerRun with = lcmQuery({"--tls", "--ca", ca, "--cert", certificates().path("client.pem"), "--key",
                                   certificates().path("client.key")});
    EXPECT_EQ(with.exitCode, 0) << with.out;
    EXPECT_NE(with.out.find("PID|1||DOE000"), std::string::npos) << with.out;
    // Rows accumulate, so the accepted client's row is the third, and its empty fixedResult marks
    // it as answered.
    rows = fake.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].fixedResult, "");
}

TEST_F(TlsListenerTest, EncryptedKeyIsOpenedWithItsPassword)
{
    fake.set(TlsPrivateKeyKey, certificates().file("server-encrypted.key"));
    fake.set(TlsKeyPasswordKey, KeyPassword);
    listen();
    const PeerRun lcm = lcmQuery({"--tls", "--ca", certificates().path("ca.pem")});
    EXPECT_EQ(lcm.exitCode, 0) << lcm.out;
    EXPECT_NE(lcm.out.find("PID|1||DOE000"), std::string::npos) << lcm.out;
}
#endif

// A certificate or key that cannot be used stops the listener before it listens, with a message naming the
// setting and the file, and never the key's password.
TEST_F(TlsListenerTest, UnusableCertificateOrKeyStopsTheListenerNamingTheFile)
{
    // A path inside the temporary folder that was never created.
    const std::string missing = certificates().file("missing.pem");
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings;
        std::string named; // in the message
    };
    // Each case overrides the default server pair. named is the file path when a file cannot be
    // read or parsed. It is the setting name when the files load but do not fit together: a key
    // that belongs to another certificate, key types that differ, or a key set with an empty
    // certificate.
    const Case cases[] = {
        {"certificate missing", {{TlsCertificateKey, missing}}, missing},
        {"certificate not PEM", {{TlsCertificateKey, certificates().file("garbage.pem")}}, certificates().file("garbage.pem")},
        {"key missing", {{TlsPrivateKeyKey, missing}}, missing},
        {"key is a certificate", {{TlsPrivateKeyKey, certificates().file("ca.pem")}}, certificates().file("ca.pem")},
        {"encrypted key without password", {{TlsPrivateKeyKey, certificates().file("server-encrypted.key")}},
         certificates().file("server-encrypted.key")},
        {"encrypted key, wrong password",
         {{TlsPrivateKeyKey, certificates().file("server-encrypted.key")}, {TlsKeyPasswordKey, "wrong-Pa55"}},
         certificates().file("server-encrypted.key")},
        {"client authority missing", {{TlsClientCaKey, missing}}, missing},
        {"key of another certificate", {{TlsPrivateKeyKey, certificates().file("stranger.key")}}, TlsPrivateKeyKey},
        {"RSA key for an EC certificate", {{TlsPrivateKeyKey, certificates().file("rsa.key")}}, TlsPrivateKeyKey},
        {"EC key for an RSA certificate", {{TlsCertificateKey, certificates().file("rsa.pem")}}, TlsPrivateKeyKey},
        {"key without certificate", {{TlsCertificateKey, ""}}, TlsCertificateKey},
    };
    // A fresh FakeServices and Transports for each case keeps one case's settings out of the next.
    // listenTcp must throw ListenerSetupError; returning normally is a failure. Either way, the
    // listener must not be listening afterwards.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServices local;
        local.set(TlsCertificateKey, certificates().file("server.pem"));
        local.set(TlsPrivateKeyKey, certificates().file("server.key"));
        for (const auto& [key, value] : c.settings)
            local.set(key, value);
        Transports transports(local.services());
        try {
            transports.listenTcp("0");
            ADD_FAILURE() << "listening";
        } catch (const ListenerSetupError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find(c.named), std::string::npos) << text;
            EXPECT_EQ(text.find("Pa55"), std::string::npos) << "a password in the message: " << text;
        }
        EXPECT_FALSE(transports.isListening());
    }
}

// TLS 1.2 is spoken only with an ephemeral elliptic-curve key exchange and AES-GCM or ChaCha20-Poly1305: a
// client offering only RSA key exchange or CBC suites is refused (and leaves a handshake row), one offering
// such a suite is answered. TLS 1.3 is as before (TlsClientsAreAnswered).
TEST_F(TlsListenerTest, Tls12OnlyWithEcdheAndAeadSuites)
{
    struct Case {
        const char* certificate;
        const char* key;
        const char* cipher;
        bool answered;
    };
    // With -tls1_2 and a single offered suite: plain RSA key exchange is refused even with GCM,
    // ECDHE with a CBC suite is refused, and ECDHE with GCM or ChaCha20-Poly1305 is answered.
    // ECDSA suites need the P-256 server pair, and RSA suites need rsa.pem.
    const Case cases[] = {
        {"rsa.pem", "rsa.key", "AES128-SHA", false},
        {"rsa.pem", "rsa.key", "AES256-GCM-SHA384", false},
        {"rsa.pem", "rsa.key", "ECDHE-RSA-AES128-SHA", false},
        {"rsa.pem", "rsa.key", "ECDHE-RSA-AES256-SHA384", false},
        {"rsa.pem", "rsa.key", "ECDHE-RSA-AES128-GCM-SHA256", true},
        {"rsa.pem", "rsa.key", "ECDHE-RSA-CHACHA20-POLY1305", true},
        {"server.pem", "server.key", "ECDHE-ECDSA-AES128-SHA", false},
        {"server.pem", "server.key", "ECDHE-ECDSA-AES256-GCM-SHA384", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cipher);
        fake.set(TlsCertificateKey, certificates().file(c.certificate));
        fake.set(TlsPrivateKeyKey, certificates().file(c.key));
        // fake is shared across cases and its rows accumulate, so each case checks that it added
        // exactly one row.
        const std::size_t rowsBefore = fake.rows().size();
        listen();
        const PeerRun run = runPeer("openssl", {"s_client", "-connect", target, "-quiet", "-tls1_2", "-cipher",
                                                c.cipher},
                                    QByteArray::fromStdString(framed(query("CI0001"))));
        ASSERT_TRUE(transports->listener().waitForIdle(5000));
        EXPECT_EQ(run.out.find("PID|1||CI0001") != std::string::npos, c.answered) << run.out;
        const auto rows = fake.rows();
        ASSERT_EQ(rows.size(), rowsBefore + 1);
        EXPECT_EQ(rows.back().fixedResult.rfind("TLS handshake failed: ", 0) == 0, !c.answered)
            << rows.back().fixedResult;
        // Stops this listener before the next case builds another one with different files.
        transports.reset();
    }
}

// Peers that open connections and never begin their handshake: one host holds at most
// MaxTlsConnectionsPerHost of them, the others are turned away at once, a laboratory on another address is
// answered meanwhile, and each held one is closed when TlsHandshakeTimeout has passed.
TEST_F(TlsListenerTest, SilentHandshakesDoNotLockOutAValidClient)
{
    // Handshakes time out after 3, as "within 3 s" below shows, long before the idle timeout, so
    // only the handshake deadline can close the silent connections during the test.
    fake.set(TlsHandshakeTimeoutKey, "3");
    fake.set(TcpIdleTimeoutKey, "60000");
    listen();
    const quint16 p = port;
    std::vector<std::unique_ptr<TcpClient>> silent;
    const auto opened = whileServing([&] {
        std::string error;
        try {
            for (int i = 0; i < 100; ++i) {
                silent.push_back(std::make_unique<TcpClient>(p));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        } catch (const std::exception& e) {
            error = e.what();
        }
        return error;
    });
    ASSERT_EQ(opened, "");
    ASSERT_TRUE(spinUntil(
        [&] { return transports->listener().openConnections() == HL7Listen::MaxTlsConnectionsPerHost; }));
    // The laboratory connects from another address while the silent connections are held (a client in this
    // process: the listener's own workers are running, which a child process would inherit half-made).
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(certificates().path("ca.pem"));
    const std::string answer = whileServing([&] {
        QSslSocket socket;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(ca);
        socket.setSslConfiguration(configuration);
        socket.setPeerVerifyName("localhost");
        TcpClient connection(p, "127.0.0.1", "127.0.0.2");
        // The connected descriptor is handed to QSslSocket with release(). The socket then runs
        // the TLS handshake over it, verifying against ca.pem as localhost.
        if (!socket.setSocketDescriptor(static_cast<qintptr>(connection.release())))
            return "no socket: " + socket.errorString().toStdString();
        socket.startClientEncryption();
        if (!socket.waitForEncrypted(10'000))
            return "no handshake: " + socket.errorString().toStdString();
        const std::string request = framed(query("LAB001"));
        socket.write(request.data(), static_cast<qint64>(request.size()));
        std::string got;
        // Reads until the MLLP end, FS CR, arrives, or 10 s pass with no data.
        while (got.find(std::string(1, FS) + "\r") == std::string::npos && socket.waitForReadyRead(10'000))
            got += socket.readAll().toStdString();
        return got;
    });
    EXPECT_NE(answer.find("PID|1||LAB001"), std::string::npos) << answer;
    EXPECT_EQ(transports->listener().openConnections(), HL7Listen::MaxTlsConnectionsPerHost)
        << "the silent ones are still held";

    // The handshake deadline (3 s, well before TcpIdleTimeout) closes the held ones.
    int closed = 0;
    // Each silent client is checked once with no wait. The closed ones are expected to be exactly
    // those refused on arrival: 100 − MaxTlsConnectionsPerHost, while the held ones still wait for
    // their deadline.
    for (auto& client : silent) {
        std::string ignored;
        closed += whileServing([&] { return client->receive(ignored, 0); }) ? 1 : 0;
    }
    EXPECT_EQ(closed, 100 - HL7Listen::MaxTlsConnectionsPerHost) << "refused at once";
    // The held connections close on the 3 s deadline, bringing the count to 0 within 5 s.
    ASSERT_TRUE(spinUntil([&] { return transports->listener().openConnections() == 0; }, 5000));
    // Flushing writes the refusal summary row that is still pending.
    transports->listener().refusals().flush();
    ASSERT_TRUE(transports->listener().waitForIdle(5000));
    int timedOut = 0, refusalRows = 0, answered = 0;
    // The 90 refusals, 100 connections minus the 10 held, leave two rows: the first refusal on its
    // own, and one row with "89 more" for the rest.
    const std::string refused = "Connection refused: 10 connections from 127.0.0.1 already open";
    for (const LogRow& row : fake.rows()) {
        if (row.fixedResult == "TLS handshake failed: no TLS handshake within 3 s")
            ++timedOut;
        else if (row.fixedResult == refused || row.fixedResult == refused + " (89 more connections in the last minute)")
            ++refusalRows;
        else if (row.fixedResult.empty())
            ++answered;
        else
            ADD_FAILURE() << row.fixedResult;
    }
    EXPECT_EQ(timedOut, HL7Listen::MaxTlsConnectionsPerHost);
    EXPECT_EQ(refusalRows, 2);
    EXPECT_EQ(answered, 1);
}

// Connections in their handshake take no more than MaxTcpConnections - HandshakeReservedSlots places.
TEST_F(TlsListenerTest, HandshakesLeaveTheLastPlacesFree)
{
    // With 12 places, only 2 should be open to connections in their handshake. The other 3 of the
    // 5 silent ones are refused.
    fake.set(MaxTcpConnectionsKey, "12");
    listen();
    const quint16 p = port;
    std::vector<std::unique_ptr<TcpClient>> silent;
    whileServing([&] {
        for (int i = 0; i < 5; ++i) {
            silent.push_back(std::make_unique<TcpClient>(p));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The value only gives whileServing something to return.
        return 0;
    });
    // Gives the listener time to accept all five connections and refuse the extra ones.
    spinFor(200);
    EXPECT_EQ(transports->listener().openConnections(), 2);
    transports->listener().refusals().flush();
    ASSERT_TRUE(spinUntil([&] { return fake.rows().size() == 2; }));
    const auto rows = fake.rows();
    const std::string refused = "Connection refused: 2 connections already in their TLS handshake, from 127.0.0.1";
    EXPECT_EQ(rows[0].fixedResult, refused);
    // The 3 refusals become one row for the first and one summary with "2 more".
    EXPECT_EQ(rows[1].fixedResult, refused + " (2 more connections in the last minute)");
}
