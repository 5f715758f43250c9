#include "HostFilter.h"
#include "TransportControl.h"
#include <algorithm>
#include <charconv>
#include <string_view>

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

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An IPv4 address as inet_pton reads it: exactly four decimal parts 0..255 separated by dots, without a sign
// or a leading zero (the old inet_aton forms "10.1", "0x7f.1" and the octal "010" are refused, as they are
// read differently by different programs).
bool parseIPv4(std::string_view text, quint32& address)
{
    address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.')
                return false;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        while (digits < text.size() && isDigit(text[digits]))
            ++digits;
        if (digits == 0 || digits > 3 || (digits > 1 && text.front() == '0'))
            return false;
        unsigned value = 0;
        std::from_chars(text.data(), text.data() + digits, value);
        if (value > 255)
            return false;
        address = (address << 8) | value;
        text.remove_prefix(digits);
    }
    return text.empty();
}

// An IPv6 address in the standard text form (RFC 4291): eight groups of one to four hex digits separated by
// colons, one "::" standing for one or more zero groups, optionally ending in an IPv4 address in the form
// above. No zone (%eth0) and no brackets.
bool parseIPv6(std::string_view text, Q_IPV6ADDR& address)
{
    std::vector<quint16> head, tail; // the groups before and after "::"
    bool elided = false;
    bool embeddedIPv4 = false;
    quint32 ipv4 = 0;
    std::vector<quint16>* groups = &head;
    if (text.substr(0, 2) == "::") {
        elided = true;
        groups = &tail;
        text.remove_prefix(2);
    } else if (!text.empty() && text.front() == ':') {
        return false;
    }
    while (!text.empty()) {
        std::size_t length = 0;
        while (length < text.size() && isHexDigit(text[length]))
            ++length;
        if (length < text.size() && text[length] == '.') { // the IPv4 address that ends it
            if (!parseIPv4(text, ipv4))
                return false;
            embeddedIPv4 = true;
            break;
        }
        if (length == 0 || length > 4)
            return false;
        unsigned value = 0;
        std::from_chars(text.data(), text.data() + length, value, 16);
        groups->push_back(static_cast<quint16>(value));
        text.remove_prefix(length);
        if (text.empty())
            break;
        if (text.substr(0, 2) == "::") {
            if (elided)
                return false;
            elided = true;
            groups = &tail;
            text.remove_prefix(2);
        } else if (text.front() == ':' && text.size() > 1) {
            text.remove_prefix(1);
        } else {
            return false;
        }
    }
    const std::size_t count = head.size() + tail.size() + (embeddedIPv4 ? 2 : 0);
    if (elided ? count > 7 : count != 8)
        return false;
    std::vector<quint16> all = head;
    all.resize(8 - tail.size() - (embeddedIPv4 ? 2 : 0), 0);
    all.insert(all.end(), tail.begin(), tail.end());
    if (embeddedIPv4) {
        all.push_back(static_cast<quint16>(ipv4 >> 16));
        all.push_back(static_cast<quint16>(ipv4 & 0xffff));
    }
    for (std::size_t i = 0; i < 8; ++i) {
        address[static_cast<int>(2 * i)] = static_cast<quint8>(all[i] >> 8);
        address[static_cast<int>(2 * i + 1)] = static_cast<quint8>(all[i] & 0xff);
    }
    return true;
}

bool parseAddress(std::string_view text, QHostAddress& address)
{
    // Only numeric addresses: a host name would make the check depend on the name service.
    if (text.find(':') != std::string_view::npos) {
        Q_IPV6ADDR bytes{};
        if (!parseIPv6(text, bytes))
            return false;
        address = QHostAddress(bytes);
        return true;
    }
    quint32 ipv4 = 0;
    if (!parseIPv4(text, ipv4))
        return false;
    address = QHostAddress(ipv4);
    return true;
}

// A prefix length: decimal digits only (no sign, no blank), at most bits.
bool parsePrefix(std::string_view text, int bits, int& prefix)
{
    if (text.empty() || text.size() > 3 || !std::all_of(text.begin(), text.end(), isDigit))
        return false;
    std::from_chars(text.data(), text.data() + text.size(), prefix);
    return prefix <= bits;
}

} // namespace

HostFilter HostFilter::parse(const std::string& text)
{
    HostFilter filter;
    for (const std::string& entry : entriesOf(text)) {
        const auto slash = entry.find('/');
        const std::string_view text(entry);
        QHostAddress address;
        bool ok = parseAddress(text.substr(0, slash), address);
        int prefix = 0;
        if (ok) {
            address = plainAddress(address);
            const int bits = address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
            prefix = bits;
            if (slash != std::string::npos)
                ok = parsePrefix(text.substr(slash + 1), bits, prefix);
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
