#pragma once
#include "db/MemoryEngine.h"
#include "transport/SplitFns.h"
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace answertest {

struct Date {
    int year, month, day;
};

// One record of the patient table (patients, guarantors and insured persons alike).
struct Person {
    std::string chart, last, first, middle, street1, street2, city, state, zip, phone, ssn;
    std::optional<Date> birth;       // nullopt: a null Date of Birth
    std::optional<std::string> sex;  // nullopt: a null Sex
};

struct Case {
    int number = 1;
    std::string chart, marital, provider, guarantor;
    std::string carrier1, carrier2, group1, group2, insured1, insured2, relationship1, relationship2;
    bool accept1 = false, accept2 = false, crossover = false;
    std::string policy1, policy2;
};

struct Carrier {
    std::string code, name, street1, street2, city, state, zip, phone, type;
};

struct Provider {
    std::string code, last, first, middle;
};

// The content of one practice's tables, as the answer builder reads them.
struct Practice {
    std::string name;
    std::vector<std::string> laterPracticeNames; // further records of mwpra after the first, which names the practice
    std::vector<Person> patients;
    std::vector<Case> cases;
    std::vector<Carrier> carriers;
    std::vector<Provider> providers;

    // The tables mwpra, mwpat, mwcas, mwins, mwphy in memory form (file name -> table).
    std::map<std::string, db::MemoryEngine::TableData> tables() const;
};

// The practice of the worked example: patient DOE000, guarantor and insured DOEJO0, carrier BCB01,
// provider MD1, one case.
Practice workedExample();
// The worked example's field list: control ID MSG00417, chart number DOE000, department LAB01.
transport::FieldList exampleFieldList(const std::string& chartNumber = "DOE000");

// A temporary folder removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The settings file beside a program file in dir, holding DataPath (an absent value when nullopt).
std::string writeProgramSettings(const std::filesystem::path& dir, const std::optional<std::string>& dataPath);

// The answer's segments without frame bytes; the frame itself is checked by the caller.
std::vector<std::string> segmentsOf(const std::string& answer);
// Items of a segment cut at "|" (item 0 the segment name); an item past the end reads as empty.
std::string itemOf(const std::string& segment, std::size_t i);
// The first segment with this name, or "" when there is none.
std::string segmentNamed(const std::string& answer, const std::string& name);

// The mwcas query the builder sends: the chart number literal with '' read as one quote; throws
// db::DbError for any other text, as a real SQL parser rejects it.
db::MemoryEngine::TableData answerCaseQuery(const db::MemoryEngine::TableData& cases, const std::string& sql);

} // namespace answertest
