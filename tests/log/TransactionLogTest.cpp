// The transaction log: rows as the transports write them, the logging switch, emptying the log (also when
// it fails half-way and while ten threads write), and the log as other programs read it.
#include "../dbf/TestSupport.h"
#include "log/TransactionLog.h"
#include "platform/FsPath.h"
#include <gtest/gtest.h>
#include <atomic>
#include <map>
#include <set>
#include <thread>

using namespace dbftest;
using translog::TransactionLog;

namespace {

// The framing bytes of an HL7 message on a TCP link (MLLP): VT opens the message, FS followed by
// CR closes it.
const std::string VT = "\x0b", CR = "\r", FS = "\x1c";

// Builds a framed answer around the given MSA line, with every segment ended by CR. For example,
// answer("MSA|AA|C1") gives VT, "MSH|^~\\&|DOVEX|X", CR, "MSA|AA|C1", CR, "PID|1", CR, FS, CR.
std::string answer(const std::string& msa) { return VT + "MSH|^~\\&|DOVEX|X" + CR + msa + CR + "PID|1" + CR + FS + CR; }

// A program folder with the empty log that ships with the program (or one of another level) and a
// settings file.
struct ProgramFolder {
    // Declared before nfo so that the folder exists, and nfo can be built from it, when the
    // members are initialised in declaration order.
    TempDir dir;
    std::string nfo = dir.file("DovexLCMMS17.NFO");

    // Writes the settings bytes as given, binary so CR LF stays CR LF. With vfp it builds a new
    // table with the log's five columns. Otherwise it copies the shipped empty log and its memo
    // file.
    explicit ProgramFolder(const std::string& settings = "[Options]\r\nTransferType=TCP\r\n", bool vfp = false)
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before anything reads the settings.
        std::ofstream(nfo, std::ios::binary) << settings;
        if (vfp) {
            dbf::Table::create(dir.file("log.dbf"), 0x30,
                               {{"TRANSTYPE", 'C', 10}, {"RECPORT", 'C', 100}, {"REPPORT", 'C', 100},
                                {"REQUEST", 'M'}, {"RESULT", 'C', 254}});
        } else {
            fs::copy_file(DOVEX_EMPTY_LOG, dir.file("log.dbf"));
            // The memo file sits beside the shipped log under the same stem, with the extension
            // .dbt.
            fs::copy_file(fs::path(DOVEX_EMPTY_LOG).replace_extension(".dbt"), dir.file("log.dbt"));
        }
    }
    std::string folder() const { return dir.path().string(); }
    std::string log() const { return dir.file("log.dbf"); }
};

// One log row, with its five columns in table order. The defaulted == lets EXPECT_EQ compare whole
// vectors of rows, and operator<< below prints them when they differ.
struct LogRow {
    std::string transType, recPort, repPort, request, result;
    bool operator==(const LogRow&) const = default;
};

std::ostream& operator<<(std::ostream& o, const LogRow& r)
{
    return o << "{" << r.transType << "|" << r.recPort << "|" << r.repPort << "|" << r.request << "|" << r.result
             << "}";
}

// Opens the table read-only and turns the first five fields of each live record into text. Records
// marked deleted are skipped, so a row that was deleted but not yet cut away does not appear.
std::vector<LogRow> rowsOf(const std::string& path)
{
    dbf::Table t;
    dbf::OpenOptions ro;
    ro.readOnly = true;
    t.open(path, ro);
    std::vector<LogRow> out;
    for (auto r : t.liveRecords()) {
        const auto row = t.readRow(r);
        out.push_back({row[0].toString(), row[1].toString(), row[2].toString(), row[3].toString(),
                       row[4].toString()});
    }
    return out;
}

} // namespace

