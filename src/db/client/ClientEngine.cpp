#include "ClientEngine.h"
#include "AceLibrary.h"
#include "db/DbError.h"
#include "db/FileAccess.h"
#include "db/SqlSelect.h"
#include "db/ValueOrder.h"
#include "platform/FsPath.h"
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>

namespace db {

namespace fs = std::filesystem;

namespace {

constexpr ace::U32 InsufficientBuffer = 5005;

ace::U8* bytes(std::string& s) { return reinterpret_cast<ace::U8*>(s.data()); }

ColumnType columnType(ace::U16 code)
{
    switch (code) {
    case ace::Logical: return ColumnType::Logical;
    case ace::Numeric: return ColumnType::Numeric;
    case ace::Date:
    case ace::CompactDate: return ColumnType::Date;
    case ace::String:
    case ace::VarChar:
    case ace::VarCharFox: return ColumnType::Character;
    case ace::CIString:
    case ace::CIStringAlternative: return ColumnType::CICharacter;
    case ace::Memo: return ColumnType::Memo;
    case ace::Binary: return ColumnType::Binary;
    case ace::Image: return ColumnType::Image;
    case ace::Double: return ColumnType::Double;
    case ace::CurDouble: return ColumnType::CurDouble;
    case ace::Integer: return ColumnType::Integer;
    case ace::ShortInt: return ColumnType::ShortInt;
    case ace::Time: return ColumnType::Time;
    case ace::Timestamp: return ColumnType::Timestamp;
    case ace::ModTime: return ColumnType::ModTime;
    case ace::AutoInc: return ColumnType::AutoInc;
    case ace::RowVersion: return ColumnType::RowVersion;
    case ace::Raw: return ColumnType::Raw;
    case ace::Money: return ColumnType::Money;
    case ace::LongLong: return ColumnType::LongLong;
    default: return ColumnType::Unsupported;
    }
}

// A handle of the library released by its closing function on every path.
class OwnedHandle {
public:
    explicit OwnedHandle(const AceFunction<ace::HandleFn>& close) : close_(close) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ace::Handle* out() { reset(); return &handle_; }
    ace::Handle get() const { return handle_; }
    void reset()
    {
        if (handle_)
            close_(handle_);
        handle_ = 0;
    }

private:
    const AceFunction<ace::HandleFn>& close_;
    ace::Handle handle_ = 0;
};

// Column descriptions and the reading of one value of the current record of a table or cursor handle.
class RecordReader {
public:
    RecordReader(const AceLibrary& lib, ace::Handle handle) : lib_(lib), handle_(handle)
    {
        ace::U16 count = 0;
        lib_.check(lib_.AdsGetNumFields(handle_, &count), "AdsGetNumFields");
        for (ace::U16 i = 1; i <= count; ++i) {
            ace::U8 name[256] = {};
            ace::U16 length = sizeof name - 1;
            lib_.check(lib_.AdsGetFieldName(handle_, i, name, &length), "AdsGetFieldName");
            ColumnInfo info;
            info.name.assign(reinterpret_cast<const char*>(name), std::min<std::size_t>(length, sizeof name - 1));
            if (const auto zero = info.name.find('\0'); zero != std::string::npos)
                info.name.resize(zero);
            ace::U16 type = 0;
            lib_.check(lib_.AdsGetFieldType(handle_, bytes(info.name), &type), "AdsGetFieldType");
            ace::U32 fieldLength = 0;
            lib_.check(lib_.AdsGetFieldLength(handle_, bytes(info.name), &fieldLength), "AdsGetFieldLength");
            info.type = columnType(type);
            info.engineTypeCode = type;
            info.length = static_cast<int>(fieldLength);
            columns_.push_back(std::move(info));
        }
    }

    const std::vector<ColumnInfo>& columns() const { return columns_; }

