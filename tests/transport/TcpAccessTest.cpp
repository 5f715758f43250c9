// Who may reach the TCP listener (AllowedHosts, ListenAddress) and why silent or slow peers, however many,
// cannot keep a laboratory's query from being answered.
#include "TcpClient.h"
#include "transport/HL7Listen.h"
#include "transport/HostFilter.h"
#include "transport/RefusalLog.h"
#include "transport/RequestLimits.h"
#include "transport/Transports.h"
#include <gtest/gtest.h>
#include <QThreadPool>
#include <chrono>
#include <memory>

using namespace transport;
using namespace transport::testing;

namespace {

bool ipv6Loopback()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::string answerTo(const std::string& chart)
{
    FieldList fields;
    BuildFieldList(query(chart), fields);
    return fakeAnswer(fields);
}

struct HostCase {
    const char* name;
    const char* allowedHosts;
    const char* clientHost;
    bool answered;
};

class AllowedHostsTest : public ::testing::TestWithParam<HostCase> {};

} // namespace

// A host outside AllowedHosts is closed at once, unanswered, and its first refusal leaves a row saying so
// and where it came from; a host inside is answered as before.
TEST_P(AllowedHostsTest, OnlyAllowedHostsAreServed)
{
    const HostCase& c = GetParam();
    if (std::string(c.clientHost).find(':') != std::string::npos && !ipv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    app();
    FakeServices fake;
    fake.set(AllowedHostsKey, c.allowedHosts);
    fake.set(TcpIdleTimeoutKey, "60000");
    Transports transports(fake.services());
    ASSERT_TRUE(transports.listenTcp("0"));
    const quint16 port = transports.tcpPort();
    const std::string host = c.clientHost;
    const Exchange result = whileServing([=] { return exchange(port, {framed(query("DOE000"))}, 0, false, 10'000, host); });
    ASSERT_TRUE(transports.listener().waitForIdle(5000));
    EXPECT_TRUE(result.closed);
    const auto rows = fake.rows();
    ASSERT_EQ(rows.size(), 1u);
    const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]:" : host + ":";
    EXPECT_EQ(rows[0].recPort.substr(0, shownHost.size()), shownHost);
    if (c.answered) {
        EXPECT_EQ(result.received, answerTo("DOE000"));
        EXPECT_EQ(rows[0].fixedResult, "");
    } else {
        EXPECT_EQ(result.received, "");
        EXPECT_EQ(rows[0].request, "");
        EXPECT_EQ(rows[0].fixedResult, "Connection refused: host " + host + " is not in AllowedHosts");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, AllowedHostsTest,
    ::testing::Values(HostCase{"EmptyListAdmitsEveryHost", "", "127.0.0.1", true},
                      HostCase{"EmptyListAdmitsIPv6", "", "::1", true},
                      HostCase{"ExactIPv4Address", "127.0.0.1", "127.0.0.1", true},
                      HostCase{"IPv4Range", "10.0.0.0/8, 127.0.0.0/8", "127.0.0.1", true},
                      HostCase{"IPv4OutsideTheRanges", "10.0.0.0/8,192.168.1.7", "127.0.0.1", false},
                      HostCase{"ExactIPv6Address", "::1", "::1", true},
                      HostCase{"IPv6Range", "fe80::/10 ::/126", "::1", true},
                      HostCase{"IPv6OutsideTheList", "127.0.0.1 fe80::/10", "::1", false},
                      HostCase{"IPv4NotAdmittedByAnIPv6List", "::1", "127.0.0.1", false}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

// Entries are read as inet_pton reads addresses: the old inet_aton forms (octal or hex parts, fewer than four
// parts), signs, zones and prefixes beyond the family's bits stop the listener with the entry named, so that
// no entry is read as another address than the one its writer meant.
TEST(HostFilter, EntriesThatAreNotAddressesStopTheListenerNamingThem)
{
    for (const char* entry : {"10.0.0.0/33", "lab.example.com", "10.0.0.1/", "10.1.2.3/8x", "::1/129", "300.1.1.1",
                              "192.168.010.020", "010.0.0.1/8", "10.0.0.0/-0", "10.0.0.0/+8", "10.0.0.0/0x8",
                              "10.0.0.0/08x", "1.2.3", "1.2.3.4.5", "0x7f.1", "0x7f.0.0.1", "127.1", "2130706433",
                              "1.2.3.4.", ".1.2.3.4", "1..2.3", "256.0.0.0", "1.2.3.-4", "::1/-0", "::1/+64",
                              "fe80::1%eth0", "[::1]", "1:2:3:4:5:6:7:8:9", "1::2::3", "12345::", ":1::", "1:",
                              "::ffff:1.2.3", "::ffff:01.2.3.4", "1:2:3:4:5:6:7:1.2.3.4", "g::1"}) {
        SCOPED_TRACE(entry);
        try {
            HostFilter::parse(std::string("127.0.0.1, ") + entry);
            ADD_FAILURE() << "accepted";
        } catch (const ListenerSetupError& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("'") + entry + "'"), std::string::npos) << e.what();
        }
        if (std::string(entry).find('/') == std::string::npos) {
            EXPECT_THROW(listenAddressOf(entry), ListenerSetupError);
        }
    }
    struct Admission {
        const char* entries;
        const char* peer;
        bool admitted;
    };
    const Admission admissions[] = {
        {"192.168.10.20", "192.168.10.20", true},
        {"192.168.10.20", "192.168.8.16", false},
        {"10.0.0.1/8", "10.200.1.1", true},
        {"10.0.0.1/8", "8.0.0.1", false},
        {"10.0.0.0/0", "203.0.113.5", true},
        {"0.0.0.0/0", "::1", false},
        {"255.255.255.255", "255.255.255.255", true},
        {"10.1.0.0/016", "10.1.200.3", true},
        {"::/0", "2001:db8::1", true},
        {"::", "::", true},
        {"::1", "::1", true},
        {"0:0:0:0:0:0:0:1", "::1", true},
        {"FE80::/10", "fe80::abcd", true},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0", true},
        {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8", true},
        {"2001:db8:0:0:1::1", "2001:db8::1:0:0:1", true},
        {"::ffff:192.168.1.7", "192.168.1.7", true},
        {"64:ff9b::10.0.0.1", "64:ff9b::a00:1", true},
        {"64:ff9b::/96", "64:ff9b::c000:201", true},
    };
    for (const Admission& a : admissions) {
        SCOPED_TRACE(std::string(a.entries) + " for " + a.peer);
        EXPECT_EQ(HostFilter::parse(a.entries).admits(QHostAddress(QString(a.peer))), a.admitted);
    }
    EXPECT_EQ(listenAddressOf("192.168.10.5"), QHostAddress("192.168.10.5"));
    EXPECT_EQ(listenAddressOf("::1"), QHostAddress("::1"));

    const HostFilter filter = HostFilter::parse(" 192.168.10.0/24,,10.1.1.1\t2001:db8::/32 ");
    EXPECT_TRUE(filter.admits(QHostAddress("192.168.10.255")));
    EXPECT_FALSE(filter.admits(QHostAddress("192.168.11.1")));
    EXPECT_TRUE(filter.admits(QHostAddress("10.1.1.1")));
    EXPECT_FALSE(filter.admits(QHostAddress("10.1.1.2")));
    EXPECT_TRUE(filter.admits(QHostAddress("::ffff:10.1.1.1"))) << "an IPv4 peer on an IPv6 socket";
    EXPECT_TRUE(filter.admits(QHostAddress("2001:db8:1::5")));
    EXPECT_FALSE(filter.admits(QHostAddress("2001:db9::5")));

    app();
    FakeServices fake;
    fake.set(AllowedHostsKey, "127.0.0.1 localhost");
    Transports transports(fake.services());
    EXPECT_THROW(transports.listenTcp("0"), ListenerSetupError);
    EXPECT_FALSE(transports.isListening());
}

// ListenAddress binds the listener to one address: the same machine's other addresses do not reach it.
TEST(ListenAddress, OnlyTheAddressGivenIsReachable)
{
    app();
    FakeServices fake;
    fake.set(ListenAddressKey, "127.0.0.1");
    Transports transports(fake.services());
    ASSERT_TRUE(transports.listenTcp("0"));
    const quint16 port = transports.tcpPort();
    EXPECT_THROW(TcpClient(port, "127.0.0.2"), std::runtime_error) << "127.0.0.2 is this machine too";
    if (ipv6Loopback()) {
        EXPECT_THROW(TcpClient(port, "::1"), std::runtime_error);
    }
    const Exchange answered = whileServing([=] { return exchange(port, {framed(query("DOE000"))}); });
    EXPECT_EQ(answered.received, answerTo("DOE000"));

    fake.set(ListenAddressKey, "every interface");
    EXPECT_THROW(transports.listenTcp("0"), ListenerSetupError);
}

// The connections open at once are capped: one beyond the cap is closed at once with a row (the first of
// its host; further ones are counted), and the connections already open are not disturbed.
TEST(TcpConnectionLimits, ConnectionBeyondTheCapIsClosedAtOnceWithARow)
{
    app();
    FakeServices fake;
    fake.set(MaxTcpConnectionsKey, "3");
    fake.set(TcpIdleTimeoutKey, "60000");
    Transports transports(fake.services());
    ASSERT_TRUE(transports.listenTcp("0"));
    const quint16 port = transports.tcpPort();
    std::vector<std::unique_ptr<TcpClient>> silent;
    for (int i = 0; i < 3; ++i)
        silent.push_back(std::make_unique<TcpClient>(port));
    ASSERT_TRUE(spinUntil([&] { return transports.listener().openConnections() == 3; }));
    const Exchange refused = whileServing([=] { return exchange(port, {framed(query("DOE000"))}); });
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(refused.received, "");
    ASSERT_TRUE(spinUntil([&] { return fake.rows().size() == 1; }));
    EXPECT_EQ(fake.rows()[0].fixedResult, "Connection refused: 3 connections already open, from 127.0.0.1");
    EXPECT_EQ(transports.listener().openConnections(), 3);

    // A silent one goes away: its place is free again.
    silent.pop_back();
    ASSERT_TRUE(spinUntil([&] { return transports.listener().openConnections() == 2; }));
    const Exchange answered = whileServing([=] { return exchange(port, {framed(query("DOE000"))}); });
    EXPECT_EQ(answered.received, answerTo("DOE000"));
}

// A peer that keeps sending a byte now and then is judged when the request's deadline has passed, not
// kept for as long as it likes.
TEST(TcpConnectionLimits, TricklingPeerIsJudgedAtTheRequestDeadline)
{
    app();
    FakeServices fake;
    fake.set(TcpRequestDeadlineKey, "1500");
    fake.set(TcpIdleTimeoutKey, "60000");
    Transports transports(fake.services());
    ASSERT_TRUE(transports.listenTcp("0"));
    const quint16 port = transports.tcpPort();
    const std::string request = framed(query("DOE000"));
    const Exchange result = whileServing([=] {
        TcpClient client(port);
        Exchange e;
        for (const char c : request) {
            try {
                client.send(std::string(1, c));
            } catch (const std::exception&) {
                break;
            }
            if (client.receive(e.received, 200)) {
                e.closed = true;
                break;
            }
        }
        return e;
    });
    ASSERT_TRUE(transports.listener().waitForIdle(5000));
    EXPECT_TRUE(result.closed) << "cut off before the whole request had trickled in";
    EXPECT_EQ(result.received, "");
    const auto rows = fake.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fixedResult, InvalidRequestResult);
    EXPECT_GT(rows[0].request.size(), 1u);
    EXPECT_LT(rows[0].request.size(), request.size());
    EXPECT_EQ(rows[0].request, request.substr(0, rows[0].request.size()));
}

// Fifty silent connections and twenty that send a byte every second, all open at once with the default
// limits: a laboratory's query is still answered while every one of them stays open.
TEST(TcpConnectionLimits, SilentAndSlowPeersDoNotKeepAQueryFromBeingAnswered)
{
    app();
    FakeServices fake;
    Transports transports(fake.services());
    ASSERT_TRUE(transports.listenTcp("0"));
    const quint16 port = transports.tcpPort();
    struct Outcome {
        std::string answer;
        int stillOpen = 0;
        std::size_t rows = 0;
    };
    const Outcome outcome = whileServing([&] {
        // Opened a few milliseconds apart, as the listen queue holds only 5.
        std::vector<std::unique_ptr<TcpClient>> silent, slow;
        for (int i = 0; i < 70; ++i) {
            (i < 50 ? silent : slow).push_back(std::make_unique<TcpClient>(port));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::string trickle = std::string(1, VT) + "MSH|^~\\&|";
        for (int second = 0; second < 3; ++second) {
            for (auto& client : slow)
                client->send(std::string(1, trickle[static_cast<std::size_t>(second)]));
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        Outcome o;
        o.answer = exchange(port, {framed(query("DOE000"))}).received;
        std::string ignored;
        for (auto* group : {&silent, &slow}) {
            for (auto& client : *group)
                o.stillOpen += client->receive(ignored, 0) ? 0 : 1;
        }
        o.rows = fake.rows().size();
        return o;
    });
    EXPECT_EQ(outcome.answer, answerTo("DOE000"));
    EXPECT_EQ(outcome.stillOpen, 70);
    EXPECT_EQ(outcome.rows, 1u) << "only the query is judged while the others are open";
}

namespace {

// The connections a refusal row with text stands for: 1 for the row of the first refusal (the text alone),
// n for "<text> (<n> more connection(s) in the last minute)"; -1 for another row.
long long refusedIn(const LogRow& row, const std::string& text)
{
    const std::string& result = row.fixedResult;
    if (result == text)
        return 1;
    if (result.rfind(text + " (", 0) != 0)
        return -1;
    return std::stoll(result.substr(text.size() + 2));
}

} // namespace

// A flood of refused connections costs no worker and no row each: 2,000 connections from two hosts outside
// AllowedHosts leave a few rows whose counts add up to 2,000, while the allowed host's queries are answered.
TEST(RefusedConnections, AFloodLeavesAFewCountedRowsAndAllowedQueriesAreAnswered)
{
    app();
    FakeServices fake;
    fake.set(AllowedHostsKey, "127.0.0.1");
    fake.set(MaxTcpConnectionsKey, "1000"); // a long listen queue: the flood is taken as fast as it comes
    Transports transports(fake.services());
    constexpr int IntervalMs = 300;
    transports.listener().refusals().setIntervalMs(IntervalMs);
    ASSERT_TRUE(transports.listenTcp("0"));
    const quint16 port = transports.tcpPort();
    constexpr int Flood = 2000;
    const auto floodStart = std::chrono::steady_clock::now();
    struct Outcome {
        int refusedClosed = 0;
        std::vector<std::string> answers;
        std::string error;
    };
    const Outcome outcome = whileServing([=] {
        Outcome o;
        try {
            for (int i = 0; i < Flood; ++i) {
                TcpClient client(port, "127.0.0.1", i % 4 == 3 ? "127.0.0.3" : "127.0.0.2");
                std::string received;
                o.refusedClosed += client.receive(received, 5000) && received.empty() ? 1 : 0;
                if (i % 500 == 250)
                    o.answers.push_back(exchange(port, {framed(query("DOE000"))}).received);
            }
        } catch (const std::exception& e) {
            o.error = e.what();
        }
        return o;
    }, 120'000);
    ASSERT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.refusedClosed, Flood);
    ASSERT_EQ(outcome.answers.size(), 4u);
    for (const std::string& answer : outcome.answers)
        EXPECT_EQ(answer, answerTo("DOE000"));

    transports.finishHandlings();
    // However long the flood took (a slow machine, Wine), each host has at most one row per interval it lasted,
    // its first row and the one written at the end.
    const long long intervals = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - floodStart).count() / IntervalMs;
    const auto rows = fake.rows();
    long long fromTwo = 0, fromThree = 0, rowsOfTwo = 0;
    int answered = 0;
    for (const LogRow& row : rows) {
        if (const long long n = refusedIn(row, "Connection refused: host 127.0.0.2 is not in AllowedHosts"); n > 0) {
            fromTwo += n;
            ++rowsOfTwo;
            EXPECT_EQ(row.recPort.rfind("127.0.0.2:", 0), 0u) << row.recPort;
        } else if (const long long m = refusedIn(row, "Connection refused: host 127.0.0.3 is not in AllowedHosts");
                   m > 0) {
            fromThree += m;
        } else {
            EXPECT_EQ(row.fixedResult, "") << "only the answered queries have rows of their own";
            ++answered;
            continue;
        }
        EXPECT_EQ(row.request, "");
    }
    EXPECT_EQ(fromTwo, Flood * 3 / 4);
    EXPECT_EQ(fromThree, Flood / 4);
    EXPECT_EQ(answered, 4);
    EXPECT_LE(static_cast<long long>(rows.size()), 4 + 2 * (intervals + 2)) << "one row per host and interval";
    EXPECT_LT(rows.size(), std::size_t(Flood / 10)) << "a few rows, not one per connection";
    EXPECT_GE(rowsOfTwo, 1);
}

// The first refusal of a host is written at once; the further ones counted when the program ends are
// written then: by finishHandlings, and by the listener's destruction without it.
TEST(RefusedConnections, FirstRefusalAtOnceAndCountsWrittenAtTheEnd)
{
    app();
    for (const bool finish : {true, false}) {
        SCOPED_TRACE(finish ? "finishHandlings" : "destructor");
        FakeServices fake;
        fake.set(AllowedHostsKey, "192.0.2.1");
        {
            Transports transports(fake.services());
            ASSERT_TRUE(transports.listenTcp("0"));
            const quint16 port = transports.tcpPort();
            whileServing([=] {
                for (int i = 0; i < 3; ++i)
                    exchange(port, {});
                return 0;
            });
            ASSERT_TRUE(transports.listener().waitForIdle(5000));
            spinFor(100);
            const auto rows = fake.rows();
            ASSERT_EQ(rows.size(), 1u) << "the minute has not ended";
            EXPECT_EQ(rows[0].fixedResult, "Connection refused: host 127.0.0.1 is not in AllowedHosts");
            if (finish)
                transports.finishHandlings();
        }
        const auto rows = fake.rows();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1].fixedResult,
                  "Connection refused: host 127.0.0.1 is not in AllowedHosts (2 more connections in the last minute)");
        EXPECT_EQ(rows[1].recPort.rfind("127.0.0.1:", 0), 0u);
    }
}

// A host refused again and again leaves one row per interval after its first; a host that stops being
// refused is written at once again when it comes back after a quiet interval.
TEST(RefusedConnections, OneRowPerIntervalWhileAHostGoesOnBeingRefused)
{
    app();
    FakeServices fake;
    const auto services = std::make_shared<const Services>(fake.services());
    QThreadPool pool;
    RefusalLog refusals(services, pool);
    refusals.setIntervalMs(300);
    const std::string text = "Connection refused: host 10.9.9.9 is not in AllowedHosts";
    for (std::size_t interval = 0; interval < 3; ++interval) {
        // Each batch follows the row that ended the interval before, so it falls into the next one.
        for (int i = 0; i < 5; ++i)
            refusals.count(text, "10.9.9.9:" + std::to_string(1000 * interval + i));
        ASSERT_TRUE(spinUntil([&] { return fake.rows().size() == interval + 2; }));
    }
    spinFor(900); // an interval without refusals
    refusals.count(text, "10.9.9.9:5000");
    ASSERT_TRUE(spinUntil([&] { return fake.rows().size() == 5; }));
    pool.waitForDone();
    std::vector<std::string> results, ports;
    for (const LogRow& row : fake.rows()) {
        results.push_back(row.fixedResult);
        ports.push_back(row.recPort);
    }
    const std::vector<std::string> expected = {text, text + " (4 more connections in the last minute)",
                                               text + " (5 more connections in the last minute)",
                                               text + " (5 more connections in the last minute)", text};
    EXPECT_EQ(results, expected);
    EXPECT_EQ(ports, (std::vector<std::string>{"10.9.9.9:0", "10.9.9.9:1", "10.9.9.9:1000", "10.9.9.9:2000",
                                               "10.9.9.9:5000"}));
}

// The memory and the queue of the refusal rows are bounded: texts beyond RefusalLog::MaxTexts are counted
// together, and rows that find the queue full (the log is slow) are dropped and their number written after.
TEST(RefusedConnections, TextsAndQueuedRowsAreBounded)
{
    app();
    FakeServices fake;
    std::atomic<bool> release{false};
    std::atomic<int> blocked{0};
    fake.beforeRow = [&](const LogRow&) {
        ++blocked;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const auto services = std::make_shared<const Services>(fake.services());
    QThreadPool pool;
    {
        RefusalLog refusals(services, pool);
        // MaxTexts rows at once (the writer waits in the first) and 44 connections counted for the others.
        for (std::size_t i = 0; i < RefusalLog::MaxTexts + 44; ++i) {
            const std::string host = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
            refusals.count("Connection refused: host " + host + " is not in AllowedHosts", host + ":1");
        }
        refusals.count("Connection refused: host 10.0.0.0 is not in AllowedHosts", "10.0.0.0:2");
        ASSERT_TRUE(spinUntil([&] { return blocked.load() == 1; }));
        refusals.flush(); // two more rows
        for (std::size_t i = 0; i < RefusalLog::MaxTexts; ++i)
            refusals.count("Connection refused: " + std::to_string(i), "");
        // only some of these find room
        release = true;
        ASSERT_TRUE(spinUntil([&] { return !refusals.writing(); }));
    }
    pool.waitForDone();
    const auto rows = fake.rows();
    ASSERT_GT(rows.size(), RefusalLog::MaxTexts + 2);
    EXPECT_EQ(rows[0].fixedResult, "Connection refused: host 10.0.0.0 is not in AllowedHosts");
    EXPECT_EQ(rows[0].recPort, "10.0.0.0:1");
    std::size_t others = 0, again = 0;
    for (const LogRow& row : rows) {
        others += row.fixedResult == "Connection refused: 44 connections in the last minute from further hosts (more "
                                     "than 256 hosts or reasons counted)";
        again += row.fixedResult ==
                     "Connection refused: host 10.0.0.0 is not in AllowedHosts (1 more connection in the last minute)" &&
                 row.recPort == "10.0.0.0:2";
    }
    EXPECT_EQ(others, 1u);
    EXPECT_EQ(again, 1u);
    const std::size_t offered = RefusalLog::MaxTexts + 2 + RefusalLog::MaxTexts;
    const std::size_t written = rows.size() - 1;
    EXPECT_EQ(written, RefusalLog::MaxQueuedRows + 1) << "the queue and the row being written";
    EXPECT_EQ(rows.back().fixedResult, "Connection refused: " + std::to_string(offered - written) +
                                           " rows of refused connections dropped, the log could not keep up");
}
