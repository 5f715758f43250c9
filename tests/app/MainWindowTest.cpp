#include "Fakes.h"
#include "Installation.h"
#include "Screenshots.h"
#include "app/Pictures.h"
#include "app/SingleInstance.h"
#include "app/TfrmAbout1CC.h"
#include "app/TfrmDovexLCMMS17Main.h"
#include "app/TfrmSplash.h"
#include "app/TrayStatus.h"
#include "log/TransactionLog.h"
#include "platform/ScriptedPrompter.h"
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLockFile>
#include <QPainter>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <gtest/gtest.h>
#include <filesystem>
#include <thread>

namespace {

// The main window with its tray menu, on a generated installation; transports and setup are fakes.
class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest()
    {
        log.open(inst.dir);
        app::MainDeps deps = testMainDeps(inst.programPath, prompter, *registry, transports, log);
        deps.createSetup = []() -> std::unique_ptr<setup::SetupDialog> { throw std::logic_error("no setup"); };
        app::MenuCommands commands;
        commands.viewLog = [this] { ++viewed; };
        window = std::make_unique<app::TfrmDovexLCMMS17Main>(deps, commands);
        window->setLoggingSwitch(true);
        window->showTrayIcon(); // owner drawing on
    }

    // Opens a menu at a point and returns what it shows.
    QImage openAndGrab(QMenu* menu, QPoint at)
    {
        menu->popup(at);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
        return menu->grab().toImage();
    }

    static int brightPixels(const QImage& image, const QRect& area)
    {
        int n = 0;
        for (int y = area.top(); y <= area.bottom() && y < image.height(); ++y)
            for (int x = area.left(); x <= area.right() && x < image.width(); ++x)
                n += qGray(image.pixel(x, y)) > 128;
        return n;
    }

    static QRgb bulbGlass(const QImage& image, const QRect& item)
    {
        return image.pixel(2 + 7, item.top() + 2 + 5) & 0xFFFFFF; // the middle of the bulb's glass
    }

    Installation inst;
    EventList events;
    platform::ScriptedPrompter prompter;
    FakeTransports transports{events};
    std::unique_ptr<platform::Registry> registry = inst.registry();
    translog::TransactionLog log{platform::Settings::forProgram(inst.programPath)};
    int viewed = 0;
    std::unique_ptr<app::TfrmDovexLCMMS17Main> window;
};

TEST_F(MainWindowTest, MenuHasTheItemsInOrder)
{
    QStringList captions;
    for (QAction* a : window->mPopUp->actions())
        captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(captions, (QStringList{"About", "-", "Setup", "Logging", "Ins Export", "-", "Exit"}));
    QStringList sub;
    for (QAction* a : window->mLogging->actions())
        sub << a->text();
    EXPECT_EQ(sub, (QStringList{"On", "Off", "Delete", "View"}));
    window->View1->trigger();
    EXPECT_EQ(viewed, 1);
}

