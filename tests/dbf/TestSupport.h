#pragma once
// Helpers shared by the table and log tests: temporary folders, copies of sample tables, running the
// independent readers (python3-dbfread, Perl XBase dbf_dump, LibreOffice) on our files.
#include "dbf/Table.h"
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace dbftest {

namespace fs = std::filesystem;

inline fs::path fixtures() { return fs::path(DOVEX_SHARED_DIR) / "fixtures" / "dbf"; }

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir()
    {
#ifdef _WIN32
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("dbftest-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
#else
        std::string tmpl = (fs::temp_directory_path() / "dbftest-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
#endif
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// Copies a sample table and its memo file (any extension case) into dir; returns the table's new path.
inline std::string copyTable(const fs::path& table, const fs::path& dir)
{
    for (const auto& e : fs::directory_iterator(table.parent_path()))
        if (e.path().stem() == table.stem())
            fs::copy_file(e.path(), dir / e.path().filename(), fs::copy_options::overwrite_existing);
    return (dir / table.filename()).string();
}

struct CommandResult {
    int status = -1;
    std::string output;
};

inline CommandResult run(const std::string& command)
{
    CommandResult r;
#ifdef _WIN32
    // cmd /c takes the first and last quote of the line away: the whole line goes in one more pair.
    FILE* p = _popen(("\"" + command + " 2>&1\"").c_str(), "rb");
#else
    FILE* p = popen((command + " 2>&1").c_str(), "r");
#endif
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
#ifdef _WIN32
    r.status = _pclose(p);
#else
    r.status = pclose(p);
#endif
    return r;
}

#ifdef _WIN32
// The independent readers are Linux programs; the Windows build (run under Wine) goes without them.
inline bool haveDbfread() { return false; }
inline bool haveDbfDump() { return false; }
inline bool haveSoffice() { return false; }

inline std::string quote(const std::string& s) { return "\"" + s + "\""; }
inline constexpr const char* dbfreadMissing = "python3-dbfread is a Linux program: not run by the Windows build";
#else
inline bool haveDbfread() { return run("/usr/bin/python3 -c 'import dbfread'").status == 0; }
inline bool haveDbfDump() { return run("command -v dbf_dump").status == 0; }
inline bool haveSoffice() { return run("command -v soffice").status == 0; }

inline std::string quote(const std::string& s) { return "'" + s + "'"; }
inline constexpr const char* dbfreadMissing = "python3-dbfread is not installed (scripts/test installs it)";
#endif

inline std::string hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The canonical cell form of tests/dbf/dbfread_dump.py.
inline std::string canonical(const dbf::Value& v)
{
    char buf[64];
    switch (v.type()) {
    case dbf::Value::Type::Null: return "N";
    case dbf::Value::Type::Text: return "S:" + hex(v.text());
    case dbf::Value::Type::Bytes: return "B:" + hex(v.text());
    case dbf::Value::Type::Number: std::snprintf(buf, sizeof buf, "F:%.12g", v.number()); return buf;
    case dbf::Value::Type::Logical: return v.logical() ? "L:T" : "L:F";
    case dbf::Value::Type::Date: return "D:" + v.toString();
    case dbf::Value::Type::DateTime: return "T:" + v.toString();
    }
    return "?";
}

// Our reading of a table in the dumper's form: a "fields" line, then one line per live row.
inline std::string ourDump(const dbf::Table& t)
{
    std::string out = "fields";
    for (const auto& f : t.fields())
        out += " " + f.name;
    out += "\n";
    for (auto r : t.liveRecords()) {
        std::string line;
        for (const auto& v : t.readRow(r))
            line += (line.empty() ? "" : " ") + canonical(v);
        out += line + "\n";
    }
    return out;
}

inline CommandResult dbfreadDump(const std::string& table)
{
    // Found from the source folder, not from this header's compiled name (which a compiler cache may make
    // relative to the build folder).
    const fs::path script = fs::path(DOVEX_SOURCE_DIR) / "tests" / "dbf" / "dbfread_dump.py";
    return run("/usr/bin/python3 " + quote(script.string()) + " " + quote(table));
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace dbftest
