/*
 * Runs the main window's logic: start-up checks, the Setup-and-validate loop and teardown.
 * FormCreate checks settings and log, the registry's root data path, the root files and the
 * product version against Version.txt. It then validates the stored practice directly, or runs
 * Setup first when none is configured. setupAndValidate alternates setupRun and validate until the
 * result is valid or the application has ended. ask and stop send messages through the prompter,
 * and endApplication sets ended_ and asks the view to quit. adsConn is reused with a different
 * connect path for the product-version and data-version checks and disconnected after each.
 */
#include "MainCore.h"
#include "VersionList.h"
#include "platform/FsPath.h"
#include <filesystem>
#include <stdexcept>

namespace app {

namespace {

namespace fs = std::filesystem;

// The error_code overload makes an unreadable path count as missing instead of throwing.
bool fileExists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(platform::fsPath(path), ec);
}

// An empty path is rejected before the filesystem is asked.
bool isFolder(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_directory(platform::fsPath(path), ec);
}

} // namespace

// Rgnpds and tabOpt work through adsConn. The query orders by modification date descending, so
// first() in FormCreate lands on the newest record.
MainCore::MainCore(MainDeps deps, MainView& view)
    : adsConn(deps.engine), Rgnpds(adsConn), tabOpt(adsConn), deps_(std::move(deps)), view_(view)
{
    Rgnpds.clearSql();
    Rgnpds.addSql("SELECT * ");
    Rgnpds.addSql("FROM RGNPDS");
    Rgnpds.addSql("ORDER BY \"Date Modified\" Desc");
    tabOpt.setTableName("mwopt.adt");
}

MainCore::~MainCore() { FormDestroy(); }

std::string MainCore::programFolder() const
{
    return platform::folderOf(deps_.programPath);
}

std::string MainCore::versionFilePath() const { return platform::joinPath(programFolder(), "Version.txt"); }

void MainCore::reach(StartupStep step) const
{
    if (deps_.reached)
        deps_.reached(step);
}

void MainCore::show(const StartupMessage& message, const std::string& suffix)
{
    deps_.prompter->message(message.caption, message.text + suffix, message.buttons);
}

// Only Yes returns to Setup; any other answer ends the application. A detail comes first, then a
// blank line, e.g. "bad key\r\n\r\n" followed by the message text.
MainCore::Outcome MainCore::ask(const StartupMessage& message, const std::string& detail)
{
    const std::string text = detail.empty() ? std::string(message.text) : detail + "\r\n\r\n" + message.text;
    if (deps_.prompter->message(message.caption, text, message.buttons) == platform::Answer::Yes)
        return Outcome::BackToSetup;
    endApplication();
    return Outcome::Ended;
}

void MainCore::stop(const StartupMessage& message)
{
    show(message);
    endApplication();
}

void MainCore::endApplication()
{
    ended_ = true;
    view_.requestQuit();
}

