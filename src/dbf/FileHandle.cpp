/*
 * Holds the parts of FileHandle shared by both systems: closing on destruction, an exact read that
 * turns a short read into a DbfError, and a blocking lock that polls tryLock until a deadline.
 */
#include "dbf/FileHandle.h"
#include "dbf/DbfError.h"
#include <algorithm>
#include <thread>

// What both systems share; the system calls are in FileHandleWin.cpp and FileHandlePosix.cpp.
namespace dbf {

FileHandle::~FileHandle() { close(); }

void FileHandle::readExact(std::uint64_t offset, void* buffer, std::size_t n, const char* what) const
{
    if (readAt(offset, buffer, n) != n)
        throw DbfError(path_ + ": " + what + " lies past the end of the file");
}

void FileHandle::lock(std::uint64_t offset, std::uint64_t length, bool exclusive, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The pause between tries doubles from 200 µs up to a 10 ms cap: 200, 400, 800, 1600, 3200,
    // 6400, then 10000 µs each time. The deadline is checked only after a failed try, so a zero
    // timeout still makes one attempt.
    auto pause = std::chrono::microseconds(200);
    while (!tryLock(offset, length, exclusive)) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw LockError(path_ + ": the table is locked by another user");
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
}

} // namespace dbf
