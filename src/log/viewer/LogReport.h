#pragma once
#include "LogRow.h"

#include <QDateTime>
#include <QFont>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QPagedPaintDevice;
class QPaintDevice;
class QPainter;
class QPrinter;

namespace logviewer {

// The printed log, "Quorin Log Print": Letter landscape with 6.35 mm margins; on every page a header band
// (title, print date and time, the column captions, a rule) and a footer "Page N of M"; one detail band per
// log row in table order. RESULT wraps within its column; a row's RESULT and REQUEST lines flow on to the
// next page when the band does not fit. Positions are millimetres from the top left of the printable area.
//
// print() reads the rows twice: once to lay out the pages (which gives the page count for the footers) and
// once to paint them.
class LogReport {
public:
    static constexpr const char* DocumentName = "Quorin Log";
    static constexpr const char* Title = "Quorin Log Print";
    // The print date and time, month/day/two-digit year and a 12-hour clock, e.g. "03/07/25 02:05 PM".
    static QString printDateText(const QDateTime& at);
    static QString pageText(int page, int pageCount);  // "Page 1 of 3"

    // Letter landscape, 6.35 mm margins on all four sides, the document name.
    static void setUpPrinter(QPrinter& printer);

    // One band, or the part of a band, on a page: lines [firstLine, firstLine + lineCount) of the row's
    // wrapped RESULT and REQUEST texts; the row's one-line columns print with its first part.
    struct Piece {
        int row = 0;
        int firstLine = 0;
        int lineCount = 0;
        double topMm = 0;  // from the top of the printable area
    };
    struct Page {
        std::vector<Piece> pieces;
    };
    // Told how far printing is (done of total steps: each row laid out, then each page painted); returns
    // false to cancel.
    using Progress = std::function<bool(int done, int total)>;

    // The first pass: the pages the rows take on this device (at least one, the header alone for no rows).
    // Empty when cancelled through progress.
    std::vector<Page> layOut(QPaintDevice& device, const LogRowSource& rows, const Progress& progress = {}) const;

    // Both passes onto the printer set up by setUpPrinter (or by the print preview from it). False when the
    // printer cannot start (for instance an output file that cannot be written) or printing was cancelled
    // (the pages painted until then stay).
    bool print(QPrinter& printer, const LogRowSource& rows, const QDateTime& printedAt,
               const Progress& progress = {}) const;

private:
    struct RowLines {
        QStringList result;
        QStringList request;
        int lineCount() const;
    };
    // The row being painted and its wrapped lines: a row that flows over several pages is read and wrapped
    // once, not once for each of its pieces.
    struct PaintedRow {
        int index = -1;
        LogRow row;
        RowLines lines;
    };
    RowLines wrapRow(QPaintDevice& device, const LogRow& row) const;
    void paintPage(QPainter& painter, QPaintDevice& device, const LogRowSource& rows, const Page& page,
                   int pageNumber, int pageCount, const QString& printDate, PaintedRow& painted) const;
};

// The report's fonts: Arial, or the closest sans-serif face present, at the given size.
QFont reportFont(double pointSize, bool bold = false);

} // namespace logviewer
