// DovexLCMMS17 --check and --version run by support on a machine without a display: the real program in
// generated installations, one installation per failing check and good ones.
#include "Installation.h"
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace {

// exitCode stays -1 when the program crashed or was killed instead of exiting normally.
struct ProgramRun {
    int exitCode = -1;
    std::string out;
};

// Starts the program with no display at all (no DISPLAY, no platform plug-in chosen).
ProgramRun runProgram(const std::string& program, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    // Also removes this variable, so a value set in the test runner's own environment is not
    // passed on to the program.
    env.remove("DOVEX_UNATTENDED_ANSWERS");
    p.setProcessEnvironment(env);
    p.start(QString::fromStdString(program), args);
    // A non-fatal expectation, so output from a timed-out run is still read and compared.
    EXPECT_TRUE(p.waitForFinished(60'000));
    QByteArray out = p.readAllStandardOutput();
#ifdef _WIN32
    out.replace("\r\n", "\n"); // the line ends of this system made plain LFs
#endif
    // A crash maps to -1, so it can never match an expected exit code of 0 or 1.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, out.toStdString()};
}

struct CheckInstallation {
    // Builds an installation, copies the built program into it and makes the copy executable by
    // its owner. executable is initialised from inst.programPath, which is ready because inst is
    // declared first; on Windows the body replaces it with the .exe name.
    CheckInstallation()
    {
#ifdef _WIN32
        // The program file is DovexLCMMS17.exe (its settings file is the same DovexLCMMS17.NFO); it reads the
        // real registry, which the installation writes too.
        executable = inst.programPath + ".exe";
        inst.systemRegistry = true;
        inst.writeRegistry(inst.root);
#endif
        fs::copy_file(DOVEX_PROGRAM, executable, fs::copy_options::overwrite_existing);
        fs::permissions(executable, fs::perms::owner_all, fs::perm_options::add);
        // Port 0 lets the system pick a free port. The probe closes when the constructor ends,
        // leaving that port free for the program to take during the check.
        QTcpServer probe;
        probe.listen(QHostAddress::Any, 0);
        port = std::to_string(probe.serverPort());
        inst.configure("TCP", port);
    }
    ProgramRun check() { return runProgram(executable, {"--check"}); }

    Installation inst;
    std::string executable = inst.programPath;
    std::string port;
};

// The lines for the first four checks when all of them pass; most expected outputs begin with
// this.
const std::string okUpToPractice =
    "Settings and log: ok\nRegistry values: ok\nRoot data files: ok\nMedisoft version: ok\n";
const std::string notChecked = ": not checked\n";

// arrange breaks exactly one thing in a fresh installation. expected is built after arrange, from
// that same installation, so it can include its folder and port.
struct CheckCase {
    const char* name;
    std::function<void(CheckInstallation&)> arrange;
    std::function<std::string(CheckInstallation&)> expected;
};

std::vector<CheckCase> failingCases()
{
    // Lists every check from the given name to the end as not checked. For example, rest("Data
    // version") gives "Data version: not checked\nTransport: not checked\n", and a name not in the
    // list gives an empty string.
    auto rest = [](const char* from) {
        static const std::vector<std::string> names = {"Settings and log", "Registry values", "Root data files", "Medisoft version",
                                                       "Practice files",  "Transfer type",   "Data version",
                                                       "Transport"};
        std::string s;
        bool on = false;
        for (const auto& n : names) {
            if (n == from)
                on = true;
            if (on)
                s += n + notChecked;
        }
        return s;
    };
    // The output stops at the first failing check, and every check after it is printed as not
    // checked. In the TCP and network cases the failing line is the last check, so no rest follows
    // it.
    return {
        {"no root data path", [](CheckInstallation& c) { c.inst.writeRegistry(""); },
         [=](CheckInstallation&) {
             return "Settings and log: ok\nRegistry values: Not Installed - Medisoft is not installed on this computer.  Please install, "
                    "and register, Medisoft and try again.\n" + rest("Root data files");
         }},
        {"root data path not a folder", [](CheckInstallation& c) { c.inst.writeRegistry(c.inst.dir + "/MEDIDATA"); },
         [=](CheckInstallation&) {
             return "Settings and log: ok\nRegistry values: Invalid Root Data Path - The root data path is invalid.  Please fix this problem "
                    "and try again.\n" + rest("Root data files");
         }},
        {"root file missing", [](CheckInstallation& c) { c.inst.remove(c.inst.root + "/rginf.adt"); },
         [=](CheckInstallation&) {
             return "Settings and log: ok\nRegistry values: ok\nRoot data files: Root Data Path Files Missing - Not all necessary files exist "
                    "in the root data path.  Please re-install Medisoft, map to the data, and try again.\n" +
                    rest("Medisoft version");
         }},
        {"product version not accepted", [](CheckInstallation& c) { c.inst.writeProducts({{"16.0.1", 2013}}); },
         [=](CheckInstallation&) {
             return "Settings and log: ok\nRegistry values: ok\nRoot data files: ok\nMedisoft version: Invalid Version - The version of "
                    "Medisoft is not compatible with this version of Quorin.\n" + rest("Practice files");
         }},
        {"Version.txt missing", [](CheckInstallation& c) { c.inst.remove(c.inst.dir + "/Version.txt"); },
         [=](CheckInstallation&) {
             return "Settings and log: ok\nRegistry values: ok\nRoot data files: ok\nMedisoft version: File Error - There was a problem "
                    "opening the Version.txt file.  Please reinstall Quorin and try again.\n" + rest("Practice files");
         }},
        {"practice file missing", [](CheckInstallation& c) { c.inst.remove(c.inst.practice + "/mwpat.adt"); },
         [=](CheckInstallation&) {
             return okUpToPractice +
                    "Practice files: Invalid Practice - The practice path is either incorrect, or there are files "
                    "missing.  Select \"Yes\" to select a different practice or \"No\" to quit.\n" +
                    rest("Transfer type");
         }},
        {"no practice chosen", [](CheckInstallation& c) { fs::remove(c.inst.settingsPath()); },
         [=](CheckInstallation&) {
             // With the settings file removed, the practice line reports that nothing is chosen,
             // and the checks from the transfer type onward are not run.
             return okUpToPractice + "Practice files: no practice and transfer type chosen: the program opens Setup\n" +
                    rest("Transfer type");
         }},
        {"unknown transfer type", [](CheckInstallation& c) { c.inst.configure("Modem", c.port); },
         [=](CheckInstallation&) {
             // All checks pass here, including the transport line.
             return okUpToPractice + "Practice files: ok\nTransfer type: ok\nData version: ok\nTransport: ok\n";
         }},
        {"data version not accepted", [](CheckInstallation& c) { c.inst.writeDataVersion("1600"); },
         [=](CheckInstallation&) {
             return okUpToPractice +
                    "Practice files: ok\nTransfer type: ok\nData version: Invalid Version - The version of this data "
                    "is not compatible with this version of Quorin.  Select \"Yes\" to select a different practice "
                    "or \"No\" to quit.\n" + rest("Transport");
         }},
        {"TCP port not a number", [](CheckInstallation& c) { c.inst.configure("TCP", "no-such-service-x"); },
         [=](CheckInstallation&) {
             // The port value is a name rather than a number.
             return okUpToPractice +
                    "Practice files: ok\nTransfer type: ok\nData version: ok\nTCP port no-such-service-x: Invalid TCP "
                    "Port - The TCP Port select for data transfer is unavailable.  Select \"Yes\" to select a "
                    "different TCP Porft or \"No\" to quit.\n";
         }},
        {"shared folders missing",
         [](CheckInstallation& c) {
             // The request and result folders are named but never created;
             // SharedFoldersThatExistPass creates them and passes.
             c.inst.configure("Network", c.port);
             c.inst.settings().write(platform::Settings::NetworkRequest, c.inst.dir + "/req");
             c.inst.settings().write(platform::Settings::NetworkResult, c.inst.dir + "/res");
         },
         [=](CheckInstallation& c) {
             return okUpToPractice + "Practice files: ok\nTransfer type: ok\nData version: ok\nNetwork folders " +
                    c.inst.dir + "/req, " + c.inst.dir +
                    "/res: Invalid Network Path - Either the Network Result Path or the Network Request Path are "
                    "invalid.  Select \"Yes\" to select different paths or \"No\" to quit.\n";
         }},
    };
}

TEST(HeadlessCheck, EachFailingCheckPrintsTheProgramsMessageAndExitsNonZero)
{
    for (const auto& c : failingCases()) {
        SCOPED_TRACE(c.name);
        // Each case gets its own fresh installation and its own free port.
        CheckInstallation inst;
        c.arrange(inst);
        const ProgramRun run = inst.check();
        EXPECT_EQ(run.out, c.expected(inst));
        // A transfer type the program does not know activates nothing, as at start-up, and is no failure.
        EXPECT_EQ(run.exitCode, std::string(c.name) == "unknown transfer type" ? 0 : 1);
    }
}

TEST(HeadlessCheck, MissingLogIsTheStartupErrorOfTheFirstCheck)
{
    CheckInstallation c;
    // Without the log file, the first check fails at start-up. The error text after the fixed
    // prefix varies, so the test checks that the output starts with the prefix (rfind at 0) and
    // that it names the file and marks the next check as not checked.
    c.inst.remove(c.inst.dir + "/log.dbf");
    const ProgramRun run = c.check();
    EXPECT_EQ(run.exitCode, 1);
    const std::string start = "Settings and log: Error During Startup - There was an error trying to start this "
                              "application. The Error Was:  ";
    EXPECT_EQ(run.out.rfind(start, 0), 0u) << run.out;
    EXPECT_NE(run.out.find("log.dbf"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nRegistry values: not checked\n"), std::string::npos) << run.out;
}

TEST(HeadlessCheck, TakenTcpPortFailsAndIsReleasedAfterAGoodCheck)
{
    CheckInstallation good;
    ProgramRun run = good.check();
    EXPECT_EQ(run.exitCode, 0);
    // A good check prints the TCP line with the port chosen for this installation.
    EXPECT_EQ(run.out, okUpToPractice + "Practice files: ok\nTransfer type: ok\nData version: ok\nTCP port " +
                           good.port + ": ok\n");
    // The check let the port go again: another program can take it now.
    QTcpServer other;
    // This listen succeeds only if the program no longer holds the port; once it does, the second
    // check finds the port taken.
    ASSERT_TRUE(other.listen(QHostAddress::Any, static_cast<quint16>(std::stoi(good.port))));

    run = good.check();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("TCP port " + good.port + ": Invalid TCP Port - The TCP Port selected for data transfer is "
                           "unavailable."),
              std::string::npos)
        << run.out;
}

TEST(HeadlessCheck, SharedFoldersThatExistPass)
{
    CheckInstallation c;
    fs::create_directories(c.inst.dir + "/req");
    fs::create_directories(c.inst.dir + "/res");
    c.inst.configure("Network", c.port);
    c.inst.settings().write(platform::Settings::NetworkRequest, c.inst.dir + "/req");
    c.inst.settings().write(platform::Settings::NetworkResult, c.inst.dir + "/res");
    const ProgramRun run = c.check();
    EXPECT_EQ(run.exitCode, 0) << run.out;
}

// Builds a demo installation with 20 patients using the install script. Only the data version and
// the start of the TCP line are checked, since the port is not known in advance.
TEST(HeadlessCheck, DemoInstallationFromMakeinstallPasses)
{
#ifdef _WIN32
    GTEST_SKIP() << "makeinstall is a POSIX shell script; windows.EndToEndUnderWine checks a generated installation";
#endif
    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString() + "/inst";
    QProcess make;
    make.start(DOVEX_MAKEINSTALL, {"--build", DOVEX_BINARY_DIR, "--out", QString::fromStdString(dir), "--patients", "20"});
    ASSERT_TRUE(make.waitForFinished(120'000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
    const ProgramRun run = runProgram(dir + "/DovexLCMMS17", {"--check"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("Data version: ok\nTCP port "), std::string::npos) << run.out;
}

TEST(HeadlessCheck, VersionIsPrintedWithoutADisplay)
{
    const ProgramRun run = runProgram(DOVEX_PROGRAM, {"--version"});
    EXPECT_EQ(run.exitCode, 0);
    // The output must be exactly the program name, a space, the version and a newline.
    EXPECT_EQ(run.out, std::string("DovexLCMMS17 ") + DOVEX_VERSION + "\n");
}

} // namespace
