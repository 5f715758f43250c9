#pragma once
#include <optional>
#include <string>
#include <vector>

namespace db {

// The one statement shape the system issues:
//   SELECT * FROM <table> [WHERE <column> = <literal>] [ORDER BY <column> [ASC|DESC] {, <column> [ASC|DESC]}] [;]
// Names are bare words or quoted ("Chart Number", [Chart Number]); keywords ignore letter case; a string
// literal doubles its quote ('O''Brien'). Anything else is rejected with DbError "Unsupported SQL ...".
struct SqlSelect {
    struct Literal {
        std::string text;
        bool isString = true; // false: a number written without quotes
    };
    struct Condition {
        std::string column;
        Literal value;
    };
    struct OrderItem {
        std::string column;
        bool descending = false;
    };
    std::string table;
    std::optional<Condition> where;
    std::vector<OrderItem> orderBy;

    static SqlSelect parse(const std::string& sql);
};

} // namespace db
