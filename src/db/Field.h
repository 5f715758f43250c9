#pragma once
#include "Value.h"
#include <string>

namespace db {

class DataSet;

// A column of the current record of an open data set.
class Field {
public:
    Field(const DataSet& ds, std::size_t column) : ds_(&ds), column_(column) {}

    const std::string& name() const;
    std::size_t index() const { return column_; } // position among the data set's columns
    ColumnType type() const;
    // Text as presented for editing: character data without trailing blanks (leading blanks stay),
    // numbers in decimal, a date as MM/DD/YYYY (see Field.cpp); NULL and "no current record" give "".
    std::string asString() const;
    bool asBoolean() const;       // false for NULL or no current record
    DateTime asDateTime() const;  // invalid (year 0) for NULL or no current record
    bool isNull() const;          // the raw value before any conversion; true when there is no current record
    Value value() const;          // the raw value (Null when there is no current record)

private:
    const DataSet* ds_;
    std::size_t column_;
};

} // namespace db
