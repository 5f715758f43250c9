#include "NativeEngine.h"
#include "AdtTable.h"
#include "DbError.h"
#include "SqlSelect.h"
#include "ValueOrder.h"
#include "platform/FsPath.h"
#include <algorithm>
#include <cstring>
#include <cstdlib>

namespace db {

namespace fs = std::filesystem;

namespace {

// Records are read in windows of this many bytes: large enough that a scan costs few reads, small enough
// to stay in the processor's caches and to leave the page cache to the system.
constexpr std::size_t windowBytes = 256 * 1024;

// Whether a stored Character field (p, length bytes) with its trailing blanks removed equals text, byte for
// byte, or ignoring the letter case of ASCII letters; 8-bit bytes are compared as they are. A NULL field
// (stored as zero bytes) equals the empty text when nullIsEmpty (as a lookup sees it), nothing otherwise (as
// SQL sees it). text has no trailing blanks of its own to match.
bool storedTextEquals(const char* p, std::size_t length, const std::string& text, bool ignoreCase, bool nullIsEmpty)
{
    if (text.size() > length || (!text.empty() && text.back() == ' '))
        return false;
    if (ignoreCase) {
        for (std::size_t k = 0; k < text.size(); ++k)
            if (foldCase(static_cast<unsigned char>(p[k])) != foldCase(static_cast<unsigned char>(text[k])))
                return false;
    } else if (!text.empty() && (p[0] != text[0] || std::memcmp(p, text.data(), text.size()) != 0)) {
        return false; // most records differ in the first byte already
    }
    std::size_t i = text.size();
    while (i < length && p[i] == ' ')
        ++i;
    if (i == length)
        return true;
    return nullIsEmpty && text.empty() && std::all_of(p, p + length, [](char b) { return b == 0; });
}

// Live records of a table in natural order. Records are read in windows of many at a time, and the table is
// scanned only as far as the caller has asked, so a lookup reads the file once. Records that lookups found
// are kept while the cursor lives, so reading them after the scan has moved on reads nothing again.
class TableCursor : public Cursor {
public:
    explicit TableCursor(std::shared_ptr<AdtTableFile> file)
        : file_(std::move(file)),
          windowRecords_(std::max<std::size_t>(1, windowBytes / file_->layout().recordLength))
    {
        slotCount_ = file_->layout().slotCount;
    }

    const std::vector<ColumnInfo>& columns() const override { return file_->layout().infos; }

    std::size_t rowCount() const override
    {
        while (scanned_ < slotCount_)
            scanMore();
        return live_.size();
    }

    bool hasRow(std::size_t row) const override
    {
        while (live_.size() <= row && scanned_ < slotCount_)
            scanMore();
        return row < live_.size();
    }

    Value value(std::size_t row, std::size_t column) const override
    {
        if (!hasRow(row))
            throw DbError(file_->name() + ": no record " + std::to_string(row + 1));
        if (column >= columns().size())
            throw DbError(file_->name() + ": no column " + std::to_string(column + 1));
        const std::uint64_t slot = live_[row];
        return file_->decode(record(slot), column, slot + 1);
    }

    bool findText(std::size_t column, const std::string& text, std::size_t from, std::size_t& row) const override
    {
        std::vector<std::size_t> rows;
        if (!findTexts(column, {text}, from, rows))
            return false;
        row = rows[0];
        return true;
    }

    bool findTexts(std::size_t column, const std::vector<std::string>& texts, std::size_t from,
                   std::vector<std::size_t>& rows) const override
    {
        if (column >= columns().size() || !comparesStoredText(column))
            return false;
        // A lookup compares the text as presented, letter case included, whatever the column's type.
        const AdtLayout::Column& c = file_->layout().columns[column];
        rows.assign(texts.size(), notFound);
        std::size_t open = texts.size();
        std::size_t row = from;
        for (; open > 0 && hasRow(row); ++row) {
            const char* rec = record(live_[row]);
            bool kept = false;
            for (std::size_t i = 0; i < texts.size(); ++i) {
                if (rows[i] != notFound || !storedTextEquals(rec + c.offset, c.length, texts[i], false, true))
                    continue;
                rows[i] = row;
                --open;
                if (!kept)
                    keep(live_[row], rec);
                kept = true;
            }
        }
        for (std::size_t& r : rows)
            if (r == notFound)
                r = row; // the scan went to the end: the row count
        return true;
    }

    bool comparesStoredText(std::size_t column) const
    {
        const ColumnType t = columns()[column].type;
        return t == ColumnType::Character || t == ColumnType::CICharacter;
    }

    // Calls visit(record bytes, record number) for each live record in natural order, a window at a time,
    // without keeping anything of the scan.
    template <class Visit>
    void forEachLive(Visit visit) const
    {
        const std::size_t len = file_->layout().recordLength;
        for (std::uint64_t first = 0; first < slotCount_; first += windowCount_) {
            load(first);
            if (windowCount_ == 0)
                break; // the file became shorter: what is left is what there is
            for (std::size_t i = 0; i < windowCount_; ++i) {
                const char* rec = window_.data() + i * len;
                if (!AdtTableFile::isDeleted(rec))
                    visit(rec, first + i + 1);
            }
        }
    }

private:
    static constexpr std::size_t notFound = static_cast<std::size_t>(-1);

