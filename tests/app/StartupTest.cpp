/*
 * Drives the program core's start-up, its Setup menu command and its shutdown against a generated
 * installation, and checks the messages shown, the order of recorded events, the settings written
 * and the log table. The Startup fixture owns the installation and the fakes and builds the
 * dependency set in its constructor. It creates the core only on the first call of core(), so each
 * test first arranges files, settings, scripted answers or replacement transports. Scripted setup
 * and prompter answers are used up in order, and the shared event list is what the fakes append to
 * and the tests compare. Two tests run real TCP transports with client threads.
 */
#include "Fakes.h"
#include "Installation.h"
#include "app/MainCore.h"
#include "log/TransactionLog.h"
#include "platform/ScriptedPrompter.h"
#include "transport/Transports.h"
#include <QCoreApplication>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>

using platform::Answer;
using platform::Buttons;
using platform::ScriptedPrompter;
using setup::Transfer;

namespace {

// The start-up sequence against a generated installation, with the native database engine, the real
// settings file, registry file, Version.txt and log table; the screen, the transports and the setup
// dialog are fakes that record what they are asked.
class Startup {
public:
    Startup()
    {
        // The registry, transports and log members are passed in here, so they must already be
        // built; member declaration order below guarantees that.
        deps = testMainDeps(inst.programPath, prompter, *registry, transports, log);
        // Each setup dialog the core asks for takes the next scripted answer, and an unscripted
        // dialog throws so an unexpected trip to setup fails the test.
        deps.createSetup = [this]() -> std::unique_ptr<setup::SetupDialog> {
            if (setups.empty())
                throw std::logic_error("setup dialog not expected");
            SetupAnswer a = setups.front();
            setups.pop_front();
            // Recorded when the dialog is created, so tests can place it among the other events,
            // before "Setup1 disabled" and "setup OK".
            events.push_back("setup dialog");
            return std::make_unique<FakeSetup>(a, inst.settingsPath(), events);
        };
    }

    // Ends the program core now: a test whose transports live beside the fixture ends it before they go.
    void endCore() { core_.reset(); }

    // Built lazily so a test can change deps (for example swap the transports) and the
    // installation before the core sees them.
    app::MainCore& core()
    {
        if (!core_)
            core_ = std::make_unique<app::MainCore>(deps, view);
        return *core_;
    }

    // A choice of the demo practice on TCP.
    SetupAnswer tcpChoice(const std::string& port = "5100")
    {
        // Every field is filled, including the serial port and network folders of transports not
        // chosen, because the first-start test expects all six keys written.
        SetupAnswer a;
        a.dataPath = inst.practice;
        a.tcpPort = port;
        a.port = "COM1";
        a.request = "/requests";
        a.result = "/results";
        return a;
    }

