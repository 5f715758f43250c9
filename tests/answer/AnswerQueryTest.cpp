/*
 * Tests the answer builder TfrmDataTransfer, and the function made by makeAnswerFunction, against
 * a practice folder in a temporary directory whose tables live in a MemoryEngine. The fixture's
 * install writes the marker files, loads the practice's tables into the current engine, answers
 * the case query through answerCaseQuery while recording its SQL, and writes the program's
 * settings file pointing at the folder. ask runs one query through a fresh builder and checks the
 * frame and that no cursor or session stays open. Table-driven tests make a fresh engine for each
 * row before install, because tables and refusals stay on whichever engine is current.
 */
#include "PracticeFixture.h"
#include "answer/AnswerFunction.h"
#include "answer/TfrmDataTransfer.h"
#include "db/DbError.h"
#include "log/TransactionLog.h"
#include "platform/Settings.h"
#include <algorithm>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace answertest {
namespace {

using transport::FieldList;

// The header expected for exampleFieldList against workedExample at the fixed clock's minute;
// tests that expect an empty sending facility spell out their own header.
const std::string WorkedMsh = R"(MSH|^~\&|DIZEDIR|Riverside Family Clinic|LCM|ZERIDUZ|201103150932||ADT^A19|MSG00417|P|2.3)";
const std::string WorkedQrd = "QRD|201103150932|R|I|MSG00417|||1^A19|DOE000|DEM|LAB01||T";
// The guarantor segment built from the patient's own record, expected whenever the case names no
// guarantor who is found as another person.
const std::string PatientGt1 =
    "GT1|0001||Doe^Jane^Q||12 Elm Street^Apt 3^Springfield^IL^62704-0000|217-555-0142|||||1|000-12-3456";
// Start of MSA-3 for a database failure; the failure's own message is appended directly, with no
// separator.
const std::string General = "There was an error processing your query!";

// Builds an expected answer the way the builder frames it: VT, each segment ended by CR, then FS
// and CR. For example, {"A"} gives VT, "A\r", "\x1c\r".
std::string framed(const std::vector<std::string>& segments)
{
    std::string s(1, transport::VT);
    for (const auto& seg : segments)
        s += seg + '\r';
    return s + "\x1c\r";
}

// Item 0 of each segment, in order, so a test can check which segments an answer holds without
// comparing their contents.
std::vector<std::string> namesOf(const std::string& answer)
{
    std::vector<std::string> names;
    for (const auto& s : segmentsOf(answer))
        names.push_back(itemOf(s, 0));
    return names;
}

// A practice folder on disk (the builder tests that mwpat.adt exists there) whose tables live in a
// MemoryEngine, and the program's settings file pointing at it.
class AnswerQueryTest : public ::testing::Test {
public:
    using Tables = std::map<std::string, db::MemoryEngine::TableData>;

    // edit works on a copy of the tables before they reach the engine, so a test can drop a table
    // or a column. cases is taken from the unedited practice, and the query handler reads it at
    // query time, so changes made to cases after install still reach the case query.
    void install(const Practice& practice, bool withPatientFile = true, const std::function<void(Tables&)>& edit = {})
    {
        Tables tables = practice.tables();
        if (edit)
            edit(tables);
        std::filesystem::create_directories(practiceDir);
        // mwddf.add sits in the folder so connectPath names an existing file; a single byte is
        // enough, since only the files' presence matters here.
        std::ofstream(practiceDir / "mwddf.add").put('\0');
        // withPatientFile false leaves mwpat.adt out, which the builder reports as a practice with
        // missing files.
        if (withPatientFile)
            std::ofstream(practiceDir / "mwpat.adt").put('\0');
        // Every table is registered under connectPath(), the path the builder connects to; a
        // different practice folder needs its tables under its own path.
        for (auto& [name, table] : tables)
            engine->addTable(connectPath(), name, table);
        cases = practice.tables().at("mwcas.adt");
        // The handler ignores its first argument and records every SQL text, so tests can assert
        // both how many case queries were sent and their exact wording.
        engine->setQueryHandler([this](const std::string&, const std::string& sql) {
            queries.push_back(sql);
            return answerCaseQuery(cases, sql);
        });
        // programPath is handed to each builder; rewriting the settings file later changes what
        // the next query reads.
        programPath = writeProgramSettings(dir.path(), practiceDir.string());
    }

    std::string connectPath() const { return platform::joinPath(practiceDir.string(), "mwddf.add"); }

    // One query through a fresh builder; every data set and the connection must be gone when AnswerQuery
    // returns, before the builder itself is destroyed.
    std::string ask(const FieldList& list = exampleFieldList())
    {
        // answer starts out non-empty so the checks below show that AnswerQuery replaces the text:
        // appended output would not start with VT.
        answer::TfrmDataTransfer builder(programPath, engine, clock);
        std::string answer = "previous content";
        builder.AnswerQuery(list, answer);
        // Checked while the builder still exists: data sets and the connection must be released by
        // AnswerQuery itself, not by the builder's destructor.
        EXPECT_EQ(engine->openCursors(), 0) << "a data set was left open";
        EXPECT_EQ(engine->openSessions(), 0) << "the connection was left open";
        EXPECT_EQ(answer.substr(0, 1), std::string(1, transport::VT));
        // The size guard keeps substr in range when the answer is shorter than two bytes.
        EXPECT_EQ(answer.substr(answer.size() < 2 ? 0 : answer.size() - 2), "\x1c\r");
        return answer;
    }

