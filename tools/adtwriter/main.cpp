// adtwriter: writes a table, or a data dictionary, in the engine's file layout.
//
//   adtwriter TABLE.adt "Name:Type[:length[:decimals]]"... < rows.csv
//       Reads CSV in the form adt2csv prints (a header row naming the columns, then one record per line; an
//       empty field is NULL) and writes TABLE.adt (and its .adm when it has memo columns).
//       Types: Character CICharacter Logical Numeric Date Time Timestamp ModTime Integer ShortInt AutoInc
//       RowVersion Double CurDouble Money Memo Binary Image Raw.
//   adtwriter --dictionary DICT.add NAME=FILE...
//       Writes a data dictionary listing the tables.
#include "AdtWriter.h"
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>

namespace {

// Name and type of one command-line column, kept so parseCell can read each CSV field by its
// column's type and name the column in errors.
struct ColumnSpec {
    std::string name;
    adt::Type type;
};

const std::map<std::string, adt::Type>& typeNames()
{
    // Built on first call and reused; lookups are exact, so "character" is rejected as a bad
    // column.
    static const std::map<std::string, adt::Type> names = {
        {"Character", adt::Type::Character}, {"CICharacter", adt::Type::CICharacter}, {"Logical", adt::Type::Logical},
        {"Numeric", adt::Type::Numeric}, {"Date", adt::Type::Date}, {"Time", adt::Type::Time},
        {"Timestamp", adt::Type::Timestamp}, {"ModTime", adt::Type::ModTime}, {"Integer", adt::Type::Integer},
        {"ShortInt", adt::Type::ShortInt}, {"AutoInc", adt::Type::AutoInc}, {"RowVersion", adt::Type::RowVersion},
        {"Double", adt::Type::Double}, {"CurDouble", adt::Type::CurDouble}, {"Money", adt::Type::Money},
        {"Memo", adt::Type::Memo}, {"Binary", adt::Type::Binary}, {"Image", adt::Type::Image}, {"Raw", adt::Type::Raw}};
    return names;
}

// One CSV record (RFC 4180); false at the end of the input.
bool readRecord(std::istream& in, std::vector<std::string>& fields)
{
    // Returning false only when EOF is the very first character means a last line without a line
    // break still yields its record, while a trailing line break adds no empty record.
    fields.clear();
    int c = in.get();
    if (c == EOF)
        return false;
    std::string field;
    bool quoted = false;
    for (;; c = in.get()) {
        // Inside quotes every character, line breaks included, joins the field; a doubled quote
        // gives one, so "a""b" reads as a"b, and a lone quote ends the quoting.
        if (quoted) {
            if (c == EOF)
                throw std::runtime_error("CSV input ends inside a quoted field");
            if (c == '"') {
                if (in.peek() == '"') {
                    in.get();
                    field += '"';
                } else {
                    quoted = false;
                }
            } else {
                field += static_cast<char>(c);
            }
            continue;
        }
        if (c == '"' && field.empty()) {
            quoted = true;
        } else if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else if (c == '\r' || c == '\n' || c == EOF) {
            if (c == '\r' && in.peek() == '\n')
                in.get();
            fields.push_back(field);
            return true;
        } else {
            field += static_cast<char>(c);
        }
    }
}

adt::Cell parseCell(const std::string& text, const ColumnSpec& col)
{
    using adt::Type;
    // An empty field, quoted or not, becomes NULL, so an empty string cannot be given through CSV.
    if (text.empty())
        return adt::null;
    const auto fail = [&] { return std::runtime_error("column \"" + col.name + "\": cannot read \"" + text + "\""); };
    auto parseTime = [&](const std::string& s) {
        adt::Time t;
        // All four parts are required: "08:30:00.000" reads, "08:30:00" fails.
        if (std::sscanf(s.c_str(), "%d:%d:%d.%d", &t.hour, &t.minute, &t.second, &t.msec) != 4)
            throw fail();
        return t;
    };
    switch (col.type) {
    case Type::Logical:
        if (text == "T" || text == "F")
            return text == "T";
        throw fail();
    // "42" reads; "42x" and "4.2" fail the nothing-left check.
    case Type::Integer: case Type::ShortInt: case Type::AutoInc: case Type::RowVersion: {
        char* end = nullptr;
        const long long v = std::strtoll(text.c_str(), &end, 10);
        if (*end)
            throw fail();
        return v;
    }
    case Type::Double: case Type::CurDouble: {
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (*end)
            throw fail();
        return v;
    }
    case Type::Date:
        return text;
    case Type::Time:
        return parseTime(text);
    case Type::Timestamp: case Type::ModTime: {
        adt::Timestamp ts;
        // Twelve characters or more leaves text after the ten-character date and its separator, so
        // "2012-06-01 08:00:00.000" passes "08:00:00.000" to parseTime.
        if (text.size() < 12 || std::sscanf(text.c_str(), "%d-%d-%d", &ts.date.year, &ts.date.month, &ts.date.day) != 3)
            throw fail();
        ts.time = parseTime(text.substr(11));
        return ts;
    }
    case Type::Binary: case Type::Image: case Type::Raw: {
        // Two hex digits per byte: "4A00" gives 0x4A and 0x00, and an odd length fails.
        if (text.size() % 2)
            throw fail();
        std::string bytes;
        for (std::size_t i = 0; i < text.size(); i += 2)
            bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
        return adt::Bytes{bytes};
    }
    default:
        return text; // Character, CICharacter, Memo, Numeric, Money
    }
}

int usage()
{
    // Status 2 marks a wrong command line, apart from 1 for a failure.
    std::cerr << "usage: adtwriter TABLE.adt \"Name:Type[:length[:decimals]]\"... < rows.csv\n"
                 "       adtwriter --dictionary DICT.add NAME=FILE...\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    try {
        if (std::string(argv[1]) == "--dictionary") {
            std::vector<adt::DictionaryTable> tables;
            // Split at the first '=', so "MWPAT=a=b.adt" names the file "a=b.adt"; the returned
            // object IDs go unused.
            for (int i = 3; i < argc; ++i) {
                const std::string arg = argv[i];
                const auto eq = arg.find('=');
                if (eq == std::string::npos)
                    return usage();
                tables.push_back({arg.substr(0, eq), arg.substr(eq + 1)});
            }
            adt::writeDictionary(argv[2], tables);
            return 0;
        }
        // Declared in the try block, so any exception destroys it before write() is reached.
        adt::TableWriter writer(argv[1]);
        std::vector<ColumnSpec> columns;
        // "Amount:Numeric:10:2" gives length 10 and decimals 2; a column name cannot hold ':'.
        for (int i = 2; i < argc; ++i) {
            std::vector<std::string> parts;
            std::stringstream ss(argv[i]);
            for (std::string p; std::getline(ss, p, ':');)
                parts.push_back(p);
            if (parts.size() < 2 || parts.size() > 4 || !typeNames().count(parts[1]))
                throw std::runtime_error(std::string("bad column \"") + argv[i] + "\"");
            const unsigned length = parts.size() > 2 ? static_cast<unsigned>(std::stoul(parts[2])) : 0;
            const unsigned decimals = parts.size() > 3 ? static_cast<unsigned>(std::stoul(parts[3])) : 0;
            writer.addColumn(parts[0], typeNames().at(parts[1]), length, decimals);
            columns.push_back({parts[0], typeNames().at(parts[1])});
        }
        std::vector<std::string> fields;
        // The header row is dropped unread: fields match the argument columns by position, not by
        // name.
        if (!readRecord(std::cin, fields))
            throw std::runtime_error("no header row on standard input");
        // Counts records after the header, so it falls behind physical lines when a quoted field
        // spans a line break.
        for (std::size_t line = 2; readRecord(std::cin, fields); ++line) {
            if (fields.size() != columns.size())
                throw std::runtime_error("line " + std::to_string(line) + ": " + std::to_string(fields.size()) +
                                         " fields for " + std::to_string(columns.size()) + " columns");
            adt::Row row;
            for (std::size_t i = 0; i < columns.size(); ++i)
                row.push_back(parseCell(fields[i], columns[i]));
            writer.addRow(row);
        }
        writer.write();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "adtwriter: " << e.what() << "\n";
        return 1;
    }
}
