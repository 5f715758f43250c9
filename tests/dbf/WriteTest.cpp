// Writing tables of every level: appends with memos, updates, deletes and pack, checked by reading back and
// by python3-dbfread; locks against other opens; autoincrement; refused values.
#include "TestSupport.h"
#include "dbf/FileHandle.h"
#include "dbf/Table.h"
#include <gtest/gtest.h>

using namespace dbftest;
using dbf::Value;

namespace {

std::string headerWithoutDateAndCount(const std::string& path)
{
    const std::string bytes = readFile(path);
    const auto hdrLen = static_cast<std::size_t>(static_cast<unsigned char>(bytes[8]) |
                                                 (static_cast<unsigned char>(bytes[9]) << 8));
    std::string h = bytes.substr(0, hdrLen);
    h.replace(1, 7, 7, '\0');
    return h;
}

void expectDbfreadAgrees(const dbf::Table& t)
{
    if (!haveDbfread())
        return;
    const auto theirs = dbfreadDump(t.path());
    ASSERT_EQ(theirs.status, 0) << theirs.output;
    EXPECT_EQ(ourDump(t), theirs.output);
}

dbf::OpenOptions exclusiveOpen()
{
    dbf::OpenOptions o;
    o.mode = dbf::OpenMode::Exclusive;
    return o;
}

} // namespace

