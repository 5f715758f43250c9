#pragma once
#include <stdexcept>
#include <string>

namespace dbf {

// Every failure of the table layer. The message names the file and what is wrong with it, e.g.
// "log.dbf: record length 0 in header" or "log.dbf: the table is locked by another user".
class DbfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A lock that another program (or another open of the same file) holds and did not give up in time:
// the table is in exclusive use elsewhere, or a row or the header is being written.
class LockError : public DbfError {
public:
    using DbfError::DbfError;
};

} // namespace dbf
