// The answer builder through the client-library engine (the test peer) gives the same answers as through the
// native engine, on practices written in the engine's file layout.
#include "PeerSupport.h"
#include "PracticeFiles.h"
#include "PracticeFixture.h"
#include "answer/AnswerFunction.h"
#include "answer/TfrmDataTransfer.h"
#include "db/EngineChoice.h"
#include <gtest/gtest.h>
#include <thread>

namespace answertest {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<db::Engine> clientEngine() { return db::chooseEngine({"Client", peertest::peerLibrary()}); }

// The practice written by our writer. Its dictionary is in the vendor's format, which the native engine checks
// and the peer refuses; useLibraryDictionary() replaces it by one the library makes itself.
struct PracticeFolder {
    fs::path folder;
    std::string dictionary = "mwddf.add";
    std::vector<std::string> tableFiles;

    PracticeFolder(fs::path where, const Practice& practice, PracticeFileOptions options = {}) : folder(std::move(where))
    {
        writePractice(folder, practice, options);
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() == ".adt" || entry.path().extension() == ".ADT")
                tableFiles.push_back(name);
            else if (entry.path().extension() == ".ADD")
                dictionary = name;
        }
    }
    void useLibraryDictionary() const
    {
        fs::remove(folder / dictionary);
        peertest::createDictionary(folder, dictionary, tableFiles, "User", "kelpdrum");
    }
};

std::string answerWith(const std::shared_ptr<db::Engine>& engine, const std::string& programPath,
                       const std::string& chart)
{
    static const platform::FixedClock clock{{2011, 3, 15, 9, 32, 0, 0}};
    answer::TfrmDataTransfer builder(programPath, engine, clock);
    std::string answer;
    builder.AnswerQuery(exampleFieldList(chart), answer);
    return answer;
}

Practice practiceWithEdgeCases()
{
    Practice p = workedExample();
    // Several cases of one patient: the current one is the highest case number, compared as a number.
    Case c = p.cases[0];
    for (auto [number, marital] : {std::pair{3, "Single"}, {10, "Divorced"}, {2, "Widowed"}}) {
        c.number = number;
        c.marital = marital;
        p.cases.push_back(c);
    }
    // NULL date of birth and sex, 8-bit letters in names.
    Person nulls = p.patients[0];
    nulls.chart = "NUL000";
    nulls.last = "M\xFCller";
    nulls.first = "Ren\xE9";
    nulls.birth.reset();
    nulls.sex.reset();
    p.patients.push_back(nulls);
    Case nullCase = p.cases[0];
    nullCase.chart = "NUL000";
    nullCase.number = 7;
    p.cases.push_back(nullCase);
    // A quote in the chart number, and a patient without a case.
    Person quoted = p.patients[0];
    quoted.chart = "O'N\xC9IL' OR 'A'='A";
    p.patients.push_back(quoted);
    Case quotedCase = p.cases[0];
    quotedCase.chart = quoted.chart;
    quotedCase.number = 12;
    p.cases.push_back(quotedCase);
    Person alone = p.patients[0];
    alone.chart = "ALONE0";
    p.patients.push_back(alone);
    return p;
}

TEST(ClientEngineAnswer, SameAnswersAsTheNativeEngine)
{
    DOVEX_REQUIRE_PEER();
    struct Row {
        const char* what;
        PracticeFileOptions options;
    };
    const Row practices[] = {
        {"files in lower case", {}},
        {"files in upper case", {.upperCaseNames = true}},
        {"deleted records before every record", {.deletedDecoys = true}},
    };
    // Chart numbers asked for, and whether each names a patient.
    const std::vector<std::pair<std::string, bool>> charts = {
        {"DOE000", true}, {"DOE999", false}, {"NUL000", true}, {"O'N\xC9IL' OR 'A'='A", true},
        {"ALONE0", true}, {"", false},       {"doe000", false}};
    for (const Row& row : practices) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const PracticeFolder practice(dir.path() / "RIVER", practiceWithEdgeCases(), row.options);
        const std::string program = writeProgramSettings(dir.path(), practice.folder.string());
        std::vector<std::string> native;
        for (const auto& [chart, found] : charts)
            native.push_back(answerWith(db::defaultEngine(), program, chart));
        practice.useLibraryDictionary();
        for (std::size_t i = 0; i < charts.size(); ++i) {
            const auto& [chart, found] = charts[i];
            SCOPED_TRACE("chart number \"" + chart + "\"");
            EXPECT_EQ(answerWith(clientEngine(), program, chart), native[i]);
            EXPECT_EQ(itemOf(segmentNamed(native[i], "MSA"), 1), found ? "AA" : "AE") << native[i];
        }
        const std::string current = answerWith(clientEngine(), program, "DOE000");
        EXPECT_EQ(itemOf(segmentNamed(current, "PID"), 16), "D") << "case 10 is the current one: " << current;
    }
}

