// The client-library engine's errors that come from the library itself, before any database is reached: a
// library that cannot be loaded, one without the functions the engine calls, and one that turns the login away
// with its own text. They need no test peer, so they run wherever the program runs; on 32-bit Windows the
// stand-in library exports its functions under their plain names with the __stdcall convention, as the
// vendor's library does, so a call made with the wrong convention would not come back intact.
#include "PeerSupport.h"
#include "db/Connection.h"
#include "db/DbError.h"
#include "db/EngineChoice.h"
#include <gtest/gtest.h>
#include <filesystem>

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

} // namespace
