// A writer that dies half-way (killed, or stopped by a full disk) leaves a table that opens and reads
// without error, holds only whole rows, and takes the next append.
#include "TestSupport.h"
#include "dbf/Table.h"
#include <gtest/gtest.h>
#include <fstream>
#include <csignal>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace dbftest;
using dbf::Value;

namespace {

const std::vector<dbf::FieldSpec> logFields = {
    {"TRANSTYPE", 'C', 10}, {"RECPORT", 'C', 100}, {"REPPORT", 'C', 100}, {"REQUEST", 'M'}, {"RESULT", 'C', 254}};

dbf::Row rowFor(int n)
{
    const std::string tag = "row" + std::to_string(n);
    return {Value::text("TCP"), Value::text(tag), Value::text(tag),
            Value::text(std::string(static_cast<std::size_t>(300 + n % 900), 'r') + tag), Value::text(tag)};
}

// Where a record's flag byte lies in a table file's bytes.
std::size_t flagOffset(const std::string& bytes, std::size_t record)
{
    const auto hdrLen = static_cast<std::size_t>(static_cast<unsigned char>(bytes[8]) |
                                                 (static_cast<unsigned char>(bytes[9]) << 8));
    const auto recLen = static_cast<std::size_t>(static_cast<unsigned char>(bytes[10]) |
                                                 (static_cast<unsigned char>(bytes[11]) << 8));
    return hdrLen + record * recLen;
}

// Every row is whole: its ports, memo and result all name the same row.
void expectWholeRows(const std::string& path)
{
    dbf::Table t;
    t.open(path);
    const auto count = t.recordCount();
    for (dbf::RecordNumber r = 0; r < count; ++r) {
        const dbf::Row row = t.readRow(r);
        const std::string tag = row[1].text();
        ASSERT_EQ(tag, "row" + std::to_string(r));
        const dbf::Row expected = rowFor(static_cast<int>(r));
        ASSERT_EQ(row, expected) << "record " << r;
    }
    if (haveDbfread()) {
        const auto theirs = dbfreadDump(path);
        ASSERT_EQ(theirs.status, 0) << theirs.output;
        std::string ours = ourDump(t);
        // Killed between raising the count and writing the row's flag byte (a window of one write), the
        // last row still carries the end mark, where dbfread stops: it then shows one row less.
        const std::string bytes = readFile(path);
        if (count > 0 && bytes[flagOffset(bytes, count - 1)] == '\x1A')
            ours.erase(ours.rfind('\n', ours.size() - 2) + 1);
        EXPECT_EQ(ours, theirs.output);
    }
    t.appendRow(rowFor(static_cast<int>(count)));
    EXPECT_EQ(t.recordCount(), count + 1);
    EXPECT_EQ(t.value(count, 3), rowFor(static_cast<int>(count))[3]);
}

} // namespace

TEST(DbfCrash, KilledWhileAppendingLeavesAValidTable)
{
    std::mt19937 random(12345);
    for (std::uint8_t version : {0x8B, 0x30}) {
        SCOPED_TRACE(static_cast<int>(version));
        TempDir dir;
        const std::string path = dir.file("log.dbf");
        dbf::Table::create(path, version, logFields);
        for (int round = 0; round < 4; ++round) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                try {
                    dbf::Table t;
                    t.open(path);
                    for (int n = static_cast<int>(t.recordCount());; ++n)
                        t.appendRow(rowFor(n));
                } catch (...) {
                }
                _exit(3);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 60));
            kill(child, SIGKILL);
            int status = 0;
            waitpid(child, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own";
            expectWholeRows(path);
        }
    }
}

// A writer killed between raising the count and writing its row's flag byte leaves the counted row behind an
// end-of-file mark; the next append takes the mark off, so other programs read past it to the new rows.
TEST(DbfCrash, TheNextAppendUnmarksARowLeftBehindTheEndMark)
{
    for (std::uint8_t version : {0x8B, 0x30}) {
        SCOPED_TRACE(static_cast<int>(version));
        TempDir dir;
        const std::string path = dir.file("log.dbf");
        dbf::Table::create(path, version, logFields);
        std::size_t flagAt = 0;
        {
            dbf::Table t;
            t.open(path);
            for (int n = 0; n < 3; ++n)
                t.appendRow(rowFor(n));
            flagAt = flagOffset(readFile(path), 2);
        }
        {
            std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
            f.seekp(static_cast<std::streamoff>(flagAt));
            f.put('\x1A');
        }
        dbf::Table t;
        t.open(path);
        t.appendRows({rowFor(3), rowFor(4)});
        EXPECT_EQ(t.recordCount(), 5u);
        EXPECT_EQ(readFile(path)[flagAt], ' ');
        expectWholeRows(path);  // with dbfread, when present, reading all five
    }
}

TEST(DbfCrash, AFullDiskWhileAppendingIsAnErrorAndLosesNothing)
{
    for (std::uint8_t version : {0x83, 0x30}) {
        SCOPED_TRACE(static_cast<int>(version));
        TempDir dir;
        const std::string path = dir.file("log.dbf");
        dbf::Table::create(path, version, logFields);
        {
            dbf::Table t;
            t.open(path);
            for (int n = 0; n < 3; ++n)
                t.appendRow(rowFor(n));
        }
        // The appending process may grow no file beyond what the memo file has now plus a few bytes: the
        // memo block of the next row cannot be written whole.
        const auto memoSize = fs::file_size(fs::path(path).replace_extension(version == 0x30 ? ".fpt" : ".dbt"));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {static_cast<rlim_t>(memoSize + 100), static_cast<rlim_t>(memoSize + 100)};
            setrlimit(RLIMIT_FSIZE, &limit);
            try {
                dbf::Table t;
                t.open(path);
                t.appendRow(rowFor(3));
                _exit(1);  // no error reported
            } catch (const dbf::DbfError& e) {
                _exit(std::string(e.what()).find("cannot write") != std::string::npos ? 0 : 2);
            } catch (...) {
                _exit(3);
            }
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        expectWholeRows(path);
    }
}
