#pragma once
#include <cstdint>
#include <string>

namespace dbf {

// A calendar date with a time of day; dates of D fields carry 00:00:00.000.
struct DateTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, msec = 0;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// One cell of a table, typed by what the field holds:
//   Null      empty D/T/N/F/L, a NULL of a nullable field, a memo field without a memo
//   Text      C, V and text memos (M): the bytes as stored, C/V without trailing blanks; never converted
//   Number    N, F, I, Y, B (double): number() and, in text(), the number as written in the file (N, F)
//             or formatted (I as an integer, Y with four decimals, B shortest round-trip form)
//   Logical   L
//   Date      D (time part zero)
//   DateTime  T (milliseconds rounded to the second)
//   Bytes     binary memos (G, P, W, dBase B, FoxPro binary memo blocks) and Q
class Value {
public:
    enum class Type { Null, Text, Number, Logical, Date, DateTime, Bytes };

    Value() = default;  // Null
    static Value null() { return {}; }
    static Value text(std::string bytes);
    static Value bytes(std::string bytes);
    static Value number(double n);
    static Value number(double n, std::string asWritten);
    static Value logical(bool b);
    static Value date(int year, int month, int day);
    static Value dateTime(const DateTime& dt);

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::Null; }
    // Text, Bytes: the bytes; Number: the number's text; other types: empty.
    const std::string& text() const { return text_; }
    double number() const { return number_; }
    bool logical() const { return logical_; }
    // Date and DateTime values.
    const DateTime& dateTime() const { return dateTime_; }

    // The cell as text: Text/Bytes as stored, numbers as written, dates "YYYY-MM-DD", date-times
    // "YYYY-MM-DD HH:MM:SS", logicals "T"/"F", Null empty.
    std::string toString() const;

    friend bool operator==(const Value&, const Value&);

private:
    Type type_ = Type::Null;
    std::string text_;
    double number_ = 0;
    bool logical_ = false;
    DateTime dateTime_;
};

} // namespace dbf
