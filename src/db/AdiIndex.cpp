/*
 * Reads a paged B-tree index file and checks every structure it touches; any inconsistency throws
 * AdiUnusable through fail, with the file name in front. The constructor takes the page size from
 * the first header, then walks the file header's own tree. Its keys are tag names and its record
 * numbers are the pages of the tag headers. It then loads each tag header. find and walk use
 * descend to reach a leaf, then nextLeaf along right links. parseAdiExpression, adiTextKey and
 * adiNumberKey build keys whose byte order matches the stored keys.
 */
#include "AdiIndex.h"
#include <algorithm>
#include <cstring>
#include <set>

namespace db {

namespace {

// Marks an absent sibling link, and is refused by page and block.
constexpr std::uint32_t noPage = 0xFFFFFFFF;
constexpr std::uint16_t attrRoot = 0x01, attrLeaf = 0x02;
// The first 512 bytes hold the header fields; the next 512 hold the expression and the condition
// text.
constexpr std::size_t headerBlockSize = 1024;
constexpr std::size_t leafHeaderSize = 24, interiorHeaderSize = 12;
// The file header's key length must equal this, since its keys are tag names.
constexpr std::uint16_t tagNameWidth = 128;
// Bounds descend, together with its loop check.
constexpr std::size_t maxDepth = 10;
constexpr std::size_t maxTags = 256;

// Little-endian: the bytes 0x34 0x12 give 0x1234. There is no bounds check, so callers pass
// offsets inside the string.
std::uint16_t u16(const std::string& b, std::size_t o)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[o]) | static_cast<unsigned char>(b[o + 1]) << 8);
}
std::uint32_t u32(const std::string& b, std::size_t o)
{
    return static_cast<std::uint32_t>(u16(b, o)) | static_cast<std::uint32_t>(u16(b, o + 2)) << 16;
}
// Big-endian; used only for the record and child fields of interior entries.
std::uint32_t u32be(const std::string& b, std::size_t o)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v = v << 8 | static_cast<unsigned char>(b[o + i]);
    return v;
}

// Keys compare as unsigned bytes; equal keys by record number.
int compareKeys(std::string_view a, std::string_view b)
{
    // Compares the common prefix bytewise; when that ties, the shorter key comes first, so "AB"
    // sorts before "ABC".
    const std::size_t n = std::min(a.size(), b.size());
    const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n); // an empty view may have no data at all
    if (c != 0)
        return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}
// The strict order that the leaf, interior and leaf-chain checks require: key first, then record
// number among equal keys.
bool entryBefore(const std::string& ak, std::uint32_t ar, const std::string& bk, std::uint32_t br)
{
    const int c = compareKeys(ak, bk);
    return c < 0 || (c == 0 && ar < br);
}

} // namespace

// Segments are split on ';'. Each must be F followed by one to five digits with no leading zero,
// optionally wrapped in a case-insensitive UPPER(...). For example, "F1;upper(F3)" gives column 0,
// then column 2 with upper set. An empty segment, such as after a trailing ';', fails the size
// test.
std::optional<std::vector<AdiSegment>> parseAdiExpression(std::string_view expression)
{
    std::vector<AdiSegment> out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = std::min(expression.find(';', pos), expression.size());
        std::string_view seg = expression.substr(pos, end - pos);
        AdiSegment s;
        const auto upperCase = [](std::string_view t) {
            std::string u(t);
            for (char& c : u)
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 32);
            return u;
        };
        // More than 7 characters leaves at least one character inside the parentheses.
        if (seg.size() > 7 && upperCase(seg.substr(0, 6)) == "UPPER(" && seg.back() == ')') {
            s.upper = true;
            seg = seg.substr(6, seg.size() - 7);
        }
        // Refusing a leading '0' rules out F0, so column = n - 1 cannot wrap below zero.
        if (seg.size() < 2 || seg.size() > 6 || (seg[0] != 'F' && seg[0] != 'f') || seg[1] == '0')
            return std::nullopt;
        std::size_t n = 0;
        for (char c : seg.substr(1)) {
            if (c < '0' || c > '9')
                return std::nullopt;
            n = n * 10 + static_cast<std::size_t>(c - '0');
        }
        s.column = n - 1;
        out.push_back(s);
        if (end == expression.size())
            return out;
        pos = end + 1;
    }
}

