/*
 * Reads and validates table files, then serves their records and field values. adtDataOffset
 * checks the fixed 400-byte header's signature and that the first-record offset covers whole
 * 200-byte column descriptors. parseAdtLayout then walks the descriptors, requiring fields to sit
 * back to back from byte 5 up to the record length, each known type code with a permitted length.
 * AdtTableFile runs both checks at construction, then reads raw records bounded by slotCount,
 * follows the deleted-record list, and decodes fields from record buffers the caller supplies.
 * Memo, binary and image fields come from the .adm file beside the table, opened on first need.
 */
#include "AdtTable.h"
#include "DbError.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace db {

namespace fs = std::filesystem;

namespace {

// Column type codes stored in the descriptors.
enum Code : int {
    cLogical = 1, cNumeric = 2, cDate = 3, cCharacter = 4, cMemo = 5, cBinary = 6, cImage = 7, cDouble = 10,
    cInteger = 11, cShortInt = 12, cTime = 13, cTimestamp = 14, cAutoInc = 15, cRaw = 16, cCurDouble = 17,
    cMoney = 18, cLongLong = 19, cCICharacter = 20, cRowVersion = 21, cModTime = 22, cVarChar = 23,
    cVarBinary = 24, cNChar = 26, cNVarChar = 27, cNMemo = 28, cGuid = 29
};

// Bounds both the record length in the header and the length of Character, CICharacter and Raw
// fields.
constexpr std::uint32_t maxRecordLength = 65535;
// A memo reference holds the block number in bytes 0..3 and the length in bytes 4..7; decode reads
// only references of exactly this length, though the layout check allows 9 to 16 bytes.
constexpr std::size_t memoReferenceLength = 9;

// Little-endian: bytes 0x34 0x12 give 0x1234. Each byte is cast to unsigned char first so a byte
// above 0x7F does not sign-extend into the result.
std::uint16_t u16(const char* p)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}
std::uint32_t u32(const char* p)
{
    // Built from two little-endian halves, the low half first; u64 repeats the same step with two
    // u32 halves.
    return static_cast<std::uint32_t>(u16(p)) | static_cast<std::uint32_t>(u16(p + 2)) << 16;
}
std::uint64_t u64(const char* p) { return static_cast<std::uint64_t>(u32(p)) | static_cast<std::uint64_t>(u32(p + 4)) << 32; }
// Big-endian, used only for the memo file header: bytes 00 00 02 00 give 512.
std::uint32_t u32be(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

// Names exactly the codes that typeRule rejects, so the decode error can say which one was met;
// every other code yields "unknown".
const char* codeName(int code)
{
    switch (code) {
    case cLongLong: return "LongLong";
    case cVarChar: return "VarChar";
    case cVarBinary: return "VarBinary";
    case cNChar: return "NChar";
    case cNVarChar: return "NVarChar";
    case cNMemo: return "NMemo";
    case cGuid: return "GUID";
    default: return "unknown";
    }
}

// The API type of a code and the field length the code requires (0: any length in the given range).
struct TypeRule {
    ColumnType type;
    std::uint32_t fixedLength;
    std::uint32_t minLength, maxLength;
};

// A nonzero fixedLength demands that exact length; otherwise minLength..maxLength is inclusive,
// e.g. Numeric 1..64, Memo 9..16. On false, r is left unchanged and the column becomes
// Unsupported.
bool typeRule(int code, TypeRule& r)
{
    switch (code) {
    case cLogical: r = {ColumnType::Logical, 1, 0, 0}; return true;
    case cNumeric: r = {ColumnType::Numeric, 0, 1, 64}; return true;
    case cDate: r = {ColumnType::Date, 4, 0, 0}; return true;
    case cCharacter: r = {ColumnType::Character, 0, 1, maxRecordLength}; return true;
    case cCICharacter: r = {ColumnType::CICharacter, 0, 1, maxRecordLength}; return true;
    case cMemo: r = {ColumnType::Memo, 0, 9, 16}; return true;
    case cBinary: r = {ColumnType::Binary, 0, 9, 16}; return true;
    case cImage: r = {ColumnType::Image, 0, 9, 16}; return true;
    case cDouble: r = {ColumnType::Double, 8, 0, 0}; return true;
    case cCurDouble: r = {ColumnType::CurDouble, 8, 0, 0}; return true;
    case cInteger: r = {ColumnType::Integer, 4, 0, 0}; return true;
    case cShortInt: r = {ColumnType::ShortInt, 2, 0, 0}; return true;
    case cTime: r = {ColumnType::Time, 4, 0, 0}; return true;
    case cTimestamp: r = {ColumnType::Timestamp, 8, 0, 0}; return true;
    case cModTime: r = {ColumnType::ModTime, 8, 0, 0}; return true;
    case cAutoInc: r = {ColumnType::AutoInc, 4, 0, 0}; return true;
    case cRaw: r = {ColumnType::Raw, 0, 1, maxRecordLength}; return true;
    case cMoney: r = {ColumnType::Money, 8, 0, 0}; return true;
    case cRowVersion: r = {ColumnType::RowVersion, 8, 0, 0}; return true;
    default: return false; // LongLong, VarChar, Unicode types, GUID, unknown codes: layout not known well enough
    }
}

const char* typeName(ColumnType t)
{
    switch (t) {
    case ColumnType::Logical: return "Logical";
    case ColumnType::Numeric: return "Numeric";
    case ColumnType::Date: return "Date";
    case ColumnType::Character: return "Character";
    case ColumnType::CICharacter: return "CICharacter";
    case ColumnType::Memo: return "Memo";
    case ColumnType::Binary: return "Binary";
    case ColumnType::Image: return "Image";
    case ColumnType::Double: return "Double";
    case ColumnType::CurDouble: return "CurDouble";
    case ColumnType::Integer: return "Integer";
    case ColumnType::ShortInt: return "ShortInt";
    case ColumnType::Time: return "Time";
    case ColumnType::Timestamp: return "Timestamp";
    case ColumnType::ModTime: return "ModTime";
    case ColumnType::AutoInc: return "AutoInc";
    case ColumnType::RowVersion: return "RowVersion";
    case ColumnType::Raw: return "Raw";
    case ColumnType::Money: return "Money";
    case ColumnType::LongLong: return "LongLong";
    case ColumnType::Unsupported: return "unsupported";
    }
    return "unknown";
}

// True for n == 0.
bool allBytes(const char* p, std::size_t n, unsigned char b)
{
    for (std::size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) != b)
            return false;
    return true;
}

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

