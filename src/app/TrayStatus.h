#pragma once
#include "platform/Clock.h"
#include <mutex>
#include <optional>
#include <string>

namespace app {

// What the tray icon's tooltip tells at a glance: the queries answered since start with the time of the last
// one, and the last error with its time. Told from any thread (the TCP handlings run on workers).
class TrayStatus {
public:
    explicit TrayStatus(const platform::Clock& clock = platform::Clock::system()) : clock_(clock) {}

    void queryAnswered();
    void errorOccurred(const std::string& text);
    // The expiry (local time) of the TLS certificate the listener uses; none for plain TCP or no listener.
    void setCertificateExpiry(std::optional<platform::LocalTime> expiry);

    // The tooltip, one item a line: the program's name, the active transport (or that none is), the queries
    // answered, the last error, and a TLS certificate that expires within CertificateWarningDays (or has
    // expired). activeTransport is e.g. "TCP port 5100", empty when none is active.
    std::string toolTip(const std::string& activeTransport) const;

    static constexpr const char* NoTransport = "No transport active";
    static constexpr int CertificateWarningDays = 30;

private:
    static std::string format(const platform::LocalTime& t);

    const platform::Clock& clock_;
    mutable std::mutex mutex_;
    long long answered_ = 0;
    std::optional<platform::LocalTime> lastAnswer_;
    std::optional<platform::LocalTime> lastErrorTime_;
    std::string lastError_;
    std::optional<platform::LocalTime> certificateExpiry_;
};

} // namespace app
