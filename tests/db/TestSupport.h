/*
 * Test helpers for the native-engine tests: a fresh randomly named folder that deletes itself with
 * everything in it, whole-file byte reading and writing, and a struct that connects to a folder
 * and opens one table in a single step. Fixtures write table files into a TempDir through its
 * operator/ and then point a Connection at path(). In OpenTable the connection is declared before
 * the table, so the language constructs it first and the table is handed a live connection before
 * the constructor body connects and opens.
 */
#pragma once
#include "AdtWriter.h"
#include "db/Connection.h"
#include "db/DataSet.h"
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace dbtest {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("dovex-db-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        // The error_code overload keeps the destructor from throwing; a folder that cannot be
        // removed is simply left behind.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string readBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::filesystem::path& p, const std::string& bytes)
{
    // trunc replaces any earlier content, so a test can overwrite a table file with bytes of its
    // own.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Opens a free table by file name in folder on the native engine.
struct OpenTable {
    db::Connection connection;
    db::Table table{connection};
    OpenTable(const std::filesystem::path& folder, const std::string& name)
    {
        connection.setConnectPath(folder.string());
        connection.connect();
        table.setTableName(name);
        table.open();
    }
};

} // namespace dbtest
