#include "dbf/Table.h"
#include "dbf/FileHandle.h"
#include "platform/FsPath.h"
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <future>
#include <limits>
#include <optional>
#include <system_error>

namespace dbf {

namespace {

// Flushes a memo file and its table to the disk together: the two flushes do not depend on each other, so
// neither waits for the other to finish, and both have finished when this returns (the first failure is
// thrown). Where no thread can be started, one after the other.
void syncTogether(FileHandle& memo, FileHandle& table)
{
    std::future<void> memoDone;
    try {
        memoDone = std::async(std::launch::async, [&memo] { memo.sync(); });
    } catch (const std::system_error&) {
        memo.sync();
        table.sync();
        return;
    }
    std::exception_ptr failure;
    try {
        table.sync();
    } catch (...) {
        failure = std::current_exception();
    }
    memoDone.get();
    if (failure)
        std::rethrow_exception(failure);
}

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint32_t be32(const unsigned char* p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
void putLe16(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void putLe32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void putBe32(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
void putBe16(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
unsigned char* u8(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* u8(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Days from 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
void civilFromDays(std::int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}
constexpr std::int64_t JulianDayOf1970 = 2440588;

bool validDate(int y, int m, int d)
{
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > 31)
        return false;
    int yy, mm, dd;
    civilFromDays(daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)), yy, mm, dd);
    return yy == y && mm == m && dd == d;
}

std::string trimRight(std::string s, const char* chars = " \0")
{
    const std::string set(chars, 2);
    const auto end = s.find_last_not_of(set);
    s.erase(end == std::string::npos ? 0 : end + 1);
    return s;
}

std::string trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\0'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\0'))
        --e;
    return s.substr(b, e - b);
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

enum class MemoKind { None, DBase3, DBase4, Fox };

constexpr std::uint64_t FoxHeaderLock = 0x7FFFFFFEull;
constexpr std::uint64_t DBaseHeaderLock = 0xEFFFFFFEull;
constexpr std::uint32_t FoxTextMemo = 1;
constexpr std::uint32_t FoxBinaryMemo = 0;

struct MemoBlock {
    std::uint32_t type = FoxTextMemo;
    std::string data;
};

// The date in the header's bytes 1-3: dBase levels store year - 1900, FoxPro levels year % 100.
void putHeaderDate(unsigned char* h, Level level)
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    const int year = tm.tm_year + 1900;
    const bool fox = level == Level::FoxPro2 || level == Level::VisualFoxPro;
    h[1] = static_cast<unsigned char>(fox ? year % 100 : std::min(year - 1900, 255));
    h[2] = static_cast<unsigned char>(tm.tm_mon + 1);
    h[3] = static_cast<unsigned char>(tm.tm_mday);
}

} // namespace

Level levelOfVersionByte(std::uint8_t v, const std::string& fileName)
{
    switch (v) {
    case 0x03:
    case 0x83:
        return Level::DBase3;
    case 0x8B:
        return Level::DBase4;
    case 0xF5:
        return Level::FoxPro2;
    case 0x30:
    case 0x31:
    case 0x32:
        return Level::VisualFoxPro;
    default:
        break;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", v);
    const char* what = "an unknown table level";
    switch (v) {
    case 0x02:
    case 0xFB:
        what = "a FoxBASE table";
        break;
    case 0x04:
    case 0x8C:
        what = "a dBase 7 table";
        break;
    case 0x43:
    case 0x63:
    case 0xCB:
    case 0x7B:
        what = "a dBase IV SQL table";
        break;
    case 0xE5:
        what = "a HiPer-Six table";
        break;
    }
    throw DbfError(fileName + ": " + what + " (version byte " + hex +
                   "); only dBase III/IV, FoxPro 2 and Visual FoxPro tables can be opened");
}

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
    std::uint64_t headerLock() const { return fox() ? FoxHeaderLock : DBaseHeaderLock; }
    std::uint64_t recordLock(RecordNumber r) const { return headerLock() - 1 - r; }
    std::uint64_t maxRecords() const
    {
        const std::uint64_t room = (1ull << 31) - hdrLen - 2;
        return room / (static_cast<std::uint64_t>(recLen) + 1);
    }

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

    void parseHeader(const std::string& fileName);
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

    std::uint32_t memoRef(const std::string& rec, const Field& f) const;
    void putMemoRef(std::string& rec, const Field& f, std::uint32_t block) const;
    std::optional<MemoBlock> readMemo(const FileHandle& file, std::uint32_t block) const;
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

FieldKind Table::Impl::kindOf(char type, const std::string& name) const
{
    switch (type) {
    case 'C': return FieldKind::Character;
    case 'N': return FieldKind::Numeric;
    case 'F': return FieldKind::Float;
    case 'L': return FieldKind::Logical;
    case 'D': return FieldKind::Date;
    case 'M': return FieldKind::Memo;
    case 'G':
    case 'P': return FieldKind::BinaryMemo;
    case 'B': return fox() ? FieldKind::Double : FieldKind::BinaryMemo;
    default: break;
    }
    if (level == Level::VisualFoxPro) {
        switch (type) {
        case 'T': return FieldKind::DateTime;
        case 'I': return FieldKind::Integer;
        case 'Y': return FieldKind::Currency;
        case 'V': return FieldKind::Varchar;
        case 'Q': return FieldKind::Varbinary;
        case 'W': return FieldKind::BinaryMemo;
        default: break;
        }
    }
    fail("field " + name + " has a type ('" + std::string(1, type) + "') that this table level does not have");
}

void Table::Impl::parseHeader(const std::string& fileName)
{
    const std::uint64_t size = dbf.size();
    if (size < 32)
        fail("the file is too short to be a table (" + std::to_string(size) + " bytes)");
    unsigned char h[32];
    dbf.readExact(0, h, 32, "the header");
    version = h[0];
    level = levelOfVersionByte(version, fileName);
    hdrLen = le16(h + 8);
    recLen = le16(h + 10);
    const std::uint32_t count = le32(h + 4);
    if (recLen == 0)
        fail("record length 0 in header");
    if (hdrLen < 32 + 1 || hdrLen > size)
        fail("header length " + std::to_string(hdrLen) + " in header does not fit the file size " +
             std::to_string(size));
    if (hdrLen + static_cast<std::uint64_t>(count) * recLen > size)
        fail("record count " + std::to_string(count) + " in header is more than the file holds");
    header.resize(hdrLen);
    dbf.readExact(0, header.data(), hdrLen, "the header");

    fields.clear();
    varBit.clear();
    nullBit.clear();
    descriptorAt.clear();
    nullFlagsOffset = -1;
    nullFlagsLength = 0;
    std::size_t offset = 1;
    std::size_t pos = 32;
    bool terminated = false;
    struct Raw {
        Field f;
        std::size_t at;
        bool hidden;
    };
    std::vector<Raw> raws;
    while (pos < hdrLen) {
        if (static_cast<unsigned char>(header[pos]) == 0x0D) {
            terminated = true;
            break;
        }
        if (pos + 32 > hdrLen)
            break;
        const unsigned char* p = u8(header) + pos;
        Field f;
        const char* name = reinterpret_cast<const char*>(p);
        f.name.assign(name, strnlen(name, 11));
        f.type = static_cast<char>(p[11]);
        f.length = p[16];
        f.decimals = p[17];
        if (f.type == 'C' && f.decimals != 0) {
            // FoxPro and Clipper keep the high byte of a long character field's width here.
            f.length += f.decimals * 256;
            f.decimals = 0;
        }
        if (f.length == 0)
            fail("field " + f.name + " has length 0");
        const std::uint8_t flags = level == Level::VisualFoxPro ? p[18] : 0;
        const bool hidden = f.type == '0' || (flags & 0x01);
        if (!hidden) {
            f.kind = kindOf(f.type, f.name);
            requireWidthOfKind(f);
            f.nullable = flags & 0x02;
            f.binary = flags & 0x04;
            f.autoIncrement = f.kind == FieldKind::Integer && (flags & 0x0C) == 0x0C;
        }
        f.offset = offset;
        offset += static_cast<std::size_t>(f.length);
        raws.push_back({f, pos, hidden});
        pos += 32;
    }
    if (!terminated)
        fail("the field list in the header has no end mark");
    if (raws.empty())
        fail("the header lists no fields");
    if (offset > recLen)
        fail("record length " + std::to_string(recLen) + " in header is shorter than its fields (" +
             std::to_string(offset) + ")");
    int bit = 0;
    for (const Raw& r : raws) {
        if (r.hidden) {
            if (r.f.type == '0' || equalsNoCase(r.f.name, "_NullFlags")) {
                nullFlagsOffset = static_cast<int>(r.f.offset);
                nullFlagsLength = r.f.length;
            }
            continue;
        }
        fields.push_back(r.f);
        descriptorAt.push_back(r.at);
        const bool var = r.f.kind == FieldKind::Varchar || r.f.kind == FieldKind::Varbinary;
        varBit.push_back(var ? bit++ : -1);
        nullBit.push_back(r.f.nullable ? bit++ : -1);
    }
}

void Table::Impl::requireWidthOfKind(const Field& f) const
{
    // Widths the types take; the reads and writes of a field rely on them. Character, numeric and
    // Varchar/Varbinary fields take any width from 1 (numbers wider than dBase's 20 come from Clipper).
    const char* takes = nullptr;
    bool fits = true;
    switch (f.kind) {
    case FieldKind::Logical:
        fits = f.length == 1;
        takes = "1 byte";
        break;
    case FieldKind::Integer:
        fits = f.length == 4;
        takes = "4 bytes";
        break;
    case FieldKind::Date:
    case FieldKind::DateTime:
    case FieldKind::Currency:
    case FieldKind::Double:
        fits = f.length == 8;
        takes = "8 bytes";
        break;
    case FieldKind::Memo:
    case FieldKind::BinaryMemo:
        fits = f.length == 10 || f.length == 4;
        takes = "10 or 4 bytes";
        break;
    default:
        break;
    }
    if (!fits)
        fail("field " + f.name + " (type " + std::string(1, f.type) + ") is " + std::to_string(f.length) +
             " bytes wide; its type takes " + takes);
}

void Table::Impl::openMemo()
{
    memoKind = MemoKind::None;
    memo.close();
    memoPath.clear();
    const bool needed = std::any_of(fields.begin(), fields.end(), [](const Field& f) {
        return f.kind == FieldKind::Memo || f.kind == FieldKind::BinaryMemo;
    });
    if (!needed)
        return;
    namespace fs = std::filesystem;
    const fs::path p = platform::fsPath(path);
    const std::string ext = fox() ? ".fpt" : ".dbt";
    const std::string stem = platform::pathText(p.stem());
    fs::path found;
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    const fs::path direct = dir / platform::fsPath(stem + ext);
    std::string upper = ext;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (fs::exists(direct))
        found = direct;
    else if (fs::exists(dir / platform::fsPath(stem + upper)))
        found = dir / platform::fsPath(stem + upper);
    else {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const std::string name = platform::pathText(entry.path().filename());
            if (equalsNoCase(name, stem + ext)) {
                found = entry.path();
                break;
            }
        }
    }
    if (found.empty())
        fail("its memo file " + stem + ext + " is missing");
    memoPath = platform::pathText(found);
    memo.open(memoPath, !opts.readOnly,
              exclusive() ? FileHandle::Share::Exclusive : FileHandle::Share::Shared);
    unsigned char mh[32];
    memo.readExact(0, mh, 32, "the memo file header");
    if (fox()) {
        memoKind = MemoKind::Fox;
        blockSize = be16(mh + 6);
        if (blockSize == 0)
            blockSize = 1;
    } else if (level == Level::DBase4) {
        memoKind = MemoKind::DBase4;
        blockSize = le16(mh + 20);
        if (blockSize == 0)
            blockSize = 512;
    } else {
        memoKind = MemoKind::DBase3;
        blockSize = 512;
    }
}

std::uint32_t Table::Impl::memoRef(const std::string& rec, const Field& f) const
{
    if (f.length == 4)
        return le32(u8(rec) + f.offset);
    const std::string text = trim(rec.substr(f.offset, static_cast<std::size_t>(f.length)));
    if (text.empty())
        return 0;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            fail("field " + f.name + " holds a memo reference that is not a number");
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        if (n > 0xFFFFFFFFull)
            fail("field " + f.name + " holds a memo reference out of range");
    }
    return static_cast<std::uint32_t>(n);
}

