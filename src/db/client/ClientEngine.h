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
// Every read is a statement the library evaluates (on the server when there is one), all on the connection's
// one library connection, and each result is read whole in as few calls as the library allows. What it relies
// on and works around, so that its results equal the native engine's:
//  * a table is one statement, read in full the first time it is walked; a lookup before that is a statement
//    whose condition names the looked-up texts, so only matching rows are read;
//  * the rows of every result are put in the order of their record numbers (natural order) and deleted records
//    are left out; text conditions are compared again here as the native engine compares them;
//  * a query's rows are ordered here by the columns' types, NULL first;
//  * a table is named as its file is named in the connection's folder, found without regard to letter case.
class ClientEngine : public Engine {
public:
    explicit ClientEngine(std::shared_ptr<const AceLibrary> library);
    std::unique_ptr<Session> connect(const ConnectParams& params) override;
    // A server path is checked by reading the file on the server as a free table with a statement (no row is
    // read); a folder's file as the native engine checks it.
    bool fileExists(const std::string& path) override;

private:
    std::shared_ptr<const AceLibrary> library_;
};

} // namespace db
