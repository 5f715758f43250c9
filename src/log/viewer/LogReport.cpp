#include "LogReport.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QLocale>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPen>
#include <QPrinter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace logviewer {

namespace {

// Page: Letter landscape, margins on every side.
constexpr double MarginMm = 6.35;

// Header band.
constexpr double HeaderHeightMm = 20.638;
constexpr double HeaderLeftMm = 0.265;
constexpr double HeaderWidthMm = 266.436;
constexpr double DateTopMm = 6.35;
constexpr double CaptionTopMm = 15.346;
constexpr double CaptionLeftMm[5] = {0.265, 29.633, 60.325, 88.9, 139.7};
constexpr double RuleLeftMm = 0.529;
constexpr double RuleTopMm = 19.05;
constexpr double RuleWidthPt = 0.75;

// Detail band: designed height, top of its texts, and each column's left edge and width.
constexpr double DetailHeightMm = 26.194;
constexpr double DetailTopMm = 0.794;
struct DetailColumn {
    double leftMm;
    double widthMm;
};
constexpr DetailColumn Detail[5] = {
    {0, 28.575},        // TRANSTYPE
    {29.369, 28.575},   // RECPORT
    {60.325, 28.575},   // REPPORT
    {88.9, 50.8},       // RESULT, wraps
    {139.7, 127},       // REQUEST, stretches downward
};

// Footer band at the bottom of the printable area.
constexpr double FooterHeightMm = 6.35;
constexpr double FooterTextTopMm = 1.852;

constexpr double TitlePt = 16;
constexpr double DatePt = 10;
constexpr double TextPt = 8;

double pxPerMm(const QPaintDevice& device) { return device.logicalDpiY() / 25.4; }

// How much of a paragraph is laid out at a time. Qt's line breaking looks ahead to the end of the text for
// every line, so a long paragraph laid out whole takes time in the square of its length; laid out a piece
// at a time it takes time in proportion.
constexpr qsizetype WrapPiece = 4096;

// Appends the lines that one paragraph (a text without line breaks) takes in a column of the given width.
void wrapParagraph(const QString& paragraph, const QFont& font, QPaintDevice& device, double widthPx, QStringList& lines)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    qsizetype pos = 0;
    qsizetype piece = WrapPiece;
    while (pos < paragraph.size()) {
        const qsizetype length = std::min(piece, paragraph.size() - pos);
        const bool toTheEnd = pos + length == paragraph.size();
        QTextLayout layout(paragraph.mid(pos, length), font, &device);
        layout.setTextOption(option);
        layout.beginLayout();
        std::vector<std::pair<int, int>> found;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(widthPx);
            found.emplace_back(line.textStart(), line.textLength());
        }
        layout.endLayout();
        if (toTheEnd) {
            for (const auto& [start, count] : found)
                lines << paragraph.mid(pos + start, count);
            return;
        }
        // The last line may have been cut by the piece's end (and a word cut short may have joined the line
        // before it): it is laid out again at the start of the next piece.
        if (found.size() < 2) {
            piece *= 2;
            continue;
        }
        found.pop_back();
        for (const auto& [start, count] : found)
            lines << paragraph.mid(pos + start, count);
        pos += found.back().first + found.back().second;
        piece = WrapPiece;
    }
}

// Cuts a text into the lines it takes in a column of the given width: each line break starts a line, long
// lines wrap at word boundaries, and a word wider than the column is broken where it reaches the edge.
QStringList wrapText(const QString& text, const QFont& font, QPaintDevice& device, double widthPx)
{
    QStringList lines;
    if (text.isEmpty())
        return lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        if (paragraph.isEmpty())
            lines << QString();
        else
            wrapParagraph(paragraph, font, device, widthPx, lines);
    }
    return lines;
}

QString firstLine(const QString& text)
{
    const qsizetype br = text.indexOf(QLatin1Char('\n'));
    return br < 0 ? text : text.left(br);
}

} // namespace

QFont reportFont(double pointSize, bool bold)
{
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QString LogReport::printDateText(const QDateTime& at)
{
    return QLocale::c().toString(at, QStringLiteral("MM/dd/yy hh:mm AP"));
}

QString LogReport::pageText(int page, int pageCount)
{
    return QStringLiteral("Page %1 of %2").arg(page).arg(pageCount);
}

void LogReport::setUpPrinter(QPrinter& printer)
{
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Landscape,
                                      QMarginsF(MarginMm, MarginMm, MarginMm, MarginMm), QPageLayout::Millimeter));
    printer.setFullPage(false);
    printer.setDocName(QString::fromLatin1(DocumentName));
}

int LogReport::RowLines::lineCount() const
{
    return std::max<int>({1, static_cast<int>(result.size()), static_cast<int>(request.size())});
}

LogReport::RowLines LogReport::wrapRow(QPaintDevice& device, const LogRow& row) const
{
    const QFont font = reportFont(TextPt);
    const double mm = pxPerMm(device);
    RowLines lines;
    lines.result = wrapText(displayText(row.result), font, device, Detail[ColResult].widthMm * mm);
    lines.request = wrapText(displayText(row.request), font, device, Detail[ColRequest].widthMm * mm);
    return lines;
}

