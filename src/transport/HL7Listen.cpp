#include "HL7Listen.h"
#include "FrameWatch.h"
#include "RequestLimits.h"
#include "SplitFns.h"
#include <QDeadlineTimer>
#include <QHostAddress>
#include <algorithm>
#include <cerrno>
#include <charconv>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace transport {

namespace {

constexpr int NormalPendingLimit = 30; // QTcpServer's own default

#ifdef _WIN32
using Descriptor = SOCKET;
int lastSocketError() { return WSAGetLastError(); }
bool wouldBlock(int error) { return error == WSAEWOULDBLOCK; }
bool interrupted(int error) { return error == WSAEINTR; }
int pollSocket(WSAPOLLFD* fds, int timeoutMs) { return WSAPoll(fds, 1, timeoutMs); }
using PollFd = WSAPOLLFD;
#else
using Descriptor = int;
int lastSocketError() { return errno; }
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
bool interrupted(int error) { return error == EINTR; }
int pollSocket(pollfd* fds, int timeoutMs) { return ::poll(fds, 1, timeoutMs); }
using PollFd = pollfd;
#endif

void closeDescriptor(qintptr socketDescriptor)
{
#ifdef _WIN32
    ::closesocket(static_cast<SOCKET>(socketDescriptor));
#else
    ::close(static_cast<int>(socketDescriptor));
#endif
}

// One accepted connection, driven directly on its socket: the peer may half-close after its request and
// still receive the answer (the socket classes of the toolkit treat a half-close as the end).
class Connection {
public:
    explicit Connection(qintptr socketDescriptor) : fd_(static_cast<Descriptor>(socketDescriptor))
    {
        // Every wait is done with poll, so the socket never blocks a worker beyond the time-outs.
#ifdef _WIN32
        u_long on = 1;
        ::ioctlsocket(fd_, FIONBIO, &on);
#else
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
#endif
    }
    ~Connection() { closeDescriptor(static_cast<qintptr>(fd_)); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The peer's IPv4 address in dotted-decimal form, ":", its port in decimal.
    std::string peer() const
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return ":";
        char host[NI_MAXHOST] = {};
        char port[NI_MAXSERV] = {};
        ::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV);
        return std::string(host) + ":" + port;
    }

    enum class Read { Bytes, Closed, Silent };

    // Appends at most maxBytes that arrive within idleMs to out. While the program ends, a connection that
    // has sent nothing (out empty) is not waited for.
    Read receive(std::string& out, std::size_t maxBytes, int idleMs, const HandlingStop& stop)
    {
        const QDeadlineTimer deadline(idleMs);
        char buffer[32767];
        while (!stop.now.load()) {
            const int got = ::recv(fd_, buffer, static_cast<int>(std::min(maxBytes, sizeof buffer)), 0);
            if (got > 0) {
                out.append(buffer, static_cast<std::size_t>(got));
                return Read::Bytes;
            }
            if (got == 0)
                return Read::Closed;
            const int error = lastSocketError();
            if (interrupted(error))
                continue;
            if (!wouldBlock(error))
                return Read::Closed;
            const qint64 left = deadline.remainingTime();
            if (left <= 0 || (stop.draining.load() && out.empty()))
                return Read::Silent;
            if (!wait(POLLIN, static_cast<int>(std::min<qint64>(left, 200))))
                return Read::Closed;
        }
        return Read::Silent;
    }

    // Sends every byte; gives up when the peer takes nothing for idleMs or the connection fails.
    void sendAll(const std::string& bytes, int idleMs, const HandlingStop& stop)
    {
        std::size_t done = 0;
        QDeadlineTimer deadline(idleMs);
        while (done < bytes.size() && !stop.now.load()) {
            const std::size_t chunk = std::min<std::size_t>(bytes.size() - done, 1u << 30);
#ifdef _WIN32
            const int put = ::send(fd_, bytes.data() + done, static_cast<int>(chunk), 0);
#else
            const ssize_t put = ::send(fd_, bytes.data() + done, chunk, MSG_NOSIGNAL);
#endif
            if (put > 0) {
                done += static_cast<std::size_t>(put);
                deadline.setRemainingTime(idleMs);
                continue;
            }
            const int error = lastSocketError();
            if (interrupted(error))
                continue;
            if (!wouldBlock(error))
                return;
            const qint64 left = deadline.remainingTime();
            if (left <= 0 || !wait(POLLOUT, static_cast<int>(std::min<qint64>(left, 200))))
                return;
        }
    }

    // Ends the connection: bytes the peer sent beyond the request are read and dropped first, so the
    // close is an orderly one rather than a reset that could cut off the answer on its way.
    void shutdown()
    {
        char buffer[4096];
        while (::recv(fd_, buffer, sizeof buffer, 0) > 0) {
        }
#ifdef _WIN32
        ::shutdown(fd_, SD_BOTH);
#else
        ::shutdown(fd_, SHUT_RDWR);
#endif
    }

private:
    // Waits up to timeoutMs for the socket to become ready for events; false on an error of the socket.
    bool wait(short events, int timeoutMs)
    {
        PollFd p{};
        p.fd = fd_;
        p.events = events;
        const int ready = pollSocket(&p, timeoutMs);
        if (ready < 0)
            return interrupted(lastSocketError());
        return ready == 0 || (p.revents & (events | POLLHUP)) != 0;
    }

    Descriptor fd_;
};

