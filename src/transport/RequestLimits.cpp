/*
 * Reads each transport limit from the settings service anew on every call, taking its text as a
 * plain unsigned decimal number and giving the default when it is missing, malformed or out of
 * range. Each maximum fits the return type, so the casts keep the value. Also turns a serial port
 * number into a device path for the platform.
 */
#include "RequestLimits.h"
#include <charconv>
#include <cstdlib>

namespace transport {

namespace {

// The setting as a whole number within [min, max]; the default when it is missing, not decimal digits
// alone, or out of that range.
unsigned long long numberSetting(const Services& services, const char* key, unsigned long long min,
                                 unsigned long long max, unsigned long long fallback)
{
    // With no setting service at all, every limit is its default.
    if (!services.setting)
        return fallback;
    const std::string text = services.setting(key);
    unsigned long long value = 0;
    const char* end = text.data() + text.size();
    // from_chars takes no sign, space or prefix, and ptr != end rejects trailing bytes, so "100ms"
    // gives the default, as does a number too large for unsigned long long.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
        return fallback;
    return value;
}

} // namespace

int tcpIdleTimeoutMs(const Services& services)
{
    return static_cast<int>(
        numberSetting(services, TcpIdleTimeoutKey, MinTcpIdleTimeoutMs, MaxTcpIdleTimeoutMs, DefaultTcpIdleTimeoutMs));
}

std::size_t maxRequestBytes(const Services& services)
{
    return static_cast<std::size_t>(
        numberSetting(services, MaxRequestBytesKey, MinMaxRequestBytes, MaxMaxRequestBytes, DefaultMaxRequestBytes));
}

int tcpRequestDeadlineMs(const Services& services)
{
    return static_cast<int>(numberSetting(services, TcpRequestDeadlineKey, MinTcpRequestDeadlineMs,
                                          MaxTcpRequestDeadlineMs, DefaultTcpRequestDeadlineMs));
}

int maxTcpConnections(const Services& services)
{
    return static_cast<int>(numberSetting(services, MaxTcpConnectionsKey, MinMaxTcpConnections, MaxMaxTcpConnections,
                                          DefaultMaxTcpConnections));
}

int tlsHandshakeTimeoutMs(const Services& services)
{
    // The setting is in whole seconds and is checked against 1..3600 before the multiplication:
    // "5" gives 5000, and the largest, 3,600,000, stays within int.
    return 1000 * static_cast<int>(numberSetting(services, TlsHandshakeTimeoutKey, MinTlsHandshakeTimeoutS,
                                                 MaxTlsHandshakeTimeoutS, DefaultTlsHandshakeTimeoutS));
}

std::string serialDeviceName(int portNumber)
{
#ifdef _WIN32
    return "\\\\.\\COM" + std::to_string(portNumber);
#else
    if (const char* pattern = std::getenv("DOVEX_SERIAL_DEVICE_PATTERN"); pattern && *pattern) {
        std::string device = pattern;
        // Only the first "%d" is replaced; a pattern without one names the same device for every
        // port.
        if (const auto at = device.find("%d"); at != std::string::npos)
            device.replace(at, 2, std::to_string(portNumber));
        return device;
    }
    // Port 1 opens /dev/ttyS0, because device numbers here count from 0.
    return "/dev/ttyS" + std::to_string(portNumber - 1);
#endif
}

} // namespace transport
