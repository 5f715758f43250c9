#pragma once
// The test peer of the client-library engine (an independent implementation of the database's client library
// and its network server), built in the build tree when its source archive is present. Tests skip with a
// message when it is not.
#include "db/client/AceApi.h"
#include "db/client/SharedLibrary.h"
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace peertest {

// The peer's client library file, or "" when the peer was not built.
std::string peerLibrary();
// The peer's network server program, or "".
std::string peerServer();
// The stand-in library of ours that refuses every login.
std::string refusingLibrary();

#define DOVEX_REQUIRE_PEER()                                                                                        \
    do {                                                                                                           \
        if (::peertest::peerLibrary().empty())                                                                     \
            GTEST_SKIP() << "The client-library test peer was not built (its source archive is missing from "      \
                            "../shared/vendor)";                                                                   \
    } while (0)

// Writes folder/<dictionary> through the peer's own dictionary functions: one entry per table file (named by
// the file's name without extension) and the user with the given password. The peer refuses dictionaries in
// the vendor's own format, so practices for the client engine get theirs this way.
void createDictionary(const std::filesystem::path& folder, const std::string& dictionary,
                      const std::vector<std::string>& tableFiles, const std::string& user,
                      const std::string& password);

// The dictionaries of a generated installation (dovex-demodata's root folder) made anew by the peer itself,
// which does not read the vendor's format: the shared data dictionary of the root folder and each practice's
// mwddf.add, with the users and passwords the generated settings name.
void useLibraryDictionaries(const std::filesystem::path& root);

// Runs statements (such as CREATE INDEX) through the peer's library on a local connection to connectPath.
void runStatements(const std::string& connectPath, const std::string& user, const std::string& password,
                   const std::vector<std::string>& statements);

// The peer's network server on a free loopback port, serving dataFolder; stopped with the object. stop() and
// start() again keep the port.
class PeerServer {
public:
    explicit PeerServer(std::filesystem::path dataFolder);
    ~PeerServer();
    PeerServer(const PeerServer&) = delete;
    PeerServer& operator=(const PeerServer&) = delete;
    void start();
    void stop();
    int port() const { return port_; }
    // tcp://127.0.0.1:<port>/<relative>
    std::string uri(const std::string& relative) const;

private:
    std::filesystem::path data_;
    int port_ = 0;
    long pid_ = 0;
};

} // namespace peertest