// Expected results: an AA answer gives "Data Sent OK". An AE or AR answer gives the fourth MSA
// field, ending at the next "|". A missing field, a missing MSA line or a text cut short by a zero
// byte gives "".
TEST(TransactionLog, ResultComesFromTheAnswersMsaLine)
{
    // 300 characters come back whole here; the cut to the RESULT width happens only when a row is
    // written.
    const std::string longError(300, 'e');
    struct Case {
        std::string answer, result;
    } cases[] = {
        {answer("MSA|AA|CTRL1"), "Data Sent OK"},
        {answer("MSA|AE|CTRL1|Patient not found"), "Patient not found"},
        {answer("MSA|AE|CTRL1|Patient not found|more"), "Patient not found"},
        {VT + "MSH|x\r\nMSA|AA|1\r\n", "Data Sent OK"},     // CR LF is one break
        {VT + "MSH|x\nMSA|AE|1|lf text\n", "lf text"},       // LF alone breaks too
        {VT + "MSH|x\rMSA|AE|1|", ""},                       // no text after the last "|"
        {VT + "MSH|x\rMSA|AE", ""},                          // too few fields
        {VT + "MSH|x", ""},                                  // no MSA line
        {std::string("MSH|x\0\rMSA|AA|1", 14), ""},          // a zero byte ends the text
        {VT + "MSH|x\rMSA|AAX|1|t", "Data Sent OK"},         // characters 5 and 6 decide
        {VT + "MSH|x\rMSA|AR|1|" + longError, longError},
    };
    // Streams the answer into the failure message, so a failing case names its input.
    for (const auto& c : cases)
        EXPECT_EQ(translog::resultOfAnswer(c.answer), c.result) << c.answer;
}

TEST(TransactionLog, RowsAsTheTransportsWriteThem)
{
    // Both kinds of table are written the same way and must read back the same rows.
    for (bool vfp : {false, true}) {
        SCOPED_TRACE(vfp ? "Visual FoxPro log" : "dBase IV log");
        ProgramFolder program("[Options]\r\nTransferType=TCP\r\n", vfp);
        TransactionLog log(platform::Settings(program.nfo));
        // Order of use: read the logging switch from the settings, then open the log table in the
        // program folder, then write rows.
        log.loadSwitch();
        log.open(program.folder());
        // Longer than the 100-character RECPORT column, so the stored value is cut to 100
        // characters.
        const std::string longFolder(120, 'f');
        // Longer than the 254-character RESULT column; it comes back as 254 characters.
        const std::string longError = std::string(260, 'E');
        log.WriteLogRow("10.0.0.5:4001", "10.0.0.5:4001", "MSH|^~\\&|LCM\rQRD|1", answer("MSA|AA|C1"));
        // With InvalidRequest as the fifth argument the result is "Invalid HL7 Request!", and the
        // empty request and answer are stored as they are.
        log.WriteLogRow("10.0.0.5:4002", "10.0.0.5:4002", "", "", translog::InvalidRequest);
        // The writer takes the same five values. An empty fifth argument lets the result come from
        // the answer, here the AE text cut to 254 characters.
        auto write = log.rowWriter();
        write(longFolder, "out", "REQ", answer("MSA|AE|C2|" + longError), "");
        // TransferType is read again for each row. This value comes back cut to the 10-character
        // TRANSTYPE column, "SerialPort".
        std::ofstream(program.nfo, std::ios::binary) << "[Options]\r\nTransferType=SerialPortLongerThanTen\r\n";
        log.WriteLogRow("COM1", "COM1", "req\r\nlines", answer("MSA|AE|C3|No case"));
        // Without a TransferType key, TRANSTYPE is stored empty.
        std::ofstream(program.nfo, std::ios::binary) << "[Options]\r\n";
        log.WriteLogRow("a", "b", "c", answer("MSA|AA|C4"));
        // Each REQUEST memo reads back with eight blanks after the text, even when the request is
        // empty. CR and CR LF inside a request are kept.
        const std::vector<LogRow> expected = {
            {"TCP", "10.0.0.5:4001", "10.0.0.5:4001", "MSH|^~\\&|LCM\rQRD|1        ", "Data Sent OK"},
            {"TCP", "10.0.0.5:4002", "10.0.0.5:4002", "        ", "Invalid HL7 Request!"},
            {"TCP", std::string(100, 'f'), "out", "REQ        ", std::string(254, 'E')},
            {"SerialPort", "COM1", "COM1", "req\r\nlines        ", "No case"},
            {"", "a", "b", "c        ", "Data Sent OK"},
        };
        EXPECT_EQ(rowsOf(program.log()), expected);
    }
}