void Table::Impl::putMemoRef(std::string& rec, const Field& f, std::uint32_t block) const
{
    if (f.length == 4) {
        putLe32(u8(rec) + f.offset, block);
        return;
    }
    std::string text(10, ' ');
    if (block != 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%10u", block);
        text = buf;
    }
    rec.replace(f.offset, 10, text);
}

std::optional<MemoBlock> Table::Impl::readMemo(const FileHandle& file, std::uint32_t block) const
{
    if (block == 0)
        return std::nullopt;
    const std::uint64_t at = static_cast<std::uint64_t>(block) * blockSize;
    const std::uint64_t size = file.size();
    const std::string name = file.path();
    if (at >= size)
        throw DbfError(name + ": memo block " + std::to_string(block) + " lies past the end of the file");
    MemoBlock m;
    unsigned char h[8] = {};
    if (memoKind == MemoKind::Fox) {
        file.readExact(at, h, 8, "a memo block header");
        m.type = be32(h);
        const std::uint32_t len = be32(h + 4);
        if (at + 8 + len > size)
            throw DbfError(name + ": memo block " + std::to_string(block) + " runs past the end of the file");
        m.data.resize(len);
        file.readExact(at + 8, m.data.data(), len, "a memo");
        return m;
    }
    if (memoKind == MemoKind::DBase4) {
        const std::size_t got = file.readAt(at, h, 8);
        if (got == 8 && h[0] == 0xFF && h[1] == 0xFF && h[2] == 0x08 && h[3] == 0x00) {
            const std::uint32_t len = le32(h + 4);
            if (len < 8 || at + len > size)
                throw DbfError(name + ": memo block " + std::to_string(block) + " has a bad length");
            m.data.resize(len - 8);
            file.readExact(at + 8, m.data.data(), len - 8, "a memo");
            return m;
        }
    }
    // dBase III layout: the text runs to the first 0x1A.
    std::string chunk(4096, '\0');
    std::uint64_t pos = at;
    for (;;) {
        const std::size_t got = file.readAt(pos, chunk.data(), chunk.size());
        if (got == 0)
            break;
        const auto end = std::string_view(chunk.data(), got).find('\x1A');
        if (end != std::string_view::npos) {
            m.data.append(chunk.data(), end);
            break;
        }
        m.data.append(chunk.data(), got);
        pos += got;
    }
    return m;
}

