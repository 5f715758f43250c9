// Splitting, the field list and reading items by index.
#include <ostream>
#include "transport/SplitFns.h"

#include <gtest/gtest.h>

using namespace transport;
using Items = std::vector<std::string>;

namespace {

// One row of the SplitToList table. The name becomes the test's name through the naming lambda and
// PrintTo.
struct SplitCase {
    const char* name;
    std::string text;
    char delimiter;
    Items expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitToListTable : public ::testing::TestWithParam<SplitCase> {};

// Each case splits into an empty list, and the whole result is compared.
TEST_P(SplitToListTable, CutsAsTheRulesSay)
{
    const SplitCase& c = GetParam();
    Items list;
    SplitToList(c.text, c.delimiter, list);
    EXPECT_EQ(list, c.expected);
}

// The cases mark the edges. A trailing delimiter adds no empty last item ("A|" gives {"A"}), yet a
// lone "|" gives one empty item and "||" gives two. Other separators, LF, 8-bit bytes and NUL are
// ordinary bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitToListTable,
    ::testing::Values(
        SplitCase{"AdjacentDelimitersGiveAnEmptyItem", "A||B", '|', {"A", "", "B"}},
        SplitCase{"LeadingDelimiterGivesAnEmptyFirstItem", "|A", '|', {"", "A"}},
        SplitCase{"TrailingDelimiterGivesNoEmptyLastItem", "A|", '|', {"A"}},
        SplitCase{"NoDelimiterGivesTheWholeText", "ABC", '|', {"ABC"}},
        SplitCase{"EmptyTextGivesNoItem", "", '|', {}},
        SplitCase{"LoneDelimiterGivesOneEmptyItem", "|", '|', {""}},
        SplitCase{"TwoDelimitersGiveTwoEmptyItems", "||", '|', {"", ""}},
        SplitCase{"OtherSeparatorsStayInsideItems", "QRY^Q01|A~B\\C&D", '|', {"QRY^Q01", "A~B\\C&D"}},
        SplitCase{"SegmentsAtCr", "MSH|A\rQRD|B\r", '\r', {"MSH|A", "QRD|B"}},
        SplitCase{"LfAfterCrStaysInTheNextPiece", "MSH\r\nQRD", '\r', {"MSH", "\nQRD"}},
        SplitCase{"EightBitBytesAreOrdinary", "\xE9|\x80\xFF", '|', {"\xE9", "\x80\xFF"}},
        SplitCase{"NulIsAnOrdinaryByte", std::string("A\0|B", 4), '|', {std::string("A\0", 2), "B"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The second call appends "C" after "kept", "A" and "B": SplitToList only adds to the list it is
// given.
TEST(SplitToList, NeverClearsTheList)
{
    Items list{"kept"};
    SplitToList("A|B", '|', list);
    SplitToList("C", '|', list);
    EXPECT_EQ(list, (Items{"kept", "A", "B", "C"}));
}

// Positions are 1-based: "AB|CD" from 1 reads "AB" and moves to 4, just past the "|" at position
// 3.
struct PieceCase {
    const char* name;
    std::string text;
    int posBefore;
    std::string piece;
    int posAfter;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }

class NextPieceTable : public ::testing::TestWithParam<PieceCase> {};

// The position is passed by reference, so both the returned piece and the moved position are
// checked.
TEST_P(NextPieceTable, ReturnsThePieceAndMovesThePosition)
{
    const PieceCase& c = GetParam();
    int pos = c.posBefore;
    EXPECT_EQ(NextPiece(c.text, '|', pos), c.piece);
    EXPECT_EQ(pos, c.posAfter);
}

// The position moves one past the delimiter that ends the piece; without a delimiter it moves past the
// end of the text (to length + 2, one past the imagined delimiter at length + 1, as the splitting loop
// counts); already past the end it stays where it is.
INSTANTIATE_TEST_SUITE_P(
    Cases, NextPieceTable,
    ::testing::Values(PieceCase{"FirstPiece", "AB|CD", 1, "AB", 4},
                      PieceCase{"LastPieceWithoutDelimiter", "AB|CD", 4, "CD", 7},
                      PieceCase{"EmptyPieceBetweenDelimiters", "A||B", 3, "", 4},
                      PieceCase{"FromTheMiddleOfAPiece", "ABC|D", 2, "BC", 5},
                      PieceCase{"DelimiterIsTheLastByte", "A|", 1, "A", 3},
                      PieceCase{"PastTheEndStays", "AB", 3, "", 3},
                      PieceCase{"FarPastTheEndStays", "AB", 9, "", 9},
                      PieceCase{"EmptyText", "", 1, "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The worked example: what the laboratory sends, and the field list item by item.
const Items ExampleMsh = {"MSH", "^~\\&", "LCM", "ZERIDUZ", "DIZEDIR", "", "201103150930", "", "QRY^Q01",
                          "MSG00417", "P", "2.3"};
// The chart number is sent in lower case ("doe000"). After upperCaseAscii, the field list must
// hold "DOE000".
const Items ExampleQrdAsSent = {"QRD", "201103150930", "R", "I", "Q00417", "", "", "1^RD", "doe000", "DEM",
                                "LAB01"};

// Puts the delimiter between items only, with none at either end; an empty list gives "".
std::string join(const Items& items, char d)
{
    std::string s;
    for (std::size_t i = 0; i < items.size(); ++i)
        s += (i ? std::string(1, d) : std::string()) + items[i];
    return s;
}

// The wire text has noise before VT and "trailing" after FS CR. It still counts as complete.
// stripFrame must leave only MSH, CR and QRD, without the CR that ends QRD.
TEST(WorkedExample, FieldListItemByItem)
{
    const std::string wire = std::string("noise") + VT + join(ExampleMsh, '|') + CR + join(ExampleQrdAsSent, '|') +
                             CR + FS + CR + "trailing";
    ASSERT_TRUE(isCompleteRequest(wire));
    std::string text = stripFrame(wire);
    upperCaseAscii(text);
    EXPECT_EQ(text, join(ExampleMsh, '|') + CR + "QRD|201103150930|R|I|Q00417|||1^RD|DOE000|DEM|LAB01");

    // The list is MSH's 12 items followed by QRD's 11, so "QRD" is item 12 and the chart is item
    // 20.
    FieldList list;
    BuildFieldList(text, list);
    const Items expected = {
        /* 0 */ "MSH", /* 1 */ "^~\\&", /* 2 */ "LCM", /* 3 */ "ZERIDUZ", /* 4 */ "DIZEDIR", /* 5 */ "",
        /* 6 */ "201103150930", /* 7 */ "", /* 8 */ "QRY^Q01", /* 9 */ "MSG00417", /* 10 */ "P", /* 11 */ "2.3",
        /* 12 */ "QRD", /* 13 */ "201103150930", /* 14 */ "R", /* 15 */ "I", /* 16 */ "Q00417", /* 17 */ "",
        /* 18 */ "", /* 19 */ "1^RD", /* 20 */ "DOE000", /* 21 */ "DEM", /* 22 */ "LAB01"};
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(list[i], expected[i]) << "item " << i;
    EXPECT_EQ(fieldAt(list, 8), "QRY^Q01");
    EXPECT_EQ(fieldAt(list, 9), "MSG00417");
    EXPECT_EQ(fieldAt(list, 20), "DOE000");
    EXPECT_EQ(fieldAt(list, 22), "LAB01");
}

// One BuildFieldList case: the list size it must reach and one item checked by index.
struct FieldListCase {
    const char* name;
    std::string requestText;
    std::size_t size;
    std::size_t index;        // an item to check
    std::string item;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FieldListCase& c, std::ostream* os) { *os << c.name; }

class BuildFieldListTable : public ::testing::TestWithParam<FieldListCase> {};

// Checks only the size and the chosen item, through fieldAt.
TEST_P(BuildFieldListTable, Items)
{
    const FieldListCase& c = GetParam();
    FieldList list;
    BuildFieldList(c.requestText, list);
    EXPECT_EQ(list.size(), c.size);
    EXPECT_EQ(fieldAt(list, c.index), c.item);
}

const std::string Msh12 = "MSH|^~\\&|LCM|ZERIDUZ|DIZEDIR||201103150930||QRY^Q01|MSG00417|P|2.3";
const std::string Qrd = "QRD|201103150930|R|I|Q00417|||1^RD|DOE000|DEM|LAB01";

// One trailing "|" on MSH changes nothing, since a trailing delimiter adds no item. Two shift QRD
// by one: 24 items, with DOE000 at 21. With CR LF, the LF starts QRD's first item. An empty first
// segment adds nothing, so "QRD" is item 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildFieldListTable,
    ::testing::Values(
        FieldListCase{"MshEndingWithVersion", Msh12 + "\r" + Qrd, 23, 12, "QRD"},
        FieldListCase{"MshWithOneTrailingSeparatorSameItems", Msh12 + "|\r" + Qrd, 23, 20, "DOE000"},
        FieldListCase{"MshWithTwoTrailingSeparatorsShiftsQrd", Msh12 + "||\r" + Qrd, 24, 21, "DOE000"},
        FieldListCase{"CrLfSegmentsNameItemStartsWithLf", Msh12 + "\r\n" + Qrd + "\r\n", 23, 12, "\nQRD"},
        FieldListCase{"ThirdSegmentIgnored", Msh12 + "\r" + Qrd + "\rQRF|X|Y|Z", 23, 22, "LAB01"},
        FieldListCase{"EmptyFirstSegment", "\r" + Qrd, 11, 0, "QRD"},
        FieldListCase{"StrayVtBecomesPartOfItemZero", "\x0BMSH|A\rQRD|B", 4, 0, "\x0BMSH"}),
    [](const auto& info) { return std::string(info.param.name); });

// A third segment adds no items.
TEST(BuildFieldList, ThreeSegmentsGiveTheSameListAsTheirFirstTwo)
{
    FieldList two, three;
    BuildFieldList(Msh12 + "\r" + Qrd, two);
    BuildFieldList(Msh12 + "\r" + Qrd + "\rQRF|MON||||", three);
    EXPECT_EQ(two, three);
}

// Msh12 + "\r" is still one segment, because the trailing CR adds no item. The error is thrown
// before MSH's items are appended, so "before" stays alone.
TEST(BuildFieldList, FewerThanTwoSegmentsIsAnIndexErrorAndAppendsNothing)
{
    for (const std::string& text : {std::string(), Msh12, Msh12 + "\r", std::string("\r")}) {
        FieldList list{"before"};
        EXPECT_THROW(BuildFieldList(text, list), IndexError) << "text: " << text;
        EXPECT_EQ(list, (FieldList{"before"}));
    }
}

// "A|B\rC" has two segments, and their three items go after the "x" already held.
TEST(BuildFieldList, AppendsToWhatTheListHolds)
{
    FieldList list{"x"};
    BuildFieldList("A|B\rC", list);
    EXPECT_EQ(list, (FieldList{"x", "A", "B", "C"}));
}

// "MSH|A|B\rQRD" gives 4 items, so index 3 is "QRD" and index 8 throws. The message names the
// index asked for.
TEST(FieldAt, ReadingPastTheEndIsAnIndexError)
{
    FieldList list;
    BuildFieldList("MSH|A|B\rQRD", list); // 4 items: item 8 does not exist
    EXPECT_THROW(fieldAt(list, 8), IndexError);
    EXPECT_EQ(fieldAt(list, 3), "QRD");
    try {
        fieldAt(list, 8);
    } catch (const IndexError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (8)");
    }
}

} // namespace
