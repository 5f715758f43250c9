#pragma once
// Generates a complete invented Medisoft installation: the root data folder with its shared tables and list
// of practices, and practice folders with patients, cases, providers and insurance carriers.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace demodata {

struct Options {
    std::filesystem::path root;        // the root data folder; created when missing
    int patients = 500;                // per practice
    int cases = 750;                   // per practice
    int carriers = 40;
    int providers = 12;
    int practices = 2;
    std::uint32_t seed = 1;
    std::string medisoftVersion = "17.0.1"; // newest Version of rgnpds.adt
    std::string dataVersion = "17.00";      // Data Version Number of each practice's mwopt.adt
    bool indexes = true; // index files (.adi) beside mwpat, mwcas, mwins and mwphy, as the engine keeps them

    // The one practice the benchmarks measure: 50,000 patients, 150,000 cases, 2,000 carriers, 500 providers.
    static Options benchmarkPractice()
    {
        Options o;
        o.patients = 50000;
        o.cases = 150000;
        o.carriers = 2000;
        o.providers = 500;
        o.practices = 1;
        return o;
    }
};

struct Practice {
    std::string name;                  // DataSet Name
    std::filesystem::path folder;      // Data Path
    std::vector<std::string> chartNumbers; // in the order of mwpat.adt
};

struct Installation {
    std::filesystem::path root;
    std::vector<Practice> practices;
};

// Writes the installation; throws std::runtime_error on failure. The same options give the same files.
Installation generate(const Options& options);

} // namespace demodata