Value Table::Impl::decode(const std::string& rec, int i) const
{
    const Field& f = fields[static_cast<std::size_t>(i)];
    if (flag(rec, nullBit[static_cast<std::size_t>(i)]))
        return Value::null();
    const char* p = rec.data() + f.offset;
    const auto* up = reinterpret_cast<const unsigned char*>(p);
    const std::string raw(p, static_cast<std::size_t>(f.length));
    switch (f.kind) {
    case FieldKind::Character:
        return Value::text(trimRight(raw));
    case FieldKind::Numeric:
    case FieldKind::Float: {
        std::string t = trim(raw);
        while (!t.empty() && t.front() == '*')
            t.erase(0, 1);
        while (!t.empty() && t.back() == '*')
            t.pop_back();
        if (t.empty())
            return Value::null();
        std::string parse = t;
        std::replace(parse.begin(), parse.end(), ',', '.');
        char* end = nullptr;
        const double n = std::strtod(parse.c_str(), &end);
        if (end == parse.c_str())
            return Value::null();
        return Value::number(n, t);
    }
    case FieldKind::Logical:
        switch (p[0]) {
        case 'T': case 't': case 'Y': case 'y': return Value::logical(true);
        case 'F': case 'f': case 'N': case 'n': return Value::logical(false);
        default: return Value::null();
        }
    case FieldKind::Date: {
        int y = 0, m = 0, d = 0;
        for (int k = 0; k < 8; ++k)
            if (p[k] < '0' || p[k] > '9')
                return Value::null();
        y = std::atoi(std::string(p, 4).c_str());
        m = std::atoi(std::string(p + 4, 2).c_str());
        d = std::atoi(std::string(p + 6, 2).c_str());
        if (!validDate(y, m, d))
            return Value::null();
        return Value::date(y, m, d);
    }
    case FieldKind::DateTime: {
        const std::uint32_t jdn = le32(up);
        std::uint32_t ms = le32(up + 4);
        if (jdn == 0 || trim(raw).empty() || jdn == 0x20202020u)
            return Value::null();
        std::int64_t days = static_cast<std::int64_t>(jdn) - JulianDayOf1970;
        std::uint64_t secs = (static_cast<std::uint64_t>(ms) + 500) / 1000;
        days += static_cast<std::int64_t>(secs / 86400);
        secs %= 86400;
        DateTime dt;
        civilFromDays(days, dt.year, dt.month, dt.day);
        dt.hour = static_cast<int>(secs / 3600);
        dt.minute = static_cast<int>(secs / 60 % 60);
        dt.second = static_cast<int>(secs % 60);
        return Value::dateTime(dt);
    }
    case FieldKind::Integer: {
        const auto n = static_cast<std::int32_t>(le32(up));
        return Value::number(n, std::to_string(n));
    }
    case FieldKind::Currency: {
        std::int64_t n = 0;
        std::memcpy(&n, p, 8);  // little-endian hosts only (x86, ARM)
        char buf[48];
        const std::uint64_t a = n < 0 ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
        std::snprintf(buf, sizeof buf, "%s%llu.%04llu", n < 0 ? "-" : "", static_cast<unsigned long long>(a / 10000),
                      static_cast<unsigned long long>(a % 10000));
        return Value::number(static_cast<double>(n) / 10000.0, buf);
    }
    case FieldKind::Double: {
        double n = 0;
        std::memcpy(&n, p, 8);
        char buf[48];
        std::snprintf(buf, sizeof buf, "%.17g", n);
        std::snprintf(buf, sizeof buf, "%.15g", n);
        if (std::strtod(buf, nullptr) != n)
            std::snprintf(buf, sizeof buf, "%.17g", n);
        return Value::number(n, buf);
    }
    case FieldKind::Memo:
    case FieldKind::BinaryMemo: {
        const std::uint32_t block = memoRef(rec, f);
        if (block == 0)
            return Value::null();
        if (!memo.isOpen())
            fail("its memo file is not open");
        const auto m = readMemo(memo, block);
        if (!m)
            return Value::null();
        if (f.kind == FieldKind::Memo && !(memoKind == MemoKind::Fox && m->type != FoxTextMemo))
            return Value::text(m->data);
        return Value::bytes(m->data);
    }
    case FieldKind::Varchar:
    case FieldKind::Varbinary: {
        std::string v = raw;
        if (flag(rec, varBit[static_cast<std::size_t>(i)]))
            v.resize(std::min<std::size_t>(static_cast<unsigned char>(raw.back()), raw.size() - 1));
        return f.kind == FieldKind::Varchar ? Value::text(v) : Value::bytes(v);
    }
    }
    return Value::null();
}