void handle(Connection& connection, const Services& services, const HandlingStop& stop)
{
    const std::string peer = connection.peer();
    const int idleMs = tcpIdleTimeoutMs(services);
    const std::size_t cap = maxRequestBytes(services);

    // Read until the frame is complete, the peer closes or falls silent, or the text outgrows the cap.
    std::string received;
    FrameWatch watch;
    while (!watch.complete() && received.size() <= cap) {
        const std::size_t before = received.size();
        if (connection.receive(received, cap + 1 - received.size(), idleMs, stop) != Connection::Read::Bytes)
            break;
        watch.added(received, before);
    }
    // Cut short, or dropped at the end of the program before sending anything: no row, no answer.
    if (stop.now.load() || (stop.draining.load() && received.empty()))
        return;

    if (!isCompleteRequest(received)) {
        services.writeLogRow(peer, peer, unframedRequestForLog(received), std::string(), InvalidRequestResult);
        connection.shutdown();
        return;
    }

    std::string request = stripFrame(received);
    upperCaseAscii(request);
    FieldList fields;
    BuildFieldList(request, fields);
    if (!isPatientQuery(fields)) {
        // Not a patient query: nothing to answer.
        connection.shutdown();
        return;
    }

    const std::string answer = services.answerQuery(fields);
    if (stop.now.load())
        return;  // cut short while the answer was built: the log may be closed already
    services.writeLogRow(peer, peer, request, answer, std::string());
    connection.sendAll(answer, idleMs, stop);
    connection.shutdown();
}

#ifdef _WIN32
// getservbyname needs Windows Sockets started on this thread's process.
struct WinsockUser {
    WinsockUser()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockUser() { WSACleanup(); }
};
#endif

} // namespace

std::string unframedRequestForLog(const std::string& received)
{
    if (received.size() <= UnframedLogBytes)
        return received;
    return received.substr(0, UnframedLogBytes) + "... (" + std::to_string(received.size()) +
           " bytes received in all)";
}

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
        if (const servent* service = ::getservbyname(portText.c_str(), "tcp"))
            return ntohs(static_cast<quint16>(service->s_port));
    }
    throw TransportError("'" + portText + "' is neither a port number nor a known service name");
}

void HL7ListenAccept(qintptr socketDescriptor, const Services& services, const HandlingStop& stop)
{
    Connection connection(socketDescriptor); // closes the socket whichever way the handling ends
    try {
        handle(connection, services, stop);
    } catch (...) {
        // A failed handling ends quietly: the peer sees the connection closed without an answer.
    }
}

HL7Listen::HL7Listen(Services services, QObject* parent)
    : QTcpServer(parent),
      services_(std::make_shared<const Services>(std::move(services))),
      stop_(std::make_shared<HandlingStop>())
{
    pool_.setMaxThreadCount(MaxWorkers);
}

HL7Listen::~HL7Listen()
{
    close();
    stop_->now.store(true);
    pool_.waitForDone();
    for (const qintptr socketDescriptor : waiting_)
        closeDescriptor(socketDescriptor);
}

bool HL7Listen::activate(const std::string& portText)
{
    const quint16 port = tcpPortOf(portText);
    close();
    held_ = false;
    stop_->draining.store(false);
    stop_->now.store(false);
    setMaxPendingConnections(NormalPendingLimit);
    setListenBacklogSize(ListenBacklog);
    if (!listen(QHostAddress::AnyIPv4, port))
        return false;
    if (busy_ >= MaxWorkers)
        holdAccepting();
    return true;
}

void HL7Listen::deactivate()
{
    close();
    held_ = false;
}

bool HL7Listen::finishHandlings(int waitMs)
{
    deactivate();
    stop_->draining.store(true);
    if (pool_.waitForDone(waitMs))
        return true;
    stop_->now.store(true);
    return pool_.waitForDone(CutShortWaitMs);
}

bool HL7Listen::waitForIdle(int msecs)
{
    return pool_.waitForDone(msecs);
}

void HL7Listen::incomingConnection(qintptr socketDescriptor)
{
    if (busy_ >= MaxWorkers) {
        waiting_.push_back(socketDescriptor);
        holdAccepting();
        return;
    }
    startHandling(socketDescriptor);
}

void HL7Listen::startHandling(qintptr socketDescriptor)
{
    ++busy_;
    if (busy_ >= MaxWorkers)
        holdAccepting();
    // The destructor waits for every worker, so the listener outlives the call below.
    pool_.start([this, socketDescriptor, services = services_, stop = stop_] {
        HL7ListenAccept(socketDescriptor, *services, *stop);
        // Back on the listener's own thread: a worker is free again.
        QMetaObject::invokeMethod(this, &HL7Listen::handlingFinished, Qt::QueuedConnection);
    });
}

void HL7Listen::handlingFinished()
{
    --busy_;
    if (!waiting_.empty()) {
        const qintptr socketDescriptor = waiting_.front();
        waiting_.pop_front();
        startHandling(socketDescriptor);
        return;
    }
    if (busy_ < MaxWorkers)
        releaseAccepting();
}

void HL7Listen::holdAccepting()
{
    if (held_ || !isListening())
        return;
    held_ = true;
    // A pending limit of zero also stops the accept loop that is running right now.
    setMaxPendingConnections(0);
    pauseAccepting();
}

void HL7Listen::releaseAccepting()
{
    if (!held_)
        return;
    held_ = false;
    setMaxPendingConnections(NormalPendingLimit);
    if (isListening())
        resumeAccepting();
}

} // namespace transport