TEST_F(MainWindowTest, OwnerDrawnMenuShowsTheSideBandAndTheBulbs)
{
    const QImage main = openAndGrab(window->mPopUp, QPoint(50, 50));
    const QImage sub = openAndGrab(window->mLogging, QPoint(50 + main.width(), 50));

    // One picture of both menus for people to look at.
    QImage both(main.width() + sub.width(), std::max(main.height(), sub.height()), QImage::Format_RGB32);
    both.fill(Qt::darkGray);
    QPainter(&both).drawImage(0, 0, main);
    QPainter(&both).drawImage(main.width(), 0, sub);
    saveScreenshot(both, "tray-menu");

    // The band: black from the top to 130 pixels (or the menu's foot), with light text on it.
    const int bandBottom = std::min(app::TrayMenu::SideBandHeight, main.height()) - 1;
    EXPECT_EQ(main.pixel(1, 1) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(main.pixel(16, 1) & 0xFFFFFF, 0x000000u);
    EXPECT_EQ(main.pixel(1, bandBottom) & 0xFFFFFF, 0x000000u);
    EXPECT_GT(brightPixels(main, QRect(0, 0, app::TrayMenu::SideBandWidth, bandBottom)), 15) << "the name on the band";
    EXPECT_EQ(window->mPopUp->menuHeight(),
              window->mPopUp->actionGeometry(window->Exit1).bottom() + 1);
    EXPECT_GE(main.width(), 90);
    EXPECT_GE(sub.width(), 75);

    // Logging on: On shows the lit bulb, Off the unlit one.
    const QRect on = window->mLogging->actionGeometry(window->On1);
    const QRect off = window->mLogging->actionGeometry(window->Off1);
    EXPECT_EQ(bulbGlass(sub, on), app::LitBulbRgb);
    EXPECT_NE(bulbGlass(sub, off), app::LitBulbRgb);
    window->mLogging->close();
    window->mPopUp->close();

    // After Off the two images swap.
    window->Off1->trigger();
    EXPECT_FALSE(log.isOn());
    const QImage after = openAndGrab(window->mLogging, QPoint(50, 50));
    EXPECT_NE(bulbGlass(after, on), app::LitBulbRgb);
    EXPECT_EQ(bulbGlass(after, off), app::LitBulbRgb);
    window->mLogging->close();
    EXPECT_EQ(inst.settings().read(platform::Settings::Logging), "0");
}

// The Logging submenu's items fill from x = 1 and draw their texts (three blanks, then the word) from x = 20,
// clear of the bulbs; the main menu's items fill and draw from x = 20, right of the side band.
TEST_F(MainWindowTest, SubmenuFillsFromOneAndDrawsItsTextsFromTwenty)
{
    window->mLogging->setActiveAction(window->Delete1);
    const QImage sub = openAndGrab(window->mLogging, QPoint(50, 50));
    saveScreenshot(sub, "tray-submenu-selected");
    const QColor highlight = window->mLogging->palette().color(QPalette::Highlight);
    const QColor menu = window->mLogging->palette().color(QPalette::Window);
    const int blanks = QFontMetrics(window->mLogging->font()).horizontalAdvance(QStringLiteral("   "));

    // The first column from `from` on that differs from the item's fill (the submenu's arrow column aside).
    const auto firstInk = [&](const QImage& image, const QRect& item, const QColor& fill, int from) {
        for (int x = from; x < item.right() - 16; ++x)
            for (int y = item.top(); y <= item.bottom(); ++y)
                if ((image.pixel(x, y) & 0xFFFFFF) != (fill.rgb() & 0xFFFFFF))
                    return x;
        return -1;
    };
    for (QAction* item : {window->On1, window->Off1, window->Delete1, window->View1}) {
        SCOPED_TRACE(item->text().toStdString());
        const QRect r = window->mLogging->actionGeometry(item);
        const QColor fill = item == window->Delete1 ? highlight : menu;
        EXPECT_EQ(sub.pixel(1, r.center().y()) & 0xFFFFFF, fill.rgb() & 0xFFFFFF) << "filled from x = 1";
        const bool bulb = item == window->On1 || item == window->Off1;
        const int ink = firstInk(sub, r, fill, bulb ? 2 + 16 : 2);
        EXPECT_GE(ink, 20 + blanks - 1);
        EXPECT_LE(ink, 20 + blanks + 3);
    }
    window->mLogging->close();

    window->mPopUp->setActiveAction(window->Setup1);
    const QImage main = openAndGrab(window->mPopUp, QPoint(50, 50));
    const QRect setup = window->mPopUp->actionGeometry(window->Setup1);
    EXPECT_NE(main.pixel(19, setup.center().y()) & 0xFFFFFF, highlight.rgb() & 0xFFFFFF) << "nothing filled left of 20";
    EXPECT_EQ(main.pixel(20, setup.center().y()) & 0xFFFFFF, highlight.rgb() & 0xFFFFFF);
    const int ink = firstInk(main, setup, highlight, 20);
    EXPECT_GE(ink, 20);
    EXPECT_LE(ink, 23);
    window->mPopUp->close();
}

TEST_F(MainWindowTest, TrayPressesOpenTheMenuOtherMouseMessagesDoNot)
{
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        bool opens;
    };
    for (Case c : {Case{QSystemTrayIcon::Trigger, true}, Case{QSystemTrayIcon::Context, true},
                   Case{QSystemTrayIcon::DoubleClick, false}, Case{QSystemTrayIcon::MiddleClick, false}}) {
        SCOPED_TRACE(int(c.reason));
        bool opened = false;
        QTimer::singleShot(50, [&] {
            opened = window->mPopUp->isVisible();
            window->mPopUp->close();
        });
        window->TrayIconMessage(int(c.reason)); // returns when the menu has closed
        QTest::qWait(100);
        EXPECT_EQ(opened, c.opens);
    }
}

