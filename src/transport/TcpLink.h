#pragma once
#include <QObject>
#include <QSslConfiguration>
#include <functional>
#include <memory>
#include <string>

namespace transport {

// One accepted TCP connection, driven by the event loop of the thread that made it: bytes are taken as they
// arrive and never waited for, the answer goes out as the peer takes it, and then the connection is closed.
// Two kinds: plain TCP (the peer may half-close after its request and still receive the answer) and TLS.
class TcpLink : public QObject {
public:
    enum class Read { Bytes, Nothing, Closed };

    // Called when read() may have something: bytes, or the peer's close.
    std::function<void()> readable;
    // TLS: the handshake failed; the text says why (for the log). The link is to be aborted.
    std::function<void(const std::string& reason)> failed;
    // The connection is closed for good (after sendAndClose or abort); called once, never from the destructor.
    std::function<void()> ended;

    ~TcpLink() override = default;
    // Starts taking bytes (and, for TLS, the handshake).
    virtual void start() = 0;
    // Appends at most maxBytes of what has arrived to out.
    virtual Read read(std::string& out, std::size_t maxBytes) = 0;
    // Whether the request can arrive: always for plain TCP, after the handshake for TLS.
    virtual bool secured() const = 0;
    // Stops reporting bytes (while the answer is being built).
    virtual void pause() = 0;
    // Sends bytes (none: nothing) and closes in an orderly way once the peer has taken them; then ended.
    virtual void sendAndClose(const std::string& bytes) = 0;
    // Closes at once, without sending; then ended.
    virtual void abort() = 0;

protected:
    void finish();

private:
    bool finished_ = false;
};

// Takes over the accepted socket descriptor; the link closes it.
std::unique_ptr<TcpLink> plainLink(qintptr socketDescriptor);
std::unique_ptr<TcpLink> tlsLink(qintptr socketDescriptor, const QSslConfiguration& configuration);

// Closes a socket descriptor that no link has taken over.
void closeSocketDescriptor(qintptr socketDescriptor);

} // namespace transport
