// The inside of dbf::Table, shared by its source files: the byte helpers, the memo kinds and the Impl
// struct. Each concern has its own source file:
//   Table.cpp         open and close, reading rows, appending, updating and deleting rows
//   TableHeader.cpp   table levels, the header and its field layout, creating tables
//   RecordCodec.cpp   a field's bytes in a row to a value and back
//   MemoFile.cpp      the .dbt / .fpt memo file: finding it, its references, reading and writing blocks
//   TableLocks.cpp    the byte-range lock offsets the levels' own engines use
//   TablePack.cpp     rewriting a table without its deleted rows
#pragma once
#include "dbf/FileHandle.h"
#include "dbf/Table.h"
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbf {

inline std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint32_t be32(const unsigned char* p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
inline std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline void putLe16(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void putLe32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void putBe32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
inline void putBe16(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
inline unsigned char* u8(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
inline const unsigned char* u8(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

inline std::string trimRight(std::string s, const char* chars = " \0")
{
    const std::string set(chars, 2);
    const auto end = s.find_last_not_of(set);
    s.erase(end == std::string::npos ? 0 : end + 1);
    return s;
}

inline std::string trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\0'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\0'))
        --e;
    return s.substr(b, e - b);
}

inline bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

enum class MemoKind { None, DBase3, DBase4, Fox };

constexpr std::uint32_t FoxTextMemo = 1;
constexpr std::uint32_t FoxBinaryMemo = 0;

struct MemoBlock {
    std::uint32_t type = FoxTextMemo;
    std::string data;
};

// Flushes a memo file and its table to the disk together: the two flushes do not depend on each other, so
// neither waits for the other to finish, and both have finished when this returns (the first failure is
// thrown). Where no thread can be started, one after the other.
void syncTogether(FileHandle& memo, FileHandle& table);

struct Table::Impl {
    std::string path;
    OpenOptions opts;
    FileHandle dbf;
    FileHandle memo;
    std::string memoPath;
    std::uint8_t version = 0;
    Level level = Level::DBase3;
    std::uint32_t hdrLen = 0;
    std::uint32_t recLen = 0;
    std::string header;  // the header as read at open (hdrLen bytes)
    std::vector<Field> fields;
    std::vector<int> varBit, nullBit;       // per visible field, -1 when none
    std::vector<std::size_t> descriptorAt;  // per visible field: offset of its descriptor in the header
    int nullFlagsOffset = -1;
    int nullFlagsLength = 0;
    MemoKind memoKind = MemoKind::None;
    std::uint32_t blockSize = 512;
    bool isOpen = false;
    mutable RecordNumber cachedRecord = std::numeric_limits<RecordNumber>::max();
    mutable std::string cache;

    bool fox() const { return level == Level::FoxPro2 || level == Level::VisualFoxPro; }
    bool exclusive() const { return opts.mode == OpenMode::Exclusive; }
    // Lock offsets (TableLocks.cpp): the header's byte, a row's byte below it, and the most rows the
    // lock range and the file's size leave room for.
    std::uint64_t headerLock() const;
    std::uint64_t recordLock(RecordNumber r) const;
    std::uint64_t maxRecords() const;
    // Takes the whole lock range for an exclusive open; LockError when another program holds part of it.
    void lockWholeTable();

    [[noreturn]] void fail(const std::string& what) const { throw DbfError(path + ": " + what); }

    void requireOpen() const
    {
        if (!isOpen)
            throw DbfError((path.empty() ? std::string("table") : path) + ": the table is not open");
    }
    void requireWritable() const
    {
        requireOpen();
        if (opts.readOnly)
            fail("the table is open read-only");
    }

    // Header and field layout (TableHeader.cpp).
    void parseHeader(const std::string& fileName);
    // The memo file beside the table (MemoFile.cpp).
    void openMemo();
    FieldKind kindOf(char type, const std::string& name) const;
    // Refuses a field whose width is not one its type can have (a damaged header).
    void requireWidthOfKind(const Field& f) const;

    RecordNumber liveCount() const
    {
        unsigned char h[8];
        dbf.readExact(0, h, 8, "the header");
        const std::uint32_t count = le32(h + 4);
        const std::uint64_t size = dbf.size();
        const std::uint64_t room = size > hdrLen ? (size - hdrLen) / recLen : 0;
        return static_cast<RecordNumber>(std::min<std::uint64_t>(count, room));
    }
    const std::string& rawRecord(RecordNumber r) const
    {
        requireOpen();
        if (r != cachedRecord) {
            if (r >= liveCount())
                fail("record " + std::to_string(r + 1) + " does not exist");
            cache.resize(recLen);
            dbf.readExact(hdrLen + static_cast<std::uint64_t>(r) * recLen, cache.data(), recLen, "a record");
            cachedRecord = r;
        }
        return cache;
    }
    void forget() const { cachedRecord = std::numeric_limits<RecordNumber>::max(); }

    bool flag(const std::string& rec, int bit) const
    {
        if (bit < 0 || nullFlagsOffset < 0 || bit / 8 >= nullFlagsLength)
            return false;
        return (static_cast<unsigned char>(rec[nullFlagsOffset + bit / 8]) >> (bit % 8)) & 1;
    }
    void setFlag(std::string& rec, int bit, bool on) const
    {
        if (bit < 0 || nullFlagsOffset < 0 || bit / 8 >= nullFlagsLength)
            return;
        auto& b = reinterpret_cast<unsigned char&>(rec[nullFlagsOffset + bit / 8]);
        if (on)
            b = static_cast<unsigned char>(b | (1u << (bit % 8)));
        else
            b = static_cast<unsigned char>(b & ~(1u << (bit % 8)));
    }

    // Memo references in a row and memo blocks (MemoFile.cpp).
    std::uint32_t memoRef(const std::string& rec, const Field& f) const;
    void putMemoRef(std::string& rec, const Field& f, std::uint32_t block) const;
    std::optional<MemoBlock> readMemo(const FileHandle& file, std::uint32_t block) const;
    // One field of a row's bytes to a value and back (RecordCodec.cpp).
    Value decode(const std::string& rec, int i) const;
    void blank(std::string& rec, int i) const;

    // Memo writes of one row: the memo file's next-free block is read once under its lock, blocks are
    // written from there, and the new next-free is stored before the row itself is written.
    struct MemoWriter {
        Impl& d;
        FileHandle& file;
        bool lockIt;
        std::optional<RangeLock> lock;
        std::optional<std::uint32_t> next;
        std::uint32_t write(const MemoBlock& m);
        void finish();
    };
    std::uint32_t readNextFree(const FileHandle& f) const
    {
        unsigned char h[4];
        f.readExact(0, h, 4, "the memo file header");
        return memoKind == MemoKind::Fox ? be32(h) : le32(h);
    }
    void writeNextFree(FileHandle& f, std::uint32_t next) const
    {
        unsigned char h[4];
        if (memoKind == MemoKind::Fox)
            putBe32(h, next);
        else
            putLe32(h, next);
        f.writeAt(0, h, 4);
    }
    std::uint32_t firstBlock() const { return memoKind == MemoKind::Fox ? (512 + blockSize - 1) / blockSize : 1; }

    void encode(std::string& rec, int i, const Value& v, MemoWriter& mw) const;
    std::string headerDateAndCount(std::uint32_t count) const;
};

} // namespace dbf
