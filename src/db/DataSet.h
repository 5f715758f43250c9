#pragma once
#include "Engine.h"
#include "Field.h"
#include <memory>
#include <string>

namespace db {

class Connection;

// Common behaviour of tables and queries: open/close, navigation in the data set's order, lookup, fields.
class DataSet {
public:
    explicit DataSet(Connection& connection);
    virtual ~DataSet();
    DataSet(const DataSet&) = delete;
    DataSet& operator=(const DataSet&) = delete;

    void open();                 // throws DbError (not connected, missing table, bad SQL, ...)
    void close();
    bool isOpen() const { return cursor_ != nullptr; }

    std::size_t recordCount() const;
    void first();
    void next();
    void last();
    bool eof() const;            // past the last record, or empty
    bool hasCurrent() const;

    // Makes current the first record whose column equals text exactly (whole value after trailing-blank
    // removal, byte-wise, case-sensitive). Returns whether one was found.
    bool locate(const std::string& column, const std::string& text);

    // The positions of several records at once: for each text, the first record whose column equals it as
    // locate() compares, or notFound. The data set is read once for all of them where its engine can compare
    // stored bytes. The current record is left where it was unless the data set had to be searched text by text.
    static constexpr std::size_t notFound = static_cast<std::size_t>(-1);
    std::vector<std::size_t> locateEach(const std::string& column, const std::vector<std::string>& texts);
    // Makes the record at a position that locateEach() returned current.
    void moveTo(std::size_t position);

    Field fieldByName(const std::string& name) const; // throws DbError "Column not found: <name>"
    const std::vector<ColumnInfo>& columns() const;

protected:
    virtual std::unique_ptr<Cursor> openCursor(Session& session) = 0;
    virtual std::string describe() const = 0; // for error messages

private:
    friend class Field;
    friend class Connection;
    void requireOpen() const;
    Connection& connection_;
    std::unique_ptr<Cursor> cursor_;
    std::size_t row_ = 0;
};

// A table opened by file name relative to its connection, in natural order, read-only.
class Table : public DataSet {
public:
    using DataSet::DataSet;
    void setTableName(std::string name) { tableName_ = std::move(name); }
    const std::string& tableName() const { return tableName_; }

protected:
    std::unique_ptr<Cursor> openCursor(Session& session) override;
    std::string describe() const override { return tableName_; }

private:
    std::string tableName_;
};

// A query whose SQL text is built from lines; open() runs it.
class Query : public DataSet {
public:
    using DataSet::DataSet;
    void clearSql() { sql_.clear(); }
    void addSql(const std::string& line);
    const std::string& sqlText() const { return sql_; }

protected:
    std::unique_ptr<Cursor> openCursor(Session& session) override;
    std::string describe() const override { return "query"; }

private:
    std::string sql_;
};

} // namespace db
