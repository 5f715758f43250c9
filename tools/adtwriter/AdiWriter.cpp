/*
 * Writes an index file as a sequence of page-numbered blocks: the file header, the tag directory
 * tree, then for each tag a header block followed by its key tree. writeIndex checks and sorts
 * each tag's keys, then uses TreeBuilder to turn each sorted entry list into pages, numbered from
 * a given first page. TreeBuilder lays down leaves first and then each interior level, and reports
 * the root. The directory is built twice. The first pass, with placeholder pointers, only learns
 * how many pages the directory needs, so the tag blocks after it can be numbered. The second pass
 * stores each tag's real header page. textKey and numberKey produce fixed-width keys whose memcmp
 * order matches the intended sort order.
 */
#include "AdiWriter.h"
#include "AdtWriter.h"
#include "PutBytes.h"
#include <algorithm>
#include <cstring>
#include <fstream>

namespace adt {

namespace fs = std::filesystem;

namespace {

using namespace adt::bytes;

constexpr std::uint32_t noPage = 0xFFFFFFFF;
constexpr std::size_t tagNameWidth = 128;

// Number of significant bits of v, and 0 for 0; for example 5 (binary 101) gives 3. It sizes the
// duplicate, trailing and record fields of leaf entries.
unsigned bitLength(std::uint64_t v)
{
    unsigned n = 0;
    for (; v; v >>= 1)
        ++n;
    return n;
}

using Entry = std::pair<std::string, std::uint32_t>;

// Entry widths of a tree's leaves: duplicate and trailing counts wide enough for the key length, record
// numbers in what is left of whole bytes (at least enough for the largest record number).
struct Widths {
    unsigned r, d, t, e;
};

// Directory leaves use fixed widths of 32 record bits, 8 duplicate bits and 8 trailing bits in 6
// bytes. For a tag with key length 8 and largest record 2: dt = 4, need = 2 + 8 = 10 bits, e =
// max(3, 2) = 3 bytes, and the record field gets the remaining 24 - 8 = 16 bits.
Widths widthsFor(std::size_t keyLength, std::uint32_t maxRecord, bool directory)
{
    if (directory)
        return {32, 8, 8, 6};
    const unsigned dt = bitLength(keyLength);
    const unsigned need = std::max(bitLength(maxRecord), 1u) + 2 * dt;
    const unsigned e = std::max(3u, (need + 7) / 8);
    return {8 * e - 2 * dt, dt, dt, e};
}

// A tree written bottom up: packed leaves, then interior levels until one page remains (the root).
class TreeBuilder {
public:
    // Rejects widths whose three fields do not exactly fill the entry bytes, and entries wider
    // than the 8 bytes of the packed value. Also rejects keys so long that an interior page
    // (12-byte header, then key plus 8 bytes per entry) cannot hold two entries.
    TreeBuilder(std::size_t keyLength, std::uint8_t fill, Widths w, const IndexLayout& layout)
        : k_(keyLength), fill_(fill), w_(w), layout_(layout), p_(layout.pageSize)
    {
        if (w_.r + w_.d + w_.t != 8 * w_.e || w_.e > 8)
            throw WriteError("index: entry widths do not add up");
        if (12 + 2 * (k_ + 8) > p_)
            throw WriteError("index: key length " + std::to_string(k_) + " too long for pages of " +
                             std::to_string(p_) + " bytes");
    }

