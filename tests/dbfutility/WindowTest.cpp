/*
 * Checks the main window through the FormTest fixture: its designed size, menu and navigator, the
 * file dialog, the layout after resizing, opening and closing tables, the refusal of files that
 * are not tables, and the navigator's moves and enabled states. Each test starts from a freshly
 * shown window with no table open. Tables are copies in the temporary folder, and the chooser
 * queue answers the open dialog, except in one test that shows the real FileDialogChooser and
 * closes it from a timer. navigatorEnabled and EXPECT_NAVIGATOR compare all fourteen buttons, so
 * an extra enabled button fails as much as a missing one.
 */
#include "FormTest.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <algorithm>

namespace dbfutility::test {
namespace {

using Nav = DbNavigator;

// An empty subclass that gives these tests their own suite name on top of the shared fixture.
class WindowTest : public FormTest {};

TEST_F(WindowTest, DesignedWindowMenuAndNavigator)
{
    EXPECT_EQ(form_->windowTitle(), "DBF Utility");
    // The frame geometry includes the window frame, so both the position and the outer size are
    // checked to the pixel.
    EXPECT_EQ(form_->frameGeometry(), QRect(192, 108, 870, 796));

    QMenu* file = form_->findChild<QMenu*>("File1");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->title(), "File");
    QStringList captions;
    for (QAction* a : file->actions())
        captions << a->text();
    EXPECT_EQ(captions, QStringList({"Open Table", "Close Table", "Exit"}));

    // Fourteen 25x25 buttons side by side with their hints; only the moving ones repeat.
    const char* hints[Nav::ButtonCount] = {
        "Move to first record", "Move backward 10 records", "Move to prior record", "Move to next record",
        "Move forward 10 records", "Move to last record", "Insert new record", "Delete current record",
        "Edit current record", "Post changes of current record", "Cancel changes made to current record",
        "Refresh the contents of the dataset", "Bookmark current record", "Go back to saved bookmark"};
    EXPECT_EQ(navigator()->width(), 350);
    for (int i = 0; i < Nav::ButtonCount; ++i) {
        QToolButton* b = navigator()->button(static_cast<Nav::Button>(i));
        // Button i starts at x = i * 25, so button 3 sits at x = 75 and the fourteenth ends at
        // 350, the navigator's width.
        EXPECT_EQ(b->geometry(), QRect(i * 25, 0, 25, 25)) << i;
        EXPECT_EQ(b->toolTip(), hints[i]);
        EXPECT_FALSE(b->isEnabled()) << hints[i] << " enabled without a table";
        // In button order (First, PriorPage, Prior, Next, NextPage, ...) this range covers indices
        // 1 to 4; First and Last do not repeat.
        const bool moves = i >= Nav::PriorPage && i <= Nav::NextPage;
        EXPECT_EQ(b->autoRepeat(), moves) << hints[i];
        if (moves) {
            EXPECT_EQ(b->autoRepeatDelay(), 500);
            EXPECT_EQ(b->autoRepeatInterval(), 100);
        }
    }
    EXPECT_FALSE(grid()->isVisible());
}

// The real file dialog as the window shows it; cancelling it answers nothing.
TEST_F(WindowTest, OpenDialogAsksForAFoxproTable)
{
    QString title, suffix, folder;
    QStringList filters;
    bool opens = false, seen = false;
    // choose() blocks in the dialog's own event loop, and this zero-delay timer fires inside that
    // loop. It reads the dialog's settings and rejects it; if no file dialog is the active modal
    // widget, seen stays false and the assertion below fails.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen = true;
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        suffix = dialog->defaultSuffix();
        folder = dialog->directory().absolutePath();
        opens = dialog->acceptMode() == QFileDialog::AcceptOpen;
        dialog->reject();
    });
    FileDialogChooser od1;
    // A rejected dialog must make choose() return no path.
    EXPECT_EQ(od1.choose(form_.get()), std::nullopt);
    ASSERT_TRUE(seen);
    EXPECT_EQ(title, "Open DBF");
    EXPECT_EQ(filters, QStringList({"Foxpro (*.dbf)"}));
    EXPECT_EQ(suffix, "dbf");
    EXPECT_TRUE(opens);
    // No c:\udir20\data here: the user's home folder.
    EXPECT_EQ(folder, QDir(FileDialogChooser::initialFolder()).absolutePath());
    EXPECT_EQ(FileDialogChooser::initialFolder(), QDir::homePath());
}

TEST_F(WindowTest, ResizeKeepsNavigatorAndPanelAtTheBottom)
{
    // Tries the designed size, a smaller one and a larger one.
    for (const QSize size : {QSize(870, 796), QSize(640, 420), QSize(1200, 900)}) {
        form_->resize(size);
        QApplication::processEvents();
        const QWidget* client = form_->centralWidget();
        // With a client height of 700, the navigator sits at y = 670 and is 25 high, while the
        // panel is 665 high, leaving a 5-pixel gap between them.
        EXPECT_EQ(navigator()->geometry(), QRect(0, client->height() - 30, 350, 25)) << size.width();
        EXPECT_EQ(panel()->geometry(), QRect(0, 0, client->width(), client->height() - 35)) << size.width();
    }
}