    TempDir dir;
    std::filesystem::path practiceDir = dir.path() / "RIVER";
    // Replaced in row loops because refusals and query handlers set on an engine stay in effect
    // for its later connections.
    std::shared_ptr<db::MemoryEngine> engine = std::make_shared<db::MemoryEngine>();
    // Seconds are dropped in the answers' time stamps, so this reading appears as 201103150932.
    platform::FixedClock clock{{2011, 3, 15, 9, 32, 17, 0}};
    db::MemoryEngine::TableData cases;
    std::vector<std::string> queries;
    std::string programPath;
};

// The full answer of the worked example, plus one connection and exactly one case query, selected
// by the request's chart number and ordered by case number.
TEST_F(AnswerQueryTest, WorkedExampleByteForByte)
{
    install(workedExample());
    const std::string answer = ask();
    EXPECT_EQ(answer, framed({
        WorkedMsh,
        "MSA|AA|MSG00417||||0",
        WorkedQrd,
        "PID|1|DOE000|||Doe^Jane^Q||19840229|F|||12 Elm Street^Apt 3^Springfield^IL^62704-0000||217-555-0142|||M|||"
        "000-12-3456",
        "PV1|0001||||||MD1^Smith^Alan^R^^^|L",
        "GT1|0001||Doe^John^||12 Elm Street^Apt 3^Springfield^IL^62704-1234|000-555-0199|||||5|000-98-7654",
        "IN1|0001|LAB01|BCB01|Blue Plan of Illinois|PO Box 100^^Chicago^IL^60601-0000^||800-555-0100|GRP-77|||||||B|"
        "Doe^John^|2||12 Elm Street^Apt 3^Springfield^IL^62704-1234|Y|N|Y|||||||||N|||||XJ1234567",
        "IN2||000-98-7654",
    }));
    // One connection serves the patient, guarantor, provider, carrier and case reads.
    EXPECT_EQ(engine->connectCount(), 1);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0], R"(SELECT * FROM mwcas WHERE "Chart Number" = 'DOE000' ORDER BY "Case Number")");
}

// An unknown chart gives code 2 and a body reduced to the QRD segment, which echoes the chart that
// was asked for; the header still names the practice.
TEST_F(AnswerQueryTest, UnknownPatientGivesNotFoundWithThePracticeHeader)
{
    install(workedExample());
    EXPECT_EQ(ask(exampleFieldList("DOE999")),
              framed({WorkedMsh, R"(MSA|AE|MSG00417|Patient ID Not Found: "DOE999"!|||2)",
                      "QRD|201103150932|R|I|MSG00417|||1^A19|DOE999|DEM|LAB01||T"}));
}

