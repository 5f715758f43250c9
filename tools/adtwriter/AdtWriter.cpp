/*
 * Builds a table file from columns declared first and rows appended one at a time. Memo, Binary
 * and Image values go to a separate memo file, and tags added with addIndexTag produce an .adi
 * index. Columns, tags and the memo block size must be set before the first row. The first row, or
 * write(), opens the files through start(), which writes a zeroed header so records can stream out
 * at once. Each row is encoded field by field into a fixed-length record; memo data goes to the
 * memo file and index keys are collected. write() then fills in the header, the descriptors and
 * the memo header, and writes the index. Until write() succeeds, the destructor deletes the table
 * and memo files. writeDictionary uses the same writer, with another signature and memo extension.
 */
#include "AdtWriter.h"
#include "PutBytes.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace adt {

namespace fs = std::filesystem;

namespace {

using namespace adt::bytes;

constexpr std::size_t headerSize = 400;
constexpr std::size_t descriptorSize = 200;
// A memo field in a record holds a 4-byte block number, a 4-byte length and one zero byte.
constexpr std::uint32_t memoReferenceSize = 9;

std::string le32(std::uint32_t v)
{
    std::string s(4, '\0');
    put32(s, 0, v);
    return s;
}
std::string le64(std::uint64_t v)
{
    std::string s(8, '\0');
    put64(s, 0, v);
    return s;
}

// Zero marks the types whose length the caller passes to addColumn.
std::uint32_t fixedLength(Type t)
{
    switch (t) {
    case Type::Logical: return 1;
    case Type::Date: case Type::Integer: case Type::Time: case Type::AutoInc: return 4;
    case Type::ShortInt: return 2;
    case Type::Double: case Type::CurDouble: case Type::Money: case Type::Timestamp: case Type::ModTime:
    case Type::RowVersion: return 8;
    case Type::Memo: case Type::Binary: case Type::Image: return memoReferenceSize;
    case Type::Numeric: case Type::Character: case Type::CICharacter: case Type::Raw: return 0;
    }
    return 0;
}

bool isMemoType(Type t) { return t == Type::Memo || t == Type::Binary || t == Type::Image; }

std::string describe(const std::string& column) { return "column \"" + column + "\""; }

Date parseDate(const std::string& s, const std::string& column)
{
    Date d;
    char tail = 0;
    // sscanf must convert exactly three numbers: a fourth conversion means text follows the date,
    // and fewer means it is malformed. The day is checked only against 1 to 31, not against the
    // month's length.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d%c", &d.year, &d.month, &d.day, &tail) != 3 || d.month < 1 ||
        d.month > 12 || d.day < 1 || d.day > 31)
        throw WriteError(describe(column) + ": \"" + s + "\" is not a date (YYYY-MM-DD)");
    return d;
}

// For example, 01:02:03.004 gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 = 3723004.
std::int32_t msOfDay(const Time& t) { return ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.msec; }

// Money text "-12.3456" as value x 10000, exactly.
std::int64_t parseMoney(const std::string& s, const std::string& column)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    std::int64_t whole = 0, frac = 0;
    int digits = 0, fracDigits = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++digits)
        whole = whole * 10 + (s[i] - '0');
    if (i < s.size() && s[i] == '.') {
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++fracDigits) {
            if (fracDigits == 4)
                throw WriteError(describe(column) + ": \"" + s + "\" has more than four decimals");
            frac = frac * 10 + (s[i] - '0');
        }
    }
    // Rejects trailing text and an amount with no digits, such as a sign or a point alone. Also
    // rejects more than 14 whole digits, which keeps whole * 10000 + frac within 64 bits.
    if (i != s.size() || digits + fracDigits == 0 || digits > 14)
        throw WriteError(describe(column) + ": \"" + s + "\" is not an amount");
    // Scales the fraction to four places: "1.5" gives frac 5000 and a result of 15000, and
    // "-12.3456" gives -123456.
    while (fracDigits++ < 4)
        frac *= 10;
    const std::int64_t v = whole * 10000 + frac;
    return negative ? -v : v;
}

} // namespace

