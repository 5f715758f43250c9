// Tables written by the table writer, read back by the native engine: every column type and its NULL,
// memo files, deleted records, a table another program is still appending to.
#include "TestSupport.h"
#include "db/DbError.h"
#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

namespace {

using dbtest::OpenTable;
using dbtest::TempDir;

// Holds one column's test: its name, the type handed to the writer, a length and decimals (0 where
// a case passes none), the value written, the type the reader must report, and a check run on the
// rows that hold the value.
struct TypeCase {
    const char* column;
    adt::Type type;
    unsigned length, decimals;
    adt::Cell value;
    db::ColumnType expectedType;
    std::function<void(const db::Field&)> check;
};

std::vector<TypeCase> typeCases()
{
    using T = adt::Type;
    using C = db::ColumnType;
    // Worked values. "  lead" is padded to 10 bytes, and asString drops only the trailing spaces.
    // 95.0 with 2 decimals reads as "95.00". Time gives ((9*60+32)*60+5)*1000+120 = 34325120 ms.
    // Money "-12.3456" reads as the integer -123456. The Memo keeps its CRLF and trailing spaces.
    // The 300-byte Image needs more than one memo block at either block size.
    return {
        {"Char", T::Character, 10, 0, "  lead", C::Character,
         [](const db::Field& f) { EXPECT_EQ(f.value().bytes, "  lead    "); EXPECT_EQ(f.asString(), "  lead"); }},
        {"Empty Char", T::Character, 4, 0, "", C::Character,
         [](const db::Field& f) { EXPECT_FALSE(f.isNull()); EXPECT_EQ(f.asString(), ""); }},
        {"8-bit Char", T::Character, 6, 0, "M\xfcller", C::Character,
         [](const db::Field& f) { EXPECT_EQ(f.asString(), "M\xfcller"); }},
        {"CIChar", T::CICharacter, 5, 0, "Ab", C::CICharacter, [](const db::Field& f) { EXPECT_EQ(f.asString(), "Ab"); }},
        {"True", T::Logical, 0, 0, true, C::Logical, [](const db::Field& f) { EXPECT_TRUE(f.asBoolean()); }},
        {"False", T::Logical, 0, 0, false, C::Logical,
         [](const db::Field& f) { EXPECT_FALSE(f.isNull()); EXPECT_FALSE(f.asBoolean()); }},
        {"Numeric", T::Numeric, 8, 2, 95.0, C::Numeric,
         [](const db::Field& f) { EXPECT_EQ(f.asString(), "95.00"); EXPECT_EQ(f.value().number, 95.0); }},
        {"Negative Numeric", T::Numeric, 8, 2, "-1.25", C::Numeric,
         [](const db::Field& f) { EXPECT_EQ(f.value().number, -1.25); }},
        {"Date", T::Date, 0, 0, adt::Date{1984, 2, 29}, C::Date,
         [](const db::Field& f) { EXPECT_EQ(f.asDateTime(), (db::DateTime{1984, 2, 29})); }},
        {"Time", T::Time, 0, 0, adt::Time{9, 32, 5, 120}, C::Time,
         [](const db::Field& f) { EXPECT_EQ(f.value().msec, ((9 * 60 + 32) * 60 + 5) * 1000 + 120); }},
        {"Timestamp", T::Timestamp, 0, 0, adt::Timestamp{{2011, 3, 15}, {9, 32, 0, 250}}, C::Timestamp,
         [](const db::Field& f) { EXPECT_EQ(f.asDateTime(), (db::DateTime{2011, 3, 15, 9, 32, 0, 250})); }},
        {"ModTime", T::ModTime, 0, 0, adt::Timestamp{{1999, 12, 31}, {23, 59, 59, 999}}, C::ModTime,
         [](const db::Field& f) { EXPECT_EQ(f.asDateTime(), (db::DateTime{1999, 12, 31, 23, 59, 59, 999})); }},
        {"Double", T::Double, 0, 0, 93.85422629269223, C::Double,
         [](const db::Field& f) { EXPECT_EQ(f.value().number, 93.85422629269223); }},
        {"Zero Double", T::Double, 0, 0, 0.0, C::Double,
         [](const db::Field& f) { EXPECT_FALSE(f.isNull()); EXPECT_EQ(f.value().number, 0.0); }},
        {"CurDouble", T::CurDouble, 0, 0, -1.5, C::CurDouble, [](const db::Field& f) { EXPECT_EQ(f.value().number, -1.5); }},
        {"Integer", T::Integer, 0, 0, -2147483647, C::Integer, [](const db::Field& f) { EXPECT_EQ(f.asString(), "-2147483647"); }},
        {"ShortInt", T::ShortInt, 0, 0, -32767, C::ShortInt, [](const db::Field& f) { EXPECT_EQ(f.asString(), "-32767"); }},
        {"Money", T::Money, 0, 0, "-12.3456", C::Money,
         [](const db::Field& f) { EXPECT_EQ(f.value().integer, -123456); EXPECT_EQ(f.value().kind, db::Value::Kind::Money); }},
        {"Memo", T::Memo, 0, 0, "line 1\r\nline 2  ", C::Memo,
         [](const db::Field& f) { EXPECT_EQ(f.value().bytes, "line 1\r\nline 2  "); }},
        {"Binary", T::Binary, 0, 0, adt::Bytes{std::string("\0\x01\xff", 3)}, C::Binary,
         [](const db::Field& f) { EXPECT_EQ(f.value().bytes, std::string("\0\x01\xff", 3)); }},
        {"Image", T::Image, 0, 0, adt::Bytes{std::string(300, 'x')}, C::Image,
         [](const db::Field& f) { EXPECT_EQ(f.value().bytes, std::string(300, 'x')); }},
    };
}

TEST(RoundTrip, EveryTypeWithAValueAndWithNull)
{
    // Runs every case with memo blocks of 8 and of 256 bytes, so memos that span several blocks
    // are read at both sizes.
    for (std::uint32_t blockSize : {8u, 256u}) {
        SCOPED_TRACE("memo block size " + std::to_string(blockSize));
        TempDir dir;
        const auto cases = typeCases();
        {
            adt::TableWriter w(dir / "types.adt");
            w.setMemoBlockSize(blockSize);
            for (const auto& c : cases)
                w.addColumn(c.column, c.type, c.length, c.decimals);
            // The two rows hold every column's value and every column's NULL.
            adt::Row values, nulls;
            for (const auto& c : cases) {
                values.push_back(c.value);
                nulls.push_back(adt::null);
            }
            w.addRow(values);
            w.addRow(nulls);
            w.addRow(values); // memos after other memos land on later blocks
            w.write();
        }
        OpenTable t(dir.path(), "types.adt");
        ASSERT_EQ(t.table.recordCount(), 3u);
        for (int row = 0; row < 3; ++row) {
            // Row 0 positions with first and each later row with next, so the loop walks the three
            // records in the order they were written.
            row == 0 ? t.table.first() : t.table.next();
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.column) + " row " + std::to_string(row));
                const db::Field f = t.table.fieldByName(c.column);
                EXPECT_EQ(f.type(), c.expectedType);
                // For every type, the NULL row must report isNull, and asString must give the
                // empty text.
                if (row == 1) {
                    EXPECT_TRUE(f.isNull());
                    EXPECT_EQ(f.asString(), "");
                } else {
                    // ASSERT keeps c.check from running on a value that is unexpectedly NULL.
                    ASSERT_FALSE(f.isNull());
                    c.check(f);
                }
            }
        }
    }
}

