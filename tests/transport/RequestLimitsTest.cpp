// The numeric settings that bound what a peer can make a transport hold: each is used only within its
// range; a value out of range or not a number means the default. And the largest number a setting can
// hold does not turn every request into an empty connection.
#include "TcpClient.h"
#include "transport/RequestLimits.h"
#include "transport/Transports.h"
#include <gtest/gtest.h>

using namespace transport;
using namespace transport::testing;

namespace {

// One text tried under three keys at once, with what each key is expected to read from it; the
// request deadline shares the idle time-out's column because the two have the same range.
struct LimitCase {
    const char* text;
    long long maxRequestBytes;  // -1: the default
    long long tcpIdleTimeoutMs; // -1: the default
};

} // namespace

// The cases mark each range's edges. For request bytes, "255" falls back to the default and "256"
// is kept. "16777216" is kept and "16777217" is not. For the idle time-out, "1" and "86400000" are
// kept and "86400001" is not. Only plain decimal digits count, including leading zeros ("0005000"
// reads as 5000). A space, a sign, an exponent or a hex prefix means the default.
TEST(RequestLimits, NumericSettingsOutOfRangeOrNotNumbersMeanTheDefault)
{
    const LimitCase cases[] = {
        {"0", -1, -1},
        {"-1", -1, -1},
        {"-5000", -1, -1},
        {"18446744073709551615", -1, -1},
        {"18446744073709551616", -1, -1},
        {"99999999999999999999999999", -1, -1},
        {"abc", -1, -1},
        {"12abc", -1, -1},
        {"", -1, -1},
        {" 5000", -1, -1},
        {"+5000", -1, -1},
        {"1e6", -1, -1},
        {"0x400", -1, -1},
        {"1", -1, 1},
        {"255", -1, 255},
        {"256", 256, 256},
        {"5000", 5000, 5000},
        {"0005000", 5000, 5000},
        {"16777216", 16777216, 16777216},
        {"16777217", -1, 16777217},
        {"86400000", -1, 86400000},
        {"86400001", -1, -1},
    };
    // Each case gets a fresh FakeServices, so no setting from an earlier case is left behind.
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        FakeServices fake;
        fake.set(MaxRequestBytesKey, c.text);
        fake.set(TcpIdleTimeoutKey, c.text);
        fake.set(TcpRequestDeadlineKey, c.text);
        const Services services = fake.services();
        // A column of -1 stands for the default constant. Any other value is what the setting must
        // read, cast to the getter's type.
        EXPECT_EQ(maxRequestBytes(services),
                  c.maxRequestBytes < 0 ? DefaultMaxRequestBytes : static_cast<std::size_t>(c.maxRequestBytes));
        EXPECT_EQ(tcpIdleTimeoutMs(services),
                  c.tcpIdleTimeoutMs < 0 ? DefaultTcpIdleTimeoutMs : static_cast<int>(c.tcpIdleTimeoutMs));
        // The request deadline has the idle time-out's range.
        EXPECT_EQ(tcpRequestDeadlineMs(services),
                  c.tcpIdleTimeoutMs < 0 ? DefaultTcpRequestDeadlineMs : static_cast<int>(c.tcpIdleTimeoutMs));
    }
    // MaxTcpConnections is kept from 1 to 10000. Zero, negatives, numbers beyond the range and the
    // empty text mean DefaultMaxTcpConnections.
    const std::pair<const char*, int> connectionCases[] = {
        {"0", -1}, {"1", 1}, {"100", 100}, {"10000", 10000}, {"10001", -1}, {"-3", -1}, {"4294967297", -1}, {"", -1}};
    for (const auto& [text, expected] : connectionCases) {
        SCOPED_TRACE(std::string("MaxTcpConnections \"") + text + "\"");
        FakeServices fake;
        fake.set(MaxTcpConnectionsKey, text);
        EXPECT_EQ(maxTcpConnections(fake.services()), expected < 0 ? DefaultMaxTcpConnections : expected);
    }
    // TlsHandshakeTimeout is in seconds.
    const std::pair<const char*, int> handshakeCases[] = {
        {"0", -1}, {"1", 1000}, {"5", 5000}, {"3600", 3'600'000}, {"3601", -1}, {"4294967297", -1}, {"2.5", -1}};
    // Kept from 1 to 3600 seconds and returned in milliseconds: "5" gives 5000. A fraction such as
    // "2.5" means the default.
    for (const auto& [text, expected] : handshakeCases) {
        SCOPED_TRACE(std::string("TlsHandshakeTimeout \"") + text + "\"");
        FakeServices fake;
        fake.set(TlsHandshakeTimeoutKey, text);
        // The default is also scaled by 1000, because the setting's default constant is in
        // seconds.
        EXPECT_EQ(tlsHandshakeTimeoutMs(fake.services()), expected < 0 ? 1000 * DefaultTlsHandshakeTimeoutS : expected);
    }
    // With no key set at all, each getter returns its default.
    FakeServices missing;
    EXPECT_EQ(maxRequestBytes(missing.services()), DefaultMaxRequestBytes);
    EXPECT_EQ(tcpIdleTimeoutMs(missing.services()), DefaultTcpIdleTimeoutMs);
    EXPECT_EQ(tcpRequestDeadlineMs(missing.services()), DefaultTcpRequestDeadlineMs);
}

// Every limit is set to the same extreme text, including "-1". A plain query must still be
// answered in full and logged as one row with an empty fixedResult.
TEST(RequestLimits, TheLargestNumbersStillLetRequestsBeAnswered)
{
    app();
    for (const char* huge : {"18446744073709551615", "4294967295", "-1"}) {
        SCOPED_TRACE(huge);
        FakeServices fake;
        fake.set(MaxRequestBytesKey, huge);
        fake.set(TcpIdleTimeoutKey, huge);
        fake.set(TcpRequestDeadlineKey, huge);
        fake.set(MaxTcpConnectionsKey, huge);
        Transports transports(fake.services());
        // The listener is asked for port "0", and the client then uses the port read back from
        // tcpPort.
        ASSERT_TRUE(transports.listenTcp("0"));
        const quint16 port = transports.tcpPort();
        const Exchange result = whileServing([=] { return exchange(port, {framed(query("DOE000"))}); });
        FieldList fields;
        BuildFieldList(query("DOE000"), fields);
        EXPECT_EQ(result.received, fakeAnswer(fields));
        // Waits up to 5000 ms for the listener to go idle, so the rows read next include this
        // request's row.
        transports.listener().waitForIdle(5000);
        const auto rows = fake.rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].fixedResult, "");
    }
}
