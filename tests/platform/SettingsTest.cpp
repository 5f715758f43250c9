// The settings file's path, the path rule and the settings with their defaults.
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "TempDir.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Each row pairs a program path with the settings path expected for it: the last extension of the
// file name is replaced by NFO, or ".NFO" is added when there is none. For example, "prog." has an
// empty extension after its dot, so only "NFO" is added and the result is "prog.NFO". Dots in
// folder names are never taken as an extension.
TEST(SettingsPath, ExtensionReplacedOrAppended)
{
    struct Case {
        std::string program, settings;
    };
    const std::vector<Case> table = {
        {"/opt/dovex/DovexLCMMS17", "/opt/dovex/DovexLCMMS17.NFO"},       // no extension: appended
        {"/opt/dovex/DovexLCMMS17.exe", "/opt/dovex/DovexLCMMS17.NFO"},   // replaced
        {"/opt/dovex/Dovex.LCMMS17.bin", "/opt/dovex/Dovex.LCMMS17.NFO"}, // only the last extension
        {"/opt/dovex.d/DovexLCMMS17", "/opt/dovex.d/DovexLCMMS17.NFO"},   // a dot in a folder is no extension
        {"DovexLCMMS17", "DovexLCMMS17.NFO"},
        {"prog.", "prog.NFO"},
#ifdef _WIN32
        {"C:\\Program Files\\Dovex\\DovexLCMMS17.exe", "C:\\Program Files\\Dovex\\DovexLCMMS17.NFO"},
        {"C:\\a.b\\prog", "C:\\a.b\\prog.NFO"},
#endif
    };
    // The program path is streamed after a failed check so the message shows which row failed.
    for (const Case& c : table)
        EXPECT_EQ(settingsPathForProgram(c.program), c.settings) << c.program;
}

// Expected joins differ by platform. On Windows the inserted delimiter is a backslash, and a
// closing "/" is dropped before it. Elsewhere the delimiter is "/" and a backslash is an ordinary
// byte. On both, an empty folder gives the name behind a lone delimiter.
TEST(PathRule, DelimiterAppendedOnlyWhenMissing)
{
    struct Case {
        std::string folder, name, path;
    };
    const std::vector<Case> table = {
#ifdef _WIN32
        {"C:\\MediData\\Tutor", "mwddf.add", "C:\\MediData\\Tutor\\mwddf.add"},
        {"C:\\MediData\\Tutor\\", "mwddf.add", "C:\\MediData\\Tutor\\mwddf.add"},
        {"C:/MediData/", "x", "C:/MediData\\x"}, // a closing "/" gives the same path as none
        {"C:/MediData", "x", "C:/MediData\\x"},
        {"C:\\", "x", "C:\\x"},
        {"/", "x", "\\x"},
        {"", "x", "\\x"},
        // A name on a server keeps its leading two delimiters.
        {"\\\\server\\share\\MediData\\DEMO01\\", "mwddf.add", "\\\\server\\share\\MediData\\DEMO01\\mwddf.add"},
        {"\\\\server\\share\\MediData\\DEMO01", "mwddf.add", "\\\\server\\share\\MediData\\DEMO01\\mwddf.add"},
        {"\\\\server\\share\\", "x", "\\\\server\\share\\x"},
#else
        {"/data/tutor/", "mwddf.add", "/data/tutor/mwddf.add"},
        {"/data/tutor", "mwddf.add", "/data/tutor/mwddf.add"},
        {"/", "x", "/x"},
        {"", "mwddf.add", "/mwddf.add"}, // an empty folder: the name behind a lone delimiter
        {"rel", "x", "rel/x"},
        {"C:\\MediData\\Tutor", "x", "C:\\MediData\\Tutor/x"}, // a backslash is an ordinary byte here
        {"//server/share/MediData/DEMO01/", "mwddf.add", "//server/share/MediData/DEMO01/mwddf.add"},
#endif
    };
    // The folder is quoted in the failure message so an empty folder can still be seen.
    for (const Case& c : table)
        EXPECT_EQ(joinPath(c.folder, c.name), c.path) << "'" << c.folder << "' + " << c.name;
}

// folderOf drops the last delimiter and the name after it. A file at the root and a bare name both
// give "", so on non-Windows joinPath(folderOf("/x"), "log.dbf") yields "/log.dbf".
TEST(PathRule, FolderOfAFile)
{
    EXPECT_EQ(folderOf("/opt/dovex/DovexLCMMS17"), "/opt/dovex");
    EXPECT_EQ(folderOf("/DovexLCMMS17"), "");
    EXPECT_EQ(folderOf("DovexLCMMS17"), "");
#ifdef _WIN32
    EXPECT_EQ(joinPath(folderOf("C:\\Dovex\\DovexLCMMS17.exe"), "log.dbf"), "C:\\Dovex\\log.dbf");
    // A path on a server keeps its two leading backslashes when the name is cut off.
    EXPECT_EQ(folderOf("\\\\server\\share\\Dovex\\DovexLCMMS17.exe"), "\\\\server\\share\\Dovex");
#else
    EXPECT_EQ(joinPath(folderOf("/opt/dovex/DovexLCMMS17"), "log.dbf"), "/opt/dovex/log.dbf");
#endif
}