    // The pages of the tree numbered from firstPage; returns them and sets root.
    std::vector<std::string> build(const std::vector<Entry>& entries, std::uint32_t firstPage, std::uint32_t& root)
    {
        // The same builder is used for both directory builds, so pages from an earlier build are
        // dropped and numbering restarts at firstPage.
        pages_.clear();
        first_ = firstPage;
        std::vector<Entry> lasts;     // last entry of each page of the level just built
        std::vector<std::uint32_t> level;
        std::size_t i = 0;
        // The do-while makes at least one leaf, so an empty entry list still yields a one-page
        // tree with an empty leaf. Its separator is a key of fill bytes with record 0.
        do {
            level.push_back(leaf(entries, i));
            lasts.push_back(i > 0 ? entries[i - 1] : Entry{std::string(k_, static_cast<char>(fill_)), 0});
        } while (i < entries.size());
        link(level, true);
        // An interior entry is the key, a 4-byte record number and a 4-byte child page. With
        // 512-byte pages and key length 8, fit = 500 / 16 = 31. A layout limit is clamped to at
        // least 2, so each level shrinks, and to at most fit.
        const std::size_t fit = (p_ - 12) / (k_ + 8);
        const std::size_t per = layout_.interiorEntries ? std::max<std::size_t>(2, std::min(layout_.interiorEntries, fit)) : fit;
        while (level.size() > 1) {
            std::vector<std::uint32_t> up;
            std::vector<Entry> upLasts;
            for (std::size_t j = 0; j < level.size(); j += per) {
                const std::size_t n = std::min(per, level.size() - j);
                std::string pg(p_, '\0');
                put16(pg, 2, static_cast<std::uint32_t>(n));
                for (std::size_t m = 0; m < n; ++m) {
                    // Each interior entry repeats the last key and record of its child page, and
                    // the last entry of this page moves up to the next level.
                    const std::size_t o = 12 + m * (k_ + 8);
                    pg.replace(o, k_, lasts[j + m].first);
                    put32be(pg, o + k_, lasts[j + m].second);
                    put32be(pg, o + k_ + 4, level[j + m]);
                }
                up.push_back(add(std::move(pg)));
                upLasts.push_back(lasts[j + n - 1]);
            }
            link(up, false);
            level = std::move(up);
            lasts = std::move(upLasts);
        }
        root = level[0];
        // Set after link() because link() rewrites the first two bytes with the leaf flag; a root
        // that is also the only leaf ends up with 0x03.
        pages_[root - first_][0] |= 0x01;
        return std::move(pages_);
    }

private:
    // Page numbers follow the order in which pages are added: leaves first, then each interior
    // level, so the root always gets the highest number.
    std::uint32_t add(std::string page)
    {
        pages_.push_back(std::move(page));
        return first_ + static_cast<std::uint32_t>(pages_.size() - 1);
    }

    // Sibling links of one level, left to right; leaves get their leaf bit.
    void link(const std::vector<std::uint32_t>& level, bool leaves)
    {
        for (std::size_t j = 0; j < level.size(); ++j) {
            std::string& pg = pages_[level[j] - first_];
            put16(pg, 0, leaves ? 0x02 : 0x00);
            // At either end of a level, the missing neighbour is marked noPage.
            put32(pg, 4, j > 0 ? level[j - 1] : noPage);
            put32(pg, 8, j + 1 < level.size() ? level[j + 1] : noPage);
        }
    }

    // One leaf holding entries from i on, as many as fit; advances i.
    std::uint32_t leaf(const std::vector<Entry>& entries, std::size_t& i)
    {
        // The masks cap the duplicate and trailing counts at what their fields can hold. With d =
        // 4, more than 15 shared bytes are recorded as 15, and the rest of the key is stored.
        const std::uint64_t dmask = (1u << w_.d) - 1, tmask = (1u << w_.t) - 1;
        std::string pg(p_, '\0');
        std::size_t n = 0, keyEnd = p_;
        const std::string* prev = nullptr;
        for (; i < entries.size(); ++i) {
            if (layout_.leafEntries && n == layout_.leafEntries)
                break;
            const std::string& key = entries[i].first;
            // The duplicate count is the number of leading bytes shared with the previous key on
            // this page. The first key of a leaf has no predecessor and is stored from its start.
            std::size_t dup = 0;
            if (prev)
                while (dup < k_ && dup < dmask && key[dup] == (*prev)[dup])
                    ++dup;
            std::size_t trail = 0;
            // The trailing count is the number of fill bytes at the end of what remains after the
            // duplicates; these bytes are not stored. With key length 8 and blank fill, "SMITHE  "
            // after "SMITH   " gets dup 5 and trail 2, so only "E" is stored.
            while (trail < k_ - dup && trail < tmask && static_cast<std::uint8_t>(key[k_ - 1 - trail]) == fill_)
                ++trail;
            const std::size_t stored = k_ - dup - trail;
            // Keys grow down from the page end while entries grow up from offset 24. The leaf is
            // full when the next entry and its stored bytes would reach the key area.
            if (24 + (n + 1) * w_.e + stored > keyEnd)
                break;
            keyEnd -= stored;
            pg.replace(keyEnd, stored, key, dup, stored);
            // The record number takes the low r bits, then dup, then trail, written lowest byte
            // first. With r = 16 and d = 4, record 2 with dup 5 and trail 2 packs as 2 | 5<<16 |
            // 2<<20.
            const std::uint64_t v = entries[i].second | static_cast<std::uint64_t>(dup) << w_.r |
                                    static_cast<std::uint64_t>(trail) << (w_.r + w_.d);
            for (unsigned b = 0; b < w_.e; ++b)
                pg[24 + n * w_.e + b] = static_cast<char>(v >> (8 * b) & 0xFF);
            ++n;
            prev = &key;
        }
        // This is reached with nothing placed only when a single entry cannot fit an empty leaf.
        // Without the throw, build() would keep adding empty leaves without advancing.
        if (n == 0 && i < entries.size())
            throw WriteError("index: an entry does not fit a leaf page");
        put16(pg, 2, static_cast<std::uint32_t>(n));
        // Free bytes left between the entry array and the key area.
        put16(pg, 12, static_cast<std::uint32_t>(keyEnd - 24 - n * w_.e));
        // A 32-bit record field is special-cased because shifting 1u by 32 is undefined.
        put32(pg, 14, w_.r == 32 ? 0xFFFFFFFFu : (1u << w_.r) - 1);
        pg[18] = static_cast<char>((1u << w_.d) - 1);
        pg[19] = static_cast<char>((1u << w_.t) - 1);
        pg[20] = static_cast<char>(w_.r);
        pg[21] = static_cast<char>(w_.d);
        pg[22] = static_cast<char>(w_.t);
        pg[23] = static_cast<char>(w_.e);
        return add(std::move(pg));
    }

