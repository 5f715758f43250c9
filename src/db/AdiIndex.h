#pragma once
#include "DbError.h"
#include "FileAccess.h"
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {

// An index file that fails a check: it is not to be used (the table is read instead).
class AdiUnusable : public DbError {
public:
    using DbError::DbError;
};

// One tag of an index file, as its header gives it.
struct AdiTag {
    std::string name;
    std::uint32_t headerPage = 0;
    std::uint32_t root = 0;
    std::uint16_t keyLength = 0;
    std::uint8_t fill = 0x20; // byte restored by the trailing-count compression
    bool unique = false;
    bool descending = false; // entries are stored ascending all the same
    std::string expression;  // e.g. "F1", "UPPER(F3)", "UPPER(F2);F4"
    std::string condition;   // FOR condition, empty for none
};

// One segment of a key expression: a column (0-based) and whether UPPER() applies.
struct AdiSegment {
    std::size_t column = 0;
    bool upper = false;
};

// The segments of `F<n>`, `UPPER(F<n>)` joined by ';'; nullopt for any other expression.
std::optional<std::vector<AdiSegment>> parseAdiExpression(std::string_view expression);

// Key of a Character field holding `text`: the text padded with blanks to the width (ASCII letters
// upper-cased for UPPER()). Key of a number (Double, Integer, ShortInt, AutoInc; a Date as its Julian day):
// the IEEE double big-endian, sign bit set for positive numbers, every bit inverted for negative ones, so
// that keys compare as their bytes do.
std::string adiTextKey(std::string_view text, std::size_t width, bool upper);
std::string adiNumberKey(double value);

// An .adi index file, read-only: its tag directory at construction, then searches and walks of a tag's tree.
// Every page is checked before it is trusted (attribute bits, counts, masks and widths, the free-space
// equation, key order, sibling links, page numbers inside the file, depth, loops, record numbers within the
// table); a failed check throws AdiUnusable. Nothing is cached beyond the tag list: each search reads the
// pages as they are now.
class AdiIndex {
public:
    // Throws DbError when the file cannot be opened, AdiUnusable when its header or directory fails a check.
    explicit AdiIndex(const std::filesystem::path& path);

    std::uint32_t pageSize() const { return pageSize_; }
    const std::vector<AdiTag>& tags() const { return tags_; }
    const std::string& name() const { return file_.name(); }

    // The record numbers whose key equals `key` (keyLength bytes), lowest first. Record numbers above
    // maxRecord fail the check.
    std::vector<std::uint32_t> find(const AdiTag& tag, std::string_view key, std::uint64_t maxRecord) const;

    // Every entry of the tag in stored order (leftmost descent, then the leaf chain).
    void walk(const AdiTag& tag, std::uint64_t maxRecord,
              const std::function<void(std::string_view key, std::uint32_t record)>& visit) const;

private:
    struct Entry {
        std::string key;
        std::uint32_t record = 0;
        std::uint32_t child = 0; // interior entries
    };
    struct Leaf {
        std::vector<Entry> entries;
        std::uint32_t left = 0, right = 0;
    };
    std::string page(std::uint32_t n) const;
    std::string block(std::uint32_t n) const; // a 1024-byte header block
    AdiTag header(std::uint32_t n, bool fileHeader) const;
    Leaf leaf(const std::string& pg, std::uint32_t n, const AdiTag& tag, std::uint64_t maxRecord) const;
    std::vector<Entry> interior(const std::string& pg, std::uint32_t n, const AdiTag& tag) const;
    // Descends from the root to the leaf where `key` (or the first entry, when empty) would be; returns
    // false when every key is smaller.
    bool descend(const AdiTag& tag, std::string_view key, std::uint64_t maxRecord, std::uint32_t& n, Leaf& out) const;
    // The next leaf of the chain after `current` (page n), checked against it.
    // `last` is the last entry seen so far, for the order check across leaves.
    bool nextLeaf(const AdiTag& tag, std::uint64_t maxRecord, std::uint32_t& n, Leaf& current,
                  std::optional<Entry>& last) const;
    [[noreturn]] void fail(const std::string& what) const;

    ReadOnlyFile file_;
    std::uint64_t size_ = 0;
    std::uint32_t pageSize_ = 512;
    std::uint64_t pages_ = 0;
    std::vector<AdiTag> tags_;
};

} // namespace db
