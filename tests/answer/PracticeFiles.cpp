/*
 * Writes a Practice into a folder in the native engine's file layout: first a data dictionary
 * naming every table, then one table file per table, bound to that dictionary by the id
 * writeDictionary returned for it. The helpers above convert the in-memory db column types and
 * values to adt ones. The options can upper-case the file names, make the key columns
 * case-insensitive, or put a deleted decoy record before every live one.
 */
#include "PracticeFiles.h"
#include "AdtWriter.h"

namespace answertest {

namespace {

// Only logical, date and integer have their own adt type; every other column type is written as
// character.
adt::Type adtType(db::ColumnType t)
{
    switch (t) {
    case db::ColumnType::Logical: return adt::Type::Logical;
    case db::ColumnType::Date: return adt::Type::Date;
    case db::ColumnType::Integer: return adt::Type::Integer;
    default: return adt::Type::Character;
    }
}

// A date held as a julian day is turned back into year, month and day for the file. Any kind not
// listed, such as a null value, becomes adt::null.
adt::Cell adtCell(const db::Value& v)
{
    switch (v.kind) {
    case db::Value::Kind::Text: return v.bytes;
    case db::Value::Kind::Logical: return v.logical;
    case db::Value::Kind::Integer: return static_cast<long long>(v.integer);
    case db::Value::Kind::Date: {
        adt::Date d;
        db::dateFromJulianDay(v.julianDay, d.year, d.month, d.day);
        return d;
    }
    default: return adt::null;
    }
}

// Only the ASCII letters a to z are changed, so bytes above 127 in a name stay as they are.
std::string upperAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return s;
}

// The key columns ("Chart Number", "Code") are kept so that a lookup by key also meets the decoy.
// The case number is raised by 1000 (case 1 becomes 1001) and every text value reads "DELETED", so
// a reader that took the decoy would give a visibly different answer.
adt::Row decoyOf(const std::vector<db::ColumnInfo>& columns, const std::vector<db::Value>& row)
{
    adt::Row cells;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const std::string& name = columns[i].name;
        const db::Value& v = row[i];
        if (name == "Chart Number" || name == "Code")
            cells.push_back(adtCell(v));
        else if (name == "Case Number")
            cells.push_back(static_cast<long long>(v.integer + 1000));
        else if (v.kind == db::Value::Kind::Text)
            cells.push_back(std::string("DELETED"));
        else
            cells.push_back(adtCell(v));
    }
    return cells;
}

} // namespace

void writePractice(const std::filesystem::path& folder, const Practice& practice, PracticeFileOptions options)
{
    std::filesystem::create_directories(folder);
    const auto tables = practice.tables();
    std::vector<adt::DictionaryTable> entries;
    for (const auto& [file, data] : tables)
        entries.push_back({file.substr(0, file.find('.')), file});
    const auto ids = adt::writeDictionary(folder / (options.upperCaseNames ? "MWDDF.ADD" : "mwddf.add"), entries);
    // ids[i] matches the table being written only because both loops walk the same std::map in the
    // same key order.
    std::size_t i = 0;
    for (const auto& [file, data] : tables) {
        adt::TableWriter w(folder / (options.upperCaseNames ? upperAscii(file) : file));
        for (const auto& c : data.columns) {
            const bool key = c.name == "Chart Number" || c.name == "Code";
            const adt::Type type =
                options.caseInsensitiveKeys && key && c.type == db::ColumnType::Character ? adt::Type::CICharacter
                                                                                         : adtType(c.type);
            // Wide enough for the test values (chart numbers with quotes in them).
            w.addColumn(c.name, type, c.type == db::ColumnType::Character ? 40u : 0u);
        }
        // The binding names the dictionary in lower case even when upperCaseNames wrote it as
        // MWDDF.ADD.
        w.bindToDictionary(".\\mwddf.add", ids[i++]);
        for (const auto& row : data.rows) {
            if (options.deletedDecoys)
                w.addDeletedRow(decoyOf(data.columns, row));
            adt::Row cells;
            for (const auto& v : row)
                cells.push_back(adtCell(v));
            w.addRow(cells);
        }
        w.write();
    }
}

} // namespace answertest
