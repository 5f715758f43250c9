#include "FormTest.h"
#include "dbf/Table.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QToolButton>
#include <set>
#include <string>

namespace dbfutility::test {
namespace {

using Nav = DbNavigator;

// Field offsets, lengths and record layout as the table layer reads them (to compare raw bytes).
struct Layout {
    std::vector<dbf::Field> fields;
    std::vector<dbf::RecordNumber> live;
    std::size_t headerLength = 0, recordLength = 0;
};

Layout layoutOf(const QString& path)
{
    dbf::Table t;
    dbf::OpenOptions o;
    o.readOnly = true;
    t.open(path.toStdString(), o);
    Layout l;
    l.fields = t.fields();
    l.live = t.liveRecords();
    const QByteArray bytes = readFile(path);
    l.headerLength = static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
    l.recordLength = static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
    return l;
}

QByteArray record(const QByteArray& file, const Layout& l, dbf::RecordNumber n)
{
    return file.mid(static_cast<qsizetype>(l.headerLength + n * l.recordLength), static_cast<qsizetype>(l.recordLength));
}

std::string json(const QJsonValue& v)
{
    return QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).toStdString();
}

std::multiset<std::string> rowsOf(const QJsonArray& a)
{
    std::multiset<std::string> s;
    for (const QJsonValue v : a)
        s.insert(json(v));
    return s;
}

struct EditCase {
    const char* fixture;
    const char* character;
    const char* numeric;
    const char* date;
    const char* logical;
    const char* memo;
    const char* dateTime;  // or nullptr
};

void PrintTo(const EditCase& c, std::ostream* os)
{
    *os << c.fixture;
}

class EditTest : public FormTest, public ::testing::WithParamInterface<EditCase> {};

// A person edits a character, numeric, date, (date-time,) logical and memo value of the first row, inserts a
// row, deletes the second; python3-dbfread then reads exactly those changes, and every byte the edits did not
// concern is as it was.
TEST_P(EditTest, EditsInsertAndDeleteReachTheFileAndNothingElse)
{
    if (!haveDbfread())
        GTEST_SKIP() << "python3-dbfread is not installed (a Linux program: the Windows build goes without it)";
    const EditCase& c = GetParam();
    const QString path = copy(c.fixture);
    const QJsonObject before = dbfread(path);
    const QByteArray bytesBefore = readFile(path);
    const Layout layout = layoutOf(path);
    const bool dBase4 = static_cast<unsigned char>(bytesBefore[0]) == 0x8B;

    openTable(path);
    ASSERT_TRUE(grid()->isVisible());
    const int rows = model()->rowCount();
    ASSERT_GE(rows, 2);
    const int ch = column(c.character), num = column(c.numeric), date = column(c.date), logical = column(c.logical),
              memo = column(c.memo), stamp = c.dateTime ? column(c.dateTime) : -1;

    typeIntoCell(0, ch, QString::fromUtf8("Zoë Ünal"));
    EXPECT_EQ(grid()->currentIndex().column(), ch + 1) << "Enter moves to the next cell";
    EXPECT_TRUE(navigator()->button(Nav::Post)->isEnabled()) << "typing starts editing the record";
    typeIntoCell(0, num, "1234.5");
    typeIntoCell(0, date, "2024-02-29");
    if (stamp >= 0)
        typeIntoCell(0, stamp, "2023-12-31 23:59:58");
    clickCell(0, logical);
    const int wasChecked = model()->index(0, logical).data(Qt::CheckStateRole).toInt();
    key(Qt::Key_Space);
    EXPECT_EQ(model()->index(0, logical).data(Qt::CheckStateRole).toInt(),
              wasChecked == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    typeIntoCell(0, memo, "New memo", Qt::Key_unknown);
    key(Qt::Key_Return);  // a new line inside the memo
    typeText(QApplication::focusWidget(), "line two");
    // Nothing is written before the record is posted.
    EXPECT_EQ(readFile(path), bytesBefore);
    click(Nav::Post);
    EXPECT_FALSE(navigator()->button(Nav::Post)->isEnabled());
    EXPECT_EQ(cell(0, ch), QString::fromUtf8("Zoë Ünal"));

    // The new row comes in at the current row; posted, it is appended to the file and stands at the end.
    const QString second = cell(1, ch);
    clickCell(1, ch);
    click(Nav::Insert);
    EXPECT_EQ(model()->rowCount(), rows + 1);
    EXPECT_EQ(currentRow(), 1);
    EXPECT_EQ(cell(1, ch), "");
    EXPECT_EQ(cell(2, ch), second);
    typeIntoCell(1, ch, "Inserted");
    typeIntoCell(1, num, "-3");
    click(Nav::Post);
    EXPECT_EQ(model()->rowCount(), rows + 1);
    EXPECT_EQ(currentRow(), rows);
    EXPECT_EQ(cell(rows, ch), "Inserted");
    EXPECT_EQ(cell(1, ch), second);

    clickCell(1, ch);
    prompter_.answer(platform::Answer::Yes);
    click(Nav::Delete);
    ASSERT_TRUE(prompter_.scriptDone());
    EXPECT_EQ(prompter_.messages().back().text, "Delete record?");
    EXPECT_EQ(model()->rowCount(), rows);  // one gone, one added
    chooseMenu("CloseTable1");
    EXPECT_EQ(prompter_.messages().size(), 1u) << prompter_.messages().back().text;

    // What dbfread reads now.
    const QJsonObject after = dbfread(path);
    EXPECT_EQ(after["fields"], before["fields"]);
    QJsonArray expected = before["records"].toArray();
    QJsonArray first = expected[0].toArray();
    const QJsonArray beforeDeleted = before["deleted"].toArray();
    QJsonArray deleted = beforeDeleted;
    deleted.append(expected[1]);
    const QJsonArray types = [&] {
        QJsonArray t;
        for (const QJsonValue f : before["fields"].toArray())
            t.append(f["type"]);
        return t;
    }();
    // dbfread numbers the fields with _NullFlags; the grid leaves it out, so field index = column index here
    // (it is the last field).
    first[ch] = QString::fromUtf8("Zoë Ünal");
    first[num] = 1234.5;
    first[date] = "2024-02-29";
    if (stamp >= 0)
        first[stamp] = "2023-12-31 23:59:58";
    first[logical] = wasChecked != Qt::Checked;
    const QJsonArray got = after["records"].toArray();
    ASSERT_EQ(got.size(), expected.size());
    const QString memoText = got[0].toArray()[memo].toString();
    if (dBase4)  // dbfread reads a dBase IV memo 8 bytes too long
        EXPECT_TRUE(memoText.startsWith("New memo\r\nline two")) << memoText.toStdString();
    else
        EXPECT_EQ(memoText, "New memo\r\nline two");
    first[memo] = got[0].toArray()[memo];
    expected[0] = first;
    expected.removeAt(1);
    for (qsizetype r = 0; r + 1 < got.size(); ++r)
        EXPECT_EQ(json(got[r]), json(expected[r])) << "row " << r;
    EXPECT_EQ(rowsOf(after["deleted"].toArray()), rowsOf(deleted));

    const QJsonArray added = got.last().toArray();
    for (qsizetype f = 0; f < added.size(); ++f) {
        if (f == ch) {
            EXPECT_EQ(added[f].toString(), "Inserted");
        } else if (f == num) {
            EXPECT_EQ(added[f].toDouble(), -3.0);
        } else if (types[f] != "0") {
            EXPECT_TRUE(added[f].isNull() || added[f] == QJsonValue("") || added[f] == QJsonValue(0.0))
                << "new row, field " << f << ": " << json(added[f]);
        }
    }

    // The bytes: header as before apart from date and count, untouched records identical, the deleted one
    // only flagged, the edited one changed only inside the edited fields.
    const QByteArray bytesAfter = readFile(path);
    EXPECT_EQ(bytesAfter.at(0), bytesBefore.at(0));
    EXPECT_EQ(bytesAfter.mid(8, static_cast<qsizetype>(layout.headerLength) - 8),
              bytesBefore.mid(8, static_cast<qsizetype>(layout.headerLength) - 8));
    const dbf::RecordNumber edited = layout.live[0], removed = layout.live[1];
    const auto count = static_cast<dbf::RecordNumber>(static_cast<unsigned char>(bytesBefore[4]) |
                                                      static_cast<unsigned char>(bytesBefore[5]) << 8);
    for (dbf::RecordNumber n = 0; n < count; ++n) {
        const QByteArray was = record(bytesBefore, layout, n);
        QByteArray now = record(bytesAfter, layout, n);
        if (n == removed) {
            EXPECT_EQ(now.at(0), '*');
            now[0] = was[0];
        }
        if (n == edited) {
            for (int f : {ch, num, date, logical, memo, stamp}) {
                if (f < 0)
                    continue;
                const dbf::Field& field = layout.fields[static_cast<std::size_t>(f)];
                now.replace(static_cast<qsizetype>(field.offset), field.length,
                            was.mid(static_cast<qsizetype>(field.offset), field.length));
            }
            // A Visual FoxPro record's null flags may change with the values; the flags are checked by
            // dbfread's reading above.
        }
        EXPECT_EQ(now.toHex().toStdString(), was.toHex().toStdString()) << "record " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, EditTest,
    ::testing::Values(EditCase{"made/db3memo.dbf", "NAME", "AMOUNT", "BORN", "ACTIVE", "NOTES", nullptr},
                      EditCase{"made/lo_db3memo.dbf", "NAME", "AMOUNT", "BORN", "ACTIVE", "NOTES", nullptr},
                      EditCase{"real/dbase_8b.dbf", "CHARACTER", "NUMERICAL", "DATE", "LOGICAL", "MEMO", nullptr},
                      EditCase{"made/tdbf_db4.dbf", "NAME", "AMOUNT", "BORN", "ACTIVE", "NOTES", nullptr},
                      EditCase{"made/fp2memo.dbf", "NAME", "AMOUNT", "BORN", "ACTIVE", "NOTES", nullptr},
                      EditCase{"made/vfpmemo.dbf", "NAME", "AMOUNT", "BORN", "ACTIVE", "NOTES", "STAMP"}),
    [](const ::testing::TestParamInfo<EditCase>& info) {
        QString name = QString::fromLatin1(info.param.fixture).section('/', -1).section('.', 0, 0);
        return name.toStdString();
    });

class EditingTest : public FormTest {};

std::string storedText(const QString& path, dbf::RecordNumber record, int field)
{
    dbf::Table t;
    dbf::OpenOptions o;
    o.readOnly = true;
    t.open(path.toStdString(), o);
    return t.value(record, field).text();
}

// Text is shown through the table's code page and typed text stored in it; a field the user did not touch
// keeps its bytes. A character the code page lacks is stored as "?".
TEST_F(EditingTest, TextGoesThroughTheTablesCodePage)
{
    struct Case {
        std::uint8_t driver;
        std::string stored;
        const char* shown;
        const char* typed;
        std::string typedBytes;
    };
    const Case cases[] = {
        {0x00, "\x80 5 \x9F", "€ 5 Ÿ", "Ärger €", "\xC4rger \x80"},  // no code page named: Windows-1252
        {0x02, "Caf\x82", "Café", "Crème €", "Cr\x8Ame ?"},            // IBM850
        {0x65, "\x8F\xE0\xA8\xA2\xA5\xE2", "Привет", "Мир", "\x8C\xA8\xE0"},  // IBM866
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.driver));
        const QString path = tempPath(QString("cp%1.dbf").arg(c.driver));
        dbf::Table::create(path.toStdString(), 0x03, {{"NAME", 'C', 20}, {"NOTE", 'C', 10}}, c.driver);
        {
            dbf::Table t;
            t.open(path.toStdString());
            t.appendRow({dbf::Value::text(c.stored), dbf::Value::text("note")});
        }
        openTable(path);
        ASSERT_TRUE(grid()->isVisible());
        EXPECT_EQ(cell(0, 0), QString::fromUtf8(c.shown));

        typeIntoCell(0, 0, QString::fromUtf8(c.shown), Qt::Key_unknown);  // retyped as it was
        key(Qt::Key_Return);
        typeIntoCell(0, 1, "changed");
        click(Nav::Post);
        EXPECT_EQ(storedText(path, 0, 0), c.stored);
        EXPECT_EQ(storedText(path, 0, 1), "changed");

        typeIntoCell(0, 0, QString::fromUtf8(c.typed));
        click(Nav::Post);
        EXPECT_EQ(storedText(path, 0, 0), c.typedBytes);
        EXPECT_EQ(cell(0, 0), QString::fromUtf8(c.typed).replace(QString::fromUtf8("€"), c.driver ? "?" : "€"));
        chooseMenu("CloseTable1");
    }
    EXPECT_TRUE(prompter_.messages().empty());
}

// A value the field cannot hold: the layer's reason in the error box, the record stays current and in edit
// mode, cancel brings back what the file holds, and the file is not touched.
TEST_F(EditingTest, RefusedValueKeepsTheRecordUntilCancelled)
{
    const QString path = copy("made/db3memo.dbf");
    const QByteArray original = readFile(path);
    openTable(path);
    const int amount = column("AMOUNT");

    typeIntoCell(0, amount, "abc");
    ASSERT_EQ(prompter_.messages().size(), 1u);
    EXPECT_EQ(prompter_.messages().back().text, "'abc' is not a valid number for field AMOUNT.");
    EXPECT_EQ(prompter_.messages().back().caption, "dbfutility");
    EXPECT_EQ(cell(0, amount), "12.50");

    typeIntoCell(0, amount, "123456789");  // AMOUNT is N(9,2): the editor takes 9 characters, the field not
    EXPECT_EQ(cell(0, amount), "123456789.00");
    key(Qt::Key_Down);
    ASSERT_EQ(prompter_.messages().size(), 2u);
    EXPECT_NE(prompter_.messages().back().text.find("does not fit field AMOUNT"), std::string::npos)
        << prompter_.messages().back().text;
    EXPECT_EQ(currentRow(), 0);
    EXPECT_TRUE(navigator()->button(Nav::Post)->isEnabled());

    click(Nav::Post);  // the post button says the same
    EXPECT_EQ(prompter_.messages().size(), 3u);
    click(Nav::Cancel);
    EXPECT_EQ(cell(0, amount), "12.50");
    EXPECT_FALSE(navigator()->button(Nav::Post)->isEnabled());
    key(Qt::Key_Down);
    EXPECT_EQ(currentRow(), 1);

    // Typing and then cancelling with the button or Escape leaves the file as it was.
    typeIntoCell(1, 0, "Temp");
    click(Nav::Cancel);
    EXPECT_EQ(cell(1, 0), "Bob");
    typeIntoCell(1, 0, "Temp");
    key(Qt::Key_Escape);
    EXPECT_EQ(cell(1, 0), "Bob");
    chooseMenu("CloseTable1");
    EXPECT_EQ(readFile(path), original);
    EXPECT_EQ(prompter_.messages().size(), 3u);
}

// The keyboard inserts (Insert) and deletes (Ctrl+Delete, after a Yes), Escape drops an untouched new row, and
// a date emptied in its editor is stored blank.
TEST_F(EditingTest, KeyboardInsertDeleteAndEmptyDate)
{
    if (!haveDbfread())
        GTEST_SKIP() << "python3-dbfread is not installed (a Linux program: the Windows build goes without it)";
    const QString path = copy("made/db3memo.dbf");
    openTable(path);
    ASSERT_EQ(model()->rowCount(), 3);
    clickCell(1, 0);

    key(Qt::Key_Insert);
    EXPECT_EQ(model()->rowCount(), 4);
    EXPECT_EQ(currentRow(), 1);
    EXPECT_EQ(cell(1, 0), "");
    EXPECT_EQ(cell(2, 0), "Bob");
    key(Qt::Key_Escape);
    EXPECT_EQ(model()->rowCount(), 3);
    EXPECT_EQ(currentRow(), 1);
    EXPECT_EQ(cell(1, 0), "Bob");

    prompter_.answer(platform::Answer::No);
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(model()->rowCount(), 3);
    prompter_.answer(platform::Answer::Yes);
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(model()->rowCount(), 2);
    EXPECT_TRUE(prompter_.scriptDone());

    const int born = column("BORN");
    clickCell(0, born);
    key(Qt::Key_F2);
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_Delete);
    key(Qt::Key_Return);
    EXPECT_EQ(cell(0, born), "");
    key(Qt::Key_Down);
    chooseMenu("CloseTable1");

