// The shared-folder transport's files on Windows: Win32 calls on the settings' 8-bit (ANSI) paths; a request is
// opened without following a reparse point (a symbolic link or junction), read only when it is a regular file on
// disk, and through a handle opened without sharing, so a file its writer still holds is left for a later tick.
#include "RequestFiles.h"
#include "TransportControl.h"
#include <algorithm>
#include <windows.h>

namespace transport {

namespace {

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

struct Handle {
    HANDLE h;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

} // namespace

std::string filePathIn(const std::string& folder, const std::string& name)
{
    constexpr char separator = '\\';
    if (folder.empty() || folder.back() == '/' || folder.back() == '\\')
        return folder + name;
    return folder + separator + name;
}

std::string findFileNoCase(const std::string& folder, const std::string& name)
{
    const std::string exact = filePathIn(folder, name);
    // Windows matches names without regard to case by itself.
    const DWORD attributes = GetFileAttributesA(exact.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    return exact;
}

std::string findEntryNoCase(const std::string& folder, const std::string& name)
{
    const std::string exact = filePathIn(folder, name);
    // The attributes of a reparse point are its own: the link is not followed.
    if (GetFileAttributesA(exact.c_str()) == INVALID_FILE_ATTRIBUTES)
        return {};
    return exact;
}

bool readFileExclusive(const std::string& path, std::size_t maxBytes, std::string& bytes)
{
    bytes.clear();
    auto refuse = [&path](const char* kind) {
        throw NotARegularFile(path + " is " + kind + ", not a regular file: it is not read");
    };
    // A folder cannot be opened as a file: it is refused by its attributes.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        refuse("a symbolic link or junction");
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        refuse("a folder");
    Handle file{CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE)
        return false;
    // What was opened decides, whatever the name showed a moment before.
    if (GetFileType(file.h) != FILE_TYPE_DISK)
        refuse("a pipe or a device");
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.h, &info))
        throw TransportError("Unable to read " + path + ": " + systemError(GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        refuse("a symbolic link or junction");
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        refuse("a folder");
    bytes.resize(maxBytes);
    std::size_t total = 0;
    while (total < maxBytes) {
        DWORD got = 0;
        if (!ReadFile(file.h, bytes.data() + total, static_cast<DWORD>(maxBytes - total), &got, nullptr)) {
            const DWORD code = GetLastError();
            bytes.clear();
            throw TransportError("Unable to read " + path + ": " + systemError(code));
        }
        if (got == 0)
            break;
        total += got;
    }
    bytes.resize(total);
    return true;
}

void removeFile(const std::string& path)
{
    if (!DeleteFileA(path.c_str())) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND)
            throw TransportError("Unable to delete " + path + ": " + systemError(code));
    }
}

void moveEntry(const std::string& path, const std::string& newPath)
{
    // A reparse point is moved itself, not what it points to.
    if (!MoveFileExA(path.c_str(), newPath.c_str(), MOVEFILE_REPLACE_EXISTING))
        throw TransportError("Unable to move " + path + " to " + newPath + ": " + systemError(GetLastError()));
}

void replaceFile(const std::string& path, const std::string& bytes)
{
    const std::string folder = folderOf(path);
    const std::string name = nameOf(path);
    char temp[MAX_PATH + 1] = {};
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
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - total, 1u << 30));
            if (!WriteFile(file.h, bytes.data() + total, chunk, &put, nullptr))
                throw TransportError("Unable to write " + tempPath + ": " + systemError(GetLastError()));
            total += put;
        }
        if (!CloseHandle(file.h)) {
            file.h = INVALID_HANDLE_VALUE;
            throw TransportError("Unable to write " + tempPath + ": " + systemError(GetLastError()));
        }
        file.h = INVALID_HANDLE_VALUE;
    }
    if (!MoveFileExA(tempPath.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw TransportError("Unable to create " + path + ": " + systemError(GetLastError()));
    guard.keep = true;
}

} // namespace transport
