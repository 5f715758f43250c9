#pragma once
#include "db/Engine.h"
#include <memory>
#include <string>

namespace app {

// The one engine every reader of the practice database gets (start-up checks, Setup's practice list, the answer
// builder, the insurance export): the one named by the settings DatabaseEngine and ClientLibrary of section
// Options, read from the program's settings file at every connect.
std::shared_ptr<db::Engine> programEngine(const std::string& programPath);

} // namespace app
