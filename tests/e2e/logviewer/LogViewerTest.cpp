// The log viewer over rows written by the transaction log: grid, request viewer, window geometry.
#include "LogFixture.h"
#include "log/viewer/RequestViewer.h"
#include "log/viewer/TfrmViewLog.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QHeaderView>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

using logviewer::TfrmViewLog;

namespace {

// Two HL7 segments joined by a CR. The grid check at 313 and the request viewer check at 363
// expect that CR to come out as a line break.
const std::string MultiLineRequest = "MSH|^~\\&|LCM|LAB|DOVEX|PRACTICE|20250307140500||QRY^Q01|77|P|2.3\r"
                                     "QRD|20250307140500|R|I|77|||1^RD|CH001|DEM";
// 8-bit text of the practice's code page: u-umlaut (0xFC), e-acute (0xE9).
const std::string EightBitRequest = "MSH|^~\\&|LCM|LAB\rQRD|M\xFCller^Ren\xE9";
// Row 1's Result. The check at 312 expects it as "Patient Müller not found", so the byte 0xFC is
// read as the practice's code page and not as UTF-8.
const std::string EightBitError = "Patient M\xFCller not found";
// The log keeps only 254 of these 300 characters, since the expected Result of row 2 in writeRows
// is std::string(254, 'E').
const std::string LongError = std::string(300, 'E');

// One grid row as it should appear. The fields are in the viewer's column order: Transport Type,
// Receive Port, Response Port, Result, Request.
struct Written {
    std::string transType, recPort, repPort, result, request;
};

// Four rows as the transports write them, and what the grid should show for each (request cells keep the
// eight trailing blanks the log adds; CRs show as line breaks).
std::vector<Written> writeRows(const logtest::ProgramFolder& program)
{
    // The first row is written before any TransferType is set here, and its Transport Type is
    // expected as "TCP".
    auto log = program.openLog();
    log->WriteLogRow("10.0.0.5:50231", "10.0.0.5:50231", MultiLineRequest, logtest::answer("AA", ""));
    // Each row takes the TransferType setting in force when it is written, so the setting changes
    // between writes to give the rows different Transport Types.
    program.settings().write(platform::Settings::TransferType, "Serial");
    log->WriteLogRow("COM1", "COM1", EightBitRequest, logtest::answer("AE", EightBitError));
    program.settings().write(platform::Settings::TransferType, "Network");
    // A result longer than the log keeps, checked against the 254-character Result expected for
    // this row.
    log->WriteLogRow("/srv/lab/requests", "/srv/lab/results", "QRD|X", logtest::answer("AE", LongError));
    program.settings().write(platform::Settings::TransferType, "TCP");
    // This row has an empty answer and translog::InvalidRequest, and its Result is expected as
    // "Invalid HL7 Request!". An "AA" answer with empty text shows "Data Sent OK" instead.
    log->WriteLogRow("10.0.0.9:4000", "10.0.0.9:4000", "garbage", "", translog::InvalidRequest);
    // The expected rows are in write order, and each Request gains the log's eight trailing
    // blanks.
    return {
        {"TCP", "10.0.0.5:50231", "10.0.0.5:50231", "Data Sent OK", MultiLineRequest + "        "},
        {"Serial", "COM1", "COM1", EightBitError, EightBitRequest + "        "},
        {"Network", "/srv/lab/requests", "/srv/lab/results", std::string(254, 'E'), "QRD|X        "},
        {"TCP", "10.0.0.9:4000", "10.0.0.9:4000", "Invalid HL7 Request!", "garbage        "},
    };
}

// Turns the expected bytes into screen text with logviewer::displayText, so each cell is compared
// with that conversion and not with raw Latin-1 or UTF-8.
QString shown(const std::string& bytes)
{
    return logviewer::displayText(bytes);
}

// A sink for tests that ignore errors. It is shared by those tests and fills up across the whole
// run.
std::vector<std::string> noErrors;

// The lambda keeps a reference to into, so the vector must live longer than any form holding the
// callback.
logviewer::ErrorReport recordErrors(std::vector<std::string>& into)
{
    return [&into](const std::string& text) { into.push_back(text); };
}

} // namespace

