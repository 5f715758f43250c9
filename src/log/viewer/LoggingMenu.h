#pragma once
#include "TfrmViewLog.h"

#include <QIcon>
#include <QPointer>
#include <string>

class QAction;
class QWidget;

namespace platform {
class Prompter;
}
namespace translog {
class TransactionLog;
}

namespace logviewer {

// The Logging submenu's "On" and "Off" items as the menu commands drive them.
class LoggingItems {
public:
    virtual ~LoggingItems() = default;
    // Checks "On" and unchecks "Off" (on), or the other way round; each item's bulb follows its check.
    virtual void setLoggingSwitch(bool on) = 0;
    // Whether "On" can be chosen (it cannot while the log is being emptied).
    virtual void setOnEnabled(bool enabled) = 0;
};

// LoggingItems over the menu's actions. The bulbs are the actions' icons when given (lit for the checked
// item, unlit for the other); an owner-drawn menu paints them from the check marks itself.
class LoggingActions : public LoggingItems {
public:
    LoggingActions(QAction* on1, QAction* off1, QIcon lit = {}, QIcon unlit = {});
    void setLoggingSwitch(bool on) override;
    void setOnEnabled(bool enabled) override;

private:
    QPointer<QAction> on1_, off1_;
    QIcon lit_, unlit_;
};

// The Logging submenu's commands, run on the user-interface thread.

// "On" / "Off": writes the Logging setting ("1" / "0") at once and swaps the items' checks; the next row
// written follows the new switch.
void On1Click(translog::TransactionLog& log, LoggingItems& items);
void Off1Click(translog::TransactionLog& log, LoggingItems& items);

// "Delete": empties the log and shows "Log Deleted!" (empty caption, OK). Does nothing and returns false
// while the log is busy (the viewer is open, or another Delete is still showing its message). "On" is
// disabled while the table is emptied and enabled again before the message shows; the logging switch
// itself does not change. A failure (another program holding the table, say) leaves the log open for
// shared use and "On" enabled, and propagates for the application's error report.
bool Delete1Click(translog::TransactionLog& log, platform::Prompter& prompter, LoggingItems& items);

// "View": opens "Quorin Log" over log.dbf in dataFolder (the program's data folder), modal, and frees it when it closes. Does nothing
// and returns false while the log is busy (a Delete under way); the busy flag is held while the window is
// open, so a Delete chosen meanwhile is refused. Errors opening the table go to reportError (by default a
// message box owned by parent, captioned with the application's display name).
bool View1Click(translog::TransactionLog& log, const std::string& dataFolder, QWidget* parent,
                ErrorReport reportError = {});

} // namespace logviewer
