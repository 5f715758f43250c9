// The completeness test, stripping the frame and upper-casing, on byte strings.
#include <ostream>
#include "transport/FrameWatch.h"
#include "transport/SplitFns.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace transport;

namespace {

// One-byte strings of the frame bytes, so cases can be built by concatenation: VT starts a block
// and FS CR ends it.
const std::string vt(1, VT), fs(1, FS), cr(1, CR);

struct CompleteCase {
    const char* name;
    std::string received;
    bool complete;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CompleteCase& c, std::ostream* os) { *os << c.name; }

class CompletenessTable : public ::testing::TestWithParam<CompleteCase> {};

TEST_P(CompletenessTable, Decides)
{
    EXPECT_EQ(isCompleteRequest(GetParam().received), GetParam().complete);
}

// A request is complete once FS CR follows the first VT, whether or not a CR comes before FS. An
// FS followed by LF, or by nothing yet, does not count. An FS CR before any VT is ignored, but a
// later VT with its own FS CR completes the request.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompletenessTable,
    ::testing::Values(
        CompleteCase{"StrictFrame", vt + "MSH|A" + cr + "QRD|B" + cr + fs + cr, true},
        CompleteCase{"NoCrBeforeFs", vt + "MSH|A" + cr + "QRD|B" + fs + cr, true},
        CompleteCase{"NoFinalCrYet", vt + "MSH|A" + cr + "QRD|B" + cr + fs, false},
        CompleteCase{"NoFsYet", vt + "MSH|A" + cr + "QRD|B" + cr, false},
        CompleteCase{"NoVt", "MSH|A" + cr + "QRD|B" + cr + fs + cr, false},
        CompleteCase{"MarkerBeforeVtDoesNotCount", cr + fs + cr + "junk" + vt + "MSH", false},
        CompleteCase{"MarkerBeforeVtThenFrame", fs + cr + vt + "MSH|A" + cr + "QRD" + cr + fs + cr, true},
        CompleteCase{"FsLfIsNotAnEnd", vt + "MSH" + cr + fs + "\n", false},
        CompleteCase{"Empty", "", false},
        CompleteCase{"OnlyVt", vt, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct StripCase {
    const char* name;
    std::string received;
    std::string text;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }

class StrippingTable : public ::testing::TestWithParam<StripCase> {};

TEST_P(StrippingTable, KeepsTheRequestText)
{
    EXPECT_EQ(stripFrame(GetParam().received), GetParam().text);
}

// The text kept runs from just after the first VT to the first FS CR, minus one CR directly before
// FS if there is one. Bytes before the VT and after the marker are dropped. With no VT, or no
// marker after it, the result is empty. LF and eight-bit bytes pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrippingTable,
    ::testing::Values(
        StripCase{"StrictFrame", vt + "MSH|A" + cr + "QRD|B" + cr + fs + cr, "MSH|A" + cr + "QRD|B"},
        StripCase{"NoCrBeforeFsSameText", vt + "MSH|A" + cr + "QRD|B" + fs + cr, "MSH|A" + cr + "QRD|B"},
        StripCase{"BytesBeforeVtDropped", "xx\n" + vt + "MSH" + cr + "QRD" + cr + fs + cr, "MSH" + cr + "QRD"},
        StripCase{"BytesAfterMarkerDropped", vt + "MSH" + cr + "QRD" + cr + fs + cr + "tail", "MSH" + cr + "QRD"},
        StripCase{"SecondRequestDropped",
                  vt + "MSH|1" + cr + "QRD" + cr + fs + cr + vt + "MSH|2" + cr + "QRD" + cr + fs + cr,
                  "MSH|1" + cr + "QRD"},
        StripCase{"SecondRequestDroppedWithoutCrBeforeFs",
                  vt + "MSH|1" + cr + "QRD" + fs + cr + vt + "MSH|2" + cr + "QRD" + cr + fs + cr,
                  "MSH|1" + cr + "QRD"},
        StripCase{"StrayVtFirstVtWins", "stray" + vt + "junk" + vt + "MSH" + cr + "QRD" + cr + fs + cr,
                  "junk" + vt + "MSH" + cr + "QRD"},
        StripCase{"MarkerOnlyBeforeVtGivesEmpty", cr + fs + cr + vt + "MSH" + cr + "QRD", ""},
        StripCase{"NoVtGivesEmpty", "MSH" + cr + fs + cr, ""},
        StripCase{"EmptyFrame", vt + cr + fs + cr, ""},
        StripCase{"EmptyFrameWithoutCr", vt + fs + cr, ""},
        StripCase{"EveryCrButTheLastStays", vt + "A" + cr + cr + "B" + cr + cr + fs + cr, "A" + cr + cr + "B" + cr},
        StripCase{"LfSegmentsKept", vt + "MSH\nQRD\n" + fs + cr, "MSH\nQRD\n"},
        StripCase{"EightBitBytesUntouched", vt + "\xE9\x80\xFF" + cr + fs + cr, "\xE9\x80\xFF"}),
    [](const auto& info) { return std::string(info.param.name); });

// A bare FS CR ends the frame even when a CR FS CR comes later; the strict marker would have looked past it.
TEST(Stripping, TheFirstFsCrEndsTheFrame)
{
    // Traced: after VT, the text "A" is followed at once by FS CR, so the search stops there and
    // "B" is never reached.
    EXPECT_EQ(stripFrame(vt + "A" + fs + cr + "B" + cr + fs + cr), "A");
}

struct UpperCase {
    std::string in, out;
};

TEST(UpperCasing, OnlyAsciiLetters)
{
    // Only a to z change. Bytes from 0x80 upward, digits and punctuation stay as they are, and
    // empty text stays empty.
    const std::vector<UpperCase> table = {
        {"qry^q01", "QRY^Q01"},
        {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {"\xE9\xE0\xFF\xE6", "\xE9\xE0\xFF\xE6"}, // accented letters stay as they are
        {"0-9 |^~\\&{}`@[]", "0-9 |^~\\&{}`@[]"},
        {"", ""},
    };
    for (const UpperCase& c : table) {
        std::string s = c.in;
        upperCaseAscii(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(Framing, LowerCaseMessageTypeIsAcceptedAsQryQ01)
{
    // Upper-casing runs after stripping and before splitting into fields, so a lowercase message
    // type still reads as QRY^Q01.
    std::string text = stripFrame(vt + "msh|^~\\&|a|b|c||1||qry^q01|x|p|2.3" + cr + "qrd|1|r|i|q|||1^rd|doe|dem" +
                                  cr + fs + cr);
    upperCaseAscii(text);
    FieldList list;
    BuildFieldList(text, list);
    EXPECT_EQ(fieldAt(list, 8), "QRY^Q01");
    EXPECT_EQ(fieldAt(list, 20), "DOE");
}

// The watch a transport keeps while bytes trickle in decides as the completeness test does on the whole
// text, whichever way the bytes are cut: an end of frame counts only after the first start of block.
TEST(Framing, FrameWatchDecidesAsTheCompletenessTestOnEveryCut)
{
    // The texts include an end marker before the VT, FS CR with no VT at all, and a VT that
    // arrives only after an end marker.
    const std::string request = vt + "MSH|A" + cr + "QRD|B" + cr + fs + cr;
    const std::vector<std::string> texts = {
        request,
        fs + cr + request,
        cr + fs + cr + "noise" + request,
        fs + cr + vt + "MSH|A" + cr + "QRD|B" + fs + cr,
        fs + cr + fs + cr,
        "MSH" + cr + fs + cr + vt + "QRD",
    };
    for (const std::string& text : texts) {
        // Piece sizes run from 1 byte to the whole text. With 1-byte pieces, FS and CR arrive in
        // separate calls.
        for (std::size_t piece = 1; piece <= text.size(); ++piece) {
            FrameWatch watch;
            std::string all;
            for (std::size_t at = 0; at < text.size(); at += piece) {
                const std::size_t before = all.size();
                all += text.substr(at, piece);
                // The watch gets the whole text so far and the offset where the new bytes begin,
                // and is checked after every piece.
                watch.added(all, before);
                ASSERT_EQ(watch.complete(), isCompleteRequest(all))
                    << ::testing::PrintToString(all) << " in pieces of " << piece;
            }
        }
    }
}

// Fixtures framed as real senders frame them, read in place.
std::string fixture(const char* name)
{
    // A missing file returns empty text, which the fixture tests take as a reason to skip.
    const std::filesystem::path p = std::filesystem::path(DOVEX_SHARED_DIR) / "fixtures" / "hl7" / name;
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return {};
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(FramingFixtures, WithAndWithoutTheCrBeforeFsGiveTheSameFieldList)
{
    const std::string strict = fixture("qry_q01_v23_local_crfscr.mllp");
    const std::string loose = fixture("qry_q01_v23_local_no_cr_before_fs.mllp");
    // The three files hold one message: framed with a CR before FS, framed without it, and
    // unframed.
    const std::string bare = fixture("qry_q01_v23_local.hl7");
    if (strict.empty() || loose.empty() || bare.empty())
        GTEST_SKIP() << "fixtures/hl7 not found under " << DOVEX_SHARED_DIR;
    ASSERT_TRUE(isCompleteRequest(strict));
    ASSERT_TRUE(isCompleteRequest(loose));
    // The unframed message ends its last segment with CR; the request text has no CR at its end.
    EXPECT_EQ(stripFrame(strict), bare.substr(0, bare.size() - 1));
    // Framing with or without the CR before FS yields identical request text.
    EXPECT_EQ(stripFrame(loose), stripFrame(strict));

    std::string text = stripFrame(loose);
    upperCaseAscii(text);
    FieldList list;
    BuildFieldList(text, list);
    EXPECT_EQ(fieldAt(list, 8), "QRY^Q01");
    EXPECT_EQ(fieldAt(list, 12), "QRD");
    EXPECT_EQ(fieldAt(list, 20), "12345^SMITH^JOHN");
}

TEST(FramingFixtures, LfSeparatedSegmentsAreOneSegment)
{
    const std::string lf = fixture("qry_a19_v24_camel_test_lf.mllp");
    if (lf.empty())
        GTEST_SKIP() << "fixtures/hl7 not found under " << DOVEX_SHARED_DIR;
    // The frame itself is complete; only splitting the request into fields fails.
    ASSERT_TRUE(isCompleteRequest(lf));
    FieldList list;
    EXPECT_THROW(BuildFieldList(stripFrame(lf), list), IndexError); // no CR: fewer than two segments
}

} // namespace
