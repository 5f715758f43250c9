// Truncated, damaged, encrypted-looking and foreign files: a clear error naming the file, never a crash or
// a misread.
#include "db/AdtTable.h"
#include "TestSupport.h"
#include "db/DbError.h"
#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace {

using dbtest::OpenTable;
using dbtest::TempDir;

// Two columns then a memo: data offset 400 + 3 * 200 = 1000, record length 5 + 8 + 8 + 9 = 30.
constexpr std::size_t dataOffset = 1000;
// Returns the start of column i's descriptor: 400 header bytes, then 200 bytes per column, so
// descriptor(1) is 600 and descriptor(2) is 800.
constexpr std::size_t descriptor(int i) { return 400 + 200 * static_cast<std::size_t>(i); }

// Writes three columns and two rows, with a NULL Balance in the second row. The Memo column makes
// the writer produce pat.adm beside the table, and some damage cases alter that file.
void writeGoodTable(const std::filesystem::path& path)
{
    adt::TableWriter w(path);
    w.addColumn("Chart Number", adt::Type::Character, 8)
        .addColumn("Balance", adt::Type::Double)
        .addColumn("Notes", adt::Type::Memo);
    w.addRow({"A1", 1.5, "first note"});
    w.addRow({"B2", adt::null, "second note"});
    w.write();
}