    std::vector<std::string> captions() const
    {
        // Only the captions, in the order shown, which is what the loop tests compare.
        std::vector<std::string> c;
        for (const auto& m : prompter.messages())
            c.push_back(m.caption);
        return c;
    }
    bool happened(const std::string& event) const
    {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    bool anyTransportActivated() const
    {
        // Any of these three event kinds means some transport was switched on; "stopAll" and "tray
        // icon" don't count.
        return std::any_of(events.begin(), events.end(), [](const std::string& e) {
            return e.starts_with("openSerial") || e.starts_with("listenTcp") || e == "enableFileCheck";
        });
    }

    // Declared first because registry and log below are initialised from it.
    Installation inst;
    // Declared before view and transports, which take it by reference in their initialisers.
    EventList events;
    ScriptedPrompter prompter;
    FakeView view{events};
    FakeTransports transports{events};
    std::unique_ptr<platform::Registry> registry = inst.registry();
    translog::TransactionLog log{platform::Settings::forProgram(inst.programPath)};
    std::deque<SetupAnswer> setups;
    app::MainDeps deps;

private:
    // Last member, so it is destroyed before every other member.
    std::unique_ptr<app::MainCore> core_;
};

// One failed start-up check: arrange breaks the installation or scripts answers, and the rest is
// the single message expected.
struct MessageCase {
    const char* name;
    std::function<void(Startup&)> arrange;
    const char* caption;
    std::string text;       // the whole text, or its beginning for the start-up error
    Buttons buttons;
};

const std::string startupErrorText = "There was an error trying to start this application.\r\nThe Error Was:  ";

std::vector<MessageCase> messageCases()
{
    // Builds an arrange step that only sets the transfer type, with TCP port 5100.
    auto configured = [](const std::string& transfer) {
        return [transfer](Startup& s) { s.inst.configure(transfer, "5100"); };
    };
    // The leading number in each name groups cases that fail the same check with the same message.
    return {
        {"1 no root data path", [](Startup& s) { s.inst.writeRegistry(""); }, "Not Installed",
         "Medisoft is not installed on this computer.  Please install, and register, Medisoft and try again.", Buttons::Ok},
        {"2 root data path not a folder", [](Startup& s) { s.inst.writeRegistry(s.inst.dir + "/MEDIDATA"); },
         "Invalid Root Data Path", "The root data path is invalid.  Please fix this problem and try again.", Buttons::Ok},
        {"3 practice list missing", [](Startup& s) { s.inst.remove(s.inst.root + "/mwdblist.adt"); },
         "Root Data Path Files Missing",
         "Not all necessary files exist in the root data path.  Please re-install Medisoft, map to the data, and try again.",
         Buttons::Ok},
        {"3 rginf missing", [](Startup& s) { s.inst.remove(s.inst.root + "/rginf.adt"); }, "Root Data Path Files Missing",
         "Not all necessary files exist in the root data path.  Please re-install Medisoft, map to the data, and try again.",
         Buttons::Ok},
        {"4 Version.txt missing", [](Startup& s) { s.inst.remove(s.inst.dir + "/Version.txt"); }, "File Error",
         "There was a problem opening the Version.txt file.  Please reinstall Quorin and try again.", Buttons::Ok},
        {"4 Version.txt that cannot be read",
         [](Startup& s) {
             // A folder under the file's name keeps the path present but not openable as a file,
             // giving the same message as a missing file.
             s.inst.remove(s.inst.dir + "/Version.txt");
             std::filesystem::create_directory(s.inst.dir + "/Version.txt");
         },
         "File Error", "There was a problem opening the Version.txt file.  Please reinstall Quorin and try again.",
         Buttons::Ok},
        {"5 version not listed", [](Startup& s) { s.inst.writeVersionFile("17.0.2\r\n1700\r\n"); }, "Invalid Version",
         "The version of Medisoft is not compatible with this version of Quorin.", Buttons::Ok},
        {"5 listed with a trailing blank", [](Startup& s) { s.inst.writeVersionFile("17.0.3 \r\n1700\r\n"); },
         "Invalid Version", "The version of Medisoft is not compatible with this version of Quorin.", Buttons::Ok},
        {"5 listed but not version 17",
         [](Startup& s) {
             // The product record matches the version file, so only the requirement for version 17
             // can fail.
             s.inst.writeProducts({{"18.0.0", 2014}});
             s.inst.writeVersionFile("18.0.0\r\n1700\r\n");
         },
         "Invalid Version", "The version of Medisoft is not compatible with this version of Quorin.", Buttons::Ok},
        {"5 the newest product record counts", [](Startup& s) { s.inst.writeProducts({{"17.0.3", 2013}, {"16.0.0", 2015}}); },
         "Invalid Version", "The version of Medisoft is not compatible with this version of Quorin.", Buttons::Ok},
        {"6 practice files missing",
         [](Startup& s) {
             // A valid TCP configuration, so the practice file check is the first one to fail.
             s.inst.configure("TCP", "5100");
             s.inst.remove(s.inst.practice + "/mwopt.adt");
         },
         "Invalid Practice",
         "The practice path is either incorrect, or there are files missing.  Select \"Yes\" to select a different practice or \"No\" to quit.",
         Buttons::YesNo},
        {"7 transfer type empty after Cancel",
         [](Startup& s) {
             // An empty transfer type beside a data path goes straight to setup; Cancel keeps it
             // empty and the message follows.
             s.inst.configure("", "5100");
             SetupAnswer cancel;
             cancel.ok = false;
             s.setups.push_back(cancel);
         },
         "Invalid Transfer Type",
         "The Transfer Type is not valid.  Select \"Yes\" to select a valid transfer type or \"No\" to quit.", Buttons::YesNo},
        {"8 data version not listed",
         [](Startup& s) {
             s.inst.configure("TCP", "5100");
             s.inst.writeDataVersion("1600");
         },
         "Invalid Version",
         "The version of this data is not compatible with this version of Quorin.  Select \"Yes\" to select a different practice or \"No\" to quit.",
         Buttons::YesNo},
        {"9 no comm port", configured("Serial"), "Invalid Comm Port",
         "The Comm Port selected for this data transfer is unavailable.  Select \"Yes\" to select a different Comm Port or \"No\" to quit.",
         Buttons::YesNo},
        {"9 comm port does not open",
         [](Startup& s) {
             // With COM4 set, the port check passes on the name and fails only when the fake
             // refuses to open it.
             s.inst.configure("Serial", "");
             s.inst.settings().write(platform::Settings::CommPort, "COM4");
             s.transports.serialFails = true;
         },
         "Invalid Comm Port",
         "The Comm Port selected for this data transfer is unavailable.  Select \"Yes\" to select a different Comm Port or \"No\" to quit.",
         Buttons::YesNo},
        {"10 tcp port not listening",
         [](Startup& s) {
             s.inst.configure("TCP", "5100");
             s.transports.tcpListens = false;
         },
         "Invalid TCP Port",
         "The TCP Port selected for data transfer is unavailable.  Select \"Yes\" to select a different TCP Port or \"No\" to quit.",
         Buttons::YesNo},
        {"11 tcp port text refused",
         [](Startup& s) {
             // The fake throws for the port text, which yields a message with its own wording
             // rather than the not-listening one.
             s.inst.configure("TCP", "nosuchservice");
             s.transports.tcpThrows = true;
         },
         "Invalid TCP Port",
         "The TCP Port select for data transfer is unavailable.  Select \"Yes\" to select a different TCP Porft or \"No\" to quit.",
         Buttons::YesNo},
        {"12 network result folder missing",
         [](Startup& s) {
             s.inst.configure("Network", "");
             // The request folder exists and the result folder does not, which is enough for the
             // message.
             s.inst.settings().write(platform::Settings::NetworkRequest, s.inst.dir);
             s.inst.settings().write(platform::Settings::NetworkResult, s.inst.dir + "/results");
         },
         "Invalid Network Path",
         "Either the Network Result Path or the Network Request Path are invalid.  Select \"Yes\" to select different paths or \"No\" to quit.",
         Buttons::YesNo},
        {"13 log table missing", [](Startup& s) { s.inst.remove(s.inst.dir + "/log.dbf"); }, "Error During Startup",
         startupErrorText, Buttons::Ok},
        {"13 shared data dictionary missing", [](Startup& s) { s.inst.remove(s.inst.root + "/SharedData.add"); },
         "Error During Startup", startupErrorText, Buttons::Ok},
        {"13 comm port not ending in a digit",
         [](Startup& s) {
             // The port number is read from after the name, so COM3 opens port 3 while COMX fails
             // to convert 'X' and surfaces as a start-up error with that text appended.
             s.inst.configure("Serial", "");
             s.inst.settings().write(platform::Settings::CommPort, "COMX");
         },
         "Error During Startup", startupErrorText + "'X' is not a valid integer value", Buttons::Ok},
    };
}

TEST(StartupMessages, EachFailedCheckShowsItsMessageAndEndsWithoutAnIcon)
{
    for (const MessageCase& c : messageCases()) {
        SCOPED_TRACE(c.name);
        Startup s;
        c.arrange(s);
        // No on every Yes/No message quits at once, so each case shows exactly one message.
        if (c.buttons == Buttons::YesNo)
            s.prompter.answer(Answer::No);
        s.core().FormCreate();

        // ASSERT so a case with no message stops before indexing the first one.
        ASSERT_EQ(s.prompter.messages().size(), 1u);
        const auto shown = s.prompter.messages()[0];
        EXPECT_EQ(shown.caption, c.caption);
        EXPECT_EQ(shown.buttons, c.buttons);
        if (std::string(c.caption) == "Error During Startup") {
            // The start-up error carries the error's own text after a fixed prefix, so only the
            // prefix is compared exactly.
            EXPECT_EQ(shown.text.substr(0, c.text.size()), c.text);
            EXPECT_GT(shown.text.size(), startupErrorText.size()); // the error's own text follows
        } else {
            EXPECT_EQ(shown.text, c.text);
        }
        EXPECT_TRUE(s.core().ended());
        EXPECT_TRUE(s.happened("quit"));
        EXPECT_FALSE(s.view.trayShown);
        // None of the failed checks may leave the database connection open.
        EXPECT_FALSE(s.core().adsConn.isConnected());
        // Cases that script a setup answer must actually reach the dialog.
        EXPECT_TRUE(s.setups.empty()) << "every scripted setup dialog was shown";
    }
}

// With no settings at all, start-up opens setup without any message, and logging defaults to on.
TEST(Startup, FirstStartGoesToSetupAndWritesTheChoiceInOrder)
{
    Startup s;
    s.setups.push_back(s.tcpChoice("5100"));
    s.core().FormCreate();

    EXPECT_TRUE(s.prompter.messages().empty());
    EXPECT_FALSE(s.core().ended());
    EXPECT_EQ(s.view.title, "Quorin for Zer Iduz LCM - Medisoft Version 17");
    // stopAll runs before the dialog, and listening starts only after the choice is written.
    EXPECT_EQ(s.events, (EventList{"splash", "stopAll", "setup dialog", "setup OK", "listenTcp 5100", "tray icon"}));
    EXPECT_EQ(s.view.logging, 1);
    EXPECT_TRUE(s.log.isOpen());
    EXPECT_FALSE(s.core().adsConn.isConnected());
    // The six keys, written in this order, also those of the transports not chosen.
    EXPECT_EQ(s.inst.readFile(s.inst.settingsPath()),
              "[Options]\r\nTransferType=TCP\r\nCommPort=COM1\r\nDataPath=" + s.inst.practice +
                  "\r\nNetworkRequest=/requests\r\nNetworkResult=/results\r\nTCPPort=5100\r\n");
}

// Each Yes returns to setup: Cancel gives no practice, port 80 is refused, and port 5100 finally
// succeeds.
TEST(Startup, YesLoopsBackToSetupUntilTheChoiceIsValid)
{
    Startup s;
    SetupAnswer cancel;
    cancel.ok = false;
    s.setups.push_back(cancel);               // first start, Cancel: no practice -> "Invalid Practice"
    s.setups.push_back(s.tcpChoice("80"));    // port refused -> "Invalid TCP Port"
    s.setups.push_back(s.tcpChoice("5100"));
    s.prompter.answer(Answer::Yes).answer(Answer::Yes);
    // The listener refuses port 80 only.
    struct Selective : FakeTransports {
        using FakeTransports::FakeTransports;
        // Records the call through the base so the event order stays comparable, then refuses port
        // 80.
        bool listenTcp(const std::string& port) override
        {
            FakeTransports::listenTcp(port);
            return port != "80";
        }
    } transports{s.events};
    // Replaces the fixture's transports before core() builds the core, which is why it must come
    // first.
    s.deps.transports = &transports;
    // Declared after the local transports, so it is destroyed before them and ends the core while
    // the transports it was given still exist.
    struct EndCoreFirst {
        Startup& s;
        ~EndCoreFirst() { s.endCore(); }
    } endCoreFirst{s};
    s.core().FormCreate();

    EXPECT_EQ(s.captions(), (std::vector<std::string>{"Invalid Practice", "Invalid TCP Port"}));
    EXPECT_FALSE(s.core().ended());
    // Each retry begins with stopAll, so a refused listener never stays half started.
    EXPECT_EQ(s.events, (EventList{"splash", "stopAll", "setup dialog", "setup Cancel", "stopAll", "setup dialog",
                                   "setup OK", "listenTcp 80", "stopAll", "setup dialog", "setup OK", "listenTcp 5100",
                                   "tray icon"}));
    EXPECT_TRUE(s.view.trayShown);
}

TEST(Startup, ValidSettingsActivateExactlyTheNamedTransport)
{
    struct Case {
        const char* transferType;
        const char* commPort;
        bool networkFolders;
        const char* activation; // nullptr: none
    };
    // The transfer type name picks the transport; a type that matches none starts nothing yet
    // still reaches the tray icon.
    const Case cases[] = {
        {"TCP", "", false, "listenTcp 5100"},
        {"Serial", "COM3", false, "openSerial 3"},
        {"Network", "", true, "enableFileCheck"},
        {"serial", "COM3", false, nullptr}, // names are compared with letter case: nothing is activated
        {"Folder", "", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transferType);
        Startup s;
        s.inst.configure(c.transferType, "5100");
        s.inst.settings().write(platform::Settings::CommPort, c.commPort);
        // Network needs both folders to exist, so two existing directories are used.
        if (c.networkFolders) {
            s.inst.settings().write(platform::Settings::NetworkRequest, s.inst.dir);
            s.inst.settings().write(platform::Settings::NetworkResult, s.inst.root);
        }
        s.core().FormCreate();
        EXPECT_TRUE(s.prompter.messages().empty());
        EXPECT_FALSE(s.core().ended());
        EXPECT_TRUE(s.view.trayShown);
        if (c.activation)
            EXPECT_EQ(s.events, (EventList{"splash", c.activation, "tray icon"}));
        else
            EXPECT_FALSE(s.anyTransportActivated());
    }
}

TEST(Startup, VersionLinesMatchWithoutRegardToCase)
{
    Startup s;
    // 17.0.3B against 17.0.3b and v1700 against V1700 match because letter case is ignored.
    s.inst.writeProducts({{"17.0.3B", 2013}});
    s.inst.writeDataVersion("v1700");
    // Line endings may be LF, and the last line may lack one.
    s.inst.writeVersionFile("17.0.3b\nV1700");   // LF endings, no ending on the last line
    s.inst.configure("TCP", "5100");
    s.core().FormCreate();
    EXPECT_TRUE(s.prompter.messages().empty());
    EXPECT_TRUE(s.view.trayShown);
}

TEST(Startup, TransferTypeEmptyBesideADataPathGoesToSetupAtOnce)
{
    Startup s;
    // Unlike case 7, no Cancel is scripted, so the setup choice is taken and no message is ever
    // shown.
    s.inst.configure("", "5100");
    s.setups.push_back(s.tcpChoice());
    s.core().FormCreate();
    EXPECT_TRUE(s.prompter.messages().empty()); // not "Invalid Transfer Type"
    EXPECT_TRUE(s.happened("setup dialog"));
    EXPECT_TRUE(s.view.trayShown);
}

TEST(Startup, LoggingSettingSetsTheSwitch)
{
    // Only the exact text "1" turns logging on; "yes" counts as off like "0".
    for (const char* value : {"0", "1", "yes"}) {
        SCOPED_TRACE(value);
        Startup s;
        s.inst.configure("TCP", "5100");
        s.inst.settings().write(platform::Settings::Logging, value);
        s.core().FormCreate();
        EXPECT_EQ(s.view.logging, std::string(value) == "1" ? 1 : 0);
        EXPECT_EQ(s.log.isOn(), std::string(value) == "1");
    }
}

TEST(Startup, OnlyLoggingOffInTheSettingsStartsWithLoggingOffAndGoesToSetup)
{
    Startup s;
    // Logging off is the only setting, so start-up still treats the program as unconfigured and
    // opens setup.
    s.inst.settings().write(platform::Settings::Logging, "0");
    s.setups.push_back(s.tcpChoice());
    s.core().FormCreate();
    EXPECT_EQ(s.view.logging, 0);
    EXPECT_TRUE(s.happened("setup dialog"));
}

TEST(Startup, SetupDialogThatFailsToOpenEndsTheProgram)
{
    Startup s;
    // The fake dialog fails while opening, and the core ends without a message of its own.
    SetupAnswer broken;
    broken.formError = true;
    s.setups.push_back(broken);
    s.core().FormCreate();
    EXPECT_TRUE(s.core().ended());
    EXPECT_TRUE(s.prompter.messages().empty()); // the dialog showed its own box
    EXPECT_FALSE(s.view.trayShown);
}

// The Setup command of the tray menu, after a successful start.
class MenuSetup : public ::testing::Test {
protected:
    // A successful TCP start, then the event list is emptied so each test sees only what the menu
    // command records.
    void SetUp() override
    {
        s.inst.configure("TCP", "5100");
        s.core().FormCreate();
        ASSERT_TRUE(s.view.trayShown);
        s.events.clear();
    }
    Startup s;
};

TEST_F(MenuSetup, StopsTransportsDisablesSetupAndEnablesItAgainAfterTheChecks)
{
    s.setups.push_back(s.tcpChoice("5200"));
    s.core().Setup1Click();
    // Setup1 is disabled once the dialog exists and enabled again only after the new choice has
    // passed the checks and started.
    EXPECT_EQ(s.events, (EventList{"stopAll", "setup dialog", "Setup1 disabled", "setup OK", "listenTcp 5200",
                                   "Setup1 enabled"}));
    EXPECT_FALSE(s.core().ended());
}

TEST_F(MenuSetup, NoEndsTheProgram)
{
    SetupAnswer cancel;
    cancel.ok = false;
    s.setups.push_back(cancel);
    // Cancel keeps the saved settings, so writing Network without folders makes the checks after
    // the dialog fail.
    s.inst.settings().write(platform::Settings::TransferType, "Network"); // the folders are not set
    s.prompter.answer(Answer::No);
    s.core().Setup1Click();
    EXPECT_EQ(s.captions(), (std::vector<std::string>{"Invalid Network Path"}));
    EXPECT_TRUE(s.core().ended());
    EXPECT_TRUE(s.happened("quit"));
    // Once the program ends, the menu item is never re-enabled.
    EXPECT_FALSE(s.happened("Setup1 enabled"));
}

TEST_F(MenuSetup, MissingVersionFileEndsTheProgram)
{
    s.setups.push_back(s.tcpChoice());
    // Removed after start-up, so the version check done again after setup fails it.
    s.inst.remove(s.inst.dir + "/Version.txt");
    s.core().Setup1Click();
    EXPECT_EQ(s.captions(), (std::vector<std::string>{"File Error"}));
    EXPECT_TRUE(s.core().ended());
}

TEST_F(MenuSetup, OtherErrorsReachTheCallerWithTransportsStoppedAndSetupUsableAgain)
{
    SetupAnswer serial = s.tcpChoice();
    // A serial choice whose port ends in 'X' fails to convert, which is not one of the handled
    // messages.
    serial.transfer = Transfer::Serial;
    serial.port = "COMX";
    s.setups.push_back(serial);
    // The error leaves Setup1Click instead of ending the program.
    EXPECT_THROW(s.core().Setup1Click(), std::runtime_error);
    EXPECT_FALSE(s.core().ended());
    EXPECT_EQ(s.events.front(), "stopAll");
    EXPECT_FALSE(s.anyTransportActivated());
    // Setup1 is re-enabled even on the error path, so the menu command can be used again.
    EXPECT_EQ(s.events.back(), "Setup1 enabled");
}

TEST(Startup, DestructionReleasesInOrder)
{
    Startup s;
    s.inst.configure("TCP", "5100");
    s.core().FormCreate();
    ASSERT_TRUE(s.log.isOpen());
    s.events.clear();
    // Transports stop first, then the tray icon goes, then pending handling finishes; the log
    // closes and the settings object is released.
    s.core().FormDestroy();
    EXPECT_EQ(s.events, (EventList{"stopAll", "remove tray icon", "finishHandlings"}));
    EXPECT_FALSE(s.log.isOpen());
    EXPECT_EQ(s.core().iniSettings(), nullptr);
}

// Exit while a query is being answered over TCP: the listener stops taking connections, the query in
// flight still gets its answer and its row, and only then is the log closed. A connection that has sent
// nothing yet is dropped without a row.
TEST(Startup, AQueryInFlightAtExitIsAnsweredAndLoggedBeforeTheLogCloses)
{
    Startup s;
    // Port 0 lets the system pick a free port; tcpPort() reads the one actually bound.
    s.inst.configure("TCP", "0");
    std::atomic<bool> building{false};
    transport::Services services;
    // Sets the flag first, then sleeps long enough for the test to call FormDestroy while this
    // answer is still being built.
    services.answerQuery = [&](const transport::FieldList& fields) {
        building = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        // Field 9 of the query's first segment is its message id: counting from MSH as 0, the
        // fields run to EXIT1, which the answer echoes.
        return transport::QueryAnswer{std::string("\x0bMSH|^~\\&|DOVEX\rMSA|AA|") + fields.at(9) + "\r\x1c\r",
                                      transport::DataSentOk};
    };
    // Rows go to the fixture's real log table, which the test reads back after exit.
    services.writeLogRow = s.log.rowWriter();
    services.setting = [&](const char* key) { return s.inst.settings().read(key); };
    transport::Transports transports(services);
    s.deps.transports = &transports;
    s.core().FormCreate();
    ASSERT_TRUE(transports.isListening());
    const quint16 port = transports.tcpPort();

    // Each client on its own thread: connects, sends its bytes (none for the silent one), reads until closed.
    auto client = [port](std::string request) {
        // Each client blocks in its own thread, while this thread runs the Qt event loop the
        // server needs.
        return std::async(std::launch::async, [port, request] {
            QTcpSocket socket;
            socket.connectToHost("127.0.0.1", port);
            if (!socket.waitForConnected(5000))
                return std::string("(no connection)");
            socket.write(request.data(), static_cast<qint64>(request.size()));
            socket.waitForBytesWritten(5000);
            std::string got;
            // Reads until the server closes the connection or 15 s pass with nothing new.
            while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(15'000))
                got += socket.readAll().toStdString();
            got += socket.readAll().toStdString();
            return got;
        });
    };
    const std::string query = "MSH|^~\\&|LCM|ZERIDUZ|DIZEDIR||201103150930||QRY^Q01|EXIT1|P|2.3\r"
                              "QRD|201103150930|R|I|Q1|||1^RD|DOE000|DEM|LAB01";
    // Sends nothing, so it models a connection accepted but not yet given a query.
    auto silent = client("");
    auto inFlight = client("\x0b" + query + "\r\x1c\r");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Pumps this thread's events in short steps, for at most 10 s, until the query is being
    // answered and both connections are open.
    while (!(building && transports.listener().openConnections() == 2) && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(building.load());
    ASSERT_EQ(transports.listener().openConnections(), 2) << "both connections are being handled";

    // Called while the answer is still sleeping, so shutdown must wait for it before closing the
    // log.
    s.core().FormDestroy();
    EXPECT_FALSE(transports.isListening());
    EXPECT_FALSE(s.log.isOpen());
    EXPECT_EQ(inFlight.get(), "\x0bMSH|^~\\&|DOVEX\rMSA|AA|EXIT1\r\x1c\r");
    // The silent connection is closed with no reply and no row.
    EXPECT_EQ(silent.get(), "");

    dbf::Table table;
    dbf::OpenOptions readOnly;
    readOnly.readOnly = true;
    // Read-only, so the check doesn't change the table the program just closed.
    table.open(s.inst.dir + "/log.dbf", readOnly);
    const auto rows = table.liveRecords();
    ASSERT_EQ(rows.size(), 1u);
    // dBASE character fields are blank-padded to their width, so the stored request ends with
    // blanks.
    EXPECT_EQ(table.value(rows[0], table.fieldIndex("REQUEST")).text(), query + "        ");
    EXPECT_EQ(table.value(rows[0], table.fieldIndex("RESULT")).text(), "Data Sent OK");
}

} // namespace

namespace {

// A TLS certificate that cannot be read stops the listener at start-up: the message names the file and
// offers the setup again, as for a port that cannot be opened.
TEST(Startup, UnreadableTlsCertificateIsNamedAndOffersTheSetup)
{
    // Port 0 again, so only the certificate can stop the listener.
    Startup s;
    s.inst.configure("TCP", "0");
    const std::string certificate = s.inst.dir + "/no-such-folder/bridge.pem";
    // Both files sit in a folder that doesn't exist, so the certificate can't be read.
    s.inst.settings().write("TlsCertificate", certificate);
    s.inst.settings().write("TlsPrivateKey", s.inst.dir + "/no-such-folder/bridge.key");
    s.inst.settings().write("TlsKeyPassword", "Secret-Pa55");
    transport::Services services;
    services.answerQuery = [](const transport::FieldList&) { return transport::QueryAnswer(); };
    services.writeLogRow = s.log.rowWriter();
    services.setting = [&](const char* key) { return s.inst.settings().read(key); };
    transport::Transports transports(services);
    s.deps.transports = &transports;
    // Ends the core before the local transports are destroyed, as in the Yes-loop test.
    struct EndCoreFirst {
        Startup& s;
        ~EndCoreFirst() { s.endCore(); }
    } endCoreFirst{s};
    // No quits after the single message, so the program ends.
    s.prompter.answer(Answer::No);
    s.core().FormCreate();

    ASSERT_EQ(s.prompter.messages().size(), 1u);
    const auto shown = s.prompter.messages()[0];
    EXPECT_EQ(shown.caption, "Invalid TCP Setup");
    EXPECT_EQ(shown.buttons, Buttons::YesNo);
    // The message must name both the file path and the setting key that holds it.
    EXPECT_NE(shown.text.find(certificate), std::string::npos) << shown.text;
    EXPECT_NE(shown.text.find("TlsCertificate"), std::string::npos) << shown.text;
    // The key password from the settings must never appear in the message.
    EXPECT_EQ(shown.text.find("Pa55"), std::string::npos) << shown.text;
    EXPECT_NE(shown.text.find("select \"Yes\" to return to the setup"), std::string::npos) << shown.text;
    // A failed certificate leaves nothing listening, even with port 0 free.
    EXPECT_FALSE(transports.isListening());
    EXPECT_TRUE(s.core().ended());
}

} // namespace
