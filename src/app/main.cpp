// The process entry of DovexLCMMS17: one copy per program file, the hidden main window with its start-up
// sequence, then the message loop until Exit.
#include "Messages.h"
#include "SingleInstance.h"
#include "TfrmDovexLCMMS17Main.h"
#include "answer/AnswerFunction.h"
#include "db/Engine.h"
#include "log/TransactionLog.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "platform/gui/QtPrompter.h"
#include "setup/TfrmSetup.h"
#include "transport/Transports.h"
#include <QApplication>
#include <memory>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    // The main window is never shown and closing the splash or the About window must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    const std::string programPath = QCoreApplication::applicationFilePath().toLocal8Bit().toStdString();

    platform::QtPrompter prompter;

    app::SingleInstance instance(QCoreApplication::applicationFilePath());
    if (!instance.tryAcquire()) {
        prompter.message(app::msg::AnotherCopyCaption, app::msg::AnotherCopyText, platform::Buttons::Ok);
        instance.bringFirstCopyForward();
        return 0;
    }
    QObject::connect(&instance, &app::SingleInstance::anotherCopyStarted, &app::bringApplicationForward);

    const std::unique_ptr<platform::Registry> registry = platform::Registry::forProgram(programPath);
    const std::shared_ptr<db::Engine> engine = db::defaultEngine();
    translog::TransactionLog log(platform::Settings::forProgram(programPath));

    transport::Services services;
    services.answerQuery = answer::makeAnswerFunction(programPath, engine);
    services.writeLogRow = log.rowWriter();
    services.setting = [programPath](const char* key) {
        return platform::Settings::forProgram(programPath).read(key);
    };
    services.showError = [&prompter](const std::string& text) {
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
    deps.createSetup = [&]() -> std::unique_ptr<setup::SetupDialog> {
        setup::SetupContext context;
        context.programPath = programPath;
        context.registry = registry.get();
        context.engine = engine;
        context.prompter = &prompter;
        return std::make_unique<setup::TfrmSetup>(context);
    };

    app::MenuCommands commands;
    app::TfrmDovexLCMMS17Main mainWindow(deps, commands);
    mainWindow.FormCreate();
    if (mainWindow.ended())
        return 0;
    return application.exec();
}
