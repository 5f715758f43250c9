/*
 * Turns practice database values into the fixed forms of the answer: digit extraction feeds the
 * zip, phone and SSN forms, chains of comparisons map status and type texts to codes, and snprintf
 * builds the date and time stamps.
 */
#include "Formatting.h"
#include <cstdio>

namespace answer {

namespace {

std::string digitsOf(const std::string& text)
{
    std::string d;
    for (char c : text)
        if (c >= '0' && c <= '9')
            d += c;
    return d;
}

// Requires n <= s.size(); formatZip and formatPhone pad to at least nine or ten digits before
// taking the last four.
std::string lastN(const std::string& s, std::size_t n) { return s.substr(s.size() - n); }

} // namespace

std::string formatZip(const std::string& text)
{
    if (text.empty())
        return {};
    std::string d = digitsOf(text);
    // Extra digits are kept but partly unused: "123456789012" gives "12345-9012", with the middle
    // three dropped.
    if (d.size() < 9)
        d.append(9 - d.size(), '0');
    return d.substr(0, 5) + "-" + lastN(d, 4);
}

std::string formatPhone(const std::string& text)
{
    if (text.empty())
        return {};
    std::string d = digitsOf(text);
    // With eleven digits, "15555550199" gives "155-555-0199", and the seventh digit is dropped.
    if (d.size() < 10)
        d.insert(0, 10 - d.size(), '0');
    return d.substr(0, 3) + "-" + d.substr(3, 3) + "-" + lastN(d, 4);
}

std::string formatSsn(const std::string& text)
{
    // No empty check is needed: an empty text has zero digits, so it already returns "".
    const std::string d = digitsOf(text);
    if (d.size() != 9)
        return {};
    return d.substr(0, 3) + "-" + d.substr(3, 2) + "-" + d.substr(5, 4);
}

std::string maritalStatusCode(const std::string& status)
{
    if (status == "Legally Separated")
        return "A";
    if (status == "Divorced")
        return "D";
    if (status == "Married")
        return "M";
    if (status == "Single")
        return "S";
    if (status == "Widowed")
        return "W";
    return {};
}

std::string planTypeCode(const std::string& carrierType)
{
    // Compared after upper-casing, so "medicaid" matches, unlike the case-sensitive marital
    // status.
    const std::string t = upperAscii(carrierType);
    if (t == "MEDICAID")
        return "M";
    if (t == "MEDICARE")
        return "C";
    if (t == "HMO")
        return "H";
    if (t == "BLUE CROSS/SHIELD")
        return "B";
    return "O";
}

std::string relationshipCode(const std::string& relationship, const std::string& insuredSex)
{
    const std::string r = upperAscii(relationship);
    if (r == "SELF")
        return "1";
    if (r == "SPOUSE")
        return "2";
    // A child whose insured sex is anything but exactly "Male" or "Female" falls through to "5".
    if (r == "CHILD") {
        if (insuredSex == "Male")
            return "3";
        if (insuredSex == "Female")
            return "4";
    }
    return "5";
}

bool isWorkersComp(const std::string& carrierType) { return upperAscii(carrierType) == "WORKER'S COMP"; }

std::string withoutLineBreaks(std::string text)
{
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
}

std::string upperAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string timeStamp(const platform::LocalTime& t)
{
    char b[32];
    // The widths are minimums, so an out-of-range value widens the stamp (year 12345 gives five
    // year digits); snprintf cuts off at the buffer rather than overrun it.
    std::snprintf(b, sizeof b, "%04d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute);
    return b;
}

std::string dateStamp(int year, int month, int day)
{
    char b[24];
    std::snprintf(b, sizeof b, "%04d%02d%02d", year, month, day);
    return b;
}

} // namespace answer
