// The real program from a generated installation answering through the client library and the library's
// database server on loopback: the practice's data path names it on the server.
#include "PeerSupport.h"
#include "db/EngineChoice.h"
#include "platform/Registry.h"
#include "platform/ScriptedPrompter.h"
#include "platform/Settings.h"
#include "setup/TfrmAdvanced.h"
#include "setup/TfrmSetup.h"
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string lineAfter(const std::string& text, const std::string& label)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex(label + ": ([^\n]*)")) ? m[1].str() : std::string();
}

class Program {
public:
    Program(const fs::path& dir) : dir_(dir)
    {
        const std::string program = (dir / "DovexLCMMS17").string();
        const std::string output = (dir / "program.out").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::chdir(dir.c_str());
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("DOVEX_UNATTENDED_ANSWERS", "", 1);
            std::freopen(output.c_str(), "w", stdout);
            std::freopen((output + ".err").c_str(), "w", stderr);
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Program()
    {
        if (running()) {
            ::kill(pid_, SIGTERM);
            for (int i = 0; i < 100 && running(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (running())
                ::kill(pid_, SIGKILL);
        }
        ::waitpid(pid_, nullptr, 0);
    }
    bool running()
    {
        if (exited_)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
            exited_ = true;
        return !exited_;
    }
    std::string output() const
    {
        std::ifstream in(dir_ / "program.out", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    fs::path dir_;
    pid_t pid_ = 0;
    bool exited_ = false;
};

TEST(ProgramThroughServer, AnswersKeepsRunningWhileTheServerIsDownAndAnswersAgain)
{
    DOVEX_REQUIRE_PEER();
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("dovex-server-" + std::to_string(rd()));
    struct Cleanup {
        fs::path p;
        ~Cleanup()
        {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{dir};
    const std::string listing = run(quoted(fs::path(DOVEX_SOURCE_DIR) / "tools/makeinstall/makeinstall") +
                                    " --build " + quoted(DOVEX_BINARY_DIR) + " --out " + quoted(dir) +
                                    " --patients 200 2>&1");
    const std::string port = lineAfter(listing, "TCP port");
    const std::string chart = lineAfter(listing, "Chart number");
    const fs::path practice = lineAfter(listing, "Practice").substr(0, lineAfter(listing, "Practice").find(" ("));
    ASSERT_FALSE(port.empty() || chart.empty() || practice.empty()) << listing;
    peertest::useLibraryDictionaries(dir / "data");

    peertest::PeerServer server(dir / "data");
    {
        std::ofstream nfo(dir / "DovexLCMMS17.NFO", std::ios::binary | std::ios::trunc);
        nfo << "[Options]\r\nTransferType=TCP\r\nCommPort=\r\nDataPath=" << server.uri(practice.filename().string())
            << "\r\nNetworkRequest=\r\nNetworkResult=\r\nTCPPort=" << port << "\r\nLogging=1\r\n"
            << "DatabaseEngine=Client\r\nClientLibrary=" << peertest::peerLibrary() << "\r\n";
    }
    Program program(dir);
    const std::string query =
        quoted(fs::path(DOVEX_BINARY_DIR) / "tools/lcm-query/lcm-query") + " --raw --timeout 10000 127.0.0.1:" + port + " ";
    std::string answer;
    for (int i = 0; i < 150 && answer.find("MSA|") == std::string::npos && program.running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        answer = run(query + chart + " 2>&1");
    }
    ASSERT_NE(answer.find("MSA|AA|"), std::string::npos) << answer << program.output();
    EXPECT_NE(answer.find("PID|1|" + chart + "|"), std::string::npos) << answer;
    EXPECT_NE(answer.find("PV1|"), std::string::npos) << answer;

    server.stop();
    answer = run(query + chart + " 2>&1");
    EXPECT_NE(answer.find("MSA|AE|"), std::string::npos) << answer;
    EXPECT_NE(answer.find("There was an error processing your query!connect() failed"), std::string::npos) << answer;
    EXPECT_TRUE(program.running()) << program.output();

    server.start();
    answer = run(query + chart + " 2>&1");
    EXPECT_NE(answer.find("MSA|AA|"), std::string::npos) << answer;
    EXPECT_TRUE(program.running());

    // Ten laboratory clients at once, each asking for another patient: every answer names its own patient as
    // the table holds it (chart number, last and first name from adt2csv).
    const std::string patients = run(quoted(fs::path(DOVEX_BINARY_DIR) / "tools/adt2csv/adt2csv") + " " +
                                     quoted(practice / "mwpat.adt"));
    std::vector<std::string> expectedPid;
    std::vector<std::string> charts;
    {
        std::istringstream lines(patients);
        std::string line;
        std::getline(lines, line); // Chart Number,Last Name,First Name,... as the demo writes them
        ASSERT_EQ(line.rfind("Chart Number,Last Name,First Name,", 0), 0u) << line;
        while (charts.size() < 10 && std::getline(lines, line)) {
            std::vector<std::string> cells;
            std::istringstream row(line);
            for (std::string cell; std::getline(row, cell, ',');)
                cells.push_back(cell);
            if (cells.size() < 3 || cells[0].find('"') != std::string::npos)
                continue;
            charts.push_back(cells[0]);
            expectedPid.push_back("PID|1|" + cells[0] + "|||" + cells[1] + "^" + cells[2] + "^");
        }
    }
    ASSERT_EQ(charts.size(), 10u);
    std::vector<std::string> answers(10);
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < 10; ++i)
        clients.emplace_back([&, i] { answers[i] = run(query + charts[i] + " 2>&1"); });
    for (auto& c : clients)
        c.join();
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_NE(answers[i].find("MSA|AA|"), std::string::npos) << answers[i];
        EXPECT_NE(answers[i].find(expectedPid[i]), std::string::npos) << expectedPid[i] << "\n" << answers[i];
    }
    // Start-up went through the client engine without a message box.
    EXPECT_EQ(program.output(), "") << program.output();
}

// Set up in the program alone: the Advanced dialog names the client library, the database server's address of
// the root data folder and the TLS files; choosing the practice in Setup then stores its server path, and the
// program answers lcm-query over TLS through the server without a hand-edited setting.
TEST(ProgramThroughServer, SetUpInTheDialogsAnswersOverTlsThroughTheServer)
{
    DOVEX_REQUIRE_PEER();
    QTemporaryDir tls;
    auto openssl = [](const QStringList& args) {
        QProcess p;
        p.start("openssl", args);
        return p.waitForFinished(60'000) && p.exitCode() == 0;
    };
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    const QString ca = tls.filePath("ca.pem");
    if (!openssl(QStringList{"req", "-x509"} + ec +
                 QStringList{"-keyout", tls.filePath("ca.key"), "-out", ca, "-days", "2", "-subj", "/CN=Lab CA"}))
        GTEST_SKIP() << "openssl cannot make the test's certificates";
    {
        QFile ext(tls.filePath("server.ext"));
        ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
        ext.write("subjectAltName=IP:127.0.0.1\n");
    }
    ASSERT_TRUE(openssl(QStringList{"req"} + ec +
                        QStringList{"-keyout", tls.filePath("plain.key"), "-out", tls.filePath("server.csr"), "-subj", "/CN=bridge"}));
    ASSERT_TRUE(openssl({"x509", "-req", "-in", tls.filePath("server.csr"), "-CA", ca, "-CAkey", tls.filePath("ca.key"),
                         "-CAcreateserial", "-out", tls.filePath("server.pem"), "-days", "2", "-extfile",
                         tls.filePath("server.ext")}));
    ASSERT_TRUE(openssl({"pkey", "-in", tls.filePath("plain.key"), "-aes256", "-passout", "pass:Key-Pa55",
                         "-out", tls.filePath("server.key")}));

    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("dovex-setup-server-" + std::to_string(rd()));
    struct Cleanup {
        fs::path p;
        ~Cleanup()
        {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{dir};
    const std::string listing = run(quoted(fs::path(DOVEX_SOURCE_DIR) / "tools/makeinstall/makeinstall") +
                                    " --build " + quoted(DOVEX_BINARY_DIR) + " --out " + quoted(dir) +
                                    " --patients 50 2>&1");
    const std::string port = lineAfter(listing, "TCP port");
    const std::string chart = lineAfter(listing, "Chart number");
    const fs::path practice = lineAfter(listing, "Practice").substr(0, lineAfter(listing, "Practice").find(" ("));
    ASSERT_FALSE(port.empty() || chart.empty() || practice.empty()) << listing;
    peertest::useLibraryDictionaries(dir / "data");
    peertest::PeerServer server(dir / "data");

    const std::string programPath = (dir / "DovexLCMMS17").string();
    const platform::RegFileRegistry registry((dir / "registry.reg").string());
    platform::ScriptedPrompter prompter;
    setup::SetupContext context;
    context.programPath = programPath;
    context.registry = &registry;
    context.engine = db::engineFromSettings([programPath] {
        const platform::Settings s = platform::Settings::forProgram(programPath);
        return db::EngineSettings{s.read(platform::Settings::DatabaseEngine), s.read(platform::Settings::ClientLibrary)};
    });
    context.prompter = &prompter;
    context.serialPorts = [] { return QStringList{}; };
    context.showAdvanced = [&](setup::TfrmAdvanced& a) {
        a.cbEngine->setCurrentIndex(2); // Client library
        a.txtClientLibrary->setText(QString::fromStdString(peertest::peerLibrary()));
        a.txtServerRootPath->setText(QString::fromStdString(server.uri("")));
        a.cbListenAddress->setEditText("127.0.0.1");
        a.txtAllowedHosts->setText("127.0.0.0/8");
        a.txtTlsCertificate->setText(tls.filePath("server.pem"));
        a.txtTlsPrivateKey->setText(tls.filePath("server.key"));
        a.txtTlsKeyPassword->setText("Key-Pa55");
        a.txtTlsClientCa->clear();
        QTest::mouseClick(a.cmdOK, Qt::LeftButton);
        EXPECT_EQ(a.result(), QDialog::Accepted);
    };
    {
        setup::TfrmSetup dialog(context);
        ASSERT_FALSE(dialog.formError()) << (prompter.messages().empty() ? "" : prompter.messages()[0].text);
        QTest::mouseClick(dialog.cmdAdvanced, Qt::LeftButton);
        const int row = dialog.txtPrac->findText(QString::fromStdString(lineAfter(listing, "Practice").substr(
                                                     lineAfter(listing, "Practice").find(" (") + 2)).chopped(1));
        dialog.txtPrac->setCurrentIndex(row >= 0 ? row : 0);
        dialog.txtPrac->activated(dialog.txtPrac->currentIndex());
        QTest::mouseClick(dialog.cmdApply, Qt::LeftButton);
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        ASSERT_TRUE(prompter.messages().empty()) << prompter.messages()[0].caption << ": " << prompter.messages()[0].text;
        // What the Setup run writes after OK.
        platform::Settings& settings = dialog.iniSettings();
        settings.write(platform::Settings::TransferType, "TCP");
        settings.write(platform::Settings::CommPort, dialog.portText());
        settings.write(platform::Settings::DataPath, dialog.practiceDataPath());
        settings.write(platform::Settings::NetworkRequest, dialog.requestText());
        settings.write(platform::Settings::NetworkResult, dialog.resultText());
        settings.write(platform::Settings::TCPPort, dialog.tcpPortText());
    }
    const platform::Settings stored = platform::Settings::forProgram(programPath);
    EXPECT_EQ(stored.read(platform::Settings::DataPath), server.uri(practice.filename().string()));

    Program program(dir);
    const std::string query = quoted(fs::path(DOVEX_BINARY_DIR) / "tools/lcm-query/lcm-query") +
                              " --raw --timeout 10000 --tls --ca " + quoted(fs::path(ca.toStdString())) + " 127.0.0.1:" + port + " ";
    std::string answer;
    for (int i = 0; i < 150 && answer.find("MSA|") == std::string::npos && program.running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        answer = run(query + chart + " 2>&1");
    }
    ASSERT_NE(answer.find("MSA|AA|"), std::string::npos) << answer << program.output();
    EXPECT_NE(answer.find("PID|1|" + chart + "|"), std::string::npos) << answer;
    EXPECT_EQ(program.output(), "") << program.output();
}

} // namespace
