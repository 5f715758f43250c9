/*
 * Measures how a TCP server answers under concurrent load. runLoad starts one thread per client,
 * and each thread sends the same framed request a given number of times. Each send uses a fresh
 * connection through oneQuery. Every thread records into the one shared LoadResult under a mutex.
 * Once all threads have joined, the latencies are sorted, and percentile and report depend on that
 * order.
 */
#include "LoadCheck.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

namespace lcmquery {

namespace {

// An answer is complete once a VT byte is followed somewhere later by an FS byte; bytes outside
// that pair are received but not checked.
constexpr char VT = 0x0B;
constexpr char FS = 0x1C;

// One query on a connection of its own; the time it took, or a negative number when no answer came.
double oneQuery(const std::string& host, unsigned short port, const std::string& request, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    socket.connectToHost(QString::fromStdString(host), port);
    if (!socket.waitForConnected(timeoutMs))
        return -1;
    socket.write(request.data(), static_cast<qint64>(request.size()));
    std::string received;
    for (;;) {
        const auto start = received.find(VT);
        if (start != std::string::npos && received.find(FS, start) != std::string::npos)
            break;
        // The clock started before connecting, so timeoutMs bounds connect, write and reading
        // together. For example, with 2000 ms and a 300 ms connect, at most 1700 ms remain for
        // reading.
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return -1;
        // Gives up early only when nothing is buffered, the wait brought nothing, and the socket
        // has closed. Otherwise the loop rechecks the remaining time.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(static_cast<int>(left)) &&
            socket.bytesAvailable() == 0 && socket.state() != QAbstractSocket::ConnectedState)
            return -1;
        const QByteArray piece = socket.readAll();
        received.append(piece.constData(), static_cast<std::size_t>(piece.size()));
    }
    // The time is read before abort, so tearing down the connection is not counted.
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    socket.abort();
    return ms;
}

} // namespace

LoadResult runLoad(const std::string& host, unsigned short port, const std::string& framedRequest, int timeoutMs,
                   int repeat, int clients)
{
    LoadResult result;
    std::mutex mutex;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        // The lambda captures by reference. This holds only because every thread is joined before
        // runLoad returns.
        threads.emplace_back([&] {
            for (int i = 0; i < repeat; ++i) {
                const double ms = oneQuery(host, port, framedRequest, timeoutMs);
                // The lock covers both counters and the vector for each query.
                std::lock_guard lock(mutex);
                ++result.sent;
                if (ms >= 0) {
                    ++result.answered;
                    result.latenciesMs.push_back(ms);
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    std::sort(result.latenciesMs.begin(), result.latenciesMs.end());
    return result;
}

// Nearest rank: with 10 values, p 90 gives rank ceil(9) = 9, which is index 8. p 99 gives rank 10,
// index 9. p 0 gives index 0, and min keeps a p above 100 within range.
double percentile(const std::vector<double>& sorted, double p)
{
    if (sorted.empty())
        return 0;
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
}

std::string report(const LoadResult& r)
{
    char buf[256];
    std::string out;
    // Failed counts both timeouts and failed connections.
    std::snprintf(buf, sizeof buf, "queries: %d, answered: %d, failed: %d\n", r.sent, r.answered, r.sent - r.answered);
    out += buf;
    // The latency line is left out when nothing was answered, so front and back are never read on
    // an empty vector.
    if (!r.latenciesMs.empty()) {
        std::snprintf(buf, sizeof buf, "latency ms: min %.1f p50 %.1f p90 %.1f p99 %.1f max %.1f\n",
                      r.latenciesMs.front(), percentile(r.latenciesMs, 50), percentile(r.latenciesMs, 90),
                      percentile(r.latenciesMs, 99), r.latenciesMs.back());
        out += buf;
    }
    return out;
}

} // namespace lcmquery