// Walks every button and compares it with the expected set. For each mismatch, it appends the
// button's tooltip and whether it was wrongly disabled or wrongly enabled to why. An empty set
// means every button must be disabled.
bool navigatorEnabled(const DbNavigator* nav, std::initializer_list<Nav::Button> expected, std::string& why)
{
    bool ok = true;
    for (int i = 0; i < Nav::ButtonCount; ++i) {
        const bool want = std::find(expected.begin(), expected.end(), static_cast<Nav::Button>(i)) != expected.end();
        const QToolButton* b = nav->button(static_cast<Nav::Button>(i));
        if (b->isEnabled() != want) {
            why += b->toolTip().toStdString() + (want ? " disabled; " : " enabled; ");
            ok = false;
        }
    }
    return ok;
}

// do/while(0) makes the macro a single statement, which is safe after an unbraced if; the
// arguments become the braced list of buttons.
#define EXPECT_NAVIGATOR(...)                                                                                     \
    do {                                                                                                          \
        std::string why;                                                                                          \
        EXPECT_TRUE(navigatorEnabled(navigator(), {__VA_ARGS__}, why)) << why;                                    \
    } while (0)

TEST_F(WindowTest, OpenShowsEveryFieldAndCloseHidesTheGrid)
{
    const QString first = copy("made/db3memo.dbf");
    const QString second = copy("real/dbase_83.dbf");

    openTable(first);
    EXPECT_TRUE(prompter_.messages().empty());
    EXPECT_TRUE(grid()->isVisible());
    // The sample has six fields and three records.
    EXPECT_EQ(model()->columnCount(), 6);
    EXPECT_EQ(model()->rowCount(), 3);
    EXPECT_EQ(cell(0, 0), "Alice");

    // A second table replaces the first.
    openTable(second);
    EXPECT_TRUE(grid()->isVisible());
    EXPECT_EQ(model()->rowCount(), 67);
    EXPECT_EQ(model()->headerData(5, Qt::Horizontal).toString(), "CODE");

    // Cancelling the dialog, or naming a file that is not there, changes nothing.
    chooser_->answers.push_back(QString());  // Cancel
    chooseMenu("OpenTable1");
    openTable(tempPath("missing.dbf"));
    // One ask each for the two opens, the cancel and the missing file.
    EXPECT_EQ(chooser_->asked, 4);
    EXPECT_TRUE(grid()->isVisible());
    EXPECT_EQ(model()->rowCount(), 67);
    EXPECT_TRUE(prompter_.messages().empty());

    chooseMenu("CloseTable1");
    EXPECT_FALSE(grid()->isVisible());
    EXPECT_EQ(model()->columnCount(), 0);
    // No arguments: after the table is closed, every button must be disabled.
    EXPECT_NAVIGATOR();
    // Closing again only hides the hidden grid.
    chooseMenu("CloseTable1");
    EXPECT_FALSE(grid()->isVisible());
    EXPECT_TRUE(prompter_.messages().empty());
}