    const QJsonObject table = dbfread(path);
    const QJsonArray rows = table["records"].toArray();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toArray()[0].toString(), "Alice");
    EXPECT_TRUE(rows[0].toArray()[born].isNull());
    EXPECT_EQ(table["deleted"].toArray().size(), 2);
}

// Moving off a new row: untouched it is dropped, typed into it is posted to the end; either way the cursor
// lands on the record that was clicked, whose row number changes as the new row goes.
TEST_F(EditingTest, LeavingANewRowLandsOnTheRecordClicked)
{
    const QString path = copy("made/db3memo.dbf");
    openTable(path);
    ASSERT_EQ(model()->rowCount(), 3);
    clickCell(1, 0);
    click(Nav::Insert);
    ASSERT_EQ(cell(3, 0), "Dave");
    clickCell(3, 0);
    EXPECT_EQ(model()->rowCount(), 3);
    EXPECT_EQ(currentRow(), 2);
    EXPECT_EQ(cell(2, 0), "Dave");

    click(Nav::Insert);
    EXPECT_EQ(currentRow(), 2);
    typeIntoCell(2, 0, "New");
    clickCell(3, 0);  // Dave
    EXPECT_EQ(model()->rowCount(), 4);
    EXPECT_EQ(currentRow(), 2);
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(cell(r, 0), (QStringList{"Alice", "Bob", "Dave", "New"}[r]));
    chooseMenu("CloseTable1");
    dbf::Table t;
    dbf::OpenOptions o;
    o.readOnly = true;
    t.open(path.toStdString(), o);
    const std::vector<dbf::RecordNumber> live = t.liveRecords();
    ASSERT_EQ(live.size(), 4u);
    EXPECT_EQ(t.value(live[3], 0).text(), "New");
    EXPECT_EQ(live[3] + 1, t.recordCount()) << "appended";
    EXPECT_TRUE(prompter_.messages().empty());
}

