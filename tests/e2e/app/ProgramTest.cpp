#include "Installation.h"
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>
#include <filesystem>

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

} // namespace
