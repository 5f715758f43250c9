// adt2csv [--engine=native|client|auto] [--client-library=FILE] TABLE.adt: prints a table as CSV (RFC 4180) for
// support staff and tests. The native reader is used unless --engine names another; with the client library a
// table on a database server is named by its server path (tcp://host:port/folder/table.adt).
//
// Header row of column names, then one line per live record in natural order, lines ending CR LF. Text has
// its trailing blanks removed; Date YYYY-MM-DD; Time HH:MM:SS.zzz; Timestamp YYYY-MM-DD HH:MM:SS.zzz;
// Logical T/F; integers in decimal; Money with its four decimals; Numeric as stored; Double in the shortest
// form that reads back to the same value; memo text as stored; binary data as hex; NULL as an empty field.
#include "CsvOutput.h"
#include "db/Connection.h"
#include "db/DataSet.h"
#include "db/DbError.h"
#include "db/EngineChoice.h"
#include "platform/FsPath.h"
#include "platform/LibrarySearch.h"
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

std::string rtrim(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string trim(std::string s)
{
    s = rtrim(std::move(s));
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    return s.substr(i);
}

std::string date(std::int32_t jdn)
{
    int y, m, d;
    db::dateFromJulianDay(jdn, y, m, d);
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
    return b;
}

std::string time(std::int32_t ms)
{
    char b[32];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d.%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return b;
}

std::string money(std::int64_t scaled)
{
    const bool negative = scaled < 0;
    const std::uint64_t a = negative ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
    char b[48];
    std::snprintf(b, sizeof b, "%s%llu.%04llu", negative ? "-" : "", static_cast<unsigned long long>(a / 10000),
                  static_cast<unsigned long long>(a % 10000));
    return b;
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

std::string cell(const db::Value& v, db::ColumnType type)
{
    using K = db::Value::Kind;
    switch (v.kind) {
    case K::Null: return {};
    case K::Text: return type == db::ColumnType::Memo ? v.bytes : rtrim(v.bytes);
    case K::Bytes: return hex(v.bytes);
    case K::Logical: return v.logical ? "T" : "F";
    case K::Integer: return std::to_string(v.integer);
    case K::Money: return money(v.integer);
    case K::Double: {
        if (type == db::ColumnType::Numeric)
            return trim(v.bytes);
        char b[64];
        const auto r = std::to_chars(b, b + sizeof b, v.number);
        return std::string(b, r.ptr);
    }
    case K::Date: return date(v.julianDay);
    case K::Time: return time(v.msec);
    case K::Timestamp: return date(v.julianDay) + " " + time(v.msec);
    case K::Unsupported: break;
    }
    throw db::DbError("a value of an unsupported type");
}

} // namespace

int main(int argc, char** argv)
{
    csvout::binaryStandardOutput();
    platform::restrictLibrarySearch();
    db::EngineSettings engineSettings{"Native", ""};
    std::string tablePath;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--engine=", 0) == 0)
            engineSettings.databaseEngine = a.substr(9);
        else if (a.rfind("--client-library=", 0) == 0)
            engineSettings.clientLibrary = a.substr(17);
        else if (tablePath.empty() && a.rfind("--", 0) != 0)
            tablePath = a;
        else
            usage = true;
    }
    if (usage || tablePath.empty()) {
        std::cerr << "usage: adt2csv [--engine=native|client|auto] [--client-library=FILE] TABLE.adt\n";
        return 2;
    }
    try {
        db::Connection connection(db::chooseEngine(engineSettings));
        std::string folder, name;
        if (db::isServerPath(tablePath)) {
            const std::size_t slash = tablePath.find_last_of("/\\");
            folder = tablePath.substr(0, slash);
            name = tablePath.substr(slash + 1);
        } else {
            const std::filesystem::path path = platform::fsPath(tablePath);
            folder = path.parent_path().empty() ? std::string(".") : platform::pathText(path.parent_path());
            name = platform::pathText(path.filename());
        }
        connection.setConnectPath(folder);
        connection.connect();
        db::Table table(connection);
        table.setTableName(name);
        table.open();
        const auto& columns = table.columns();
        std::string line;
        for (std::size_t i = 0; i < columns.size(); ++i)
            line += (i ? "," : "") + csvout::field(columns[i].name);
        std::cout << line << "\r\n";
        for (table.first(); !table.eof(); table.next()) {
            line.clear();
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const db::Field field(table, i);
                line += (i ? "," : "") + csvout::field(cell(field.value(), columns[i].type));
            }
            std::cout << line << "\r\n";
        }
        std::cout.flush();
        return std::cout ? 0 : 1;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "adt2csv: " << e.what() << "\n";
        return 1;
    }
}
