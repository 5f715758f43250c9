// Reading tables of every level: the sample tables against an independent reader, refused levels and
// damaged headers.
#include "TestSupport.h"
#include "dbf/Table.h"
#include <gtest/gtest.h>

using namespace dbftest;

namespace {

bool refusedSample(const fs::path& p)
{
    const std::string n = p.filename().string();
    return n == "dbase_02.dbf" || n == "dbase_8c.dbf";
}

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
        EXPECT_EQ(t.value(0, t.fieldIndex("UNITPRICE")).text(), "18.0000");
    }
    {
        // B is a double in FoxPro tables and a binary memo in dBase ones; T is a date-time; the code page
        // comes from the language-driver byte.
        dbf::Table t;
        t.open((fixtures() / "made" / "vfpmemo.dbf").string(), ro);
        EXPECT_EQ(t.fields()[static_cast<std::size_t>(t.fieldIndex("RATIO"))].kind, dbf::FieldKind::Double);
        EXPECT_EQ(t.value(0, t.fieldIndex("STAMP")).toString(), "2024-02-29 13:45:30");
        EXPECT_EQ(t.value(0, t.fieldIndex("BORN")).toString(), "1970-01-31");
        EXPECT_EQ(t.codePageName(), "windows-1252");
        EXPECT_EQ(t.recordCount(), 3u);
        EXPECT_TRUE(t.isDeleted(1));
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
        if (std::string(c.name) == "short.dbf")
            b.resize(20);
        else
            b.replace(c.offset, c.patch.size(), c.patch);
        std::ofstream(dir.file(c.name), std::ios::binary) << b;
        expectRefused(dir.file(c.name), c.words);
    }
    // A memo table whose memo file is missing.
    const std::string memo = dir.file("memo.dbf");
    dbf::Table::create(memo, 0x8B, {{"NOTES", 'M'}});
    fs::remove(dir.file("memo.dbt"));
    expectRefused(memo, "memo.dbt is missing");
}
