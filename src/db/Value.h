#pragma once
#include <cstdint>
#include <string>

namespace db {

// Engine-neutral column types (the engine maps its own type codes onto these).
enum class ColumnType {
    Logical, Numeric, Date, Character, CICharacter, Memo, Binary, Image, Double, CurDouble, Integer, ShortInt,
    Time, Timestamp, ModTime, AutoInc, RowVersion, Raw, Money, LongLong, Unsupported
};

struct ColumnInfo {
    std::string name;
    ColumnType type = ColumnType::Character;
    int length = 0;
    int decimals = 0;
    int engineTypeCode = 0; // the file's own type code, for messages about unsupported columns
};

// A calendar date with a time of day; year 0 means "no date".
struct DateTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, msec = 0;
    bool isValid() const { return year != 0; }
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// One stored value of one column, as the engine decoded it.
struct Value {
    enum class Kind { Null, Text, Logical, Integer, Double, Money, Date, Time, Timestamp, Bytes, Unsupported };
    Kind kind = Kind::Null;
    std::string bytes;     // Text (trailing blanks kept as stored), Bytes, or Numeric's stored text
    bool logical = false;
    std::int64_t integer = 0; // Integer; Money scaled by 10000
    double number = 0;        // Double
    std::int32_t julianDay = 0; // Date, Timestamp
    std::int32_t msec = 0;      // Time, Timestamp
    int decimals = 0;           // Double/Numeric presentation

    static Value null() { return {}; }
    static Value text(std::string s) { Value v; v.kind = Kind::Text; v.bytes = std::move(s); return v; }
    static Value boolean(bool b) { Value v; v.kind = Kind::Logical; v.logical = b; return v; }
    static Value integerValue(std::int64_t i) { Value v; v.kind = Kind::Integer; v.integer = i; return v; }
    static Value date(std::int32_t jdn) { Value v; v.kind = Kind::Date; v.julianDay = jdn; return v; }
    bool isNull() const { return kind == Kind::Null; }
};

// Julian day number <-> calendar date (proleptic Gregorian).
std::int32_t julianDayFromDate(int year, int month, int day);
void dateFromJulianDay(std::int32_t jdn, int& year, int& month, int& day);

} // namespace db
