/*
 * Builds a throwaway installation in a temporary folder: an empty program file, a copied empty
 * transaction log, the root data tables and dictionary, a practice with one patient, the version
 * file and a registry file. Each write* helper removes its table or file and writes it again, so a
 * test can change one piece after construction. Registry values always go to registry.reg, and on
 * Windows they also go to the real registry when systemRegistry is set.
 */
#include "Installation.h"
#include "AdtWriter.h"
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

Installation::Installation()
{
    // Throws instead of writing anywhere else when no temporary folder could be made.
    if (!tmp_.isValid())
        throw std::runtime_error("no temporary folder");
    dir = tmp_.path().toStdString();
    programPath = dir + "/DovexLCMMS17";
    root = dir + "/data";
    practice = root + "/DEMO";
    fs::create_directories(practice);
    // An empty file, so programPath names an existing file beside which the other program files
    // sit.
    writeFile(programPath, "");

    // The empty transaction log that ships with the program.
    for (const char* name : {"log.dbf", "log.dbt"})
        fs::copy_file(fs::path(DOVEX_EMPTY_LOG_DIR) / name, fs::path(dir) / name);

    {
        adt::TableWriter rginf(root + "/rginf.adt");
        rginf.addColumn("Name", adt::Type::Character, 30);
        rginf.addRow({"Medisoft"});
        rginf.write();
    }
    // The returned ids are not needed here.
    const auto ids = adt::writeDictionary(root + "/SharedData.add", {{"RGNPDS", "rgnpds.adt"}});
    (void)ids;
    // Each pair gives a Medisoft product record, e.g. {"16.0.1", 2011} becomes a Date Modified of
    // 2011-06-01 12:00:00.
    writeProducts({{"16.0.1", 2011}, {ProductVersion, 2013}});
    // The second practice's folder is only named in the list; it is not created here.
    writePracticeList({{"Demo Practice", practice}, {"Other Practice", root + "/OTHER"}});

    adt::writeDictionary(practice + "/mwddf.add", {{"MWPAT", "mwpat.adt"}, {"MWOPT", "mwopt.adt"}});
    {
        adt::TableWriter pat(practice + "/mwpat.adt");
        pat.addColumn("Chart Number", adt::Type::Character, 8);
        pat.addColumn("Last Name", adt::Type::Character, 20);
        pat.addRow({"DOEJO000", "Doe"});
        pat.write();
    }
    writeDataVersion(DataVersion);
    // Product and data version on CRLF-ended lines, here "17.0.3\r\n1700\r\n".
    writeVersionFile(std::string(ProductVersion) + "\r\n" + DataVersion + "\r\n");
    writeRegistry(root);
}

void Installation::writeProducts(const std::vector<std::pair<std::string, int>>& records)
{
    // Removing first makes each call replace the whole table; remove ignores a missing file.
    remove(root + "/rgnpds.adt");
    adt::TableWriter w(root + "/rgnpds.adt");
    w.addColumn("Product", adt::Type::Character, 20);
    w.addColumn("Version", adt::Type::Character, 20);
    w.addColumn("Date Modified", adt::Type::Timestamp);
    for (const auto& [version, year] : records)
        w.addRow({"Medisoft", version, adt::Timestamp{adt::Date{year, 6, 1}, adt::Time{12, 0, 0, 0}}});
    w.write();
}

void Installation::writePracticeList(const std::vector<std::pair<std::string, std::string>>& practices)
{
    remove(root + "/mwdblist.adt");
    adt::TableWriter w(root + "/mwdblist.adt");
    w.addColumn("DataSet Name", adt::Type::Character, 40);
    w.addColumn("Data Path", adt::Type::Character, 200);
    for (const auto& [name, path] : practices)
        w.addRow({name, path});
    w.write();
}

void Installation::writeDataVersion(const std::string& dataVersion)
{
    remove(practice + "/mwopt.adt");
    adt::TableWriter w(practice + "/mwopt.adt");
    w.addColumn("Practice Name", adt::Type::Character, 30);
    w.addColumn("Data Version Number", adt::Type::Character, 10);
    w.addRow({"Demo Practice", dataVersion});
    w.write();
}

void Installation::writeVersionFile(const std::string& content) { writeFile(dir + "/Version.txt", content); }

void Installation::writeRegistry(const std::string& rootPath, const std::string& setupVersion)
{
    // A section is written only for a non-empty value, so the setup version and the data folder
    // each open their own section under the same key.
    std::string text = "REGEDIT4\r\n\r\n";
    if (!rootPath.empty())
        text += "[HKEY_CURRENT_USER\\Software\\MediSoft]\r\n\"Root Data Path\"=\"" + rootPath + "\"\r\n\r\n";
    if (!setupVersion.empty())
        text += "[HKEY_LOCAL_MACHINE\\Software\\Quorin\\ZerIduz Medisoft]\r\n\"SetupVer\"=\"" + setupVersion + "\"\r\n";
    if (!dataFolder.empty())
        text += "[HKEY_LOCAL_MACHINE\\Software\\Quorin\\ZerIduz Medisoft]\r\n\"DataFolder\"=\"" + dataFolder + "\"\r\n";
    writeFile(dir + "/registry.reg", text);
#ifdef _WIN32
    // Without systemRegistry the real registry is left alone even on Windows.
    if (!systemRegistry)
        return;
    const auto put = [](HKEY hive, const char* key, const char* name, const std::string& value) {
        HKEY h = nullptr;
        // KEY_WOW64_32KEY writes the 32-bit view of the registry; a key that cannot be created
        // stops the test with an exception.
        if (RegCreateKeyExA(hive, key, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr, &h, nullptr) !=
            ERROR_SUCCESS)
            throw std::runtime_error(std::string("cannot create registry key ") + key);
        // An empty value deletes the registry value, matching the file, where an empty value gets
        // no entry.
        if (value.empty())
            RegDeleteValueA(h, name);
        else
            RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1));
        RegCloseKey(h);
    };
    put(HKEY_CURRENT_USER, platform::MediSoftKey, platform::RootDataPathValue, rootPath);
    put(HKEY_LOCAL_MACHINE, platform::SetupKey, platform::SetupVerValue, setupVersion);
    put(HKEY_LOCAL_MACHINE, platform::SetupKey, platform::DataFolderValue, dataFolder);
#endif
}

void Installation::configure(const std::string& transferType, const std::string& tcpPort)
{
    // Points the settings at this installation's practice, with TCP port "0" by default.
    platform::Settings s = settings();
    s.write(platform::Settings::TransferType, transferType);
    s.write(platform::Settings::DataPath, practice);
    s.write(platform::Settings::TCPPort, tcpPort);
}

void Installation::remove(const std::string& path)
{
    // The error_code overload makes a missing file a silent no-op instead of an exception.
    std::error_code ec;
    fs::remove(path, ec);
}

void Installation::writeFile(const std::string& path, const std::string& content)
{
    // Binary mode keeps CRLF bytes exactly as given; trunc replaces any earlier content.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string Installation::readFile(const std::string& path) const
{
    // A file that cannot be opened yields an empty string instead of an exception.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
