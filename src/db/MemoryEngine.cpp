/*
 * Serves tables held in memory through the Session and Cursor interfaces. connect() counts every
 * attempt and throws the message set by refuse() for that path; a session then finds its path's
 * tables by lower-cased file name, and queries go to the registered handler. Sessions and cursors
 * add and remove themselves from counters under the engine's mutex, so openSessions() and
 * openCursors() show what a test left undestroyed.
 */
#include "MemoryEngine.h"
#include "DbError.h"
#include <algorithm>

namespace db {

namespace {
std::string lower(std::string s)
{
    // Only ASCII A–Z are folded; 8-bit bytes stay as they are, as addTable() stored them.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    return s;
}
} // namespace

class MemoryCursor : public Cursor {
public:
    MemoryCursor(MemoryEngine& e, MemoryEngine::TableData d) : engine_(e), data_(std::move(d))
    {
        std::lock_guard lock(engine_.mutex_);
        ++engine_.cursors_;
    }
    ~MemoryCursor() override
    {
        std::lock_guard lock(engine_.mutex_);
        --engine_.cursors_;
    }
    const std::vector<ColumnInfo>& columns() const override { return data_.columns; }
    std::size_t rowCount() const override { return data_.rows.size(); }
    Value value(std::size_t row, std::size_t column) const override
    {
        const auto& r = data_.rows.at(row);
        // A row shorter than the column list reads as NULL in its missing columns; a row past the
        // end throws std::out_of_range.
        return column < r.size() ? r[column] : Value::null();
    }

private:
    MemoryEngine& engine_;
    MemoryEngine::TableData data_;
};

class MemorySession : public Session {
public:
    MemorySession(MemoryEngine& e, std::string path) : engine_(e), path_(std::move(path))
    {
        std::lock_guard lock(engine_.mutex_);
        ++engine_.sessions_;
    }
    ~MemorySession() override
    {
        std::lock_guard lock(engine_.mutex_);
        --engine_.sessions_;
    }
    std::unique_ptr<Cursor> openTable(const std::string& fileName) override
    {
        MemoryEngine::TableData copy;
        {
            std::lock_guard lock(engine_.mutex_);
            auto p = engine_.tables_.find(path_);
            if (p == engine_.tables_.end() || !p->second.count(lower(fileName)))
                throw DbError("Table not found: " + fileName);
            // The cursor gets its own copy, so a later addTable() under the same name leaves it
            // unchanged.
            copy = p->second.at(lower(fileName));
        }
        // Built after the lock is released: MemoryCursor's constructor locks the same
        // non-recursive mutex.
        return std::make_unique<MemoryCursor>(engine_, std::move(copy));
    }
    std::unique_ptr<Cursor> openQuery(const std::string& sql) override
    {
        if (!engine_.queryHandler_)
            throw DbError("Unsupported SQL: " + sql);
        return std::make_unique<MemoryCursor>(engine_, engine_.queryHandler_(path_, sql));
    }

private:
    MemoryEngine& engine_;
    std::string path_;
};

void MemoryEngine::addTable(const std::string& connectPath, const std::string& fileName, TableData data)
{
    std::lock_guard lock(mutex_);
    tables_[connectPath][lower(fileName)] = std::move(data);
}

std::unique_ptr<Session> MemoryEngine::connect(const ConnectParams& params)
{
    {
        std::lock_guard lock(mutex_);
        // Counted before the refusal check, so refused connects count too.
        ++connects_;
        auto r = refused_.find(params.connectPath);
        if (r != refused_.end())
            throw DbError(r->second);
    }
    return std::make_unique<MemorySession>(*this, params.connectPath);
}

int MemoryEngine::openSessions() const
{
    std::lock_guard lock(mutex_);
    return sessions_;
}

int MemoryEngine::openCursors() const
{
    std::lock_guard lock(mutex_);
    return cursors_;
}

} // namespace db