// How the fixed-width number types store NULL.
const char nullDouble[8] = {0x20, 0, 0, 0, 0, 0, 0, static_cast<char>(0x80)};
// As int32 this is the lowest value, so that value cannot be told from NULL; the ShortInt and
// Money markers below work the same way at 16 and 64 bits.
constexpr std::uint32_t nullInteger = 0x80000000u;
constexpr std::uint16_t nullShortInt = 0x8000u;
constexpr std::uint64_t nullMoney = 0x8000000000000000ull;

} // namespace

// The memo file (.adm) beside a table: a big-endian header (next free block, block size), then blocks.
class MemoFile {
public:
    // Only the block size in bytes 4..7 is read; sizes outside 8..32768 are taken as a sign the
    // file is not a readable memo file.
    explicit MemoFile(const fs::path& path) : file_(path)
    {
        char h[8];
        if (file_.readAt(0, h, 8) != 8)
            throw DbError(file_.name() + ": file is too short for a memo file header");
        blockSize_ = u32be(h + 4);
        if (blockSize_ < 8 || blockSize_ > 32768)
            throw DbError(file_.name() + ": memo block size " + std::to_string(blockSize_) +
                          " in header is not valid (encrypted or not a memo file)");
        size_ = file_.size();
    }

    // The offset is block times block size, e.g. block 3 with 64-byte blocks gives byte 192. With
    // the block size at least 8, only block 0 lands inside the header.
    std::string read(std::uint32_t block, std::uint32_t length, const std::string& where) const
    {
        const std::uint64_t offset = static_cast<std::uint64_t>(block) * blockSize_;
        if (offset < 8)
            throw DbError(file_.name() + ": " + where + " points into the memo file header");
        // The size is refreshed only when a read would pass the known end; size_ is mutable so
        // this const reader can update it.
        if (offset + length > size_)
            size_ = file_.size(); // another program may have appended since
        if (offset + length > size_)
            throw DbError(file_.name() + ": " + where + " lies beyond the end of the memo file (block " +
                          std::to_string(block) + ", " + std::to_string(length) + " bytes)");
        std::string data(length, '\0');
        if (file_.readAt(offset, data.data(), length) != length)
            throw DbError(file_.name() + ": " + where + " could not be read whole");
        return data;
    }

private:
    ReadOnlyFile file_;
    std::uint32_t blockSize_ = 0;
    mutable std::uint64_t size_ = 0;
};