#ifndef _WIN32
// The setup's data folder (registry.reg here; the Windows registry is covered by the installer's test under Wine,
// as a value there would reach every test running at the same time).
TEST(SettingsPath, DataFolderOfTheSetupHoldsTheSettingsFileElseTheProgramFolder)
{
    // The registry.reg file this test writes sits beside the program in its own temporary folder,
    // so rows cannot disturb other tests.
    testutil::TempDir dir;
    const std::string program = dir.file("DovexLCMMS17.exe");
    const std::string data = dir.file("data");
    struct Case {
        const char* what;
        std::string registry, settings, folder;
    };
    // This is registry export text with CRLF lines. The value other than DataFolder makes the key
    // exist, so "no DataFolder value" differs from "no registry.reg".
    const std::string header = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Quorin\\ZerIduz Medisoft]\r\n"
                               "\"SetupVer\"=\"1.0.0\"\r\n";
    // Each of the three fallback rows puts the settings file in the program folder. A set
    // DataFolder holds the settings file instead. dataFolderForProgram returns the value as
    // written, trailing "/" included, and the settings path still gets only one delimiter.
    const std::vector<Case> table = {
        {"no registry.reg", "", dir.file("DovexLCMMS17.NFO"), dir.path().string()},
        {"no DataFolder value", header, dir.file("DovexLCMMS17.NFO"), dir.path().string()},
        {"empty DataFolder value", header + "\"DataFolder\"=\"\"\r\n", dir.file("DovexLCMMS17.NFO"), dir.path().string()},
        {"DataFolder", header + "\"DataFolder\"=\"" + data + "\"\r\n", data + "/DovexLCMMS17.NFO", data},
        {"DataFolder with its delimiter", header + "\"DataFolder\"=\"" + data + "/\"\r\n", data + "/DovexLCMMS17.NFO", data + "/"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        // The file is removed first so no row sees the file of the row before it. The first row
        // needs no file at all.
        std::filesystem::remove(dir.file("registry.reg"));
        if (!c.registry.empty())
            testutil::writeBytes(dir.file("registry.reg"), c.registry);
        EXPECT_EQ(settingsPathForProgram(program), c.settings);
        EXPECT_EQ(dataFolderForProgram(program), c.folder);
    }

    // A DataFolder stored as a dword rather than a string makes the lookup throw RegistryError
    // instead of falling back to the program folder.
    testutil::writeBytes(dir.file("registry.reg"), header + "\"DataFolder\"=dword:00000001\r\n");
    EXPECT_THROW(settingsPathForProgram(program), RegistryError);
}
#endif

// Nothing exists in the fresh folder yet. read then returns "" or the default it is given, and the
// credential getters return their built-in defaults.
TEST(Settings, DefaultsAndKeysOfSectionOptions)
{
    testutil::TempDir dir;
    const std::string program = dir.file("DovexLCMMS17");
    Settings settings = Settings::forProgram(program);
    EXPECT_EQ(settings.path(), program + ".NFO");
    EXPECT_EQ(settings.read(Settings::DataPath), "");
    EXPECT_EQ(settings.read(Settings::Logging, "1"), "1");
    EXPECT_EQ(settings.practiceUser(), "User");
    EXPECT_EQ(settings.practicePassword(), "kelpdrum");
    EXPECT_EQ(settings.sharedDataUser(), "SharedDataUser");
    EXPECT_EQ(settings.sharedDataPassword(), "OrbFeldspar");

    // write creates the file. The line appended by hand afterwards is seen both by a new Settings
    // and by this object, so values are read from the file and not kept in memory. The last check
    // shows the [Options] section with CRLF lines.
    settings.write(Settings::DataPath, "/data/tutor");
    testutil::writeBytes(settings.path(), testutil::readBytes(settings.path()) + "PracticeUser=Lab\r\n");
    EXPECT_EQ(Settings::forProgram(program).read(Settings::DataPath), "/data/tutor");
    EXPECT_EQ(settings.practiceUser(), "Lab");
    EXPECT_EQ(testutil::readBytes(settings.path()), "[Options]\r\nDataPath=/data/tutor\r\nPracticeUser=Lab\r\n");
}

} // namespace
