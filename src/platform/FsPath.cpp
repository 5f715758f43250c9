/*
 * Converts between the program's 8-bit path text and std::filesystem::path: on Windows through the
 * ANSI code page, elsewhere with the bytes passed through unchanged.
 */
#include "FsPath.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {

#ifdef _WIN32

std::filesystem::path fsPath(const std::string& text)
{
    // Empty input returns an empty path at once, so the conversion is never called with a length
    // of zero.
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    // The first call, given no buffer, returns the number of wide characters needed; the second
    // call fills a string of exactly that size.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), n);
    return std::filesystem::path(std::move(wide));
}

std::string pathText(const std::filesystem::path& path)
{
    const std::wstring& wide = path.native();
    if (wide.empty())
        return {};
    const int size = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), size, text.data(), n, nullptr, nullptr);
    return text;
}

#else

std::filesystem::path fsPath(const std::string& text) { return std::filesystem::path(text); }

std::string pathText(const std::filesystem::path& path) { return path.native(); }

#endif

} // namespace platform
