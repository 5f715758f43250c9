// The "Ins Export" command on a practice written by the table writer and read by the native engine; the file
// is compared byte for byte with one written out by hand here.
#include "export/InsuranceExport.h"

#include "AdtWriter.h"
#include "PeerSupport.h"
#include "db/EngineChoice.h"
#include "TempDir.h"
#include "db/Connection.h"
#include "db/DbError.h"
#include "platform/ScriptedPrompter.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using adt::Type;
using platform::ScriptedPrompter;

namespace {

// Builds a practice folder on disk: a dictionary naming table MWINS, and that table with twelve
// character and memo columns. Only Code through Fax reach the export; Type and Notes are written
// but never appear in the expected file.
void writePractice(const fs::path& folder)
{
    fs::create_directories(folder);
    // The id that writeDictionary returns for the MWINS entry is what binds the table to the
    // dictionary.
    const auto ids = adt::writeDictionary(folder / "mwddf.add", {{"MWINS", "mwins.adt"}});
    adt::TableWriter w(folder / "mwins.adt");
    w.bindToDictionary(".\\mwddf.add", ids[0]);
    w.addColumn("Code", Type::Character, 5)
        .addColumn("Name", Type::Character, 60)
        .addColumn("Street 1", Type::Character, 30)
        .addColumn("Street 2", Type::Character, 30)
        .addColumn("City", Type::Character, 20)
        .addColumn("State", Type::Character, 2)
        .addColumn("Zip Code", Type::Character, 10)
        .addColumn("Phone", Type::Character, 14)
        .addColumn("Extension", Type::Character, 5)
        .addColumn("Fax", Type::Character, 14)
        .addColumn("Type", Type::Character, 20)
        .addColumn("Notes", Type::Memo);
    w.addRow({"AET01", "Aetna Health Plans", "PO Box 14079", "", "Lexington", "KY", "40512-4079", "(800)555-1234",
              "x12", "555-9876", "HMO", "Electronic claims.\r\nCall first."});
    // The deleted row must be skipped, so the expected file holds three lines rather than four.
    w.addDeletedRow({"OLD01", "A deleted carrier", "", "", "", "", "", "", "", "", "", adt::null});
    // The name is longer than 40 bytes and the first street starts with a blank. Both carry
    // eight-bit bytes that must pass through unchanged.
    w.addRow({"SOC", "Soci\xE9t\xE9 G\xE9n\xE9rale d'Assurance Maladie et Pr\xE9voyance", " 12 Rue \xC9mile", "B\xE2t. \x80",
              "Montr\xE9" "al", "QC", "1234", "1-800-555-0100", "7", "none", "Other", adt::null});
    // An all-null row still gives a full line of spaces, with no zeros in the phone or fax
    // columns.
    w.addRow({"EMPTY", adt::null, adt::null, adt::null, adt::null, adt::null, adt::null, adt::null, adt::null,
              adt::null, adt::null, adt::null});
    w.write();
}

// Runs the export against the default engine and compares every byte of the file.
TEST(InsuranceExportEndToEnd, FileMatchesByteForByte)
{
    testutil::TempDir dir;
    const std::string program = dir.file("DovexLCMMS17");
    const fs::path practice = dir.path() / "MediData" / "TUTOR";
    writePractice(practice);
    platform::Settings::forProgram(program).write(platform::Settings::DataPath, practice.string());
    const std::string out = dir.file("export");

    ScriptedPrompter prompter;
    // The output folder does not exist yet, so the export asks to create it and the script answers
    // Yes.
    prompter.input(out).answer(platform::Answer::Yes); // the folder does not exist yet
    exportinsurance::InsuranceExport(program, prompter).run();

    // Columns: Code 15, Name 40, Street 1 40, Street 2 40, City 20, State 2, Zip 5, Phone 10, Extension 5, Fax 10.
    const std::string expected =
        "AET01          "
        "Aetna Health Plans                      "
        "PO Box 14079                            "
        "                                        "
        "Lexington           "
        "KY"
        "40512"
        "8005551234"
        "12   "
        "0005559876"
        "\r\n"
        "SOC            "
        "Soci\xE9t\xE9 G\xE9n\xE9rale d'Assurance Maladie et "
        " 12 Rue \xC9mile                           "
        "B\xE2t. \x80                                  "
        "Montr\xE9" "al            "
        "QC"
        "1234 "
        "1800555010"
        "7    "
        "          "
        "\r\n"
        "EMPTY          "
        "                                        "
        "                                        "
        "                                        "
        "                    "
        "  "
        "     "
        "          "
        "     "
        "          "
        "\r\n";
    // The ten exported widths sum to 15+40+40+40+20+2+5+10+5+10 = 187. With CRLF each line is 189
    // bytes, and three rows are exported, so the file is 567 bytes.
    ASSERT_EQ(expected.size(), 3u * 189u);
    const std::string file = platform::joinPath(out, "Insurance.dat");
    EXPECT_EQ(testutil::readBytes(file), expected);
    // There are two messages: the confirm prompt for creating the folder, then the completion
    // message.
    ASSERT_EQ(prompter.messages().size(), 2u);
    EXPECT_EQ(prompter.messages()[1].text,
              "Export Complete.  The insurance table has been exported to " + file + ".");
}

// The same export through the database's client library (the test peer), whose dictionary it makes itself.
TEST(InsuranceExportEndToEnd, ThroughTheClientLibraryTheSameFile)
{
    // The first export uses the default engine. Its bytes become the reference that the
    // client-library exports must equal.
    DOVEX_REQUIRE_PEER();
    testutil::TempDir dir;
    const std::string program = dir.file("DovexLCMMS17");
    const fs::path practice = dir.path() / "MediData" / "TUTOR";
    writePractice(practice);
    platform::Settings::forProgram(program).write(platform::Settings::DataPath, practice.string());
    // Each call uses a fresh prompter answering Yes, because every output folder is new. It
    // returns the bytes written.
    auto exportWith = [&](std::shared_ptr<db::Engine> engine, const std::string& out) {
        ScriptedPrompter prompter;
        prompter.input(out).answer(platform::Answer::Yes);
        exportinsurance::InsuranceExport(program, prompter, std::move(engine)).run();
        return testutil::readBytes(out + "/Insurance.dat");
    };
    const std::string native = exportWith(db::defaultEngine(), dir.file("native"));
    ASSERT_EQ(native.size(), 3u * 189u);
    // The client library makes its own dictionary, so the dictionary files from writePractice are
    // removed first. The login given here is the practice's default user.
    fs::remove(practice / "mwddf.add");
    fs::remove(practice / "mwddf.am");
    peertest::createDictionary(practice, "mwddf.add", {"mwins.adt"}, "User", "kelpdrum");
    const auto client = db::chooseEngine({"Client", peertest::peerLibrary()});
    EXPECT_EQ(exportWith(client, dir.file("client")), native);
#ifndef _WIN32
    // The practice on the library's database server, the data path naming it there.
    peertest::PeerServer server(dir.path() / "MediData");
    // Only the data path changes, to the server's name for TUTOR. The same client engine must then
    // produce identical bytes.
    platform::Settings::forProgram(program).write(platform::Settings::DataPath, server.uri("TUTOR"));
    EXPECT_EQ(exportWith(client, dir.file("server")), native);
#endif
}

// Checks two bad data paths: an empty setting and a folder that does not exist.
TEST(InsuranceExportEndToEnd, MissingOrWrongDataPathShowsTheEnginesTextAndWritesNothing)
{
    testutil::TempDir dir;
    const std::string program = dir.file("DovexLCMMS17");
    const std::string out = dir.file("export");
    // The output folder already exists, so no confirm prompt is scripted and the only message is
    // the error box.
    fs::create_directories(out);
    for (const std::string& dataPath : {std::string(), dir.file("no such practice")}) {
        platform::Settings::forProgram(program).write(platform::Settings::DataPath, dataPath);
        // What the data-access layer itself says for that connect path.
        std::string engineText;
        // Connects directly to the same dictionary path to capture the data-access layer's own
        // wording. The export must show that text verbatim after its fixed prefix.
        try {
            db::Connection c;
            c.setConnectPath(platform::joinPath(dataPath, "mwddf.add"));
            c.connect();
        } catch (const db::DbError& e) {
            engineText = e.what();
        }
        ASSERT_FALSE(engineText.empty()) << dataPath;

        ScriptedPrompter prompter;
        prompter.input(out);
        exportinsurance::InsuranceExport(program, prompter).run();
        ASSERT_EQ(prompter.messages().size(), 1u);
        EXPECT_EQ(prompter.messages()[0].caption, "Error");
        EXPECT_EQ(prompter.messages()[0].text,
                  "There was an error exporting your insurance table.  The error was:\r\n\r\n" + engineText);
        // Nothing may be written to the output folder when the connection fails.
        EXPECT_TRUE(fs::is_empty(out));
    }
}

} // namespace
