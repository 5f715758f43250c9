// A table file of the engine (.adt) with its memo file (.adm), as the native engine reads them: the layout
// checked, every record read and every field decoded (memos included) or refused with DbError.
#include "FuzzSupport.h"
#include "db/AdtTable.h"
#include "db/DbError.h"
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzzsupport::TwoFiles in = fuzzsupport::splitTwoFiles(data, size);
    const std::string path = fuzzsupport::writeFile("mwpat.adt", in.table);
    if (in.hasMemo)
        fuzzsupport::writeFile("mwpat.adm", in.memo);
    try {
        db::AdtTableFile table(path);
        const auto& columns = table.layout().columns;
        std::string buffer;
        const std::size_t got = table.readRecords(0, 64, buffer);
        for (std::size_t r = 0; r < got; ++r) {
            const char* record = buffer.data() + r * table.layout().recordLength;
            (void)db::AdtTableFile::isDeleted(record);
            for (std::size_t c = 0; c < columns.size(); ++c) {
                try {
                    const db::Value v = table.decode(record, c, r + 1);
                    (void)v;
                } catch (const db::DbError&) {
                }
                try {
                    double n = 0;
                    (void)table.storedNumber(record, c, n);
                } catch (const db::DbError&) {
                }
            }
        }
    } catch (const db::DbError&) {
    }
    fuzzsupport::clearFolder();
    return 0;
}
