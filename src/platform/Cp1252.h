#pragma once
#include <string>
#include <string_view>

namespace platform {

// Windows-1252, the code page of the program's 8-bit text, as Windows converts it: bytes 0x00-0x7F and
// 0xA0-0xFF are the same code points; 0x80-0x9F are the typographic characters (euro sign, quotes, dashes,
// ...). The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control
// characters U+0081, U+008D, U+008F, U+0090, U+009D, as Windows' own conversion does, so every byte
// survives a round trip.
char16_t cp1252ToUnicode(unsigned char byte);
// The byte for a code point, or '?' when the code page has none (Windows' default character).
char unicodeToCp1252(char32_t codePoint);

std::u16string utf16FromCp1252(std::string_view bytes);
std::string cp1252FromUtf16(std::u16string_view text);   // unpaired surrogates and unmapped characters -> '?'
std::string cp1252FromUtf8(std::string_view utf8);       // invalid sequences and unmapped characters -> '?'

} // namespace platform
