// A table file of the engine (.adt) with its memo file (.adm) and its index file (.adi), as the native engine
// reads them: the layout checked, every record read and every field decoded (memos included), every tag of
// the index walked and searched, and the lookup through the index of each column; or refused with DbError.
// The input is the table and the rest (see FuzzSupport.h), the rest being the memo file and the index file
// joined the same way.
#include "FuzzSupport.h"
#include "db/AdiIndex.h"
#include "db/AdtTable.h"
#include "db/DbError.h"
#include "db/TableIndex.h"
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fuzzsupport::TwoFiles in = fuzzsupport::splitTwoFiles(data, size);
    const fuzzsupport::TwoFiles rest = fuzzsupport::splitTwoFiles(
        reinterpret_cast<const std::uint8_t*>(in.memo.data()), in.memo.size());
    const std::string path = fuzzsupport::writeFile("mwpat.adt", in.table);
    if (!rest.table.empty())
        fuzzsupport::writeFile("mwpat.adm", rest.table);
    std::string indexPath;
    if (rest.hasMemo)
        indexPath = fuzzsupport::writeFile("mwpat.adi", rest.memo);
    std::uint64_t slots = 1u << 20;
    try {
        db::AdtTableFile table(path);
        const auto& columns = table.layout().columns;
        slots = table.layout().slotCount;
        if (!indexPath.empty())
            for (std::size_t c = 0; c < columns.size(); ++c)
                if (const auto index = db::TableIndex::open(table, c))
                    for (const char* text : {"DOE0000", "SMI0001", "A"})
                        (void)index->candidates(text);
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
    if (!indexPath.empty()) {
        try {
            const db::AdiIndex index(indexPath);
            for (const db::AdiTag& tag : index.tags()) {
                std::string last;
                index.walk(tag, slots, [&](std::string_view key, std::uint32_t) { last.assign(key); });
                (void)index.find(tag, last.empty() ? std::string(tag.keyLength, ' ') : last, slots);
            }
        } catch (const db::DbError&) {
        }
    }
    fuzzsupport::clearFolder();
    return 0;
}
