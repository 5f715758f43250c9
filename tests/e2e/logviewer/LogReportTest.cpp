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
#include <algorithm>
#include <cmath>
#include <vector>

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

// A word as pdftotext places it, in points from the page's top left.
struct Word {
    double left = 0;
    double top = 0;
    QString text;
};
using PageWords = std::vector<Word>;

// Every page's words with their places (pdftotext -bbox).
std::vector<PageWords> readWords(const Pdf& pdf)
{
    const QString html = run(QStringLiteral("pdftotext"), {"-bbox", pdf.path, "-"});
    std::vector<PageWords> pages;
    static const QRegularExpression tag(QStringLiteral(
        R"re(<page |<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="[0-9.]+" yMax="[0-9.]+">([^<]*)</word>)re"));
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(0).startsWith(QLatin1String("<page"))) {
            pages.emplace_back();
            continue;
        }
        if (pages.empty())
            continue;
        QString text = m.captured(3);
        text.replace(QLatin1String("&lt;"), QLatin1String("<"))
            .replace(QLatin1String("&gt;"), QLatin1String(">"))
            .replace(QLatin1String("&quot;"), QLatin1String("\""))
            .replace(QLatin1String("&apos;"), QLatin1String("'"))
            .replace(QLatin1String("&amp;"), QLatin1String("&"));
        pages.back().push_back({m.captured(1).toDouble(), m.captured(2).toDouble(), text});
    }
    return pages;
}

constexpr double PtPerMm = 72 / 25.4;
constexpr double MarginMm = 6.35;

// An area of the page in millimetres from the top left of the printable area.
struct Area {
    double leftMm, rightMm, topMm, bottomMm;
};

// The text of the words that start inside an area, line by line from the top (one line: the words whose tops
// lie within a point of each other), the words of a line left to right, joined by `space`.
QString areaText(const PageWords& page, const Area& area, const QString& space = QStringLiteral(" "))
{
    std::vector<Word> inside;
    for (const Word& w : page) {
        const double x = w.left / PtPerMm - MarginMm;
        const double y = w.top / PtPerMm - MarginMm;
        if (x >= area.leftMm - 0.2 && x < area.rightMm - 0.2 && y >= area.topMm && y < area.bottomMm)
            inside.push_back(w);
    }
    std::stable_sort(inside.begin(), inside.end(), [](const Word& a, const Word& b) {
        if (std::abs(a.top - b.top) > 1)
            return a.top < b.top;
        return a.left < b.left;
    });
    QString text;
    for (std::size_t i = 0; i < inside.size(); ++i) {
        if (i > 0)
            text += std::abs(inside[i].top - inside[i - 1].top) > 1 ? QStringLiteral("\n") : space;
        text += inside[i].text;
    }
    return text;
}

// The printed report's parts: the header band above the rule, the footer band, and each detail column between
// its left edge and the next column's, from the rule to the footer.
constexpr double PrintableHeightMm = 215.9 - 2 * MarginMm;
constexpr double RuleTopMm = 19.05;
constexpr double FooterTopMm = PrintableHeightMm - 6.35;
constexpr Area HeaderArea{-1, 300, -1, RuleTopMm};
constexpr Area FooterArea{-1, 300, FooterTopMm, PrintableHeightMm + 1};
constexpr double ColumnLeftMm[6] = {0, 29.369, 60.325, 88.9, 139.7, 300};
constexpr Area column(int c) { return {ColumnLeftMm[c], ColumnLeftMm[c + 1], RuleTopMm, FooterTopMm}; }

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
Pdf printToPdf(const logviewer::LogRowSource& rows, const QString& name, bool pictures = true)
{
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
    if (pictures)
        run(QStringLiteral("pdftoppm"), {"-png", "-r", "60", pdf.path, outputFolder() + "/" + name});
    return pdf;
}

Pdf printToPdf(const logtest::ProgramFolder& program, const QString& name)
{
    dbf::Table table;
    dbf::OpenOptions options;
    options.readOnly = true;
    table.open(program.logPath(), options);
    logviewer::LogTableModel rows(table);
    return printToPdf(rows, name);
}

// Rows held in memory.
struct MemoryRows : logviewer::LogRowSource {
    std::vector<logviewer::LogRow> rows;
    int count() const override { return static_cast<int>(rows.size()); }
    logviewer::LogRow row(int i) const override { return rows[static_cast<std::size_t>(i)]; }
};