TEST(LogViewer, GridShowsTheLoggedRowsInTheViewersColumns)
{
  // The shipped dBase IV log and a Visual FoxPro one: the viewer takes the level from the file.
  for (std::uint8_t level : {0x8B, 0x30}) {
    // Failures then name the level byte of the table that was being read.
    SCOPED_TRACE(int(level));
    logtest::ProgramFolder program(level);
    const std::vector<Written> rows = writeRows(program);

    std::vector<std::string> errors;
    TfrmViewLog frm(program.folder(), recordErrors(errors));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(frm.windowTitle(), "Quorin Log");
    QTableView* grid = frm.wwDBGrid1;
    QAbstractItemModel* model = grid->model();

    const char* titles[] = {"Transport Type", "Receive Port", "Response Port", "Result", "Request"};
    // Widths in average characters. Each column must lie between chars and chars + 3 average
    // widths; for example, Transport Type must be at least 12 and at most 15 times
    // averageCharWidth.
    const int chars[] = {12, 25, 25, 40, 40};
    ASSERT_EQ(model->columnCount(), 5);
    const int charWidth = QFontMetrics(grid->font()).averageCharWidth();
    for (int c = 0; c < 5; ++c) {
        SCOPED_TRACE(titles[c]);
        EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), titles[c]);
        EXPECT_GE(grid->columnWidth(c), chars[c] * charWidth);
        EXPECT_LE(grid->columnWidth(c), (chars[c] + 3) * charWidth);
    }

    // All four written rows, in the order they were written.
    ASSERT_EQ(model->rowCount(), 4);
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        const Written& w = rows[static_cast<std::size_t>(r)];
        const std::string expected[] = {w.transType, w.recPort, w.repPort, w.result, w.request};
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(model->index(r, c).data().toString(), shown(expected[c])) << titles[c];
    }
    // The bytes reach the screen as the practice's characters, and segments as lines.
    EXPECT_EQ(model->index(1, 3).data().toString(), QString::fromUtf8("Patient Müller not found"));
    // The CR between the MSH and QRD segments shows as "\n" in the grid cell.
    EXPECT_TRUE(model->index(0, 4).data().toString().startsWith("MSH|^~\\&|LCM|LAB|DOVEX|PRACTICE|20250307140500||QRY^Q01|77|P|2.3\nQRD|"));

    // Read-only grid with whole-row selection, word wrap, a row indicator and resizable columns.
    EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(grid->wordWrap());
    EXPECT_FALSE(grid->verticalHeader()->isHidden());
    EXPECT_EQ(grid->horizontalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
  }
}

// The form reads the table once, when it is built. A row appended later reaches the file (5 live
// rows) but not the open grid, whose last row stays the InvalidRequest row.
TEST(LogViewer, ShowsTheLogAsOpenedWhileTheWriterGoesOnAppending)
{
    logtest::ProgramFolder program;
    writeRows(program);
    // The writer stays open while the viewer is created, so both use the table at once.
    auto log = program.openLog();
    TfrmViewLog frm(program.folder(), recordErrors(noErrors));
    frm.show();

    log->WriteLogRow("10.0.0.7:1", "10.0.0.7:1", "QRD|NEW", logtest::answer("AA", ""));
    EXPECT_EQ(program.liveRows(), 5);
    EXPECT_EQ(frm.wwDBGrid1->model()->rowCount(), 4);
    EXPECT_EQ(frm.wwDBGrid1->model()->index(3, 0).data().toString(), "TCP");
}

TEST(LogViewer, DoubleClickShowsTheWholeRequestInTheRequestViewer)
{
    logtest::ProgramFolder program;
    writeRows(program);
    TfrmViewLog frm(program.folder(), recordErrors(noErrors));
    frm.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frm));

    for (int row : {0, 1}) {
        SCOPED_TRACE(row);
        QTableView* grid = frm.wwDBGrid1;
        // The cell of column 1 in the tested row. Its centre is the point clicked.
        const QRect cell = grid->visualRect(grid->model()->index(row, 1));
        QString seen;
        bool wasModal = false;
        // The handler reads the viewer's text and closes it. Closing it lets the double-click's
        // modal viewer finish, so the test can go on.
        logtest::onModal("logviewer::RequestViewer", [&](QWidget* modal) {
            seen = static_cast<logviewer::RequestViewer*>(modal)->text();
            wasModal = modal->isModal();
            EXPECT_EQ(modal->windowTitle(), "Request Viewer");
            modal->close();
        });
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        EXPECT_TRUE(wasModal);
        EXPECT_EQ(grid->currentIndex().row(), row);
        // The viewer shows the whole request: CRs as line breaks, 8-bit bytes as the code page's
        // characters, and the eight trailing blanks.
        const QString expected = row == 0
            ? QString::fromLatin1("MSH|^~\\&|LCM|LAB|DOVEX|PRACTICE|20250307140500||QRY^Q01|77|P|2.3\n"
                                  "QRD|20250307140500|R|I|77|||1^RD|CH001|DEM        ")
            : QString::fromUtf8("MSH|^~\\&|LCM|LAB\nQRD|Müller^René        ");
        EXPECT_EQ(seen, expected);
    }
}

