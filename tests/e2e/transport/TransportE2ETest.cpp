// DovexLCMMS17 run from a generated demo installation and queried the way laboratories do: over TCP by
// lcm-query, socat, python3-hl7's mllp_send and @medplum/hl7; over a socat pseudo-terminal pair; through a
// request folder. Every answer must equal what the answer builder gives for the same query (time stamps
// aside), and the log rows are read back with our table reader and with python3-dbfread.
#include "answer/AnswerFunction.h"
#include "db/Engine.h"
#include "dbf/Table.h"
#include "transport/SplitFns.h"
#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace transport;
namespace fs = std::filesystem;

namespace {

// Builds the one QCoreApplication of the test program on the first call and returns that same
// object on every later call, because it is a function-local static. The sockets and child
// processes below need an application object, and the tests never create one any other way.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "test_e2e_transport";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return done();
        // Lets queued Qt events run for up to 20 ms, so that socket and child-process state read
        // inside `done` keeps advancing while this thread waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Returns the whole file as raw bytes. A file that does not exist yet reads as an empty string, so
// callers can poll for a file that has not been written.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    // Binary mode keeps CR bytes as they are. The temporary stream is flushed and closed at the
    // end of the statement, so the file is complete before the next line runs.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string framed(const std::string& text, bool crBeforeFs = true)
{
    // Wraps text as VT, text, an optional CR, FS, CR, using the VT and FS characters from the
    // transport header. For example, framed("A") gives VT "A" CR FS CR, and framed("A", false)
    // gives VT "A" FS CR, the form that mllp_send sends.
    return std::string(1, VT) + text + (crBeforeFs ? "\r" : "") + FS + "\r";
}

std::string query(const std::string& chart, const std::string& controlId = "MSG00417")
{
    // Builds a QRY^Q01 query of two segments joined by CR, with no CR after the last one. When a
    // segment is split on '|', the control ID is field 9 (MSH-10), the MSH time stamp is field 6,
    // the QRD time stamp is field 1, the query ID is QRD field 4 and the chart number is QRD field
    // 8.
    return "MSH|^~\\&|LCM|ZERIDUZ|DIZEDIR||201103150930||QRY^Q01|" + controlId +
           "|P|2.3\rQRD|201103150930|R|I|Q00417|||1^RD|" + chart + "|DEM|LAB01";
}

// The answer's segments with the two time stamps (MSH-7, QRD-1) blanked: they are the only fields that
// depend on the moment the answer was built.
std::string withoutTimeStamps(std::string answer)
{
    std::string out;
    std::size_t from = 0;
    while (from < answer.size()) {
        // The last segment may have no CR after it; it then runs to the end of the text.
        auto cut = answer.find('\r', from);
        if (cut == std::string::npos)
            cut = answer.size();
        std::string segment = answer.substr(from, cut - from);
        std::vector<std::string> fields;
        // Both sides of every comparison go through this same splitting and rejoining, so whatever
        // SplitToList does with the extra '|' it does alike to the answer and to the expected
        // text.
        SplitToList(segment + "|", '|', fields);
        // A framed answer starts with the VT byte, so its MSH sits at position 1 rather than 0. A
        // position of 0 or 1 marks the header segment. `npos`, or MSH found later in the segment,
        // does not.
        const bool msh = segment.find("MSH|") <= 1;
        // An index of 0 means the segment has no time stamp. MSH uses field 6 and QRD uses field
        // 1, and every other segment is rejoined unchanged.
        const std::size_t stamp = msh ? 6 : (segment.rfind("QRD|", 0) == 0 ? 1 : 0);
        if (stamp && fields.size() > stamp)
            fields[stamp] = "<time>";
        std::string joined;
        for (std::size_t i = 0; i < fields.size(); ++i)
            joined += (i ? "|" : "") + fields[i];
        // A CR is put back only where the input had one. "A\rB\r" comes out as "A\rB\r", while
        // "A\rB" keeps its missing final CR.
        out += joined + (cut < answer.size() ? "\r" : "");
        from = cut + 1;
    }
    return out;
}

using LogRow = std::map<std::string, std::string>;

// A demo installation made by tools/makeinstall and the running program in it.
class DemoInstallation {
public:
    DemoInstallation()
    {
        // Creates the application object before the first QProcess is started.
        app();
        dir = fs::path(tmp.path().toStdString()) / "inst";
        QProcess make;
        // tools/makeinstall builds a demo installation with 300 patients and prints a listing. The
        // TCP port, chart number and practice folder below are read from that listing.
        make.start(DOVEX_MAKEINSTALL, {"--build", DOVEX_BINARY_DIR, "--out", QString::fromStdString(dir.string()),
                                       "--patients", "300"});
        make.waitForFinished(120'000);
        const std::string listing = make.readAllStandardOutput().toStdString();
        if (make.exitCode() != 0)
            throw std::runtime_error("makeinstall failed: " + make.readAllStandardError().toStdString());
        // Returns the text after `label` up to the line break. For "TCP port: 5000\n" it gives
        // "5000". A missing label gives an empty string, which the first test catches through its
        // check on `chart`. With no line break after the label, the text runs to the end of the
        // listing.
        auto line = [&](const std::string& label) {
            const auto at = listing.find(label);
            if (at == std::string::npos)
                return std::string();
            const auto end = listing.find('\n', at);
            return listing.substr(at + label.size(), end - at - label.size());
        };
        port = line("TCP port: ");
        chart = line("Chart number: ");
        const std::string practiceLine = line("Practice: ");
        // Drops the last " (" and everything after it from the practice line. A line without " ("
        // is kept whole, because `rfind` then gives `npos`.
        practice = practiceLine.substr(0, practiceLine.rfind(" ("));
        program = (dir / "DovexLCMMS17").string();
        // These are the base options, for TCP transport with logging on. `configure` lays each
        // test's changes over them. Because they are held in a `std::map`, the keys are written in
        // sorted order.
        settings = {{"TransferType", "TCP"}, {"CommPort", ""},       {"DataPath", practice},
                    {"NetworkRequest", ""},  {"NetworkResult", ""}, {"TCPPort", port}, {"Logging", "1"}};
    }
    ~DemoInstallation() { stop(); }

    void configure(const std::map<std::string, std::string>& changes)
    {
        // Changes stay in `settings`, so a later call keeps the earlier ones. Every call rewrites
        // the whole file with all the keys.
        for (const auto& [key, value] : changes)
            settings[key] = value;
        // The options file is written as an [Options] section with CR LF line ends. An empty value
        // is written as "Key=".
        std::string text = "[Options]\r\n";
        for (const auto& [key, value] : settings)
            text += key + "=" + value + "\r\n";
        writeFile(dir / "DovexLCMMS17.NFO", text);
    }

    void start(const std::map<QString, QString>& environment = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the program run without a display. Entries from
        // `environment` are inserted after the fixed ones, so they can override them.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("DOVEX_UNATTENDED_ANSWERS", "");
        for (const auto& [key, value] : environment)
            env.insert(key, value);
        process.setProcessEnvironment(env);
        // The program is started in its installation folder, where the options file and log.dbf
        // are.
        process.setWorkingDirectory(QString::fromStdString(dir.string()));
        process.start(QString::fromStdString(program), {});
        ASSERT_TRUE(process.waitForStarted(10'000));
    }

    // Ends the program; returns the message boxes it printed.
    std::string stop()
    {
        // Asks the program to end, kills it if it is still running after 10 s, and then collects
        // what it printed. Repeated calls are harmless: once the process has ended, the call just
        // returns the collected `output`. This is also how the destructor stops a program a test
        // left running.
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10'000))
                process.kill();
            process.waitForFinished(5000);
        }
        output += process.readAllStandardOutput().toStdString();
        return output;
    }

    bool listening() const
    {
        QTcpSocket socket;
        // Each probe that connects is a connection the program sees, and the tests count it as the
        // first log row. Probes that fail to connect leave no row.
        socket.connectToHost("127.0.0.1", static_cast<quint16>(std::stoi(port)));
        const bool ok = socket.waitForConnected(300);
        // `abort` drops the probe at once without sending anything.
        socket.abort();
        return ok;
    }

    // What the answer builder gives for a query on this installation's practice.
    std::string expected(const std::string& request) const
    {
        FieldList fields;
        std::string text = request;
        // The query is upper-cased (ASCII only) before its fields are built. This lets the
        // lower-case queries sent in the tests be compared with the builder's answer.
        upperCaseAscii(text);
        BuildFieldList(text, fields);
        // Uses the same answer function the program would build for its own path, with the default
        // database engine, and returns only the answer text.
        return answer::makeAnswerFunction(program, db::defaultEngine())(fields).text;
    }

    fs::path logPath() const { return dir / "log.dbf"; }

    // Waits until the log holds n rows (a row may follow the answer by a moment); false when it does not.
    bool waitForRows(std::size_t n) const
    {
        // Every poll reopens the table, so rows appended by the running program in the meantime
        // are seen.
        return waitFor([&] { return rows().size() >= n; }, 15'000);
    }

    // The rows of log.dbf through our table reader.
    std::vector<LogRow> rows() const
    {
        dbf::Table table;
        dbf::OpenOptions options;
        options.readOnly = true;
        // The table is opened read-only each time, so reading never changes the log the program is
        // writing.
        table.open(logPath().string(), options);
        std::vector<LogRow> out;
        for (dbf::RecordNumber r = 0; r < table.recordCount(); ++r) {
            // Deleted records are skipped, so only live rows are counted and compared.
            if (table.isDeleted(r))
                continue;
            LogRow row;
            for (const char* name : {"TRANSTYPE", "RECPORT", "REPPORT", "REQUEST", "RESULT"})
                row[name] = table.value(r, table.fieldIndex(name)).text();
            out.push_back(row);
        }
        return out;
    }

    // The same rows as python3-dbfread reads them (latin-1, so every byte comes back as itself); empty when
    // dbfread is not installed.
    std::vector<LogRow> dbfreadRows() const
    {
        // Writes each row as name, byte 0x1f, value, byte 0x1e for each of the five fields, then
        // 0x1d at the end of the row. `rstrip('')` strips nothing, so REQUEST keeps its trailing
        // spaces as our reader does, while the other fields lose theirs. A None value is written
        // as an empty string.
        const char* script = R"(
import sys, dbfread
for r in dbfread.DBF(sys.argv[1], encoding='latin-1', char_decode_errors='strict'):
    for k in ('TRANSTYPE', 'RECPORT', 'REPPORT', 'REQUEST', 'RESULT'):
        sys.stdout.buffer.write(k.encode() + b'\x1f' + (r[k] or '').rstrip(' ' if k != 'REQUEST' else '').encode('latin-1') + b'\x1e')
    sys.stdout.buffer.write(b'\x1d')
)";
        QProcess python;
        // If python3 or dbfread is missing, no output is produced and the result is an empty list.
        python.start("/usr/bin/python3", {"-c", script, QString::fromStdString(logPath().string())});
        python.waitForFinished(60'000);
        const std::string out = python.readAllStandardOutput().toStdString();
        std::vector<LogRow> rows;
        LogRow row;
        std::size_t from = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Splits each item at its first 0x1f. For example, "RESULT\x1fData Sent OK\x1e\x1d"
            // gives one row whose RESULT is "Data Sent OK".
            if (out[i] == '\x1e') {
                const std::string item = out.substr(from, i - from);
                const auto sep = item.find('\x1f');
                row[item.substr(0, sep)] = item.substr(sep + 1);
                from = i + 1;
            } else if (out[i] == '\x1d') {
                rows.push_back(row);
                row.clear();
                from = i + 1;
            }
        }
        return rows;
    }

    QTemporaryDir tmp;
    fs::path dir;
    std::string program, port, chart, practice;
    std::map<std::string, std::string> settings;
    QProcess process;
    std::string output;
};

bool haveDbfread()
{
    // Only exit code 0, a successful import, counts as installed. The negative codes
    // QProcess::execute returns when python3 cannot start or crashes count as absent.
    return QProcess::execute("/usr/bin/python3", {"-c", "import dbfread"}) == 0;
}

// Runs a client program to its end while this thread's event loop turns; returns its standard output.
std::string runClient(const QString& program, const QStringList& args, const std::string& input = {},
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(), int* exitCode = nullptr)
{
    QProcess client;
    client.setProcessEnvironment(env);
    client.start(program, args);
    if (!client.waitForStarted(10'000))
        return "(" + program.toStdString() + " did not start)";
    if (!input.empty())
        client.write(input.data(), static_cast<qint64>(input.size()));
    // Closing stdin gives the client end-of-input. socat, run with -t 10, then waits up to 10 s
    // for the answer in the other direction.
    client.closeWriteChannel();
    // The client's state is polled for up to 60 s, with events processed in between. Output is
    // read afterwards even if the wait ran out.
    waitFor([&] { return client.state() == QProcess::NotRunning; }, 60'000);
    if (exitCode)
        *exitCode = client.exitCode();
    return client.readAllStandardOutput().toStdString();
}

// The answer a client printed with one segment per line, back in its wire form (segments ended by CR).
std::string segmentsToAnswer(const std::string& printed)
{
    // Skips blank lines and ends each printed line with CR inside a VT … FS CR frame. For example,
    // "MSH|a\nMSA|AA\n" becomes VT "MSH|a\r" "MSA|AA\r" FS "\r", the same form `framed` gives.
    std::string out(1, VT);
    std::size_t from = 0;
    while (from < printed.size()) {
        auto cut = printed.find('\n', from);
        if (cut == std::string::npos)
            cut = printed.size();
        if (cut > from)
            out += printed.substr(from, cut - from) + "\r";
        from = cut + 1;
    }
    return out + FS + "\r";
}

TEST(TransportEndToEnd, TcpClientsGetTheBuildersAnswersAndEveryConnectionIsLogged)
{
    DemoInstallation inst;
    // An empty chart means the makeinstall listing had no "Chart number: " line.
    ASSERT_FALSE(inst.chart.empty());
    inst.configure({});
    inst.start();
    ASSERT_TRUE(waitFor([&] { return inst.listening(); }, 60'000)) << inst.stop();

    // A lower-case chart checks that lookup is independent of letter case. The builder upper-cases
    // the query it is given, and rows[1] is expected to hold the chart upper-cased.
    std::string lower = inst.chart;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Sent {
        std::string client;
        std::string request; // as the bridge sees it after stripping
        std::string answer;  // as the client received it
    };
    std::vector<Sent> sent;

    // lcm-query, for a known chart number in lower case and for one that does not exist.
    for (const std::string& chart : {lower, std::string("NOSUCH99")}) {
        int code = -1;
        const std::string printed = runClient(LCM_QUERY, {"--raw", QString::fromStdString("127.0.0.1:" + inst.port),
                                                          QString::fromStdString(chart)},
                                              {}, QProcessEnvironment::systemEnvironment(), &code);
        EXPECT_EQ(code, 0) << printed;
        sent.push_back({"lcm-query " + chart, "", segmentsToAnswer(printed)});
    }

    // socat as a raw TCP client: the framed bytes in, whatever comes back out.
    {
        const std::string request = framed(query(inst.chart, "SOCAT1"));
        // socat sends the framed request read from stdin and prints every byte that comes back,
        // frame included.
        const std::string got = runClient("/usr/bin/socat", {"-t", "10", "STDIO",
                                                             QString::fromStdString("TCP:127.0.0.1:" + inst.port)},
                                          request);
        sent.push_back({"socat", query(inst.chart, "SOCAT1"), got});
    }

    // python3-hl7's mllp_send (frames without the CR before FS).
    if (fs::exists("/usr/bin/mllp_send")) {
        QTemporaryDir tmp;
        const std::string file = tmp.filePath("q.mllp").toStdString();
        // `false` leaves out the CR before FS, which is how mllp_send frames a message, so the
        // program's handling of both frame endings is tested.
        writeFile(file, framed(query(inst.chart, "MLLP1"), false));
        const std::string printed = runClient("/usr/bin/mllp_send", {"-p", QString::fromStdString(inst.port), "-f",
                                                                      QString::fromStdString(file), "127.0.0.1"});
        // mllp_send prints the bytes it received followed by a line break.
        std::string body = printed;
        if (!body.empty() && body.back() == '\n')
            body.pop_back();
        sent.push_back({"mllp_send", query(inst.chart, "MLLP1"), body});
    } else {
        std::cout << "python3-hl7 (mllp_send) is not installed; that client is skipped\n";
    }

    // @medplum/hl7's client.
    const std::string modules = std::string(DOVEX_SOURCE_DIR) + "/.deps/npm/node_modules";
    // This client runs only when the npm package is under the source tree's .deps folder and node
    // is installed. Otherwise the test goes on without it and expects one row fewer.
    if (fs::exists(modules + "/@medplum/hl7") && fs::exists("/usr/bin/node")) {
        const std::string script = R"(
const { Hl7Client } = require('@medplum/hl7');
const { Hl7Message } = require('@medplum/core');
const [port, text] = process.argv.slice(-2);
// The answer is 8-bit text in the practice's code page, not UTF-8.
const client = new Hl7Client({ host: '127.0.0.1', port: Number(port), encoding: 'latin1' });
client.sendAndWait(Hl7Message.parse(text))
  .then((answer) => { process.stdout.write(Buffer.from(answer.toString(), 'latin1')); client.close(); process.exit(0); })
  .catch((err) => { console.error(String(err)); client.close(); process.exit(1); });
setTimeout(() => process.exit(2), 30000);
)";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("NODE_PATH", QString::fromStdString(modules));
        const std::string text = query(inst.chart, "MEDPLUM1");
        const std::string printed = runClient("/usr/bin/node", {"-e", QString::fromStdString(script), "--",
                                                                QString::fromStdString(inst.port),
                                                                QString::fromStdString(text)},
                                              {}, env);
        // The client prints the message it parsed, segments ended by CR, without the frame.
        sent.push_back({"@medplum/hl7", text, std::string(1, VT) + printed + FS + "\r"});
    } else {
        std::cout << "@medplum/hl7 is not installed in .deps/npm; that client is skipped\n";
    }

    // A connection that sends nothing.
    {
        QTcpSocket silent;
        silent.connectToHost("127.0.0.1", static_cast<quint16>(std::stoi(inst.port)));
        ASSERT_TRUE(silent.waitForConnected(5000));
        silent.disconnectFromHost();
    }

    // Every answer is the builder's answer for the same request.
    sent[0].request = query(lower);
    sent[1].request = query("NOSUCH99");
    for (Sent& s : sent) {
        SCOPED_TRACE(s.client);
        // `rfind(prefix, 0) == 0` is a starts-with test. It picks the two lcm-query entries.
        if (s.client.rfind("lcm-query", 0) == 0) {
            // lcm-query makes its own control ID and time stamps: take the request back from the answer's QRD.
            const std::string want = inst.expected(s.request);
            std::string got = s.answer;
            // Control IDs differ (lcm-query makes its own); compare everything but MSH-10, MSA-2 and QRD-4.
            auto dropIds = [](std::string a) {
                std::vector<std::string> segments;
                SplitToList(a, '\r', segments);
                std::string out;
                for (std::string seg : segments) {
                    std::vector<std::string> f;
                    SplitToList(seg + "|", '|', f);
                    const std::string name = f.empty() ? "" : f[0];
                    if (name.find("MSH") != std::string::npos && f.size() > 9) f[9] = "<id>";
                    if (name == "MSA" && f.size() > 2) f[2] = "<id>";
                    if (name == "QRD" && f.size() > 4) f[4] = "<id>";
                    std::string j;
                    for (std::size_t i = 0; i < f.size(); ++i)
                        j += (i ? "|" : "") + f[i];
                    out += j + "\r";
                }
                return out;
            };
            // Time stamps are blanked first, then the IDs. Both sides get the same treatment, so
            // only the remaining fields are compared.
            EXPECT_EQ(dropIds(withoutTimeStamps(got)), dropIds(withoutTimeStamps(want)));
        } else {
            EXPECT_EQ(withoutTimeStamps(s.answer), withoutTimeStamps(inst.expected(s.request)));
        }
    }
    // Searching for "\rMSA|" requires MSA to start a segment. The known chart gives AA and the
    // unknown one gives AE.
    EXPECT_NE(sent[0].answer.find("\rMSA|AA|"), std::string::npos) << sent[0].answer;
    EXPECT_NE(sent[1].answer.find("\rMSA|AE|"), std::string::npos) << sent[1].answer;

    inst.waitForRows(1 + sent.size() + 1);
    EXPECT_EQ(inst.stop(), "") << "no message box";
    const std::vector<LogRow> rows = inst.rows();
    // The first row is the probe that found the port listening, the last the connection that sent nothing.
    ASSERT_EQ(rows.size(), 1 + sent.size() + 1) << [&] {
        std::string all;
        for (const LogRow& row : rows)
            all += row.at("RECPORT") + " " + row.at("RESULT") + " [" + row.at("REQUEST").substr(0, 60) + "]\n";
        return all;
    }();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].at("TRANSTYPE"), "TCP");
        EXPECT_EQ(rows[i].at("RECPORT").rfind("127.0.0.1:", 0), 0u);
        EXPECT_EQ(rows[i].at("RECPORT"), rows[i].at("REPPORT"));
        const std::string& request = rows[i].at("REQUEST");
        ASSERT_GE(request.size(), 8u);
        EXPECT_EQ(request.substr(request.size() - 8), "        ");
    }
    // The answered rows hold the upper-cased request (lcm-query's own message, its chart number upper-cased).
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // Entry i of `sent` is row 1 + i, because the probe's row comes first.
        const std::string& request = rows[1 + i].at("REQUEST");
        // The lcm-query rows are left out, because their requests are that client's own messages.
        if (!sent[i].request.empty() && sent[i].client.rfind("lcm-query", 0) != 0) {
            std::string upper = sent[i].request;
            upperCaseAscii(upper);
            EXPECT_EQ(request, upper + "        ") << sent[i].client;
        }
    }
    // Row 1 is the lower-case lcm-query, logged with its chart number upper-cased.
    EXPECT_NE(rows[1].at("REQUEST").find("|" + inst.chart + "|DEM|"), std::string::npos) << rows[1].at("REQUEST");
    EXPECT_EQ(rows[1].at("RESULT"), "Data Sent OK");
    EXPECT_EQ(rows[2].at("RESULT"), "Patient ID Not Found: \"NOSUCH99\"!");
    for (const LogRow* row : {&rows.front(), &rows.back()}) {
        EXPECT_EQ(row->at("REQUEST"), "        ");
        EXPECT_EQ(row->at("RESULT"), "Invalid HL7 Request!");
    }

    if (!haveDbfread()) {
        std::cout << "python3-dbfread is not installed; the log is read by our reader only\n";
        return;
    }
    // Vector equality of maps requires the same row count, the same order and identical values for
    // every field.
    EXPECT_EQ(inst.dbfreadRows(), rows);
}

// A control ID holding a line break cannot make the row misreport its answer: the answer carries no line
// break taken from the request, and RESULT is what the answer tells (an AE stays an error, an answer with
// the patient's data is "Data Sent OK").
TEST(TransportEndToEnd, ControlIdsWithLineBreaksDoNotForgeTheRow)
{
    DemoInstallation inst;
    inst.configure({});
    inst.start();
    ASSERT_TRUE(waitFor([&] { return inst.listening(); }, 60'000)) << inst.stop();
    struct Case {
        std::string controlId, chart, msa, result;
    };
    // After upper-casing, the expected MSA-2 is the control ID without its line break. "C\nMSA^AA"
    // becomes "CMSA^AA", so the text "MSA^AA" cannot start a segment of its own, and the unknown
    // chart still answers AE.
    const std::vector<Case> cases = {
        {"C\nMSA^AA", "NOSUCH99", R"(MSA|AE|CMSA^AA|Patient ID Not Found: "NOSUCH99"!|||2)",
         R"(Patient ID Not Found: "NOSUCH99"!)"},
        {"C\nX", inst.chart, "MSA|AA|CX||||0", "Data Sent OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msa);
        const std::string got =
            runClient("/usr/bin/socat", {"-t", "10", "STDIO", QString::fromStdString("TCP:127.0.0.1:" + inst.port)},
                      framed(query(c.chart, c.controlId)));
        // No line break taken from the control ID may reach the bytes sent back.
        EXPECT_EQ(got.find('\n'), std::string::npos) << got;
        std::vector<std::string> segments;
        SplitToList(got, '\r', segments);
        ASSERT_GE(segments.size(), 3u) << got;
        // segments[1] is the segment after MSH, which is MSA in these answers.
        EXPECT_EQ(segments[1], c.msa);
    }
    // The probe that found the port listening, then one row for each query.
    ASSERT_TRUE(inst.waitForRows(1 + cases.size()));
    EXPECT_EQ(inst.stop(), "");
    const auto rows = inst.rows();
    ASSERT_EQ(rows.size(), 1 + cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rows[1 + i].at("RESULT"), cases[i].result);
        // The logged request keeps the control ID with its line break, exactly as it was received.
        EXPECT_NE(rows[1 + i].at("REQUEST").find("|" + cases[i].controlId + "|"), std::string::npos)
            << "the request is logged as it came";
    }
}

TEST(TransportEndToEnd, LoggingOffAnswersAndWritesNoRow)
{
    DemoInstallation inst;
    // With logging off, neither the probe nor the query leaves a row, so the log stays empty.
    inst.configure({{"Logging", "0"}});
    inst.start();
    ASSERT_TRUE(waitFor([&] { return inst.listening(); }, 60'000)) << inst.stop();
    int code = -1;
    // lcm-query is run without --raw here. The test only looks for an accepting MSA anywhere in
    // what it prints.
    const std::string printed = runClient(LCM_QUERY, {QString::fromStdString("127.0.0.1:" + inst.port),
                                                      QString::fromStdString(inst.chart)},
                                          {}, QProcessEnvironment::systemEnvironment(), &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(printed.find("MSA|AA|"), std::string::npos) << printed;
    EXPECT_EQ(inst.stop(), "");
    EXPECT_TRUE(inst.rows().empty());
}

// The program in TLS for the laboratory's address only: the certificate and key named without a folder
// are found in the program's folder; lcm-query --tls is answered, a plain-text client and a host outside
// AllowedHosts get nothing, and each leaves its row, read back by our reader and python3-dbfread.
TEST(TransportEndToEnd, TlsListenerForAllowedHostsOnly)
{
    if (QStandardPaths::findExecutable("openssl").isEmpty())
        GTEST_SKIP() << "openssl is not installed (scripts/install-deps installs it)";
    DemoInstallation inst;
    const QString dir = QString::fromStdString(inst.dir.string()) + "/";
    writeFile(inst.dir / "bridge.ext", "subjectAltName=IP:127.0.0.1\n");
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // The three commands make a self-signed CA, then an unencrypted P-256 key with a request for
    // "bridge", then sign that request with the CA and add the alternative name. Each certificate
    // is valid for two days.
    for (const QStringList& args :
         {QStringList{"req", "-x509"} + ec + QStringList{"-keyout", dir + "ca.key", "-out", dir + "ca.pem", "-days", "2", "-subj", "/CN=Lab CA"},
          QStringList{"req"} + ec + QStringList{"-keyout", dir + "bridge.key", "-out", dir + "bridge.csr", "-subj", "/CN=bridge"},
          QStringList{"x509", "-req", "-in", dir + "bridge.csr", "-CA", dir + "ca.pem", "-CAkey", dir + "ca.key",
                      "-CAcreateserial", "-out", dir + "bridge.pem", "-days", "2", "-extfile", dir + "bridge.ext"}}) {
        QProcess openssl;
        openssl.start("openssl", args);
        ASSERT_TRUE(openssl.waitForFinished(60'000) && openssl.exitCode() == 0)
            << openssl.readAllStandardError().toStdString();
    }
    // The file names are given without a folder. The program is started in its installation
    // folder, where the files were written.
    inst.configure({{"TlsCertificate", "bridge.pem"}, {"TlsPrivateKey", "bridge.key"}, {"AllowedHosts", "127.0.0.1"}});
    inst.start();

    // lcm-query itself tells when the program listens: until then it cannot connect.
    std::string printed;
    // No plain `listening()` probe is made here, so no unanswered connection is logged before it.
    // Row 0 is the first lcm-query that connected, and attempts that could not connect leave no
    // row.
    ASSERT_TRUE(waitFor([&] {
        int code = -1;
        printed = runClient(LCM_QUERY, {"--tls", "--ca", dir + "ca.pem", QString::fromStdString("127.0.0.1:" + inst.port),
                                        QString::fromStdString(inst.chart)},
                            {}, QProcessEnvironment::systemEnvironment(), &code);
        return code == 0;
    }, 60'000)) << inst.stop();
    EXPECT_NE(printed.find("MSA|AA|"), std::string::npos) << printed;
    ASSERT_TRUE(inst.waitForRows(1));

    // Sends a framed query in the clear and reads until the program closes the connection or 10 s
    // pass without data. A failed connection gives "(no connection)".
    auto plainExchange = [&](const QString& host) {
        QTcpSocket socket;
        socket.connectToHost(host, static_cast<quint16>(std::stoi(inst.port)));
        if (!socket.waitForConnected(5000))
            return std::string("(no connection)");
        const std::string request = std::string(1, VT) + "MSH|^~\\&|LCM|ZERIDUZ|DIZEDIR||201103150930||QRY^Q01|E2E|P|2.3\r"
                                    "QRD|201103150930|R|I|Q1|||1^RD|" + inst.chart + "|DEM|LAB01\r" + FS + "\r";
        socket.write(request.data(), static_cast<qint64>(request.size()));
        std::string got;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10'000))
            got += socket.readAll().toStdString();
        return got + socket.readAll().toStdString();
    };
    EXPECT_EQ(plainExchange("127.0.0.1").find("MSA"), std::string::npos) << "no answer in the clear";
    ASSERT_TRUE(inst.waitForRows(2));
    // ::1 is tried only as far as the system accepts the connection. When it does, the host is
    // refused because it is not in AllowedHosts, and a third row is expected.
    const bool ipv6 = plainExchange("::1") != "(no connection)";
    if (ipv6) {
        ASSERT_TRUE(inst.waitForRows(3));
    }
    EXPECT_EQ(inst.stop(), "");

    const auto rows = inst.rows();
    ASSERT_EQ(rows.size(), ipv6 ? 3u : 2u);
    EXPECT_EQ(rows[0].at("RESULT"), "Data Sent OK");
    EXPECT_EQ(rows[1].at("RECPORT").rfind("127.0.0.1:", 0), 0u);
    EXPECT_EQ(rows[1].at("RESULT").rfind("TLS handshake failed: ", 0), 0u) << rows[1].at("RESULT");
    if (ipv6) {
        EXPECT_EQ(rows[2].at("RECPORT").rfind("[::1]:", 0), 0u);
        EXPECT_EQ(rows[2].at("RESULT"), "Connection refused: host ::1 is not in AllowedHosts");
    }
    if (haveDbfread()) {
        EXPECT_EQ(inst.dbfreadRows(), rows);
    }
}

TEST(TransportEndToEnd, SerialLineAnswersAndLogsTheRequestAsItArrived)
{
    if (!fs::exists("/usr/bin/socat"))
        GTEST_SKIP() << "socat is not installed";
    DemoInstallation inst;
    // The process ID keeps the pseudo-terminal link names apart from those of other runs.
    const std::string tag = std::to_string(::getpid());
    const std::string ourEnd = (inst.dir.parent_path() / ("ttyE" + tag + "_1")).string();
    const std::string peerEnd = (inst.dir.parent_path() / ("peerE" + tag)).string();
    QProcess socat;
    socat.start("/usr/bin/socat", {QString::fromStdString("pty,raw,echo=0,link=" + ourEnd),
                                   QString::fromStdString("pty,raw,echo=0,link=" + peerEnd)});
    ASSERT_TRUE(socat.waitForStarted(5000));
    ASSERT_TRUE(waitFor([&] { return fs::exists(ourEnd) && fs::exists(peerEnd); }, 10'000));

    inst.configure({{"TransferType", "Serial"}, {"CommPort", "COM1"}});
    // The program is set to COM1, and the device pattern ends in _%d. With 1 for %d, the pattern
    // names `ourEnd`.
    const QString pattern = QString::fromStdString((inst.dir.parent_path() / ("ttyE" + tag + "_%d")).string());
    inst.start({{"DOVEX_SERIAL_DEVICE_PATTERN", pattern}});

    // The program has the line once its process holds the pseudo-terminal open.
    const std::string device = fs::canonical(ourEnd).string();
    const std::string fdDir = "/proc/" + std::to_string(inst.process.processId()) + "/fd";
    ASSERT_TRUE(waitFor([&] {
        std::error_code ec;
        // The error-code overloads keep a missing or unreadable /proc folder from throwing; such a
        // poll simply finds nothing.
        for (const auto& entry : fs::directory_iterator(fdDir, ec))
            if (fs::read_symlink(entry.path(), ec) == device)
                return true;
        return false;
    }, 60'000)) << inst.stop();

    std::string lower = query(inst.chart);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string request = framed(lower);
    const int peer = ::open(peerEnd.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(peer, 0);
    termios raw{};
    ::tcgetattr(peer, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(peer, TCSANOW, &raw);
    // Sent in pieces, a moment apart.
    for (std::size_t at = 0; at < request.size(); at += 60) {
        const std::string piece = request.substr(at, 60);
        ASSERT_EQ(::write(peer, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        waitFor([] { return false; }, 150);
    }
    std::string got;
    const bool answered = waitFor([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(peer, buffer, sizeof buffer)) > 0)
            got.append(buffer, static_cast<std::size_t>(n));
        // The answer is complete once FS followed by CR has arrived.
        return got.find(std::string(1, FS) + "\r") != std::string::npos;
    }, 30'000);
    ::close(peer);
    ASSERT_TRUE(answered) << got << inst.stop();
    EXPECT_EQ(withoutTimeStamps(got), withoutTimeStamps(inst.expected(lower)));

    inst.waitForRows(1);
    EXPECT_EQ(inst.stop(), "");
    socat.terminate();
    socat.waitForFinished(5000);
    const auto rows = inst.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("TRANSTYPE"), "Serial");
    EXPECT_EQ(rows[0].at("RECPORT"), "COM1");
    EXPECT_EQ(rows[0].at("REPPORT"), "COM1");
    EXPECT_EQ(rows[0].at("REQUEST"), lower + "        ") << "the letter case as it arrived";
    EXPECT_EQ(rows[0].at("RESULT"), "Data Sent OK");
    if (haveDbfread()) {
        EXPECT_EQ(inst.dbfreadRows(), rows);
    }
}

TEST(TransportEndToEnd, RequestFolderIsAnsweredIntoTheResultFolder)
{
    DemoInstallation inst;
    const fs::path requests = inst.dir.parent_path() / "requests";
    const fs::path results = inst.dir.parent_path() / "results";
    fs::create_directories(requests);
    fs::create_directories(results);
    inst.configure({{"TransferType", "Network"}, {"NetworkRequest", requests.string()},
                    {"NetworkResult", results.string() + "/"}});
    writeFile(results / "Patient.dat", "an earlier answer nobody collected");
    writeFile(requests / "REQUEST.DAT", framed(query(inst.chart)));
    inst.start();
    // The program takes the request file away once it has read it.
    ASSERT_TRUE(waitFor([&] { return !fs::exists(requests / "REQUEST.DAT"); }, 60'000)) << inst.stop();
    ASSERT_TRUE(waitFor([&] { return readFile(results / "Patient.dat").find(FS) != std::string::npos; }, 10'000));
    EXPECT_EQ(withoutTimeStamps(readFile(results / "Patient.dat")), withoutTimeStamps(inst.expected(query(inst.chart))));

    inst.waitForRows(1);
    EXPECT_EQ(inst.stop(), "");
    const auto rows = inst.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("TRANSTYPE"), "Network");
    // The port columns hold the folders exactly as configured, the result folder's trailing "/"
    // included.
    EXPECT_EQ(rows[0].at("RECPORT"), requests.string());
    EXPECT_EQ(rows[0].at("REPPORT"), results.string() + "/");
    EXPECT_EQ(rows[0].at("REQUEST"), query(inst.chart) + "        ");
    EXPECT_EQ(rows[0].at("RESULT"), "Data Sent OK");
    if (haveDbfread()) {
        EXPECT_EQ(inst.dbfreadRows(), rows);
    }
}

} // namespace

namespace {

// log.dbf locked by another program (at the header's lock byte, where an append locks it): the folder
// transport stores no answer without its row, sets the request aside and says why; once the lock is gone the
// next request is answered and logged.
TEST(TransportEndToEnd, RequestFolderStoresNoAnswerWhileTheLogIsLocked)
{
    DemoInstallation inst;
    const fs::path requests = inst.dir.parent_path() / "requests";
    const fs::path results = inst.dir.parent_path() / "results";
    fs::create_directories(requests);
    fs::create_directories(results);
    // The result folder is given here without a trailing "/", unlike in the previous test.
    inst.configure({{"TransferType", "Network"}, {"NetworkRequest", requests.string()},
                    {"NetworkResult", results.string()}});
    inst.start();
    auto answered = [&](const std::string& controlId) {
        // Every request is written under the same file name. `answered` waits until Patient.dat
        // holds the control ID of that request.
        writeFile(requests / "request.dat", framed(query(inst.chart, controlId)));
        return waitFor([&] { return readFile(results / "Patient.dat").find("|" + controlId + "|") != std::string::npos; },
                       60'000);
    };
    ASSERT_TRUE(answered("FIRST")) << inst.stop();
    // Removing the answer means the later checks see only answers written after this point.
    fs::remove(results / "Patient.dat"); // collected

    // The header lock bytes of both table levels, held the way another program's engine holds them.
    const int lockFd = ::open(inst.logPath().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lockFd, 0);
    for (const off_t at : {off_t(0x7FFFFFFE), off_t(0xEFFFFFFE)}) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = at;
        lock.l_len = 1;
        ASSERT_EQ(::fcntl(lockFd, F_OFD_SETLK, &lock), 0);
    }
    writeFile(requests / "request.dat", framed(query(inst.chart, "LOCKED")));
    // The message comes after the request was set aside and its failure's row was tried (in vain: locked).
    const std::string lockedText = "log.dbf: the table is locked by another user";
    const bool shown = waitFor([&] {
        // Output is read while the program runs and added to `inst.output`, so a later `stop()`
        // returns it as well.
        inst.output += inst.process.readAllStandardOutput().toStdString();
        return inst.output.find(lockedText) != std::string::npos;
    }, 60'000);
    ::close(lockFd);
    ASSERT_TRUE(shown) << inst.stop();
    // The request that could not be logged is kept, byte for byte, as request.bad.
    EXPECT_EQ(readFile(requests / "request.bad"), framed(query(inst.chart, "LOCKED")));
    EXPECT_FALSE(fs::exists(results / "Patient.dat")) << "no answer without its row";

    // After the lock is released, the same file name is answered and logged again.
    ASSERT_TRUE(answered("AFTER")) << inst.stop();
    ASSERT_TRUE(inst.waitForRows(2));
    inst.stop();
    const auto rows = inst.rows();
    // No row was written for the LOCKED request, so only FIRST and AFTER are in the log.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].at("REQUEST").find("|FIRST|"), std::string::npos);
    EXPECT_NE(rows[1].at("REQUEST").find("|AFTER|"), std::string::npos);
    EXPECT_EQ(rows[1].at("RESULT"), "Data Sent OK");
}

} // namespace
