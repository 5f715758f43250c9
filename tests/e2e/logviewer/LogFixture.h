#pragma once
#include "dbf/Table.h"
#include "log/TransactionLog.h"
#include "platform/Settings.h"

#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

namespace logtest {

// A program folder in a temporary directory: the settings file beside a (never created) program file, and an
// empty log.dbf with the five log columns, at the level the program ships it (dBase IV, ANSI) unless another
// is asked for.
class ProgramFolder {
public:
    explicit ProgramFolder(std::uint8_t versionByte = 0x8B);

    std::string folder() const { return dir_.path().toStdString(); }
    std::string programPath() const { return folder() + "/DovexLCMMS17"; }
    std::string logPath() const { return folder() + "/log.dbf"; }
    platform::Settings settings() const { return platform::Settings::forProgram(programPath()); }

    // A transaction log opened on the folder's log.dbf with the switch read from the settings.
    std::unique_ptr<translog::TransactionLog> openLog() const;

    // Live rows in the file now, read through a table object of its own.
    int liveRows() const;

private:
    QTemporaryDir dir_;
};

// A framed answer whose MSA line carries the given acknowledgement code and text message.
std::string answer(const std::string& ackCode, const std::string& textMessage);

// Runs `action` on the modal window of the given class once it is the active one (polled from the event loop),
// and fails the test if none comes up within a few seconds.
void onModal(const char* className, std::function<void(QWidget* modal)> action);

} // namespace logtest
