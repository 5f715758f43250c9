/*
 * Implements the two kinds of TcpLink behind the factory functions. PlainLink drives a
 * non-blocking descriptor itself with recv, send and socket notifiers, while TlsLink lets a
 * QSslSocket adopt the descriptor and forwards its signals. Both announce possible input through
 * readable, hand bytes over in read(), and close through sendAndClose or abort, which end in
 * TcpLink::finish so that ended fires once. PlainLink reports nothing while its read notifier is
 * off (before start and after pause); TlsLink gates its reports with active_ instead.
 */
#include "TcpLink.h"
#include <QSocketNotifier>
#include <QSslSocket>
#include <algorithm>
#include <cerrno>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace transport {

namespace {

#ifdef _WIN32
using Descriptor = SOCKET;
// These helpers let read and pushOut treat the platforms' error codes alike: retry on
// interruption, and stop waiting on would-block.
int lastSocketError() { return WSAGetLastError(); }
bool wouldBlock(int error) { return error == WSAEWOULDBLOCK; }
bool interrupted(int error) { return error == WSAEINTR; }
#else
using Descriptor = int;
int lastSocketError() { return errno; }
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }
bool interrupted(int error) { return error == EINTR; }
#endif

// The most bytes one read() call appends. With maxBytes 100000, a call appends up to 32767 bytes
// and the caller calls again. The value also fits the int length that recv takes.
constexpr std::size_t ReadPiece = 32767;

// Plain TCP on the socket itself: the toolkit's socket classes treat the peer's half-close as the end of
// the connection, which would cut off the answer to a peer that half-closes after its request.
class PlainLink : public TcpLink {
public:
    // Non-blocking mode makes recv and send return would-block instead of waiting. The notifier
    // starts disabled, so nothing is reported before start().
    explicit PlainLink(qintptr socketDescriptor) : fd_(static_cast<Descriptor>(socketDescriptor))
    {
#ifdef _WIN32
        u_long on = 1;
        ::ioctlsocket(fd_, FIONBIO, &on);
#else
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
#endif
        readNotifier_ = new QSocketNotifier(socketDescriptor, QSocketNotifier::Read, this);
        readNotifier_->setEnabled(false);
        connect(readNotifier_, &QSocketNotifier::activated, this, [this] {
            if (readable)
                readable();
        });
    }
    ~PlainLink() override { closeSocket(); }

    // After a close, start leaves the notifier off.
    void start() override { readNotifier_->setEnabled(!closed_); }

    Read read(std::string& out, std::size_t maxBytes) override
    {
        if (closed_)
            return Read::Closed;
        char buffer[ReadPiece];
        for (;;) {
            const int got = ::recv(fd_, buffer, static_cast<int>(std::min(maxBytes, sizeof buffer)), 0);
            if (got > 0) {
                out.append(buffer, static_cast<std::size_t>(got));
                return Read::Bytes;
            }
            // got == 0 is the peer's orderly close, so the error code is read only when recv
            // failed.
            const int error = got < 0 ? lastSocketError() : 0;
            if (got < 0 && interrupted(error))
                continue;
            if (got < 0 && wouldBlock(error))
                return Read::Nothing;
            // The peer's close (or a failed connection) stays readable: no more reports of it.
            readNotifier_->setEnabled(false);
            return Read::Closed;
        }
    }

    bool secured() const override { return true; }
    void pause() override { readNotifier_->setEnabled(false); }

    // Pausing first keeps readable quiet while the answer goes out. pending_ holds the bytes
    // across the write-notifier callbacks that continue the sending.
    void sendAndClose(const std::string& bytes) override
    {
        pause();
        pending_ = bytes;
        sent_ = 0;
        pushOut();
    }

