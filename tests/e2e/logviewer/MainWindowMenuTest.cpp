// The Logging submenu driven through the main window, on a generated installation whose start-up succeeds:
// the switch across restarts, Delete while the viewer is open, Delete after Off. Logging > View is wired to
// the viewer the way the program wires it.
#include "Fakes.h"
#include "Installation.h"
#include "LogFixture.h"
#include "app/Messages.h"
#include "app/TfrmDovexLCMMS17Main.h"
#include "log/TransactionLog.h"
#include "log/viewer/LoggingMenu.h"
#include "platform/ScriptedPrompter.h"

#include <QAction>
#include <gtest/gtest.h>

namespace {

// One run of the program on the installation: the main window created and started, until destroyed.
struct ProgramRun {
    // Builds the main window on the installation's registry and settings and starts it with
    // FormCreate. Any attempt to create the setup dialog throws, and a start-up that ends or shows
    // a message fails the test.
    explicit ProgramRun(Installation& inst)
        : registry(inst.registry()), log(inst.settings())
    {
        app::MainDeps deps = testMainDeps(inst.programPath, prompter, *registry, transports, log);
        deps.createSetup = []() -> std::unique_ptr<setup::SetupDialog> { throw std::logic_error("no setup"); };
        app::MenuCommands commands;
        // Logging > View calls View1Click with the window as parent. Errors go to the prompter
        // under the application title, and window.get() is read only when the command runs.
        commands.viewLog = [this, folder = platform::folderOf(inst.programPath)] {
            logviewer::View1Click(log, folder, window.get(), [this](const std::string& text) {
                prompter.message(app::ApplicationTitle, text, platform::Buttons::Ok);
            });
        };
        window = std::make_unique<app::TfrmDovexLCMMS17Main>(deps, commands);
        window->setSplash([] {});
        window->FormCreate();
        EXPECT_FALSE(window->ended());
        EXPECT_TRUE(prompter.messages().empty());
    }

    void expectSwitch(bool on) const
    {
        EXPECT_EQ(window->On1->isChecked(), on);
        EXPECT_EQ(window->Off1->isChecked(), !on);
        EXPECT_EQ(log.isOn(), on);
    }

    void writeRow() { log.WriteLogRow("10.0.0.1:1", "10.0.0.1:1", "QRD|1", logtest::answer("AA", "")); }

    // The members are built in this order, and window is built last and destroyed first, before
    // the log and transports it was given.
    platform::ScriptedPrompter prompter;
    EventList events;
    FakeTransports transports{events};
    std::unique_ptr<platform::Registry> registry;
    translog::TransactionLog log;
    std::unique_ptr<app::TfrmDovexLCMMS17Main> window;
};

// Opens log.dbf read-only and counts the live records only, so Delete and rows refused while
// logging is off both show here.
int liveRows(const Installation& inst)
{
    dbf::Table table;
    dbf::OpenOptions options;
    options.readOnly = true;
    table.open(platform::joinPath(inst.dir, "log.dbf"), options);
    return static_cast<int>(table.liveRecords().size());
}

} // namespace

TEST(LoggingThroughTheMainWindow, OnAndOffSurviveARestart)
{
    Installation inst;
    inst.configure();
    {
        ProgramRun run(inst);
        // With no Logging setting written yet, logging starts on.
        run.expectSwitch(true);  // no Logging setting yet
        run.window->Off1->trigger();
        run.expectSwitch(false);
        run.writeRow();
    }
    // The row written after Off was not stored.
    EXPECT_EQ(liveRows(inst), 0);
    {
        ProgramRun run(inst);
        run.expectSwitch(false);
        run.window->On1->trigger();
        run.expectSwitch(true);
    }
    {
        ProgramRun run(inst);
        run.expectSwitch(true);
        run.writeRow();
    }
    // Only the row from the third run, after On, was stored.
    EXPECT_EQ(liveRows(inst), 1);
}

TEST(LoggingThroughTheMainWindow, DeleteIsRefusedWhileTheViewerIsOpen)
{
    Installation inst;
    inst.configure();
    ProgramRun run(inst);
    run.writeRow();
    run.writeRow();

    int rowsShown = -1;
    // 99 stays unless the handler runs, so a viewer that never opens fails the check.
    std::size_t messagesMeanwhile = 99;
    logtest::onModal("logviewer::TfrmViewLog", [&](QWidget* viewer) {
        rowsShown = static_cast<logviewer::TfrmViewLog*>(viewer)->dsLog->rowCount();
        // Delete through the menu while the viewer is open is refused with no message, and the
        // table keeps its two rows.
        run.window->Delete1->trigger();
        messagesMeanwhile = run.prompter.messages().size();
        viewer->close();
    });
    run.window->View1->trigger();
    EXPECT_EQ(rowsShown, 2);
    EXPECT_EQ(messagesMeanwhile, 0u);
    EXPECT_EQ(liveRows(inst), 2);
    EXPECT_TRUE(run.window->On1->isEnabled());

    // With the viewer closed the same command empties the log.
    run.window->Delete1->trigger();
    ASSERT_EQ(run.prompter.messages().size(), 1u);
    EXPECT_EQ(run.prompter.messages()[0].text, "Log Deleted!");
    EXPECT_EQ(liveRows(inst), 0);
}

TEST(LoggingThroughTheMainWindow, AfterOffThenDeleteOnIsEnabledAndUnchecked)
{
    Installation inst;
    inst.configure();
    ProgramRun run(inst);
    run.writeRow();
    run.window->Off1->trigger();
    run.window->Delete1->trigger();
    ASSERT_EQ(run.prompter.messages().size(), 1u);
    EXPECT_EQ(run.prompter.messages()[0].caption, "");
    EXPECT_EQ(run.prompter.messages()[0].text, "Log Deleted!");
    EXPECT_EQ(liveRows(inst), 0);
    EXPECT_TRUE(run.window->On1->isEnabled());
    run.expectSwitch(false);
    // Delete keeps the switch, so the setting still reads "0" until On is triggered.
    EXPECT_EQ(inst.settings().read(platform::Settings::Logging), "0");

    run.window->On1->trigger();
    run.expectSwitch(true);
    run.writeRow();
    EXPECT_EQ(liveRows(inst), 1);
}
