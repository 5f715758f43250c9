// lcm-query as support uses it, against an MLLP answerer that gives the same 8-bit answer to every query.
#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <atomic>
#include <string>
#include <thread>

namespace {

// Windows-1252 bytes: u-umlaut 0xFC, e-acute 0xE9, the euro sign 0x80.
const std::string Answer = "\x0bMSH|^~\\&|DOVEX||LCM||20250307140500||ADT^A19|1|P|2.3\rMSA|AA|Q1\r"
                           "PID|1||DOE000||M\xFCller^Ren\xE9||19700101|M|||Rue \x80\r\x1c\r";

// Accepts connections one after the other on its own thread and answers each once its frame has ended.
class Answerer {
public:
    Answerer()
    {
        std::atomic<int> ready{0};
        thread_ = std::thread([this, &ready] {
            QTcpServer server;
            server.listen(QHostAddress::LocalHost, 0);
            port_ = server.serverPort();
            ready = 1;
            while (!stop_) {
                if (!server.hasPendingConnections() && !server.waitForNewConnection(100))
                    continue;
                QTcpSocket* s = server.nextPendingConnection();
                QByteArray got;
                while (!got.contains('\x1c') && s->waitForReadyRead(5000))
                    got += s->readAll();
                // Counted before the answer goes out, so that a client that has its answer finds it counted.
                ++answered;
                s->write(Answer.data(), static_cast<qint64>(Answer.size()));
                s->waitForBytesWritten(5000);
                s->disconnectFromHost();
                delete s;
            }
        });
        while (!ready)
            std::this_thread::yield();
    }
    ~Answerer()
    {
        stop_ = true;
        thread_.join();
    }
    QString target() const { return "127.0.0.1:" + QString::number(port_); }
    std::atomic<int> answered{0};

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    quint16 port_ = 0;
};

struct QueryRun {
    int exitCode;
    QByteArray out;
};

QueryRun lcmQuery(const QStringList& args)
{
    QProcess p;
    p.start(LCM_QUERY, args);
    EXPECT_TRUE(p.waitForFinished(60'000));
    return {p.exitCode(), p.readAllStandardOutput()};
}

TEST(LcmQuery, EightBitNamesAreShownAsTerminalTextOrAsReceivedWithRaw)
{
    int argc = 1;
    char name[] = "t";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    Answerer answerer;

    // Terminal text is the system's 8-bit text: UTF-8 on Linux, the ANSI code page on Windows.
    const QueryRun shown = lcmQuery({answerer.target(), "DOE000"});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_EQ(shown.out, QByteArray("MSH|^~\\&|DOVEX||LCM||20250307140500||ADT^A19|1|P|2.3\nMSA|AA|Q1\n") +
                             QString::fromUtf8("PID|1||DOE000||Müller^René||19700101|M|||Rue €\n").toLocal8Bit());

    const QueryRun raw = lcmQuery({"--raw", answerer.target(), "DOE000"});
    EXPECT_EQ(raw.exitCode, 0);
    EXPECT_EQ(raw.out.toStdString(), "MSH|^~\\&|DOVEX||LCM||20250307140500||ADT^A19|1|P|2.3\nMSA|AA|Q1\n"
                                     "PID|1||DOE000||M\xFCller^Ren\xE9||19700101|M|||Rue \x80\n");

    // The load check: every query answered, the count and the latency percentiles printed.
    const int before = answerer.answered;
    const QueryRun load = lcmQuery({"--repeat", "5", "--clients", "3", answerer.target(), "DOE000"});
    EXPECT_EQ(load.exitCode, 0) << load.out.toStdString();
    EXPECT_EQ(answerer.answered - before, 15);
    const QString text = QString::fromUtf8(load.out);
    EXPECT_TRUE(text.startsWith("queries: 15, answered: 15, failed: 0\n")) << text.toStdString();
    EXPECT_TRUE(QRegularExpression(R"(\nlatency ms: min [0-9.]+ p50 [0-9.]+ p90 [0-9.]+ p99 [0-9.]+ max [0-9.]+\n$)")
                    .match(text)
                    .hasMatch())
        << text.toStdString();

    // Nobody answering: every query fails and the exit status says so.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const QString dead = "127.0.0.1:" + QString::number(holder.serverPort());
    holder.close();
    const QueryRun failed = lcmQuery({"--timeout", "2000", "--repeat", "2", "--clients", "2", dead, "X"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.out.startsWith("queries: 4, answered: 0, failed: 4\n")) << failed.out.toStdString();

    EXPECT_EQ(lcmQuery({"--repeat", "0", answerer.target(), "X"}).exitCode, 2);
}

} // namespace
