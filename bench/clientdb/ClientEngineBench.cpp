// The answer builder's cost per query through the database's client library (the test peer), beside the native
// engine's, on a generated demo practice: locally on the files, through the library's server on loopback, and
// through that server behind a proxy of ours that delays each direction by a LAN's latency (0.25 ms by default)
// and counts the requests and bytes that cross the network.
//
//   client_engine_bench [--root DIR] [--patients N] [--cases N] [--queries N] [--proxy-queries N]
//                       [--delay-us N]
//
// Writes the demo installation (into a temporary folder unless --root names one), then answers N queries for
// chart numbers spread over the patient table with each engine and prints the median (p50) and the slowest, the
// requests and bytes per answer through the proxy, and the library calls one answer makes.
#include "CountingProxy.h"
#include "DemoData.h"
#include "PeerSupport.h"
#include "answer/TfrmDataTransfer.h"
#include "db/client/AceLibrary.h"
#include "db/client/ClientEngine.h"
#include "platform/Settings.h"
#include "transport/SplitFns.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Builds a query message from an MSH header and a QRD segment carrying the chart number, with
// segments ended by \r. BuildFieldList splits the text into the field list that AnswerQuery takes.
transport::FieldList request(const std::string& chart)
{
    const std::string text = "MSH|^~\\&|LCM|ZERIDUZ|DIZEDIR||20110315093200||QRY^Q01|BENCH1|P|2.3\r"
                             "QRD|20110315093200|R|I|BENCH1|||1^A19|" +
                             chart + "|DEM|LAB01||T\r";
    transport::FieldList list;
    transport::BuildFieldList(text, list);
    return list;
}

// Times are in milliseconds. answered counts the answers whose text carries an MSA|AA|
// acknowledgement.
struct Timing {
    double p50 = 0, max = 0;
    int answered = 0;
};

// Each timed answer includes constructing a fresh TfrmDataTransfer, so per-query setup is part of
// the cost. After sorting, the median is the element at size/2. For example, 11 queries give index
// 5. With an even count, this takes the upper of the two middle values. main passes at least one
// chart.
Timing measure(const std::string& program, const std::shared_ptr<db::Engine>& engine,
               const std::vector<std::string>& charts)
{
    std::vector<double> ms;
    Timing t;
    for (const auto& chart : charts) {
        const auto start = Clock::now();
        answer::TfrmDataTransfer builder(program, engine);
        std::string answer;
        builder.AnswerQuery(request(chart), answer);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (answer.find("MSA|AA|") != std::string::npos)
            ++t.answered;
    }
    std::sort(ms.begin(), ms.end());
    t.p50 = ms[ms.size() / 2];
    t.max = ms.back();
    return t;
}

// The program path returned here is what the answer builder is given. Its settings' DataPath
// decides where the data comes from: the practice folder, the server URI or the proxy URI.
std::string writeProgram(const fs::path& dir, const std::string& dataPath)
{
    fs::create_directories(dir);
    const std::string program = (dir / "DovexLCMMS17").string();
    platform::Settings::forProgram(program).write(platform::Settings::DataPath, dataPath);
    return program;
}

void print(const char* what, const Timing& t, std::size_t queries)
{
    std::printf("%-44s p50 %10.2f ms   slowest %10.2f ms   (%d of %zu answered with AA)\n", what, t.p50, t.max,
                t.answered, queries);
}

// Takes a snapshot of the library's per-function call counters, keyed by function name. main
// subtracts a snapshot taken before the proxied run from one taken after it.
std::map<std::string, std::uint64_t> callsOf(const db::AceLibrary& library)
{
    std::map<std::string, std::uint64_t> calls;
    for (const auto& c : library.callCounts())
        calls[c.function] = c.calls;
    return calls;
}

} // namespace