// Cuts the text to width, optionally upper-cases ASCII letters, and pads with spaces; "ab" at
// width 4 with upper set gives "AB  ".
std::string adiTextKey(std::string_view text, std::size_t width, bool upper)
{
    std::string k(text.substr(0, std::min(text.size(), width)));
    if (upper)
        for (char& c : k)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
    k.resize(width, ' ');
    return k;
}

std::string adiNumberKey(double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    // Negative values have every bit inverted; the others get the sign bit set. Written
    // big-endian, bytewise order then follows numeric order. For example, 1.0 (0x3FF0000000000000)
    // becomes 0xBFF0000000000000, and -1.0 becomes 0x400FFFFFFFFFFFFF, which sorts lower.
    bits = (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
    std::string k(8, '\0');
    for (int i = 0; i < 8; ++i)
        k[static_cast<std::size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i) & 0xFF);
    return k;
}

AdiIndex::AdiIndex(const std::filesystem::path& path) : file_(path)
{
    size_ = file_.size();
    std::string first(512, '\0');
    if (file_.readAt(0, first.data(), first.size()) != first.size())
        fail("shorter than its header");
    // The page size: 0 in older files (512), otherwise a power of two from 512 to 8192.
    const std::uint16_t p = u16(first, 0x12);
    if (p != 0 && (p < 512 || p > 8192 || (p & (p - 1)) != 0))
        fail("not an index file, or a damaged one (page size " + std::to_string(p) + ")");
    pageSize_ = p == 0 ? 512 : p;
    // A partial page at the end of the file is not counted, so page refuses it.
    pages_ = size_ / pageSize_;
    const AdiTag directory = header(0, true);
    std::vector<std::pair<std::string, std::uint32_t>> listed;
    // In the directory, the "record numbers" are page numbers, so they are bounded by the page
    // count.
    walk(directory, pages_, [&](std::string_view key, std::uint32_t page) {
        if (listed.size() == maxTags)
            fail("more than " + std::to_string(maxTags) + " tags");
        std::size_t n = key.size();
        // Stored names are padded to 128 bytes with blanks or NULs; the padding is stripped.
        while (n > 0 && (key[n - 1] == ' ' || key[n - 1] == '\0'))
            --n;
        listed.emplace_back(std::string(key.substr(0, n)), page);
    });
    // Tag headers are read only after the directory walk has finished.
    for (const auto& [tagName, page] : listed) {
        AdiTag t = header(page, false);
        t.name = tagName;
        tags_.push_back(std::move(t));
    }
}

void AdiIndex::fail(const std::string& what) const { throw AdiUnusable(file_.name() + ": " + what); }

std::string AdiIndex::page(std::uint32_t n) const
{
    if (n == noPage || n >= pages_)
        fail("page " + std::to_string(n) + " outside the file");
    std::string pg(pageSize_, '\0');
    if (file_.readAt(std::uint64_t{n} * pageSize_, pg.data(), pg.size()) != pg.size())
        fail("page " + std::to_string(n) + " cannot be read whole");
    return pg;
}

// A header block is 1024 bytes and spans two pages at page size 512, so it is checked against the
// file size rather than pages_.
std::string AdiIndex::block(std::uint32_t n) const
{
    const std::uint64_t at = std::uint64_t{n} * pageSize_;
    if (n == noPage || at + headerBlockSize > size_)
        fail("header at page " + std::to_string(n) + " outside the file");
    std::string b(headerBlockSize, '\0');
    if (file_.readAt(at, b.data(), b.size()) != b.size())
        fail("header at page " + std::to_string(n) + " cannot be read whole");
    return b;
}

