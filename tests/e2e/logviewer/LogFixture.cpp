/*
 * Builds the test fixtures: a temporary program folder with TCP settings and an empty five-column
 * log table, a log object opened on it, a row count read through a separate read-only table,
 * framed MSA answers, and a poller that acts on a modal window once one appears.
 */
#include "LogFixture.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace logtest {

ProgramFolder::ProgramFolder(std::uint8_t versionByte)
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder");
    settings().write(platform::Settings::TransferType, "TCP");
    // A version byte of 0x8B is created with 0x58 as the last argument, any other with 0x03.
    dbf::Table::create(logPath(), versionByte,
                       {{"TRANSTYPE", 'C', 10}, {"RECPORT", 'C', 100}, {"REPPORT", 'C', 100}, {"REQUEST", 'M'},
                        {"RESULT", 'C', 254}},
                       versionByte == 0x8B ? 0x58 : 0x03);
}

std::unique_ptr<translog::TransactionLog> ProgramFolder::openLog() const
{
    auto log = std::make_unique<translog::TransactionLog>(settings());
    log->open(folder());
    log->loadSwitch();
    return log;
}

int ProgramFolder::liveRows() const
{
    dbf::Table table;
    dbf::OpenOptions options;
    options.readOnly = true;
    table.open(logPath(), options);
    return static_cast<int>(table.liveRecords().size());
}

std::string answer(const std::string& ackCode, const std::string& textMessage)
{
    return "\x0bMSH|^~\\&|DOVEX|PRACTICE|LCM|LAB|20250307140500||ADT^A19|1|P|2.3\r"
           "MSA|" + ackCode + "|1|" + textMessage + "\r"
           "QRD|20250307140500|R|I|1|||1^RD|CH001|DEM\r\x1c\r";
}

void onModal(const char* className, std::function<void(QWidget* modal)> action)
{
    auto* timer = new QTimer;
    // The lambda is not mutable, so the tick count lives behind a shared pointer that it can still
    // increment.
    auto started = std::make_shared<int>(0);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, started, action, className] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && modal->inherits(className)) {
            timer->stop();
            timer->deleteLater();
            action(modal);
            return;
        }
        // At 20 ms per tick, 250 ticks give up after about five seconds; either way the timer
        // stops and deletes itself.
        if (++*started > 250) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal " << className << " opened";
        }
    });
    timer->start();
}

} // namespace logtest

