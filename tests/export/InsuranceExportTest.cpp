// The "Ins Export" command against an in-memory practice: dialogs, file, messages and failures.
#include "export/InsuranceExport.h"

#include "TempDir.h"
#include "db/MemoryEngine.h"
#include "platform/AtomicFile.h"
#include "platform/ScriptedPrompter.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace exportinsurance;
using platform::Answer;
using platform::Buttons;
using platform::ScriptedPrompter;
using Shown = ScriptedPrompter::Shown;
namespace fs = std::filesystem;

namespace {

// The path delimiter the program puts between a folder and a file name on this system.
#ifdef _WIN32
const std::string Delimiter = "\\";
#else
// Matches what platform::joinPath puts between folder and file. The expected paths in these tests
// are built from it.
const std::string Delimiter = "/";
#endif

// A memory engine that also remembers how it was asked to connect.
class RecordingEngine : public db::Engine {
public:
    // Keeps the parameters of the latest connect, then hands the work to the in-memory engine.
    std::unique_ptr<db::Session> connect(const db::ConnectParams& p) override
    {
        last = p;
        return memory.connect(p);
    }
    db::MemoryEngine memory;
    db::ConnectParams last;
};

// There are eleven columns, with no memo, each made Character of width 40 by carriers().
const std::vector<const char*> Columns = {"Code", "Name", "Street 1", "Street 2", "City", "State", "Zip Code",
                                          "Phone", "Extension", "Fax", "Type"};

// The literal "<null>" becomes a null value and any other string becomes text. A row may hold
// fewer values than there are columns, as {"A"}; the tests expect the remaining columns to come
// out blank.
db::MemoryEngine::TableData carriers(const std::vector<std::vector<std::string>>& rows)
{
    db::MemoryEngine::TableData t;
    for (const char* c : Columns)
        t.columns.push_back({c, db::ColumnType::Character, 40});
    for (const auto& r : rows) {
        std::vector<db::Value> v;
        for (const std::string& s : r)
            v.push_back(s == "<null>" ? db::Value::null() : db::Value::text(s));
        t.rows.push_back(v);
    }
    return t;
}

// Right-pads to width w; callers keep s.size() <= w.
std::string pad(const std::string& s, std::size_t w) { return s + std::string(w - s.size(), ' '); }

class InsExport : public ::testing::Test {
protected:
    // The data path and the output folder both exist before every test, so no confirm prompt
    // appears unless a test asks for another folder.
    void SetUp() override
    {
        program = dir.file("DovexLCMMS17");
        dataPath = dir.file("practice");
        out = dir.file("out");
        fs::create_directories(dataPath);
        fs::create_directories(out);
        platform::Settings::forProgram(program).write(platform::Settings::DataPath, dataPath);
        engine = std::make_shared<RecordingEngine>();
    }
    void addCarriers(const std::vector<std::vector<std::string>>& rows)
    {
        // Registers the table under the dictionary path that the export derives from the data
        // path.
        engine->memory.addTable(platform::joinPath(dataPath, "mwddf.add"), "MWINS.ADT", carriers(rows));
    }
    // Passing the recording engine makes the export use the in-memory tables instead of the
    // default engine.
    void run() { InsuranceExport(program, prompter, engine).run(); }
    std::string fileText() const { return testutil::readBytes(platform::joinPath(out, "Insurance.dat")); }
    // Counts directory entries, to prove that no temporary or partial file is left beside
    // Insurance.dat.
    std::size_t entriesIn(const std::string& folder) const
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
    }
    void expectErrorBox(const std::string& errorText)
    {
        ASSERT_EQ(prompter.messages().size(), 1u);
        const Shown box = prompter.messages()[0];
        EXPECT_EQ(box.caption, "Error");
        EXPECT_EQ(box.text, "There was an error exporting your insurance table.  The error was:\r\n\r\n" + errorText);
        EXPECT_EQ(box.buttons, Buttons::Ok);
    }
    // Every cursor and session must be closed after each run, whether the export succeeded or
    // failed.
    void expectClosed()
    {
        EXPECT_EQ(engine->memory.openCursors(), 0);
        EXPECT_EQ(engine->memory.openSessions(), 0);
    }

    testutil::TempDir dir;
    std::string program, dataPath, out;
    std::shared_ptr<RecordingEngine> engine;
    ScriptedPrompter prompter;
};