    std::size_t k_;
    std::uint8_t fill_;
    Widths w_;
    IndexLayout layout_;
    std::size_t p_;
    std::uint32_t first_ = 0;
    std::vector<std::string> pages_;
};

// A 1024-byte header block: root, key length, options, fill, sizes, expression and condition.
std::string headerBlock(std::uint32_t root, std::size_t keyLength, std::uint8_t options, std::uint8_t fill,
                        std::uint32_t pageSize, bool fileHeader, bool descending, const std::string& expression,
                        const std::string& condition)
{
    // Expression and condition each get a terminating NUL in the second half of the block, from
    // offset 512. Their lengths at 0x1FE and 0x1FA count that NUL.
    if (expression.size() + condition.size() + 2 > 512)
        throw WriteError("index: key expression and condition longer than 510 bytes");
    std::string b(1024, '\0');
    put32(b, 0x00, root);
    put32(b, 0x08, fileHeader ? 1 : 0);
    put16(b, 0x0C, static_cast<std::uint32_t>(keyLength));
    b[0x0E] = static_cast<char>(options);
    b[0x0F] = static_cast<char>(fill);
    put16(b, 0x10, 1024);
    put16(b, 0x12, pageSize);
    put16(b, 0x1F6, descending ? 1 : 0);
    put16(b, 0x1FA, static_cast<std::uint32_t>(condition.size() + 1));
    put16(b, 0x1FE, static_cast<std::uint32_t>(expression.size() + 1));
    b.replace(512, expression.size(), expression);
    b.replace(512 + expression.size() + 1, condition.size(), condition);
    return b;
}

std::string upperAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return s;
}

} // namespace

std::string textKey(const std::string& text, std::size_t width, bool upper)
{
    std::string k = upper ? upperAscii(text) : text;
    k.resize(width, ' ');
    return k;
}