void Table::Impl::blank(std::string& rec, int i) const
{
    const Field& f = fields[static_cast<std::size_t>(i)];
    char fill = ' ';
    switch (f.kind) {
    case FieldKind::DateTime:
    case FieldKind::Integer:
    case FieldKind::Currency:
    case FieldKind::Double:
    case FieldKind::Varchar:
    case FieldKind::Varbinary:
        fill = '\0';
        break;
    case FieldKind::Memo:
    case FieldKind::BinaryMemo:
        fill = f.length == 4 ? '\0' : ' ';
        break;
    default:
        break;
    }
    std::fill(rec.begin() + static_cast<std::ptrdiff_t>(f.offset),
              rec.begin() + static_cast<std::ptrdiff_t>(f.offset + static_cast<std::size_t>(f.length)), fill);
    setFlag(rec, varBit[static_cast<std::size_t>(i)], false);
    setFlag(rec, nullBit[static_cast<std::size_t>(i)], false);
}

std::uint32_t Table::Impl::MemoWriter::write(const MemoBlock& m)
{
    if (!file.isOpen())
        d.fail("its memo file is not open");
    if (!next) {
        if (lockIt)
            lock.emplace(file, 0, 1, d.opts.lockTimeout);
        next = std::max(d.readNextFree(file), d.firstBlock());
    }
    const std::uint32_t block = *next;
    std::string out;
    const std::uint32_t bs = d.blockSize;
    switch (d.memoKind) {
    case MemoKind::Fox: {
        out.resize(8);
        putBe32(u8(out), m.type);
        putBe32(u8(out) + 4, static_cast<std::uint32_t>(m.data.size()));
        out += m.data;
        break;
    }
    case MemoKind::DBase4: {
        out.resize(8);
        u8(out)[0] = 0xFF;
        u8(out)[1] = 0xFF;
        u8(out)[2] = 0x08;
        u8(out)[3] = 0x00;
        putLe32(u8(out) + 4, static_cast<std::uint32_t>(m.data.size() + 8));
        out += m.data;
        out += '\x1F';  // end mark after the text, as dBase IV writes it
        break;
    }
    default:
        out = m.data;
        out += "\x1A\x1A";
        break;
    }
    const std::uint64_t blocks = (out.size() + bs - 1) / bs;
    out.resize(static_cast<std::size_t>(blocks * bs), '\0');
    if (static_cast<std::uint64_t>(block) + blocks > 0xFFFFFFFFull)
        d.fail("the memo file is full");
    file.writeAt(static_cast<std::uint64_t>(block) * bs, out.data(), out.size());
    *next = static_cast<std::uint32_t>(block + blocks);
    return block;
}

void Table::Impl::MemoWriter::finish()
{
    if (next)
        d.writeNextFree(file, *next);
}

