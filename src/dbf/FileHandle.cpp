#include "dbf/FileHandle.h"
#include "dbf/DbfError.h"
#include <cstring>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace dbf {

FileHandle::~FileHandle() { close(); }

FileHandle::FileHandle(FileHandle&& o) noexcept : path_(std::move(o.path_))
{
#ifdef _WIN32
    handle_ = std::exchange(o.handle_, nullptr);
#else
    fd_ = std::exchange(o.fd_, -1);
#endif
}

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept
{
    if (this != &o) {
        close();
        path_ = std::move(o.path_);
#ifdef _WIN32
        handle_ = std::exchange(o.handle_, nullptr);
#else
        fd_ = std::exchange(o.fd_, -1);
#endif
    }
    return *this;
}

void FileHandle::fail(const std::string& what) const
{
#ifdef _WIN32
    const DWORD err = GetLastError();
    char buf[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err, 0, buf, sizeof buf, nullptr);
    std::string text = buf;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
#else
    const std::string text = std::strerror(errno);
#endif
    throw DbfError(path_ + ": " + what + ": " + text);
}

#ifdef _WIN32

void FileHandle::open(const std::string& path, bool writable, Share share)
{
    close();
    path_ = path;
    const DWORD access = GENERIC_READ | (writable ? GENERIC_WRITE : 0);
    const DWORD shareMode = share == Share::Exclusive ? 0 : (FILE_SHARE_READ | FILE_SHARE_WRITE);
    HANDLE h = CreateFileA(path.c_str(), access, shareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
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
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(static_cast<HANDLE>(handle_), flags, 0, static_cast<DWORD>(length & 0xFFFFFFFFu),
                   static_cast<DWORD>(length >> 32), &ov))
        return true;
    const DWORD err = GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING)
        return false;
    fail("cannot lock");
}

void FileHandle::unlock(std::uint64_t offset, std::uint64_t length) noexcept
{
    OVERLAPPED ov = overlappedAt(offset);
    UnlockFileEx(static_cast<HANDLE>(handle_), 0, static_cast<DWORD>(length & 0xFFFFFFFFu),
                 static_cast<DWORD>(length >> 32), &ov);
}

#else

void FileHandle::open(const std::string& path, bool writable, Share share)
{
    close();
    path_ = path;
    // An exclusive open takes a write lock on the marker, which needs write access.
    const bool rw = writable || share == Share::Exclusive;
    const int fd = ::open(path.c_str(), (rw ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open");
    fd_ = fd;
    const bool exclusive = share == Share::Exclusive;
    if (!tryLock(OpenMarker, 1, exclusive)) {
        close();
        throw LockError(path + (exclusive ? ": the file is in use by another program"
                                          : ": the file is in exclusive use by another program"));
    }
}

void FileHandle::create(const std::string& path)
{
    close();
    path_ = path;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        fail("cannot create");
    fd_ = fd;
}

void FileHandle::close() noexcept
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool FileHandle::isOpen() const { return fd_ >= 0; }

std::size_t FileHandle::readAt(std::uint64_t offset, void* buffer, std::size_t n) const
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd_, static_cast<char*>(buffer) + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot read");
        }
        if (r == 0)
            break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

void FileHandle::writeAt(std::uint64_t offset, const void* data, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r =
            ::pwrite(fd_, static_cast<const char*>(data) + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write");
        }
        done += static_cast<std::size_t>(r);
    }
}

std::uint64_t FileHandle::size() const
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        fail("cannot read the file size");
    return static_cast<std::uint64_t>(st.st_size);
}

void FileHandle::truncate(std::uint64_t size)
{
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        fail("cannot set the file size");
}

void FileHandle::sync()
{
    if (::fdatasync(fd_) != 0)
        fail("cannot flush to disk");
}

bool FileHandle::tryLock(std::uint64_t offset, std::uint64_t length, bool exclusive)
{
    struct flock fl {};
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;
    for (;;) {
        if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EACCES)
            return false;
        fail("cannot lock");
    }
}

void FileHandle::unlock(std::uint64_t offset, std::uint64_t length) noexcept
{
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    ::fcntl(fd_, F_OFD_SETLK, &fl);
}

#endif

void FileHandle::readExact(std::uint64_t offset, void* buffer, std::size_t n, const char* what) const
{
    if (readAt(offset, buffer, n) != n)
        throw DbfError(path_ + ": " + what + " lies past the end of the file");
}

void FileHandle::lock(std::uint64_t offset, std::uint64_t length, bool exclusive, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(200);
    while (!tryLock(offset, length, exclusive)) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw LockError(path_ + ": the table is locked by another user");
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
}

} // namespace dbf
