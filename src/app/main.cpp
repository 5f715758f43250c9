// The process entry of DovexLCMMS17: one copy per program file, the hidden main window with its start-up
// sequence, then the message loop until Exit.
#include "EnvPrompter.h"
#include "HeadlessCheck.h"
#include "ProgramEngine.h"
#include "Messages.h"
#include "SingleInstance.h"
#include "TfrmDovexLCMMS17Main.h"
#include "TrayStatus.h"
#include "answer/AnswerFunction.h"
#include "db/Engine.h"
#include "export/InsuranceExport.h"
#include "log/TransactionLog.h"
#include "log/viewer/LoggingMenu.h"
#include "platform/LibrarySearch.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "platform/gui/QtPrompter.h"
#include "platform/gui/WindowTitles.h"
#include "setup/TfrmSetup.h"
#include "transport/Transports.h"
#include <QApplication>
#include <QDateTime>
#include <QSslCertificate>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// --check: the start-up checks without any window, one line each; exit code 0 only when all pass.
int runCheck(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const std::string programPath = QCoreApplication::applicationFilePath().toLocal8Bit().toStdString();
    const std::unique_ptr<platform::Registry> registry = platform::Registry::forProgram(programPath);
    const std::shared_ptr<db::Engine> engine = app::programEngine(programPath);
    translog::TransactionLog log(platform::Settings::forProgram(programPath));

    transport::Services services;
    services.answerQuery = [](const transport::FieldList&) { return transport::QueryAnswer(); };
    services.writeLogRow = [](const std::string&, const std::string&, const std::string&, const std::string&,
                              const std::string&) {};
    services.setting = [programPath](const char* key) { return platform::Settings::forProgram(programPath).read(key); };
    services.showError = [](const std::string&) {};
    transport::Transports transports(services);

    app::MainDeps deps;
    deps.programPath = programPath;
    deps.registry = registry.get();
    deps.engine = engine;
    deps.transports = &transports;
    deps.log = &log;
    app::HeadlessCheck check(deps);
    const std::string report = app::HeadlessCheck::format(check.run());
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
    return check.passed() ? 0 : 1;
}