int main(int argc, char** argv)
{
    demodata::Options o = demodata::Options::benchmarkPractice();
    int queries = 11;
    int proxyQueries = -1;
    long delayUs = 250;
    bool temporary = true;
    // Arguments are read in flag and value pairs. A lone trailing flag is ignored, and an unknown
    // flag prints the usage and exits with 2.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--root") o.root = value, temporary = false;
        else if (arg == "--patients") o.patients = std::stoi(value);
        else if (arg == "--cases") o.cases = std::stoi(value);
        else if (arg == "--queries") queries = std::max(1, std::stoi(value));
        else if (arg == "--proxy-queries") proxyQueries = std::max(1, std::stoi(value));
        else if (arg == "--delay-us") delayUs = std::max(0L, std::stol(value));
        else {
            std::cerr << "usage: client_engine_bench [--root DIR] [--patients N] [--cases N] [--queries N] "
                         "[--proxy-queries N] [--delay-us N]\n";
            return 2;
        }
    }
    // The -1 sentinel means not given, so the proxied run then uses the same count as the others.
    if (proxyQueries < 0)
        proxyQueries = queries;
    // Checked before any data is generated, so a missing library costs nothing.
    if (peertest::peerLibrary().empty()) {
        std::cerr << "client_engine_bench: the client-library test peer was not built (its source archive is "
                     "missing from ../shared/vendor)\n";
        return 1;
    }
    // A random suffix keeps separate runs apart. The folder is removed at the end, both on success
    // and on an exception.
    if (temporary)
        o.root = fs::temp_directory_path() / ("dovex-client-bench-" + std::to_string(std::random_device{}()));
    try {
        const demodata::Installation inst = demodata::generate(o);
        const demodata::Practice& practice = inst.practices.at(0);
        // Picks n charts evenly from the first to the last, at index i*(size-1)/(n-1). For
        // example, 5 queries over 101 patients give indexes 0, 25, 50, 75 and 100. When n is 1,
        // the last chart is taken, which avoids dividing by zero.
        auto spread = [&](int n) {
            std::vector<std::string> charts;
            const auto& all = practice.chartNumbers;
            for (int i = 0; i < n; ++i)
                charts.push_back(all[n == 1 ? all.size() - 1
                                            : static_cast<std::size_t>(i) * (all.size() - 1) / (n - 1)]);
            return charts;
        };
        const std::vector<std::string> charts = spread(queries);
        const std::vector<std::string> proxyCharts = spread(proxyQueries);

        const std::string local = writeProgram(o.root / "program-local", practice.folder.string());
        // The native engine runs first, on the files as generated, before the dictionary below is
        // replaced.
        const Timing native = measure(local, db::defaultEngine(), charts);

        // The library makes the practice's dictionary itself (it does not read the vendor's format).
        std::vector<std::string> tables;
        // Every .adt table in the folder goes into the new dictionary. The old dictionary files
        // are removed first.
        for (const auto& e : fs::directory_iterator(practice.folder))
            if (e.path().extension() == ".adt")
                tables.push_back(e.path().filename().string());
        fs::remove(practice.folder / "mwddf.add");
        fs::remove(practice.folder / "mwddf.am");
        peertest::createDictionary(practice.folder, "mwddf.add", tables, "User", "kelpdrum");
        // One library and one client engine are shared by all three client runs, so the library's
        // call counters keep growing across them.
        const auto library = std::make_shared<const db::AceLibrary>(peertest::peerLibrary());
        const auto client = std::make_shared<db::ClientEngine>(library);
        const Timing clientLocal = measure(local, client, charts);

        // The server serves the practice's parent folder, and the URI names the practice folder
        // relative to it.
        peertest::PeerServer server(practice.folder.parent_path());
        const std::string remote =
            writeProgram(o.root / "program-remote", server.uri(practice.folder.filename().string()));
        const Timing clientServer = measure(remote, client, charts);

        // The proxy is created just before the proxied run, so its counts cover only that run.
        benchsupport::CountingProxy proxy(server.port(), std::chrono::microseconds(delayUs));
        const std::string proxied =
            writeProgram(o.root / "program-proxy", proxy.uri(practice.folder.filename().string()));
        const auto callsBefore = callsOf(*library);
        const Timing clientProxy = measure(proxied, client, proxyCharts);
        const auto callsAfter = callsOf(*library);
        const benchsupport::CountingProxy::Counts counts = proxy.counts();

        // Every per-answer figure is a total over the proxied run divided by this count of
        // answers.
        const double n = static_cast<double>(proxyCharts.size());
        std::printf("patients: %d, cases: %d; %zu queries (%zu behind the proxy) for chart numbers spread over "
                    "mwpat.adt\n",
                    o.patients, o.cases, charts.size(), proxyCharts.size());
        print("native engine, local files:", native, charts.size());
        print("client library, local files:", clientLocal, charts.size());
        print("client library, server on loopback:", clientServer, charts.size());
        char what[64];
        std::snprintf(what, sizeof what, "client library, server behind %.2f ms proxy:", delayUs / 1000.0);
        print(what, clientProxy, proxyCharts.size());
        std::printf("per answer through the server: %.1f requests, %.0f bytes from the server, %.0f bytes to it, "
                    "%.1f connections\n",
                    counts.requests / n, counts.bytesFromServer / n, counts.bytesToServer / n,
                    counts.connections / n);
        std::printf("library calls per answer:");
        for (const auto& [function, calls] : callsAfter) {
            // at() throws for a function missing from the earlier snapshot, and the catch below
            // reports it. Only functions called during the proxied run are printed.
            const std::uint64_t made = calls - callsBefore.at(function);
            if (made > 0)
                std::printf(" %s %.1f", function.c_str(), static_cast<double>(made) / n);
        }
        std::printf("\n");
        if (temporary)
            fs::remove_all(o.root);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "client_engine_bench: " << e.what() << "\n";
        if (temporary)
            fs::remove_all(o.root);
        return 1;
    }
}