// Converts a Gregorian date to a Julian day number. a is 1 for January and February, so they count
// as months 10 and 11 of a year starting in March, which puts the leap day at the end of the year.
std::int32_t julianDay(const Date& d)
{
    const int a = (14 - d.month) / 12;
    const int y = d.year + 4800 - a;
    const int m = d.month + 12 * a - 3;
    return d.day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

TableWriter::TableWriter(fs::path path) : path_(std::move(path)) {}

TableWriter::~TableWriter()
{
    // If the writer created files but write() never finished (it was not called, or it threw),
    // both files are removed. The error_code overload keeps the destructor from throwing when a
    // file is absent.
    if (started_ && !finished_) {
        table_.close();
        memo_.close();
        std::error_code ec;
        fs::remove(path_, ec);
        fs::remove(memoPath(), ec);
    }
}

fs::path TableWriter::memoPath() const
{
    fs::path p = path_;
    // Keep the letter case of the table's extension (MWPAT.ADT -> MWPAT.ADM).
    const std::string ext = p.extension().string();
    std::string memoExt = memoExtension_;
    // Only the extension's first letter is checked; if it is upper-case, every letter of the memo
    // extension is upper-cased.
    if (ext.size() > 1 && ext[1] >= 'A' && ext[1] <= 'Z')
        for (char& c : memoExt)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
    return p.replace_extension(memoExt);
}

TableWriter& TableWriter::addColumn(std::string name, Type type, unsigned length, unsigned decimals)
{
    if (started_)
        throw WriteError(path_.string() + ": columns must be added before the first row");
    if (name.empty() || name.size() > 128)
        throw WriteError(path_.string() + ": a column name must have 1 to 128 characters");
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            throw WriteError(path_.string() + ": " + describe(name) + ": the name is not printable");
    const std::uint32_t fixed = fixedLength(type);
    // Fixed-size types ignore the given length.
    if (fixed)
        length = fixed;
    else if (length == 0)
        throw WriteError(path_.string() + ": " + describe(name) + " needs a length");
    if (type == Type::Money)
        decimals = 4;
    // A Numeric length must be at least the decimals plus two.
    if (type == Type::Numeric && (length < 2 || length > 32 || decimals + 2 > length))
        throw WriteError(path_.string() + ": " + describe(name) + ": a Numeric field has 2 to 32 characters, decimals included");
    // The limit counts field bytes only. Each column's offset is the running length before it is
    // added.
    if (static_cast<std::uint64_t>(recordLength_) + length > 65530)
        throw WriteError(path_.string() + ": the record would be longer than 65530 bytes");
    columns_.push_back({std::move(name), type, length, decimals, recordLength_});
    recordLength_ += length;
    return *this;
}

void TableWriter::setMemoBlockSize(std::uint32_t bytes)
{
    // The block size must be fixed before start(), because start() places the first memo by it.
    if (started_ || bytes < 8 || bytes > 32768)
        throw WriteError(path_.string() + ": memo block size must be 8 to 32768, set before the first row");
    memoBlockSize_ = bytes;
}

void TableWriter::setLiveStatus(std::uint8_t status) { liveStatus_ = status; }

void TableWriter::bindToDictionary(std::string relativePath, std::uint32_t objectId)
{
    // The path is copied to 0x5C in the zero-filled header. A path of at most 259 bytes leaves
    // byte 0x15F zero, just before the object ID at 0x160.
    if (relativePath.size() > 259)
        throw WriteError(path_.string() + ": dictionary path too long");
    dictionaryPath_ = std::move(relativePath);
    objectId_ = objectId;
}

void TableWriter::start()
{
    // Repeated calls return at once. Both append() and write() call it, so a table with no rows
    // still gets its file.
    if (started_)
        return;
    if (columns_.empty())
        throw WriteError(path_.string() + ": a table needs at least one column");
    table_.open(path_, std::ios::binary | std::ios::trunc);
    if (!table_)
        throw WriteError(path_.string() + ": cannot be created");
    started_ = true;
    // Header and descriptors are written again, complete, by write().
    table_.write(std::string(headerSize + descriptorSize * columns_.size(), '\0').data(),
                 static_cast<std::streamsize>(headerSize + descriptorSize * columns_.size()));
    // A memo file is created only if some column is Memo, Binary or Image.
    bool hasMemo = false;
    for (const Column& c : columns_)
        hasMemo = hasMemo || isMemoType(c.type);
    if (hasMemo) {
        memo_.open(memoPath(), std::ios::binary | std::ios::trunc);
        if (!memo_)
            throw WriteError(memoPath().string() + ": cannot be created");
        // Header block; data begins at 4096 with small blocks, at the first block after 1024 otherwise.
        memoEnd_ = memoBlockSize_ <= 64 ? 4096 : (1024 + memoBlockSize_ - 1) / memoBlockSize_ * memoBlockSize_;
        // Reserves the memo header area. For example, a block size of 512 puts data at 1024, 100
        // puts it at 1100, and 64 or less puts it at 4096. write() later fills in the first 8
        // bytes.
        memo_.write(std::string(memoEnd_, '\0').data(), static_cast<std::streamsize>(memoEnd_));
    }
}

std::string TableWriter::memoReference(const std::string& data)
{
    // The padding to the block boundary after the previous memo is written only when another memo
    // follows.
    if (pendingPad_) {
        memo_.write(std::string(pendingPad_, '\0').data(), static_cast<std::streamsize>(pendingPad_));
        memoEnd_ += pendingPad_;
        pendingPad_ = 0;
    }
    // memoEnd_ sits on a block boundary here, so the division is exact. With block size 64, a memo
    // at 4096 gets block 64; 100 bytes move the end to 4196 and leave 28 bytes of padding pending,
    // up to 4224.
    const std::uint64_t block = memoEnd_ / memoBlockSize_;
    if (block > std::numeric_limits<std::uint32_t>::max() || data.size() > std::numeric_limits<std::uint32_t>::max())
        throw WriteError(memoPath().string() + ": memo file too large");
    memo_.write(data.data(), static_cast<std::streamsize>(data.size()));
    memoEnd_ += data.size();
    // The next memo starts on a block boundary; the file is not padded after the last one.
    const std::uint64_t padded = (memoEnd_ + memoBlockSize_ - 1) / memoBlockSize_ * memoBlockSize_;
    pendingPad_ = padded - memoEnd_;
    std::string ref = le32(static_cast<std::uint32_t>(block)) + le32(static_cast<std::uint32_t>(data.size()));
    ref += '\0';
    return ref;
}

std::string TableWriter::encode(const Column& c, const Cell& cell)
{
    const auto& v = cell.value();
    const bool isNull = std::holds_alternative<Null>(v);
    const auto* text = std::get_if<std::string>(&v);
    const auto* integer = std::get_if<std::int64_t>(&v);
    const auto* real = std::get_if<double>(&v);
    const auto wrong = [&]() -> WriteError {
        return WriteError(path_.string() + ": " + describe(c.name) + ": value of the wrong kind for this column");
    };
    const auto number = [&]() -> double {
        if (integer)
            return static_cast<double>(*integer);
        if (real)
            return *real;
        throw wrong();
    };
    // Accepts only integer values within the closed range; a double is refused even if it is
    // whole.
    const auto integral = [&](std::int64_t lo, std::int64_t hi) -> std::int64_t {
        if (!integer)
            throw wrong();
        if (*integer < lo || *integer > hi)
            throw WriteError(path_.string() + ": " + describe(c.name) + ": " + std::to_string(*integer) + " is out of range");
        return *integer;
    };

    // NULL is stored as a marker that depends on the type. Text, Numeric, Date and Timestamp use
    // zero bytes and Logical a blank. Time uses all one bits, Integer, ShortInt and Money their
    // type's lowest value, and Double a fixed 8-byte pattern.
    switch (c.type) {
    case Type::Character:
    case Type::CICharacter: {
        // NULL text is all zero bytes, unlike an empty string, which becomes all blanks.
        if (isNull)
            return std::string(c.length, '\0');
        if (!text)
            throw wrong();
        if (text->size() > c.length)
            throw WriteError(path_.string() + ": " + describe(c.name) + ": \"" + *text + "\" is longer than " +
                             std::to_string(c.length) + " characters");
        return *text + std::string(c.length - text->size(), ' ');
    }
    case Type::Logical:
        if (isNull)
            return " ";
        if (const auto* b = std::get_if<bool>(&v))
            return *b ? "T" : "F";
        throw wrong();
    case Type::Numeric: {
        if (isNull)
            return std::string(c.length, '\0');
        std::string s;
        if (text) {
            s = *text;
        } else {
            char b[96];
            std::snprintf(b, sizeof b, "%.*f", static_cast<int>(c.decimals), number());
            s = b;
        }
        if (s.size() > c.length)
            throw WriteError(path_.string() + ": " + describe(c.name) + ": " + s + " does not fit in " +
                             std::to_string(c.length) + " characters");
        // Numeric text is right-aligned with leading blanks. A number is formatted with the
        // column's decimals: 3.14159 in a 6-wide column with 2 decimals gives "  3.14". Text
        // values are copied as given.
        return std::string(c.length - s.size(), ' ') + s;
    }
    case Type::Date: {
        if (isNull)
            return le32(0);
        Date d;
        if (const auto* dd = std::get_if<Date>(&v))
            d = *dd;
        else if (text)
            d = parseDate(*text, c.name);
        else
            throw wrong();
        return le32(static_cast<std::uint32_t>(julianDay(d)));
    }
    case Type::Time:
        if (isNull)
            return le32(0xFFFFFFFFu);
        if (const auto* t = std::get_if<Time>(&v))
            return le32(static_cast<std::uint32_t>(msOfDay(*t)));
        throw wrong();
    case Type::Timestamp:
    case Type::ModTime:
        if (isNull)
            return std::string(8, '\0');
        if (const auto* t = std::get_if<Timestamp>(&v))
            return le32(static_cast<std::uint32_t>(julianDay(t->date))) + le32(static_cast<std::uint32_t>(msOfDay(t->time)));
        if (const auto* d = std::get_if<Date>(&v))
            return le32(static_cast<std::uint32_t>(julianDay(*d))) + le32(0);
        throw wrong();
    case Type::Double:
    case Type::CurDouble: {
        if (isNull)
            return std::string("\x20\0\0\0\0\0\0\x80", 8);
        const double d = number();
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        return le64(bits);
    }
    case Type::Integer:
        if (isNull)
            return le32(0x80000000u);
        // The range stops one short of the type's minimum, which is the NULL marker.
        return le32(static_cast<std::uint32_t>(integral(-2147483647, 2147483647)));
    case Type::ShortInt:
        if (isNull)
            return std::string("\0\x80", 2);
        // Keeps the first two bytes of the four-byte form, the same layout as the NULL marker.
        return le32(static_cast<std::uint32_t>(integral(-32767, 32767))).substr(0, 2);
    case Type::AutoInc: {
        // NULL takes the next counter value, and an explicit value moves the counter past it. For
        // example, after an explicit 10 the next NULL gets 11. The final counter goes into the
        // header.
        const std::int64_t value = isNull ? nextAutoInc_ : integral(0, 0xFFFFFFFFll);
        nextAutoInc_ = std::max(nextAutoInc_, value + 1);
        return le32(static_cast<std::uint32_t>(value));
    }
    case Type::RowVersion: {
        // NULL gets one above the highest version so far. The highest version is kept for the
        // header.
        const std::int64_t value = isNull ? rowVersion_ + 1 : integral(0, std::numeric_limits<std::int64_t>::max());
        rowVersion_ = std::max(rowVersion_, value);
        return le64(static_cast<std::uint64_t>(value));
    }
    case Type::Money: {
        if (isNull)
            return le64(0x8000000000000000ull);
        // Integers are limited to ±922337203685477 so that multiplying by 10000 stays within
        // int64. Doubles are rounded to the nearest ten-thousandth.
        std::int64_t scaled;
        if (text)
            scaled = parseMoney(*text, c.name);
        else if (integer)
            scaled = integral(-922337203685477ll, 922337203685477ll) * 10000;
        else
            scaled = static_cast<std::int64_t>(std::llround(number() * 10000.0));
        return le64(static_cast<std::uint64_t>(scaled));
    }
    case Type::Raw: {
        std::string data;
        if (const auto* b = std::get_if<Bytes>(&v))
            data = b->data;
        else if (text)
            data = *text;
        else if (!isNull)
            throw wrong();
        if (data.size() > c.length)
            throw WriteError(path_.string() + ": " + describe(c.name) + ": more than " + std::to_string(c.length) + " bytes");
        // Raw data is padded with zero bytes, so NULL becomes all zeros.
        return data + std::string(c.length - data.size(), '\0');
    }
    case Type::Memo:
    case Type::Binary:
    case Type::Image: {
        std::string data;
        if (const auto* b = std::get_if<Bytes>(&v))
            data = b->data;
        else if (text)
            data = *text;
        else if (!isNull)
            throw wrong();
        if (data.empty()) // NULL and the empty memo are the same: no memo block
            return std::string(memoReferenceSize, '\0');
        return memoReference(data);
    }
    }
    throw wrong();
}

void TableWriter::append(const Row& cells, bool deleted)
{
    if (finished_)
        throw WriteError(path_.string() + ": the table has already been written");
    start();
    if (cells.size() != columns_.size())
        throw WriteError(path_.string() + ": a row has " + std::to_string(cells.size()) + " values for " +
                         std::to_string(columns_.size()) + " columns");
    // Every record starts with a 5-byte prefix: the status byte, then, for a deleted record, the
    // free-list head before it.
    std::string record(5, '\0');
    record[0] = static_cast<char>(deleted ? 0x05 : liveStatus_);
    if (deleted) {
        // Deleted records form a list: each points to the one deleted before it.
        put32(record, 1, freeHead_);
        // Record numbers are 1-based: the record being written is slots_ + 1.
        freeHead_ = slots_ + 1;
        ++deleted_;
    }
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        record += encode(columns_[i], cells[i]);
    }
    // Deleted rows get no index entries. Keys are read back from the encoded record, so they match
    // the stored bytes.
    if (!deleted)
        for (TagBuild& t : tags_)
            t.tag.entries.emplace_back(indexKey(t, record), slots_ + 1);
    table_.write(record.data(), static_cast<std::streamsize>(record.size()));
    if (!table_)
        throw WriteError(path_.string() + ": write failed");
    ++slots_;
}

