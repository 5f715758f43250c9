/*
 * Builds test practices and reads answers. Practice::tables turns a Practice into the five
 * in-memory tables, keyed by file name, that writePractice stores. workedExample and
 * exampleFieldList give the standard practice and query, and TempDir with writeProgramSettings
 * lays out a program folder. segmentsOf, itemOf and segmentNamed cut a framed answer into segments
 * and items. answerCaseQuery answers only the exact case query text, by parsing its chart literal,
 * then filtering and sorting the case rows.
 */
#include "PracticeFixture.h"
#include "db/DbError.h"
#include <algorithm>
#include <atomic>
#include <fstream>
#include <unistd.h>

namespace answertest {

namespace {

using db::ColumnInfo;
using db::ColumnType;
using db::Value;

ColumnInfo text(const std::string& name, int length) { return {name, ColumnType::Character, length, 0, 0}; }

} // namespace

std::map<std::string, db::MemoryEngine::TableData> Practice::tables() const
{
    std::map<std::string, db::MemoryEngine::TableData> t;

    // The first mwpra record carries the practice name, and laterPracticeNames follow it as
    // further records.
    auto& pra = t["mwpra.adt"];
    pra.columns = {text("Practice Name", 60)};
    pra.rows.push_back({Value::text(name)});
    for (const std::string& later : laterPracticeNames)
        pra.rows.push_back({Value::text(later)});

    auto& pat = t["mwpat.adt"];
    pat.columns = {text("Chart Number", 8),    text("Last Name", 20),   text("First Name", 20),
                   text("Middle Initial", 1),  text("Street 1", 30),    text("Street 2", 30),
                   text("City", 20),           text("State", 2),        text("Zip Code", 10),
                   text("Phone 1", 14),        text("Social Security Number", 11),
                   {"Date of Birth", ColumnType::Date, 4, 0, 0}, text("Sex", 6)};
    for (const Person& p : patients)
        pat.rows.push_back({Value::text(p.chart), Value::text(p.last), Value::text(p.first), Value::text(p.middle),
                            Value::text(p.street1), Value::text(p.street2), Value::text(p.city),
                            Value::text(p.state), Value::text(p.zip), Value::text(p.phone), Value::text(p.ssn),
                            p.birth ? Value::date(db::julianDayFromDate(p.birth->year, p.birth->month, p.birth->day))
                                    : Value::null(),
                            p.sex ? Value::text(*p.sex) : Value::null()});

    auto& cas = t["mwcas.adt"];
    cas.columns = {{"Case Number", ColumnType::Integer, 4, 0, 0},
                   text("Chart Number", 8),
                   text("Marital Status", 20),
                   text("Assigned Provider", 5),
                   text("Guarantor", 8),
                   text("Insurance Carrier #1", 5),
                   text("Insurance Carrier #2", 5),
                   text("Group Number #1", 20),
                   text("Group Number #2", 20),
                   text("Insured #1", 8),
                   text("Insured #2", 8),
                   text("Insured Relationship #1", 20),
                   text("Insured Relationship #2", 20),
                   {"Accept Assignment #1", ColumnType::Logical, 1, 0, 0},
                   {"Accept Assignment #2", ColumnType::Logical, 1, 0, 0},
                   {"Policy #2 Crossover Claim", ColumnType::Logical, 1, 0, 0},
                   text("Policy Number #1", 20),
                   text("Policy Number #2", 20)};
    for (const Case& c : cases)
        cas.rows.push_back({Value::integerValue(c.number), Value::text(c.chart), Value::text(c.marital),
                            Value::text(c.provider), Value::text(c.guarantor), Value::text(c.carrier1),
                            Value::text(c.carrier2), Value::text(c.group1), Value::text(c.group2),
                            Value::text(c.insured1), Value::text(c.insured2), Value::text(c.relationship1),
                            Value::text(c.relationship2), Value::boolean(c.accept1), Value::boolean(c.accept2),
                            Value::boolean(c.crossover), Value::text(c.policy1), Value::text(c.policy2)});

    auto& ins = t["mwins.adt"];
    ins.columns = {text("Code", 5),  text("Name", 40),     text("Street 1", 30), text("Street 2", 30),
                   text("City", 20), text("State", 2),     text("Zip Code", 10), text("Phone", 14),
                   text("Type", 20)};
    for (const Carrier& c : carriers)
        ins.rows.push_back({Value::text(c.code), Value::text(c.name), Value::text(c.street1), Value::text(c.street2),
                            Value::text(c.city), Value::text(c.state), Value::text(c.zip), Value::text(c.phone),
                            Value::text(c.type)});

    auto& phy = t["mwphy.adt"];
    phy.columns = {text("Code", 5), text("Last Name", 20), text("First Name", 20), text("Middle Initial", 1)};
    for (const Provider& p : providers)
        phy.rows.push_back({Value::text(p.code), Value::text(p.last), Value::text(p.first), Value::text(p.middle)});
    return t;
}

Practice workedExample()
{
    Practice p;
    p.name = "Riverside Family Clinic";
    // The stored phone, zip and sex are in raw form; the answer builder reshapes them (see
    // WorkedExampleAndNotFound). The 29 February birth date tests a leap day.
    p.patients.push_back({"DOE000", "Doe", "Jane", "Q", "12 Elm Street", "Apt 3", "Springfield", "IL", "62704",
                          "(217)555-0142", "000-12-3456", Date{1984, 2, 29}, std::string("Female")});
    p.patients.push_back({"DOEJO0", "Doe", "John", "", "12 Elm Street", "Apt 3", "Springfield", "IL", "62704-1234",
                          "555-0199", "000-98-7654", Date{1982, 7, 4}, std::string("Male")});
    Case c;
    c.number = 1;
    c.chart = "DOE000";
    c.marital = "Married";
    c.provider = "MD1";
    c.guarantor = "DOEJO0";
    c.carrier1 = "BCB01";
    c.group1 = "GRP-77";
    c.insured1 = "DOEJO0";
    c.relationship1 = "Spouse";
    c.accept1 = true;
    c.policy1 = "XJ1234567";
    p.cases.push_back(c);
    p.carriers.push_back({"BCB01", "Blue Plan of Illinois", "PO Box 100", "", "Chicago", "IL", "60601", "8005550100",
                          "Blue Cross/Shield"});
    p.providers.push_back({"MD1", "Smith", "Alan", "R"});
    return p;
}

transport::FieldList exampleFieldList(const std::string& chartNumber)
{
    // A flat list in which segment names are items too. The chart number sits eight items after
    // "QRD", the same place that QRD item 8 of the answer is checked in ErrorSituations.
    return {"MSH", "^~\\&", "LCM", "ZERIDUZ", "DIZEDIR", "", "201103150930", "", "QRY^Q01", "MSG00417", "P", "2.3",
            "QRD", "201103150930", "R", "I", "Q00417", "", "", "1^RD", chartNumber, "DEM", "LAB01"};
}

TempDir::TempDir()
{
    // The process id keeps separate test processes apart, and the atomic counter keeps folders
    // apart within one process, even when they are made from several threads.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("dovex-answer-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Clears any folder left with the same name by an earlier process that had the same id.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir()
{
    // The error_code overload keeps the destructor from throwing when the removal fails.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string writeProgramSettings(const std::filesystem::path& dir, const std::optional<std::string>& dataPath)
{
    // trunc lets a later call replace the whole file. The returned program path names a file that
    // is never created; only the settings file beside it is written.
    std::ofstream out(dir / "DovexLCMMS17.NFO", std::ios::binary | std::ios::trunc);
    out << "[Options]\r\n";
    if (dataPath)
        out << "DataPath=" << *dataPath << "\r\n";
    out << "TransferType=TCPIP\r\n";
    return (dir / "DovexLCMMS17.exe").string();
}

std::vector<std::string> segmentsOf(const std::string& answer)
{
    std::string s = answer;
    // The leading frame byte and the trailing FS CR pair are removed only when present, so an
    // unframed text is split as it is.
    if (!s.empty() && s.front() == transport::VT)
        s.erase(0, 1);
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, std::string{transport::FS, transport::CR}) == 0)
        s.erase(s.size() - 2);
    std::vector<std::string> segments;
    std::size_t start = 0;
    // "A\rB\r" gives ["A", "B"]. A last piece without a CR is still kept, and an empty segment
    // between two CRs stays in the list.
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] == transport::CR) {
            segments.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    if (start < s.size())
        segments.push_back(s.substr(start));
    return segments;
}

