/*
 * Implements the hidden main window: it builds the owner-drawn tray menu, gives MainCore the
 * dependencies with itself as the view, and starts MainCore's start-up through FormCreate.
 * MainCore then drives the window back through the MainView calls: title, splash, logging switch,
 * Setup enabling, tray icon and quit. Each menu command catches std::exception and shows its text
 * in a message box, so no such error leaves a slot. The logging commands then reread the log's
 * state into the On and Off items.
 */
#include "TfrmDovexLCMMS17Main.h"
#include "Pictures.h"
#include "TfrmAbout1CC.h"
#include "TfrmSplash.h"
#include "TrayStatus.h"
#include "platform/gui/DisplayText.h"
#include "log/viewer/LoggingMenu.h"
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QSystemTrayIcon>
#include <QTimer>

namespace app {

TfrmDovexLCMMS17Main::TfrmDovexLCMMS17Main(MainDeps deps, MenuCommands commands, QWidget* parent)
    : QWidget(parent), deps_(deps), commands_(std::move(commands)), ImageList1(imageList1())
{
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint);
    setWindowIcon(applicationIcon());
    // The menu is built before MainCore is made, so all the items exist before MainCore holds this
    // window as its view.
    buildMenu();
    core_ = std::make_unique<MainCore>(std::move(deps), *this);
}

TfrmDovexLCMMS17Main::~TfrmDovexLCMMS17Main()
{
    // FormDestroy runs while the menu, tray icon and other members still exist. core_ is then
    // released before anything else is torn down.
    core_->FormDestroy();
    core_.reset();
}

void TfrmDovexLCMMS17Main::buildMenu()
{
    mPopUp = new TrayMenu(this);
    mPopUp->setImages(ImageList1);
    AboutDovex1 = mPopUp->addAction(QStringLiteral("About"));
    N1 = mPopUp->addSeparator();
    Setup1 = mPopUp->addAction(QStringLiteral("Setup"));
    mLogging = new TrayMenu(mPopUp);
    mLogging->setTitle(QStringLiteral("Logging"));
    mLogging->setImages(ImageList1);
    Logging1 = mPopUp->addMenu(mLogging);
    On1 = mLogging->addAction(QStringLiteral("On"));
    Off1 = mLogging->addAction(QStringLiteral("Off"));
    Delete1 = mLogging->addAction(QStringLiteral("Delete"));
    View1 = mLogging->addAction(QStringLiteral("View"));
    InsExport1 = mPopUp->addAction(QStringLiteral("Ins Export"));
    N2 = mPopUp->addSeparator();
    Exit1 = mPopUp->addAction(QStringLiteral("Exit"));
    On1->setCheckable(true);
    Off1->setCheckable(true);
    On1->setChecked(true);

    // For the top-level items, the fill and the text both start 20 pixels in. Only Exit asks for a
    // width of 90 pixels and draws the side band, so the band is painted once, when that last item
    // is drawn.
    for (auto [action, text] : {std::pair{AboutDovex1, "About"}, {Setup1, "Setup"}, {Logging1, "Logging"},
                                {InsExport1, "Ins Export"}, {Exit1, "Exit"}}) {
        TrayMenu::ItemDrawing drawing;
        drawing.leftEdge = 20;
        drawing.textLeft = 20;
        drawing.text = QString::fromLatin1(text);
        if (action == Exit1) {
            drawing.askedWidth = 90;
            drawing.drawsSideBand = true;
        }
        mPopUp->setItemDrawing(action, drawing);
    }
    // The leading spaces are part of the drawn text. A fill starting at 1 runs under the bulb
    // column, only On and Off get bulbs, and View asks for 75 pixels.
    for (auto [action, text] : {std::pair{On1, "   On"}, {Off1, "   Off"}, {Delete1, "   Delete"}, {View1, "   View"}}) {
        TrayMenu::ItemDrawing drawing;
        drawing.leftEdge = 1;   // the fill runs under the bulbs
        drawing.textLeft = 20;  // the texts stand clear of them
        drawing.text = QString::fromLatin1(text);
        drawing.bulb = action == On1 || action == Off1;
        if (action == View1)
            drawing.askedWidth = 75;
        mLogging->setItemDrawing(action, drawing);
    }

    connect(AboutDovex1, &QAction::triggered, this, &TfrmDovexLCMMS17Main::AboutDovex1Click);
    connect(Setup1, &QAction::triggered, this, &TfrmDovexLCMMS17Main::Setup1Click);
    connect(On1, &QAction::triggered, this, &TfrmDovexLCMMS17Main::On1Click);
    connect(Off1, &QAction::triggered, this, &TfrmDovexLCMMS17Main::Off1Click);
    connect(Delete1, &QAction::triggered, this, &TfrmDovexLCMMS17Main::Delete1Click);
    connect(View1, &QAction::triggered, this, &TfrmDovexLCMMS17Main::View1Click);
    connect(InsExport1, &QAction::triggered, this, &TfrmDovexLCMMS17Main::InsExport1Click);
    connect(Exit1, &QAction::triggered, this, &TfrmDovexLCMMS17Main::Exit1Click);
    // The submenu rereads the log's state each time it opens, so its checks and enabling never lag
    // behind the log.
    connect(mLogging, &QMenu::aboutToShow, this, &TfrmDovexLCMMS17Main::refreshLoggingItems);
}

