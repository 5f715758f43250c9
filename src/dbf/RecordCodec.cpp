/*
 * Converts between a record's raw bytes and `Value`s, one field at a time. `decode` reads a field,
 * using the field's null bit and, for variable-length fields, the length bit. `encode` writes a
 * field: it first calls `blank` to reset the field's bytes and both bits, then stores the value
 * and sends memo data through a `MemoWriter`. Date fields are stored as "YYYYMMDD" text, and
 * date-time fields as a Julian day number and milliseconds. The two day-count helpers convert
 * between these and calendar dates, and `validDate` uses them to reject impossible dates.
 */
#include "dbf/TableImpl.h"
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace dbf {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Counts years from March, so that February, with its leap day, ends the counted year;
    // 1970-01-01 gives 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
void civilFromDays(std::int64_t z, int& y, int& m, int& d)
{
    // Inverse of `daysFromCivil`: 0 gives 1970-01-01. The final `m <= 2` moves January and
    // February back into the calendar year.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}
constexpr std::int64_t JulianDayOf1970 = 2440588;

bool validDate(int y, int m, int d)
{
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > 31)
        return false;
    int yy, mm, dd;
    // A date is valid when it survives the round trip: 2023-02-30 comes back as 2023-03-02, so it
    // is rejected.
    civilFromDays(daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)), yy, mm, dd);
    return yy == y && mm == m && dd == d;
}

} // namespace