// A program folder with an 8-bit name ("B\xFCr\xF6" is "Bürö" in the ANSI code page of a Western Windows): the
// log, its memo file beside it and the settings file are all found there.
TEST(TransactionLog, ProgramFolderWithAnEightBitName)
{
    TempDir dir;
    // The folder stays 8-bit program text, joined with joinPath. Only the std::filesystem calls
    // get it converted through fsPath.
    const std::string folder = platform::joinPath(platform::pathText(dir.path()), "Dovex B\xFCr\xF6");
    ASSERT_TRUE(fs::create_directory(platform::fsPath(folder)));
    fs::copy_file(DOVEX_EMPTY_LOG, platform::fsPath(platform::joinPath(folder, "log.dbf")));
    fs::copy_file(fs::path(DOVEX_EMPTY_LOG).replace_extension(".dbt"),
                  platform::fsPath(platform::joinPath(folder, "log.dbt")));
    const std::string nfo = platform::joinPath(folder, "DovexLCMMS17.NFO");
    std::ofstream(platform::fsPath(nfo), std::ios::binary) << "[Options]\r\nTransferType=TCP\r\n";
    // Braces keep this from being read as the declaration of a function with a parameter named
    // nfo, which the parenthesised form would be.
    TransactionLog log{platform::Settings(nfo)};
    log.loadSwitch();
    log.open(folder);
    log.WriteLogRow("10.0.0.5:4001", "10.0.0.5:4001", "REQ", answer("MSA|AA|C1"));
    const std::vector<LogRow> expected = {{"TCP", "10.0.0.5:4001", "10.0.0.5:4001", "REQ        ", "Data Sent OK"}};
    EXPECT_EQ(rowsOf(platform::joinPath(folder, "log.dbf")), expected);
}

// A Visual FoxPro log whose autoincrement field is narrower than an integer is a damaged table: refused
// when the log is opened, naming the file and the field, before any row could be written past a record.
TEST(TransactionLog, RefusesALogWhoseAutoincrementFieldIsTooNarrow)
{
    // Both widths are narrower than the four bytes of an integer field.
    for (int width : {1, 2}) {
        SCOPED_TRACE(width);
        TempDir dir;
        const std::string path = dir.file("log.dbf");
        // ID is the first field, so its descriptor is the first one, at byte 32 of the header.
        dbf::Table::create(path, 0x31,
                           {{"ID", 'I'}, {"TRANSTYPE", 'C', 10}, {"RECPORT", 'C', 100}, {"REPPORT", 'C', 100},
                            {"REQUEST", 'M'}, {"RESULT", 'C', 254}});
        std::string bytes = readFile(path);
        // Confirms the offset arithmetic: byte 11 of that descriptor holds the field type.
        ASSERT_EQ(bytes[32 + 11], 'I');
        bytes[32 + 16] = static_cast<char>(width);  // the field's width
        bytes[32 + 18] = 0x0C;                      // autoincrement
        // The record length in header bytes 10 and 11 (low byte first) is shrunk by the bytes the
        // field lost. Width 1 takes 3 off, width 2 takes 2, so the header stays consistent with
        // the narrowed field.
        const int recLen = (static_cast<unsigned char>(bytes[10]) | (static_cast<unsigned char>(bytes[11]) << 8)) -
                           (4 - width);
        bytes[10] = static_cast<char>(recLen & 0xFF);
        bytes[11] = static_cast<char>(recLen >> 8);
        // trunc rewrites the whole file with the edited header.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        TransactionLog log(platform::Settings(dir.file("DovexLCMMS17.NFO")));
        try {
            log.open(dir.path().string());
            ADD_FAILURE() << "the log opened";
        } catch (const dbf::DbfError& e) {
            const std::string msg = e.what();
            // The message must name the file's full path and give the field, its type and its
            // width.
            EXPECT_NE(msg.find(path), std::string::npos) << msg;
            EXPECT_NE(msg.find("field ID (type I) is " + std::to_string(width) + " bytes wide"), std::string::npos)
                << msg;
        }
        // After the refusal the log stays closed, and a row write throws instead of writing
        // anything.
        EXPECT_FALSE(log.isOpen());
        EXPECT_THROW(log.WriteLogRow("a", "b", "c", answer("MSA|AA|1")), dbf::DbfError);
    }
}

