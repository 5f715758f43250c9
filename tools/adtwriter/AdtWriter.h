#pragma once
// Writes the engine's table files (.adt with an .adm memo file) and data dictionaries (.add with .am) in
// the engine's own layout, for tests, benchmarks and the demo practice.
//
//   adt::TableWriter w("mwpat.adt");
//   w.addColumn("Chart Number", adt::Type::Character, 8);
//   w.addColumn("Date of Birth", adt::Type::Date);
//   w.addRow({"DOE000", adt::Date{1984, 2, 29}});
//   w.addRow({"SMI000", adt::null});
//   w.write();
//
// Rows go to the file as they are added, so tables of any size need little memory. A writer destroyed
// before write() removes what it had written.
#include "AdiWriter.h"
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace adt {

class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Column types, numbered as the engine numbers them in the column descriptors.
enum class Type : std::uint16_t {
    Logical = 1, Numeric = 2, Date = 3, Character = 4, Memo = 5, Binary = 6, Image = 7, Double = 10,
    Integer = 11, ShortInt = 12, Time = 13, Timestamp = 14, AutoInc = 15, Raw = 16, CurDouble = 17, Money = 18,
    CICharacter = 20, RowVersion = 21, ModTime = 22
};

struct Null {};
inline constexpr Null null{};

struct Date {
    int year = 0, month = 0, day = 0;
};
struct Time {
    int hour = 0, minute = 0, second = 0, msec = 0;
};
struct Timestamp {
    Date date;
    Time time;
};
// Binary data for Binary, Image and Raw columns.
struct Bytes {
    std::string data;
};

// One value of a row. Which kinds a column accepts:
//   Character, CICharacter, Memo: text.   Logical: bool.   Integer, ShortInt, AutoInc, RowVersion: integers.
//   Double, CurDouble: numbers.   Money: numbers, or text with up to four decimals ("12.34").
//   Numeric: numbers (written with the column's decimals) or text.   Date: Date or "YYYY-MM-DD".
//   Time: Time.   Timestamp, ModTime: Timestamp or Date.   Binary, Image, Raw: Bytes or text.
// adt::null stores the column's NULL; an AutoInc or RowVersion column given null gets the next number.
class Cell {
public:
    using Variant = std::variant<Null, std::string, std::int64_t, double, bool, Date, Time, Timestamp, Bytes>;
    Cell() = default;
    Cell(Null) {}
    Cell(const char* s) : v_(std::string(s)) {}
    Cell(std::string s) : v_(std::move(s)) {}
    Cell(int i) : v_(std::int64_t{i}) {}
    Cell(long i) : v_(std::int64_t{i}) {}
    Cell(long long i) : v_(std::int64_t{i}) {}
    Cell(unsigned i) : v_(std::int64_t{i}) {}
    Cell(double d) : v_(d) {}
    Cell(bool b) : v_(b) {}
    Cell(Date d) : v_(d) {}
    Cell(Time t) : v_(t) {}
    Cell(Timestamp t) : v_(t) {}
    Cell(Bytes b) : v_(std::move(b)) {}
    const Variant& value() const { return v_; }

private:
    Variant v_;
};

using Row = std::vector<Cell>;

// A table of a data dictionary: its name in the dictionary and its file relative to the dictionary's folder.
struct DictionaryTable {
    std::string name;
    std::string fileName;
};

// Writes a data dictionary (.add and its .am memo file) listing the tables. Returns each table's object ID
// (in the order given), to be passed to TableWriter::bindToDictionary().
std::vector<std::uint32_t> writeDictionary(const std::filesystem::path& path, const std::vector<DictionaryTable>& tables);

class TableWriter {
public:
    explicit TableWriter(std::filesystem::path path);
    ~TableWriter();
    TableWriter(const TableWriter&) = delete;
    TableWriter& operator=(const TableWriter&) = delete;

    // length: required for Character, CICharacter, Numeric and Raw; other types have their fixed length.
    TableWriter& addColumn(std::string name, Type type, unsigned length = 0, unsigned decimals = 0);

    // Settings, before the first row.
    void setMemoBlockSize(std::uint32_t bytes);          // 8 (default) to 32768
    void setLiveStatus(std::uint8_t status);              // 0x04 (default, newer engines) or 0x00 (older)
    // Marks the table as belonging to a dictionary: its path relative to the table's folder (".\mwddf.add")
    // and the table's object ID in it (see writeDictionary).
    void bindToDictionary(std::string relativePath, std::uint32_t objectId);

    void addRow(const Row& cells);
    // A record that was deleted: its slot stays in the file, in the list of deleted records.
    void addDeletedRow(const Row& cells);

    // A tag of the table's index file (the .adi of the same base name, written by write()) on one column:
    // its key is the field's bytes (Character, CICharacter; ASCII letters upper-cased with `upper`, as UPPER()
    // does) or its number (Integer, ShortInt, AutoInc, Double, Date; NULL has no key). Live records only.
    // Before the first row.
    void addIndexTag(std::string name, const std::string& column, bool upper = false);
    void setIndexLayout(const IndexLayout& layout) { indexLayout_ = layout; }

    // Completes the header (and the memo file's) and closes the files.
    void write();

    std::size_t rowsWritten() const { return slots_; }

private:
    friend std::vector<std::uint32_t> writeDictionary(const std::filesystem::path&, const std::vector<DictionaryTable>&);
    struct Column {
        std::string name;
        Type type;
        std::uint32_t length, decimals, offset;
    };
    void start();
    void append(const Row& cells, bool deleted);
    std::string encode(const Column& c, const Cell& cell);
    std::string memoReference(const std::string& data);
    struct TagBuild;
    std::string indexKey(const TagBuild& t, const std::string& record) const;
    std::filesystem::path memoPath() const;

    std::filesystem::path path_;
    std::vector<Column> columns_;
    std::uint32_t recordLength_ = 5;
    std::uint32_t memoBlockSize_ = 8;
    std::uint8_t liveStatus_ = 0x04;
    std::string dictionaryPath_;
    std::uint32_t objectId_ = 0;
    std::string signature_ = std::string("Advantage Table\0", 16);
    std::string memoExtension_ = ".adm";

    bool started_ = false, finished_ = false;
    std::ofstream table_, memo_;
    std::uint64_t memoEnd_ = 0; // bytes written to the memo file so far
    std::uint64_t pendingPad_ = 0; // zero bytes owed before the next memo starts
    std::uint32_t slots_ = 0, deleted_ = 0, freeHead_ = 0;
    std::int64_t nextAutoInc_ = 1;
    std::int64_t rowVersion_ = 0;
    struct TagBuild {
        IndexTag tag;
        std::size_t column;
        bool upper;
    };
    std::vector<TagBuild> tags_;
    IndexLayout indexLayout_;
};

// Julian day number of a calendar date, as Date columns store it.
std::int32_t julianDay(const Date& d);

} // namespace adt
