// Set up in the program alone, through the client library's server: Setup and its Advanced dialog drive the
// real program of a generated installation.
#include "PeerSupport.h"
#include "ProgramRun.h"
#include "db/EngineChoice.h"
#include "platform/Registry.h"
#include "platform/ScriptedPrompter.h"
#include "platform/Settings.h"
#include "setup/TfrmAdvanced.h"
#include "setup/TfrmSetup.h"
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include "TestCertificates.h"
#include <gtest/gtest.h>

namespace {

using namespace programrun;

// Set up in the program alone: the Advanced dialog names the client library, the database server's address of
// the root data folder and the TLS files; choosing the practice in Setup then stores its server path, and the
// program answers lcm-query over TLS through the server without a hand-edited setting.
TEST(SetupThroughServer, DialogsAloneSetUpTheProgramToAnswerOverTlsThroughTheServer)
{
    // The peer library is needed twice here: it is the server the installation's data goes through
    // and the client library named in Advanced.
    DOVEX_REQUIRE_PEER();
    testcerts::Folder tls;
    // A missing openssl skips the test. Any other failure while making the certificates is caught
    // by the assert after the files are written.
    if (tls.error.rfind("openssl is not installed", 0) == 0)
        GTEST_SKIP() << tls.error;
    tls.selfSigned("ca", "/CN=Lab CA", 2);
    tls.issued("server", "/CN=bridge", "ca", 2, "subjectAltName=IP:127.0.0.1\n");
    tls.encryptedKey("server", "Key-Pa55", "server-encrypted.key");
    ASSERT_TRUE(tls.error.empty()) << tls.error;
    // lcm-query trusts only this CA, through --ca below.
    const QString ca = tls.path("ca.pem");

    // Fails with the whole makeinstall listing when that listing did not name a port, a chart and
    // a practice.
    const GeneratedInstallation installation("dovex-setup-server-", 50);
    ASSERT_TRUE(installation.complete()) << installation.listing;
    const fs::path& dir = installation.dir;
    const std::string& port = installation.port;
    const std::string& chart = installation.chart;
    const fs::path& practice = installation.practice;
    // The peer rebuilds the dictionaries before the server is constructed over dir/data, so the
    // server serves files it can read.
    peertest::useLibraryDictionaries(dir / "data");
    peertest::PeerServer server(dir / "data");

    const std::string programPath = (dir / "DovexLCMMS17").string();
    const platform::RegFileRegistry registry((dir / "registry.reg").string());
    platform::ScriptedPrompter prompter;
    setup::SetupContext context;
    context.programPath = programPath;
    context.registry = &registry;
    // The engine choice and client library come from the program's stored settings, which are the
    // values the Advanced dialog fills in below.
    context.engine = db::engineFromSettings([programPath] {
        const platform::Settings s = platform::Settings::forProgram(programPath);
        return db::EngineSettings{s.read(platform::Settings::DatabaseEngine), s.read(platform::Settings::ClientLibrary)};
    });
    context.prompter = &prompter;
    // An empty list keeps the test independent of the machine's serial ports.
    context.serialPorts = [] { return QStringList{}; };
    // Runs when Setup opens Advanced. It fills every field as a user would and presses OK, and a
    // dialog that refuses the values fails the test right here.
    context.showAdvanced = [&](setup::TfrmAdvanced& a) {
        a.cbEngine->setCurrentIndex(2); // Client library
        a.txtClientLibrary->setText(QString::fromStdString(peertest::peerLibrary()));
        a.txtServerRootPath->setText(QString::fromStdString(server.uri("")));
        a.cbListenAddress->setEditText("127.0.0.1");
        // Only loopback clients are allowed, and lcm-query below connects from 127.0.0.1.
        a.txtAllowedHosts->setText("127.0.0.0/8");
        a.txtTlsCertificate->setText(tls.path("server.pem"));
        a.txtTlsPrivateKey->setText(tls.path("server-encrypted.key"));
        a.txtTlsKeyPassword->setText("Key-Pa55");
        // Left empty, and lcm-query below presents no client certificate.
        a.txtTlsClientCa->clear();
        QTest::mouseClick(a.cmdOK, Qt::LeftButton);
        EXPECT_EQ(a.result(), QDialog::Accepted);
    };
    {
        setup::TfrmSetup dialog(context);
        // formError() means Setup could not load. The first prompter message, if there is one,
        // says why.
        ASSERT_FALSE(dialog.formError()) << (prompter.messages().empty() ? "" : prompter.messages()[0].text);
        QTest::mouseClick(dialog.cmdAdvanced, Qt::LeftButton);
        // The listing's Practice line reads '<folder> (<name>)'. This takes the text after ' ('
        // and drops the closing ')', so 'p1 (Demo)' gives 'Demo', which is then looked up in the
        // practice list.
        const int row = dialog.txtPrac->findText(QString::fromStdString(lineAfter(installation.listing, "Practice").substr(
                                                     lineAfter(installation.listing, "Practice").find(" (") + 2)).chopped(1));
        // Falls back to the first practice when the name is not listed.
        dialog.txtPrac->setCurrentIndex(row >= 0 ? row : 0);
        // setCurrentIndex does not emit activated(), so it is emitted by hand to run Setup's
        // handler for a user's choice.
        dialog.txtPrac->activated(dialog.txtPrac->currentIndex());
        QTest::mouseClick(dialog.cmdApply, Qt::LeftButton);
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        // Any message box raised during Apply fails the test, showing its caption and text.
        ASSERT_TRUE(prompter.messages().empty()) << prompter.messages()[0].caption << ": " << prompter.messages()[0].text;
        // What the Setup run writes after OK.
        platform::Settings& settings = dialog.iniSettings();
        // The dialog itself does not store these values. DataPath is the one under test: it must
        // be the server root from Advanced joined with the chosen practice's folder.
        settings.write(platform::Settings::TransferType, "TCP");
        settings.write(platform::Settings::CommPort, dialog.portText());
        settings.write(platform::Settings::DataPath, dialog.practiceDataPath());
        settings.write(platform::Settings::NetworkRequest, dialog.requestText());
        settings.write(platform::Settings::NetworkResult, dialog.resultText());
        settings.write(platform::Settings::TCPPort, dialog.tcpPortText());
    }
    // Read back through a new Settings object after the dialog is gone, so only what reached
    // storage counts.
    const platform::Settings stored = platform::Settings::forProgram(programPath);
    EXPECT_EQ(stored.read(platform::Settings::DataPath), server.uri(practice.filename().string()));

    // The program starts only after Setup, so it reads what Setup stored.
    Program program(dir);
    // With --tls and the test CA, the program must serve TLS using the encrypted key that the
    // Advanced password unlocks.
    const std::string query = quoted(fs::path(DOVEX_BINARY_DIR) / "tools/lcm-query/lcm-query") +
                              " --raw --timeout 10000 --tls --ca " + quoted(fs::path(ca.toStdString())) + " 127.0.0.1:" + port + " ";
    std::string answer = program.askWhileStarting(query + chart);
    ASSERT_NE(answer.find("MSA|AA|"), std::string::npos) << answer << program.output();
    EXPECT_NE(answer.find("PID|1|" + chart + "|"), std::string::npos) << answer;
    // Empty output means start-up through the client engine raised no message box.
    EXPECT_EQ(program.output(), "") << program.output();
}

} // namespace
