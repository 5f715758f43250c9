#pragma once
#include "AdiIndex.h"
#include "AdtTable.h"
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace db {

// A table's own index as the native engine may use it to find the records of one Character or CICharacter
// column holding a text, instead of reading the whole table. The index is an accelerator only, never the
// source of truth:
// * only the auto-open index is used (the .adi of the table's base name, letter case ignored), and only a tag
//   whose expression is exactly the column (F<n>; UPPER(F<n>) for a CICharacter column), without a FOR
//   condition, whose key length is the column's length;
// * only texts whose byte order is certain are sought (digits, upper-case ASCII letters, blanks inside, ASCII
//   punctuation): the engine's collation of lower-case and 8-bit text is not known;
// * a page that fails a check makes the index be read once more from its header; failing again, it is not used;
// * what it yields are candidates: the caller reads each record and keeps it only if it is live and its value
//   matches as a scan would match it, and reads the table instead when nothing is confirmed.
// Nothing is kept beyond one lookup: each one reads the file as it is on disk now.
class TableIndex {
public:
    // The index of `table` for `column`, or null when there is no index file, it cannot be read or has no tag
    // for the column.
    static std::unique_ptr<TableIndex> open(const AdtTableFile& table, std::size_t column);

    // Whether a text can be sought through an index.
    static bool certainOrder(const std::string& text);

    // The record numbers (1-based, ascending) the index lists for the text; nullopt when the text cannot be
    // sought (see certainOrder, longer than the field) or the index failed its checks twice.
    std::optional<std::vector<std::uint32_t>> candidates(const std::string& text) const;

private:
    TableIndex(const AdtTableFile& table, std::size_t column, std::filesystem::path path)
        : table_(table), column_(column), path_(std::move(path))
    {
    }
    // The tag for the column among the index's tags, or null.
    const AdiTag* tagFor(const AdiIndex& index) const;
    std::vector<std::uint32_t> find(const AdiIndex& index, const std::string& key) const;

    const AdtTableFile& table_;
    std::size_t column_;
    std::filesystem::path path_;
    mutable std::unique_ptr<AdiIndex> index_; // dropped and read anew after a failed check
};

} // namespace db
