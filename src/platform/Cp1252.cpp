/*
 * Converts between Windows-1252 bytes and Unicode, both for single characters and for whole
 * strings from UTF-16 or UTF-8. Only bytes 0x80-0x9F need the table; every other byte equals its
 * code point.
 */
#include "Cp1252.h"

namespace platform {

namespace {
// 0x80..0x9F
constexpr char16_t High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
} // namespace

char16_t cp1252ToUnicode(unsigned char byte)
{
    return byte >= 0x80 && byte <= 0x9F ? High[byte - 0x80] : static_cast<char16_t>(byte);
}

char unicodeToCp1252(char32_t cp)
{
    // Code points below 0x80 and in 0xA0-0xFF are their own bytes; any other code point is
    // searched for in the table, so U+20AC gives 0x80.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<char>(cp);
    for (int i = 0; i < 32; ++i)
        if (High[i] == cp)
            return static_cast<char>(0x80 + i);
    return '?';
}

std::u16string utf16FromCp1252(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes)
        out += cp1252ToUnicode(b);
    return out;
}

std::string cp1252FromUtf16(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate followed by a low one combines into one code point: D83D DE00 gives
        // 0x1F600, which has no byte and becomes '?'.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        out += unicodeToCp1252(c);
    }
    return out;
}

std::string cp1252FromUtf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char b = s[i];
        // extra is the number of continuation bytes the lead byte announces; -1 marks a byte that
        // cannot start a sequence.
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        bool ok = extra >= 0 && i + static_cast<std::size_t>(extra < 0 ? 0 : extra) < s.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const unsigned char c = s[i + k];
            if ((c & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (c & 0x3F);
        }
        // A bad or cut-short sequence costs one '?' and one byte, so decoding resumes at the very
        // next byte.
        if (!ok) {
            out += '?';
            ++i;
            continue;
        }
        out += unicodeToCp1252(cp);
        i += 1 + extra;
    }
    return out;
}

} // namespace platform