    void abort() override
    {
        closeSocket();
        finish();
    }

private:
    void pushOut()
    {
        while (sent_ < pending_.size() && !closed_) {
            // Each send is capped at 2^30 bytes so that the int length on Windows stays positive.
            // Larger answers go out over several passes of the loop.
            const std::size_t chunk = std::min<std::size_t>(pending_.size() - sent_, 1u << 30);
#ifdef _WIN32
            const int put = ::send(fd_, pending_.data() + sent_, static_cast<int>(chunk), 0);
#else
            const ssize_t put = ::send(fd_, pending_.data() + sent_, chunk, MSG_NOSIGNAL);
#endif
            if (put > 0) {
                sent_ += static_cast<std::size_t>(put);
                continue;
            }
            const int error = lastSocketError();
            if (interrupted(error))
                continue;
            if (!wouldBlock(error))
                break; // the connection failed: the rest cannot go out
            // The write notifier is made on the first would-block and reused after that. Each
            // activation re-enters pushOut, which continues from sent_.
            if (!writeNotifier_) {
                writeNotifier_ = new QSocketNotifier(static_cast<qintptr>(fd_), QSocketNotifier::Write, this);
                connect(writeNotifier_, &QSocketNotifier::activated, this, [this] { pushOut(); });
            }
            writeNotifier_->setEnabled(true);
            return;
        }
        if (writeNotifier_)
            writeNotifier_->setEnabled(false);
        // Bytes the peer sent beyond the request are read and dropped first, so the close is an orderly
        // one rather than a reset that could cut off the answer on its way.
        if (!closed_) {
            char buffer[4096];
            // The socket is non-blocking, so this loop ends at the peer's close, at an error, or
            // when nothing more is waiting.
            while (::recv(fd_, buffer, sizeof buffer, 0) > 0) {
            }
#ifdef _WIN32
            ::shutdown(fd_, SD_BOTH);
#else
            ::shutdown(fd_, SHUT_RDWR);
#endif
        }
        // This is also reached when the connection failed, so ended fires whether or not every
        // byte went out.
        closeSocket();
        finish();
    }

    void closeSocket()
    {
        // closeSocket may be reached from the destructor, abort and pushOut alike; only the first
        // call closes the descriptor.
        if (closed_)
            return;
        closed_ = true;
        // Notifiers are switched off before their socket goes.
        readNotifier_->setEnabled(false);
        if (writeNotifier_)
            writeNotifier_->setEnabled(false);
        closeSocketDescriptor(static_cast<qintptr>(fd_));
    }

    Descriptor fd_;
    bool closed_ = false;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    // sent_ counts the bytes of pending_ that send has already taken.
    std::string pending_;
    std::size_t sent_ = 0;
};