// A NULL AutoInc takes the next number. An explicit 10 moves the counter on, so the third row gets
// 11. RowVersion numbers the rows 1, 2, 3 whatever was written.
TEST(RoundTrip, AutoIncrementAndRowVersionNumberThemselvesAndAreNeverNull)
{
    TempDir dir;
    adt::TableWriter w(dir / "auto.adt");
    w.addColumn("Id", adt::Type::AutoInc).addColumn("Version", adt::Type::RowVersion);
    w.addRow({adt::null, adt::null});
    w.addRow({10, adt::null});
    w.addRow({adt::null, adt::null});
    w.write();
    OpenTable t(dir.path(), "auto.adt");
    std::vector<std::string> ids, versions;
    for (t.table.first(); !t.table.eof(); t.table.next()) {
        ids.push_back(t.table.fieldByName("Id").asString());
        versions.push_back(t.table.fieldByName("Version").asString());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "10", "11"}));
    EXPECT_EQ(versions, (std::vector<std::string>{"1", "2", "3"}));
    // Header: next AutoInc value at 0x50, feature flags at 0x58 (memo 0x01, AutoInc 0x02, RowVersion 0x20).
    const std::string bytes = dbtest::readBytes(dir / "auto.adt");
    // After the highest id, 11, the header stores 12 as the next value.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0x50]), 12);
    // The 0x23 mask keeps the three named flags. 0x22 means AutoInc and RowVersion are set and the
    // memo flag is clear, because there is no memo column.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0x58]) & 0x23, 0x22);
}