void Table::Impl::encode(std::string& rec, int i, const Value& v, MemoWriter& mw) const
{
    const Field& f = fields[static_cast<std::size_t>(i)];
    blank(rec, i);
    const std::size_t len = static_cast<std::size_t>(f.length);
    char* p = rec.data() + f.offset;
    auto* up = reinterpret_cast<unsigned char*>(p);
    if (v.isNull()) {
        if (f.nullable) {
            setFlag(rec, nullBit[static_cast<std::size_t>(i)], true);
            return;
        }
        if (f.kind == FieldKind::Varchar || f.kind == FieldKind::Varbinary) {
            setFlag(rec, varBit[static_cast<std::size_t>(i)], true);  // empty text of length 0
        }
        return;
    }
    auto numberOf = [&](const Value& val) -> double {
        if (val.type() == Value::Type::Number)
            return val.number();
        if (val.type() == Value::Type::Text) {
            std::string t = trim(val.text());
            std::replace(t.begin(), t.end(), ',', '.');
            char* end = nullptr;
            const double n = std::strtod(t.c_str(), &end);
            if (!t.empty() && end == t.c_str() + t.size())
                return n;
        }
        if (val.type() == Value::Type::Logical)
            return val.logical() ? 1 : 0;
        fail("field " + f.name + " needs a number, not \"" + val.toString() + "\"");
    };
    auto dateOf = [&](const Value& val) -> DateTime {
        if (val.type() == Value::Type::Date || val.type() == Value::Type::DateTime)
            return val.dateTime();
        if (val.type() == Value::Type::Text) {
            const std::string t = trim(val.text());
            DateTime dt;
            int n = 0;
            if (std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &dt.year, &dt.month, &dt.day, &dt.hour, &dt.minute,
                            &dt.second, &n) == 6 ||
                std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &dt.year, &dt.month, &dt.day, &n) == 3 ||
                (t.size() == 8 && std::sscanf(t.c_str(), "%4d%2d%2d%n", &dt.year, &dt.month, &dt.day, &n) == 3)) {
                if (validDate(dt.year, dt.month, dt.day))
                    return dt;
            }
        }
        fail("field " + f.name + " needs a date, not \"" + val.toString() + "\"");
    };
    switch (f.kind) {
    case FieldKind::Character: {
        const std::string t = v.toString();
        std::memcpy(p, t.data(), std::min(len, t.size()));
        return;
    }
    case FieldKind::Numeric:
    case FieldKind::Float: {
        const double n = numberOf(v);
        if (!std::isfinite(n))
            fail("field " + f.name + " cannot hold " + v.toString());
        char buf[400];
        const int w = std::snprintf(buf, sizeof buf, "%*.*f", static_cast<int>(len), f.decimals, n);
        if (w < 0 || static_cast<std::size_t>(w) > len)
            fail("the value " + v.toString() + " does not fit field " + f.name + " (" + std::to_string(f.length) +
                 "," + std::to_string(f.decimals) + ")");
        std::memcpy(p, buf, len);
        return;
    }
    case FieldKind::Logical: {
        if (v.type() == Value::Type::Logical) {
            p[0] = v.logical() ? 'T' : 'F';
            return;
        }
        const std::string t = trim(v.toString());
        if (t.size() == 1 && std::strchr("TtYyFfNn", t[0])) {
            p[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
            return;
        }
        if (t.empty() || t == "?")
            return;
        fail("field " + f.name + " needs T or F, not \"" + t + "\"");
    }
    case FieldKind::Date: {
        const DateTime dt = dateOf(v);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", dt.year, dt.month, dt.day);
        std::memcpy(p, buf, 8);
        return;
    }
    case FieldKind::DateTime: {
        const DateTime dt = dateOf(v);
        const std::int64_t jdn =
            daysFromCivil(dt.year, static_cast<unsigned>(dt.month), static_cast<unsigned>(dt.day)) + JulianDayOf1970;
        const std::uint32_t ms =
            static_cast<std::uint32_t>(((dt.hour * 60 + dt.minute) * 60 + dt.second) * 1000 + dt.msec);
        putLe32(up, static_cast<std::uint32_t>(jdn));
        putLe32(up + 4, ms);
        return;
    }
    case FieldKind::Integer: {
        const double n = std::round(numberOf(v));
        if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
            fail("the value " + v.toString() + " does not fit field " + f.name);
        putLe32(up, static_cast<std::uint32_t>(static_cast<std::int32_t>(n)));
        return;
    }
    case FieldKind::Currency: {
        const double n = std::round(numberOf(v) * 10000.0);
        if (!(std::fabs(n) < 9.2e18))
            fail("the value " + v.toString() + " does not fit field " + f.name);
        const auto c = static_cast<std::int64_t>(n);
        std::memcpy(p, &c, 8);
        return;
    }
    case FieldKind::Double: {
        const double n = numberOf(v);
        std::memcpy(p, &n, 8);
        return;
    }
    case FieldKind::Memo:
    case FieldKind::BinaryMemo: {
        const std::string& data = v.type() == Value::Type::Text || v.type() == Value::Type::Bytes ? v.text()
                                                                                                 : v.toString();
        if (data.empty())
            return;
        MemoBlock m;
        m.type = (f.kind == FieldKind::Memo && v.type() != Value::Type::Bytes) ? FoxTextMemo : FoxBinaryMemo;
        m.data = data;
        putMemoRef(rec, f, mw.write(m));
        return;
    }
    case FieldKind::Varchar:
    case FieldKind::Varbinary: {
        const std::string t = v.toString();
        if (t.size() >= len) {
            std::memcpy(p, t.data(), len);
            return;
        }
        std::memcpy(p, t.data(), t.size());
        up[len - 1] = static_cast<unsigned char>(t.size());
        setFlag(rec, varBit[static_cast<std::size_t>(i)], true);
        return;
    }
    }
}

std::string Table::Impl::headerDateAndCount(std::uint32_t count) const
{
    std::string h(8, '\0');
    h[0] = static_cast<char>(version);
    putHeaderDate(u8(h), level);
    putLe32(u8(h) + 4, count);
    return h.substr(1, 7);
}

// ---------------------------------------------------------------------------------------------------------

Table::Table() : d_(std::make_unique<Impl>()) {}
Table::~Table() = default;
Table::Table(Table&&) noexcept = default;
Table& Table::operator=(Table&&) noexcept = default;

void Table::open(const std::string& path, const OpenOptions& options)
{
    close();
    Impl& d = *d_;
    d.path = path;
    d.opts = options;
    const bool excl = options.mode == OpenMode::Exclusive;
    try {
        d.dbf.open(path, !options.readOnly, excl ? FileHandle::Share::Exclusive : FileHandle::Share::Shared);
        d.parseHeader(path);
        if (excl) {
            const std::uint64_t max = d.maxRecords();
            if (!d.dbf.tryLock(d.headerLock() - max, max + 2, true))
                throw LockError(path + ": the table is locked by another user");
        }
        d.openMemo();
    } catch (...) {
        d.memo.close();
        d.dbf.close();
        throw;
    }
    d.isOpen = true;
    d.forget();
}

void Table::close()
{
    Impl& d = *d_;
    d.memo.close();
    d.dbf.close();
    d.isOpen = false;
    d.fields.clear();
    d.forget();
}

bool Table::isOpen() const { return d_->isOpen; }
const std::string& Table::path() const { return d_->path; }
const OpenOptions& Table::options() const { return d_->opts; }
Level Table::level() const { return d_->level; }
std::uint8_t Table::versionByte() const { return d_->version; }
std::uint8_t Table::languageDriver() const
{
    return d_->header.size() > 29 ? static_cast<std::uint8_t>(d_->header[29]) : 0;
}

std::string Table::codePageName() const
{
    switch (languageDriver()) {
    case 0x01: return "IBM437";
    case 0x02: return "IBM850";
    case 0x03:
    case 0x57:
    case 0x58:
    case 0x59: return "windows-1252";
    case 0x04: return "macintosh";
    case 0x64: return "IBM852";
    case 0x65: return "IBM866";
    case 0x66: return "IBM865";
    case 0x67: return "IBM861";
    case 0x6B: return "IBM857";
    case 0x78: return "Big5";
    case 0x79: return "EUC-KR";
    case 0x7A: return "GBK";
    case 0x7B: return "Shift_JIS";
    case 0x7C: return "windows-874";
    case 0x7D: return "windows-1255";
    case 0x7E: return "windows-1256";
    case 0xC8: return "windows-1250";
    case 0xC9: return "windows-1251";
    case 0xCA: return "windows-1254";
    case 0xCB: return "windows-1253";
    default: return {};
    }
}