TEST(DbfWrite, AppendUpdateDeleteAndPackAtEveryLevel)
{
    const std::string longMemo = std::string(700, 'x') + "\r\nend";
    for (std::uint8_t version : {0x83, 0x8B, 0xF5, 0x30}) {
        SCOPED_TRACE(static_cast<int>(version));
        TempDir dir;
        const std::string path = dir.file("t.dbf");
        std::vector<dbf::FieldSpec> specs = {
            {"NAME", 'C', 8}, {"AMOUNT", 'N', 9, 2}, {"BORN", 'D'}, {"ACTIVE", 'L'}, {"NOTES", 'M'}};
        const bool vfp = version == 0x30;
        if (vfp) {
            specs.push_back({"STAMP", 'T'});
            specs.push_back({"CNT", 'I'});
            specs.push_back({"PRICE", 'Y'});
            specs.push_back({"OPT", 'C', 5, 0, true});
            specs.push_back({"VAR", 'V', 10});
        }
        dbf::Table::create(path, version, specs);
        dbf::Table t;
        t.open(path);
        ASSERT_EQ(t.fields().size(), specs.size());
        dbf::Row a = {Value::text("Alice"), Value::number(12.5), Value::date(1970, 1, 31), Value::logical(true),
                      Value::text("first line\r\nsecond line")};
        dbf::Row b = {Value::text("Bob"), Value::number(-7.25), Value(), Value::logical(false), Value::text(longMemo)};
        dbf::Row c = {Value::text("Carolinexyz"), Value(), Value(), Value(), Value::text("")};
        if (vfp) {
            a.insert(a.end(), {Value::dateTime({2024, 2, 29, 13, 45, 30}), Value::number(7), Value::number(1.2345),
                               Value::text("opt"), Value::text("short")});
            b.insert(b.end(), {Value(), Value::number(-3), Value::number(100), Value(), Value::text("exactly10!")});
        }
        EXPECT_EQ(t.appendRow(a), 0u);
        EXPECT_EQ(t.appendRow(b), 1u);
        EXPECT_EQ(t.appendRow(c), 2u);
        EXPECT_EQ(t.recordCount(), 3u);

        EXPECT_EQ(t.readRow(0)[0], Value::text("Alice"));
        EXPECT_EQ(t.value(0, 1).text(), "12.50");
        EXPECT_EQ(t.value(0, 2).toString(), "1970-01-31");
        EXPECT_EQ(t.value(0, 4).text(), "first line\r\nsecond line");
        EXPECT_EQ(t.value(1, 4).text(), longMemo);
        EXPECT_EQ(t.value(2, 0).text(), "Caroline");  // cut to the width
        EXPECT_TRUE(t.value(2, 1).isNull());
        EXPECT_TRUE(t.value(2, 4).isNull());  // an empty memo has no block
        if (vfp) {
            EXPECT_EQ(t.value(0, 5).toString(), "2024-02-29 13:45:30");
            EXPECT_EQ(t.value(0, 7).text(), "1.2345");
            EXPECT_EQ(t.value(0, 9).text(), "short");
            EXPECT_TRUE(t.value(1, 8).isNull());  // NULL of a nullable field
            EXPECT_EQ(t.value(1, 9).text(), "exactly10!");
            EXPECT_TRUE(t.value(2, 8).isNull());  // a value not given is NULL where the field allows it
            EXPECT_EQ(t.value(2, 9).text(), "");
        }
        expectDbfreadAgrees(t);

        // Update one cell of b (its memo), delete a, pack.
        t.setValue(1, 4, Value::text("short now"));
        t.setValue(1, 1, Value::number(99.99));
        EXPECT_EQ(t.value(1, 4).text(), "short now");
        t.markDeleted(0);
        EXPECT_EQ(t.liveRecords(), (std::vector<dbf::RecordNumber>{1, 2}));
        const std::string header = headerWithoutDateAndCount(path);
        const auto memoSizeBefore = fs::file_size(fs::path(path).replace_extension(vfp || version == 0xF5 ? ".fpt" : ".dbt"));
        t.close();
        t.open(path, exclusiveOpen());
        t.pack();
        EXPECT_EQ(t.recordCount(), 2u);
        EXPECT_EQ(t.liveRecords(), (std::vector<dbf::RecordNumber>{0, 1}));
        EXPECT_EQ(t.value(0, 0).text(), "Bob");
        EXPECT_EQ(t.value(0, 1).text(), "99.99");
        EXPECT_EQ(t.value(0, 4).text(), "short now");
        t.close();
        EXPECT_EQ(headerWithoutDateAndCount(path), header);
        const auto memoPath = fs::path(path).replace_extension(vfp || version == 0xF5 ? ".fpt" : ".dbt");
        EXPECT_LT(fs::file_size(memoPath), memoSizeBefore);  // the two dropped memos are gone
        EXPECT_FALSE(fs::exists(path + ".bak"));
        const std::string bytes = readFile(path);
        EXPECT_EQ(bytes.back(), '\x1A');
        t.open(path);
        expectDbfreadAgrees(t);
        EXPECT_EQ(t.appendRow(a), 2u);  // appending after a pack continues the memo file correctly
        EXPECT_EQ(t.value(2, 4).text(), "first line\r\nsecond line");
        EXPECT_EQ(t.value(0, 4).text(), "short now");
    }
}

TEST(DbfWrite, PackKeepsWhatOtherProgramsWrote)
{
    const char* samples[] = {"made/tdbf_log_vfp.dbf", "made/db3memo.dbf", "made/tdbf_db4.dbf", "made/fp2memo.dbf",
                             "real/dbase_31.dbf", "real/memotest.dbf", "real/dbase_30.dbf"};
    if (!fs::exists(fixtures() / samples[0]))
        GTEST_SKIP() << "sample tables not found in " << fixtures();
    for (const char* sample : samples) {
        SCOPED_TRACE(sample);
        TempDir dir;
        const std::string path = copyTable(fixtures() / sample, dir.path());
        // The file is read directly only while the table is closed: on Windows an exclusive open shares it
        // with nobody.
        const std::string header = headerWithoutDateAndCount(path);
        dbf::Table t;
        t.open(path, exclusiveOpen());
        const std::string before = ourDump(t);
        const auto live = t.liveRecords().size();
        t.pack();
        EXPECT_EQ(t.recordCount(), live);
        EXPECT_EQ(ourDump(t), before);
        expectDbfreadAgrees(t);
        t.close();
        EXPECT_EQ(headerWithoutDateAndCount(path), header);  // descriptors, backlink, autoincrement, code page
        EXPECT_EQ(readFile(path)[static_cast<std::size_t>(header.size())], live ? ' ' : '\x1A');
    }
}

