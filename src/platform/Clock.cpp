/*
 * Reads the system clock once and breaks that instant into local calendar fields; system() hands
 * out one shared instance.
 */
#include "Clock.h"
#include <ctime>

namespace platform {

LocalTime Clock::now() const
{
    using namespace std::chrono;
    const auto tp = system_clock::now();
    const std::time_t t = system_clock::to_time_t(tp);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    LocalTime lt;
    lt.year = tm.tm_year + 1900;
    lt.month = tm.tm_mon + 1;
    lt.day = tm.tm_mday;
    lt.hour = tm.tm_hour;
    lt.minute = tm.tm_min;
    lt.second = tm.tm_sec;
    // Milliseconds come from the same time point as the seconds, so they agree: 1234567 ms since
    // the epoch gives 567.
    lt.msec = static_cast<int>(duration_cast<milliseconds>(tp.time_since_epoch()).count() % 1000);
    return lt;
}

const Clock& Clock::system()
{
    static const Clock clock;
    return clock;
}

} // namespace platform