std::string numberKey(double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    // After this transform, comparing the 8 big-endian bytes with memcmp orders numbers by value.
    // 1.0 (3FF0…) becomes BFF0… and -1.0 (BFF0…) becomes 400F…, so -1 sorts first; +0 and -0 give
    // different keys.
    bits = (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
    std::string k(8, '\0');
    for (int i = 0; i < 8; ++i)
        k[i] = static_cast<char>(bits >> (56 - 8 * i) & 0xFF);
    return k;
}

void writeIndex(const fs::path& path, std::vector<IndexTag> tags, const IndexLayout& layout)
{
    const std::uint32_t p = layout.pageSize;
    if (p < 512 || p > 8192 || (p & (p - 1)) != 0)
        throw WriteError(path.string() + ": page size " + std::to_string(p) + " is not a power of two from 512 to 8192");
    for (IndexTag& t : tags) {
        t.name = upperAscii(t.name);
        if (t.name.empty() || t.name.size() > tagNameWidth)
            throw WriteError(path.string() + ": tag name \"" + t.name + "\" empty or longer than 128 characters");
        for (const Entry& e : t.entries)
            if (e.first.size() != t.keyLength)
                throw WriteError(path.string() + ": tag " + t.name + ": a key of " + std::to_string(e.first.size()) +
                                 " bytes for key length " + std::to_string(t.keyLength));
        // Keys were just checked to be keyLength bytes, so memcmp over one key's size compares
        // whole keys. Equal keys are ordered by record number and are all kept.
        std::sort(t.entries.begin(), t.entries.end(), [](const Entry& a, const Entry& b) {
            const int c = std::memcmp(a.first.data(), b.first.data(), a.first.size());
            return c != 0 ? c < 0 : a.second < b.second;
        });
    }
    // The directory: tag names in name order, each pointing at its tag's header block.
    std::vector<std::size_t> order(tags.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Names are compared blank-padded to 128 bytes, the form the directory stores, so the
    // directory's entries arrive already in key order.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return textKey(tags[a].name, tagNameWidth) < textKey(tags[b].name, tagNameWidth);
    });
    // The directory's keys are the 128-byte blank-padded tag names, and its record field holds a
    // tag's header page instead of a record number.
    TreeBuilder directory(tagNameWidth, 0x20, widthsFor(tagNameWidth, 0, true), layout);
    const auto directoryEntries = [&](const std::vector<std::uint32_t>& headers) {
        std::vector<Entry> e;
        for (std::size_t i : order)
            e.emplace_back(textKey(tags[i].name, tagNameWidth), headers[i]);
        return e;
    };
    // A header block spans ceil(1024 / p) pages: 2 for 512-byte pages, 1 for larger ones. The file
    // header starts at page 0, and the directory starts at page blockPages.
    const std::uint32_t headerPages = 1024 / p + (1024 % p ? 1 : 0) ;
    const std::uint32_t blockPages = std::max<std::uint32_t>(headerPages, 1);
    std::uint32_t root = 0;
    // This pass only counts the directory's pages. Compression looks at keys alone and the record
    // field is a fixed 32 bits, so the later build with real header pages fills the same number of
    // pages.
    const std::uint32_t directoryPages = static_cast<std::uint32_t>(
        directory.build(directoryEntries(std::vector<std::uint32_t>(tags.size(), 0)), blockPages, root).size());

    std::vector<std::string> body; // pages from the directory's first on
    std::vector<std::uint32_t> headers(tags.size());
    std::uint32_t next = blockPages + directoryPages;
    std::vector<std::string> tagPages;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const IndexTag& t = tags[i];
        headers[i] = next;
        std::uint32_t maxRecord = 0;
        for (const Entry& e : t.entries)
            maxRecord = std::max(maxRecord, e.second);
        TreeBuilder tree(t.keyLength, t.fill, widthsFor(t.keyLength, maxRecord, false), layout);
        std::uint32_t tagRoot = 0;
        // A tag's tree begins right after its header block. For example, with 512-byte pages and a
        // one-page directory, the first tag's header is at page 3 and its tree starts at page 5.
        auto pages = tree.build(t.entries, next + blockPages, tagRoot);
        std::string block = headerBlock(tagRoot, t.keyLength, static_cast<std::uint8_t>(0x60 | (t.unique ? 0x01 : 0)),
                                        t.fill, p, false, t.descending, t.expression, t.condition);
        block.resize(std::size_t{blockPages} * p, '\0');
        tagPages.push_back(std::move(block));
        for (auto& pg : pages)
            tagPages.push_back(std::move(pg));
        next += blockPages + static_cast<std::uint32_t>(pages.size());
    }
    // Rebuilt with each tag's header page number. Because the keys are the same, the page count
    // matches the one used to place the tags.
    auto directoryPagesBuilt = directory.build(directoryEntries(headers), blockPages, root);
    // The file header points at the directory's root, with key length 128, blank fill, and empty
    // expression and condition.
    std::string head = headerBlock(root, tagNameWidth, 0x60, 0x20, p, true, false, "", "");
    head.resize(std::size_t{blockPages} * p, '\0');

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw WriteError(path.string() + ": cannot be created");
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    for (const auto& pg : directoryPagesBuilt)
        out.write(pg.data(), static_cast<std::streamsize>(pg.size()));
    for (const auto& pg : tagPages)
        out.write(pg.data(), static_cast<std::streamsize>(pg.size()));
    out.close();
    // Checked after close, because a failed write of any page stays in the stream state and is
    // reported here.
    if (!out)
        throw WriteError(path.string() + ": write failed");
}

} // namespace adt
