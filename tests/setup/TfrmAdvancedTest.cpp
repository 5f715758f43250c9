// The Advanced dialog driven offscreen: every field checked as the program uses it, good values stored as the
// program reads them, Cancel storing nothing, the client library's Test and Test connection through the
// native engine and the client-library test peer (locally and through its server), and Setup storing the
// server's path of a chosen practice.
#include "AdtWriter.h"
#include "Installation.h"
#include "MapRegistry.h"
#include "PeerSupport.h"
#include "Screenshots.h"
#include "db/EngineChoice.h"
#include "platform/ScriptedPrompter.h"
#include "platform/Secrets.h"
#include "setup/TfrmAdvanced.h"
#include "setup/TfrmSetup.h"
#include "transport/HL7Listen.h"
#include "transport/HostFilter.h"
#include "transport/TlsSettings.h"
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSslCertificate>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include "TestCertificates.h"
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#ifndef _WIN32
#include <sys/stat.h>
#endif

using platform::ScriptedPrompter;
using setup::TfrmAdvanced;

namespace {

// This password encrypts the test key, and every refused-value message is searched for it to show
// it never appears.
constexpr const char* KeyPassword = "Kp-5ecret!";

// A certificate authority, a server certificate issued by it with its key (also encrypted with KeyPassword),
// a key of another certificate, and a file that holds no PEM.
class Certificates : public testcerts::Folder {
public:
    Certificates()
    {
        selfSigned("ca", "/CN=Test Lab CA", 2);
        issued("server", "/CN=bridge.practice", "ca", 20);
        selfSigned("other", "/CN=x", 2);
        encryptedKey("server", KeyPassword, "server-encrypted.key");
        write(path("garbage.pem"), "not a certificate\n");
    }
};

const Certificates& certificates()
{
    // A function-local static builds the certificate files once, on first use, and all tests share
    // them. Its error is non-empty when they could not be made, and the TLS cases are then
    // skipped.
    static const Certificates made;
    return made;
}

// Used to compare the settings file's bytes before and after the dialog. A missing file gives "".
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class AdvancedDialogTest : public ::testing::Test {
protected:
    // The practice table holds one row. That row's name is what Test connection reports after
    // reading the table through the dictionary.
    AdvancedDialogTest()
    {
        // The practice table the connection test reads.
        adt::TableWriter pra(inst.practice + "/mwpra.adt");
        pra.addColumn("Practice Name", adt::Type::Character, 40);
        pra.addRow({"Family Practice Dubois"});
        pra.write();
        adt::writeDictionary(inst.practice + "/mwddf.add",
                             {{"MWPAT", "mwpat.adt"}, {"MWOPT", "mwopt.adt"}, {"MWPRA", "mwpra.adt"}});
    }

    // The callbacks read fixture members when they are called, not when the dialog is built.
    // Changing practiceFolder or pickResult later therefore changes what the open dialog gets
    // next. The fixed local addresses give the listen-address checks known answers.
    std::unique_ptr<TfrmAdvanced> open()
    {
        setup::AdvancedContext context;
        context.programPath = inst.programPath;
        context.prompter = &prompter;
        context.practiceFolder = [this] { return practiceFolder; };
        context.pickFile = [this](const std::string& title, const std::string&) {
            pickTitles.push_back(title);
            return pickResult;
        };
        context.localAddresses = [] { return QStringList{"192.168.10.5", "::1"}; };
        auto dialog = std::make_unique<TfrmAdvanced>(context);
        dialog->show();
        dialog->activateWindow();
        // Waiting for activation makes the later focus checks meaningful.
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        return dialog;
    }

    // A real click runs the dialog's own validation and storing, unlike calling accept directly.
    void clickOk(TfrmAdvanced& d) { QTest::mouseClick(d.cmdOK, Qt::LeftButton); }

    Installation inst;
    ScriptedPrompter prompter;
    // Declared after inst, so inst is already constructed when this initializer reads
    // inst.practice.
    std::string practiceFolder = inst.practice;
    std::string pickResult;
    std::vector<std::string> pickTitles;
};

// One refused input: how to enter it and the single message and focus it must produce.
struct BadValue {
    const char* name;
    std::function<void(TfrmAdvanced&)> enter;
    const char* caption;  // the field's label
    std::string text;     // the message (whole, or its start when startOnly)
    // When true, only the start of the message is compared, because the rest comes from the loader
    // or the file system.
    bool startOnly;
    // The objectName of the control expected to hold focus after the refusal.
    const char* focus;    // the control focused
};

TEST_F(AdvancedDialogTest, EachFieldsBadValuesAreRefusedWithItsMessageAndNothingIsStored)
{
    const auto& c = certificates();
    auto text = [](QLineEdit* e, const std::string& v) { e->setText(QString::fromStdString(v)); };
    // Returns a lambda that captures the four paths by value, so it outlives this call and can be
    // stored in a BadValue.
    auto tls = [&](std::string cert, std::string key, std::string password, std::string ca) {
        return [=](TfrmAdvanced& d) {
            d.txtTlsCertificate->setText(QString::fromStdString(cert));
            d.txtTlsPrivateKey->setText(QString::fromStdString(key));
            d.txtTlsKeyPassword->setText(QString::fromStdString(password));
            d.txtTlsClientCa->setText(QString::fromStdString(ca));
        };
    };
    // This path is never created, so loading it always fails.
    const std::string missingLibrary = inst.dir + "/no-such-libace.so";
    std::vector<BadValue> cases = {
        {"client library that does not load", [&](TfrmAdvanced& d) { d.cbEngine->setCurrentIndex(2); text(d.txtClientLibrary, missingLibrary); },
         "Client library", "The database client library " + missingLibrary + " could not be loaded: ", true, "txtClientLibrary"},
        {"a named library is loaded under Automatic too", [&](TfrmAdvanced& d) { text(d.txtClientLibrary, missingLibrary); },
         "Client library", "The database client library " + missingLibrary + " could not be loaded: ", true, "txtClientLibrary"},
        {"server address without a scheme", [&](TfrmAdvanced& d) { text(d.txtServerRootPath, "dbserver/MediData"); },
         "Server address of the root data folder",
         "'dbserver/MediData' is not a server address such as tcp://dbserver:6262/MediData", false, "txtServerRootPath"},
        {"server address without a folder", [&](TfrmAdvanced& d) { text(d.txtServerRootPath, "tcp://dbserver:6262"); },
         "Server address of the root data folder",
         "'tcp://dbserver:6262' is not a server address such as tcp://dbserver:6262/MediData", false, "txtServerRootPath"},
        {"server address with the files engine", [&](TfrmAdvanced& d) { d.cbEngine->setCurrentIndex(1); text(d.txtServerRootPath, "tcp://dbserver:6262/MediData"); },
         "Server address of the root data folder", "A database server is reached through the client library", true, "txtServerRootPath"},
        {"listen address in octal", [&](TfrmAdvanced& d) { d.cbListenAddress->setEditText("192.168.010.5"); },
         "Listen on address", "ListenAddress: '192.168.010.5' is not an IP address of this computer", false, "cbListenAddress"},
        {"listen address as a name", [&](TfrmAdvanced& d) { d.cbListenAddress->setEditText("localhost"); },
         "Listen on address", "ListenAddress: 'localhost' is not an IP address of this computer", false, "cbListenAddress"},
        {"allowed host with a prefix too long", [&](TfrmAdvanced& d) { text(d.txtAllowedHosts, "192.168.10.20, 10.0.0.0/33"); },
         "Allowed hosts", "AllowedHosts: '10.0.0.0/33' is neither an IP address nor an address range such as 192.168.1.0/24", false, "txtAllowedHosts"},
        {"allowed host as a name", [&](TfrmAdvanced& d) { text(d.txtAllowedHosts, "labhost"); },
         "Allowed hosts", "AllowedHosts: 'labhost' is neither an IP address nor an address range such as 192.168.1.0/24", false, "txtAllowedHosts"},
    };
    // The TLS files (made with openssl where it is installed).
    const std::vector<BadValue> tlsCases = {
        {"certificate without key", tls(c.file("server.pem"), "", "", ""),
         "TLS private key", "TLS needs both TlsCertificate and TlsPrivateKey; only TlsCertificate is set", false, "txtTlsPrivateKey"},
        {"key without certificate", tls("", c.file("server.key"), "", ""),
         "TLS certificate", "TLS needs both TlsCertificate and TlsPrivateKey; only TlsPrivateKey is set", false, "txtTlsCertificate"},
        {"certificate file missing", tls(c.file("missing.pem"), c.file("server.key"), "", ""),
         "TLS certificate", "TlsCertificate: the file " + c.file("missing.pem") + " cannot be read", true, "txtTlsCertificate"},
        {"certificate file without PEM", tls(c.file("garbage.pem"), c.file("server.key"), "", ""),
         "TLS certificate", "TlsCertificate: the file " + c.file("garbage.pem") + " holds no PEM certificate", false, "txtTlsCertificate"},
        {"encrypted key without password", tls(c.file("server.pem"), c.file("server-encrypted.key"), "", ""),
         "TLS key password", "TlsPrivateKey: the file " + c.file("server-encrypted.key") +
             " holds no PEM private key that can be read (an encrypted key needs TlsKeyPassword)", false, "txtTlsKeyPassword"},
        {"encrypted key with a wrong password", tls(c.file("server.pem"), c.file("server-encrypted.key"), "wrong", ""),
         "TLS key password", "TlsPrivateKey: the file " + c.file("server-encrypted.key") +
             " holds no PEM private key that can be read with the TlsKeyPassword given", false, "txtTlsKeyPassword"},
        {"key of another certificate", tls(c.file("server.pem"), c.file("other.key"), "", ""),
         "TLS private key", "TlsPrivateKey: the key in " + c.file("other.key") + " does not belong to the certificate in " +
             c.file("server.pem"), true, "txtTlsPrivateKey"},
        {"client CA without PEM", tls(c.file("server.pem"), c.file("server.key"), "", c.file("garbage.pem")),
         "TLS client CA", "TlsClientCa: the file " + c.file("garbage.pem") + " holds no PEM certificate", false, "txtTlsClientCa"},
    };
    // The TLS cases need the certificate files, so they are added only when those were made.
    if (c.error.empty())
        cases.insert(cases.end(), tlsCases.begin(), tlsCases.end());
    else
        std::cout << "TLS cases left out: " << c.error << "\n";
    inst.configure();
    // Snapshot of the configured settings file. Every refused case must leave it byte for byte the
    // same.
    const std::string before = fileBytes(inst.settingsPath());
    for (const BadValue& bad : cases) {
        SCOPED_TRACE(bad.name);
        // A fresh prompter for each case, so that exactly one message from this case is counted.
        prompter = ScriptedPrompter();
        auto d = open();
        bad.enter(*d);
        clickOk(*d);
        ASSERT_EQ(prompter.messages().size(), 1u);
        EXPECT_EQ(prompter.messages()[0].caption, bad.caption);
        if (bad.startOnly)
            EXPECT_EQ(prompter.messages()[0].text.substr(0, bad.text.size()), bad.text) << prompter.messages()[0].text;
        else
            EXPECT_EQ(prompter.messages()[0].text, bad.text);
        // The password is never part of a message.
        EXPECT_EQ(prompter.messages()[0].text.find(KeyPassword), std::string::npos);
        EXPECT_TRUE(d->isVisible());
        // In an editable combo box, focus lands on its inner line edit. That widget is mapped back
        // to the combo so the expected name matches.
        QWidget* focused = QApplication::focusWidget();
        if (focused && bad.focus == std::string("cbListenAddress") && focused->parentWidget() == d->cbListenAddress)
            focused = d->cbListenAddress;
        EXPECT_EQ(focused ? focused->objectName().toStdString() : "", bad.focus);
        EXPECT_EQ(fileBytes(inst.settingsPath()), before);
    }
}

TEST_F(AdvancedDialogTest, GoodValuesAreStoredAsTheProgramReadsThem)
{
    // Skips when the certificate files could not be made.
    if (!certificates().error.empty())
        GTEST_SKIP() << certificates().error;
    const auto& c = certificates();
    inst.configure();
    auto d = open();
    // Index 0 is Automatic, where an unnamed library that does not load is accepted.
    d->cbEngine->setCurrentIndex(0); // Automatic: an unnamed library that does not load is no fault
    d->txtServerRootPath->setText("tcp://dbserver:6262/MediData");
    d->cbListenAddress->setCurrentIndex(d->cbListenAddress->findText("::1"));
    d->txtAllowedHosts->setText("192.168.10.20, 10.4.0.0/16 fd00::/8");
    // pickFile returns whatever pickResult holds at the moment of the click, so it is set before
    // each browse button. The three clicks account for the three titles checked below.
    pickResult = c.file("server.pem");
    QTest::mouseClick(d->sbTlsCertificate, Qt::LeftButton);
    pickResult = c.file("server-encrypted.key");
    QTest::mouseClick(d->sbTlsPrivateKey, Qt::LeftButton);
    pickResult = c.file("ca.pem");
    QTest::mouseClick(d->sbTlsClientCa, Qt::LeftButton);
    d->txtTlsKeyPassword->setText(KeyPassword);
    EXPECT_EQ(d->txtTlsKeyPassword->echoMode(), QLineEdit::Password);
    // The certificate's subject and expiry are shown as soon as it is chosen.
    EXPECT_NE(d->lblCertificate->text().indexOf("bridge.practice"), -1) << d->lblCertificate->text().toStdString();
    // The expiry is read from the certificate independently and matched as UTC to the minute.
    const QSslCertificate chosen = QSslCertificate::fromPath(c.path("server.pem")).value(0);
    EXPECT_NE(d->lblCertificate->text().indexOf(chosen.expiryDate().toUTC().toString("yyyy-MM-dd hh:mm")), -1);
    clickOk(*d);
    // The streamed operand is evaluated only when the assertion fails, that is, when at least one
    // message exists, so indexing [0] is valid there.
    ASSERT_TRUE(prompter.messages().empty()) << prompter.messages()[0].text;
    EXPECT_EQ(d->result(), QDialog::Accepted);

    const platform::Settings s = inst.settings();
    EXPECT_EQ(s.read(platform::Settings::DatabaseEngine), "Auto");
    // No library was typed in, so ClientLibrary is stored empty.
    EXPECT_EQ(s.read(platform::Settings::ClientLibrary), "");
    EXPECT_EQ(s.read(platform::Settings::ServerRootPath), "tcp://dbserver:6262/MediData");
    EXPECT_EQ(s.read(transport::ListenAddressKey), "::1");
    EXPECT_EQ(s.read(transport::AllowedHostsKey), "192.168.10.20, 10.4.0.0/16 fd00::/8");
    EXPECT_EQ(s.read(transport::TlsCertificateKey), c.file("server.pem"));
    EXPECT_EQ(s.read(transport::TlsPrivateKeyKey), c.file("server-encrypted.key"));
    EXPECT_EQ(s.read(transport::TlsClientCaKey), c.file("ca.pem"));
    EXPECT_EQ(s.secret(platform::Settings::TlsKeyPassword), KeyPassword);
    EXPECT_EQ(pickTitles.size(), 3u);
    // As the listener reads them.
    EXPECT_EQ(transport::listenAddressOf(s.read(transport::ListenAddressKey)), QHostAddress("::1"));
    const auto hosts = transport::HostFilter::parse(s.read(transport::AllowedHostsKey));
    EXPECT_TRUE(hosts.admits(QHostAddress("10.4.200.1")));
    EXPECT_FALSE(hosts.admits(QHostAddress("10.5.0.1")));
    transport::Services services;
    services.setting = [&s](const char* key) { return s.read(key); };
    // Built from the stored settings alone. With a client CA set, peers must present a
    // certificate.
    const auto tls = transport::serverTlsConfiguration(services);
    ASSERT_TRUE(tls.has_value());
    EXPECT_EQ(tls->peerVerifyMode(), QSslSocket::VerifyPeer);
    // The secret is not in the file as clear text where the system protects it; elsewhere only the owner may
    // read the file.
    if (platform::secret_system::protects()) {
        EXPECT_EQ(fileBytes(inst.settingsPath()).find(KeyPassword), std::string::npos);
    } else {
#ifndef _WIN32
        struct stat st {};
        ASSERT_EQ(::stat(inst.settingsPath().c_str(), &st), 0);
        // When secrets are not protected, the file is readable by its owner alone (mode 0600).
        EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    }

    // Shown again as stored; the engines by their names in the list.
    auto again = open();
    // The reopened dialog shows the password in clear text in its field.
    EXPECT_EQ(again->values().tlsKeyPassword, KeyPassword);
    EXPECT_EQ(again->cbListenAddress->currentText(), "::1");
    // The server path is cleared each time because the native engine refuses a server address.
    // Index 1 stores "Native" and index 0 stores "Auto".
    for (const auto& [index, stored] : std::vector<std::pair<int, std::string>>{{1, "Native"}, {0, "Auto"}}) {
        again->cbEngine->setCurrentIndex(index);
        again->txtServerRootPath->clear();
        clickOk(*again);
        EXPECT_EQ(inst.settings().read(platform::Settings::DatabaseEngine), stored);
    }
}

TEST_F(AdvancedDialogTest, Screenshot)
{
    inst.configure();
    platform::Settings s = inst.settings();
    // Stored values make the screenshot show filled-in fields.
    s.write(platform::Settings::ServerRootPath, "tcp://dbserver:6262/MediData");
    s.write(transport::AllowedHostsKey, "192.168.10.20, 10.4.0.0/16");
    s.write(platform::Settings::TlsKeyPassword, "secret");
    auto d = open();
    EXPECT_EQ(d->windowTitle(), "Advanced Setup");
    const QString path = saveScreenshot(d->grab().toImage(), "setup-advanced");
    EXPECT_FALSE(QImage(path).isNull());
}

// A key password protected on another computer cannot be read here: the dialog names the setting, shows the
// other values and asks for the password anew.
TEST_F(AdvancedDialogTest, UnreadableProtectedPasswordIsNamedAndAskedAnew)
{
    inst.configure();
    platform::Settings s = inst.settings();
    s.write(transport::AllowedHostsKey, "10.0.0.1");
    // A protected value that cannot be unprotected on this computer.
    s.write(platform::Settings::TlsKeyPassword, "protected:00112233445566778899aabbccddeeff");
    auto d = open();
    // The dialog still opens. It shows one message that starts with the setting's name and does
    // not contain the stored bytes, leaves the password field empty, and loads the other values.
    EXPECT_TRUE(d->openedWithProblem());
    ASSERT_EQ(prompter.messages().size(), 1u);
    EXPECT_EQ(prompter.messages()[0].caption, "Advanced Setup");
    EXPECT_EQ(prompter.messages()[0].text.rfind("TlsKeyPassword: ", 0), 0u) << prompter.messages()[0].text;
    EXPECT_EQ(prompter.messages()[0].text.find("00112233"), std::string::npos);
    EXPECT_EQ(d->txtTlsKeyPassword->text(), "");
    EXPECT_EQ(d->txtAllowedHosts->text(), "10.0.0.1");
}

TEST_F(AdvancedDialogTest, CancelStoresNothing)
{
    inst.configure();
    // Stored as clear text, which the dialog shows as it stands.
    inst.settings().write(platform::Settings::TlsKeyPassword, "clear-text");
    const std::string before = fileBytes(inst.settingsPath());
    auto d = open();
    EXPECT_EQ(d->txtTlsKeyPassword->text(), "clear-text");
    // Several fields are changed before Cancel, so the unchanged file proves none of them was
    // stored.
    d->cbEngine->setCurrentIndex(1);
    d->txtAllowedHosts->setText("10.0.0.1");
    d->txtTlsKeyPassword->setText("other");
    QTest::mouseClick(d->cmdCancel, Qt::LeftButton);
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_TRUE(prompter.messages().empty());
    EXPECT_EQ(fileBytes(inst.settingsPath()), before);
}

TEST_F(AdvancedDialogTest, ClearTextSecretsAreReadAndRewrittenProtectedWhenTheDialogStores)
{
    inst.configure();
    platform::Settings s = inst.settings();
    s.write(platform::Settings::PracticePassword, "practice-clear");
    // Before the dialog stores, the file is also made readable by others (mode 0644), so the 0600
    // check below shows that storing resets the mode.
    s.write(platform::Settings::TlsKeyPassword, "");
#ifndef _WIN32
    ::chmod(inst.settingsPath().c_str(), 0644);
#endif
    EXPECT_EQ(s.practicePassword(), "practice-clear"); // clear text is read as it stands
    auto d = open();
    clickOk(*d);
    ASSERT_TRUE(prompter.messages().empty()) << prompter.messages()[0].text;
    // The rewritten secret still reads back as the same clear text through practicePassword.
    EXPECT_EQ(s.practicePassword(), "practice-clear");
    const std::string stored = s.read(platform::Settings::PracticePassword);
    if (platform::secret_system::protects()) {
        EXPECT_EQ(stored.rfind("protected:", 0), 0u);
        EXPECT_EQ(fileBytes(inst.settingsPath()).find("practice-clear"), std::string::npos);
    } else {
        EXPECT_EQ(stored, "practice-clear");
#ifndef _WIN32
        struct stat st {};
        ASSERT_EQ(::stat(inst.settingsPath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    }
}

TEST_F(AdvancedDialogTest, TestConnectionThroughTheNativeEngine)
{
    inst.configure();
    auto d = open();
    // Index 1 selects the native engine.
    d->cbEngine->setCurrentIndex(1);
    QTest::mouseClick(d->cmdTestConnection, Qt::LeftButton);
    ASSERT_EQ(prompter.messages().size(), 1u);
    EXPECT_EQ(prompter.messages()[0].caption, "Test connection");
    EXPECT_EQ(prompter.messages()[0].text, "Connected to the practice \"Family Practice Dubois\".");

    // A practice folder without the practice's files: the engine's own message.
    prompter = ScriptedPrompter();
    // The folder does not exist, and the engine's message names the dictionary file it could not
    // open.
    practiceFolder = inst.dir + "/gone";
    QTest::mouseClick(d->cmdTestConnection, Qt::LeftButton);
    ASSERT_EQ(prompter.messages().size(), 1u);
    EXPECT_NE(prompter.messages()[0].text.find("mwddf.add"), std::string::npos) << prompter.messages()[0].text;

    // Nothing chosen in Setup yet.
    prompter = ScriptedPrompter();
    // With no practice chosen, the dialog asks for one instead of trying to connect.
    practiceFolder.clear();
    QTest::mouseClick(d->cmdTestConnection, Qt::LeftButton);
    ASSERT_EQ(prompter.messages().size(), 1u);
    EXPECT_EQ(prompter.messages()[0].text, "Please select the practice to attach to the bridge.");
}

TEST_F(AdvancedDialogTest, TestLibrarySaysWhichLibraryAnsweredOrWhyNot)
{
    auto d = open();
    const std::string missing = inst.dir + "/no-such-libace.so";
    d->txtClientLibrary->setText(QString::fromStdString(missing));
    QTest::mouseClick(d->cmdTestLibrary, Qt::LeftButton);
    ASSERT_EQ(prompter.messages().size(), 1u);
    EXPECT_EQ(prompter.messages()[0].caption, "Client library");
    EXPECT_NE(prompter.messages()[0].text.find(missing), std::string::npos);
    // An empty peerLibrary means the test peer is not available, so only the failing-load part
    // runs.
    if (peertest::peerLibrary().empty())
        return;
    prompter = ScriptedPrompter();
    d->txtClientLibrary->setText(QString::fromStdString(peertest::peerLibrary()));
    QTest::mouseClick(d->cmdTestLibrary, Qt::LeftButton);
    ASSERT_EQ(prompter.messages().size(), 1u);
    // rfind at position 0 equals 0 only when the text starts with the expected prefix.
    EXPECT_EQ(prompter.messages()[0].text.rfind(peertest::peerLibrary() + " answered, ", 0), 0u)
        << prompter.messages()[0].text;
}

TEST_F(AdvancedDialogTest, TestConnectionThroughTheClientLibraryLocallyAndThroughItsServer)
{
    DOVEX_REQUIRE_PEER();
    // The dictionary uses the same user and password that Settings supplies by default, so the
    // default credentials log in.
    peertest::createDictionary(inst.practice, "mwddf.add", {"mwpat.adt", "mwopt.adt", "mwpra.adt"}, "User",
                               "kelpdrum");
    inst.configure();
    inst.settings().write(platform::Settings::DatabaseEngine, "Client");
    inst.settings().write(platform::Settings::ClientLibrary, peertest::peerLibrary());
    auto d = open();
    // A stored "Client" engine opens on index 2.
    ASSERT_EQ(d->cbEngine->currentIndex(), 2);
    // Resets the prompter, clicks, and returns the single message, or a marker when there was not
    // exactly one.
    auto testConnection = [&] {
        prompter = ScriptedPrompter();
        QTest::mouseClick(d->cmdTestConnection, Qt::LeftButton);
        return prompter.messages().size() == 1 ? prompter.messages()[0].text : std::string("(no message)");
    };
    EXPECT_EQ(testConnection(), "Connected to the practice \"Family Practice Dubois\".");

    // The library's own message for a refused login.
    d->txtClientLibrary->setText(QString::fromStdString(peertest::refusingLibrary()));
    const std::string refused = testConnection();
    EXPECT_EQ(refused.find("Connected"), std::string::npos) << refused;
    EXPECT_FALSE(refused.empty());
    // The accepting library is put back before the server part.
    d->txtClientLibrary->setText(QString::fromStdString(peertest::peerLibrary()));

#ifndef _WIN32
    // The peer server serves the root data folder, and uri("") gives its root address. After stop,
    // the message mentions connecting instead of reporting success.
    peertest::PeerServer server(inst.root);
    d->txtServerRootPath->setText(QString::fromStdString(server.uri("")));
    EXPECT_EQ(testConnection(), "Connected to the practice \"Family Practice Dubois\".");
    server.stop();
    const std::string down = testConnection();
    EXPECT_EQ(down.find("Connected"), std::string::npos) << down;
    EXPECT_NE(down.find("connect"), std::string::npos) << down;
#endif
}

// Setup: the Advanced button after Close and Apply in the tab order; with a server address of the root data
// folder the chosen practice is stored as the server's path of its folder and preselected from it.
class SetupWithAdvancedTest : public AdvancedDialogTest {
protected:
    SetupWithAdvancedTest()
    {
        // Setup lists the practices under the root data path read from this registry value.
        registry.set(platform::Hive::CurrentUser, platform::MediSoftKey, platform::RootDataPathValue, inst.root);
    }
    std::unique_ptr<setup::TfrmSetup> openSetup()
    {
        setup::SetupContext context;
        context.programPath = inst.programPath;
        context.registry = &registry;
        context.engine = db::defaultEngine();
        context.prompter = &prompter;
        context.serialPorts = [] { return QStringList{"COM1"}; };
        context.browseFolder = [](const std::string&) { return std::string(); };
        context.localAddresses = [] { return QStringList{"192.168.10.5"}; };
        // Setup hands the Advanced dialog to this hook instead of running it itself. The test
        // counts the calls and acts on the dialog through onAdvanced.
        context.showAdvanced = [this](TfrmAdvanced& dialog) {
            ++advancedShown;
            if (onAdvanced)
                onAdvanced(dialog);
        };
        auto dialog = std::make_unique<setup::TfrmSetup>(context);
        dialog->show();
        dialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        return dialog;
    }
    MapRegistry registry;
    int advancedShown = 0;
    std::function<void(TfrmAdvanced&)> onAdvanced;
};

TEST_F(SetupWithAdvancedTest, AdvancedButtonComesLastAndItsServerAddressGivesThePracticesServerPath)
{
    inst.settings().write(platform::Settings::TCPPort, "5100");
    auto d = openSetup();
    EXPECT_EQ(d->cmdClose->nextInFocusChain(), d->cmdApply);
    EXPECT_EQ(d->cmdApply->nextInFocusChain(), d->cmdAdvanced);
    EXPECT_EQ(d->size(), QSize(545, 241));

    // Pick the practice, then set a server address in the Advanced dialog.
    d->txtPrac->setCurrentIndex(0);
    // The signal is emitted directly because setCurrentIndex alone does not emit activated.
    d->txtPrac->activated(0);
    onAdvanced = [](TfrmAdvanced& a) {
        a.cbEngine->setCurrentIndex(0);
        // The trailing "/" is not doubled. The practice folder's last name is appended, which
        // gives ".../MediData/DEMO" below.
        a.txtServerRootPath->setText("tcp://dbserver:6262/MediData/");
        QTest::mouseClick(a.cmdOK, Qt::LeftButton);
        EXPECT_EQ(a.result(), QDialog::Accepted);
    };
    QTest::mouseClick(d->cmdAdvanced, Qt::LeftButton);
    EXPECT_EQ(advancedShown, 1);
    EXPECT_TRUE(prompter.messages().empty());
    EXPECT_EQ(d->practiceFolder(), inst.practice);
    EXPECT_EQ(d->practiceDataPath(), "tcp://dbserver:6262/MediData/DEMO");

    // Stored so, the practice is chosen again from it.
    inst.settings().write(platform::Settings::DataPath, d->practiceDataPath());
    auto again = openSetup();
    EXPECT_EQ(again->txtPrac->currentText(), "Demo Practice");
}

TEST(PracticeDataPath, ServerAddressAndThePracticeFoldersName)
{
    struct Case {
        const char* server;
        const char* folder;
        const char* stored;
    };
    // An empty server address leaves the folder unchanged. Otherwise the folder's last name, with
    // either delimiter and any trailing delimiter ignored, follows the server address after
    // exactly one "/". A non-ASCII byte in that name is carried over unchanged.
    const Case cases[] = {
        {"", "/srv/medidata/DEMO", "/srv/medidata/DEMO"},
        {"tcp://db:6262/MediData", "/srv/medidata/DEMO", "tcp://db:6262/MediData/DEMO"},
        {"tcp://db:6262/MediData/", "C:\\MediData\\TUTOR\\", "tcp://db:6262/MediData/TUTOR"},
        {"tcp://db:6262/", "\\\\server\\share\\MediData\\D\xC9MO01", "tcp://db:6262/D\xC9MO01"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(setup::practiceDataPathFor(c.server, c.folder), c.stored) << c.folder;
}

} // namespace
