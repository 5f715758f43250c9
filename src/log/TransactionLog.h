#pragma once
#include "dbf/Table.h"
#include "platform/Settings.h"
#include "transport/QueryAnswer.h"
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace translog {

// Texts of the log that other parts show or compare.
inline constexpr const char* LogFileName = "log.dbf";
inline constexpr const char* DataSentOk = transport::DataSentOk;
inline constexpr const char* InvalidRequest = "Invalid HL7 Request!";
inline constexpr const char* LogDeleted = "Log Deleted!";  // shown by the Delete menu handler

// Column widths of the log table.
inline constexpr std::size_t TransTypeWidth = 10;
inline constexpr std::size_t PortWidth = 100;
inline constexpr std::size_t ResultWidth = 254;

// The RESULT text read from an answer alone, for a row given no result: "Data Sent OK" when its MSA line
// (line 1) carries "AA" at characters 5-6, otherwise that line's field 3 (MSA-3, the error text); empty when
// the answer has no such line or field. The transports pass the result their answer builder decided, which
// for every answer whose fields hold no CR or LF is this same text.
std::string resultOfAnswer(const std::string& answerText);

// The transaction log: log.dbf in the program's data folder, held open for shared use from start-up to the
// end, written by every transport (from any thread) and emptied from the tray menu. One mutex serialises
// every write to the table and every log command; the table's file locks keep other programs out while
// rows are added or the log is packed. Rows that arrive while another is being written wait in line and
// go to the table together, in the order they came, as one append; each writer returns once its own row
// is on the disk (or with the error that kept it off).
class TransactionLog {
public:
    using RowWriter = std::function<void(const std::string& recPort, const std::string& repPort,
                                         const std::string& request, const std::string& answer,
                                         const std::string& fixedResult)>;

    // settings: the program's settings file (TransferType is read at each write, Logging at loadSwitch()
    // and written by setOn()).
    explicit TransactionLog(platform::Settings settings);
    ~TransactionLog();

    // Opens <dataFolder>/log.dbf (the program's data folder, platform::dataFolderForProgram) for shared use;
    // DbfError when it is missing or not a valid table.
    void open(const std::string& dataFolder);
    void close();
    bool isOpen() const;
    std::string tablePath() const;

    // The logging switch ("On" checked) from the Logging setting: "1" or missing is on, anything else off.
    void loadSwitch();
    bool isOn() const;
    // Writes Logging = "1" / "0" and sets the switch; takes effect for the next row.
    void setOn(bool on);
    // Whether "On" may be chosen: false only while the log is being emptied.
    bool isOnEnabled() const;

    // The log-busy flag shared by emptying and viewing: tryBeginBusy() sets it unless it is set already.
    bool isBusy() const;
    bool tryBeginBusy();
    void endBusy();

    // One row when logging is on: RESULT from the answer's MSA line.
    void WriteLogRow(const std::string& recPort, const std::string& repPort, const std::string& request,
                     const std::string& answerText);
    // One row when logging is on: RESULT is fixedResult when it is not empty, otherwise from answerText.
    void WriteLogRow(const std::string& recPort, const std::string& repPort, const std::string& request,
                     const std::string& answerText, const std::string& fixedResult);
    // The five-argument form bound to this log, for the transports.
    RowWriter rowWriter();

    // Empties the log: marks every row deleted, reopens the table exclusively, packs it and reopens it for
    // shared use. Returns false (and does nothing) when the log is busy. While it runs, the busy flag is
    // set and "On" is disabled; afterDone (e.g. showing "Log Deleted!") runs after the table is back and
    // "On" is enabled again, before the busy flag is cleared, without holding the log's lock. When a step
    // fails, the table is reopened for shared use, "On" and the flag are restored and the error is rethrown.
    bool Delete(const std::function<void()>& afterDone = {});

private:
    struct Pending;
    void writeRow(const std::string& recPort, const std::string& repPort, const std::string& request,
                  const std::string& result);
    void writeWaiting(); // with mutex_ held
    void openShared();

    platform::Settings settings_;
    std::string path_;
    mutable std::mutex mutex_;
    dbf::Table table_;
    std::mutex waitingMutex_;
    std::vector<Pending*> waiting_; // rows not yet written, in the order they came
    std::atomic<bool> on_{true};
    std::atomic<bool> onEnabled_{true};
    std::atomic<bool> busy_{false};
};

} // namespace translog
