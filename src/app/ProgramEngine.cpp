/*
 * Hands db::engineFromSettings a function that, at each call, reads DatabaseEngine and
 * ClientLibrary afresh from the program's settings, along with whether those settings are shared
 * by all users.
 */
#include "ProgramEngine.h"
#include "db/EngineChoice.h"
#include "platform/ProfileFile.h"
#include "platform/Settings.h"

namespace app {

std::shared_ptr<db::Engine> programEngine(const std::string& programPath)
{
    // programPath is captured by value, so the function stays valid after the caller's string is
    // gone.
    return db::engineFromSettings([programPath] {
        const platform::Settings settings = platform::Settings::forProgram(programPath);
        return db::EngineSettings{settings.read(platform::Settings::DatabaseEngine),
                                  settings.read(platform::Settings::ClientLibrary),
                                  platform::settingsSharedByAllUsers(programPath)};
    });
}

} // namespace app