std::string itemOf(const std::string& segment, std::size_t i)
{
    std::size_t start = 0;
    // Each step skips past the next "|". For "MSA|AA|MSG00417||||0" and i = 6 the start lands on
    // "0". For i = 7 no further "|" is found and the result is empty.
    for (std::size_t k = 0; k < i; ++k) {
        start = segment.find('|', start);
        if (start == std::string::npos)
            return {};
        ++start;
    }
    const std::size_t end = segment.find('|', start);
    return segment.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string segmentNamed(const std::string& answer, const std::string& name)
{
    for (const std::string& s : segmentsOf(answer))
        if (itemOf(s, 0) == name)
            return s;
    // Also returned for an empty answer, so a failed lookup compares as an empty string.
    return {};
}

db::MemoryEngine::TableData answerCaseQuery(const db::MemoryEngine::TableData& cases, const std::string& sql)
{
    const std::string head = "SELECT * FROM mwcas WHERE \"Chart Number\" = '";
    const std::string tail = " ORDER BY \"Case Number\"";
    // The head ends with the opening quote of the chart literal. Any other statement, or a
    // different spacing, is refused.
    if (sql.compare(0, head.size(), head) != 0)
        throw db::DbError("Unexpected SQL: " + sql);
    std::string chart;
    std::size_t i = head.size();
    for (;; ++i) {
        if (i >= sql.size())
            throw db::DbError("Unterminated string literal: " + sql);
        // A doubled quote is one quote in the chart, so "O''N'" yields O'N; a single quote ends
        // the literal.
        if (sql[i] == '\'') {
            if (i + 1 < sql.size() && sql[i + 1] == '\'') {
                chart += '\'';
                ++i;
                continue;
            }
            break;
        }
        chart += sql[i];
    }
    // Only the exact ORDER BY text may follow the closing quote.
    if (sql.substr(i + 1) != tail)
        throw db::DbError("Syntax error near: " + sql.substr(i + 1));

    // A column that is not found leaves its index at 0.
    std::size_t chartCol = 0, numberCol = 0;
    for (std::size_t c = 0; c < cases.columns.size(); ++c) {
        if (cases.columns[c].name == "Chart Number")
            chartCol = c;
        if (cases.columns[c].name == "Case Number")
            numberCol = c;
    }
    db::MemoryEngine::TableData result{cases.columns, {}};
    for (const auto& row : cases.rows)
        if (row[chartCol].bytes == chart)
            result.rows.push_back(row);
    // The sort is stable, so cases with equal numbers keep their table order.
    std::stable_sort(result.rows.begin(), result.rows.end(), [&](const auto& a, const auto& b) {
        return a[numberCol].integer < b[numberCol].integer;
    });
    return result;
}

} // namespace answertest
