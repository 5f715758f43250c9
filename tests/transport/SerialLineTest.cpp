// The serial transport on a pseudo-terminal pair made by socat: our end is opened through the device
// pattern, the test plays the laboratory on the other end.
#include "TransportFakes.h"
#include "transport/RequestLimits.h"
#include "transport/Transports.h"
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace transport;
using namespace transport::testing;

namespace {

class SerialLineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        if (!std::filesystem::exists("/usr/bin/socat"))
            GTEST_SKIP() << "socat is not installed";
        const std::string dir = tmp.path().toStdString();
        // Device names unique per process: the serial port's lock file is named after the device's name.
        const std::string tag = std::to_string(::getpid());
        ourEnd = dir + "/ttyV" + tag + "_1";
        peerEnd = dir + "/peer" + tag + "_1";
        socat.start("/usr/bin/socat", {"pty,raw,echo=0,link=" + QString::fromStdString(ourEnd),
                                       "pty,raw,echo=0,link=" + QString::fromStdString(peerEnd)});
        ASSERT_TRUE(socat.waitForStarted(5000));
        ASSERT_TRUE(spinUntil([&] { return std::filesystem::exists(ourEnd) && std::filesystem::exists(peerEnd); },
                              5000));
        ::setenv("DOVEX_SERIAL_DEVICE_PATTERN", (dir + "/ttyV" + tag + "_%d").c_str(), 1);

        peer = ::open(peerEnd.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(peer, 0);
        termios t{};
        ::tcgetattr(peer, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(peer, TCSANOW, &t);

        transports = std::make_unique<Transports>(fake.services());
        transports->openSerial(1);
        ASSERT_TRUE(transports->isSerialOpen());
    }
    void TearDown() override
    {
        transports.reset();
        if (peer >= 0)
            ::close(peer);
        if (socat.state() != QProcess::NotRunning) {
            socat.terminate();
            socat.waitForFinished(3000);
        }
        ::unsetenv("DOVEX_SERIAL_DEVICE_PATTERN");
    }

    void send(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(peer, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else
                spinFor(5);
        }
    }

    // Serves the line until an answer's end (FS CR) has come back or timeoutMs has passed.
    std::string answer(int timeoutMs = 5000)
    {
        std::string got;
        spinUntil([&] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(peer, buffer, sizeof buffer)) > 0)
                got.append(buffer, static_cast<std::size_t>(n));
            return got.find(std::string(1, FS) + "\r") != std::string::npos;
        }, timeoutMs);
        return got;
    }

    static std::string answerFor(const std::string& chart)
    {
        FieldList fields;
        BuildFieldList(query(chart), fields);
        return fakeAnswer(fields);
    }

    QTemporaryDir tmp;
    QProcess socat;
    std::string ourEnd, peerEnd;
    int peer = -1;
    FakeServices fake;
    std::unique_ptr<Transports> transports;
};

TEST_F(SerialLineTest, RequestsAreAnsweredAndLoggedAsTheyArrived)
{
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string chart;      // answered chart; empty: nothing comes back and no row
        std::string rowRequest; // REQUEST of the row
    };
    fake.answerResult = "the builder's result";
    const std::string lower = framed(query("doe000"));
    const std::vector<Case> cases = {
        {"whole", {framed(query("DOE000"))}, "DOE000", query("DOE000")},
        {"in pieces with noise first", {"\x05\xff noise", lower.substr(0, 30), lower.substr(30, 50), lower.substr(80)},
         "DOE000", query("doe000")},
        {"without the CR before FS", {framed(query("ROE111"), false)}, "ROE111", query("ROE111")},
        {"a framed acknowledgement", {framed(query("DOE000", "ACK"))}, "", ""},
        {"two in one write: the second goes with the first", {framed(query("A1")) + framed(query("B2"))}, "A1",
         query("A1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t rowsBefore = fake.rows().size();
        for (const std::string& piece : c.pieces) {
            send(piece);
            spinFor(100);
        }
        if (c.chart.empty()) {
            EXPECT_EQ(answer(500), "");
            EXPECT_EQ(fake.rows().size(), rowsBefore);
            continue;
        }
        EXPECT_EQ(answer(), answerFor(c.chart));
        spinFor(200);
        const auto rows = fake.rows();
        ASSERT_EQ(rows.size(), rowsBefore + 1);
        EXPECT_EQ(rows.back().request, c.rowRequest);
        EXPECT_EQ(rows.back().recPort, "COM1");
        EXPECT_EQ(rows.back().repPort, "COM1");
        EXPECT_EQ(rows.back().fixedResult, "the builder's result");
    }
    // Nothing of the dropped second request is left to spoil the next one.
    send(framed(query("C3")));
    EXPECT_EQ(answer(), answerFor("C3"));
    EXPECT_TRUE(fake.errors().empty());
}

// Line noise holding an end of frame (FS CR) before any start of block completes nothing: the requests that
// follow, each arriving in pieces, are answered and logged, and no error is shown.
TEST_F(SerialLineTest, AStrayEndOfFrameDoesNotSpoilTheRequestsThatFollow)
{
    send("\x05" + std::string(1, FS) + "\r");
    spinFor(100);
    for (const std::string chart : {"DOE000", "ROE111", "POE222"}) {
        SCOPED_TRACE(chart);
        const std::string request = framed(query(chart));
        for (std::size_t at = 0; at < request.size(); at += 25) {
            send(request.substr(at, 25));
            spinFor(30);
        }
        EXPECT_EQ(answer(), answerFor(chart));
    }
    spinFor(200);
    EXPECT_TRUE(fake.errors().empty()) << ::testing::PrintToString(fake.errors());
    const auto rows = fake.rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].request, query("DOE000"));
    EXPECT_EQ(rows[2].request, query("POE222"));
}

