#pragma once
#include "platform/Settings.h"
#include <string>

namespace setup {

// The transport buttons of the setup dialog.
enum class Transfer { None, Serial, Network, TCP };

// What the Setup run needs of the setup dialog: whether it opened, showing it modally, and after OK the
// choice. Writes go through the dialog's own settings object (iniSettings), which lives as long as the
// dialog; it exists only when the dialog opened without error.
class SetupDialog {
public:
    virtual ~SetupDialog() = default;

    virtual bool formError() const = 0;
    // Shows the dialog modally; true when it closed with OK (Apply with every check passed).
    virtual bool runModal() = 0;

    virtual Transfer checkedTransfer() const = 0;
    virtual std::string portText() const = 0;          // txtPort
    virtual std::string practiceDataPath() const = 0;  // "Data Path" of tabPrac's current record
    virtual std::string requestText() const = 0;       // txtRequest
    virtual std::string resultText() const = 0;        // txtResult
    virtual std::string tcpPortText() const = 0;       // txtTCPPort
    virtual platform::Settings& iniSettings() = 0;
};

} // namespace setup
