// The real program from a generated installation answering through the client library and the library's
// database server on loopback: the practice's data path names it on the server.
#include "PeerSupport.h"
#include "ProgramRun.h"
#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace programrun;

TEST(ProgramThroughServer, AnswersKeepsRunningWhileTheServerIsDownAndAnswersAgain)
{
    DOVEX_REQUIRE_PEER();
    const GeneratedInstallation installation("dovex-server-", 200);
    ASSERT_TRUE(installation.complete()) << installation.listing;
    const fs::path& dir = installation.dir;
    const std::string& port = installation.port;
    const std::string& chart = installation.chart;
    const fs::path& practice = installation.practice;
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
    std::string answer = program.askWhileStarting(query + chart);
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

} // namespace
