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

// A table in natural order: walked record by record as far as the caller asks, deleted records left out.
class ClientTableCursor : public Cursor {
public:
    ClientTableCursor(const AceLibrary& lib, ace::Handle connection, const std::string& name)
        : lib_(lib), table_(lib.AdsCloseTable)
    {
        std::string n = name;
        lib_.check(lib_.AdsOpenTable(connection, bytes(n), nullptr, ace::TableAdt, ace::CharAnsi,
                                     ace::CompatibleLocking, ace::CheckRights, ace::OpenShared | ace::OpenReadOnly,
                                     table_.out()),
                   "AdsOpenTable");
        reader_ = std::make_unique<RecordReader>(lib_, table_.get());
    }

    const std::vector<ColumnInfo>& columns() const override { return reader_->columns(); }

    std::size_t rowCount() const override
    {
        while (hasRow(live_.size()))
            ;
        return live_.size();
    }

    bool hasRow(std::size_t row) const override
    {
        while (live_.size() <= row && !atEnd_)
            step();
        return row < live_.size();
    }

    Value value(std::size_t row, std::size_t column) const override
    {
        if (!hasRow(row))
            throw DbError("No record " + std::to_string(row + 1));
        if (column >= columns().size())
            throw DbError("No column " + std::to_string(column + 1));
        moveTo(live_[row]);
        return reader_->read(column);
    }

private:
    // Advances the walk by one record of the table.
    void step() const
    {
        if (!started_) {
            // The library's count may include deleted records; it only sizes the list of live ones.
            ace::U32 count = 0;
            lib_.check(lib_.AdsGetRecordCount(table_.get(), ace::IgnoreFilters, &count), "AdsGetRecordCount");
            live_.reserve(std::min<ace::U32>(count, 1u << 20));
            lib_.check(lib_.AdsGotoTop(table_.get()), "AdsGotoTop");
            started_ = true;
        } else {
            moveTo(walkedTo_);
            lib_.check(lib_.AdsSkip(table_.get(), 1), "AdsSkip");
        }
        ace::U16 eof = 0;
        lib_.check(lib_.AdsAtEOF(table_.get(), &eof), "AdsAtEOF");
        if (eof) {
            atEnd_ = true;
            return;
        }
        ace::U32 record = 0;
        lib_.check(lib_.AdsGetRecordNum(table_.get(), ace::IgnoreFilters, &record), "AdsGetRecordNum");
        walkedTo_ = current_ = record;
        ace::U16 deleted = 0;
        lib_.check(lib_.AdsIsRecordDeleted(table_.get(), &deleted), "AdsIsRecordDeleted");
        if (!deleted)
            live_.push_back(record);
    }

    void moveTo(ace::U32 record) const
    {
        if (current_ == record)
            return;
        lib_.check(lib_.AdsGotoRecord(table_.get(), record), "AdsGotoRecord");
        current_ = record;
    }

    const AceLibrary& lib_;
    OwnedHandle table_;
    std::unique_ptr<RecordReader> reader_;
    mutable std::vector<ace::U32> live_;
    mutable bool started_ = false;
    mutable bool atEnd_ = false;
    mutable ace::U32 walkedTo_ = 0;
    mutable ace::U32 current_ = 0;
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

std::string bracketed(const std::string& name) { return "[" + name + "]"; }

std::string literal(const SqlSelect::Literal& l)
{
    if (!l.isString)
        return l.text;
    std::string out = "'";
    for (char c : l.text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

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

    std::unique_ptr<Cursor> runQuery(const SqlSelect& select, const std::string& table)
    {
        std::string statementText = "SELECT * FROM " + bracketed(table);
        if (select.where)
            statementText += " WHERE " + bracketed(select.where->column) + " = " + literal(select.where->value);
        // On a server a statement runs on a connection of its own, made for it and ended with it: one server
        // refuses statements on a connection that has had a table open.
        OwnedHandle ownConnection(lib_.AdsDisconnect);
        if (folder_.empty())
            connectTo(ownConnection);
        const ace::Handle connection = folder_.empty() ? ownConnection.get() : connection_.get();
        OwnedHandle statement(lib_.AdsCloseSQLStatement);
        lib_.check(lib_.AdsCreateSQLStatement(connection, statement.out()), "AdsCreateSQLStatement");
        OwnedHandle cursor(lib_.AdsCloseTable);
        lib_.check(lib_.AdsExecuteSQLDirect(statement.get(), bytes(statementText), cursor.out()),
                   "AdsExecuteSQLDirect");
        if (!cursor.get())
            throw DbError("The statement gave no rows: " + statementText);
        const RecordReader reader(lib_, cursor.get());
        std::vector<std::size_t> orderColumns;
        for (const auto& item : select.orderBy)
            orderColumns.push_back(columnIndex(reader.columns(), item.column));

        std::vector<std::vector<Value>> rows;
        lib_.check(lib_.AdsGotoTop(cursor.get()), "AdsGotoTop");
        for (;;) {
            ace::U16 eof = 0;
            lib_.check(lib_.AdsAtEOF(cursor.get(), &eof), "AdsAtEOF");
            if (eof)
                break;
            ace::U16 deleted = 0;
            lib_.check(lib_.AdsIsRecordDeleted(cursor.get(), &deleted), "AdsIsRecordDeleted");
            if (!deleted) {
                std::vector<Value> row;
                for (std::size_t c = 0; c < reader.columns().size(); ++c)
                    row.push_back(reader.read(c));
                rows.push_back(std::move(row));
            }
            lib_.check(lib_.AdsSkip(cursor.get(), 1), "AdsSkip");
        }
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
                types.push_back(reader.columns()[orderColumns[i]].type);
                descending.push_back(select.orderBy[i].descending);
            }
            std::vector<std::vector<Value>> sorted;
            sorted.reserve(rows.size());
            for (std::size_t i : sortedOrder(keys, types, descending))
                sorted.push_back(std::move(rows[i]));
            rows = std::move(sorted);
        }
        return std::make_unique<ClientQueryCursor>(reader.columns(), std::move(rows));
    }

    static std::size_t columnIndex(const std::vector<ColumnInfo>& columns, const std::string& name)
    {
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (equalsIgnoringCase(columns[i].name, name))
                return i;
        throw DbError("Column not found: " + name);
    }

    std::shared_ptr<const AceLibrary> library_;
    const AceLibrary& lib_;
    fs::path folder_; // empty on a server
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
