// A dBase / FoxPro table with its memo file (.dbt / .fpt, by the level in the table's first byte): opened
// read-only and every row read; then opened for exclusive writing, a row appended and one marked deleted, and
// the table packed. Damaged files may be refused with DbfError, nothing else.
#include "FuzzSupport.h"
#include "dbf/Table.h"
#include <cstdint>
#include <string>

namespace {

bool foxLevel(std::string_view table)
{
    if (table.empty())
        return false;
    const auto v = static_cast<unsigned char>(table[0]);
    return v == 0xF5 || v == 0x30 || v == 0x31 || v == 0x32;
}

void readAll(dbf::Table& t)
{
    (void)t.codePageName();
    (void)t.lastUpdate();
    (void)t.fieldIndex("NAME");
    const dbf::RecordNumber count = t.recordCount();
    (void)t.liveRecords();
    for (dbf::RecordNumber r = 0; r < count && r < 64; ++r) {
        (void)t.isDeleted(r);
        try {
            (void)t.readRow(r);
        } catch (const dbf::DbfError&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzzsupport::TwoFiles in = fuzzsupport::splitTwoFiles(data, size);
    const std::string path = fuzzsupport::writeFile("log.dbf", in.table);
    if (in.hasMemo)
        fuzzsupport::writeFile(foxLevel(in.table) ? "log.fpt" : "log.dbt", in.memo);
    try {
        dbf::Table t;
        dbf::OpenOptions ro;
        ro.readOnly = true;
        t.open(path, ro);
        readAll(t);
        t.close();

        dbf::OpenOptions rw;
        rw.mode = dbf::OpenMode::Exclusive;
        rw.syncWrites = false;
        t.open(path, rw);
        const dbf::RecordNumber count = t.recordCount();
        dbf::Row row = t.blankRow();
        if (count > 0) {
            try {
                row = t.readRow(0);
            } catch (const dbf::DbfError&) {
            }
        }
        try {
            t.appendRow(row);
        } catch (const dbf::DbfError&) {
        }
        if (count > 0)
            t.markDeleted(0);
        t.pack();
        readAll(t);
    } catch (const dbf::DbfError&) {
    }
    fuzzsupport::clearFolder();
    return 0;
}
