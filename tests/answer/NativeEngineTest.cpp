// The answer builder on practice tables written in the engine's own file layout and read by the native
// engine, the way it runs at a practice.
#include "PracticeFiles.h"
#include "PracticeFixture.h"
#include "answer/AnswerFunction.h"
#include "answer/TfrmDataTransfer.h"
#include "db/Connection.h"
#include "platform/Settings.h"
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace answertest {
namespace {

// Most failures start MSA item 3 with this text. For rows that expect it, ErrorSituations also
// requires item 3 to be longer than this text alone.
const std::string General = "There was an error processing your query!";

// Each test gets a fresh temporary folder. The settings file is written when the fixture is built,
// and its DataPath points at the RIVER practice folder inside it.
class NativeEngineAnswer : public ::testing::Test {
public:
    std::string ask(const transport::FieldList& list = exampleFieldList())
    {
        // A new builder is made for every query, so nothing from an earlier call in the same test
        // carries over into the next answer.
        answer::TfrmDataTransfer builder(programPath, db::defaultEngine(), clock);
        std::string answer;
        builder.AnswerQuery(list, answer);
        return answer;
    }

    // dir must stay first: members are initialised in declaration order, and practiceDir and
    // programPath both use dir.path().
    TempDir dir;
    std::filesystem::path practiceDir = dir.path() / "RIVER";
    // The answers take their timestamp from this clock, not from the query. The field list says
    // 201103150930, but MSH and QRD both show 201103150932.
    platform::FixedClock clock{{2011, 3, 15, 9, 32, 0, 0}};
    std::string programPath = writeProgramSettings(dir.path(), practiceDir.string());
};

TEST_F(NativeEngineAnswer, WorkedExampleAndNotFound)
{
    // The expected text shows the stored values reshaped. "(217)555-0142" becomes 217-555-0142,
    // zip 62704 becomes 62704-0000, "Female" becomes F, "Married" becomes M, the 1984-02-29 birth
    // date becomes 19840229, and the carrier's 8005550100 becomes 800-555-0100.
    writePractice(practiceDir, workedExample());
    const std::string msh = R"(MSH|^~\&|DIZEDIR|Riverside Family Clinic|LCM|ZERIDUZ|201103150932||ADT^A19|MSG00417|P|2.3)";
    EXPECT_EQ(ask(),
              "\x0b" + msh + "\r"
              "MSA|AA|MSG00417||||0\r"
              "QRD|201103150932|R|I|MSG00417|||1^A19|DOE000|DEM|LAB01||T\r"
              "PID|1|DOE000|||Doe^Jane^Q||19840229|F|||12 Elm Street^Apt 3^Springfield^IL^62704-0000||217-555-0142|||M|||"
              "000-12-3456\r"
              "PV1|0001||||||MD1^Smith^Alan^R^^^|L\r"
              "GT1|0001||Doe^John^||12 Elm Street^Apt 3^Springfield^IL^62704-1234|000-555-0199|||||5|000-98-7654\r"
              "IN1|0001|LAB01|BCB01|Blue Plan of Illinois|PO Box 100^^Chicago^IL^60601-0000^||800-555-0100|GRP-77|||||||B|"
              "Doe^John^|2||12 Elm Street^Apt 3^Springfield^IL^62704-1234|Y|N|Y|||||||||N|||||XJ1234567\r"
              "IN2||000-98-7654\r"
              "\x1c\r");
    // An unknown chart number gives AE, a message that quotes the chart, 2 in item 6, and only the
    // MSH, MSA and QRD segments.
    EXPECT_EQ(ask(exampleFieldList("DOE999")),
              "\x0b" + msh + "\r"
              "MSA|AE|MSG00417|Patient ID Not Found: \"DOE999\"!|||2\r"
              "QRD|201103150932|R|I|MSG00417|||1^A19|DOE999|DEM|LAB01||T\r"
              "\x1c\r");
}

// A practice copied from a system that ignores letter case may name its files MWPAT.ADT and so on.
TEST_F(NativeEngineAnswer, PracticeFilesInUpperCase)
{
    writePractice(practiceDir, workedExample(), {.upperCaseNames = true});
    const std::string answer = ask();
    EXPECT_EQ(segmentNamed(answer, "MSA"), "MSA|AA|MSG00417||||0") << answer;
    EXPECT_EQ(segmentNamed(answer, "IN2"), "IN2||000-98-7654");
}

TEST_F(NativeEngineAnswer, SeveralCasesAndQuotesThroughTheRealQuery)
{
    // The patient and the first case both get the odd chart number. PID item 2 must then give it
    // back unchanged, and the case lookup must still find its cases.
    Practice p = workedExample();
    const std::string quoted = "O'N\xC9IL' OR 'A'='A"; // a quote, an 8-bit letter, an attempt to widen the query
    p.patients[0].chart = quoted;
    p.cases[0].chart = quoted;
    Case c = p.cases[0];
    // The cases are added in the order 3, 10, 2 with different marital statuses. The expected "D"
    // comes from case 10, the highest number for this chart, and not from case 2, which comes last
    // in the file.
    for (auto [number, marital] : {std::pair{3, "Single"}, {10, "Divorced"}, {2, "Widowed"}}) {
        c.number = number;
        c.marital = marital;
        p.cases.push_back(c);
    }
    // Case 50 is numbered higher still but belongs to DOEJO0, so its "Legally Separated" must not
    // reach this patient's PID.
    Case other = p.cases[0];
    other.chart = "DOEJO0";
    other.number = 50;
    other.marital = "Legally Separated";
    p.cases.push_back(other);
    writePractice(practiceDir, p);

    const std::string answer = ask(exampleFieldList(quoted));
    EXPECT_EQ(itemOf(segmentNamed(answer, "MSA"), 1), "AA") << answer;
    EXPECT_EQ(itemOf(segmentNamed(answer, "PID"), 2), quoted);
    EXPECT_EQ(itemOf(segmentNamed(answer, "PID"), 16), "D");
}

// The TCP transport answers on several worker threads at once, each with its own builder and connection.
TEST_F(NativeEngineAnswer, ConcurrentQueriesGiveTheSameAnswers)
{
    writePractice(practiceDir, workedExample());
    // The found and not-found answers are first computed on a single thread, as the reference that
    // every concurrent answer must equal.
    const auto answerQuery = answer::makeAnswerFunction(programPath, db::defaultEngine(), clock);
    const std::string found = answerQuery(exampleFieldList()).text;
    const std::string notFound = answerQuery(exampleFieldList("DOE999")).text;
    ASSERT_EQ(itemOf(segmentNamed(found, "MSA"), 1), "AA");

    // Each thread counts only in its own slot, so the counters need no locking.
    std::vector<int> mismatches(6, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < 6; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // (i + t) % 2 alternates the charts within a thread and offsets neighbouring
                // threads. Six threads of 25 queries each make 150 queries, with found and
                // not-found ones running at the same time.
                const bool odd = (i + t) % 2 == 1;
                if (answerQuery(exampleFieldList(odd ? "DOE999" : "DOE000")).text != (odd ? notFound : found))
                    ++mismatches[t];
            }
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(mismatches, std::vector<int>(6, 0));
}

TEST_F(NativeEngineAnswer, ErrorSituations)
{
    // The default writer uses lower-case names, so removing mwpat.adt or mwphy.adt deletes that
    // table while its dictionary entry remains.
    writePractice(practiceDir, workedExample());
    const auto emptyFolder = dir.path() / "EMPTY";
    std::filesystem::create_directories(emptyFolder);
    const auto noPatients = dir.path() / "NOPAT";
    writePractice(noPatients, workedExample());
    std::filesystem::remove(noPatients / "mwpat.adt");
    const auto noProviders = dir.path() / "NOPHY";
    writePractice(noProviders, workedExample());
    std::filesystem::remove(noProviders / "mwphy.adt");

    // A nullopt dataPath leaves the DataPath line out, and an empty string writes it with no
    // value. msh4 is compared with MSH item 3, which is the practice name in the worked answer,
    // and qrd8 with QRD item 8, the chart number.
    struct Row {
        const char* what;
        std::optional<std::string> dataPath;
        std::string msa3Start;
        std::string msa6;
        std::string msh4;
        std::string qrd8;
    };
    const Row rows[] = {
        {"DataPath not set", std::nullopt, General, "1", "", ""},
        {"DataPath empty", std::string(), General, "1", "", ""},
        {"folder without dictionary", emptyFolder.string(), General, "1", "", ""},
        {"patient table missing", noPatients.string(),
         "The Practice is either missing files, or the data path for this practice is not valid on the Practice "
         "Management System!",
         "1", "", "DOE000"},
        {"provider table missing", noProviders.string(), General, "1", "Riverside Family Clinic", "DOE000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // This rewrites the fixture's own settings file in place. The returned program path is the
        // same as before, so it is ignored.
        writeProgramSettings(dir.path(), row.dataPath);
        const std::string answer = ask();
        const std::string msa = segmentNamed(answer, "MSA");
        EXPECT_EQ(itemOf(msa, 1), "AE");
        EXPECT_EQ(itemOf(msa, 3).substr(0, row.msa3Start.size()), row.msa3Start) << msa;
        // When a row expects the general text, item 3 must run past it. Otherwise it only has to
        // be non-empty.
        EXPECT_GT(itemOf(msa, 3).size(), row.msa6 == "1" && row.msa3Start == General ? General.size() : 0u)
            << "the failure's own message follows the general text";
        EXPECT_EQ(itemOf(msa, 6), row.msa6);
        EXPECT_EQ(itemOf(segmentNamed(answer, "MSH"), 3), row.msh4);
        EXPECT_EQ(itemOf(segmentNamed(answer, "QRD"), 8), row.qrd8);
        // Every failure answer has exactly three segments: MSH, MSA and QRD.
        EXPECT_EQ(segmentsOf(answer).size(), 3u);
    }
}

} // namespace
} // namespace answertest
