// Table layer benchmark: appending log rows (with and without flushing each row to the disk), listing the
// live rows and reading every cell. Prints rows per second; asserts nothing.
#include "dbf/Table.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

int main(int argc, char** argv)
{
    // The row count comes from the first argument and defaults to 5000. atoi gives 0 for text that
    // is not a number.
    const int rows = argc > 1 ? std::atoi(argv[1]) : 5000;
    const fs::path dir = fs::temp_directory_path() / "dovex-dbf-bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Two versions, each with and without syncing, give four files. The name uses the version in
    // decimal, for example log139.dbf and log48s.dbf.
    for (std::uint8_t version : {0x8B, 0x30}) {
        for (bool sync : {false, true}) {
            const std::string path = (dir / ("log" + std::to_string(version) + (sync ? "s" : "") + ".dbf")).string();
            dbf::Table::create(path, version,
                               {{"TRANSTYPE", 'C', 10}, {"RECPORT", 'C', 100}, {"REPPORT", 'C', 100},
                                {"REQUEST", 'M'}, {"RESULT", 'C', 254}});
            dbf::Table t;
            dbf::OpenOptions o;
            o.syncWrites = sync;
            t.open(path, o);
            // Synced runs append a tenth of the rows, but at least one, so 5000 gives 500.
            const int n = sync ? std::max(1, rows / 10) : rows;
            const std::string request(600, 'q');
            auto start = Clock::now();
            for (int i = 0; i < n; ++i)
                t.appendRow({dbf::Value::text("TCP"), dbf::Value::text("10.0.0.1:4000"),
                             dbf::Value::text("10.0.0.1:4000"), dbf::Value::text(request),
                             dbf::Value::text("Data Sent OK")});
            const double append = seconds(start);
            start = Clock::now();
            std::size_t cells = 0;
            // Reads every live row and counts the non-empty cells. The count also keeps the read
            // loop's results in use.
            for (auto r : t.liveRecords())
                for (const auto& v : t.readRow(r))
                    cells += v.text().size() > 0;
            const double read = seconds(start);
            // Rates divide the row count by the elapsed seconds of each phase.
            std::printf("level 0x%02X sync=%d: append %d rows %.0f rows/s; read all %.0f rows/s (%zu cells)\n",
                        version, sync, n, n / append, n / read, cells);
        }
    }
    fs::remove_all(dir);
    return 0;
}