// Stores v little-endian, low byte first. For example, 950 (0x3B6) becomes the bytes B6 03 00 00.
void put32(std::string& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

// Opens the table and reads every field of every record.
void readAll(const std::filesystem::path& folder, const std::string& name)
{
    // OpenTable throws DbError for faults found at open. Reading every field afterwards also
    // surfaces faults that appear only when a value is read, such as memo references.
    OpenTable t(folder, name);
    for (t.table.first(); !t.table.eof(); t.table.next())
        for (std::size_t c = 0; c < t.table.columns().size(); ++c)
            (void)db::Field(t.table, c).asString();
}

// what labels the case in the trace, damage edits the table bytes and memo bytes in place, and the
// case passes if message appears anywhere in the error.
struct DamageCase {
    const char* what;
    std::function<void(std::string& table, std::string& memo)> damage;
    const char* message; // part of the expected error text
};

TEST(DamagedFiles, EachFaultGivesAClearErrorNamingTheFile)
{
    // The layout is 1000 data bytes after a 400-byte header and three descriptors, and 30 bytes
    // per record. The data offset is at 0x20 and the record length at 0x24. An offset of 950 falls
    // in the middle of the descriptor at 800. A length of 31 is one past the end of the fields.
    // Balance must start at 5 + 8 = 13. The second record's Notes field starts at 1000 + 30 + 21.
    const std::vector<DamageCase> cases = {
        {"empty file", [](std::string& t, std::string&) { t.clear(); }, "too short for a table header"},
        {"cut inside the header", [](std::string& t, std::string&) { t.resize(200); }, "too short for a table header"},
        {"cut inside the descriptors", [](std::string& t, std::string&) { t.resize(700); }, "beyond the end of the file (truncated)"},
        {"foreign file (a dBase table)", [](std::string& t, std::string&) { t[0] = 0x03; }, "not a table file"},
        {"dictionary opened as a table",
         [](std::string& t, std::string&) { t.replace(0, 20, std::string("ADS Data Dictionary\0", 20)); }, "is a data dictionary"},
        {"encrypted-looking descriptors",
         [](std::string& t, std::string&) {
             // A fixed seed makes the random descriptor bytes the same on every run, so the
             // expected message does not depend on chance.
             std::mt19937 rng(7);
             for (std::size_t i = 400; i < dataOffset; ++i)
                 t[i] = static_cast<char>(rng());
         },
         "encrypted or damaged column descriptors"},
        {"data offset between descriptors", [](std::string& t, std::string&) { put32(t, 0x20, 950); }, "does not fit whole column descriptors"},
        {"column count disagrees", [](std::string& t, std::string&) { t[0x166] = 5; }, "column count 5"},
        {"record length zero", [](std::string& t, std::string&) { put32(t, 0x24, 0); }, "record length 0"},
        {"record length too long for the fields", [](std::string& t, std::string&) { put32(t, 0x24, 31); }, "the fields end at byte 30"},
        {"column name missing", [](std::string& t, std::string&) { t[descriptor(1)] = 0; }, "column name is missing"},
        {"column name not printable", [](std::string& t, std::string&) { t[descriptor(0) + 2] = 0x07; }, "not printable"},
        {"field offset out of line", [](std::string& t, std::string&) { put32(t, descriptor(1) + 131, 12); }, "field offset 12, expected 13"},
        {"Date type on an 8-byte field", [](std::string& t, std::string&) { t[descriptor(1) + 129] = 3; }, "a Date field cannot be 8 bytes long"},
        {"memo block size not valid", [](std::string&, std::string& m) { m[7] = 3; }, "memo block size 3"},
        {"memo beyond the end of the memo file",
         [](std::string& t, std::string&) { put32(t, dataOffset + 30 + 21 + 4, 1000000); }, "beyond the end of the memo file"},
        {"memo file missing", [](std::string&, std::string& m) { m = "<missing>"; }, "adm: file does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case keeps one case's damage out of the next.
        TempDir dir;
        writeGoodTable(dir / "pat.adt");
        std::string table = dbtest::readBytes(dir / "pat.adt");
        std::string memo = dbtest::readBytes(dir / "pat.adm");
        c.damage(table, memo);
        dbtest::writeBytes(dir / "pat.adt", table);
        // "<missing>" is a marker the damage function can set to have the memo file deleted
        // instead of rewritten.
        if (memo == "<missing>")
            std::filesystem::remove(dir / "pat.adm");
        else
            dbtest::writeBytes(dir / "pat.adm", memo);
        try {
            readAll(dir.path(), "pat.adt");
            ADD_FAILURE() << "no error";
        } catch (const db::DbError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            // "pat.ad" matches both pat.adt and pat.adm, so the error may name either file,
            // depending on where the fault lies.
            EXPECT_NE(message.find("pat.ad"), std::string::npos) << message;
        }
    }
}

TEST(DamagedFiles, AColumnOfAnUnknownTypeIsReportedWhenReadAndTheOthersStillRead)
{
    TempDir dir;
    writeGoodTable(dir / "pat.adt");
    std::string table = dbtest::readBytes(dir / "pat.adt");
    // Only Balance's type code changes. Its 8-byte length and offset stay, so the rest of the
    // layout still checks out.
    table[descriptor(1) + 129] = 26; // NChar: an 8-byte field of UTF-16 text
    dbtest::writeBytes(dir / "pat.adt", table);
    OpenTable t(dir.path(), "pat.adt");
    t.table.first();
    EXPECT_EQ(t.table.fieldByName("Chart Number").asString(), "A1");
    EXPECT_EQ(t.table.fieldByName("Notes").asString(), "first note");
    // An unreadable type does not stop the table from opening. The column reports Unsupported, and
    // its neighbours still read.
    EXPECT_EQ(t.table.fieldByName("Balance").type(), db::ColumnType::Unsupported);
    try {
        (void)t.table.fieldByName("Balance").asString();
        ADD_FAILURE() << "no error";
    } catch (const db::DbError& e) {
        EXPECT_NE(std::string(e.what()).find("\"Balance\" has type code 26 (NChar), which cannot be read"), std::string::npos)
            << e.what();
    }
}

// Random damage to the header, descriptors, records and memo references: every outcome is either a
// table that reads or a DbError.
TEST(DamagedFiles, FuzzedFilesReadOrFailCleanly)
{
    TempDir dir;
    writeGoodTable(dir / "good.adt");
    const std::string good = dbtest::readBytes(dir / "good.adt");
    // Each round rewrites only pat.adt, so the intact memo file is copied once and shared by every
    // round.
    std::filesystem::copy_file(dir / "good.adm", dir / "pat.adm");
    // A fixed seed makes the 500 rounds repeatable.
    std::mt19937 rng(20240917);
    int opened = 0, refused = 0;
    for (int round = 0; round < 500; ++round) {
        std::string bytes = good;
        // Round kinds cycle through four cases. Kind 0 damages the first 0x170 header bytes, kind
        // 1 damages anywhere before the data (header plus descriptors), kind 2 damages anywhere in
        // the file, and kind 3 cuts the file to a random shorter length.
        const int kind = round % 4;
        if (kind == 3) {
            bytes.resize(rng() % bytes.size());
        } else {
            const std::size_t span = kind == 0 ? 0x170 : (kind == 1 ? dataOffset : bytes.size());
            // Each damaging round changes between 1 and 8 random bytes.
            for (int n = 1 + static_cast<int>(rng() % 8); n > 0; --n)
                bytes[rng() % span] = static_cast<char>(rng());
        }
        dbtest::writeBytes(dir / "pat.adt", bytes);
        try {
            readAll(dir.path(), "pat.adt");
            ++opened;
        } catch (const db::DbError&) {
            ++refused;
        }
    }
    // Requiring both outcomes shows that the damage neither always breaks the table nor never
    // does, so both the read path and the error path were exercised.
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
}

// Calls the header parser directly on 20000 buffers of 400, 600, 800 or 1000 bytes. Each byte is
// zero with chance 3/4 and random otherwise.
TEST(DamagedFiles, HeaderParserOnRandomBuffers)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 20000; ++round) {
        std::string head(400 + 200 * (rng() % 4), '\0');
        for (char& c : head)
            c = static_cast<char>(rng() % 4 == 0 ? rng() : 0);
        // A valid signature and a data offset equal to the buffer size get each buffer past the
        // first checks, so the descriptor checks are the ones being fuzzed.
        head.replace(0, 16, std::string("Advantage Table\0", 16));
        // Writes the size as a 16-bit little-endian value, which is enough for sizes up to 1000.
        head[0x20] = static_cast<char>(head.size() & 0xFF);
        head[0x21] = static_cast<char>(head.size() >> 8);
        try {
            // The claimed file size is the buffer size plus 0 to 4999 bytes.
            const db::AdtLayout layout = db::parseAdtLayout(head, head.size() + rng() % 5000, "fuzz.adt");
            // Fields start after the 5-byte record header, so a layout with no columns must have a
            // record length of 5. Otherwise the loop leaves end at the end of the last column, and
            // any layout the parser accepts must have a record length equal to it.
            std::uint32_t end = 5;
            for (const auto& c : layout.columns)
                end = c.offset + c.length;
            EXPECT_EQ(end, layout.recordLength);
        } catch (const db::DbError&) {
        }
    }
}

} // namespace
