/*
 * Keeps what the tray tooltip reports: the answered-query count and last answer time, the last
 * error with its time, and the certificate expiry. These are written from any thread and read by
 * toolTip, all under one mutex. Each writer reads the clock before locking, so the lock covers
 * only the assignments.
 */
#include "TrayStatus.h"
#include "Messages.h"
#include <chrono>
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

void TrayStatus::setCertificateExpiry(std::optional<platform::LocalTime> expiry)
{
    std::lock_guard lock(mutex_);
    certificateExpiry_ = expiry;
}

namespace {

// Seconds since the epoch of a local time, as if it were UTC: only differences are compared.
long long secondsOf(const platform::LocalTime& t)
{
    using namespace std::chrono;
    // Days since the epoch times 86400 plus the time of day; for example, 1970-01-02 00:00:10
    // gives 86400 + 10 = 86410.
    const sys_days day{year{t.year} / month{static_cast<unsigned>(t.month)} / std::chrono::day{static_cast<unsigned>(t.day)}};
    return day.time_since_epoch().count() * 86400LL + t.hour * 3600LL + t.minute * 60LL + t.second;
}

} // namespace

std::string TrayStatus::format(const platform::LocalTime& t)
{
    char buf[32];
    // Fixed-width fields give 19 characters for four-digit years, well inside the buffer.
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
        // CR is dropped and LF becomes a space, so "a\r\nb" shows as "a b".
        for (char c : lastError_)
            if (c != '\r')
                text += c == '\n' ? ' ' : c;
        tip += "\nLast error at " + format(*lastErrorTime_) + ": " + text;
    }
    if (certificateExpiry_) {
        // The warning window is 30 × 86400 = 2592000 seconds. Ten days left (864000) adds the
        // "expires" line, 40 days left adds nothing, and zero or less adds the "expired" line.
        const long long left = secondsOf(*certificateExpiry_) - secondsOf(clock_.now());
        if (left <= 0)
            tip += "\nTLS certificate expired at " + format(*certificateExpiry_);
        else if (left <= CertificateWarningDays * 86400LL)
            tip += "\nTLS certificate expires at " + format(*certificateExpiry_);
    }
    return tip;
}

} // namespace app
