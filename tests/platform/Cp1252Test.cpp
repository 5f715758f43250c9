// Windows-1252 conversions of the core and the case folding of names.
#include "platform/Cp1252.h"
#include "platform/TextCase.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

TEST(Cp1252, EveryByteRoundTrips)
{
    std::string all;
    // All 256 byte values, including the five the code page leaves undefined.
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // The round trip through UTF-16 only keeps every byte because the undefined bytes map to code
    // points of the same number.
    EXPECT_EQ(cp1252FromUtf16(utf16FromCp1252(all)), all);
}

TEST(Cp1252, TypographicRangeAndUndefinedBytes)
{
    EXPECT_EQ(cp1252ToUnicode(0x80), u'\u20AC');
    EXPECT_EQ(cp1252ToUnicode(0x9F), u'\u0178');
    EXPECT_EQ(cp1252ToUnicode(0xE9), u'\u00E9');
    for (unsigned char undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
        EXPECT_EQ(cp1252ToUnicode(undefined), static_cast<char16_t>(undefined));
    // Characters outside the code page become "?".
    EXPECT_EQ(unicodeToCp1252(U'\u0416'), '?');
    EXPECT_EQ(unicodeToCp1252(U'\U0001F600'), '?');
    // The emoji is two UTF-16 units but becomes a single "?".
    EXPECT_EQ(cp1252FromUtf16(u"a\U0001F600b"), "a?b"); // one character, one "?"
    // A lone high surrogate also becomes one "?".
    EXPECT_EQ(cp1252FromUtf16(std::u16string(1, char16_t(0xD800))), "?");
}

TEST(Cp1252, FromUtf8)
{
    EXPECT_EQ(cp1252FromUtf8("Donn\xC3\xA9" "es \xE2\x82\xAC"), "Donn\xE9" "es \x80");
    EXPECT_EQ(cp1252FromUtf8("\xD0\x96"), "?");
    EXPECT_EQ(cp1252FromUtf8("a\xC3"), "a?");   // cut sequence
    EXPECT_EQ(cp1252FromUtf8("\xFF" "b"), "?b"); // invalid lead byte
}

TEST(TextCase, WindowsLettersFold)
{
    EXPECT_TRUE(equalsIgnoreCase("DataPath", "DATAPATH"));
    // É and é fold to each other, beyond ASCII.
    EXPECT_TRUE(equalsIgnoreCase("\xC9t\xC9", "\xE9t\xE9"));
    // The letters in the 0x80 to 0x9F range fold too: Š, Œ, Ž and Ÿ against š, œ, ž and ÿ.
    EXPECT_TRUE(equalsIgnoreCase("\x8A\x8C\x8E\x9F", "\x9A\x9C\x9E\xFF"));
    EXPECT_FALSE(equalsIgnoreCase("\xD7", "\xF7")); // multiplication and division signs are not letters
    EXPECT_FALSE(equalsIgnoreCase("[", "{"));
    EXPECT_FALSE(equalsIgnoreCase("ab", "abc"));
}

} // namespace
