#pragma once
#include "platform/Prompter.h"
#include <deque>
#include <string>

namespace app {

// Message boxes for unattended runs (end-to-end tests, a headless demo): every box is written to standard
// output as one line "<caption>|<text>" (CR and LF shown as \r and \n) and answered without a screen: OK
// boxes with OK, Yes/No boxes with the next answer of a list given in advance ("Yes,No,..."), No when
// the list is used up. Input dialogs are cancelled.
class EnvPrompter : public platform::Prompter {
public:
    explicit EnvPrompter(const std::string& answers);
    platform::Answer message(const std::string& caption, const std::string& text, platform::Buttons buttons) override;
    bool inputQuery(const std::string& caption, const std::string& prompt, std::string& value) override;

    // The environment variable that switches the program to unattended message boxes.
    static constexpr const char* Variable = "DOVEX_UNATTENDED_ANSWERS";

private:
    std::deque<platform::Answer> answers_;
};

} // namespace app