    Value read(std::size_t column) const
    {
        ColumnInfo& c = columns_.at(column);
        ace::U8* name = bytes(c.name);
        if (c.type == ColumnType::Unsupported || c.type == ColumnType::Binary || c.type == ColumnType::Image) {
            Value v;
            v.kind = Value::Kind::Unsupported;
            return v;
        }
        ace::U16 isNull = 0;
        lib_.check(lib_.AdsIsNull(handle_, name, &isNull), "AdsIsNull");
        if (isNull)
            return Value::null();
        Value v;
        switch (c.type) {
        case ColumnType::Logical: {
            ace::U16 b = 0;
            lib_.check(lib_.AdsGetLogical(handle_, name, &b), "AdsGetLogical");
            return Value::boolean(b != 0);
        }
        case ColumnType::Date: {
            ace::S32 day = 0;
            lib_.check(lib_.AdsGetJulian(handle_, name, &day), "AdsGetJulian");
            return Value::date(day);
        }
        case ColumnType::Time:
            v.kind = Value::Kind::Time;
            lib_.check(lib_.AdsGetMilliseconds(handle_, name, &v.msec), "AdsGetMilliseconds");
            return v;
        case ColumnType::Timestamp:
        case ColumnType::ModTime:
            v.kind = Value::Kind::Timestamp;
            lib_.check(lib_.AdsGetJulian(handle_, name, &v.julianDay), "AdsGetJulian");
            lib_.check(lib_.AdsGetMilliseconds(handle_, name, &v.msec), "AdsGetMilliseconds");
            return v;
        case ColumnType::Integer:
        case ColumnType::ShortInt:
        case ColumnType::AutoInc:
        case ColumnType::RowVersion:
        case ColumnType::LongLong:
            return Value::integerValue(static_cast<std::int64_t>(std::llround(number(name))));
        case ColumnType::Double:
        case ColumnType::CurDouble:
            v.kind = Value::Kind::Double;
            v.number = number(name);
            v.decimals = c.decimals;
            return v;
        case ColumnType::Money:
            v.kind = Value::Kind::Money;
            v.integer = static_cast<std::int64_t>(std::llround(number(name) * 10000.0));
            return v;
        case ColumnType::Numeric:
            // Numeric: its digits as stored, as the native engine presents them.
            v.kind = Value::Kind::Double;
            v.bytes = text(name, c.length);
            v.number = std::strtod(v.bytes.c_str(), nullptr);
            return v;
        case ColumnType::Raw:
            v.kind = Value::Kind::Bytes;
            v.bytes = text(name, c.length);
            return v;
        default: // Character, CICharacter, Memo: 8-bit text passed through untouched
            return Value::text(text(name, c.length));
        }
    }

private:
    double number(ace::U8* name) const
    {
        double d = 0;
        lib_.check(lib_.AdsGetDouble(handle_, name, &d), "AdsGetDouble");
        return d;
    }

    std::string text(ace::U8* name, int fieldLength) const
    {
        std::string buffer(static_cast<std::size_t>(std::max(fieldLength, 255)) + 1, '\0');
        for (int attempt = 0; attempt < 3; ++attempt) {
            ace::U32 length = static_cast<ace::U32>(buffer.size());
            const ace::U32 rc = lib_.AdsGetField(handle_, name, bytes(buffer), &length, ace::NoTrim);
            if (rc == InsufficientBuffer && length >= buffer.size()) {
                buffer.assign(static_cast<std::size_t>(length) + 1, '\0');
                continue;
            }
            lib_.check(rc, "AdsGetField");
            buffer.resize(std::min<std::size_t>(length, buffer.size()));
            return buffer;
        }
        lib_.check(InsufficientBuffer, "AdsGetField");
        return {};
    }

