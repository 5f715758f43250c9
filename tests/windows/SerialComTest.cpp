// The serial transport on Windows COM ports: Wine maps COM7 and COM8 onto the two ends of a socat
// pseudo-terminal pair (the fixture com-pair.sh); the transport opens \\.\COM7, the test plays the
// laboratory on COM8 through the Windows communications API.
#include "TransportFakes.h"
#include "transport/RequestLimits.h"
#include "transport/Transports.h"
#include <gtest/gtest.h>
#include <windows.h>

using namespace transport;
using namespace transport::testing;

namespace {

// Each test gets a Transports listening on COM7 through the fake services, and a handle on COM8
// that plays the laboratory; tests are skipped when COM8 cannot be opened.
class SerialComTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        // Share mode 0 opens COM8 without sharing, so this handle is the only one on the
        // laboratory's end.
        peer = CreateFileA("\\\\.\\COM8", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (peer == INVALID_HANDLE_VALUE)
            GTEST_SKIP() << "COM8 is not mapped to a pseudo-terminal (the CTest fixture com-pair.sh maps it)";
        COMMTIMEOUTS timeouts{};
        // With the other timeouts left at zero, ReadFile returns at once even when nothing has
        // arrived, so answer() can poll inside spinUntil while the event loop keeps the transport
        // running.
        timeouts.ReadIntervalTimeout = MAXDWORD; // reads return at once with what is there
        SetCommTimeouts(peer, &timeouts);
        // The rows test expects "COM7" as recPort, so the setting has to name COM7 before the
        // services are built.
        fake.set("CommPort", "COM7");
        transports = std::make_unique<Transports>(fake.services());
        transports->openSerial(7);
        ASSERT_TRUE(transports->isSerialOpen());
    }
    void TearDown() override
    {
        transports.reset();
        if (peer != INVALID_HANDLE_VALUE)
            CloseHandle(peer);
    }

    void send(const std::string& bytes)
    {
        DWORD put = 0;
        // A failed ASSERT here returns only from send(); the failure is still recorded against the
        // test.
        ASSERT_TRUE(WriteFile(peer, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
        ASSERT_EQ(put, bytes.size());
    }

    // Serves the line until an answer's end (FS CR) has come back or timeoutMs has passed.
    std::string answer(int timeoutMs = 10'000)
    {
        std::string got;
        spinUntil([&] {
            char buffer[4096];
            DWORD n = 0;
            // Drains every byte waiting on the line; the loop stops at the first read that returns
            // none.
            while (ReadFile(peer, buffer, sizeof buffer, &n, nullptr) && n > 0)
                got.append(buffer, n);
            return got.find(std::string(1, FS) + "\r") != std::string::npos;
        }, timeoutMs);
        return got;
    }

    // The expected reply, built by the same fake builder from the field list of the unframed
    // query.
    static std::string answerFor(const std::string& chart)
    {
        FieldList fields;
        BuildFieldList(query(chart), fields);
        return fakeAnswer(fields);
    }

    HANDLE peer = INVALID_HANDLE_VALUE;
    FakeServices fake;
    std::unique_ptr<Transports> transports;
};

TEST_F(SerialComTest, DeviceNameIsTheWin32NameOfTheComPort)
{
    EXPECT_EQ(serialDeviceName(7), "\\\\.\\COM7");
    EXPECT_EQ(serialDeviceName(12), "\\\\.\\COM12");
}

TEST_F(SerialComTest, RequestsInPiecesAndWholeAreAnsweredAndLogged)
{
    const std::string request = framed(query("DOE000"));
    // Cutting at byte 25 and spinning 100 ms makes the request arrive in two pieces that the
    // transport has to join.
    send(request.substr(0, 25));
    spinFor(100);
    send(request.substr(25));
    EXPECT_EQ(answer(), answerFor("DOE000"));
    send(framed(query("ROE111")));
    EXPECT_EQ(answer(), answerFor("ROE111"));
    // Gives the transport time to record the second row before the rows are read.
    spinFor(200);
    const auto rows = fake.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].request, query("DOE000"));
    EXPECT_EQ(rows[0].recPort, "COM7");
    EXPECT_EQ(rows[1].request, query("ROE111"));
    EXPECT_TRUE(fake.errors().empty());
}

TEST_F(SerialComTest, LongAnswerIsWrittenWhole)
{
    // Pads the answer to at least 10,000 bytes, so answer() gets twice the usual timeout.
    fake.answer = [](const FieldList& f) { return fakeAnswer(f, 10'000); };
    send(framed(query("DOE000")));
    const std::string got = answer(20'000);
    FieldList fields;
    BuildFieldList(query("DOE000"), fields);
    EXPECT_EQ(got, fakeAnswer(fields, 10'000));
}

TEST(SerialComOpening, PortWithoutADeviceIsATransportError)
{
    app();
    FakeServices fake;
    Transports transports(fake.services());
    // No device backs COM42, so openSerial throws and the port stays closed.
    EXPECT_THROW(transports.openSerial(42), TransportError);
    EXPECT_FALSE(transports.isSerialOpen());
}

} // namespace
