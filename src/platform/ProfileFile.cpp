#include "ProfileFile.h"

// The file's reading and writing are in ProfileFileWin.cpp (the system's profile functions) and
// ProfileFilePosix.cpp (the portable implementation).
namespace platform {

std::string settingsPathForProgram(const std::string& programPath)
{
    // The extension is what follows the last "." of the file name (not of a folder name).
#ifdef _WIN32
    const std::size_t nameStart = programPath.find_last_of("\\/:") + 1; // npos + 1 == 0
#else
    const std::size_t nameStart = programPath.find_last_of('/') + 1;
#endif
    const std::size_t dot = programPath.rfind('.');
    if (dot != std::string::npos && dot >= nameStart)
        return programPath.substr(0, dot) + ".NFO";
    return programPath + ".NFO";
}

} // namespace platform
