// The TCP listener against real sockets on the loopback interface.
#include "TcpClient.h"
#include "transport/HL7Listen.h"
#include "transport/Transports.h"
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <iostream>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>

using namespace transport;
using namespace transport::testing;

namespace {

// Each test gets its own Transports listening on a loopback TCP port, with the fixture's fake
// collecting the rows it logs; tests then drive the listener with blocking clients from other
// threads while this thread's event loop serves it.
class TcpListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs before the Transports is built, since every test in this fixture needs it first.
        app();
        transports = std::make_unique<Transports>(fake.services());
        // Port text "0" lets the system pick a free port, so tests never clash over a fixed one;
        // tcpPort() then gives the number the clients must connect to.
        ASSERT_TRUE(transports->listenTcp("0"));
        port = transports->tcpPort();
    }
    void TearDown() override
    {
        // Ends listening at the close of each test, so no connection or handling outlives the test
        // that opened it.
        transports.reset();
    }

    Exchange run(const std::vector<std::string>& pieces, int gapMs = 0, bool finish = false)
    {
        // A local copy lets the client thread's lambda take the port by value instead of reading
        // the fixture member from another thread.
        const quint16 p = port;
        Exchange result = whileServing([=] { return exchange(p, pieces, gapMs, finish); });
        // The row of an unanswered connection may be written just after the close.
        transports->listener().waitForIdle(5000);
        return result;
    }

    FakeServices fake;
    std::unique_ptr<Transports> transports;
    quint16 port = 0;
};

// Splits s into one-character pieces, so each byte is sent on its own; "ab" gives {"a", "b"}, and
// an empty s gives no pieces at all.
std::vector<std::string> bytewise(const std::string& s)
{
    std::vector<std::string> pieces;
    for (char c : s)
        pieces.emplace_back(1, c);
    return pieces;
}

// One row of the table test: what a client sends, how, and what answer and log row the listener
// must produce.
struct Case {
    const char* name;
    std::vector<std::string> pieces;
    // Milliseconds slept between pieces; 0 sends them back to back.
    int gapMs;
    // When set, the client half-closes its sending side after the last piece and still reads until
    // the listener closes.
    bool finish;
    std::string answeredChart; // empty: no answer expected
    std::string rowRequest;    // expected REQUEST text of the one row; "-" for no row
    const char* rowResult;     // fixed result of the row; "" for a row derived from the answer
};

