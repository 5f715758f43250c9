// Reading tables of every level: the sample tables against an independent reader, refused levels and
// damaged headers.
#include "TestSupport.h"
#include "dbf/Table.h"
#include <gtest/gtest.h>
#include <cstring>

using namespace dbftest;

namespace {

// These two samples are of levels the reader refuses; the refusal test opens them instead, so the
// comparison leaves them out.
bool refusedSample(const fs::path& p)
{
    const std::string n = p.filename().string();
    return n == "dbase_02.dbf" || n == "dbase_8c.dbf";
}

// The .dbf files of the real and made fixture folders, sorted so results come in the same order on
// each run; with ec given, an absent folder adds nothing instead of throwing.
std::vector<fs::path> sampleTables()
{
    std::vector<fs::path> out;
    for (const char* sub : {"real", "made"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fixtures() / sub, ec))
            if (e.path().extension() == ".dbf" && !refusedSample(e.path()))
                out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// Each sample is opened read-only and its canonical dump compared with dbfread's; without samples
// or without dbfread the test is skipped rather than failed.
TEST(DbfRead, EverySampleTableReadsAsDbfreadReadsIt)
{
    const auto tables = sampleTables();
    if (tables.empty())
        GTEST_SKIP() << "sample tables not found in " << fixtures();
    if (!haveDbfread())
        GTEST_SKIP() << dbfreadMissing;
    for (const auto& path : tables) {
        SCOPED_TRACE(path.string());
        dbf::Table t;
        dbf::OpenOptions o;
        o.readOnly = true;
        t.open(path.string(), o);
        const auto theirs = dbfreadDump(path.string());
        ASSERT_EQ(theirs.status, 0) << theirs.output;
        EXPECT_EQ(ourDump(t), theirs.output);
    }
}

TEST(DbfRead, SampleDetails)
{
    if (!fs::exists(fixtures() / "real" / "dbase_31.dbf"))
        GTEST_SKIP() << "sample tables not found in " << fixtures();
    dbf::OpenOptions ro;
    ro.readOnly = true;
    {
        // Autoincrement and nullable fields; _NullFlags is hidden.
        dbf::Table t;
        t.open((fixtures() / "real" / "dbase_31.dbf").string(), ro);
        EXPECT_EQ(t.level(), dbf::Level::VisualFoxPro);
        EXPECT_EQ(t.fieldIndex("_NullFlags"), -1);
        const auto& id = t.fields()[0];
        EXPECT_EQ(id.kind, dbf::FieldKind::Integer);
        EXPECT_TRUE(id.autoIncrement);
        EXPECT_EQ(t.fields()[static_cast<std::size_t>(t.fieldIndex("unitprice"))].kind, dbf::FieldKind::Currency);
        // A currency value reads as text with four decimals.
        EXPECT_EQ(t.value(0, t.fieldIndex("UNITPRICE")).text(), "18.0000");
    }
    {
        // B is a double in FoxPro tables and a binary memo in dBase ones; T is a date-time; the code page
        // comes from the language-driver byte.
        dbf::Table t;
        t.open((fixtures() / "made" / "vfpmemo.dbf").string(), ro);
        EXPECT_EQ(t.fields()[static_cast<std::size_t>(t.fieldIndex("RATIO"))].kind, dbf::FieldKind::Double);
        // toString gives a date-time as YYYY-MM-DD HH:MM:SS and a date as YYYY-MM-DD.
        EXPECT_EQ(t.value(0, t.fieldIndex("STAMP")).toString(), "2024-02-29 13:45:30");
        EXPECT_EQ(t.value(0, t.fieldIndex("BORN")).toString(), "1970-01-31");
        EXPECT_EQ(t.codePageName(), "windows-1252");
        EXPECT_EQ(t.recordCount(), 3u);
        EXPECT_TRUE(t.isDeleted(1));
        // liveRecords leaves out the deleted record 1.
        EXPECT_EQ(t.liveRecords(), (std::vector<dbf::RecordNumber>{0, 2}));
    }
    {
        dbf::Table t;
        t.open((fixtures() / "real" / "dbase_8b.dbf").string(), ro);
        EXPECT_EQ(t.level(), dbf::Level::DBase4);
        EXPECT_EQ(t.codePageName(), "");  // byte 0: the viewer chooses
        EXPECT_EQ(t.value(0, t.fieldIndex("MEMO")).text(), "First memo\r\n");
        EXPECT_EQ(t.value(0, t.fieldIndex("NUMERICAL")).text(), "1.00");
    }
}

TEST(DbfRead, RefusesOtherLevelsAndDamagedFilesWithTheFileName)
{
    TempDir dir;
    // A refusal must throw DbfError whose message names both the path and the given words, and
    // must leave the table closed; an open that succeeds is a failure.
    auto expectRefused = [](const std::string& path, const std::string& words) {
        dbf::Table t;
        try {
            t.open(path);
            ADD_FAILURE() << path << " opened";
        } catch (const dbf::DbfError& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find(path), std::string::npos) << msg;
            EXPECT_NE(msg.find(words), std::string::npos) << msg;
        }
        EXPECT_FALSE(t.isOpen());
    };
    if (fs::exists(fixtures() / "real" / "dbase_02.dbf")) {
        // copyTable also brings any memo file sharing the table's stem.
        expectRefused(copyTable(fixtures() / "real" / "dbase_02.dbf", dir.path()), "FoxBASE");
        expectRefused(copyTable(fixtures() / "real" / "dbase_8c.dbf", dir.path()), "dBase 7");
    }
    // A valid two-field dBase III table to damage.
    const std::string good = dir.file("good.dbf");
    dbf::Table::create(good, 0x03, {{"NAME", 'C', 10}, {"QTY", 'N', 5}});
    {
        dbf::Table t;
        t.open(good);
        t.appendRow({dbf::Value::text("abc"), dbf::Value::number(3)});
    }
    // Each case patches these bytes at its offset: 10 is the two-byte record length, 8 the header
    // length (0x7FFF, 32767, far past the file's end), 4 the record count (9 while one row is
    // stored), and 96 the end mark of the descriptors, since 32 + 2 * 32 = 96 for two fields.
    const std::string bytes = readFile(good);
    struct Case {
        const char* name;
        std::size_t offset;
        std::string patch;
        const char* words;
    } cases[] = {
        {"reclen0.dbf", 10, std::string("\0\0", 2), "record length 0"},
        {"hdrlen.dbf", 8, std::string("\xff\x7f", 2), "header length"},
        {"count.dbf", 4, std::string("\x09\0\0\0", 4), "record count 9"},
        {"noterm.dbf", 96, std::string(" "), "no end mark"},
        {"short.dbf", 0, std::string(), "too short"},
        {"text.dbf", 0, std::string("This is not a table, just text that happens to be long enough."), "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string b = bytes;
        // short.dbf is cut to 20 bytes, fewer than the 32-byte file header, instead of patched.
        if (std::string(c.name) == "short.dbf")
            b.resize(20);
        else
            b.replace(c.offset, c.patch.size(), c.patch);
        std::ofstream(dir.file(c.name), std::ios::binary) << b;
        expectRefused(dir.file(c.name), c.words);
    }
    // A memo table whose memo file is missing.
    const std::string memo = dir.file("memo.dbf");
    // Creating a dBase IV memo table writes memo.dbt beside it; removing that file leaves a table
    // whose memo file is missing.
    dbf::Table::create(memo, 0x8B, {{"NOTES", 'M'}});
    fs::remove(dir.file("memo.dbt"));
    expectRefused(memo, "memo.dbt is missing");
}

namespace {

// One field descriptor as tableBytes writes it: the name, the type letter and the width byte.
struct FieldBytes {
    const char* name;
    char type;
    int width;
};

// A table file written byte by byte, with one all-zero row: the header as a damaged or hand-made table
// may carry it, with the record length the sum of the given widths.
std::string tableBytes(std::uint8_t version, const std::vector<FieldBytes>& fields)
{
    // Visual FoxPro levels 0x30 to 0x32 keep 263 more bytes after the descriptors' end mark inside
    // the header length; two VFP fields give 32 + 64 + 1 + 263 = 360.
    const bool vfp = version == 0x30 || version == 0x31 || version == 0x32;
    const std::size_t hdrLen = 32 + 32 * fields.size() + 1 + (vfp ? 263 : 0);
    // The record length starts at 1 for the deletion flag byte, so a C 10 and an I 1 field give
    // 12.
    std::size_t recLen = 1;
    for (const auto& f : fields)
        recLen += static_cast<std::size_t>(f.width);
    std::string b(hdrLen, '\0');
    b[0] = static_cast<char>(version);
    // Bytes 1 to 3 are the last-update date, one byte each for year, month and day.
    b[1] = 26, b[2] = 1, b[3] = 1;
    // The record count is a four-byte little-endian number; only its low byte is set.
    b[4] = 1;  // one row
    // Header and record lengths are two-byte little-endian numbers, low byte first.
    b[8] = static_cast<char>(hdrLen & 0xFF), b[9] = static_cast<char>(hdrLen >> 8);
    b[10] = static_cast<char>(recLen & 0xFF), b[11] = static_cast<char>(recLen >> 8);
    // Byte 29 is the language-driver byte, which the reader turns into a code page name.
    b[29] = 0x03;
    std::size_t at = 32;
    for (const auto& f : fields) {
        // The name is copied without a terminator; the rest of its 11 bytes stay zero from the
        // initial fill.
        std::memcpy(&b[at], f.name, std::strlen(f.name));
        // The type letter sits at descriptor offset 11 and the width at 16; the decimal count and
        // other bytes stay zero.
        b[at + 11] = f.type;
        b[at + 16] = static_cast<char>(f.width);
        at += 32;
    }
    // 0x0D ends the descriptor array; for VFP the 263 zero bytes follow it within the header
    // length.
    b[at] = '\x0D';
    // The single row: a space flag for a live record, zero bytes for every field, then the 0x1A
    // end-of-file mark.
    b += ' ';
    b += std::string(recLen - 1, '\0');
    b += '\x1A';
    return b;
}

} // namespace

// A field narrower (or wider) than its type's storage would make every read and write of it reach past the
// record: such a header is a damaged table, refused at open with the file and the field named.
TEST(DbfRead, RefusesFieldsWhoseWidthDoesNotFitTheirType)
{
    TempDir dir;
    struct Case {
        const char* label;
        std::uint8_t version;
        std::vector<FieldBytes> fields;
        const char* field;  // the field the message names
    } cases[] = {
        {"vfp_integer_1", 0x30, {{"NAME", 'C', 10}, {"ID", 'I', 1}}, "ID"},
        {"vfp_integer_2", 0x30, {{"ID", 'I', 2}}, "ID"},
        {"vfp_autoinc_1", 0x31, {{"ID", 'I', 1}, {"NAME", 'C', 10}}, "ID"},
        {"vfp_integer_8", 0x30, {{"ID", 'I', 8}}, "ID"},
        {"vfp_currency_2", 0x30, {{"PRICE", 'Y', 2}}, "PRICE"},
        {"vfp_currency_4", 0x30, {{"PRICE", 'Y', 4}}, "PRICE"},
        {"vfp_double_1", 0x30, {{"RATIO", 'B', 1}}, "RATIO"},
        {"fox2_double_2", 0xF5, {{"RATIO", 'B', 2}}, "RATIO"},
        {"vfp_datetime_2", 0x30, {{"STAMP", 'T', 2}}, "STAMP"},
        {"vfp_datetime_7", 0x30, {{"NAME", 'C', 3}, {"STAMP", 'T', 7}}, "STAMP"},
        {"vfp_date_4", 0x30, {{"BORN", 'D', 4}}, "BORN"},
        {"db3_date_6", 0x03, {{"BORN", 'D', 6}}, "BORN"},
        {"db3_logical_2", 0x03, {{"OK", 'L', 2}}, "OK"},
        {"db4_memo_8", 0x8B, {{"NOTES", 'M', 8}}, "NOTES"},
        {"vfp_general_2", 0x30, {{"PIC", 'G', 2}}, "PIC"},
        {"vfp_blob_1", 0x32, {{"DATA", 'W', 1}}, "DATA"},
        {"db3_binary_memo_8", 0x83, {{"DATA", 'B', 8}}, "DATA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.file(std::string(c.label) + ".dbf");
        std::ofstream(path, std::ios::binary) << tableBytes(c.version, c.fields);
        dbf::Table t;
        try {
            t.open(path);
            ADD_FAILURE() << path << " opened";
            // An open that wrongly succeeds skips the isOpen check, which would fail as well.
            continue;
        } catch (const dbf::DbfError& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find(path), std::string::npos) << msg;
            // The trailing space requires the whole field name, so ID is not matched inside a
            // longer word.
            EXPECT_NE(msg.find(std::string("field ") + c.field + " "), std::string::npos) << msg;
            EXPECT_NE(msg.find("wide"), std::string::npos) << msg;
        }
        EXPECT_FALSE(t.isOpen());
    }
    // The same headers with the widths the types take open and read the zero row.
    struct Good {
        std::uint8_t version;
        std::vector<FieldBytes> fields;
    } goods[] = {
        {0x30, {{"ID", 'I', 4}, {"PRICE", 'Y', 8}, {"RATIO", 'B', 8}, {"STAMP", 'T', 8}, {"BORN", 'D', 8}}},
        {0x31, {{"ID", 'I', 4}, {"OK", 'L', 1}, {"N", 'N', 30}, {"V", 'V', 254}}},
        {0xF5, {{"RATIO", 'B', 8}, {"NAME", 'C', 1}}},
        {0x03, {{"BORN", 'D', 8}, {"OK", 'L', 1}, {"N", 'N', 1}}},
    };
    // Numbers the files good0 to good3.
    int n = 0;
    for (const auto& g : goods) {
        const std::string path = dir.file("good" + std::to_string(n++) + ".dbf");
        SCOPED_TRACE(path);
        std::ofstream(path, std::ios::binary) << tableBytes(g.version, g.fields);
        dbf::Table t;
        ASSERT_NO_THROW(t.open(path));
        // The all-zero row must read without error and give one value per field.
        EXPECT_EQ(t.readRow(0).size(), g.fields.size());
    }
}
