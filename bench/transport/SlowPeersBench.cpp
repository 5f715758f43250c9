// A query over TCP on an idle listener and beside connections that hold it without asking anything.
//
//   slow_peers_bench [--root DIR] [--patients N] [--cases N] [--queries N] [--runs N]
//
// Writes a demo installation (into a temporary folder unless --root names one), points a settings file at its
// practice, starts the TCP listener on a free port with the real answer builder (logging off), then prints:
//   * p50 and p99 latency of one client sending one query per connection (connect to last answer byte);
//   * the scan floor: reading the bytes of mwpat, mwcas, mwins and mwphy once (warm cache, best of --runs);
//   * the ratio of the p50 latency to that floor;
//   * the throughput of 1 and of 10 concurrent clients (answered queries per second);
//   * p50 and p99 latency of the same single client while 50 silent connections and 20 connections that
//     send one byte a second are held open beside it (reopened whenever the listener closes them).
#include "BenchQueries.h"
#include "DemoData.h"
#include "answer/AnswerFunction.h"
#include "db/Engine.h"
#include "transport/Transports.h"
#include <QCoreApplication>
#include <QTcpSocket>
#include <memory>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

namespace {

using bench::ask;
using bench::percentile;
using bench::queryFor;
using bench::whileServing;

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Connections that hold the listener without asking anything: silent ones, and slow ones that send one
// byte a second of a request that never ends. Each is opened again as soon as the listener closes it.
class Pests {
public:
    Pests(quint16 port, int silent, int slow) : port_(port), silent_(silent), slow_(slow)
    {
        thread_ = std::thread([this] { run(); });
    }
    // Waits until every connection has been opened once (the listener's event loop must be turning).
    void waitUntilOpen() const
    {
        while (!ready_)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Pests()
    {
        stop_ = true;
        thread_.join();
    }
    int reopened() const { return reopened_; }

private:
    void run()
    {
        std::vector<std::unique_ptr<QTcpSocket>> silent(static_cast<std::size_t>(silent_));
        std::vector<std::unique_ptr<QTcpSocket>> slow(static_cast<std::size_t>(slow_));
        auto keepOpen = [this](std::unique_ptr<QTcpSocket>& socket, bool counted) {
            if (socket) {
                socket->waitForReadyRead(0); // notices a close by the listener
                if (socket->state() == QAbstractSocket::ConnectedState)
                    return false;
                if (counted)
                    ++reopened_;
            }
            socket = std::make_unique<QTcpSocket>();
            socket->connectToHost("127.0.0.1", port_);
            socket->waitForConnected(5000);
            return true;
        };
        // A few milliseconds apart, as the listen queue holds only 5.
        for (auto& s : silent) {
            keepOpen(s, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (auto& s : slow) {
            keepOpen(s, false);
            if (s->state() == QAbstractSocket::ConnectedState) {
                s->write("\x0BMSH|", 5);
                s->waitForBytesWritten(1000);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ready_ = true;
        while (!stop_) {
            const auto next = Clock::now() + std::chrono::seconds(1);
            for (auto& s : silent)
                keepOpen(s, true);
            for (auto& s : slow) {
                const bool opened = keepOpen(s, true);
                if (s->state() != QAbstractSocket::ConnectedState)
                    continue; // tried again in a second
                s->write(opened ? "\x0B" : "X", 1);
                s->waitForBytesWritten(100);
            }
            while (!stop_ && Clock::now() < next)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    quint16 port_;
    int silent_, slow_;
    std::thread thread_;
    std::atomic<bool> ready_{false}, stop_{false};
    std::atomic<int> reopened_{0};
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    demodata::Options o = demodata::Options::benchmarkPractice();
    int queries = 400;
    int runs = 7;
    bool temporary = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--root") o.root = value, temporary = false;
        else if (arg == "--patients") o.patients = std::stoi(value);
        else if (arg == "--cases") o.cases = std::stoi(value);
        else if (arg == "--queries") queries = std::max(10, std::stoi(value));
        else if (arg == "--runs") runs = std::max(1, std::stoi(value));
        else {
            std::cerr << "usage: transport_bench [--root DIR] [--patients N] [--cases N] [--queries N] [--runs N]\n";
            return 2;
        }
    }
    if (temporary)
        o.root = fs::temp_directory_path() / ("dovex-transport-bench-" + std::to_string(std::random_device{}()));

    int status = 0;
    try {
        const auto genStart = Clock::now();
        const demodata::Installation inst = demodata::generate(o);
        const double genMs = std::chrono::duration<double, std::milli>(Clock::now() - genStart).count();
        const demodata::Practice& practice = inst.practices.at(0);

        // The program's settings file names the practice; the answer builder reads it at every query.
        const fs::path program = o.root / "bench" / "DovexLCMMS17";
        fs::create_directories(program.parent_path());
        std::ofstream(o.root / "bench" / "DovexLCMMS17.NFO", std::ios::binary)
            << "[Options]\r\nDataPath=" << practice.folder.string() << "\r\nTransferType=TCP\r\n";

        transport::Services services;
        services.answerQuery = answer::makeAnswerFunction(program.string(), db::defaultEngine());
        services.writeLogRow = [](const std::string&, const std::string&, const std::string&, const std::string&,
                                  const std::string&) {};
        services.setting = [](const char*) { return std::string(); };
        services.showError = [](const std::string& text) { std::cerr << text << "\n"; };
        transport::Transports transports(services);
        if (!transports.listenTcp("0"))
            throw std::runtime_error("cannot listen");
        const quint16 port = transports.tcpPort();

        std::mt19937 random(7);
        const auto& charts = practice.chartNumbers;
        std::vector<std::string> requests;
        for (int i = 0; i < queries; ++i)
            requests.push_back(queryFor(charts[random() % charts.size()], i));

        // Latency and throughput of one client.
        std::vector<double> latencies;
        int failures = 0;
        double oneClientSeconds = 0;
        whileServing(app, [&] {
            ask(port, requests[0]); // warm-up: page cache and the builder's first connection
            const auto start = Clock::now();
            for (const std::string& request : requests) {
                const double ms = ask(port, request);
                if (ms < 0)
                    ++failures;
                else
                    latencies.push_back(ms);
            }
            oneClientSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        });

        // Throughput of ten clients at once, each sending its share one query per connection.
        std::atomic<int> tenFailures{0};
        double tenClientSeconds = 0;
        whileServing(app, [&] {
            const auto start = Clock::now();
            std::vector<std::thread> clients;
            for (int c = 0; c < 10; ++c) {
                clients.emplace_back([&, c] {
                    for (std::size_t i = static_cast<std::size_t>(c); i < requests.size(); i += 10)
                        if (ask(port, requests[i]) < 0)
                            ++tenFailures;
                });
            }
            for (auto& t : clients)
                t.join();
            tenClientSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        });

        // The single client again, with 50 silent and 20 slow connections held open beside it.
        std::vector<double> besideLatencies;
        int besideFailures = 0;
        int reopened = 0;
        {
            Pests pests(port, 50, 20);
            whileServing(app, [&] {
                pests.waitUntilOpen();
                for (const std::string& request : requests) {
                    const double ms = ask(port, request);
                    if (ms < 0)
                        ++besideFailures;
                    else
                        besideLatencies.push_back(ms);
                }
            });
            reopened = pests.reopened();
        }

        // The scan floor: the bytes of the four tables an answer reads, once, from the page cache.
        std::vector<char> buffer(1 << 20);
        std::uint64_t sink = 0, floorBytes = 0;
        double floorMs = 1e300;
        for (int r = 0; r < runs; ++r) {
            const auto start = Clock::now();
            floorBytes = 0;
            for (const char* table : {"mwpat.adt", "mwcas.adt", "mwins.adt", "mwphy.adt"}) {
                std::ifstream in(practice.folder / table, std::ios::binary);
                while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
                    floorBytes += static_cast<std::uint64_t>(in.gcount());
                    sink += static_cast<unsigned char>(buffer[static_cast<std::size_t>(in.gcount()) - 1]);
                }
            }
            floorMs = std::min(floorMs, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }

        if (latencies.empty())
            throw std::runtime_error("no query was answered");
        const double p50 = percentile(latencies, 0.50);
        const double p99 = percentile(latencies, 0.99);
        std::printf("practice: %d patients, %d cases, %d carriers, %d providers (generated in %.0f ms)\n",
                    o.patients, o.cases, o.carriers, o.providers, genMs);
        std::printf("queries per run: %d (one connection each, random chart numbers)\n", queries);
        std::printf("latency, 1 client:      p50 %8.2f ms   p99 %8.2f ms\n", p50, p99);
        std::printf("scan floor (mwpat, mwcas, mwins, mwphy: %llu bytes read once): %.2f ms\n",
                    static_cast<unsigned long long>(floorBytes), floorMs);
        std::printf("ratio p50 / scan floor: %8.2f\n", p50 / floorMs);
        std::printf("throughput, 1 client:   %8.1f queries/s\n", static_cast<double>(latencies.size()) / oneClientSeconds);
        std::printf("throughput, 10 clients: %8.1f queries/s\n",
                    static_cast<double>(queries - tenFailures.load()) / tenClientSeconds);
        if (!besideLatencies.empty())
            std::printf("latency, 1 client beside 50 silent and 20 one-byte-a-second connections: p50 %8.2f ms   "
                        "p99 %8.2f ms (idle listener above; %d of them reopened after the listener closed them)\n",
                        percentile(besideLatencies, 0.50), percentile(besideLatencies, 0.99), reopened);
        if (failures || tenFailures || besideFailures) {
            std::printf("unanswered: %d (1 client), %d (10 clients), %d (beside the idle connections)\n", failures,
                        tenFailures.load(), besideFailures);
            status = 1;
        }
        if (sink == 42)
            std::printf("\n");
    } catch (const std::exception& e) {
        std::cerr << "transport_bench: " << e.what() << "\n";
        status = 1;
    }
    if (temporary)
        fs::remove_all(o.root);
    return status;
}
