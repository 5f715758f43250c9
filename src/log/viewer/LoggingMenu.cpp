/*
 * Commands of the Logging submenu. On and Off set the log's switch and mirror it in the items'
 * checks. Delete empties the log while "On" is disabled. View runs the log window modally under
 * the log's busy flag, which a scope guard releases on every exit.
 */
#include "LoggingMenu.h"
#include "log/TransactionLog.h"
#include "platform/Prompter.h"
#include "platform/gui/DisplayText.h"
#include "platform/gui/QtPrompter.h"

#include <QAction>
#include <QGuiApplication>

namespace logviewer {

LoggingActions::LoggingActions(QAction* on1, QAction* off1, QIcon lit, QIcon unlit)
    : on1_(on1), off1_(off1), lit_(std::move(lit)), unlit_(std::move(unlit))
{
}

void LoggingActions::setLoggingSwitch(bool on)
{
    // The items are held through QPointer, so an action already destroyed reads as null and is
    // skipped. Icons change only when a lit or unlit icon was given; otherwise the actions keep
    // their own.
    const auto set = [this](QAction* item, bool checked) {
        if (!item)
            return;
        item->setCheckable(true);
        item->setChecked(checked);
        if (!lit_.isNull() || !unlit_.isNull())
            item->setIcon(checked ? lit_ : unlit_);
    };
    set(on1_, on);
    set(off1_, !on);
}

void LoggingActions::setOnEnabled(bool enabled)
{
    if (on1_)
        on1_->setEnabled(enabled);
}

void On1Click(translog::TransactionLog& log, LoggingItems& items)
{
    log.setOn(true);
    items.setLoggingSwitch(true);
}

void Off1Click(translog::TransactionLog& log, LoggingItems& items)
{
    log.setOn(false);
    items.setLoggingSwitch(false);
}

bool Delete1Click(translog::TransactionLog& log, platform::Prompter& prompter, LoggingItems& items)
{
    if (log.isBusy())
        return false;
    // "On" is enabled again on every path: by the callback given to Delete, when Delete returns
    // false, or before an exception is rethrown.
    items.setOnEnabled(false);
    bool done = false;
    try {
        done = log.Delete([&] {
            items.setOnEnabled(true);
            prompter.message("", translog::LogDeleted, platform::Buttons::Ok);
        });
    } catch (...) {
        items.setOnEnabled(true);
        throw;
    }
    if (!done)
        items.setOnEnabled(true);
    return done;
}

namespace {

// Clears the busy flag however the viewer ends.
struct BusyHold {
    translog::TransactionLog& log;
    ~BusyHold() { log.endBusy(); }
};

} // namespace

bool View1Click(translog::TransactionLog& log, const std::string& dataFolder, QWidget* parent,
                ErrorReport reportError)
{
    if (!log.tryBeginBusy())
        return false;
    // Declared right after the busy flag is taken, so endBusy runs even if building or running the
    // window throws.
    BusyHold hold{log};
    if (!reportError) {
        reportError = [parent](const std::string& text) {
            platform::QtPrompter(parent).message(platform::fromDisplay(QGuiApplication::applicationDisplayName()),
                                                 text, platform::Buttons::Ok);
        };
    }
    TfrmViewLog frmViewLog(dataFolder, reportError, parent);
    frmViewLog.exec();
    return true;
}

} // namespace logviewer
