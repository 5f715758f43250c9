#include "PeerSupport.h"
#include "db/DbError.h"
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace peertest {

namespace {

using namespace db::ace;
using DDCreateFn = U32(DOVEX_ACE_CALL*)(U8* path, U16 encrypt, U8* description, Handle* dictionary);
using DDAddTableFn = U32(DOVEX_ACE_CALL*)(Handle dictionary, U8* name, U8* path, U16 tableType, U16 charType,
                                          U8* indexes, U8* comment);
using DDCreateUserFn = U32(DOVEX_ACE_CALL*)(Handle dictionary, U8* group, U8* user, U8* password, U8* description);

U8* bytes(std::string& s) { return reinterpret_cast<U8*>(s.data()); }

int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

bool accepts(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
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
    auto fail = [&](const std::string& what) {
        U32 code = 0;
        U8 text[600] = {};
        U16 len = sizeof text - 1;
        lastError(&code, text, &len);
        throw std::runtime_error(what + ": " + reinterpret_cast<const char*>(text));
    };
    std::error_code ec;
    std::filesystem::remove(folder / dictionary, ec);
    std::string path = (folder / dictionary).string();
    Handle dd = 0;
    if (create(bytes(path), 0, nullptr, &dd) != 0)
        fail("AdsDDCreate " + path);
    for (const auto& file : tableFiles) {
        std::string name = std::filesystem::path(file).stem().string();
        std::string tablePath = file;
        if (addTable(dd, bytes(name), bytes(tablePath), TableAdt, CharAnsi, nullptr, nullptr) != 0)
            fail("AdsDDAddTable " + file);
    }
    std::string u = user, p = password;
    if (createUser(dd, nullptr, bytes(u), bytes(p), nullptr) != 0)
        fail("AdsDDCreateUser " + user);
    disconnect(dd);
}

PeerServer::PeerServer(std::filesystem::path dataFolder) : data_(std::move(dataFolder)), port_(freePort()) { start(); }

PeerServer::~PeerServer() { stop(); }

void PeerServer::start()
{
    if (pid_)
        return;
    const std::string program = peerServer();
    const std::string port = std::to_string(port_);
    const std::string data = data_.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execl(program.c_str(), program.c_str(), "--host", "127.0.0.1", "--port", port.c_str(), "--data",
                data.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    pid_ = pid;
    for (int i = 0; i < 200 && !accepts(port_); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!accepts(port_))
        throw std::runtime_error("the peer's server did not start on port " + port);
}

void PeerServer::stop()
{
    if (!pid_)
        return;
    ::kill(static_cast<pid_t>(pid_), SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG) != 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        if (i == 120)
            ::kill(static_cast<pid_t>(pid_), SIGKILL);
    }
    pid_ = 0;
}

std::string PeerServer::uri(const std::string& relative) const
{
    return "tcp://127.0.0.1:" + std::to_string(port_) + "/" + relative;
}

} // namespace peertest