TEST_F(SerialLineTest, LongAnswerIsWrittenWhole)
{
    fake.answer = [](const FieldList& f) { return fakeAnswer(f, 10'000); };
    send(framed(query("DOE000")));
    const std::string got = answer(20'000);
    EXPECT_GE(got.size(), 10'000u);
    FieldList fields;
    BuildFieldList(query("DOE000"), fields);
    EXPECT_EQ(got, fakeAnswer(fields, 10'000));
}

TEST_F(SerialLineTest, MalformedRequestIsReportedAndLoggedAndDoesNotSpoilTheNextOne)
{
    // A framed text of one segment whose own bytes hold a further start of block.
    send(framed("MSH|\x0B|X"));
    spinFor(300);
    ASSERT_EQ(fake.errors().size(), 1u);
    auto rows = fake.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].recPort, "COM1");
    EXPECT_EQ(rows[0].request, "MSH|\x0B|X");
    EXPECT_EQ(rows[0].fixedResult, fake.errors()[0]);
    send(framed(query("DOE000")));
    EXPECT_EQ(answer(), answerFor("DOE000"));
}

// The row is written before the answer goes out: when it cannot be written, nothing is sent, the error is
// shown, and the next request (with the log back) is answered.
TEST_F(SerialLineTest, AnswerIsNotSentWhenItsRowCannotBeWritten)
{
    fake.beforeRow = [](const LogRow&) { throw std::runtime_error("log.dbf: the table is locked by another user"); };
    send(framed(query("DOE000")));
    EXPECT_EQ(answer(1000), "");
    ASSERT_TRUE(spinUntil([&] { return !fake.errors().empty(); }, 2000));
    EXPECT_EQ(fake.errors()[0], "log.dbf: the table is locked by another user");
    EXPECT_TRUE(fake.rows().empty());

    fake.beforeRow = nullptr;
    send(framed(query("ROE111")));
    EXPECT_EQ(answer(), answerFor("ROE111"));
    EXPECT_EQ(fake.rows().size(), 1u);
}

// While an error is being shown (a message box open for long, with its own event loop), the line goes on
// answering.
TEST_F(SerialLineTest, LineKeepsAnsweringWhileAnErrorIsShown)
{
    std::string answeredMeanwhile;
    fake.onError = [&](const std::string&) {
        if (fake.errors().size() > 1)
            return;
        send(framed(query("DOE000")));
        answeredMeanwhile = answer(5000);
    };
    send(framed("MSH|one segment"));
    ASSERT_TRUE(spinUntil([&] { return !answeredMeanwhile.empty(); }, 10'000));
    EXPECT_EQ(answeredMeanwhile, answerFor("DOE000"));
    EXPECT_EQ(fake.errors().size(), 1u);
}

TEST_F(SerialLineTest, NoiseBeyondTheCapIsDroppedSoALaterRequestIsAnswered)
{
    fake.set("MaxRequestBytes", "2000");
    // A start of block that never completes, then a long run of noise.
    send(std::string(1, VT) + "MSH|");
    for (int i = 0; i < 5; ++i) {
        send(std::string(1000, 'x'));
        spinFor(50);
    }
    send(framed(query("DOE000")));
    EXPECT_EQ(answer(), answerFor("DOE000"));
}

TEST_F(SerialLineTest, LostDeviceIsReportedOnce)
{
    socat.terminate();
    socat.waitForFinished(3000);
    spinFor(1500);
    ASSERT_EQ(fake.errors().size(), 1u) << ::testing::PrintToString(fake.errors());
    EXPECT_FALSE(transports->isSerialOpen()) << fake.errors()[0];
}

TEST(SerialPortOpening, MissingDeviceIsATransportError)
{
    app();
    QTemporaryDir tmp;
    ::setenv("DOVEX_SERIAL_DEVICE_PATTERN", (tmp.path().toStdString() + "/none%d").c_str(), 1);
    FakeServices fake;
    Transports transports(fake.services());
    EXPECT_THROW(transports.openSerial(3), TransportError);
    EXPECT_FALSE(transports.isSerialOpen());
    ::unsetenv("DOVEX_SERIAL_DEVICE_PATTERN");
}

} // namespace

namespace {

TEST(SerialPortOpening, DeviceNamesFollowThePortNumber)
{
    ::unsetenv("DOVEX_SERIAL_DEVICE_PATTERN");
    EXPECT_EQ(serialDeviceName(1), "/dev/ttyS0");
    EXPECT_EQ(serialDeviceName(9), "/dev/ttyS8");
    ::setenv("DOVEX_SERIAL_DEVICE_PATTERN", "/tmp/x/ttyV%d", 1);
    EXPECT_EQ(serialDeviceName(4), "/tmp/x/ttyV4");
    ::unsetenv("DOVEX_SERIAL_DEVICE_PATTERN");
}

} // namespace