DateTime Table::lastUpdate() const
{
    DateTime dt;
    if (d_->header.size() < 4)
        return dt;
    const int y = static_cast<unsigned char>(d_->header[1]);
    dt.year = y >= 100 ? 1900 + y : (y < 80 ? 2000 + y : 1900 + y);
    dt.month = static_cast<unsigned char>(d_->header[2]);
    dt.day = static_cast<unsigned char>(d_->header[3]);
    return dt;
}

bool Table::hasMemoFile() const { return d_->memo.isOpen(); }
const std::vector<Field>& Table::fields() const { return d_->fields; }

int Table::fieldIndex(std::string_view name) const
{
    for (std::size_t i = 0; i < d_->fields.size(); ++i)
        if (equalsNoCase(d_->fields[i].name, name))
            return static_cast<int>(i);
    return -1;
}

RecordNumber Table::recordCount() const
{
    d_->requireOpen();
    return d_->liveCount();
}

bool Table::isDeleted(RecordNumber record) const { return d_->rawRecord(record)[0] == '*'; }

std::vector<RecordNumber> Table::liveRecords() const
{
    const Impl& d = *d_;
    d.requireOpen();
    const RecordNumber count = d.liveCount();
    std::vector<RecordNumber> out;
    out.reserve(count);
    const std::size_t perChunk = std::max<std::size_t>(1, (1u << 20) / d.recLen);
    std::string buf;
    for (RecordNumber first = 0; first < count;) {
        const std::size_t n = std::min<std::size_t>(perChunk, count - first);
        buf.resize(n * d.recLen);
        d.dbf.readExact(d.hdrLen + static_cast<std::uint64_t>(first) * d.recLen, buf.data(), buf.size(), "a record");
        for (std::size_t k = 0; k < n; ++k)
            if (buf[k * d.recLen] != '*')
                out.push_back(first + static_cast<RecordNumber>(k));
        first += static_cast<RecordNumber>(n);
    }
    return out;
}

Value Table::value(RecordNumber record, int field) const
{
    const std::string& rec = d_->rawRecord(record);
    if (field < 0 || static_cast<std::size_t>(field) >= d_->fields.size())
        d_->fail("there is no field " + std::to_string(field));
    return d_->decode(rec, field);
}

Row Table::readRow(RecordNumber record) const
{
    const std::string rec = d_->rawRecord(record);
    Row row;
    row.reserve(d_->fields.size());
    for (std::size_t i = 0; i < d_->fields.size(); ++i)
        row.push_back(d_->decode(rec, static_cast<int>(i)));
    return row;
}

Row Table::blankRow() const { return Row(d_->fields.size()); }

RecordNumber Table::appendRow(const Row& values)
{
    Impl& d = *d_;
    d.requireWritable();
    if (values.size() > d.fields.size())
        d.fail("a row of " + std::to_string(values.size()) + " values for " + std::to_string(d.fields.size()) +
               " fields");
    d.forget();
    std::optional<RangeLock> headerLock;
    if (!d.exclusive())
        headerLock.emplace(d.dbf, d.headerLock(), 1, d.opts.lockTimeout);
    unsigned char h[32];
    d.dbf.readExact(0, h, 32, "the header");
    const std::uint32_t count = le32(h + 4);
    if (count >= d.maxRecords())
        d.fail("the table is full");

    std::string rec(d.recLen, ' ');
    if (d.nullFlagsOffset >= 0)
        std::fill_n(rec.begin() + d.nullFlagsOffset, d.nullFlagsLength, '\0');
    Impl::MemoWriter mw{d, d.memo, !d.exclusive(), std::nullopt, std::nullopt};
    std::vector<std::pair<std::size_t, std::string>> descriptorUpdates;
    for (std::size_t i = 0; i < d.fields.size(); ++i) {
        const Field& f = d.fields[i];
        Value v = i < values.size() ? values[i] : Value::null();
        if (f.autoIncrement && v.isNull()) {
            // The next value lives in the descriptor; other programs raise it too, so read it now.
            unsigned char desc[32];
            d.dbf.readExact(d.descriptorAt[i], desc, 32, "a field descriptor");
            const std::uint32_t next = le32(desc + 19);
            const std::uint32_t step = desc[23] ? desc[23] : 1;
            v = Value::number(static_cast<std::int32_t>(next));
            std::string upd(4, '\0');
            putLe32(u8(upd), next + step);
            descriptorUpdates.emplace_back(d.descriptorAt[i] + 19, upd);
        }
        d.encode(rec, static_cast<int>(i), v, mw);
    }
    mw.finish();
    // The row goes in behind an end-of-file mark in its flag byte, so readers that stop at the mark
    // (rather than at the header's count) never see a row that is only half written; the count is raised
    // once the row is on the disk, and the flag byte is written last.
    const std::uint64_t at = d.hdrLen + static_cast<std::uint64_t>(count) * d.recLen;
    const char flag = rec[0];
    rec[0] = '\x1A';
    rec += '\x1A';
    d.dbf.writeAt(at, rec.data(), rec.size());
    if (d.opts.syncWrites) {
        if (mw.next)
            syncTogether(d.memo, d.dbf);
        else
            d.dbf.sync();
    }
    for (const auto& [off, bytes] : descriptorUpdates)
        d.dbf.writeAt(off, bytes.data(), bytes.size());
    const std::string dc = d.headerDateAndCount(count + 1);
    d.dbf.writeAt(1, dc.data(), dc.size());
    d.dbf.writeAt(at, &flag, 1);
    const std::uint64_t end = at + d.recLen + 1;
    if (d.dbf.size() > end)
        d.dbf.truncate(end);  // a tail left by a writer that died half-way
    return count;
}

