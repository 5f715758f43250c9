#pragma once
#include <string>

namespace app {

// The screen side of the main window as the start-up sequence and the Setup run drive it. The widget
// implements it; tests record the calls.
class MainView {
public:
    virtual ~MainView() = default;
    virtual void setApplicationTitle(const std::string& title) = 0;
    // Creates the splash window, shows it modally and frees it when it closes.
    virtual void showSplash() = 0;
    // Checks On1 and unchecks Off1 (on), or the other way round.
    virtual void setLoggingSwitch(bool on) = 0;
    virtual void setSetupEnabled(bool enabled) = 0;
    // The last step of start-up: owner drawing of the tray menu on, the notification-area icon added.
    virtual void showTrayIcon() = 0;
    virtual void removeTrayIcon() = 0;
    // Asks the application to end; it ends when control reaches the message loop.
    virtual void requestQuit() = 0;
};

} // namespace app