// Checks run in order, each throwing with the file name: enough bytes, not a dictionary, table
// signature, offset, column count, file size. With offset 800 there are (800 - 400) / 200 = 2
// columns; 700 fails because 300 is not a multiple of 200.
std::uint32_t adtDataOffset(std::string_view header, std::uint64_t fileSize, const std::string& name)
{
    if (header.size() < adtHeaderSize || fileSize < adtHeaderSize)
        throw DbError(name + ": file is too short for a table header (" + std::to_string(fileSize) +
                      " bytes; truncated or not a table)");
    const char* h = header.data();
    // Tested before the table signature, so a dictionary gets its own message. The 20 bytes
    // include the literal's terminating NUL, as the 16 below include the explicit one.
    if (std::memcmp(h, "ADS Data Dictionary", 20) == 0)
        throw DbError(name + ": is a data dictionary, not a table");
    if (std::memcmp(h, "Advantage Table\0", 16) != 0)
        throw DbError(name + ": not a table file: the table signature is missing (encrypted, damaged or another "
                             "kind of file)");
    const std::uint32_t dataOffset = u32(h + 0x20);
    if (dataOffset < adtHeaderSize + adtDescriptorSize || (dataOffset - adtHeaderSize) % adtDescriptorSize != 0)
        throw DbError(name + ": offset of the first record " + std::to_string(dataOffset) +
                      " in header does not fit whole column descriptors (damaged header)");
    const std::uint32_t columns = (dataOffset - adtHeaderSize) / adtDescriptorSize;
    if (u16(h + 0x166) != columns)
        throw DbError(name + ": column count " + std::to_string(u16(h + 0x166)) + " in header does not match the " +
                      std::to_string(columns) + " column descriptors (damaged header)");
    // Only a whole header with whole descriptors is passed on; parseAdtLayout still needs that
    // many bytes in `head`.
    if (dataOffset > fileSize)
        throw DbError(name + ": the column descriptors end beyond the end of the file (truncated)");
    return dataOffset;
}

