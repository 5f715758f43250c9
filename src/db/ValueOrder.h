#pragma once
#include "Value.h"
#include <vector>

namespace db {

// Orders two values of one column by the column's type: text by its bytes without trailing blanks (letter case
// ignored for case-insensitive columns), numbers as numbers, dates and times in time order; NULL comes first.
int compareValues(const Value& a, const Value& b, ColumnType type);

// The order of rows for ORDER BY: keys[row][i] is the value of the i-th ORDER BY column of a row. Stable, so
// rows with equal keys keep their order.
std::vector<std::size_t> sortedOrder(const std::vector<std::vector<Value>>& keys, const std::vector<ColumnType>& types,
                                     const std::vector<bool>& descending);

} // namespace db
