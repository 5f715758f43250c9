#include "TrayStatus.h"
#include "Messages.h"
#include <cstdio>

namespace app {

void TrayStatus::queryAnswered()
{
    const platform::LocalTime now = clock_.now();
    std::lock_guard lock(mutex_);
    ++answered_;
    lastAnswer_ = now;
}

void TrayStatus::errorOccurred(const std::string& text)
{
    const platform::LocalTime now = clock_.now();
    std::lock_guard lock(mutex_);
    lastError_ = text;
    lastErrorTime_ = now;
}

std::string TrayStatus::format(const platform::LocalTime& t)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

std::string TrayStatus::toolTip(const std::string& activeTransport) const
{
    std::lock_guard lock(mutex_);
    std::string tip = ApplicationTitle;
    tip += '\n';
    tip += activeTransport.empty() ? NoTransport : activeTransport;
    tip += "\nQueries answered: " + std::to_string(answered_);
    if (lastAnswer_)
        tip += ", last at " + format(*lastAnswer_);
    if (lastErrorTime_) {
        // One line: the error's own line breaks would split the tooltip.
        std::string text;
        for (char c : lastError_)
            if (c != '\r')
                text += c == '\n' ? ' ' : c;
        tip += "\nLast error at " + format(*lastErrorTime_) + ": " + text;
    }
    return tip;
}

} // namespace app
