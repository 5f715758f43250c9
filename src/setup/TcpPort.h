#pragma once
#include <optional>
#include <string>

namespace setup {

// The text as a whole signed 32-bit decimal integer (optional sign, digits, nothing else), or nothing
// when it is not one. Leading zeros are allowed.
std::optional<long> parseInteger(const std::string& text);

} // namespace setup