AdiTag AdiIndex::header(std::uint32_t n, bool fileHeader) const
{
    const std::string b = block(n);
    AdiTag t;
    t.headerPage = n;
    t.root = u32(b, 0x00);
    t.keyLength = u16(b, 0x0C);
    const auto options = static_cast<std::uint8_t>(b[0x0E]);
    t.fill = static_cast<std::uint8_t>(b[0x0F]);
    t.unique = (options & 0x01) != 0;
    t.descending = u16(b, 0x1F6) != 0;
    const std::string where =
        fileHeader ? std::string("not an index file, or a damaged one (file header)") : "tag header at page " + std::to_string(n);
    // Both bits of 0x60 must be set, or the header is refused.
    if ((options & 0x60) != 0x60)
        fail(where + ": options " + std::to_string(options) + " unknown");
    // An interior page must hold two entries of key + 8 bytes after its 12-byte header. At page
    // size 512 this allows keys up to (512 - 12) / 2 - 8 = 242 bytes.
    if (fileHeader ? t.keyLength != tagNameWidth
                   : t.keyLength == 0 || interiorHeaderSize + 2 * (std::size_t{t.keyLength} + 8) > pageSize_)
        fail(where + ": key length " + std::to_string(t.keyLength));
    const std::size_t forLength = u16(b, 0x1FA), exprLength = u16(b, 0x1FE);
    // Both lengths count a closing NUL. The expression comes first, then the condition, both from
    // offset 512. A sum of at most 512 keeps both inside the block.
    if (forLength == 0 || exprLength == 0 || forLength + exprLength > 512 || b[512 + exprLength - 1] != '\0' ||
        b[512 + exprLength + forLength - 1] != '\0')
        fail(where + ": expression lengths " + std::to_string(exprLength) + "/" + std::to_string(forLength));
    t.expression.assign(b.data() + 512, exprLength - 1);
    t.condition.assign(b.data() + 512 + exprLength, forLength - 1);
    if (t.expression.find('\0') != std::string::npos || t.condition.find('\0') != std::string::npos)
        fail(where + ": expression holds a NUL byte");
    return t;
}

AdiIndex::Leaf AdiIndex::leaf(const std::string& pg, std::uint32_t n, const AdiTag& tag, std::uint64_t maxRecord) const
{
    const std::string where = "leaf page " + std::to_string(n);
    // The leaf header holds the count (2), left and right links (4, 8), free bytes (12), record
    // mask (14), duplicate and trailing masks (18, 19), their bit counts (20–22) and the entry
    // width (23).
    const std::size_t count = u16(pg, 2), freeBytes = u16(pg, 12);
    const std::uint32_t rmask = u32(pg, 14);
    const unsigned dmask = static_cast<unsigned char>(pg[18]), tmask = static_cast<unsigned char>(pg[19]);
    const unsigned rbits = static_cast<unsigned char>(pg[20]), dbits = static_cast<unsigned char>(pg[21]),
                   tbits = static_cast<unsigned char>(pg[22]), width = static_cast<unsigned char>(pg[23]);
    // The three fields must fill the entry exactly, and each mask must match its bit count. For
    // example, width 4 with 24/4/4 bits needs the masks 0xFFFFFF, 0xF and 0xF. 32 record bits are
    // special-cased because a 32-bit shift is undefined.
    if (width == 0 || width > 8 || rbits > 32 || dbits > 8 || tbits > 8 || rbits + dbits + tbits != 8 * width ||
        rmask != (rbits == 32 ? 0xFFFFFFFFu : (1u << rbits) - 1) || dmask != (1u << dbits) - 1 ||
        tmask != (1u << tbits) - 1)
        fail(where + ": entry widths and masks do not agree");
    if (leafHeaderSize + count * width > pageSize_)
        fail(where + ": " + std::to_string(count) + " entries do not fit");
    Leaf out;
    out.left = u32(pg, 4);
    out.right = u32(pg, 8);
    out.entries.reserve(count);
    const std::size_t k = tag.keyLength, arrayEnd = leafHeaderSize + count * width;
    std::size_t pos = pageSize_;
    std::string prev;
    // Each entry is a little-endian packed value holding the record number, then a duplicate count
    // and a trailing count. Its key takes that many leading bytes from the previous key, then
    // stored bytes taken backwards from the page end, then trailing fill bytes. With key length
    // 10, dup 3 and trail 4, three bytes are stored.
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t v = 0;
        for (unsigned b = 0; b < width; ++b)
            v |= static_cast<std::uint64_t>(static_cast<unsigned char>(pg[leafHeaderSize + i * width + b])) << (8 * b);
        const auto record = static_cast<std::uint32_t>(v & rmask);
        const std::size_t dup = (v >> rbits) & dmask, trail = (v >> (rbits + dbits)) & tmask;
        // The first entry has no previous key to share bytes with.
        if (dup + trail > k || (i == 0 && dup != 0))
            fail(where + ": entry " + std::to_string(i) + " has counts beyond the key");
        const std::size_t stored = k - dup - trail;
        if (pos < arrayEnd + stored)
            fail(where + ": key bytes of entry " + std::to_string(i) + " overlap the entries");
        pos -= stored;
        std::string key = prev.substr(0, dup);
        key.append(pg, pos, stored);
        key.append(trail, static_cast<char>(tag.fill));
        if (record == 0 || record > maxRecord)
            fail(where + ": record number " + std::to_string(record) + " outside the table");
        if (i > 0 && entryBefore(key, record, prev, out.entries.back().record))
            fail(where + ": keys out of order at entry " + std::to_string(i));
        out.entries.push_back({key, record, 0});
        prev = std::move(key);
    }
    // The free-space field must equal the gap between the end of the entry array and the lowest
    // key bytes.
    if (pos - arrayEnd != freeBytes)
        fail(where + ": free-space field " + std::to_string(freeBytes) + ", computed " + std::to_string(pos - arrayEnd));
    return out;
}

