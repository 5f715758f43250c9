// The shared-folder transport on real folders.
#include "TransportFakes.h"
#include "transport/Transports.h"
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace transport;
using namespace transport::testing;
namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

class RequestFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        requestDir = fs::path(tmp.path().toStdString()) / "requests";
        resultDir = fs::path(tmp.path().toStdString()) / "results";
        fs::create_directories(requestDir);
        fs::create_directories(resultDir);
        // One folder setting with a trailing separator, one without.
        fake.set("NetworkRequest", requestDir.string());
        fake.set("NetworkResult", resultDir.string() + "/");
        transports = std::make_unique<Transports>(fake.services());
        transports->enableFileCheck();
    }

    fs::path result() const { return resultDir / "Patient.dat"; }

    static std::string answerFor(const std::string& chart)
    {
        FieldList fields;
        BuildFieldList(query(chart), fields);
        return fakeAnswer(fields);
    }

    // Serves the poll until the request file has gone and the poll has run once more.
    bool served(const fs::path& request)
    {
        const bool gone = spinUntil([&] { return !fs::exists(request); }, 5000);
        spinFor(3 * Transports::FileCheckIntervalMs);
        return gone;
    }

    QTemporaryDir tmp;
    fs::path requestDir, resultDir;
    FakeServices fake;
    std::unique_ptr<Transports> transports;
};

