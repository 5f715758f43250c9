// The index reader against index files of our writer (which follows the format's layout byte for byte):
// tags, every entry in order, searches, trees of several depths and page sizes, the key encodings, and every
// page check, each of which makes the index unusable instead of giving wrong record numbers.
#include "AdiWriter.h"
#include "AdtWriter.h"
#include "TestSupport.h"
#include "db/AdiIndex.h"
#include "db/AdtTable.h"
#include <algorithm>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;
using dbtest::TempDir;
using Entries = std::vector<std::pair<std::string, std::uint32_t>>;

// Collects the records of every entry with exactly this key, sorted, which is the form
// index.find's result is compared in.
std::vector<std::uint32_t> recordsOf(const Entries& entries, const std::string& key)
{
    std::vector<std::uint32_t> r;
    for (const auto& [k, rec] : entries)
        if (k == key)
            r.push_back(rec);
    std::sort(r.begin(), r.end());
    return r;
}

// Keeps the entries in the order walk reports them, so comparisons check order as well as content.
// maxRecord is passed on unchanged.
Entries walked(const db::AdiIndex& index, const db::AdiTag& tag, std::uint64_t maxRecord)
{
    Entries out;
    index.walk(tag, maxRecord, [&](std::string_view k, std::uint32_t r) { out.emplace_back(std::string(k), r); });
    return out;
}

// Throws on an unknown name, so a test that asks for a missing tag fails with that name.
const db::AdiTag& tagNamed(const db::AdiIndex& index, const std::string& name)
{
    for (const auto& t : index.tags())
        if (t.name == name)
            return t;
    throw std::runtime_error("no tag " + name);
}

// A table whose tags cover the key encodings: Character with duplicates out of natural order, UPPER() of a
// CICharacter column with mixed case, Integer with negatives and zero, Date, Double; one deleted record.
struct Written {
    fs::path table, index;
    std::uint32_t records = 0;
    std::map<std::string, Entries> expected; // tag -> entries sorted by key, then record
};

// Writes the table and its five-tag index. The expected entries are built separately with the
// reader's key functions, one per live row.
Written writeTable(const fs::path& folder, std::size_t rows, const adt::IndexLayout& layout, unsigned chartWidth = 8)
{
    Written w;
    w.table = folder / "mwpat.adt";
    w.index = folder / "mwpat.adi";
    adt::TableWriter t(w.table);
    t.addColumn("Chart Number", adt::Type::Character, chartWidth)
        .addColumn("Name", adt::Type::CICharacter, 10)
        .addColumn("Count", adt::Type::Integer)
        .addColumn("Born", adt::Type::Date)
        .addColumn("Ratio", adt::Type::Double);
    t.addIndexTag("CHART", "Chart Number");
    t.addIndexTag("NAME", "Name", true);
    t.addIndexTag("COUNT", "Count");
    t.addIndexTag("BORN", "Born");
    t.addIndexTag("RATIO", "Ratio");
    t.setIndexLayout(layout);
    for (std::size_t i = 0; i < rows; ++i) {
        char chart[24];
        // Charts step by 7 modulo rows/2+1, so they repeat and come out of key order. With rows 20
        // the modulus is 11: rows 0 to 11 give 0, 7, 3, 10, 6, 2, 9, 5, 1, 8, 4, 0.
        std::snprintf(chart, sizeof chart, "C%05zu", (i * 7) % (rows / 2 + 1)); // duplicates, not in key order
        // i%3 picks smith, Smith or SMITH and i%5 picks the digit, so rows 0 and 15 both give
        // smith0 while row 5 gives SMITH0. Under UPPER() the spellings share keys.
        const std::string name = (i % 3 == 0 ? "smith" : i % 3 == 1 ? "Smith" : "SMITH") + std::to_string(i % 5);
        // Counts run from -5 to 5, covering negatives, zero and positives.
        const int count = static_cast<int>(i % 11) - 5;
        const adt::Date born{1950 + static_cast<int>(i % 60), 1 + static_cast<int>(i % 12), 1 + static_cast<int>(i % 28)};
        const double ratio = (static_cast<double>(i % 13) - 6.5) / 4;
        // Row 5 is written deleted and left out of every expected list, so a reader that returns
        // it fails the walk comparison.
        if (i == 5) {
            t.addDeletedRow({chart, name, count, born, ratio});
            continue;
        }
        t.addRow({chart, name, count, born, ratio});
        // Records are 1-based table positions that include the deleted row, so row 6 is record 7.
        const std::uint32_t rec = static_cast<std::uint32_t>(i + 1);
        w.expected["CHART"].emplace_back(db::adiTextKey(chart, chartWidth, false), rec);
        w.expected["NAME"].emplace_back(db::adiTextKey(name, 10, true), rec);
        w.expected["COUNT"].emplace_back(db::adiNumberKey(count), rec);
        // Dates are keyed by their Julian day number.
        w.expected["BORN"].emplace_back(db::adiNumberKey(adt::julianDay(born)), rec);
        w.expected["RATIO"].emplace_back(db::adiNumberKey(ratio), rec);
    }
    t.write();
    // records counts the deleted row too, because it is the highest record number the table holds.
    w.records = static_cast<std::uint32_t>(rows);
    // Sorting by key and then by record gives the order walk must report.
    for (auto& [name, e] : w.expected)
        std::sort(e.begin(), e.end());
    return w;
}

