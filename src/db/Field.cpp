/*
 * Field reads the value at its column of its data set's current record and converts it: asString()
 * to presented text, asBoolean() and asDateTime() to typed values. Each conversion reads value()
 * once, and value() returns Null when there is no current record, so the record position alone
 * never makes a read fail. Conversions throw DbError for value kinds they cannot represent.
 */
#include "Field.h"
#include "DataSet.h"
#include "DbError.h"
#include <charconv>
#include <cstdio>

namespace db {

namespace {

std::string rtrim(const std::string& s)
{
    std::size_t n = s.size();
    // Only spaces are removed, not tabs or other blanks.
    while (n > 0 && s[n - 1] == ' ')
        --n;
    return s.substr(0, n);
}

std::string ltrim(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    return s.substr(i);
}

std::string twoDigits(int v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

std::string formatDate(std::int32_t jdn)
{
    int y, m, d;
    dateFromJulianDay(jdn, y, m, d);
    char b[16];
    std::snprintf(b, sizeof b, "%02d/%02d/%04d", m, d, y);
    return b;
}

std::string formatTime(std::int32_t ms)
{
    const int s = ms / 1000;
    // For example 45296789 ms is 45296 s, giving "12:34:56"; the milliseconds are dropped.
    return twoDigits(s / 3600) + ":" + twoDigits(s / 60 % 60) + ":" + twoDigits(s % 60);
}

std::string formatDouble(double v)
{
    char b[64];
    // to_chars without a format gives the shortest text that reads back to the same double.
    auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}

std::string formatMoney(std::int64_t scaled)
{
    const bool neg = scaled < 0;
    // Negation is done in unsigned arithmetic, so the most negative value does not overflow.
    const std::uint64_t a = neg ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
    // Money carries four implied decimals: -123450 gives whole part 12 and fraction 3450, trimmed
    // to "345", so "-12.345".
    std::string s = std::to_string(a / 10000);
    std::uint64_t frac = a % 10000;
    if (frac != 0) {
        char b[8];
        std::snprintf(b, sizeof b, "%04llu", static_cast<unsigned long long>(frac));
        std::string f = b;
        while (!f.empty() && f.back() == '0')
            f.pop_back();
        s += "." + f;
    }
    return neg ? "-" + s : s;
}

} // namespace

Value Field::value() const
{
    if (!ds_->hasCurrent())
        return Value::null();
    return ds_->cursor_->value(ds_->row_, column_);
}

const std::string& Field::name() const { return ds_->columns().at(column_).name; }

ColumnType Field::type() const { return ds_->columns().at(column_).type; }

bool Field::isNull() const { return value().isNull(); }

std::string Field::asString() const
{
    const Value v = value();
    switch (v.kind) {
    case Value::Kind::Null:
        return {};
    case Value::Kind::Text:
        return rtrim(v.bytes);
    case Value::Kind::Bytes:
        return v.bytes;
    case Value::Kind::Logical:
        return v.logical ? "True" : "False";
    case Value::Kind::Integer:
        return std::to_string(v.integer);
    case Value::Kind::Double:
        // A numeric column keeps its stored digits, trimmed of blanks on both sides rather than
        // reformatted.
        if (!v.bytes.empty()) // Numeric: the stored digits
            return ltrim(rtrim(v.bytes));
        return formatDouble(v.number);
    case Value::Kind::Money:
        return formatMoney(v.integer);
    case Value::Kind::Date:
        return formatDate(v.julianDay);
    case Value::Kind::Time:
        return formatTime(v.msec);
    case Value::Kind::Timestamp:
        return formatDate(v.julianDay) + " " + formatTime(v.msec);
    case Value::Kind::Unsupported:
        break;
    }
    throw DbError("Column " + name() + " has a type that cannot be read");
}

bool Field::asBoolean() const
{
    const Value v = value();
    switch (v.kind) {
    case Value::Kind::Null:
        return false;
    case Value::Kind::Logical:
        return v.logical;
    case Value::Kind::Integer:
        // An integer counts as true when it is nonzero.
        return v.integer != 0;
    default:
        throw DbError("Column " + name() + " is not a logical column");
    }
}

DateTime Field::asDateTime() const
{
    const Value v = value();
    DateTime dt;
    switch (v.kind) {
    case Value::Kind::Null:
        return dt;
    case Value::Kind::Date:
    case Value::Kind::Timestamp:
        // Day number 0 is taken as an empty date, returned like NULL.
        if (v.julianDay == 0)
            return dt;
        dateFromJulianDay(v.julianDay, dt.year, dt.month, dt.day);
        if (v.kind == Value::Kind::Timestamp) {
            // 45296789 ms splits into hour 12, minute 34, second 56 and msec 789.
            dt.hour = v.msec / 3600000;
            dt.minute = v.msec / 60000 % 60;
            dt.second = v.msec / 1000 % 60;
            dt.msec = v.msec % 1000;
        }
        return dt;
    case Value::Kind::Time:
        // A time of day alone sits on the engine's day zero.
        dt.year = 1899; dt.month = 12; dt.day = 30;
        dt.hour = v.msec / 3600000;
        dt.minute = v.msec / 60000 % 60;
        dt.second = v.msec / 1000 % 60;
        dt.msec = v.msec % 1000;
        return dt;
    default:
        throw DbError("Column " + name() + " is not a date or time column");
    }
}

} // namespace db
