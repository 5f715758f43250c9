#pragma once
// A TCP proxy on loopback between the client library and its server: every byte is passed on unchanged, each
// direction after a fixed delay (a LAN's latency), and the proxy counts the connections, the requests (turns of
// the conversation: bytes towards the server after bytes from it, or the first ones) and the bytes each way.
// It listens on 127.0.0.1 only and connects to 127.0.0.1 only; it stops, closing every connection, with the
// object.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace benchsupport {

class CountingProxy {
public:
    struct Counts {
        std::uint64_t connections = 0;
        std::uint64_t requests = 0;
        std::uint64_t bytesToServer = 0;
        std::uint64_t bytesFromServer = 0;
    };

    // Forwards to the server at 127.0.0.1:serverPort. Throws std::runtime_error when it cannot listen.
    CountingProxy(int serverPort, std::chrono::microseconds delayEachWay);
    ~CountingProxy();
    CountingProxy(const CountingProxy&) = delete;
    CountingProxy& operator=(const CountingProxy&) = delete;

    int port() const { return port_; }
    // tcp://127.0.0.1:<port>/<relative>
    std::string uri(const std::string& relative) const;
    Counts counts() const;
    void resetCounts();

private:
    struct Link;
    void acceptLoop();
    void pump(Link& link, bool towardsServer);

    int serverPort_;
    std::chrono::microseconds delay_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1}; // readable once the proxy stops
    std::atomic<std::uint64_t> connections_{0}, requests_{0}, bytesToServer_{0}, bytesFromServer_{0};
    std::mutex mutex_;
    std::vector<std::unique_ptr<Link>> links_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

} // namespace benchsupport