TEST_F(InsExport, WritesEveryCarrierInTableOrderAndSaysWhere)
{
    // MED has trailing blanks, nulls, an 11-digit phone that keeps its first ten digits, and a fax
    // with no digits that becomes ten spaces.
    addCarriers({
        {"AET01", "Aetna", "PO Box 14079", "", "Lexington", "KY", "40512-4079", "(800)555-1234", "x12", "555-9876",
         "HMO"},
        {"MED  ", "Medicare   ", "<null>", "<null>", "<null>", "<null>", "1234", "18005550100", "<null>", "none",
         "<null>"},
    });
    prompter.input(out);
    run();

    const std::string line1 = pad("AET01", 15) + pad("Aetna", 40) + pad("PO Box 14079", 40) + pad("", 40) +
                              pad("Lexington", 20) + "KY" + "40512" + "8005551234" + "12   " + "0005559876";
    const std::string line2 = pad("MED", 15) + pad("Medicare", 40) + pad("", 40) + pad("", 40) + pad("", 20) + "  " +
                              "1234 " + "1800555010" + "     " + "          ";
    EXPECT_EQ(fileText(), line1 + "\r\n" + line2 + "\r\n");

    const std::string path = platform::joinPath(out, "Insurance.dat");
    // Exactly two dialogs appear: the folder prompt, then the completion message. There is no
    // confirm, because the folder exists.
    const std::vector<Shown> expected = {
        {Shown::Input, "Export Path", "Please enter the directory to export the insurance table", Buttons::Ok, ""},
        {Shown::Message, "", "Export Complete.  The insurance table has been exported to " + path + ".", Buttons::Ok, ""},
    };
    EXPECT_EQ(prompter.shown(), expected);
    EXPECT_EQ(entriesIn(out), 1u); // no temporary file left
    expectClosed();
}

TEST_F(InsExport, ConnectsToTheDictionaryWithThePracticeLogin)
{
    addCarriers({});
    prompter.input(out);
    run();
    // With no login in settings, the user defaults to "User" along with a default password.
    EXPECT_EQ(engine->last.connectPath, dataPath + Delimiter + "mwddf.add");
    EXPECT_EQ(engine->last.userName, "User");
    EXPECT_EQ(engine->last.password, "kelpdrum");

    // The login lives in the settings file now, with the same defaults.
    platform::Settings s = platform::Settings::forProgram(program);
    s.write(platform::Settings::PracticeUser, "Lab");
    s.write(platform::Settings::PracticePassword, "secret");
    // The trailing "/" checks that a data path ending in a delimiter does not double it in the
    // connect path.
    s.write(platform::Settings::DataPath, dataPath + "/");
    prompter.input(out);
    run();
    EXPECT_EQ(engine->last.connectPath, dataPath + Delimiter + "mwddf.add"); // a closing delimiter gives the same path
    EXPECT_EQ(engine->last.userName, "Lab");
    EXPECT_EQ(engine->last.password, "secret");
}

TEST_F(InsExport, EmptyTableGivesAnEmptyFileAndTheCompletionMessage)
{
    addCarriers({});
    prompter.input(out);
    run();
    EXPECT_TRUE(fs::exists(platform::joinPath(out, "Insurance.dat")));
    // An empty table still creates the file, with zero bytes.
    EXPECT_EQ(fs::file_size(platform::joinPath(out, "Insurance.dat")), 0u);
    ASSERT_EQ(prompter.messages().size(), 1u);
    EXPECT_EQ(prompter.messages()[0].text,
              "Export Complete.  The insurance table has been exported to " + out + Delimiter + "Insurance.dat.");
}

TEST_F(InsExport, FolderWithAndWithoutTrailingDelimiterGiveTheSamePath)
{
    addCarriers({{"A"}});
    for (const std::string& folder : {out, out + "/"}) {
        // Each pass gets a new prompter because its message list accumulates.
        prompter = ScriptedPrompter();
        prompter.input(folder);
        run();
        ASSERT_EQ(prompter.messages().size(), 1u) << folder;
        EXPECT_EQ(prompter.messages()[0].text,
                  "Export Complete.  The insurance table has been exported to " + out + Delimiter + "Insurance.dat.");
    }
    // The second run replaced the first file instead of adding another.
    EXPECT_EQ(entriesIn(out), 1u);
}

TEST_F(InsExport, ExistingFileIsReplacedNotAppendedTo)
{
    // Starts from a 1000-byte file; afterwards only the 189 bytes of one line may remain.
    testutil::writeBytes(platform::joinPath(out, "Insurance.dat"), std::string(1000, 'x'));
    addCarriers({{"A"}});
    prompter.input(out);
    run();
    EXPECT_EQ(fileText(), pad("A", 187) + "\r\n");
}

TEST_F(InsExport, CancelEndsWithoutAnything)
{
    addCarriers({{"A"}});
    prompter.cancelInput();
    run();
    EXPECT_EQ(prompter.shown().size(), 1u);
    // Cancelling at the folder prompt means the engine is never connected, because the folder is
    // asked for before any database work.
    EXPECT_EQ(engine->memory.connectCount(), 0);
}

TEST_F(InsExport, MissingFolderCreatedWithItsParentsAfterYes)
{
    addCarriers({{"A"}});
    const std::string folder = dir.file("new/deeper/still");
    prompter.input(folder).answer(Answer::Yes);
    run();
    // Three dialogs appear: the folder prompt, the YesNo confirm, and the completion message.
    ASSERT_EQ(prompter.shown().size(), 3u);
    EXPECT_EQ(prompter.shown()[1],
              (Shown{Shown::Message, "Confirm",
                     "The directory \"" + folder + "\" does not exist.  Would you like that directory created for you?",
                     Buttons::YesNo, ""}));
    EXPECT_EQ(testutil::readBytes(folder + "/Insurance.dat"), pad("A", 187) + "\r\n");
    EXPECT_EQ(prompter.shown()[2].text,
              "Export Complete.  The insurance table has been exported to " + folder + Delimiter + "Insurance.dat.");
}

