/*
 * Gives the shared-folder transport its file operations, with a Win32 branch and a POSIX branch
 * for each one. Requests are found by a name that ignores letter case, and are read while no other
 * holder has the file. Results are written to a uniquely named temporary file beside the target
 * and then renamed over it. If a step fails, the temporary file is removed by a guard object.
 * Failures throw TransportError naming the file; a file that cannot be opened or locked yet gives
 * false instead.
 */
#include "RequestFiles.h"
#include "TransportControl.h"
#include <atomic>
#include <cerrno>
#include <cstring>
#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace transport {

namespace {

// Folds only ASCII A-Z; every other byte must match exactly, and both names must end together.
bool sameNameNoCase(const char* a, const std::string& b)
{
    std::size_t i = 0;
    for (; a[i] != '\0' && i < b.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return a[i] == '\0' && i == b.size();
}

// Example: "in/a.hl7" gives "in/" (separator kept), and a bare "a.hl7" gives ".".
std::string folderOf(const std::string& path)
{
    const auto at = path.find_last_of("/\\");
    return at == std::string::npos ? std::string(".") : path.substr(0, at + 1);
}

std::string nameOf(const std::string& path)
{
    const auto at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

#ifdef _WIN32
// Trailing CR, LF and blanks of the system text are cut; if FormatMessageA fails, the zeroed
// buffer gives an empty message.
std::string systemError(DWORD code)
{
    char text[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                   sizeof text, nullptr);
    std::string message = text;
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

// Closes the handle it owns; code that closes the handle itself must set h to INVALID_HANDLE_VALUE
// so it is not closed twice.
struct Handle {
    HANDLE h;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};
#else
std::string systemError(int code)
{
    return std::strerror(code);
}

struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// stat() follows a symbolic link, so a link to a regular file counts as one.
bool isRegularFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
#endif

} // namespace

std::string filePathIn(const std::string& folder, const std::string& name)
{
#ifdef _WIN32
    constexpr char separator = '\\';
#else
    constexpr char separator = '/';
#endif
    // Example: ("in", "a") gives "in/a" on POSIX and "in\a" on Windows; ("in/", "a") gives "in/a";
    // ("", "a") gives "a".
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\')
        return folder + name;
    return folder + separator + name;
}

std::string findFileNoCase(const std::string& folder, const std::string& name)
{
    const std::string exact = filePathIn(folder, name);
#ifdef _WIN32
    // Windows matches names without regard to case by itself.
    const DWORD attributes = GetFileAttributesA(exact.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    return exact;
#else
    // The exact name is tried first. Failing that, the first regular file in readdir order that
    // matches without regard to case is taken, and matches of any other kind are skipped.
    if (isRegularFile(exact))
        return exact;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return {};
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        if (sameNameNoCase(entry->d_name, name)) {
            const std::string candidate = filePathIn(folder, entry->d_name);
            if (isRegularFile(candidate)) {
                found = candidate;
                break;
            }
        }
    }
    ::closedir(dir);
    return found;
#endif
}

bool readFileExclusive(const std::string& path, std::size_t maxBytes, std::string& bytes)
{
    bytes.clear();
#ifdef _WIN32
    Handle file{CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr)};
    if (file.h == INVALID_HANDLE_VALUE)
        return false;
    // The buffer is sized to the limit and then cut to what was read; bytes beyond maxBytes are
    // never read.
    bytes.resize(maxBytes);
    std::size_t total = 0;
    while (total < maxBytes) {
        DWORD got = 0;
        if (!ReadFile(file.h, bytes.data() + total, static_cast<DWORD>(maxBytes - total), &got, nullptr))
            throw TransportError("Unable to read " + path + ": " + systemError(GetLastError()));
        if (got == 0)
            break;
        total += got;
    }
    bytes.resize(total);
    return true;
#else
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        return false;
    // Fails at once if another descriptor holds the lock, giving false so the file is tried again
    // later.
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    bytes.resize(maxBytes);
    std::size_t total = 0;
    while (total < maxBytes) {
        const ssize_t got = ::read(file.fd, bytes.data() + total, maxBytes - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int code = errno;
            bytes.clear();
            throw TransportError("Unable to read " + path + ": " + systemError(code));
        }
        if (got == 0)
            break;
        total += static_cast<std::size_t>(got);
    }
    bytes.resize(total);
    return true; // the lock goes with the descriptor
#endif
}

void removeFile(const std::string& path)
{
#ifdef _WIN32
    // A file that is already gone counts as deleted.
    if (!DeleteFileA(path.c_str())) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND)
            throw TransportError("Unable to delete " + path + ": " + systemError(code));
    }
#else
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw TransportError("Unable to delete " + path + ": " + systemError(errno));
#endif
}