TEST(DbfWrite, AutoincrementTakesTheTablesNextValue)
{
    if (!fs::exists(fixtures() / "real" / "dbase_31.dbf"))
        GTEST_SKIP() << "sample tables not found in " << fixtures();
    TempDir dir;
    const std::string path = copyTable(fixtures() / "real" / "dbase_31.dbf", dir.path());
    dbf::Table t;
    t.open(path);
    dbf::Row row = t.blankRow();
    row[1] = Value::text("New product");
    EXPECT_EQ(t.appendRow(row), 77u);
    EXPECT_EQ(t.value(77, 0).text(), "78");
    EXPECT_EQ(t.value(77, 1).text(), "New product");
    row[0] = Value::number(500);  // an explicit value is kept and does not move the counter
    t.appendRow(row);
    row[0] = Value();
    t.appendRow(row);
    EXPECT_EQ(t.value(78, 0).text(), "500");
    EXPECT_EQ(t.value(79, 0).text(), "79");
    // Several rows in one append take the values one after another; the counter moves past all of them.
    dbf::Row given = row;
    given[0] = Value::number(600);
    EXPECT_EQ(t.appendRows({row, given, row}), 80u);
    t.appendRow(row);
    EXPECT_EQ(t.recordCount(), 84u);
    EXPECT_EQ(t.value(80, 0).text(), "80");
    EXPECT_EQ(t.value(81, 0).text(), "600");
    EXPECT_EQ(t.value(82, 0).text(), "81");
    EXPECT_EQ(t.value(83, 0).text(), "82");
    expectDbfreadAgrees(t);
}

TEST(DbfWrite, LocksKeepOtherOpensOut)
{
    for (std::uint8_t version : {0x8B, 0x30}) {
        SCOPED_TRACE(static_cast<int>(version));
        TempDir dir;
        const std::string path = dir.file("t.dbf");
        dbf::Table::create(path, version, {{"NAME", 'C', 8}, {"NOTES", 'M'}});
        dbf::OpenOptions quick;
        quick.lockTimeout = std::chrono::milliseconds(50);
        {
            // Shared opens work side by side and see each other's rows at once.
            dbf::Table a, b;
            a.open(path, quick);
            b.open(path, quick);
            a.appendRow({Value::text("a1"), Value::text("memo a1")});
            b.appendRow({Value::text("b1"), Value::text("memo b1")});
            a.appendRow({Value::text("a2"), Value::text("memo a2")});
            EXPECT_EQ(b.recordCount(), 3u);
            EXPECT_EQ(b.value(2, 1).text(), "memo a2");
            EXPECT_EQ(a.value(1, 1).text(), "memo b1");
            // No exclusive open while shared ones exist; no pack on a shared open.
            dbf::Table c;
            EXPECT_THROW(c.open(path, exclusiveOpen()), dbf::LockError);
            EXPECT_THROW(a.pack(), dbf::DbfError);
            // Another program holding the header lock of the level (FoxPro 0x7FFFFFFE, dBase 0xEFFFFFFE)
            // holds our append back until it lets go.
            dbf::FileHandle other;
            other.open(path, true, dbf::FileHandle::Share::Shared);
            const std::uint64_t headerLock = version == 0x30 ? 0x7FFFFFFEull : 0xEFFFFFFEull;
            ASSERT_TRUE(other.tryLock(headerLock, 1, true));
            EXPECT_THROW(a.appendRow({Value::text("late")}), dbf::LockError);
            // ... and its record lock holds back an update of that row only.
            ASSERT_TRUE(other.tryLock(headerLock - 1, 1, true));
            EXPECT_THROW(a.setValue(0, 0, Value::text("x")), dbf::LockError);
            a.setValue(1, 0, Value::text("b1new"));
            other.unlock(headerLock - 1, 1); // one by one: Windows unlocks only a range exactly as locked
            other.unlock(headerLock, 1);
            a.appendRow({Value::text("late")});
            EXPECT_EQ(a.recordCount(), 4u);
        }
        {
            dbf::Table a, b;
            a.open(path, exclusiveOpen());
            EXPECT_THROW(b.open(path), dbf::LockError);
            dbf::OpenOptions ro;
            ro.readOnly = true;
            EXPECT_THROW(b.open(path, ro), dbf::LockError);
        }
        {
            dbf::Table a;
            dbf::OpenOptions ro;
            ro.readOnly = true;
            a.open(path, ro);
            EXPECT_THROW(a.appendRow({Value::text("x")}), dbf::DbfError);
            EXPECT_EQ(a.value(3, 0).text(), "late");
        }
    }
}