std::vector<LogReport::Page> LogReport::layOut(QPaintDevice& device, const LogRowSource& rows,
                                               const Progress& progress) const
{
    const double mm = pxPerMm(device);
    const double lineMm = QFontMetricsF(reportFont(TextPt), &device).lineSpacing() / mm;
    const double bodyTop = HeaderHeightMm;
    const double bodyBottom = device.height() / mm - FooterHeightMm;

    std::vector<Page> pages(1);
    double y = bodyTop;
    const int count = rows.count();
    for (int r = 0; r < count; ++r) {
        if (progress && !progress(r, 2 * count))
            return {};
        const int lineCount = wrapRow(device, rows.row(r)).lineCount();
        // A band that fits on a page starts on the next one rather than break; a longer one starts where it
        // is and flows on.
        const double bandMm = DetailTopMm + lineCount * lineMm + DetailTopMm;
        if (y > bodyTop && y + bandMm > bodyBottom && bandMm <= bodyBottom - bodyTop) {
            pages.emplace_back();
            y = bodyTop;
        }
        int done = 0;
        while (done < lineCount) {
            const int fit = static_cast<int>(std::floor((bodyBottom - y - DetailTopMm) / lineMm + 1e-9));
            if (fit <= 0) {
                if (y == bodyTop)  // not even one line fits an empty page: nothing sensible can be printed
                    return pages;
                pages.emplace_back();
                y = bodyTop;
                continue;
            }
            const int take = std::min(fit, lineCount - done);
            pages.back().pieces.push_back({r, done, take, y});
            const bool last = done + take == lineCount;
            done += take;
            if (!last) {
                pages.emplace_back();
                y = bodyTop;
                continue;
            }
            // The band keeps its designed height and grows with its longest text.
            const double contentMm = DetailTopMm + take * lineMm + DetailTopMm;
            y += take == lineCount ? std::max(DetailHeightMm, contentMm) : contentMm;
        }
    }
    return pages;
}

void LogReport::paintPage(QPainter& painter, QPaintDevice& device, const LogRowSource& rows, const Page& page,
                          int pageNumber, int pageCount, const QString& printDate, PaintedRow& painted) const
{
    const double mm = pxPerMm(device);
    const auto rect = [mm](double left, double top, double width, double height) {
        return QRectF(left * mm, top * mm, width * mm, height * mm);
    };
    painter.setPen(Qt::black);

    // Header band.
    painter.setFont(reportFont(TitlePt, true));
    painter.drawText(rect(HeaderLeftMm, 0, HeaderWidthMm, DateTopMm), Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip,
                     QString::fromLatin1(Title));
    painter.setFont(reportFont(DatePt));
    painter.drawText(rect(HeaderLeftMm, DateTopMm, HeaderWidthMm, 5), Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip,
                     printDate);
    painter.setFont(reportFont(TextPt, true));
    for (std::size_t c = 0; c < LogColumns.size(); ++c) {
        const double right = c + 1 < LogColumns.size() ? CaptionLeftMm[c + 1] : HeaderLeftMm + HeaderWidthMm;
        painter.drawText(rect(CaptionLeftMm[c], CaptionTopMm, right - CaptionLeftMm[c], RuleTopMm - CaptionTopMm),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, QString::fromLatin1(LogColumns[c].title));
    }
    QPen rule(Qt::black);
    rule.setWidthF(RuleWidthPt / 72.0 * device.logicalDpiY());
    painter.setPen(rule);
    painter.drawLine(QPointF(RuleLeftMm * mm, RuleTopMm * mm), QPointF((RuleLeftMm + HeaderWidthMm) * mm, RuleTopMm * mm));
    painter.setPen(Qt::black);

    // Detail bands.
    const QFont text = reportFont(TextPt);
    painter.setFont(text);
    const QFontMetricsF metrics(text, &device);
    const double line = metrics.lineSpacing();
    const double ascent = metrics.ascent();
    for (const Piece& piece : page.pieces) {
        if (painted.index != piece.row) {
            painted.index = piece.row;
            painted.row = rows.row(piece.row);
            painted.lines = wrapRow(device, painted.row);
        }
        const LogRow& row = painted.row;
        const RowLines& lines = painted.lines;
        const double top = (piece.topMm + DetailTopMm) * mm;
        if (piece.firstLine == 0) {
            for (int c : {ColTransType, ColRecPort, ColRepPort}) {
                const QRectF cell = rect(Detail[c].leftMm, piece.topMm + DetailTopMm, Detail[c].widthMm, 0)
                                        .adjusted(0, 0, 0, line);
                painter.save();
                painter.setClipRect(cell);
                painter.drawText(QPointF(cell.left(), top + ascent), firstLine(displayText(columnBytes(row, c))));
                painter.restore();
            }
        }
        for (int c : {ColResult, ColRequest}) {
            const QStringList& list = c == ColResult ? lines.result : lines.request;
            for (int i = 0; i < piece.lineCount; ++i) {
                const int n = piece.firstLine + i;
                if (n >= list.size())
                    break;
                painter.drawText(QPointF(Detail[c].leftMm * mm, top + i * line + ascent), list[n]);
            }
        }
    }

    // Footer band.
    const double footerTop = device.height() / mm - FooterHeightMm;
    painter.drawText(rect(HeaderLeftMm, footerTop + FooterTextTopMm, HeaderWidthMm, FooterHeightMm - FooterTextTopMm),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, pageText(pageNumber, pageCount));
}

bool LogReport::print(QPrinter& printer, const LogRowSource& rows, const QDateTime& printedAt,
                      const Progress& progress) const
{
    const std::vector<Page> pages = layOut(printer, rows, progress);
    if (pages.empty())
        return false;
    const int count = rows.count();
    const QString printDate = printDateText(printedAt);
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    const int pageCount = static_cast<int>(pages.size());
    PaintedRow painted;
    for (int p = 0; p < pageCount; ++p) {
        if (progress && !progress(count + count * p / pageCount, 2 * count)) {
            painter.end();
            return false;
        }
        if (p > 0)
            printer.newPage();
        paintPage(painter, printer, rows, pages[static_cast<std::size_t>(p)], p + 1, pageCount, printDate, painted);
    }
    return painter.end();
}

} // namespace logviewer
