#include "Transports.h"
#include "RequestFiles.h"
#include "RequestLimits.h"
#include "SplitFns.h"

namespace transport {

namespace {

// The request text of bytes cut out of their frame; bytes with no start of block count from their start.
std::string requestTextOf(const std::string& bytes)
{
    if (bytes.find(VT) == std::string::npos)
        return stripFrame(std::string(1, VT) + bytes);
    return stripFrame(bytes);
}

} // namespace

Transports::Transports(Services services, QObject* parent)
    : QObject(parent), services_(services), HL7Listen_(std::move(services), this), VaComm1(this), FileCheck(this)
{
    FileCheck.setInterval(FileCheckIntervalMs);
    FileCheck.setSingleShot(true);
    connect(&FileCheck, &QTimer::timeout, this, &Transports::FileCheckTimer);
    connect(&VaComm1, &QSerialPort::readyRead, this, &Transports::VaComm1RxChar);
    connect(&VaComm1, &QSerialPort::errorOccurred, this, &Transports::serialError);
}

Transports::~Transports()
{
    fileCheckOn_ = false;
    FileCheck.stop();
    if (VaComm1.isOpen())
        VaComm1.close();
    HL7Listen_.deactivate();
}

// --- activation ---------------------------------------------------------------------------------------

void Transports::openSerial(int portNumber)
{
    if (VaComm1.isOpen())
        VaComm1.close();
    serialDevice_ = serialDeviceName(portNumber);
    VaComm1.setPortName(QString::fromLocal8Bit(serialDevice_.c_str()));
    VaComm1.setBaudRate(QSerialPort::Baud9600);
    VaComm1.setDataBits(QSerialPort::Data8);
    VaComm1.setParity(QSerialPort::NoParity);
    VaComm1.setStopBits(QSerialPort::OneStop);
    VaComm1.setFlowControl(QSerialPort::NoFlowControl);
    openingSerial_ = true;
    const bool opened = VaComm1.open(QIODevice::ReadWrite);
    if (opened) {
        // DTR and RTS held off; lines without modem signals (a pseudo-terminal) refuse this harmlessly.
        VaComm1.setDataTerminalReady(false);
        VaComm1.setRequestToSend(false);
    }
    openingSerial_ = false;
    if (!opened) {
        const std::string reason = VaComm1.errorString().toStdString();
        VaComm1.clearError();
        throw TransportError("Unable to open " + serialDevice_ + ": " + reason);
    }
    VaComm1.clearError();
    serialBuffer_.clear();
    serialWatch_.reset();
    serialErrorShown_ = false;
}

bool Transports::isSerialOpen() const
{
    return VaComm1.isOpen();
}

bool Transports::listenTcp(const std::string& portText)
{
    return HL7Listen_.activate(portText);
}

void Transports::enableFileCheck()
{
    fileCheckOn_ = true;
    lastFolderError_.clear();
    if (!inFileCheck_)
        FileCheck.start();
}

void Transports::stopAll()
{
    if (VaComm1.isOpen())
        VaComm1.close();
    HL7Listen_.deactivate();
    fileCheckOn_ = false;
    FileCheck.stop();
}

void Transports::finishHandlings()
{
    HL7Listen_.finishHandlings(HL7Listen::FinishWaitMs);
}

std::string Transports::setting(const char* key) const
{
    return services_.setting ? services_.setting(key) : std::string();
}

// An error is shown after the handling that met it has ended, so a message box that stays open (with its own
// event loop) holds neither the poll nor the line; while one is shown, a further error waits (the latest
// one only: each failed request has its log row) and is shown when the first returns.
void Transports::show(const std::string& text)
{
    if (!services_.showError)
        return;
    heldError_ = text;
    if (showing_ || showQueued_)
        return;
    showQueued_ = true;
    QTimer::singleShot(0, this, &Transports::showHeldError);
}

void Transports::showHeldError()
{
    showQueued_ = false;
    if (!heldError_ || showing_)
        return;
    const std::string text = std::move(*heldError_);
    heldError_.reset();
    showing_ = true;
    try {
        services_.showError(text);
    } catch (...) {
        // Nothing is left to tell a display that failed; the transports go on.
    }
    showing_ = false;
    if (heldError_) {
        showQueued_ = true;
        QTimer::singleShot(0, this, &Transports::showHeldError);
    }
}

// --- serial line --------------------------------------------------------------------------------------

void Transports::VaComm1RxChar()
{
    // One handling at a time: bytes that arrive meanwhile wait in the port's buffer and are taken as soon
    // as it returns.
    if (inRxChar_)
        return;
    inRxChar_ = true;
    try {
        serialReceived();
    } catch (const std::exception& e) {
        show(e.what());
    }
    inRxChar_ = false;
    if (VaComm1.isOpen() && VaComm1.bytesAvailable() > 0)
        QTimer::singleShot(0, this, &Transports::VaComm1RxChar);
}

void Transports::serialReceived()
{
    const QByteArray bytes = VaComm1.readAll();
    const std::size_t before = serialBuffer_.size();
    serialBuffer_.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    serialWatch_.added(serialBuffer_, before);

    if (!serialWatch_.complete() || !isCompleteRequest(serialBuffer_)) {
        // Noise must not grow the buffer without bound: beyond the cap only a request begun at the last
        // start of block can still complete.
        const std::size_t cap = maxRequestBytes(services_);
        if (serialBuffer_.size() > cap) {
            const auto start = serialBuffer_.rfind(VT);
            if (start != std::string::npos && serialBuffer_.size() - start <= cap)
                serialBuffer_.erase(0, start);
            else
                serialBuffer_.clear();
            serialWatch_.reset();
            serialWatch_.added(serialBuffer_, 0);
        }
        return;
    }

    // The request is consumed whatever becomes of it, together with anything that came behind it, so a
    // failed request leaves nothing that could spoil the next one.
    std::string request = stripFrame(serialBuffer_);
    serialBuffer_.clear();
    serialWatch_.reset();

    const std::string asReceived = request;
    try {
        upperCaseAscii(request);
        FieldList fields;
        BuildFieldList(request, fields);
        if (!isPatientQuery(fields))
            return;

        const QueryAnswer answer = services_.answerQuery(fields);
        // The row first, as on every transport: an answer never leaves without its row.
        const std::string port = setting("CommPort");
        services_.writeLogRow(port, port, asReceived, answer.text, answer.result);
        // The port queues the whole answer and writes it out in pieces as the line takes them.
        const qint64 queued = VaComm1.write(answer.text.data(), static_cast<qint64>(answer.text.size()));
        if (queued != static_cast<qint64>(answer.text.size()))
            throw TransportError("Unable to write to " + serialDevice_ + ": " + VaComm1.errorString().toStdString());
    } catch (const std::exception& e) {
        serialFailed(asReceived, e.what());
    }
}

// A request that failed leaves its row (RESULT: the error) and the error is shown; the line goes on.
void Transports::serialFailed(const std::string& request, const std::string& text)
{
    try {
        const std::string port = setting("CommPort");
        services_.writeLogRow(port, port, request, std::string(), text);
    } catch (...) {
        // The log cannot take it either (often the very fault shown): the message still tells.
    }
    show(text);
}

void Transports::serialError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError || openingSerial_)
        return;
    const std::string text = "Serial port " + serialDevice_ + ": " + VaComm1.errorString().toStdString();
    // A device that is gone, or that fails to be read, keeps failing: it is closed so it cannot report the
    // same fault over and over. Handled after the port has finished reporting; the fault is shown once.
    const bool lost = error == QSerialPort::ResourceError || error == QSerialPort::ReadError;
    QTimer::singleShot(0, this, [this, text, lost] {
        if (lost && VaComm1.isOpen())
            VaComm1.close();
        if (serialErrorShown_)
            return;
        serialErrorShown_ = true;
        show(text);
    });
}

