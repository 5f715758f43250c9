/*
 * DataSet keeps a cursor from its subclass's openCursor() and a 0-based row index into it: Table
 * opens a table file by name, and Query runs its accumulated SQL. The constructor registers the
 * data set with its connection and the destructor closes and unregisters it, so the connection
 * must outlive every data set made on it. The row index may point one past the last row, which
 * eof() reports.
 */
#include "DataSet.h"
#include "Connection.h"
#include "DbError.h"

namespace db {

DataSet::DataSet(Connection& connection) : connection_(connection) { connection_.attach(this); }

DataSet::~DataSet()
{
    close();
    connection_.detach(this);
}

void DataSet::open()
{
    if (cursor_)
        return;
    // session() throws DbError when the connection is not open, so no cursor is made then; a new
    // cursor starts at its first record.
    cursor_ = openCursor(connection_.session());
    row_ = 0;
}

void DataSet::close()
{
    cursor_.reset();
    row_ = 0;
}

void DataSet::requireOpen() const
{
    if (!cursor_)
        throw DbError("Data set " + describe() + " is not open");
}

std::size_t DataSet::recordCount() const
{
    requireOpen();
    return cursor_->rowCount();
}

void DataSet::first()
{
    requireOpen();
    row_ = 0;
}

void DataSet::next()
{
    requireOpen();
    // Stops at the first missing row, so further calls past the end leave row_ at that end
    // position.
    if (cursor_->hasRow(row_))
        ++row_;
}

void DataSet::last()
{
    requireOpen();
    const std::size_t n = cursor_->rowCount();
    // An empty set gives row 0, which eof() then reports as past the end.
    row_ = n == 0 ? 0 : n - 1;
}

bool DataSet::eof() const
{
    requireOpen();
    return !cursor_->hasRow(row_);
}

// Unlike eof(), this does not throw on a closed data set; Field relies on it to give Null.
bool DataSet::hasCurrent() const { return cursor_ && cursor_->hasRow(row_); }

const std::vector<ColumnInfo>& DataSet::columns() const
{
    requireOpen();
    return cursor_->columns();
}

Field DataSet::fieldByName(const std::string& name) const
{
    requireOpen();
    const auto& cols = cursor_->columns();
    for (std::size_t i = 0; i < cols.size(); ++i) {
        // Column names are matched without regard to letter case, as the engine does.
        const std::string& c = cols[i].name;
        if (c.size() == name.size()) {
            bool same = true;
            for (std::size_t k = 0; k < c.size() && same; ++k) {
                // Only ASCII a–z are upper-cased, by subtracting 32; other bytes compare as they
                // are, so "Name" matches "NAME".
                unsigned char a = c[k], b = name[k];
                if (a >= 'a' && a <= 'z') a -= 32;
                if (b >= 'a' && b <= 'z') b -= 32;
                same = a == b;
            }
            if (same)
                return Field(*this, i);
        }
    }
    throw DbError("Column not found: " + name + " (" + describe() + ")");
}

bool DataSet::locate(const std::string& column, const std::string& text)
{
    Field f = fieldByName(column);
    std::size_t found = 0;
    // The engine's search comes first; found may be a position of the engine's own beyond the
    // table's rows, so hasRow() decides whether it was a hit.
    if (cursor_->findText(f.index(), text, 0, found)) {
        row_ = found;
        return cursor_->hasRow(found);
    }
    std::size_t r = 0;
    // row_ is set before each comparison because Field reads the current record; with no match
    // row_ ends at the first missing row, so eof() is true.
    for (; cursor_->hasRow(r); ++r) {
        row_ = r;
        // Compared as presented: trailing blanks removed; NULL reads as the empty text.
        if (f.asString() == text)
            return true;
    }
    row_ = r;
    return false;
}

std::vector<std::size_t> DataSet::locateEach(const std::string& column, const std::vector<std::string>& texts)
{
    Field f = fieldByName(column);
    std::vector<std::size_t> rows;
    if (cursor_->findTexts(f.index(), texts, 0, rows)) {
        for (std::size_t& r : rows)
            if (!cursor_->hasRow(r))
                r = notFound;
        return rows;
    }
    for (const std::string& text : texts)
        rows.push_back(locate(column, text) ? row_ : notFound);
    return rows;
}

void DataSet::moveTo(std::size_t position)
{
    requireOpen();
    // No range check: a position with no row makes eof() true and fields read Null.
    row_ = position;
}

std::unique_ptr<Cursor> Table::openCursor(Session& session) { return session.openTable(tableName_); }

void Query::addSql(const std::string& line)
{
    // Lines are joined with a newline; the first line gets none before it.
    if (!sql_.empty())
        sql_ += '\n';
    sql_ += line;
}

std::unique_ptr<Cursor> Query::openCursor(Session& session) { return session.openQuery(sql_); }

} // namespace db