    const AceLibrary& lib_;
    ace::Handle handle_;
    mutable std::vector<ColumnInfo> columns_; // names are handed to the library as modifiable bytes
};

// The rows of one statement's result that are not deleted, in the table's natural order.
struct ResultRows {
    std::vector<ace::U32> records; // the record number of each row in its table
    std::vector<std::vector<Value>> values;
};

// One statement executed on a connection; its result is released with the object.
class StatementResult {
public:
    StatementResult(const AceLibrary& lib, ace::Handle connection, std::string text)
        : lib_(lib), statement_(lib.AdsCloseSQLStatement), cursor_(lib.AdsCloseTable)
    {
        lib_.check(lib_.AdsCreateSQLStatement(connection, statement_.out()), "AdsCreateSQLStatement");
        lib_.check(lib_.AdsExecuteSQLDirect(statement_.get(), bytes(text), cursor_.out()), "AdsExecuteSQLDirect");
        if (!cursor_.get())
            throw DbError("The statement gave no rows: " + text);
        reader_ = std::make_unique<RecordReader>(lib_, cursor_.get());
    }

    const std::vector<ColumnInfo>& columns() const { return reader_->columns(); }

    // Reads every row, then releases the result. Deleted records are left out (an implementation may yield
    // them), and the rows are put in the order of their record numbers: a server that answers from an index
    // gives them in key order, and the first record in natural order is the one a lookup finds. The calls per
    // row are served from the rows the library fetched with the previous move, so a result costs the server
    // one request per batch of rows, not one per row or value.
    ResultRows readAll()
    {
        ResultRows read;
        const ace::Handle h = cursor_.get();
        lib_.check(lib_.AdsGotoTop(h), "AdsGotoTop");
        for (;;) {
            ace::U16 eof = 0;
            lib_.check(lib_.AdsAtEOF(h, &eof), "AdsAtEOF");
            if (eof)
                break;
            ace::U16 deleted = 0;
            lib_.check(lib_.AdsIsRecordDeleted(h, &deleted), "AdsIsRecordDeleted");
            if (!deleted) {
                ace::U32 record = 0;
                lib_.check(lib_.AdsGetRecordNum(h, ace::IgnoreFilters, &record), "AdsGetRecordNum");
                std::vector<Value> row;
                row.reserve(columns().size());
                for (std::size_t c = 0; c < columns().size(); ++c)
                    row.push_back(reader_->read(c));
                read.records.push_back(record);
                read.values.push_back(std::move(row));
            }
            lib_.check(lib_.AdsSkip(h, 1), "AdsSkip");
        }
        cursor_.reset();
        statement_.reset();
        if (!std::is_sorted(read.records.begin(), read.records.end())) {
            std::vector<std::size_t> order(read.records.size());
            for (std::size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t x, std::size_t y) { return read.records[x] < read.records[y]; });
            ResultRows sorted;
            for (std::size_t i : order) {
                sorted.records.push_back(read.records[i]);
                sorted.values.push_back(std::move(read.values[i]));
            }
            read = std::move(sorted);
        }
        return read;
    }

private:
    const AceLibrary& lib_;
    OwnedHandle statement_;
    OwnedHandle cursor_;
    std::unique_ptr<RecordReader> reader_;
};

std::string bracketed(const std::string& name) { return "[" + name + "]"; }

std::string sqlString(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

std::string literal(const SqlSelect::Literal& l) { return l.isString ? sqlString(l.text) : l.text; }

bool isText(ColumnType type) { return type == ColumnType::Character || type == ColumnType::CICharacter; }

// A lookup's rule, as the native engine compares: the text as presented (trailing blanks removed, NULL as the
// empty text) equals the looked-up text byte for byte, letter case included, whatever the column's type.
bool lookupMatches(const Value& v, const std::string& text)
{
    if (v.isNull())
        return text.empty();
    return v.kind == Value::Kind::Text && rtrim(v.bytes) == text;
}

// A query's WHERE on a text column, as the native engine compares: trailing blanks ignored, the letter case of
// ASCII letters ignored in a case-insensitive column, 8-bit bytes as they are, NULL equal to nothing.
bool whereMatches(const Value& v, ColumnType type, const std::string& text)
{
    return v.kind == Value::Kind::Text && compareBytes(rtrim(v.bytes), text, type == ColumnType::CICharacter) == 0;
}

// A text as the library's condition names it: a lookup's text can match only when it has no trailing blank of
// its own (a stored text is presented without them).
bool canMatch(const std::string& text) { return text.empty() || text.back() != ' '; }

// A table in natural order. The rows are read with one statement the first time the table is walked; a lookup
// before that asks the library for the matching rows only, with a statement whose condition names the texts.
// Rows found that way have positions of their own, apart from the walk's (see Cursor::findText): they can be
// read and made current.
class ClientTableCursor : public Cursor {
public:
    ClientTableCursor(const AceLibrary& lib, ace::Handle connection, std::string name)
        : lib_(lib), connection_(connection), name_(std::move(name)),
          walk_(std::make_unique<StatementResult>(lib, connection, "SELECT * FROM " + bracketed(name_)))
    {
        columns_ = walk_->columns();
    }

    const std::vector<ColumnInfo>& columns() const override { return columns_; }

    std::size_t rowCount() const override { return walked().values.size(); }

    bool hasRow(std::size_t row) const override
    {
        if (row >= FoundBase)
            return (row - FoundBase) % 2 == 0 && (row - FoundBase) / 2 < found_.size();
        return row < walked().values.size();
    }

    bool findTexts(std::size_t column, const std::vector<std::string>& texts, std::size_t from,
                   std::vector<std::size_t>& rows) const override
    {
        if (column >= columns_.size() || !isText(columns_[column].type))
            return false;
        rows.assign(texts.size(), NoRow);
        if (walk_ == nullptr || from != 0) {
            // The table has been read (or the lookup starts within it): looked up among its rows.
            const ResultRows& all = walked();
            for (std::size_t i = 0; i < texts.size(); ++i) {
                rows[i] = all.values.size();
                for (std::size_t r = from; r < all.values.size(); ++r)
                    if (lookupMatches(all.values[r][column], texts[i])) {
                        rows[i] = r;
                        break;
                    }
            }
            return true;
        }
        std::vector<std::string> wanted;
        for (const std::string& text : texts)
            if (canMatch(text) && std::find(wanted.begin(), wanted.end(), text) == wanted.end())
                wanted.push_back(text);
        if (wanted.empty())
            return true;
        // The library returns at least the rows that match; each is compared here as the native engine compares.
        // One list of texts: an implementation reads the column once per record for it, once per text for ORs.
        const std::string name = bracketed(columns_[column].name);
        std::string list;
        for (const std::string& text : wanted)
            list += (list.empty() ? "" : ", ") + sqlString(text);
        std::string condition = name + " IN (" + list + ")";
        if (std::find(wanted.begin(), wanted.end(), std::string()) != wanted.end())
            condition += " OR " + name + " IS NULL";
        StatementResult result(lib_, connection_, "SELECT * FROM " + bracketed(name_) + " WHERE " + condition);
        if (result.columns().size() != columns_.size())
            throw DbError("The table " + name_ + " changed its columns while it was read");
        ResultRows matching = result.readAll();
        std::vector<std::size_t> position(matching.values.size(), NoRow);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            for (std::size_t r = 0; r < matching.values.size(); ++r) {
                if (!lookupMatches(matching.values[r][column], texts[i]))
                    continue;
                if (position[r] == NoRow) {
                    position[r] = FoundBase + 2 * found_.size();
                    found_.push_back(matching.values[r]);
                }
                rows[i] = position[r];
                break;
            }
        }
        return true;
    }

    Value value(std::size_t row, std::size_t column) const override
    {
        if (!hasRow(row))
            throw DbError("No record " + std::to_string(row + 1));
        if (column >= columns_.size())
            throw DbError("No column " + std::to_string(column + 1));
        if (row >= FoundBase)
            return found_[(row - FoundBase) / 2][column];
        return walked().values[row][column];
    }

private:
    // Positions of rows found by a lookup: every second one from FoundBase, far beyond any table's rows, so
    // that the position after one is no row. NoRow is a position that is never a row.
    static constexpr std::size_t FoundBase = std::numeric_limits<std::size_t>::max() / 2 + 1;
    static constexpr std::size_t NoRow = FoundBase + 1;

    const ResultRows& walked() const
    {
        if (walk_) {
            rows_ = walk_->readAll();
            walk_.reset();
        }
        return rows_;
    }

    const AceLibrary& lib_;
    ace::Handle connection_;
    std::string name_;
    std::vector<ColumnInfo> columns_;
    mutable std::unique_ptr<StatementResult> walk_; // until the table is walked
    mutable ResultRows rows_;                       // the table, once walked
    mutable std::vector<std::vector<Value>> found_; // rows found by lookups before the walk
};

// The rows of a query, read whole when it runs (statement and result released at once), in the query's order.
class ClientQueryCursor : public Cursor {
public:
    ClientQueryCursor(std::vector<ColumnInfo> columns, std::vector<std::vector<Value>> rows)
        : columns_(std::move(columns)), rows_(std::move(rows))
    {
    }
    const std::vector<ColumnInfo>& columns() const override { return columns_; }
    std::size_t rowCount() const override { return rows_.size(); }
    Value value(std::size_t row, std::size_t column) const override
    {
        if (row >= rows_.size())
            throw DbError("No row " + std::to_string(row + 1) + " in the query result");
        if (column >= columns_.size())
            throw DbError("No column " + std::to_string(column + 1));
        return rows_[row][column];
    }

private:
    std::vector<ColumnInfo> columns_;
    std::vector<std::vector<Value>> rows_;
};

bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y)
            return false;
    }
    return true;
}

