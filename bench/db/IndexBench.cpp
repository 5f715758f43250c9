// Answers with and without the practice's index files: what an answer costs in time and in bytes read.
//
//   index_bench [--root DIR] [--patients N] [--cases N] [--answers N]
//
// Writes a demo practice (50,000 patients and 150,000 cases unless told otherwise; into a temporary folder
// unless --root names one, where a practice of the same size is used again), then, with the tables in the page
// cache, builds answers for chart numbers picked at random, first with the index files beside the tables and
// then with them moved away. For each it prints the median and 99th percentile time per answer, the bytes per
// answer the engine's file access counted and the process's rchar from /proc/self/io (every byte read through
// the system, where the system reports it), and answers per second of 1 and of 10 threads answering at once.
// The scan floor is the time to read the bytes of the four tables an answer looks into (mwpat, mwcas, mwins,
// mwphy) once. It prints numbers only; nothing is asserted.
#include "DemoData.h"
#include "answer/AnswerFunction.h"
#include "db/Engine.h"
#include "db/FileAccess.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The process's rchar (bytes read through read-like calls), or 0 where the system does not report it.
std::uint64_t rchar()
{
    std::ifstream in("/proc/self/io");
    std::string name;
    std::uint64_t value = 0;
    while (in >> name >> value)
        if (name == "rchar:")
            return value;
    return 0;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

transport::FieldList query(const std::string& chart)
{
    return {"MSH", "^~\\&", "LCM", "ZERIDUZ", "DIZEDIR", "", "201103150930", "", "QRY^Q01", "BENCH", "P", "2.3",
            "QRD", "201103150930", "R", "I", "BENCH", "", "", "1^RD", chart, "DEM", "LAB01"};
}

struct Figures {
    double p50 = 0, p99 = 0, bytes = 0, medianBytes = 0, rchar = 0, oneClient = 0, tenClients = 0;
    int failed = 0, scanned = 0; // answers not AA; answers that read more than 1 MiB
};

Figures measure(const std::function<transport::QueryAnswer(const transport::FieldList&)>& answerQuery, const std::vector<std::string>& charts, int answers)
{
    Figures f;
    std::vector<double> times, perAnswer;
    std::uint64_t bytes = 0, chars = 0;
    for (int i = 0; i < 3; ++i)
        answerQuery(query(charts[static_cast<std::size_t>(i) % charts.size()]));
    for (int i = 0; i < answers; ++i) {
        const std::string& chart = charts[static_cast<std::size_t>(i) % charts.size()];
        const std::uint64_t b0 = db::bytesReadSoFar(), r0 = rchar();
        const auto start = Clock::now();
        const std::string a = answerQuery(query(chart)).text;
        times.push_back(msSince(start));
        const std::uint64_t b = db::bytesReadSoFar() - b0;
        bytes += b;
        perAnswer.push_back(static_cast<double>(b));
        f.scanned += b > (1u << 20);
        chars += rchar() - r0;
        if (a.find("\rMSA|AA|") == std::string::npos)
            ++f.failed;
    }
    f.p50 = percentile(times, 0.5);
    f.p99 = percentile(times, 0.99);
    f.bytes = static_cast<double>(bytes) / answers;
    f.medianBytes = percentile(perAnswer, 0.5);
    f.rchar = static_cast<double>(chars) / answers;
    for (int clients : {1, 10}) {
        std::atomic<int> next{0};
        const int total = std::max(answers, 2 * clients);
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&] {
                for (int i; (i = next++) < total;)
                    answerQuery(query(charts[static_cast<std::size_t>(i) % charts.size()]));
            });
        for (auto& t : threads)
            t.join();
        (clients == 1 ? f.oneClient : f.tenClients) = total / (msSince(start) / 1000);
    }
    return f;
}