void Table::updateRow(RecordNumber record, const Row& values)
{
    Impl& d = *d_;
    d.requireWritable();
    std::optional<RangeLock> rowLock;
    if (!d.exclusive())
        rowLock.emplace(d.dbf, d.recordLock(record), 1, d.opts.lockTimeout);
    d.forget();
    std::string rec = d.rawRecord(record);
    d.forget();
    Impl::MemoWriter mw{d, d.memo, !d.exclusive(), std::nullopt, std::nullopt};
    bool changed = false;
    for (std::size_t i = 0; i < d.fields.size() && i < values.size(); ++i) {
        // Unchanged cells keep their bytes exactly (numbers as written, memo blocks).
        if (d.decode(rec, static_cast<int>(i)) == values[i])
            continue;
        d.encode(rec, static_cast<int>(i), values[i], mw);
        changed = true;
    }
    if (!changed)
        return;
    mw.finish();
    d.dbf.writeAt(d.hdrLen + static_cast<std::uint64_t>(record) * d.recLen, rec.data(), rec.size());
    if (d.opts.syncWrites) {
        if (mw.next)
            syncTogether(d.memo, d.dbf);
        else
            d.dbf.sync();
    }
    const std::string dc = d.headerDateAndCount(0);
    d.dbf.writeAt(1, dc.data(), 3);  // last-update date only
}

void Table::setValue(RecordNumber record, int field, const Value& v)
{
    if (field < 0 || static_cast<std::size_t>(field) >= d_->fields.size())
        d_->fail("there is no field " + std::to_string(field));
    Row row = readRow(record);
    row[static_cast<std::size_t>(field)] = v;
    updateRow(record, row);
}

void Table::setDeletionFlag(RecordNumber record, char flag)
{
    Impl& d = *d_;
    d.requireWritable();
    std::optional<RangeLock> rowLock;
    if (!d.exclusive())
        rowLock.emplace(d.dbf, d.recordLock(record), 1, d.opts.lockTimeout);
    d.forget();
    if (d.rawRecord(record)[0] == flag)
        return;
    d.forget();
    d.dbf.writeAt(d.hdrLen + static_cast<std::uint64_t>(record) * d.recLen, &flag, 1);
    const std::string dc = d.headerDateAndCount(0);
    d.dbf.writeAt(1, dc.data(), 3);
}

void Table::markDeleted(RecordNumber record) { setDeletionFlag(record, '*'); }
void Table::undelete(RecordNumber record) { setDeletionFlag(record, ' '); }

void Table::refresh() { d_->forget(); }

// ---------------------------------------------------------------------------------------------------------

namespace {

void copyFile(const FileHandle& from, FileHandle& to)
{
    std::string buf(1 << 20, '\0');
    std::uint64_t pos = 0;
    for (;;) {
        const std::size_t got = from.readAt(pos, buf.data(), buf.size());
        if (got == 0)
            break;
        to.writeAt(pos, buf.data(), got);
        pos += got;
    }
    to.truncate(pos);
}

// A copy of a file beside it that exists while the original is rewritten.
struct Backup {
    std::string path;
    FileHandle file;
    Backup(const FileHandle& original, const std::string& originalPath) : path(originalPath + ".bak")
    {
        std::error_code ec;
        std::filesystem::remove(platform::fsPath(path), ec);
        file.create(path);
        try {
            copyFile(original, file);
            file.sync();
        } catch (...) {
            remove();
            throw;
        }
    }
    void remove()
    {
        file.close();
        std::error_code ec;
        std::filesystem::remove(platform::fsPath(path), ec);
    }
};

} // namespace

void Table::pack()
{
    Impl& d = *d_;
    d.requireWritable();
    if (!d.exclusive())
        d.fail("the table must be open for exclusive use to be packed");
    d.forget();
    std::optional<Backup> dbfBak, memoBak;
    dbfBak.emplace(d.dbf, d.path);
    if (d.memo.isOpen())
        memoBak.emplace(d.memo, d.memoPath);
    try {
        const FileHandle& src = dbfBak->file;
        unsigned char h[32];
        src.readExact(0, h, 32, "the header");
        const std::uint32_t count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(le32(h + 4), (src.size() - d.hdrLen) / d.recLen));
        std::string head(d.hdrLen, '\0');
        src.readExact(0, head.data(), head.size(), "the header");

        std::vector<std::size_t> memoFields;
        for (std::size_t i = 0; i < d.fields.size(); ++i)
            if (d.fields[i].kind == FieldKind::Memo || d.fields[i].kind == FieldKind::BinaryMemo)
                memoFields.push_back(i);
        std::uint32_t next = 0;
        if (memoBak) {
            // The memo file keeps its header block; memos are rewritten from the first block on.
            std::string memoHead(static_cast<std::size_t>(std::max<std::uint32_t>(512, d.firstBlock() * d.blockSize)),
                                 '\0');
            memoBak->file.readAt(0, memoHead.data(), memoHead.size());
            d.memo.writeAt(0, memoHead.data(), memoHead.size());
            next = d.firstBlock();
        }
        Impl::MemoWriter mw{d, d.memo, false, std::nullopt, next};

        const std::size_t perChunk = std::max<std::size_t>(1, (1u << 20) / d.recLen);
        std::string in, out;
        std::uint32_t kept = 0;
        for (std::uint32_t first = 0; first < count;) {
            const std::size_t n = std::min<std::size_t>(perChunk, count - first);
            in.resize(n * d.recLen);
            src.readExact(d.hdrLen + static_cast<std::uint64_t>(first) * d.recLen, in.data(), in.size(), "a record");
            out.clear();
            for (std::size_t k = 0; k < n; ++k) {
                std::string rec = in.substr(k * d.recLen, d.recLen);
                if (rec[0] == '*')
                    continue;
                for (std::size_t i : memoFields) {
                    const Field& f = d.fields[i];
                    const std::uint32_t block = d.memoRef(rec, f);
                    if (block == 0)
                        continue;
                    const auto m = d.readMemo(memoBak->file, block);
                    d.putMemoRef(rec, f, m ? mw.write(*m) : 0);
                }
                out += rec;
                ++kept;
            }
            d.dbf.writeAt(d.hdrLen + static_cast<std::uint64_t>(kept) * d.recLen - out.size(), out.data(),
                          out.size());
            first += static_cast<std::uint32_t>(n);
        }
        const std::uint64_t end = d.hdrLen + static_cast<std::uint64_t>(kept) * d.recLen;
        d.dbf.writeAt(end, "\x1A", 1);
        d.dbf.truncate(end + 1);
        if (memoBak) {
            mw.finish();
            d.memo.truncate(static_cast<std::uint64_t>(*mw.next) * d.blockSize);
            d.memo.sync();
        }
        const std::string dc = d.headerDateAndCount(kept);
        std::memcpy(head.data() + 1, dc.data(), dc.size());
        d.dbf.writeAt(0, head.data(), head.size());
        d.dbf.sync();
    } catch (const std::exception& e) {
        try {
            copyFile(dbfBak->file, d.dbf);
            if (memoBak)
                copyFile(memoBak->file, d.memo);
        } catch (const std::exception& restore) {
            throw DbfError(d.path + ": packing failed (" + e.what() + ") and the table could not be restored (" +
                           restore.what() + "); the original files are kept beside it as .bak");
        }
        dbfBak->remove();
        if (memoBak)
            memoBak->remove();
        throw;
    }
    dbfBak->remove();
    if (memoBak)
        memoBak->remove();
}

