#pragma once
#include "MainCore.h"
#include <string>
#include <vector>

namespace app {

// One start-up check as support sees it: its name and "ok", the message the program would show, or
// "not checked" when an earlier check stopped the sequence.
struct CheckLine {
    std::string name;
    std::string result;
};

// The start-up sequence run without any window, for support: the same checks with the same messages, the
// messages recorded instead of shown (Yes/No ones answered No, so the first failure ends the run), Setup
// never opened (an installation without a chosen practice and transfer type is reported as such), the
// chosen transport opened and released again.
class HeadlessCheck {
public:
    // deps: programPath, registry, engine, transports and log; the rest is filled in here.
    explicit HeadlessCheck(MainDeps deps);

    std::vector<CheckLine> run();
    bool passed() const { return passed_; }

    static constexpr const char* Ok = "ok";
    static constexpr const char* NotChecked = "not checked";
    // The result when the program would open Setup instead of a check's message.
    static constexpr const char* OpensSetup = "no practice and transfer type chosen: the program opens Setup";

    // "<name>: <result>" lines; CR/LF inside a message become spaces.
    static std::string format(const std::vector<CheckLine>& lines);

private:
    std::string transportName() const;

    MainDeps deps_;
    bool passed_ = false;
};

} // namespace app
