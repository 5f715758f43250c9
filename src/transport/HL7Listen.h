#pragma once
#include "TransportControl.h"
#include <QTcpServer>
#include <QThreadPool>
#include <atomic>
#include <deque>
#include <memory>
#include <string>

namespace transport {

// The RESULT of the log row for a connection whose bytes are not a framed request.
inline constexpr const char* InvalidRequestResult = "Invalid HL7 Request!";
// How much of such a connection's bytes its log row keeps, so a client cannot fill the disk through the log.
inline constexpr std::size_t UnframedLogBytes = 64 * 1024;

// The REQUEST text of the unframed-request row: the bytes as read, or, beyond UnframedLogBytes, their first
// UnframedLogBytes followed by "... (<n> bytes received in all)".
std::string unframedRequestForLog(const std::string& received);

// How far the listener's ending has gone; every handling reads it at each wait.
struct HandlingStop {
    std::atomic<bool> draining{false}; // the program ends: a connection that has sent nothing is dropped
    std::atomic<bool> now{false};      // every handling ends at its next wait, unanswered
};

// The TCP listener: IPv4 on all interfaces, one request per connection, each connection handled wholly on
// one worker of a pool of at most MaxWorkers threads.
//
// A connection is taken from the operating system only when a worker is free: while all workers are busy
// the listener stops accepting (QTcpServer's read notification is switched off and its pending limit set
// to zero), so further connections wait in the socket's listen queue, not yet accepted, and are taken as
// soon as a worker finishes. The listen queue is asked for ListenBacklog entries; connections beyond what
// the system queues are refused or retried by the client's TCP stack.
//
// The listener itself lives on the thread that created it (the user-interface thread) and needs its
// event loop; the handlings never touch the user-interface thread.
class HL7Listen : public QTcpServer {
    Q_OBJECT
public:
    static constexpr int MaxWorkers = 10;
    static constexpr int ListenBacklog = 5;
    // How long the end of the program waits for the handlings under way, and then for those cut short.
    static constexpr int FinishWaitMs = 5000;
    static constexpr int CutShortWaitMs = 1000;

    explicit HL7Listen(Services services, QObject* parent = nullptr);
    // Stops listening, cuts short the handlings still waiting for bytes and waits for every worker.
    ~HL7Listen() override;

    // Listens on portText, a decimal port number or a service name, on all IPv4 interfaces. Returns
    // whether the listener is listening (false when the port cannot be bound, e.g. in use); throws
    // TransportError when portText is neither a port number nor a known service name.
    bool activate(const std::string& portText);
    // Stops accepting; handlings under way finish on their workers.
    void deactivate();
    // Stops accepting and waits up to waitMs for the handlings under way to answer and log their requests;
    // those still waiting for a first byte are dropped at once. Handlings still running after waitMs are
    // cut short (no answer, no row) and waited for up to CutShortWaitMs more. Returns whether every
    // worker has ended. For the end of the program.
    bool finishHandlings(int waitMs);

    // Handlings under way (user-interface thread).
    int busyWorkers() const { return busy_; }
    // Waits until no handling is under way; false on time-out (tests and shutdown).
    bool waitForIdle(int msecs);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void startHandling(qintptr socketDescriptor);
    void handlingFinished();
    void holdAccepting();
    void releaseAccepting();

    std::shared_ptr<const Services> services_;
    std::shared_ptr<HandlingStop> stop_;
    QThreadPool pool_;
    int busy_ = 0;                 // user-interface thread only
    bool held_ = false;            // accepting switched off because every worker is busy
    std::deque<qintptr> waiting_;  // accepted while every worker was busy (not expected; never dropped)
};

// The port number of a port text: decimal digits (0..65535) or a TCP service name; TransportError otherwise.
quint16 tcpPortOf(const std::string& portText);

// Handles one accepted connection on the calling thread: reads until the request's frame is complete, the
// peer closes, no byte arrives for the idle time-out, or more bytes than the request cap have arrived;
// answers a QRY^Q01 (log row first, then the answer), writes the unframed-request row for anything that is
// not framed, and closes the connection. Errors end the handling silently. stop cuts the waiting short.
void HL7ListenAccept(qintptr socketDescriptor, const Services& services, const HandlingStop& stop);

} // namespace transport