// Only an absent key or "1" switches logging on. "0", an empty value and any other text such as
// "yes" switch it off.
TEST(TransactionLog, LoggingSwitch)
{
    struct Case {
        const char* settings;
        bool on;
    } cases[] = {
        {"[Options]\r\n", true}, {"[Options]\r\nLogging=1\r\n", true}, {"[Options]\r\nLogging=0\r\n", false},
        {"[Options]\r\nLogging=\r\n", false}, {"[Options]\r\nLogging=yes\r\n", false},
    };
    for (const auto& c : cases) {
        ProgramFolder program(c.settings);
        TransactionLog log(platform::Settings(program.nfo));
        log.loadSwitch();
        EXPECT_EQ(log.isOn(), c.on) << c.settings;
    }
    ProgramFolder program;
    TransactionLog log(platform::Settings(program.nfo));
    log.loadSwitch();
    log.open(program.folder());
    // setOn writes the switch to the settings file at once, as "0" or "1".
    log.setOn(false);
    EXPECT_EQ(platform::Settings(program.nfo).read("Logging"), "0");
    // While off, neither an answered request nor an invalid one adds a row.
    log.WriteLogRow("a", "a", "r", answer("MSA|AA|1"));
    log.WriteLogRow("a", "a", "r", "", translog::InvalidRequest);
    EXPECT_TRUE(rowsOf(program.log()).empty());
    log.setOn(true);
    EXPECT_EQ(platform::Settings(program.nfo).read("Logging"), "1");
    log.WriteLogRow("a", "a", "r", answer("MSA|AA|1"));
    EXPECT_EQ(rowsOf(program.log()).size(), 1u);
}

TEST(TransactionLog, DeleteEmptiesTheLogAndGuardsAgainstOverlap)
{
    ProgramFolder program;
    TransactionLog log(platform::Settings(program.nfo));
    log.loadSwitch();
    log.open(program.folder());
    for (int i = 0; i < 5; ++i)
        log.WriteLogRow("p", "p", "req" + std::to_string(i), answer("MSA|AA|1"));
    // Switched off first, to check that Delete does not switch logging back on.
    log.setOn(false);

    // Delete runs the callback while the done message is shown, then clears the busy flag, and
    // returns true when the log was emptied.
    bool shown = false;
    EXPECT_TRUE(log.Delete([&] {
        // While "Log Deleted!" is shown: the table is back, On is enabled, the log is still busy.
        shown = true;
        EXPECT_TRUE(log.isBusy());
        EXPECT_TRUE(log.isOnEnabled());
        EXPECT_TRUE(log.isOpen());
    }));
    EXPECT_TRUE(shown);
    EXPECT_FALSE(log.isBusy());
    EXPECT_FALSE(log.isOn());  // Off stays off
    EXPECT_TRUE(rowsOf(program.log()).empty());
    // The memo file is cut back as well, not just the rows marked deleted.
    EXPECT_EQ(fs::file_size(program.dir.file("log.dbt")), 512u);  // the memos went with the rows

    // Emptying an empty log works too; the next row is the first of the table.
    EXPECT_TRUE(log.Delete());
    log.setOn(true);
    log.WriteLogRow("p", "p", "first", answer("MSA|AA|1"));
    // recordCount counts every record in the file, deleted or not. One record means the earlier
    // rows were removed from the file, not just marked.
    dbf::Table t;
    t.open(program.log());
    EXPECT_EQ(t.recordCount(), 1u);
    // Closed before rowsOf opens the file again.
    t.close();

    // Busy (the viewer is open): Delete does nothing and the flag stays set.
    ASSERT_TRUE(log.tryBeginBusy());
    EXPECT_FALSE(log.tryBeginBusy());
    // While busy, Delete returns false without running the callback and leaves the rows and the
    // flag as they were.
    EXPECT_FALSE(log.Delete([&] { ADD_FAILURE() << "ran while busy"; }));
    EXPECT_TRUE(log.isBusy());
    EXPECT_EQ(rowsOf(program.log()).size(), 1u);
    log.endBusy();
}

