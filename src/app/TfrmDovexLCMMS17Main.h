#pragma once
#include "MainCore.h"
#include "MainView.h"
#include "TrayMenu.h"
#include <QList>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class QSystemTrayIcon;
class QTimer;

namespace app {

// Commands of the tray menu that other parts of the program provide.
struct MenuCommands {
    std::function<void()> viewLog;    // Logging > View
    std::function<void()> insExport;  // Ins Export
};

// The hidden main window: owns the start-up logic (MainCore), the tray icon and its owner-drawn menu, and
// dispatches the menu's commands. It is never shown.
class TfrmDovexLCMMS17Main : public QWidget, public MainView {
    Q_OBJECT
public:
    TfrmDovexLCMMS17Main(MainDeps deps, MenuCommands commands, QWidget* parent = nullptr);
    ~TfrmDovexLCMMS17Main() override;

    // The creation handler (start-up sequence). Afterwards ended() tells whether the program is to end
    // at once.
    void FormCreate();
    bool ended() const { return core_->ended(); }
    MainCore& core() { return *core_; }

    // Replaces the splash window (tests that run start-up without waiting for it).
    void setSplash(std::function<void()> showSplash) { splash_ = std::move(showSplash); }

    // MainView
    void setApplicationTitle(const std::string& title) override;
    void showSplash() override;
    void setLoggingSwitch(bool on) override;
    void setSetupEnabled(bool enabled) override;
    void showTrayIcon() override;
    void removeTrayIcon() override;
    void requestQuit() override;

    // The tray menu and its items.
    TrayMenu* mPopUp = nullptr;
    TrayMenu* mLogging = nullptr;
    QAction* AboutDovex1 = nullptr;
    QAction* N1 = nullptr;
    QAction* Setup1 = nullptr;
    QAction* Logging1 = nullptr;
    QAction* On1 = nullptr;
    QAction* Off1 = nullptr;
    QAction* Delete1 = nullptr;
    QAction* View1 = nullptr;
    QAction* InsExport1 = nullptr;
    QAction* N2 = nullptr;
    QAction* Exit1 = nullptr;
    QSystemTrayIcon* trayIcon() const { return trayIcon_; }
    // Brings the tray icon's tooltip and picture (greyed while no transport is active) up to date; runs
    // every second while the icon is shown.
    void refreshTrayStatus();
    bool trayShowsActive() const { return trayActive_; }

public slots:
    // The tray icon's mouse message: a left or right press opens the menu at the cursor.
    void TrayIconMessage(int reason);
    void AboutDovex1Click();
    void Setup1Click();
    void On1Click();
    void Off1Click();
    void Delete1Click();
    void View1Click();
    void InsExport1Click();
    void Exit1Click();

private:
    void buildMenu();
    void refreshLoggingItems();
    // The platform's report of an error that escaped a command: a box with the error's text.
    void reportError(const std::exception& e);

    MainDeps deps_;
    MenuCommands commands_;
    std::function<void()> splash_;
    QList<QPixmap> ImageList1;
    QSystemTrayIcon* trayIcon_ = nullptr;
    QTimer* statusTimer_ = nullptr;
    bool trayActive_ = true;
    std::unique_ptr<MainCore> core_;
};

} // namespace app
