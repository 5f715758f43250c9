#pragma once
#include "platform/Registry.h"
#include "platform/Settings.h"
#include <QTemporaryDir>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A generated installation of the program in a temporary folder:
//   <dir>/DovexLCMMS17             the program path (Version.txt, log.dbf, registry.reg, the .NFO beside it)
//   <dir>/data/                    Medisoft's root data folder: rginf.adt, rgnpds.adt, mwdblist.adt, SharedData.add
//   <dir>/data/DEMO/               the practice: mwddf.add, mwpat.adt, mwopt.adt
// Every table is written in the engine's own file format, so the native engine reads them.
class Installation {
public:
    static constexpr const char* ProductVersion = "17.0.3";
    static constexpr const char* DataVersion = "1700";

    Installation();

    std::string dir;
    std::string programPath;
    std::string root;      // without a trailing delimiter
    std::string practice;  // without a trailing delimiter

    // Product records of RGNPDS as (Version, year of "Date Modified").
    void writeProducts(const std::vector<std::pair<std::string, int>>& records);
    // Practices of mwdblist.adt as (DataSet Name, Data Path).
    void writePracticeList(const std::vector<std::pair<std::string, std::string>>& practices);
    void writeDataVersion(const std::string& dataVersion);
    void writeVersionFile(const std::string& content);
    // registry.reg with the root data path (none when rootPath is empty) and the setup version. With
    // systemRegistry set (Windows: for a test that runs the real program, which reads the real registry)
    // the same values also go into the registry itself.
    // With dataFolder set, the setup's data folder value goes beside the setup version.
    void writeRegistry(const std::string& rootPath, const std::string& setupVersion = "2.1.4");
    bool systemRegistry = false;
    std::string dataFolder;
    // The registry.reg of this installation, for the code under test in this process.
    std::unique_ptr<platform::Registry> registry() const
    {
        return std::make_unique<platform::RegFileRegistry>(dir + "/registry.reg");
    }
    // A complete settings file for a practice on TCP.
    void configure(const std::string& transferType = "TCP", const std::string& tcpPort = "0");
    void remove(const std::string& path);
    void writeFile(const std::string& path, const std::string& content);
    std::string readFile(const std::string& path) const;

    platform::Settings settings() const { return platform::Settings::forProgram(programPath); }
    std::string settingsPath() const { return platform::settingsPathForProgram(programPath); }

private:
    QTemporaryDir tmp_;
};
