/*
 * Loads and unloads the client library on Windows with LoadLibraryExW, choosing the search folders
 * from the form of the name. A bare name is searched for only in the program's folder and
 * System32. A name with a folder that is not rooted is joined to the program's folder, and any
 * name with a folder lets the library's own dependencies come from its folder first. Paths stay
 * 8-bit system code page text until they are widened just before the call, and programFolder
 * narrows the module path back the same way. A failure becomes a DbError carrying the system's
 * message text.
 */
#include "SharedLibrary.h"
#include "db/DbError.h"
#include <windows.h>
#include <vector>

namespace db {

namespace {

// The flags of LoadLibraryExW that name where a library is looked for (also where older headers lack them).
constexpr DWORD SearchDllLoadDir = 0x00000100;     // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
constexpr DWORD SearchApplicationDir = 0x00000200; // LOAD_LIBRARY_SEARCH_APPLICATION_DIR
constexpr DWORD SearchSystem32 = 0x00000800;       // LOAD_LIBRARY_SEARCH_SYSTEM32
constexpr DWORD SearchDefaultDirs = 0x00001000;    // LOAD_LIBRARY_SEARCH_DEFAULT_DIRS

// Lets the system allocate the message text for code, and falls back to "error <code>" when it
// cannot. Trailing CR, LF, spaces and periods are removed so the text can follow a colon at the
// end of a sentence.
std::string systemMessage(DWORD code)
{
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s = n && text ? std::string(text, n) : "error " + std::to_string(code);
    // The buffer was allocated by FormatMessageA because of FORMAT_MESSAGE_ALLOCATE_BUFFER, so
    // LocalFree releases it.
    if (text)
        LocalFree(text);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s;
}

// Paths are 8-bit text in the system code page, as every path of the program is.
std::wstring wide(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    // The first call has no output buffer and only measures the wide length; the second fills a
    // string of exactly that size. Because the length is passed explicitly, no terminating null is
    // counted or written.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    // Same two-call pattern in the other direction: measure, then fill a string of exactly that
    // size.
    const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// A drive letter, a UNC name or a path from the drive's root: not taken relative to the program's folder.
bool isRooted(const std::string& path)
{
    // Example: "C:lib.dll", "\\server\share\x.dll" and "\lib\x.dll" count as rooted; "lib\x.dll"
    // does not.
    return (!path.empty() && isSeparator(path.front())) || (path.size() >= 2 && path[1] == ':');
}

} // namespace

std::string SharedLibrary::programFolder()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    // When the path is cut short, GetModuleFileNameW returns the full buffer size, so the buffer
    // doubles (260, 520, 1040, ...) until the length is strictly smaller. A result of 0 is a
    // failure and gives an empty folder.
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return std::string();
        if (n < buffer.size()) {
            std::wstring path(buffer.data(), n);
            // The folder is everything before the last backslash or slash, without the separator;
            // a path with neither gives an empty string.
            const auto slash = path.find_last_of(L"\\/");
            return slash == std::wstring::npos ? std::string() : narrow(path.substr(0, slash));
        }
        buffer.resize(buffer.size() * 2);
    }
}

SharedLibrary::SharedLibrary(const std::string& fileName) : fileName_(fileName)
{
    // A colon also makes a name not bare, so "C:x.dll" goes through the path branch.
    const bool bare = fileName.find_first_of("\\/") == std::string::npos && fileName.find(':') == std::string::npos;
    DWORD flags = 0;
    std::string toLoad = fileName;
    if (bare) {
        // Neither the current folder nor PATH is searched: only the program's folder and System32.
        flags = SearchApplicationDir | SearchSystem32;
    } else {
        if (!isRooted(fileName)) {
            const std::string folder = programFolder();
            if (folder.empty())
                throw DbError("The database client library " + fileName +
                              " could not be loaded: the program's folder is not known");
            toLoad = folder + "\\" + fileName;
            // fileName_ keeps the resolved path so that an error names the file actually tried.
            fileName_ = toLoad;
        }
        // The library's own dependencies come from its folder first, then the program's and the system's.
        flags = SearchDllLoadDir | SearchDefaultDirs;
        // LoadLibraryExW expects backslashes in a path, so forward slashes are converted before
        // the call.
        for (char& c : toLoad)
            if (c == '/')
                c = '\\';
    }
    const std::wstring path = wide(toLoad);
    handle_ = reinterpret_cast<void*>(LoadLibraryExW(path.c_str(), nullptr, flags));
    if (!handle_)
        throw DbError("The database client library " + fileName_ + " could not be loaded: " +
                      systemMessage(GetLastError()));
}

SharedLibrary::~SharedLibrary()
{
    if (handle_)
        FreeLibrary(static_cast<HMODULE>(handle_));
}

void* SharedLibrary::symbol(const char* name) const
{
    // GetProcAddress gives null for a missing export, which is passed on as nullptr.
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

} // namespace db
