// dBase table locks on Windows against another process: a program that holds the header or a row with
// LockFileEx holds our writes back until it lets go, and one that has the table open without sharing keeps
// our opens out.
#include "TestSupport.h"
#include "dbf/DbfError.h"
#include "dbf/Table.h"
#include <gtest/gtest.h>
#include <windows.h>

using namespace dbftest;
using dbf::Value;

namespace {

// The lock holder running as its own process; it lets go when released or destroyed.
class Holder {
public:
    Holder(const std::string& file, const std::string& mode, const TempDir& dir)
        : ready_(dir.file("ready-" + std::to_string(++count_))), release_(dir.file("release-" + std::to_string(count_)))
    {
        std::string command = "\"" + std::string(LOCKHOLDER) + "\" \"" + file + "\" " + mode + " \"" + ready_ + "\" \"" +
                              release_ + "\"";
        STARTUPINFOA si{};
        si.cb = sizeof si;
        if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &process_))
            throw std::runtime_error("cannot start " + command);
        for (int i = 0; i < 3000 && !fs::exists(ready_); ++i) {
            DWORD code = STILL_ACTIVE;
            if (GetExitCodeProcess(process_.hProcess, &code) && code != STILL_ACTIVE)
                throw std::runtime_error("the lock holder ended with status " + std::to_string(code));
            Sleep(10);
        }
        if (!fs::exists(ready_))
            throw std::runtime_error("the lock holder did not take its lock");
    }
    ~Holder() { release(); }
    void release()
    {
        if (!process_.hProcess)
            return;
        std::ofstream(release_).put('x');
        WaitForSingleObject(process_.hProcess, 30000);
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
        process_ = {};
    }

private:
    static inline int count_ = 0;
    std::string ready_, release_;
    PROCESS_INFORMATION process_{};
};

dbf::OpenOptions quick()
{
    dbf::OpenOptions o;
    o.lockTimeout = std::chrono::milliseconds(300);
    return o;
}

TEST(WindowsTableLocks, AnotherProcessHoldingTheHeaderOrARowHoldsThoseWritesBack)
{
    for (std::uint8_t version : {0x8B, 0x30}) {
        SCOPED_TRACE(static_cast<int>(version));
        TempDir dir;
        const std::string path = dir.file("t.dbf");
        dbf::Table::create(path, version, {{"NAME", 'C', 8}, {"NOTES", 'M'}});
        dbf::Table table;
        table.open(path, quick());
        table.appendRow({Value::text("r0"), Value::text("memo r0")});
        table.appendRow({Value::text("r1"), Value::text("memo r1")});
        const std::uint64_t headerLock = version == 0x30 ? 0x7FFFFFFEull : 0xEFFFFFFEull;
        {
            Holder header(path, "range:" + std::to_string(headerLock) + ":1", dir);
            EXPECT_THROW(table.appendRow({Value::text("late")}), dbf::LockError);
            table.setValue(0, 0, Value::text("r0new")); // a row update takes no header lock
        }
        {
            // The record lock of row 0 at the byte below the header lock, as the level's own engines set it.
            Holder row(path, "range:" + std::to_string(headerLock - 1) + ":1", dir);
            EXPECT_THROW(table.setValue(0, 0, Value::text("x")), dbf::LockError);
            table.setValue(1, 0, Value::text("r1new"));
            row.release();
            table.setValue(0, 0, Value::text("r0last"));
        }
        table.appendRow({Value::text("late"), Value::text("memo late")});
        EXPECT_EQ(table.recordCount(), 3u);
        EXPECT_EQ(table.value(0, 0).text(), "r0last");
        EXPECT_EQ(table.value(1, 0).text(), "r1new");
        EXPECT_EQ(table.value(2, 1).text(), "memo late");
    }
}

TEST(WindowsTableLocks, TableOpenWithoutSharingElsewhereCannotBeOpened)
{
    TempDir dir;
    const std::string path = dir.file("t.dbf");
    dbf::Table::create(path, 0x03, {{"NAME", 'C', 8}});
    {
        Holder exclusive(path, "nosharing", dir);
        dbf::Table table;
        EXPECT_THROW(table.open(path, quick()), dbf::LockError);
    }
    dbf::Table table;
    table.open(path, quick());
    EXPECT_EQ(table.recordCount(), 0u);
}

} // namespace
