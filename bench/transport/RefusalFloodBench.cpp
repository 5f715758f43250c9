// A flood of refused connections beside a laboratory's queries: what the refusals cost the log and the
// allowed host.
//
//   refusal_flood_bench [--root DIR] [--patients N] [--flood N] [--flooders N] [--baseline N]
//
// Writes a demo installation (into a temporary folder unless --root names one), an empty log.dbf with
// logging on and a settings file with AllowedHosts=127.0.0.1, starts the TCP listener on a free loopback
// port with the real answer builder and the real transaction log, then:
//   * asks --baseline queries from 127.0.0.1 on the idle listener (p50, p99);
//   * opens --flood connections (20,000 by default) from 127.0.0.2, which is not allowed, on --flooders
//     threads, each closed by the listener, while one client keeps asking queries from 127.0.0.1;
//   * prints the flood's rate, the rows the log received during the flood and at the end (after the
//     listener's finishHandlings), the log files' size, and the allowed queries' p50 and p99 during the
//     flood.
// Loopback only; the number of connections is bounded by --flood.
#include "BenchQueries.h"
#include "DemoData.h"
#include "answer/AnswerFunction.h"
#include "db/Engine.h"
#include "dbf/Table.h"
#include "log/TransactionLog.h"
#include "platform/Settings.h"
#include "transport/Transports.h"
#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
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

void writeEmptyLog(const fs::path& folder)
{
    fs::remove(folder / translog::LogFileName);
    fs::remove(folder / "log.dbt");
    dbf::Table::create((folder / translog::LogFileName).string(), 0x8B,
                       {{"TRANSTYPE", 'C', 10}, {"RECPORT", 'C', 100}, {"REPPORT", 'C', 100}, {"REQUEST", 'M'},
                        {"RESULT", 'C', 254}},
                       0x58);
}

std::uintmax_t sizeOr0(const fs::path& file)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    return error ? 0 : size;
}

