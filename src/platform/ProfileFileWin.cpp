// The settings file on Windows: the system's own profile functions.
#include "ProfileFile.h"
#include <windows.h>

namespace platform {

std::string ProfileFile::readString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue) const
{
    char buffer[MaxValueLength + 1];
    const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(), buffer,
                                             static_cast<DWORD>(sizeof buffer), path_.c_str());
    return std::string(buffer, n);
}

void ProfileFile::writeString(const std::string& section, const std::string& key, const std::string& value)
{
    if (!WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path_.c_str()))
        throw SettingsError("Unable to write to " + path_);
    // Flushes the system's copy of the file, where it keeps one.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path_.c_str());
}

} // namespace platform