TEST_F(MainWindowTest, DeleteEmptiesTheLogAndSaysSo)
{
    window->Delete1->trigger();
    ASSERT_EQ(prompter.messages().size(), 1u);
    EXPECT_EQ(prompter.messages()[0].caption, "");
    EXPECT_EQ(prompter.messages()[0].text, "Log Deleted!");
    EXPECT_TRUE(window->On1->isEnabled());
    EXPECT_FALSE(log.isBusy());
}

TEST_F(MainWindowTest, SplashClosesOnEnterF8TimerAndClicks)
{
    platform::Settings s = inst.settings();
    s.write(platform::Settings::DataPath, inst.practice);
    s.write(platform::Settings::TransferType, "TCP");
    const std::string before = inst.readFile(inst.settingsPath());
    {
        app::TfrmSplash splash(*registry, inst.programPath);
        splash.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
        EXPECT_EQ(splash.size(), QSize(586, 433));
        EXPECT_EQ(splash.setupVersion->text(), "Setup Version:  2.1.4");
        saveScreenshot(splash.grab().toImage(), "splash");
        QTest::keyClick(&splash, Qt::Key_Escape); // other keys do nothing
        QTest::keyClick(&splash, Qt::Key_A);
        EXPECT_TRUE(splash.isVisible());
        QTest::keyClick(&splash, Qt::Key_Return);
        EXPECT_FALSE(splash.isVisible());
        EXPECT_EQ(splash.result(), QDialog::Accepted);
        EXPECT_EQ(inst.readFile(inst.settingsPath()), before);
    }
    {
        app::TfrmSplash splash(*registry, inst.programPath);
        splash.show();
        QTest::mouseClick(splash.title2, Qt::LeftButton);
        EXPECT_FALSE(splash.isVisible());
    }
    {
        app::TfrmSplash splash(*registry, inst.programPath);
        EXPECT_EQ(splash.Timer1->interval(), 3000);
        splash.show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !splash.isVisible(); }, 6000)) << "closed by its timer";
        EXPECT_EQ(inst.readFile(inst.settingsPath()), before);
    }
    {
        app::TfrmSplash splash(*registry, inst.programPath);
        splash.show();
        QTest::keyClick(&splash, Qt::Key_F8);
        EXPECT_FALSE(splash.isVisible());
    }
    // F8 empties DataPath and keeps every other key.
    EXPECT_EQ(s.read(platform::Settings::DataPath, "missing"), "");
    EXPECT_EQ(s.read(platform::Settings::TransferType), "TCP");
}

TEST_F(MainWindowTest, AboutClosesOnAClickOnlyAndShowsNoVersionWithoutSetupVer)
{
    inst.writeRegistry(inst.root, "");
    app::TfrmAbout1CC about(*registry);
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    EXPECT_EQ(about.setupVersion->text(), "");
    EXPECT_EQ(about.windowTitle(), "About Quorin");
    EXPECT_EQ(about.cursor().shape(), Qt::PointingHandCursor);
    QTest::keyClick(&about, Qt::Key_Return);
    QTest::keyClick(&about, Qt::Key_Escape);
    EXPECT_TRUE(about.isVisible());
    QTest::mouseClick(about.picture, Qt::LeftButton);
    EXPECT_FALSE(about.isVisible());
}

