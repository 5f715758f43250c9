#pragma once
#include "TransportControl.h"
#include <cstddef>
#include <string>

namespace transport {

// Limits on what a peer may make a transport wait for or hold, read from section Options at the moment
// of use. Each is used only within its range; a value that is missing, out of range or not a number (only
// decimal digits count) gives the default.
inline constexpr const char* TcpIdleTimeoutKey = "TcpIdleTimeout";   // milliseconds without a byte
inline constexpr const char* MaxRequestBytesKey = "MaxRequestBytes"; // request size beyond which input is not a request
inline constexpr const char* TcpRequestDeadlineKey = "TcpRequestDeadline"; // milliseconds from connect to whole request
inline constexpr const char* MaxTcpConnectionsKey = "MaxTcpConnections";   // TCP connections open at once
inline constexpr const char* TlsHandshakeTimeoutKey = "TlsHandshakeTimeout"; // seconds from connect to TLS set up
inline constexpr int DefaultTcpIdleTimeoutMs = 10'000;
inline constexpr int MinTcpIdleTimeoutMs = 1;
inline constexpr int MaxTcpIdleTimeoutMs = 24 * 3600 * 1000;
inline constexpr std::size_t DefaultMaxRequestBytes = 1024 * 1024;
inline constexpr std::size_t MinMaxRequestBytes = 256;
inline constexpr std::size_t MaxMaxRequestBytes = 16 * 1024 * 1024;
inline constexpr int DefaultTcpRequestDeadlineMs = 30'000;
inline constexpr int MinTcpRequestDeadlineMs = 1;
inline constexpr int MaxTcpRequestDeadlineMs = 24 * 3600 * 1000;
inline constexpr int DefaultMaxTcpConnections = 100;
inline constexpr int MinMaxTcpConnections = 1;
inline constexpr int MaxMaxTcpConnections = 10'000;
inline constexpr int DefaultTlsHandshakeTimeoutS = 5;
inline constexpr int MinTlsHandshakeTimeoutS = 1;
inline constexpr int MaxTlsHandshakeTimeoutS = 3600;

int tcpIdleTimeoutMs(const Services& services);
std::size_t maxRequestBytes(const Services& services);
int tcpRequestDeadlineMs(const Services& services);
int maxTcpConnections(const Services& services);
// TlsHandshakeTimeout in milliseconds.
int tlsHandshakeTimeoutMs(const Services& services);

// The device that serial port number n (1..9) opens: "\\.\COMn" on Windows; elsewhere "/dev/ttyS<n-1>",
// unless the environment variable DOVEX_SERIAL_DEVICE_PATTERN holds a pattern such as "/tmp/x/ttyV%d",
// whose "%d" is replaced by n.
std::string serialDeviceName(int portNumber);

} // namespace transport
