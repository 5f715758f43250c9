/*
 * Accepts TCP connections for the listener, screens each peer against AllowedHosts and the
 * connection limits, and gives each admitted socket a Reception that reads it on the listener's
 * thread. A Reception gathers bytes until FrameWatch sees a whole frame, the peer closes, a timer
 * fires or the byte cap is passed. It then hands the bytes to HL7Listen::build, which runs
 * answerFor on the pool and queues the result back to that Reception by its id. receptions_, keyed
 * by id, is the shared state: incomingConnection registers an entry before its Reception exists,
 * receptionEnded erases it and lowers the TLS counters, and queued worker results look the id up
 * again, so a connection gone meanwhile is skipped. jobs_ counts pool work not yet reported back;
 * waitForIdle and finishHandlings wait on it together with the open connections.
 */
#include "HL7Listen.h"
#include "FrameWatch.h"
#include "RequestLimits.h"
#include "SplitFns.h"
#include "TcpLink.h"
#include "TlsSettings.h"
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTimer>
#include <algorithm>
#include <charconv>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace transport {

namespace {

// The peer of an accepted socket.
bool peerOf(qintptr socketDescriptor, QHostAddress& address, quint16& port)
{
    // sockaddr_storage is large enough for either address family; length is in/out for
    // getpeername.
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
#ifdef _WIN32
    const SOCKET fd = static_cast<SOCKET>(socketDescriptor);
#else
    const int fd = static_cast<int>(socketDescriptor);
#endif
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return false;
    address = QHostAddress(reinterpret_cast<const sockaddr*>(&storage));
    // The port is stored in network byte order in the family's own struct; any other family gives
    // false, so incomingConnection closes the socket.
    if (storage.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    else if (storage.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    else
        return false;
    return true;
}

// What becomes of the bytes of one connection, on a worker: the unframed-request row, nothing for a framed
// request that is not a patient query, or the answer, after its row has been written. Empty: nothing is
// sent. An error (of the builder or the log) ends the handling without answer.
std::optional<std::string> answerFor(const std::string& received, const std::string& peer, const Services& services,
                                     const HandlingStop& stop)
{
    // Checked before any work, so a handling cut short touches neither the log nor the builder.
    if (stop.now.load())
        return std::nullopt;
    // Bytes that never formed a frame still get one row, with text shortened by
    // unframedRequestForLog, but never an answer.
    if (!isCompleteRequest(received)) {
        services.writeLogRow(peer, peer, unframedRequestForLog(received), std::string(), InvalidRequestResult);
        return std::nullopt;
    }
    // The frame is stripped and the text upper-cased before splitting, so the row logs the request
    // as it was matched.
    std::string request = stripFrame(received);
    upperCaseAscii(request);
    FieldList fields;
    BuildFieldList(request, fields);
    // A framed request that is not a patient query gets neither a row nor an answer.
    if (!isPatientQuery(fields))
        return std::nullopt;
    QueryAnswer answer = services.answerQuery(fields);
    if (stop.now.load())
        return std::nullopt; // cut short while the answer was built: the log may be closed already
    // If writeLogRow throws, the exception reaches build's catch and the answer is never returned,
    // so no answer goes out without its row.
    services.writeLogRow(peer, peer, request, answer.text, answer.result);
    return std::move(answer.text);
}

#ifdef _WIN32
// getservbyname needs Windows Sockets started on this thread's process.
struct WinsockUser {
    // The static instance in tcpPortOf starts Windows Sockets once for getservbyname.
    WinsockUser()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockUser() { WSACleanup(); }
};
#endif

} // namespace

// One connection on the listener's thread: takes its bytes until they can be judged, hands them to a
// worker, and sends what the worker returns.
class Reception : public QObject {
public:
    // The link is released into a raw pointer and parented to this Reception, so Qt deletes it
    // with the Reception. Its callbacks are set before link_->start(), so a read or failure
    // reported at start is handled. The handshake timer runs only for a link not yet secured.
    Reception(HL7Listen& listener, std::uint64_t id, std::unique_ptr<TcpLink> link, std::string peer)
        : QObject(&listener), listener_(listener), id_(id), link_(link.release()), peer_(std::move(peer))
    {
        link_->setParent(this);
        const Services& services = *listener.services_;
        idleMs_ = tcpIdleTimeoutMs(services);
        cap_ = maxRequestBytes(services);
        idle_.setSingleShot(true);
        deadline_.setSingleShot(true);
        handshake_.setSingleShot(true);
        connect(&idle_, &QTimer::timeout, this, [this] { timedOut(); });
        connect(&deadline_, &QTimer::timeout, this, [this] { timedOut(); });
        // The handshake may have finished without any byte reaching take, so secured() is checked
        // again when the timer fires.
        connect(&handshake_, &QTimer::timeout, this, [this] {
            if (!link_->secured())
                handshakeFailed("no TLS handshake within " + std::to_string(handshake_.interval() / 1000) + " s");
        });
        link_->readable = [this] { take(); };
        link_->failed = [this](const std::string& reason) { handshakeFailed(reason); };
        link_->ended = [this] { listener_.receptionEnded(id_); };
        idle_.start(idleMs_);
        deadline_.start(tcpRequestDeadlineMs(services));
        if (!link_->secured())
            handshake_.start(tlsHandshakeTimeoutMs(services));
        link_->start();
    }

    // The answer (or nothing) from the worker: sent, then the connection is closed.
    void answered(const std::optional<std::string>& answer)
    {
        // Only a Reception in Building takes an answer; one arriving after cutShort (Done) is
        // dropped.
        if (state_ != State::Building)
            return;
        state_ = State::Sending;
        // In Sending, a timer firing leads timedOut straight to cutShort.
        idle_.start(idleMs_); // a peer that takes nothing of its answer is not waited for longer
        link_->sendAndClose(answer.value_or(std::string()));
    }

    // The program ends: a connection that has sent nothing is not waited for.
    void dropIfSilent()
    {
        // Only a connection still reading with no bytes; one part-way through a request keeps its
        // chance to finish.
        if (state_ == State::Reading && received_.empty())
            cutShort();
    }
    // State Done turns take, answered and handshakeFailed into no-ops from here on.
    void cutShort()
    {
        state_ = State::Done;
        idle_.stop();
        deadline_.stop();
        handshake_.stop();
        link_->abort();
    }

private:
    enum class State { Reading, Building, Sending, Done };

    void take()
    {
        if (state_ != State::Reading)
            return;
        // The first readable call after the handshake releases this connection's handshake place
        // in the listener.
        if (handshake_.isActive() && link_->secured()) {
            handshake_.stop();
            listener_.handshakeDone(id_);
        }
        for (;;) {
            const std::size_t before = received_.size();
            // The limit lets at most one byte past cap_ arrive, enough to see an oversized
            // request: cap_ 100 with 60 held asks for up to 41, and 101 bytes then trip the check
            // below. Since the loop leaves once size exceeds cap_, the subtraction stays positive.
            const TcpLink::Read read = link_->read(received_, cap_ + 1 - received_.size());
            if (read == TcpLink::Read::Nothing)
                return;
            if (read == TcpLink::Read::Closed)
                return judge(false);
            // before lets FrameWatch scan only the new bytes (and one byte back).
            watch_.added(received_, before);
            idle_.start(idleMs_);
            // Otherwise the loop keeps reading until nothing is left in the link.
            if (watch_.complete() || received_.size() > cap_)
                return judge(false);
        }
    }

    void timedOut()
    {
        if (state_ == State::Sending) {
            cutShort();
            return;
        }
        if (state_ == State::Reading) {
            take(); // bytes that came with the time-out still count
            // take may already have judged the connection, leaving Reading.
            if (state_ == State::Reading)
                judge(true);
        }
    }

    // A link still unsecured here never finished its handshake, so it gets a refusal row instead
    // of a build. Timers stop and the link is paused while the worker builds; answered restarts
    // the idle timer.
    void judge(bool timedOut)
    {
        if (!link_->secured())
            return handshakeFailed(timedOut ? "no TLS handshake within the time allowed"
                                            : "the connection was closed before the TLS handshake");
        idle_.stop();
        deadline_.stop();
        link_->pause();
        // While draining, a connection with no bytes is dropped without a row.
        if (listener_.stop_->draining.load() && received_.empty())
            return cutShort(); // the program ends: nothing to wait for
        state_ = State::Building;
        listener_.build(id_, std::move(received_), peer_);
        // Leaves the moved-from buffer in a known empty state.
        received_.clear();
    }

    // Ignored once the request is built or sent, so at most one refusal row per connection.
    void handshakeFailed(const std::string& reason)
    {
        if (state_ != State::Reading)
            return;
        listener_.logRefusal(peer_, "TLS handshake failed: " + reason);
        cutShort();
    }

    HL7Listen& listener_;
    const std::uint64_t id_;
    // Owned through Qt parenting, not by this pointer.
    TcpLink* link_; // child
    const std::string peer_;
    State state_ = State::Reading;
    int idleMs_ = 0;
    std::size_t cap_ = 0;
    std::string received_;
    FrameWatch watch_;
    QTimer idle_;
    QTimer deadline_;
    QTimer handshake_; // TLS: runs until the handshake is done
};

// With 70000 bytes and UnframedLogBytes 65536, the row keeps 65536 bytes then "... (70000 bytes
// received in all)".
std::string unframedRequestForLog(const std::string& received)
{
    if (received.size() <= UnframedLogBytes)
        return received;
    return received.substr(0, UnframedLogBytes) + "... (" + std::to_string(received.size()) +
           " bytes received in all)";
}

// All-digit text is a number and never looked up as a service: "65536" throws. Other text goes to
// getservbyname; empty text falls to the last throw.
quint16 tcpPortOf(const std::string& portText)
{
    if (!portText.empty() && std::all_of(portText.begin(), portText.end(),
                                         [](char c) { return c >= '0' && c <= '9'; })) {
        unsigned long value = 0;
        const auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
        if (ec == std::errc() && value <= 65535)
            return static_cast<quint16>(value);
        throw TransportError("'" + portText + "' is not a valid TCP port number");
    }
    if (!portText.empty()) {
#ifdef _WIN32
        static WinsockUser winsock;
#endif
        // s_port holds the port in network byte order, hence ntohs.
        if (const servent* service = ::getservbyname(portText.c_str(), "tcp"))
            return ntohs(static_cast<quint16>(service->s_port));
    }
    throw TransportError("'" + portText + "' is neither a port number nor a known service name");
}

// pool_ is declared before refusals_, so it exists when refusals_ receives it.
HL7Listen::HL7Listen(Services services, QObject* parent)
    : QTcpServer(parent),
      services_(std::make_shared<const Services>(std::move(services))),
      stop_(std::make_shared<HandlingStop>()),
      refusals_(services_, pool_)
{
    pool_.setMaxThreadCount(MaxWorkers);
}

// Pending refusal rows are flushed before now is set, then every reception is aborted; waitForDone
// keeps the pool's tasks, which capture this, from outliving the listener.
HL7Listen::~HL7Listen()
{
    close();
    refusals_.flush();
    stop_->now.store(true);
    for (Reception* reception : receptions())
        reception->cutShort();
    pool_.waitForDone();
}

// Every setting is read and checked, and may throw, before close(), so a bad setting leaves the
// previous listening state as it was. Both flags are reset so a listener reactivated after
// finishHandlings serves again.
bool HL7Listen::activate(const std::string& portText)
{
    const quint16 port = tcpPortOf(portText);
    auto setting = [this](const char* key) { return services_->setting ? services_->setting(key) : std::string(); };
    const QHostAddress address = listenAddressOf(setting(ListenAddressKey));
    HostFilter allowedHosts = HostFilter::parse(setting(AllowedHostsKey));
    std::optional<QSslConfiguration> tls = serverTlsConfiguration(*services_);

    close();
    allowedHosts_ = std::move(allowedHosts);
    tls_ = std::move(tls);
    stop_->draining.store(false);
    stop_->now.store(false);
    // MaxTcpConnections 3 gives a backlog of 5; 200 gives 200.
    setListenBacklogSize(std::max(MinListenBacklog, maxTcpConnections(*services_)));
    return listen(address, port);
}

void HL7Listen::deactivate()
{
    close();
}

// First phase: drop silent connections and let the others finish; second, after waitMs, cut the
// rest short.
bool HL7Listen::finishHandlings(int waitMs)
{
    deactivate();
    stop_->draining.store(true);
    refusals_.flush();
    for (Reception* reception : receptions())
        reception->dropIfSilent();
    if (waitForIdle(waitMs))
        return true;
    stop_->now.store(true);
    for (Reception* reception : receptions())
        reception->cutShort();
    return pool_.waitForDone(CutShortWaitMs) && receptions_.empty();
}

bool HL7Listen::waitForIdle(int msecs)
{
    // Short nested event loops of 5 ms let queued results and link callbacks run meanwhile; user
    // input is kept out.
    const QDeadlineTimer deadline(msecs);
    while (!receptions_.empty() || jobs_ > 0 || refusals_.writing()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return true;
}

void HL7Listen::incomingConnection(qintptr socketDescriptor)
{
    QHostAddress address;
    quint16 port = 0;
    if (!peerOf(socketDescriptor, address, port)) {
        closeSocketDescriptor(socketDescriptor); // gone before it could be looked at
        return;
    }
    const std::string peer = peerText(address, port);
    const std::string host = plainAddress(address).toString().toStdString();
    // A refused connection is closed before any byte is read and only counted for RefusalLog.
    if (const std::string refusal = refusalOf(address, host); !refusal.empty()) {
        closeSocketDescriptor(socketDescriptor);
        refusals_.count(refusal, peer);
        return;
    }
    std::unique_ptr<TcpLink> link = tls_ ? tlsLink(socketDescriptor, *tls_) : plainLink(socketDescriptor);
    // Ids are not reused within a listener, so a stale queued result finds no entry.
    const std::uint64_t id = nextId_++;
    // Registered first: the link may end at once (a TLS socket that cannot be taken over).
    Connection& connection = receptions_[id];
    // These counters are lowered in receptionEnded and handshakeDone from the entry's fields.
    if (tls_) {
        connection.tlsHost = host;
        connection.handshaking = true;
        ++tlsPerHost_[host];
        ++handshaking_;
    }
    auto* reception = new Reception(*this, id, std::move(link), peer);
    // If the link ended inside the constructor, receptionEnded has already erased the entry
    // without a reception to delete, so it is deleted here.
    if (const auto found = receptions_.find(id); found != receptions_.end())
        found->second.reception = reception;
    else
        reception->deleteLater();
}

// openConnections counts connections still awaiting their answer as well.
std::string HL7Listen::refusalOf(const QHostAddress& address, const std::string& host) const
{
    if (!allowedHosts_.admits(address))
        return "Connection refused: host " + host + " is not in AllowedHosts";
    const int most = maxTcpConnections(*services_);
    if (openConnections() >= most)
        return "Connection refused: " + std::to_string(most) + " connections already open, from " + host;
    if (!tls_)
        return {};
    if (const auto found = tlsPerHost_.find(host);
        found != tlsPerHost_.end() && found->second >= MaxTlsConnectionsPerHost)
        return "Connection refused: " + std::to_string(MaxTlsConnectionsPerHost) + " connections from " + host +
               " already open";
    // MaxTcpConnections 15 leaves 5 handshake places; 8 gives max(1, -2) = 1.
    const int handshakes = std::max(1, most - HandshakeReservedSlots);
    if (handshaking_ >= handshakes)
        return "Connection refused: " + std::to_string(handshakes) + " connections already in their TLS handshake, from " +
               host;
    return {};
}

// jobs_ is raised here and lowered in the queued lambda, both on the listener's thread, so a plain
// int serves.
void HL7Listen::build(std::uint64_t id, std::string received, const std::string& peer)
{
    ++jobs_;
    pool_.start([this, id, received = std::move(received), peer, services = services_, stop = stop_] {
        std::optional<std::string> answer;
        try {
            answer = answerFor(received, peer, *services, *stop);
        } catch (...) {
            // A failed handling ends quietly: the peer sees the connection closed without an answer.
        }
        // The destructor waits for the pool, so the listener outlives this call.
        QMetaObject::invokeMethod(
            this,
            [this, id, answer = std::move(answer)] {
                --jobs_;
                // The connection may have ended while the worker ran; its id then finds nothing
                // and the answer is dropped.
                if (const auto found = receptions_.find(id); found != receptions_.end() && found->second.reception)
                    found->second.reception->answered(answer);
            },
            Qt::QueuedConnection);
    });
}

// Same reporting pattern as build; the row is skipped once handlings are cut short.
void HL7Listen::logRefusal(const std::string& peer, const std::string& result)
{
    ++jobs_;
    pool_.start([this, peer, result, services = services_, stop = stop_] {
        try {
            if (!stop->now.load())
                services->writeLogRow(peer, peer, std::string(), std::string(), result);
        } catch (...) {
            // The connection is closed already; a row that cannot be written changes nothing for it.
        }
        QMetaObject::invokeMethod(this, [this] { --jobs_; }, Qt::QueuedConnection);
    });
}

// Called from the link's ended callback inside the Reception, hence deleteLater rather than
// delete.
void HL7Listen::receptionEnded(std::uint64_t id)
{
    const auto found = receptions_.find(id);
    if (found == receptions_.end())
        return;
    const Connection& connection = found->second;
    if (connection.reception)
        connection.reception->deleteLater();
    if (!connection.tlsHost.empty()) {
        // An entry is erased at zero, so tlsPerHost_ holds only hosts with open TLS connections.
        if (const auto host = tlsPerHost_.find(connection.tlsHost); host != tlsPerHost_.end() && --host->second <= 0)
            tlsPerHost_.erase(host);
        // handshaking is false once handshakeDone ran, so a handshake place is released once only.
        if (connection.handshaking)
            --handshaking_;
    }
    receptions_.erase(found);
}

void HL7Listen::handshakeDone(std::uint64_t id)
{
    const auto found = receptions_.find(id);
    if (found == receptions_.end() || !found->second.handshaking)
        return;
    found->second.handshaking = false;
    --handshaking_;
}

// A copy, so callers can act on a reception even if that ends it and erases its entry.
std::vector<Reception*> HL7Listen::receptions() const
{
    std::vector<Reception*> all;
    for (const auto& [id, connection] : receptions_) {
        if (connection.reception)
            all.push_back(connection.reception);
    }
    return all;
}

} // namespace transport