// ---------------------------------------------------------------------------------------------------------

void Table::create(const std::string& path, std::uint8_t versionByte, const std::vector<FieldSpec>& specs,
                   std::uint8_t languageDriver)
{
    const Level level = levelOfVersionByte(versionByte, path);
    const bool vfp = level == Level::VisualFoxPro;
    const bool fox = vfp || level == Level::FoxPro2;
    if (specs.empty())
        throw DbfError(path + ": a table needs at least one field");
    struct Out {
        FieldSpec s;
        int length;
        std::uint8_t flags;
    };
    std::vector<Out> outs;
    bool memo = false;
    int nullBits = 0;
    for (const FieldSpec& s : specs) {
        if (s.name.empty() || s.name.size() > 10)
            throw DbfError(path + ": field name \"" + s.name + "\" must have 1 to 10 characters");
        int len = s.length;
        switch (s.type) {
        case 'C':
            if (len < 1 || len > 254)
                throw DbfError(path + ": field " + s.name + " needs a width of 1 to 254");
            break;
        case 'N':
        case 'F':
            if (len < 1 || len > 20 || s.decimals < 0 || (s.decimals > 0 && s.decimals > len - 2))
                throw DbfError(path + ": field " + s.name + " needs a width of 1 to 20 and fewer decimals");
            break;
        case 'L': len = 1; break;
        case 'D': len = 8; break;
        case 'M':
        case 'G':
            len = vfp ? 4 : 10;
            memo = true;
            break;
        case 'I':
        case 'T':
        case 'Y':
        case 'V':
        case 'Q':
            if (!vfp)
                throw DbfError(path + ": field " + s.name + ": type " + std::string(1, s.type) +
                               " needs a Visual FoxPro table");
            if (s.type == 'I')
                len = 4;
            else if (s.type == 'T' || s.type == 'Y')
                len = 8;
            else if (len < 1 || len > 254)
                throw DbfError(path + ": field " + s.name + " needs a width of 1 to 254");
            break;
        default:
            throw DbfError(path + ": field " + s.name + ": type " + std::string(1, s.type) + " cannot be created");
        }
        std::uint8_t flags = 0;
        if (vfp && (s.type == 'V' || s.type == 'Q'))
            ++nullBits;
        if (vfp && s.nullable) {
            flags |= 0x02;
            ++nullBits;
        }
        if (s.nullable && !vfp)
            throw DbfError(path + ": field " + s.name + ": only Visual FoxPro tables have NULL values");
        outs.push_back({s, len, flags});
    }
    if (nullBits > 0)
        outs.push_back({FieldSpec{"_NullFlags", '0', (nullBits + 7) / 8, 0, false}, (nullBits + 7) / 8, 0x05});
    (void)fox;

    const std::uint32_t hdrLen = 32 + 32 * static_cast<std::uint32_t>(outs.size()) + 1 + (vfp ? 263 : 0);
    std::uint32_t recLen = 1;
    for (const Out& o : outs)
        recLen += static_cast<std::uint32_t>(o.length);
    if (hdrLen > 0xFFFF || recLen > 0xFFFF)
        throw DbfError(path + ": too many fields");
    std::string head(hdrLen + 1, '\0');
    auto* h = u8(head);
    h[0] = versionByte;
    putHeaderDate(h, level);
    putLe16(h + 8, hdrLen);
    putLe16(h + 10, recLen);
    if (vfp && memo)
        h[28] = 0x02;
    h[29] = languageDriver;
    std::uint32_t offset = 1;
    for (std::size_t i = 0; i < outs.size(); ++i) {
        unsigned char* p = h + 32 + 32 * i;
        std::memcpy(p, outs[i].s.name.data(), outs[i].s.name.size());
        p[11] = static_cast<unsigned char>(outs[i].s.type);
        if (vfp)
            putLe32(p + 12, offset);
        p[16] = static_cast<unsigned char>(outs[i].length);
        p[17] = static_cast<unsigned char>(outs[i].s.decimals);
        p[18] = outs[i].flags;
        offset += static_cast<std::uint32_t>(outs[i].length);
    }
    h[32 + 32 * outs.size()] = 0x0D;
    h[hdrLen] = 0x1A;

    std::string memoPath;
    std::string memoHead;
    if (memo) {
        const std::filesystem::path p = platform::fsPath(path);
        memoPath = platform::pathText(p.parent_path() / p.stem()) + (fox ? ".fpt" : ".dbt");
        memoHead.assign(512, '\0');
        auto* m = u8(memoHead);
        if (fox) {
            const std::uint32_t bs = 64;
            putBe32(m, 512 / bs);
            putBe16(m + 6, bs);
        } else {
            putLe32(m, 1);
            if (level == Level::DBase4) {
                const std::string stem = platform::pathText(p.stem()).substr(0, 8);
                std::memcpy(m + 8, stem.data(), stem.size());
                putLe16(m + 20, 512);
            }
        }
    }
    FileHandle f;
    f.create(path);
    try {
        if (memo) {
            FileHandle mf;
            mf.create(memoPath);
            mf.writeAt(0, memoHead.data(), memoHead.size());
            mf.sync();
        }
        f.writeAt(0, head.data(), head.size());
        f.sync();
    } catch (...) {
        f.close();
        std::error_code ec;
        std::filesystem::remove(platform::fsPath(path), ec);
        throw;
    }
}

} // namespace dbf
