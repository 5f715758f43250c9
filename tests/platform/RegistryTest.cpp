// The registry stand-in: registry.reg beside the program, in the text format regedit exports.
#include <ostream>
#include "platform/Registry.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <cstdlib>
#include <windows.h>
#endif

using namespace platform;

namespace {

// Builds a little-endian UTF-16 file, as regedit exports it, from ASCII text: the byte-order mark,
// then each character followed by a zero byte. This is only right for characters below 0x80.
std::string utf16le(const std::string& ascii)
{
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// One table row: the bytes written as registry.reg, the hive, key and value name that are asked
// for, and the text the read must return.
struct RegCase {
    const char* name;
    std::string file;
    Hive hive;
    std::string key, value;
    std::string expected; // "<error>" for RegistryError
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RegCase& c, std::ostream* os) { *os << c.name; }

// Parameterized fixture. Every row runs the Reads test against its own file in a fresh temporary
// directory, so no row sees another row's data.
class RegFileTable : public ::testing::TestWithParam<RegCase> {};

TEST_P(RegFileTable, Reads)
{
    testutil::TempDir dir;
    const std::string path = dir.file("registry.reg");
    testutil::writeBytes(path, GetParam().file);
    const RegFileRegistry reg(path);
    // A row expecting an error must throw RegistryError with a message that names the value. A
    // normal return fails the row.
    if (GetParam().expected == "<error>") {
        try {
            reg.readString(GetParam().hive, GetParam().key, GetParam().value);
            FAIL() << "no error";
        } catch (const RegistryError& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid data type for '" + GetParam().value + "'");
        }
    } else {
        // Otherwise the read must return exactly the expected text, which is empty for anything
        // absent.
        EXPECT_EQ(reg.readString(GetParam().hive, GetParam().key, GetParam().value), GetParam().expected);
    }
}

// Header of the version 5.00 text format, followed by the blank line regedit writes. Rows prepend
// it to their section and value lines.
const std::string V5 = "Windows Registry Editor Version 5.00\r\n\r\n";
// Section lines are written with the full hive name and CRLF endings. Rows that test other
// spellings write their own.
const std::string MediSoftSection = "[HKEY_CURRENT_USER\\Software\\MediSoft]\r\n";
const std::string SetupSection = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorin\\ZerIduz Medisoft]\r\n";
constexpr Hive CU = Hive::CurrentUser;
constexpr Hive LM = Hive::LocalMachine;
// Keys as the reader is asked for them, relative to the hive and without brackets, so they differ
// from the section text in case and prefix.
const std::string RootKey = "Software\\MediSoft";
const std::string SetupKey = "Software\\Quorin\\ZerIduz Medisoft";

// Rows this table pins down: inside quotes only doubled backslashes and escaped quotes are
// escapes, and other backslashes stay. A file without a header gives no values. Key and value
// names match in any case, but a subkey, or the same path in the other hive, is not seen. A
// trailing backslash in a section is ignored. hex(2) and hex(1) read as text up to the terminating
// zero, as UTF-16 in 5.00 files and as bytes in REGEDIT4 files. The WOW6432Node copy wins over the
// 64-bit one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegFileTable,
    ::testing::Values(
        RegCase{"PlainString", V5 + MediSoftSection + "\"Root Data Path\"=\"C:\\\\MediData\\\\\"\r\n", CU, RootKey,
                "Root Data Path", "C:\\MediData\\"},
        RegCase{"EscapedQuote", V5 + MediSoftSection + "\"Root Data Path\"=\"say \\\"hi\\\"\"\r\n", CU, RootKey,
                "Root Data Path", "say \"hi\""},
        RegCase{"OtherBackslashKept", V5 + MediSoftSection + "\"Root Data Path\"=\"C:\\MediData\"\r\n", CU, RootKey,
                "Root Data Path", "C:\\MediData"},
        RegCase{"Regedit4Header", "REGEDIT4\r\n\r\n" + MediSoftSection + "\"Root Data Path\"=\"/data\"\r\n", CU, RootKey,
                "Root Data Path", "/data"},
        RegCase{"LfLinesAndAnyCase",
                "Windows Registry Editor Version 5.00\n[hkey_current_user\\SOFTWARE\\medisoft]\n\"root data path\"=\"x\"\n",
                CU, RootKey, "Root Data Path", "x"},
        RegCase{"ShortHiveNames", V5 + "[HKLM\\Software\\Quorin\\ZerIduz Medisoft]\r\n\"SetupVer\"=\"17.0.3\"\r\n", LM,
                SetupKey, "SetupVer", "17.0.3"},
        RegCase{"SecondHive", V5 + MediSoftSection + "\"Root Data Path\"=\"a\"\r\n" + SetupSection + "\"SetupVer\"=\"17\"\r\n", LM,
                SetupKey, "SetupVer", "17"},
        RegCase{"SameKeyOtherHiveNotSeen", V5 + "[HKEY_LOCAL_MACHINE\\Software\\MediSoft]\r\n\"Root Data Path\"=\"a\"\r\n",
                CU, RootKey, "Root Data Path", ""},
        RegCase{"SubkeyNotSeen", V5 + "[HKEY_CURRENT_USER\\Software\\MediSoft\\Sub]\r\n\"Root Data Path\"=\"a\"\r\n",
                CU, RootKey, "Root Data Path", ""},
        RegCase{"MissingValue", V5 + MediSoftSection + "\"Other\"=\"a\"\r\n", CU, RootKey, "Root Data Path", ""},
        RegCase{"MissingKey", V5 + SetupSection + "\"SetupVer\"=\"17\"\r\n", CU, RootKey, "Root Data Path", ""},
        RegCase{"ExpandStringV5IsUtf16AsStored",
                V5 + MediSoftSection + "\"Root Data Path\"=hex(2):25,00,41,00,50,00,50,00,44,00,41,00,54,00,41,00,25,00,\\\r\n"
                                "  5c,00,4d,00,65,00,64,00,69,00,00,00\r\n",
                CU, RootKey, "Root Data Path", "%APPDATA%\\Medi"},
        RegCase{"ExpandStringV5EightBit", V5 + MediSoftSection + "\"Root Data Path\"=hex(2):44,00,e9,00,ac,20,00,00\r\n", CU,
                RootKey, "Root Data Path", "D\xE9\x80"},
        RegCase{"ExpandStringRegedit4IsBytes",
                "REGEDIT4\r\n" + MediSoftSection + "\"Root Data Path\"=hex(2):25,54,45,4d,50,25,00\r\n", CU, RootKey,
                "Root Data Path", "%TEMP%"},
        RegCase{"Hex1IsAStringToo", V5 + MediSoftSection + "\"Root Data Path\"=hex(1):41,00,00,00\r\n", CU, RootKey,
                "Root Data Path", "A"},
        RegCase{"DwordIsAnotherType", V5 + MediSoftSection + "\"Root Data Path\"=dword:00000001\r\n", CU, RootKey,
                "Root Data Path", "<error>"},
        RegCase{"BinaryIsAnotherType", V5 + MediSoftSection + "\"Root Data Path\"=hex:01,02\r\n", CU, RootKey,
                "Root Data Path", "<error>"},
        RegCase{"MultiStringIsAnotherType", V5 + MediSoftSection + "\"Root Data Path\"=hex(7):41,00,00,00,00,00\r\n", CU,
                RootKey, "Root Data Path", "<error>"},
        RegCase{"OtherTypeOfAnotherValueDoesNotMatter", V5 + MediSoftSection + "\"X\"=dword:1\r\n\"Root Data Path\"=\"a\"\r\n",
                CU, RootKey, "Root Data Path", "a"},
        RegCase{"LaterLineWins", V5 + MediSoftSection + "\"Root Data Path\"=\"a\"\r\n" + MediSoftSection + "\"Root Data Path\"=\"b\"\r\n",
                CU, RootKey, "Root Data Path", "b"},
        RegCase{"DeletedValue", V5 + MediSoftSection + "\"Root Data Path\"=\"a\"\r\n\"Root Data Path\"=-\r\n", CU, RootKey,
                "Root Data Path", ""},
        RegCase{"DeletedKey", V5 + MediSoftSection + "\"Root Data Path\"=\"a\"\r\n[-HKEY_CURRENT_USER\\Software]\r\n", CU,
                RootKey, "Root Data Path", ""},
        RegCase{"DefaultValueAt", V5 + MediSoftSection + "@=\"dflt\"\r\n", CU, RootKey, "", "dflt"},
        RegCase{"CommentsIgnored", V5 + "; exported\r\n" + MediSoftSection + ";\"Root Data Path\"=\"no\"\r\n", CU, RootKey,
                "Root Data Path", ""},
        RegCase{"BlanksAroundEquals", V5 + MediSoftSection + "\"Root Data Path\" = \"a b\" \r\n", CU, RootKey,
                "Root Data Path", "a b"},
        RegCase{"EmptyString", V5 + MediSoftSection + "\"Root Data Path\"=\"\"\r\n", CU, RootKey, "Root Data Path", ""},
        RegCase{"EightBitStringUntouched", V5 + MediSoftSection + "\"Root Data Path\"=\"C:\\\\Donn\xE9" "es\"\r\n", CU,
                RootKey, "Root Data Path", "C:\\Donn\xE9" "es"},
        RegCase{"Utf16FileAsRegeditExportsIt",
                utf16le(V5 + MediSoftSection + "\"Root Data Path\"=\"C:\\\\MediData\\\\\"\r\n"), CU, RootKey,
                "Root Data Path", "C:\\MediData\\"},
        RegCase{"Utf8FileWithByteOrderMark",
                "\xEF\xBB\xBF" + V5 + MediSoftSection + "\"Root Data Path\"=\"Donn\xC3\xA9" "es\"\r\n", CU, RootKey,
                "Root Data Path", "Donn\xE9" "es"},
        RegCase{"NoHeaderNoValues", MediSoftSection + "\"Root Data Path\"=\"a\"\r\n", CU, RootKey, "Root Data Path", ""},
        RegCase{"ThirtyTwoBitViewOfA64BitExportPreferred",
                V5 + SetupSection + "\"SetupVer\"=\"64-bit view\"\r\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Quorin\\ZerIduz Medisoft]\r\n"
                             "\"SetupVer\"=\"17.2\"\r\n",
                LM, SetupKey, "SetupVer", "17.2"},
        RegCase{"TrailingBackslashInKey", V5 + "[HKEY_CURRENT_USER\\Software\\MediSoft\\]\r\n\"Root Data Path\"=\"a\"\r\n",
                CU, RootKey, "Root Data Path", "a"}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing file is not an error, and every read from it returns empty.
TEST(RegFileRegistry, MissingFileReadsEmpty)
{
    testutil::TempDir dir;
    const RegFileRegistry reg(dir.file("registry.reg"));
    EXPECT_EQ(reg.readString(Hive::CurrentUser, MediSoftKey, RootDataPathValue), "");
}

// The file is read again at each call. The reader is created before the file exists, and a later
// write is seen without making a new reader.
TEST(RegFileRegistry, ReadAtEveryCall)
{
    testutil::TempDir dir;
    const std::string path = dir.file("registry.reg");
    const RegFileRegistry reg(path);
    EXPECT_EQ(reg.readString(Hive::CurrentUser, MediSoftKey, RootDataPathValue), "");
    testutil::writeBytes(path, V5 + MediSoftSection + "\"Root Data Path\"=\"/d\"\r\n");
    EXPECT_EQ(reg.readString(Hive::CurrentUser, MediSoftKey, RootDataPathValue), "/d");
}

#ifdef _WIN32
// The real registry, its values put in by the system's own reg.exe; the program reads it for reading only.
class WindowsRegistryTest : public ::testing::Test {
protected:
    // Deletes the test key from both hives after each test. The results are ignored because a hive
    // may never have held the key.
    void TearDown() override
    {
        reg("delete \"HKCU\\" + key + "\" /f");
        reg("delete \"HKLM\\" + key + "\" /f");
    }
    // Runs the system reg command through the shell with all output discarded, and returns what
    // std::system reports.
    static int reg(const std::string& arguments) { return std::system(("reg " + arguments + " >NUL 2>&1").c_str()); }
    void put(const char* hive, const std::string& name, const char* type, const std::string& data)
    {
        // A fatal assertion in a void helper returns only from put. A failed add is reported with
        // the value name, and the test goes on to its checks.
        ASSERT_EQ(reg("add \"" + std::string(hive) + "\\" + key + "\" /v \"" + name + "\" /t " + type + " /d \"" + data +
                      "\" /f"),
                  0)
            << name;
    }

    // The key name carries the gtest random seed and the process id, so repeated or parallel runs
    // use separate keys.
    const std::string key = "Software\\DovexLCMMS17 test " + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                            "-" + std::to_string(GetCurrentProcessId());
    // The program path need not exist. Every read below goes to values that reg added under key.
    const std::unique_ptr<Registry> registry = Registry::forProgram("C:\\Dovex\\DovexLCMMS17.exe");
};

TEST_F(WindowsRegistryTest, TextValuesAsStoredOtherTypesRefusedMissingOnesEmpty)
{
    // The 8-bit byte goes through the shell and must read back as the same byte.
    put("HKCU", "Root Data Path", "REG_SZ", "C:\\MediData\\M\xFCller");
    put("HKCU", "Expand", "REG_EXPAND_SZ", "%DovexUnsetVariable%\\x"); // the shell leaves it as written
    put("HKCU", "Number", "REG_DWORD", "17");
    put("HKLM", "SetupVer", "REG_SZ", "17.0.1 SP1");
    EXPECT_EQ(registry->readString(Hive::CurrentUser, key, "Root Data Path"), "C:\\MediData\\M\xFCller");
    EXPECT_EQ(registry->readString(Hive::CurrentUser, key, "Expand"), "%DovexUnsetVariable%\\x"); // not expanded
    EXPECT_EQ(registry->readString(Hive::LocalMachine, key, "SetupVer"), "17.0.1 SP1");
    EXPECT_EQ(registry->readString(Hive::CurrentUser, key, "SetupVer"), ""); // the other hive's value
    // Missing values and missing keys both read as empty rather than throwing.
    EXPECT_EQ(registry->readString(Hive::CurrentUser, key, "Missing"), "");
    EXPECT_EQ(registry->readString(Hive::CurrentUser, key + "\\No such key", "Root Data Path"), "");
    // A DWORD value must throw RegistryError with the same message text the file reader gives.
    try {
        registry->readString(Hive::CurrentUser, key, "Number");
        ADD_FAILURE() << "a DWORD value read as text";
    } catch (const RegistryError& e) {
        EXPECT_STREQ(e.what(), "Invalid data type for 'Number'");
    }
}
#else // elsewhere the two values come from registry.reg beside the program
// Outside Windows, forProgram takes the program's path and reads registry.reg from that path's
// directory.
TEST(Registry, ForProgramReadsRegistryRegBesideTheProgram)
{
    testutil::TempDir dir;
    testutil::writeBytes(dir.file("registry.reg"),
                         V5 + MediSoftSection + "\"Root Data Path\"=\"/medidata/\"\r\n" + SetupSection + "\"SetupVer\"=\"17 SP1\"\r\n");
    // The program file itself is never written, so only its directory matters.
    const auto reg = Registry::forProgram(dir.file("DovexLCMMS17"));
    EXPECT_EQ(reg->readString(Hive::CurrentUser, MediSoftKey, RootDataPathValue), "/medidata/");
    EXPECT_EQ(reg->readString(Hive::LocalMachine, SetupKey, SetupVerValue), "17 SP1");
}
#endif

} // namespace