void MainCore::FormCreate()
{
    // An exception from any step, including a non-digit comm port thrown by validate, is reported
    // as StartupError with its text appended, and the application ends.
    try {
        view_.setApplicationTitle(ApplicationTitle);
        view_.showSplash();
        reach(StartupStep::SettingsAndLog);
        iniSettings_ = std::make_unique<platform::Settings>(platform::settingsPathForProgram(deps_.programPath));
        deps_.log->open(platform::dataFolderForProgram(deps_.programPath));
        deps_.log->endBusy();

        // The Medisoft installation: root data folder and its files.
        reach(StartupStep::RegistryValues);
        std::string rootPath =
            deps_.registry->readString(platform::Hive::CurrentUser, platform::MediSoftKey, platform::RootDataPathValue);
        if (rootPath.empty())
            return stop(msg::NotInstalled);
        if (!isFolder(rootPath))
            return stop(msg::InvalidRootDataPath);
        reach(StartupStep::RootFiles);
        for (const char* name : {"rginf.adt", "rgnpds.adt", "mwdblist.adt"}) {
            if (!fileExists(platform::joinPath(rootPath, name)))
                return stop(msg::RootFilesMissing);
        }

        // The installed Medisoft version, from the newest product record.
        reach(StartupStep::ProductVersion);
        adsConn.setConnectPath(platform::joinPath(rootPath, "SharedData.add"));
        adsConn.setUserName(iniSettings_->sharedDataUser());
        adsConn.setPassword(iniSettings_->sharedDataPassword());
        adsConn.connect();
        Rgnpds.open();
        Rgnpds.first();
        // The version is read and the connection closed before either stop, so neither failure
        // leaves adsConn open.
        const std::string version = Rgnpds.fieldByName("Version").asString();
        const auto versions = VersionList::load(versionFilePath());
        // Three conditions must hold: Version.txt loaded, the version listed there, and the
        // version starting with "17". For example, "16.5" is refused even if it is listed.
        const bool accepted = versions && versions->accepts(version) && version.compare(0, 2, "17") == 0;
        Rgnpds.close();
        adsConn.disconnect();
        if (!versions)
            return stop(msg::VersionFileError);
        if (!accepted)
            return stop(msg::InvalidMedisoftVersion);

        // The logging switch.
        deps_.log->loadSwitch();
        view_.setLoggingSwitch(deps_.log->isOn());

        const std::string dataPath = iniSettings_->read(platform::Settings::DataPath);
        // Both a data path and a transfer type are needed to skip straight to validation;
        // otherwise the loop begins with the Setup dialog.
        const bool configured = !dataPath.empty() && !iniSettings_->read(platform::Settings::TransferType).empty();
        if (!setupAndValidate(true, configured, dataPath))
            return;

        adsConn.disconnect();
        view_.showTrayIcon();
    } catch (const std::exception& e) {
        show(msg::StartupError, e.what());
        adsConn.disconnect();
        endApplication();
    }
}

void MainCore::Setup1Click()
{
    try {
        // An empty candidate is passed because setupRun fills it before anything reads it.
        setupAndValidate(false, false, {});
    } catch (...) {
        // The run stops where it was and the transports stay stopped; the command can be chosen again.
        view_.setSetupEnabled(true);
        throw;
    }
}

bool MainCore::setupAndValidate(bool atStartup, bool startWithValidation, std::string candidate)
{
    // Only the first pass can skip Setup; after a BackToSetup answer, Setup always runs again.
    bool needSetup = !startWithValidation;
    for (;;) {
        if (needSetup && !setupRun(atStartup, candidate))
            return false;
        needSetup = true;
        switch (validate(candidate)) {
        case Outcome::Valid:
            // Only outside start-up, because only then did setupRun disable the Setup command.
            if (!atStartup)
                view_.setSetupEnabled(true);
            return true;
        case Outcome::Ended:
            return false;
        case Outcome::BackToSetup:
            break;
        }
    }
}

bool MainCore::setupRun(bool atStartup, std::string& candidate)
{
    // S1: nothing may take a request while the dialog or its messages are shown.
    deps_.transports->stopAll();
    adsConn.disconnect();

    // S2
    std::unique_ptr<setup::SetupDialog> dialog = deps_.createSetup();
    // The dialog is freed before the application is told to end.
    if (dialog->formError()) {
        dialog.reset();
        endApplication();
        return false;
    }
    if (!atStartup)
        view_.setSetupEnabled(false);

    // S3-S5
    platform::Settings& settings = dialog->iniSettings();
    // When accepted, every field is written, even those of transports not chosen. When cancelled,
    // the candidate is the data path already in the settings.
    if (dialog->runModal()) {
        const char* transferType = "";
        switch (dialog->checkedTransfer()) {
        case setup::Transfer::Serial: transferType = "Serial"; break;
        case setup::Transfer::Network: transferType = "Network"; break;
        case setup::Transfer::TCP: transferType = "TCP"; break;
        // None leaves the transfer type empty, which validate answers with InvalidTransferType.
        case setup::Transfer::None: break;
        }
        candidate = dialog->practiceDataPath();
        settings.write(platform::Settings::TransferType, transferType);
        settings.write(platform::Settings::CommPort, dialog->portText());
        settings.write(platform::Settings::DataPath, candidate);
        settings.write(platform::Settings::NetworkRequest, dialog->requestText());
        settings.write(platform::Settings::NetworkResult, dialog->resultText());
        settings.write(platform::Settings::TCPPort, dialog->tcpPortText());
    } else {
        candidate = settings.read(platform::Settings::DataPath);
    }
    // S6
    return true;
}

