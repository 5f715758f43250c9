// Answers built with the practice's index files must be byte-identical to answers built by reading the
// tables, whatever state the index is in; where the index can be trusted for the question, the answer reads
// a small part of the files instead of the whole tables.
#include "PracticeFiles.h"
#include "PracticeFixture.h"
#include "answer/TfrmDataTransfer.h"
#include "db/Engine.h"
#include "db/FileAccess.h"
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

namespace answertest {
namespace {

namespace fs = std::filesystem;
using Tag = adt::IndexTag;
using Layout = adt::IndexLayout;

// The worked example among many other patients with a case each, so that reading the tables costs far more
// than a lookup through the index.
Practice largePractice()
{
    Practice p = workedExample();
    const Person model = p.patients[1];
    const Case caseModel = p.cases[0];
    for (int i = 0; i < 1500; ++i) {
        char chart[16];
        std::snprintf(chart, sizeof chart, "F%04dX", (i * 7919) % 10000); // not in key order
        Person person = model;
        person.chart = chart;
        person.last = "Filler" + std::to_string(i);
        p.patients.push_back(person);
        Case c = caseModel;
        c.chart = chart;
        c.guarantor = chart;
        c.insured1 = chart;
        c.number = 10 + i;
        p.cases.push_back(c);
    }
    return p;
}

struct IndexCase {
    const char* name;
    std::string chart = "DOE000";
    std::function<void(Practice&)> change{};                               // the practice asked
    std::function<void(const std::string& file, Tag&, Layout&)> editIndex{}; // the index as written
    std::function<void(const fs::path& folder)> afterwards{};              // files changed after writing
    bool decoys = false;
    bool throughIndex = true; // expected to read a small part of the files
};

void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

void removeKey(Tag& tag, const std::string& value)
{
    const std::string key = adt::textKey(value, tag.keyLength);
    tag.entries.erase(std::remove_if(tag.entries.begin(), tag.entries.end(), [&](const auto& e) { return e.first == key; }),
                      tag.entries.end());
}

class IndexedAnswer : public ::testing::TestWithParam<IndexCase> {
public:
    std::string ask(const fs::path& programDir, const fs::path& practice, const std::string& chart,
                    std::uint64_t& bytes)
    {
        const std::string program = writeProgramSettings(programDir, practice.string());
        answer::TfrmDataTransfer builder(program, db::defaultEngine(), clock);
        std::string answer;
        const std::uint64_t before = db::bytesReadSoFar();
        builder.AnswerQuery(exampleFieldList(chart), answer);
        bytes = db::bytesReadSoFar() - before;
        return answer;
    }
    TempDir dir;
    platform::FixedClock clock{{2011, 3, 15, 9, 32, 0, 0}};
};

TEST_P(IndexedAnswer, SameAnswerAsReadingTheTables)
{
    const IndexCase& c = GetParam();
    Practice p = largePractice();
    if (c.change)
        c.change(p);
    const fs::path plain = dir.path() / "plain", indexed = dir.path() / "indexed";
    fs::create_directories(plain / "program");
    fs::create_directories(indexed / "program");
    writePractice(plain / "RIVER", p, {.deletedDecoys = c.decoys});
    writePractice(indexed / "RIVER", p, {.deletedDecoys = c.decoys, .indexes = true, .editIndex = c.editIndex});
    if (c.afterwards)
        c.afterwards(indexed / "RIVER");

    std::uint64_t scanBytes = 0, indexBytes = 0;
    const std::string expected = ask(plain / "program", plain / "RIVER", c.chart, scanBytes);
    const std::string answer = ask(indexed / "program", indexed / "RIVER", c.chart, indexBytes);
    EXPECT_EQ(answer, expected);
    ASSERT_GT(scanBytes, 1000000u);
    if (c.throughIndex)
        EXPECT_LT(indexBytes, 128 * 1024u) << "the index was not used";
    else
        EXPECT_GT(indexBytes, scanBytes / 4) << "the tables were not read";
}

const IndexCase cases[] = {
    {.name = "Found"},
    {.name = "NotFound", .chart = "DOE999", .throughIndex = false},
    {.name = "SeveralCases",
     .change =
         [](Practice& p) {
             for (int n : {7, 3, 12}) {
                 Case c = p.cases[0];
                 c.number = n;
                 c.marital = n == 12 ? "Divorced" : "Single";
                 p.cases.push_back(c);
             }
         }},
    // Further records of the chart number, one first in natural order, one last: the first one answers.
    {.name = "DuplicateChartNumbers",
     .change =
         [](Practice& p) {
             Person twin = p.patients[0];
             twin.last = "Twin";
             twin.ssn = "999-99-9999";
             p.patients.insert(p.patients.begin(), twin); // before the original: it answers
             p.patients.push_back(twin);
         }},
    {.name = "DeletedRecordsStillInTheIndex",
     .editIndex =
         [](const std::string&, Tag& tag, Layout&) {
             const auto live = tag.entries;
             for (const auto& [key, record] : live)
                 tag.entries.emplace_back(key, record - 1); // each decoy sits just before its live record
         },
     .decoys = true},
    {.name = "DeletedRecordsNotInTheIndex", .decoys = true},
    // The index as it stood before the newest patient and case were added.
    {.name = "StaleIndexMissesTheNewestPatient",
     .chart = "NEW001",
     .change =
         [](Practice& p) {
             Person n = p.patients[0];
             n.chart = "NEW001";
             p.patients.push_back(n);
             Case c = p.cases[0];
             c.chart = "NEW001";
             c.number = 9999;
             p.cases.push_back(c);
         },
     .editIndex = [](const std::string&, Tag& tag, Layout&) { removeKey(tag, "NEW001"); },
     .throughIndex = false},
    // The index as it stood before the patient's newest case was added: the other cases are listed, the
    // newest is not, and the answer must still be built from the newest.
    {.name = "StaleIndexMissesTheNewestCaseOfAPatientWithOthers",
     .change =
         [](Practice& p) {
             Case c = p.cases[0];
             c.number = 9999;
             c.marital = "Divorced";
             p.cases.push_back(c);
         },
     .editIndex =
         [](const std::string& file, Tag& tag, Layout&) {
             if (file == "mwcas.adt")
                 tag.entries.pop_back(); // the last record's
         },
     .throughIndex = false},
    // Entries of DOE000 point at records holding other charts.
    {.name = "EntryPointsAtAnotherRecord",
     .editIndex =
         [](const std::string&, Tag& tag, Layout&) {
             const std::string key = adt::textKey("DOE000", tag.keyLength);
             for (auto& e : tag.entries)
                 if (e.first == key)
                     e.second += 5;
         },
     .throughIndex = false},
    {.name = "TruncatedIndex",
     .afterwards =
         [](const fs::path& folder) {
             fs::resize_file(folder / "mwpat.adi", fs::file_size(folder / "mwpat.adi") / 2);
             fs::resize_file(folder / "mwcas.adi", 3000);
         },
     .throughIndex = false},
    {.name = "TagWithForCondition",
     .editIndex = [](const std::string&, Tag& tag, Layout&) { tag.condition = "!EMPTY(F1)"; },
     .throughIndex = false},
    {.name = "TagOnAnotherExpression",
     .editIndex = [](const std::string&, Tag& tag, Layout&) { tag.expression = "UPPER(" + tag.expression + ")"; },
     .throughIndex = false},
    {.name = "LowerCaseChartNumber",
     .chart = "doe000",
     .change = [](Practice& p) { p.patients[0].chart = p.cases[0].chart = "doe000"; },
     .throughIndex = false},
    {.name = "EightBitChartNumber",
     .chart = "D\xD6" "E000",
     .change = [](Practice& p) { p.patients[0].chart = p.cases[0].chart = "D\xD6" "E000"; },
     .throughIndex = false},
    {.name = "FourLevelTree",
     .editIndex = [](const std::string&, Tag&, Layout& layout) { layout.leafEntries = 40, layout.interiorEntries = 4; }},
    // Deeper than any tree the engine writes (eleven levels): taken as damaged.
    {.name = "ElevenLevelTree",
     .editIndex = [](const std::string&, Tag&, Layout& layout) { layout.leafEntries = 2, layout.interiorEntries = 2; },
     .throughIndex = false},
    {.name = "PageSize4096",
     .editIndex = [](const std::string&, Tag&, Layout& layout) { layout.pageSize = 4096; }},
};

INSTANTIATE_TEST_SUITE_P(Cases, IndexedAnswer, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace answertest
