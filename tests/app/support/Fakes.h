/*
 * Test doubles for the main window's view, its transports and the setup dialog, which push the
 * actions they are asked for into one shared EventList so a test can check their order across all
 * three fakes. The view also keeps the title, logging switch and tray state for direct checks, and
 * the transports fail on request through public flags. The setup fake replays a fixed SetupAnswer.
 * testMainDeps puts the test's objects together with the native engine into MainDeps.
 */
#pragma once
#include "app/MainCore.h"
#include "app/MainView.h"
#include "db/Engine.h"
#include "setup/SetupDialog.h"
#include "transport/TransportControl.h"
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Everything the fakes are asked to do, in order, across all of them.
using EventList = std::vector<std::string>;

class FakeView : public app::MainView {
public:
    // Only a reference is kept, so the EventList must outlive the fake; the same holds for the
    // other fakes.
    explicit FakeView(EventList& events) : events_(events) {}
    // The title and the logging switch are stored rather than pushed as events, so they do not
    // affect the order a test checks.
    void setApplicationTitle(const std::string& t) override { title = t; }
    void showSplash() override { events_.push_back("splash"); }
    void setLoggingSwitch(bool on) override { logging = on ? 1 : 0; }
    void setSetupEnabled(bool enabled) override { events_.push_back(enabled ? "Setup1 enabled" : "Setup1 disabled"); }
    void showTrayIcon() override { trayShown = true; events_.push_back("tray icon"); }
    void removeTrayIcon() override { events_.push_back("remove tray icon"); }
    void requestQuit() override { events_.push_back("quit"); }

    std::string title;
    // -1 means setLoggingSwitch was never called; after a call it is 1 for on and 0 for off.
    int logging = -1;
    bool trayShown = false;

private:
    EventList& events_;
};

class FakeTransports : public transport::TransportControl {
public:
    explicit FakeTransports(EventList& events) : events_(events) {}
    void openSerial(int port) override
    {
        // The attempt is recorded before the failure check, so a failing open still shows in the
        // events while serialOpen stays false.
        events_.push_back("openSerial " + std::to_string(port));
        if (serialFails)
            throw transport::TransportError("port unavailable");
        serialOpen = true;
    }
    bool isSerialOpen() const override { return serialOpen; }
    bool listenTcp(const std::string& port) override
    {
        events_.push_back("listenTcp " + port);
        // tcpThrows wins over tcpListens: with both set, the call throws instead of returning
        // false.
        if (tcpThrows)
            throw transport::TransportError("unknown service " + port);
        return tcpListens;
    }
    void enableFileCheck() override { events_.push_back("enableFileCheck"); }
    void stopAll() override
    {
        // Clearing serialOpen makes isSerialOpen report false after a stop, as a real close would.
        serialOpen = false;
        events_.push_back("stopAll");
    }
    void finishHandlings() override { events_.push_back("finishHandlings"); }

    bool serialFails = false;
    bool tcpThrows = false;
    bool tcpListens = true;
    bool serialOpen = false;

private:
    EventList& events_;
};

// What one showing of the setup dialog does.
struct SetupAnswer {
    bool formError = false;
    bool ok = true;
    setup::Transfer transfer = setup::Transfer::TCP;
    std::string port, dataPath, request, result, tcpPort;
};

class FakeSetup : public setup::SetupDialog {
public:
    // The answer is moved in once, and every later showing of the dialog replays the same values.
    FakeSetup(SetupAnswer answer, const std::string& settingsPath, EventList& events)
        : answer_(std::move(answer)), settings_(settingsPath), events_(events)
    {
    }
    bool formError() const override { return answer_.formError; }
    bool runModal() override
    {
        // The event is pushed before returning, so a Cancel is visible in the events as well as in
        // the result.
        events_.push_back(answer_.ok ? "setup OK" : "setup Cancel");
        return answer_.ok;
    }
    setup::Transfer checkedTransfer() const override { return answer_.transfer; }
    std::string portText() const override { return answer_.port; }
    std::string practiceDataPath() const override { return answer_.dataPath; }
    std::string requestText() const override { return answer_.request; }
    std::string resultText() const override { return answer_.result; }
    std::string tcpPortText() const override { return answer_.tcpPort; }
    // Returns a reference to the fake's own member, valid only while this FakeSetup exists.
    platform::Settings& iniSettings() override { return settings_; }

private:
    SetupAnswer answer_;
    platform::Settings settings_;
    EventList& events_;
};

// The main window's dependencies as the tests give them: the program of a generated installation, the test's
// prompter, registry, transports and log, and the native database engine. The caller sets createSetup and
// whatever else it needs.
inline app::MainDeps testMainDeps(const std::string& programPath, platform::Prompter& prompter,
                                  const platform::Registry& registry, transport::TransportControl& transports,
                                  translog::TransactionLog& log)
{
    // Members not set here, such as createSetup, keep their defaults; the pointers stored below
    // must outlive the returned deps.
    app::MainDeps deps;
    deps.programPath = programPath;
    deps.prompter = &prompter;
    deps.registry = &registry;
    deps.engine = db::defaultEngine();
    deps.transports = &transports;
    deps.log = &log;
    return deps;
}