// Errors in the splash and About windows: the setup version of a type other than text, and F8 when the
// settings file cannot be written. At start-up they end the program with the start-up error; from the menu
// the About command reports the error and the program runs on.
TEST_F(MainWindowTest, SplashAndAboutErrorsAreReportedNotThrownThroughTheWindows)
{
    const std::string startupError = "There was an error trying to start this application.\r\nThe Error Was:  ";
    inst.writeFile(inst.dir + "/registry.reg",
                   "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Quorin\\ZerIduz Medisoft]\r\n"
                   "\"SetupVer\"=dword:00000001\r\n");
    window->AboutDovex1->trigger();
    ASSERT_EQ(prompter.messages().size(), 1u);
    EXPECT_EQ(prompter.messages()[0].caption, "Quorin for Zer Iduz LCM - Medisoft Version 17");
    EXPECT_EQ(prompter.messages()[0].text, "Invalid data type for 'SetupVer'");

    window->FormCreate(); // the real splash, created inside the start-up sequence
    ASSERT_EQ(prompter.messages().size(), 2u);
    EXPECT_EQ(prompter.messages()[1].caption, "Error During Startup");
    EXPECT_EQ(prompter.messages()[1].text, startupError + "Invalid data type for 'SetupVer'");
    EXPECT_TRUE(window->ended());
}

TEST(SplashF8, UnwritableSettingsEndStartUpWithTheStartupError)
{
    Installation inst;
    EventList events;
    platform::ScriptedPrompter prompter;
    FakeTransports transports{events};
    auto registry = inst.registry();
    translog::TransactionLog log{platform::Settings::forProgram(inst.programPath)};
    inst.remove(inst.settingsPath());
    std::filesystem::create_directory(inst.settingsPath()); // there, but no file to write
    app::MainDeps deps = testMainDeps(inst.programPath, prompter, *registry, transports, log);
    deps.createSetup = []() -> std::unique_ptr<setup::SetupDialog> { throw std::logic_error("no setup"); };
    app::TfrmDovexLCMMS17Main window(deps, {});

    QTimer::singleShot(200, [] {
        if (QWidget* splash = QApplication::activeModalWidget())
            QTest::keyClick(splash, Qt::Key_F8);
    });
    window.FormCreate();
    ASSERT_EQ(prompter.messages().size(), 1u);
    EXPECT_EQ(prompter.messages()[0].caption, "Error During Startup");
    EXPECT_EQ(prompter.messages()[0].text,
              "There was an error trying to start this application.\r\nThe Error Was:  Unable to write to " +
                  inst.settingsPath());
    EXPECT_TRUE(window.ended());
    EXPECT_FALSE(QApplication::activeModalWidget()) << "the splash has closed";
}

TEST(SingleInstance, SecondGuardOfTheSameFileIsRefusedAndCallsTheFirst)
{
    Installation a, b;
    auto first = std::make_unique<app::SingleInstance>(QString::fromStdString(a.programPath));
    ASSERT_TRUE(first->tryAcquire());
    QSignalSpy called(first.get(), &app::SingleInstance::anotherCopyStarted);

    app::SingleInstance second(QString::fromStdString(a.programPath));
    EXPECT_FALSE(second.tryAcquire());
    EXPECT_TRUE(second.bringFirstCopyForward());
    EXPECT_TRUE(called.wait(3000));

    app::SingleInstance elsewhere(QString::fromStdString(b.programPath));
    EXPECT_TRUE(elsewhere.tryAcquire());

    first.reset(); // a copy that ends leaves the count
    app::SingleInstance later(QString::fromStdString(a.programPath));
    EXPECT_TRUE(later.tryAcquire());
}

