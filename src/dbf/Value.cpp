/*
 * Builds cells of each type and turns them into text or compares them. Each factory sets the type
 * tag and only the members that type reads, so toString and operator== look at those members
 * alone.
 */
#include "dbf/Value.h"
#include <cstdio>

namespace dbf {

Value Value::text(std::string bytes)
{
    Value v;
    v.type_ = Type::Text;
    v.text_ = std::move(bytes);
    return v;
}

Value Value::bytes(std::string bytes)
{
    Value v;
    v.type_ = Type::Bytes;
    v.text_ = std::move(bytes);
    return v;
}

Value Value::number(double n)
{
    char buf[64];
    // %.15g gives 0.1 as "0.1" and 1e20 as "1e+20"; that text is what text() and toString()
    // return.
    std::snprintf(buf, sizeof buf, "%.15g", n);
    return number(n, buf);
}

Value Value::number(double n, std::string asWritten)
{
    Value v;
    v.type_ = Type::Number;
    v.number_ = n;
    v.text_ = std::move(asWritten);
    return v;
}

Value Value::logical(bool b)
{
    Value v;
    v.type_ = Type::Logical;
    v.logical_ = b;
    return v;
}

Value Value::date(int year, int month, int day)
{
    Value v;
    v.type_ = Type::Date;
    v.dateTime_ = DateTime{year, month, day};
    return v;
}

Value Value::dateTime(const DateTime& dt)
{
    Value v;
    v.type_ = Type::DateTime;
    v.dateTime_ = dt;
    return v;
}

std::string Value::toString() const
{
    char buf[64];
    switch (type_) {
    case Type::Null:
        return {};
    case Type::Text:
    case Type::Bytes:
    case Type::Number:
        return text_;
    case Type::Logical:
        return logical_ ? "T" : "F";
    case Type::Date:
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", dateTime_.year, dateTime_.month, dateTime_.day);
        return buf;
    case Type::DateTime:
        // Milliseconds are left out of the text.
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", dateTime_.year, dateTime_.month,
                      dateTime_.day, dateTime_.hour, dateTime_.minute, dateTime_.second);
        return buf;
    }
    return {};
}

bool operator==(const Value& a, const Value& b)
{
    // A Text and a Bytes value with the same bytes differ, as do a Number and a Text.
    if (a.type_ != b.type_)
        return false;
    switch (a.type_) {
    case Value::Type::Null:
        return true;
    case Value::Type::Text:
    case Value::Type::Bytes:
        return a.text_ == b.text_;
    case Value::Type::Number:
        // Only the double is compared, so numbers written as "1.50" and "1.5" are equal.
        return a.number_ == b.number_;
    case Value::Type::Logical:
        return a.logical_ == b.logical_;
    case Value::Type::Date:
    case Value::Type::DateTime:
        // Every DateTime field counts, milliseconds included, although toString omits them.
        return a.dateTime_ == b.dateTime_;
    }
    return false;
}

} // namespace dbf