std::string lowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return s;
}

// A server path with "/" between its components, whatever delimiter the path rule appended.
std::string serverPath(std::string path)
{
    const std::size_t start = path.find("://") + 3;
    for (std::size_t i = start; i < path.size(); ++i)
        if (path[i] == '\\')
            path[i] = '/';
    return path;
}

class ClientSession : public Session {
public:
    ClientSession(std::shared_ptr<const AceLibrary> library, const ConnectParams& params)
        : library_(std::move(library)), lib_(*library_), connection_(lib_.AdsDisconnect)
    {
        if (params.connectPath.empty())
            throw DbError("No connect path is set");
        std::string path;
        if (isServerPath(params.connectPath)) {
            path = serverPath(params.connectPath);
            serverFolder_ = serverFolderOf(path);
        } else {
            std::error_code ec;
            const fs::path given = platform::fsPath(params.connectPath);
            if (fs::is_directory(given, ec)) {
                folder_ = given;
                path = params.connectPath;
            } else {
                // A dictionary that is not there is refused here: one implementation of the library would
                // otherwise connect to its folder as if no dictionary had been named.
                const fs::path found = findFile(given);
                if (!fs::is_regular_file(found, ec))
                    throw DbError((found.has_extension() ? "Data dictionary " : "Folder ") + params.connectPath +
                                  " does not exist");
                folder_ = found.parent_path();
                path = platform::pathText(found);
            }
        }
        login_ = params;
        login_.connectPath = path;
        connectTo(connection_);
    }