TEST(RoundTrip, DeletedRecordsAreSkippedAndFormTheFreeList)
{
    TempDir dir;
    adt::TableWriter w(dir / "pat.adt");
    w.addColumn("Chart Number", adt::Type::Character, 8);
    w.addRow({"A1"});
    w.addDeletedRow({"B2"});
    w.addRow({"C3"});
    w.addDeletedRow({"D4"});
    w.write();

    const std::string bytes = dbtest::readBytes(dir / "pat.adt");
    // 600 is the 400-byte header plus one 200-byte descriptor, and 13 is the 5-byte record header
    // plus 8 characters.
    const std::size_t dataOffset = 600, recordLength = 13;
    // Deleted rows still take their place in the file, so four records are stored.
    ASSERT_EQ(bytes.size(), dataOffset + 4 * recordLength);
    EXPECT_EQ(bytes[0x28], 4); // head of the list: record 4, which links to record 2
    EXPECT_EQ(bytes[0x30], 2);
    // Byte 1 of record 4 (index 3) holds 2, the link to record 2 in the free list.
    EXPECT_EQ(bytes[dataOffset + 3 * recordLength + 1], 2);
    // Record 4 starts with status byte 0x05, the value a deleted record carries here.
    EXPECT_EQ(bytes[dataOffset + 3 * recordLength], 0x05);

    OpenTable t(dir.path(), "pat.adt");
    // recordCount counts only the live records.
    EXPECT_EQ(t.table.recordCount(), 2u);
    t.table.first();
    EXPECT_EQ(t.table.fieldByName("Chart Number").asString(), "A1");
    t.table.next();
    EXPECT_EQ(t.table.fieldByName("Chart Number").asString(), "C3");
    t.table.next();
    EXPECT_TRUE(t.table.eof());
    EXPECT_FALSE(t.table.locate("Chart Number", "B2"));
    EXPECT_FALSE(t.table.locate("Chart Number", "D4"));
}

TEST(RoundTrip, OlderEnginesLiveStatusZeroIsRead)
{
    TempDir dir;
    adt::TableWriter w(dir / "old.adt");
    // Writes 0x00 as the live status instead of the writer's default, and the reader must still
    // count the record as live.
    w.setLiveStatus(0x00);
    w.addColumn("Code", adt::Type::Character, 3);
    w.addRow({"X"});
    w.write();
    OpenTable t(dir.path(), "old.adt");
    EXPECT_EQ(t.table.recordCount(), 1u);
}

TEST(RoundTrip, LocateIsExactAndCaseSensitiveOverManyWindowsOfRecords)
{
    TempDir dir;
    {
        // 3000 rows of 413 bytes (5 + 8 + 400) make a file large enough to need many windows, so
        // lookups cross window ends.
        adt::TableWriter w(dir / "many.adt");
        w.addColumn("Chart Number", adt::Type::Character, 8).addColumn("Name", adt::Type::Character, 400);
        for (int i = 0; i < 3000; ++i)
            w.addRow({"C" + std::to_string(i), "name " + std::to_string(i)});
        // The row with a NULL chart goes last, so it is the record that last() must reach.
        w.addRow({adt::null, "null chart"});
        w.write();
    }
    OpenTable t(dir.path(), "many.adt");
    auto& tab = t.table;
    ASSERT_TRUE(tab.locate("Chart Number", "C2999"));
    EXPECT_EQ(tab.fieldByName("Name").asString(), "name 2999");
    ASSERT_TRUE(tab.locate("chart number", "C7")); // column names ignore case, values do not
    EXPECT_EQ(tab.fieldByName("Name").asString(), "name 7");
    EXPECT_FALSE(tab.locate("Chart Number", "c7"));
    // Only whole values match: a prefix finds nothing.
    EXPECT_FALSE(tab.locate("Chart Number", "C"));
    // The stored value is padded with spaces, yet a value with a trailing space does not match,
    // because comparison uses the trimmed text.
    EXPECT_FALSE(tab.locate("Chart Number", "C7 "));
    EXPECT_FALSE(tab.locate("Name", "name 7 ")); // whole value, as presented
    ASSERT_TRUE(tab.locate("Chart Number", "")); // NULL reads as the empty text
    EXPECT_EQ(tab.fieldByName("Name").asString(), "null chart");
    EXPECT_EQ(tab.recordCount(), 3001u);
    tab.last();
    EXPECT_EQ(tab.fieldByName("Name").asString(), "null chart");
    // locate finds C1500 even though the last record is current, so the search does not depend on
    // where the table stands.
    ASSERT_TRUE(tab.locate("Chart Number", "C1500"));
    EXPECT_EQ(tab.fieldByName("Name").asString(), "name 1500");
}

