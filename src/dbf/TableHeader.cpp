/*
 * Maps a header's version byte to a table level, turns the header's field descriptors into the
 * field layout the rest of the table code reads rows by, and writes new empty tables. parseHeader
 * checks the header's sizes against the file, walks the 32-byte descriptors until the 0x0D mark,
 * and gives each field a kind (kindOf) and a width check (requireWidthOfKind). It fills fields,
 * descriptorAt, varBit, nullBit and the _NullFlags offset and length, which the record codec and
 * setFlag/flag read later. create does the reverse: it checks the specs, lays out descriptors and
 * the null-flags field in the same bit order parseHeader expects, and writes the memo file before
 * the table. headerDateAndCount supplies header bytes 1-7 for a write that raises the record
 * count.
 */
#include "dbf/TableImpl.h"
#include "platform/Clock.h"
#include "platform/FsPath.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace dbf {

namespace {

// The date in the header's bytes 1-3: dBase levels store year - 1900, FoxPro levels year % 100.
void putHeaderDate(unsigned char* h, Level level)
{
    // A year past 2155 is held at 255 on the dBase levels, while the FoxPro levels wrap every
    // century.
    const platform::LocalTime today = platform::Clock::system().now();
    const bool fox = level == Level::FoxPro2 || level == Level::VisualFoxPro;
    h[1] = static_cast<unsigned char>(fox ? today.year % 100 : std::min(today.year - 1900, 255));
    h[2] = static_cast<unsigned char>(today.month);
    h[3] = static_cast<unsigned char>(today.day);
}

} // namespace

// The first switch holds every accepted byte. The second switch only picks the wording of the
// error, so any byte not accepted always ends in a throw.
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
    // Eight bytes hold "0x" and two hex digits plus the terminator.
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

// 'B' means an 8-byte Double on the FoxPro levels and a binary memo on the dBase levels. The
// Visual FoxPro types are checked only on that level, and any other letter fails with the field's
// name.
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

// Checks run before any descriptor is read. With hdrLen 97, recLen 20 and a count of 10, the file
// must hold at least 97 + 10 * 20 = 297 bytes.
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
    // At least 33 bytes: the fixed 32-byte part plus room for the 0x0D end mark.
    if (hdrLen < 32 + 1 || hdrLen > size)
        fail("header length " + std::to_string(hdrLen) + " in header does not fit the file size " +
             std::to_string(size));
    // Widened to 64 bits so that count * recLen cannot wrap around past the file size.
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
    // Fields start at byte 1, because byte 0 of each record is the deletion mark.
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
        // A descriptor that would run past hdrLen ends the loop without the mark, which fails
        // below.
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
        // For example, decimals 1 and length 44 give a width of 44 + 256 = 300.
        if (f.type == 'C' && f.decimals != 0) {
            // FoxPro and Clipper keep the high byte of a long character field's width here.
            f.length += f.decimals * 256;
            f.decimals = 0;
        }
        if (f.length == 0)
            fail("field " + f.name + " has length 0");
        // Only Visual FoxPro has a flags byte; other levels read no flags.
        const std::uint8_t flags = level == Level::VisualFoxPro ? p[18] : 0;
        // Hidden fields (type '0' or system flag 0x01) still take their bytes in the record and
        // move the offset on, but get no kind or width check.
        const bool hidden = f.type == '0' || (flags & 0x01);
        if (!hidden) {
            f.kind = kindOf(f.type, f.name);
            requireWidthOfKind(f);
            f.nullable = flags & 0x02;
            f.binary = flags & 0x04;
            // Autoincrement needs both bits 0x04 and 0x08 and an Integer field.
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
            // When several hidden fields match, the last one sets the null-flags location.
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

// Kinds not listed accept any width, since a zero length was already refused.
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

// Builds eight bytes so putHeaderDate can use the header's own indexes, then returns bytes 1-7
// (the date and the count) to be written at offset 1.
std::string Table::Impl::headerDateAndCount(std::uint32_t count) const
{
    std::string h(8, '\0');
    h[0] = static_cast<char>(version);
    putHeaderDate(u8(h), level);
    putLe32(u8(h) + 4, count);
    return h.substr(1, 7);
}

// Every spec is checked before anything is written, so a bad spec leaves no file behind.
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
            // Decimals must leave room for a digit and the point: a width of 5 allows at most 3
            // decimals.
            if (len < 1 || len > 20 || s.decimals < 0 || (s.decimals > 0 && s.decimals > len - 2))
                throw DbfError(path + ": field " + s.name + " needs a width of 1 to 20 and fewer decimals");
            break;
        case 'L': len = 1; break;
        case 'D': len = 8; break;
        case 'M':
        case 'G':
            // Visual FoxPro memo references are 4 binary bytes; the other levels use 10 ASCII
            // bytes.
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
        // Each V/Q field takes a bit even when it is not nullable, matching the varBit order in
        // parseHeader. Being nullable adds one more bit.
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

    // 32 fixed bytes, 32 per descriptor, the end mark, and 263 bytes of backlink area on Visual
    // FoxPro. Three Visual FoxPro fields give 32 + 96 + 1 + 263 = 392.
    const std::uint32_t hdrLen = 32 + 32 * static_cast<std::uint32_t>(outs.size()) + 1 + (vfp ? 263 : 0);
    std::uint32_t recLen = 1;
    for (const Out& o : outs)
        recLen += static_cast<std::uint32_t>(o.length);
    if (hdrLen > 0xFFFF || recLen > 0xFFFF)
        throw DbfError(path + ": too many fields");
    // One byte past the header holds the 0x1A end-of-file mark. The zero fill leaves the record
    // count at 0.
    std::string head(hdrLen + 1, '\0');
    auto* h = u8(head);
    h[0] = versionByte;
    putHeaderDate(h, level);
    putLe16(h + 8, hdrLen);
    putLe16(h + 10, recLen);
    // On Visual FoxPro, bit 0x02 of byte 28 tells readers that a memo file exists.
    if (vfp && memo)
        h[28] = 0x02;
    h[29] = languageDriver;
    std::uint32_t offset = 1;
    for (std::size_t i = 0; i < outs.size(); ++i) {
        unsigned char* p = h + 32 + 32 * i;
        std::memcpy(p, outs[i].s.name.data(), outs[i].s.name.size());
        p[11] = static_cast<unsigned char>(outs[i].s.type);
        // Only Visual FoxPro stores each field's offset in the record, at descriptor bytes 12-15.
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
        // The memo file takes the table's stem with a lowercase .fpt or .dbt extension.
        memoPath = platform::pathText(p.parent_path() / p.stem()) + (fox ? ".fpt" : ".dbt");
        memoHead.assign(512, '\0');
        auto* m = u8(memoHead);
        if (fox) {
            // The next-free block (big-endian) is 512 / 64 = 8, the first block after the 512-byte
            // header, which agrees with firstBlock(). The block size goes at byte 6.
            const std::uint32_t bs = 64;
            putBe32(m, 512 / bs);
            putBe16(m + 6, bs);
        } else {
            // Next-free 1 skips block 0, which is the header. dBase IV also stores up to 8
            // characters of the stem at byte 8 and the block size 512 at byte 20.
            putLe32(m, 1);
            if (level == Level::DBase4) {
                const std::string stem = platform::pathText(p.stem()).substr(0, 8);
                std::memcpy(m + 8, stem.data(), stem.size());
                putLe16(m + 20, 512);
            }
        }
    }
    // The memo file is written and flushed before the table. If that or the table write throws,
    // the new table file is removed and the error is rethrown.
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