    std::unique_ptr<Cursor> openTable(const std::string& fileName) override
    {
        return withTableName(fileName, [&](const std::string& name) {
            return std::make_unique<ClientTableCursor>(lib_, connection_.get(), name);
        });
    }

    std::unique_ptr<Cursor> openQuery(const std::string& sql) override
    {
        const SqlSelect select = SqlSelect::parse(sql);
        return withTableName(select.table, [&](const std::string& name) { return runQuery(select, name); });
    }

    // A file in this connection's folder on the server is found through this connection, so that a check made
    // before reading costs no second connection. A file that cannot be opened is left to the engine's own check,
    // which tells a missing file from a server that cannot be reached.
    std::optional<bool> fileExists(const std::string& path) override
    {
        if (serverFolder_.empty() || !isServerPath(path))
            return std::nullopt;
        const std::string p = serverPath(path);
        const std::size_t slash = p.rfind('/');
        if (slash == std::string::npos || slash + 1 >= p.size() || p.substr(0, slash) != serverFolder_)
            return std::nullopt;
        try {
            openTable(p.substr(slash + 1));
            return true;
        } catch (const DbError&) {
            return std::nullopt;
        }
    }

private:
    // Runs open(name) with the table named as its file is named. In a folder the file is found without regard to
    // letter case; on a server, where the folder cannot be listed, the name as given is tried first and then in
    // lower case, as the practice software names its files. The first failure is the one reported.
    template <typename Open> std::unique_ptr<Cursor> withTableName(const std::string& given, Open open)
    {
        if (given.empty())
            throw DbError("No table name given");
        if (!folder_.empty()) {
            std::string file = given;
            if (!platform::fsPath(file).has_extension())
                file += ".adt";
            std::error_code ec;
            const fs::path found = findFile(folder_, file);
            if (!fs::exists(found, ec))
                return open(given);
            std::string name = platform::pathText(found.filename());
            // A name given without extension keeps its form; only its letter case follows the file.
            if (!platform::fsPath(given).has_extension())
                name = platform::pathText(found.stem());
            return open(name);
        }
        try {
            return open(given);
        } catch (const DbError&) {
            const std::string lower = lowerAscii(given);
            if (lower == given)
                throw;
            try {
                return open(lower);
            } catch (const DbError&) {
            }
            throw;
        }
    }

