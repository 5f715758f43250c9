// Queries over TCP against the 50,000-patient demo practice, set against the cost of reading its tables once.
//
//   transport_bench [--root DIR] [--patients N] [--cases N] [--queries N] [--runs N] [--endurance N]
//
// Writes a demo installation (into a temporary folder unless --root names one; a folder that a previous run
// with the same --root finished is used again as it is), points a settings file at its practice, starts the
// TCP listener on a free port with the real answer builder and the real transaction log, then prints:
//   * p50 and p99 latency of one client sending one query per connection (connect to last answer byte), with
//     logging off and with logging on (a durable row in log.dbf before each answer is sent);
//   * the scan floor: reading the bytes of mwpat, mwcas, mwins and mwphy once from the page cache, best of
//     --runs; and the ratio of each p50 to the median floor measured between that p50's queries (every 20th
//     query), so that both see the machine equally loaded;
//   * the cost of one log row written alone (p50, p99);
//   * the throughput of 1 and of 10 concurrent clients (answered queries per second), logging off and on;
//   * the resident memory of the process after 1,000 and after --endurance queries (100,000 unless given;
//     0 skips it), sent by 10 clients with logging on;
//   * the start-up time: a fresh process of this program opening the log, building the services and the
//     listener, from launch until it listens.
#include "BenchQueries.h"
#include "DemoData.h"
#include "answer/AnswerFunction.h"
#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/Engine.h"
#include "dbf/Table.h"
#include "log/TransactionLog.h"
#include "platform/Settings.h"
#include "transport/Transports.h"
#include <QCoreApplication>
#include <QProcess>
#include <QTcpSocket>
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

// Resident memory of this process in KiB (0 where the system does not tell).
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// The empty transaction log as the program ships it.
void writeEmptyLog(const fs::path& folder)
{
    fs::remove(folder / translog::LogFileName);
    fs::remove(folder / "log.dbt");
    dbf::Table::create((folder / translog::LogFileName).string(), 0x8B,
                       {{"TRANSTYPE", 'C', 10}, {"RECPORT", 'C', 100}, {"REPPORT", 'C', 100}, {"REQUEST", 'M'},
                        {"RESULT", 'C', 254}},
                       0x58);
}

// The services of the program: the answer builder over the native engine and the transaction log.
transport::Services programServices(const fs::path& program, translog::TransactionLog& log)
{
    transport::Services services;
    services.answerQuery = answer::makeAnswerFunction(program.string(), db::defaultEngine());
    services.writeLogRow = log.rowWriter();
    services.setting = [](const char*) { return std::string(); };
    services.showError = [](const std::string& text) { std::cerr << text << "\n"; };
    return services;
}

// The start-up child: what the program does before it listens (log opened, services built, listener
// bound), then the port on standard output, then it waits for standard input to close.
int serveOnce(QCoreApplication& app, const fs::path& program)
{
    translog::TransactionLog log(platform::Settings::forProgram(program.string()));
    log.open(program.parent_path().string());
    log.loadSwitch();
    transport::Transports transports(programServices(program, log));
    if (!transports.listenTcp("0"))
        return 1;
    std::printf("%u\n", static_cast<unsigned>(transports.tcpPort()));
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    (void)app;
    return 0;
}

