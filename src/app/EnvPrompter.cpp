/*
 * Answers prompts without a screen: each box is printed as one line on standard output, and Yes/No
 * replies are taken in order from a queue that the constructor fills once from the answer list.
 */
#include "EnvPrompter.h"
#include <cstdio>
#include <sstream>

namespace app {

namespace {

std::string oneLine(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // CR and LF are written as visible escapes so that each box stays exactly one output line
        // for whatever reads it.
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

} // namespace

EnvPrompter::EnvPrompter(const std::string& answers)
{
    std::istringstream in(answers);
    std::string item;
    // Only the exact items "Yes" and "yes" count as Yes; "YES", " Yes" or an empty item all become
    // No.
    while (std::getline(in, item, ','))
        answers_.push_back(item == "Yes" || item == "yes" ? platform::Answer::Yes : platform::Answer::No);
}

platform::Answer EnvPrompter::message(const std::string& caption, const std::string& text, platform::Buttons buttons)
{
    std::printf("%s|%s\n", oneLine(caption).c_str(), oneLine(text).c_str());
    // Flushed at once so that a process reading the output sees the line before the reply is
    // returned.
    std::fflush(stdout);
    // OK boxes take nothing from the queue, so the list only has to cover Yes/No boxes.
    if (buttons == platform::Buttons::Ok)
        return platform::Answer::Ok;
    if (answers_.empty())
        return platform::Answer::No;
    const platform::Answer a = answers_.front();
    answers_.pop_front();
    return a;
}

bool EnvPrompter::inputQuery(const std::string& caption, const std::string& prompt, std::string&)
{
    std::printf("%s|%s\n", oneLine(caption).c_str(), oneLine(prompt).c_str());
    std::fflush(stdout);
    // The value argument is never written; callers keep whatever they passed in.
    return false;
}

} // namespace app
