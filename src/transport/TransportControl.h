#pragma once
#include "QueryAnswer.h"
#include "SplitFns.h"
#include <functional>
#include <stdexcept>
#include <string>

namespace transport {

// A transport that cannot be activated (e.g. a port text that is neither a number nor a service name,
// a serial port that cannot be opened).
class TransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A listener set-up in the settings that cannot work: a certificate or key that cannot be loaded, an
// AllowedHosts or ListenAddress entry that is not an address. The text names the setting or the file and
// is meant for the administrator; it never holds a password.
class ListenerSetupError : public TransportError {
public:
    using TransportError::TransportError;
};

// What every transport needs from the rest of the program; each transport calls these for every request.
struct Services {
    // Builds the framed answer for a QRY^Q01 field list with a fresh answer builder, with the RESULT of its
    // row. Failures inside the builder become an error answer; an exception escaping this ends the handling
    // of that request.
    std::function<QueryAnswer(const FieldList&)> answerQuery;
    // Writes one transaction-log row when logging is on: the result is fixedResult when it is not empty
    // (for an answer, the result its builder gave), otherwise derived from the answer text. Serialised by
    // the log itself; may be called from any thread. Throws when the row cannot be written.
    std::function<void(const std::string& recPort, const std::string& repPort, const std::string& request,
                       const std::string& answer, const std::string& fixedResult)>
        writeLogRow;
    // Reads a setting of section Options at the moment of use ("TransferType", "CommPort", ...).
    std::function<std::string(const char* key)> setting;
    // Shows an error text to the user (serial and shared-folder transports; once per fault, not in a loop).
    // Called on the transports' thread after the handling that met the error, never while another call is
    // under way; it may take its time (a message box with its own event loop): the transports keep serving.
    std::function<void(const std::string& text)> showError;
};

// The three transports the main window owns. The start-up sequence activates exactly one of them; the
// Setup run stops them all first.
class TransportControl {
public:
    virtual ~TransportControl() = default;
    // Opens the serial line on port number 1..9 (9600 8N1, no flow control); throws TransportError.
    virtual void openSerial(int portNumber) = 0;
    virtual bool isSerialOpen() const = 0;
    // Binds portText (on the ListenAddress setting, every interface when empty) with a backlog of
    // MaxTcpConnections (at least 5). Returns
    // whether it is listening (false e.g. when the port is in use); throws TransportError when portText is
    // neither a number nor a service name, ListenerSetupError when the listener's settings cannot work.
    virtual bool listenTcp(const std::string& portText) = 0;
    // Starts polling the request folder every 200 ms.
    virtual void enableFileCheck() = 0;
    // Closes the serial line, stops listening (handlings under way finish), stops polling.
    virtual void stopAll() = 0;
    // At the end of the program, after stopAll: waits (bounded) until the TCP handlings under way have
    // answered and logged their requests; connections that have not sent a byte yet are dropped.
    virtual void finishHandlings() = 0;
};

} // namespace transport