AdtLayout parseAdtLayout(std::string_view head, std::uint64_t fileSize, const std::string& name)
{
    AdtLayout layout;
    layout.dataOffset = adtDataOffset(head, fileSize, name);
    // The constructor shrinks `head` to what it could read, so truncated descriptors surface here.
    if (head.size() < layout.dataOffset)
        throw DbError(name + ": the column descriptors end beyond the end of the file (truncated)");
    const char* h = head.data();
    layout.recordLength = u32(h + 0x24);
    layout.headerRecords = u32(h + 0x18);
    layout.firstDeleted = u32(h + 0x28);
    layout.deletedCount = u32(h + 0x30);
    const std::uint32_t ncol = (layout.dataOffset - adtHeaderSize) / adtDescriptorSize;
    // At least 6: the 5-byte record prefix plus one byte of field.
    if (layout.recordLength < 6 || layout.recordLength > maxRecordLength)
        throw DbError(name + ": record length " + std::to_string(layout.recordLength) +
                      " in header is not valid (damaged header)");

    // Each field must start where the previous one ended, so any gap or overlap between fields is
    // rejected.
    std::uint32_t expectedOffset = 5; // after the status byte and the 4-byte link
    for (std::uint32_t i = 0; i < ncol; ++i) {
        const char* d = h + adtHeaderSize + static_cast<std::size_t>(i) * adtDescriptorSize;
        const std::string where = name + ": column " + std::to_string(i + 1);
        // The name fills at most 128 bytes and ends with a NUL within the first 129; no NUL there
        // gives 129 and fails. The type, offset, length and decimals follow at bytes 129, 131, 135
        // and 139.
        const void* nul = std::memchr(d, 0, 129);
        const std::size_t nameLength = nul ? static_cast<const char*>(nul) - d : 129;
        if (nameLength == 0 || nameLength > 128)
            throw DbError(where + ": the column name is missing (encrypted or damaged column descriptors)");
        for (std::size_t k = 0; k < nameLength; ++k) {
            const unsigned char c = d[k];
            if (c < 0x20 || c == 0x7F)
                throw DbError(where + ": the column name is not printable (encrypted or damaged column descriptors)");
        }
        AdtLayout::Column col;
        col.info.name.assign(d, nameLength);
        const int code = u16(d + 129);
        col.offset = u32(d + 131);
        col.length = u32(d + 135);
        col.info.engineTypeCode = code;
        col.info.length = static_cast<int>(col.length);
        col.info.decimals = u16(d + 139);
        const std::string what = name + ": column " + inQuotes(col.info.name);
        if (col.offset != expectedOffset)
            throw DbError(what + ": field offset " + std::to_string(col.offset) + ", expected " +
                          std::to_string(expectedOffset) + " (encrypted or damaged column descriptors)");
        // The offset check above keeps col.offset at or below recordLength, since every earlier
        // field fit, so this subtraction cannot wrap.
        if (col.length == 0 || col.length > layout.recordLength - col.offset)
            throw DbError(what + ": field length " + std::to_string(col.length) +
                          " does not fit the record (encrypted or damaged column descriptors)");
        // Unknown or unread codes are still laid out and counted; they fail only when a value of
        // theirs is decoded.
        TypeRule rule;
        if (typeRule(code, rule)) {
            col.info.type = rule.type;
            const bool fits = rule.fixedLength ? col.length == rule.fixedLength
                                               : col.length >= rule.minLength && col.length <= rule.maxLength;
            if (!fits)
                throw DbError(what + ": a " + typeName(rule.type) + " field cannot be " + std::to_string(col.length) +
                              " bytes long (damaged column descriptors)");
            if (rule.type == ColumnType::Memo || rule.type == ColumnType::Binary || rule.type == ColumnType::Image)
                layout.hasMemoColumns = true;
        } else {
            col.info.type = ColumnType::Unsupported;
        }
        expectedOffset = col.offset + col.length;
        layout.columns.push_back(col);
        layout.infos.push_back(col.info);
    }
    // With record length 20, fields at 5..15 and 15..20 pass; ending at 19 or 21 throws.
    if (expectedOffset != layout.recordLength)
        throw DbError(name + ": the fields end at byte " + std::to_string(expectedOffset) +
                      " but the record length is " + std::to_string(layout.recordLength) +
                      " (encrypted or damaged column descriptors)");

    // A program appending to the table may have counted a record it has not yet written, or written one it
    // has not yet counted: only whole records that the header counts are read.
    const std::uint64_t present = (fileSize - layout.dataOffset) / layout.recordLength;
    layout.slotCount = std::min<std::uint64_t>(layout.headerRecords, present);
    return layout;
}

// The first read is resized to the bytes actually read so adtDataOffset sees a short file, then
// `head` grows to the data offset and the descriptors are read after the header.
AdtTableFile::AdtTableFile(const fs::path& path) : path_(path), file_(path)
{
    // The header is read anew at every open, so the table is seen as it is now.
    const std::uint64_t size = file_.size();
    std::string head(adtHeaderSize, '\0');
    head.resize(file_.readAt(0, head.data(), adtHeaderSize));
    const std::uint32_t dataOffset = adtDataOffset(head, size, file_.name());
    head.resize(dataOffset);
    const std::size_t got = file_.readAt(adtHeaderSize, head.data() + adtHeaderSize, dataOffset - adtHeaderSize);
    head.resize(adtHeaderSize + got);
    layout_ = parseAdtLayout(head, size, file_.name());
}

AdtTableFile::~AdtTableFile() = default;

std::optional<std::vector<std::uint64_t>> AdtTableFile::deletedSlots(std::size_t limit) const
{
    if (layout_.deletedCount > limit)
        return std::nullopt;
    std::vector<std::uint64_t> slots;
    slots.reserve(layout_.deletedCount);
    char prefix[5];
    for (std::uint32_t record = layout_.firstDeleted; record != 0;) {
        // A chain still going after deletedCount entries, as in a loop, or a record number past
        // slotCount gives up.
        if (slots.size() == layout_.deletedCount || record > layout_.slotCount)
            return std::nullopt;
        const std::uint64_t slot = record - 1;
        if (file_.readAt(layout_.dataOffset + slot * layout_.recordLength, prefix, sizeof prefix) != sizeof prefix ||
            !isDeleted(prefix))
            return std::nullopt;
        slots.push_back(slot);
        record = u32(prefix + 1);
    }
    if (slots.size() != layout_.deletedCount)
        return std::nullopt;
    // Sorting puts any slot listed twice next to itself, where adjacent_find finds it.
    std::sort(slots.begin(), slots.end());
    if (std::adjacent_find(slots.begin(), slots.end()) != slots.end())
        return std::nullopt;
    return slots;
}

