#pragma once
#include "Engine.h"
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace db {

// An engine over tables held in memory, for tests of the code that reads the database. Tables are
// registered under a connect path and a file name; queries are answered by a callback.
class MemoryEngine : public Engine {
public:
    struct TableData {
        std::vector<ColumnInfo> columns;
        std::vector<std::vector<Value>> rows;
    };
    using QueryHandler = std::function<TableData(const std::string& connectPath, const std::string& sql)>;

    void addTable(const std::string& connectPath, const std::string& fileName, TableData data);
    void setQueryHandler(QueryHandler handler) { queryHandler_ = std::move(handler); }
    void refuse(const std::string& connectPath, std::string message) { refused_[connectPath] = std::move(message); }

    std::unique_ptr<Session> connect(const ConnectParams& params) override;

    int openSessions() const;   // sessions not yet destroyed
    int openCursors() const;    // cursors not yet destroyed
    int connectCount() const { return connects_; }

private:
    friend class MemorySession;
    friend class MemoryCursor;
    std::map<std::string, std::map<std::string, TableData>> tables_; // path -> lower-case file -> data
    std::map<std::string, std::string> refused_;
    QueryHandler queryHandler_;
    mutable std::mutex mutex_;
    int sessions_ = 0;
    int cursors_ = 0;
    int connects_ = 0;
};

} // namespace db