TEST_F(RequestFolderTest, RequestFileIsAnsweredIntoPatientDatWhateverTheCaseOfItsName)
{
    struct Case {
        const char* fileName;
        std::string bytes;
        std::string chart;
    };
    const std::vector<Case> cases = {
        {"request.dat", framed(query("doe000")), "DOE000"},
        {"REQUEST.DAT", framed(query("ROE111")), "ROE111"},
        {"Request.Dat", framed(query("A1"), false), "A1"},
        {"request.dat", query("B2") + "\r" + FS + "\r", "B2"}, // no start of block: taken from its first byte
        {"request.dat", framed(query("C3")) + std::string(70'000, 'x'), "C3"}, // the whole long file goes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName);
        const std::size_t rowsBefore = fake.rows().size();
        writeFile(requestDir / c.fileName, c.bytes);
        ASSERT_TRUE(served(requestDir / c.fileName));
        EXPECT_EQ(readFile(result()), answerFor(c.chart)) << "an earlier Patient.dat is replaced";
        const auto rows = fake.rows();
        ASSERT_EQ(rows.size(), rowsBefore + 1);
        EXPECT_EQ(rows.back().recPort, requestDir.string());
        EXPECT_EQ(rows.back().repPort, resultDir.string() + "/");
        EXPECT_EQ(rows.back().request, query(c.chart));
    }
    EXPECT_TRUE(fake.errors().empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(resultDir), fs::directory_iterator()), 1)
        << "no temporary file is left beside Patient.dat";
}

TEST_F(RequestFolderTest, LongAnswerIsWrittenWhole)
{
    fake.answer = [](const FieldList& f) { return fakeAnswer(f, 100'000); };
    writeFile(requestDir / "request.dat", framed(query("DOE000")));
    ASSERT_TRUE(served(requestDir / "request.dat"));
    FieldList fields;
    BuildFieldList(query("DOE000"), fields);
    EXPECT_EQ(readFile(result()), fakeAnswer(fields, 100'000));
}

// A request that fails is set aside as request.bad (the next failure replaces it) and leaves its row with
// the error shown; one that is not a patient query is deleted without row. Polling goes on.
TEST_F(RequestFolderTest, FailedRequestsAreSetAsideAndLoggedAndPollingGoesOn)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool reported;
        std::string rowRequest; // REQUEST of the failure's row
    };
    const std::string noEnd = std::string(1, VT) + query("DOE000");
    // Only the first 65,575 bytes are read: an end of frame beyond them is never seen.
    const std::string endTooFar = noEnd + std::string(65'575, ' ') + "\r" + FS + "\r";
    const std::vector<Case> cases = {
        {"no end of frame", noEnd, true, noEnd},
        {"one segment", framed("msh|^~\\&|LCM"), true, "MSH|^~\\&|LCM"},
        {"an acknowledgement", framed(query("DOE000", "ACK")), false, ""},
        {"end of frame past the bytes read", endTooFar, true, endTooFar.substr(0, UnframedLogBytes) + "... (65575 bytes received in all)"},
    };
    const fs::path bad = requestDir / "request.bad";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t errorsBefore = fake.errors().size();
        const std::size_t rowsBefore = fake.rows().size();
        fs::remove(bad);
        writeFile(requestDir / "request.dat", c.bytes);
        ASSERT_TRUE(served(requestDir / "request.dat"));
        EXPECT_FALSE(fs::exists(result()));
        EXPECT_EQ(fake.errors().size(), errorsBefore + (c.reported ? 1 : 0));
        const auto rows = fake.rows();
        ASSERT_EQ(rows.size(), rowsBefore + (c.reported ? 1 : 0));
        if (!c.reported) {
            EXPECT_FALSE(fs::exists(bad));
            continue;
        }
        EXPECT_EQ(readFile(bad), c.bytes) << "the whole file is set aside";
        EXPECT_EQ(rows.back().recPort, requestDir.string());
        EXPECT_EQ(rows.back().repPort, resultDir.string() + "/");
        EXPECT_EQ(rows.back().request, c.rowRequest);
        EXPECT_EQ(rows.back().fixedResult, fake.errors().back());
    }
    EXPECT_EQ(fake.answerCalls.load(), 0);
    writeFile(requestDir / "request.dat", framed(query("DOE000")));
    ASSERT_TRUE(served(requestDir / "request.dat"));
    EXPECT_EQ(readFile(result()), answerFor("DOE000"));
}

// The row is written before the answer is stored: when it cannot be written, no Patient.dat appears, the
// request is set aside with the bytes read, and the error is shown; with the log back the next is answered.
TEST_F(RequestFolderTest, AnswerIsNotStoredWhenItsRowCannotBeWritten)
{
    fake.beforeRow = [](const LogRow&) { throw std::runtime_error("log.dbf: the table is locked by another user"); };
    const std::string request = framed(query("DOE000"));
    writeFile(requestDir / "request.dat", request);
    ASSERT_TRUE(served(requestDir / "request.dat"));
    EXPECT_FALSE(fs::exists(result()));
    EXPECT_EQ(readFile(requestDir / "request.bad"), request);
    ASSERT_EQ(fake.errors().size(), 1u);
    EXPECT_EQ(fake.errors()[0], "log.dbf: the table is locked by another user");
    EXPECT_TRUE(fake.rows().empty());

    fake.beforeRow = nullptr;
    writeFile(requestDir / "request.dat", framed(query("ROE111")));
    ASSERT_TRUE(served(requestDir / "request.dat"));
    EXPECT_EQ(readFile(result()), answerFor("ROE111"));
    EXPECT_EQ(fake.rows().size(), 1u);
}

// While an error is being shown (a message box open for long, with its own event loop), the poll goes on:
// a valid request written after a garbage one is answered within a few ticks.
TEST_F(RequestFolderTest, PollingGoesOnWhileAnErrorIsShown)
{
    bool answeredMeanwhile = false;
    fake.onError = [&](const std::string&) {
        if (fake.errors().size() > 1)
            return;
        writeFile(requestDir / "request.dat", framed(query("DOE000")));
        answeredMeanwhile = spinUntil([&] { return fs::exists(result()); }, 10 * Transports::FileCheckIntervalMs);
    };
    writeFile(requestDir / "request.dat", "garbage");
    ASSERT_TRUE(spinUntil([&] { return !fake.errors().empty(); }, 5000));
    spinFor(100);
    EXPECT_TRUE(answeredMeanwhile);
    EXPECT_EQ(readFile(result()), answerFor("DOE000"));
    EXPECT_EQ(readFile(requestDir / "request.bad"), "garbage");
    EXPECT_EQ(fake.errors().size(), 1u);
}

TEST_F(RequestFolderTest, RequestStillHeldByItsWriterIsLeftForALaterTick)
{
    const fs::path request = requestDir / "request.dat";
    writeFile(request, framed(query("DOE000")));
    // The writer holds the file the way each system's writers do: open without sharing on Windows,
    // under an exclusive lock elsewhere.
#ifdef _WIN32
    const HANDLE held = CreateFileW(request.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
#else
    const int fd = ::open(request.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
#endif
    spinFor(5 * Transports::FileCheckIntervalMs);
    EXPECT_TRUE(fs::exists(request));
    EXPECT_FALSE(fs::exists(result()));
    EXPECT_TRUE(fake.errors().empty());
#ifdef _WIN32
    CloseHandle(held);
#else
    ::close(fd);
#endif
    ASSERT_TRUE(served(request));
    EXPECT_EQ(readFile(result()), answerFor("DOE000"));
}

TEST_F(RequestFolderTest, ResultFolderFaultIsShownOnceAndPollingResumes)
{
    fake.answerResult = DataSentOk;
    fs::remove_all(resultDir);
    writeFile(requestDir / "request.dat", framed(query("DOE000")));
    ASSERT_TRUE(served(requestDir / "request.dat"));
    spinFor(1000);
    ASSERT_EQ(fake.errors().size(), 1u);
    EXPECT_EQ(readFile(requestDir / "request.bad"), framed(query("DOE000")));
    // The answer's row, then the row of its failure.
    const auto rows = fake.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].fixedResult, DataSentOk);
    EXPECT_EQ(rows[1].fixedResult, fake.errors()[0]);
    EXPECT_EQ(rows[1].request, query("DOE000"));

    fs::create_directories(resultDir);
    writeFile(requestDir / "request.dat", framed(query("ROE111")));
    ASSERT_TRUE(served(requestDir / "request.dat"));
    EXPECT_EQ(readFile(result()), answerFor("ROE111"));
    EXPECT_EQ(fake.rows().size(), 3u);
}

#ifndef _WIN32
// An entry named request.dat that is not a regular file is never opened as a request: a FIFO does not
// hold the poll, a symbolic link does not lead it to a file elsewhere. Each is refused with its row and
// message and moved aside (the entry itself), and polling goes on.
TEST_F(RequestFolderTest, FifoOrSymbolicLinkIsNotRead)
{
    const fs::path elsewhere = fs::path(tmp.path().toStdString()) / "elsewhere.dat";
    writeFile(elsewhere, framed(query("DOE000")));
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* kind;
        fs::file_type type;
    };
    const std::vector<Case> cases = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a FIFO", fs::file_type::fifo},
        {"symbolic link", [&](const fs::path& p) { fs::create_symlink(elsewhere, p); }, "a symbolic link",
         fs::file_type::symlink},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "a folder", fs::file_type::directory},
    };
    const fs::path bad = requestDir / "request.bad";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bad);
        const std::size_t before = fake.errors().size();
        c.make(requestDir / "REQUEST.DAT");
        ASSERT_TRUE(served(requestDir / "REQUEST.DAT"));
        ASSERT_EQ(fake.errors().size(), before + 1);
        EXPECT_EQ(fake.errors().back(), (requestDir / "REQUEST.DAT").string() + " is " + c.kind +
                                            ", not a regular file: it is not read");
        const auto rows = fake.rows();
        ASSERT_EQ(rows.size(), before + 1);
        EXPECT_EQ(rows.back().request, "");
        EXPECT_EQ(rows.back().fixedResult, fake.errors().back());
        EXPECT_EQ(fs::symlink_status(bad).type(), c.type) << "the entry itself is moved aside";
    }
    EXPECT_EQ(readFile(elsewhere), framed(query("DOE000"))) << "the link's target is left alone";
    EXPECT_EQ(fake.answerCalls.load(), 0);
    EXPECT_FALSE(fs::exists(result()));

    writeFile(requestDir / "request.dat", framed(query("ROE111")));
    ASSERT_TRUE(served(requestDir / "request.dat"));
    EXPECT_EQ(readFile(result()), answerFor("ROE111"));
}
#endif

TEST_F(RequestFolderTest, StoppedPollLeavesRequestsAlone)
{
    transports->stopAll();
    writeFile(requestDir / "request.dat", framed(query("DOE000")));
    spinFor(5 * Transports::FileCheckIntervalMs);
    EXPECT_TRUE(fs::exists(requestDir / "request.dat"));
    transports->enableFileCheck();
    ASSERT_TRUE(served(requestDir / "request.dat"));
    EXPECT_EQ(readFile(result()), answerFor("DOE000"));
}

} // namespace