MainCore::Outcome MainCore::validate(const std::string& candidate)
{
    // C1: the practice's files.
    reach(StartupStep::PracticeFiles);
    // The files are looked for as the engine reaches them: in a folder, or on the database server that a
    // practice's data path names.
    if (candidate.empty() || !deps_.engine->fileExists(platform::joinPath(candidate, "mwpat.adt")) ||
        !deps_.engine->fileExists(platform::joinPath(candidate, "mwopt.adt")))
        return ask(msg::InvalidPractice);

    // C2
    reach(StartupStep::TransferType);
    const std::string transferType = iniSettings_->read(platform::Settings::TransferType);
    if (transferType.empty())
        return ask(msg::InvalidTransferType);

    // C3: the practice's data version.
    reach(StartupStep::DataVersion);
    // Disconnected before the connect path changes, since the connection may still point at the
    // previous path.
    adsConn.disconnect();
    adsConn.setConnectPath(platform::joinPath(candidate, "mwddf.add"));
    adsConn.setUserName(iniSettings_->practiceUser());
    adsConn.setPassword(iniSettings_->practicePassword());
    adsConn.connect();
    tabOpt.open();
    tabOpt.first();
    const auto versions = VersionList::load(versionFilePath());
    if (!versions) {
        stop(msg::VersionFileError);
        return Outcome::Ended;
    }
    if (!versions->accepts(tabOpt.fieldByName("Data Version Number").asString())) {
        const Outcome outcome = ask(msg::InvalidDataVersion);
        if (outcome == Outcome::Ended) {
            tabOpt.close();
            adsConn.disconnect();
        }
        return outcome;
    }
    tabOpt.close();
    adsConn.disconnect();

    // C4-C6: the one transport named, compared exactly; any other name activates nothing.
    reach(StartupStep::Transport);
    if (transferType == "Serial") {
        const std::string commPort = iniSettings_->read(platform::Settings::CommPort);
        if (commPort.empty())
            return ask(msg::InvalidCommPort);
        // Only the last character is used as the port number, e.g. "COM3" opens port 3. A
        // non-digit throws runtime_error, which escapes validate and is not turned into a
        // question.
        const char last = commPort.back();
        if (last < '0' || last > '9')
            throw std::runtime_error(std::string("'") + last + "' is not a valid integer value");
        try {
            deps_.transports->openSerial(last - '0');
        } catch (const std::exception&) {
            return ask(msg::InvalidCommPort);
        }
    }
    if (transferType == "TCP") {
        bool listening = false;
        // ListenerSetupError is caught before std::exception so its own text leads the message.
        // Other exceptions give TcpPortError, and a false return gives TcpPortNotListening.
        try {
            listening = deps_.transports->listenTcp(iniSettings_->read(platform::Settings::TCPPort));
        } catch (const transport::ListenerSetupError& e) {
            return ask(msg::TcpSetupError, e.what());
        } catch (const std::exception&) {
            return ask(msg::TcpPortError);
        }
        if (!listening)
            return ask(msg::TcpPortNotListening);
    }
    if (transferType == "Network") {
        // Both folders must exist before file checking is enabled.
        if (!isFolder(iniSettings_->read(platform::Settings::NetworkRequest)) ||
            !isFolder(iniSettings_->read(platform::Settings::NetworkResult)))
            return ask(msg::InvalidNetworkPath);
        deps_.transports->enableFileCheck();
    }
    return Outcome::Valid;
}

void MainCore::FormDestroy()
{
    // Guards against a second run, since both the destruction handler and the destructor call
    // this.
    if (destroyed_)
        return;
    destroyed_ = true;
    deps_.transports->stopAll();
    view_.removeTrayIcon();
    // A query being answered gets its answer and its row before the log closes.
    deps_.transports->finishHandlings();
    adsConn.disconnect();
    // Closed only after finishHandlings, so rows written by those handlings still reach the log.
    deps_.log->close();
    iniSettings_.reset();
}

} // namespace app
