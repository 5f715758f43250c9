/*
 * Compares decoded column values and sorts rows by them: compareValues orders two values of one
 * column, and sortedOrder applies it column by column to yield a permutation of row indexes.
 */
#include "ValueOrder.h"
#include <algorithm>
#include <numeric>
#include <string>

namespace db {

namespace {

template <typename T> int threeWay(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

} // namespace

std::string rtrim(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// Only ASCII a to z are folded; bytes from 0x80 up compare as stored.
unsigned char foldCase(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

int compareBytes(const std::string& a, const std::string& b, bool ignoreCase)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = a[i], y = b[i];
        if (ignoreCase) {
            x = foldCase(x);
            y = foldCase(y);
        }
        if (x != y)
            return x < y ? -1 : 1;
    }
    // With equal leading bytes the shorter text sorts first, so "AB" comes before "ABC".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int compareValues(const Value& a, const Value& b, ColumnType type)
{
    // A null sorts before any non-null value and equals another null: a null a against a non-null
    // b gives threeWay(false, true), which is -1.
    if (a.isNull() || b.isNull())
        return threeWay(!a.isNull(), !b.isNull());
    // Chooses by a's kind only, both values being read as that kind; Unsupported values compare
    // equal.
    switch (a.kind) {
    case Value::Kind::Text:
        // Trailing blanks are ignored, so "AB " equals "AB".
        return compareBytes(rtrim(a.bytes), rtrim(b.bytes), type == ColumnType::CICharacter);
    case Value::Kind::Bytes:
        return compareBytes(a.bytes, b.bytes, false);
    case Value::Kind::Logical:
        return threeWay(a.logical, b.logical);
    case Value::Kind::Integer:
    case Value::Kind::Money:
        return threeWay(a.integer, b.integer);
    case Value::Kind::Double:
        return threeWay(a.number, b.number);
    case Value::Kind::Date:
        return threeWay(a.julianDay, b.julianDay);
    case Value::Kind::Time:
        return threeWay(a.msec, b.msec);
    case Value::Kind::Timestamp:
        return a.julianDay != b.julianDay ? threeWay(a.julianDay, b.julianDay) : threeWay(a.msec, b.msec);
    case Value::Kind::Null:
    case Value::Kind::Unsupported:
        break;
    }
    return 0;
}

std::vector<std::size_t> sortedOrder(const std::vector<std::vector<Value>>& keys, const std::vector<ColumnType>& types,
                                     const std::vector<bool>& descending)
{
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable, so rows equal on every key keep their original order; each row must hold one value
    // per entry of types, and descending must have as many entries.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        for (std::size_t i = 0; i < types.size(); ++i) {
            int c = compareValues(keys[a][i], keys[b][i], types[i]);
            if (descending[i])
                c = -c;
            if (c != 0)
                return c < 0;
        }
        return false;
    });
    return order;
}

} // namespace db
