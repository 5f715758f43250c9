#pragma once
// What the transport benchmarks share: the query they send, one query on its own connection, percentiles,
// and running a client while the listener is served.
#include <QByteArray>
#include <QCoreApplication>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline std::string queryFor(const std::string& chart, int n)
{
    const std::string id = "BENCH" + std::to_string(n);
    return std::string(1, '\x0B') + "MSH|^~\\&|LCM|ZERIDUZ|DIZEDIR||201103150930||QRY^Q01|" + id +
           "|P|2.3\rQRD|201103150930|R|I|" + id + "|||1^RD|" + chart + "|DEM|LAB01\r\x1C\r";
}

// One query on a new connection; returns the milliseconds until the answer's end, or -1 without an answer.
inline double ask(quint16 port, const std::string& request)
{
    const auto start = Clock::now();
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", port);
    if (!socket.waitForConnected(10'000))
        return -1;
    socket.write(request.data(), static_cast<qint64>(request.size()));
    QByteArray answer;
    while (!answer.endsWith("\x1C\r")) {
        if (!socket.waitForReadyRead(30'000) && socket.bytesAvailable() == 0)
            break;
        answer += socket.readAll();
    }
    if (!answer.endsWith("\x1C\r") || !answer.contains("\rMSA|AA|"))
        return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// Runs work on another thread while this thread's event loop serves the listener.
template <class Fn>
inline void whileServing(QCoreApplication& app, Fn work)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done)
            app.quit();
    });
    poll.start(5);
    app.exec();
    worker.join();
}

} // namespace bench
