#pragma once
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

// A registry value of a type other than text: "Invalid data type for '<name>'".
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Hive { CurrentUser, LocalMachine };

// Read-only access to the registry values the program uses. A key that cannot be opened or a missing
// value reads as empty; REG_SZ and REG_EXPAND_SZ (not expanded) are text; any other type throws.
class Registry {
public:
    virtual ~Registry() = default;
    virtual std::string readString(Hive hive, const std::string& key, const std::string& valueName) const = 0;

    // The real registry on Windows; elsewhere the stand-in reading "registry.reg" beside the program.
    static std::unique_ptr<Registry> forProgram(const std::string& programPath);
};

// The stand-in: a file in the text format regedit exports ("Windows Registry Editor Version 5.00" or
// "REGEDIT4", [HKEY_CURRENT_USER\Software\...] sections, "Name"="text", "Name"=hex(2):..., other types).
// The file is read at every call.
class RegFileRegistry : public Registry {
public:
    explicit RegFileRegistry(std::string regFilePath) : path_(std::move(regFilePath)) {}
    std::string readString(Hive hive, const std::string& key, const std::string& valueName) const override;

private:
    std::string path_;
};

// Names and keys the program reads.
inline constexpr const char* MediSoftKey = "Software\\MediSoft";
inline constexpr const char* RootDataPathValue = "Root Data Path";
inline constexpr const char* SetupKey = "Software\\Quorin\\ZerIduz Medisoft";
inline constexpr const char* SetupVerValue = "SetupVer";
// Beside SetupVer, written by the Windows setup: the folder for what the program writes (its settings file and
// the transaction log), which users may write to while the program's own folder stays read-only for them.
inline constexpr const char* DataFolderValue = "DataFolder";

} // namespace platform
