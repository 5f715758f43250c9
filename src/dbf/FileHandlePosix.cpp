// The POSIX side of FileHandle: file descriptors and open-file-description (OFD) byte-range locks.
#include "dbf/FileHandle.h"
#include "dbf/DbfError.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace dbf {

// The moved-from object is left with fd -1, so its destructor closes nothing.
FileHandle::FileHandle(FileHandle&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept
{
    if (this != &o) {
        // The descriptor this object already holds is closed first, and the OFD locks taken
        // through it go with it.
        close();
        path_ = std::move(o.path_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

void FileHandle::fail(const std::string& what) const
{
    // This relies on errno still holding the failing call's code. The message reads "<path>:
    // <what>: <system text>".
    throw DbfError(path_ + ": " + what + ": " + std::strerror(errno));
}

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
    // Every open takes a lock on the marker byte. Shared opens take read locks, which coexist; an
    // exclusive open takes a write lock, which conflicts with any other lock on it. So one
    // exclusive open shuts out all others, and the reverse.
    if (!tryLock(OpenMarker, 1, exclusive)) {
        // The descriptor is closed before throwing, so a failed open leaves the handle closed.
        close();
        throw LockError(path + (exclusive ? ": the file is in use by another program"
                                          : ": the file is in exclusive use by another program"));
    }
}

void FileHandle::create(const std::string& path)
{
    close();
    path_ = path;
    // O_EXCL makes creation fail when the file exists. The mode 0666 is then reduced by the
    // process umask.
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
        // pread may return fewer bytes than asked, so the loop continues from where it stopped.
        // EINTR is retried; a return of 0 is the end of the file and leaves a short count for the
        // caller.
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
        // pwrite may also write only part of the data, so the loop resumes at the next unwritten
        // byte until all n are written.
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
    // fdatasync flushes the data, plus the metadata needed to read it back.
    if (::fdatasync(fd_) != 0)
        fail("cannot flush to disk");
}

bool FileHandle::tryLock(std::uint64_t offset, std::uint64_t length, bool exclusive)
{
    struct flock fl {};
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    // OFD locks belong to the open file description rather than the process, which lets two opens
    // in one process conflict; they require l_pid to be 0.
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;
    for (;;) {
        if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0)
            return true;
        if (errno == EINTR)
            continue;
        // EAGAIN and EACCES both mean a conflicting lock is held elsewhere; any other error is a
        // real failure.
        if (errno == EAGAIN || errno == EACCES)
            return false;
        fail("cannot lock");
    }
}

// The result is ignored because this is noexcept and runs from destructors such as RangeLock's.
void FileHandle::unlock(std::uint64_t offset, std::uint64_t length) noexcept
{
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    ::fcntl(fd_, F_OFD_SETLK, &fl);
}

} // namespace dbf