Value Table::Impl::decode(const std::string& rec, int i) const
{
    const Field& f = fields[static_cast<std::size_t>(i)];
    // A set null bit wins over whatever bytes the field holds.
    if (flag(rec, nullBit[static_cast<std::size_t>(i)]))
        return Value::null();
    const char* p = rec.data() + f.offset;
    const auto* up = reinterpret_cast<const unsigned char*>(p);
    const std::string raw(p, static_cast<std::size_t>(f.length));
    switch (f.kind) {
    case FieldKind::Character:
        return Value::text(trimRight(raw));
    case FieldKind::Numeric:
    case FieldKind::Float: {
        std::string t = trim(raw);
        // Asterisks around the number are stripped before parsing. A comma is read as a decimal
        // point, but the text without asterisks is kept as it was written. Text that parses to no
        // number gives null; a leading number followed by other text is accepted.
        while (!t.empty() && t.front() == '*')
            t.erase(0, 1);
        while (!t.empty() && t.back() == '*')
            t.pop_back();
        if (t.empty())
            return Value::null();
        std::string parse = t;
        std::replace(parse.begin(), parse.end(), ',', '.');
        char* end = nullptr;
        const double n = std::strtod(parse.c_str(), &end);
        if (end == parse.c_str())
            return Value::null();
        return Value::number(n, t);
    }
    case FieldKind::Logical:
        // Any byte other than the eight letters, e.g. '?' or a space, gives null.
        switch (p[0]) {
        case 'T': case 't': case 'Y': case 'y': return Value::logical(true);
        case 'F': case 'f': case 'N': case 'n': return Value::logical(false);
        default: return Value::null();
        }
    case FieldKind::Date: {
        int y = 0, m = 0, d = 0;
        // All eight bytes must be digits, so a blank date gives null.
        for (int k = 0; k < 8; ++k)
            if (p[k] < '0' || p[k] > '9')
                return Value::null();
        y = std::atoi(std::string(p, 4).c_str());
        m = std::atoi(std::string(p + 4, 2).c_str());
        d = std::atoi(std::string(p + 6, 2).c_str());
        if (!validDate(y, m, d))
            return Value::null();
        return Value::date(y, m, d);
    }
    case FieldKind::DateTime: {
        const std::uint32_t jdn = le32(up);
        std::uint32_t ms = le32(up + 4);
        // A zero day number, an all-blank field or four spaces in the day number mean an empty
        // value.
        if (jdn == 0 || trim(raw).empty() || jdn == 0x20202020u)
            return Value::null();
        std::int64_t days = static_cast<std::int64_t>(jdn) - JulianDayOf1970;
        // The milliseconds are rounded to the nearest second and may carry into the next day:
        // 86399600 ms becomes 86400 s, so one day is added and the time is 00:00:00.
        std::uint64_t secs = (static_cast<std::uint64_t>(ms) + 500) / 1000;
        days += static_cast<std::int64_t>(secs / 86400);
        secs %= 86400;
        DateTime dt;
        civilFromDays(days, dt.year, dt.month, dt.day);
        dt.hour = static_cast<int>(secs / 3600);
        dt.minute = static_cast<int>(secs / 60 % 60);
        dt.second = static_cast<int>(secs % 60);
        return Value::dateTime(dt);
    }
    case FieldKind::Integer: {
        const auto n = static_cast<std::int32_t>(le32(up));
        return Value::number(n, std::to_string(n));
    }
    case FieldKind::Currency: {
        std::int64_t n = 0;
        std::memcpy(&n, p, 8);  // little-endian hosts only (x86, ARM)
        char buf[48];
        // The magnitude is computed as -(n+1)+1 so that the most negative value is never negated;
        // e.g. -12345 is shown as "-1.2345".
        const std::uint64_t a = n < 0 ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
        std::snprintf(buf, sizeof buf, "%s%llu.%04llu", n < 0 ? "-" : "", static_cast<unsigned long long>(a / 10000),
                      static_cast<unsigned long long>(a % 10000));
        return Value::number(static_cast<double>(n) / 10000.0, buf);
    }
    case FieldKind::Double: {
        double n = 0;
        std::memcpy(&n, p, 8);
        char buf[48];
        std::snprintf(buf, sizeof buf, "%.17g", n);
        // The shortest form that reads back as the same double is kept: 0.1 is shown as "0.1", and
        // 17 digits are used only when 15 lose the value.
        std::snprintf(buf, sizeof buf, "%.15g", n);
        if (std::strtod(buf, nullptr) != n)
            std::snprintf(buf, sizeof buf, "%.17g", n);
        return Value::number(n, buf);
    }
    case FieldKind::Memo:
    case FieldKind::BinaryMemo: {
        const std::uint32_t block = memoRef(rec, f);
        if (block == 0)
            return Value::null();
        if (!memo.isOpen())
            fail("its memo file is not open");
        const auto m = readMemo(memo, block);
        if (!m)
            return Value::null();
        // A Memo field gives text, except in a Fox memo file when the block's type is not the text
        // type; those blocks, and all BinaryMemo fields, give bytes.
        if (f.kind == FieldKind::Memo && !(memoKind == MemoKind::Fox && m->type != FoxTextMemo))
            return Value::text(m->data);
        return Value::bytes(m->data);
    }
    case FieldKind::Varchar:
    case FieldKind::Varbinary: {
        std::string v = raw;
        // When the length bit is set, the field's last byte holds the length, capped at the
        // field's width minus one; otherwise the whole field is the value, with nothing trimmed.
        if (flag(rec, varBit[static_cast<std::size_t>(i)]))
            v.resize(std::min<std::size_t>(static_cast<unsigned char>(raw.back()), raw.size() - 1));
        return f.kind == FieldKind::Varchar ? Value::text(v) : Value::bytes(v);
    }
    }
    return Value::null();
}

void Table::Impl::blank(std::string& rec, int i) const
{
    const Field& f = fields[static_cast<std::size_t>(i)];
    char fill = ' ';
    switch (f.kind) {
    case FieldKind::DateTime:
    case FieldKind::Integer:
    case FieldKind::Currency:
    case FieldKind::Double:
    case FieldKind::Varchar:
    case FieldKind::Varbinary:
        // Binary kinds are zero-filled and text kinds space-filled. A 4-byte memo pointer is
        // zeroed and a text one is blanked, so `memoRef` reads either as block 0.
        fill = '\0';
        break;
    case FieldKind::Memo:
    case FieldKind::BinaryMemo:
        fill = f.length == 4 ? '\0' : ' ';
        break;
    default:
        break;
    }
    std::fill(rec.begin() + static_cast<std::ptrdiff_t>(f.offset),
              rec.begin() + static_cast<std::ptrdiff_t>(f.offset + static_cast<std::size_t>(f.length)), fill);
    setFlag(rec, varBit[static_cast<std::size_t>(i)], false);
    setFlag(rec, nullBit[static_cast<std::size_t>(i)], false);
}

