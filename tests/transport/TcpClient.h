#pragma once
// A plain blocking TCP client (BSD sockets or Winsock, independent of the code under test).
#include "TransportFakes.h"
#include <future>
#include <stdexcept>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace transport::testing {

class TcpClient {
public:
#ifdef _WIN32
    using Socket = SOCKET;
    static constexpr Socket NoSocket = INVALID_SOCKET;
#else
    using Socket = int;
    static constexpr Socket NoSocket = -1;
#endif

    // host: a numeric IPv4 or IPv6 address; source, when not empty, the local address to connect from
    // (e.g. 127.0.0.2, another address of the loopback interface).
    explicit TcpClient(quint16 port, const std::string& host = "127.0.0.1", const std::string& source = "")
    {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#endif
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
#ifdef _WIN32
            WSACleanup();
#endif
            throw std::runtime_error("not an address: " + host);
        }
        fd_ = ::socket(found->ai_family, SOCK_STREAM, 0);
        if (!source.empty()) {
            addrinfo* local = nullptr;
            const bool bound = ::getaddrinfo(source.c_str(), "0", &hints, &local) == 0 && local &&
                               ::bind(fd_, local->ai_addr, static_cast<int>(local->ai_addrlen)) == 0;
            if (local)
                ::freeaddrinfo(local);
            if (!bound) {
                ::freeaddrinfo(found);
                closeSocket();
                throw std::runtime_error("cannot connect from " + source);
            }
        }
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        const int connected = ::connect(fd_, found->ai_addr, static_cast<int>(found->ai_addrlen));
        ::freeaddrinfo(found);
        if (connected != 0) {
            closeSocket();
            throw std::runtime_error("connect failed");
        }
    }
    ~TcpClient() { closeSocket(); }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // Hands the connected socket over (e.g. to a TLS socket); the client no longer closes it.
    Socket release()
    {
        const Socket fd = fd_;
        fd_ = NoSocket;
        return fd;
    }

    void send(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
#ifdef _WIN32
            const int n = ::send(fd_, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
#else
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
#endif
            if (n <= 0)
                throw std::runtime_error("send failed");
            done += static_cast<std::size_t>(n);
        }
    }
#ifdef _WIN32
    void finishSending() { ::shutdown(fd_, SD_SEND); }
#else
    void finishSending() { ::shutdown(fd_, SHUT_WR); }
#endif

    // Reads until the server closes (returns true) or timeoutMs passes without the close (false); stops
    // early once untilBytes bytes have arrived when untilBytes is not 0.
    bool receive(std::string& out, int timeoutMs = 10'000, std::size_t untilBytes = 0)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char buffer[65536];
        for (;;) {
            if (untilBytes && out.size() >= untilBytes)
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now()).count();
            if (left < 0)
                return false;
#ifdef _WIN32
            WSAPOLLFD p{fd_, POLLIN, 0};
            if (::WSAPoll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            const int n = ::recv(fd_, buffer, sizeof buffer, 0);
#else
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
#endif
            if (n == 0)
                return true;
            if (n < 0)
                return true; // reset counts as closed
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    void closeSocket()
    {
        if (fd_ == NoSocket)
            return;
#ifdef _WIN32
        ::closesocket(fd_);
        WSACleanup();
#else
        ::close(fd_);
#endif
        fd_ = NoSocket;
    }

    Socket fd_ = NoSocket;
};

struct Exchange {
    std::string received;
    bool closed = false;
};

// Connects, writes the pieces gapMs apart (then half-closes when finish is set) and reads until closed.
inline Exchange exchange(quint16 port, const std::vector<std::string>& pieces, int gapMs = 0, bool finish = false,
                         int timeoutMs = 10'000, const std::string& host = "127.0.0.1", const std::string& source = "")
{
    TcpClient client(port, host, source);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0 && gapMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        client.send(pieces[i]);
    }
    if (finish)
        client.finishSending();
    Exchange result;
    result.closed = client.receive(result.received, timeoutMs);
    return result;
}

// Runs fn on another thread while this thread's event loop serves the listener.
template <class Fn>
auto whileServing(Fn fn, int timeoutMs = 60'000)
{
    auto future = std::async(std::launch::async, std::move(fn));
    spinUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, timeoutMs);
    return future.get();
}

} // namespace transport::testing
