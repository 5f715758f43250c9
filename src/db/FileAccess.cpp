/*
 * Reads table files and finds files whose names may differ in letter case from the name asked for.
 * ReadOnlyFile opens a file for binary reading and serves reads at given offsets: on POSIX through
 * pread on its descriptor, which uses no shared file position, and on Windows through seek and
 * read on the stream under a lock. Every read adds to a process-wide byte counter. findFile()
 * resolves a path part by part, taking the exact entry when it exists and otherwise the first
 * entry whose name matches it ignoring ASCII case.
 */
#include "FileAccess.h"
#include "DbError.h"
#include "platform/FsPath.h"
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace db {

namespace fs = std::filesystem;

namespace {

// Relaxed ordering is enough: the counter is only a running total and orders no other data.
std::atomic<std::uint64_t> bytesRead{0};

bool sameIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        // ASCII letters only; other bytes must match exactly.
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y)
            return false;
    }
    return true;
}

// The entry of folder named `name`, or one whose name differs only in letter case.
fs::path matchEntry(const fs::path& folder, const std::string& name)
{
    std::error_code ec;
    fs::path exact = folder / platform::fsPath(name);
    // "." and ".." pass unchanged, and an existing exact entry avoids listing the folder.
    if (name == "." || name == ".." || fs::exists(exact, ec))
        return exact;
    // An empty folder is listed as the current directory, but the result keeps the relative form;
    // a listing error ends the scan quietly.
    for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (sameIgnoringCase(platform::pathText(it->path().filename()), name))
            return folder / it->path().filename();
    }
    // With no match the exact path is returned, so the caller's open reports the missing file
    // under the requested name.
    return exact;
}

} // namespace

std::string displayPath(const fs::path& path) { return platform::pathText(path); }

std::uint64_t bytesReadSoFar() { return bytesRead.load(std::memory_order_relaxed); }

ReadOnlyFile::ReadOnlyFile(const fs::path& path) : name_(displayPath(path))
{
    std::error_code ec;
    // A folder gets its own message here instead of whatever opening it would report.
    if (fs::is_directory(path, ec))
        throw DbError(name_ + ": is a folder, not a file");
#ifdef _WIN32
    file_ = _wfopen(path.c_str(), L"rb"); // shared for reading and writing by others
#else
    file_ = std::fopen(path.c_str(), "rb");
#endif
    if (!file_) {
        // errno is saved before the message strings are built, since that work may change it.
        const int err = errno;
        if (err == ENOENT)
            throw DbError(name_ + ": file does not exist");
        throw DbError(name_ + ": cannot be opened (" + std::strerror(err) + ")");
    }
}

ReadOnlyFile::~ReadOnlyFile()
{
    if (file_)
        std::fclose(file_);
}

std::uint64_t ReadOnlyFile::size() const
{
#ifdef _WIN32
    // The lock covers the seek because it moves the stream position that readAt() also relies on.
    std::lock_guard lock(position_);
    if (_fseeki64(file_, 0, SEEK_END) != 0)
        throw DbError(name_ + ": cannot determine the file size");
    const auto pos = _ftelli64(file_);
    if (pos < 0)
        throw DbError(name_ + ": cannot determine the file size");
    return static_cast<std::uint64_t>(pos);
#else
    // Asked of the open file itself: seeking the stream to its end would also fill the stream's buffer with
    // the file's last bytes, which nothing here reads through the stream.
    struct stat st {};
    if (::fstat(fileno(file_), &st) != 0 || st.st_size < 0)
        throw DbError(name_ + ": cannot determine the file size");
    return static_cast<std::uint64_t>(st.st_size);
#endif
}

std::size_t ReadOnlyFile::readAt(std::uint64_t offset, char* buffer, std::size_t n) const
{
#ifndef _WIN32
    // Straight into the caller's buffer, without the stream's own buffering.
    std::size_t done = 0;
    while (done < n) {
        // pread reads at an absolute offset without moving the file position; short reads loop on,
        // EINTR retries, and end of file stops early with fewer than n bytes.
        const ssize_t got = ::pread(fileno(file_), buffer + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw DbError(name_ + ": read error at byte " + std::to_string(offset + done) + " (" + std::strerror(errno) + ")");
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    bytesRead.fetch_add(done, std::memory_order_relaxed);
    return done;
#else
    std::lock_guard lock(position_);
    const int rc = _fseeki64(file_, static_cast<__int64>(offset), SEEK_SET);
    if (rc != 0)
        throw DbError(name_ + ": cannot seek to byte " + std::to_string(offset));
    const std::size_t got = std::fread(buffer, 1, n, file_);
    // A short count without a stream error means end of file, which the returned count tells the
    // caller.
    if (got < n && std::ferror(file_)) {
        std::clearerr(file_);
        throw DbError(name_ + ": read error at byte " + std::to_string(offset));
    }
    // Clears the end-of-file flag so it does not carry over to the next read.
    std::clearerr(file_);
    bytesRead.fetch_add(got, std::memory_order_relaxed);
    return got;
#endif
}

fs::path findFile(const fs::path& folder, const std::string& relative)
{
    fs::path current = folder;
    std::string part;
    // Empty parts, from a leading separator or doubled ones, are skipped instead of matched.
    auto flush = [&] {
        if (!part.empty())
            current = matchEntry(current, part);
        part.clear();
    };
    for (char c : relative) {
        // Both separators split: "DATA\\Patients.dbf" matches "DATA" in folder, then
        // "Patients.dbf" inside the entry found.
        if (c == '/' || c == '\\')
            flush();
        else
            part += c;
    }
    flush();
    return current;
}

fs::path findFile(const fs::path& path)
{
    // Only the last component is matched by case; the parent is used as given, and a path without
    // a file name comes back unchanged.
    if (!path.has_filename())
        return path;
    return matchEntry(path.parent_path(), platform::pathText(path.filename()));
}

} // namespace db