void TfrmDovexLCMMS17Main::FormCreate() { core_->FormCreate(); }

void TfrmDovexLCMMS17Main::setApplicationTitle(const std::string& title)
{
    // The title of the program's own (hidden) window only: it is not added to the captions of the other
    // windows and boxes, which show exactly their own.
    setWindowTitle(QString::fromLatin1(title.c_str()));
}

void TfrmDovexLCMMS17Main::showSplash()
{
    // A replacement set through setSplash runs instead of the real window.
    if (splash_)
        return splash_();
    TfrmSplash splash(*deps_.registry, deps_.programPath);
    splash.exec();
    // An error from F8's settings write surfaces here, after the splash has closed, and goes to
    // the caller of showSplash.
    splash.rethrowError();
}

void TfrmDovexLCMMS17Main::setLoggingSwitch(bool on)
{
    On1->setChecked(on);
    Off1->setChecked(!on);
}

void TfrmDovexLCMMS17Main::setSetupEnabled(bool enabled) { Setup1->setEnabled(enabled); }

void TfrmDovexLCMMS17Main::showTrayIcon()
{
    // Owner drawing is switched on at every call, even when the icon already exists. The icon
    // itself and the status timer are made only on the first call.
    mPopUp->setOwnerDraw(true);
    mLogging->setOwnerDraw(true);
    if (trayIcon_)
        return;
    trayIcon_ = new QSystemTrayIcon(applicationIcon(), this);
    trayIcon_->setToolTip(QString::fromLatin1(ApplicationTitle));
    connect(trayIcon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { TrayIconMessage(int(reason)); });
    // Without a notification area (a headless session) the program runs on without an icon.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        trayIcon_->show();
    // The status timer is created only when a status source was given. The first refresh runs at
    // once instead of a second later.
    if (deps_.status) {
        statusTimer_ = new QTimer(this);
        connect(statusTimer_, &QTimer::timeout, this, &TfrmDovexLCMMS17Main::refreshTrayStatus);
        statusTimer_->start(1000);
        refreshTrayStatus();
    }
}

void TfrmDovexLCMMS17Main::refreshTrayStatus()
{
    if (!trayIcon_ || !deps_.status)
        return;
    const std::string transport = deps_.activeTransport ? deps_.activeTransport() : std::string();
    const QString tip = platform::toDisplay(deps_.status->toolTip(transport));
    if (trayIcon_->toolTip() != tip)
        trayIcon_->setToolTip(tip);
    // Any non-empty transport name counts as active. Because trayActive_ starts true, a first
    // refresh with no transport switches to the greyed icon, while one with a transport leaves the
    // icon as it was made.
    const bool active = !transport.empty();
    if (active != trayActive_) {
        trayActive_ = active;
        const QIcon icon = applicationIcon();
        if (active) {
            trayIcon_->setIcon(icon);
        } else {
            QIcon greyed;
            // The greyed icon is built from the Disabled-mode pixmap of each size the application
            // icon provides.
            for (const QSize& size : icon.availableSizes())
                greyed.addPixmap(icon.pixmap(size, QIcon::Disabled));
            trayIcon_->setIcon(greyed);
        }
    }
}