// --quit's side of the guard: nobody to ask; a first copy that does not answer in time (its event loop busy)
// is still running; one that hears the request and ends is waited for.
TEST(SingleInstance, QuitRequestReachesTheFirstCopyAndWaitsForItsEnd)
{
    Installation a;
    app::SingleInstance asking(QString::fromStdString(a.programPath));
    EXPECT_EQ(asking.askFirstCopyToQuit(2000), app::SingleInstance::QuitResult::NotRunning);

    auto first = std::make_unique<app::SingleInstance>(QString::fromStdString(a.programPath));
    ASSERT_TRUE(first->tryAcquire());
    EXPECT_EQ(asking.askFirstCopyToQuit(500), app::SingleInstance::QuitResult::StillRunning);
    QTest::qWait(1000); // what the busy copy hears late (on Windows the request may be lost with the pipe) is left

    // A copy that ends (after its handler, as the program's Exit does) while the request waits for it.
    QSignalSpy forward(first.get(), &app::SingleInstance::anotherCopyStarted);
    bool quitHeard = false;
    QObject::connect(first.get(), &app::SingleInstance::quitRequested, [&] {
        quitHeard = true;
        QTimer::singleShot(0, [&] { first.reset(); });
    });
    std::thread asker([&] {
        app::SingleInstance other(QString::fromStdString(a.programPath));
        EXPECT_EQ(other.askFirstCopyToQuit(10000), app::SingleInstance::QuitResult::Ended);
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !first; }, 10000));
    asker.join();
    EXPECT_TRUE(quitHeard);
    EXPECT_EQ(forward.count(), 0);
}

