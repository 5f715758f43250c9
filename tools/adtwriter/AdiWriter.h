#pragma once
// Writes the engine's index files (.adi) in its own layout: a 1024-byte file header, a tag directory that is
// itself a tree keyed by tag name, and per tag a 1024-byte header (key expression, FOR condition) and a tree
// of compact leaves (duplicate/trailing-byte compressed keys) under uncompressed interior pages. Every
// pointer is a page number. Trees are written packed, bottom up, as a bulk load does.
//
//   adt::IndexTag tag{"CHART", "F1"};
//   tag.keyLength = 8;
//   tag.entries = {{adt::textKey("DOE000", 8), 1}, {adt::textKey("SMI000", 8), 2}};
//   adt::writeIndex("mwpat.adi", {tag});
//
// TableWriter::addIndexTag() builds the tags of a table from its rows; this interface is for indexes of any
// shape (tests: stale entries, conditions, deep trees).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace adt {

struct IndexTag {
    std::string name;       // stored upper-cased
    std::string expression; // "F1", "UPPER(F3)", "F1;F2" (columns numbered from 1)
    std::string condition{}; // FOR condition, empty for none
    std::uint16_t keyLength = 0;
    std::uint8_t fill = 0x20; // byte the trailing-count compression restores: 0x20 character, 0x00 numeric
    bool unique = false;
    bool descending = false;
    // Keys of keyLength bytes with their record numbers, in any order (written sorted by key, then record).
    std::vector<std::pair<std::string, std::uint32_t>> entries{};
};

struct IndexLayout {
    std::uint32_t pageSize = 512;
    std::size_t leafEntries = 0;     // most entries per leaf (0: as many as fit)
    std::size_t interiorEntries = 0; // most entries per interior page (0: as many as fit, at least 2)
};

void writeIndex(const std::filesystem::path& path, std::vector<IndexTag> tags, const IndexLayout& layout = {});

// Key of a Character field: the text cut or padded with blanks to the width; ASCII letters upper-cased for an
// UPPER() expression.
std::string textKey(const std::string& text, std::size_t width, bool upper = false);
// Key of a number (Double, Integer, ShortInt, AutoInc; a Date as its Julian day): the IEEE double, big-endian,
// with the sign bit set for positive numbers and every bit inverted for negative ones.
std::string numberKey(double value);

} // namespace adt
