/*
 * Converts between calendar dates and Julian day numbers with integer arithmetic that counts
 * months from March, so a leap day ends a counted year; 2000-01-01 gives 2451545.
 */
#include "Value.h"

namespace db {

std::int32_t julianDayFromDate(int year, int month, int day)
{
    const int a = (14 - month) / 12;
    const int y = year + 4800 - a;
    const int m = month + 12 * a - 3;
    return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

void dateFromJulianDay(std::int32_t jdn, int& year, int& month, int& day)
{
    // 64-bit intermediates keep 4 * a within range for any int32 day number.
    const std::int64_t a = static_cast<std::int64_t>(jdn) + 32044;
    const std::int64_t b = (4 * a + 3) / 146097;
    const std::int64_t c = a - 146097 * b / 4;
    const std::int64_t d = (4 * c + 3) / 1461;
    const std::int64_t e = c - 1461 * d / 4;
    const std::int64_t m = (5 * e + 2) / 153;
    day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
    month = static_cast<int>(m + 3 - 12 * (m / 10));
    year = static_cast<int>(100 * b + d - 4800 + m / 10);
}

} // namespace db
