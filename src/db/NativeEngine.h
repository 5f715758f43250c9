#pragma once
#include "Engine.h"

namespace db {

// The engine that reads the practice's table files (.adt with .adm memo files) itself, in local mode: it
// opens every file read-only and shared, never writes and never locks. A connect path naming a data
// dictionary (.add) connects to the dictionary's folder; a connect path naming a folder connects to its free
// tables. Tables are found by file name in that folder (letter case ignored where the file system heeds it).
//
// User name and password are not checked: the dictionary keeps its users' passwords encrypted, and the
// table files themselves carry no login.
class NativeEngine : public Engine {
public:
    std::unique_ptr<Session> connect(const ConnectParams& params) override;
};

} // namespace db
