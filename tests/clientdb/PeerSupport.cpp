/*
 * Helpers that drive the peer library directly, beside the engine under test. The paths of the
 * peer library, its server and the refusing library come from build-time macros, and peerLibrary
 * and peerServer give empty strings when theirs is not defined. createDictionary and runStatements
 * each load the library with db::SharedLibrary, look up the functions they need by name and cast
 * them to the signatures declared here or in db::ace. A nonzero return throws a runtime_error with
 * the library's last error text, and useLibraryDictionaries builds on createDictionary for a whole
 * installation folder.
 */
#include "PeerSupport.h"
#include "db/DbError.h"
#include <stdexcept>

namespace peertest {

namespace {

using namespace db::ace;
using DDCreateFn = U32(DOVEX_ACE_CALL*)(U8* path, U16 encrypt, U8* description, Handle* dictionary);
using DDAddTableFn = U32(DOVEX_ACE_CALL*)(Handle dictionary, U8* name, U8* path, U16 tableType, U16 charType,
                                          U8* indexes, U8* comment);
using DDCreateUserFn = U32(DOVEX_ACE_CALL*)(Handle dictionary, U8* group, U8* user, U8* password, U8* description);

// The library takes non-const U8 pointers, so callers pass local string copies such as path, u and
// p.
U8* bytes(std::string& s) { return reinterpret_cast<U8*>(s.data()); }

// What failed, with the library's text of its last error.
std::runtime_error failureOf(LastErrorFn lastError, const std::string& what)
{
    // len is the buffer size less one, so the zeroed last byte keeps the text terminated.
    U32 code = 0;
    U8 text[600] = {};
    U16 len = sizeof text - 1;
    lastError(&code, text, &len);
    return std::runtime_error(what + ": " + reinterpret_cast<const char*>(text));
}

} // namespace

std::string peerLibrary()
{
#ifdef DOVEX_PEER_ACE
    return DOVEX_PEER_ACE;
#else
    return {};
#endif
}

std::string peerServer()
{
#ifdef DOVEX_PEER_SERVERD
    return DOVEX_PEER_SERVERD;
#else
    return {};
#endif
}

std::string refusingLibrary() { return DOVEX_REFUSING_ACE; }

void createDictionary(const std::filesystem::path& folder, const std::string& dictionary,
                      const std::vector<std::string>& tableFiles, const std::string& user,
                      const std::string& password)
{
    db::SharedLibrary lib(peerLibrary());
    auto create = reinterpret_cast<DDCreateFn>(lib.symbol("AdsDDCreate"));
    auto addTable = reinterpret_cast<DDAddTableFn>(lib.symbol("AdsDDAddTable"));
    auto createUser = reinterpret_cast<DDCreateUserFn>(lib.symbol("AdsDDCreateUser"));
    auto disconnect = reinterpret_cast<HandleFn>(lib.symbol("AdsDisconnect"));
    auto lastError = reinterpret_cast<LastErrorFn>(lib.symbol("AdsGetLastError"));
    auto fail = [&](const std::string& what) { throw failureOf(lastError, what); };
    std::error_code ec;
    // Any earlier dictionary of that name is removed first; a missing file only sets ec.
    std::filesystem::remove(folder / dictionary, ec);
    std::string path = (folder / dictionary).string();
    Handle dd = 0;
    if (create(bytes(path), 0, nullptr, &dd) != 0)
        fail("AdsDDCreate " + path);
    for (const auto& file : tableFiles) {
        // The table is registered under its file's stem, so mwcas.adt becomes mwcas, the name SQL
        // uses in FROM mwcas.
        std::string name = std::filesystem::path(file).stem().string();
        std::string tablePath = file;
        if (addTable(dd, bytes(name), bytes(tablePath), TableAdt, CharAnsi, nullptr, nullptr) != 0)
            fail("AdsDDAddTable " + file);
    }
    std::string u = user, p = password;
    // One user with no group, the login the tests connect with.
    if (createUser(dd, nullptr, bytes(u), bytes(p), nullptr) != 0)
        fail("AdsDDCreateUser " + user);
    disconnect(dd);
}

// The root gets SharedData.add listing its own .adt files, and each direct subfolder gets
// mwddf.add listing its own; deeper folders are not visited.
void useLibraryDictionaries(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    auto tablesIn = [](const fs::path& folder) {
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".adt")
                files.push_back(e.path().filename().string());
        return files;
    };
    // fs::remove without an error code throws on failure but not when the file is absent.
    for (const char* f : {"SharedData.add", "SharedData.am"})
        fs::remove(root / f);
    createDictionary(root, "SharedData.add", tablesIn(root), "SharedDataUser", "OrbFeldspar");
    for (const auto& e : fs::directory_iterator(root)) {
        if (!e.is_directory())
            continue;
        for (const char* f : {"mwddf.add", "mwddf.am"})
            fs::remove(e.path() / f);
        createDictionary(e.path(), "mwddf.add", tablesIn(e.path()), "User", "kelpdrum");
    }
}

void runStatements(const std::string& connectPath, const std::string& user, const std::string& password,
                   const std::vector<std::string>& statements)
{
    db::SharedLibrary lib(peerLibrary());
    auto connect = reinterpret_cast<ConnectFn>(lib.symbol("AdsConnect60"));
    auto disconnect = reinterpret_cast<HandleFn>(lib.symbol("AdsDisconnect"));
    auto createStatement = reinterpret_cast<CreateStatementFn>(lib.symbol("AdsCreateSQLStatement"));
    auto execute = reinterpret_cast<ExecuteDirectFn>(lib.symbol("AdsExecuteSQLDirect"));
    auto closeStatement = reinterpret_cast<HandleFn>(lib.symbol("AdsCloseSQLStatement"));
    auto closeCursor = reinterpret_cast<HandleFn>(lib.symbol("AdsCloseTable"));
    auto lastError = reinterpret_cast<LastErrorFn>(lib.symbol("AdsGetLastError"));
    auto failure = [&](const std::string& what) { return failureOf(lastError, what); };
    std::string path = connectPath, u = user, p = password;
    Handle connection = 0;
    if (connect(bytes(path), LocalServer, bytes(u), bytes(p), 0, &connection) != 0)
        throw failure("AdsConnect60 " + connectPath);
    // Taken by value because bytes needs a mutable buffer.
    for (std::string statement : statements) {
        Handle st = 0, cursor = 0;
        if (createStatement(connection, &st) != 0 || execute(st, bytes(statement), &cursor) != 0) {
            // The error text is read before the closing calls, while the library's last error is
            // still this failure's.
            const std::runtime_error error = failure(statement);
            if (st)
                closeStatement(st);
            disconnect(connection);
            throw error;
        }
        // A statement need not return a cursor; one that does is closed before its statement.
        if (cursor)
            closeCursor(cursor);
        closeStatement(st);
    }
    disconnect(connection);
}

} // namespace peertest