void expectHeaderAndFooter(const PageWords& words, int page, int pages)
{
    EXPECT_EQ(areaText(words, HeaderArea),
              "Quorin Log Print\n03/07/25 02:05 PM\nTransport Type Receive Port Response Port Result Request")
        << "page " << page;
    EXPECT_EQ(areaText(words, FooterArea), QStringLiteral("Page %1 of %2").arg(page).arg(pages));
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

    // Each column read where it stands on the page, so the check holds whatever font stands in for Arial.
    const std::vector<PageWords> pages = readWords(pdf);
    ASSERT_EQ(static_cast<int>(pages.size()), pdf.pages);
    QString columns[5];
    for (int p = 1; p <= pdf.pages; ++p) {
        const PageWords& words = pages[static_cast<std::size_t>(p - 1)];
        expectHeaderAndFooter(words, p, pdf.pages);
        for (int c = 0; c < 5; ++c)
            columns[c] += areaText(words, column(c)) + "\n";
    }
    EXPECT_EQ(columns[logviewer::ColTransType].count(QStringLiteral("TCP")), 9);
    EXPECT_EQ(squeezed(columns[logviewer::ColTransType]), QStringLiteral("TCP").repeated(9));
    const QString result = squeezed(columns[logviewer::ColResult]);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.port);
        EXPECT_EQ(columns[logviewer::ColRecPort].count(QString::fromStdString(row.port)), 1);
        EXPECT_EQ(columns[logviewer::ColRepPort].count(QString::fromStdString(row.port)), 1);
        EXPECT_TRUE(result.contains(squeezed(QString::fromUtf8(row.result.c_str()))));
    }
    const QString& request = columns[logviewer::ColRequest];
    for (const char* text : {"QRD|0", "QRD|1", "QRD|3", "QRD|4", "QRD|6", "QRD|8", "QRD|M\xC3\xBCller"})
        EXPECT_TRUE(request.contains(QString::fromUtf8(text))) << text;

    // The long request starts on the first page and ends on a later one, every segment printed once, in order.
    const QString firstPage = areaText(pages[0], column(logviewer::ColRequest));
    EXPECT_TRUE(firstPage.contains(QStringLiteral("segment number 1 of")));
    EXPECT_FALSE(firstPage.contains(QStringLiteral("ZZZ|LAST-SEGMENT")));
    int at = 0;
    for (int i = 1; i <= 70; ++i) {
        const QString segment = QStringLiteral("NTE|%1|segment number %1 of the long request").arg(i);
        EXPECT_EQ(request.count(segment), 1) << i;
        const int next = static_cast<int>(request.indexOf(segment));
        EXPECT_GT(next, at) << i;
        at = next;
    }
    EXPECT_TRUE(request.contains(QStringLiteral("ZZZ|LAST-SEGMENT")));
    EXPECT_TRUE(QFile::exists(outputFolder() + "/log-report-1.png"));
}

TEST(LogReport, EmptyLogPrintsTheHeaderOnly)
{
    if (!havePoppler())
        GTEST_SKIP() << "poppler-utils (pdfinfo, pdftotext, pdftoppm) not installed";
    logtest::ProgramFolder program;
    const Pdf pdf = printToPdf(program, QStringLiteral("log-report-empty"));
    ASSERT_EQ(pdf.pages, 1);
    const std::vector<PageWords> pages = readWords(pdf);
    ASSERT_EQ(pages.size(), 1u);
    expectHeaderAndFooter(pages[0], 1, 1);
    EXPECT_EQ(areaText(pages[0], {-1, 300, RuleTopMm, FooterTopMm}), QString());
}

TEST(LogReport, AOneMebibyteRequestPrintsWholeOverItsPages)
{
    // One request of 1 MiB without a line break or a blank (as a client that never frames its bytes leaves it),
    // between two short rows: it wraps anywhere and flows over a few hundred pages, every byte printed once.
    if (!havePoppler())
        GTEST_SKIP() << "poppler-utils (pdfinfo, pdftotext, pdftoppm) not installed";
    std::string big;
    big.reserve(1 << 20);
    for (int n = 0; big.size() < (1u << 20); ++n) {
        char number[16];
        std::snprintf(number, sizeof number, "%08d", n);
        big += number;
    }
    MemoryRows source;
    source.rows.push_back({"TCP", "10.0.0.1:1", "10.0.0.1:1", "Data Sent OK", "QRD|before"});
    source.rows.push_back({"TCP", "10.0.0.2:2", "10.0.0.2:2", "Invalid HL7 Request!", big});
    source.rows.push_back({"TCP", "10.0.0.3:3", "10.0.0.3:3", "Data Sent OK", "QRD|after"});

    const Pdf pdf = printToPdf(source, QStringLiteral("log-report-1mib"), false);
    ASSERT_GT(pdf.pages, 100);
    const std::vector<PageWords> pages = readWords(pdf);
    ASSERT_EQ(static_cast<int>(pages.size()), pdf.pages);
    QString request;
    for (const PageWords& words : pages)
        request += areaText(words, column(logviewer::ColRequest), QString()).remove(QLatin1Char('\n'));
    EXPECT_TRUE(request == QStringLiteral("QRD|before") + QString::fromLatin1(big) + QStringLiteral("QRD|after"))
        << "printed " << request.size() << " characters of the three requests";
    EXPECT_EQ(areaText(pages.back(), column(logviewer::ColRecPort)), QStringLiteral("10.0.0.3:3"));
    expectHeaderAndFooter(pages.back(), pdf.pages, pdf.pages);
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
