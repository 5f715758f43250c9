// Secrets in the settings file: stored protected where the system protects them (Windows), in an owner-only
// file elsewhere; clear text read as it stands; a damaged protected value named by its setting, never shown.
#include "platform/Secrets.h"
#include "platform/Settings.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace platform;

namespace {

#ifndef _WIN32
unsigned modeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}
#endif

TEST(Secrets, WrittenSecretIsReadBackAndNeverStandsWhereOthersMayReadIt)
{
    testutil::TempDir dir;
    Settings settings(dir.file("DovexLCMMS17.NFO"));
    const std::string password = "p\xE4ss w=rd;\"1\"";
    writeSecret(settings, Settings::PracticePassword, password);
    EXPECT_EQ(settings.practicePassword(), password);
    const std::string file = testutil::readBytes(settings.path());
    if (secret_system::protects()) {
        EXPECT_EQ(file.find(password), std::string::npos);
        EXPECT_EQ(settings.read(Settings::PracticePassword).rfind("protected:", 0), 0u);
    } else {
        EXPECT_EQ(settings.read(Settings::PracticePassword), password); // stored as given
#ifndef _WIN32
        EXPECT_EQ(modeOf(settings.path()), 0600u); // created for its owner only
#endif
    }
    // Later writes of other keys keep the file's mode.
    settings.write(Settings::TCPPort, "5100");
#ifndef _WIN32
    if (!secret_system::protects()) {
        EXPECT_EQ(modeOf(settings.path()), 0600u);
    }
#endif
    // An empty secret stays empty; a missing one reads as its default.
    writeSecret(settings, Settings::TlsKeyPassword, "");
    EXPECT_EQ(settings.read(Settings::TlsKeyPassword), "");
    EXPECT_EQ(settings.sharedDataPassword(), "OrbFeldspar");
}

TEST(Secrets, ClearTextIsReadAndRewrittenProtected)
{
    testutil::TempDir dir;
    testutil::writeBytes(dir.file("x.NFO"), "[Options]\r\nPracticePassword=old-clear\r\nSharedDataPassword=shared\r\n"
                                            "TCPPort=5100\r\n");
#ifndef _WIN32
    ::chmod(dir.file("x.NFO").c_str(), 0644);
#endif
    Settings settings(dir.file("x.NFO"));
    EXPECT_EQ(settings.practicePassword(), "old-clear");
    protectStoredSecrets(settings);
    EXPECT_EQ(settings.practicePassword(), "old-clear");
    EXPECT_EQ(settings.sharedDataPassword(), "shared");
    EXPECT_EQ(settings.read(Settings::TCPPort), "5100");
    EXPECT_EQ(settings.read(Settings::TlsKeyPassword, "none"), "none"); // no key is added
    if (secret_system::protects()) {
        EXPECT_EQ(testutil::readBytes(settings.path()).find("old-clear"), std::string::npos);
    } else {
#ifndef _WIN32
        EXPECT_EQ(modeOf(settings.path()), 0600u);
#endif
    }
}

TEST(Secrets, DamagedProtectedValueNamesTheSettingNotTheValue)
{
    for (const std::string stored : {"protected:zz41", "protected:414", "protected:00112233445566778899"}) {
        try {
            revealSecret("TlsKeyPassword", stored);
            ADD_FAILURE() << stored << " was read";
        } catch (const SecretError& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("TlsKeyPassword: ", 0), 0u) << text;
            EXPECT_EQ(text.find(stored.substr(10)), std::string::npos) << text;
        }
    }
    EXPECT_EQ(revealSecret("PracticePassword", "Protected:clear"), "Protected:clear"); // the prefix is exact
}

} // namespace
