#include "HeadlessCheck.h"
#include <algorithm>
#include <optional>

namespace app {

namespace {

// Every call is ignored, including requestQuit, so whether the sequence ended is read from
// MainCore::ended() instead.
class NoView : public MainView {
public:
    void setApplicationTitle(const std::string&) override {}
    void showSplash() override {}
    void setLoggingSwitch(bool) override {}
    void setSetupEnabled(bool) override {}
    void showTrayIcon() override {}
    void removeTrayIcon() override {}
    void requestQuit() override {}
};

// Keeps the first message; Yes/No questions are answered No, so the sequence ends there.
class RecordingPrompter : public platform::Prompter {
public:
    platform::Answer message(const std::string& caption, const std::string& text, platform::Buttons buttons) override
    {
        // Later messages are dropped; the caption and text are joined with " - ", or the text
        // stands alone when the caption is empty.
        if (!first)
            first = caption.empty() ? text : caption + " - " + text;
        // Any Yes/No question gets No, which makes MainCore::ask end the application instead of
        // returning to Setup.
        return buttons == platform::Buttons::Ok ? platform::Answer::Ok : platform::Answer::No;
    }
    // Every input query is refused with false.
    bool inputQuery(const std::string&, const std::string&, std::string&) override { return false; }

    std::optional<std::string> first;
};

// Stands for the Setup dialog: reports that it could not open, which ends the sequence without a message.
class NoSetup : public setup::SetupDialog {
public:
    // The settings object exists only so iniSettings() can return a reference; with formError()
    // true, setupRun ends the application before it asks for it.
    explicit NoSetup(const std::string& programPath) : settings_(platform::Settings::forProgram(programPath)) {}
    bool formError() const override { return true; }
    bool runModal() override { return false; }
    setup::Transfer checkedTransfer() const override { return setup::Transfer::None; }
    std::string portText() const override { return {}; }
    std::string practiceDataPath() const override { return {}; }
    std::string requestText() const override { return {}; }
    std::string resultText() const override { return {}; }
    std::string tcpPortText() const override { return {}; }
    platform::Settings& iniSettings() override { return settings_; }

private:
    platform::Settings settings_;
};

// The empty string after the switch is returned only for a value outside the enum.
const char* stepName(StartupStep step)
{
    switch (step) {
    case StartupStep::SettingsAndLog: return "Settings and log";
    case StartupStep::RegistryValues: return "Registry values";
    case StartupStep::RootFiles: return "Root data files";
    case StartupStep::ProductVersion: return "Medisoft version";
    case StartupStep::PracticeFiles: return "Practice files";
    case StartupStep::TransferType: return "Transfer type";
    case StartupStep::DataVersion: return "Data version";
    case StartupStep::Transport: return "Transport";
    }
    return "";
}

// Listed in enum order, so a step's integer value is also its position, and run compares steps as
// ints.
constexpr StartupStep allSteps[] = {StartupStep::SettingsAndLog, StartupStep::RegistryValues, StartupStep::RootFiles,   StartupStep::ProductVersion,
                                    StartupStep::PracticeFiles,  StartupStep::TransferType, StartupStep::DataVersion,
                                    StartupStep::Transport};

} // namespace

HeadlessCheck::HeadlessCheck(MainDeps deps) : deps_(std::move(deps)) {}

// Reads the settings file again, so it reflects what the start-up sequence left there; e.g.
// TransferType "TCP" with TCPPort "5000" gives "TCP port 5000", and an empty or unknown type gives
// the plain "Transport".
std::string HeadlessCheck::transportName() const
{
    const platform::Settings settings = platform::Settings::forProgram(deps_.programPath);
    const std::string type = settings.read(platform::Settings::TransferType);
    if (type == "TCP")
        return "TCP port " + settings.read(platform::Settings::TCPPort);
    if (type == "Serial")
        return "Serial port " + settings.read(platform::Settings::CommPort);
    if (type == "Network")
        return "Network folders " + settings.read(platform::Settings::NetworkRequest) + ", " +
               settings.read(platform::Settings::NetworkResult);
    return "Transport";
}

std::vector<CheckLine> HeadlessCheck::run()
{
    RecordingPrompter prompter;
    NoView view;
    // -1 means no step has begun yet.
    int reached = -1;
    bool setupOpened = false;
    // Works on a copy, so deps_ keeps the caller's prompter and callbacks and run can be called
    // again.
    MainDeps deps = deps_;
    deps.prompter = &prompter;
    // max keeps the furthest step begun even if an earlier step is reported again.
    deps.reached = [&reached](StartupStep step) { reached = std::max(reached, static_cast<int>(step)); };
    deps.createSetup = [&]() -> std::unique_ptr<setup::SetupDialog> {
        setupOpened = true;
        return std::make_unique<NoSetup>(deps_.programPath);
    };
    bool ended = false;
    {
        // Scoped so that MainCore's destructor runs FormDestroy (transports stopped, connection
        // and log closed) before any result is built.
        MainCore core(deps, view);
        core.FormCreate();
        ended = core.ended();
    } // released here: transports stopped, connection closed, log closed

    // The step that failed: the last one begun, or the one after it when Setup would open instead.
    int failed = -1;
    std::string failure;
    // A recorded message takes precedence; e.g. an empty registry root path shows NotInstalled
    // while at RegistryValues (1), so failed is 1, and max guards the case where no step was
    // reached.
    if (prompter.first) {
        failed = std::max(reached, 0);
        failure = *prompter.first;
    } else if (setupOpened) {
        failed = reached + 1;
        failure = OpensSetup;
    } else if (ended) {
        failed = std::max(reached, 0);
        failure = "the program ends";
    }
    // Passed only when none of the three cases above applies.
    passed_ = failed < 0;

    std::vector<CheckLine> lines;
    for (StartupStep step : allSteps) {
        const int i = static_cast<int>(step);
        // The Transport line gets the concrete transport name when the run passed or failed at
        // Transport; otherwise it keeps the plain step name.
        std::string name = step == StartupStep::Transport && (passed_ || failed >= i) ? transportName() : stepName(step);
        // Example with failed = 4: steps 0-3 are "ok", step 4 gets the failure text and steps 5-7
        // are "not checked"; with failed = -1 every step is "ok".
        lines.push_back({std::move(name), failed < 0 || i < failed ? Ok : i == failed ? failure : NotChecked});
    }
    return lines;
}

std::string HeadlessCheck::format(const std::vector<CheckLine>& lines)
{
    std::string out;
    for (const auto& line : lines) {
        out += line.name + ": ";
        for (std::size_t i = 0; i < line.result.size(); ++i) {
            const char c = line.result[i];
            // A CR LF pair becomes a single space, so "a\r\n\r\nb" gives "a  b".
            if (c == '\r' && i + 1 < line.result.size() && line.result[i + 1] == '\n')
                continue;
            out += (c == '\r' || c == '\n') ? ' ' : c;
        }
        out += '\n';
    }
    return out;
}

} // namespace app