// A practice on the library's database server: the data path names it on the server; the practice file check
// and every table go through the server.
TEST(ClientEngineAnswer, ThroughTheServerTheSameAnswers)
{
    DOVEX_REQUIRE_PEER();
    TempDir dir;
    const PracticeFolder practice(dir.path() / "data" / "RIVER", practiceWithEdgeCases());
    for (const char* sub : {"local", "remote", "missing"})
        fs::create_directories(dir.path() / sub);
    const std::string local = writeProgramSettings(dir.path() / "local", practice.folder.string());
    const std::vector<std::string> charts = {"DOE000", "DOE999", "NUL000", "O'N\xC9IL' OR 'A'='A", "ALONE0"};
    std::vector<std::string> native;
    for (const auto& chart : charts)
        native.push_back(answerWith(db::defaultEngine(), local, chart));
    practice.useLibraryDictionary();

    peertest::PeerServer server(dir.path() / "data");
    const std::string remote = writeProgramSettings(dir.path() / "remote", server.uri("RIVER"));
    for (std::size_t i = 0; i < charts.size(); ++i) {
        SCOPED_TRACE(charts[i]);
        std::string expected = native[i];
        if (charts[i] == "NUL000") {
            // The peer's server does not carry NULL over the wire (its null test always says "not null"), so a
            // NULL sex reads as empty text there instead of giving "U"; the vendor's server reports NULL.
            const std::string pid = segmentNamed(expected, "PID");
            ASSERT_EQ(itemOf(pid, 8), "U");
            expected.replace(expected.find(pid), pid.size(), "PID|1|NUL000|||M\xFCller^Ren\xE9^Q|||" +
                                                                   pid.substr(pid.find("|||12 Elm")));
        }
        EXPECT_EQ(answerWith(clientEngine(), remote, charts[i]), expected);
    }
    // A practice folder that the server does not have fails the practice file check.
    const std::string missing = writeProgramSettings(dir.path() / "missing", server.uri("NOSUCH"));
    EXPECT_EQ(itemOf(segmentNamed(answerWith(clientEngine(), missing, "DOE000"), "MSA"), 6), "1");
}

// The TCP transport answers on up to 10 worker threads at once, each with its own builder and connection.
TEST(ClientEngineAnswer, TenThreadsAtOnceGetCorrectAnswers)
{
    DOVEX_REQUIRE_PEER();
    TempDir dir;
    const PracticeFolder practice(dir.path() / "RIVER", practiceWithEdgeCases());
    const std::string program = writeProgramSettings(dir.path(), practice.folder.string());
    const std::vector<std::string> charts = {"DOE000", "DOE999", "NUL000", "ALONE0"};
    std::vector<std::string> expected;
    for (const auto& chart : charts)
        expected.push_back(answerWith(db::defaultEngine(), program, chart));
    practice.useLibraryDictionary();

    const auto engine = clientEngine();
    std::vector<int> wrong(10, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < 10; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const std::size_t k = static_cast<std::size_t>(t + i) % charts.size();
                if (answerWith(engine, program, charts[k]) != expected[k])
                    ++wrong[t];
            }
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(wrong, std::vector<int>(10, 0));
}

} // namespace
} // namespace answertest
