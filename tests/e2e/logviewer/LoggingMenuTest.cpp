// The Logging submenu's commands over a real log: On/Off, Delete, View and the busy flag between them.
#include "LogFixture.h"
#include "log/viewer/LoggingMenu.h"
#include "platform/ScriptedPrompter.h"

#include <QAction>
#include <QPixmap>
#include <gtest/gtest.h>

using platform::ScriptedPrompter;

namespace {

// A 16x16 icon of one solid colour. Different colours give different icons, and expectSwitch tells
// them apart by cacheKey.
QIcon bulb(Qt::GlobalColor color)
{
    QPixmap p(16, 16);
    p.fill(color);
    return QIcon(p);
}

// on1, off1, lit and unlit are declared before items, so they already exist when items is built
// from their addresses and copies.
struct Menu {
    QAction on1{QStringLiteral("On")};
    QAction off1{QStringLiteral("Off")};
    QIcon lit = bulb(Qt::yellow), unlit = bulb(Qt::gray);
    logviewer::LoggingActions items{&on1, &off1, lit, unlit};

    // The checked item must show the lit icon and the other item the unlit one. The icons are
    // compared by cacheKey.
    void expectSwitch(bool on) const
    {
        EXPECT_EQ(on1.isChecked(), on);
        EXPECT_EQ(off1.isChecked(), !on);
        EXPECT_EQ(on1.icon().cacheKey(), (on ? lit : unlit).cacheKey());
        EXPECT_EQ(off1.icon().cacheKey(), (on ? unlit : lit).cacheKey());
    }
};

// A prompter that runs a step while its message box would be open (the box's own event loop).
struct PromptWhileOpen : platform::Prompter {
    std::function<void()> whileOpen;
    std::vector<std::string> texts;
    // Records each message as "caption|text" and then runs whileOpen before answering Ok. Any
    // command that whileOpen starts therefore runs in the middle of the caller's command.
    platform::Answer message(const std::string& caption, const std::string& text, platform::Buttons) override
    {
        texts.push_back(caption + "|" + text);
        if (whileOpen)
            whileOpen();
        return platform::Answer::Ok;
    }
    // Every input query is answered as cancelled.
    bool inputQuery(const std::string&, const std::string&, std::string&) override { return false; }
};

// Each of the n rows has its own request, "QRD|0", "QRD|1" and so on.
void writeRows(translog::TransactionLog& log, int n)
{
    for (int i = 0; i < n; ++i)
        log.WriteLogRow("10.0.0.1:1", "10.0.0.1:1", "QRD|" + std::to_string(i), logtest::answer("AA", ""));
}

} // namespace

TEST(LoggingMenu, OnAndOffWriteTheSettingSwapTheItemsAndSurviveARestart)
{
    logtest::ProgramFolder program;
    Menu menu;
    {
        auto log = program.openLog();
        // Off writes Logging "0", swaps the items, and stops the log from storing the rows written
        // after it.
        logviewer::Off1Click(*log, menu.items);
        menu.expectSwitch(false);
        EXPECT_EQ(program.settings().read(platform::Settings::Logging), "0");
        writeRows(*log, 2);
        EXPECT_EQ(program.liveRows(), 0);
    }
    {
        // A new TransactionLog reads the setting Off wrote and starts switched off.
        auto restarted = program.openLog();
        EXPECT_FALSE(restarted->isOn());
        logviewer::On1Click(*restarted, menu.items);
        menu.expectSwitch(true);
        EXPECT_EQ(program.settings().read(platform::Settings::Logging), "1");
        writeRows(*restarted, 2);
        EXPECT_EQ(program.liveRows(), 2);
    }
    // The "1" written by On still holds when the log is opened again.
    EXPECT_TRUE(program.openLog()->isOn());
}

TEST(LoggingMenu, DeleteEmptiesTheLogAndKeepsTheSwitch)
{
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "logging on" : "logging off");
        logtest::ProgramFolder program;
        auto log = program.openLog();
        Menu menu;
        // Puts the items in the On state first, so the Off case below changes them.
        menu.items.setLoggingSwitch(true);
        writeRows(*log, 3);
        if (!on)
            logviewer::Off1Click(*log, menu.items);

        ScriptedPrompter prompter;
        // Delete asks nothing. It shows one message with an empty caption and returns true.
        EXPECT_TRUE(logviewer::Delete1Click(*log, prompter, menu.items));
        ASSERT_EQ(prompter.messages().size(), 1u);
        EXPECT_EQ(prompter.messages()[0].caption, "");
        EXPECT_EQ(prompter.messages()[0].text, "Log Deleted!");
        EXPECT_EQ(program.liveRows(), 0);
        EXPECT_TRUE(menu.on1.isEnabled());
        menu.expectSwitch(on);
        // The busy flag that Delete sets is cleared again after it.
        EXPECT_FALSE(log->isBusy());

        // The emptied log takes the next row, when logging is on; an empty log empties again.
        writeRows(*log, 1);
        EXPECT_EQ(program.liveRows(), on ? 1 : 0);
        EXPECT_TRUE(logviewer::Delete1Click(*log, prompter, menu.items));
        EXPECT_EQ(program.liveRows(), 0);
    }
}

