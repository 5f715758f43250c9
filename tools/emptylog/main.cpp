// emptylog FOLDER: writes the empty transaction log that ships with the program, FOLDER/log.dbf with its
// memo file log.dbt (dBase IV level), replacing an earlier copy.
#include "dbf/Table.h"
#include <filesystem>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: emptylog FOLDER\n";
        return 2;
    }
    namespace fs = std::filesystem;
    try {
        const fs::path folder = argv[1];
        fs::create_directories(folder);
        fs::remove(folder / "log.dbf");
        fs::remove(folder / "log.dbt");
        dbf::Table::create((folder / "log.dbf").string(), 0x8B,
                           {
                               {"TRANSTYPE", 'C', 10},
                               {"RECPORT", 'C', 100},
                               {"REPPORT", 'C', 100},
                               {"REQUEST", 'M'},
                               {"RESULT", 'C', 254},
                           },
                           0x58 /* ANSI code page, as dBase IV marks it */);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "emptylog: " << e.what() << '\n';
        return 1;
    }
}