void TableWriter::addRow(const Row& cells) { append(cells, false); }

void TableWriter::addIndexTag(std::string name, const std::string& column, bool upper)
{
    if (started_)
        throw WriteError(path_.string() + ": index tags are added before the first row");
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const Column& c = columns_[i];
        if (c.name != column)
            continue;
        // Only these types have a key form in indexKey, so other types are refused when the tag is
        // added rather than at the first row.
        const bool text = c.type == Type::Character || c.type == Type::CICharacter;
        const bool number = c.type == Type::Integer || c.type == Type::ShortInt || c.type == Type::AutoInc ||
                            c.type == Type::Double || c.type == Type::Date;
        if (!text && !number)
            throw WriteError(path_.string() + ": " + describe(column) + " cannot be indexed by this writer");
        if (upper && !text)
            throw WriteError(path_.string() + ": UPPER() of the numeric " + describe(column));
        IndexTag tag;
        tag.name = std::move(name);
        const std::string ref = "F" + std::to_string(i + 1);
        tag.expression = upper ? "UPPER(" + ref + ")" : ref;
        // Text keys span the whole column, and number keys are numberKey's 8 bytes. The fill byte
        // tells the leaf compression which trailing bytes it may drop.
        tag.keyLength = static_cast<std::uint16_t>(text ? c.length : 8);
        tag.fill = text ? 0x20 : 0x00;
        tags_.push_back({std::move(tag), i, upper});
        return;
    }
    throw WriteError(path_.string() + ": no " + describe(column) + " to index");
}

