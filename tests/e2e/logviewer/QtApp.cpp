// One application object for the whole test program: the widgets need it. The tests run headless
// (QT_QPA_PLATFORM=offscreen, set by the test registration).
#include <QApplication>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The widgets need an application object; one for the whole test program.
class QtApplication : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "logviewer_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        // Closing a test's last window must not end the event loops of the windows still running.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const qtApplication = ::testing::AddGlobalTestEnvironment(new QtApplication);

} // namespace
