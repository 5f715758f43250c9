#pragma once
#include "Value.h"
#include <string>
#include <vector>

namespace db {

// A stored text without its trailing blanks.
std::string rtrim(std::string s);

// Letter case of a-z folded to A-Z; every other byte as it is.
unsigned char foldCase(unsigned char c);

// Compares two texts byte by byte (a-z folded first when ignoreCase is set): -1, 0 or 1.
int compareBytes(const std::string& a, const std::string& b, bool ignoreCase);

// Orders two values of one column by the column's type: text by its bytes without trailing blanks (letter case
// ignored for case-insensitive columns), numbers as numbers, dates and times in time order; NULL comes first.
int compareValues(const Value& a, const Value& b, ColumnType type);

// The order of rows for ORDER BY: keys[row][i] is the value of the i-th ORDER BY column of a row. Stable, so
// rows with equal keys keep their order.
std::vector<std::size_t> sortedOrder(const std::vector<std::vector<Value>>& keys, const std::vector<ColumnType>& types,
                                     const std::vector<bool>& descending);

} // namespace db
