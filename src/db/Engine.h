#pragma once
#include "Value.h"
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace db {

// A result set in a fixed order: a table in natural order (live records only) or a query's rows.
class Cursor {
public:
    virtual ~Cursor() = default;
    virtual const std::vector<ColumnInfo>& columns() const = 0;
    virtual std::size_t rowCount() const = 0;
    // Whether row (0-based) exists. Cheaper than rowCount() for an engine that reads rows as they are asked for.
    virtual bool hasRow(std::size_t row) const { return row < rowCount(); }
    // Lookup by text without decoding every value, for engines that can compare stored bytes: returns
    // whether it can for this column, and if so sets `row` to the first row from `from` on whose text as
    // presented (trailing blanks removed, NULL as "") equals text, or to the row count when there is none.
    // An engine that finds rows without reading the table in order (one that asks a database server for
    // them) may instead give a found row a position of its own, beyond the rows of the table, and a row
    // that does not exist for none: hasRow() and value() serve that position, the row after it is none.
    // By default the one-text case of findTexts.
    virtual bool findText(std::size_t column, const std::string& text, std::size_t from, std::size_t& row) const
    {
        std::vector<std::size_t> rows;
        if (!findTexts(column, {text}, from, rows))
            return false;
        row = rows[0];
        return true;
    }
    // The same for several texts in one pass over the rows: rows[i] becomes the first row from `from` on
    // that holds texts[i], or the row count when none does. The rows found stay readable however far the
    // pass went, so a table is read once for all of them.
    virtual bool findTexts(std::size_t column, const std::vector<std::string>& texts, std::size_t from,
                           std::vector<std::size_t>& rows) const
    {
        return false;
    }
    // Throws DbError (e.g. an unsupported column type, a memo block out of bounds).
    virtual Value value(std::size_t row, std::size_t column) const = 0;
};

// One open connection of an engine.
class Session {
public:
    virtual ~Session() = default;
    // fileName relative to the connection's folder (the dictionary's folder for a dictionary connection).
    virtual std::unique_ptr<Cursor> openTable(const std::string& fileName) = 0;
    virtual std::unique_ptr<Cursor> openQuery(const std::string& sql) = 0;
    // Whether a file of a location exists, told through this connection when it reaches that location (so no
    // second connection is made for the check); nullopt when it cannot tell, and the engine's fileExists answers.
    virtual std::optional<bool> fileExists(const std::string& path) { return std::nullopt; }
};

struct ConnectParams {
    std::string connectPath; // a dictionary (.add) or a folder of free tables
    std::string userName;
    std::string password;
};

// A database engine. The native engine reads the table files itself; another engine (the vendor's
// client library, loaded at run time) can stand behind the same interface.
class Engine {
public:
    virtual ~Engine() = default;
    virtual std::unique_ptr<Session> connect(const ConnectParams& params) = 0;
    // Whether a file of a location exists as this engine reaches it: for a folder, a file of that name (letter
    // case ignored as tables are found); an engine that reaches servers also answers for paths on a server.
    // Throws DbError when the engine cannot tell (a server that cannot be reached).
    virtual bool fileExists(const std::string& path);
};

// Whether a connect path or file path names a location on a database server (scheme://host:port/...) rather
// than a folder of the file system.
bool isServerPath(const std::string& path);

// The engine used when a connection is created without one (the native file engine).
std::shared_ptr<Engine> defaultEngine();

} // namespace db