// One refused connection from 127.0.0.2: connected, then closed by the listener. False when it could not
// connect.
bool refusedOnce(quint16 port)
{
    QTcpSocket socket;
    if (!socket.bind(QHostAddress("127.0.0.2"), 0))
        return false;
    socket.connectToHost(QHostAddress("127.0.0.1"), port);
    if (!socket.waitForConnected(10'000))
        return false;
    socket.waitForDisconnected(10'000);
    socket.abort();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    demodata::Options o;
    o.patients = 2000;
    o.cases = 3000;
    o.practices = 1;
    int flood = 20'000;
    int flooders = 4;
    int baseline = 100;
    bool temporary = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--root") o.root = value, temporary = false;
        else if (arg == "--patients") o.patients = std::stoi(value), o.cases = o.patients * 3 / 2;
        else if (arg == "--flood") flood = std::max(1, std::stoi(value));
        else if (arg == "--flooders") flooders = std::clamp(std::stoi(value), 1, 64);
        else if (arg == "--baseline") baseline = std::max(10, std::stoi(value));
        else {
            std::cerr << "usage: refusal_flood_bench [--root DIR] [--patients N] [--flood N] [--flooders N] "
                         "[--baseline N]\n";
            return 2;
        }
    }
    if (temporary)
        o.root = fs::temp_directory_path() / ("dovex-refusal-bench-" + std::to_string(std::random_device{}()));

    int status = 0;
    try {
        const demodata::Installation inst = demodata::generate(o);
        const demodata::Practice& practice = inst.practices.at(0);
        const fs::path folder = o.root / "bench";
        const fs::path program = folder / "DovexLCMMS17";
        fs::create_directories(folder);
        std::ofstream(folder / "DovexLCMMS17.NFO", std::ios::binary | std::ios::trunc)
            << "[Options]\r\nDataPath=" << practice.folder.string()
            << "\r\nTransferType=TCP\r\nLogging=1\r\nAllowedHosts=127.0.0.1\r\n";
        writeEmptyLog(folder);
        translog::TransactionLog log(platform::Settings::forProgram(program.string()));
        log.open(folder.string());
        log.loadSwitch();

        std::atomic<long> rows{0};
        transport::Services services;
        services.answerQuery = answer::makeAnswerFunction(program.string(), db::defaultEngine());
        services.writeLogRow = [&rows, write = log.rowWriter()](const std::string& recPort, const std::string& repPort,
                                                                const std::string& request, const std::string& answer,
                                                                const std::string& fixedResult) {
            write(recPort, repPort, request, answer, fixedResult);
            ++rows;
        };
        services.setting = [program](const char* key) {
            return platform::Settings::forProgram(program.string()).read(key);
        };
        services.showError = [](const std::string& text) { std::cerr << text << "\n"; };

        std::mt19937 random(11);
        const auto& charts = practice.chartNumbers;
        auto nextQuery = [&, n = 0]() mutable { return queryFor(charts[random() % charts.size()], n++); };

        double floodSeconds = 0;
        long rowsDuringFlood = 0;
        std::atomic<int> unconnected{0};
        std::vector<double> idle, during;
        int unanswered = 0;
        {
            transport::Transports transports(services);
            if (!transports.listenTcp("0"))
                throw std::runtime_error("cannot listen");
            const quint16 port = transports.tcpPort();

            whileServing(app, [&] {
                ask(port, nextQuery()); // warm-up
                for (int i = 0; i < baseline; ++i) {
                    const double ms = ask(port, nextQuery());
                    if (ms < 0)
                        ++unanswered;
                    else
                        idle.push_back(ms);
                }
            });
            const long rowsBefore = rows.load();

            whileServing(app, [&] {
                std::atomic<int> next{0};
                std::atomic<int> running{flooders};
                const auto start = Clock::now();
                std::vector<std::thread> threads;
                for (int t = 0; t < flooders; ++t) {
                    threads.emplace_back([&] {
                        while (next.fetch_add(1) < flood) {
                            if (!refusedOnce(port))
                                ++unconnected;
                        }
                        --running;
                    });
                }
                while (running.load() > 0) {
                    const double ms = ask(port, nextQuery());
                    if (ms < 0)
                        ++unanswered;
                    else
                        during.push_back(ms);
                }
                for (auto& t : threads)
                    t.join();
                floodSeconds = std::chrono::duration<double>(Clock::now() - start).count();
                rowsDuringFlood = rows.load() - rowsBefore - static_cast<long>(during.size());
            });
            transports.finishHandlings();
        }
        const long rowsAfter = rows.load() - static_cast<long>(idle.size() + during.size() + 1);
        const std::uintmax_t logBytes = sizeOr0(folder / translog::LogFileName) + sizeOr0(folder / "log.dbt");
        log.close();

        std::printf("practice: %d patients, %d cases; logging on (log.dbf), AllowedHosts=127.0.0.1\n", o.patients,
                    o.cases);
        std::printf("refused flood: %d connections from 127.0.0.2 on %d threads in %.2f s (%.0f/s), %d not connected\n",
                    flood, flooders, floodSeconds, flood / floodSeconds, unconnected.load());
        std::printf("rows of refused connections: %ld written during the flood, %ld in all after the end\n",
                    rowsDuringFlood, rowsAfter);
        std::printf("log files after the run: %ju bytes\n", logBytes);
        if (!idle.empty())
            std::printf("allowed query, idle listener:   p50 %8.2f ms   p99 %8.2f ms   (%zu queries)\n",
                        percentile(idle, 0.50), percentile(idle, 0.99), idle.size());
        if (!during.empty())
            std::printf("allowed query, during the flood: p50 %8.2f ms   p99 %8.2f ms   (%zu queries)\n",
                        percentile(during, 0.50), percentile(during, 0.99), during.size());
        if (unanswered) {
            std::printf("unanswered allowed queries: %d\n", unanswered);
            status = 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "refusal_flood_bench: " << e.what() << "\n";
        status = 1;
    }
    if (temporary)
        fs::remove_all(o.root);
    return status;
}
