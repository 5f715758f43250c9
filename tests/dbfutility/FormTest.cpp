/*
 * Provides the shared fixture and helpers for the window tests: one QApplication for the whole
 * process, writable copies of the sample tables, a reference reading of a table through Python's
 * dbfread, and a shown TForm1 driven with real mouse and key events. SetUp builds the application,
 * skips the test when the samples are absent, then creates a temporary folder, a ScriptedChooser
 * and the form, which takes the chooser and the prompter. openTable queues a path and triggers the
 * menu action, so the form receives that path when it asks the chooser. Every input helper ends
 * with processEvents, so the effects of an event are in place before the test looks at them.
 */
#include "FormTest.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QJsonDocument>
#include <QProcess>
#include <QDateTimeEdit>
#include <QTest>
#include <QToolButton>

namespace dbfutility::test {

namespace {
// Builds the QApplication on the first call and returns the same one to every later test. argc and
// argv are static because QApplication keeps using them for as long as it exists.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "dbfutility_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        auto* created = new QApplication(argc, argv);
        QApplication::setApplicationName(QStringLiteral("dbfutility"));
        return created;
    }();
    return *a;
}

// Used by both the import probe and the dump script; since the path is absolute, a python3
// installed anywhere else is not used.
constexpr auto Python = "/usr/bin/python3";
} // namespace

QString fixtureDir()
{
    return QStringLiteral(DOVEX_SHARED_DIR "/fixtures/dbf");
}

bool haveFixtures()
{
    // The samples count as present when this one table is there; the others are expected to sit
    // beside it.
    return QFileInfo(fixtureDir() + "/real/dbase_83.dbf").isFile();
}

QString copyTable(const QString& fixture, const QString& dir)
{
    const QFileInfo source(fixtureDir() + "/" + fixture);
    const QString target = QDir(dir).filePath(source.fileName());
    // QFile::copy refuses to overwrite an existing file, so a copy left by an earlier run is
    // removed first.
    QFile::remove(target);
    if (!QFile::copy(source.filePath(), target))
        throw std::runtime_error("cannot copy " + source.filePath().toStdString());
    // Gives the owner read and write access on the copy, so the form can change it while the
    // fixture stays untouched.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    // The memo file: same base name, .dbt or .fpt in any case.
    for (const QFileInfo& f : source.dir().entryInfoList(QDir::Files)) {
        // The base name must match exactly, and only the suffix ignores case: for dbase_83.dbf,
        // both dbase_83.dbt and dbase_83.FPT would be copied along with it.
        const QString suffix = f.suffix().toLower();
        if (f.completeBaseName() == source.completeBaseName() && (suffix == "dbt" || suffix == "fpt")) {
            const QString memo = QDir(dir).filePath(f.fileName());
            QFile::remove(memo);
            QFile::copy(f.filePath(), memo);
            QFile::setPermissions(memo, QFile::ReadOwner | QFile::WriteOwner);
        }
    }
    return target;
}

