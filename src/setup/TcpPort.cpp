/*
 * Parses a setup field's text as a whole signed 32-bit decimal integer.
 */
#include "TcpPort.h"
#include <charconv>
#include <cstdint>

namespace setup {

std::optional<long> parseInteger(const std::string& text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    bool negative = false;
    if (begin != end && (*begin == '+' || *begin == '-')) {
        negative = *begin == '-';
        ++begin;
    }
    if (begin == end)
        return std::nullopt;
    // Parsing into 64 bits lets the range check see values just outside 32 bits: "-2147483648"
    // parses as 2147483648, is negated and passes, while "2147483648" fails.
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<long>(value);
}

} // namespace setup