struct LayoutCase {
    const char* name;
    std::size_t rows;
    adt::IndexLayout layout;
    // The width of the Chart Number column and of its key: 8 by default, 128 in LongKeysDeepTree.
    unsigned chartWidth = 8;
};

class AdiRoundTrip : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(AdiRoundTrip, EveryEntryInOrderAndEveryKeyFound)
{
    TempDir dir;
    const LayoutCase& c = GetParam();
    const Written w = writeTable(dir.path(), c.rows, c.layout, c.chartWidth);
    // The page size is read from the file and must equal the one the layout asked for.
    const db::AdiIndex index(w.index);
    EXPECT_EQ(index.pageSize(), c.layout.pageSize);
    ASSERT_EQ(index.tags().size(), 5u);
    // F is followed by the 1-based column number, and the case-insensitive NAME tag is stored as
    // UPPER().
    const std::map<std::string, std::string> expressions{
        {"CHART", "F1"}, {"NAME", "UPPER(F2)"}, {"COUNT", "F3"}, {"BORN", "F4"}, {"RATIO", "F5"}};
    for (const auto& [name, expression] : expressions) {
        SCOPED_TRACE(name);
        const db::AdiTag& tag = tagNamed(index, name);
        EXPECT_EQ(tag.expression, expression);
        EXPECT_EQ(tag.condition, "");
        const Entries& want = w.expected.at(name);
        EXPECT_EQ(walked(index, tag, w.records), want);
        std::set<std::string> keys;
        for (const auto& e : want)
            keys.insert(e.first);
        // Every key of small tables, a spread of them in large ones.
        const std::size_t stride = std::max<std::size_t>(1, keys.size() / 300);
        // For example, 3000 distinct keys give a stride of 10, so about 300 searches. Fewer than
        // 600 keys give a stride of 1, so every key is searched.
        std::size_t n = 0;
        for (const std::string& key : keys) {
            if (n++ % stride == 0) {
                ASSERT_EQ(index.find(tag, key, w.records), recordsOf(want, key)) << key;
            }
        }
        // Keys before, between and after the stored ones.
        std::string below(tag.keyLength, '\0'), above(tag.keyLength, '\xFF');
        // Keys of the tag's length made of the lowest and the highest byte sort outside every
        // stored key, so both searches must find nothing.
        EXPECT_TRUE(index.find(tag, below, w.records).empty());
        EXPECT_TRUE(index.find(tag, above, w.records).empty());
    }
    // C0000 is one digit shorter than every written chart, C plus five digits, so once padded it
    // matches none. A prefix match would find records here.
    EXPECT_TRUE(index.find(tagNamed(index, "CHART"), db::adiTextKey("C0000", c.chartWidth, false), w.records).empty());
}

