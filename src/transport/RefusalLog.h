#pragma once
#include "TransportControl.h"
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace transport {

// The log rows of connections the TCP listener turns away before reading a byte (a host outside AllowedHosts,
// the connection caps). Such a connection costs a count here and nothing else: no worker, no row of its own,
// so a host that connects thousands of times a second can neither flood the log nor keep the workers from
// the laboratory's queries.
//
// The first refusal of a host (of a text: host and reason) is written at once, with the text alone, as
// every refusal was before; the further ones are counted for the rest of the interval (a minute) and
// written at its end as one row, "<text> (<n> more connections in the last minute)", whose RECPORT and
// REPPORT hold the address and port of the first of them. While a host goes on being refused, the next
// intervals follow at once and its refusals are only counted, so it leaves one row a minute. flush() ends
// the interval early (the end of the program). At most MaxTexts texts are counted per interval; refusals
// beyond them are counted together in one row for the further hosts.
//
// The rows wait in a queue of at most MaxQueuedRows, written by at most one worker of the pool at a time;
// a row that finds the queue full is dropped and counted, and the count is written as a row of its own
// once the queue has been written ("Connection refused: <n> rows of refused connections dropped ...").
//
// Lives on the listener's thread; count() and flush() are called there.
class RefusalLog : public QObject {
public:
    static constexpr int DefaultIntervalMs = 60'000;
    static constexpr std::size_t MaxTexts = 256;
    static constexpr std::size_t MaxQueuedRows = MaxTexts + 16;

    RefusalLog(std::shared_ptr<const Services> services, QThreadPool& pool, QObject* parent = nullptr);
    // Flushes what is counted; the rows are written by the pool, whose owner waits for it.
    ~RefusalLog() override;

    // One connection refused: text says why ("Connection refused: host 10.1.2.3 is not in AllowedHosts"),
    // peer is the connection's address and port as the log names them.
    void count(const std::string& text, const std::string& peer);
    // Hands every count to the queue now and starts afresh.
    void flush();
    // Whether a row is waiting or being written.
    bool writing() const;
    // The length of the counting interval (tests use a short one).
    void setIntervalMs(int ms) { timer_.setInterval(ms); }

private:
    struct Tally {
        std::string peer; // the first connection counted
        std::uint64_t connections = 0;
    };
    struct Row {
        std::string peer, result;
    };
    struct Queue; // shared with the writer
    void endInterval();
    void queue(Row row);
    static void drain(const std::shared_ptr<Queue>& queue, const std::shared_ptr<const Services>& services);

    std::shared_ptr<const Services> services_;
    QThreadPool& pool_;
    QTimer timer_;
    std::map<std::string, Tally> tallies_; // by refusal text: those refused in this interval
    std::set<std::string> continuing_;     // texts refused in the interval before: not written at once
    std::uint64_t otherConnections_ = 0;   // beyond MaxTexts texts
    std::shared_ptr<Queue> queue_;
};

// "<n> connection" or "<n> connections".
std::string connectionCount(std::uint64_t n);

} // namespace transport