std::vector<AdiIndex::Entry> AdiIndex::interior(const std::string& pg, std::uint32_t n, const AdiTag& tag) const
{
    const std::string where = "interior page " + std::to_string(n);
    const std::size_t count = u16(pg, 2), step = std::size_t{tag.keyLength} + 8;
    // At least one entry is required, so descend can take entries.back().
    if (count == 0 || interiorHeaderSize + count * step > pageSize_)
        fail(where + ": entry count " + std::to_string(count));
    std::vector<Entry> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t o = interiorHeaderSize + i * step;
        // Each entry is the key, then a big-endian record and a big-endian child page, keyLength +
        // 8 bytes in all.
        Entry e{pg.substr(o, tag.keyLength), u32be(pg, o + tag.keyLength), u32be(pg, o + tag.keyLength + 4)};
        if (e.child >= pages_)
            fail(where + ": child page " + std::to_string(e.child) + " outside the file");
        if (i > 0 && entryBefore(e.key, e.record, out.back().key, out.back().record))
            fail(where + ": keys out of order at entry " + std::to_string(i));
        out.push_back(std::move(e));
    }
    return out;
}

bool AdiIndex::descend(const AdiTag& tag, std::string_view key, std::uint64_t maxRecord, std::uint32_t& n, Leaf& out) const
{
    // The seen set and maxDepth stop cyclic or overly deep trees.
    std::set<std::uint32_t> seen;
    std::optional<Entry> parent; // the entry that led here: the last entry of the page below
    n = tag.root;
    for (std::size_t depth = 0;; ++depth) {
        if (depth >= maxDepth || !seen.insert(n).second)
            fail("tree at page " + std::to_string(tag.root) + " deeper than " + std::to_string(maxDepth) + " levels or looping");
        const std::string pg = page(n);
        const std::uint16_t attr = u16(pg, 0);
        // Only the root and leaf bits may be set, and the root bit exactly at depth 0.
        if ((attr & ~(attrRoot | attrLeaf)) != 0 || ((attr & attrRoot) != 0) != (depth == 0))
            fail("page " + std::to_string(n) + ": attributes " + std::to_string(attr) + " at depth " + std::to_string(depth));
        if (attr & attrLeaf) {
            out = leaf(pg, n, tag, maxRecord);
            if (depth == 0 && (out.left != noPage || out.right != noPage))
                fail("root leaf " + std::to_string(n) + " has siblings");
            // Each child's last entry must equal the parent entry that led to it.
            if (parent && (out.entries.empty() || out.entries.back().key != parent->key ||
                           out.entries.back().record != parent->record))
                fail("leaf page " + std::to_string(n) + ": its last entry is not the one its parent holds");
            return true;
        }
        const std::vector<Entry> entries = interior(pg, n, tag);
        if (depth == 0 && (u32(pg, 4) != noPage || u32(pg, 8) != noPage))
            fail("root page " + std::to_string(n) + " has siblings");
        if (parent && (entries.back().key != parent->key || entries.back().record != parent->record))
            fail("interior page " + std::to_string(n) + ": its last entry is not the one its parent holds");
        const Entry* next = nullptr;
        for (const Entry& e : entries)
            if (compareKeys(std::string_view(e.key).substr(0, key.size()), key) >= 0) {
                next = &e;
                break;
            }
        if (!next)
            return false; // every key is smaller
        parent = *next;
        n = next->child;
    }
}

