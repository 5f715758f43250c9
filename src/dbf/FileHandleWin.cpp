// The Windows side of FileHandle: Win32 file handles, share modes and LockFileEx byte ranges.
#include "dbf/FileHandle.h"
#include "dbf/DbfError.h"
#include <algorithm>
#include <utility>
#include <windows.h>

namespace dbf {

// The moved-from object keeps a null handle, so its destructor closes nothing.
FileHandle::FileHandle(FileHandle&& o) noexcept : path_(std::move(o.path_)), handle_(std::exchange(o.handle_, nullptr)) {}

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept
{
    if (this != &o) {
        close();
        path_ = std::move(o.path_);
        handle_ = std::exchange(o.handle_, nullptr);
    }
    return *this;
}

void FileHandle::fail(const std::string& what) const
{
    // The error code is read first, before any other call can overwrite it. The text goes into a
    // fixed 256-byte buffer and is trimmed of trailing line breaks and periods.
    const DWORD err = GetLastError();
    char buf[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err, 0, buf, sizeof buf, nullptr);
    std::string text = buf;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    throw DbfError(path_ + ": " + what + ": " + text);
}

void FileHandle::open(const std::string& path, bool writable, Share share)
{
    close();
    path_ = path;
    const DWORD access = GENERIC_READ | (writable ? GENERIC_WRITE : 0);
    // Exclusivity here comes from the share mode: 0 refuses any other open of the file while this
    // handle is open.
    const DWORD shareMode = share == Share::Exclusive ? 0 : (FILE_SHARE_READ | FILE_SHARE_WRITE);
    HANDLE h = CreateFileA(path.c_str(), access, shareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A sharing violation becomes a LockError, so callers can tell a file in use from other
        // failures to open.
        if (GetLastError() == ERROR_SHARING_VIOLATION)
            throw LockError(path + ": the file is in use by another program");
        fail("cannot open");
    }
    handle_ = h;
}

void FileHandle::create(const std::string& path)
{
    close();
    path_ = path;
    // CREATE_NEW fails when the file exists, and share mode 0 keeps others out while this handle
    // is open.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        fail("cannot create");
    handle_ = h;
}

void FileHandle::close() noexcept
{
    if (handle_) {
        CloseHandle(static_cast<HANDLE>(handle_));
        handle_ = nullptr;
    }
}

bool FileHandle::isOpen() const { return handle_ != nullptr; }

// Splits a 64-bit position into the low and high 32-bit halves that OVERLAPPED carries. ReadFile,
// WriteFile and LockFileEx take their position from it.
static OVERLAPPED overlappedAt(std::uint64_t offset)
{
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return ov;
}

std::size_t FileHandle::readAt(std::uint64_t offset, void* buffer, std::size_t n) const
{
    std::size_t done = 0;
    while (done < n) {
        OVERLAPPED ov = overlappedAt(offset + done);
        DWORD got = 0;
        // Each call asks for at most 2^30 bytes so that the count fits the DWORD the call takes. A
        // zero count or ERROR_HANDLE_EOF ends the loop, and the caller gets a short total.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
        if (!ReadFile(static_cast<HANDLE>(handle_), static_cast<char*>(buffer) + done, want, &got, &ov)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            fail("cannot read");
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

void FileHandle::writeAt(std::uint64_t offset, const void* data, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        OVERLAPPED ov = overlappedAt(offset + done);
        DWORD put = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
        // A write that reports success but zero bytes is treated as a failure; otherwise the loop
        // would repeat without progress.
        if (!WriteFile(static_cast<HANDLE>(handle_), static_cast<const char*>(data) + done, want, &put, &ov) || put == 0)
            fail("cannot write");
        done += put;
    }
}

std::uint64_t FileHandle::size() const
{
    LARGE_INTEGER s;
    if (!GetFileSizeEx(static_cast<HANDLE>(handle_), &s))
        fail("cannot read the file size");
    return static_cast<std::uint64_t>(s.QuadPart);
}

void FileHandle::truncate(std::uint64_t size)
{
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    // Sets the file's end to exactly size, shortening or lengthening the file.
    if (!SetFileInformationByHandle(static_cast<HANDLE>(handle_), FileEndOfFileInfo, &info, sizeof info))
        fail("cannot set the file size");
}

void FileHandle::sync()
{
    if (!FlushFileBuffers(static_cast<HANDLE>(handle_)))
        fail("cannot flush to disk");
}

bool FileHandle::tryLock(std::uint64_t offset, std::uint64_t length, bool exclusive)
{
    OVERLAPPED ov = overlappedAt(offset);
    // LOCKFILE_FAIL_IMMEDIATELY makes a conflict fail at once instead of waiting, so the retry
    // loop in lock keeps control of the timeout.
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    // The 64-bit length is passed as its low and high 32-bit halves.
    if (LockFileEx(static_cast<HANDLE>(handle_), flags, 0, static_cast<DWORD>(length & 0xFFFFFFFFu),
                   static_cast<DWORD>(length >> 32), &ov))
        return true;
    const DWORD err = GetLastError();
    // ERROR_LOCK_VIOLATION means the range is held elsewhere; ERROR_IO_PENDING is also taken as a
    // conflict.
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING)
        return false;
    fail("cannot lock");
}

void FileHandle::unlock(std::uint64_t offset, std::uint64_t length) noexcept
{
    // The offset and length must match those of the lock being released. Errors are ignored
    // because this is noexcept and runs from destructors.
    OVERLAPPED ov = overlappedAt(offset);
    UnlockFileEx(static_cast<HANDLE>(handle_), 0, static_cast<DWORD>(length & 0xFFFFFFFFu),
                 static_cast<DWORD>(length >> 32), &ov);
}

} // namespace dbf