#ifndef _WIN32
// A copy that died (a crash, a power cut) leaves its lock file naming its process number; when the system has
// since given that number to the copy now starting, the lock is still the dead copy's and is taken over.
TEST(SingleInstance, LockLeftByADeadCopyWithThisProcessNumberIsTakenOver)
{
    Installation inst;
    app::SingleInstance guard(QString::fromStdString(inst.programPath));
    const QString lockPath = QDir(QDir::tempPath()).filePath(guard.key() + ".lock");
    QByteArray leftBehind;
    {
        QLockFile dead(lockPath); // written as a copy of this program with this process number writes it
        ASSERT_TRUE(dead.tryLock(0));
        QFile f(lockPath);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        leftBehind = f.readAll();
    }
    QFile f(lockPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(leftBehind);
    f.close();

    EXPECT_TRUE(guard.tryAcquire());
    app::SingleInstance second(QString::fromStdString(inst.programPath));
    EXPECT_FALSE(second.tryAcquire()) << "a lock this copy holds is not taken for a dead one's";
}
#endif

// The listener's TLS certificate shows in the tooltip from 30 days before it expires.
TEST(TrayStatus, CertificateExpiringWithin30DaysIsShown)
{
    platform::FixedClock clock({2026, 3, 4, 9, 0, 0, 0});
    app::TrayStatus status(clock);
    const std::string base = status.toolTip("TCP port 5100");
    struct Case {
        platform::LocalTime expiry;
        std::string line; // "" none
    };
    const Case cases[] = {
        {{2026, 4, 3, 9, 0, 1, 0}, ""},  // 30 days and a second
        {{2026, 4, 3, 9, 0, 0, 0}, "\nTLS certificate expires at 2026-04-03 09:00:00"},
        {{2026, 3, 4, 9, 0, 1, 0}, "\nTLS certificate expires at 2026-03-04 09:00:01"},
        {{2026, 3, 4, 9, 0, 0, 0}, "\nTLS certificate expired at 2026-03-04 09:00:00"},
        {{2025, 12, 31, 23, 59, 59, 0}, "\nTLS certificate expired at 2025-12-31 23:59:59"},
    };
    for (const Case& c : cases) {
        status.setCertificateExpiry(c.expiry);
        EXPECT_EQ(status.toolTip("TCP port 5100"), base + c.line);
    }
    status.setCertificateExpiry(std::nullopt);
    EXPECT_EQ(status.toolTip("TCP port 5100"), base);
}

// The tray icon's tooltip and picture follow the transports, the answered queries and the last error.
TEST(TrayStatus, TooltipAndGreyedIconFollowTheProgramLive)
{
    Installation inst;
    EventList events;
    platform::ScriptedPrompter prompter;
    FakeTransports transports{events};
    const auto registry = platform::Registry::forProgram(inst.programPath);
    translog::TransactionLog log{platform::Settings::forProgram(inst.programPath)};
    log.open(inst.dir);
    platform::FixedClock clock({2026, 3, 4, 9, 5, 7, 0});
    app::TrayStatus status(clock);
    std::string transport; // what the transports report as active

    app::MainDeps deps = testMainDeps(inst.programPath, prompter, *registry, transports, log);
    deps.status = &status;
    deps.activeTransport = [&] { return transport; };
    deps.createSetup = []() -> std::unique_ptr<setup::SetupDialog> { throw std::logic_error("no setup"); };
    app::TfrmDovexLCMMS17Main window(deps, {});

    auto tip = [&] { return window.trayIcon()->toolTip().toStdString(); };
    auto isGrey = [&] {
        const QImage image = window.trayIcon()->icon().pixmap(32, 32).toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                if (qAlpha(p) > 0 && (std::abs(qRed(p) - qBlue(p)) > 8 || std::abs(qGreen(p) - qBlue(p)) > 8))
                    return false;
            }
        return true;
    };
    const std::string title = "Quorin for Zer Iduz LCM - Medisoft Version 17";

    transport = "TCP port 5100";
    window.showTrayIcon();
    EXPECT_EQ(tip(), title + "\nTCP port 5100\nQueries answered: 0");
    EXPECT_TRUE(window.trayShowsActive());
    EXPECT_FALSE(isGrey());

    status.queryAnswered();
    clock.set({2026, 3, 4, 9, 6, 30, 0});
    status.queryAnswered();
    // Live: the next tick of the icon's timer brings the new text.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tip().find("Queries answered: 2") != std::string::npos; }, 3000));
    EXPECT_EQ(tip(), title + "\nTCP port 5100\nQueries answered: 2, last at 2026-03-04 09:06:30");

    clock.set({2026, 3, 4, 10, 0, 1, 0});
    status.errorOccurred("Serial port\r\nfailed: M\xfcller"); // 8-bit text shown as the program's code page
    transport.clear();
    window.refreshTrayStatus();
    EXPECT_EQ(window.trayIcon()->toolTip(),
              QString::fromUtf8("Quorin for Zer Iduz LCM - Medisoft Version 17\nNo transport active\n"
                                "Queries answered: 2, last at 2026-03-04 09:06:30\n"
                                "Last error at 2026-03-04 10:00:01: Serial port failed: M\u00fcller"));
    EXPECT_FALSE(window.trayShowsActive());
    EXPECT_TRUE(isGrey());

    // A picture of the tooltip beside the greyed icon for people to look at.
    QToolTip::showText(QPoint(100, 100), window.trayIcon()->toolTip());
    QWidget* label = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("QTipLabel") && w->isVisible())
                label = w;
        return label != nullptr;
    }, 3000));
    if (label) {
        const QImage text = label->grab().toImage();
        QImage shot(text.width() + 40, std::max(text.height(), 32) + 8, QImage::Format_RGB32);
        shot.fill(Qt::darkGray);
        QPainter painter(&shot);
        painter.drawPixmap(4, 4, window.trayIcon()->icon().pixmap(32, 32));
        painter.drawImage(40, 4, text);
        painter.end();
        saveScreenshot(shot, "tray-tooltip");
    }
    QToolTip::hideText();

    transport = "Serial port COM2";
    window.refreshTrayStatus();
    EXPECT_TRUE(window.trayShowsActive());
    EXPECT_FALSE(isGrey());
    EXPECT_NE(tip().find("\nSerial port COM2\n"), std::string::npos);
}

} // namespace
