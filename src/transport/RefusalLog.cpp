/*
 * Turns refused connections into log rows without a worker or row per connection: count() tallies
 * them by text on the listener thread, and endInterval(), fired by the single-shot timer or by
 * flush(), turns the tallies into summary rows. queue() puts rows into a Queue shared with a pool
 * task, and drain() writes them one by one through Services::writeLogRow. Only one drain task runs
 * at a time; the draining flag, read and set under the queue's mutex, decides whether queue() has
 * to start one.
 */
#include "RefusalLog.h"
#include <deque>
#include <mutex>

namespace transport {

// Held through a shared_ptr by the log and by each drain task, so a task still running after the
// log is destroyed keeps its queue; every field is used only under mutex.
struct RefusalLog::Queue {
    std::mutex mutex;
    std::deque<Row> rows;
    bool draining = false;     // a worker is writing the rows
    std::uint64_t dropped = 0; // rows that found the queue full, not yet reported
};

// Example: 1 gives "1 connection", 0 or 5 give "0 connections" or "5 connections".
std::string connectionCount(std::uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " connection" : " connections");
}

RefusalLog::RefusalLog(std::shared_ptr<const Services> services, QThreadPool& pool, QObject* parent)
    : QObject(parent), services_(std::move(services)), pool_(pool), queue_(std::make_shared<Queue>())
{
    // Single-shot: count() starts it on the first refusal, and endInterval() restarts it only
    // while some text is still being refused.
    timer_.setSingleShot(true);
    timer_.setInterval(DefaultIntervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { endInterval(); });
}

RefusalLog::~RefusalLog()
{
    flush();
}

void RefusalLog::count(const std::string& text, const std::string& peer)
{
    if (!timer_.isActive())
        timer_.start();
    auto found = tallies_.find(text);
    if (found != tallies_.end()) {
        // A text written at once has a tally of 0, so its second connection becomes the first
        // counted one and supplies the peer. Example: three refusals give one row at once and "(2
        // more connections ...)" at the end.
        if (found->second.connections++ == 0)
            found->second.peer = peer;
        return;
    }
    // Checked before continuing_, so once MaxTexts texts are tallied, even a continuing text goes
    // into the shared count.
    if (tallies_.size() >= MaxTexts) {
        ++otherConnections_;
        return;
    }
    // Refused in the interval before: counted from its first connection, not written at once.
    if (continuing_.count(text)) {
        tallies_.emplace(text, Tally{peer, 1});
        return;
    }
    tallies_.emplace(text, Tally{std::string(), 0});
    queue({peer, text});
}

void RefusalLog::endInterval()
{
    // Every tallied text continues into the next interval, including one refused only once and
    // already written.
    continuing_.clear();
    for (const auto& [text, tally] : tallies_) {
        if (tally.connections > 0)
            queue({tally.peer, text + " (" + std::to_string(tally.connections) + " more " +
                                   (tally.connections == 1 ? "connection" : "connections") + " in the last minute)"});
        continuing_.insert(text);
    }
    tallies_.clear();
    if (otherConnections_ > 0) {
        // A row with no peer, since these connections come from many hosts.
        queue({std::string(), "Connection refused: " + connectionCount(otherConnections_) +
                                  " in the last minute from further hosts (more than " + std::to_string(MaxTexts) +
                                  " hosts or reasons counted)"});
        otherConnections_ = 0;
    }
    // Hosts refused in this interval are only counted in the next one, which follows at once; an interval
    // without refusals ends that.
    if (!continuing_.empty())
        timer_.start();
}

void RefusalLog::flush()
{
    // continuing_ is cleared and the timer stopped, so a refusal after flush() is written at once
    // again.
    endInterval();
    continuing_.clear();
    timer_.stop();
}

bool RefusalLog::writing() const
{
    std::lock_guard lock(queue_->mutex);
    return queue_->draining || !queue_->rows.empty();
}

void RefusalLog::queue(Row row)
{
    {
        std::lock_guard lock(queue_->mutex);
        // A full queue drops the row and only counts it; drain() reports the count once the queue
        // is empty.
        if (queue_->rows.size() >= MaxQueuedRows) {
            ++queue_->dropped;
            return;
        }
        queue_->rows.push_back(std::move(row));
        // The running task will reach this row, because it clears draining only under this lock
        // after finding the queue empty.
        if (queue_->draining)
            return;
        queue_->draining = true;
    }
    // Started outside the lock; the lambda holds its own shared_ptrs to the queue and services.
    pool_.start([queue = queue_, services = services_] { drain(queue, services); });
}

void RefusalLog::drain(const std::shared_ptr<Queue>& queue, const std::shared_ptr<const Services>& services)
{
    for (;;) {
        Row row;
        {
            std::lock_guard lock(queue->mutex);
            if (!queue->rows.empty()) {
                row = std::move(queue->rows.front());
                queue->rows.pop_front();
            } else if (queue->dropped > 0) {
                row.result = "Connection refused: " + std::to_string(queue->dropped) +
                             (queue->dropped == 1 ? " row" : " rows") +
                             " of refused connections dropped, the log could not keep up";
                queue->dropped = 0;
            } else {
                // Cleared under the same lock as the emptiness check, so a row queued at this
                // moment starts a new task.
                queue->draining = false;
                return;
            }
        }
        try {
            // The peer text is passed as both of the first two fields; the drop-count row has an
            // empty peer.
            services->writeLogRow(row.peer, row.peer, std::string(), std::string(), row.result);
        } catch (...) {
            // The connections are closed already; a row that cannot be written changes nothing for them.
        }
    }
}

} // namespace transport
