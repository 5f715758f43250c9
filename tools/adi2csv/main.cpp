// adi2csv INDEX.adi [TAG]: prints an index file of the engine as CSV (RFC 4180, lines ending CR LF) for support
// staff and tests, with the same checks the native engine makes before it uses an index.
//
// Without TAG: a header row, then one line per tag: name, key expression, FOR condition, key length, unique
// (T/F), descending (T/F), header page, root page. With TAG (letter case ignored): a header row "Key,Record",
// then every entry in stored order. Keys are shown per segment when the table beside the index (same base
// name, .adt) gives the columns: Character text as stored without trailing blanks (8-bit bytes untouched),
// numbers in the shortest form that reads back to the same value, dates YYYY-MM-DD; segments separated by ';'.
// Without the table, or for an expression it does not describe, a key is shown in hex.
// Exit code 0; 1 when the index or the tag cannot be read (message on standard error); 2 for a usage error.
#include "CsvOutput.h"
#include "db/AdiIndex.h"
#include "db/AdtTable.h"
#include "db/DbError.h"
#include "db/Value.h"
#include "platform/FsPath.h"
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace {

std::string hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The number an 8-byte numeric key holds.
double numberOfKey(std::string_view k)
{
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = bits << 8 | static_cast<unsigned char>(k[static_cast<std::size_t>(i)]);
    bits = (bits >> 63) ? bits & ~(std::uint64_t{1} << 63) : ~bits;
    double v = 0;
    std::memcpy(&v, &bits, 8);
    return v;
}

// How each segment of a tag's keys reads: its width and the type of its column.
struct Segment {
    std::size_t width;
    db::ColumnType type;
};

bool describe(const db::AdiTag& tag, const db::AdtTableFile* table, std::vector<Segment>& out)
{
    if (!table)
        return false;
    const auto segments = db::parseAdiExpression(tag.expression);
    if (!segments)
        return false;
    std::size_t total = 0;
    for (const db::AdiSegment& s : *segments) {
        if (s.column >= table->layout().columns.size())
            return false;
        const auto& c = table->layout().columns[s.column];
        switch (c.info.type) {
        case db::ColumnType::Character:
        case db::ColumnType::CICharacter:
            out.push_back({c.length, c.info.type});
            break;
        case db::ColumnType::Double:
        case db::ColumnType::Integer:
        case db::ColumnType::ShortInt:
        case db::ColumnType::AutoInc:
        case db::ColumnType::Date:
            out.push_back({8, c.info.type});
            break;
        default:
            return false;
        }
        total += out.back().width;
    }
    return total == tag.keyLength;
}

std::string keyText(std::string_view key, const std::vector<Segment>& segments)
{
    if (segments.empty())
        return hex(key);
    std::string out;
    std::size_t at = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::string_view k = key.substr(at, segments[i].width);
        at += segments[i].width;
        if (i)
            out += ';';
        if (segments[i].type == db::ColumnType::Character || segments[i].type == db::ColumnType::CICharacter) {
            std::string t(k);
            while (!t.empty() && t.back() == ' ')
                t.pop_back();
            out += t;
        } else if (segments[i].type == db::ColumnType::Date) {
            int y, m, d;
            db::dateFromJulianDay(static_cast<std::int32_t>(numberOfKey(k)), y, m, d);
            char b[32];
            std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
            out += b;
        } else {
            char b[64];
            const auto r = std::to_chars(b, b + sizeof b, numberOfKey(k));
            out.append(b, r.ptr);
        }
    }
    return out;
}

bool sameIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    csvout::binaryStandardOutput();
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: adi2csv INDEX.adi [TAG]\n";
        return 2;
    }
    try {
        const auto path = platform::fsPath(argv[1]);
        const db::AdiIndex index(path);
        std::unique_ptr<db::AdtTableFile> table;
        auto tablePath = path;
        tablePath.replace_extension(".adt");
        tablePath = db::findFile(tablePath);
        std::error_code ec;
        if (std::filesystem::is_regular_file(tablePath, ec)) {
            try {
                table = std::make_unique<db::AdtTableFile>(tablePath);
            } catch (const db::DbError&) {
            }
        }
        if (argc == 2) {
            std::cout << "Tag,Expression,Condition,Key Length,Unique,Descending,Header Page,Root Page\r\n";
            for (const db::AdiTag& t : index.tags())
                std::cout << csvout::field(t.name) << ',' << csvout::field(t.expression) << ',' << csvout::field(t.condition) << ','
                          << t.keyLength << ',' << (t.unique ? 'T' : 'F') << ',' << (t.descending ? 'T' : 'F') << ','
                          << t.headerPage << ',' << t.root << "\r\n";
            return std::cout ? 0 : 1;
        }
        for (const db::AdiTag& t : index.tags()) {
            if (!sameIgnoringCase(t.name, argv[2]))
                continue;
            std::vector<Segment> segments;
            if (!describe(t, table.get(), segments))
                segments.clear();
            // Record numbers beyond the table fail the check only when the table is there to tell.
            const std::uint64_t maxRecord = table ? table->layout().slotCount : 0xFFFFFFFFu;
            std::string out = "Key,Record\r\n";
            index.walk(t, maxRecord, [&](std::string_view key, std::uint32_t record) {
                out += csvout::field(keyText(key, segments)) + "," + std::to_string(record) + "\r\n";
            });
            std::cout << out;
            return std::cout ? 0 : 1;
        }
        std::cerr << index.name() << ": no tag " << argv[2] << "\n";
        return 1;
    } catch (const db::DbError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