// {} keeps the writer's default layout. The first value is the page size, as the test's pageSize
// check shows.
INSTANTIATE_TEST_SUITE_P(
    Layouts, AdiRoundTrip,
    ::testing::Values(LayoutCase{"OneLeaf", 20, {}}, LayoutCase{"TwoLevels", 400, {}},
                      // 128-byte keys: three entries per interior page, a deep tree from a small table.
                      LayoutCase{"LongKeysDeepTree", 300, {}, 128},
                      LayoutCase{"FiveLevels", 600, {512, 8, 3}}, LayoutCase{"Pages4096", 3000, {4096, 0, 0}},
                      // More records than 16 bits number: wider leaf entries.
                      LayoutCase{"WideRecordNumbers", 70000, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdiKeys, NumbersCompareAsTheirBytes)
{
    // Each key must be no greater than the next, so comparing bytes orders the numbers, from huge
    // negatives through both zeros to huge positives.
    const double values[] = {-1e300, -2.5, -1, -0.0, 0.0, 1e-300, 1, 2.5, 2440588, 1e300};
    for (std::size_t i = 1; i < std::size(values); ++i)
        EXPECT_LE(db::adiNumberKey(values[i - 1]), db::adiNumberKey(values[i])) << values[i];
    // Two exact encodings pin the byte layout itself, not just the order.
    EXPECT_EQ(db::adiNumberKey(1.0), std::string("\xBF\xF0\0\0\0\0\0\0", 8));
    EXPECT_EQ(db::adiNumberKey(-1.0), std::string("\x40\x0F\xFF\xFF\xFF\xFF\xFF\xFF", 8));
    // A case-insensitive key is upper-cased with byte E9 kept as is and padded with spaces to the
    // width. A case-sensitive key is cut to the width.
    EXPECT_EQ(db::adiTextKey("ab\xE9", 5, true), "AB\xE9  ");
    EXPECT_EQ(db::adiTextKey("abcdef", 3, false), "abc");
}

TEST(AdiKeys, Expressions)
{
    // Columns come back 0-based: F3 is column 2 and F14 is column 13.
    const auto one = db::parseAdiExpression("F3");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].column, 2u);
    EXPECT_FALSE((*one)[0].upper);
    const auto two = db::parseAdiExpression("UPPER(F2);F14");
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_TRUE((*two)[0].upper);
    EXPECT_EQ((*two)[1].column, 13u);
    // Each of these is refused: empty text, column 0, F alone, functions other than UPPER,
    // operators, an unclosed parenthesis, a trailing separator or space, another function, and a
    // seven-digit column.
    for (const char* bad : {"", "F0", "F", "LOWER(F1)", "F1+F2", "UPPER(F1", "F1;", "F1 ", "DTOS(F3)", "F1234567"})
        EXPECT_FALSE(db::parseAdiExpression(bad)) << bad;
}