// --quit: asks the running copy of this program file to end as its Exit command does (it stops accepting, finishes
// the answers under way and closes its log) and waits for it; the setup runs this before it replaces the program.
// Exit code 0 when that copy has ended or none was running, 1 when it is still running after the wait.
int runQuit(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    constexpr int WaitSeconds = 30;
    app::SingleInstance instance(QCoreApplication::applicationFilePath());
    switch (instance.askFirstCopyToQuit(WaitSeconds * 1000)) {
    case app::SingleInstance::QuitResult::NotRunning:
        std::printf("DovexLCMMS17 is not running\n");
        return 0;
    case app::SingleInstance::QuitResult::Ended:
        std::printf("DovexLCMMS17 has ended\n");
        return 0;
    case app::SingleInstance::QuitResult::StillRunning:
        break;
    }
    std::printf("DovexLCMMS17 is still running after %d seconds (started by another user, or not answering)\n",
                WaitSeconds);
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    platform::restrictLibrarySearch();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("DovexLCMMS17 %s\n", DOVEX_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--check") == 0)
            return runCheck(argc, argv);
        if (std::strcmp(argv[i], "--quit") == 0)
            return runQuit(argc, argv);
    }
    QApplication application(argc, argv);
    // The main window is never shown and closing the splash or the About window must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::installExactWindowTitles();
    const std::string programPath = QCoreApplication::applicationFilePath().toLocal8Bit().toStdString();

    // Message boxes on the screen, or written to standard output when the program runs unattended.
    platform::QtPrompter screenPrompter;
    std::unique_ptr<app::EnvPrompter> unattended;
    if (const char* answers = std::getenv(app::EnvPrompter::Variable))
        unattended = std::make_unique<app::EnvPrompter>(answers);
    platform::Prompter& prompter = unattended ? static_cast<platform::Prompter&>(*unattended) : screenPrompter;

    app::SingleInstance instance(QCoreApplication::applicationFilePath());
    if (!instance.tryAcquire()) {
        prompter.message(app::msg::AnotherCopyCaption, app::msg::AnotherCopyText, platform::Buttons::Ok);
        instance.bringFirstCopyForward();
        return 0;
    }
    QObject::connect(&instance, &app::SingleInstance::anotherCopyStarted, &app::bringApplicationForward);

    const std::unique_ptr<platform::Registry> registry = platform::Registry::forProgram(programPath);
    const std::shared_ptr<db::Engine> engine = app::programEngine(programPath);
    translog::TransactionLog log(platform::Settings::forProgram(programPath));

    // The tray icon's tooltip counts what the transports answer and keeps their last error.
    app::TrayStatus status;
    transport::Services services;
    services.answerQuery = [&status, answerQuery = answer::makeAnswerFunction(programPath, engine)](
                               const transport::FieldList& fields) {
        try {
            transport::QueryAnswer answer = answerQuery(fields);
            status.queryAnswered();
            return answer;
        } catch (const std::exception& e) {
            status.errorOccurred(e.what());
            throw;
        }
    };
    services.writeLogRow = log.rowWriter();
    services.setting = [programPath](const char* key) {
        return platform::Settings::forProgram(programPath).read(key);
    };
    // The transports call this after the handling that met the error, one error at a time; the box's own event
    // loop keeps serving the line and the request folder while it is open.
    services.showError = [&prompter, &status](const std::string& text) {
        status.errorOccurred(text);
        prompter.message(app::ApplicationTitle, text, platform::Buttons::Ok);
    };
    transport::Transports transports(services);

    app::MainDeps deps;
    deps.programPath = programPath;
    deps.prompter = &prompter;
    deps.registry = registry.get();
    deps.engine = engine;
    deps.transports = &transports;
    deps.log = &log;
    deps.status = &status;
    deps.activeTransport = [&transports, &status, programPath]() -> std::string {
        const platform::Settings settings = platform::Settings::forProgram(programPath);
        // The tooltip warns of the listener's certificate shortly before it expires.
        std::optional<platform::LocalTime> expiry;
        const QSslCertificate certificate = transports.listener().tlsCertificate();
        if (transports.isListening() && !certificate.isNull()) {
            const QDateTime local = certificate.expiryDate().toLocalTime();
            expiry = platform::LocalTime{local.date().year(), local.date().month(), local.date().day(),
                                         local.time().hour(), local.time().minute(), local.time().second(), 0};
        }
        status.setCertificateExpiry(expiry);
        if (transports.isListening())
            return "TCP port " + std::to_string(transports.tcpPort());
        if (transports.isSerialOpen())
            return "Serial port " + settings.read(platform::Settings::CommPort);
        if (transports.isFileCheckEnabled())
            return "Shared folders " + settings.read(platform::Settings::NetworkRequest) + ", " +
                   settings.read(platform::Settings::NetworkResult);
        return {};
    };
    deps.createSetup = [&]() -> std::unique_ptr<setup::SetupDialog> {
        setup::SetupContext context;
        context.programPath = programPath;
        context.registry = registry.get();
        context.engine = engine;
        context.prompter = &prompter;
        return std::make_unique<setup::TfrmSetup>(context);
    };

    app::MenuCommands commands;
    commands.viewLog = [&] {
        logviewer::View1Click(log, platform::dataFolderForProgram(programPath), nullptr, [&](const std::string& text) {
            prompter.message(app::ApplicationTitle, text, platform::Buttons::Ok);
        });
    };
    commands.insExport = [&] { exportinsurance::InsuranceExport(programPath, prompter, engine).run(); };
    app::TfrmDovexLCMMS17Main mainWindow(deps, commands);
    // Asked by a later copy to end (--quit): as the Exit command. Asked during start-up, the program ends once
    // the start-up sequence is through, before it waits for anything else.
    bool quitAsked = false;
    QObject::connect(&instance, &app::SingleInstance::quitRequested, &mainWindow, [&] {
        quitAsked = true;
        mainWindow.Exit1Click();
    });
    mainWindow.FormCreate();
    if (mainWindow.ended() || quitAsked)
        return 0;
    return application.exec();
}