void replaceFile(const std::string& path, const std::string& bytes)
{
    const std::string folder = folderOf(path);
    const std::string name = nameOf(path);
#ifdef _WIN32
    char temp[MAX_PATH + 1] = {};
    // GetTempFileNameA creates an empty file with a unique name in the folder. The guard below
    // deletes it unless the final move succeeds.
    if (!GetTempFileNameA(folder.c_str(), "dvx", 0, temp))
        throw TransportError("Unable to create a file in " + folder + ": " + systemError(GetLastError()));
    const std::string tempPath = temp;
    struct TempGuard {
        std::string path;
        bool keep = false;
        ~TempGuard()
        {
            if (!keep)
                DeleteFileA(path.c_str());
        }
    } guard{tempPath};
    {
        Handle file{CreateFileA(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (file.h == INVALID_HANDLE_VALUE)
            throw TransportError("Unable to create " + tempPath + ": " + systemError(GetLastError()));
        std::size_t total = 0;
        while (total < bytes.size()) {
            DWORD put = 0;
            // WriteFile takes a DWORD count, so each call writes at most 1 GiB.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - total, 1u << 30));
            if (!WriteFile(file.h, bytes.data() + total, chunk, &put, nullptr))
                throw TransportError("Unable to write " + tempPath + ": " + systemError(GetLastError()));
            total += put;
        }
        // Checked because a write error can surface only at close. h is then cleared so the
        // destructor does not close it again.
        if (!CloseHandle(file.h)) {
            file.h = INVALID_HANDLE_VALUE;
            throw TransportError("Unable to write " + tempPath + ": " + systemError(GetLastError()));
        }
        file.h = INVALID_HANDLE_VALUE;
    }
    // Replaces an existing target, and with write-through returns only after the move has been
    // flushed to disk.
    if (!MoveFileExA(tempPath.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw TransportError("Unable to create " + path + ": " + systemError(GetLastError()));
    guard.keep = true;
#else
    // A new file of a unique name beside the result; created with the usual permissions (umask applies),
    // so a requester running as another user can read the result once it is renamed.
    std::string tempPath;
    Descriptor file{-1};
    for (int attempt = 0; file.fd < 0; ++attempt) {
        static std::atomic<unsigned> counter{0};
        // Example: "result.txt.4242-7.tmp". The process id and the counter shared by every thread
        // keep the name unique, and O_EXCL refuses an existing file.
        tempPath = filePathIn(folder, name + "." + std::to_string(::getpid()) + "-" +
                                          std::to_string(counter.fetch_add(1)) + ".tmp");
        file.fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // A name that already exists is retried with the next counter value, up to attempt 100.
        if (file.fd < 0 && (errno != EEXIST || attempt >= 100))
            throw TransportError("Unable to create a file in " + folder + ": " + systemError(errno));
    }
    struct TempGuard {
        // A reference to tempPath, which is declared before the guard and so outlives it.
        const std::string& path;
        bool keep = false;
        ~TempGuard()
        {
            if (!keep)
                ::unlink(path.c_str());
        }
    } guard{tempPath};
    std::size_t total = 0;
    while (total < bytes.size()) {
        const ssize_t put = ::write(file.fd, bytes.data() + total, bytes.size() - total);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            throw TransportError("Unable to write " + tempPath + ": " + systemError(errno));
        total += static_cast<std::size_t>(put);
    }
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0)
        throw TransportError("Unable to write " + tempPath + ": " + systemError(errno));
    // Another spelling of the name would be the same file where names ignore case; here it is replaced too.
    const std::string existing = findFileNoCase(folder, name);
    // Only another spelling is removed here; a file with the exact name is replaced by the rename
    // itself.
    if (!existing.empty() && nameOf(existing) != name)
        removeFile(existing);
    if (::rename(tempPath.c_str(), path.c_str()) != 0)
        throw TransportError("Unable to create " + path + ": " + systemError(errno));
    guard.keep = true;
#endif
}

} // namespace transport
