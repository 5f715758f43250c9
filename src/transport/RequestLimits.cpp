#include "RequestLimits.h"
#include <charconv>
#include <cstdlib>

namespace transport {

namespace {

// The setting as a positive whole number, or 0 when it is missing or not one.
unsigned long long positiveSetting(const Services& services, const char* key)
{
    if (!services.setting)
        return 0;
    const std::string text = services.setting(key);
    unsigned long long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
        return 0;
    return value;
}

} // namespace

int tcpIdleTimeoutMs(const Services& services)
{
    const auto value = positiveSetting(services, TcpIdleTimeoutKey);
    if (value == 0 || value > 24ull * 3600 * 1000)
        return DefaultTcpIdleTimeoutMs;
    return static_cast<int>(value);
}

std::size_t maxRequestBytes(const Services& services)
{
    const auto value = positiveSetting(services, MaxRequestBytesKey);
    return value == 0 ? DefaultMaxRequestBytes : static_cast<std::size_t>(value);
}

std::string serialDeviceName(int portNumber)
{
#ifdef _WIN32
    return "\\\\.\\COM" + std::to_string(portNumber);
#else
    if (const char* pattern = std::getenv("DOVEX_SERIAL_DEVICE_PATTERN"); pattern && *pattern) {
        std::string device = pattern;
        if (const auto at = device.find("%d"); at != std::string::npos)
            device.replace(at, 2, std::to_string(portNumber));
        return device;
    }
    return "/dev/ttyS" + std::to_string(portNumber - 1);
#endif
}

} // namespace transport
