#pragma once
#include "db/Engine.h"
#include <memory>

namespace db {

class AceLibrary;

// The engine that reads the practice database through the database's own client library, loaded at run time:
// locally on the table files, or through a database server (a connect path such as tcp://host:port/folder/x.add).
// Each connection has the server types remote and local and is used by one thread at a time; the library keeps
// handles per connection and its last error per thread, so connections on different threads need no lock.
//
// What it relies on and works around, so that its results equal the native engine's:
//  * tables are walked in natural order record by record and deleted records are skipped (a walk may yield them);
//  * a query sends only its table and WHERE condition to the library (identifiers in brackets, text literals with
//    their quotes doubled); the rows are ordered here by the columns' types, NULL first;
//  * a table is named as its file is named in the connection's folder, found without regard to letter case.
class ClientEngine : public Engine {
public:
    explicit ClientEngine(std::shared_ptr<const AceLibrary> library);
    std::unique_ptr<Session> connect(const ConnectParams& params) override;
    // A server path is checked by opening the file on the server as a free table; a folder's file as the native
    // engine checks it.
    bool fileExists(const std::string& path) override;

private:
    std::shared_ptr<const AceLibrary> library_;
};

} // namespace db
