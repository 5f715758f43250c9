#pragma once
#include <cstddef>
#include <string>

namespace exportinsurance {

// One carrier of mwins.adt: each column's text as the data-access layer presents it.
struct Carrier {
    std::string code, name, street1, street2, city, state, zip, phone, extension, fax;
};

// Every line of Insurance.dat holds this many bytes before its CR LF.
inline constexpr std::size_t LineLength = 187;

// Left-aligned, padded with spaces to the width, a longer value cut at the width.
std::string textColumn(const std::string& value, std::size_t width);
// Only the bytes "0" to "9" of the value, in their order.
std::string digitsOf(const std::string& value);
// Zip Code: the digits, at most 5, padded to 5.
std::string zipColumn(const std::string& value);
// Phone and Fax: the digits zero-filled on the left to 10 (when there is at least one), padded and cut to 10,
// so of 11 or more digits the first 10 remain; no digits give 10 spaces.
std::string phoneColumn(const std::string& value);
// Extension: the digits, padded and cut to 5, no zero filling.
std::string extensionColumn(const std::string& value);

// The fixed-width line of one carrier (without line end):
// Code 1-15, Name 16-55, Street 1 56-95, Street 2 96-135, City 136-155, State 156-157, Zip Code 158-162,
// Phone 163-172, Extension 173-177, Fax 178-187.
std::string formatLine(const Carrier& carrier);

} // namespace exportinsurance