// The string is resized to the clamped count before delegating, so it holds at most the records
// that exist.
std::size_t AdtTableFile::readRecords(std::uint64_t first, std::size_t count, std::string& buffer) const
{
    if (first >= layout_.slotCount)
        return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, layout_.slotCount - first));
    buffer.resize(count * layout_.recordLength);
    return readRecords(first, count, buffer.data());
}

// The offset is computed in 64 bits because `first` is. A short read at the file's end drops the
// partial record from the returned count.
std::size_t AdtTableFile::readRecords(std::uint64_t first, std::size_t count, char* buffer) const
{
    if (first >= layout_.slotCount)
        return 0;
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, layout_.slotCount - first));
    const std::size_t bytes = count * layout_.recordLength;
    const std::size_t got = file_.readAt(layout_.dataOffset + first * layout_.recordLength, buffer, bytes);
    return got / layout_.recordLength;
}

// Opened on first use; if the MemoFile constructor throws, memo_ stays empty and the next call
// tries again.
const MemoFile& AdtTableFile::memo() const
{
    if (!memo_) {
        fs::path memoPath = path_;
        memoPath.replace_extension(".adm");
        memo_ = std::make_unique<MemoFile>(findFile(memoPath));
    }
    return *memo_;
}

// Reads the number without building a Value. `number` is assigned before the NULL test, so on
// false it holds the raw marker and is not to be used.
bool AdtTableFile::storedNumber(const char* record, std::size_t column, double& number) const
{
    const AdtLayout::Column& col = layout_.columns.at(column);
    const char* p = record + col.offset;
    switch (col.info.type) {
    case ColumnType::Double:
    case ColumnType::CurDouble: {
        if (std::memcmp(p, nullDouble, 8) == 0)
            return false;
        const std::uint64_t bits = u64(p);
        std::memcpy(&number, &bits, 8);
        return true;
    }
    case ColumnType::Integer:
        number = static_cast<std::int32_t>(u32(p));
        return u32(p) != nullInteger;
    case ColumnType::ShortInt:
        number = static_cast<std::int16_t>(u16(p));
        return u16(p) != nullShortInt;
    case ColumnType::AutoInc:
        // AutoInc has no NULL marker and is read unsigned.
        number = u32(p);
        return true;
    case ColumnType::Money:
        // Money is stored in ten-thousandths: 123450 gives 12.345.
        number = static_cast<double>(static_cast<std::int64_t>(u64(p))) / 10000.0;
        return u64(p) != nullMoney;
    default:
        throw DbError(name() + ": column " + inQuotes(col.info.name) + " is not a fixed-width number column");
    }
}

