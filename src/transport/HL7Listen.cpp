#include "HL7Listen.h"
#include "FrameWatch.h"
#include "RequestLimits.h"
#include "SplitFns.h"
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <algorithm>
#include <charconv>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>
#endif

namespace transport {

namespace {

constexpr int NormalPendingLimit = 30; // QTcpServer's own default

// Waits up to idleMs for further bytes; false when none came (time-out, peer closed, error, stopping).
bool waitForBytes(QTcpSocket& socket, int idleMs, const std::atomic<bool>& stopping)
{
    const QDeadlineTimer deadline(idleMs);
    while (!stopping.load()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return false;
        if (socket.waitForReadyRead(static_cast<int>(std::min<qint64>(left, 200))))
            return true;
        if (socket.state() != QAbstractSocket::ConnectedState)
            return false;
    }
    return false;
}

// Hands the whole answer to the socket at once and waits while the peer takes it.
void sendAll(QTcpSocket& socket, const std::string& bytes, int idleMs, const std::atomic<bool>& stopping)
{
    socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
    while (socket.bytesToWrite() > 0 && !stopping.load()) {
        if (!socket.waitForBytesWritten(idleMs))
            break;
    }
}

// Closes the connection after whatever was written has gone out. Bytes the peer sent beyond the request
// are read and dropped first, so the close is an orderly one rather than a reset.
void closeConnection(QTcpSocket& socket)
{
    if (socket.state() == QAbstractSocket::UnconnectedState)
        return;
    socket.readAll();
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(1000);
}

void closeDescriptor(qintptr socketDescriptor)
{
#ifdef _WIN32
    ::closesocket(static_cast<SOCKET>(socketDescriptor));
#else
    ::close(static_cast<int>(socketDescriptor));
#endif
}

void handle(QTcpSocket& socket, const Services& services, const std::atomic<bool>& stopping)
{
    const std::string peer =
        socket.peerAddress().toString().toStdString() + ":" + std::to_string(socket.peerPort());
    const int idleMs = tcpIdleTimeoutMs(services);
    const std::size_t cap = maxRequestBytes(services);

    // Read until the frame is complete, the peer closes or falls silent, or the text outgrows the cap.
    std::string received;
    FrameWatch watch;
    while (!watch.complete() && received.size() <= cap) {
        if (socket.bytesAvailable() == 0 && !waitForBytes(socket, idleMs, stopping) &&
            socket.bytesAvailable() == 0)
            break;
        const QByteArray piece = socket.read(static_cast<qint64>(cap + 1 - received.size()));
        if (piece.isEmpty())
            continue;
        const std::size_t before = received.size();
        received.append(piece.constData(), static_cast<std::size_t>(piece.size()));
        watch.added(received, before);
    }
    if (stopping.load())
        return;

    if (!isCompleteRequest(received)) {
        services.writeLogRow(peer, peer, received, std::string(), InvalidRequestResult);
        closeConnection(socket);
        return;
    }

    std::string request = stripFrame(received);
    upperCaseAscii(request);
    FieldList fields;
    BuildFieldList(request, fields);
    if (fieldAt(fields, 8) != "QRY^Q01") {
        // Not a patient query: nothing to answer.
        closeConnection(socket);
        return;
    }

    const std::string answer = services.answerQuery(fields);
    services.writeLogRow(peer, peer, request, answer, std::string());
    sendAll(socket, answer, idleMs, stopping);
    closeConnection(socket);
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

void HL7ListenAccept(qintptr socketDescriptor, const Services& services, const std::atomic<bool>& stopping)
{
    QTcpSocket socket;
    if (!socket.setSocketDescriptor(socketDescriptor)) {
        closeDescriptor(socketDescriptor);
        return;
    }
    try {
        handle(socket, services, stopping);
    } catch (...) {
        // A failed handling ends quietly: the peer sees the connection closed without an answer.
    }
    socket.abort();
}

HL7Listen::HL7Listen(Services services, QObject* parent)
    : QTcpServer(parent),
      services_(std::make_shared<const Services>(std::move(services))),
      stopping_(std::make_shared<std::atomic<bool>>(false))
{
    pool_.setMaxThreadCount(MaxWorkers);
}

HL7Listen::~HL7Listen()
{
    close();
    stopping_->store(true);
    pool_.waitForDone();
    for (const qintptr socketDescriptor : waiting_)
        closeDescriptor(socketDescriptor);
}

bool HL7Listen::activate(const std::string& portText)
{
    const quint16 port = tcpPortOf(portText);
    close();
    held_ = false;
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
    pool_.start([this, socketDescriptor, services = services_, stopping = stopping_] {
        HL7ListenAccept(socketDescriptor, *services, *stopping);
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
