#include "Installation.h"
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

// What the program wrote on standard output, with the line ends of this system made plain LFs.
std::string outputOf(QProcess& p)
{
    QByteArray out = p.readAllStandardOutput();
#ifdef _WIN32
    out.replace("\r\n", "\n");
#endif
    return out.toStdString();
}

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

// An installation with the real program file in it, configured for TCP on a free port.
struct ProgramInstallation {
    ProgramInstallation()
    {
#ifdef _WIN32
        // The program file is DovexLCMMS17.exe (its settings file is the same DovexLCMMS17.NFO); it reads the
        // real registry, which the installation writes too.
        executable = inst.programPath + ".exe";
        inst.systemRegistry = true;
        inst.writeRegistry(inst.root);
#endif
        std::filesystem::copy_file(DOVEX_PROGRAM, executable, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(executable, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
        inst.configure("TCP", std::to_string(port));
    }

    // Starts the program unattended: message boxes come on standard output, Yes/No ones answered No.
    std::unique_ptr<QProcess> start()
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("DOVEX_UNATTENDED_ANSWERS", "");
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(QString::fromStdString(inst.dir));
        p->setProcessChannelMode(QProcess::SeparateChannels);
        p->start(QString::fromStdString(executable), {});
        EXPECT_TRUE(p->waitForStarted(10000));
        return p;
    }

    // Waits for the listener (the splash window stays three seconds).
    bool waitListening() { return QTest::qWaitFor([&] { return accepts(port); }, 30000); }

    Installation inst;
    std::string executable = inst.programPath;
    quint16 port = freePort();
    QTcpServer otherProgram; // holds the port when a test needs it taken
};

void stop(QProcess& p)
{
    p.terminate();
    if (!p.waitForFinished(5000))
        p.kill();
    p.waitForFinished(5000);
}

TEST(Program, SecondCopyOfTheSameFileIsTurnedAwayACopyElsewhereStarts)
{
    ProgramInstallation a;
    auto first = a.start();
    ASSERT_TRUE(a.waitListening()) << outputOf(*first);

    auto second = a.start();
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitCode(), 0);
    // Only the refusal: the turned-away copy runs no start-up step (it would find its port taken).
    EXPECT_EQ(outputOf(*second), "Error|Another copy of this application is already running!\n");
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_TRUE(accepts(a.port));

    ProgramInstallation b;
    auto elsewhere = b.start();
    EXPECT_TRUE(b.waitListening()) << outputOf(*elsewhere);
    EXPECT_EQ(elsewhere->state(), QProcess::Running);

    stop(*elsewhere);
    stop(*first);
    EXPECT_EQ(outputOf(*first), ""); // no message box at all
}

TEST(Program, FailedChecksPrintTheirMessageAndEnd)
{
    struct Case {
        const char* name;
        std::function<void(ProgramInstallation&)> arrange;
        std::string output;
    };
    const Case cases[] = {
        {"not installed", [](ProgramInstallation& p) { p.inst.writeRegistry(""); },
         "Not Installed|Medisoft is not installed on this computer.  Please install, and register, Medisoft and try again.\n"},
        {"practice missing, No",
         [](ProgramInstallation& p) { p.inst.remove(p.inst.practice + "/mwpat.adt"); },
         "Invalid Practice|The practice path is either incorrect, or there are files missing.  Select \"Yes\" to select a "
         "different practice or \"No\" to quit.\n"},
        {"port taken, No",
         [](ProgramInstallation& p) { ASSERT_TRUE(p.otherProgram.listen(QHostAddress::Any, p.port)); },
         "Invalid TCP Port|The TCP Port selected for data transfer is unavailable.  Select \"Yes\" to select a different "
         "TCP Port or \"No\" to quit.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramInstallation p;
        c.arrange(p);
        auto process = p.start();
        ASSERT_TRUE(process->waitForFinished(30000));
        EXPECT_EQ(process->exitCode(), 0);
        EXPECT_EQ(outputOf(*process), c.output);
    }
}

// The number of rows in a dBase table's header.
std::uint32_t rowCount(const std::string& tablePath)
{
    std::ifstream in(tablePath, std::ios::binary);
    unsigned char header[8] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    return header[4] | header[5] << 8 | header[6] << 16 | std::uint32_t(header[7]) << 24;
}

// One query over TCP, framed; returns what came back before the end of the frame.
QByteArray ask(quint16 port, const std::string& chart)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    const std::string request = "MSH|^~\\&|LCM|ZERIDUZ|DIZEDIR||201103150930||QRY^Q01|MSG1|P|2.3\rQRD|201103150930|R|I|"
                                "Q1|||1^RD|" + chart + "|DEM|LAB01";
    socket.write(QByteArray("\x0b") + QByteArray::fromStdString(request) + "\r\x1c\r");
    QByteArray answer;
    while (!answer.contains('\x1c') && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    return answer;
}

TEST(Program, SetupsDataFolderHoldsTheSettingsAndTheLogVersionFileStaysBesideTheProgram)
{
    ProgramInstallation p;
    // As the setup lays it out: the settings file and the log only in the data folder.
    const std::string data = p.inst.dir + "/ProgramData";
    std::filesystem::create_directories(data);
    const std::string besideProgram = p.inst.settingsPath();
    p.inst.dataFolder = data;
    p.inst.writeRegistry(p.inst.root);
    ASSERT_NE(p.inst.settingsPath(), besideProgram);
    std::filesystem::rename(besideProgram, p.inst.settingsPath());
    for (const char* name : {"log.dbf", "log.dbt"})
        std::filesystem::rename(p.inst.dir + "/" + name, data + "/" + name);

    auto process = p.start();
    ASSERT_TRUE(p.waitListening()) << outputOf(*process);
    const QByteArray answer = ask(p.port, "DOEJO000");
    EXPECT_TRUE(answer.contains("MSH|")) << answer.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rowCount(data + "/log.dbf") >= 1; }, 10000))
        << rowCount(data + "/log.dbf") << " rows; " << answer.toStdString();
    stop(*process);
    EXPECT_EQ(outputOf(*process), "");
    for (const char* name : {"log.dbf", "log.dbt", "DovexLCMMS17.NFO"})
        EXPECT_FALSE(std::filesystem::exists(p.inst.dir + "/" + name)) << name;

    p.inst.dataFolder.clear();
    p.inst.writeRegistry(p.inst.root);
}

TEST(Program, QuitEndsTheRunningCopyAsExitDoes)
{
    ProgramInstallation p;
    const auto quit = [&](std::string& output) {
        QProcess q;
        q.start(QString::fromStdString(p.executable), {"--quit"});
        EXPECT_TRUE(q.waitForFinished(60000));
        output = outputOf(q);
        return q.exitCode();
    };
    std::string said;
    EXPECT_EQ(quit(said), 0);
    EXPECT_EQ(said, "DovexLCMMS17 is not running\n");

    auto process = p.start();
    ASSERT_TRUE(p.waitListening()) << outputOf(*process);
    EXPECT_EQ(quit(said), 0);
    EXPECT_EQ(said, "DovexLCMMS17 has ended\n");
    ASSERT_TRUE(process->waitForFinished(10000));
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0);
    EXPECT_EQ(outputOf(*process), "");
    EXPECT_FALSE(accepts(p.port));
}

} // namespace
