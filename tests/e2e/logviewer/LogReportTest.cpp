// The printed log, rendered to PDF and read back with poppler's tools; the pages are also written as PNG
// pictures into the build folder for a person to look at.
#include "LogFixture.h"
#include "log/viewer/LogReport.h"
#include "log/viewer/LogTableModel.h"

#include <QDir>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

const QDateTime PrintedAt(QDate(2025, 3, 7), QTime(14, 5, 0));

struct Pdf {
    QString path;
    int pages = 0;
    QString info;
};

bool havePoppler()
{
    return QProcess::execute(QStringLiteral("pdfinfo"), {QStringLiteral("-v")}) >= 0;
}

QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString pageText(const Pdf& pdf, int page)
{
    const QString n = QString::number(page);
    return run(QStringLiteral("pdftotext"), {"-f", n, "-l", n, pdf.path, "-"});
}

QString squeezed(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

QString outputFolder()
{
    const QString dir = QString::fromLatin1(DOVEX_BINARY_DIR) + "/logviewer-report";
    QDir().mkpath(dir);
    return dir;
}

// Prints the log in the program folder to <build>/logviewer-report/<name>.pdf and its pages to PNG files.
Pdf printToPdf(const logtest::ProgramFolder& program, const QString& name)
{
    dbf::Table table;
    dbf::OpenOptions options;
    options.readOnly = true;
    table.open(program.logPath(), options);
    logviewer::LogTableModel rows(table);

    Pdf pdf;
    pdf.path = outputFolder() + "/" + name + ".pdf";
    QFile::remove(pdf.path);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf.path);
    logviewer::LogReport::setUpPrinter(printer);
    EXPECT_TRUE(logviewer::LogReport().print(printer, rows, PrintedAt));

    pdf.info = run(QStringLiteral("pdfinfo"), {pdf.path});
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(pdf.info);
    pdf.pages = m.hasMatch() ? m.captured(1).toInt() : 0;
    run(QStringLiteral("pdftoppm"), {"-png", "-r", "60", pdf.path, outputFolder() + "/" + name});
    return pdf;
}

void expectHeader(const QString& text, int page, int pages)
{
    for (const char* s : {"Quorin Log Print", "03/07/25 02:05 PM", "Transport Type", "Receive Port", "Response Port",
                          "Result", "Request"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(s))) << "page " << page << " lacks " << s;
    EXPECT_TRUE(text.contains(QStringLiteral("Page %1 of %2").arg(page).arg(pages))) << "page " << page;
}

// A request of many segments, each on its own line, longer than a page.
std::string longRequest()
{
    std::string request = "MSH|^~\\&|LCM|LAB|DOVEX|PRACTICE|20250307140500||QRY^Q01|1|P|2.3";
    for (int i = 1; i <= 70; ++i)
        request += "\rNTE|" + std::to_string(i) + "|segment number " + std::to_string(i) + " of the long request";
    return request + "\rZZZ|LAST-SEGMENT";
}

} // namespace

TEST(LogReport, PrintsEveryRowOnLetterLandscapeWithTheLongRequestContinuing)
{
    if (!havePoppler())
        GTEST_SKIP() << "poppler-utils (pdfinfo, pdftotext, pdftoppm) not installed";
    logtest::ProgramFolder program;
    auto log = program.openLog();
    struct Row {
        std::string port, result;
    };
    std::vector<Row> rows;
    for (int i = 0; i < 9; ++i) {
        const std::string port = "10.0.0." + std::to_string(i + 1) + ":5" + std::to_string(1000 + i);
        if (i == 2) {
            log->WriteLogRow(port, port, longRequest(), logtest::answer("AA", ""));
            rows.push_back({port, "Data Sent OK"});
        } else if (i == 5) {
            // A 254-character error text wraps within its column.
            std::string error;
            for (int w = 0; error.size() < 300; ++w)
                error += "word" + std::to_string(w) + " ";
            log->WriteLogRow(port, port, "QRD|1", logtest::answer("AE", error));
            rows.push_back({port, error.substr(0, 254)});
        } else if (i == 7) {
            log->WriteLogRow(port, port, "QRD|M\xFCller", logtest::answer("AE", "Patient M\xFCller not found"));
            rows.push_back({port, "Patient M\xC3\xBCller not found"});  // as pdftotext gives it, UTF-8
        } else {
            log->WriteLogRow(port, port, "QRD|" + std::to_string(i), logtest::answer("AA", ""));
            rows.push_back({port, "Data Sent OK"});
        }
    }

    const Pdf pdf = printToPdf(program, QStringLiteral("log-report"));
    EXPECT_TRUE(pdf.info.contains(QRegularExpression(QStringLiteral("Page size:\\s+792 x 612 pts \\(letter\\)"))))
        << pdf.info.toStdString();
    EXPECT_TRUE(pdf.info.contains(QRegularExpression(QStringLiteral("Title:\\s+Quorin Log")))) << pdf.info.toStdString();
    ASSERT_GE(pdf.pages, 2);

    QString all;
    for (int p = 1; p <= pdf.pages; ++p) {
        const QString text = pageText(pdf, p);
        expectHeader(text, p, pdf.pages);
        all += text;
    }
    const QString squeezedAll = squeezed(all);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.port);
        EXPECT_EQ(all.count(QString::fromStdString(row.port)), 2);  // receive and response port
        EXPECT_TRUE(squeezedAll.contains(squeezed(QString::fromUtf8(row.result.c_str()))));
    }
    EXPECT_EQ(all.count(QStringLiteral("TCP")), 9);

    // The long request starts on the first page and ends on a later one, every segment printed once, in order.
    EXPECT_TRUE(pageText(pdf, 1).contains(QStringLiteral("segment number 1 of")));
    EXPECT_FALSE(pageText(pdf, 1).contains(QStringLiteral("ZZZ|LAST-SEGMENT")));
    int at = 0;
    for (int i = 1; i <= 70; ++i) {
        const QString segment = QStringLiteral("NTE|%1|segment number %1 of the long request").arg(i);
        EXPECT_EQ(all.count(segment), 1) << i;
        const int next = static_cast<int>(all.indexOf(segment));
        EXPECT_GT(next, at) << i;
        at = next;
    }
    EXPECT_TRUE(all.contains(QStringLiteral("ZZZ|LAST-SEGMENT")));
    EXPECT_TRUE(QFile::exists(outputFolder() + "/log-report-1.png"));
}