TEST(TransactionLog, AFailedDeleteLeavesTheLogWorking)
{
#ifdef _WIN32
    // The test needs POSIX rename semantics on an open file.
    GTEST_SKIP() << "the test makes the delete fail by renaming the open log, which Windows does not allow";
#endif
    ProgramFolder program;
    TransactionLog log(platform::Settings(program.nfo));
    log.loadSwitch();
    log.open(program.folder());
    log.WriteLogRow("p", "p", "before", answer("MSA|AA|1"));
    {
        // Another program holds the table open, so it cannot be had for exclusive use.
        dbf::Table other;
        other.open(program.log());
        // The failure leaves the log open, not busy and still writable, and the done callback is
        // never run.
        EXPECT_THROW(log.Delete([] { ADD_FAILURE() << "reported as done"; }), dbf::LockError);
        EXPECT_FALSE(log.isBusy());
        EXPECT_TRUE(log.isOnEnabled());
        EXPECT_TRUE(log.isOpen());
        log.WriteLogRow("p", "p", "after", answer("MSA|AA|1"));
        // The one live record is the row written after the failure, "after".
        EXPECT_EQ(other.liveRecords().size(), 1u);  // rows were marked deleted before the failure
    }
    // With the other handle closed at the end of the block, Delete succeeds and leaves no live
    // rows.
    EXPECT_TRUE(log.Delete());
    EXPECT_TRUE(rowsOf(program.log()).empty());

    // A log that cannot be reopened stays closed: row writes then fail with the file's name.
    fs::rename(program.log(), program.log() + ".away");
    // Delete throws, yet busy is cleared and On stays enabled. Only the table stays closed.
    EXPECT_THROW(log.Delete(), dbf::DbfError);
    EXPECT_FALSE(log.isBusy());
    EXPECT_TRUE(log.isOnEnabled());
    EXPECT_FALSE(log.isOpen());
    try {
        log.WriteLogRow("p", "p", "r", answer("MSA|AA|1"));
        ADD_FAILURE() << "no error";
    } catch (const dbf::DbfError& e) {
        // The error names the log file, so the cause can be told from the message.
        EXPECT_NE(std::string(e.what()).find("log.dbf"), std::string::npos);
    }
    fs::rename(program.log() + ".away", program.log());
    EXPECT_TRUE(log.Delete());  // a later Delete reopens it
    log.WriteLogRow("p", "p", "r", answer("MSA|AA|1"));
    EXPECT_EQ(rowsOf(program.log()).size(), 1u);
}