    // Connects handle with this session's connect path and login: server types remote and local, no prompt.
    void connectTo(OwnedHandle& handle)
    {
        std::string path = login_.connectPath;
        std::string user = login_.userName;
        std::string password = login_.password;
        lib_.check(lib_.AdsConnect60(bytes(path), ace::RemoteServer | ace::LocalServer,
                                     user.empty() ? nullptr : bytes(user),
                                     password.empty() ? nullptr : bytes(password), 0, handle.out()),
                   "AdsConnect60");
    }

    // One statement with the query's condition, evaluated by the library (on the server when there is one), so
    // that only the matching rows are read. A text condition is compared here again as the native engine
    // compares; for a case-insensitive column the library is also asked for the rows whose text matches in
    // capitals (an implementation compares such columns with their letter case). The rows come in natural
    // order, then in the ORDER BY's order, sorted here by column type, NULL first (an implementation sorts
    // numbers as text and drops NULL keys).
    std::unique_ptr<Cursor> runQuery(const SqlSelect& select, const std::string& table)
    {
        const std::string from = "SELECT * FROM " + bracketed(table);
        std::string condition;
        if (select.where)
            condition = bracketed(select.where->column) + " = " + literal(select.where->value);
        auto result = std::make_unique<StatementResult>(lib_, connection_.get(),
                                                        condition.empty() ? from : from + " WHERE " + condition);
        std::vector<ColumnInfo> columns = result->columns();
        std::optional<std::size_t> textColumn;
        if (select.where && select.where->value.isString) {
            const std::size_t c = columnIndex(columns, select.where->column);
            if (isText(columns[c].type))
                textColumn = c;
            if (columns[c].type == ColumnType::CICharacter) {
                if (const std::optional<std::string> wider =
                        caseInsensitiveCondition(select.where->column, select.where->value.text)) {
                    result.reset();
                    result = std::make_unique<StatementResult>(lib_, connection_.get(), from + " WHERE " + *wider);
                }
            }
        }
        ResultRows read = result->readAll();
        std::vector<std::vector<Value>> rows;
        for (auto& row : read.values)
            if (!textColumn || whereMatches(row[*textColumn], columns[*textColumn].type, select.where->value.text))
                rows.push_back(std::move(row));

        std::vector<std::size_t> orderColumns;
        for (const auto& item : select.orderBy)
            orderColumns.push_back(columnIndex(columns, item.column));
        if (!orderColumns.empty()) {
            std::vector<std::vector<Value>> keys;
            for (const auto& row : rows) {
                std::vector<Value> k;
                for (std::size_t c : orderColumns)
                    k.push_back(row[c]);
                keys.push_back(std::move(k));
            }
            std::vector<ColumnType> types;
            std::vector<bool> descending;
            for (std::size_t i = 0; i < orderColumns.size(); ++i) {
                types.push_back(columns[orderColumns[i]].type);
                descending.push_back(select.orderBy[i].descending);
            }
            std::vector<std::vector<Value>> sorted;
            sorted.reserve(rows.size());
            for (std::size_t i : sortedOrder(keys, types, descending))
                sorted.push_back(std::move(rows[i]));
            rows = std::move(sorted);
        }
        return std::make_unique<ClientQueryCursor>(std::move(columns), std::move(rows));
    }

