#pragma once
#include "ProfileFile.h"
#include <string>

namespace platform {

// The program's settings: section "Options" of the settings file beside the program. Every accessor reads
// or writes the file at the moment of the call.
class Settings {
public:
    static constexpr const char* Section = "Options";
    static constexpr const char* DataPath = "DataPath";
    static constexpr const char* TransferType = "TransferType";
    static constexpr const char* CommPort = "CommPort";
    static constexpr const char* NetworkRequest = "NetworkRequest";
    static constexpr const char* NetworkResult = "NetworkResult";
    static constexpr const char* TCPPort = "TCPPort";
    static constexpr const char* Logging = "Logging";
    // Which engine reads the practice database (Native, Client or Auto) and the client library's file.
    static constexpr const char* DatabaseEngine = "DatabaseEngine";
    static constexpr const char* ClientLibrary = "ClientLibrary";
    // The database server's address of the root data folder (e.g. tcp://dbserver:6262/MediData); when set,
    // choosing a practice in Setup stores the server's address of that practice's folder as DataPath.
    static constexpr const char* ServerRootPath = "ServerRootPath";
    // The key password of the TCP listener's TLS key (a secret, see Secrets.h).
    static constexpr const char* TlsKeyPassword = "TlsKeyPassword";
    // Database logins; defaults are the values the practice software ships with. Read at connect time,
    // never logged; the passwords are secrets (Secrets.h), read in their stored form or as clear text.
    static constexpr const char* PracticeUser = "PracticeUser";
    static constexpr const char* PracticePassword = "PracticePassword";
    static constexpr const char* SharedDataUser = "SharedDataUser";
    static constexpr const char* SharedDataPassword = "SharedDataPassword";

    explicit Settings(std::string settingsFilePath) : file_(std::move(settingsFilePath)) {}
    static Settings forProgram(const std::string& programPath) { return Settings(settingsPathForProgram(programPath)); }

    std::string read(const char* key, const std::string& defaultValue = {}) const
    {
        return file_.readString(Section, key, defaultValue);
    }
    void write(const char* key, const std::string& value) { file_.writeString(Section, key, value); }

    std::string practiceUser() const { return read(PracticeUser, "User"); }
    std::string practicePassword() const { return secret(PracticePassword, "kelpdrum"); }
    std::string sharedDataUser() const { return read(SharedDataUser, "SharedDataUser"); }
    std::string sharedDataPassword() const { return secret(SharedDataPassword, "OrbFeldspar"); }
    // A secret setting as clear text, from its stored form (protected or clear); throws SecretError.
    std::string secret(const char* key, const std::string& defaultValue = {}) const;

    const std::string& path() const { return file_.path(); }
    ProfileFile& file() { return file_; }

private:
    ProfileFile file_;
};

// The path rule for files in a location: folder, a delimiter unless the folder already ends in one, name.
// An empty folder gives the name behind a lone delimiter. On Windows a backslash and "/" both count as
// delimiters and a backslash is the one between folder and name (a folder's closing "/" becomes one), so a
// folder gives the same path with or without its closing delimiter; elsewhere "/".
std::string joinPath(const std::string& folder, const std::string& fileName);

// The folder that holds a file: its path up to the last delimiter, without that delimiter ("" for a file
// in the root folder or a bare file name).
std::string folderOf(const std::string& filePath);

// The name of a file: its path after the last delimiter (the whole path when there is none).
std::string fileNameOf(const std::string& filePath);

} // namespace platform
