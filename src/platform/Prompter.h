#pragma once
#include <string>

namespace platform {

enum class Buttons { Ok, YesNo };
enum class Answer { Ok, Yes, No };

// Message boxes and the one-line input dialog, owned by the current window: a caption (possibly empty), a
// text, OK or Yes/No buttons, no icon. Texts are the program's 8-bit bytes; the screen implementation
// converts them for display. Tests answer through a scripted implementation.
class Prompter {
public:
    virtual ~Prompter() = default;
    virtual Answer message(const std::string& caption, const std::string& text, Buttons buttons) = 0;
    // Returns false when cancelled; value holds the initial text and receives the entered one.
    virtual bool inputQuery(const std::string& caption, const std::string& prompt, std::string& value) = 0;
};

} // namespace platform