// Launches serveOnce in a new process; returns the milliseconds until its listener answered a connection.
double startUpMs(const fs::path& program)
{
    QProcess child;
    const auto start = Clock::now();
    child.start(QCoreApplication::applicationFilePath(), {"--serve-once", QString::fromStdString(program.string())});
    QByteArray out;
    while (!out.contains('\n') && child.waitForReadyRead(30'000))
        out += child.readAllStandardOutput();
    double ms = -1;
    if (out.contains('\n')) {
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", static_cast<quint16>(out.trimmed().toUInt()));
        if (socket.waitForConnected(10'000))
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    child.closeWriteChannel();
    if (!child.waitForFinished(10'000))
        child.kill();
    child.waitForFinished(10'000);
    return ms;
}

// The chart numbers of a practice in the order of its mwpat.adt.
std::vector<std::string> chartNumbersOf(const fs::path& practiceFolder)
{
    db::Connection connection;
    connection.setConnectPath(practiceFolder.string());
    connection.connect();
    db::Table pat(connection);
    pat.setTableName("mwpat.adt");
    pat.open();
    std::vector<std::string> charts;
    for (pat.first(); !pat.eof(); pat.next())
        charts.push_back(pat.fieldByName("Chart Number").asString());
    return charts;
}

struct Latency {
    std::vector<double> ms;
    std::vector<double> floorMs; // scan floors measured between the queries, under the same load
    int failures = 0;
    double seconds = 0;
};

// The scan floor: the bytes of the four tables an answer reads, once, from the page cache.
double scanFloorMs(const fs::path& practiceFolder, std::uint64_t& bytes)
{
    static std::vector<char> buffer(1 << 20);
    static std::uint64_t sink = 0;
    const auto start = Clock::now();
    bytes = 0;
    for (const char* table : {"mwpat.adt", "mwcas.adt", "mwins.adt", "mwphy.adt"}) {
        std::ifstream in(practiceFolder / table, std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
            bytes += static_cast<std::uint64_t>(in.gcount());
            sink += static_cast<unsigned char>(buffer[static_cast<std::size_t>(in.gcount()) - 1]);
        }
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() + (sink == 42 ? 1e-9 : 0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--serve-once")
        return serveOnce(app, argv[2]);

    demodata::Options o = demodata::Options::benchmarkPractice();
    int queries = 400;
    int runs = 7;
    long endurance = 100'000;
    bool temporary = true;
    const char* const usage = "usage: transport_bench [--root DIR] [--patients N] [--cases N] [--queries N] [--runs N] "
                              "[--endurance N]\n";
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << usage;
            return 0;
        }
        if (i + 1 >= argc) {
            std::cerr << usage;
            return 2;
        }
        const std::string value = argv[i + 1];
        if (arg == "--root") o.root = value, temporary = false;
        else if (arg == "--patients") o.patients = std::stoi(value);
        else if (arg == "--cases") o.cases = std::stoi(value);
        else if (arg == "--queries") queries = std::max(10, std::stoi(value));
        else if (arg == "--runs") runs = std::max(1, std::stoi(value));
        else if (arg == "--endurance") endurance = std::max(0L, std::stol(value));
        else {
            std::cerr << usage;
            return 2;
        }
    }
    if (temporary)
        o.root = fs::temp_directory_path() / ("dovex-transport-bench-" + std::to_string(std::random_device{}()));

    int status = 0;
    try {
        // A practice of this size that an earlier run finished in the same folder is used again.
        const fs::path done = o.root / ("bench-practice-" + std::to_string(o.patients) + "-" + std::to_string(o.cases));
        fs::path practiceFolder;
        std::vector<std::string> charts;
        const auto genStart = Clock::now();
        const bool reused = !temporary && fs::exists(done);
        if (reused) {
            std::ifstream(done) >> practiceFolder;
            charts = chartNumbersOf(practiceFolder);
        } else {
            const demodata::Installation inst = demodata::generate(o);
            practiceFolder = inst.practices.at(0).folder;
            charts = inst.practices.at(0).chartNumbers;
            std::ofstream(done) << practiceFolder;
        }
        const double genMs = std::chrono::duration<double, std::milli>(Clock::now() - genStart).count();

        // The program's settings file names the practice; the answer builder reads it at every query. The
        // log starts empty at every run.
        const fs::path program = o.root / "bench" / "DovexLCMMS17";
        fs::create_directories(program.parent_path());
        const fs::path nfo = o.root / "bench" / "DovexLCMMS17.NFO";
        auto writeSettings = [&](bool logging) {
            std::ofstream(nfo, std::ios::binary | std::ios::trunc)
                << "[Options]\r\nDataPath=" << practiceFolder.string() << "\r\nTransferType=TCP\r\nLogging="
                << (logging ? "1" : "0") << "\r\n";
        };
        writeSettings(true);
        writeEmptyLog(program.parent_path());
        translog::TransactionLog log(platform::Settings::forProgram(program.string()));
        log.open(program.parent_path().string());
        log.loadSwitch();

        transport::Transports transports(programServices(program, log));
        if (!transports.listenTcp("0"))
            throw std::runtime_error("cannot listen");
        const quint16 port = transports.tcpPort();

        std::mt19937 random(7);
        std::vector<std::string> requests;
        for (int i = 0; i < queries; ++i)
            requests.push_back(queryFor(charts[random() % charts.size()], i));

        auto oneClient = [&] {
            Latency l;
            whileServing(app, [&] {
                ask(port, requests[0]); // warm-up: page cache and the builder's first connection
                const auto start = Clock::now();
                double floorSeconds = 0;
                for (std::size_t i = 0; i < requests.size(); ++i) {
                    if (i % 20 == 10) {
                        // The floor in between, so that both see the machine as loaded as it is now.
                        std::uint64_t bytes = 0;
                        const auto floorStart = Clock::now();
                        l.floorMs.push_back(scanFloorMs(practiceFolder, bytes));
                        floorSeconds += std::chrono::duration<double>(Clock::now() - floorStart).count();
                    }
                    const double ms = ask(port, requests[i]);
                    if (ms < 0)
                        ++l.failures;
                    else
                        l.ms.push_back(ms);
                }
                l.seconds = std::chrono::duration<double>(Clock::now() - start).count() - floorSeconds;
            });
            if (l.ms.empty())
                throw std::runtime_error("no query was answered");
            return l;
        };
        // Ten clients at once, each sending its share one query per connection; returns queries per second.
        auto tenClients = [&](long total, int& failures) {
            std::atomic<int> failed{0};
            double seconds = 0;
            whileServing(app, [&] {
                const auto start = Clock::now();
                std::vector<std::thread> clients;
                for (int c = 0; c < 10; ++c) {
                    clients.emplace_back([&, c] {
                        for (long i = c; i < total; i += 10)
                            if (ask(port, requests[static_cast<std::size_t>(i) % requests.size()]) < 0)
                                ++failed;
                    });
                }
                for (auto& t : clients)
                    t.join();
                seconds = std::chrono::duration<double>(Clock::now() - start).count();
            });
            failures += failed;
            return static_cast<double>(total - failed) / seconds;
        };

        int failures = 0;
        // Both single-client runs first, so that each finds the listener's worker threads as the other did.
        log.setOn(false);
        const Latency off = oneClient();
        log.setOn(true);
        const Latency on = oneClient();
        log.setOn(false);
        const double tenOff = tenClients(queries, failures);
        log.setOn(true);
        const double tenOn = tenClients(queries, failures);
        failures += off.failures + on.failures;

        // One log row alone, as an answered TCP query writes it.
        std::vector<double> rowMs;
        const std::string answerText = "\x0BMSH|^~\\&|DIZEDIR|Practice|LCM|ZERIDUZ|20110315093000||ADT^A19|BENCH|P|2.3\r"
                                       "MSA|AA|BENCH||||0\r\x1C\r";
        for (int i = 0; i < std::min(queries, 200); ++i) {
            const auto start = Clock::now();
            log.WriteLogRow("127.0.0.1", "127.0.0.1", requests[static_cast<std::size_t>(i)], answerText);
            rowMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }

        // Start-up before the long run, while the system has ports and memory as a fresh program finds them.
        std::vector<double> startUps;
        for (int r = 0; r < std::min(runs, 3); ++r)
            startUps.push_back(startUpMs(program));

        // Resident memory over a long run: the first 1,000 queries, then the rest, with logging on.
        long rss1000 = 0, rssEnd = 0;
        double enduranceSeconds = 0;
        if (endurance > 0) {
            const auto start = Clock::now();
            tenClients(std::min(1000L, endurance), failures);
            rss1000 = residentKiB();
            if (endurance > 1000)
                tenClients(endurance - 1000, failures);
            rssEnd = residentKiB();
            enduranceSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        }

        // The scan floor alone, best of --runs on a machine as quiet as it gets.
        std::uint64_t floorBytes = 0;
        double floorMs = 1e300;
        for (int r = 0; r < runs; ++r)
            floorMs = std::min(floorMs, scanFloorMs(practiceFolder, floorBytes));

        std::printf("practice: %d patients, %d cases (%s in %.0f ms)\n", o.patients, o.cases,
                    reused ? "found ready, chart numbers read" : "generated", genMs);
        std::printf("queries per run: %d (one connection each, random chart numbers)\n", queries);
        std::printf("scan floor (mwpat, mwcas, mwins, mwphy: %llu bytes read once): best %.2f ms\n",
                    static_cast<unsigned long long>(floorBytes), floorMs);
        // Each ratio sets the p50 against the median floor measured among the same queries.
        const double p50Off = percentile(off.ms, 0.50), p50On = percentile(on.ms, 0.50);
        const double floorOff = percentile(off.floorMs, 0.50), floorOn = percentile(on.floorMs, 0.50);
        std::printf("latency, logging off:   p50 %8.2f ms   p99 %8.2f ms   floor meanwhile %6.2f ms   ratio %5.2f\n",
                    p50Off, percentile(off.ms, 0.99), floorOff, p50Off / floorOff);
        std::printf("latency, logging on:    p50 %8.2f ms   p99 %8.2f ms   floor meanwhile %6.2f ms   ratio %5.2f\n",
                    p50On, percentile(on.ms, 0.99), floorOn, p50On / floorOn);
        std::printf("log row alone:          p50 %8.3f ms   p99 %8.3f ms\n", percentile(rowMs, 0.50),
                    percentile(rowMs, 0.99));
        const double oneOff = static_cast<double>(off.ms.size()) / off.seconds;
        const double oneOn = static_cast<double>(on.ms.size()) / on.seconds;
        std::printf("throughput, logging off: 1 client %8.1f q/s   10 clients %8.1f q/s   (x%.2f)\n", oneOff, tenOff,
                    tenOff / oneOff);
        std::printf("throughput, logging on:  1 client %8.1f q/s   10 clients %8.1f q/s   (x%.2f)\n", oneOn, tenOn,
                    tenOn / oneOn);
        if (endurance > 0)
            std::printf("resident memory: %ld KiB after 1,000 queries, %ld KiB after %ld (%+.1f%%; %.0f s)\n", rss1000,
                        rssEnd, endurance, 100.0 * static_cast<double>(rssEnd - rss1000) / static_cast<double>(rss1000),
                        enduranceSeconds);
        std::sort(startUps.begin(), startUps.end());
        if (startUps.front() < 0)
            std::printf("start-up, launch to listening: a started copy did not listen\n");
        else
            std::printf("start-up, launch to listening: %.1f ms (median of %zu)\n", startUps[startUps.size() / 2],
                        startUps.size());
        if (failures) {
            std::printf("unanswered: %d\n", failures);
            status = 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "transport_bench: " << e.what() << "\n";
        status = 1;
    }
    if (temporary)
        fs::remove_all(o.root);
    return status;
}
