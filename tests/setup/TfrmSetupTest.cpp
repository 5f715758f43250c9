/*
 * Drives the setup dialog with real mouse and key events, using an in-memory registry, a scripted
 * prompter and a test installation, and checks what the dialog shows when it opens and what Apply
 * accepts or refuses. The fixture's constructor points the root data path at the installation.
 * Each test writes its stored settings before calling open(). open() builds the dialog from a
 * context with three fixed serial ports and a browse hook, then shows it and waits until it is
 * active. Refusals are read back from the prompter's recorded messages, never from real message
 * boxes.
 */
#include "PeerSupport.h"
#include "db/EngineChoice.h"
#include "Installation.h"
#include "MapRegistry.h"
#include "Screenshots.h"
#include "db/Engine.h"
#include "platform/ScriptedPrompter.h"
#include "setup/TfrmSetup.h"
#include <QApplication>
#include <QComboBox>
#include <QButtonGroup>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <filesystem>
#include <memory>

using platform::Buttons;
using platform::Hive;
using platform::ScriptedPrompter;
using setup::TfrmSetup;
using setup::Transfer;

namespace {

class SetupDialogTest : public ::testing::Test {
protected:
    // This registry value serves as the root data path. The form-error test later points it at a
    // missing folder to make opening fail.
    SetupDialogTest() { registry.set(Hive::CurrentUser, platform::MediSoftKey, platform::RootDataPathValue, inst.root); }

    std::unique_ptr<TfrmSetup> open()
    {
        setup::SetupContext context;
        context.programPath = inst.programPath;
        context.registry = &registry;
        // The shared pointer is copied into the context at each open(), so swapping the fixture's
        // engine affects only dialogs opened afterwards.
        context.engine = engine;
        context.prompter = &prompter;
        context.serialPorts = [] { return QStringList{"COM1", "COM2", "COM3"}; };
        // Each browse call records its title and returns whatever browseResult holds at that
        // moment. Tests set it to empty to have no folder chosen.
        context.browseFolder = [this](const std::string& title) {
            browseTitles.push_back(title);
            return browseResult;
        };
        auto dialog = std::make_unique<TfrmSetup>(context);
        // A dialog that failed to open is returned unshown, so a test can still inspect
        // formError() and the prompter's messages.
        if (!dialog->formError()) {
            dialog->show();
            dialog->activateWindow();
            // Key clicks sent to the dialog and focusWidget() checks depend on the dialog being
            // the active window.
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        }
        return dialog;
    }

    // Lists the captions of the visible tabs in tab order. Hidden transport pages are skipped, so
    // the result shows which transport page the dialog chose.
    std::vector<std::string> visiblePages(TfrmSetup& d)
    {
        std::vector<std::string> pages;
        for (int i = 0; i < d.pages()->count(); ++i)
            if (d.pages()->isTabVisible(i))
                pages.push_back(d.pages()->tabText(i).toStdString());
        return pages;
    }