TEST(LoggingMenu, DeleteIsRefusedWhileTheViewerIsOpen)
{
    logtest::ProgramFolder program;
    auto log = program.openLog();
    writeRows(*log, 2);
    Menu menu;
    ScriptedPrompter prompter;
    bool refused = false;
    // Runs while the viewer is open. Delete returns false there and shows no message.
    logtest::onModal("logviewer::TfrmViewLog", [&](QWidget* viewer) {
        refused = !logviewer::Delete1Click(*log, prompter, menu.items);
        viewer->close();
    });
    // View1Click with no parent returns true once the viewer has closed.
    EXPECT_TRUE(logviewer::View1Click(*log, program.folder(), nullptr));
    EXPECT_TRUE(refused);
    EXPECT_TRUE(prompter.messages().empty());
    EXPECT_EQ(program.liveRows(), 2);
    EXPECT_TRUE(menu.on1.isEnabled());

    // Closing the viewer frees the log again.
    EXPECT_FALSE(log->isBusy());
    EXPECT_TRUE(logviewer::Delete1Click(*log, prompter, menu.items));
    EXPECT_EQ(program.liveRows(), 0);
}

TEST(LoggingMenu, ViewDoesNothingWhileADeleteIsUnderWay)
{
    logtest::ProgramFolder program;
    auto log = program.openLog();
    writeRows(*log, 1);
    Menu menu;
    PromptWhileOpen prompter;
    bool viewOpened = true;
    // Runs inside Delete's message box, while Delete holds the log busy. The View started there
    // returns false and opens nothing.
    prompter.whileOpen = [&] { viewOpened = logviewer::View1Click(*log, program.folder(), nullptr); };
    EXPECT_TRUE(logviewer::Delete1Click(*log, prompter, menu.items));
    EXPECT_FALSE(viewOpened);
    // The only message is Delete's, with an empty caption before the "|".
    EXPECT_EQ(prompter.texts, std::vector<std::string>{"|Log Deleted!"});

    // After the Delete the viewer opens, on the emptied log.
    int rowsShown = -1;
    logtest::onModal("logviewer::TfrmViewLog", [&](QWidget* viewer) {
        // The viewer opened after Delete shows the emptied table.
        rowsShown = static_cast<logviewer::TfrmViewLog*>(viewer)->dsLog->rowCount();
        viewer->close();
    });
    EXPECT_TRUE(logviewer::View1Click(*log, program.folder(), nullptr));
    EXPECT_EQ(rowsShown, 0);
}

TEST(LoggingMenu, ViewOfAMissingLogReportsTheErrorAndStillOpens)
{
    logtest::ProgramFolder program;
    auto log = program.openLog();
#ifdef _WIN32
    log->close(); // Windows removes no file that is open
#endif
    ASSERT_EQ(std::remove(program.logPath().c_str()), 0);
    std::vector<std::string> errors;
    bool opened = false;
    logtest::onModal("logviewer::TfrmViewLog", [&](QWidget* viewer) {
        opened = true;
        viewer->close();
    });
    EXPECT_TRUE(logviewer::View1Click(*log, program.folder(), nullptr,
                                      [&](const std::string& text) { errors.push_back(text); }));
    EXPECT_TRUE(opened);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("log.dbf"), std::string::npos);
    EXPECT_FALSE(log->isBusy());
}

TEST(LoggingMenu, DeleteThatCannotGetTheTableRestoresTheMenuAndTheLog)
{
    logtest::ProgramFolder program;
    auto log = program.openLog();
    writeRows(*log, 2);
    Menu menu;
    menu.items.setLoggingSwitch(true);
    ScriptedPrompter prompter;
    {
        // Another program holds the table open, so it cannot be taken for exclusive use.
        dbf::Table other;
        // A read-only open that another table keeps until the block ends. While it is held, Delete
        // throws dbf::DbfError.
        dbf::OpenOptions shared;
        shared.readOnly = true;
        other.open(program.logPath(), shared);
        EXPECT_THROW(logviewer::Delete1Click(*log, prompter, menu.items), dbf::DbfError);
    }
    // After the throw there is no message, On is enabled, the log is neither busy nor closed, and
    // it takes rows again.
    EXPECT_TRUE(prompter.messages().empty());
    EXPECT_TRUE(menu.on1.isEnabled());
    EXPECT_FALSE(log->isBusy());
    EXPECT_TRUE(log->isOpen());
    writeRows(*log, 1);
    EXPECT_GE(program.liveRows(), 1);
    EXPECT_TRUE(logviewer::Delete1Click(*log, prompter, menu.items));
    EXPECT_EQ(program.liveRows(), 0);
}
