// dbf2csv TABLE.dbf: prints a dBase / FoxPro table as CSV on standard output. A header row of field names,
// then one row per record that is not marked deleted; dates YYYY-MM-DD, date-times YYYY-MM-DD HH:MM:SS,
// logicals T / F / empty, memo text as stored, NULL empty. Bytes are written unconverted.
#include "CsvOutput.h"
#include "dbf/Table.h"
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    csvout::binaryStandardOutput();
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
            line += (i ? "," : "") + csvout::field(fields[i].name);
        std::cout << line << '\n';
        for (dbf::RecordNumber r : table.liveRecords()) {
            const dbf::Row row = table.readRow(r);
            line.clear();
            for (std::size_t i = 0; i < row.size(); ++i)
                line += (i ? "," : "") + csvout::field(row[i].toString());
            std::cout << line << '\n';
        }
        std::cout.flush();
        return std::cout ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "dbf2csv: " << e.what() << '\n';
        return 1;
    }
}