    // Clicks a tab of the page control like a person would.
    void clickTab(TfrmSetup& d, int index)
    {
        QTabBar* bar = d.pages()->tabBar();
        // The click lands on the centre of the tab's rectangle and goes through the tab bar as a
        // user's click would, so the dialog's own check on switching pages runs.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }

    std::shared_ptr<db::Engine> engine = db::defaultEngine();
    Installation inst;
    MapRegistry registry;
    ScriptedPrompter prompter;
    std::string browseResult;
    std::vector<std::string> browseTitles;
};

TEST_F(SetupDialogTest, StoredTransferTypeChoosesButtonAndTransportPage)
{
    struct Case {
        const char* stored;
        Transfer checked;
        const char* transportPage;
    };
    // The stored type is compared exactly. Anything other than "Serial" or "Network", including
    // empty text and lowercase "serial", falls back to TCP and the TCP / IP page.
    const Case cases[] = {
        {"Serial", Transfer::Serial, "Serial Port"},
        {"Network", Transfer::Network, "Network Share"},
        {"TCP", Transfer::TCP, "TCP / IP"},
        {"", Transfer::TCP, "TCP / IP"},
        {"serial", Transfer::TCP, "TCP / IP"}, // compared with letter case
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        inst.settings().write(platform::Settings::TransferType, c.stored);
        auto d = open();
        ASSERT_FALSE(d->formError());
        EXPECT_EQ(d->checkedTransfer(), c.checked);
        // Transfer Method and Practice are always visible, followed by exactly one transport page.
        EXPECT_EQ(visiblePages(*d), (std::vector<std::string>{"Transfer Method", "Practice", c.transportPage}));
        EXPECT_EQ(d->pages()->currentIndex(), TfrmSetup::TransferPage);
        // Only the TCP button is ever visible. A stored Serial or Network stays checked, but it
        // cannot be picked again by clicking.
        EXPECT_FALSE(d->rbSerial->isVisible());
        EXPECT_FALSE(d->rbNetwork->isVisible());
        EXPECT_TRUE(d->rbTCP->isVisible());
    }
}

TEST_F(SetupDialogTest, ClickingTcpAfterStoredSerialSwapsThePages)
{
    inst.settings().write(platform::Settings::TransferType, "Serial");
    auto d = open();
    EXPECT_FALSE(d->rbTCP->isChecked());
    QTest::mouseClick(d->rbTCP, Qt::LeftButton, {}, QPoint(8, d->rbTCP->height() / 2)); // on the button's circle
    EXPECT_EQ(d->checkedTransfer(), Transfer::TCP);
    // The click swaps the visible transport page from Serial Port to TCP / IP in place, without
    // reopening the dialog.
    EXPECT_EQ(visiblePages(*d), (std::vector<std::string>{"Transfer Method", "Practice", "TCP / IP"}));
}

TEST_F(SetupDialogTest, OpeningShowsStoredSettings)
{
    platform::Settings s = inst.settings();
    s.write(platform::Settings::CommPort, "com2");          // matched without regard to case
    s.write(platform::Settings::DataPath, inst.practice);
    s.write(platform::Settings::NetworkRequest, "/in");
    s.write(platform::Settings::NetworkResult, "/out");
    s.write(platform::Settings::TCPPort, "5100");
    auto d = open();
    // The stored "com2" selects the list's row and shows that row's own text, "COM2".
    EXPECT_EQ(d->txtPort->currentText(), "COM2");
    // The stored data path selects the practice whose folder it names. The list holds the
    // installation's two practices, and the port list holds the context's three ports.
    EXPECT_EQ(d->txtPrac->currentText(), "Demo Practice");
    EXPECT_EQ(d->practiceDataPath(), inst.practice);
    EXPECT_EQ(d->requestText(), "/in");
    EXPECT_EQ(d->resultText(), "/out");
    EXPECT_EQ(d->tcpPortText(), "5100");
    EXPECT_EQ(d->txtPort->count(), 3);
    EXPECT_EQ(d->txtPrac->count(), 2);
}

TEST_F(SetupDialogTest, StoredValuesTheListsDoNotHoldSelectNothing)
{
    // A trailing slash alone is enough for the first path to miss, even though the same path
    // without it matches in OpeningShowsStoredSettings.
    for (const std::string& dataPath : {inst.practice + "/", inst.dir + "/DATA/DEMO"}) {
        SCOPED_TRACE(dataPath);
        platform::Settings s = inst.settings();
        s.write(platform::Settings::CommPort, "COM7");
        s.write(platform::Settings::DataPath, dataPath);
        // With the transfer type defaulting to TCP and a valid port stored, the practice is the
        // first check Apply fails.
        s.write(platform::Settings::TCPPort, "5100");
        auto d = open();
        // COM7 is not among COM1 to COM3, so no row is selected and nothing is added to the list.
        EXPECT_EQ(d->txtPort->currentIndex(), -1);
        EXPECT_EQ(d->txtPrac->currentText(), "");
        // Apply then asks for a practice and focuses the list.
        QTest::mouseClick(d->cmdApply, Qt::LeftButton);
        ASSERT_FALSE(prompter.messages().empty());
        EXPECT_EQ(prompter.messages().back().caption, "No Practice");
        EXPECT_EQ(d->pages()->currentIndex(), TfrmSetup::PracticePage);
        EXPECT_EQ(QApplication::focusWidget(), d->txtPrac);
        // A refused Apply leaves the dialog open.
        EXPECT_TRUE(d->isVisible());
    }
}

TEST_F(SetupDialogTest, PickingAPracticeByKeyboardMakesItsRowCurrent)
{
    // A valid TCP port leaves the practice as the only thing Apply could refuse.
    inst.settings().write(platform::Settings::TCPPort, "5100");
    auto d = open();
    clickTab(*d, TfrmSetup::PracticePage);
    ASSERT_EQ(d->pages()->currentIndex(), TfrmSetup::PracticePage);
    d->txtPrac->setFocus();
    QTest::keyClick(d->txtPrac, Qt::Key_Down);
    QTest::keyClick(d->txtPrac, Qt::Key_Down);
    EXPECT_EQ(d->txtPrac->currentText(), "Other Practice");
    // The practice data path follows the current row: here the installation root plus "/OTHER".
    EXPECT_EQ(d->practiceDataPath(), inst.root + "/OTHER");
    saveScreenshot(d->grab().toImage(), "setup-practice");
    // With a practice chosen and a valid port, Return accepts the dialog without any message.
    QTest::keyClick(d.get(), Qt::Key_Return); // Enter is Apply
    EXPECT_TRUE(prompter.messages().empty());
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_FALSE(d->isVisible());
}

// The practice list read through the database's client library (the test peer) holds what the native
// engine reads.
TEST_F(SetupDialogTest, PracticeListThroughTheClientLibrary)
{
    DOVEX_REQUIRE_PEER();
    auto practices = [](TfrmSetup& d) {
        std::vector<std::string> items;
        for (int i = 0; i < d.txtPrac->count(); ++i)
            items.push_back(d.txtPrac->itemText(i).toStdString());
        return items;
    };
    std::vector<std::string> native;
    {
        auto d = open();
        native = practices(*d);
    }
    // Requiring at least two practices keeps the comparison from passing on an empty or
    // single-item list.
    ASSERT_GE(native.size(), 2u);
    engine = db::chooseEngine({"Client", peertest::peerLibrary()});
    auto d = open();
    ASSERT_FALSE(d->formError());
    EXPECT_EQ(practices(*d), native);
}

// Describes one Apply scenario: the settings to store, and then either acceptance (caption
// nullptr) or the single message expected, with the page made current and the focused control. The
// folder kinds 0, 1 and 2 map to empty text, the installation folder, and a missing path beneath
// it.
struct ApplyCase {
    const char* name;
    Transfer transfer;
    bool practice;
    std::string port;      // txtPort selection ("" none)
    int requestFolder;     // 0 empty, 1 existing, 2 missing
    int resultFolder;
    std::string tcpPort;
    const char* caption;   // nullptr: accepted
    const char* text;
    TfrmSetup::Page page;
    const char* focus;     // object name of the focused control, or nullptr
};

TEST_F(SetupDialogTest, ApplyChecksRunInOrderAndStopAtTheFirstFailure)
{
    // "12a", "5100x" and "99999999999" get the first text, so a number too large to convert counts
    // as not a number. "0", "65536", "99999" and "654321" get the second text. "065535" and
    // "00080" pass, so leading zeros are ignored.
    const char* invalid = "The TCP Port specified is invalid.  Please select a different TCP Port between 1 and 65535 and try again.";
    const char* outOfRange = "The TCP Port specified is invalid, or already in use.  Please select a different TCP Port and try again.";
    // The checks run in this order: transfer method, then practice, then only the chosen
    // transport's fields. That is why "serial with port" passes with an empty TCP port and empty
    // folders. Every network failure focuses txtRequest, even when the result folder is the one
    // missing.
    const ApplyCase cases[] = {
        {"no transfer method", Transfer::None, false, "", 0, 0, "", "No Transfer Method",
         "No transfer method has been selected.  Please select a transfer method and try again.", TfrmSetup::TransferPage, nullptr},
        {"no practice", Transfer::TCP, false, "", 0, 0, "", "No Practice",
         "Please select the practice to attach to the bridge.", TfrmSetup::PracticePage, "txtPrac"},
        {"serial without port", Transfer::Serial, true, "", 0, 0, "", "No Serial Port",
         "There is no serial port selected for transfer.  Please select a serial port and try again.", TfrmSetup::SerialPage, "txtPort"},
        {"serial with port", Transfer::Serial, true, "COM1", 0, 0, "", nullptr, nullptr, TfrmSetup::TransferPage, nullptr},
        {"network result missing", Transfer::Network, true, "", 1, 2, "", "Network Path Error",
         "One of the network paths is not valid, or does not exist.  Please check the paths and try again.", TfrmSetup::NetworkPage, "txtRequest"},
        {"network request empty", Transfer::Network, true, "", 0, 1, "", "Network Path Error",
         "One of the network paths is not valid, or does not exist.  Please check the paths and try again.", TfrmSetup::NetworkPage, "txtRequest"},
        {"network both exist", Transfer::Network, true, "", 1, 1, "", nullptr, nullptr, TfrmSetup::TransferPage, nullptr},
        {"tcp empty", Transfer::TCP, true, "", 0, 0, "", "No TCP Port",
         "There is no TCP Port selected for transfer.  Please select a TCP Port and try again.", TfrmSetup::TcpPage, "txtTCPPort"},
        {"tcp not a number", Transfer::TCP, true, "", 0, 0, "12a", "Invalid TCP Port", invalid, TfrmSetup::TcpPage, "txtTCPPort"},
        {"tcp 0", Transfer::TCP, true, "", 0, 0, "0", "Invalid TCP Port", outOfRange, TfrmSetup::TcpPage, "txtTCPPort"},
        {"tcp 65536", Transfer::TCP, true, "", 0, 0, "65536", "Invalid TCP Port", outOfRange, TfrmSetup::TcpPage, "txtTCPPort"},
        {"tcp 99999", Transfer::TCP, true, "", 0, 0, "99999", "Invalid TCP Port", outOfRange, TfrmSetup::TcpPage, "txtTCPPort"},
        // Stored texts longer than five characters are shown and checked whole.
        {"tcp 654321", Transfer::TCP, true, "", 0, 0, "654321", "Invalid TCP Port", outOfRange, TfrmSetup::TcpPage, "txtTCPPort"},
        {"tcp 5100x", Transfer::TCP, true, "", 0, 0, "5100x", "Invalid TCP Port", invalid, TfrmSetup::TcpPage, "txtTCPPort"},
        {"tcp 99999999999", Transfer::TCP, true, "", 0, 0, "99999999999", "Invalid TCP Port", invalid, TfrmSetup::TcpPage, "txtTCPPort"},
        {"tcp 065535", Transfer::TCP, true, "", 0, 0, "065535", nullptr, nullptr, TfrmSetup::TransferPage, nullptr},
        {"tcp 1", Transfer::TCP, true, "", 0, 0, "1", nullptr, nullptr, TfrmSetup::TransferPage, nullptr},
        {"tcp 65535", Transfer::TCP, true, "", 0, 0, "65535", nullptr, nullptr, TfrmSetup::TransferPage, nullptr},
        {"tcp leading zeros", Transfer::TCP, true, "", 0, 0, "00080", nullptr, nullptr, TfrmSetup::TransferPage, nullptr},
    };
    const std::string existing = inst.dir;
    const std::string missing = inst.dir + "/no-such-folder";
    for (const ApplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        platform::Settings s = inst.settings();
        // Transfer::None is stored as TCP and unchecked after opening, because no stored text
        // leaves all the buttons unchecked.
        s.write(platform::Settings::TransferType,
                c.transfer == Transfer::Serial ? "Serial" : c.transfer == Transfer::Network ? "Network" : "TCP");
        // An empty data path selects no practice.
        s.write(platform::Settings::DataPath, c.practice ? inst.practice : "");
        s.write(platform::Settings::CommPort, c.port);
        auto folder = [&](int kind) { return kind == 0 ? std::string() : kind == 1 ? existing : missing; };
        s.write(platform::Settings::NetworkRequest, folder(c.requestFolder));
        s.write(platform::Settings::NetworkResult, folder(c.resultFolder));
        s.write(platform::Settings::TCPPort, c.tcpPort); // stored text may hold anything
        // Assigning in place keeps the address that open() hands to the dialog, and clears the
        // previous case's messages.
        prompter = ScriptedPrompter();
        auto d = open();
        if (c.transfer == Transfer::None) {
            // A checked button in an exclusive group cannot be unchecked, so exclusivity is turned
            // off first.
            d->transferButtons()->setExclusive(false);
            d->rbTCP->setChecked(false);
        }
        EXPECT_EQ(d->tcpPortText(), c.tcpPort); // shown whole
        QTest::mouseClick(d->cmdApply, Qt::LeftButton);
        if (!c.caption) {
            EXPECT_TRUE(prompter.messages().empty());
            EXPECT_EQ(d->result(), QDialog::Accepted);
            EXPECT_EQ(d->tcpPortText(), c.tcpPort); // returned as typed
            continue;
        }
        // Exactly one message is expected, because Apply stops at the first check that fails.
        ASSERT_EQ(prompter.messages().size(), 1u);
        EXPECT_EQ(prompter.messages()[0].caption, c.caption);
        EXPECT_EQ(prompter.messages()[0].text, c.text);
        EXPECT_EQ(prompter.messages()[0].buttons, Buttons::Ok);
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(d->pages()->currentIndex(), c.page);
        if (c.focus) {
            QWidget* focused = QApplication::focusWidget();
            EXPECT_EQ(focused ? focused->objectName().toStdString() : "", c.focus);
        }
    }
}

TEST_F(SetupDialogTest, TypingInThePortFieldTakesOnlyFiveDigits)
{
    auto d = open();
    d->txtTCPPort->clear();
    // Letters are dropped and only the first five digits are kept, so "12a34567" becomes "12345".
    QTest::keyClicks(d->txtTCPPort, "12a34567");
    EXPECT_EQ(d->tcpPortText(), "12345");

    // A longer stored text stays whole; typing cannot make it longer, and what is typed after clearing it
    // again takes five digits.
    inst.settings().write(platform::Settings::TCPPort, "654321");
    auto stored = open();
    // The six-character stored text is shown whole, although typing could never produce it.
    EXPECT_EQ(stored->tcpPortText(), "654321");
    stored->txtTCPPort->setFocus();
    stored->txtTCPPort->end(false);
    QTest::keyClicks(stored->txtTCPPort, "7");
    EXPECT_EQ(stored->tcpPortText(), "654321");
    QTest::keyClick(stored->txtTCPPort, Qt::Key_Backspace);
    // Deleting is allowed. After that, selecting all and typing replaces the text, capped again at
    // five digits: "987654" gives "98765".
    EXPECT_EQ(stored->tcpPortText(), "65432");
    stored->txtTCPPort->selectAll();
    QTest::keyClicks(stored->txtTCPPort, "987654");
    EXPECT_EQ(stored->tcpPortText(), "98765");

    // Any stored text can be deleted from, one character at a time, but nothing else can be typed into it.
    inst.settings().write(platform::Settings::TCPPort, "80 ab");
    auto letters = open();
    EXPECT_EQ(letters->tcpPortText(), "80 ab");
    letters->txtTCPPort->setFocus();
    letters->txtTCPPort->end(false);
    QTest::keyClicks(letters->txtTCPPort, "1");
    EXPECT_EQ(letters->tcpPortText(), "80 ab");
    // Each Backspace removes one character. Once only digits remain, typing appends again, so "80"
    // followed by "81" gives "8081".
    for (const char* left : {"80 a", "80 ", "80"}) {
        QTest::keyClick(letters->txtTCPPort, Qt::Key_Backspace);
        EXPECT_EQ(letters->tcpPortText(), left);
    }
    QTest::keyClicks(letters->txtTCPPort, "81");
    EXPECT_EQ(letters->tcpPortText(), "8081");
}

TEST_F(SetupDialogTest, SwitchingPagesWithoutATransferTypeIsRefused)
{
    auto d = open();
    clickTab(*d, TfrmSetup::PracticePage); // allowed while a button is checked
    EXPECT_EQ(d->pages()->currentIndex(), TfrmSetup::PracticePage);
    // The test returns to the transfer page first, so the refusal below is tested from there.
    clickTab(*d, TfrmSetup::TransferPage);

    d->transferButtons()->setExclusive(false);
    d->rbTCP->setChecked(false);
    clickTab(*d, TfrmSetup::PracticePage);
    // With no transfer button checked, the click is refused and the transfer page stays current,
    // with one message whose caption is empty.
    EXPECT_EQ(d->pages()->currentIndex(), TfrmSetup::TransferPage);
    ASSERT_EQ(prompter.messages().size(), 1u);
    EXPECT_EQ(prompter.messages()[0].caption, "");
    EXPECT_EQ(prompter.messages()[0].text, "Please select a transfer type before switching tabs.");
}

// sbNetwork browses for the request folder and SpeedButton1 for the result folder.
TEST_F(SetupDialogTest, BrowseButtonsReplaceTheFolderOnlyWhenOneIsChosen)
{
    inst.settings().write(platform::Settings::TransferType, "Network");
    inst.settings().write(platform::Settings::NetworkRequest, "/old/request");
    auto d = open();
    browseResult = "";
    QTest::mouseClick(d->sbNetwork, Qt::LeftButton);
    EXPECT_EQ(d->requestText(), "/old/request");
    browseResult = "/chosen/result";
    QTest::mouseClick(d->SpeedButton1, Qt::LeftButton);
    EXPECT_EQ(d->resultText(), "/chosen/result");
    // Both titles are recorded in call order, including the browse that returned nothing.
    EXPECT_EQ(browseTitles, (std::vector<std::string>{"Select the Network Request Share:", "Select the Network Result Share:"}));
}

TEST_F(SetupDialogTest, CloseAndEscapeCancel)
{
    auto d = open();
    // The Close button and Escape both reject and hide the dialog.
    QTest::mouseClick(d->cmdClose, Qt::LeftButton);
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_FALSE(d->isVisible());

    auto e = open();
    QTest::keyClick(e.get(), Qt::Key_Escape);
    EXPECT_EQ(e->result(), QDialog::Rejected);
    EXPECT_FALSE(e->isVisible());
}

TEST_F(SetupDialogTest, OpeningErrorsShowTheFormErrorBox)
{
    // Each opening failure is shown as this prefix, with its CR LF pairs, followed by the cause.
    const std::string prefix = "There was an error opening the Setup form:\r\n\r\n";
    {
        // An empty practice list gives a fixed cause.
        inst.writePracticeList({});
        auto d = open();
        EXPECT_TRUE(d->formError());
        ASSERT_EQ(prompter.messages().size(), 1u);
        EXPECT_EQ(prompter.messages()[0].caption, "Form Error");
        EXPECT_EQ(prompter.messages()[0].text,
                  prefix + "No practices exist in the root data path.  Please create a practice and try again.");
    }
    {
        prompter = ScriptedPrompter();
        // A root path that does not exist gives the engine's own text as the cause, so only the
        // prefix and a non-empty tail are checked.
        registry.set(Hive::CurrentUser, platform::MediSoftKey, platform::RootDataPathValue, inst.dir + "/gone");
        auto d = open();
        EXPECT_TRUE(d->formError());
        ASSERT_EQ(prompter.messages().size(), 1u);
        EXPECT_EQ(prompter.messages()[0].caption, "Form Error");
        EXPECT_EQ(prompter.messages()[0].text.substr(0, prefix.size()), prefix);
        EXPECT_GT(prompter.messages()[0].text.size(), prefix.size()); // the engine's own text follows
    }
}

TEST_F(SetupDialogTest, Screenshot)
{
    inst.settings().write(platform::Settings::TCPPort, "5100");
    auto d = open();
    // The size is checked exactly, so any layout change that resizes the dialog fails here.
    EXPECT_EQ(d->size(), QSize(545, 241));
    EXPECT_EQ(d->windowTitle(), "Quorin for Zer Iduz LCM - Medisoft Version 17 Setup");
    const QString path = saveScreenshot(d->grab().toImage(), "setup-dialog");
    // The saved screenshot must load back as a valid image.
    EXPECT_FALSE(QImage(path).isNull());
}

} // namespace
