#pragma once
#include "Engine.h"
#include <memory>
#include <string>
#include <vector>

namespace db {

class DataSet;

// A connection to a practice data dictionary or a folder of free tables. Connect path, user name and
// password take effect at the next connect(). disconnect() closes every data set still open on it.
class Connection {
public:
    explicit Connection(std::shared_ptr<Engine> engine = defaultEngine());
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void setConnectPath(std::string path) { params_.connectPath = std::move(path); }
    void setUserName(std::string user) { params_.userName = std::move(user); }
    void setPassword(std::string password) { params_.password = std::move(password); }
    const std::string& connectPath() const { return params_.connectPath; }
    // The engine the connection connects through (for file checks made the way the engine reaches files).
    const std::shared_ptr<Engine>& engine() const { return engine_; }

    void connect();            // does nothing when already connected; throws DbError
    void disconnect();         // closes open data sets first; does nothing when not connected
    bool isConnected() const { return session_ != nullptr; }

    Session& session();        // throws DbError when not connected

    // Whether a file of a location exists as the engine reaches it (Engine::fileExists), asked through this
    // connection when it is open and reaches that location.
    bool fileExists(const std::string& path);

private:
    friend class DataSet;
    void attach(DataSet* ds);
    void detach(DataSet* ds);

    std::shared_ptr<Engine> engine_;
    ConnectParams params_;
    std::unique_ptr<Session> session_;
    std::vector<DataSet*> dataSets_;
};

} // namespace db
