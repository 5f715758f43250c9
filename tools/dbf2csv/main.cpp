// dbf2csv TABLE.dbf: prints a dBase / FoxPro table as CSV on standard output. A header row of field names,
// then one row per record that is not marked deleted; dates YYYY-MM-DD, date-times YYYY-MM-DD HH:MM:SS,
// logicals T / F / empty, memo text as stored, NULL empty. Bytes are written unconverted.
#include "dbf/Table.h"
#include <cstdio>
#include <iostream>
#include <string>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
// Standard output carries the bytes as they are, without a CR added before each LF.
[[maybe_unused]] static const int binaryStandardOutput = _setmode(_fileno(stdout), _O_BINARY);
#endif

namespace {

std::string csvField(const std::string& s)
{
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: dbf2csv TABLE.dbf\n";
        return 2;
    }
    try {
        dbf::Table table;
        dbf::OpenOptions options;
        options.readOnly = true;
        table.open(argv[1], options);
        const auto& fields = table.fields();
        std::string line;
        for (std::size_t i = 0; i < fields.size(); ++i)
            line += (i ? "," : "") + csvField(fields[i].name);
        std::cout << line << '\n';
        for (dbf::RecordNumber r : table.liveRecords()) {
            const dbf::Row row = table.readRow(r);
            line.clear();
            for (std::size_t i = 0; i < row.size(); ++i)
                line += (i ? "," : "") + csvField(row[i].toString());
            std::cout << line << '\n';
        }
        std::cout.flush();
        return std::cout ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "dbf2csv: " << e.what() << '\n';
        return 1;
    }
}