TEST(TransactionLog, TenWritersWhileTheLogIsEmptiedTwice)
{
    ProgramFolder program;
    TransactionLog log(platform::Settings(program.nfo));
    log.loadSwitch();
    log.open(program.folder());
    // 10 writers of 1000 rows each, 10000 rows in all.
    constexpr int Threads = 10, Rows = 1000;
    std::atomic<int> written{0}, deletes{0};
    std::vector<std::vector<int>> afterLastDelete(Threads);  // rows begun after the second Delete returned
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t)
        writers.emplace_back([&, t] {
            const std::string port = "10.0.0." + std::to_string(t) + ":" + std::to_string(4000 + t);
            for (int i = 0; i < Rows; ++i) {
                // Read before the write starts. deletes only reaches 2 after the second Delete has
                // returned, so a row marked late began after that Delete and must still be in the
                // log.
                const bool late = deletes.load() == 2;
                const std::string tag = std::to_string(t) + "-" + std::to_string(i);
                log.WriteLogRow(port, port, "REQ " + tag, answer("MSA|AE|" + tag + "|error " + tag));
                if (late)
                    afterLastDelete[static_cast<std::size_t>(t)].push_back(i);
                // Counted only after the row is written, so the main thread waits on finished
                // writes.
                ++written;
            }
        });
    // Empties the log once 2500 and then 5000 rows have been written, while the writers go on.
    for (int target : {Threads * Rows / 4, Threads * Rows / 2}) {
        while (written.load() < target)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(log.Delete());
        ++deletes;
    }
    for (auto& w : writers)
        w.join();
    ASSERT_GT(written.load() - Threads * Rows / 2, 0);

    std::map<std::string, int> seen;
    std::vector<int> lastOf(Threads, -1);
    for (const LogRow& r : rowsOf(program.log())) {
        // Every row whole: its parts all name the same writer and row.
        const std::string tag = r.request.substr(4, r.request.size() - 4 - 8);
        const int t = std::stoi(tag.substr(0, tag.find('-')));
        const std::string port = "10.0.0." + std::to_string(t) + ":" + std::to_string(4000 + t);
        // Any row that mixed the parts of two writes fails here.
        ASSERT_EQ(r, (LogRow{"TCP", port, port, "REQ " + tag + "        ", "error " + tag}));
        ++seen[tag];
        // Each writer's rows in the order it wrote them, however they were grouped.
        const int i = std::stoi(tag.substr(tag.find('-') + 1));
        // Each writer's row numbers must rise strictly through the table.
        EXPECT_GT(i, lastOf[static_cast<std::size_t>(t)]) << tag;
        lastOf[static_cast<std::size_t>(t)] = i;
    }
    // No row may appear twice.
    for (const auto& [tag, n] : seen)
        EXPECT_EQ(n, 1) << tag;
    std::size_t late = 0;
    // Every row begun after the second Delete must be present exactly once.
    for (int t = 0; t < Threads; ++t)
        for (int i : afterLastDelete[static_cast<std::size_t>(t)]) {
            EXPECT_EQ(seen.count(std::to_string(t) + "-" + std::to_string(i)), 1u);
            ++late;
        }
    EXPECT_GT(late, 0u);
    // When python dbfread is installed, its dump of the table must match this library's dump byte
    // for byte.
    if (haveDbfread()) {
        dbf::Table t;
        t.open(program.log());
        const auto theirs = dbfreadDump(program.log());
        ASSERT_EQ(theirs.status, 0) << theirs.output;
        EXPECT_EQ(ourDump(t), theirs.output);
    }
}

