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
// * only keys whose byte order is certain are sought (digits, upper-case ASCII letters, blanks inside, ASCII
//   punctuation; for a CICharacter column the text upper-cased as UPPER() does): the engine's collation of
//   lower-case and 8-bit text is not known;
// * the index must list the table's newest live record (the last one, among the last few slots) under its
//   value: new records are appended, so an index that has not seen the newest one is stale (written before
//   them, or being updated by a writer this moment) and could miss records a query must return;
// * a page that fails a check makes the index be read once more from its header; failing again, it is not used;
// * what it yields are candidates: the caller reads each record and keeps it only if it is live and its value
//   matches as a scan would match it, and reads the table instead when nothing is confirmed.
// Nothing is kept beyond one lookup: each one reads the file as it is on disk now.
class TableIndex {
public:
    // The index of `table` for `column`, or null when there is no index file, it cannot be read or has no tag
    // for the column.
    static std::unique_ptr<TableIndex> open(const AdtTableFile& table, std::size_t column);

    // Whether a key's text has a certain byte order (see above); false for the empty text.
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
    // Whether the index lists the last live record among the table's last few slots under its value.
    bool listsTheNewestRecord() const;
    static constexpr std::uint64_t newestTried = 16;

    const AdtTableFile& table_;
    std::size_t column_;
    std::filesystem::path path_;
    mutable std::unique_ptr<AdiIndex> index_; // dropped and read anew after a failed check
};

} // namespace db
