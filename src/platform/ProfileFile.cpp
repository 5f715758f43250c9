#include "ProfileFile.h"
#include "Registry.h"
#include "Settings.h"

// The file's reading and writing are in ProfileFileWin.cpp (the system's profile functions) and
// ProfileFilePosix.cpp (the portable implementation).
namespace platform {

namespace {

// The data folder the setup named, or empty.
std::string namedDataFolder(const std::string& programPath)
{
    return Registry::forProgram(programPath)->readString(Hive::LocalMachine, SetupKey, DataFolderValue);
}

// The program file's path with its extension replaced by ".NFO".
std::string besideProgram(const std::string& programPath)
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

} // namespace

std::string settingsPathForProgram(const std::string& programPath)
{
    const std::string named = namedDataFolder(programPath);
    const std::string beside = besideProgram(programPath);
    if (named.empty())
        return beside;
    return joinPath(named, fileNameOf(beside));
}

std::string dataFolderForProgram(const std::string& programPath)
{
    const std::string named = namedDataFolder(programPath);
    return named.empty() ? folderOf(programPath) : named;
}

bool settingsSharedByAllUsers(const std::string& programPath) { return !namedDataFolder(programPath).empty(); }

} // namespace platform
