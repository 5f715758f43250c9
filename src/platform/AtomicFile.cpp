/*
 * Replaces a file in one step. The constructor checks that the target is writable and creates a
 * fresh temporary file beside it. write appends to that file, and commit flushes it and renames it
 * over the target. The destructor removes the temporary file unless commit succeeded.
 * FailWritesAfter arms a per-thread byte budget past which write fails.
 */
#include "AtomicFile.h"
#include "FsPath.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

thread_local bool failArmed = false;
thread_local std::size_t failBudget = 0;
// The counter is shared by all threads, so each temporary name taken within one process differs.
std::atomic<unsigned> tempCounter{0};

// The text of an errno value.
std::string reason(int err) { return std::generic_category().message(err); }
#ifdef _WIN32
// The text of a Windows error code.
std::string systemReason(DWORD err) { return std::system_category().message(static_cast<int>(err)); }
#endif

std::string createError(const std::string& path, const std::string& why)
{
    return "Cannot create file \"" + path + "\". " + why;
}

int processId()
{
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

} // namespace

AtomicFile::FailWritesAfter::FailWritesAfter(std::size_t bytes)
{
    failArmed = true;
    failBudget = bytes;
}

AtomicFile::FailWritesAfter::~FailWritesAfter() { failArmed = false; }

AtomicFile::AtomicFile(std::string targetPath) : target_(std::move(targetPath))
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // A symbolic-link target is resolved to the real file, so the rename replaces that file rather
    // than the link; if resolving fails, the path stays as given.
    if (fs::is_symlink(fsPath(target_), ec)) {
        const fs::path real = fs::weakly_canonical(fsPath(target_), ec);
        if (!ec)
            target_ = pathText(real);
    }

    bool exists = false;
#ifdef _WIN32
    const DWORD attrs = GetFileAttributesA(target_.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
        exists = true;
        if (attrs & FILE_ATTRIBUTE_DIRECTORY)
            throw FileError(createError(target_, systemReason(ERROR_ACCESS_DENIED)));
        if (attrs & FILE_ATTRIBUTE_READONLY)
            throw FileError(createError(target_, systemReason(ERROR_ACCESS_DENIED)));
    }
#else
    struct stat st {};
    // An existing target that is a directory, has no write bits or fails the write-access check is
    // refused before any temporary file is made.
    if (::stat(target_.c_str(), &st) == 0) {
        exists = true;
        if (S_ISDIR(st.st_mode))
            throw FileError(createError(target_, reason(EISDIR)));
        if ((st.st_mode & 0222) == 0 || ::access(target_.c_str(), W_OK) != 0)
            throw FileError(createError(target_, reason(EACCES)));
    }
#endif

    // For example, target data/log.dbf, process 4120 and counter 7 give data/log.dbf.4120-7.tmp.
    // O_EXCL turns an existing name into EEXIST, which moves on to the next counter value. Any
    // other error, or a collision past attempt 100, throws.
    for (int attempt = 0; fd_ < 0; ++attempt) {
        temp_ = target_ + "." + std::to_string(processId()) + "-" + std::to_string(tempCounter++) + ".tmp";
#ifdef _WIN32
        fd_ = _open(temp_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
        if (fd_ < 0 && (errno != EEXIST || attempt > 100))
            throw FileError(createError(target_, reason(errno)));
    }
#ifndef _WIN32
    // The new file takes the replaced file's permission bits, so the rename keeps them; a failure
    // here is ignored.
    if (exists)
        (void)::fchmod(fd_, st.st_mode & 07777);
#else
    (void)exists;
#endif
}

AtomicFile::~AtomicFile()
{
    if (!committed_)
        discard();
}

void AtomicFile::discard() noexcept
{
    if (fd_ >= 0) {
#ifdef _WIN32
        _close(fd_);
#else
        ::close(fd_);
#endif
        fd_ = -1;
    }
    if (!temp_.empty())
        std::remove(temp_.c_str());
}

void AtomicFile::write(std::string_view bytes)
{
    if (fd_ < 0)
        throw FileError("Cannot write to file \"" + target_ + "\". The file is closed");
    // Loops because a write may take only part of the bytes, and EINTR is retried. When armed,
    // each write is cut to the remaining budget: with 10 bytes left, writing 25 writes 10, and the
    // next pass throws ENOSPC.
    while (!bytes.empty()) {
        std::size_t chunk = bytes.size();
        if (failArmed) {
            if (failBudget == 0)
                throw FileError("Cannot write to file \"" + target_ + "\". " + reason(ENOSPC));
            chunk = std::min(chunk, failBudget);
        }
#ifdef _WIN32
        const int n = _write(fd_, bytes.data(), static_cast<unsigned>(std::min<std::size_t>(chunk, 1u << 30)));
#else
        const ssize_t n = ::write(fd_, bytes.data(), chunk);
#endif
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError("Cannot write to file \"" + target_ + "\". " + reason(errno));
        }
        if (failArmed)
            failBudget -= static_cast<std::size_t>(n);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void AtomicFile::commit()
{
    if (fd_ < 0 || committed_)
        throw FileError("Cannot write to file \"" + target_ + "\". The file is closed");
#ifdef _WIN32
    if (_commit(fd_) != 0)
        throw FileError("Cannot write to file \"" + target_ + "\". " + reason(errno));
    _close(fd_);
    fd_ = -1;
    if (!MoveFileExA(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw FileError(createError(target_, systemReason(GetLastError())));
#else
    // The data is flushed before the rename, so the target name never points at contents not yet
    // on disk.
    if (::fsync(fd_) != 0)
        throw FileError("Cannot write to file \"" + target_ + "\". " + reason(errno));
    if (::close(fd_) != 0) {
        // fd_ is cleared before throwing, so discard does not close the descriptor again but still
        // removes the temporary file.
        fd_ = -1;
        throw FileError("Cannot write to file \"" + target_ + "\". " + reason(errno));
    }
    fd_ = -1;
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        throw FileError(createError(target_, reason(errno)));
    // The new name itself is on disk once the folder is.
    const std::filesystem::path folder = std::filesystem::path(target_).parent_path();
    const int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
#endif
    // Set only after the rename succeeds. Any earlier throw leaves it false, so the destructor
    // removes the temporary file and the target stays unchanged.
    committed_ = true;
}

} // namespace platform
