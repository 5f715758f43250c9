#include "SharedLibrary.h"
#include "db/DbError.h"
#include <windows.h>

namespace db {

namespace {

std::string systemMessage(DWORD code)
{
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s = n && text ? std::string(text, n) : "error " + std::to_string(code);
    if (text)
        LocalFree(text);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s;
}

} // namespace

SharedLibrary::SharedLibrary(const std::string& fileName) : fileName_(fileName)
{
    // The path is 8-bit text in the system code page, as every path of the program is.
    handle_ = reinterpret_cast<void*>(LoadLibraryA(fileName.c_str()));
    if (!handle_)
        throw DbError("The database client library " + fileName + " could not be loaded: " +
                      systemMessage(GetLastError()));
}

SharedLibrary::~SharedLibrary()
{
    if (handle_)
        FreeLibrary(static_cast<HMODULE>(handle_));
}

void* SharedLibrary::symbol(const char* name) const
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

} // namespace db