// MLLP over TLS through the toolkit's TLS socket.
class TlsLink : public TcpLink {
public:
    // The socket is a child of this object. The signals are connected before the descriptor is
    // adopted. If adoption fails, the descriptor is closed here, and start() reports the failure.
    TlsLink(qintptr socketDescriptor, const QSslConfiguration& configuration) : socket_(new QSslSocket(this))
    {
        socket_->setSslConfiguration(configuration);
        // Bytes wait in the socket only until they are read, and not beyond this while an answer is built.
        socket_->setReadBufferSize(64 * 1024);
        connect(socket_, &QSslSocket::encrypted, this, [this] { report(); });
        connect(socket_, &QSslSocket::readyRead, this, [this] { report(); });
        connect(socket_, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
            for (const QSslError& error : errors)
                sslErrors_ += (sslErrors_.empty() ? "" : "; ") + error.errorString().toStdString();
        });
        connect(socket_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) { onError(); });
        connect(socket_, &QAbstractSocket::disconnected, this, [this] { onDisconnected(); });
        adopted_ = socket_->setSocketDescriptor(socketDescriptor);
        if (!adopted_)
            closeSocketDescriptor(socketDescriptor);
    }
    ~TlsLink() override
    {
        // The slots are cut off before abort, so the signals abort raises cannot reach
        // onDisconnected or finish during destruction; this is why ended never comes from the
        // destructor.
        QObject::disconnect(socket_, nullptr, this, nullptr);
        socket_->abort();
    }

    void start() override
    {
        // active_ is set first, because handshakeFailed stays silent for an inactive link.
        active_ = true;
        if (!adopted_) {
            handshakeFailed("the connection could not be taken over");
            return;
        }
        socket_->startServerEncryption();
    }

    Read read(std::string& out, std::size_t maxBytes) override
    {
        // Until the handshake completes, no bytes are handed out. A link that is no longer
        // connected answers Closed, which lets the caller see the peer's close.
        if (socket_->isEncrypted() && socket_->bytesAvailable() > 0) {
            const QByteArray bytes = socket_->read(static_cast<qint64>(std::min(maxBytes, ReadPiece)));
            out.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            return bytes.isEmpty() ? Read::Nothing : Read::Bytes;
        }
        return socket_->state() == QAbstractSocket::ConnectedState ? Read::Nothing : Read::Closed;
    }

    bool secured() const override { return socket_->isEncrypted(); }
    // Pausing only silences report(). Bytes go on collecting in the socket, up to its read buffer
    // size.
    void pause() override { active_ = false; }

    void sendAndClose(const std::string& bytes) override
    {
        active_ = false;
        // With closing_ set, errors and the disconnect caused by this close lead to finish rather
        // than to a handshake failure.
        closing_ = true;
        if (socket_->state() != QAbstractSocket::ConnectedState) {
            socket_->abort();
            finish();
            return;
        }
        if (!bytes.empty())
            socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket_->disconnectFromHost(); // after what was written has gone out
        // The disconnect may complete at once, with no later signal to call finish. finish is
        // guarded, so a call from onDisconnected as well does no harm.
        if (socket_->state() == QAbstractSocket::UnconnectedState)
            finish();
    }

    void abort() override
    {
        active_ = false;
        closing_ = true;
        socket_->abort();
        finish();
    }

private:
    void report()
    {
        if (active_ && readable)
            readable();
    }

    // An error after the handshake is left for read() to find. An error before it counts as a
    // failed handshake, with any collected TLS errors appended to the reason.
    void onError()
    {
        if (closing_)
            return;
        if (!socket_->isEncrypted()) {
            std::string reason = socket_->errorString().toStdString();
            if (!sslErrors_.empty())
                reason += " (" + sslErrors_ + ")";
            handshakeFailed(reason);
            return;
        }
        report(); // the peer closed, or the connection failed: read() tells
    }

    void onDisconnected()
    {
        if (closing_) {
            finish();
            return;
        }
        if (!socket_->isEncrypted())
            handshakeFailed("the connection was closed during the TLS handshake");
        else
            report();
    }

    // errorOccurred and disconnected can both arrive for one failure, so failed is called once at
    // most, and never for a link that is paused or not yet started.
    void handshakeFailed(const std::string& reason)
    {
        if (handshakeReported_ || !active_)
            return;
        handshakeReported_ = true;
        if (failed)
            failed(reason);
    }

    QSslSocket* socket_;
    bool adopted_ = false;
    bool active_ = false;
    bool closing_ = false;
    bool handshakeReported_ = false;
    std::string sslErrors_;
};

} // namespace

// The finished_ guard means that several closing paths still call ended only once.
void TcpLink::finish()
{
    if (finished_)
        return;
    finished_ = true;
    if (ended)
        ended();
}

void closeSocketDescriptor(qintptr socketDescriptor)
{
#ifdef _WIN32
    ::closesocket(static_cast<SOCKET>(socketDescriptor));
#else
    ::close(static_cast<int>(socketDescriptor));
#endif
}

std::unique_ptr<TcpLink> plainLink(qintptr socketDescriptor)
{
    return std::make_unique<PlainLink>(socketDescriptor);
}

std::unique_ptr<TcpLink> tlsLink(qintptr socketDescriptor, const QSslConfiguration& configuration)
{
    return std::make_unique<TlsLink>(socketDescriptor, configuration);
}

} // namespace transport