// The RESULT the builder gives for its answer is the text the log's rule reads from the answer's MSA line,
// for every kind of answer (also an error text holding a field separator, which MSA-3 ends at).
TEST_F(AnswerQueryTest, ResultIsWhatTheLogReadsFromTheAnswer)
{
    struct Row {
        const char* what;
        std::string chart;
        std::function<void(AnswerQueryTest&)> breakIt;
        std::string result;
    };
    // One row per kind of answer. In the last, the refusal text holds a field separator, so MSA-3,
    // and the RESULT read from it, ends before it: "Server A|B down" becomes "Server A".
    const Row rows[] = {
        {"answered", "DOE000", {}, "Data Sent OK"},
        {"patient not found", "DOE999", {}, "Patient ID Not Found: \"DOE999\"!"},
        {"practice files missing", "DOE000",
         [](AnswerQueryTest& t) { std::filesystem::remove(t.practiceDir / "mwpat.adt"); },
         "The Practice is either missing files, or the data path for this practice is not valid on the Practice "
         "Management System!"},
        {"login refused", "DOE000", [](AnswerQueryTest& t) { t.engine->refuse(t.connectPath(), "Login refused"); },
         General + "Login refused"},
        {"a separator in the failure", "DOE000",
         [](AnswerQueryTest& t) { t.engine->refuse(t.connectPath(), "Server A|B down"); }, General + "Server A"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh engine per row, so a refusal set by one row does not reach the next.
        engine = std::make_shared<db::MemoryEngine>();
        install(workedExample());
        if (row.breakIt)
            row.breakIt(*this);
        answer::TfrmDataTransfer builder(programPath, engine, clock);
        std::string answer;
        builder.AnswerQuery(exampleFieldList(row.chart), answer);
        EXPECT_EQ(builder.result(), row.result);
        EXPECT_EQ(translog::resultOfAnswer(answer), row.result) << answer;
        // The function calls the builder a second time on the same engine, so a refusal set by
        // breakIt applies again and text and result must match the direct call.
        const auto answerQuery = answer::makeAnswerFunction(programPath, engine, clock);
        const transport::QueryAnswer viaFunction = answerQuery(exampleFieldList(row.chart));
        EXPECT_EQ(viaFunction.text, answer);
        EXPECT_EQ(viaFunction.result, row.result);
    }
}

// CR and LF in the fields the answer echoes from the request (a requester's attempt to add segments, or to
// change what the log reads from the answer) are dropped; the builder's RESULT follows its own decision.
TEST_F(AnswerQueryTest, EchoedFieldsCarryNoLineBreaks)
{
    struct Row {
        const char* what;
        std::string controlId, chart, department;
        std::function<void(AnswerQueryTest&)> breakIt;
        std::string msa, result;
    };
    // Each row smuggles CR or LF into an echoed field. The first would make "C\nMSA^AA" start a
    // forged MSA line; dropped, it reads "CMSA^AA" in MSA-2 and the AE stands.
    const Row rows[] = {
        {"an AA forged into an AE", "C\nMSA^AA", "DOE999", "LAB01", {},
         R"(MSA|AE|CMSA^AA|Patient ID Not Found: "DOE999"!|||2)", R"(Patient ID Not Found: "DOE999"!)"},
        {"a line break before the patient's data", "C\nX", "DOE000", "LAB\r\n01", {}, "MSA|AA|CX||||0",
         "Data Sent OK"},
        {"a line break in the chart number", "C1", "DOE\n999", "LAB01", {},
         R"(MSA|AE|C1|Patient ID Not Found: "DOE999"!|||2)", R"(Patient ID Not Found: "DOE999"!)"},
        {"a line break in the failure's message", "C1", "DOE000", "LAB01",
         [](AnswerQueryTest& t) { t.engine->refuse(t.connectPath(), "Login\r\nrefused"); },
         "MSA|AE|C1|" + General + "Loginrefused|||1", General + "Loginrefused"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        engine = std::make_shared<db::MemoryEngine>();
        install(workedExample());
        if (row.breakIt)
            row.breakIt(*this);
        FieldList list = exampleFieldList(row.chart);
        // Index 9 of the field list is echoed as the control id, and index 22 as the department
        // (QRD-10 and IN1-2).
        list[9] = row.controlId;
        list[22] = row.department;
        answer::TfrmDataTransfer builder(programPath, engine, clock);
        std::string answer;
        builder.AnswerQuery(list, answer);
        // Cuts the leading VT and the trailing FS and CR, so only line breaks inside the message
        // are searched for.
        const std::string body = answer.substr(1, answer.size() - 3); // without the frame
        EXPECT_EQ(body.find('\n'), std::string::npos) << answer;
        const std::vector<std::string> segments = segmentsOf(answer);
        ASSERT_GE(segments.size(), 3u) << answer;
        EXPECT_EQ(segments[1], row.msa);
        // MSH-10, MSA-2 and QRD-4 all carry the same cleaned control id.
        EXPECT_EQ(itemOf(segments[0], 9), itemOf(row.msa, 2)) << "MSH-10";
        EXPECT_EQ(itemOf(segmentNamed(answer, "QRD"), 4), itemOf(row.msa, 2)) << "QRD-4";
        EXPECT_EQ(builder.result(), row.result);
        EXPECT_EQ(translog::resultOfAnswer(answer), row.result) << "the answer reads as the builder decided";
        // Only an answered query writes IN1, so the cleaned department "LAB01" from "LAB\r\n01"
        // can be checked only then.
        if (row.result == "Data Sent OK") {
            EXPECT_EQ(itemOf(segmentNamed(answer, "QRD"), 10), "LAB01");
            EXPECT_EQ(itemOf(segmentNamed(answer, "IN1"), 2), "LAB01");
        }
    }
}

// The case is read before the patient is looked up, yet an unknown patient is still what the answer reports
// when the case query fails as well.
TEST_F(AnswerQueryTest, UnknownPatientWinsOverAFailedCaseQuery)
{
    install(workedExample());
    // Set after install, so it replaces the recording handler: every case query now throws, while
    // the patient lookup still reports DOE999 as unknown with code 2.
    engine->setQueryHandler([](const std::string&, const std::string&) -> db::MemoryEngine::TableData {
        throw db::DbError("Table not found: mwcas");
    });
    EXPECT_EQ(segmentNamed(ask(exampleFieldList("DOE999")), "MSA"),
              R"(MSA|AE|MSG00417|Patient ID Not Found: "DOE999"!|||2)");
}

TEST_F(AnswerQueryTest, MissingPatientFileGivesThePracticeTextAndAnEmptySendingFacility)
{
    install(workedExample(), /*withPatientFile=*/false);
    // Without mwpat.adt the header carries an empty MSH-4, the MSA holds the practice text with
    // code 1, and the QRD keeps the chart.
    EXPECT_EQ(ask(), framed({R"(MSH|^~\&|DIZEDIR||LCM|ZERIDUZ|201103150932||ADT^A19|MSG00417|P|2.3)",
                             "MSA|AE|MSG00417|The Practice is either missing files, or the data path for this "
                             "practice is not valid on the Practice Management System!|||1",
                             WorkedQrd}));
}

// Failures of the database: the general text followed by the failure's own message, code 1, the body
// reduced to the QRD segment; the header keeps the practice name once it was built.
TEST_F(AnswerQueryTest, DatabaseFailuresGiveTheGeneralErrorAnswer)
{
    struct Row {
        const char* what;
        std::function<void(Tables&)> editTables;
        std::function<void(AnswerQueryTest&)> breakIt;
        std::string msa3;
        std::string msh4;
        std::string qrd8;
    };
    // A refused connection happens before anything is read, so MSH-4 and QRD-8 are empty. The
    // later failures keep the practice name and the chart; the carrier row drops the last
    // mwins.adt column, which the note names Type.
    const Row rows[] = {
        {"connection refused", {},
         [](AnswerQueryTest& t) { t.engine->refuse(t.connectPath(), "Login refused"); },
         General + "Login refused", "", ""},
        {"provider table missing", [](Tables& t) { t.erase("mwphy.adt"); }, {},
         General + "Table not found: mwphy.adt", "Riverside Family Clinic", "DOE000"},
        {"carrier column missing", [](Tables& t) { t.at("mwins.adt").columns.pop_back(); /* Type */ }, {},
         General + "Column not found: Type (mwins.adt)", "Riverside Family Clinic", "DOE000"},
        {"case query rejected", {},
         [](AnswerQueryTest& t) {
             t.engine->setQueryHandler([](const std::string&, const std::string&) -> db::MemoryEngine::TableData {
                 throw db::DbError("Table not found: mwcas");
             });
         },
         General + "Table not found: mwcas", "Riverside Family Clinic", "DOE000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        engine = std::make_shared<db::MemoryEngine>();
        install(workedExample(), true, row.editTables);
        if (row.breakIt)
            row.breakIt(*this);
        const std::string answer = ask();
        // Every database failure reduces the answer to exactly these three segments.
        EXPECT_EQ(namesOf(answer), (std::vector<std::string>{"MSH", "MSA", "QRD"}));
        const std::string msa = segmentNamed(answer, "MSA");
        EXPECT_EQ(msa, "MSA|AE|MSG00417|" + row.msa3 + "|||1");
        EXPECT_EQ(itemOf(segmentNamed(answer, "MSH"), 3), row.msh4);
        EXPECT_EQ(itemOf(segmentNamed(answer, "QRD"), 8), row.qrd8);
    }
}

// A clock one minute later at every reading: shows which reading each time stamp came from.
class SteppingClock : public platform::Clock {
public:
    // Each reading returns the next minute, starting at 32; minute_ is mutable because now() is
    // const.
    platform::LocalTime now() const override { return {2011, 3, 15, 9, minute_++, 0, 0}; }

private:
    mutable int minute_ = 32;
};

// Each segment takes its own reading when it is built: MSH-7 and QRD-1 separately; an error answer keeps a
// header already built and carries a QRD built afresh.
TEST_F(AnswerQueryTest, TimeStampsAreTakenWhenEachSegmentIsBuilt)
{
    struct Row {
        const char* what;
        std::string chart;
        bool refuse;
        std::string msh7, qrd1;
    };
    // Answered: MSH reads 32 and QRD 33. Not found: the QRD built at 33 is discarded and a fresh
    // one reads 34. Refused: QRD reads 32 before the error header reads 33.
    const Row rows[] = {
        {"answered", "DOE000", false, "201103150932", "201103150933"},
        {"patient not found", "DOE999", false, "201103150932", "201103150934"},
        {"connection refused", "DOE000", true, "201103150933", "201103150932"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        engine = std::make_shared<db::MemoryEngine>();
        install(workedExample());
        if (row.refuse)
            engine->refuse(connectPath(), "Login refused");
        SteppingClock stepping;
        answer::TfrmDataTransfer builder(programPath, engine, stepping);
        std::string answer;
        builder.AnswerQuery(exampleFieldList(row.chart), answer);
        EXPECT_EQ(itemOf(segmentNamed(answer, "MSH"), 6), row.msh7);
        EXPECT_EQ(itemOf(segmentNamed(answer, "QRD"), 1), row.qrd1);
    }
}

TEST_F(AnswerQueryTest, DataPathIsReadAtEveryCall)
{
    // The function is made once; the second call below must pick up the new data path from the
    // rewritten settings file.
    install(workedExample());
    const auto answerQuery = answer::makeAnswerFunction(programPath, engine, clock);
    EXPECT_EQ(itemOf(segmentNamed(answerQuery(exampleFieldList()).text, "MSH"), 3), "Riverside Family Clinic");

    // Another practice chosen in Setup: the next query reads it without a new function.
    Practice other = workedExample();
    other.name = "Lakeside Pediatrics";
    // The second practice's tables are registered under its own connect path, so an answer naming
    // it proves the builder connected there.
    const auto otherDir = dir.path() / "LAKE";
    std::filesystem::create_directories(otherDir);
    std::ofstream(otherDir / "mwpat.adt").put('\0');
    for (auto& [name, table] : other.tables())
        engine->addTable(platform::joinPath(otherDir.string(), "mwddf.add"), name, table);
    writeProgramSettings(dir.path(), otherDir.string());

    const std::string second = answerQuery(exampleFieldList()).text;
    EXPECT_EQ(itemOf(segmentNamed(second, "MSH"), 3), "Lakeside Pediatrics");
    EXPECT_EQ(itemOf(segmentNamed(second, "MSA"), 1), "AA");
    // Neither call leaves a session open on the shared engine.
    EXPECT_EQ(engine->openSessions(), 0);
}

TEST_F(AnswerQueryTest, LoginComesFromTheSettingsWithTheDefaultsOfThePracticeSoftware)
{
    // Records the connection parameters and refuses, so the builder produces its failure answer
    // without needing any tables.
    struct Capture : db::Engine {
        db::ConnectParams last;
        std::unique_ptr<db::Session> connect(const db::ConnectParams& p) override
        {
            last = p;
            throw db::DbError("refused");
        }
    };
    install(workedExample());
    auto capture = std::make_shared<Capture>();
    {
        answer::TfrmDataTransfer builder(programPath, capture, clock);
        std::string a;
        builder.AnswerQuery(exampleFieldList(), a);
    }
    // Without login settings the builder uses its default user name and password.
    EXPECT_EQ(capture->last.connectPath, connectPath());
    EXPECT_EQ(capture->last.userName, "User");
    EXPECT_EQ(capture->last.password, "kelpdrum");

    // Appends CRLF-ended login lines to the settings file written by install; the next builder
    // reads them.
    std::ofstream(dir.path() / "DovexLCMMS17.NFO", std::ios::app)
        << "PracticeUser=LabBridge\r\nPracticePassword=s3cret\r\n";
    {
        answer::TfrmDataTransfer builder(programPath, capture, clock);
        std::string a;
        builder.AnswerQuery(exampleFieldList(), a);
        // The password read from the settings must not appear in the failure answer.
        EXPECT_EQ(a.find("s3cret"), std::string::npos);
    }
    EXPECT_EQ(capture->last.userName, "LabBridge");
    EXPECT_EQ(capture->last.password, "s3cret");
}

// A field list shorter than the query's 23 items reads the missing items as empty.
TEST_F(AnswerQueryTest, ShortFieldListReadsMissingItemsAsEmpty)
{
    install(workedExample());
    FieldList withoutDepartment = exampleFieldList();
    // resize(21) drops items 21 and 22; the answer stays AA, with an empty QRD-10 and an empty
    // IN1-2.
    withoutDepartment.resize(21);
    const std::string full = ask(withoutDepartment);
    EXPECT_EQ(segmentNamed(full, "QRD"), "QRD|201103150932|R|I|MSG00417|||1^A19|DOE000|DEM|||T");
    EXPECT_EQ(itemOf(segmentNamed(full, "IN1"), 2), "");
    EXPECT_EQ(itemOf(segmentNamed(full, "MSA"), 1), "AA");

    FieldList headerOnly = exampleFieldList();
    // Nine items leave out the control id (item 9) and the chart, so the lookup uses an empty
    // chart and reports it as "".
    headerOnly.resize(9);
    EXPECT_EQ(ask(headerOnly),
              framed({R"(MSH|^~\&|DIZEDIR|Riverside Family Clinic|LCM|ZERIDUZ|201103150932||ADT^A19||P|2.3)",
                      R"(MSA|AE||Patient ID Not Found: ""!|||2)", "QRD|201103150932|R|I||||1^A19||DEM|||T"}));
    // An empty field list gives the same not-found MSA, with an empty control id.
    EXPECT_EQ(segmentNamed(ask({}), "MSA"), R"(MSA|AE||Patient ID Not Found: ""!|||2)");
}

// PID from the patient's own record and the current case.
TEST_F(AnswerQueryTest, PatientFields)
{
    struct Row {
        const char* what;
        std::function<void(Practice&)> change;
        std::size_t item;
        std::string expected;
    };
    // Worked values: a null sex gives U, while an empty one stays empty; "male" gives "m".
    // Lower-case "married" gives an empty PID-16, while "Widowed" gives W. The eleven-digit zip
    // "62704123456" keeps the first five and the last four, "62704-3456". A phone without digits
    // becomes all zeros. A social security number of eight or ten digits is left empty. Bytes
    // above 127 are copied as they are.
    const Row rows[] = {
        {"sex null", [](Practice& p) { p.patients[0].sex.reset(); }, 8, "U"},
        {"sex empty", [](Practice& p) { p.patients[0].sex = ""; }, 8, ""},
        {"sex lower case", [](Practice& p) { p.patients[0].sex = "male"; }, 8, "m"},
        {"birth date null", [](Practice& p) { p.patients[0].birth.reset(); }, 7, ""},
        {"birth date", [](Practice& p) { p.patients[0].birth = Date{2001, 12, 3}; }, 7, "20011203"},
        {"marital lower case", [](Practice& p) { p.cases[0].marital = "married"; }, 16, ""},
        {"marital widowed", [](Practice& p) { p.cases[0].marital = "Widowed"; }, 16, "W"},
        {"zip empty", [](Practice& p) { p.patients[0].zip = ""; }, 11, "12 Elm Street^Apt 3^Springfield^IL^"},
        {"zip eleven digits", [](Practice& p) { p.patients[0].zip = "62704123456"; }, 11,
         "12 Elm Street^Apt 3^Springfield^IL^62704-3456"},
        {"phone without digits", [](Practice& p) { p.patients[0].phone = "none"; }, 13, "000-000-0000"},
        {"ssn of eight digits", [](Practice& p) { p.patients[0].ssn = "00012345"; }, 19, ""},
        {"ssn of ten digits", [](Practice& p) { p.patients[0].ssn = "0001234567"; }, 19, ""},
        {"8-bit name", [](Practice& p) { p.patients[0].first = "J\xE9r\xF4me"; }, 5, "Doe^J\xE9r\xF4me^Q"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh engine per row, since install adds tables to the current engine.
        engine = std::make_shared<db::MemoryEngine>();
        Practice p = workedExample();
        row.change(p);
        install(p);
        const std::string pid = segmentNamed(ask(), "PID");
        EXPECT_EQ(itemOf(pid, row.item), row.expected) << pid;
    }
}

TEST_F(AnswerQueryTest, SeparatorsInValuesAreCopiedUnchanged)
{
    Practice p = workedExample();
    // The separators in this name are not escaped, so the whole segment is compared: item
    // positions after the name shift.
    p.patients[0].last = "O|B^R&N~\\";
    install(p);
    const auto segments = segmentsOf(ask());
    ASSERT_GE(segments.size(), 4u);
    EXPECT_EQ(segments[3], "PID|1|DOE000|||O|B^R&N~\\^Jane^Q||19840229|F|||12 Elm Street^Apt 3^Springfield^IL^62704-0000||"
                           "217-555-0142|||M|||000-12-3456");
}

// Without a case, PID-16 is empty, PV1 carries empty provider components, GT1 comes from the
// patient, and no IN1 or IN2 follows.
TEST_F(AnswerQueryTest, PatientWithoutACase)
{
    Practice p = workedExample();
    p.cases.clear();
    install(p);
    const std::string answer = ask();
    EXPECT_EQ(namesOf(answer), (std::vector<std::string>{"MSH", "MSA", "QRD", "PID", "PV1", "GT1"}));
    EXPECT_EQ(itemOf(segmentNamed(answer, "PID"), 16), "");
    EXPECT_EQ(segmentNamed(answer, "PV1"), "PV1|0001||||||^^^^^^|L");
    EXPECT_EQ(segmentNamed(answer, "GT1"), PatientGt1);
}

TEST_F(AnswerQueryTest, TheCaseWithTheHighestCaseNumberIsCurrent)
{
    Practice p = workedExample();
    Case base = p.cases[0];
    p.cases.clear();
    // Case numbers 3, 10 and 2: number 10 (Divorced, D) must be chosen as the current case.
    for (auto [number, marital] : {std::pair{3, "Single"}, {10, "Divorced"}, {2, "Widowed"}}) {
        Case c = base;
        c.number = number;
        c.marital = marital;
        p.cases.push_back(c);
    }
    // Number 11 belongs to another chart and would win if the case query were not restricted to
    // the patient.
    Case otherPatient = base;
    otherPatient.number = 11;
    otherPatient.chart = "DOEJO0";
    otherPatient.marital = "Married";
    p.cases.push_back(otherPatient);
    install(p);
    EXPECT_EQ(itemOf(segmentNamed(ask(), "PID"), 16), "D");
}

// The chart number goes into the case query as one string literal: a quote in it is doubled there and
// nowhere else, so it can neither break the query nor widen it to other patients' cases.
TEST_F(AnswerQueryTest, QuoteInTheChartNumberStaysInsideTheLiteral)
{
    // The second chart, if pasted without doubling its quotes, would turn the WHERE clause into
    // one that matches every case.
    const std::string charts[] = {"O'NEIL", "X' OR \"Chart Number\" <> '"};
    for (const std::string& chart : charts) {
        SCOPED_TRACE(chart);
        engine = std::make_shared<db::MemoryEngine>();
        queries.clear();
        Practice p = workedExample();
        p.patients[0].chart = chart;
        p.cases[0].chart = chart;
        p.cases[0].marital = "Single";
        // Another chart's case with the higher number 99 (Divorced): an S in PID-16 shows that
        // only the patient's own case was read.
        Case someoneElse = p.cases[0];
        someoneElse.chart = "DOEJO0";
        someoneElse.number = 99;
        someoneElse.marital = "Divorced";
        p.cases.push_back(someoneElse);
        install(p);

        const std::string answer = ask(exampleFieldList(chart));
        EXPECT_EQ(itemOf(segmentNamed(answer, "MSA"), 1), "AA");
        EXPECT_EQ(itemOf(segmentNamed(answer, "PID"), 16), "S");
        // The expected literal doubles each single quote; the answer itself must echo the chart
        // unchanged.
        std::string doubled;
        for (char c : chart)
            doubled += c == '\'' ? std::string("''") : std::string(1, c);
        ASSERT_EQ(queries.size(), 1u);
        EXPECT_EQ(queries[0], "SELECT * FROM mwcas WHERE \"Chart Number\" = '" + doubled + "' ORDER BY \"Case Number\"");
        EXPECT_NE(answer.find("PID|1|" + chart + "|||"), std::string::npos);
        EXPECT_NE(answer.find("|1^A19|" + chart + "|DEM|"), std::string::npos);
    }
}

TEST_F(AnswerQueryTest, GuarantorSegment)
{
    struct Row {
        const char* guarantor;
        std::string gt1;
    };
    // A guarantor found as another person gives that person's data; an empty one, an unknown one,
    // or the patient's own chart falls back to the patient.
    const Row rows[] = {
        {"DOEJO0", "GT1|0001||Doe^John^||12 Elm Street^Apt 3^Springfield^IL^62704-1234|000-555-0199|||||5|000-98-7654"},
        {"", PatientGt1},
        {"NOSUCH", PatientGt1},
        {"DOE000", PatientGt1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.guarantor);
        engine = std::make_shared<db::MemoryEngine>();
        Practice p = workedExample();
        p.cases[0].guarantor = row.guarantor;
        install(p);
        EXPECT_EQ(segmentNamed(ask(), "GT1"), row.gt1);
    }
}

TEST_F(AnswerQueryTest, ProviderWithoutRecordKeepsItsCode)
{
    Practice p = workedExample();
    p.cases[0].provider = "MD9";
    install(p);
    // A provider code without a record stays in the first component of PV1-7, with the name
    // components empty.
    EXPECT_EQ(segmentNamed(ask(), "PV1"), "PV1|0001||||||MD9^^^^^^|L");
}

// IN1 of the worked example up to the insured's name, shared by rows that differ only after it.
const std::string Policy1Head =
    "IN1|0001|LAB01|BCB01|Blue Plan of Illinois|PO Box 100^^Chicago^IL^60601-0000^||800-555-0100|GRP-77|||||||B|";
const std::string Policy1 = Policy1Head +
    "Doe^John^|2||12 Elm Street^Apt 3^Springfield^IL^62704-1234|Y|N|Y|||||||||N|||||XJ1234567";
// The tail of IN1 when the policy has no insured person found: empty name, address and flag items.
const std::string Filler = "^^|||^^^^|||||||||||||||||";

// IN1/IN2 pairs after GT1: which policies are written and what each carries.
TEST_F(AnswerQueryTest, InsuranceSegments)
{
    // Nine digits in the zip become "62959-1234", and the bracketed phone becomes "800-633-4227";
    // workers has no zip or phone at all.
    const Carrier medicare{"MCR01", "Medicare Part B", "PO Box 7", "Suite 2", "Marion", "IL", "629591234",
                           "(800)633-4227", "Medicare"};
    const Carrier workers{"WC001", "State Fund", "1 Main", "", "Peoria", "IL", "", "", "Worker's Comp"};
    struct Row {
        const char* what;
        std::function<void(Practice&)> change;
        std::vector<std::string> segments; // everything after GT1
    };
    // An empty or unknown first carrier writes no policy even when a second one is set, while an
    // unknown second carrier drops only the second pair. Relationship "self" gives 1, "child" of a
    // male insured 3, of an insured without sex 5, otherwise 2. Worker's comp gives O, and no
    // assignment gives N.
    const Row rows[] = {
        {"carrier 1 empty, carrier 2 set",
         [](Practice& p) { p.cases[0].carrier2 = p.cases[0].carrier1; p.cases[0].carrier1 = ""; }, {}},
        {"carrier 1 unknown", [](Practice& p) { p.cases[0].carrier1 = "NOPE"; p.cases[0].carrier2 = "BCB01"; }, {}},
        {"carrier 2 unknown", [](Practice& p) { p.cases[0].carrier2 = "NOPE"; },
         {Policy1Head + "Doe^John^|2||12 Elm Street^Apt 3^Springfield^IL^62704-1234|Y|N|Y|||||||||N|||||XJ1234567",
          "IN2||000-98-7654"}},
        {"both carriers, crossover",
         [&](Practice& p) {
             p.carriers.push_back(medicare);
             Case& c = p.cases[0];
             c.carrier2 = "MCR01";
             c.group2 = "G2";
             c.insured2 = "DOE000";
             c.relationship2 = "self";
             c.crossover = true;
             c.policy2 = "987654321A";
         },
         {Policy1Head + "Doe^John^|2||12 Elm Street^Apt 3^Springfield^IL^62704-1234|Y|Y|Y|||||||||N|||||XJ1234567",
          "IN2||000-98-7654",
          "IN1|0002|LAB01|MCR01|Medicare Part B|PO Box 7^Suite 2^Marion^IL^62959-1234^||800-633-4227|G2|||||||C|"
          "Doe^Jane^Q|1||12 Elm Street^Apt 3^Springfield^IL^62704-0000|N|Y|N|||||||||N|||||987654321A",
          "IN2||000-12-3456"}},
        {"insured empty", [](Practice& p) { p.cases[0].insured1 = ""; },
         {Policy1Head + Filler, "IN2||"}},
        {"insured without record", [](Practice& p) { p.cases[0].insured1 = "GHOST"; },
         {Policy1Head + Filler, "IN2||"}},
        {"patient insures himself",
         [](Practice& p) { p.cases[0].insured1 = "DOE000"; p.cases[0].relationship1 = "Self"; },
         {Policy1Head + "Doe^Jane^Q|1||12 Elm Street^Apt 3^Springfield^IL^62704-0000|Y|N|Y|||||||||N|||||XJ1234567",
          "IN2||000-12-3456"}},
        {"child of a male insured", [](Practice& p) { p.cases[0].relationship1 = "child"; },
         {Policy1Head + "Doe^John^|3||12 Elm Street^Apt 3^Springfield^IL^62704-1234|Y|N|Y|||||||||N|||||XJ1234567",
          "IN2||000-98-7654"}},
        {"child of an insured without sex",
         [](Practice& p) { p.cases[0].relationship1 = "Child"; p.patients[1].sex = ""; },
         {Policy1Head + "Doe^John^|5||12 Elm Street^Apt 3^Springfield^IL^62704-1234|Y|N|Y|||||||||N|||||XJ1234567",
          "IN2||000-98-7654"}},
        {"worker's compensation, no assignment",
         [&](Practice& p) {
             p.carriers.push_back(workers);
             p.cases[0].carrier1 = "WC001";
             p.cases[0].accept1 = false;
             p.cases[0].carrier2 = "BCB01";
             p.cases[0].crossover = false;
         },
         {"IN1|0001|LAB01|WC001|State Fund|1 Main^^Peoria^IL^^|||GRP-77|||||||O|Doe^John^|2||"
          "12 Elm Street^Apt 3^Springfield^IL^62704-1234|N|N|Y|||||||||Y|||||XJ1234567",
          "IN2||000-98-7654",
          "IN1|0002|LAB01|BCB01|Blue Plan of Illinois|PO Box 100^^Chicago^IL^60601-0000^||800-555-0100||||||||B|"
          "^^|||^^^^|||||||||||||||||",
          "IN2||"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        engine = std::make_shared<db::MemoryEngine>();
        Practice p = workedExample();
        row.change(p);
        install(p);
        const auto segments = segmentsOf(ask());
        // MSH, MSA, QRD, PID, PV1 and GT1 come first, so any IN1/IN2 pairs start at index 6.
        ASSERT_GE(segments.size(), 6u);
        EXPECT_EQ(itemOf(segments[5], 0), "GT1");
        EXPECT_EQ(std::vector<std::string>(segments.begin() + 6, segments.end()), row.segments);
    }
}

// The relationship, assignment, crossover flag, other carrier and policy number of a policy are read only
// for an insured person: without one, a case table lacking such a column still gives the filler, not an error.
TEST_F(AnswerQueryTest, PolicyFieldsOfTheInsuredAreReadOnlyWithAnInsuredPerson)
{
    struct Row {
        const char* what;
        const char* column;
        std::string insured;
        std::string msa1;
    };
    // Without an insured, or with one who has no record, a missing case column still gives AA and
    // the filler; with an insured found, the missing column turns into the general error.
    const Row rows[] = {
        {"no crossover column, no insured", "Policy #2 Crossover Claim", "", "AA"},
        {"no policy number column, no insured", "Policy Number #1", "", "AA"},
        {"no relationship column, insured without record", "Insured Relationship #1", "GHOST", "AA"},
        {"no crossover column, insured found", "Policy #2 Crossover Claim", "DOEJO0", "AE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        engine = std::make_shared<db::MemoryEngine>();
        Practice p = workedExample();
        p.cases[0].insured1 = row.insured;
        install(p);
        // Removed from cases after install; the query handler reads cases at query time, so the
        // case query answers without the column.
        auto column = std::find_if(cases.columns.begin(), cases.columns.end(),
                                   [&](const db::ColumnInfo& c) { return c.name == row.column; });
        ASSERT_NE(column, cases.columns.end());
        const auto at = column - cases.columns.begin();
        cases.columns.erase(column);
        // The same position is erased from every row, keeping the values aligned with the
        // remaining columns.
        for (auto& r : cases.rows)
            r.erase(r.begin() + at);

        const std::string answer = ask();
        EXPECT_EQ(itemOf(segmentNamed(answer, "MSA"), 1), row.msa1) << segmentNamed(answer, "MSA");
        if (row.msa1 == "AA") {
            EXPECT_EQ(segmentNamed(answer, "IN1"), Policy1Head + Filler);
            EXPECT_EQ(segmentNamed(answer, "IN2"), "IN2||");
        } else {
            // rfind at position 0 checks a prefix: MSA-3 starts with the general text and the
            // missing column's name.
            EXPECT_EQ(itemOf(segmentNamed(answer, "MSA"), 3).rfind(General + "Column not found: " + row.column, 0), 0u);
        }
    }
}

} // namespace
} // namespace answertest
