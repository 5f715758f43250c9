// Finding a chart number in a 50,000-patient table against reading the same file's bytes once.
//
//   db_bench [--root DIR] [--patients N] [--cases N] [--runs N]
//
// Writes a demo installation (into a temporary folder unless --root names one), then times, best of several
// runs with the file in the page cache: reading mwpat.adt's bytes once; connecting to the practice, opening
// mwpat.adt and looking up the chart number of its last record; and the case query of that patient on mwcas.
#include "DemoData.h"
#include "db/Connection.h"
#include "db/DataSet.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs the work runs times and keeps the fastest, so a first run that warms the page cache does
// not decide the figure. runs is at least 1 after parsing.
double bestMs(int runs, const std::function<void()>& work)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    demodata::Options o = demodata::Options::benchmarkPractice();
    int runs = 11;
    bool temporary = true;
    // Flags come in pairs. A lone trailing flag is ignored, and an unknown one exits with 2.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--root") o.root = value, temporary = false;
        else if (arg == "--patients") o.patients = std::stoi(value);
        else if (arg == "--cases") o.cases = std::stoi(value);
        else if (arg == "--runs") runs = std::max(1, std::stoi(value));
        else {
            std::cerr << "usage: db_bench [--root DIR] [--patients N] [--cases N] [--runs N]\n";
            return 2;
        }
    }
    if (temporary)
        o.root = std::filesystem::temp_directory_path() / ("dovex-db-bench-" + std::to_string(std::random_device{}()));

    try {
        const auto genStart = Clock::now();
        const demodata::Installation inst = demodata::generate(o);
        const double genMs = std::chrono::duration<double, std::milli>(Clock::now() - genStart).count();
        const demodata::Practice& practice = inst.practices.at(0);
        // The last record's chart is used, the far end of the table for any search that walks it
        // from the start.
        const std::string chart = practice.chartNumbers.back();
        const auto table = practice.folder / "mwpat.adt";
        const auto size = std::filesystem::file_size(table);

        // A 1 MiB buffer is read until read fails and gcount is 0, so the final partial chunk is
        // included. The last byte of each chunk is added to sink, which is tested at the end, so
        // the reads have an effect the compiler must keep.
        std::vector<char> buffer(1 << 20);
        std::uint64_t sink = 0;
        const double readMs = bestMs(runs, [&] {
            std::ifstream in(table, std::ios::binary);
            while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
                sink += static_cast<unsigned char>(buffer[static_cast<std::size_t>(in.gcount()) - 1]);
        });

        bool found = false;
        // Each timed run includes connecting and opening the table, not only the locate call.
        const double findMs = bestMs(runs, [&] {
            db::Connection connection;
            connection.setConnectPath((practice.folder / "mwddf.add").string());
            connection.connect();
            db::Table pat(connection);
            pat.setTableName("mwpat.adt");
            pat.open();
            found = pat.locate("Chart Number", chart);
        });

        std::size_t cases = 0;
        const double queryMs = bestMs(runs, [&] {
            db::Connection connection;
            connection.setConnectPath((practice.folder / "mwddf.add").string());
            connection.connect();
            db::Query cas(connection);
            // Selects that patient's cases from mwcas. Each run again includes connecting, and
            // last() is called before recordCount is read.
            cas.addSql("SELECT * FROM mwcas WHERE \"Chart Number\" = '" + chart + "' ORDER BY \"Case Number\"");
            cas.open();
            cas.last();
            cases = cas.recordCount();
        });

        std::printf("patients: %d, cases: %d (generated in %.0f ms)\n", o.patients, o.cases, genMs);
        std::printf("mwpat.adt: %llu bytes; chart number %s (last record) %s\n",
                    static_cast<unsigned long long>(size), chart.c_str(), found ? "found" : "NOT FOUND");
        std::printf("read file bytes once:   %8.2f ms\n", readMs);
        std::printf("find chart number:      %8.2f ms\n", findMs);
        // A ratio above 1 means finding one chart costs more than reading the whole file once.
        std::printf("ratio find / read:      %8.2f\n", findMs / readMs);
        std::printf("case query on mwcas.adt (%llu bytes, %zu rows): %.2f ms\n",
                    static_cast<unsigned long long>(std::filesystem::file_size(practice.folder / "mwcas.adt")), cases,
                    queryMs);
        if (sink == 42)
            std::printf("\n");
        if (temporary)
            std::filesystem::remove_all(o.root);
        // The exit status is 1 when the chart was not found, so a failed lookup fails the run.
        return found ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "db_bench: " << e.what() << "\n";
        if (temporary)
            std::filesystem::remove_all(o.root);
        return 1;
    }
}
