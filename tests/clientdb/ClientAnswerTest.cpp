// The answer builder through the client-library engine (the test peer) gives the same answers as through the
// native engine, on practices written in the engine's file layout.
#ifndef _WIN32
#include "CountingProxy.h"
#endif
#include "PeerSupport.h"
#include "PracticeFiles.h"
#include "PracticeFixture.h"
#include "answer/AnswerFunction.h"
#include "answer/TfrmDataTransfer.h"
#include "db/EngineChoice.h"
#include "db/client/AceLibrary.h"
#include "db/client/ClientEngine.h"
#include <gtest/gtest.h>
#include <map>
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

#ifndef _WIN32 // the test server is a Linux program; under Wine the end-to-end test reaches it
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
#endif

// Records placed where a reader that does not keep the table's natural order, shows deleted records, compares
// letter case or patterns differently, or changes 8-bit bytes would answer otherwise than the native engine.
Practice practiceWithLookalikes()
{
    Practice p = workedExample();
    // Every looked-up value again in a later record whose other columns sort first: the first record in natural
    // order is the one found (the practice, the patient, the guarantor and insured, the carrier, the provider),
    // and of two cases with the same case number the later one is the current one.
    p.laterPracticeNames = {"Aardvark Clinic"};
    Person patient = p.patients[0];
    patient.last = "Aaron";
    Person guarantor = p.patients[1];
    guarantor.last = "Abbot";
    p.patients.push_back(patient);
    p.patients.push_back(guarantor);
    Carrier carrier = p.carriers[0];
    carrier.name = "AAA Later Plan";
    p.carriers.push_back(carrier);
    Provider provider = p.providers[0];
    provider.last = "Aalto";
    p.providers.push_back(provider);
    Case sameNumber = p.cases[0];
    sameNumber.marital = "Divorced";
    p.cases.push_back(sameNumber);
    // Chart numbers differing in letter case only; the cases of "MIX000" are stored as "mix000".
    for (const char* chart : {"Mix000", "MIX000"}) {
        Person mixed = p.patients[0];
        mixed.chart = chart;
        mixed.last = chart;
        p.patients.push_back(mixed);
    }
    Case mixedCase = p.cases[0];
    mixedCase.chart = "mix000";
    mixedCase.number = 4;
    mixedCase.marital = "Single";
    p.cases.push_back(mixedCase);
    // A quote, "%" and "_" in a chart number, after a record that the pattern A%'_B would match; 8-bit letters.
    for (const char* chart : {"AZ'ZB", "A%'_B", "\xC9T\xC9" "000"}) {
        Person person = p.patients[0];
        person.chart = chart;
        person.last = std::string("Of ") + chart;
        p.patients.push_back(person);
        Case c = p.cases[0];
        c.chart = chart;
        c.number = 5;
        c.marital = chart[0] == 'A' ? "Widowed" : "Legally Separated";
        p.cases.push_back(c);
    }
    return p;
}