TEST(LogViewer, PanelsKeepTheirMarginsWhenResizedAndMaximised)
{
    logtest::ProgramFolder program;
    writeRows(program);
    TfrmViewLog frm(program.folder(), recordErrors(noErrors));
    // The size the form is built with, checked before show can change it.
    EXPECT_EQ(frm.size(), QSize(761, 385));
    frm.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frm));

    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        const int w = frm.width(), h = frm.height();
        const int buttonsHeight = frm.pnlButtons->height();
        // The margins are 8 pixels on each side. For example, in a 385-high window with a 40-high
        // button panel, the panel starts at y = 337 and the grid panel at (8, 8) is 385 - 40 - 24
        // = 321 high.
        EXPECT_EQ(frm.pnlButtons->geometry(), QRect(8, h - buttonsHeight - 8, w - 16, buttonsHeight));
        EXPECT_EQ(frm.pnlGrid->geometry(), QRect(8, 8, w - 16, h - buttonsHeight - 24));
        // Button geometry is relative to pnlButtons, so it is moved by the panel's position before
        // it is compared in form coordinates.
        EXPECT_TRUE(frm.pnlButtons->geometry().contains(frm.cmdClose->geometry().translated(frm.pnlButtons->pos())));
        EXPECT_TRUE(frm.pnlButtons->geometry().contains(frm.cmdPrint->geometry().translated(frm.pnlButtons->pos())));
        // "&Close" first, then "&Print".
        EXPECT_LT(frm.cmdClose->geometry().right(), frm.cmdPrint->geometry().left());
    };
    EXPECT_EQ(frm.cmdClose->text(), "&Close");
    EXPECT_EQ(frm.cmdPrint->text(), "&Print");
    check("as opened");
    // Saves a picture of the window for people to look at.
    QDir().mkpath(QString::fromLatin1(DOVEX_BINARY_DIR) + "/logviewer-report");
    frm.grab().save(QString::fromLatin1(DOVEX_BINARY_DIR) + "/logviewer-report/window.png");
    frm.resize(1100, 640);
    check("resized");
    frm.showMaximized();
    // Gives the window time to take its maximised size before the checks.
    QTest::qWait(50);
    EXPECT_GT(frm.width(), 761);
    check("maximised");
}

TEST(LogViewer, UnopenableLogReportsTheTableErrorAndOpensEmpty)
{
    struct Case {
        const char* name;
        std::function<void(const logtest::ProgramFolder&)> damage;
    };
    // Two ways the log can fail to open: the file is gone, or a file of plain text stands in its
    // place.
    const Case cases[] = {
        {"missing", [](const logtest::ProgramFolder& p) { std::remove(p.logPath().c_str()); }},
        {"not a table",
         [](const logtest::ProgramFolder& p) {
             std::remove(p.logPath().c_str());
             FILE* f = std::fopen(p.logPath().c_str(), "wb");
             std::fputs("this is not a table", f);
             std::fclose(f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logtest::ProgramFolder program;
        c.damage(program);
        std::vector<std::string> errors;
        TfrmViewLog frm(program.folder(), recordErrors(errors));
        // Exactly one error, and it names log.dbf.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("log.dbf"), std::string::npos) << errors[0];
        EXPECT_EQ(frm.wwDBGrid1->model()->rowCount(), 0);
        // The grid keeps its five columns with no rows, so column 4 still has its title.
        EXPECT_EQ(frm.wwDBGrid1->model()->headerData(4, Qt::Horizontal).toString(), "Request");
        frm.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&frm));
    }
}

TEST(LogViewer, PrintOpensThePreviewMaximisedAndModal)
{
    logtest::ProgramFolder program;  // an empty log still prints
    TfrmViewLog frm(program.folder(), recordErrors(noErrors));
    frm.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frm));
    bool opened = false;
    // The preview must be maximised and parented to the log window.
    logtest::onModal("QPrintPreviewDialog", [&](QWidget* preview) {
        opened = true;
        EXPECT_TRUE(preview->isMaximized());
        EXPECT_EQ(preview->parentWidget(), &frm);
        preview->close();
    });
    QTest::mouseClick(frm.cmdPrint, Qt::LeftButton);
    EXPECT_TRUE(opened);

    // Close hides the window and accepts the dialog.
    QTest::mouseClick(frm.cmdClose, Qt::LeftButton);
    EXPECT_FALSE(frm.isVisible());
    EXPECT_EQ(frm.result(), QDialog::Accepted);
}