void print(const char* what, const Figures& f, double floorMs)
{
    std::printf("%s\n  p50 %.3f ms, p99 %.3f ms, p50/scan floor %.3f\n"
                "  bytes read per answer: median %.0f, mean %.0f (engine's file access); rchar mean %.0f;"
                " answers reading more than 1 MiB: %d\n"
                "  answers per second: 1 client %.1f, 10 clients %.1f%s\n",
                what, f.p50, f.p99, f.p50 / floorMs, f.medianBytes, f.bytes, f.rchar, f.scanned, f.oneClient,
                f.tenClients, f.failed ? "\n  SOME ANSWERS WERE NOT AA" : "");
}

} // namespace

int main(int argc, char** argv)
{
    demodata::Options o = demodata::Options::benchmarkPractice();
    int answers = 200;
    bool temporary = true;
    bool casesGiven = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--root") o.root = value, temporary = false;
        else if (arg == "--patients") o.patients = std::stoi(value);
        else if (arg == "--cases") o.cases = std::stoi(value), casesGiven = true;
        else if (arg == "--answers") answers = std::max(10, std::stoi(value));
        else {
            std::cerr << "usage: index_bench [--root DIR] [--patients N] [--cases N] [--answers N]\n";
            return 2;
        }
    }
    if (!casesGiven)
        o.cases = 3 * o.patients;
    if (temporary)
        o.root = fs::temp_directory_path() / ("dovex-index-bench-" + std::to_string(std::random_device{}()));
    const fs::path aside = o.root / "indexes-aside";
    try {
        const auto genStart = Clock::now();
        const demodata::Installation inst = demodata::generate(o);
        const double genMs = msSince(genStart);
        const demodata::Practice& practice = inst.practices.at(0);
        const fs::path program = o.root / "bench" / "DovexLCMMS17";
        fs::create_directories(program.parent_path());
        std::ofstream(o.root / "bench" / "DovexLCMMS17.NFO", std::ios::binary | std::ios::trunc)
            << "[Options]\r\nDataPath=" << practice.folder.string() << "\r\nTransferType=TCP\r\nLogging=0\r\n";
        const auto answerQuery = answer::makeAnswerFunction(program.string(), db::defaultEngine());

        std::mt19937 random(7);
        std::vector<std::string> charts;
        for (int i = 0; i < answers; ++i)
            charts.push_back(practice.chartNumbers[random() % practice.chartNumbers.size()]);

        // The scan floor: the four tables' bytes read once, best of five.
        std::uint64_t tableBytes = 0, indexBytes = 0;
        std::vector<char> buffer(1 << 20);
        double floorMs = 1e300;
        for (int run = 0; run < 5; ++run) {
            const auto start = Clock::now();
            tableBytes = 0;
            for (const char* name : {"mwpat.adt", "mwcas.adt", "mwins.adt", "mwphy.adt"}) {
                std::ifstream in(practice.folder / name, std::ios::binary);
                while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
                    tableBytes += static_cast<std::uint64_t>(in.gcount());
            }
            floorMs = std::min(floorMs, msSince(start));
        }
        for (const char* name : {"mwpat.adi", "mwcas.adi", "mwins.adi", "mwphy.adi"})
            indexBytes += fs::file_size(practice.folder / name);

        std::printf("patients: %d, cases: %d (generated in %.0f ms); tables %llu bytes, index files %llu bytes\n",
                    o.patients, o.cases, genMs, static_cast<unsigned long long>(tableBytes),
                    static_cast<unsigned long long>(indexBytes));
        std::printf("scan floor (the four tables read once): %.3f ms\n", floorMs);
        print("with index files:", measure(answerQuery, charts, answers), floorMs);
        fs::create_directories(aside);
        for (const char* name : {"mwpat.adi", "mwcas.adi", "mwins.adi", "mwphy.adi"})
            fs::rename(practice.folder / name, aside / name);
        print("without index files:", measure(answerQuery, charts, std::max(20, answers / 4)), floorMs);
        for (const char* name : {"mwpat.adi", "mwcas.adi", "mwins.adi", "mwphy.adi"})
            fs::rename(aside / name, practice.folder / name);
        if (temporary)
            fs::remove_all(o.root);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "index_bench: " << e.what() << "\n";
        if (temporary)
            fs::remove_all(o.root);
        return 1;
    }
}
