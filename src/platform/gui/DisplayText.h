#pragma once
#include <QString>
#include <string>

namespace platform {

// The one place where the program's 8-bit text (Windows-1252) meets the screen's text.
// toDisplay: Windows-1252 through Qt's codec when Qt has it, otherwise through the core's own table; both
// map the five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) to U+0081, U+008D,
// U+008F, U+0090, U+009D as Windows does, so every one of the 256 bytes survives toDisplay -> fromDisplay.
// fromDisplay: a character the code page cannot hold becomes "?" (as Windows converts it; Qt's codec would
// put the control byte 0x1A there instead).
QString toDisplay(const std::string& bytes);
std::string fromDisplay(const QString& text);

} // namespace platform
