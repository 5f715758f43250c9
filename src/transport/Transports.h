#pragma once
#include "FrameWatch.h"
#include "HL7Listen.h"
#include "TransportControl.h"
#include <QObject>
#include <QSerialPort>
#include <QTimer>
#include <optional>
#include <string>

namespace transport {

// The main window's three transports: the TCP listener HL7Listen, the serial line VaComm1 and the
// shared-folder poll FileCheck. At most one is active; the serial line and the folder poll are served on
// the thread that owns this object (the user-interface thread); so are the TCP connections, whose rows and answers
// are made on the listener's workers.
class Transports : public QObject, public TransportControl {
    Q_OBJECT
public:
    static constexpr int FileCheckIntervalMs = 200;
    static constexpr std::size_t MaxRequestFileBytes = 65'575;
    static constexpr const char* RequestFileName = "request.dat";
    static constexpr const char* ResultFileName = "Patient.dat";
    // Where a request that failed is set aside, in the request folder, so that it is not read again.
    static constexpr const char* FailedRequestFileName = "request.bad";

    explicit Transports(Services services, QObject* parent = nullptr);
    ~Transports() override;

    void openSerial(int portNumber) override;
    bool isSerialOpen() const override;
    bool listenTcp(const std::string& portText) override;
    void enableFileCheck() override;
    void stopAll() override;
    void finishHandlings() override;

    bool isListening() const { return HL7Listen_.isListening(); }
    quint16 tcpPort() const { return HL7Listen_.serverPort(); }
    bool isFileCheckEnabled() const { return fileCheckOn_; }
    HL7Listen& listener() { return HL7Listen_; }

    // Received-data event of the serial line: collects bytes until a request is complete and answers it.
    void VaComm1RxChar();
    // One look into the request folder: answers a request file found there into the result file.
    void FileCheckTimer();

private:
    void serialReceived();
    void serialFailed(const std::string& request, const std::string& text);
    void serialError(QSerialPort::SerialPortError error);
    void checkRequestFolder();
    void requestFailed(std::string text, const std::string& requestPath, const std::string* bytesRead,
                       const std::string& request);
    void folderFault(const std::string& text);
    std::string setting(const char* key) const;
    void show(const std::string& text);
    void showHeldError();

    Services services_;
    HL7Listen HL7Listen_;
    QSerialPort VaComm1;
    QTimer FileCheck;

    std::string serialDevice_;
    std::string serialBuffer_;      // bytes received and not yet consumed
    FrameWatch serialWatch_;
    bool inRxChar_ = false;         // a handling is under way
    bool openingSerial_ = false;    // errors of the line set-up are not the user's concern
    bool serialErrorShown_ = false; // a fault of the line is shown once per opening

    bool fileCheckOn_ = false;
    bool inFileCheck_ = false;
    std::string lastFolderError_;   // not shown again while the same fault persists

    // Errors reach showError after the handling that met them, one at a time: while one is shown (a message
    // box may be open for long) the transports go on serving and the latest further error waits.
    bool showing_ = false;
    bool showQueued_ = false;
    std::optional<std::string> heldError_;
};

} // namespace transport
