/*
 * Runs the test peer's server as a child process on a loopback port and stops it again. The
 * constructor picks an unused port with freePort, then start forks, silences the child's output
 * and executes the peerServer program with host, port and data folder, and polls with accepts
 * until the port answers. The child's process id in pid_ is the shared state: start returns at
 * once while it is set, and stop, also run by the destructor, terminates the child and clears it.
 */
#include "PeerSupport.h"
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace peertest {

namespace {

int freePort()
{
    // Binding to port zero lets the system choose an unused port, which getsockname reads back;
    // the socket is closed so the server can bind that number itself.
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
    // A single connection attempt: true only if something is already listening on the port.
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
        // Output goes to /dev/null; execl returns only when it fails, and the child then leaves
        // with status 127.
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execl(program.c_str(), program.c_str(), "--host", "127.0.0.1", "--port", port.c_str(), "--data",
                data.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    pid_ = pid;
    // Up to 200 checks 25 ms apart, about five seconds, before the last check below decides.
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
    // SIGTERM is given about three seconds (121 checks) before SIGKILL; the loop stops once
    // waitpid reports the child.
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
