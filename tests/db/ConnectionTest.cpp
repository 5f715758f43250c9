// Connecting to a practice's dictionary or to a folder of free tables, and finding tables in it.
#include "TestSupport.h"
#include "db/DbError.h"
#include "platform/FsPath.h"
#include "platform/Settings.h"
#include <gtest/gtest.h>

namespace {

using dbtest::TempDir;

// Writes a practice with one dictionary entry, "mwpat", stored in MWPAT.ADT, and then writes that
// table with one row. Both files are named in upper case, so the tests that ask for them in lower
// or mixed case exercise a case-insensitive lookup.
void writePractice(const std::filesystem::path& folder)
{
    const auto ids = adt::writeDictionary(folder / "MWDDF.ADD", {{"mwpat", "MWPAT.ADT"}});
    adt::TableWriter pat(folder / "MWPAT.ADT");
    // Binds the table to the first id that writeDictionary returned. The dictionary is given by a
    // backslash path relative to the table's own folder, because both files sit side by side.
    pat.bindToDictionary(".\\mwddf.add", ids.at(0));
    pat.addColumn("Chart Number", adt::Type::Character, 8);
    pat.addRow({"DOE000"});
    pat.write();
}

TEST(Connection, DictionaryPathConnectsToItsFolderWhateverTheLetterCase)
{
    TempDir dir;
    writePractice(dir.path());
    db::Connection c;
    // The dictionary file on disk is MWDDF.ADD, so a connect path spelled in lower case only works
    // if the file is matched regardless of case.
    c.setConnectPath((dir / "mwddf.add").string());
    c.setUserName("User");
    c.setPassword("secret");
    c.connect();
    // A second connect on a connection that is already open must neither throw nor break the
    // connection, because the tables opened afterwards still have to work.
    c.connect(); // already connected: nothing happens
    db::Table pat(c);
    pat.setTableName("mwpat.adt");
    pat.open();
    EXPECT_TRUE(pat.locate("Chart Number", "DOE000"));
    db::Table same(c);
    // The recordCount of 1 below shows that this name, with no extension, reached the same one-row
    // file as "mwpat.adt".
    same.setTableName("MwPat"); // no extension: the table file
    same.open();
    EXPECT_EQ(same.recordCount(), 1u);
    // Disconnecting also closes every table opened through the connection, which the isOpen checks
    // on both tables confirm.
    c.disconnect();
    EXPECT_FALSE(pat.isOpen());
    EXPECT_FALSE(same.isOpen());
    EXPECT_FALSE(c.isConnected());
}

// A practice folder with an 8-bit name ("DÉMO01" in the ANSI code page), named as the settings name it: 8-bit
// text, a closing delimiter, the dictionary in another letter case than its file.
TEST(Connection, PracticeFolderWithAnEightBitName)
{
    TempDir dir;
    // The folder name is built as platform path text and converted with fsPath, so the 8-bit byte
    // survives into the name of the directory that is created.
    const std::string folder = platform::joinPath(platform::pathText(dir.path()), "D\xC9MO01");
    std::filesystem::create_directory(platform::fsPath(folder));
    writePractice(platform::fsPath(folder));
    db::Connection c;
    // Joining "folder/" with the file name yields a path with the closing delimiter the settings
    // use, followed by the dictionary name in lower case.
    c.setConnectPath(platform::joinPath(folder + "/", "mwddf.add"));
    c.connect();
    db::Table pat(c);
    pat.setTableName("mwpat.adt");
    pat.open();
    EXPECT_TRUE(pat.locate("Chart Number", "DOE000"));
    // The engine's errors name the file as the settings do.
    db::Table missing(c);
    missing.setTableName("mwcas.adt");
    try {
        // writePractice never writes mwcas.adt, so this open has to throw.
        missing.open();
        ADD_FAILURE() << "a missing table opened";
    } catch (const db::DbError& e) {
        EXPECT_NE(std::string(e.what()).find("D\xC9MO01"), std::string::npos) << e.what();
    }
}

TEST(Connection, TheDictionaryIsReadAsATableWithItsOwnSignature)
{
    TempDir dir;
    // Writes a dictionary with two entries. The assertion on mwddf.am shows that writing the
    // dictionary also produces a companion file.
    adt::writeDictionary(dir / "mwddf.add", {{"mwpat", "mwpat.adt"}, {"mwcas", "mwcas.adt"}});
    const std::string bytes = dbtest::readBytes(dir / "mwddf.add");
    EXPECT_EQ(bytes.substr(0, 20), std::string("ADS Data Dictionary\0", 20));
    EXPECT_TRUE(std::filesystem::exists(dir / "mwddf.am"));
    // Same header and record layout as a table: checked by reading it with the table reader.
    std::string asTable = bytes;
    // Only the 20-byte signature is replaced, by a table signature of the same length. If the
    // table reader can then find rows in the bytes, the rest of the layout is the same as a
    // table's.
    asTable.replace(0, 20, std::string("Advantage Table\0\0\0\0\0", 20));
    dbtest::writeBytes(dir / "dict.adt", asTable);
    // The table reader looks for its memo file beside the table under the .adm extension, so the
    // dictionary's .am file is copied under that name.
    std::filesystem::copy_file(dir / "mwddf.am", dir / "dict.adm");
    dbtest::OpenTable t(dir.path(), "dict.adt");
    // ASSERT stops the test here if the row is missing, so the field checks below never run
    // against some other record.
    ASSERT_TRUE(t.table.locate("Object Name", "mwcas"));
    EXPECT_EQ(t.table.fieldByName("Object Type").asString(), "Table");
    EXPECT_EQ(t.table.fieldByName("Parent ID").asString(), "1");
    // The Property bytes hold the table's path relative to the dictionary folder, matching the
    // form that writePractice passes to bindToDictionary.
    EXPECT_EQ(t.table.fieldByName("Property").value().bytes.substr(0, 14), std::string("\x0b\0.\\mwcas.adt\0", 14));
}

TEST(Connection, RefusalsNameWhatIsWrong)
{
    TempDir dir;
    writePractice(dir.path());
    // Copies a real table under a .add name, so the extension says dictionary while the signature
    // says table.
    std::filesystem::copy_file(dir / "MWPAT.ADT", dir / "fake.add");
    // Each case pairs a connect path with text that the error must contain. Where the full path is
    // part of that text, the message must quote the path as it was given. A path without .add is
    // treated as a folder of free tables, which is why its error speaks of a Folder.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {(dir / "none" / "mwddf.add").string(), "Data dictionary " + (dir / "none" / "mwddf.add").string() + " does not exist"},
        {"/mwddf.add", "does not exist"},
        {(dir / "fake.add").string(), "not a data dictionary"},
        {(dir / "nofolder").string(), "Folder " + (dir / "nofolder").string() + " does not exist"},
        {"", "No connect path"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        // Each case gets a fresh connection, so no earlier failure can affect the next case.
        db::Connection c;
        c.setConnectPath(path);
        try {
            c.connect();
            ADD_FAILURE() << "connected";
        } catch (const db::DbError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
        // A failed connect must leave the connection disconnected, not half-open.
        EXPECT_FALSE(c.isConnected());
    }
}

TEST(Connection, FolderOfFreeTablesAndAMissingTable)
{
    TempDir dir;
    writePractice(dir.path());
    db::Connection c;
    // A connect path that names a folder, with a trailing slash, connects without a dictionary and
    // finds tables by their file names.
    c.setConnectPath(dir.path().string() + "/");
    c.connect();
    db::Table missing(c);
    missing.setTableName("mwopt.adt");
    try {
        missing.open();
        ADD_FAILURE() << "opened";
    } catch (const db::DbError& e) {
        // The error carries both the fixed prefix and the table name that was asked for.
        EXPECT_NE(std::string(e.what()).find("Table not found: "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("mwopt.adt"), std::string::npos) << e.what();
    }
    db::Table pat(c);
    pat.setTableName("mwpat.adt");
    // A failed open leaves the connection usable for the next table.
    pat.open();
    EXPECT_EQ(pat.recordCount(), 1u);
}

TEST(Connection, TheNativeEngineNeverWritesTheFiles)
{
    TempDir dir;
    writePractice(dir.path());
    // Records the write time and the bytes before opening, so the checks at the end can prove that
    // nothing changed.
    const auto before = std::filesystem::last_write_time(dir / "MWPAT.ADT");
    const std::string bytes = dbtest::readBytes(dir / "MWPAT.ADT");
    // Leaves only owner_read on the table, so opening it must need no write access to the file.
    std::filesystem::permissions(dir / "MWPAT.ADT", std::filesystem::perms::owner_read, std::filesystem::perm_options::replace);
    {
        // The block ends before the checks, so the table and the connection are destroyed first
        // and anything they might write on close is covered too.
        db::Connection c;
        c.setConnectPath((dir / "mwddf.add").string());
        c.connect();
        db::Table pat(c);
        pat.setTableName("mwpat.adt");
        pat.open(); // a read-only file opens
        pat.first();
        EXPECT_EQ(pat.fieldByName("Chart Number").asString(), "DOE000");
    }
    // Byte-for-byte equality together with an unchanged write time shows the file was neither
    // written nor touched.
    EXPECT_EQ(dbtest::readBytes(dir / "MWPAT.ADT"), bytes);
    EXPECT_EQ(std::filesystem::last_write_time(dir / "MWPAT.ADT"), before);
}

} // namespace