// The default-constructed v is what every NULL returns; other cases build a Value through its
// factories or set kind and payload fields directly.
Value AdtTableFile::decode(const char* record, std::size_t column, std::uint64_t recordNumber) const
{
    const AdtLayout::Column& col = layout_.columns.at(column);
    const char* p = record + col.offset;
    const std::uint32_t n = col.length;
    Value v;
    switch (col.info.type) {
    case ColumnType::Logical:
        // T, t, Y, y or 1 is true, blank or NUL is NULL, any other byte is false.
        switch (*p) {
        case 'T': case 't': case 'Y': case 'y': case '1': return Value::boolean(true);
        case ' ': case '\0': return v;
        default: return Value::boolean(false);
        }
    case ColumnType::Character:
    case ColumnType::CICharacter:
        // Only an all-NUL field is NULL; an all-blank one is returned as blank text, padding kept.
        if (allBytes(p, n, 0))
            return v;
        return Value::text(std::string(p, n));
    case ColumnType::Numeric: {
        // The text is copied into v.bytes first so strtod has a terminating NUL; strtod skips
        // leading blanks, and trailing blanks are skipped here. "  12.50" gives 12.5 with the
        // stored text and the column's decimals kept; "12x" throws.
        if (allBytes(p, n, 0) || allBytes(p, n, ' '))
            return v;
        v.kind = Value::Kind::Double;
        v.bytes.assign(p, n);
        v.decimals = col.info.decimals;
        char* end = nullptr;
        v.number = std::strtod(v.bytes.c_str(), &end);
        while (end && *end == ' ')
            ++end;
        if (!end || *end != '\0')
            throw DbError(name() + ": record " + std::to_string(recordNumber) + ", column " + inQuotes(col.info.name) +
                          ": the numeric value is not a number");
        return v;
    }
    case ColumnType::Date: {
        // A Julian day of 0 is NULL.
        const auto jdn = static_cast<std::int32_t>(u32(p));
        return jdn == 0 ? v : Value::date(jdn);
    }
    case ColumnType::Double:
    case ColumnType::CurDouble: {
        if (std::memcmp(p, nullDouble, 8) == 0)
            return v;
        const std::uint64_t bits = u64(p);
        v.kind = Value::Kind::Double;
        std::memcpy(&v.number, &bits, 8);
        v.decimals = col.info.decimals;
        return v;
    }
    case ColumnType::Integer: {
        const auto i = static_cast<std::int32_t>(u32(p));
        return u32(p) == nullInteger ? v : Value::integerValue(i);
    }
    case ColumnType::ShortInt: {
        const auto i = static_cast<std::int16_t>(u16(p));
        return u16(p) == nullShortInt ? v : Value::integerValue(i);
    }
    case ColumnType::AutoInc:
        return Value::integerValue(u32(p));
    case ColumnType::RowVersion:
        // The 8 bytes are taken as a signed 64-bit integer.
        return Value::integerValue(static_cast<std::int64_t>(u64(p)));
    case ColumnType::Money: {
        // Kept as the integer count of ten-thousandths with 4 decimals, unlike storedNumber, which
        // divides.
        if (u64(p) == nullMoney)
            return v;
        v.kind = Value::Kind::Money;
        v.integer = static_cast<std::int64_t>(u64(p));
        v.decimals = 4;
        return v;
    }
    case ColumnType::Time:
        // All bits set is NULL; otherwise the value is milliseconds.
        if (u32(p) == 0xFFFFFFFFu)
            return v;
        v.kind = Value::Kind::Time;
        v.msec = static_cast<std::int32_t>(u32(p));
        return v;
    case ColumnType::Timestamp:
    case ColumnType::ModTime:
        // NULL when the day word is 0; the day comes from bytes 0..3 and the milliseconds from
        // bytes 4..7.
        if (u32(p) == 0)
            return v;
        v.kind = Value::Kind::Timestamp;
        v.julianDay = static_cast<std::int32_t>(u32(p));
        v.msec = static_cast<std::int32_t>(u32(p + 4));
        return v;
    case ColumnType::Raw:
        v.kind = Value::Kind::Bytes;
        v.bytes.assign(p, n);
        return v;
    case ColumnType::Memo:
    case ColumnType::Binary:
    case ColumnType::Image: {
        const std::string where =
            "record " + std::to_string(recordNumber) + ", column " + inQuotes(col.info.name);
        if (n != memoReferenceLength)
            throw DbError(name() + ": " + where + ": compressed memo fields cannot be read");
        const std::uint32_t block = u32(p);
        // Block 0 is NULL; MemoFile::read would reject it as pointing into the header.
        if (block == 0)
            return v;
        // The memo file is opened only here. Memo gives text; Binary and Image give bytes.
        std::string data = memo().read(block, u32(p + 4), "the memo of " + where);
        if (col.info.type == ColumnType::Memo)
            return Value::text(std::move(data));
        v.kind = Value::Kind::Bytes;
        v.bytes = std::move(data);
        return v;
    }
    // Both fall through to the error after the switch, which names the code stored in the
    // descriptor.
    case ColumnType::LongLong:
    case ColumnType::Unsupported:
        break;
    }
    throw DbError(name() + ": column " + inQuotes(col.info.name) + " has type code " +
                  std::to_string(col.info.engineTypeCode) + " (" + codeName(col.info.engineTypeCode) +
                  "), which cannot be read");
}

} // namespace db
