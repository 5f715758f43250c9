#pragma once
#include "Prompter.h"
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// A Prompter for tests: answers from a script given in advance and records every box and input dialog
// shown. A box with only an OK button is answered OK without a scripted reply; a Yes/No box takes the next
// scripted answer, an input dialog the next scripted input. A prompt the script does not expect throws
// std::logic_error, so a test fails at the unexpected question. Header-only, no Qt.
class ScriptedPrompter : public Prompter {
public:
    struct Shown {
        enum Kind { Message, Input } kind = Message;
        std::string caption;
        std::string text;               // the message text, or the input dialog's prompt
        Buttons buttons = Buttons::Ok;  // messages only
        std::string initialValue;       // input dialogs only: the edit box's text when it opened
        bool operator==(const Shown&) const = default;
    };

    ScriptedPrompter& answer(Answer a)
    {
        script_.push_back({Shown::Message, a, true, {}});
        return *this;
    }
    ScriptedPrompter& input(std::string text)
    {
        script_.push_back({Shown::Input, Answer::Ok, true, std::move(text)});
        return *this;
    }
    ScriptedPrompter& cancelInput()
    {
        script_.push_back({Shown::Input, Answer::Ok, false, {}});
        return *this;
    }

    Answer message(const std::string& caption, const std::string& text, Buttons buttons) override
    {
        shown_.push_back({Shown::Message, caption, text, buttons, {}});
        if (buttons == Buttons::Ok)
            return Answer::Ok;
        const Step s = take(Shown::Message, caption, text);
        return s.answer;
    }

    bool inputQuery(const std::string& caption, const std::string& prompt, std::string& value) override
    {
        shown_.push_back({Shown::Input, caption, prompt, Buttons::Ok, value});
        Step s = take(Shown::Input, caption, prompt);
        if (s.ok)
            value = std::move(s.text);
        return s.ok;
    }

    const std::vector<Shown>& shown() const { return shown_; }
    // Messages only (the boxes), in order.
    std::vector<Shown> messages() const
    {
        std::vector<Shown> m;
        for (const Shown& s : shown_)
            if (s.kind == Shown::Message)
                m.push_back(s);
        return m;
    }
    bool scriptDone() const { return script_.empty(); }

private:
    struct Step {
        Shown::Kind kind;
        Answer answer;
        bool ok;
        std::string text;
    };

    Step take(Shown::Kind kind, const std::string& caption, const std::string& text)
    {
        if (script_.empty() || script_.front().kind != kind)
            throw std::logic_error("ScriptedPrompter: unexpected " +
                                   std::string(kind == Shown::Message ? "box" : "input dialog") + " \"" + caption +
                                   "\": " + text);
        Step s = std::move(script_.front());
        script_.pop_front();
        return s;
    }

    std::deque<Step> script_;
    std::vector<Shown> shown_;
};

} // namespace platform