TEST_F(TcpListenerTest, AnswersFramedRequestsHowEverTheyArriveAndLogsWhatTheyWere)
{
    // Lower-case and upper-case versions of the same query; the cases sent in lower case still
    // expect the upper-case text in the row.
    const std::string q = query("doe000");
    const std::string Q = query("DOE000");
    std::string withZero = query("DOE000");
    // Puts a zero byte and a 'Z' just before "|LAB01"; the two-argument string keeps the zero,
    // which a plain literal would end at.
    withZero.insert(withZero.find("|LAB01"), std::string("\0Z", 2));
    std::string zeroUpper = withZero;
    // Built from the lower-case query and cut at byte 40 in several cases, so the request arrives
    // in two writes separated by gapMs.
    const std::string twoPieces = framed(q);

    // Only the first of two back-to-back requests is answered and logged; the empty connection,
    // bare text and an unended block each leave an invalid row with what was read; a framed ACK or
    // a lone MSH leave neither answer nor row.
    const std::vector<Case> cases = {
        {"whole request, CR FS CR", {framed(Q)}, 0, false, "DOE000", Q, ""},
        {"whole request, FS CR without CR", {framed(Q, false)}, 0, false, "DOE000", Q, ""},
        {"whole request, then the peer half-closes", {framed(Q)}, 0, true, "DOE000", Q, ""},
        {"two pieces 20 ms apart", {twoPieces.substr(0, 40), twoPieces.substr(40)}, 20, false, "DOE000", Q, ""},
        {"one byte at a time", bytewise(framed(Q)), 1, false, "DOE000", Q, ""},
        {"lower case", {framed(q)}, 0, false, "DOE000", Q, ""},
        {"stray bytes before the start of block", {"noise\r\n" + framed(Q)}, 0, false, "DOE000", Q, ""},
        {"a stray end of frame, then the request in pieces",
         {std::string(1, FS) + "\r", twoPieces.substr(0, 40), twoPieces.substr(40)}, 20, false, "DOE000", Q, ""},
        {"a stray end of frame with the start of the request, the rest later",
         {"x\r" + std::string(1, FS) + "\r" + twoPieces.substr(0, 40), twoPieces.substr(40)}, 20, false, "DOE000", Q,
         ""},
        {"a zero byte inside", {framed(withZero)}, 0, false, "DOE000", zeroUpper, ""},
        {"two requests back to back", {framed(Q) + framed(query("ROE111"))}, 0, false, "DOE000", Q, ""},
        {"empty connection", {}, 0, true, "", "", InvalidRequestResult},
        {"unframed text, kept as read", {"Hello\r"}, 0, true, "", "Hello\r", InvalidRequestResult},
        {"start of block without end", {std::string(1, VT) + Q}, 0, true, "", std::string(1, VT) + Q,
         InvalidRequestResult},
        {"framed acknowledgement", {framed(query("DOE000", "ACK"))}, 0, false, "", "-", ""},
        {"framed single segment", {framed("MSH|^~\\&|LCM")}, 0, false, "", "-", ""},
    };
    // Each case gets fresh fake services and a fresh listener, so rows and connection state from
    // one case cannot leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServices local;
        transports = std::make_unique<Transports>(local.services());
        ASSERT_TRUE(transports->listenTcp("0"));
        port = transports->tcpPort();

        const Exchange result = run(c.pieces, c.gapMs, c.finish);
        // closed is true when the client saw the listener close or reset the connection within the
        // ten-second default.
        EXPECT_TRUE(result.closed) << "the listener closes the connection";
        const auto rows = local.rows();
        if (c.answeredChart.empty()) {
            EXPECT_EQ(result.received, "");
        } else {
            // The expected answer is rebuilt from the chart's own query, parsed to fields and
            // passed to fakeAnswer.
            FieldList fields;
            BuildFieldList(query(c.answeredChart), fields);
            EXPECT_EQ(result.received, fakeAnswer(fields));
        }
        if (c.rowRequest == "-") {
            EXPECT_TRUE(rows.empty());
            continue;
        }
        // Every case that expects a row expects exactly one, even the one sending two requests.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].request, c.rowRequest);
        EXPECT_EQ(rows[0].fixedResult, c.rowResult);
        // rfind with position 0 is a starts-with test: the peer is on the loopback address.
        EXPECT_EQ(rows[0].recPort.rfind("127.0.0.1:", 0), 0u) << rows[0].recPort;
        EXPECT_EQ(rows[0].recPort, rows[0].repPort);
        if (!c.answeredChart.empty()) {
            EXPECT_EQ(rows[0].answer, result.received);
        }
    }
}

// The port part of the row's peer text is the client's ephemeral port, not the listener's own.
TEST_F(TcpListenerTest, PeerPortInTheRowIsTheClientsPort)
{
    const quint16 p = port;
    const auto [received, localPort] = whileServing([=] {
        TcpClient client(p);
        client.send(framed(query("DOE000")));
        std::string out;
        client.receive(out);
        // The second member of the pair is unused; only the received text is checked.
        return std::make_pair(out, 0);
    });
    ASSERT_FALSE(received.empty());
    const auto rows = fake.rows();
    ASSERT_EQ(rows.size(), 1u);
    const std::string text = rows[0].recPort;
    const int peerPort = std::stoi(text.substr(text.find(':') + 1));
    EXPECT_GT(peerPort, 0);
    EXPECT_NE(peerPort, port);
}

