#pragma once
#include <stdexcept>
#include <string>

namespace db {

// Every failure of the data-access layer: the message text is what callers show or append to an answer.
class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace db
