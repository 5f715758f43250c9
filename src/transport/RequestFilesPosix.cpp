// The shared-folder transport's files on POSIX systems: a request is opened without following links and
// without waiting, read only when it is a regular file, and under an exclusive, non-blocking flock, so a file
// its writer still holds is left for a later tick; names are matched without regard to case.
#include "RequestFiles.h"
#include "TransportControl.h"
#include <atomic>
#include <cerrno>
#include <cstring>
#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace transport {

namespace {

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

bool isRegularFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool entryExists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// What an entry that is not a regular file is, for the message that refuses it.
std::string kindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

[[noreturn]] void refuse(const std::string& path, mode_t mode)
{
    throw NotARegularFile(path + " is " + kindOf(mode) + ", not a regular file: it is not read");
}

// Finds the entry of that name, exactly or in another letter case, for which accept holds.
template <typename Accept>
std::string findNoCase(const std::string& folder, const std::string& name, Accept accept)
{
    const std::string exact = filePathIn(folder, name);
    if (accept(exact))
        return exact;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return {};
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        if (sameNameNoCase(entry->d_name, name)) {
            const std::string candidate = filePathIn(folder, entry->d_name);
            if (accept(candidate)) {
                found = candidate;
                break;
            }
        }
    }
    ::closedir(dir);
    return found;
}

} // namespace

std::string filePathIn(const std::string& folder, const std::string& name)
{
    constexpr char separator = '/';
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\')
        return folder + name;
    return folder + separator + name;
}

std::string findFileNoCase(const std::string& folder, const std::string& name)
{
    return findNoCase(folder, name, isRegularFile);
}

std::string findEntryNoCase(const std::string& folder, const std::string& name)
{
    return findNoCase(folder, name, entryExists);
}

bool readFileExclusive(const std::string& path, std::size_t maxBytes, std::string& bytes)
{
    bytes.clear();
    // Not through a link, and without waiting for a writer of a FIFO or for a device.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) {
        // A link (O_NOFOLLOW), or a socket, cannot be opened: it is refused for what it is.
        struct stat entry {};
        if (::lstat(path.c_str(), &entry) == 0 && !S_ISREG(entry.st_mode))
            refuse(path, entry.st_mode);
        return false;
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0)
        throw TransportError("Unable to read " + path + ": " + systemError(errno));
    if (!S_ISREG(info.st_mode))
        refuse(path, info.st_mode);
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
}

void removeFile(const std::string& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw TransportError("Unable to delete " + path + ": " + systemError(errno));
}

void moveEntry(const std::string& path, const std::string& newPath)
{
    if (::rename(path.c_str(), newPath.c_str()) != 0)
        throw TransportError("Unable to move " + path + " to " + newPath + ": " + systemError(errno));
}

void replaceFile(const std::string& path, const std::string& bytes)
{
    const std::string folder = folderOf(path);
    const std::string name = nameOf(path);
    // A new file of a unique name beside the result; created with the usual permissions (umask applies),
    // so a requester running as another user can read the result once it is renamed.
    std::string tempPath;
    Descriptor file{-1};
    for (int attempt = 0; file.fd < 0; ++attempt) {
        static std::atomic<unsigned> counter{0};
        tempPath = filePathIn(folder, name + "." + std::to_string(::getpid()) + "-" +
                                          std::to_string(counter.fetch_add(1)) + ".tmp");
        file.fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file.fd < 0 && (errno != EEXIST || attempt >= 100))
            throw TransportError("Unable to create a file in " + folder + ": " + systemError(errno));
    }
    struct TempGuard {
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
    if (!existing.empty() && nameOf(existing) != name)
        removeFile(existing);
    if (::rename(tempPath.c_str(), path.c_str()) != 0)
        throw TransportError("Unable to create " + path + ": " + systemError(errno));
    guard.keep = true;
}

} // namespace transport