// The independent inspector of the format note reads our files the same way: its page and order checks
// pass and it walks the same entries.
TEST(AdiRoundTrip, TheFormatNotesInspectorAgrees)
{
#ifdef _WIN32
    GTEST_SKIP() << "runs python3 through a POSIX shell; the Linux leg checks the same files";
#endif
    const fs::path tool = fs::path(DOVEX_SHARED_DIR) / "tools" / "adidump.py";
    // A missing inspector script or python3 skips the test rather than failing it.
    if (!fs::exists(tool) || std::system("python3 --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "adidump.py or python3 not available";
    TempDir dir;
    // The same size and layout as the FiveLevels case, so the inspector checks interior pages too.
    const Written w = writeTable(dir.path(), 600, {512, 8, 3});
    const fs::path out = dir.path() / "out.txt";
    ASSERT_EQ(std::system(("python3 '" + tool.string() + "' --check '" + w.index.string() + "' > '" + out.string() + "'").c_str()), 0)
        << dbtest::readBytes(out);
    const std::string report = dbtest::readBytes(out);
    std::size_t matches = 0;
    // Counts every occurrence of 'matches the table', and one is expected per tag. ++at moves the
    // search past the last match.
    for (std::size_t at = 0; (at = report.find("matches the table", at)) != std::string::npos; ++at)
        ++matches;
    EXPECT_EQ(matches, 5u) << report;
    ASSERT_EQ(std::system(("python3 '" + tool.string() + "' --walk CHART '" + w.index.string() + "' > '" + out.string() + "'").c_str()), 0);
    std::string expected;
    // Rebuilds what --walk must print: the key in quotes, a tab and the record number, one line
    // per entry, in CHART's expected order.
    for (const auto& [key, rec] : w.expected.at("CHART"))
        expected += "'" + key + "'\t" + std::to_string(rec) + "\n";
    EXPECT_EQ(dbtest::readBytes(out), expected);
}

// Every page check: a file changed in one place is refused (AdiUnusable), never read into other records.
struct Damage {
    const char* name;
    // Changes the file bytes in place. It is given the root page number and the root's child pages
    // in entry order.
    std::function<void(std::string& file, std::uint32_t root, std::vector<std::uint32_t> leaves)> apply;
    std::uint64_t maxRecord = 0; // 0: the table's
};

// put16 and put32 write little-endian.
void put16(std::string& b, std::size_t at, std::uint32_t v)
{
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, std::size_t at, std::uint32_t v)
{
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}
// Reads big-endian, the order in which the root's child page numbers are read below.
std::uint32_t be32(const std::string& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The page size and key length of the index written below. Every offset in the damage cases is
// computed from them.
constexpr std::size_t P = 512, K = 8;

class AdiDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(AdiDamage, RefusedNotMisread)
{
    TempDir dir;
    // One tag (F1, 8-byte keys) over 400 records: a root interior page above several leaves.
    const fs::path path = dir / "t.adi";
    // 400 distinct charts, C00001 to C00400, are enough for a root above several leaves with
    // 512-byte pages.
    adt::IndexTag tag{"CHART", "F1"};
    tag.keyLength = K;
    for (std::uint32_t r = 1; r <= 400; ++r) {
        char chart[16];
        std::snprintf(chart, sizeof chart, "C%05u", r);
        tag.entries.emplace_back(adt::textKey(chart, K), r);
    }
    adt::writeIndex(path, {tag});
    std::string bytes = dbtest::readBytes(path);
    std::uint32_t root = 0;
    {
        // The undamaged file must open and find record 399, so a refusal below can only come from
        // the damage.
        const db::AdiIndex index(path);
        root = index.tags().at(0).root;
        ASSERT_EQ(index.find(index.tags()[0], adt::textKey("C00399", K), 400), std::vector<std::uint32_t>{399});
    }
    std::vector<std::uint32_t> leaves;
    // The root's low count byte, at offset 2, gives its entries. Each entry is K+8 bytes starting
    // at offset 12 and ends with its child's page number.
    const std::string rootPage = bytes.substr(root * P, P);
    for (std::size_t i = 0; i < static_cast<unsigned char>(rootPage[2]); ++i)
        leaves.push_back(be32(rootPage, 12 + i * (K + 8) + K + 4));
    // At least three leaves are needed, because the cases use l[0], l[1] and l[2].
    ASSERT_GE(leaves.size(), 3u);

    const Damage& d = GetParam();
    d.apply(bytes, root, leaves);
    dbtest::writeBytes(path, bytes);
    // Only RecordBeyondTheTable sets maxRecord, to 300, so records 301 to 400 of its unchanged
    // file lie beyond the table.
    const std::uint64_t maxRecord = d.maxRecord ? d.maxRecord : 400;
    // A check may fire on opening, on the walk or on a search, and any AdiUnusable passes.
    // Finishing without one fails, and any other exception fails the test too.
    try {
        const db::AdiIndex index(path);
        const db::AdiTag& t = index.tags().at(0);
        walked(index, t, maxRecord);
        for (std::uint32_t r : {1u, 200u, 400u}) {
            char chart[16];
            std::snprintf(chart, sizeof chart, "C%05u", r);
            index.find(t, adt::textKey(chart, K), maxRecord);
        }
        ADD_FAILURE() << "the damaged index was read";
    } catch (const db::AdiUnusable&) {
    }
}

// Each case changes one place in an otherwise valid file. The two truncations cut the file 100
// bytes into the second leaf, and at 300 bytes, which is inside the first page.
INSTANTIATE_TEST_SUITE_P(
    Checks, AdiDamage,
    ::testing::Values(
        Damage{"PageSizeUnknown", [](std::string& b, auto, auto) { put16(b, 0x12, 1000); }},
        Damage{"NotAnIndexHeader", [](std::string& b, auto, auto) { b[0x0E] = 0; }},
        Damage{"DirectoryRootOutsideTheFile", [](std::string& b, auto, auto) { put32(b, 0, 100000); }},
        Damage{"ExpressionLongerThanItsPage", [](std::string& b, auto, auto) { put16(b, 3 * P + 0x1FE, 600); }},
        Damage{"ExpressionWithoutItsNul", [](std::string& b, auto, auto) { b[3 * P + 512 + 2] = 'X'; }},
        Damage{"RootWithoutRootBit", [](std::string& b, auto root, auto) { b[root * P] = 0; }},
        Damage{"LeafMarkedRoot", [](std::string& b, auto, auto l) { b[l[1] * P] = 3; }},
        Damage{"UnknownAttributeBits", [](std::string& b, auto, auto l) { b[l[1] * P] = 0x12; }},
        Damage{"InteriorCountBeyondThePage", [](std::string& b, auto root, auto) { put16(b, root * P + 2, 40); }},
        Damage{"InteriorCountZero", [](std::string& b, auto root, auto) { put16(b, root * P + 2, 0); }},
        Damage{"ChildOutsideTheFile", [](std::string& b, auto root, auto) { put32(b, root * P + 12 + K + 4, 0x7F000000); }},
        Damage{"ChildIsTheRoot",
               [](std::string& b, auto root, auto) {
                   // Writes the root's own page number big-endian into its first child slot, so
                   // the tree points back at its root.
                   for (int i = 0; i < 4; ++i)
                       b[root * P + 12 + K + 4 + i] = static_cast<char>(root >> (24 - 8 * i));
               }},
        Damage{"InteriorKeyNotTheChildsLast", [](std::string& b, auto root, auto) { b[root * P + 12 + 5] ^= 1; }},
        Damage{"InteriorKeysOutOfOrder", [](std::string& b, auto root, auto) { b[root * P + 12 + (K + 8) + 1] = ' '; }},
        Damage{"LeafCountBeyondThePage", [](std::string& b, auto, auto l) { put16(b, l[1] * P + 2, 200); }},
        Damage{"RecordMaskWrong", [](std::string& b, auto, auto l) { b[l[1] * P + 14] ^= 1; }},
        Damage{"DuplicateMaskWrong", [](std::string& b, auto, auto l) { b[l[1] * P + 18] = 3; }},
        Damage{"WidthsDoNotAddUp", [](std::string& b, auto, auto l) { b[l[1] * P + 23] = 4; }},
        Damage{"NoEntryWidth", [](std::string& b, auto, auto l) { b[l[1] * P + 23] = 0; }},
        Damage{"FreeSpaceOffByOne", [](std::string& b, auto, auto l) { b[l[1] * P + 12] += 1; }},
        Damage{"FirstEntryCopiesFromNothing",
               [](std::string& b, auto, auto l) { b[l[1] * P + 24 + 2] |= 0x01; }}, // a duplicate count in entry 0
        Damage{"KeysOutOfOrderInALeaf", [](std::string& b, auto, auto l) { b[l[1] * P + P - 2] = '9'; }},
        Damage{"LeftLinkWrong", [](std::string& b, auto, auto l) { put32(b, l[2] * P + 4, l[0]); }},
        Damage{"RightLinkOutsideTheFile", [](std::string& b, auto, auto l) { put32(b, l[1] * P + 8, 0x7F000000); }},
        Damage{"LeafChainLoops", [](std::string& b, auto, auto l) { put32(b, l[1] * P + 8, l[0]); }},
        Damage{"RecordZero", [](std::string& b, auto, auto l) { b[l[1] * P + 24] = 0, b[l[1] * P + 25] = 0; }},
        Damage{"RecordBeyondTheTable", [](std::string&, auto, auto) {}, 300},
        Damage{"Truncated", [](std::string& b, auto, auto l) { b.resize(l[1] * P + 100); }},
        Damage{"TruncatedInTheHeader", [](std::string& b, auto, auto) { b.resize(300); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// What the engine gives for a lookup and a WHERE is the same with the index as without it: candidates are
// confirmed as the scan compares (a lookup heeds letter case, a WHERE on a CICharacter column does not), the
// first record in natural order answers a lookup, and a query keeps natural order.
struct Rows {
    std::vector<std::string> located; // per text: the Name of the record found, or "-"
    std::vector<std::string> selected; // per statement: the Names of its rows
    bool operator==(const Rows&) const = default;
};

// Opens codes.adt through the engine, finds each text in Code with locateEach, then runs each
// statement and collects Names in the order the query returns them.
Rows readWithEngine(const fs::path& folder, const std::vector<std::string>& texts, const std::vector<std::string>& sql)
{
    Rows r;
    dbtest::OpenTable t(folder, "codes.adt");
    const auto found = t.table.locateEach("Code", texts);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // A miss is recorded as '-', so the results stay lined up with the texts.
        if (found[i] == db::DataSet::notFound) {
            r.located.push_back("-");
            continue;
        }
        // moveTo makes the found record current before its Name is read.
        t.table.moveTo(found[i]);
        r.located.push_back(t.table.fieldByName("Name").asString());
    }
    for (const std::string& s : sql) {
        db::Query q(t.connection);
        q.addSql(s);
        q.open();
        std::string names;
        // Each Name is followed by one space, for example 'first second '.
        for (q.first(); !q.eof(); q.next())
            names += q.fieldByName("Name").asString() + " ";
        r.selected.push_back(names);
    }
    return r;
}

TEST(IndexedLookup, SameRowsAsTheScanWhateverTheLetterCase)
{
    TempDir dir;
    {
        adt::TableWriter w(dir / "codes.adt");
        // Code is a CICharacter column with a case-insensitive tag, and Chart is a Character
        // column with a case-sensitive one.
        w.addColumn("Code", adt::Type::CICharacter, 6).addColumn("Chart", adt::Type::Character, 6).addColumn(
            "Name", adt::Type::Character, 10);
        w.addIndexTag("CODE", "Code", true);
        w.addIndexTag("CHART", "Chart");
        w.addRow({"ab1", "X1", "first"});
        // The deleted record shares its key with the next one, so a reader that trusts the index
        // alone could return it.
        w.addDeletedRow({"AB1", "X1", "deleted"});
        w.addRow({"AB1", "X1", "second"});
        // x1 differs from X1 only in case, which the case-sensitive WHERE on Chart must respect.
        w.addRow({"Ab1", "x1", "third"});
        w.addRow({"ZZ9", "X2", "fourth"});
        w.write();
    }
    // 'AB' is only a prefix and 'AB1 ' has a trailing space, and both must miss.
    const std::vector<std::string> texts{"AB1", "ab1", "ZZ9", "AB", "AB1 "};
    const std::vector<std::string> sql{"SELECT * FROM codes WHERE Code = 'AB1'", "SELECT * FROM codes WHERE Code = 'ab1'",
                                       "SELECT * FROM codes WHERE Chart = 'X1'", "SELECT * FROM codes WHERE Chart = 'x1'",
                                       "SELECT * FROM codes WHERE Code = 'AB1' ORDER BY Name DESC"};
    const Rows indexed = readWithEngine(dir.path(), texts, sql);
    // With the index file removed the engine scans, and the two results must be the same.
    fs::remove(dir / "codes.adi");
    const Rows scanned = readWithEngine(dir.path(), texts, sql);
    EXPECT_EQ(indexed, scanned);
    // A lookup heeds case: AB1 finds only second and ab1 only first, even though the index keys
    // all three spellings alike.
    EXPECT_EQ(indexed.located, (std::vector<std::string>{"second", "first", "fourth", "-", "-"}));
    // The WHERE on Code ignores case and keeps natural order, while X1 and x1 on Chart differ.
    // ORDER BY Name DESC sorts by Name, not by record number.
    EXPECT_EQ(indexed.selected, (std::vector<std::string>{"first second third ", "first second third ", "first second ",
                                                          "third ", "third second first "}));
}

} // namespace