TEST_F(WindowTest, FileThatIsNotATableGivesTheMessageAndLeavesNoTableOpen)
{
    // A text file named like a table, a table cut short inside its field list and inside its rows, a level
    // the layer refuses (dBase 7), an empty file.
    QFile text(tempPath("x.dbf"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("This is a plain text file.\r\nIt only has a .dbf name.\r\n");
    text.close();
    const QByteArray table = readFile(fixtureDir() + "/real/dbase_83.dbf");
    // Truncates a real table to 200 bytes and to 3000 bytes.
    for (const auto& [name, size] : {std::pair{"cut_header.dbf", 200}, {"cut_rows.dbf", 3000}}) {
        QFile cut(tempPath(name));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        cut.write(table.left(size));
    }
    // The temporary QFile creates a zero-length file and closes it when destroyed at the end of
    // the statement.
    QFile(tempPath("empty.dbf")).open(QIODevice::WriteOnly);
    const QString dbase7 = copy("real/dbase_8c.dbf");
    const QString good = copy("made/fp2memo.dbf");

    for (const QString& bad : QStringList{tempPath("x.dbf"), tempPath("cut_header.dbf"), tempPath("cut_rows.dbf"), dbase7,
                              tempPath("empty.dbf")}) {
        // Each bad file is opened once with no table open and once after a good table, so the
        // refusal must also close the table that was already open.
        for (const bool tableOpenBefore : {false, true}) {
            SCOPED_TRACE(bad.toStdString() + (tableOpenBefore ? " after a table" : ""));
            if (tableOpenBefore) {
                openTable(good);
                ASSERT_TRUE(grid()->isVisible());
            }
            const std::size_t before = prompter_.messages().size();
            // The bytes are read before the open attempt, so the comparison below can show that
            // the refused file was left untouched.
            const QByteArray bytes = readFile(bad);
            openTable(bad);
            ASSERT_EQ(prompter_.messages().size(), before + 1);
            const auto box = prompter_.messages().back();
            // The box has an empty caption and only an Ok button.
            EXPECT_EQ(box.caption, "");
            EXPECT_EQ(box.text, "This is not a valid DBF File.");
            EXPECT_EQ(box.buttons, platform::Buttons::Ok);
            EXPECT_FALSE(grid()->isVisible());
            EXPECT_EQ(model()->rowCount(), 0);
            EXPECT_NAVIGATOR();
            EXPECT_EQ(readFile(bad), bytes) << "the refused file was changed";
        }
    }
}

TEST_F(WindowTest, NavigatorMovesAndFollowsTheTableState)
{
    openTable(copy("real/dbase_83.dbf"));  // 67 rows
    EXPECT_EQ(currentRow(), 0);
    EXPECT_NAVIGATOR(Nav::Next, Nav::NextPage, Nav::Last, Nav::Insert, Nav::Delete, Nav::Edit, Nav::Refresh,
                     Nav::SaveBookmark);

    // 0 + 10 = 10; two steps forward make 12; one back makes 11; PriorPage gives 1; a second
    // PriorPage stops at 0 instead of going to -9.
    click(Nav::NextPage);
    EXPECT_EQ(currentRow(), 10);
    click(Nav::Next);
    click(Nav::Next);
    EXPECT_EQ(currentRow(), 12);
    click(Nav::Prior);
    EXPECT_EQ(currentRow(), 11);
    click(Nav::PriorPage);
    EXPECT_EQ(currentRow(), 1);
    click(Nav::PriorPage);  // stops at the first row
    EXPECT_EQ(currentRow(), 0);
    click(Nav::Last);
    EXPECT_EQ(currentRow(), 66);
    // On the last row the forward moves are off and the backward ones are on; RestoreBookmark
    // stays off until a bookmark has been saved.
    EXPECT_NAVIGATOR(Nav::First, Nav::PriorPage, Nav::Prior, Nav::Insert, Nav::Delete, Nav::Edit, Nav::Refresh,
                     Nav::SaveBookmark);

    // Bookmark the last row, go elsewhere with the keyboard, come back.
    click(Nav::SaveBookmark);
    EXPECT_TRUE(navigator()->button(Nav::RestoreBookmark)->isEnabled());
    click(Nav::First);
    // key() sends to the focused widget or to the grid, so Down moves the current row; restoring
    // the bookmark must still return to row 66.
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(currentRow(), 2);
    click(Nav::RestoreBookmark);
    EXPECT_EQ(currentRow(), 66);

    // Edit mode: post and cancel instead of edit.
    click(Nav::Edit);
    EXPECT_NAVIGATOR(Nav::First, Nav::PriorPage, Nav::Prior, Nav::Insert, Nav::Delete, Nav::Post, Nav::Cancel,
                     Nav::Refresh, Nav::SaveBookmark, Nav::RestoreBookmark);
    click(Nav::Cancel);
    EXPECT_TRUE(navigator()->button(Nav::Edit)->isEnabled());
    EXPECT_FALSE(navigator()->button(Nav::Post)->isEnabled());

    // Holding "next" repeats it: after the first step at 500 ms, then every 100 ms.
    click(Nav::First);
    QToolButton* next = navigator()->button(Nav::Next);
    // The button is held for one second: repeating starts after 500 ms and then comes every 100
    // ms. The bounds of 2 to 8 leave room for timer jitter while still showing more than a single
    // click.
    QTest::mousePress(next, Qt::LeftButton);
    QTest::qWait(1000);
    QTest::mouseRelease(next, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_GE(currentRow(), 2);  // more than the one step of a click
    EXPECT_LE(currentRow(), 8);
    EXPECT_TRUE(prompter_.messages().empty());
}

TEST_F(WindowTest, ScreenshotWithATableOpen)
{
    openTable(copy("made/vfpmemo.dbf"));
    clickCell(0, 0);
    const QImage shot = form_->grab().toImage();
    // The screenshot is written to the build folder; the assertion fails if it cannot be saved as
    // PNG.
    const QString path = QStringLiteral(DOVEX_BINARY_DIR "/dbfutility-screenshot.png");
    ASSERT_TRUE(shot.save(path, "PNG"));
    EXPECT_EQ(shot.size(), form_->size());
    EXPECT_GT(QFileInfo(path).size(), 0);
}

} // namespace
} // namespace dbfutility::test
