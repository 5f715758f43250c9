#pragma once
// What the fuzz targets share: a folder of their own for the readers that only take files, and the split of
// one input into a table and its memo file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace fuzzsupport {

namespace fs = std::filesystem;

// A folder of this process under the system's temporary folder, removed when the process ends normally.
class ProcessFolder {
public:
    static const fs::path& path()
    {
        static ProcessFolder folder;
        return folder.path_;
    }
    ~ProcessFolder()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }

private:
    ProcessFolder()
    {
#ifdef _WIN32
        const auto id = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(this));
#else
        const auto id = static_cast<unsigned long long>(getpid());
#endif
        // In memory where the system offers it: the writers flush to the disk, which a memory folder skips.
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        path_ = base / ("dovex-fuzz-" + std::to_string(id));
        fs::remove_all(path_, ec);
        fs::create_directories(path_);
    }
    fs::path path_;
};

inline std::string writeFile(const std::string& name, std::string_view bytes)
{
    const fs::path p = ProcessFolder::path() / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p.string();
}

// Removes every file this round wrote, so the next round starts from an empty folder.
inline void clearFolder()
{
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(ProcessFolder::path(), ec))
        fs::remove_all(e.path(), ec);
}

// One input holding two files: a 4-byte little-endian length n, then n bytes of the table (fewer when the
// input ends first), then the memo file (absent when nothing follows). Shorter inputs are a table alone.
struct TwoFiles {
    std::string_view table;
    std::string_view memo;
    bool hasMemo = false;
};

inline TwoFiles splitTwoFiles(const std::uint8_t* data, std::size_t size)
{
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    if (size < 4)
        return {all, {}, false};
    const std::size_t n = static_cast<std::size_t>(data[0]) | (static_cast<std::size_t>(data[1]) << 8) |
                          (static_cast<std::size_t>(data[2]) << 16) | (static_cast<std::size_t>(data[3]) << 24);
    const std::string_view rest = all.substr(4);
    const std::size_t tableLength = n < rest.size() ? n : rest.size();
    TwoFiles out;
    out.table = rest.substr(0, tableLength);
    out.memo = rest.substr(tableLength);
    out.hasMemo = !out.memo.empty();
    return out;
}

inline std::string joinTwoFiles(const std::string& table, const std::string& memo)
{
    std::string out(4, '\0');
    const std::size_t n = table.size();
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + table + memo;
}

} // namespace fuzzsupport
