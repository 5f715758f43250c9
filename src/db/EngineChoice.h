#pragma once
#include "Engine.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace db {

// Which engine reads the practice database:
//   Native  the program's own reader of the table files;
//   Client  the database's client library (local tables, or a database server), loaded at run time;
//   Auto    the client library when it loads, otherwise the native reader. An empty setting means Auto.
// clientLibrary names the library file; empty means the platform's usual name (defaultClientLibrary()).
struct EngineSettings {
    std::string databaseEngine;
    std::string clientLibrary;
    // Every user of the computer may change the settings that name the library (an installation for all users,
    // whose settings file lies in the shared data folder), while the program runs in each user's session: the
    // library is then loaded only by its name or from the program's own folder (checkLibraryPlace).
    bool libraryFromProgramFolderOnly = false;
};

enum class EngineKind { Native, Client, Auto };

// The engine a DatabaseEngine value names, ASCII letter case ignored (empty is Auto); nullopt for a name the
// program does not know.
std::optional<EngineKind> engineKindOf(const std::string& databaseEngine);

// ace32.dll in a 32-bit Windows build, ace64.dll in a 64-bit one, libace64.so elsewhere.
const char* defaultClientLibrary();

// The engine the settings name. Throws DbError for an unknown engine name, or for Client when the library
// cannot be loaded or lacks a function (the message names it). A library is loaded once per file name and
// kept for the life of the program.
std::shared_ptr<Engine> chooseEngine(const EngineSettings& settings);

// Throws DbError, naming the setting, for a library outside the program's folder when libraryFromProgramFolderOnly:
// a bare name is looked for in the program's folder and the system's only; a path, relative to the program's
// folder or full, must lie inside the program's folder.
void checkLibraryPlace(const std::string& clientLibrary, bool libraryFromProgramFolderOnly);

// Loads the client library file anew (not the one kept by chooseEngine, so a file replaced meanwhile is seen)
// and tells which library answered and the version it reports, e.g. "libace64.so answered, version 10.10".
// Throws DbError with the loader's message (naming the library) when it cannot be loaded or lacks a function.
std::string clientLibraryReport(const std::string& clientLibrary, bool libraryFromProgramFolderOnly = false);

// An engine that reads the settings at every connect and file check and hands the work to the engine they
// name, so a changed setting takes effect at the next piece of work.
std::shared_ptr<Engine> engineFromSettings(std::function<EngineSettings()> readSettings);

} // namespace db
