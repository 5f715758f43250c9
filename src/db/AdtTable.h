#pragma once
#include "FileAccess.h"
#include "Value.h"
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {

// The layout of one table file (.adt) as its header and column descriptors give it, validated.
struct AdtLayout {
    struct Column {
        ColumnInfo info;
        std::uint32_t offset = 0; // inside the record
        std::uint32_t length = 0;
    };
    std::vector<Column> columns;
    std::vector<ColumnInfo> infos;  // the same columns as the data-access API presents them
    std::uint32_t dataOffset = 0;   // first record
    std::uint32_t recordLength = 0; // including the 5-byte record prefix
    std::uint32_t headerRecords = 0; // record slots (live and deleted) the header counts
    std::uint64_t slotCount = 0;    // record slots present: the header's count bounded by the file size
    std::uint32_t firstDeleted = 0; // head of the list of deleted records (record number, 0: none)
    std::uint32_t deletedCount = 0; // the list's length as the header counts it
    bool hasMemoColumns = false;
};

// Size of the fixed table header; the column descriptors follow it.
inline constexpr std::size_t adtHeaderSize = 400;
inline constexpr std::size_t adtDescriptorSize = 200;

// Checks the header (first 400 bytes) and returns the offset of the first record, i.e. how many bytes of
// header and column descriptors parseAdtLayout() needs. Throws DbError "<name>: <what is wrong>".
std::uint32_t adtDataOffset(std::string_view header, std::uint64_t fileSize, const std::string& name);

// Validates header and column descriptors (`head` holds at least the data offset's worth of bytes) against
// the file size and the layout rules, before anything in the file is trusted. Throws DbError naming the
// file and what is wrong: not a table, truncated, encrypted or corrupt descriptors.
AdtLayout parseAdtLayout(std::string_view head, std::uint64_t fileSize, const std::string& name);

// Decodes one field of a record. Memo, binary and image fields need the memo reader.
class MemoFile;

// An open table file: its validated layout, record reads, field decoding and its memo file.
class AdtTableFile {
public:
    explicit AdtTableFile(const std::filesystem::path& path); // reads and validates the header now
    ~AdtTableFile();

    const AdtLayout& layout() const { return layout_; }
    const std::string& name() const { return file_.name(); }

    // Reads up to `count` whole records from slot `first` (0-based) into buffer; returns how many.
    std::size_t readRecords(std::uint64_t first, std::size_t count, std::string& buffer) const;
    // The same into a buffer that holds at least `count` records.
    std::size_t readRecords(std::uint64_t first, std::size_t count, char* buffer) const;

    // The deleted record slots (0-based, ascending) as the header's list of deleted records gives them, each
    // checked to be marked deleted. nullopt when the list is longer than `limit`, loops, leaves the table,
    // names a live record or differs from the header's count: then only reading every record tells.
    std::optional<std::vector<std::uint64_t>> deletedSlots(std::size_t limit) const;

    const std::filesystem::path& path() const { return path_; }

    static bool isDeleted(const char* record) { return (static_cast<unsigned char>(record[0]) & 0x01) != 0; }

    // The value of column `column` of a record (recordNumber is 1-based, for messages).
    // Throws DbError for a column type that cannot be decoded or a memo that cannot be read.
    Value decode(const char* record, std::size_t column, std::uint64_t recordNumber) const;

    // The number a Double, CurDouble, Integer, ShortInt, AutoInc or Money field holds, read in place: returns
    // false for NULL; throws DbError for any other column type. Money is in currency units.
    bool storedNumber(const char* record, std::size_t column, double& number) const;

private:
    const MemoFile& memo() const;

    std::filesystem::path path_;
    ReadOnlyFile file_;
    AdtLayout layout_;
    mutable std::unique_ptr<MemoFile> memo_;
};

} // namespace db
