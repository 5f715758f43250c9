/*
 * Connection holds one engine and at most one session made from the stored connect parameters.
 * connect() creates the session once, and session() hands it out or throws DbError. Data sets
 * register through attach() and detach(), so disconnect() (also run by the destructor) can close
 * their cursors before the session goes. fileExists() asks the open session first and falls back
 * to the engine.
 */
#include "Connection.h"
#include "DataSet.h"
#include "DbError.h"
#include <algorithm>

namespace db {

Connection::Connection(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}

Connection::~Connection() { disconnect(); }

void Connection::connect()
{
    if (session_)
        return;
    if (!engine_)
        throw DbError("No database engine is available");
    session_ = engine_->connect(params_);
    if (!session_)
        throw DbError("Unable to connect to " + params_.connectPath);
}

void Connection::disconnect()
{
    // Close every data set still open on this connection before ending it.
    for (DataSet* ds : std::vector<DataSet*>(dataSets_))
        ds->close();
    // Reset only after the data sets are closed, so each cursor is destroyed before the session it
    // came from.
    session_.reset();
}

Session& Connection::session()
{
    if (!session_)
        throw DbError("The connection to " + params_.connectPath + " is not open");
    return *session_;
}

bool Connection::fileExists(const std::string& path)
{
    // A session that answers nullopt cannot tell, so the engine's own check decides.
    if (session_)
        if (const std::optional<bool> known = session_->fileExists(path))
            return *known;
    if (!engine_)
        throw DbError("No database engine is available");
    return engine_->fileExists(path);
}

void Connection::attach(DataSet* ds) { dataSets_.push_back(ds); }

void Connection::detach(DataSet* ds) { std::erase(dataSets_, ds); }

} // namespace db
