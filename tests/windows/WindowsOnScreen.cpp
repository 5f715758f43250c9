// windows_on_screen SYNC_FOLDER: the program's windows as Windows draws them (under Wine, in an X server), for
// screenshots.sh to photograph. In a generated installation it opens, one after another, the tray menu with its
// Logging submenu, the Setup dialog with its Advanced dialog and the log viewer (with a few rows); for each it writes
// SYNC_FOLDER/<name>.ready once the window is on the screen and closes it when SYNC_FOLDER/<name>.done appears.
#include "Fakes.h"
#include "Installation.h"
#include "app/TfrmDovexLCMMS17Main.h"
#include "db/Engine.h"
#include "log/TransactionLog.h"
#include "log/viewer/TfrmViewLog.h"
#include "platform/ScriptedPrompter.h"
#include "setup/TfrmSetup.h"
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTest>
#include <iostream>

namespace {

QString syncFolder;

// Tells the photographer that `name` is on the screen and waits until it has been taken (at most a minute).
bool photographed(const QString& name)
{
    QTest::qWait(1000); // drawn and settled
    QFile ready(syncFolder + "/" + name + ".ready");
    if (!ready.open(QIODevice::WriteOnly))
        return false;
    ready.close();
    QDeadlineTimer deadline(60'000);
    while (!QFile::exists(syncFolder + "/" + name + ".done")) {
        if (deadline.hasExpired()) {
            std::cerr << "no screenshot of " << name.toStdString() << "\n";
            return false;
        }
        QTest::qWait(100);
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: windows_on_screen SYNC_FOLDER\n";
        return 2;
    }
    syncFolder = QString::fromLocal8Bit(argv[1]);
    Installation inst;
    inst.configure("TCP", "2575");
    platform::ScriptedPrompter prompter;
    const std::unique_ptr<platform::Registry> registry = inst.registry();
    translog::TransactionLog log{platform::Settings::forProgram(inst.programPath)};
    log.loadSwitch();
    log.open(inst.dir);
    log.WriteLogRow("10.0.0.5:4001", "10.0.0.5:4001", "MSH|^~\\&|LCM|LAB\rQRD|1|R|I|Q1|||1^RD|DOEJO000",
                    "\x0bMSH|^~\\&|DOVEX\rMSA|AA|Q1\rPID|1|DOEJO000\r\x1c\r");
    log.WriteLogRow("COM1", "COM1", "MSH|^~\\&|LCM|LAB\rQRD|1|R|I|Q2|||1^RD|NOSUCH99",
                    "\x0bMSH|^~\\&|DOVEX\rMSA|AE|Q2|Patient not found\r\x1c\r");

    bool ok = true;
    {
        EventList events;
        FakeTransports transports{events};
        app::MainDeps deps = testMainDeps(inst.programPath, prompter, *registry, transports, log);
        deps.createSetup = []() -> std::unique_ptr<setup::SetupDialog> { return nullptr; };
        app::TfrmDovexLCMMS17Main window(deps, app::MenuCommands{});
        window.setLoggingSwitch(true);
        window.showTrayIcon();
        window.mPopUp->popup(QPoint(100, 100));
        QTest::qWait(300);
        window.mPopUp->setActiveAction(window.Logging1);
        window.mLogging->popup(QPoint(100 + window.mPopUp->width() - 4, 100 + window.mPopUp->actionGeometry(window.Logging1).top()));
        window.mLogging->setActiveAction(window.View1);
        ok = photographed("tray-menu") && ok;
        window.mLogging->close();
        window.mPopUp->close();
    }
    {
        setup::SetupContext context;
        context.programPath = inst.programPath;
        context.registry = registry.get();
        context.engine = db::defaultEngine();
        context.prompter = &prompter;
        context.serialPorts = [] { return QStringList{"COM1", "COM2"}; };
        setup::TfrmSetup dialog(context);
        dialog.show();
        ok = photographed("setup") && ok;
        // Its Advanced dialog, over it as the button opens it.
        platform::Settings settings = inst.settings();
        settings.write(platform::Settings::ServerRootPath, "tcp://dbserver:6262/MediData");
        settings.write("AllowedHosts", "192.168.10.20, 10.4.0.0/16");
        setup::AdvancedContext advancedContext;
        advancedContext.programPath = inst.programPath;
        advancedContext.prompter = &prompter;
        setup::TfrmAdvanced advanced(advancedContext, &dialog);
        advanced.show();
        ok = photographed("setup-advanced") && ok;
        advanced.close();
        dialog.close();
    }
    {
        logviewer::TfrmViewLog viewer(inst.dir, [](const std::string& text) { std::cerr << text << "\n"; });
        viewer.show();
        ok = photographed("log-viewer") && ok;
        viewer.close();
    }
    return ok ? 0 : 1;
}