TEST(DbfWrite, RefusedValuesLeaveTheTableAsItWas)
{
    TempDir dir;
    const std::string path = dir.file("t.dbf");
    dbf::Table::create(path, 0x30, {{"QTY", 'N', 5, 2}, {"BORN", 'D'}, {"CNT", 'I'}});
    dbf::Table t;
    t.open(path);
    struct Case {
        int field;
        Value v;
        const char* words;
    } cases[] = {
        {0, Value::number(1000), "does not fit field QTY"},
        {0, Value::text("12a"), "needs a number"},
        {1, Value::text("2024-02-30"), "needs a date"},
        {2, Value::number(3e9), "does not fit field CNT"},
    };
    for (const auto& c : cases) {
        dbf::Row row = t.blankRow();
        row[static_cast<std::size_t>(c.field)] = c.v;
        try {
            t.appendRow(row);
            ADD_FAILURE() << c.words;
        } catch (const dbf::DbfError& e) {
            EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(t.recordCount(), 0u);
    t.appendRow({Value::text("99.5"), Value::text("2024-02-29"), Value::number(-5)});
    EXPECT_EQ(t.value(0, 0).text(), "99.50");
    EXPECT_EQ(t.value(0, 1).toString(), "2024-02-29");
    EXPECT_EQ(t.value(0, 2).text(), "-5");
}

// Damaged files met while appending and packing: the write keeps the files valid and of their size.
TEST(DbfWrite, DamagedMemoHeaderDoesNotSendTheMemoFarOut)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::uint8_t version;
        const char* memoExt;
        std::string nextFree;  // the memo header's first four bytes
    } cases[] = {
        // A next-free block hundreds of gigabytes out (digits where the number belongs): the memo went there
        // and pack copied the whole sparse file.
        {"db4", 0x8B, ".dbt", "0000"},
        {"db3", 0x83, ".dbt", std::string("\xff\xff\xff\x7f", 4)},
        {"fp2", 0xF5, ".fpt", std::string("\x7f\xff\xff\xff", 4)},
        {"vfp", 0x30, ".fpt", "0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".dbf");
        const std::string memoPath = dir.file(std::string(c.name) + c.memoExt);
        dbf::Table::create(path, c.version, {{"NAME", 'C', 10}, {"NOTES", 'M'}});
        {
            dbf::Table t;
            t.open(path);
            t.appendRow({Value::text("first"), Value::text("first memo")});
        }
        std::string memo = readFile(memoPath);
        memo.replace(0, 4, c.nextFree);
        std::ofstream(memoPath, std::ios::binary | std::ios::trunc) << memo;
        const auto before = fs::file_size(memoPath);

        dbf::Table t;
        t.open(path, exclusiveOpen());
        t.appendRow({Value::text("second"), Value::text("second memo")});
        EXPECT_LE(fs::file_size(memoPath), before + 1024);
        EXPECT_EQ(t.value(0, 1).text(), "first memo");
        EXPECT_EQ(t.value(1, 1).text(), "second memo");
        t.markDeleted(0);
        t.pack();
        ASSERT_EQ(t.recordCount(), 1u);
        EXPECT_EQ(t.value(0, 1).text(), "second memo");
        EXPECT_LE(fs::file_size(memoPath), before + 1024);
    }
}