// An answer of at least 200 KiB must reach the client in one frame, starting with VT and ending
// with FS CR.
TEST_F(TcpListenerTest, LongAnswerIsSentWhole)
{
    fake.answer = [](const FieldList& f) { return fakeAnswer(f, 200 * 1024); };
    const Exchange result = run({framed(query("DOE000"))});
    EXPECT_TRUE(result.closed);
    ASSERT_GE(result.received.size(), 200u * 1024);
    EXPECT_EQ(result.received.front(), VT);
    EXPECT_EQ(result.received.substr(result.received.size() - 2), std::string(1, FS) + "\r");
}

// Writing the row is slowed by 300 ms; the client stops reading at its first answer byte and
// counts rows then, so a count of 1 shows the row came first.
TEST_F(TcpListenerTest, RowIsWrittenBeforeTheAnswerIsSent)
{
    fake.beforeRow = [](const LogRow&) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    const quint16 p = port;
    // Captures by reference because the lambda reads fake's rows from the client thread.
    const std::size_t rowsWhenAnswerArrived = whileServing([&] {
        TcpClient client(p);
        client.send(framed(query("DOE000")));
        std::string out;
        client.receive(out, 10'000, 1);
        return fake.rows().size();
    });
    EXPECT_EQ(rowsWhenAnswerArrived, 1u);
}

// A failure writing the row or building the answer ends that connection without an answer, and the
// next connection is handled normally.
TEST_F(TcpListenerTest, FailuresEndOneHandlingWithoutAnswerAndTheListenerGoesOn)
{
    fake.beforeRow = [](const LogRow&) { throw std::runtime_error("log.dbf: disk full"); };
    Exchange result = run({framed(query("DOE000"))});
    EXPECT_TRUE(result.closed);
    EXPECT_EQ(result.received, "") << "no answer when its row cannot be written";

    fake.beforeRow = nullptr;
    fake.answer = [](const FieldList&) -> std::string { throw std::runtime_error("builder broke"); };
    result = run({framed(query("DOE000"))});
    EXPECT_TRUE(result.closed);
    EXPECT_EQ(result.received, "");
    // Neither failed handling left a row, so the working exchange below adds the only one.
    EXPECT_TRUE(fake.rows().empty());

    fake.answer = [](const FieldList& f) { return fakeAnswer(f); };
    result = run({framed(query("DOE000"))});
    EXPECT_FALSE(result.received.empty());
    EXPECT_EQ(fake.rows().size(), 1u);
}

// With a two-second idle time-out, a silent client and one stuck mid-frame are both closed, while
// a third client is answered meanwhile.
TEST_F(TcpListenerTest, SilentPeerTimesOutWhileOthersAreServed)
{
    fake.set("TcpIdleTimeout", "2000");
    const quint16 p = port;
    struct Outcome {
        std::string otherAnswer;
        bool silentOpenMeanwhile;
        bool silentClosed;
        bool halfClosed;
    };
    const Outcome outcome = whileServing([=] {
        TcpClient silent(p);
        TcpClient half(p);
        // Sends a start of block and the start of a header but never the end of the frame.
        half.send(std::string(1, VT) + "MSH|");
        Exchange other = exchange(p, {framed(query("DOE000"))});
        std::string ignored;
        // A zero timeout only checks whether the close has already come; false means the silent
        // connection was still open after the other client was answered.
        const bool silentOpenMeanwhile = !silent.receive(ignored, 0);
        // Fifteen seconds leaves ample room beyond the two-second idle time-out.
        const bool silentClosed = silent.receive(ignored, 15'000);
        const bool halfClosed = half.receive(ignored, 15'000);
        return Outcome{other.received, silentOpenMeanwhile, silentClosed, halfClosed};
    });
    // The rows of the timed-out connections may be written after the clients saw the close.
    transports->listener().waitForIdle(5000);
    EXPECT_FALSE(outcome.otherAnswer.empty());
    EXPECT_TRUE(outcome.silentOpenMeanwhile) << "the other client was answered while the silent one waited";
    EXPECT_TRUE(outcome.silentClosed);
    EXPECT_TRUE(outcome.halfClosed);
    // The two timed-out connections leave unframed rows with what they sent.
    int invalid = 0;
    bool sawPartial = false;
    // Counts the invalid rows and checks that one of them holds exactly the partial frame the half
    // client sent.
    for (const LogRow& row : fake.rows()) {
        if (row.fixedResult == InvalidRequestResult) {
            ++invalid;
            sawPartial |= row.request == std::string(1, VT) + "MSH|";
        }
    }
    EXPECT_EQ(invalid, 2);
    EXPECT_TRUE(sawPartial);
}

// Sixty peers connect while the listener's thread is busy elsewhere; every one of them is taken once it turns
// again, judged at the idle time-out and logged. (The system completes the connections on its own; those
// its queue could not hold would never reach the listener, and their peers would wait for nothing.)
TEST_F(TcpListenerTest, BurstOfConnectionsWhileTheListenerIsBusyIsTakenWhole)
{
    // A 300 ms idle time-out lets all sixty silent peers be judged within the fifteen-second wait
    // below.
    fake.set("TcpIdleTimeout", "300");
    constexpr int Burst = 60;
    std::vector<std::unique_ptr<TcpClient>> peers;
    // Connects all sixty from this thread without turning the event loop, so the listener accepts
    // none until spinUntil runs.
    for (int i = 0; i < Burst; ++i)
        peers.push_back(std::make_unique<TcpClient>(port)); // the event loop does not turn meanwhile
    EXPECT_TRUE(spinUntil([&] { return fake.rows().size() >= static_cast<std::size_t>(Burst); }, 15'000))
        << fake.rows().size() << " of " << Burst << " connections were taken and logged";
    transports->listener().waitForIdle(5000);
    // The peers never sent anything, so each row has an empty request and the invalid result.
    for (const LogRow& row : fake.rows()) {
        EXPECT_EQ(row.request, "");
        EXPECT_EQ(row.fixedResult, InvalidRequestResult);
    }
}

// A 1000-byte cap with a 60-second idle time-out: the client waits only 20 s, so its close can
// come from the cap alone.
TEST_F(TcpListenerTest, InputBeyondTheSizeCapIsUnframedWithoutWaitingForTheTimeOut)
{
    fake.set("MaxRequestBytes", "1000");
    fake.set("TcpIdleTimeout", "60000");
    const quint16 p = port;
    const Exchange result = whileServing([=] {
        TcpClient client(p);
        // One start-of-block byte and 5000 more with no end; the row may hold at most these 5001
        // bytes.
        client.send(std::string(1, VT) + std::string(5000, 'X'));
        Exchange e;
        e.closed = client.receive(e.received, 20'000);
        return e;
    });
    transports->listener().waitForIdle(5000);
    EXPECT_TRUE(result.closed);
    EXPECT_EQ(result.received, "");
    const auto rows = fake.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].fixedResult, InvalidRequestResult);
    EXPECT_GT(rows[0].request.size(), 1000u);
    EXPECT_LE(rows[0].request.size(), 5001u);
}

// An unframed request leaves its row, but the log keeps only its first 64 KiB and how many bytes came in
// all, so clients sending junk cannot fill the disk; a framed request is logged whole.
TEST_F(TcpListenerTest, UnframedRequestIsLoggedCutToItsStartAndItsSizeFramedOnesWhole)
{
    // One MiB of repeating a..z with no start of block, so the listener can never find a frame in
    // it.
    const std::string junk = [] {
        std::string s(1024 * 1024, '\0');
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<char>('a' + i % 26);
        return s;
    }();
    // A framed request larger than the 64 KiB kept from unframed input, to show framed ones are
    // not cut.
    const std::string longQuery = query("DOE000") + "\rNTE|" + std::string(100'000, 'N');
    // Both runs use the same listener one after the other, so rows[0] is the junk and rows[1] the
    // long query.
    Exchange unframed = run({junk}, 0, true);
    Exchange answered = run({framed(longQuery)}, 0, false);
    EXPECT_TRUE(unframed.closed);
    EXPECT_EQ(unframed.received, "");
    FieldList fields;
    BuildFieldList(query("DOE000"), fields);
    // The extra NTE segment does not change the answer, which matches one built from the plain
    // query.
    EXPECT_EQ(answered.received, fakeAnswer(fields));
    const auto rows = fake.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].fixedResult, InvalidRequestResult);
    // Compared without printing a megabyte when they differ.
    const std::string note = "... (1048576 bytes received in all)";
    EXPECT_EQ(rows[0].request.size(), 65536 + note.size());
    // On a mismatch only 60 characters around the cut at 65536 are printed.
    EXPECT_TRUE(rows[0].request == junk.substr(0, 65536) + note) << rows[0].request.substr(65530, 60);
    EXPECT_EQ(rows[1].request.size(), longQuery.size());
    EXPECT_TRUE(rows[1].request == longQuery);
}

// Thirty simultaneous clients all get their own answers while at most MaxWorkers answers are built
// at once, and at least two overlap.
TEST_F(TcpListenerTest, ThirtyClientsAtOnceAreAllAnsweredNeverMoreThanTenAtATime)
{
    std::atomic<int> now{0}, most{0};
    fake.answer = [&](const FieldList& f) {
        // now counts answers being built right now; most keeps the highest count seen.
        const int n = ++now;
        int m = most.load();
        // On failure compare_exchange_weak reloads m, so the loop ends once most already holds n
        // or more, or n was stored.
        while (n > m && !most.compare_exchange_weak(m, n)) {
        }
        // Holding each build for 100 ms makes the builds of concurrent connections overlap.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        --now;
        return fakeAnswer(f);
    };
    const quint16 p = port;
    const std::vector<std::string> answers = whileServing([=] {
        std::vector<std::future<Exchange>> clients;
        for (int i = 0; i < 30; ++i) {
            // Each client runs on its own thread with chart C0..C29 and a 60-second read time-out;
            // i is captured by value.
            clients.push_back(std::async(std::launch::async, [=] {
                return exchange(p, {framed(query("C" + std::to_string(i)))}, 0, false, 60'000);
            }));
        }
        std::vector<std::string> out;
        // Results are gathered in start order, so answers[i] belongs to chart C<i>.
        for (auto& c : clients)
            out.push_back(c.get().received);
        return out;
    }, 90'000);
    for (int i = 0; i < 30; ++i) {
        FieldList fields;
        BuildFieldList(query("C" + std::to_string(i)), fields);
        EXPECT_EQ(answers[static_cast<std::size_t>(i)], fakeAnswer(fields)) << "client " << i;
    }
    EXPECT_LE(most.load(), HL7Listen::MaxWorkers);
    EXPECT_GE(most.load(), 2) << "connections are handled side by side";
    EXPECT_EQ(fake.rows().size(), 30u);
}

// Stopping while an answer is being built lets that handling deliver its answer, refuses later
// connections and leaves the port free to listen on again.
TEST_F(TcpListenerTest, StoppingLetsTheHandlingUnderWayFinishAndRefusesNewConnections)
{
    std::atomic<bool> building{false};
    fake.answer = [&](const FieldList& f) {
        building = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return fakeAnswer(f);
    };
    const quint16 p = port;
    auto future = std::async(std::launch::async, [=] { return exchange(p, {framed(query("DOE000"))}); });
    // Stops only once the handling is inside the answer builder, so the stop meets a handling
    // under way.
    ASSERT_TRUE(spinUntil([&] { return building.load(); }));
    transports->stopAll();
    EXPECT_FALSE(transports->isListening());
    // Keeps the event loop turning until the client thread has its result.
    spinUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_FALSE(future.get().received.empty());
    // With nobody listening the connect fails and the TcpClient constructor throws.
    EXPECT_THROW(TcpClient{p}, std::runtime_error);

    // Listening again on the same port works after a stop.
    EXPECT_TRUE(transports->listenTcp(std::to_string(p)));
}

// The end of the program waits for the handlings under way only so long: one that outlasts the wait is cut
// short and leaves neither an answer nor a row (the log is about to close).
TEST_F(TcpListenerTest, FinishingCutsShortAHandlingThatOutlastsTheWait)
{
    // The build sleeps 2 s longer than CutShortWaitMs, so the handling outlasts the wait given at
    // the end of the program.
    std::atomic<bool> building{false};
    fake.answer = [&](const FieldList& f) {
        building = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(HL7Listen::CutShortWaitMs + 2000));
        return fakeAnswer(f);
    };
    const quint16 p = port;
    auto future = std::async(std::launch::async, [=] { return exchange(p, {framed(query("DOE000"))}); });
    ASSERT_TRUE(spinUntil([&] { return building.load(); }));
    transports->stopAll();
    // finishHandlings gives up after 100 ms and returns false while the handling is still running.
    EXPECT_FALSE(transports->listener().finishHandlings(100));
    // The cut-short handling must still end and leave the listener idle.
    EXPECT_TRUE(transports->listener().waitForIdle(10'000));
    const Exchange result = future.get();
    EXPECT_TRUE(result.closed);
    EXPECT_EQ(result.received, "");
    // The cut-short handling left no row and sent nothing before the close.
    EXPECT_TRUE(fake.rows().empty());
}

TEST(TcpPortText, NumbersAndServiceNamesListenOtherTextsAreErrors)
{
    // Leading zeros are accepted; "065535" gives 65535.
    EXPECT_EQ(tcpPortOf("5000"), 5000);
    EXPECT_EQ(tcpPortOf("065535"), 65535);
    // Empty text, values past 65535, overflowing or negative numbers, spaces and unknown names all
    // throw TransportError.
    for (const char* bad : {"", "65536", "99999999999999999999", "-1", " 5000", "50 00", "no-such-service-here"})
        EXPECT_THROW(tcpPortOf(bad), TransportError) << "'" << bad << "'";
    // Service names are checked only where the system's service table file exists.
    if (std::filesystem::exists("/etc/services")) {
        EXPECT_EQ(tcpPortOf("http"), 80);
    }
}

TEST(TcpPortText, PortInUseIsNotListening)
{
    app();
    QTcpServer other;
    // Another server holds a system-chosen port, so listenTcp on that same port must fail.
    ASSERT_TRUE(other.listen(QHostAddress::AnyIPv4, 0));
    FakeServices fake;
    Transports transports(fake.services());
    EXPECT_FALSE(transports.listenTcp(std::to_string(other.serverPort())));
    EXPECT_FALSE(transports.isListening());
}

// --- independent MLLP clients ---------------------------------------------------------------------------

// Runs a program while the listener is served; returns its standard output.
std::string runPeer(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    // Returns empty output if the program does not start within 5 s; spinUntil, as in
    // whileServing, keeps this thread's event loop serving the listener while the program runs,
    // for up to 30 s.
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(5000))
        return {};
    spinUntil([&] { return process.state() == QProcess::NotRunning; }, 30'000);
    if (exitCode)
        *exitCode = process.exitCode();
    // Standard error is appended to standard output, so failure messages appear in the checks'
    // output.
    return process.readAllStandardOutput().toStdString() + process.readAllStandardError().toStdString();
}

// An outside MLLP client, mllp_send, sends a sample request and must print the listener's answer.
TEST_F(TcpListenerTest, Python3Hl7MllpSendGetsTheAnswer)
{
#ifdef _WIN32
    GTEST_SKIP() << "mllp_send is a Linux program: not run by the Windows build";
#endif
    if (!std::filesystem::exists("/usr/bin/mllp_send"))
        GTEST_SKIP() << "python3-hl7 (mllp_send) is not installed";
    // The sample's frame has no CR before FS, as in the "FS CR without CR" table case.
    const std::string file = std::string(DOVEX_SHARED_DIR) + "/fixtures/hl7/qry_q01_v23_local_no_cr_before_fs.mllp";
    if (!std::filesystem::exists(file))
        GTEST_SKIP() << "sample " << file << " is absent";
    int code = -1;
    const std::string out = runPeer("/usr/bin/mllp_send",
                                    {"-p", QString::number(port), "-f", QString::fromStdString(file), "127.0.0.1"},
                                    &code);
    EXPECT_EQ(code, 0) << out;
    // The answer acknowledges the sample's message control id and carries its patient segment.
    EXPECT_NE(out.find("MSA|AA|Q000123"), std::string::npos) << out;
    EXPECT_NE(out.find("PID|1||12345^SMITH^JOHN"), std::string::npos) << out;
    const auto rows = fake.rows();
    ASSERT_EQ(rows.size(), 1u);
    // The logged request starts with the sample's MSH segment.
    EXPECT_EQ(rows[0].request.rfind("MSH|^~\\&|LAB|LABFAC|PMS|CLINIC|", 0), 0u);
}

// The @medplum/hl7 client sends a QRY^Q01 for chart doe000 and must receive the acknowledgement
// with the upper-case chart.
TEST_F(TcpListenerTest, MedplumHl7ClientGetsTheAnswer)
{
#ifdef _WIN32
    GTEST_SKIP() << "node is a Linux program: not run by the Windows build";
#endif
    const std::string modules = std::string(DOVEX_SOURCE_DIR) + "/.deps/npm/node_modules";
    if (!std::filesystem::exists(modules + "/@medplum/hl7"))
        GTEST_SKIP() << "@medplum/hl7 is not installed in .deps/npm (scripts/install-deps installs it)";
    if (!std::filesystem::exists("/usr/bin/node"))
        GTEST_SKIP() << "node is not installed";
    // The script takes port and chart from its last two arguments, prints the answer one segment
    // per line, and exits 0 on success, 1 on error and 2 after its own 20-second time-out.
    const std::string script = R"(
const { Hl7Client } = require('@medplum/hl7');
const { Hl7Message } = require('@medplum/core');
const [port, chart] = process.argv.slice(-2);
const text = 'MSH|^~\\&|LCM|ZERIDUZ|DIZEDIR||201103150930||QRY^Q01|MSG00417|P|2.3\r' +
  'QRD|201103150930|R|I|Q00417|||1^RD|' + chart + '|DEM|LAB01';
const client = new Hl7Client({ host: '127.0.0.1', port: Number(port) });
client.sendAndWait(Hl7Message.parse(text))
  .then((answer) => { console.log(answer.toString().split('\r').join('\n')); client.close(); process.exit(0); })
  .catch((err) => { console.error(String(err)); client.close(); process.exit(1); });
setTimeout(() => { console.error('timed out'); process.exit(2); }, 20000);
)";
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // NODE_PATH lets the script's require calls find the modules under .deps/npm.
    env.insert("NODE_PATH", QString::fromStdString(modules));
    process.setProcessEnvironment(env);
    // "--" ends node's own options, so the port and chart reach the script's argv.
    process.start("/usr/bin/node", {"-e", QString::fromStdString(script), "--", QString::number(port), "doe000"});
    ASSERT_TRUE(process.waitForStarted(5000));
    spinUntil([&] { return process.state() == QProcess::NotRunning; }, 30'000);
    const std::string out = process.readAllStandardOutput().toStdString();
    EXPECT_EQ(process.exitCode(), 0) << out << process.readAllStandardError().toStdString();
    // The acknowledgement carries the message control id from the script's MSH.
    EXPECT_NE(out.find("MSA|AA|MSG00417"), std::string::npos) << out;
    EXPECT_NE(out.find("PID|1||DOE000"), std::string::npos) << out;
}

} // namespace

#ifdef LCM_QUERY
namespace {

// The LCM_QUERY program, run against the listener, prints the answer and returns 0 when answered,
// 1 when closed without an answer, and 2 when it cannot connect or its arguments lack a chart or
// port.
TEST_F(TcpListenerTest, LcmQueryPrintsTheAnswerAndTellsByItsExitStatus)
{
    QTemporaryDir tmp;
    // An ACK message written unframed to a file, which the listener closes without answering.
    const QString ack = tmp.filePath("ack.hl7");
    {
        QFile out(ack);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(query("DOE000", "ACK")));
    }
    const QString fixtures = QString(DOVEX_SHARED_DIR) + "/fixtures/hl7/";
    const QString target = "127.0.0.1:" + QString::number(port);
    // Listening on port 0 and closing again yields a port number on which nobody listens.
    QTcpServer closedPortHolder;
    ASSERT_TRUE(closedPortHolder.listen(QHostAddress::AnyIPv4, 0));
    const QString deadTarget = "127.0.0.1:" + QString::number(closedPortHolder.serverPort());
    closedPortHolder.close();

    struct Case {
        const char* name;
        QStringList args;
        int exitCode;
        std::string output; // a line sequence the standard output holds
    };
    const std::vector<Case> cases = {
        {"chart number", {target, "doe000"}, 0, "PID|1||DOE000\n"},
        {"unframed file", {target, "--file", fixtures + "qry_q01_v23_local.hl7"}, 0,
         "MSH|^~\\&|DOVEX||LCM||20110315093000||ADT^A19|1|P|2.3\nMSA|AA|Q000123\nPID|1||12345^SMITH^JOHN\n"},
        {"framed file", {target, "--file", fixtures + "qry_q01_v23_local_crfscr.mllp"}, 0,
         "MSH|^~\\&|DOVEX||LCM||20110315093000||ADT^A19|1|P|2.3\nMSA|AA|Q000123\nPID|1||12345^SMITH^JOHN\n"},
        {"not a query: closed without answer", {target, "--file", ack}, 1, ""},
        {"nobody listening", {deadTarget, "X"}, 2, ""},
        {"no chart number", {target}, 2, ""},
        {"no port", {"127.0.0.1", "X"}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // File cases whose sample is missing are skipped; the file path is the last argument.
        if (c.args.contains("--file") && !QFile::exists(c.args.last())) {
            std::cout << "sample " << c.args.last().toStdString() << " is absent; case skipped\n";
            continue;
        }
        QProcess process;
        process.start(LCM_QUERY, c.args);
        ASSERT_TRUE(process.waitForStarted(5000));
        spinUntil([&] { return process.state() == QProcess::NotRunning; }, 30'000);
        QByteArray printed = process.readAllStandardOutput();
#ifdef _WIN32
        printed.replace("\r\n", "\n"); // a console program's lines end in CR LF there
#endif
        const std::string out = printed.toStdString();
        EXPECT_EQ(process.exitCode(), c.exitCode) << process.readAllStandardError().toStdString();
        if (c.exitCode == 0) {
            // Each answered case starts with the same MSH line and an MSA|AA acknowledgement.
            EXPECT_EQ(out.rfind("MSH|^~\\&|DOVEX||LCM||20110315093000||ADT^A19|1|P|2.3\nMSA|AA|", 0), 0u) << out;
            EXPECT_NE(out.find(c.output), std::string::npos) << out;
        } else {
            // Failing runs print nothing on standard output.
            EXPECT_EQ(out, "");
        }
    }
}

} // namespace
#endif