// Each practice read locally, through the server, and through the server with the looked-up columns indexed
// there, answers byte for byte as the native engine answers on the same files.
TEST(ClientEngineAnswer, LookalikeRecordsAnswerAsTheNativeEngine)
{
    DOVEX_REQUIRE_PEER();
    struct Row {
        const char* what;
        PracticeFileOptions options;
    };
    const Row practices[] = {
        {"character keys", {}},
        {"deleted records before every record", {.deletedDecoys = true}},
        {"case-insensitive keys", {.caseInsensitiveKeys = true}},
        {"case-insensitive keys and deleted records", {.deletedDecoys = true, .caseInsensitiveKeys = true}},
    };
    const std::vector<std::string> charts = {"DOE000", "MIX000", "Mix000", "mix000", "A%'_B", "AZ'ZB",
                                             "A%",     "\xC9T\xC9" "000", "\xE9t\xE9" "000", "DOE000 "};
    for (const Row& row : practices) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        const PracticeFolder practice(dir.path() / "data" / "RIVER", practiceWithLookalikes(), row.options);
        for (const char* sub : {"local", "remote"})
            fs::create_directories(dir.path() / sub);
        const std::string local = writeProgramSettings(dir.path() / "local", practice.folder.string());
        std::vector<std::string> native;
        for (const auto& chart : charts)
            native.push_back(answerWith(db::defaultEngine(), local, chart));
        // The first records in natural order, and of the two cases numbered 1 the later one.
        const std::string& doe = native[0];
        EXPECT_EQ(itemOf(segmentNamed(doe, "MSH"), 3), "Riverside Family Clinic") << doe;
        EXPECT_EQ(itemOf(segmentNamed(doe, "PID"), 5), "Doe^Jane^Q") << doe;
        EXPECT_EQ(itemOf(segmentNamed(doe, "PID"), 16), "D") << doe;
        EXPECT_EQ(itemOf(segmentNamed(doe, "PV1"), 7), "MD1^Smith^Alan^R^^^") << doe;
        EXPECT_EQ(itemOf(segmentNamed(doe, "GT1"), 3), "Doe^John^") << doe;
        EXPECT_EQ(itemOf(segmentNamed(doe, "IN1"), 4), "Blue Plan of Illinois") << doe;
        practice.useLibraryDictionary();

#ifdef _WIN32
        const std::string remote = local;
        for (const char* access : {"local files"}) {
#else
        peertest::PeerServer server(dir.path() / "data");
        const std::string remote = writeProgramSettings(dir.path() / "remote", server.uri("RIVER"));
        for (const char* access : {"local files", "server", "server with indexes"}) {
#endif
            SCOPED_TRACE(access);
            if (std::string(access) == "server with indexes")
                peertest::runStatements((practice.folder / practice.dictionary).string(), "User", "kelpdrum",
                                        {"CREATE INDEX CHART ON mwpat ([Chart Number])",
                                         "CREATE INDEX LASTNAME ON mwpat ([Last Name])",
                                         "CREATE INDEX CHART ON mwcas ([Chart Number])",
                                         "CREATE INDEX CODE ON mwins ([Code])", "CREATE INDEX CODE ON mwphy ([Code])"});
            const std::string program = std::string(access) == "local files" ? local : remote;
            for (std::size_t i = 0; i < charts.size(); ++i) {
                SCOPED_TRACE("chart number \"" + charts[i] + "\"");
                EXPECT_EQ(answerWith(clientEngine(), program, charts[i]), native[i]);
            }
        }
    }
}

#ifndef _WIN32
// Through the server, an answer makes the same library calls and reads the same bytes whatever the size of the
// practice (the library is asked for the matching rows only), in at most 100 requests. The proxy counts turns of
// the conversation, which can differ by one from run to run where the library sends without waiting for the
// answer; the calls themselves are counted exactly.
TEST(ClientEngineAnswer, RequestsPerAnswerDoNotGrowWithThePractice)
{
    DOVEX_REQUIRE_PEER();
    const auto library = std::make_shared<const db::AceLibrary>(peertest::peerLibrary());
    const auto engine = std::make_shared<db::ClientEngine>(library);
    auto calls = [&] {
        std::map<std::string, std::uint64_t> made;
        for (const auto& c : library->callCounts())
            made[c.function] = c.calls;
        return made;
    };
    std::vector<std::map<std::string, std::uint64_t>> callsPerAnswer;
    std::vector<benchsupport::CountingProxy::Counts> counts;
    std::vector<std::string> answers;
    for (int others : {20, 2000}) {
        SCOPED_TRACE(std::to_string(others) + " other patients");
        Practice p = practiceWithLookalikes();
        std::vector<Person> patients;
        for (int i = 0; i < others; ++i) {
            Person other = p.patients[1];
            other.chart = "P" + std::to_string(100000 + i);
            patients.push_back(other);
        }
        patients.insert(patients.end(), p.patients.begin(), p.patients.end());
        p.patients = std::move(patients);
        TempDir dir;
        const PracticeFolder practice(dir.path() / "data" / "RIVER", p);
        practice.useLibraryDictionary();
        peertest::PeerServer server(dir.path() / "data");
        benchsupport::CountingProxy proxy(server.port(), std::chrono::microseconds(0));
        const std::string program = writeProgramSettings(dir.path(), proxy.uri("RIVER"));
        auto before = calls();
        answers.push_back(answerWith(engine, program, "DOE000"));
        EXPECT_EQ(itemOf(segmentNamed(answers.back(), "MSA"), 1), "AA") << answers.back();
        for (auto& [function, made] : before)
            made = calls()[function] - made;
        callsPerAnswer.push_back(before);
        counts.push_back(proxy.counts());
        EXPECT_LE(counts.back().requests, 100u);
        // The check of the practice's files before the answer goes through the answer's own connection.
        EXPECT_EQ(counts.back().connections, 1u);
    }
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(callsPerAnswer[0], callsPerAnswer[1]);
    EXPECT_EQ(counts[0].bytesFromServer, counts[1].bytesFromServer);
    EXPECT_EQ(counts[0].connections, counts[1].connections);
}
#endif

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