TEST(TransactionLog, OtherProgramsReadTheLogAfterAppendsAndAfterEmptying)
{
    ProgramFolder program;
    TransactionLog log(platform::Settings(program.nfo));
    log.loadSwitch();
    log.open(program.folder());
    // A request with a CR inside, which has to come back as part of the memo text.
    const std::string request = "MSH|^~\\&|LCM|ZERIDUZ\rQRD|20240229|R|I|Q1|||1^RD|DOE000|DEM";
    log.WriteLogRow("192.168.1.20:3001", "192.168.1.20:3001", request, answer("MSA|AA|Q1"));
    // A 1500-character request, so its memo spans more than one memo block.
    log.WriteLogRow("COM1", "COM1", std::string(1500, 'x'), answer("MSA|AE|Q2|Patient not found"));
    {
        dbf::Table t;
        t.open(program.log());
        // Record numbers start at 0 here: 1 is the COM1 row, which the expected rows leave out.
        // The handle closes at the end of the block.
        t.markDeleted(1);
    }
    // Appended after another handle marked a row deleted, so the append has to work with that
    // deletion in place.
    log.WriteLogRow("10.1.1.1:5", "10.1.1.1:5", "", "", translog::InvalidRequest);
    const std::vector<std::vector<std::string>> expected = {
        {"TCP", "192.168.1.20:3001", "192.168.1.20:3001", request + "        ", "Data Sent OK"},
        {"TCP", "10.1.1.1:5", "10.1.1.1:5", "        ", "Invalid HL7 Request!"},
    };

    // Checks the log with up to three external readers. Each reader that is not installed is
    // skipped with a note.
    auto checkReaders = [&](const std::vector<std::vector<std::string>>& rows) {
        if (haveDbfread()) {
            dbf::Table t;
            t.open(program.log());
            const auto theirs = dbfreadDump(program.log());
            ASSERT_EQ(theirs.status, 0) << theirs.output;
            EXPECT_EQ(ourDump(t), theirs.output);
            // The readers must see exactly the live rows; the deleted one does not count.
            EXPECT_EQ(t.liveRecords().size(), rows.size());
        } else {
            std::cout << "python3-dbfread not installed: cross-check skipped\n";
        }
        if (haveDbfDump()) {
            // Fields separated by 0x01, rows ended by 0x02; memo text in place.
            const auto r = run("dbf_dump --fs \"$(printf '\\001')\" --rs \"$(printf '\\002')\" " + quote(program.log()));
            ASSERT_EQ(r.status, 0) << r.output;
            std::string want;
            for (const auto& row : rows) {
                for (std::size_t i = 0; i < row.size(); ++i)
                    want += (i ? "\x01" : "") + row[i];
                want += "\x02";
            }
            EXPECT_EQ(r.output, want);
        } else {
            std::cout << "Perl XBase dbf_dump not installed: cross-check skipped\n";
        }
        if (haveSoffice()) {
            // HOME points to an empty temporary folder, so LibreOffice keeps its user profile
            // there.
            TempDir out, home;
            const auto r = run("HOME=" + quote(home.path().string()) +
                               " soffice --headless --infilter=dBase:1 --convert-to "
                               "'csv:Text - txt - csv (StarCalc):44,34,76,1' --outdir " +
                               quote(out.path().string()) + " " + quote(program.log()));
            ASSERT_EQ(r.status, 0) << r.output;
            std::string csv = readFile(out.file("log.csv"));
            // LibreOffice's header line gives each column as name, type and width; the memo column
            // has no width.
            std::string want = "\"TRANSTYPE,C,10\",\"RECPORT,C,100\",\"REPPORT,C,100\",\"REQUEST,M\",\"RESULT,C,254\"\n";
            for (const auto& row : rows) {
                for (std::size_t i = 0; i < row.size(); ++i) {
                    std::string cell = row[i];
                    for (char& c : cell)
                        if (c == '\r')
                            c = '\n';  // LibreOffice writes line breaks inside cells as LF
                    // Indices 0 to 4 cover every column, so each expected cell is quoted.
                    const bool quoteIt = i == 3 || cell.find_first_of(",\"\n") != std::string::npos || i == 0 ||
                                         i == 1 || i == 2 || i == 4;
                    want += (i ? "," : "") + (quoteIt ? "\"" + cell + "\"" : cell);
                }
                want += "\n";
            }
            EXPECT_EQ(csv, want);
        } else {
            std::cout << "LibreOffice not installed: cross-check skipped\n";
        }
    };
    {
        SCOPED_TRACE("after appends");
        checkReaders(expected);
    }
    // After emptying, the readers must see only the one row written afterwards.
    ASSERT_TRUE(log.Delete());
    log.WriteLogRow("10.1.1.2:6", "10.1.1.2:6", "after", answer("MSA|AE|Q3|No case"));
    {
        SCOPED_TRACE("after emptying");
        checkReaders({{"TCP", "10.1.1.2:6", "10.1.1.2:6", "after        ", "No case"}});
    }
}
