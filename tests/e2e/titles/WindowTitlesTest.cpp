// The captions of the programs' windows and message boxes as the window system shows them: exactly their
// own texts, with nothing added, and empty where the caption is empty. Qt's platform layer would otherwise
// append an application display name and put the program's name into an empty caption. The test starts
// its own X server (Xvfb) and reads each caption back with xprop, an independent reader.
#include "Fakes.h"
#include "app/Messages.h"
#include "app/TfrmAbout1CC.h"
#include "app/TfrmDovexLCMMS17Main.h"
#include "app/TfrmSplash.h"
#include "dbfutility/TableFileChooser.h"
#include "dbfutility/Unit1.h"
#include "log/TransactionLog.h"
#include "log/viewer/RequestViewer.h"
#include "log/viewer/TfrmViewLog.h"
#include "platform/Registry.h"
#include "platform/ScriptedPrompter.h"
#include "platform/Settings.h"
#include "platform/gui/QtPrompter.h"
#include "platform/gui/WindowTitles.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// An X server of the test's own on a free display, and the application on it (as the programs start theirs).
class XServerApplication : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) {
            skipReason = "Xvfb or xprop is not installed";
            return;
        }
        const std::optional<int> display = startServer();
        if (!display) {
            skipReason = "Xvfb did not start";
            return;
        }
        const std::string name = ":" + std::to_string(*display);
        setenv("DISPLAY", name.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char program[] = "window_titles_test";
        static char* argv[] = {program, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        platform::installExactWindowTitles();
    }

    void TearDown() override
    {
        app_.reset();
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
    }

    static inline std::string skipReason;

private:
    // Xvfb picks a free display and writes its number to the pipe (-displayfd).
    std::optional<int> startServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return std::nullopt;
        server_ = fork();
        if (server_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c = 0;
        while (server_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (server_ <= 0 || number.empty())
            return std::nullopt;
        return std::atoi(number.c_str());
    }

    pid_t server_ = -1;
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const xServer = ::testing::AddGlobalTestEnvironment(new XServerApplication);

#define REQUIRE_X_SERVER()                                        \
    if (!XServerApplication::skipReason.empty())                  \
    GTEST_SKIP() << XServerApplication::skipReason

// The caption the X server holds for a window, as xprop reads it: the UTF-8 name the window manager shows
// (_NET_WM_NAME), or "<none>" when the window has none.
std::string nativeCaption(QWidget* window)
{
    QApplication::processEvents();
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {"-id", QString::number(window->winId()), "-notype", "_NET_WM_NAME"});
    xprop.waitForFinished(10000);
    const QString out = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    // `_NET_WM_NAME = "text"`, `_NET_WM_NAME = ` for an empty one, `_NET_WM_NAME:  not found.` for none.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^_NET_WM_NAME =\\s*(?:\"(.*)\")?$")).match(out);
    if (!m.hasMatch())
        return "<none>";
    QString text = m.captured(1);
    text.replace(QStringLiteral("\\\""), QStringLiteral("\"")).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    return text.toStdString();
}

// Shows a window and reads its caption back.
std::string shownCaption(QWidget* window)
{
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    const std::string caption = nativeCaption(window);
    window->close();
    return caption;
}

// Runs `open`, which shows a modal window and returns when it closes, and reads the caption of that window
// while it is open.
std::string modalCaption(const std::function<void()>& open)
{
    std::string caption = "<no modal window>";
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        poll.stop();
        caption = nativeCaption(modal);
        modal->close();
    });
    poll.start();
    QTimer::singleShot(10000, [&] { poll.stop(); });
    open();
    return caption;
}

class NotATable : public dbfutility::TableFileChooser {
public:
    explicit NotATable(QString path) : path_(std::move(path)) {}
    std::optional<QString> choose(QWidget*) override { return path_; }

private:
    QString path_;
};

} // namespace

// The main program: its windows and boxes after start-up has given the application its title.
TEST(WindowTitles, MainProgramCaptionsAreExactlyTheirOwn)
{
    REQUIRE_X_SERVER();
    QTemporaryDir dir;
    const std::string programPath = dir.filePath(QStringLiteral("DovexLCMMS17")).toStdString();
    const std::string folder = dir.path().toStdString();
    platform::ScriptedPrompter prompter;
    EventList events;
    FakeTransports transports(events);
    const std::unique_ptr<platform::Registry> registry = platform::Registry::forProgram(programPath);
    translog::TransactionLog log(platform::Settings::forProgram(programPath));
    app::MainDeps deps;
    deps.programPath = programPath;
    deps.prompter = &prompter;
    deps.registry = registry.get();
    deps.transports = &transports;
    deps.log = &log;
    app::TfrmDovexLCMMS17Main main(deps, app::MenuCommands{});
    main.setApplicationTitle(app::ApplicationTitle);

    app::TfrmAbout1CC about(*registry);
    EXPECT_EQ(shownCaption(&about), "About Quorin");
    app::TfrmSplash splash(*registry, programPath);
    EXPECT_EQ(shownCaption(&splash), "Quorin");
    logviewer::TfrmViewLog viewer(folder, [](const std::string&) {});
    EXPECT_EQ(shownCaption(&viewer), "Quorin Log");
    logviewer::RequestViewer request(QStringLiteral("MSH|^~\\&|LCM"));
    EXPECT_EQ(shownCaption(&request), "Request Viewer");

    // Message boxes, owned by the main window as the program shows them: a caption, and an empty one.
    platform::QtPrompter boxes(&main);
    const struct {
        const char* caption;
        const char* text;
    } cases[] = {
        {"No TCP Port", "There is no TCP Port selected for transfer.  Please select a TCP Port and try again."},
        {"Error", "Another copy of this application is already running!"},
        {"", "Log Deleted!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(modalCaption([&] { boxes.message(c.caption, c.text, platform::Buttons::Ok); }), c.caption);
    }
    std::string value;
    EXPECT_EQ(modalCaption([&] { boxes.inputQuery("Insurance Export", "File name:", value); }), "Insurance Export");
}

// dbfutility: its window, and the box with the empty caption that a file which is not a table gives.
TEST(WindowTitles, DbfUtilityCaptionsAreExactlyTheirOwn)
{
    REQUIRE_X_SERVER();
    QApplication::setApplicationName(QStringLiteral("dbfutility"));  // as the program names itself
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.dbf"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is not a table");
    file.close();

    NotATable chooser(text);
    dbfutility::TForm1 form(&chooser);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(nativeCaption(&form), "DBF Utility");
    EXPECT_EQ(modalCaption([&] { form.OpenTable1Click(); }), "");
    form.close();
}
