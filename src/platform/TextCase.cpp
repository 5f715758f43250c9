/*
 * Folds Windows-1252 capitals to small letters and compares texts byte by byte through that fold.
 */
#include "TextCase.h"

namespace platform {

unsigned char foldCase(unsigned char c)
{
    // The capital is 0x20 below its small letter, e.g. 'A' 0x41 → 0x61.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<unsigned char>(c + 0x20);
    switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return c;
    }
}

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    // Texts of different length never match.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldCase(static_cast<unsigned char>(a[i])) != foldCase(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace platform