std::string TableWriter::indexKey(const TagBuild& t, const std::string& record) const
{
    const Column& c = columns_[t.column];
    const char* p = record.data() + c.offset;
    // u(n) reads n bytes of the field with the first byte as the lowest.
    const auto u = [p](int n) {
        std::uint32_t v = 0;
        for (int b = n - 1; b >= 0; --b)
            v = v << 8 | static_cast<unsigned char>(p[b]);
        return v;
    };
    const auto noKey = [&] { return WriteError(path_.string() + ": " + describe(c.name) + " is NULL in an indexed row"); };
    switch (c.type) {
    case Type::Character:
    case Type::CICharacter:
        return textKey(std::string(p, c.length), c.length, t.upper);
    case Type::Integer:
        // NULL markers written by encode() are refused, so every live row needs a value in an
        // indexed Integer, ShortInt or Date column. AutoInc has no marker because encode() always
        // fills it.
        if (u(4) == 0x80000000u)
            throw noKey();
        return numberKey(static_cast<std::int32_t>(u(4)));
    case Type::ShortInt:
        if (u(2) == 0x8000u)
            throw noKey();
        return numberKey(static_cast<std::int16_t>(u(2)));
    case Type::AutoInc:
        // Read unsigned, so the full 0 to 0xFFFFFFFF range keeps its order.
        return numberKey(u(4));
    case Type::Date:
        if (u(4) == 0)
            throw noKey();
        return numberKey(static_cast<std::int32_t>(u(4)));
    case Type::Double: {
        double d = 0;
        std::memcpy(&d, p, 8);
        return numberKey(d);
    }
    default:
        throw noKey();
    }
}

