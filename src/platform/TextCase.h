#pragma once
#include <string>
#include <string_view>

namespace platform {

// Letter case of Windows-1252 text as Windows compares names (profile sections and keys, registry keys
// and values): A-Z, the accented capitals 0xC0-0xDE (not 0xD7) and the pairs 0x8A/0x9A, 0x8C/0x9C,
// 0x8E/0x9E, 0x9F/0xFF fold to their small letters.
unsigned char foldCase(unsigned char c);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

} // namespace platform
