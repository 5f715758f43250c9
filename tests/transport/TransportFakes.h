#pragma once
// Test doubles for the services the transports call, and helpers to drive them with real peers.
#include "transport/SplitFns.h"
#include "transport/TransportControl.h"
#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace transport::testing {

inline QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "transport_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Runs the event loop of this thread until done() holds or timeoutMs has passed; returns done().
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 10'000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline void spinFor(int ms)
{
    spinUntil([] { return false; }, ms);
}

inline std::string framed(const std::string& text, bool crBeforeFs = true)
{
    return std::string(1, VT) + text + (crBeforeFs ? "\r" : "") + FS + "\r";
}

// A QRY^Q01 as laboratories send it, for the chart number given (unframed, segments ended by CR except the last).
inline std::string query(const std::string& chart, const std::string& messageType = "QRY^Q01")
{
    return "MSH|^~\\&|LCM|ZERIDUZ|DIZEDIR||201103150930||" + messageType +
           "|MSG00417|P|2.3\rQRD|201103150930|R|I|Q00417|||1^RD|" + chart + "|DEM|LAB01";
}

// What the fake answer builder returns for a field list: a framed ADT^A19 naming the chart number, padded
// to at least minSize bytes.
inline std::string fakeAnswer(const FieldList& fields, std::size_t minSize = 0)
{
    const std::string chart = fields.size() > 20 ? fields[20] : "";
    std::string body = "MSH|^~\\&|DOVEX||LCM||20110315093000||ADT^A19|1|P|2.3\rMSA|AA|" +
                       (fields.size() > 9 ? fields[9] : "") + "\rPID|1||" + chart + "\r";
    while (body.size() + 3 < minSize)
        body += "NTE|" + std::string(std::min<std::size_t>(200, minSize - body.size()), 'N') + "\r";
    return std::string(1, VT) + body + FS + "\r";
}

struct LogRow {
    std::string recPort, repPort, request, answer, fixedResult;
};

// Records what the transports hand to the services; every member may be called from any thread.
class FakeServices {
public:
    std::function<std::string(const FieldList&)> answer = [](const FieldList& f) { return fakeAnswer(f); };
    std::string answerResult; // the RESULT the fake builder gives with each answer
    std::function<void(const LogRow&)> beforeRow; // runs before a row is recorded (may throw)
    std::function<void(const std::string&)> onError; // runs after an error is recorded (may take its time)
    std::map<std::string, std::string> settings{{"TransferType", "TCP"}, {"CommPort", "COM1"}};

    Services services()
    {
        Services s;
        s.answerQuery = [this](const FieldList& fields) {
            answerCalls++;
            return QueryAnswer{answer(fields), answerResult};
        };
        s.writeLogRow = [this](const std::string& rec, const std::string& rep, const std::string& request,
                               const std::string& ans, const std::string& fixed) {
            LogRow row{rec, rep, request, ans, fixed};
            if (beforeRow)
                beforeRow(row);
            std::lock_guard lock(mutex_);
            rows_.push_back(row);
        };
        s.setting = [this](const char* key) {
            std::lock_guard lock(mutex_);
            auto it = settings.find(key);
            return it == settings.end() ? std::string() : it->second;
        };
        s.showError = [this](const std::string& text) {
            {
                std::lock_guard lock(mutex_);
                errors_.push_back(text);
            }
            if (onError)
                onError(text);
        };
        return s;
    }

    void set(const std::string& key, const std::string& value)
    {
        std::lock_guard lock(mutex_);
        settings[key] = value;
    }
    std::vector<LogRow> rows() const
    {
        std::lock_guard lock(mutex_);
        return rows_;
    }
    std::vector<std::string> errors() const
    {
        std::lock_guard lock(mutex_);
        return errors_;
    }

    std::atomic<int> answerCalls{0};

private:
    mutable std::mutex mutex_;
    std::vector<LogRow> rows_;
    std::vector<std::string> errors_;
};

} // namespace transport::testing