bool haveDbfread()
{
    QProcess p;
    p.start(Python, {"-c", "import dbfread"});
    // True only when the interpreter started, ran to a normal exit within 20 s and imported
    // dbfread; a missing interpreter makes waitForFinished return false.
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QJsonObject dbfread(const QString& path, const char* encoding)
{
    QProcess p;
    p.start(Python, {QStringLiteral(DOVEX_SOURCE_DIR "/tests/dbfutility/dbfread_dump.py"), path, encoding});
    // A timeout or a nonzero exit throws, with the script's stderr in the message. Output that is
    // not JSON yields an empty object rather than an error.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        throw std::runtime_error("dbfread failed on " + path.toStdString() + ": " +
                                 p.readAllStandardError().toStdString());
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

void FormTest::SetUp()
{
    // The application has to exist before any widget is created, including the form below.
    app();
    if (!haveFixtures())
        GTEST_SKIP() << "sample tables not found in " << fixtureDir().toStdString();
    tmp_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(tmp_->isValid());
    // The fixture owns the chooser, and chooser_ lets tests queue answers on it. form_ is declared
    // last, so it is destroyed before the chooser and the prompter it points to.
    ownedChooser_ = std::make_unique<ScriptedChooser>();
    chooser_ = ownedChooser_.get();
    form_ = std::make_unique<TForm1>(chooser_, &prompter_);
    form_->show();
    QApplication::setActiveWindow(form_.get());
    // Mouse and key events sent before the window is active and exposed could miss it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
}

void FormTest::TearDown()
{
    form_.reset();  // whatever a test left pending is dropped; the tests look at the files themselves
    // Handles the events that destroying the form posted, so none of them reaches the next test.
    QApplication::processEvents();
}

void FormTest::openTable(const QString& path)
{
    // Each chooser call takes the front answer from the queue, so this path answers the dialog
    // that the menu action opens next.
    chooser_->answers.push_back(path);
    chooseMenu("OpenTable1");
}

void FormTest::chooseMenu(const char* actionName)
{
    QAction* a = action(actionName);
    ASSERT_NE(a, nullptr) << actionName;
    // A disabled action would trigger nothing. As with any fatal gtest assertion in a helper, a
    // failure here returns only from the helper, not from the test.
    ASSERT_TRUE(a->isEnabled());
    a->trigger();
    QApplication::processEvents();
}

QAction* FormTest::action(const char* name) const
{
    // Finds the action by its objectName, such as "OpenTable1"; the result is null when no action
    // has that name.
    return form_->findChild<QAction*>(QString::fromLatin1(name));
}

DbGrid* FormTest::grid() const
{
    return form_->findChild<DbGrid*>(QStringLiteral("wwDBGrid1"));
}

DbNavigator* FormTest::navigator() const
{
    return form_->findChild<DbNavigator*>(QStringLiteral("wwDBNavigator1"));
}

QFrame* FormTest::panel() const
{
    return form_->findChild<QFrame*>(QStringLiteral("Panel2"));
}

QAbstractItemModel* FormTest::model() const
{
    return grid()->model();
}

void FormTest::click(DbNavigator::Button b)
{
    QToolButton* button = navigator()->button(b);
    ASSERT_TRUE(button->isEnabled()) << button->toolTip().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
    QApplication::processEvents();
}

void FormTest::clickCell(int row, int column)
{
    const QModelIndex index = model()->index(row, column);
    ASSERT_TRUE(index.isValid()) << row << "," << column;
    // Scrolls first so the cell's rectangle lies inside the viewport, where the click at its
    // centre reaches the cell.
    grid()->scrollTo(index);
    const QRect r = grid()->visualRect(index);
    ASSERT_TRUE(r.isValid());
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, r.center());
    QApplication::processEvents();
}

void FormTest::typeIntoCell(int row, int column, const QString& text, Qt::Key end)
{
    const QModelIndex index = model()->index(row, column);
    // Clicks only when the cell is not already current, so a cell that is already current gets no
    // extra click.
    if (grid()->currentIndex() != index)
        clickCell(row, column);
    ASSERT_EQ(grid()->currentIndex(), index);
    QTest::keyClick(grid(), Qt::Key_F2);
    // The editor has the focus once the window system has passed it on (at once on some, a moment later on
    // others, e.g. for a window shown again just now).
    const bool opened = QTest::qWaitFor([&] {
        QWidget* focus = QApplication::focusWidget();
        return focus && focus != grid();
    }, 5000);
    ASSERT_TRUE(opened) << "no editor opened";
    QWidget* editor = QApplication::focusWidget();
    // A date editor opens with its year selected and takes the date section by section; other editors
    // take the whole text.
    if (!qobject_cast<QDateTimeEdit*>(editor))
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    typeText(editor, text);
    if (end != Qt::Key_unknown)
        QTest::keyClick(editor, end);
    QApplication::processEvents();
}

void typeText(QWidget* widget, const QString& text)
{
    for (const QChar ch : text) {
        // An ASCII character goes out as an ordinary key click; a character such as é (U+00E9)
        // takes the text-only path below.
        if (ch.unicode() < 0x80) {
            QTest::keyClick(widget, ch.toLatin1());
        } else {
            // Characters beyond ASCII arrive as text with no key code, as from a keyboard layout.
            QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }
}

void FormTest::key(Qt::Key k, Qt::KeyboardModifiers mods)
{
    // Keys go to an open editor when one has the focus, and otherwise to the grid.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : grid();
    QTest::keyClick(target, k, mods);
    QApplication::processEvents();
}

int FormTest::column(const QString& name) const
{
    // Returns the first column whose header text equals name. When none does, it records a
    // non-fatal failure and returns -1, for which cell() then gives an empty string.
    for (int c = 0; c < model()->columnCount(); ++c)
        if (model()->headerData(c, Qt::Horizontal).toString() == name)
            return c;
    ADD_FAILURE() << "no column " << name.toStdString();
    return -1;
}

QString FormTest::cell(int row, int column) const
{
    // An index outside the model is invalid, and its data converts to an empty string.
    return model()->index(row, column).data().toString();
}

int FormTest::currentRow() const
{
    // -1 when the grid has no current cell.
    return grid()->currentIndex().row();
}

int FormTest::shown(const std::string& text) const
{
    int n = 0;
    for (const auto& m : prompter_.messages())
        n += m.text == text ? 1 : 0;
    return n;
}

} // namespace dbfutility::test
