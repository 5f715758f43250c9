// The order in which an append reaches the disk: the row and its memo are flushed before the header's count
// is raised, and the raised count (with the row's flag byte) is flushed before the append returns, so a row
// whose answer has gone out stays counted after a power loss. The system's write and flush calls are
// watched by defining them in this program, in front of the C library's.
#include "TestSupport.h"
#include "dbf/Table.h"
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

namespace {

struct Call {
    enum Kind { Write, Flush } kind;
    int fd;
    std::uint64_t offset;
    std::size_t bytes;
};

std::mutex callsMutex;
std::vector<Call> calls;
bool watching = false;

void note(const Call& call)
{
    std::lock_guard lock(callsMutex);
    if (watching)
        calls.push_back(call);
}

} // namespace

extern "C" ssize_t pwrite(int fd, const void* data, size_t n, off_t offset)
{
    using Fn = ssize_t (*)(int, const void*, size_t, off_t);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pwrite"));
    note({Call::Write, fd, static_cast<std::uint64_t>(offset), n});
    return real(fd, data, n, offset);
}

extern "C" int fdatasync(int fd)
{
    using Fn = int (*)(int);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fdatasync"));
    note({Call::Flush, fd, 0, 0});
    return real(fd);
}

TEST(DbfDurability, RowIsFlushedBeforeItsCountAndTheCountBeforeTheAppendReturns)
{
    using dbftest::TempDir;
    TempDir dir;
    const std::string path = dir.file("log.dbf");
    dbf::Table::create(path, 0x8B,
                       {{"TRANSTYPE", 'C', 10}, {"RECPORT", 'C', 100}, {"REQUEST", 'M'}, {"RESULT", 'C', 254}});
    dbf::Table table;
    table.open(path);
    // Single rows, then several rows in one append (as log rows that came together are written).
    for (std::size_t rows : {1, 1, 3}) {
        SCOPED_TRACE(rows);
        {
            std::lock_guard lock(callsMutex);
            calls.clear();
            watching = true;
        }
        table.appendRows(std::vector<dbf::Row>(
            rows, {dbf::Value::text("TCP"), dbf::Value::text("127.0.0.1:4000"),
                   dbf::Value::text(std::string(700, 'q') + "        "), dbf::Value::text("Data Sent OK")}));
        std::vector<Call> seen;
        {
            std::lock_guard lock(callsMutex);
            watching = false;
            seen = calls;
        }
        // The header's count: the write at offset 1 (last-update date and count) names the table's handle.
        const auto header = std::find_if(seen.begin(), seen.end(),
                                         [](const Call& c) { return c.kind == Call::Write && c.offset == 1; });
        ASSERT_NE(header, seen.end());
        const int tableFd = header->fd;
        auto flushedAfter = [&](std::vector<Call>::const_iterator from, std::vector<Call>::const_iterator to,
                                int fd) {
            return std::any_of(from, to, [&](const Call& c) { return c.kind == Call::Flush && c.fd == fd; });
        };
        // Every write before the count (the row, the memo blocks) is flushed before the count is written.
        bool memoWritten = false;
        for (auto it = seen.cbegin(); it != std::vector<Call>::const_iterator(header); ++it) {
            if (it->kind != Call::Write)
                continue;
            memoWritten |= it->fd != tableFd;
            EXPECT_TRUE(flushedAfter(it + 1, header, it->fd))
                << "a write of " << it->bytes << " bytes at " << it->offset << " is not flushed before the count";
        }
        EXPECT_TRUE(memoWritten) << "the request's memo text was not written";
        // However many rows, the table is flushed twice: before the count and after it.
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                                [&](const Call& c) { return c.kind == Call::Flush && c.fd == tableFd; }),
                  2);
        // The count and every later write to the table are flushed before appendRow returned.
        for (auto it = std::vector<Call>::const_iterator(header); it != seen.cend(); ++it) {
            if (it->kind == Call::Write) {
                EXPECT_TRUE(flushedAfter(it + 1, seen.cend(), it->fd))
                    << "a write of " << it->bytes << " bytes at " << it->offset << " is not flushed before the return";
            }
        }
    }
    EXPECT_EQ(table.recordCount(), 5u);
    for (dbf::RecordNumber r = 0; r < 5; ++r)
        EXPECT_EQ(table.value(r, 2).text(), std::string(700, 'q') + "        ");
}