bool AdiIndex::nextLeaf(const AdiTag& tag, std::uint64_t maxRecord, std::uint32_t& n, Leaf& current,
                       std::optional<Entry>& last) const
{
    // The last entry is kept even for an empty leaf, so order is still checked across it.
    if (!current.entries.empty())
        last = current.entries.back();
    if (current.right == noPage)
        return false;
    const std::uint32_t from = n;
    n = current.right;
    const std::string pg = page(n);
    // A chained page must have exactly the leaf bit set; a root bit here is refused.
    if (u16(pg, 0) != attrLeaf)
        fail("page " + std::to_string(n) + " in the leaf chain is not a leaf");
    current = leaf(pg, n, tag, maxRecord);
    if (current.left != from)
        fail("leaf page " + std::to_string(n) + ": left link " + std::to_string(current.left) + ", expected " +
             std::to_string(from));
    if (last && !current.entries.empty() &&
        entryBefore(current.entries.front().key, current.entries.front().record, last->key, last->record))
        fail("leaf page " + std::to_string(n) + ": keys out of order with the leaf before it");
    return true;
}

std::vector<std::uint32_t> AdiIndex::find(const AdiTag& tag, std::string_view key, std::uint64_t maxRecord) const
{
    // Only full-length keys are searched; adiTextKey and adiNumberKey produce them.
    if (key.size() != tag.keyLength)
        fail("a search key of " + std::to_string(key.size()) + " bytes for key length " + std::to_string(tag.keyLength));
    std::vector<std::uint32_t> hits;
    std::uint32_t n = 0;
    Leaf current;
    std::optional<Entry> last;
    if (!descend(tag, key, maxRecord, n, current))
        return hits;
    for (std::uint64_t followed = 0;; ++followed) {
        // There cannot be more leaves than pages, so a longer chain must loop.
        if (followed > pages_)
            fail("leaf chain loops");
        for (const Entry& e : current.entries) {
            const int c = compareKeys(e.key, key);
            // Keys are sorted, so the first greater key ends the search. Equal keys are ordered by
            // record, so hits come out in ascending record order.
            if (c > 0)
                return hits;
            if (c == 0)
                hits.push_back(e.record);
        }
        if (!nextLeaf(tag, maxRecord, n, current, last))
            return hits;
    }
}

void AdiIndex::walk(const AdiTag& tag, std::uint64_t maxRecord,
                    const std::function<void(std::string_view key, std::uint32_t record)>& visit) const
{
    std::uint32_t n = 0;
    Leaf current;
    std::optional<Entry> last;
    if (!descend(tag, {}, maxRecord, n, current))
        return;
    // The leaf reached by the empty-key descent must start the chain.
    if (current.left != noPage)
        fail("leaf page " + std::to_string(n) + ": the leftmost leaf has a left link");
    for (std::uint64_t followed = 0;; ++followed) {
        if (followed > pages_)
            fail("leaf chain loops");
        for (const Entry& e : current.entries)
            visit(e.key, e.record);
        if (!nextLeaf(tag, maxRecord, n, current, last))
            return;
    }
}

} // namespace db