// --- shared folders -----------------------------------------------------------------------------------

void Transports::FileCheckTimer()
{
    if (inFileCheck_)
        return;
    inFileCheck_ = true;
    FileCheck.stop();
    try {
        checkRequestFolder();
    } catch (const std::exception& e) {
        folderFault(e.what());
    }
    inFileCheck_ = false;
    if (fileCheckOn_)
        FileCheck.start();
}

// Shown once: a fault that persists from tick to tick (a request file that cannot be deleted, a result
// folder that cannot be written) is not shown again until something else happened.
void Transports::folderFault(const std::string& text)
{
    if (text == lastFolderError_)
        return;
    lastFolderError_ = text;
    show(text);
}

void Transports::checkRequestFolder()
{
    const std::string requestFolder = setting("NetworkRequest");
    const std::string requestPath = findEntryNoCase(requestFolder, RequestFileName);
    if (requestPath.empty()) {
        lastFolderError_.clear();
        return;
    }
    std::string bytes;
    try {
        if (!readFileExclusive(requestPath, MaxRequestFileBytes, bytes))
            return; // still held by its writer: taken at a later tick
    } catch (const NotARegularFile& e) {
        return requestFailed(e.what(), requestPath, nullptr, std::string());
    }

    std::string request = requestTextOf(bytes);
    upperCaseAscii(request);
    FieldList fields;
    bool patientQuery = false;
    try {
        BuildFieldList(request, fields);
        patientQuery = isPatientQuery(fields);
    } catch (const std::exception& e) {
        return requestFailed(e.what(), requestPath, nullptr, request.empty() ? unframedRequestForLog(bytes) : request);
    }
    removeFile(requestPath);
    if (!patientQuery) {
        lastFolderError_.clear();
        return;
    }

    const std::string resultFolder = setting("NetworkResult");
    try {
        const QueryAnswer answer = services_.answerQuery(fields);
        // The row first, as on every transport: an answer never leaves without its row.
        services_.writeLogRow(requestFolder, resultFolder, request, answer.text, answer.result);
        replaceFile(filePathIn(resultFolder, ResultFileName), answer.text);
    } catch (const std::exception& e) {
        return requestFailed(e.what(), requestPath, &bytes, request);
    }
    lastFolderError_.clear();
}

// A request that failed is set aside as request.bad in the request folder (replacing an earlier one), so it
// is not read again: the entry itself when it is still there (renamed, whatever its kind), the bytes read
// when it is already gone. It leaves its row (RESULT: the error) and the error is shown; polling goes on.
void Transports::requestFailed(std::string text, const std::string& requestPath, const std::string* bytesRead,
                               const std::string& request)
{
    const std::string requestFolder = setting("NetworkRequest");
    const std::string badPath = filePathIn(requestFolder, FailedRequestFileName);
    bool stillThere = false;
    try {
        if (bytesRead)
            replaceFile(badPath, *bytesRead);
        else
            moveEntry(requestPath, badPath);
    } catch (const std::exception& e) {
        text += " (" + std::string(e.what()) + ")";
        stillThere = !bytesRead;
    }
    // An entry that could not be set aside is found again at the next tick: its row and message are not
    // repeated while the fault stays the same.
    if (stillThere && text == lastFolderError_)
        return;
    try {
        services_.writeLogRow(requestFolder, setting("NetworkResult"), request, std::string(), text);
    } catch (...) {
        // The log cannot take it either (often the very fault shown): the message still tells.
    }
    folderFault(text);
}

} // namespace transport
