#pragma once
#include "HostFilter.h"
#include "RefusalLog.h"
#include "TransportControl.h"
#include <QSslConfiguration>
#include <QTcpServer>
#include <QThreadPool>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace transport {

class Reception;

// The RESULT of the log row for a connection whose bytes are not a framed request.
inline constexpr const char* InvalidRequestResult = "Invalid HL7 Request!";
// How much of such a connection's bytes its log row keeps, so a client cannot fill the disk through the log.
inline constexpr std::size_t UnframedLogBytes = 64 * 1024;
// The settings that say where the listener listens and whom it serves (section Options).
inline constexpr const char* ListenAddressKey = "ListenAddress";
inline constexpr const char* AllowedHostsKey = "AllowedHosts";

// The REQUEST text of the unframed-request row: the bytes as read, or, beyond UnframedLogBytes, their first
// UnframedLogBytes followed by "... (<n> bytes received in all)".
std::string unframedRequestForLog(const std::string& received);

// How far the listener's ending has gone; read by the answer builds and by the connections.
struct HandlingStop {
    std::atomic<bool> draining{false}; // the program ends: a connection that has sent nothing is dropped
    std::atomic<bool> now{false};      // every handling ends unanswered
};

// The TCP listener: one request per connection, on ListenAddress (every interface when empty), for the
// hosts in AllowedHosts (every host when empty), in plain TCP or, with TlsCertificate and TlsPrivateKey
// set, in TLS only.
//
// Connections are read on the listener's own thread through its event loop, so a peer that sends nothing,
// or one byte now and then, holds no worker: each connection is judged when its frame is complete, the peer
// closes, no byte came for TcpIdleTimeout, TcpRequestDeadline has passed since it was accepted, or more than
// MaxRequestBytes arrived. At most MaxTcpConnections are open at once; a connection beyond them, and one
// from a host not allowed, is closed at once on the listener's thread without a byte read, and counted for
// the refusal rows (RefusalLog: a host's first refusal at once, then one row a minute with the number of
// further ones). With TLS, a connection has
// TlsHandshakeTimeout for its handshake, at most MaxTlsConnectionsPerHost are open from one host, and
// connections still in their handshake take no more than MaxTcpConnections - HandshakeReservedSlots
// places (at least one): the last places are kept for connections that are through it. The log rows and
// the answers are made on a pool of MaxWorkers threads (so at most that many answers are built at once); a
// row is written before its answer is sent, and the answer is sent on the listener's thread.
//
// The listener needs the event loop of the thread that created it (the user-interface thread).
class HL7Listen : public QTcpServer {
    Q_OBJECT
public:
    static constexpr int MaxWorkers = 10;
    // TLS: connections open at once from one host, and the places of MaxTcpConnections that a connection
    // still in its handshake cannot take.
    static constexpr int MaxTlsConnectionsPerHost = 10;
    static constexpr int HandshakeReservedSlots = 10;
    // The queue of connections the system completes before the listener takes them is as long as the number
    // it may hold open (MaxTcpConnections, read when it starts listening), and never shorter than this. A
    // connection is taken from the queue at the next turn of the event loop, so the queue only has to hold
    // a burst; a shorter one overflows when many peers connect at once, and the system then drops
    // connections that their peers already count as open (a peer that waits for the listener is left
    // waiting, and its request is never seen or logged). Peers beyond MaxTcpConnections are still turned
    // away, with a row, once taken.
    static constexpr int MinListenBacklog = 5;
    // How long the end of the program waits for the handlings under way, and then for those cut short.
    static constexpr int FinishWaitMs = 5000;
    static constexpr int CutShortWaitMs = 1000;

    explicit HL7Listen(Services services, QObject* parent = nullptr);
    // Stops listening, closes every connection unanswered and waits for the workers.
    ~HL7Listen() override;

    // Listens on portText, a decimal port number or a service name. Reads ListenAddress, AllowedHosts and
    // the TLS settings now. Returns whether the listener is listening (false when the port cannot be bound,
    // e.g. in use); throws TransportError when portText is neither a port number nor a known service name,
    // ListenerSetupError (naming the setting or file) when the other settings cannot work.
    bool activate(const std::string& portText);
    // Stops accepting; handlings under way finish.
    void deactivate();
    // Stops accepting and waits up to waitMs for the handlings under way to answer and log their requests,
    // serving the event loop meanwhile; connections that have not sent a byte are dropped at once. Handlings
    // still under way after waitMs are cut short (no answer, no row) and the workers waited for up to
    // CutShortWaitMs more. Returns whether every handling has ended. For the end of the program.
    bool finishHandlings(int waitMs);

    // The TLS certificate of the last activation (null for plain TCP); listener's thread.
    QSslCertificate tlsCertificate() const { return tls_ ? tls_->localCertificate() : QSslCertificate(); }

    // Connections open, or whose answer is still being built (listener's thread).
    int openConnections() const { return static_cast<int>(receptions_.size()); }
    // Serves the event loop until no connection is open and no row or answer is being made; false on
    // time-out (tests and shutdown).
    bool waitForIdle(int msecs);
    // The rows of refused connections (tests shorten its interval or flush it).
    RefusalLog& refusals() { return refusals_; }

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    friend class Reception;
    // Work for the pool, reported back on the listener's thread.
    void build(std::uint64_t id, std::string received, const std::string& peer);
    void logRefusal(const std::string& peer, const std::string& result);
    void receptionEnded(std::uint64_t id);
    void handshakeDone(std::uint64_t id);
    // Why a connection from address is turned away now; empty when it is taken.
    std::string refusalOf(const QHostAddress& address, const std::string& host) const;
    std::vector<Reception*> receptions() const;

    // An open connection: its reception, and for TLS its host and whether its handshake is under way.
    struct Connection {
        Reception* reception = nullptr; // child of this listener; null while it is being made
        std::string tlsHost;            // empty for plain TCP
        bool handshaking = false;
    };

    std::shared_ptr<const Services> services_;
    std::shared_ptr<HandlingStop> stop_;
    QThreadPool pool_;
    HostFilter allowedHosts_;
    std::optional<QSslConfiguration> tls_;
    std::map<std::uint64_t, Connection> receptions_;
    std::map<std::string, int> tlsPerHost_; // open TLS connections by host
    int handshaking_ = 0;                   // TLS connections in their handshake
    std::uint64_t nextId_ = 0;
    int jobs_ = 0; // handed to the pool, not yet reported back
    RefusalLog refusals_; // after pool_, which writes its rows
};

// The port number of a port text: decimal digits (0..65535) or a TCP service name; TransportError otherwise.
quint16 tcpPortOf(const std::string& portText);

} // namespace transport