    void load(std::uint64_t first) const
    {
        const std::size_t got = file_->readRecords(first, windowRecords_, window_);
        if (got == 0) {
            windowCount_ = 0;
            return;
        }
        windowFirst_ = first;
        windowCount_ = got;
    }

    void keep(std::uint64_t slot, const char* rec) const
    {
        for (const auto& k : kept_)
            if (k.first == slot)
                return;
        kept_.emplace_back(slot, std::string(rec, file_->layout().recordLength));
    }

    const char* record(std::uint64_t slot) const
    {
        if (slot >= windowFirst_ && slot < windowFirst_ + windowCount_)
            return window_.data() + (slot - windowFirst_) * file_->layout().recordLength;
        for (const auto& k : kept_)
            if (k.first == slot)
                return k.second.data();
        load(slot);
        if (windowCount_ == 0)
            throw DbError(file_->name() + ": record " + std::to_string(slot + 1) +
                          " can no longer be read; the file became shorter while it was open");
        return window_.data();
    }

    void scanMore() const
    {
        load(scanned_);
        if (windowCount_ == 0 || windowFirst_ != scanned_) {
            slotCount_ = scanned_; // the file became shorter: what is left is what there is
            return;
        }
        const std::size_t len = file_->layout().recordLength;
        for (std::size_t i = 0; i < windowCount_; ++i)
            if (!AdtTableFile::isDeleted(window_.data() + i * len))
                live_.push_back(scanned_ + i);
        scanned_ += windowCount_;
    }

    std::shared_ptr<AdtTableFile> file_;
    std::size_t windowRecords_;
    mutable std::uint64_t slotCount_ = 0;
    mutable std::uint64_t scanned_ = 0;
    mutable std::vector<std::uint64_t> live_;
    mutable std::string window_;
    mutable std::uint64_t windowFirst_ = 0;
    mutable std::size_t windowCount_ = 0;
    mutable std::vector<std::pair<std::uint64_t, std::string>> kept_;
};

// The rows of a query: copies of the selected records, in the query's order.
class QueryCursor : public Cursor {
public:
    QueryCursor(std::shared_ptr<AdtTableFile> file, std::vector<std::string> records,
                std::vector<std::uint64_t> recordNumbers)
        : file_(std::move(file)), records_(std::move(records)), recordNumbers_(std::move(recordNumbers))
    {
    }
    const std::vector<ColumnInfo>& columns() const override { return file_->layout().infos; }
    std::size_t rowCount() const override { return records_.size(); }
    Value value(std::size_t row, std::size_t column) const override
    {
        if (row >= records_.size())
            throw DbError(file_->name() + ": no row " + std::to_string(row + 1) + " in the query result");
        if (column >= columns().size())
            throw DbError(file_->name() + ": no column " + std::to_string(column + 1));
        return file_->decode(records_[row].data(), column, recordNumbers_[row]);
    }

private:
    std::shared_ptr<AdtTableFile> file_;
    std::vector<std::string> records_;
    std::vector<std::uint64_t> recordNumbers_;
};

std::size_t findColumn(const AdtTableFile& file, const std::string& name)
{
    const auto& cols = file.layout().infos;
    for (std::size_t i = 0; i < cols.size(); ++i)
        if (compareBytes(cols[i].name, name, true) == 0)
            return i;
    throw DbError("Column not found: " + name + " (" + file.name() + ")");
}

// The WHERE test: whether a stored value equals the literal, compared as the column's type compares.
class Condition {
public:
    Condition(const AdtTableFile& file, const SqlSelect::Condition& c) : column_(findColumn(file, c.column))
    {
        const ColumnInfo& info = file.layout().infos[column_];
        type_ = info.type;
        switch (type_) {
        case ColumnType::Character:
        case ColumnType::CICharacter:
        case ColumnType::Memo:
            text_ = rtrim(c.value.text);
            isText_ = true;
            break;
        case ColumnType::Numeric:
        case ColumnType::Double:
        case ColumnType::CurDouble:
        case ColumnType::Integer:
        case ColumnType::ShortInt:
        case ColumnType::AutoInc:
        case ColumnType::Money: {
            char* end = nullptr;
            number_ = std::strtod(c.value.text.c_str(), &end);
            if (c.value.text.empty() || *end != '\0')
                throw DbError("Unsupported SQL statement (the value '" + c.value.text + "' is not a number, but " +
                              info.name + " is a numeric column)");
            break;
        }
        default:
            throw DbError("Unsupported SQL statement (comparing the column " + info.name + " is not supported)");
        }
    }

