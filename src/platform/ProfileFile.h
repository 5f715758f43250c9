#pragma once
#include <stdexcept>
#include <string>

namespace platform {

// A refused settings write: "Unable to write to <path>".
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A Windows initialisation file accessed one value at a time with the semantics of the private-profile
// functions: section and key names match without regard to case; a read returns the stored text (at most
// 2047 bytes) or the default; a write creates file, section or key as needed and is on disk when it
// returns; every other byte of the file is kept. Values are 8-bit and never converted. Nothing is cached:
// every call reads the file as it is at that moment.
class ProfileFile {
public:
    explicit ProfileFile(std::string path) : path_(std::move(path)) {}

    std::string readString(const std::string& section, const std::string& key,
                           const std::string& defaultValue = {}) const;
    void writeString(const std::string& section, const std::string& key, const std::string& value);

    const std::string& path() const { return path_; }

    static constexpr std::size_t MaxValueLength = 2047;

private:
    std::string path_;
};

// The settings file of a program file: its file name with the extension replaced by ".NFO" (or ".NFO" appended
// when the name has no extension), in the program's data folder (dataFolderForProgram): beside the program file
// unless the setup named a data folder.
std::string settingsPathForProgram(const std::string& programPath);

// The folder for what the program writes - its settings file and the transaction log: the registry value
// DataFolder (local machine, beside SetupVer) when the setup wrote one, else the program file's own folder (a
// copy, an unpacked zip, Linux). Read anew at each call; Version.txt and registry.reg stay beside the program.
// Throws RegistryError when the value is not text.
std::string dataFolderForProgram(const std::string& programPath);

// Whether the setup named a data folder: its settings file is then shared by every user of the computer, each of
// whom may change it (so a setting that chooses code to load must not take it from where users write).
bool settingsSharedByAllUsers(const std::string& programPath);

} // namespace platform
