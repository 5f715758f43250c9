/*
 * Test helpers: a scoped temporary folder with a random name, which is deleted with its contents
 * when the object goes out of scope; byte-exact file write and read functions; and a check whether
 * a Windows build is running under Wine.
 */
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#ifdef _WIN32
#include <windows.h>
#endif

namespace testutil {

// Whether this Windows program runs under Wine (whose ntdll exports wine_get_version).
inline bool underWine()
{
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        // Two random_device draws make the folder name unlikely to collide between tests running
        // in parallel.
        path_ = std::filesystem::temp_directory_path() / ("dovex-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ec;
        // Owner permissions are added back first so that a test which made the folder read-only
        // cannot block its removal. The error_code overloads keep the destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    // Copying is deleted because each copy would remove the same folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void writeBytes(const std::string& path, const std::string& bytes)
{
    // Binary mode with truncation writes exactly the given bytes, with no newline translation, and
    // replaces any earlier content.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads up to end of file. A file that cannot be opened gives an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace testutil