    // Whether a record's stored value equals the literal. Character fields and fixed-width numbers are
    // compared where they lie in the record; numeric text and memos are decoded first.
    bool matches(const AdtTableFile& file, const char* record, std::uint64_t recordNumber) const
    {
        switch (type_) {
        case ColumnType::Character:
        case ColumnType::CICharacter: {
            const AdtLayout::Column& c = file.layout().columns[column_];
            return storedTextEquals(record + c.offset, c.length, text_, type_ == ColumnType::CICharacter, false);
        }
        case ColumnType::Double:
        case ColumnType::CurDouble:
        case ColumnType::Integer:
        case ColumnType::ShortInt:
        case ColumnType::AutoInc:
        case ColumnType::Money: {
            double x = 0;
            return file.storedNumber(record, column_, x) && x == number_;
        }
        default:
            return matches(file.decode(record, column_, recordNumber));
        }
    }

private:
    bool matches(const Value& v) const
    {
        if (v.isNull())
            return false;
        if (isText_)
            return compareBytes(rtrim(v.bytes), text_, type_ == ColumnType::CICharacter) == 0;
        double x = v.kind == Value::Kind::Double ? v.number
                   : v.kind == Value::Kind::Money ? static_cast<double>(v.integer) / 10000.0
                                                  : static_cast<double>(v.integer);
        return x == number_;
    }

    std::size_t column_;
    ColumnType type_ = ColumnType::Character;
    bool isText_ = false;
    std::string text_;
    double number_ = 0;
};

class NativeSession : public Session {
public:
    explicit NativeSession(fs::path folder) : folder_(std::move(folder)) {}

    std::unique_ptr<Cursor> openTable(const std::string& fileName) override
    {
        return std::make_unique<TableCursor>(openFile(fileName));
    }

    std::unique_ptr<Cursor> openQuery(const std::string& sql) override
    {
        const SqlSelect select = SqlSelect::parse(sql);
        auto file = openFile(select.table);
        std::optional<Condition> where;
        if (select.where)
            where.emplace(*file, *select.where);
        std::vector<std::size_t> orderColumns;
        for (const auto& item : select.orderBy)
            orderColumns.push_back(findColumn(*file, item.column));

        // Only the records that match are copied and only their sort columns decoded.
        TableCursor table(file);
        std::vector<std::string> records;
        std::vector<std::uint64_t> numbers;
        std::vector<std::vector<Value>> keys;
        const std::size_t len = file->layout().recordLength;
        table.forEachLive([&](const char* rec, std::uint64_t number) {
            if (where && !where->matches(*file, rec, number))
                return;
            records.emplace_back(rec, len);
            numbers.push_back(number);
            std::vector<Value> k;
            for (std::size_t c : orderColumns)
                k.push_back(file->decode(rec, c, number));
            keys.push_back(std::move(k));
        });
        if (!orderColumns.empty()) {
            const auto& infos = file->layout().infos;
            std::vector<ColumnType> types;
            std::vector<bool> descending;
            for (std::size_t i = 0; i < orderColumns.size(); ++i) {
                types.push_back(infos[orderColumns[i]].type);
                descending.push_back(select.orderBy[i].descending);
            }
            std::vector<std::string> sorted;
            std::vector<std::uint64_t> sortedNumbers;
            sorted.reserve(records.size());
            for (std::size_t i : sortedOrder(keys, types, descending)) {
                sorted.push_back(std::move(records[i]));
                sortedNumbers.push_back(numbers[i]);
            }
            records = std::move(sorted);
            numbers = std::move(sortedNumbers);
        }
        return std::make_unique<QueryCursor>(file, std::move(records), std::move(numbers));
    }

private:
    std::shared_ptr<AdtTableFile> openFile(const std::string& tableName)
    {
        if (tableName.empty())
            throw DbError("No table name given");
        std::string fileName = tableName;
        if (!platform::fsPath(fileName).has_extension())
            fileName += ".adt";
        const fs::path path = findFile(folder_, fileName);
        std::error_code ec;
        if (!fs::exists(path, ec))
            throw DbError("Table not found: " + displayPath(path));
        return std::make_shared<AdtTableFile>(path);
    }

    fs::path folder_;
};

bool endsWithIgnoringCase(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && compareBytes(s.substr(s.size() - suffix.size()), suffix, true) == 0;
}

} // namespace

std::unique_ptr<Session> NativeEngine::connect(const ConnectParams& params)
{
    if (params.connectPath.empty())
        throw DbError("No connect path is set");
    const fs::path given = platform::fsPath(params.connectPath);
    std::error_code ec;
    if (fs::is_directory(given, ec))
        return std::make_unique<NativeSession>(given);

    const fs::path path = findFile(given);
    if (!fs::exists(path, ec)) {
        if (endsWithIgnoringCase(params.connectPath, ".add"))
            throw DbError("Data dictionary " + params.connectPath + " does not exist");
        throw DbError("Folder " + params.connectPath + " does not exist");
    }
    // A dictionary is itself a table file with its own signature.
    ReadOnlyFile file(path);
    char signature[20] = {};
    if (file.readAt(0, signature, sizeof signature) != sizeof signature ||
        std::memcmp(signature, "ADS Data Dictionary\0", sizeof signature) != 0)
        throw DbError(file.name() + ": not a data dictionary (the dictionary signature is missing)");
    return std::make_unique<NativeSession>(path.parent_path());
}

} // namespace db
