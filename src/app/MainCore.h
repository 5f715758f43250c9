#pragma once
#include "MainView.h"
#include "Messages.h"
#include "db/Connection.h"
#include "db/DataSet.h"
#include "log/TransactionLog.h"
#include "platform/Prompter.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "setup/SetupDialog.h"
#include "transport/TransportControl.h"
#include <functional>
#include <memory>
#include <string>

namespace app {

class TrayStatus;

// The start-up checks in the order the start-up sequence and the Setup-and-validate loop run them.
enum class StartupStep { SettingsAndLog, RegistryValues, RootFiles, ProductVersion, PracticeFiles, TransferType, DataVersion, Transport };

// What the main window works with; everything outside the program's own logic comes in here.
struct MainDeps {
    std::string programPath;                       // Version.txt beside it; log.dbf and the settings file in its data folder
    platform::Prompter* prompter = nullptr;        // message boxes owned by the main window
    const platform::Registry* registry = nullptr;
    std::shared_ptr<db::Engine> engine;            // the main window's connection (adsConn)
    transport::TransportControl* transports = nullptr;
    translog::TransactionLog* log = nullptr;       // dbLog, the logging switch and the log-busy flag
    std::function<std::unique_ptr<setup::SetupDialog>()> createSetup;
    // The tray icon's status (may be null) and the active transport's description, empty when none is.
    TrayStatus* status = nullptr;
    std::function<std::string()> activeTransport;
    // Told as each check begins (the headless check reports them); may be empty.
    std::function<void(StartupStep)> reached;
};

// The main window's logic without its widgets: the start-up sequence with its checks of the Medisoft
// installation, the Setup-and-validate loop (also started from the tray menu) and the release order at
// destruction. The widget forwards its creation, Setup and destruction handlers here.
class MainCore {
public:
    MainCore(MainDeps deps, MainView& view);
    ~MainCore();
    MainCore(const MainCore&) = delete;
    MainCore& operator=(const MainCore&) = delete;

    // The creation handler: the whole start-up sequence. Every error is caught and reported; afterwards
    // either the tray icon is shown and one transport is active, or ended() is true.
    void FormCreate();
    // The tray menu's Setup command: the Setup run and the checks again. Errors other than the checks'
    // own propagate to the caller, which reports them; Setup1 is enabled again in that case.
    void Setup1Click();
    // The destruction handler: listener stopped, icon removed, the TCP handlings under way finished
    // (bounded wait), adsConn disconnected, log closed, settings object freed, in this order.
    void FormDestroy();

    bool ended() const { return ended_; }
    platform::Settings* iniSettings() { return iniSettings_.get(); }
    std::string programFolder() const;

    // The main window's data-access members, public for the checks of tests.
    db::Connection adsConn;
    db::Query Rgnpds;
    db::Table tabOpt;

private:
    enum class Outcome { Valid, BackToSetup, Ended };

    // Runs Setup and validation until the practice and transport are valid or the application ends.
    // Starts with validation of candidate when startWithValidation is set, else with the Setup run.
    bool setupAndValidate(bool atStartup, bool startWithValidation, std::string candidate);
    // S1-S6; false when the application ends.
    bool setupRun(bool atStartup, std::string& candidate);
    // C1-C6.
    Outcome validate(const std::string& candidate);
    // detail, when given, comes before the message's own text.
    Outcome ask(const StartupMessage& message, const std::string& detail = {});
    void show(const StartupMessage& message, const std::string& suffix = {});
    void stop(const StartupMessage& message); // an OK-only message, then the application ends
    void endApplication();
    std::string versionFilePath() const;
    void reach(StartupStep step) const;

    MainDeps deps_;
    MainView& view_;
    std::unique_ptr<platform::Settings> iniSettings_;
    bool ended_ = false;
    bool destroyed_ = false;
};

} // namespace app
