/*
 * Builds the fixed-width carrier line. textColumn cuts or space-pads each value, digitsOf keeps
 * only ASCII digits for the numeric columns, and formatLine joins ten columns whose widths add up
 * to LineLength (187).
 */
#include "InsuranceLine.h"

namespace exportinsurance {

std::string textColumn(const std::string& value, std::size_t width)
{
    std::string s = value.substr(0, width);
    s.resize(width, ' ');
    return s;
}

std::string digitsOf(const std::string& value)
{
    std::string d;
    for (char c : value)
        if (c >= '0' && c <= '9')
            d += c;
    return d;
}

std::string zipColumn(const std::string& value) { return textColumn(digitsOf(value), 5); }

std::string phoneColumn(const std::string& value)
{
    std::string d = digitsOf(value);
    // Example: "(555) 1234" gives the digits 5551234, zero-filled to 0005551234; 14 digits keep
    // the first 10; no digits give 10 spaces.
    if (!d.empty() && d.size() < 10)
        d.insert(0, 10 - d.size(), '0');
    return textColumn(d, 10);
}

std::string extensionColumn(const std::string& value) { return textColumn(digitsOf(value), 5); }

std::string formatLine(const Carrier& c)
{
    std::string line;
    line.reserve(LineLength);
    line += textColumn(c.code, 15);
    line += textColumn(c.name, 40);
    line += textColumn(c.street1, 40);
    line += textColumn(c.street2, 40);
    line += textColumn(c.city, 20);
    line += textColumn(c.state, 2);
    line += zipColumn(c.zip);
    line += phoneColumn(c.phone);
    line += extensionColumn(c.extension);
    line += phoneColumn(c.fax);
    return line;
}

} // namespace exportinsurance