void Table::Impl::encode(std::string& rec, int i, const Value& v, MemoWriter& mw) const
{
    const Field& f = fields[static_cast<std::size_t>(i)];
    // Every path starts from the blank field, so bytes of an earlier value never remain behind a
    // shorter one.
    blank(rec, i);
    const std::size_t len = static_cast<std::size_t>(f.length);
    char* p = rec.data() + f.offset;
    auto* up = reinterpret_cast<unsigned char*>(p);
    if (v.isNull()) {
        // In a nullable field, null sets the null bit. In any other field it leaves the blank
        // bytes, and for variable-length fields it sets the length bit over a zero length byte,
        // i.e. an empty value.
        if (f.nullable) {
            setFlag(rec, nullBit[static_cast<std::size_t>(i)], true);
            return;
        }
        if (f.kind == FieldKind::Varchar || f.kind == FieldKind::Varbinary) {
            setFlag(rec, varBit[static_cast<std::size_t>(i)], true);  // empty text of length 0
        }
        return;
    }
    auto numberOf = [&](const Value& val) -> double {
        if (val.type() == Value::Type::Number)
            return val.number();
        if (val.type() == Value::Type::Text) {
            std::string t = trim(val.text());
            std::replace(t.begin(), t.end(), ',', '.');
            char* end = nullptr;
            const double n = std::strtod(t.c_str(), &end);
            // Text must parse in full to count as a number: "12,5" gives 12.5, but "12x" fails.
            if (!t.empty() && end == t.c_str() + t.size())
                return n;
        }
        if (val.type() == Value::Type::Logical)
            return val.logical() ? 1 : 0;
        fail("field " + f.name + " needs a number, not \"" + val.toString() + "\"");
    };
    auto dateOf = [&](const Value& val) -> DateTime {
        if (val.type() == Value::Type::Date || val.type() == Value::Type::DateTime)
            return val.dateTime();
        if (val.type() == Value::Type::Text) {
            const std::string t = trim(val.text());
            DateTime dt;
            int n = 0;
            // Three text forms are accepted: "2024-03-05 13:45:00", "2024-03-05", and exactly
            // eight digits "20240305". Each must also be a valid date.
            if (std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &dt.year, &dt.month, &dt.day, &dt.hour, &dt.minute,
                            &dt.second, &n) == 6 ||
                std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &dt.year, &dt.month, &dt.day, &n) == 3 ||
                (t.size() == 8 && std::sscanf(t.c_str(), "%4d%2d%2d%n", &dt.year, &dt.month, &dt.day, &n) == 3)) {
                if (validDate(dt.year, dt.month, dt.day))
                    return dt;
            }
        }
        fail("field " + f.name + " needs a date, not \"" + val.toString() + "\"");
    };
    switch (f.kind) {
    case FieldKind::Character: {
        const std::string t = v.toString();
        std::memcpy(p, t.data(), std::min(len, t.size()));
        return;
    }
    case FieldKind::Numeric:
    case FieldKind::Float: {
        const double n = numberOf(v);
        if (!std::isfinite(n))
            fail("field " + f.name + " cannot hold " + v.toString());
        char buf[400];
        // The number is right-aligned to the field's width with its decimals. For a field of 8
        // with 2 decimals, 3.14159 gives "    3.14", while 123456.789 needs 9 characters and
        // fails.
        const int w = std::snprintf(buf, sizeof buf, "%*.*f", static_cast<int>(len), f.decimals, n);
        if (w < 0 || static_cast<std::size_t>(w) > len)
            fail("the value " + v.toString() + " does not fit field " + f.name + " (" + std::to_string(f.length) +
                 "," + std::to_string(f.decimals) + ")");
        std::memcpy(p, buf, len);
        return;
    }
    case FieldKind::Logical: {
        if (v.type() == Value::Type::Logical) {
            p[0] = v.logical() ? 'T' : 'F';
            return;
        }
        const std::string t = trim(v.toString());
        // Single letters of either case are stored in upper case. Empty text or "?" leaves the
        // blank space, which decodes as null.
        if (t.size() == 1 && std::strchr("TtYyFfNn", t[0])) {
            p[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
            return;
        }
        if (t.empty() || t == "?")
            return;
        fail("field " + f.name + " needs T or F, not \"" + t + "\"");
    }
    case FieldKind::Date: {
        const DateTime dt = dateOf(v);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", dt.year, dt.month, dt.day);
        std::memcpy(p, buf, 8);
        return;
    }
    case FieldKind::DateTime: {
        const DateTime dt = dateOf(v);
        // 2000-01-01 gives 10957 days plus 2440588, i.e. day number 2451545.
        const std::int64_t jdn =
            daysFromCivil(dt.year, static_cast<unsigned>(dt.month), static_cast<unsigned>(dt.day)) + JulianDayOf1970;
        const std::uint32_t ms =
            static_cast<std::uint32_t>(((dt.hour * 60 + dt.minute) * 60 + dt.second) * 1000 + dt.msec);
        putLe32(up, static_cast<std::uint32_t>(jdn));
        putLe32(up + 4, ms);
        return;
    }
    case FieldKind::Integer: {
        const double n = std::round(numberOf(v));
        // The range is checked on the rounded double before any integer cast.
        if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
            fail("the value " + v.toString() + " does not fit field " + f.name);
        putLe32(up, static_cast<std::uint32_t>(static_cast<std::int32_t>(n)));
        return;
    }
    case FieldKind::Currency: {
        // Stored as an integer count of ten-thousandths: 1.23456 becomes 12346. The negated test
        // also rejects NaN.
        const double n = std::round(numberOf(v) * 10000.0);
        if (!(std::fabs(n) < 9.2e18))
            fail("the value " + v.toString() + " does not fit field " + f.name);
        const auto c = static_cast<std::int64_t>(n);
        std::memcpy(p, &c, 8);
        return;
    }
    case FieldKind::Double: {
        const double n = numberOf(v);
        std::memcpy(p, &n, 8);
        return;
    }
    case FieldKind::Memo:
    case FieldKind::BinaryMemo: {
        const std::string& data = v.type() == Value::Type::Text || v.type() == Value::Type::Bytes ? v.text()
                                                                                                 : v.toString();
        // Empty data writes no block, so the pointer stays blank and decodes as null.
        if (data.empty())
            return;
        MemoBlock m;
        // The Fox block type records whether the memo was text, so `decode` can hand it back as
        // text or bytes.
        m.type = (f.kind == FieldKind::Memo && v.type() != Value::Type::Bytes) ? FoxTextMemo : FoxBinaryMemo;
        m.data = data;
        putMemoRef(rec, f, mw.write(m));
        return;
    }
    case FieldKind::Varchar:
    case FieldKind::Varbinary: {
        const std::string t = v.toString();
        // A value that fills the field or is longer is cut to the field's width and stored without
        // the length bit. A shorter one gets its length in the last byte, e.g. "abc" in a 10-byte
        // field stores 3 at byte 9.
        if (t.size() >= len) {
            std::memcpy(p, t.data(), len);
            return;
        }
        std::memcpy(p, t.data(), t.size());
        up[len - 1] = static_cast<unsigned char>(t.size());
        setFlag(rec, varBit[static_cast<std::size_t>(i)], true);
        return;
    }
    }
}

} // namespace dbf