// Deleted records spread over many windows: walking the rows, reading a row found by a lookup after the scan
// went on, and several lookups in one pass all count only the live records, in natural order.
TEST(RoundTrip, DeletedRecordsAmongManyWindowsKeepRowsInOrder)
{
    TempDir dir;
    std::vector<std::string> live;
    {
        adt::TableWriter w(dir / "gaps.adt");
        w.addColumn("Chart Number", adt::Type::Character, 8).addColumn("Name", adt::Type::Character, 400);
        for (int i = 0; i < 3000; ++i) {
            const std::string chart = "C" + std::to_string(i);
            // Runs of deleted records at the start, across window ends and at the end.
            if (i < 3 || i % 7 == 0 || (i >= 600 && i < 700) || i >= 2990) {
                w.addDeletedRow({chart, "deleted " + chart});
            } else {
                w.addRow({chart, "name " + chart});
                live.push_back(chart);
            }
        }
        w.write();
    }
    OpenTable t(dir.path(), "gaps.adt");
    auto& tab = t.table;
    std::vector<std::string> walked;
    for (tab.first(); !tab.eof(); tab.next())
        walked.push_back(tab.fieldByName("Chart Number").asString());
    EXPECT_EQ(walked, live);

    // A second table starts with nothing scanned, so locateEach and moveTo begin from a fresh
    // state.
    OpenTable fresh(dir.path(), "gaps.adt");
    // Wanted values mix live rows (C5, C4, C1000) and deleted ones: C2989 (7*427), C650, C1001
    // (7*143), C0 and C2999. They are listed out of file order.
    const std::vector<std::string> wanted = {"C2989", "C5", "C650", "C1001", "C0", "C1000", "C2999", "C4"};
    // Returns, for each wanted value in the same order, its index among the live records, or
    // notFound if no live record holds it.
    const std::vector<std::size_t> found = fresh.table.locateEach("Chart Number", wanted);
    ASSERT_EQ(found.size(), wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        SCOPED_TRACE(wanted[i]);
        const auto at = std::find(live.begin(), live.end(), wanted[i]);
        if (at == live.end()) {
            EXPECT_EQ(found[i], db::DataSet::notFound);
            continue;
        }
        // The index counts live records only. C4, for example, is live index 1, because C0-C2 are
        // deleted and C3 is index 0.
        ASSERT_EQ(found[i], static_cast<std::size_t>(at - live.begin()));
        fresh.table.moveTo(found[i]);
        EXPECT_EQ(fresh.table.fieldByName("Name").asString(), "name " + wanted[i]);
    }
    // A row before the scan's window is read again from the file.
    fresh.table.moveTo(1);
    EXPECT_EQ(fresh.table.fieldByName("Chart Number").asString(), live[1]);
    // The count matches the live rows even after moving backwards and forwards.
    EXPECT_EQ(fresh.table.recordCount(), live.size());
    fresh.table.last();
    EXPECT_EQ(fresh.table.fieldByName("Chart Number").asString(), live.back());
}

TEST(RoundTrip, ATableBeingAppendedToIsReadAsFarAsItIsWhole)
{
    TempDir dir;
    {
        adt::TableWriter w(dir / "grow.adt");
        w.addColumn("Code", adt::Type::Character, 4);
        for (const char* c : {"A", "B", "C"})
            w.addRow({c});
        w.write();
    }
    const std::string whole = dbtest::readBytes(dir / "grow.adt");
    // 9 bytes per record: the 5-byte record header plus 4 characters.
    const std::size_t recordLength = 9;

    // The header already counts a record whose bytes are only partly there.
    dbtest::writeBytes(dir / "grow.adt", whole.substr(0, whole.size() - recordLength + 3));
    {
        OpenTable t(dir.path(), "grow.adt");
        EXPECT_EQ(t.table.recordCount(), 2u);
    }
    // A record is there but the header does not count it yet.
    std::string more = whole + std::string("\x04\0\0\0\0D   ", recordLength);
    dbtest::writeBytes(dir / "grow.adt", more);
    {
        OpenTable t(dir.path(), "grow.adt");
        EXPECT_EQ(t.table.recordCount(), 3u);
        EXPECT_FALSE(t.table.locate("Code", "D"));
    }
}

} // namespace
