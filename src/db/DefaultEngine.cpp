/*
 * Holds the shared native engine, the base Engine file check and the test that tells server
 * locations from folders.
 */
#include "Engine.h"
#include "FileAccess.h"
#include "NativeEngine.h"
#include "platform/FsPath.h"
#include <filesystem>

namespace db {

std::shared_ptr<Engine> defaultEngine()
{
    // One instance is made on the first call and shared by every caller and connection using the
    // default.
    static const auto engine = std::make_shared<NativeEngine>();
    return engine;
}

bool Engine::fileExists(const std::string& path)
{
    // Empty and server paths are answered false without touching the file system.
    if (path.empty() || isServerPath(path))
        return false;
    std::error_code ec;
    // findFile() resolves the letter case of the name; any status error counts as "does not
    // exist".
    const auto status = std::filesystem::status(findFile(platform::fsPath(path)), ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

bool isServerPath(const std::string& path)
{
    const std::size_t scheme = path.find("://");
    if (scheme == std::string::npos || scheme < 2)
        return false;
    for (std::size_t i = 0; i < scheme; ++i) {
        const char c = path[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-'))
            return false;
    }
    return true;
}

} // namespace db