    // The condition that finds every row whose case-insensitive column equals text ignoring the letter case of
    // ASCII letters, when `column = text` alone may not (an implementation compares such columns with their letter
    // case); nullopt when it does, as for a text without letters. For an ASCII text the capitals alone find every
    // such row, the exact one included, so each record is compared once; a text with 8-bit bytes keeps the exact
    // comparison beside the capitals, as an implementation may fold those bytes in UPPER.
    static std::optional<std::string> caseInsensitiveCondition(const std::string& column, const std::string& text)
    {
        bool letters = false, ascii = true;
        std::string capitals = text;
        for (char& ch : capitals) {
            const auto b = static_cast<unsigned char>(ch);
            letters = letters || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
            ascii = ascii && b < 0x80;
            ch = static_cast<char>(foldCase(b));
        }
        if (!letters)
            return std::nullopt;
        const std::string upper = "UPPER(" + bracketed(column) + ") = " + sqlString(capitals);
        if (ascii)
            return upper;
        return bracketed(column) + " = " + sqlString(text) + " OR " + upper;
    }

    static std::size_t columnIndex(const std::vector<ColumnInfo>& columns, const std::string& name)
    {
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (equalsIgnoringCase(columns[i].name, name))
                return i;
        throw DbError("Column not found: " + name);
    }

    // The folder on the server that a server connect path names: the path itself, or the folder of the
    // dictionary it names.
    static std::string serverFolderOf(std::string path)
    {
        while (path.size() > path.find("://") + 3 && path.back() == '/')
            path.pop_back();
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > path.find("://") + 2) {
            const std::string last = path.substr(slash + 1);
            if (last.size() > 4 && equalsIgnoringCase(last.substr(last.size() - 4), ".add"))
                path.resize(slash);
        }
        return path;
    }

    std::shared_ptr<const AceLibrary> library_;
    const AceLibrary& lib_;
    fs::path folder_; // empty on a server
    std::string serverFolder_; // the practice folder on the server; empty in a local folder
    ConnectParams login_;
    OwnedHandle connection_;
};

} // namespace

ClientEngine::ClientEngine(std::shared_ptr<const AceLibrary> library) : library_(std::move(library)) {}

std::unique_ptr<Session> ClientEngine::connect(const ConnectParams& params)
{
    return std::make_unique<ClientSession>(library_, params);
}

bool ClientEngine::fileExists(const std::string& path)
{
    if (!isServerPath(path))
        return Engine::fileExists(path);
    const std::string p = serverPath(path);
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash + 1 >= p.size() || slash < p.find("://") + 3)
        return false;
    ConnectParams folder;
    folder.connectPath = p.substr(0, slash);
    ClientSession session(library_, folder); // a server that cannot be reached is an error, not a missing file
    try {
        session.openTable(p.substr(slash + 1));
        return true;
    } catch (const DbError&) {
        return false;
    }
}

} // namespace db
