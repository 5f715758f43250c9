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

TEST_F(RequestFolderTest, UnusableRequestsAreDeletedWithoutAnswerAndPollingGoesOn)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool reported;
    };
    const std::vector<Case> cases = {
        {"no end of frame", std::string(1, VT) + query("DOE000"), true},
        {"one segment", framed("MSH|^~\\&|LCM"), true},
        {"an acknowledgement", framed(query("DOE000", "ACK")), false},
        // Only the first 65,575 bytes are read: an end of frame beyond them is never seen.
        {"end of frame past the bytes read", std::string(1, VT) + query("DOE000") + std::string(65'575, ' ') + "\r" +
                                                 FS + "\r",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t errorsBefore = fake.errors().size();
        writeFile(requestDir / "request.dat", c.bytes);
        ASSERT_TRUE(served(requestDir / "request.dat"));
        EXPECT_FALSE(fs::exists(result()));
        EXPECT_TRUE(fake.rows().empty());
        EXPECT_EQ(fake.errors().size(), errorsBefore + (c.reported ? 1 : 0));
    }
    writeFile(requestDir / "request.dat", framed(query("DOE000")));
    ASSERT_TRUE(served(requestDir / "request.dat"));
    EXPECT_EQ(readFile(result()), answerFor("DOE000"));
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
    fs::remove_all(resultDir);
    writeFile(requestDir / "request.dat", framed(query("DOE000")));
    ASSERT_TRUE(served(requestDir / "request.dat"));
    spinFor(1000);
    EXPECT_EQ(fake.errors().size(), 1u);
    EXPECT_TRUE(fake.rows().empty());

    fs::create_directories(resultDir);
    writeFile(requestDir / "request.dat", framed(query("ROE111")));
    ASSERT_TRUE(served(requestDir / "request.dat"));
    EXPECT_EQ(readFile(result()), answerFor("ROE111"));
    EXPECT_EQ(fake.rows().size(), 1u);
}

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