// The table is open shared: another program (here a second open, as the main program's log writer holds it)
// appends and the user edits at the same time; refresh shows the new row.
TEST_F(EditingTest, SharedWithAnotherWriterAndRefreshShowsItsRows)
{
    const QString path = copy("made/log_vfp.dbf");
    openTable(path);
    const int rows = model()->rowCount();
    const int result = column("RESULT");

    dbf::Table other;
    other.open(path.toStdString());
    dbf::Row row = other.blankRow();
    row[0] = dbf::Value::text("APPENDED");
    row[static_cast<std::size_t>(result)] = dbf::Value::text("from the other writer");
    other.appendRow(row);
    EXPECT_EQ(model()->rowCount(), rows);

    clickCell(0, result);
    click(Nav::Refresh);
    ASSERT_EQ(model()->rowCount(), rows + 1);
    EXPECT_EQ(cell(rows, 0), "APPENDED");
    EXPECT_EQ(currentRow(), 0);

    typeIntoCell(0, result, "edited here", Qt::Key_unknown);
    click(Nav::Post);
    other.refresh();
    EXPECT_EQ(other.value(other.liveRecords()[0], result).text(), "edited here");
    EXPECT_TRUE(prompter_.messages().empty());
}

// A record still being edited is written before the table is closed, another one opened, or the program
// ends, rather than silently dropped.
TEST_F(EditingTest, PendingEditIsPostedBeforeTheTableGoes)
{
    for (const char* how : {"CloseTable1", "OpenTable1", "Exit1"}) {
        SCOPED_TRACE(how);
        const QString path = copy("made/db3memo.dbf");
        if (!form_->isVisible())
            form_->show();
        openTable(path);
        typeIntoCell(0, 0, QString("Pending ") + how, Qt::Key_unknown);  // the editor is still open
        if (std::string(how) == "OpenTable1")
            openTable(copy("made/fp2memo.dbf"));
        else
            chooseMenu(how);
        EXPECT_EQ(storedText(path, 0, 0), std::string("Pending ") + how);
    }
    EXPECT_FALSE(form_->isVisible());
    EXPECT_TRUE(prompter_.messages().empty());
}

} // namespace
} // namespace dbfutility::test
