#include "HostFilter.h"
#include "TransportControl.h"
#include <charconv>

namespace transport {

namespace {

std::vector<std::string> entriesOf(const std::string& text)
{
    std::vector<std::string> entries;
    std::string entry;
    for (const char c : text) {
        if (c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!entry.empty())
                entries.push_back(entry);
            entry.clear();
        } else {
            entry += c;
        }
    }
    if (!entry.empty())
        entries.push_back(entry);
    return entries;
}

bool parseAddress(const std::string& text, QHostAddress& address)
{
    // Only numeric addresses: a host name would make the check depend on the name service.
    return !text.empty() && address.setAddress(QString::fromStdString(text)) &&
           (address.protocol() == QAbstractSocket::IPv4Protocol ||
            address.protocol() == QAbstractSocket::IPv6Protocol);
}

} // namespace

HostFilter HostFilter::parse(const std::string& text)
{
    HostFilter filter;
    for (const std::string& entry : entriesOf(text)) {
        const auto slash = entry.find('/');
        QHostAddress address;
        bool ok = parseAddress(entry.substr(0, slash), address);
        int prefix = 0;
        if (ok) {
            address = plainAddress(address);
            const int bits = address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
            prefix = bits;
            if (slash != std::string::npos) {
                const char* first = entry.data() + slash + 1;
                const char* last = entry.data() + entry.size();
                const auto [ptr, ec] = std::from_chars(first, last, prefix);
                ok = first != last && ec == std::errc() && ptr == last && prefix >= 0 && prefix <= bits;
            }
        }
        if (!ok)
            throw ListenerSetupError("AllowedHosts: '" + entry +
                                     "' is neither an IP address nor an address range such as 192.168.1.0/24");
        filter.ranges_.emplace_back(address, prefix);
    }
    return filter;
}

bool HostFilter::admits(const QHostAddress& peer) const
{
    if (ranges_.empty())
        return true;
    const QHostAddress plain = plainAddress(peer);
    for (const auto& [network, prefix] : ranges_) {
        if (plain.isInSubnet(network, prefix))
            return true;
    }
    return false;
}

QHostAddress listenAddressOf(const std::string& text)
{
    if (text.empty())
        return QHostAddress(QHostAddress::Any);
    QHostAddress address;
    if (!parseAddress(text, address))
        throw ListenerSetupError("ListenAddress: '" + text + "' is not an IP address of this computer");
    return address;
}

QHostAddress plainAddress(const QHostAddress& address)
{
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address;
    // Only the mapped form ::ffff:a.b.c.d; "::" and other IPv6 addresses stay as they are.
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    for (int i = 0; i < 10; ++i) {
        if (bytes[i] != 0)
            return address;
    }
    if (bytes[10] != 0xff || bytes[11] != 0xff)
        return address;
    return QHostAddress((quint32(bytes[12]) << 24) | (quint32(bytes[13]) << 16) | (quint32(bytes[14]) << 8) |
                        quint32(bytes[15]));
}

std::string peerText(const QHostAddress& address, quint16 port)
{
    const QHostAddress plain = plainAddress(address);
    std::string host = plain.toString().toStdString();
    if (plain.protocol() == QAbstractSocket::IPv6Protocol)
        host = "[" + host + "]";
    return host + ":" + std::to_string(port);
}

} // namespace transport
