// The conversion between the program's 8-bit text and the screen's text.
#include "platform/Cp1252.h"
#include "platform/gui/DisplayText.h"

#include <QStringDecoder>
#include <gtest/gtest.h>

using namespace platform;

namespace {

TEST(DisplayText, EveryByteRoundTrips)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // toDisplay makes one QChar per byte, with nothing dropped or merged.
    const QString shown = toDisplay(all);
    ASSERT_EQ(shown.size(), 256);
    EXPECT_EQ(fromDisplay(shown), all);
}

TEST(DisplayText, Windows1252Characters)
{
    // 0x80 is the euro sign, and 0x93 and 0x94 are the curly quotes. The conversion works in both
    // directions.
    EXPECT_EQ(toDisplay("\x80 \x93quoted\x94 Donn\xE9" "es"), QString::fromUtf8("€ “quoted” Données"));
    EXPECT_EQ(fromDisplay(QString::fromUtf8("€ “quoted” Données")), "\x80 \x93quoted\x94 Donn\xE9" "es");
    // The five bytes the code page leaves undefined show as the control characters of the same number.
    for (unsigned char b : {0x81, 0x8D, 0x8F, 0x90, 0x9D})
        EXPECT_EQ(toDisplay(std::string(1, static_cast<char>(b))), QString(QChar(b)));
}

TEST(DisplayText, CharactersOutsideTheCodePageBecomeQuestionMarks)
{
    // The Cyrillic letter and the emoji each become one "?", even though the emoji takes two
    // QChars.
    EXPECT_EQ(fromDisplay(QString::fromUtf8("a\xD0\x96z")), "a?z");
    EXPECT_EQ(fromDisplay(QString::fromUtf8("\xF0\x9F\x98\x80")), "?");
}

TEST(DisplayText, QtsCodecAndTheCoreTableAgreeWhereQtHasTheCodec)
{
    // Checked once, so that a Qt without the codec skips the test instead of failing it.
    QStringDecoder decoder("windows-1252");
    if (!decoder.isValid())
        GTEST_SKIP() << "this Qt has no Windows-1252 codec; the core table is used";
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        // A fresh decoder for each byte, so no state from the byte before affects the result.
        const QString viaQt = QStringDecoder("windows-1252").decode(QByteArrayView(&c, 1));
        ASSERT_EQ(viaQt.size(), 1) << b;
        EXPECT_EQ(viaQt[0].unicode(), cp1252ToUnicode(static_cast<unsigned char>(b))) << "byte " << b;
    }
}

} // namespace