void TableWriter::addDeletedRow(const Row& cells) { append(cells, true); }

void TableWriter::write()
{
    if (finished_)
        return;
    start();
    std::string head(headerSize + descriptorSize * columns_.size(), '\0');
    head.replace(0, signature_.size(), signature_);
    // 1 for a free table, 2 when the table is bound to a dictionary.
    put32(head, 0x14, dictionaryPath_.empty() ? 1 : 2);
    // The slot count includes deleted records; 0x20 holds the header size, where records begin.
    put32(head, 0x18, slots_);
    put32(head, 0x20, static_cast<std::uint32_t>(head.size()));
    put32(head, 0x24, recordLength_);
    put32(head, 0x28, freeHead_);
    put32(head, 0x30, deleted_);
    // 0x10 is always set; the other bits mark memo, AutoInc, RowVersion and ModTime columns.
    std::uint32_t flags = 0x10;
    bool hasAutoInc = false;
    for (const Column& c : columns_) {
        if (isMemoType(c.type))
            flags |= 0x01;
        if (c.type == Type::AutoInc)
            hasAutoInc = true, flags |= 0x02;
        if (c.type == Type::RowVersion)
            flags |= 0x20;
        if (c.type == Type::ModTime)
            flags |= 0x40;
    }
    if (hasAutoInc)
        put32(head, 0x50, static_cast<std::uint32_t>(nextAutoInc_));
    put32(head, 0x58, flags);
    if (!dictionaryPath_.empty()) {
        head.replace(0x5C, dictionaryPath_.size(), dictionaryPath_);
        put32(head, 0x160, objectId_);
    }
    put16(head, 0x164, 4);
    put16(head, 0x166, static_cast<std::uint32_t>(columns_.size()));
    put64(head, 0x168, static_cast<std::uint64_t>(rowVersion_));
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const Column& c = columns_[i];
        const std::size_t d = headerSize + i * descriptorSize;
        // Names of at most 128 bytes leave byte 128 zero. The type, offset, length and decimals
        // follow from byte 129.
        head.replace(d, c.name.size(), c.name);
        put16(head, d + 129, static_cast<std::uint16_t>(c.type));
        put32(head, d + 131, c.offset);
        put32(head, d + 135, c.length);
        put16(head, d + 139, c.decimals);
    }
    table_.seekp(0);
    table_.write(head.data(), static_cast<std::streamsize>(head.size()));
    table_.close();
    // Stream errors persist, so this one check covers the header write, the earlier seek and the
    // close.
    if (!table_)
        throw WriteError(path_.string() + ": write failed");
    if (memo_.is_open()) {
        std::string memoHead(8, '\0');
        // The memo header holds the number of blocks up to the end, rounded up, and the block
        // size, both big-endian. It overwrites the first 8 bytes of the reserved area.
        put32be(memoHead, 0, static_cast<std::uint32_t>((memoEnd_ + memoBlockSize_ - 1) / memoBlockSize_));
        put32be(memoHead, 4, memoBlockSize_);
        memo_.seekp(0);
        memo_.write(memoHead.data(), 8);
        memo_.close();
        if (!memo_)
            throw WriteError(memoPath().string() + ": write failed");
    }
    // The tag entries are moved out, and the index is written next to the table with the extension
    // .adi.
    if (!tags_.empty()) {
        std::vector<IndexTag> tags;
        for (TagBuild& t : tags_)
            tags.push_back(std::move(t.tag));
        fs::path index = path_;
        index.replace_extension(".adi");
        writeIndex(index, std::move(tags), indexLayout_);
    }
    // Set only after everything is written, so a throw above leaves the destructor to delete the
    // table and memo files.
    finished_ = true;
}

