// The settings file: private-profile semantics as the Windows profile functions have them.
#include <ostream>
#include "platform/ProfileFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using platform::ProfileFile;
using platform::SettingsError;
using testutil::readBytes;
using testutil::writeBytes;

namespace {

// One file, one read: what a Windows program reading it with GetPrivateProfileString gets.
struct ReadCase {
    // Also used as the test's name in the listing, so it must be letters, digits and underscores
    // only.
    const char* name;
    std::string file;
    std::string section, key, defaultValue;
    std::string expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ProfileReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProfileReadTable, Reads)
{
    testutil::TempDir dir;
    const std::string path = dir.file("Program.NFO");
    writeBytes(path, GetParam().file);
    // Skipped only after the file is written, and only for the case that needs 8-bit case folding.
    if (testutil::underWine() && std::string(GetParam().name) == "EightBitNamesFoldCase")
        GTEST_SKIP() << "Wine's profile functions fold the case of ASCII letters only";
    const ProfileFile file(path);
    EXPECT_EQ(file.readString(GetParam().section, GetParam().key, GetParam().defaultValue), GetParam().expected);
}

// The shared settings file, with CR LF lines and a final line break.
const std::string Basic = "[Options]\r\nDataPath=C:\\MediData\\Tutor\r\nTransferType=TCP\r\nTCPPort=5000\r\n";

// The lambda names each instance by its case name. Together the cases show the rules. Names match
// in any case, while values keep their case. An empty value counts as present, but a line without
// "=" does not. Blanks around names and values are dropped, and a single pair of matching quotes
// is stripped. The first key and the first section of a name win. Lines starting with ";" are
// skipped, and so is a UTF-8 byte order mark.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileReadTable,
    ::testing::Values(
        ReadCase{"StoredText", Basic, "Options", "DataPath", "", "C:\\MediData\\Tutor"},
        ReadCase{"SectionNameAnyCase", Basic, "OPTIONS", "TransferType", "", "TCP"},
        ReadCase{"KeyNameAnyCase", Basic, "Options", "tcpport", "", "5000"},
        ReadCase{"ValueCaseKept", "[options]\nTransferType=tcp\n", "Options", "TransferType", "", "tcp"},
        ReadCase{"MissingKeyGivesDefault", Basic, "Options", "Logging", "1", "1"},
        ReadCase{"MissingKeyEmptyDefault", Basic, "Options", "CommPort", "", ""},
        ReadCase{"MissingSectionGivesDefault", Basic, "Other", "DataPath", "x", "x"},
        ReadCase{"EmptyValueIsNotMissing", "[Options]\r\nLogging=\r\n", "Options", "Logging", "1", ""},
        ReadCase{"KeyWithoutEqualsReadsAsMissing", "[Options]\r\nLogging\r\n", "Options", "Logging", "1", "1"},
        ReadCase{"DefaultLosesTrailingSpaces", Basic, "Options", "Logging", "1  ", "1"},
        ReadCase{"LfOnlyLines", "[Options]\nLogging=0\n", "Options", "Logging", "1", "0"},
        ReadCase{"NoFinalLineBreak", "[Options]\r\nLogging=0", "Options", "Logging", "1", "0"},
        ReadCase{"BlanksAroundKeyAndValueIgnored", "[Options]\r\n  Logging \t=  0  \r\n", "Options", "Logging", "", "0"},
        ReadCase{"BlanksInsideValueKept", "[Options]\r\nDataPath=C:\\My Data\\A  B\r\n", "Options", "DataPath", "",
                 "C:\\My Data\\A  B"},
        ReadCase{"BlanksInsideBracketsIgnored", "[ Options ]\r\nLogging=0\r\n", "Options", "Logging", "", "0"},
        ReadCase{"IndentedSectionHeader", "  [Options]  \r\nLogging=0\r\n", "Options", "Logging", "", "0"},
        ReadCase{"DoubleQuotesStripped", "[Options]\r\nDataPath=\"C:\\A B\"\r\n", "Options", "DataPath", "", "C:\\A B"},
        ReadCase{"SingleQuotesStripped", "[Options]\r\nDataPath='x'\r\n", "Options", "DataPath", "", "x"},
        ReadCase{"UnmatchedQuoteKept", "[Options]\r\nDataPath=\"x\r\n", "Options", "DataPath", "", "\"x"},
        ReadCase{"MixedQuotesKept", "[Options]\r\nDataPath=\"x'\r\n", "Options", "DataPath", "", "\"x'"},
        ReadCase{"LoneQuoteKept", "[Options]\r\nDataPath=\"\r\n", "Options", "DataPath", "", "\""},
        ReadCase{"FirstOfTwoKeysCounts", "[Options]\r\nLogging=0\r\nLogging=1\r\n", "Options", "Logging", "", "0"},
        ReadCase{"OnlyTheFirstSectionOfANameCounts", "[Options]\r\nA=1\r\n[Options]\r\nB=2\r\n", "Options", "B",
                 "none", "none"},
        ReadCase{"KeysBeforeAnySectionBelongToNone", "Logging=0\r\n[Options]\r\n", "Options", "Logging", "1", "1"},
        ReadCase{"KeyOfAnotherSectionNotSeen", "[Other]\r\nLogging=0\r\n[Options]\r\n", "Options", "Logging", "1",
                 "1"},
        ReadCase{"CommentLinesAreNotKeys", "[Options]\r\n;Logging=0\r\n", "Options", "Logging", "1", "1"},
        ReadCase{"EqualsInsideValueKept", "[Options]\r\nX=a=b\r\n", "Options", "X", "", "a=b"},
        ReadCase{"EightBitValueUntouched", "[Options]\r\nDataPath=C:\\Donn\xE9" "es\\\x80\xFF\r\n", "Options",
                 "DataPath", "", "C:\\Donn\xE9" "es\\\x80\xFF"},
        ReadCase{"EightBitNamesFoldCase", "[\xC9t\xC9]\r\n\xC0=1\r\n", "\xE9t\xE9", "\xE0", "", "1"},
        ReadCase{"Utf8ByteOrderMarkSkipped", "\xEF\xBB\xBF[Options]\r\nLogging=0\r\n", "Options", "Logging", "1", "0"},
        ReadCase{"BracketWithoutCloseIsAKeyLine", "[Options]\r\n[Broken\r\nLogging=0\r\n", "Options", "Logging",
                 "1", "0"},
        ReadCase{"EmptyFileGivesDefault", "", "Options", "Logging", "1", "1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing file reads like an empty one, and reading does not create it.
TEST(ProfileFile, MissingFileReadsEveryKeyAsMissing)
{
    testutil::TempDir dir;
    const ProfileFile file(dir.file("none.NFO"));
    EXPECT_EQ(file.readString("Options", "Logging", "1"), "1");
    EXPECT_EQ(file.readString("Options", "DataPath"), "");
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.NFO"))); // reading creates nothing
}

// Values and defaults are both cut to 2047 bytes: 3000 x's read as 2047, while exactly 2047 y's
// come back whole.
TEST(ProfileFile, ReadIsCutAt2047Bytes)
{
    testutil::TempDir dir;
    const std::string path = dir.file("p.NFO");
    const std::string longValue(3000, 'x');
    writeBytes(path, "[Options]\r\nA=" + longValue + "\r\nB=" + std::string(2047, 'y') + "\r\n");
    const ProfileFile file(path);
    EXPECT_EQ(file.readString("Options", "A"), std::string(2047, 'x'));
    EXPECT_EQ(file.readString("Options", "B"), std::string(2047, 'y'));
    EXPECT_EQ(file.readString("Options", "C", std::string(2100, 'z')), std::string(2047, 'z'));
}

// The reader sees a change made outside the class and one made through another object, so every
// read goes to the file.
TEST(ProfileFile, NothingIsCachedEveryReadSeesTheFileAsItIs)
{
    testutil::TempDir dir;
    const std::string path = dir.file("p.NFO");
    const ProfileFile reader(path);
    EXPECT_EQ(reader.readString("Options", "Logging", "1"), "1");
    writeBytes(path, "[Options]\r\nLogging=0\r\n");
    EXPECT_EQ(reader.readString("Options", "Logging", "1"), "0");
    ProfileFile writer(path);
    writer.writeString("Options", "Logging", "1");
    EXPECT_EQ(reader.readString("Options", "Logging", "x"), "1");
}

// One write on a given file: the whole file afterwards, byte for byte.
struct WriteCase {
    const char* name;
    std::string before;   // "<none>" for no file
    std::string section, key, value;
    std::string after;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class ProfileWriteTable : public ::testing::TestWithParam<WriteCase> {};

// Writes one key, compares the whole file byte for byte where that applies, and then reads the
// value back.
TEST_P(ProfileWriteTable, Writes)
{
    testutil::TempDir dir;
    const std::string path = dir.file("Program.NFO");
    if (GetParam().before != "<none>")
        writeBytes(path, GetParam().before);
    ProfileFile file(path);
    file.writeString(GetParam().section, GetParam().key, GetParam().value);
    // Wine's profile functions write the whole file anew (blank lines and blanks around names and values
    // dropped); Windows and the portable implementation keep every other byte.
    if (!testutil::underWine()) {
        EXPECT_EQ(readBytes(path), GetParam().after);
    }
    // The read-back holds everywhere, including Wine; "<missing>" shows when the key was not
    // found.
    EXPECT_EQ(file.readString(GetParam().section, GetParam().key, "<missing>"), GetParam().value);
}

// Comments, a blank line and trailing blanks in another section, all of which a write has to leave
// alone.
const std::string Commented =
    "; settings of the bridge\r\n"
    "[Options]\r\n"
    "TransferType=TCP\r\n"
    "; the practice\r\n"
    "DataPath=C:\\Old\r\n"
    "TCPPort=5000\r\n"
    "\r\n"
    "[Other]\r\n"
    "Keep=Me  \r\n";

// Only the written key's line changes: the key keeps its spelling from the file, but loses the
// blanks around it. A new key goes after its section's last key line, before any blank line, and a
// new section goes at the end. A missing final line break is added first. An LF file gets LF
// lines. Of two equal keys only the first changes, and a byte order mark stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileWriteTable,
    ::testing::Values(
        WriteCase{"CreatesTheFile", "<none>", "Options", "Logging", "0", "[Options]\r\nLogging=0\r\n"},
        WriteCase{"ChangesOneLineKeepsEverythingElse", Commented, "Options", "DataPath", "D:\\New",
                  "; settings of the bridge\r\n[Options]\r\nTransferType=TCP\r\n; the practice\r\nDataPath=D:\\New\r\n"
                  "TCPPort=5000\r\n\r\n[Other]\r\nKeep=Me  \r\n"},
        WriteCase{"KeyNameAsWrittenInTheFileKept", "[OPTIONS]\r\n  datapath = old \r\n", "Options", "DataPath", "new",
                  "[OPTIONS]\r\n  datapath=new\r\n"},
        WriteCase{"NewKeyAfterTheLastLineOfItsSection", Commented, "Options", "Logging", "1",
                  "; settings of the bridge\r\n[Options]\r\nTransferType=TCP\r\n; the practice\r\nDataPath=C:\\Old\r\n"
                  "TCPPort=5000\r\nLogging=1\r\n\r\n[Other]\r\nKeep=Me  \r\n"},
        WriteCase{"NewSectionAtTheEnd", Commented, "Third", "K", "v", Commented + "[Third]\r\nK=v\r\n"},
        WriteCase{"NewSectionAfterAFileWithoutFinalLineBreak", "[A]\r\nx=1", "Options", "K", "v",
                  "[A]\r\nx=1\r\n[Options]\r\nK=v\r\n"},
        WriteCase{"NewKeyInASectionWithoutFinalLineBreak", "[Options]\r\nx=1", "Options", "K", "v",
                  "[Options]\r\nx=1\r\nK=v\r\n"},
        WriteCase{"NewKeyInAnEmptySection", "[Options]\r\n[B]\r\n", "Options", "K", "v",
                  "[Options]\r\nK=v\r\n[B]\r\n"},
        WriteCase{"LfFileGetsLfLines", "[A]\nx=1\n", "Options", "K", "v", "[A]\nx=1\n[Options]\nK=v\n"},
        WriteCase{"EmptyValueLeavesTheKeyPresent", "[Options]\r\nLogging=1\r\n", "Options", "Logging", "",
                  "[Options]\r\nLogging=\r\n"},
        WriteCase{"EightBitValueStoredAsIs", "<none>", "Options", "DataPath", "C:\\Donn\xE9" "es\x80",
                  "[Options]\r\nDataPath=C:\\Donn\xE9" "es\x80\r\n"},
        WriteCase{"FirstOfTwoKeysChanged", "[Options]\r\nA=1\r\nA=2\r\n", "Options", "a", "3",
                  "[Options]\r\nA=3\r\nA=2\r\n"},
        WriteCase{"ByteOrderMarkKept", "\xEF\xBB\xBF[Options]\r\nA=1\r\n", "options", "A", "2",
                  "\xEF\xBB\xBF[Options]\r\nA=2\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys new to the section are appended in the order they are written.
TEST(ProfileFile, TheSixSetupKeysInOrderThenF8)
{
    testutil::TempDir dir;
    const std::string path = dir.file("p.NFO");
    writeBytes(path, "[Options]\r\nLogging=0\r\n");
    ProfileFile file(path);
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"TransferType", "TCP"}, {"CommPort", ""}, {"DataPath", "C:\\D"}, {"NetworkRequest", "r"},
             {"NetworkResult", "s"}, {"TCPPort", "5000"}})
        file.writeString("Options", k, v);
    const std::string before = readBytes(path);
    EXPECT_EQ(before, "[Options]\r\nLogging=0\r\nTransferType=TCP\r\nCommPort=\r\nDataPath=C:\\D\r\n"
                      "NetworkRequest=r\r\nNetworkResult=s\r\nTCPPort=5000\r\n");
    // A key written again keeps its place in the file, even when its value becomes empty.
    file.writeString("Options", "DataPath", "");
    EXPECT_EQ(readBytes(path), "[Options]\r\nLogging=0\r\nTransferType=TCP\r\nCommPort=\r\nDataPath=\r\n"
                               "NetworkRequest=r\r\nNetworkResult=s\r\nTCPPort=5000\r\n");
}

// Blanks and quotes are stored exactly as given, but reading drops the blanks and strips the
// matched quotes.
TEST(ProfileFile, ValueWithBlanksOrQuotesIsStoredAsGivenAndReadAsWindowsReadsIt)
{
    testutil::TempDir dir;
    ProfileFile file(dir.file("p.NFO"));
    file.writeString("Options", "A", "  padded  ");
    file.writeString("Options", "B", "\"quoted\"");
    if (!testutil::underWine()) { // Wine's profile functions drop the blanks around a value they write
        EXPECT_EQ(readBytes(file.path()), "[Options]\r\nA=  padded  \r\nB=\"quoted\"\r\n");
    }
    EXPECT_EQ(file.readString("Options", "A"), "padded");
    EXPECT_EQ(file.readString("Options", "B"), "quoted");
}

#ifndef _WIN32
TEST(ProfileFile, ReadOnlyFileRefusesTheWriteWithTheExactText)
{
    testutil::TempDir dir;
    const std::string path = dir.file("Program.NFO");
    writeBytes(path, "[Options]\r\nLogging=1\r\n");
    // Read permission only, so writing the file fails.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    ProfileFile file(path);
    try {
        file.writeString("Options", "Logging", "0");
        FAIL() << "no error";
    } catch (const SettingsError& e) {
        // The message is exactly "Unable to write to " followed by the path, and the file's bytes
        // are unchanged.
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
    EXPECT_EQ(readBytes(path), "[Options]\r\nLogging=1\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1); // no temporary file left
}
#endif

// A missing folder gives the same message as a read-only file.
TEST(ProfileFile, MissingFolderRefusesTheWriteWithTheExactText)
{
    testutil::TempDir dir;
    const std::string path = dir.file("no such folder/Program.NFO");
    ProfileFile file(path);
    try {
        file.writeString("Options", "Logging", "0");
        FAIL() << "no error";
    } catch (const SettingsError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
}

TEST(ProfileFile, AFolderInPlaceOfTheFileRefusesTheWrite)
{
    testutil::TempDir dir;
    const std::string path = dir.file("Program.NFO");
    // A folder where the file should be: the write throws, and reads give the default.
    std::filesystem::create_directory(path);
    ProfileFile file(path);
    EXPECT_THROW(file.writeString("Options", "Logging", "0"), SettingsError);
    EXPECT_EQ(file.readString("Options", "Logging", "1"), "1");
}

#ifndef _WIN32
TEST(ProfileFile, WriteKeepsTheFilesPermissions)
{
    testutil::TempDir dir;
    const std::string path = dir.file("p.NFO");
    writeBytes(path, "[Options]\r\n");
    // The file is readable and writable by its owner only, and a write must not widen that.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ProfileFile(path).writeString("Options", "A", "1");
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
#endif

// Four threads, each with its own object, write 20 distinct keys apiece.
TEST(ProfileFile, ConcurrentWritersThroughSeveralObjectsLoseNothing)
{
    testutil::TempDir dir;
    const std::string path = dir.file("p.NFO");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            ProfileFile f(path);
            for (int i = 0; i < 20; ++i)
                f.writeString("Options", "K" + std::to_string(t) + "_" + std::to_string(i), std::to_string(i));
        });
    for (auto& th : threads)
        th.join();
    // All 80 keys must be present afterwards, so no write has overwritten another thread's key
    // with an older copy of the file.
    const ProfileFile reader(path);
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(reader.readString("Options", "K" + std::to_string(t) + "_" + std::to_string(i)),
                      std::to_string(i));
}

} // namespace
