// The client-library engine's errors that come from the library itself, before any database is reached: a
// library that cannot be loaded, one without the functions the engine calls, and one that turns the login away
// with its own text. They need no test peer, so they run wherever the program runs; on 32-bit Windows the
// stand-in library exports its functions under their plain names with the __stdcall convention, as the
// vendor's library does, so a call made with the wrong convention would not come back intact.
#include "PeerSupport.h"
#include "db/Connection.h"
#include "db/DbError.h"
#include "db/EngineChoice.h"
#include "db/client/SharedLibrary.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

struct LibraryCase {
    const char* what;
    std::string library;
    std::string expected; // a part of the message
};

TEST(ClientLibrary, LoadingAndLoginErrorsNameTheLibraryOrCarryItsText)
{
    const fs::path folder = fs::temp_directory_path();
#ifdef _WIN32
    const std::string missing = "C:\\nonexistent\\ace32.dll";
    const std::string withoutTheFunctions = "kernel32.dll";
    const std::string refusing = fs::path(peertest::refusingLibrary()).make_preferred().string();
#else
    const std::string missing = "/nonexistent/libace64.so";
    const std::string withoutTheFunctions = "libm.so.6";
    const std::string refusing = peertest::refusingLibrary();
#endif
    const LibraryCase cases[] = {
        {"library missing", missing, "The database client library " + missing + " could not be loaded"},
        {"a function missing", withoutTheFunctions,
         "The database client library " + withoutTheFunctions + " has no function AdsConnect60"},
        {"login refused", refusing, "7078: The user name or password is not valid (stand-in library)"},
    };
    for (const LibraryCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        try {
            db::Connection connection(db::chooseEngine({"Client", c.library}));
            connection.setConnectPath(folder.string());
            connection.setUserName("User");
            connection.setPassword("kelpdrum");
            connection.connect();
        } catch (const db::DbError& e) {
            message = e.what();
        }
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
}

std::string processId()
{
#ifdef _WIN32
    return std::to_string(GetCurrentProcessId());
#else
    return std::to_string(::getpid());
#endif
}

void setVariable(const char* name, const std::string& value)
{
#ifdef _WIN32
    SetEnvironmentVariableA(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Somebody has put a library under the client library's usual name into the current folder and into a folder
// of PATH (on Windows the system would otherwise take it from there), and under a relative name into a folder
// below the current one. None of them is loaded: not when the engine is chosen automatically with no library
// named, nor when the settings name the library by a relative path, which is taken from the program's folder.
// A library that is there is found by that relative path.
TEST(ClientLibrary, NeverLoadedFromTheCurrentFolderOrFromPath)
{
    const fs::path root = fs::temp_directory_path() / ("dovex-planted-" + processId());
    const fs::path current = root / "current";
    const fs::path onPath = root / "onpath";
    const fs::path marker = root / "loaded.marker";
    fs::remove_all(root);
    fs::create_directories(current / "sub");
    fs::create_directories(onPath);
    const std::string usual = db::defaultClientLibrary();
    for (const fs::path& to : {current / usual, current / "sub" / usual, onPath / usual})
        fs::copy_file(DOVEX_PLANTED_ACE, to);
    // A library of ours that answers (it refuses every login), below the program's folder.
    const std::string programFolder = db::SharedLibrary::programFolder();
    ASSERT_FALSE(programFolder.empty());
    const std::string belowProgram = "dovex-relative-" + processId();
    const fs::path refusingCopy = fs::path(programFolder) / belowProgram / fs::path(peertest::refusingLibrary()).filename();
    fs::create_directories(refusingCopy.parent_path());
    fs::copy_file(peertest::refusingLibrary(), refusingCopy, fs::copy_options::overwrite_existing);

    const fs::path before = fs::current_path();
    const std::string pathBefore = variable("PATH");
    setVariable("DOVEX_PLANTED_MARKER", marker.string());
#ifdef _WIN32
    setVariable("PATH", onPath.string() + ";" + pathBefore);
#endif
    fs::current_path(current);

    EXPECT_EQ(db::chooseEngine({"Auto", ""}), db::defaultEngine()) << "Auto took a library from elsewhere";
    EXPECT_EQ(db::chooseEngine({"", ""}), db::defaultEngine());
    std::string message;
    try {
        db::chooseEngine({"Client", "sub/" + usual});
    } catch (const db::DbError& e) {
        message = e.what();
    }
    EXPECT_NE(message.find(programFolder), std::string::npos) << message;
    message.clear();
    try {
        db::Connection connection(db::chooseEngine({"Client", belowProgram + "/" + refusingCopy.filename().string()}));
        connection.setConnectPath(root.string());
        connection.connect();
    } catch (const db::DbError& e) {
        message = e.what();
    }
    EXPECT_NE(message.find("(stand-in library)"), std::string::npos) << message;

    fs::current_path(before);
#ifdef _WIN32
    setVariable("PATH", pathBefore);
#endif
    EXPECT_FALSE(fs::exists(marker)) << "a planted library was loaded";
    std::error_code ec;
    fs::remove_all(root, ec);
    fs::remove_all(refusingCopy.parent_path(), ec); // the loaded library may keep its file on Windows
}

// Where every user may change the settings (an installation for all users), the library comes only from the
// program's folder: by its name, or by a path that lies inside that folder. Without that, as before, from anywhere.
TEST(ClientLibrary, SharedSettingsTakeItFromTheProgramsFolderOnly)
{
    const std::string programFolder = db::SharedLibrary::programFolder();
    ASSERT_FALSE(programFolder.empty());
    const std::string below = "dovex-place-" + processId();
    const std::string name = fs::path(peertest::refusingLibrary()).filename().string();
    const fs::path inside = fs::path(programFolder) / below / name;
    fs::create_directories(inside.parent_path());
    fs::copy_file(peertest::refusingLibrary(), inside, fs::copy_options::overwrite_existing);
    const std::string refused = "is not used: every user of this computer may change this installation's settings";
    const std::string loaded = "(stand-in library)"; // its login refusal: it was loaded
    struct Case {
        const char* what;
        std::string library;
        bool shared;
        std::string expected;
    };
    std::string upperInside = inside.string();
    for (char& c : upperInside)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    const Case cases[] = {
        {"a full path elsewhere, settings of one user", peertest::refusingLibrary(), false, loaded},
        {"a full path elsewhere", peertest::refusingLibrary(), true, refused},
        {"a relative path that leaves the folder", below + "/../../" + name, true, refused},
        {"a full path inside", inside.string(), true, loaded},
        {"a relative path inside", below + "/" + name, true, loaded},
        {"a bare name", "dovex-no-such-library", true, "dovex-no-such-library"},
#ifdef _WIN32
        {"a full path inside in other letter case", upperInside, true, loaded},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        try {
            db::Connection connection(db::chooseEngine({"Client", c.library, c.shared}));
            connection.setConnectPath(programFolder);
            connection.connect();
        } catch (const db::DbError& e) {
            message = e.what();
        }
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        if (c.expected != refused) {
            EXPECT_EQ(message.find(refused), std::string::npos) << message;
        }
        message.clear();
        try {
            db::clientLibraryReport(c.library, c.shared);
        } catch (const db::DbError& e) {
            message = e.what();
        }
        EXPECT_EQ(message.find(refused) != std::string::npos, c.expected == refused) << message;
    }
    std::error_code ec;
    fs::remove_all(inside.parent_path(), ec);
}

} // namespace
