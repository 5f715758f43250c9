/*
 * A TCP proxy on loopback sits between a client and a server and passes bytes both ways after a
 * fixed delay, counting them as they go. The constructor binds an ephemeral port and starts an
 * acceptor thread. Each accepted client gets its own new connection to the server and two pump
 * threads, one per direction, that share a Link. The pumps add to atomic counters and sleep until
 * a chunk's arrival time plus the delay before forwarding it. A wake pipe is the single stop
 * signal, and Links are destroyed only after every thread that uses them has been joined.
 */
#include "CountingProxy.h"
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace benchsupport {

namespace {

// Builds an IPv4 loopback address with the port in network byte order. Port 0 lets the system pick
// a free port, which the constructor then reads back.
sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Turns off Nagle coalescing so small request and reply chunks go out at once and add no delay
// beyond the configured one. The setsockopt result is ignored.
void noDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// send may accept fewer bytes than asked, so this loops until everything is written. EINTR is
// retried. MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE. It returns
// false on any error or on a zero-byte send.
bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// One proxied connection: the client's socket, the server's, and which side spoke last.
struct CountingProxy::Link {
    int client = -1;
    int server = -1;
    // Starts true so the very first bytes towards the server count as a request.
    std::atomic<bool> serverSpokeLast{true};
    // Each pump decrements this when it finishes. The one that brings it to zero shuts down its
    // source socket as well.
    std::atomic<int> open{2}; // directions still passing bytes
    // Runs only when links_ is cleared in the proxy's destructor, after both pumps have been
    // joined, so no pump still holds these descriptors.
    ~Link()
    {
        if (client >= 0)
            ::close(client);
        if (server >= 0)
            ::close(server);
    }
};

CountingProxy::CountingProxy(int serverPort, std::chrono::microseconds delayEachWay)
    : serverPort_(serverPort), delay_(delayEachWay)
{
    // The pipe is created first. If listening fails, both of its ends are closed before the throw.
    if (::pipe(wake_) != 0)
        throw std::runtime_error(std::string("proxy: pipe: ") + std::strerror(errno));
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binds to port 0 and reads the assigned port back with getsockname. errno is copied before
    // any close, because close could overwrite it.
    sockaddr_in a = loopback(0);
    socklen_t n = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
        const std::string reason = std::strerror(errno);
        if (listener_ >= 0)
            ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
        throw std::runtime_error("proxy: cannot listen on loopback: " + reason);
    }
    port_ = ntohs(a.sin_port);
    // Started last, once port_ and every descriptor are set, because the thread reads them.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

CountingProxy::~CountingProxy()
{
    // The byte is never read. The pipe therefore stays readable, and the acceptor and every pump
    // see the stop on their next poll.
    const char stop = 1;
    (void)!::write(wake_[1], &stop, 1);
    // The acceptor is joined first so that threads_ and links_ stop growing before they are
    // walked. The pumps come next, and the Links (with their sockets) are destroyed last.
    acceptor_.join();
    for (std::thread& t : threads_)
        t.join();
    links_.clear();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string CountingProxy::uri(const std::string& relative) const
{
    return "tcp://127.0.0.1:" + std::to_string(port_) + "/" + relative;
}

// Each counter is loaded separately, so figures read while traffic flows need not come from one
// instant. resetCounts clears them the same way.
CountingProxy::Counts CountingProxy::counts() const
{
    Counts c;
    c.connections = connections_.load();
    c.requests = requests_.load();
    c.bytesToServer = bytesToServer_.load();
    c.bytesFromServer = bytesFromServer_.load();
    return c;
}

void CountingProxy::resetCounts()
{
    connections_ = 0;
    requests_ = 0;
    bytesToServer_ = 0;
    bytesFromServer_ = 0;
}

void CountingProxy::acceptLoop()
{
    for (;;) {
        // The wake pipe is checked before accepting, so a stop wins over a pending connection.
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        auto link = std::make_unique<Link>();
        link->client = client;
        link->server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = loopback(serverPort_);
        if (link->server < 0 || ::connect(link->server, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
            continue; // the client sees its connection closed, as with a server that is not there
        noDelay(link->client);
        noDelay(link->server);
        // Counted only once the server side has connected, so refused connections are left out.
        ++connections_;
        // The reference is taken before the unique_ptr moves into links_. The Link stays at the
        // same heap address, so the pump threads' reference remains valid.
        Link& l = *link;
        // The lock guards links_ and threads_. The destructor touches them only after joining this
        // thread.
        std::lock_guard<std::mutex> lock(mutex_);
        links_.push_back(std::move(link));
        threads_.emplace_back([this, &l] { pump(l, true); });
        threads_.emplace_back([this, &l] { pump(l, false); });
    }
}

// Passes one direction's bytes on, each chunk once the delay after its arrival has passed.
void CountingProxy::pump(Link& link, bool towardsServer)
{
    const int from = towardsServer ? link.client : link.server;
    const int to = towardsServer ? link.server : link.client;
    // A chunk is whatever one recv returns, up to 64 KiB.
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        pollfd fds[2] = {{from, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            break;
        const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 means the peer has closed its sending side, and this direction ends.
        if (n <= 0)
            break;
        // The delay is measured from this moment, so the counting work below does not lengthen it.
        const auto arrived = std::chrono::steady_clock::now();
        if (towardsServer) {
            // exchange returns the previous value, and only a true one starts a new turn. For
            // example, a request sent in three chunks after a reply counts once, because the later
            // two chunks see false.
            if (link.serverSpokeLast.exchange(false))
                ++requests_;
            bytesToServer_ += static_cast<std::uint64_t>(n);
        } else {
            // Server bytes re-arm the flag, so the client's next bytes count as a new request.
            link.serverSpokeLast = true;
            bytesFromServer_ += static_cast<std::uint64_t>(n);
        }
        if (delay_.count() > 0)
            std::this_thread::sleep_until(arrived + delay_);
        if (!writeAll(to, buffer.data(), static_cast<std::size_t>(n)))
            break;
    }
    // The other side learns that this direction has ended; the last direction to end closes both.
    ::shutdown(to, SHUT_WR);
    // This only shuts the sockets down. They are closed in ~Link.
    if (--link.open == 0)
        ::shutdown(from, SHUT_RDWR);
}

} // namespace benchsupport