TEST_F(InsExport, MissingFolderAndNoEndsWithoutFurtherMessage)
{
    addCarriers({{"A"}});
    const std::string folder = dir.file("new");
    prompter.input(folder).answer(Answer::No);
    run();
    // Answering No stops after the confirm, creating nothing and never connecting.
    EXPECT_EQ(prompter.shown().size(), 2u);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(engine->memory.connectCount(), 0);
}

TEST_F(InsExport, FolderThatCannotBeCreated)
{
    addCarriers({{"A"}});
    testutil::writeBytes(dir.file("afile"), "a file, not a folder");
    // An ordinary file sits where a parent folder would have to be, so creating the folder fails.
    prompter.input(dir.file("afile/sub")).answer(Answer::Yes);
    run();
    ASSERT_EQ(prompter.shown().size(), 3u);
    EXPECT_EQ(prompter.shown()[2].caption, "Error");
    EXPECT_EQ(prompter.shown()[2].text,
              "There was an error exporting your insurance table.  The error was:\r\n\r\nThe directory could not be created!");
    EXPECT_EQ(engine->memory.connectCount(), 0);
}

TEST_F(InsExport, EmptyFolderTextIsAMissingFolderAndYesFails)
{
    addCarriers({{"A"}});
    // Empty text counts as a missing folder, but creating it fails with different wording from
    // FolderThatCannotBeCreated.
    prompter.input("").answer(Answer::Yes);
    run();
    ASSERT_EQ(prompter.shown().size(), 3u);
    EXPECT_EQ(prompter.shown()[1].text,
              "The directory \"\" does not exist.  Would you like that directory created for you?");
    EXPECT_EQ(prompter.shown()[2].text,
              "There was an error exporting your insurance table.  The error was:\r\n\r\nUnable to create directory");
}

TEST_F(InsExport, RefusedConnectionShowsTheDataAccessTextAndWritesNothing)
{
    addCarriers({{"A"}});
    // The refusal text must reach the error box unchanged, and the earlier file must survive.
    engine->memory.refuse(platform::joinPath(dataPath, "mwddf.add"), "Error 7078: the dictionary cannot be opened");
    testutil::writeBytes(platform::joinPath(out, "Insurance.dat"), "old");
    prompter.input(out);
    run();
    expectErrorBox("Error 7078: the dictionary cannot be opened");
    EXPECT_EQ(fileText(), "old");
    EXPECT_EQ(entriesIn(out), 1u);
    expectClosed();
}

TEST_F(InsExport, WrongDataPathTableMissing)
{
    // The settings point somewhere other than where the table is registered, so the table is not
    // found under the new dictionary path.
    platform::Settings::forProgram(program).write(platform::Settings::DataPath, dir.file("elsewhere"));
    addCarriers({{"A"}});
    prompter.input(out);
    run();
    expectErrorBox("Table not found: mwins.adt");
    EXPECT_EQ(entriesIn(out), 0u);
    expectClosed();
}

TEST_F(InsExport, MissingColumnEndsTheExportAndClosesEverything)
{
    db::MemoryEngine::TableData t;
    t.columns.push_back({"Code", db::ColumnType::Character, 5});
    t.rows.push_back({db::Value::text("A")});
    // Only Code exists, so Name, the next column read, is the one reported missing.
    engine->memory.addTable(platform::joinPath(dataPath, "mwddf.add"), "mwins.adt", t);
    prompter.input(out);
    run();
    expectErrorBox("Column not found: Name (mwins.adt)");
    EXPECT_EQ(entriesIn(out), 0u);
    expectClosed();
}

TEST_F(InsExport, FailedWriteLeavesTheOldFileAndNoPartialFile)
{
    // Fifty rows of 189 bytes would make 9450 bytes. The write limit of 189*10+7 allows ten full
    // lines and seven bytes of the eleventh, then fails.
    std::vector<std::vector<std::string>> rows(50, {"CODE", "Some carrier"});
    addCarriers(rows);
    testutil::writeBytes(platform::joinPath(out, "Insurance.dat"), "the earlier export");
    prompter.input(out);
    {
        // The failure injection lasts only for this scope, so the file read afterwards is
        // unaffected.
        platform::AtomicFile::FailWritesAfter diskFull(189 * 10 + 7);
        run();
    }
    const std::string path = platform::joinPath(out, "Insurance.dat");
    expectErrorBox("Cannot write to file \"" + path + "\". No space left on device");
    // The old file is kept whole and no partial file is left, because the write goes through
    // AtomicFile.
    EXPECT_EQ(fileText(), "the earlier export");
    EXPECT_EQ(entriesIn(out), 1u);
    expectClosed();
}

} // namespace
