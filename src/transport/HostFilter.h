#pragma once
#include <QHostAddress>
#include <string>
#include <utility>
#include <vector>

namespace transport {

// Which hosts may connect to the TCP listener: the setting AllowedHosts, single addresses and ranges in
// CIDR notation ("192.168.10.0/24", "fe80::/10"), IPv4 and IPv6, separated by commas or blanks. An empty
// list admits every host. An IPv4 peer reaching an IPv6 socket counts by its IPv4 address.
class HostFilter {
public:
    HostFilter() = default;
    // ListenerSetupError naming the first entry that is neither an address nor a range.
    static HostFilter parse(const std::string& text);

    bool admits(const QHostAddress& peer) const;
    bool admitsEveryHost() const { return ranges_.empty(); }

private:
    std::vector<std::pair<QHostAddress, int>> ranges_; // network and prefix length
};

// The address the listener binds: the setting ListenAddress, one IPv4 or IPv6 address of this machine;
// empty means every interface, IPv4 and IPv6. ListenerSetupError when the text is not an address.
QHostAddress listenAddressOf(const std::string& text);

// The peer as the log names it: an IPv4 address in dotted-decimal form (also when it reached an IPv6
// socket), an IPv6 address in brackets; then ":" and the port in decimal.
std::string peerText(const QHostAddress& address, quint16 port);

// An IPv4 address carried in an IPv6 one (::ffff:a.b.c.d) as the IPv4 address itself; others unchanged.
QHostAddress plainAddress(const QHostAddress& address);

} // namespace transport