TEST(LogReport, EmptyLogPrintsTheHeaderOnly)
{
    if (!havePoppler())
        GTEST_SKIP() << "poppler-utils (pdfinfo, pdftotext, pdftoppm) not installed";
    logtest::ProgramFolder program;
    const Pdf pdf = printToPdf(program, QStringLiteral("log-report-empty"));
    ASSERT_EQ(pdf.pages, 1);
    const QString text = pageText(pdf, 1);
    expectHeader(text, 1, 1);
    QString rest = text;
    for (const char* s : {"Quorin Log Print", "03/07/25 02:05 PM", "Transport Type", "Receive Port", "Response Port",
                          "Result", "Request", "Page 1 of 1"})
        rest.remove(QString::fromLatin1(s));
    EXPECT_EQ(squeezed(rest), QString());
}

TEST(LogReport, PagesHoldEveryLineOfEveryRowBetweenHeaderAndFooter)
{
    // Rows of every length, among them some longer than a page: no line is lost or printed twice at a page
    // break, and no band runs into the footer.
    struct Rows : logviewer::LogRowSource {
        std::vector<logviewer::LogRow> rows;
        int count() const override { return static_cast<int>(rows.size()); }
        logviewer::LogRow row(int i) const override { return rows[static_cast<std::size_t>(i)]; }
    } source;
    for (int i = 0; i < 40; ++i) {
        std::string request;
        for (int s = 0; s < (i * 7) % 130; ++s)
            request += "SEG|" + std::to_string(s) + "\r";
        source.rows.push_back({"TCP", "a:1", "a:1", std::string(static_cast<std::size_t>(i * 6), 'x'), request});
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    logviewer::LogReport::setUpPrinter(printer);
    const auto pages = logviewer::LogReport().layOut(printer, source);

    const double mm = printer.logicalDpiY() / 25.4;
    const double line = QFontMetricsF(logviewer::reportFont(8), &printer).lineSpacing() / mm;
    const double bottom = printer.height() / mm - 6.35;
    std::vector<int> printed(source.rows.size(), 0);
    for (const auto& page : pages) {
        for (const auto& piece : page.pieces) {
            EXPECT_GE(piece.topMm, 20.638);
            EXPECT_LE(piece.topMm + 0.794 + piece.lineCount * line, bottom + 1e-6);
            EXPECT_EQ(piece.firstLine, printed[static_cast<std::size_t>(piece.row)]) << "row " << piece.row;
            printed[static_cast<std::size_t>(piece.row)] += piece.lineCount;
        }
    }
    for (std::size_t r = 0; r < source.rows.size(); ++r) {
        const int segments = static_cast<int>((r * 7) % 130);
        EXPECT_GE(printed[r], std::max(1, segments)) << "row " << r;
    }
    EXPECT_GT(pages.size(), 3u);
}

TEST(LogReport, DateAndPageTexts)
{
    const struct {
        QTime time;
        const char* text;
    } cases[] = {{QTime(0, 5), "12/31/99 12:05 AM"}, {QTime(12, 0), "12/31/99 12:00 PM"}, {QTime(23, 59), "12/31/99 11:59 PM"},
                 {QTime(9, 7), "12/31/99 09:07 AM"}};
    for (const auto& c : cases)
        EXPECT_EQ(logviewer::LogReport::printDateText(QDateTime(QDate(1999, 12, 31), c.time)), c.text);
    EXPECT_EQ(logviewer::LogReport::pageText(2, 7), "Page 2 of 7");
}
