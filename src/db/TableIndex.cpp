/*
 * Narrows an equality lookup on one text column to the record numbers a table's .adi index lists.
 * open checks the column type, finds the file, picks a matching tag and confirms the newest live
 * record is listed before returning an object; candidates then builds the key, looks it up and
 * retries once from a fresh read when the index fails.
 */
#include "TableIndex.h"
#include <algorithm>

namespace db {

namespace fs = std::filesystem;

bool TableIndex::certainOrder(const std::string& text)
{
    // Example: "SMITH J" qualifies; "Smith", "ABC " and any text with a byte outside printable
    // ASCII do not.
    if (text.empty() || text.back() == ' ')
        return false;
    return std::all_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c >= 0x20 && c <= 0x7E && !(c >= 'a' && c <= 'z');
    });
}

std::unique_ptr<TableIndex> TableIndex::open(const AdtTableFile& table, std::size_t column)
{
    const auto& columns = table.layout().columns;
    if (column >= columns.size())
        return nullptr;
    const ColumnType type = columns[column].info.type;
    if (type != ColumnType::Character && type != ColumnType::CICharacter)
        return nullptr;
    fs::path wanted = table.path();
    wanted.replace_extension(".adi");
    const fs::path path = findFile(wanted);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return nullptr;
    std::unique_ptr<TableIndex> t(new TableIndex(table, column, path));
    try {
        t->index_ = std::make_unique<AdiIndex>(path);
    } catch (const DbError&) {
        return nullptr; // cannot be opened, or damaged: the table is read instead
    }
    if (!t->tagFor(*t->index_) || !t->listsTheNewestRecord())
        return nullptr;
    return t;
}

bool TableIndex::listsTheNewestRecord() const
{
    const AdtLayout& layout = table_.layout();
    const AdtLayout::Column& c = layout.columns[column_];
    std::string rec;
    // Slots count from 1 here while readRecords takes a 0-based position: with 100 slots and the
    // last two deleted, position 97 is read and 98 must be among its candidates. Only the first
    // live record decides.
    for (std::uint64_t slot = layout.slotCount, tried = 0; slot > 0 && tried < newestTried; --slot, ++tried) {
        if (table_.readRecords(slot - 1, 1, rec) != 1)
            return false;
        if (AdtTableFile::isDeleted(rec.data()))
            continue;
        std::string text = rec.substr(c.offset, c.length);
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        const auto records = candidates(text);
        return records && std::binary_search(records->begin(), records->end(), static_cast<std::uint32_t>(slot));
    }
    return layout.slotCount == 0;
}

const AdiTag* TableIndex::tagFor(const AdiIndex& index) const
{
    const AdtLayout::Column& c = table_.layout().columns[column_];
    const bool caseless = c.info.type == ColumnType::CICharacter;
    for (const AdiTag& tag : index.tags()) {
        const auto segments = parseAdiExpression(tag.expression);
        if (!segments || segments->size() != 1 || (*segments)[0].column != column_ ||
            (*segments)[0].upper != caseless || !tag.condition.empty() || tag.keyLength != c.length)
            continue;
        // The pointer is into index.tags(), so it is valid only while that AdiIndex lives; find
        // looks the tag up again in whichever index it is given.
        return &tag;
    }
    return nullptr;
}

std::vector<std::uint32_t> TableIndex::find(const AdiIndex& index, const std::string& key) const
{
    const AdiTag* tag = tagFor(index);
    if (!tag)
        throw AdiUnusable(index.name() + ": the tag for the column is gone");
    std::vector<std::uint32_t> records = index.find(*tag, key, table_.layout().slotCount);
    // Sorted and without duplicates so results are ascending and listsTheNewestRecord can
    // binary-search them.
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
    return records;
}

std::optional<std::vector<std::uint32_t>> TableIndex::candidates(const std::string& text) const
{
    const AdtLayout::Column& c = table_.layout().columns[column_];
    const bool caseless = c.info.type == ColumnType::CICharacter;
    // Texts longer than the field, or without a certain byte order, are not sought; for a
    // CICharacter column the check applies to the text in key form.
    if (!certainOrder(caseless ? adiTextKey(text, text.size(), true) : text) || text.size() > c.length)
        return std::nullopt;
    const std::string key = adiTextKey(text, c.length, caseless);
    // The first attempt may reuse the loaded index; when it throws, the index is dropped and the
    // second attempt opens the file anew from path_, and a second failure yields nullopt.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (!index_)
                index_ = std::make_unique<AdiIndex>(path_);
            return find(*index_, key);
        } catch (const DbError&) {
            index_.reset(); // a writer may have been splitting pages: read the header and the tree once more
        }
    }
    return std::nullopt;
}

} // namespace db