std::vector<std::uint32_t> writeDictionary(const fs::path& path, const std::vector<DictionaryTable>& tables)
{
    TableWriter w(path);
    // The dictionary has the ordinary table layout, with its own signature and memo extension.
    w.signature_ = std::string("ADS Data Dictionary\0", 20);
    w.memoExtension_ = ".am";
    w.addColumn("Object ID", Type::AutoInc)
        .addColumn("Parent ID", Type::Integer)
        .addColumn("Object Type", Type::Character, 10)
        .addColumn("Object Name", Type::Character, 200)
        .addColumn("Property", Type::Raw, 275)
        .addColumn("More Property", Type::Binary)
        .addColumn("Info1", Type::Integer)
        .addColumn("Info2", Type::Integer)
        .addColumn("Comment", Type::Memo);
    const std::string name = path.stem().string();
    // Object 1 is the database itself, named after the file stem, with no parent.
    w.addRow({1, null, "Database", name, null, null, null, null, null});
    std::vector<std::uint32_t> ids;
    // Table IDs start at 2 and count up, the values AutoInc would assign after the explicit 1.
    // Every table row has parent 1.
    std::uint32_t id = 2;
    for (const DictionaryTable& t : tables) {
        // Property: the table's file relative to the dictionary, length first, NUL-terminated.
        const std::string file = ".\\" + t.fileName;
        // For example, "A.ADT" becomes ".\A.ADT" (7 bytes), stored as a 2-byte length 7, the text
        // and a NUL: 10 of the Raw column's 275 bytes, and encode() refuses longer.
        std::string property(2, '\0');
        put16(property, 0, static_cast<std::uint32_t>(file.size()));
        property += file;
        property += '\0';
        w.addRow({static_cast<long long>(id), 1, "Table", t.name, Bytes{property}, null, null, null, null});
        ids.push_back(id++);
    }
    w.write();
    return ids;
}

} // namespace adt