void TfrmDovexLCMMS17Main::removeTrayIcon()
{
    // Neither object is deleted here. Both stay children of this window.
    if (statusTimer_)
        statusTimer_->stop();
    if (trayIcon_)
        trayIcon_->hide();
}

void TfrmDovexLCMMS17Main::requestQuit() { QCoreApplication::quit(); }

void TfrmDovexLCMMS17Main::TrayIconMessage(int reason)
{
    // Left press (Trigger) and right press (Context) only; double-clicks and middle clicks do nothing.
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context)
        return;
    // exec blocks until the menu is closed, and the chosen item's triggered slot runs from within
    // that call.
    mPopUp->exec(QCursor::pos());
}

void TfrmDovexLCMMS17Main::refreshLoggingItems()
{
    // Both checks follow the log's isOn. Only On's enabling also depends on isOnEnabled, while Off
    // stays enabled.
    On1->setChecked(deps_.log->isOn());
    Off1->setChecked(!deps_.log->isOn());
    On1->setEnabled(deps_.log->isOnEnabled());
}

void TfrmDovexLCMMS17Main::reportError(const std::exception& e)
{
    deps_.prompter->message(ApplicationTitle, e.what(), platform::Buttons::Ok);
}

void TfrmDovexLCMMS17Main::AboutDovex1Click()
{
    try {
        // A new modal About window is made on each click. An std::exception from building it or
        // from exec is shown in a box.
        TfrmAbout1CC about(*deps_.registry);
        about.exec();
    } catch (const std::exception& e) {
        reportError(e);
    }
}

void TfrmDovexLCMMS17Main::Setup1Click()
{
    try {
        core_->Setup1Click();
    } catch (const std::exception& e) {
        reportError(e);
    }
}

void TfrmDovexLCMMS17Main::On1Click()
{
    try {
        // LoggingActions wraps the On and Off items for the logviewer command. refreshLoggingItems
        // runs even after an error, so the items show the log's actual state.
        logviewer::LoggingActions items(On1, Off1);
        logviewer::On1Click(*deps_.log, items);
    } catch (const std::exception& e) {
        reportError(e);
    }
    refreshLoggingItems();
}

void TfrmDovexLCMMS17Main::Off1Click()
{
    try {
        logviewer::LoggingActions items(On1, Off1);
        logviewer::Off1Click(*deps_.log, items);
    } catch (const std::exception& e) {
        reportError(e);
    }
    refreshLoggingItems();
}

void TfrmDovexLCMMS17Main::Delete1Click()
{
    try {
        logviewer::LoggingActions items(On1, Off1);
        logviewer::Delete1Click(*deps_.log, *deps_.prompter, items);
    } catch (const std::exception& e) {
        reportError(e);
    }
    refreshLoggingItems();
}

void TfrmDovexLCMMS17Main::View1Click()
{
    // When no view command was provided, the item does nothing.
    if (!commands_.viewLog)
        return;
    try {
        commands_.viewLog();
    } catch (const std::exception& e) {
        reportError(e);
    }
}

void TfrmDovexLCMMS17Main::InsExport1Click()
{
    if (!commands_.insExport)
        return;
    try {
        commands_.insExport();
    } catch (const std::exception& e) {
        reportError(e);
    }
}

void TfrmDovexLCMMS17Main::Exit1Click()
{
    // Since this window is never shown, closing it does not end the program. quit stops the event
    // loop directly.
    close();
    QCoreApplication::quit();
}

} // namespace app
